/*
 * Walks the JPEG marker segments after SOI up to the first start-of-frame segment, and reads the
 * height, width and component count from it.
 */
#include "engine/pdf_writer/jpeg_info.h"

namespace tolvrek {

bool PdfJpegInfo(std::span<const std::uint8_t> d, int& width, int& height, int& components) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF) return false;
        std::uint8_t m = d[i + 1];
        // Repeated 0xFF bytes are fill before a marker and are stepped over.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        std::size_t len = (std::size_t(d[i + 2]) << 8) | d[i + 3];
        // C4, C8 and CC fall in the C0–CF range but are not frame headers. A frame segment holds
        // marker (2), length (2), precision (1), height (2), width (2) and components (1), hence
        // the 10 bytes.
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 10 > d.size()) return false;
            height = (d[i + 5] << 8) | d[i + 6];
            width = (d[i + 7] << 8) | d[i + 8];
            components = d[i + 9];
            return width > 0 && height > 0 &&
                   (components == 1 || components == 3 || components == 4);
        }
        // The length field counts itself, so a value below 2 is malformed.
        if (len < 2) return false;
        i += 2 + len;
    }
    return false;
}

}  // namespace tolvrek
