// Compressed RTF and the RTF readers: HTML unwrapped from \fromhtml1, and RTF made
// into simple HTML.
#include <gtest/gtest.h>

#include "component/compressed_rtf.h"
#include "component/rtf_html.h"

namespace tolvrek::component {
namespace {

TEST(CompressedRtf, DecompressesReferencesIntoThePrimedDictionary) {
    // The format description's own example: most of the text comes from the
    // dictionary's initial words.
    const std::string compressed(
        "\x2d\x00\x00\x00\x2b\x00\x00\x00\x4c\x5a\x46\x75\xf1\xc5\xc7\xa7\x03\x00\x0a\x00\x72"
        "\x63\x70\x67\x31\x32\x35\x42\x32\x0a\xf3\x20\x68\x65\x6c\x09\x00\x20\x62\x77\x05\xb0"
        "\x6c\x64\x7d\x0a\x80\x0f\xa0",
        49);
    EXPECT_EQ(DecompressRtf(compressed), "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
}

TEST(CompressedRtf, RoundTripsStoredAndRefusesBrokenData) {
    const std::string rtf = "{\\rtf1\\ansi Some text that is long enough to need many runs.}";
    // A round trip through the compressor must give back the same RTF.
    const std::string compressed = CompressRtfLiterals(rtf);
    EXPECT_EQ(DecompressRtf(compressed), rtf);
    // Without its end marker the stream is cut short.
    EXPECT_EQ(DecompressRtf(compressed.substr(0, compressed.size() - 12)), std::nullopt);
    // The first 8 bytes of the compressed header are kept. "MELA" is put at offset 8, then 4 zero
    // bytes follow, then the raw RTF, and that text is returned unchanged.
    std::string stored = compressed.substr(0, 8) + "MELA" + std::string(4, '\0') + rtf;
    EXPECT_EQ(DecompressRtf(stored), rtf);
    std::string unknown = compressed;
    // Any other value at offset 8 is refused.
    unknown[8] = 'X';
    EXPECT_EQ(DecompressRtf(unknown), std::nullopt);
    // Input shorter than the header is refused.
    EXPECT_EQ(DecompressRtf("short"), std::nullopt);
    // A raw size past any mail body is refused before anything is allocated.
    std::string huge = compressed;
    // With byte 7 set to 0x7f, the declared raw size becomes far larger than any mail body, so
    // nullopt is returned.
    huge[7] = '\x7f';
    EXPECT_EQ(DecompressRtf(huge), std::nullopt);
}

TEST(RtfToHtml, UnwrapsEncapsulatedHtml) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1250\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag2 \\par }{\\*\\htmltag64 <p class=x>}"
        "\\htmlrtf {\\htmlrtf0 Za\\'bf\\'f3\\'b3\\'e6 &amp; \\{x\\}"
        "{\\*\\htmltag84 <img src=\"cid:a\">}{\\*\\mhtmltag84 <img src=\"other\">}"
        "\\htmlrtf\\par\\htmlrtf0 {\\*\\htmltag72 </p>}\\htmlrtf }\\htmlrtf0 "
        "\\htmlrtf RTF only\\htmlrtf0 {\\*\\htmltag27 </html>}}";
    // The expected text shows that the \' bytes are decoded with the RTF's own \ansicpg1250, not
    // with the 1252 passed in.
    const RtfHtml out = RtfToHtml(rtf, 1252);
    EXPECT_TRUE(out.encapsulated);
    // Text between \htmlrtf and \htmlrtf0 is dropped, so neither "RTF only" nor the \par inside it
    // appears. \mhtmltag content is dropped too. htmltag2's "\par" becomes CRLF, and \{ \} become
    // plain braces.
    EXPECT_EQ(out.html, "<html>\r\n<p class=x>Zażółć &amp; {x}<img src=\"cid:a\"></p></html>");
}

// A paragraph as the reader shows RTF: no margins unless the RTF gives them.
#define P "<p style=\"margin:0pt 0pt 0pt 0pt;\">"

TEST(RtfToHtml, SimpleHtmlFromRtf) {
    // Each case pairs an RTF input with the exact HTML expected for it.
    struct Case {
        const char* rtf;
        const char* html;
    };
    // In the cases below, a closing group ends <b> and reopens it around the next run. An empty
    // paragraph holds &#160;. \tab becomes four &#160;, and \~ becomes a UTF-8 no-break space.
    // \bin3 skips "{}}" as data. Empty input gives empty HTML, and unclosed groups are closed at
    // the end.
    const Case cases[] = {
        {"{\\rtf1\\ansi One\\par Two}", P "One</p>\n" P "Two</p>\n"},
        {"{\\rtf1 \\b B\\b0 \\i I\\i0 \\ul U\\ulnone  <&>}",
         P "<b>B</b><i>I</i><u>U</u> &lt;&amp;&gt;</p>\n"},
        {"{\\rtf1 {\\b a {\\i b}} c\\par\\par}",
         P "<b>a </b><b><i>b</i></b> c</p>\n" P "&#160;</p>\n"},
        // \u with its ANSI stand-in skipped; a surrogate pair; \uc0 skips nothing.
        {"{\\rtf1 \\u1055?\\u-10179?\\u-8704?\\uc0\\u1071  x}", P "П😀Я x</p>\n"},
        // The font's character set picks the code page of its bytes.
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 A;}{\\f1\\fcharset204 B;}}\\f0\\'e9 \\f1\\'e9}",
         "<div style=\"font-family:'A';\">\n" P "é <span style=\"font-family:'B';\">й</span>"
         "</p>\n</div>\n"},
        {"{\\rtf1\\ansicpg932 \\'93\\'fa\\'96\\'7b}", P "日本</p>\n"},
        {"{\\rtf1 {\\*\\unknown hidden}{\\info{\\title T}}{\\colortbl;\\red0;}shown}",
         P "shown</p>\n"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}",
         P "<a href=\"x\">link</a></p>\n"},
        {"{\\rtf1 a\\line b\\tab c\\emdash\\~d}", P "a<br>b&#160;&#160;&#160;&#160;c—\xC2\xA0"
                                                    "d</p>\n"},
        {"{\\rtf1 \\intbl A\\cell B\\cell\\row\\intbl C\\cell\\row\\pard after\\par}",
         "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
         "style=\"border-collapse:collapse;\">\n<tr><td>A</td><td>B</td></tr>\n"
         "<tr><td>C</td></tr>\n</table>\n" P "after</p>\n"},
        {"{\\rtf1 \\bin3 {}}x}", P "x</p>\n"},
        {"", ""},
        {"{\\rtf1 unclosed {\\b group", P "unclosed <b>group</b></p>\n"},
    };
    // None of these inputs carries \fromhtml1, so every one must be converted, never unwrapped.
    for (const Case& c : cases) {
        const RtfHtml out = RtfToHtml(c.rtf, 1252);
        EXPECT_FALSE(out.encapsulated);
        EXPECT_EQ(out.html, c.html) << c.rtf;
    }
}

