#include "engine/html/ht_default_css.h"

#include <set>

#include "platform/sys/text.h"
#include "style/media_query.h"

namespace tolvrek {

std::string_view HtDefaultCss() {
    static constexpr std::string_view kCss = R"CSS(
html { display: block; position: relative; }
head, meta, title, script, style, link, base, template, noscript, datalist, param { display: none; }
body { display: block; margin: 8px; }
p { display: block; margin-top: 1em; margin-bottom: 1em; }
div, section, article, header, footer, nav, aside, main, address, figure, figcaption,
form, fieldset, legend, details, summary, center, dl, dd, dt, hgroup { display: block; }
center { text-align: center; }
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
table { display: table; border-collapse: separate; border-spacing: 2px; border-color: gray; }
caption { display: table-caption; text-align: center; }
/* litehtml wraps header and footer groups in anonymous tables: keep them row groups */
thead, tbody, tfoot { display: table-row-group; vertical-align: middle; }
colgroup { display: table-column-group; }
col { display: table-column; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
img { display: inline-block; }
/* litehtml only breaks a line on a block-level br */
br { display: block; }
/* right-to-left blocks: litehtml has no bidi layout; lines at least start on the right */
[dir="rtl"] { text-align: right; }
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

std::set<int> AttributeNumbers(std::string_view html, std::string_view attribute) {
    std::set<int> values;
    for (std::size_t at = 0; (at = html.find(attribute, at)) != std::string_view::npos;
         at += attribute.size()) {
        std::size_t p = at + attribute.size();
        while (p < html.size() &&
               (html[p] == '=' || html[p] == '"' || html[p] == '\'' || html[p] == ' '))
            ++p;
        int value = 0, digits = 0;
        while (p < html.size() && html[p] >= '0' && html[p] <= '9' && digits < 4) {
            value = value * 10 + (html[p++] - '0');
            ++digits;
        }
        if (digits) values.insert(value);
        if (values.size() > 64) break;  // a document with that many variants is hostile
    }
    return values;
}

}  // namespace

std::string HtPresentationalCss(std::string_view html) {
    std::string css;
    for (int v : AttributeNumbers(html, "border=")) {
        if (v <= 0) continue;
        std::string n = std::to_string(v);
        css += "table[border=\"" + n + "\"] > tbody > tr > td, table[border=\"" + n +
               "\"] > tbody > tr > th { border: 1px inset #808080; }\n";
    }
    for (int v : AttributeNumbers(html, "cellpadding")) {
        std::string n = std::to_string(v);
        css += "table[cellpadding=\"" + n + "\"] > tbody > tr > td, table[cellpadding=\"" + n +
               "\"] > tbody > tr > th { padding: " + n + "px; }\n";
    }
    return css;
}

bool MediaMatches(std::string_view media, const THtMediaEnv& env) {
    String text = Trim(Utf8ToUtf16(media));
    if (text.empty()) return true;
    return ParseMediaQuery(text)->Matches(env);
}

std::string ResolveMediaRules(std::string_view css, const THtMediaEnv& env) {
    std::string out;
    out.reserve(css.size());
    int depth = 0;
    std::size_t at = 0;
    while (at < css.size()) {
        char c = css[at];
        if (c == '/' && at + 1 < css.size() && css[at + 1] == '*') {
            std::size_t end = css.find("*/", at + 2);
            end = end == std::string_view::npos ? css.size() : end + 2;
            out.append(css.substr(at, end - at));
            at = end;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::size_t end = at + 1;
            while (end < css.size() && css[end] != c)
                end += css[end] == '\\' ? 2 : 1;
            end = std::min(css.size(), end + 1);
            out.append(css.substr(at, end - at));
            at = end;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && depth > 0) --depth;
        if (c == '@' && depth == 0 && css.size() - at > 6 &&
            AsciiLowerCase(Utf8ToUtf16(css.substr(at + 1, 5))) == u"media") {
            std::size_t open = css.find('{', at);
            if (open == std::string_view::npos) {
                out.append(css.substr(at));
                break;
            }
            std::string_view prelude = css.substr(at + 6, open - at - 6);
            out += MediaMatches(prelude, env) || Trim(Utf8ToUtf16(prelude)).empty()
                       ? "@media all "
                       : "@media not all ";
            at = open;
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

}  // namespace tolvrek
