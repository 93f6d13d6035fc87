/*
 * Turns untrusted message HTML into markup that loads nothing from outside the message, and turns
 * HTML into plain text. SanitizeHtml pulls tokens from HtmlTokenizer and decides, tag by tag,
 * whether to drop the element with its content, drop only the tag, or rebuild the start tag
 * through AppendStartTag. AppendStartTag sends URL attributes through NormalizeUrl and then
 * InlineImageUrl or IsSafeLink, and style values through SanitizeCss. SanitizeCss first flattens
 * comments and escapes with PlainCss, so the checks see what a browser would read. HtmlToText
 * walks the same tokens separately and only lays out text.
 */
#include "component/html_sanitizer.h"

#include <algorithm>
#include <array>

#include "component/charset.h"
#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

// Exact, case-sensitive linear search; tag and attribute names arrive already lower-cased from the
// tokenizer.
template <size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements dropped with everything inside: their content is raw text.
constexpr std::array<std::string_view, 5> kDroppedRawText = {"script", "title", "iframe", "noembed",
                                                             "noframes"};
// Elements dropped with everything inside: their content is markup.
constexpr std::array<std::string_view, 6> kDroppedWithContent = {"object", "applet",   "svg",
                                                                 "math",   "template", "frameset"};
// Elements whose tags go but whose content stays.
constexpr std::array<std::string_view, 14> kDroppedTagOnly = {
    "html",  "head",  "body",  "noscript", "base",   "link",    "meta",
    "frame", "embed", "param", "keygen",   "portal", "bgsound", "fencedframe"};
// Attributes that load something when the page opens.
constexpr std::array<std::string_view, 8> kLoadAttributes = {
    "src", "background", "poster", "lowsrc", "dynsrc", "data", "codebase", "archive"};
// Attributes that navigate when the reader acts.
constexpr std::array<std::string_view, 6> kLinkAttributes = {"href", "action",   "formaction",
                                                             "cite", "longdesc", "xlink:href"};
// Dropped whatever their value, since none of them goes through the URL checks below.
constexpr std::array<std::string_view, 6> kDroppedAttributes = {
    "srcset", "srcdoc", "ping", "attributionsrc", "imagesrcset", "http-equiv"};

// Form controls, made read-only and disabled.
constexpr std::array<std::string_view, 5> kFormControls = {"input", "button", "select", "option",
                                                           "optgroup"};
// Where and how a form sends its data.
constexpr std::array<std::string_view, 6> kFormSendAttributes = {
    "action", "method", "target", "enctype", "formaction", "formmethod"};

// A dir or lang value that needs no escaping: letters, digits and '-'.
bool IsPlainAttributeValue(const std::string& value) {
    // Only values a double-quoted attribute can hold unchanged pass, so the kept dir and lang need
    // no escaping: "en-US" passes, "en_US" and "" do not.
    if (value.empty() || value.size() > 35) return false;
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    return true;
}

bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiAlnum(char c) {
    return IsAsciiAlpha(c) || (c >= '0' && c <= '9');
}

// Rejects names the tokenizer built from junk, such as "=onclick" (a leading '=' stays in the
// name) or "\"x", so such an attribute is dropped rather than copied.
bool ValidName(std::string_view name) {
    if (name.empty() || !(IsAsciiAlpha(name[0]) || name[0] == '_' || name[0] == ':')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiAlnum(c) || c == '-' || c == '_' || c == ':' || c == '.';
    });
}

