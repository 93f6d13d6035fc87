// The program's HTML-to-PDF service as the converter component reaches it. Linked into
// the executable itself and exported from it, so a library loaded later finds it.
// --convert-all calls in from every worker thread at once: the driver keeps its state
// per thread and the engine guards what its documents share.
#include "contract/host_html_to_pdf.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "convert/html_to_pdf.h"
#include "platform/sys/errors.h"

namespace {

void SetError(char* error, std::size_t error_size, const std::string& text) {
    if (error == nullptr || error_size == 0) return;
    std::size_t length = std::min(text.size(), error_size - 1);
    // Never cut a UTF-8 sequence in two.
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(error, text.data(), length);
    error[length] = '\0';
}

}  // namespace

namespace {

// Runs one conversion of the service, with its failures as the reason in error.
template <class Convert>
int Serve(char* error, std::size_t error_size, Convert&& convert) {
    using namespace tolvrek;
    try {
        // The service is there once the driver's start duty has installed its hook.
        if (!HtmlToPdfServiceRunning()) {
            SetError(error, error_size, "the program's HTML-to-PDF service is not running");
            return 0;
        }
        // What the installed hook does (portrait, no fitting, the canvas the document
        // needs), called directly so that the reason of a failure is not lost.
        if (convert()) return 1;
        SetError(error, error_size,
                 HclQuotaRefused() ? Utf16ToUtf8(kHclRefusalNotice)
                                   : std::string("the HTML-to-PDF service delivered no PDF"));
    } catch (const EAbort&) {
        // A cancellation cannot cross into the caller's library; it fails the call.
        SetError(error, error_size, "the conversion was cancelled");
    } catch (const std::bad_alloc&) {
        SetError(error, error_size, "not enough memory");
    } catch (const std::exception& e) {
        SetError(error, error_size, e.what());
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlToPdf(const char* html_path,
                                                                       const char* pdf_path,
                                                                       char* error,
                                                                       std::size_t error_size) {
    using namespace tolvrek;
    SetError(error, error_size, "");
    if (html_path == nullptr || pdf_path == nullptr || *html_path == '\0' || *pdf_path == '\0') {
        SetError(error, error_size, "no HTML or PDF file was named");
        return 0;
    }
    return Serve(error, error_size, [&] {
        return ConvertHTMLToPDF(FromOsPath(html_path), FromOsPath(pdf_path), THtmlToPdfOptions{});
    });
}

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlBufferToPdf(
    const char* html, std::size_t html_size, const char* pdf_path, char* error,
    std::size_t error_size) {
    using namespace tolvrek;
    SetError(error, error_size, "");
    if ((html == nullptr && html_size > 0) || pdf_path == nullptr || *pdf_path == '\0') {
        SetError(error, error_size, "no HTML page or PDF file was given");
        return 0;
    }
    return Serve(error, error_size, [&] {
        return ConvertHTMLTextToPDF(std::string(html ? html : "", html_size),
                                    FromOsPath(pdf_path), THtmlToPdfOptions{});
    });
}
