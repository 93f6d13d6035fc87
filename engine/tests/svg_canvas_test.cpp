/*
 * Checks THtSVGCanvas by passing record lists to Body, or a page to Page, and searching the
 * returned SVG text for expected fragments. The Text helper builds text records whose font family
 * holds characters the canvas must strip, and StyleText is read after Body on the same canvas.
 * Count tallies matches so tests can compare opening and closing tags.
 */
#include "engine/html/ht_svg_canvas.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvrek {
namespace {

// After each match the search resumes past it, so overlaps are not counted: "aaa" searched for
// "aa" gives 1.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

THtTextRec Text(std::u16string s, double x, double baseline, std::uint32_t style = 0) {
    THtTextRec t;
    t.Text = std::move(s);
    // The box runs 12 above to 4 below the baseline and is 50 wide: x 10, baseline 40 gives {10,
    // 28, 60, 44}.
    t.Rect = THtRect{x, baseline - 12, x + 50, baseline + 4};
    t.Baseline = baseline;
    // The quote and angle brackets in the family must not reach the style rule (see the StyleText
    // check).
    t.Font.Face = std::make_shared<THtFontFace>(THtFontFace{"", 0, "Deja'Vu <Sans>"});
    t.Font.Style = style;
    return t;
}

TEST(SvgCanvas, GroupsFollowSavesClipsAndTransforms) {
    THtSVGCanvas canvas;
    std::vector<THtRecord> records = {
        THtSaveRec{},
        THtClipRec{THtRect{0, 0, 100, 50}},
        THtMatrixRec{{2, 0, 0, 2, 5, 6}},
        THtRectRec{THtRect{1, 2, 11, 22}, 0, 0, false, true},
        THtRestoreRec{},
        THtRestoreRec{},  // one too many: ignored
        THtSaveRec{},
        THtClipRec{THtRect{0, 0, 10, 10}},  // never restored: closed at the end
    };
    const std::string svg = canvas.Body(records);
    EXPECT_EQ(Count(svg, "<g"), Count(svg, "</g>"));
    // Three groups: the first save with its clip, the matrix inside it, and the second save,
    // closed at the end.
    EXPECT_EQ(Count(svg, "<g"), 3u);
    // The rect {1, 2, 11, 22} is written as width 10, height 20, and sits in the matrix group and
    // then the clip group.
    EXPECT_NE(svg.find("<g transform=\"matrix(2 0 0 2 5 6)\"><rect x=\"1\" y=\"2\" width=\"10\" "
                       "height=\"20\" fill=\"#000000\"/></g></g>"),
              std::string::npos)
        << svg;
    // One clip path for each clip record.
    EXPECT_EQ(Count(svg, "<clipPath id=\"_hc"), 2u);
}

TEST(SvgCanvas, TextFontsAndEscaping) {
    THtSVGCanvas canvas;
    THtTextRec rtl = Text(u"\u05e9\u05dc\u05d5\u05dd", 10, 40);
    rtl.RightToLeft = true;
    THtTextRec faded = Text(u"x", 0, 60);
    faded.TextStyle.Color = 0x80FF0000;
    // The control character U+0001 comes out as a space, after the escaped quote.
    std::vector<THtRecord> records = {Text(u"a<b & \"c\"\u0001", 3, 20, fsUnderline | fsStrikeOut),
                                      rtl, faded};
    const std::string svg = canvas.Body(records);
    EXPECT_NE(svg.find(">a&lt;b &amp; &quot;c&quot; </text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("text-decoration=\"underline line-through\""), std::string::npos);
    // Right-to-left text is placed at the right edge of its box: 10 + 50 = 60.
    EXPECT_NE(svg.find("direction=\"rtl\" x=\"60\""), std::string::npos);
    // The top byte 0x80 is the alpha, giving opacity 0.5. The low bytes give the red colour.
    EXPECT_NE(svg.find("fill=\"#ff0000\" fill-opacity=\"0.5\""), std::string::npos);
    // One font, one class; the family loses what would break the rule or the XML.
    EXPECT_EQ(Count(svg, "class=\"f0\""), 3u);
    EXPECT_EQ(canvas.StyleText(), ".f0 {font-family:'DejaVu Sans';font-size:16px}\r\n");
}

TEST(SvgCanvas, PicturesAsDataUrls) {
    struct Case {
        std::vector<std::uint8_t> data;
        const char* base64;
    } cases[] = {{{'a', 'b', 'c'}, "YWJj"}, {{'a', 'b'}, "YWI="}, {{'a'}, "YQ=="}};
    for (const auto& c : cases) {
        auto image = std::make_shared<THtImage>();
        image->Data = c.data;
        image->Format = THtImageFormat::Jpeg;
        THtSVGCanvas canvas;
        const std::string svg = canvas.Body(
            {THtImageRec{image, THtRect{0, 0, 8, 4}, THtRect{0, 0, 4, 4}},
             THtFillImageRec{image, THtRect{0, 0, 2, 2}, THtRect{0, 0, 20, 10}, true, false}});
        EXPECT_EQ(Count(svg, std::string("xlink:href=\"data:image/jpeg;base64,") + c.base64 + "\""),
                  2u)
            << svg;
        // A fill picture is drawn once, at its tile, clipped to its area: repeating it
        // is the engine's business.
        EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"20\" height=\"10\"/></clipPath><image "
                           "x=\"0\" y=\"0\" width=\"2\" height=\"2\""),
                  std::string::npos)
            << svg;
    }
}

TEST(SvgCanvas, NamedBoxesMarkTheFirstDrawingInside) {
    THtSVGCanvas canvas;
    // Boxes in document coordinates; the page starts 1000 pixels down.
    canvas.Values.push_back({"_toc_id", "t\"1", THtRect{0, 1010, 200, 1050}});
    canvas.Values.push_back({"_search_id", "s2", THtRect{0, 1100, 200, 1150}});
    std::vector<THtRecord> records = {Text(u"first", 5, 30), Text(u"second", 5, 40),
                                      Text(u"third", 5, 120)};
    // With the -1000 offset, the boxes fall at 10..50 and 100..150. "first" (18..34) and "second"
    // (28..44) both lie in the first box, but only "first" is marked. "third" (108..124) is marked
    // in the second box.
    const std::string svg = canvas.Body(records, 0, -1000);
    EXPECT_NE(svg.find("_toc_id=\"t&quot;1\">first</text>"), std::string::npos) << svg;
    EXPECT_EQ(Count(svg, "_toc_id"), 1u);
    EXPECT_NE(svg.find("_search_id=\"s2\">third</text>"), std::string::npos) << svg;
}

TEST(SvgCanvas, PageIsACompleteSvgElement) {
    THtSVGCanvas canvas;
    THtPage page;
    page.Width = 794;
    page.Height = 1123;
    page.Records = {THtLineRec{0, 0, 10, 10, THtPen{0xFF0000FF, 2, THtPenStyle::Dash}},
                    THtLinkRec{THtRect{0, 0, 5, 5}, u"https://example.org/?a=1&b=2"}};
    const std::string svg = canvas.Page(page);
    // An rfind from position 0 checks that the text starts with this prefix.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"794\" "
                        "height=\"1123\" viewBox=\"0 0 794 1123\">",
                        0),
              0u);
    EXPECT_NE(svg.find("stroke-dasharray=\"8 8\""), std::string::npos);
    // The '&' of the link's query is escaped in the attribute.
    EXPECT_NE(svg.find("<a xlink:href=\"https://example.org/?a=1&amp;b=2\">"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
}

}  // namespace
}  // namespace tolvrek
