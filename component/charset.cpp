/*
 * Turns the bytes of mail text into UTF-8 and decides which charset to read them in. DecodeToUtf8
 * always returns text: it tries the named charset through GMime's iconv name and g_convert, then
 * keeps valid UTF-8 as it is, and otherwise reads the bytes as Windows-1252. DecodeCleanly is
 * strict and only succeeds when the whole conversion is valid UTF-8 with no C1 controls.
 * DecodeBodyText and ChooseCodePage use it to test candidates in order: byte-order mark, label,
 * HTML <meta>, plain ASCII, UTF-8, the uchardet guess, and finally Windows-1252. The remaining
 * functions map Windows code page and charset numbers to labels, and provide small ASCII helpers.
 */
#include "component/charset.h"

#include <glib.h>
#include <gmime/gmime.h>

#include <cstdint>
#include <memory>

#include "component/gmime_setup.h"
#include "component/html_tokenizer.h"

#include <uchardet.h>

namespace tolvrek::component {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes become U+FFFD.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

// Values above U+10FFFF and surrogates are first replaced by U+FFFD, so the output is always valid
// UTF-8. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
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

// Bytes 0xA0..0xFF equal their own code points and are encoded directly (0xE9 becomes C3 A9). Only
// 0x80..0x9F go through the table. The reserve allows an eighth extra for two-byte results.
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

// Only trailing spaces and tabs are trimmed. UTF-8 and ASCII labels skip iconv, and an empty label
// skips it too.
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
        // A conversion is used only if its output is valid UTF-8. Otherwise control falls through
        // to the same fallbacks as an unknown label.
        if (converted && IsValidUtf8(std::string_view(converted.get(), written)))
            return std::string(converted.get(), written);
        if (error) g_error_free(error);
    }
    // An empty label or a failed conversion ends here: valid UTF-8 is kept unchanged, and anything
    // else becomes Windows-1252, which maps every byte.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Windows1252ToUtf8(bytes);
}

namespace {

// Labels that sending programs put on text whatever it holds.
bool IsGenericWesternLabel(const std::string& label) {
    return label == "us-ascii" || label == "ascii" || label == "iso-8859-1" || label == "latin1" ||
           label == "iso_8859-1" || label == "windows-1252" || label == "cp1252";
}

bool IsAscii(std::string_view bytes) {
    for (unsigned char b : bytes)
        if (b >= 0x80) return false;
    return true;
}

// C2 80..C2 9F is the UTF-8 form of U+0080..U+009F. They appear when, for example, iso-8859-1 is
// used to read a Windows-1252 quote byte 0x93, so finding them marks the charset as the wrong one.
bool HasC1Controls(std::string_view utf8) {
    for (size_t i = 0; i + 1 < utf8.size(); ++i)
        if (static_cast<unsigned char>(utf8[i]) == 0xC2 &&
            static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(utf8[i + 1]) <= 0x9F)
            return true;
    return false;
}

// For example, `"UTF-8" ` becomes `utf-8`. A label made only of spaces, tabs and quotes becomes
// empty.
std::string CleanLabel(std::string_view label) {
    std::string out = AsciiLower(label);
    const size_t begin = out.find_first_not_of(" \t\"'");
    if (begin == std::string::npos) return {};
    const size_t end = out.find_last_not_of(" \t\"'");
    return out.substr(begin, end - begin + 1);
}

}  // namespace

// Returns false, leaving out unchanged, for an empty label, a failed conversion, invalid output or
// C1 controls. ASCII labels require every byte to be below 0x80, and UTF-8 labels require valid
// UTF-8.
bool DecodeCleanly(std::string_view bytes, std::string_view charset, std::string& out) {
    const std::string label = CleanLabel(charset);
    if (label.empty()) return false;
    if (IsUtf8Label(label)) {
        if (label.find("ascii") != std::string::npos ? !IsAscii(bytes) : !IsValidUtf8(bytes))
            return false;
        out.assign(bytes);
        return true;
    }
    EnsureGMime();
    const char* iconv_name = g_mime_charset_iconv_name(label.c_str());
    gsize written = 0;
    GError* error = nullptr;
    GCharPtr converted(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                 iconv_name ? iconv_name : label.c_str(), nullptr, &written,
                                 &error));
    // The error is freed whether or not text came back; the null check on the result decides the
    // outcome.
    if (error) g_error_free(error);
    if (!converted) return false;
    std::string_view text(converted.get(), written);
    if (!IsValidUtf8(text) || HasC1Controls(text)) return false;
    out.assign(text);
    return true;
}