// A URL as a browser reads it: control characters and blanks at the ends trimmed,
// tabs and line breaks inside removed.
std::string NormalizeUrl(std::string_view url) {
    // Bytes up to 0x20 count as blanks at both ends, so " javascript:x" and "java\tscript:x" both
    // come out as "javascript:x" and are judged by their real scheme.
    size_t begin = 0, end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20)
        --end;
    std::string out;
    for (char c : url.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Lower-case scheme, or "" for a relative URL.
std::string UrlScheme(std::string_view url) {
    for (size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return i == 0 ? std::string(":") : AsciiLower(url.substr(0, i));
        bool ok = i == 0 ? IsAsciiAlpha(c) : (IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.');
        if (!ok) {
            // Anything but a path, query or fragment start before the colon is odd:
            // treat it as an unknown scheme rather than a relative URL.
            return (c == '/' || c == '?' || c == '#') ? std::string() : std::string(":");
        }
    }
    return {};
}

// "%3Cimg%3E" becomes "<img>"; a '%' without two hex digits after it, as in "%zz", is copied as it
// stands.
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An inline picture the message carries: cid: resolved, or a data: image other than SVG.
std::optional<std::string> InlineImageUrl(const std::string& url, const CidResolver& resolve_cid,
                                          const UrlResolver& resolve_url) {
    // The scheme is matched case-insensitively, so a "cid" scheme means the first four characters
    // are "cid:" in some case, and substr(4) removes them. "cid:%3Clogo%40x%3E" decodes to
    // "<logo@x>" and is looked up as "logo@x".
    const std::string scheme = UrlScheme(url);
    if (scheme == "cid") {
        std::string id = PercentDecode(url.substr(4));
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
            id = id.substr(1, id.size() - 2);
        if (resolve_cid) return resolve_cid(id);
        return std::nullopt;
    }
    if (scheme == "data") {
        // Only the first 24 characters are lowered and checked: "data:image/png;base64,..."
        // passes, while "data:image/svg+xml,..." and "data:text/html,..." give nothing.
        std::string head = AsciiLower(url.substr(0, std::min<size_t>(url.size(), 24)));
        if (head.rfind("data:image/", 0) == 0 && head.rfind("data:image/svg", 0) != 0) return url;
        return std::nullopt;
    }
    if (resolve_url && !url.empty()) {
        std::optional<std::string> resolved = resolve_url(url);
        // Only what the message itself carries may come back.
        if (resolved && resolved->rfind("data:", 0) == 0) return resolved;
    }
    return std::nullopt;
}

// A relative URL (empty scheme) is allowed; javascript:, data:, vbscript: and the ":" that
// UrlScheme gives for odd prefixes all fail.
bool IsSafeLink(const std::string& url) {
    const std::string scheme = UrlScheme(url);
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" ||
           scheme == "tel" || scheme == "ftp" || scheme == "news";
}

// Raw values keep their entity references as written, so only the double quote that would end the
// attribute at its output is escaped.
std::string QuoteAttribute(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Escaping '<' alone keeps text from opening a tag; entity references stay as the source wrote
// them, and NUL bytes are dropped.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '\0')
            continue;
        else
            out += c;
    }
    return out;
}

// Renames a CSS function or property that could load or run something.
bool IsBlockedCssFunction(const std::string& name) {
    // Callers prefix a match with "blocked-", so "image-set(" becomes "blocked-image-set(", a
    // function no browser knows, and the declaration using it is ignored.
    static constexpr std::array<std::string_view, 11> kBlocked = {
        "expression",         "image-set", "-webkit-image-set", "image", "cross-fade",
        "-webkit-cross-fade", "element",   "-moz-element",      "src",   "paint",
        "-webkit-canvas"};
    return OneOf(name, kBlocked);
}

bool IsBlockedCssProperty(const std::string& name) {
    return name == "behavior" || name == "-moz-binding" || name == "-ms-behavior";
}

bool IsCssIdentChar(char c) {
    // Bytes of 0x80 and above count as identifier characters, so a UTF-8 identifier is read as one
    // word.
    return IsAsciiAlnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Comments removed and escapes resolved, so that what is checked below is exactly what
// a browser would read.
std::string PlainCss(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    size_t i = 0;
    while (i < css.size()) {
        char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            out += ' ';
            continue;
        }
        if (c == '\\') {
            ++i;
            // A backslash as the last character is dropped.
            if (i >= css.size()) break;
            // Up to six hex digits form one code point, and one following blank ends the escape,
            // so "\75 rl(" reads as "url(" and is caught below; a code of 0 becomes the
            // replacement character through AppendReferencedChar.
            if (HexValue(css[i]) >= 0) {
                unsigned long code = 0;
                size_t n = 0;
                while (n < 6 && i < css.size() && HexValue(css[i]) >= 0) {
                    code = code * 16 + static_cast<unsigned long>(HexValue(css[i]));
                    ++i;
                    ++n;
                }
                if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n')) ++i;
                AppendReferencedChar(out, static_cast<char32_t>(code));
            } else if (css[i] == '\n') {
                ++i;
            } else {
                out += css[i++];
            }
            continue;
        }
        if (c == '\0') {
            // A NUL byte is replaced, not copied.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// One pass over the flattened CSS: at-keywords, words and url() calls are handled as whole units,
// and every other character is copied except '<'.
std::string SanitizeCss(std::string_view input, const CidResolver& resolve_cid,
                        const UrlResolver& resolve_url) {
    const std::string css = PlainCss(input);
    std::string out;
    out.reserve(css.size());
    size_t i = 0;
    while (i < css.size()) {
        char c = css[i];
        // Only @import is removed, through its ';' (or to the end when none follows); any other
        // at-keyword such as "@media" is copied and scanning goes on after its name.
        if (c == '@') {
            size_t p = i + 1;
            while (p < css.size() && IsCssIdentChar(css[p]))
                ++p;
            if (AsciiLower(css.substr(i + 1, p - i - 1)) == "import") {
                size_t end = css.find(';', p);
                i = end == std::string::npos ? css.size() : end + 1;
                continue;
            }
            out.append(css, i, p - i);
            i = p;
            continue;
        }
        // A word starts only where the previous character is not an identifier character, and the
        // whole word is taken, so "xurl(" is read as "xurl" and never as "url".
        if (IsCssIdentChar(c) && (i == 0 || !IsCssIdentChar(css[i - 1]))) {
            size_t p = i;
            while (p < css.size() && IsCssIdentChar(css[p]))
                ++p;
            const std::string name = AsciiLower(css.substr(i, p - i));
            if (p < css.size() && css[p] == '(') {
                if (name == "url") {
                    size_t q = p + 1;
                    while (q < css.size() && (css[q] == ' ' || css[q] == '\t' || css[q] == '\n'))
                        ++q;
                    size_t end;
                    std::string url;
                    if (q < css.size() && (css[q] == '"' || css[q] == '\'')) {
                        size_t close = css.find(css[q], q + 1);
                        if (close == std::string::npos) close = css.size();
                        url = css.substr(q + 1, close - q - 1);
                        end = css.find(')', close);
                    } else {
                        end = css.find(')', q);
                        url = css.substr(q, (end == std::string::npos ? css.size() : end) - q);
                    }
                    i = end == std::string::npos ? css.size() : end + 1;
                    std::optional<std::string> inline_url =
                        InlineImageUrl(NormalizeUrl(url), resolve_cid, resolve_url);
                    // The result goes inside double quotes, so a URL holding '"', '\' or a line
                    // break is refused and becomes "none".
                    if (inline_url && inline_url->find_first_of("\"\\\n") == std::string::npos)
                        out += "url(\"" + *inline_url + "\")";
                    else
                        out += "none";
                    continue;
                }
                // Renaming keeps the text but leaves the browser nothing it knows:
                // "behavior:url(x)" becomes "blocked-behavior:...", and the url() after it is
                // still sanitised.
                if (IsBlockedCssFunction(name)) out += "blocked-";
            } else if (IsBlockedCssProperty(name)) {
                out += "blocked-";
            }
            out.append(css, i, p - i);
            i = p;
            continue;
        }
        // "\3c " is the CSS escape for '<', so "</style>" inside the CSS cannot close the element;
        // the trailing space ends the escape.
        if (c == '<')
            out += "\\3c ";
        else
            out += c;
        ++i;
    }
    return out;
}

namespace {

// The dir and lang of <html> and <body>, whose tags are dropped: <body>'s win.
void KeepRootAttributes(const HtmlToken& token, HtmlRootAttributes& root) {
    // A body value always overwrites, an html value only fills an empty slot, so the body wins
    // whichever tag comes first; values are entity-decoded and kept only when
    // IsPlainAttributeValue passes.
    for (const HtmlAttribute& attribute : token.attributes) {
        std::string* target = attribute.name == "dir"    ? &root.dir
                              : attribute.name == "lang" ? &root.lang
                                                         : nullptr;
        const std::string value = DecodeHtmlEntities(attribute.raw_value);
        if (target && IsPlainAttributeValue(value) && (token.name == "body" || target->empty()))
            *target = value;
    }
}

// The start tag with the attributes that are safe to keep: no script, no loading from
// anywhere but the message, no form that sends or control that takes input.
void AppendStartTag(std::string& out, const HtmlToken& token, const CidResolver& resolve_cid,
                    const UrlResolver& resolve_url) {
    const std::string& name = token.name;
    out += '<';
    out += name;
    // Form controls lose any readonly, disabled, form* and send attributes of their own below and
    // get fixed ones at the end, so each appears once.
    const bool control = OneOf(name, kFormControls);
    for (const HtmlAttribute& attribute : token.attributes) {
        const std::string& attr = attribute.name;
        // Drops names that fail ValidName, every "on..." event handler, and the attributes in
        // kDroppedAttributes.
        if (!ValidName(attr) || attr.rfind("on", 0) == 0 || OneOf(attr, kDroppedAttributes))
            continue;
        // A form posts nowhere and its controls take no input.
        if ((name == "form" && OneOf(attr, kFormSendAttributes)) ||
            (control && (OneOf(attr, kFormSendAttributes) || attr == "readonly" ||
                         attr == "disabled" || attr.rfind("form", 0) == 0)))
            continue;
        std::string value;
        if (OneOf(attr, kLoadAttributes)) {
            std::optional<std::string> url = InlineImageUrl(
                NormalizeUrl(DecodeHtmlEntities(attribute.raw_value)), resolve_cid, resolve_url);
            if (!url) continue;
            value = EscapeHtml(*url);
        } else if (OneOf(attr, kLinkAttributes)) {
            // Decoding first matters: "javascript&colon;alert(1)" becomes "javascript:alert(1)",
            // whose scheme fails IsSafeLink, so the href is dropped.
            std::string url = NormalizeUrl(DecodeHtmlEntities(attribute.raw_value));
            if (!IsSafeLink(url)) continue;
            value = EscapeHtml(url);
        } else if (attr == "style") {
            // The style is decoded, sanitised as CSS, then escaped again to sit inside double
            // quotes.
            value = EscapeHtml(
                SanitizeCss(DecodeHtmlEntities(attribute.raw_value), resolve_cid, resolve_url));
        } else if (attribute.has_value) {
            value = QuoteAttribute(attribute.raw_value);
        } else {
            // A bare attribute such as "checked" stays bare.
            out += ' ' + attr;
            continue;
        }
        out += ' ' + attr + "=\"" + value + '"';
    }
    // <input> gets both readonly and disabled; the other controls get disabled only.
    if (control) out += name == "input" ? " readonly disabled" : " disabled";
    if (token.self_closing) out += " /";
    out += '>';
}

}  // namespace

// Text is escaped, comments and doctypes vanish, dropped elements take their content with them,
// and every other tag is rebuilt. Output may still contain unbalanced tags as the input had them.
std::string SanitizeHtml(std::string_view html, const CidResolver& resolve_cid,
                         const UrlResolver& resolve_url, HtmlRootAttributes* root) {
    std::string out;
    out.reserve(html.size());
    HtmlTokenizer tokenizer(html);
    HtmlToken token;
    // Only the dropped element's own name is counted: <svg><svg></svg></svg> goes 1, 2, 1, 0, and
    // tags of other names inside are ignored.
    std::string dropping;  // element being dropped with its content
    int drop_depth = 0;
    while (tokenizer.Next(token)) {
        using Kind = HtmlToken::Kind;
        // Comments, doctypes and processing instructions never reach the output.
        if (token.kind == Kind::kOther) continue;
        if (token.kind == Kind::kText) {
            if (drop_depth == 0) out += EscapeText(token.text);
            continue;
        }
        const std::string& name = token.name;
        const bool start = token.kind == Kind::kStartTag;
        // Raw text must be consumed even inside dropped content, or its text would be
        // read as markup.
        const bool raw_text = name == "script" || name == "style" || name == "title" ||
                              name == "iframe" || name == "noembed" || name == "noframes" ||
                              name == "xmp" || name == "textarea";
        if (drop_depth > 0) {
            // Inside dropped content, raw text is still swallowed so that "</svg>" in a script
            // cannot end the drop early; a <plaintext> there swallows the rest of the input, so
            // the output ends.
            if (start && raw_text) tokenizer.TakeRawText(name);
            if (start && name == "plaintext") tokenizer.TakeRest();
            if (name == dropping && !token.self_closing) drop_depth += start ? 1 : -1;
            continue;
        }
        // A tag with an invalid name is dropped, but its text tokens still follow as text.
        if (!ValidName(name)) continue;
        // The start tag's content is consumed with TakeRawText, which also eats the end tag; a
        // stray end tag of these names is just skipped.
        if (OneOf(name, kDroppedRawText)) {
            if (start) tokenizer.TakeRawText(name);
            continue;
        }
        if (OneOf(name, kDroppedWithContent)) {
            // A self-closing start such as <svg/> starts no drop, since no end tag would come to
            // close it.
            if (start && !token.self_closing) {
                dropping = name;
                drop_depth = 1;
            }
            continue;
        }
        if (OneOf(name, kDroppedTagOnly)) {
            // The dir and lang of <html> and <body> are harvested before their tags are dropped.
            if (root && start && (name == "html" || name == "body"))
                KeepRootAttributes(token, *root);
            continue;
        }
        // These four hold raw text, so their content is taken whole and re-emitted: style through
        // SanitizeCss; textarea with only '<' escaped, since entities there are decoded by
        // browsers; xmp and plaintext as fully escaped <pre> text, since their entities are
        // literal.
        if (start &&
            (name == "style" || name == "xmp" || name == "textarea" || name == "plaintext")) {
            std::string_view content =
                name == "plaintext" ? tokenizer.TakeRest() : tokenizer.TakeRawText(name);
            if (name == "style") {
                out += "<style>" + SanitizeCss(content, resolve_cid, resolve_url) + "</style>";
            } else if (name == "textarea") {
                out += "<textarea readonly disabled>" + EscapeText(content) + "</textarea>";
            } else {
                out += "<pre>" + EscapeHtml(content) + "</pre>";
            }
            continue;
        }
        // End tags of the four above are skipped because each was already closed when its content
        // was emitted; other end tags are copied, and their names passed ValidName.
        if (!start) {
            if (name != "style" && name != "xmp" && name != "textarea" && name != "plaintext")
                out += "</" + name + ">";
            continue;
        }
        AppendStartTag(out, token, resolve_cid, resolve_url);
    }
    return out;
}

std::string HtmlToText(std::string_view html) {
    // Tags that end a line of text, start or end alike.
    static constexpr std::array<std::string_view, 27> kBlocks = {
        "p",  "div",        "br",      "tr",      "table",  "h1",     "h2",      "h3",     "h4",
        "h5", "h6",         "ul",      "ol",      "li",     "hr",     "pre",     "dl",     "dt",
        "dd", "blockquote", "section", "article", "header", "footer", "address", "center", "form"};
    std::string out;
    HtmlTokenizer tokenizer(html);
    HtmlToken token;
    // Depth of open <pre> elements; while above zero, text is copied with its blanks and line
    // breaks.
    int pre = 0;
    // Ensures the output ends in at least count line breaks, counting those already there, and
    // adds none to empty output: with "a\n", newline(2) adds one more.
    auto newline = [&out](int count) {
        size_t have = 0;
        for (size_t i = out.size(); i > 0 && out[i - 1] == '\n'; --i)
            ++have;
        if (out.empty()) return;
        while (have < static_cast<size_t>(count)) {
            out += '\n';
            ++have;
        }
    };
    while (tokenizer.Next(token)) {
        using Kind = HtmlToken::Kind;
        if (token.kind == Kind::kOther) continue;
        if (token.kind == Kind::kText) {
            std::string text = DecodeHtmlEntities(token.text);
            if (pre > 0) {
                out += text;
                continue;
            }
            // Outside <pre>, each run of blanks becomes one space, and none is added at the start
            // of a line.
            for (char c : text) {
                bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
                if (!blank) {
                    out += c;
                } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
                    out += ' ';
                }
            }
            continue;
        }
        const std::string& name = token.name;
        const bool start = token.kind == Kind::kStartTag;
        if (start &&
            (name == "script" || name == "style" || name == "title" || name == "iframe" ||
             name == "noembed" || name == "noframes" || name == "textarea" || name == "xmp")) {
            // Content of script, style and the like is skipped; textarea and xmp content is shown,
            // entity-decoded.
            std::string_view content = tokenizer.TakeRawText(name);
            if (name == "textarea" || name == "xmp") out += DecodeHtmlEntities(content);
            continue;
        }
        // Clamped at zero, so a stray </pre> cannot leave the counter negative.
        if (name == "pre") pre = std::max(0, pre + (start ? 1 : -1));
        if (name == "td" || name == "th") {
            // A cell adds a tab before it unless it starts the line.
            if (start && !out.empty() && out.back() != '\n') out += '\t';
            continue;
        }
        if (!OneOf(name, kBlocks)) continue;
        // Spaces before a line break would only be trimmed later, so they are removed now.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        // Each <br>, start or end, adds a line break, so "<br><br>" gives one empty line.
        if (name == "br") {
            out += '\n';
        } else if (name == "li" && start) {
            newline(1);
            out += "* ";
        } else if (name == "p" || name == "h1" || name == "h2" || name == "h3" ||
                   name == "blockquote") {
            newline(2);
        } else {
            newline(1);
        }
    }
    // Trim each line's trailing blanks and squeeze runs of empty lines.
    std::string result;
    size_t blank_lines = 0;
    size_t start = 0;
    // Using <= makes the text after the last line break count as a line, and empty output gives an
    // empty result.
    while (start <= out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) {
            ++blank_lines;
        } else {
            // Runs of empty lines become one, and empty lines at the start or the end vanish:
            // "a\n\n\n\nb\n" gives "a\n\nb".
            if (!result.empty()) result += blank_lines > 0 ? "\n\n" : "\n";
            result += line;
            blank_lines = 0;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace tolvrek::component
