// Any bytes through the byte readers of the PDF export and the HTML-to-PDF driver: the
// JPEG frame header reading of pictures passed through, and the right-to-left scan of
// an HTML file in UTF-8 and both UTF-16 forms.
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/html_to_pdf.h"
#include "engine/pdf_writer/jpeg_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    std::span<const std::uint8_t> bytes(data, size);
    int width = 0, height = 0, components = 0;
    if (PdfJpegInfo(bytes, width, height, components) &&
        (width <= 0 || height <= 0 || (components != 1 && components != 3 && components != 4)))
        __builtin_trap();
    HtmlHasRtlBytes(bytes);
    return 0;
}