// Only the first 4096 bytes are scanned, and the scan stops at the body start tag. A charset
// attribute wins at once. Otherwise a meta with http-equiv content-type is needed, and it counts
// whatever order its attributes come in.
std::string HtmlMetaCharset(std::string_view html) {
    HtmlTokenizer tokenizer(html.substr(0, 4096));
    HtmlToken token;
    while (tokenizer.Next(token)) {
        if (token.kind != HtmlToken::Kind::kStartTag) continue;
        if (token.name == "body") break;
        if (token.name != "meta") continue;
        bool content_type = false;
        std::string content;
        for (const HtmlAttribute& attribute : token.attributes) {
            const std::string value = DecodeHtmlEntities(attribute.raw_value);
            if (attribute.name == "charset") {
                std::string label = CleanLabel(value);
                if (!label.empty()) return label;
            } else if (attribute.name == "http-equiv") {
                content_type = AsciiLower(value) == "content-type";
            } else if (attribute.name == "content") {
                content = value;
            }
        }
        if (!content_type) continue;
        const std::string lower = AsciiLower(content);
        const size_t at = lower.find("charset=");
        if (at == std::string::npos) continue;
        // For the content "text/html; charset=ISO-8859-2", the label starts after "charset=" and
        // ends at the next ';'. When there is none, npos minus the offset overflows and substr
        // simply takes the rest, which gives "iso-8859-2".
        std::string label = CleanLabel(lower.substr(at + 8, lower.find(';', at) - at - 8));
        if (!label.empty()) return label;
    }
    return {};
}

// Returns empty if the detector cannot be created or rejects the data. Only the first 256 KiB is
// passed to it.
std::string DetectCharset(std::string_view bytes) {
    uchardet_t detector = uchardet_new();
    if (!detector) return {};
    // Enough text to decide on; the whole of a large part adds time, not certainty.
    const std::string_view sample = bytes.substr(0, 256 * 1024);
    std::string label;
    if (uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
        uchardet_data_end(detector);
        const char* guess = uchardet_get_charset(detector);
        if (guess) label = AsciiLower(guess);
    }
    uchardet_delete(detector);
    return label;
}

