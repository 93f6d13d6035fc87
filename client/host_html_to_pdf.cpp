// The program's HTML-to-PDF service as the converter component reaches it. It lies in
// the services library; the core's entry points of the same names load that library
// and pass each call on.
// --convert-all calls in from every worker thread at once: the driver keeps its state
// per thread and the engine guards what its documents share.
#include "contract/host_html_to_pdf.h"

#include <cstdlib>
#include <new>
#include <string>

#include "convert/html_to_pdf.h"
#include "platform/sys/errors.h"

namespace {

// Every page the converter hands over is held to a bound, so that a hostile mail (a
// table of a million cells, a style sheet that never ends matching) ends with the
// engine's error instead of taking the machine's memory or hanging a batch run:
// TOLVREK_PAGE_MEMORY_MB of growth (768) and TOLVREK_PAGE_TIME_LIMIT seconds (120);
// 0 lifts either, and a value that is not a number keeps the default.
constexpr std::uint32_t kDefaultPageMemoryMB = 768;
constexpr std::uint32_t kDefaultPageSeconds = 120;

std::uint32_t BoundFromEnvironment(const char* name, std::uint32_t default_value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9') return default_value;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > 4000000) return default_value;
    return static_cast<std::uint32_t>(value);
}

tolvrek::THtmlToPdfOptions PageOptions() {
    tolvrek::THtmlToPdfOptions options;
    options.limits.MaxMemoryMB = BoundFromEnvironment("TOLVREK_PAGE_MEMORY_MB", kDefaultPageMemoryMB);
    options.limits.MaxMS = BoundFromEnvironment("TOLVREK_PAGE_TIME_LIMIT", kDefaultPageSeconds) * 1000;
    return options;
}

// Runs one conversion of the service, with its failures as the reason in error.
template <class Convert>
int Serve(char* error, std::size_t error_size, Convert&& convert) {
    using namespace tolvrek;
    try {
        // The service is there once the driver's start duty has installed its hook.
        if (!HtmlToPdfServiceRunning()) {
            SetHostError(error, error_size, "the program's HTML-to-PDF service is not running");
            return 0;
        }
        // What the installed hook does (portrait, no fitting, the canvas the document
        // needs) within the page bound, called directly so that the reason of a
        // failure is not lost.
        if (convert()) return 1;
        SetHostError(error, error_size,
                 HclQuotaRefused() ? Utf16ToUtf8(kHclRefusalNotice)
                                   : std::string("the HTML-to-PDF service delivered no PDF"));
    } catch (const EAbort&) {
        // A cancellation cannot cross into the caller's library; it fails the call.
        SetHostError(error, error_size, "the conversion was cancelled");
    } catch (const std::bad_alloc&) {
        SetHostError(error, error_size, "not enough memory");
    } catch (const std::exception& e) {
        SetHostError(error, error_size, e.what());
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlToPdf(const char* html_path,
                                                                       const char* pdf_path,
                                                                       char* error,
                                                                       std::size_t error_size) {
    using namespace tolvrek;
    SetHostError(error, error_size, "");
    if (html_path == nullptr || pdf_path == nullptr || *html_path == '\0' || *pdf_path == '\0') {
        SetHostError(error, error_size, "no HTML or PDF file was named");
        return 0;
    }
    return Serve(error, error_size, [&] {
        return ConvertHTMLToPDF(FromOsPath(html_path), FromOsPath(pdf_path), PageOptions());
    });
}

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlBufferToPdf(
    const char* html, std::size_t html_size, const char* pdf_path, char* error,
    std::size_t error_size) {
    using namespace tolvrek;
    SetHostError(error, error_size, "");
    if ((html == nullptr && html_size > 0) || pdf_path == nullptr || *pdf_path == '\0') {
        SetHostError(error, error_size, "no HTML page or PDF file was given");
        return 0;
    }
    return Serve(error, error_size, [&] {
        return ConvertHTMLTextToPDF(std::string(html ? html : "", html_size),
                                    FromOsPath(pdf_path), PageOptions());
    });
}
