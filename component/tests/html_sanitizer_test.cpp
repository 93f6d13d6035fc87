/*
 * Checks the HTML sanitizer, entity decoding and escaping, and HTML-to-text conversion by
 * comparing fixed inputs with exact expected outputs. The Sanitize helper gives SanitizeHtml a
 * content-id resolver that knows one id, so cid: references either turn into a data URI or are
 * dropped. The cases cover script and event-handler removal, links with script schemes, remote
 * resources in attributes and CSS, embedded objects, forms, and malformed markup. The two closing
 * tests exercise DecodeHtmlEntities, EscapeHtml and HtmlToText directly.
 */
#include "component/html_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

// The resolver answers only "pic@x" and returns nullopt for anything else. A nullopt makes the
// sanitizer drop the src, as the cid:missing case shows. The cid:%3Cpic@x%3E case shows that
// percent-encoded angle brackets around the id are removed before lookup.
std::string Sanitize(std::string_view html) {
    return SanitizeHtml(html, [](std::string_view id) -> std::optional<std::string> {
        if (id == "pic@x") return std::string("data:image/png;base64,AAAA");
        return std::nullopt;
    });
}

// Schemes are caught after entity decoding, whitespace trimming and case folding; the tab
// reference, &colon; and decimal references all still yield an empty <a>. An unclosed script or
// unterminated tag drops everything after it. Elements such as iframe, object, svg and embed
// vanish with their content, while noscript keeps its children. A bare "<" is escaped but a bare
// "&" is kept. Attributes are rewritten in double quotes with inner quotes as &quot;, and form
// controls gain disabled.
TEST(SanitizeHtml, ActiveAndRemoteContentIsRemoved) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT type=x>if (a</b) x()</SCRIPT >b", "ab"},
        {"<script>never closed", ""},
        {"<p onclick=\"x()\" ONMOUSEOVER='y()' class=c>t</p>", "<p class=\"c\">t</p>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"jav&#x09;ascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#106;&#97;vascript:x\">x</a>", "<a>x</a>"},
        {"<a href=\"vbscript:x\">x</a>", "<a>x</a>"},
        {"<a href=\"data:text/html,<script>x</script>\">x</a>", "<a>x</a>"},
        {"<a href=\"https://example.org/?a=1&amp;b=2\">x</a>",
         "<a href=\"https://example.org/?a=1&amp;b=2\">x</a>"},
        {"<a href=\"mailto:a@example.org\">m</a><a href=\"#top\">t</a>",
         "<a href=\"mailto:a@example.org\">m</a><a href=\"#top\">t</a>"},
        {"<img src=\"http://evil/t.gif\" alt=\"t\">", "<img alt=\"t\">"},
        {"<img src=//evil/t.gif>", "<img>"},
        {"<img src=\"t.gif\" srcset=\"https://evil/a.png 2x\">", "<img>"},
        {"<img src=\"cid:pic@x\">", "<img src=\"data:image/png;base64,AAAA\">"},
        {"<img src=\"cid:%3Cpic@x%3E\">", "<img src=\"data:image/png;base64,AAAA\">"},
        {"<img src=\"cid:missing\">", "<img>"},
        {"<img src=\"data:image/svg+xml,<svg onload=x()>\">", "<img>"},
        {"<table background=\"https://evil/b.png\"><tr><td>c</td></tr></table>",
         "<table><tr><td>c</td></tr></table>"},
        {"<iframe src=\"https://evil/\">fallback <b>x</b></iframe>after", "after"},
        {"<object data=\"https://evil/x.swf\"><object></object><b>inner</b></object>after",
         "after"},
        {"<embed src=\"https://evil/x.swf\">after", "after"},
        {"<svg><script>x()</script><image href=\"https://evil/i.png\"/></svg>after", "after"},
        {"<meta http-equiv=\"refresh\" content=\"0;url=https://evil/\">after", "after"},
        {"<link rel=\"stylesheet\" href=\"https://evil/s.css\">after", "after"},
        {"<base href=\"https://evil/\">after", "after"},
        {"<html><head><title>T</title></head><body bgcolor=red>b</body></html>", "b"},
        {"<form action=\"javascript:x()\"><button formaction=\"javascript:y()\">b</button></form>",
         "<form><button disabled>b</button></form>"},
        {"<video poster=\"https://evil/p.png\" src=\"https://evil/v.mp4\"></video>",
         "<video></video>"},
        {"<!-- <script>x()</script> -->t", "t"},
        {"<!doctype html><?xml version=\"1.0\"?>t", "t"},
        {"1 < 2 <3 & 4", "1 &lt; 2 &lt;3 & 4"},
        {"<p title='say \"hi\"' x=\"&amp;\">t</p>",
         "<p title=\"say &quot;hi&quot;\" x=\"&amp;\">t</p>"},
        {"<p \"bad=1 data-ok=2>t</p>", "<p data-ok=\"2\">t</p>"},
        {"<b>unterminated <a href=\"x", "<b>unterminated "},
        {"<noscript><p>shown</p></noscript>", "<p>shown</p>"},
        {"<xmp><script>x</script></xmp>", "<pre>&lt;script&gt;x&lt;/script&gt;</pre>"},
        {"<textarea></textarea><script>x()</script></textarea>", "<textarea readonly disabled></textarea>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sanitize(c.html), c.expected) << c.html;
}

// In CSS, @import is removed up to its semicolon, and url() becomes none, even when spelled with a
// CSS escape or, in a style attribute, an entity. A comment inside "url" becomes a space, so "ur
// l(x)" is no longer a function. expression, behavior and image-set gain a blocked- prefix, cid:
// urls resolve to the data URI, and "<" inside strings is written as \3c so the style element
// cannot be closed early.
TEST(SanitizeHtml, StylesCannotLoadOrRun) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<style>@import url(\"https://evil/a.css\"); p{color:red}</style>",
         "<style> p{color:red}</style>"},
        {"<style>@import 'https://evil/a.css';</style>", "<style></style>"},
        {"<style>p{background:url( 'https://evil/b.png' )}</style>",
         "<style>p{background:none}</style>"},
        {"<style>p{background:u\\72 l(https://evil/b.png)}</style>",
         "<style>p{background:none}</style>"},
        {"<style>p{background:ur/**/l(x)}</style>", "<style>p{background:ur l(x)}</style>"},
        {"<style>p{width:expression(alert(1));behavior:url(a.htc)}</style>",
         "<style>p{width:blocked-expression(alert(1));blocked-behavior:none}</style>"},
        {"<style>p{background-image:image-set(\"https://evil/c.png\" 1x)}</style>",
         "<style>p{background-image:blocked-image-set(\"https://evil/c.png\" 1x)}</style>"},
        {"<style>p{background:url(cid:pic@x)}</style>",
         "<style>p{background:url(\"data:image/png;base64,AAAA\")}</style>"},
        {"<style>p::after{content:\"\\3c /style><script>x()</script>\"}</style>",
         "<style>p::after{content:\"\\3c /style>\\3c script>x()\\3c /script>\"}</style>"},
        {"<div style=\"background:url('https://evil/d.png'); color: red\">s</div>",
         "<div style=\"background:none; color: red\">s</div>"},
        {"<div style=\"background:&#117;rl(https://evil/e.png)\">s</div>",
         "<div style=\"background:none\">s</div>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sanitize(c.html), c.expected) << c.html;
}

TEST(HtmlEntities, DecodeAndEscape) {
    EXPECT_EQ(
        DecodeHtmlEntities("&lt;a&gt; &amp;amp; &#233;&#xE9;&eacute; &nbsp;&euro;&unknown; &#0;"),
        "<a> &amp; \xC3\xA9\xC3\xA9\xC3\xA9 \xC2\xA0\xE2\x82\xAC&unknown; \xEF\xBF\xBD");
    EXPECT_EQ(DecodeHtmlEntities("&#106avascript&#x3A"), "javascript:");
    EXPECT_EQ(EscapeHtml("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

// Title, style and script text are dropped. Whitespace runs collapse to one space outside pre,
// where the text is kept verbatim. Headings and paragraphs are separated by a blank line, br gives
// a single newline, list items start with "* ", and table cells are joined by a tab.
TEST(HtmlToText, BlocksBreaksListsAndHiddenText) {
    EXPECT_EQ(HtmlToText("<html><head><title>T</title><style>p{}</style></head><body>"
                         "<h1>Head</h1><p>One  two\nthree</p><p>a<br>b</p>"
                         "<ul><li>x</li><li>y &amp; z</li></ul><script>no()</script>"
                         "<table><tr><td>c1</td><td>c2</td></tr></table>"
                         "<pre>  keep\n  this</pre></body></html>"),
              "Head\n\nOne two three\n\na\nb\n\n* x\n* y & z\nc1\tc2\n  keep\n  this");
}

}  // namespace
}  // namespace tolvrek::component
