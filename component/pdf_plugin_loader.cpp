// RenderPdf in the converter libraries: loads the PDF plug-in beside the library on
// the first PDF and hands the work to it.
#include <dlfcn.h>

#include <mutex>

#include "component/pdf_plugin.h"

namespace tolvrek::component {
namespace {

struct TPdfPlugin {
    TPdfPluginEntry entry = nullptr;
    std::string error;
};

// The folder of this library's own file, where the plug-in lies.
std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const TPdfPlugin& PdfPlugin() {
    static TPdfPlugin plugin;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = OwnFolder() + kPdfPluginFile;
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            plugin.error = reason ? reason : "cannot load " + path;
            return;
        }
        plugin.entry = reinterpret_cast<TPdfPluginEntry>(::dlsym(handle, kPdfPluginEntry));
        if (plugin.entry == nullptr) plugin.error = path + " lacks " + kPdfPluginEntry;
    });
    return plugin;
}

}  // namespace

std::string RenderPdf(const MailMessage& message, const PdfSource& source,
                      const ConvertParams& options, std::string& pdf) {
    // Without the host's service there is nothing the plug-in could do.
    if (FindHostHtmlToPdf() == nullptr) return kNoHostPdfService;
    const TPdfPlugin& plugin = PdfPlugin();
    if (plugin.entry == nullptr)
        return "PDF output needs the converter's PDF library, which cannot be loaded: " +
               plugin.error;
    std::string problem;
    plugin.entry(&message, &source, &options, &pdf, &problem);
    return problem;
}

}  // namespace tolvrek::component
