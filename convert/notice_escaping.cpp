/*
 * Makes notice text safe for each output format, one function per format. HTML and XML are escaped
 * by MarkupEscaper instances built once with format-specific options. RTF, SQL comments, TeX and
 * JSON are walked UTF-16 code unit by code unit, so a surrogate pair is handled as two units.
 * QuotedPrintableEncode works on bytes and tracks the length of the current line.
 */
#include "convert/notice_escaping.h"

#include <cstdint>

#include "util/markup_escape.h"

namespace tolvrek {
namespace {

constexpr char16_t kTab = 9;
constexpr char16_t kLf = 10;
constexpr char16_t kCr = 13;
constexpr char16_t kNel = 0x0085;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;

// Each char becomes one code unit of the same value, so only ASCII text belongs here.
void AppendAscii(String& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
}

// The pairs TeX would turn into one glyph (en dash, quotes, Spanish marks).
bool IsTeXLigature(char16_t first, char16_t second) {
    // Callers test each character with the one after it, so "---" gives "-{}-{}-".
    return (first == u'-' && second == u'-') || (first == u'\'' && second == u'\'') ||
           (first == u'`' && second == u'`') || (first == u'!' && second == u'`') ||
           (first == u'?' && second == u'`');
}

}  // namespace

String EscapeHTMLText(StringView text) {
    static constexpr MarkupEscaper kEscape{
        MarkupEscapeOptions{.breaks = MarkupControl::Space, .controls = MarkupControl::Drop}};
    return kEscape(text);
}

String EscapeRTFText(StringView text) {
    String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // Tab is tested before the general control case, which would otherwise make it a space.
        if (c == kTab) {
            out += u"\\tab ";
        } else if (c == u'\\' || c == u'{' || c == u'}') {
            out += u'\\';
            out += c;
        } else if (c < 32) {
            out += u' ';
        } else if (c < 128) {
            out += c;
        } else {
            AppendAscii(out, "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?");
        }
    }
    return out;
}

String CleanSQLCommentText(StringView text) {
    String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // CR and LF fall under the control rule and are dropped, so the notice cannot end the
        // comment's line early.
        if (c == kNel || c == kLineSeparator || c == kParagraphSeparator)
            out += u' ';
        else if (c >= 32 || c == kTab)
            out += c;
    }
    return out;
}

String EscapeTeXText(StringView text) {
    String out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            // Tab and the Unicode breaks are handled here, before the control test below would
            // drop them.
            case kTab:
            case kNel:
            case kLineSeparator:
            case kParagraphSeparator:
                out += u' ';
                continue;
            case u'#':
            case u'$':
            case u'%':
            case u'&':
            case u'_':
            case u'{':
            case u'}':
                out += u'\\';
                out += c;
                continue;
            case u'<':
                out += u"\\textless{}";
                continue;
            case u'>':
                out += u"\\textgreater{}";
                continue;
            case u'\\':
                out += u"\\textbackslash{}";
                continue;
            case u'^':
                out += u"\\textasciicircum{}";
                continue;
            // A bar is set in math mode as "$|$".
            case u'|':
                out += u"$|$";
                continue;
            case u'~':
                out += u"\\textasciitilde{}";
                continue;
            default:
                break;
        }
        // Other control characters are dropped.
        if (c < 32) continue;
        out += c;
        // "{}" after the first character keeps TeX from joining the pair: "--" becomes "-{}-".
        if (i + 1 < text.size() && IsTeXLigature(c, text[i + 1])) out += u"{}";
    }
    return out;
}

// Quotes stay as they are, while control characters and noncharacters are dropped.
String EscapeXMLText(StringView text) {
    // No XML 1.0 document may hold the left-out characters, not even as references.
    static constexpr MarkupEscaper kEscape{MarkupEscapeOptions{
        .quote = false, .controls = MarkupControl::Drop, .drop_noncharacters = true}};
    return kEscape(text);
}

String EscapeJSONText(StringView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
            case 8:
                out += u"\\b";
                break;
            case kTab:
                out += u"\\t";
                break;
            case kLf:
                out += u"\\n";
                break;
            case 12:
                out += u"\\f";
                break;
            case kCr:
                out += u"\\r";
                break;
            case u'"':
                out += u"\\\"";
                break;
            case u'\\':
                out += u"\\\\";
                break;
            default:
                if (c < 32) {
                    out += u"\\u00";
                    out += static_cast<char16_t>(kHex[c >> 4]);
                    out += static_cast<char16_t>(kHex[c & 15]);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string QuotedPrintableEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // 75 leaves room for the "=" of a soft break within the 76-character line.
    constexpr std::size_t kMaxLine = 75;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Only a CR LF pair is a hard break; a lone CR or LF is encoded as "=0D" or "=0A".
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        char piece[3];
        std::size_t length = 1;
        piece[0] = static_cast<char>(b);
        // Printable ASCII except "=" (61) goes literally; the space (32) is handled below.
        const bool literal = (b >= 33 && b <= 60) || (b >= 62 && b <= 126);
        // Trailing white space would be stripped in transport, so it is encoded.
        const bool kept_blank =
            (b == ' ' || b == '\t') && i + 1 < bytes.size() && bytes[i + 1] != '\r';
        // A space or tab as the last byte, or before CR, becomes "=20" or "=09".
        if (!literal && !kept_blank) {
            piece[0] = '=';
            piece[1] = kHex[b >> 4];
            piece[2] = kHex[b & 15];
            length = 3;
        }
        // The break comes before a whole piece, so an escape is never split: at 73 characters a
        // 3-character piece goes to a new line.
        if (line + length > kMaxLine) {
            out += "=\r\n";
            line = 0;
        }
        out.append(piece, length);
        line += length;
    }
    return out;
}

}  // namespace tolvrek
