#include "platform/com/module.h"

#include <dlfcn.h>

#include <mutex>

namespace tolvrek {

namespace {

thread_local String t_module_error;

// dlerror's state is per thread, but a concurrent dlopen on another thread may reset
// it between the failing call and dlerror; one lock keeps call and text together.
std::mutex g_loader_mutex;

String LoaderText(const std::string& os_path) {
    const char* text = dlerror();
    std::string s = text ? text : "";
    if (!os_path.empty() && s.rfind(os_path + ": ", 0) == 0) s.erase(0, os_path.size() + 2);
    return Utf8ToUtf16(s);
}

}  // namespace

HMODULE LoadModule(StringView path) {
    if (path.empty()) {
        t_module_error = u"The specified module could not be found.";
        return nullptr;
    }
    std::string os_path = OsPath(path);
    // dlopen searches the library path for a name without a slash.
    if (os_path.find('/') == std::string::npos) os_path = "./" + os_path;
    std::lock_guard lock(g_loader_mutex);
    void* handle = dlopen(os_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) t_module_error = LoaderText(os_path);
    return handle;
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    std::lock_guard lock(g_loader_mutex);
    dlerror();
    void* symbol = dlsym(module, name);
    if (!symbol) t_module_error = LoaderText({});
    return symbol;
}

String ModuleErrorText() {
    return t_module_error;
}

}  // namespace tolvrek
