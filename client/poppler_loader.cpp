// The PDF kit's raster renderer in the program: the plug-in beside the services
// library, loaded with the first page rendered (platform/pdfkit/poppler_raster.h).
#include <dlfcn.h>

#include <string>

#include "platform/pdfkit/poppler_raster.h"

namespace tolvrek {
namespace {

std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// On a failure the result carries only the reason in error, with no entry table, so a caller
// learns from error that rendering is unavailable.
PopplerRaster LoadPlugin() {
    const std::string path = OwnFolder() + kPopplerPluginFile;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        PopplerRaster missing;
        missing.error = reason ? reason : path + " cannot be loaded";
        return missing;
    }
    using Entry = const PopplerRaster* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kPopplerPluginEntry));
    if (entry == nullptr) {
        PopplerRaster missing;
        missing.error = path + " lacks " + kPopplerPluginEntry;
        return missing;
    }
    // The plug-in's table is copied out, and the handle is never closed, so the function pointers
    // in that copy stay valid for the whole run.
    return *entry();
}

}  // namespace

const PopplerRaster& PopplerRasterApi() {
    // A function-local static: the plug-in is loaded on the first call only, and a failed load is
    // kept and handed to every later call as well.
    static const PopplerRaster api = LoadPlugin();
    return api;
}

}  // namespace tolvrek
