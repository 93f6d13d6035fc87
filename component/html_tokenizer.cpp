/*
 * Splits an HTML string into text, start tag, end tag and other tokens, keeping a read position
 * that each call moves forward. Next never knows which elements hold raw text, so after a start
 * tag such as <script> the caller must call TakeRawText (or TakeRest for <plaintext>), or the
 * content is read as markup. ReadTag lower-cases tag and attribute names and keeps attribute
 * values raw, leaving entity decoding to DecodeHtmlEntities. EscapeHtml and AppendReferencedChar
 * are the helpers for writing HTML text and decoded characters.
 */
#include "component/html_tokenizer.h"

#include "component/charset.h"

#include <cstdint>
#include <cstring>

namespace tolvrek::component {
namespace {

bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// The HTML whitespace characters.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// U+00A0 to U+00FF in order.
constexpr const char* kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// One entry of the named character reference table.
struct NamedEntity {
    const char* name;
    std::uint32_t code;
};

// Besides markup characters, the names that spell URL punctuation must be known so
// that a scheme hidden behind them is seen.
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},
    {"apos", '\''},     {"colon", ':'},     {"Tab", '\t'},      {"NewLine", '\n'},
    {"lpar", '('},      {"rpar", ')'},      {"sol", '/'},       {"bsol", '\\'},
    {"period", '.'},    {"comma", ','},     {"excl", '!'},      {"quest", '?'},
    {"num", '#'},       {"percnt", '%'},    {"lowbar", '_'},    {"semi", ';'},
    {"equals", '='},    {"plus", '+'},      {"dollar", '$'},    {"ast", '*'},
    {"commat", '@'},    {"lsqb", '['},      {"rsqb", ']'},      {"lcub", '{'},
    {"rcub", '}'},      {"verbar", '|'},    {"Hat", '^'},       {"grave", '`'},
    {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},
    {"hellip", 0x2026}, {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},   {"rarr", 0x2192},
    {"OElig", 0x0152},  {"oelig", 0x0153},  {"Scaron", 0x0160}, {"scaron", 0x0161},
    {"Yuml", 0x0178},   {"fnof", 0x0192},   {"circ", 0x02C6},   {"tilde", 0x02DC},
};

