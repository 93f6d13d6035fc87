/*
 * Loads the program's libraries that lie beside this one, each when a start first needs it.
 * Services() opens the services library once per process, looks up its plug, HTML-to-PDF and
 * combine entry points, runs the plug and only then marks the services loaded. LoadServices,
 * JoinMessagePdfs and the two exported HTML-to-PDF entry points all go through that one state, and
 * each reports its stored reason when loading failed. RunWindowModule opens the window library
 * separately and hands argc and argv to its entry.
 */
#include "client/program_modules.h"

#include <dlfcn.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "client/combine_pdf.h"
#include "contract/host_html_to_pdf.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

// The folder of this library's own file: the program's other libraries lie beside it.
std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Returns null with dlerror's reason, or a built one, in error; on success error is left as it
// was.
void* OpenBeside(const char* name, std::string& error) {
    const std::string path = OwnFolder() + name;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return handle;
}

// A null handle gives null without touching error, so the reason from the failed open survives;
// each missing symbol overwrites error, so when several are missing only the last name is
// reported.
template <class Function>
Function Lookup(void* handle, const char* name, std::string& error) {
    void* symbol = handle ? ::dlsym(handle, name) : nullptr;
    if (handle != nullptr && symbol == nullptr)
        error = std::string("the program's library lacks ") + name;
    return reinterpret_cast<Function>(symbol);
}

// loaded is true only when all four entries resolved and the plug ran without throwing; otherwise
// error holds the last reason recorded.
struct TServices {
    bool loaded = false;
    std::string error;
    THostHtmlToPdf html_to_pdf = nullptr;
    THostHtmlBufferToPdf buffer_to_pdf = nullptr;
    void (*combine)(const std::vector<std::string>*, const std::string*, std::string*) = nullptr;
};

TServices& Services() {
    static TServices services;
    static std::once_flag once;
    // call_once makes threads that ask at the same moment wait for a single load, and every later
    // call, after a success or a failure, gets the same state with no retry.
    std::call_once(once, [] {
        void* handle = OpenBeside(kServicesModule, services.error);
        auto plug = Lookup<void (*)()>(handle, kServicesEntry, services.error);
        services.html_to_pdf = Lookup<THostHtmlToPdf>(handle, kHostHtmlToPdfSymbol, services.error);
        services.buffer_to_pdf =
            Lookup<THostHtmlBufferToPdf>(handle, kHostHtmlBufferToPdfSymbol, services.error);
        services.combine =
            Lookup<decltype(services.combine)>(handle, kCombineEntry, services.error);
        // When any entry is missing, the plug is not run, so no duties join the table and loaded
        // stays false.
        if (plug == nullptr || services.html_to_pdf == nullptr ||
            services.buffer_to_pdf == nullptr || services.combine == nullptr)
            return;
        // The plug adds the duties first; StartRuntimeArrivals runs next so that those duties are
        // among the ones it can start.
        try {
            plug();
            StartRuntimeArrivals();
            services.loaded = true;
        } catch (const std::exception& e) {
            services.error = std::string("the conversion services could not start: ") + e.what();
        }
    });
    return services;
}

// The loaded services for an entry point's call; none, with the reason in the caller's
// error buffer, when they cannot be loaded.
const TServices* ServicesFor(char* error, std::size_t error_size) {
    const TServices& services = Services();
    if (services.loaded) return &services;
    SetHostError(error, error_size,
                 "the program's HTML-to-PDF service cannot be loaded: " + services.error);
    return nullptr;
}

}  // namespace

bool LoadServices(std::string& error) {
    const TServices& services = Services();
    if (!services.loaded) error = services.error;
    return services.loaded;
}

// --combine joins the messages' PDFs with the services' PDF library.
std::string JoinMessagePdfs(const std::vector<std::string>& parts, const std::string& dest) {
    const TServices& services = Services();
    if (!services.loaded)
        return "Cannot combine the PDFs into " + dest +
               ": the program's PDF services cannot be loaded: " + services.error;
    std::string problem;
    // Whatever the library writes into problem is returned unchanged; the caller reads it as this
    // call's report.
    services.combine(&parts, &dest, &problem);
    return problem;
}

// Nothing is cached: every call opens the library again, and a null entry covers both a failed
// open and a missing symbol.
int RunWindowModule(int argc, char** argv) {
    std::string error;
    void* handle = OpenBeside(kWindowModule, error);
    auto entry = Lookup<int (*)(int, char**)>(handle, kWindowEntry, error);
    if (entry == nullptr) {
        std::cerr << "Tolvrek could not start: " << error << std::endl;
        return kExitCannotStart;
    }
    return entry(argc, argv);
}

}  // namespace tolvrek

// The program's HTML-to-PDF entry points as the converter finds them: the services
// are loaded with the first request.
extern "C" __attribute__((visibility("default"))) int TolvrekHtmlToPdf(const char* html_path,
                                                                       const char* pdf_path,
                                                                       char* error,
                                                                       std::size_t error_size) {
    // On a load failure the reason is already in error and 0 is returned; otherwise the services'
    // function fills error itself.
    const tolvrek::TServices* services = tolvrek::ServicesFor(error, error_size);
    if (services == nullptr) return 0;
    return services->html_to_pdf(html_path, pdf_path, error, error_size);
}

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlBufferToPdf(
    const char* html, std::size_t html_size, const char* pdf_path, char* error,
    std::size_t error_size) {
    const tolvrek::TServices* services = tolvrek::ServicesFor(error, error_size);
    if (services == nullptr) return 0;
    return services->buffer_to_pdf(html, html_size, pdf_path, error, error_size);
}
