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

std::string CodePageCharset(int code_page) {
    switch (code_page) {
        case 874:
            return "cp874";
        case 932:
            return "cp932";
        case 936:
            return "cp936";
        case 949:
            return "cp949";
        case 950:
            return "cp950";
        case 1200:
            return "utf-16le";
        case 1201:
            return "utf-16be";
        case 20127:
            return "us-ascii";
        case 20866:
            return "koi8-r";
        case 21866:
            return "koi8-u";
        case 50220:
        case 50221:
        case 50222:
            return "iso-2022-jp";
        case 50225:
            return "iso-2022-kr";
        case 51932:
            return "euc-jp";
        case 51936:
            return "gb2312";
        case 51949:
            return "euc-kr";
        case 52936:
            return "hz-gb-2312";
        case 54936:
            return "gb18030";
        case 65000:
            return "utf-7";
        case 65001:
            return "utf-8";
        default:
            break;
    }
    if (code_page >= 1250 && code_page <= 1258) return "windows-" + std::to_string(code_page);
    if (code_page >= 28591 && code_page <= 28606)
        return "iso-8859-" + std::to_string(code_page - 28590);
    return {};
}

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
    return DecodeToUtf8(bytes, CodePageCharset(code_page));
}

int CharsetCodePage(int charset) {
    switch (charset) {
        case 0:
            return 1252;
        case 77:
            return 10000;
        case 128:
            return 932;
        case 129:
            return 949;
        case 130:
            return 1361;
        case 134:
            return 936;
        case 136:
            return 950;
        case 161:
            return 1253;
        case 162:
            return 1254;
        case 163:
            return 1258;
        case 177:
            return 1255;
        case 178:
            return 1256;
        case 186:
            return 1257;
        case 204:
            return 1251;
        case 222:
            return 874;
        case 238:
            return 1250;
        default:
            return 0;
    }
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace tolvrek::component