DecodedText DecodeBodyText(std::string_view bytes, std::string_view raw_label, bool html) {
    DecodedText result;
    const std::string label = CleanLabel(raw_label);
    struct Bom {
        std::string_view mark;
        const char* charset;
    };
    static constexpr Bom kBoms[] = {
        {"\xEF\xBB\xBF", "utf-8"}, {"\xFF\xFE", "utf-16le"}, {"\xFE\xFF", "utf-16be"}};
    // A mark whose remaining bytes do not decode cleanly is skipped, so the later label and guess
    // steps still run on the whole input, mark included.
    for (const Bom& bom : kBoms) {
        if (bytes.substr(0, bom.mark.size()) != bom.mark) continue;
        std::string text;
        if (!DecodeCleanly(bytes.substr(bom.mark.size()), bom.charset, text)) continue;
        result.text = std::move(text);
        result.charset = bom.charset;
        // No note is made when a UTF-8 mark meets a UTF-8 or ASCII label, since those agree.
        if (!label.empty() && label != bom.charset &&
            !(IsUtf8Label(label) && bom.charset == std::string("utf-8")))
            result.note = "The " + std::string(html ? "HTML" : "text") + " body is labelled " +
                          label + " but starts with a byte-order mark of " + bom.charset +
                          "; read as " + bom.charset + ".";
        return result;
    }
    const std::string what = html ? "The HTML body" : "The text body";
    const std::string meta = html ? HtmlMetaCharset(bytes) : std::string();
    std::string text;
    if (!label.empty() && DecodeCleanly(bytes, label, text)) {
        std::string meta_text;
        // A clean read under a generic Western label such as iso-8859-1 gives way to a differing
        // <meta> charset, but only for non-ASCII bytes that the meta charset also reads cleanly.
        // This is because iso-8859-1 accepts almost any byte.
        if (IsGenericWesternLabel(label) && !meta.empty() && !IsGenericWesternLabel(meta) &&
            !IsAscii(bytes) && DecodeCleanly(bytes, meta, meta_text)) {
            result.text = std::move(meta_text);
            result.charset = meta;
            result.note = what + " is labelled " + label + " but its <meta> names " + meta +
                          "; read as " + meta + ".";
            return result;
        }
        result.text = std::move(text);
        result.charset = label;
        return result;
    }
    if (IsAscii(bytes)) {
        // Nothing to choose: every charset a mail may use reads ASCII the same.
        result.text.assign(bytes);
        result.charset = "us-ascii";
        return result;
    }
    // The reason text opens every note from here on, naming either the missing label or the label
    // that failed.
    const std::string why =
        label.empty() ? what + " names no charset"
                      : what + " is labelled " + label + ", which does not read its bytes";
    if (!meta.empty() && DecodeCleanly(bytes, meta, text)) {
        result.text = std::move(text);
        result.charset = meta;
        result.note = why + "; read as " + meta + " from its <meta>.";
        return result;
    }
    if (IsValidUtf8(bytes)) {
        result.text.assign(bytes);
        result.charset = "utf-8";
        result.note = why + "; read as utf-8, which its bytes are valid in.";
        return result;
    }
    const std::string guess = DetectCharset(bytes);
    // The detector's "ascii" guess is ignored because the bytes are known to be non-ASCII at this
    // point.
    if (!guess.empty() && guess != "ascii" && DecodeCleanly(bytes, guess, text)) {
        result.text = std::move(text);
        result.charset = guess;
        result.note = why + "; read as " + guess + ", the detected charset.";
        return result;
    }
    // This step cannot fail, so every input gets text, a charset and a note.
    result.text = Windows1252ToUtf8(bytes);
    result.charset = "windows-1252";
    result.note = why + "; read as windows-1252.";
    return result;
}

// Returns first unless second is the better choice. An unknown or equal second gives first, and an
// unknown first gives second. If exactly one reads cleanly, that one wins. If neither reads, or
// the bytes are ASCII, first wins. When both read, second wins only if the detector's text matches
// second's and not first's. For example, first 1252 and second 1251 with a guess of windows-1251
// gives 1251.
int ChooseCodePage(std::string_view bytes, int first, int second) {
    if (first == second || second <= 0 || CodePageCharset(second).empty()) return first;
    if (first <= 0 || CodePageCharset(first).empty()) return second;
    std::string ignored;
    const bool first_reads = DecodeCleanly(bytes, CodePageCharset(first), ignored);
    const bool second_reads = DecodeCleanly(bytes, CodePageCharset(second), ignored);
    if (first_reads != second_reads) return first_reads ? first : second;
    if (!first_reads || IsAscii(bytes)) return first;
    const std::string guess = DetectCharset(bytes);
    std::string first_text, second_text, guess_text;
    if (!guess.empty() && DecodeCleanly(bytes, guess, guess_text)) {
        DecodeCleanly(bytes, CodePageCharset(first), first_text);
        DecodeCleanly(bytes, CodePageCharset(second), second_text);
        if (guess_text == second_text && guess_text != first_text) return second;
    }
    return first;
}

// After the listed cases, 1250..1258 become windows-N, and 28591..28606 become iso-8859-(N-28590),
// so 28592 becomes iso-8859-2. Anything else gives an empty label.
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

// An unknown code page gives an empty label, so the bytes stay as UTF-8 if valid and otherwise are
// read as Windows-1252.
std::string CodePageToUtf8(std::string_view bytes, int code_page) {
    return DecodeToUtf8(bytes, CodePageCharset(code_page));
}

// Numbers not listed map to 0, which CodePageCharset in turn maps to an empty label.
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
        c = AsciiLower(c);
    return out;
}

// Only A..Z change, so the result does not depend on the locale.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns -1 for any character that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// CR LF and a lone CR both become LF, so "a\r\nb\rc" becomes "a\nb\nc".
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
