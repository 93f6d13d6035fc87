/*
 * Detects right-to-left text in HTML bytes: decodes UTF-16 after a byte-order mark, or UTF-8
 * otherwise, and reports true at the first two right-to-left code points in a row.
 */
#include "convert/html_to_pdf.h"

namespace tolvrek {

bool IsRtlCodePoint(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

bool HtmlHasRtlBytes(std::span<const std::uint8_t> d) {
    if (d.empty()) return false;
    int run = 0;
    auto feed = [&](char32_t c) {
        // Any code point that is not right-to-left resets the run.
        run = IsRtlCodePoint(c) ? run + 1 : 0;
        return run >= 2;
    };
    if (d.size() >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
        bool little = d[0] == 0xFF;
        // A final odd byte is ignored, and surrogates are fed as single units.
        for (std::size_t i = 2; i + 1 < d.size(); i += 2) {
            char32_t unit =
                little ? char32_t(d[i] | (d[i + 1] << 8)) : char32_t((d[i] << 8) | d[i + 1]);
            if (feed(unit)) return true;
        }
        return false;
    }
    // In UTF-8 only two- and three-byte sequences are fed, so ASCII between two Hebrew letters
    // does not reset the run.
    auto cont = [&](std::size_t i) { return i < d.size() && d[i] >= 0x80 && d[i] <= 0xBF; };
    for (std::size_t i = 0; i < d.size();) {
        std::uint8_t b = d[i];
        if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            if (feed(char32_t(((b & 0x1F) << 6) | (d[i + 1] & 0x3F)))) return true;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            if (feed(char32_t(((b & 0x0F) << 12) | ((d[i + 1] & 0x3F) << 6) | (d[i + 2] & 0x3F))))
                return true;
            i += 3;
        } else {
            ++i;  // ASCII and malformed bytes are skipped
        }
    }
    return false;
}

}  // namespace tolvrek
