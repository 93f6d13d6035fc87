// The HTML-to-PDF service the program offers the converter component it loads. The
// component is a library of its own that does not carry the HTML engine: it finds this
// entry point in its host process by name, and does without PDF output in a host that
// has none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

extern "C" {
// Makes the PDF file pdf_path from the HTML file html_path (both paths as the system
// spells them, UTF-8 here) through the program's HTML-to-PDF service. Returns 1 when a
// PDF was delivered; otherwise 0, with the reason in error (UTF-8, cut to fit and
// always terminated when error_size is above 0). Callers may be on any thread.
int TolvrekHtmlToPdf(const char* html_path, const char* pdf_path, char* error,
                     std::size_t error_size);

// The same from the page itself: html_size bytes of UTF-8 HTML, which never lie in a
// file. The page reaches no file through a relative reference.
int TolvrekHtmlBufferToPdf(const char* html, std::size_t html_size, const char* pdf_path,
                           char* error, std::size_t error_size);
}

namespace tolvrek {

using THostHtmlToPdf = int (*)(const char* html_path, const char* pdf_path, char* error,
                               std::size_t error_size);
inline constexpr char kHostHtmlToPdfSymbol[] = "TolvrekHtmlToPdf";

using THostHtmlBufferToPdf = int (*)(const char* html, std::size_t html_size, const char* pdf_path,
                                     char* error, std::size_t error_size);
inline constexpr char kHostHtmlBufferToPdfSymbol[] = "TolvrekHtmlBufferToPdf";

// The component makes the PDF (and, from a host without the buffer form, the page) in a
// private folder of the
// system's temporary folder named "<prefix><process id>-<random>" and removes it
// afterwards. A process killed meanwhile leaves it behind; the host removes such
// folders of processes that are gone when it starts.
inline constexpr char kConverterTempPrefix[] = "zentrova-";

// Puts text into the caller's error buffer: cut to fit, never inside a UTF-8
// sequence, always terminated when error_size is above 0.
inline void SetHostError(char* error, std::size_t error_size, std::string_view text) {
    if (error == nullptr || error_size == 0) return;
    std::size_t length = std::min(text.size(), error_size - 1);
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(error, text.data(), length);
    error[length] = '\0';
}

}  // namespace tolvrek
