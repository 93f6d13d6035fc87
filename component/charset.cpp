#include "component/charset.h"

#include <glib.h>
#include <gmime/gmime.h>

#include <cstdint>
#include <memory>

#include "component/gmime_setup.h"

namespace tolvrek::component {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes become U+FFFD.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsUtf8Label(const std::string& label) {
    return label == "utf-8" || label == "utf8" || label == "us-ascii" || label == "ascii" ||
           label == "unicode-1-1-utf-8";
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset) {
    std::string label = AsciiLower(charset);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t'))
        label.pop_back();
    if (!label.empty() && !IsUtf8Label(label)) {
        EnsureGMime();
        const char* iconv_name = g_mime_charset_iconv_name(label.c_str());
        gsize written = 0;
        GError* error = nullptr;
        GCharPtr converted(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                     iconv_name ? iconv_name : label.c_str(), nullptr, &written,
                                     &error));
        if (converted && IsValidUtf8(std::string_view(converted.get(), written)))
            return std::string(converted.get(), written);
        if (error) g_error_free(error);
    }
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Windows1252ToUtf8(bytes);
}

}  // namespace tolvrek::component