// Exact, case-sensitive match, first against kNamedEntities, then against the Latin-1 names by
// index: "copy" sits at index 9 and gives 0xA0 + 9 = 0xA9.
bool LookupEntity(std::string_view name, std::uint32_t& code) {
    for (const NamedEntity& entity : kNamedEntities) {
        if (name == entity.name) {
            code = entity.code;
            return true;
        }
    }
    for (int i = 0; i < 96; ++i) {
        if (name == kLatin1Names[i]) {
            code = 0xA0 + static_cast<std::uint32_t>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

// Moves just past the next terminator, or to the end when there is none.
void HtmlTokenizer::SkipTo(std::string_view terminator) {
    size_t end = html_.find(terminator, pos_);
    pos_ = end == std::string_view::npos ? html_.size() : end + terminator.size();
}

// Returns false only at the end of the input, or when a tag runs into it and ReadTag drops it.
bool HtmlTokenizer::Next(HtmlToken& token) {
    token = HtmlToken{};
    while (pos_ < html_.size()) {
        if (html_[pos_] != '<') {
            size_t start = pos_;
            // Text runs to the next '<' that opens markup; a stray '<' stays text.
            while (pos_ < html_.size()) {
                // A '<' starts markup only before a letter, '/', '!' or '?', so in "a < b" the '<'
                // stays part of the text token.
                if (html_[pos_] == '<' && pos_ + 1 < html_.size()) {
                    char next = html_[pos_ + 1];
                    if (IsAsciiAlpha(next) || next == '/' || next == '!' || next == '?') break;
                }
                ++pos_;
            }
            token.kind = HtmlToken::Kind::kText;
            token.text = html_.substr(start, pos_ - start);
            return true;
        }
        // A '<' as the last character is text.
        if (pos_ + 1 >= html_.size()) {
            token.kind = HtmlToken::Kind::kText;
            token.text = html_.substr(pos_);
            pos_ = html_.size();
            return true;
        }
        char next = html_[pos_ + 1];
        if (next == '!') {
            token.kind = HtmlToken::Kind::kOther;
            // A comment ends at the first "-->" or "--!>"; one that is never closed swallows the
            // rest of the input.
            if (html_.substr(pos_, 4) == "<!--") {
                // "<!-->" and "<!--->" close at once, as in browsers.
                if (html_.substr(pos_, 5) == "<!-->") {
                    pos_ += 5;
                } else if (html_.substr(pos_, 6) == "<!--->") {
                    pos_ += 6;
                } else {
                    pos_ += 4;
                    size_t end = html_.find("--", pos_);
                    while (end != std::string_view::npos) {
                        if (html_.substr(end, 3) == "-->") {
                            pos_ = end + 3;
                            break;
                        }
                        if (html_.substr(end, 4) == "--!>") {
                            pos_ = end + 4;
                            break;
                        }
                        end = html_.find("--", end + 1);
                    }
                    if (end == std::string_view::npos) pos_ = html_.size();
                }
            } else {
                // Doctypes and other "<!" markup run to the next '>'.
                SkipTo(">");
            }
            return true;
        }
        if (next == '?') {
            token.kind = HtmlToken::Kind::kOther;
            SkipTo(">");
            return true;
        }
        // "</>" and "</" before a non-letter are skipped up to the next '>'.
        if (next == '/' && (pos_ + 2 >= html_.size() || !IsAsciiAlpha(html_[pos_ + 2]))) {
            // "</>" is ignored; "</" before anything but a letter is a bogus comment.
            token.kind = HtmlToken::Kind::kOther;
            SkipTo(">");
            return true;
        }
        if (ReadTag(token)) return true;
    }
    return false;
}

// The name runs to a blank, '/' or '>'. Attributes are read until '>'; self_closing is set only
// when '/' comes right before '>'. An unquoted value ends at a blank or '>', so "href=a/b" keeps
// its slash, while an unclosed quote drops the whole tag and the rest of the input.
bool HtmlTokenizer::ReadTag(HtmlToken& token) {
    size_t p = pos_ + 1;
    token.kind = HtmlToken::Kind::kStartTag;
    if (html_[p] == '/') {
        token.kind = HtmlToken::Kind::kEndTag;
        ++p;
    }
    while (p < html_.size() && !IsSpace(html_[p]) && html_[p] != '/' && html_[p] != '>')
        token.name += AsciiLower(html_[p++]);
    for (;;) {
        while (p < html_.size() && IsSpace(html_[p]))
            ++p;
        if (p >= html_.size()) break;
        if (html_[p] == '>') {
            pos_ = p + 1;
            // End tags keep no attributes.
            if (token.kind == HtmlToken::Kind::kEndTag) token.attributes.clear();
            return true;
        }
        if (html_[p] == '/') {
            ++p;
            if (p < html_.size() && html_[p] == '>') token.self_closing = true;
            continue;
        }
        HtmlAttribute attribute;
        // A leading '=' belongs to the name, as in browsers.
        attribute.name += AsciiLower(html_[p++]);
        while (p < html_.size() && !IsSpace(html_[p]) && html_[p] != '/' && html_[p] != '>' &&
               html_[p] != '=')
            attribute.name += AsciiLower(html_[p++]);
        size_t after_name = p;
        while (p < html_.size() && IsSpace(html_[p]))
            ++p;
        if (p < html_.size() && html_[p] == '=') {
            ++p;
            while (p < html_.size() && IsSpace(html_[p]))
                ++p;
            attribute.has_value = true;
            if (p < html_.size() && (html_[p] == '"' || html_[p] == '\'')) {
                char quote = html_[p++];
                size_t end = html_.find(quote, p);
                if (end == std::string_view::npos) break;
                attribute.raw_value = std::string(html_.substr(p, end - p));
                p = end + 1;
            } else {
                size_t start = p;
                while (p < html_.size() && !IsSpace(html_[p]) && html_[p] != '>')
                    ++p;
                attribute.raw_value = std::string(html_.substr(start, p - start));
            }
        } else {
            // Without '=', scanning goes back to just after the name, so in <a b c=d> the blank
            // before "c" is skipped next turn.
            p = after_name;
        }
        token.attributes.push_back(std::move(attribute));
    }
    // End of input inside a tag: browsers drop the tag.
    pos_ = html_.size();
    token = HtmlToken{};
    return false;
}

// The end tag matches case-insensitively against a lower-case name, and only when followed by a
// blank, '/', '>' or the end: "</scriptx>" does not end a script. The content before "</" is
// returned and the position moves past the end tag's '>'; with no end tag, all the rest is
// returned.
std::string_view HtmlTokenizer::TakeRawText(std::string_view name) {
    size_t start = pos_;
    size_t p = pos_;
    while ((p = html_.find("</", p)) != std::string_view::npos) {
        size_t q = p + 2;
        size_t i = 0;
        while (i < name.size() && q + i < html_.size() && AsciiLower(html_[q + i]) == name[i])
            ++i;
        if (i == name.size()) {
            q += i;
            if (q >= html_.size() || IsSpace(html_[q]) || html_[q] == '/' || html_[q] == '>') {
                std::string_view content = html_.substr(start, p - start);
                pos_ = q;
                SkipTo(">");
                return content;
            }
        }
        p += 2;
    }
    pos_ = html_.size();
    return html_.substr(start);
}

// Returns everything from the read position and leaves the tokenizer at the end.
std::string_view HtmlTokenizer::TakeRest() {
    std::string_view rest = html_.substr(pos_);
    pos_ = html_.size();
    return rest;
}

// Numeric references take decimal or hex digits with ';' optional: "&#60" and "&#x3C;" both give
// '<'. Named ones need ';' and a known name of at most 31 letters or digits, so "&amp" without ';'
// stays literal. An '&' that starts no reference, as in "&#;", is copied.
std::string DecodeHtmlEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        size_t p = i + 1;
        if (p < text.size() && text[p] == '#') {
            ++p;
            bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
            if (hex) ++p;
            std::uint64_t code = 0;
            size_t digits_start = p;
            while (p < text.size()) {
                char c = text[p];
                int digit = IsAsciiDigit(c)               ? c - '0'
                            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
                if (digit < 0) break;
                // Growth stops once the code passes 0x10FFFF, so a long run of digits cannot
                // overflow.
                if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<unsigned>(digit);
                ++p;
            }
            if (p == digits_start) {
                out += text[i++];
                continue;
            }
            if (p < text.size() && text[p] == ';') ++p;
            AppendReferencedChar(out, static_cast<char32_t>(code));
            i = p;
            continue;
        }
        while (p < text.size() && (IsAsciiAlpha(text[p]) || IsAsciiDigit(text[p])) && p - i < 32)
            ++p;
        std::uint32_t code = 0;
        if (p < text.size() && text[p] == ';' &&
            LookupEntity(text.substr(i + 1, p - i - 1), code)) {
            AppendReferencedChar(out, code);
            i = p + 1;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Escapes the four characters that matter in text and in double-quoted attributes; the apostrophe
// is left as is.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A code of 0 becomes the replacement character U+FFFD, so a decoded reference never produces a
// NUL.
void AppendReferencedChar(std::string& out, char32_t c) {
    AppendUtf8(out, c == 0 ? char32_t{0xFFFD} : c);
}

}  // namespace tolvrek::component