TEST(RtfToHtml, PicturesBecomeContentIdReferences) {
    // The \shppict picture is kept and its \nonshppict alternative is dropped. The hex text
    // "89504e47" becomes bytes, and \bin2 takes two raw bytes. A metafile inside \pict becomes a
    // placeholder span, so only two pictures are returned.
    const RtfHtml out = RtfToHtml(
        "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 89504e47}}{\\nonshppict{\\pict\\wmetafile8 0102}}"
        "{\\pict\\jpegblip\\bin2 \xFF\xD8}{\\pict\\emfblip 0102}}",
        1252);
    ASSERT_EQ(out.pictures.size(), 2u);
    EXPECT_EQ(out.pictures[0].mime_type, "image/png");
    EXPECT_EQ(out.pictures[0].data, "\x89PNG");
    EXPECT_EQ(out.pictures[1].mime_type, "image/jpeg");
    EXPECT_EQ(out.pictures[1].data, "\xFF\xD8");
    // The pictures are referenced as cid:rtf-picture-N, numbered from 1 in the order they are met.
    EXPECT_EQ(out.html, P
              "a<img src=\"cid:rtf-picture-1\" alt=\"\"><img src=\"cid:rtf-picture-2\" "
              "alt=\"\"><span class=\"zx-metafile\" title=\"Windows metafile picture, not "
              "shown\" style=\"display:inline-block;border:1px dashed #999;color:#777;padding:"
              "2pt 6pt;\">[picture]</span></p>\n");
}

TEST(RtfToHtml, HostileNestingAndNumbersDoNotHurt) {
    // Nesting 200000 levels deep must neither exhaust the stack nor lose the text.
    const std::string deep = std::string(200000, '{') + "x" + std::string(200000, '}');
    EXPECT_EQ(RtfToHtml(deep, 1252).html, P "x</p>\n");
    EXPECT_EQ(RtfToHtml("{\\rtf1 \\uc99999999999 \\bin-5 \\f99999999999 y}", 1252).html,
              P "y</p>\n");
}

}  // namespace
}  // namespace tolvrek::component
