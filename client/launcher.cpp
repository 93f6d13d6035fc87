// Tolvrek's start-up program. It answers --help itself and hands every other start to
// the program's core library beside it, so that a start loads only what it needs.
// Plain C library calls only: the program links nothing else.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/program_modules.h"
#include "client/usage_text.h"
#include "platform/sys/leak_suppressions.h"

namespace {

// The core library's path: beside this program's own file (links resolved).
bool CorePath(char* path, std::size_t size) {
    const ssize_t n = ::readlink("/proc/self/exe", path, size - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return false;
    const std::size_t folder = static_cast<std::size_t>(slash - path) + 1;
    if (folder + sizeof tolvrek::kCoreModule > size) return false;
    std::memcpy(slash + 1, tolvrek::kCoreModule, sizeof tolvrek::kCoreModule);
    return true;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker reads its list from the program itself, before any library of
// ours is loaded.
extern "C" const char* __lsan_default_suppressions() {
    return tolvrek::kLibraryCacheLeaks;
}
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(tolvrek::kUsageText, stdout);
        return 0;
    }
    char path[PATH_MAX];
    if (!CorePath(path, sizeof path)) {
        std::fputs("Tolvrek could not start: the program's own file cannot be found\n", stderr);
        return tolvrek::kExitCannotStart;
    }
    // Global, so that the converter the core loads finds the program's entry points.
    void* core = ::dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    using Entry = int (*)(int, char**);
    Entry entry = core ? reinterpret_cast<Entry>(::dlsym(core, tolvrek::kProgramEntry)) : nullptr;
    if (entry == nullptr) {
        std::fprintf(stderr, "Tolvrek could not start: %s\n", ::dlerror());
        return tolvrek::kExitCannotStart;
    }
    return entry(argc, argv);
}
