/*
 * Supplies the engine's extra user-agent sheet and rewrites author CSS before litehtml parses it.
 * AdaptCssValues scans a sheet one character at a time. It turns hsl()/hsla() calls into
 * rgb()/rgba() through ClosingParen, SplitArguments and HslToRgb, and renames page-break and break
 * declarations to "--tv-" custom properties. AdaptStyleAttributes applies that rewrite only inside
 * the quoted values of style attributes. ResolveMediaRules separately replaces @media preludes and
 * @import media lists with "all" or "not all" through MediaMatches, and copies comments and quoted
 * strings through as they are.
 */
#include "engine/html/ht_default_css.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/sys/text.h"
#include "style/media_query.h"

namespace tolvrek {

std::string_view HtDefaultCss() {
    // THtDocument::Layout appends this text after litehtml::master_css in one sheet, so where both
    // set a property with equal specificity these rules come later and win.
    static constexpr std::string_view kCss = R"CSS(
html { display: block; position: relative; }
head, meta, title, script, style, link, base, template, noscript, datalist, param { display: none; }
body { display: block; margin: 8px; }
p { display: block; margin-top: 1em; margin-bottom: 1em; }
div, section, article, header, footer, nav, aside, main, address, figure, figcaption,
form, fieldset, legend, details, summary, center, dl, dd, dt, hgroup { display: block; }
center { text-align: -webkit-center; }
blockquote { display: block; margin: 1em 40px; }
figure { margin: 1em 40px; }
dd { margin-left: 40px; }
dl { margin: 1em 0; }
h1, h2, h3, h4, h5, h6 { display: block; font-weight: bold; }
h1 { font-size: 2em; margin: 0.67em 0; }
h2 { font-size: 1.5em; margin: 0.83em 0; }
h3 { font-size: 1.17em; margin: 1em 0; }
h4 { margin: 1.33em 0; }
h5 { font-size: 0.83em; margin: 1.67em 0; }
h6 { font-size: 0.67em; margin: 2.33em 0; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
code, kbd, samp, tt, pre { font-family: monospace; }
pre { display: block; white-space: pre; margin: 1em 0; }
a:link { color: #0000ee; text-decoration: underline; }
a:visited { color: #551a8b; text-decoration: underline; }
hr { display: block; margin: 0.5em auto; border-style: inset; border-width: 1px; border-color: #9a9a9a; height: 0; }
ul, ol, menu, dir { display: block; margin: 1em 0; padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
ul ul ul, ol ol ul, ol ul ul, ul ol ul { list-style-type: square; }
ol ol, ul ol { margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
/* a table's border takes the text colour; its rows and row groups hand it on to the
   cells the border, frame and rules attributes give borders */
table { display: table; border-collapse: separate; border-spacing: 2px; border-color: currentcolor; }
thead, tbody, tfoot, tr { border-color: inherit; }
caption { display: table-caption; text-align: center; }
colgroup { display: table-column-group; }
col { display: table-column; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
img { display: inline-block; }
/* the dir attribute sets the direction: lines start on the right, table columns run
   from right to left, and mixed lines are ordered by the bidi algorithm */
[dir="rtl"], [dir="RTL"], [dir="Rtl"] { direction: rtl; }
[dir="ltr"], [dir="LTR"], [dir="Ltr"] { direction: ltr; }
/* a word longer than the line overflows it, as overflow-wrap: normal says */
/* legacy centring idioms of mail HTML */
table[align="center"], td[align="center"] > table, th[align="center"] > table,
div[align="center"] > table, center > table, p[align="center"] > table { margin-left: auto; margin-right: auto; }
td[align] > table, th[align] > table, div[align] > table, center > table, p[align] > table { text-align: left; }
table[align="right"] { float: right; }
table[align="left"] { float: left; }
input, select, textarea, button { display: inline-block; }
mark { background-color: yellow; color: black; }
)CSS";
    return kCss;
}

namespace {

// Each character is lowercased before comparing, so word must be given in lowercase. The result is
// false when fewer than word.size() characters remain after at.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    return true;
}

// The end of a function's arguments (the index of its closing parenthesis), or npos.
std::size_t ClosingParen(std::string_view s, std::size_t open) {
    // Nested parentheses raise the depth, so an inner ')' does not end the call. Reaching ';', '{'
    // or '}' first means the call is unterminated within its declaration; the caller then copies
    // the text unchanged.
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i;
        else if (s[i] == ';' || s[i] == '{' || s[i] == '}')
            return std::string_view::npos;
    }
    return std::string_view::npos;
}

std::vector<std::string> SplitArguments(std::string_view args) {
    // Starts with one empty argument, so empty input yields a single empty string. Commas and
    // slashes split only at depth 0, so "1,(2,3),4" gives "1", "(2,3)" and "4".
    std::vector<std::string> out(1);
    int depth = 0;
    for (char c : args) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if ((c == ',' || (c == '/' && depth == 0)) && depth == 0) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    for (auto& a : out) {
        // Trims spaces, tabs, CR and LF from both ends; an argument made only of these becomes
        // empty.
        std::size_t b = a.find_first_not_of(" \t\r\n"), e = a.find_last_not_of(" \t\r\n");
        a = b == std::string::npos ? std::string() : a.substr(b, e - b + 1);
    }
    return out;
}

double NumberOf(const std::string& s) {
    // strtod reads only the leading number, so "100%" gives 100 and "120deg" gives 120; text with
    // no number gives 0.
    return std::strtod(s.c_str(), nullptr);
}

std::string HslToRgb(const std::vector<std::string>& args) {
    // Space-separated form: "120 100% 25%".
    std::vector<std::string> a = args;
    // A single argument means no commas were found, so the text is split on spaces and tabs
    // instead. The appended space flushes the last token.
    if (a.size() == 1) {
        a.clear();
        std::string cur;
        for (char c : args[0] + ' ') {
            if (c == ' ' || c == '\t') {
                if (!cur.empty()) a.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
    }
    // The empty result tells AdaptCssValues to keep the original call text.
    if (a.size() < 3) return "";
    // The hue is wrapped into [0,1): -120 becomes 240 and then 0.667. Saturation and lightness
    // percentages are clamped to 0..1.
    double h = std::fmod(std::fmod(NumberOf(a[0]), 360.0) + 360.0, 360.0) / 360.0;
    double sat = std::clamp(NumberOf(a[1]) / 100.0, 0.0, 1.0);
    double l = std::clamp(NumberOf(a[2]) / 100.0, 0.0, 1.0);
    // Example hsl(0, 100%, 50%): l is not below 0.5, so q = 0.5 + 1 - 0.5 = 1 and p = 0.
    double q = l < 0.5 ? l * (1 + sat) : l + sat - l * sat, p = 2 * l - q;
    auto channel = [&](double t) {
        // t is first wrapped back into 0..1, then mapped piecewise between p and q, and the result
        // is rounded to 0..255.
        t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
        double v = t < 1.0 / 6   ? p + (q - p) * 6 * t
                   : t < 0.5     ? q
                   : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6
                                 : p;
        return std::to_string(int(std::lround(v * 255)));
    };
    // Red samples at h+1/3, green at h and blue at h-1/3. For the example, red's t = 1/3 takes the
    // q branch (255), green's t = 0 gives p (0), and blue also comes out 0, so the result is
    // "rgb(255,0,0)".
    std::string rgb = channel(h + 1.0 / 3) + "," + channel(h) + "," + channel(h - 1.0 / 3);
    if (a.size() >= 4) {
        double alpha = NumberOf(a[3]);
        // A percentage alpha is divided by 100 and clamped. std::to_string prints six decimals, so
        // "50%" ends as "0.500000".
        if (a[3].find('%') != std::string::npos) alpha /= 100;
        return "rgba(" + rgb + "," + std::to_string(std::clamp(alpha, 0.0, 1.0)) + ")";
    }
    return "rgb(" + rgb + ")";
}

// The page break properties litehtml drops: written as custom properties it keeps.
std::size_t BreakPropertyAt(std::string_view css, std::size_t at) {
    static constexpr std::string_view kNames[] = {
        "page-break-before", "page-break-after", "page-break-inside",
        "break-before",      "break-after",      "break-inside"};
    // A name preceded by a letter, digit, hyphen or underscore is part of a longer identifier.
    // This also keeps an already rewritten "--tv-page-break-before" from being rewritten again.
    if (at > 0) {
        char p = css[at - 1];
        if (std::isalnum(static_cast<unsigned char>(p)) || p == '-' || p == '_') return 0;
    }
    for (auto name : kNames) {
        if (!StartsWithNoCase(css, at, name)) continue;
        std::size_t end = at + name.size();
        while (end < css.size() && (css[end] == ' ' || css[end] == '\t')) ++end;
        // A name counts only when spaces or tabs and then ':' follow it. The returned length lets
        // the caller lowercase exactly the name and nothing after it.
        if (end < css.size() && css[end] == ':') return name.size();
    }
    return 0;
}

}  // namespace

std::string AdaptCssValues(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    std::size_t at = 0;
    while (at < css.size()) {
        // A cheap filter: every break property name begins with b or p.
        if ((css[at] == 'b' || css[at] == 'B' || css[at] == 'p' || css[at] == 'P')) {
            if (std::size_t n = BreakPropertyAt(css, at)) {
                // "Page-Break-After: always" becomes "--tv-page-break-after: always"; the colon
                // and value are copied by later iterations.
                out += "--tv-";
                for (std::size_t i = 0; i < n; ++i)
                    out += char(std::tolower(static_cast<unsigned char>(css[at + i])));
                at += n;
                continue;
            }
        }
        std::string_view fn;
        if (StartsWithNoCase(css, at, "hsla("))
            fn = "hsla(";
        else if (StartsWithNoCase(css, at, "hsl("))
            fn = "hsl(";
        // hsl( inside a longer identifier, such as "x-hsl(", is copied as plain text.
        bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(css[at - 1])) ||
                                       css[at - 1] == '-');
        if (fn.empty() || !word_start) {
            out += css[at++];
            continue;
        }
        // at + fn.size() - 1 is the index of the '(' itself, where the depth count starts.
        std::size_t close = ClosingParen(css, at + fn.size() - 1);
        if (close == std::string_view::npos) {
            out += css[at++];
            continue;
        }
        auto args = SplitArguments(css.substr(at + fn.size(), close - at - fn.size()));
        std::string replacement = HslToRgb(args);
        // On failure the whole call, parentheses included, is kept verbatim. Either way scanning
        // resumes just past ')'.
        if (replacement.empty()) replacement = std::string(css.substr(at, close + 1 - at));
        out += replacement;
        at = close + 1;
    }
    return out;
}

std::string AdaptStyleAttributes(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    while (at < html.size()) {
        // Each '=' qualifies only if the five characters before it spell "style" in any case and a
        // quote follows at once; otherwise the search moves past it. The hit < 5 test keeps hit -
        // 5 from going below zero.
        std::size_t hit = at;
        for (;;) {
            hit = html.find('=', hit);
            if (hit == std::string_view::npos || hit < 5 || hit + 1 >= html.size()) {
                hit = std::string_view::npos;
                break;
            }
            if (StartsWithNoCase(html, hit - 5, "style") &&
                (html[hit + 1] == '"' || html[hit + 1] == '\''))
                break;
            ++hit;
        }
        // With no further qualifying attribute, or with its closing quote missing, the rest of the
        // text is appended unchanged after the loop.
        if (hit == std::string_view::npos) break;
        char quote = html[hit + 1];
        std::size_t end = html.find(quote, hit + 2);
        if (end == std::string_view::npos) break;
        // Copies up to and including the opening quote, then the rewritten value. at is left on
        // the closing quote so the next chunk copies it. Example: <p
        // STYLE='color:hsl(0,100%,50%)'> becomes <p STYLE='color:rgb(255,0,0)'>.
        out.append(html.substr(at, hit + 2 - at));
        out += AdaptCssValues(html.substr(hit + 2, end - hit - 2));
        at = end;
    }
    out.append(html.substr(std::min(at, html.size())));
    return out;
}

bool MediaMatches(std::string_view media, const THtMediaEnv& env) {
    String text = Trim(Utf8ToUtf16(media));
    // Empty or blank media text matches every device.
    if (text.empty()) return true;
    return ParseMediaQuery(text)->Matches(env);
}

namespace {

// The index just past the string that starts with the quote at `at`.
std::size_t QuotedEnd(std::string_view css, std::size_t at) {
    // A backslash skips the next character, so an escaped quote does not close the string. An
    // unterminated string runs to the end, and std::min keeps the result at or below css.size().
    std::size_t end = at + 1;
    while (end < css.size() && css[end] != css[at])
        end += css[end] == '\\' ? 2 : 1;
    return std::min(css.size(), end + 1);
}

}  // namespace

std::string ResolveMediaRules(std::string_view css, const THtMediaEnv& env) {
    std::string out;
    out.reserve(css.size());
    std::size_t at = 0;
    while (at < css.size()) {
        char c = css[at];
        // Comments are copied whole, so @media or @import text inside them is never rewritten. An
        // unterminated comment runs to the end of the sheet.
        if (c == '/' && at + 1 < css.size() && css[at + 1] == '*') {
            std::size_t end = css.find("*/", at + 2);
            end = end == std::string_view::npos ? css.size() : end + 2;
            out.append(css.substr(at, end - at));
            at = end;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::size_t end = QuotedEnd(css, at);
            out.append(css.substr(at, end - at));
            at = end;
            continue;
        }
        // The size check guarantees the six letters after '@' exist plus at least one more
        // character.
        if (c == '@' && css.size() - at > 7 &&
            AsciiLowerCase(Utf8ToUtf16(css.substr(at + 1, 6))) == u"import") {
            // @import URL MEDIA;  the media list is decided here like an @media prelude.
            std::size_t p = at + 7;
            while (p < css.size() && std::isspace(static_cast<unsigned char>(css[p]))) ++p;
            // The URL is skipped first, either a quoted string or url(...). Quoted parts inside
            // url() are skipped whole, so a ')' within them does not end it.
            if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
                p = QuotedEnd(css, p);
            } else if (StartsWithNoCase(css, p, "url(")) {
                for (p += 4; p < css.size() && css[p] != ')';)
                    p = css[p] == '"' || css[p] == '\'' ? QuotedEnd(css, p) : p + 1;
                p = std::min(css.size(), p + 1);
            }
            // The media list runs to ';' or a brace, skipping quoted text.
            std::size_t end = p;
            while (end < css.size() && css[end] != ';' && css[end] != '{' && css[end] != '}')
                end = css[end] == '"' || css[end] == '\'' ? QuotedEnd(css, end) : end + 1;
            std::string_view media = css.substr(p, end - p);
            // The original list is dropped. "@import url(a.css) print;" becomes "@import
            // url(a.css) all;" when the list matches and "... not all;" otherwise. With a blank
            // list nothing is added.
            out.append(css.substr(at, p - at));
            if (!Trim(Utf8ToUtf16(media)).empty())
                out += MediaMatches(media, env) ? " all" : " not all";
            at = end;
            continue;
        }
        if (c == '@' && css.size() - at > 6 &&
            AsciiLowerCase(Utf8ToUtf16(css.substr(at + 1, 5))) == u"media") {
            // The prelude is everything between "@media" and the first '{'. Without any '{' the
            // rest of the sheet is copied as is.
            std::size_t open = css.find('{', at);
            if (open == std::string_view::npos) {
                out.append(css.substr(at));
                break;
            }
            std::string_view prelude = css.substr(at + 6, open - at - 6);
            out += MediaMatches(prelude, env) || Trim(Utf8ToUtf16(prelude)).empty()
                       ? "@media all "
                       : "@media not all ";
            // Scanning resumes at '{', so the block's body, including nested @media rules, passes
            // through the same loop.
            at = open;
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

}  // namespace tolvrek
