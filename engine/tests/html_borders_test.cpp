// Border styles as Chromium draws them: every expected colour below was read from
// Chromium's picture of the same box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/html/ht_borders.h"
#include "engine/html/ht_page_raster.h"
#include "html_test_support.h"

namespace tolvrek {
namespace {

using testing::LayOut;

std::uint32_t Pixel(const THtRaster& r, int x, int y) {
    return r.Pixels.at(std::size_t(y) * std::size_t(r.Width) + std::size_t(x)) & 0xFFFFFF;
}

// The shades of inset, outset, groove and ridge borders.
TEST(HtmlBorders, InsetAndOutsetShadesAreChromiums) {
    struct Case {
        THtColor color, darker, lighter;
    } cases[] = {
        {0xFF000000, 0xFF545454, 0xFFA8A8A8}, {0xFF101010, 0xFF646464, 0xFFB8B8B8},
        {0xFF202020, 0xFF747474, 0xFFC8C8C8}, {0xFF2A2A2A, 0xFF000000, 0xFF7E7E7E},
        {0xFF303030, 0xFF000000, 0xFF848484}, {0xFF808080, 0xFF2C2C2C, 0xFFD4D4D4},
        {0xFFC0C0C0, 0xFF6C6C6C, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFABABAB, 0xFFFFFFFF},
        {0xFFFF0000, 0xFFAB0000, 0xFFFF0000}, {0xFF000080, 0xFF00002C, 0xFF0000D4},
        {0xFF3366CC, 0xFF1E3C78, 0xFF3F7FFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtBorderDarker(c.color), c.darker) << std::hex << c.color;
        EXPECT_EQ(HtBorderLighter(c.color), c.lighter) << std::hex << c.color;
    }
}

// A 100x40 box at (10,10) with the border; the colour at each point (x, y).
TEST(HtmlBorders, EachStyleLeavesChromiumsPixels) {
    struct Point {
        int x, y;
        std::uint32_t rgb;
    };
    struct Case {
        std::string border;
        std::vector<Point> points;
    } cases[] = {
        // double: three lines of a third each (9px), one pixel lines and a gap of two (4px),
        // solid below 3px
        {"9px double #000",
         {{60, 10, 0}, {60, 12, 0}, {60, 13, 0xFFFFFF}, {60, 15, 0xFFFFFF}, {60, 16, 0},
          {60, 18, 0}, {60, 19, 0xFFFFFF}, {10, 40, 0}, {14, 40, 0xFFFFFF}, {17, 40, 0}}},
        {"4px double #000", {{60, 10, 0}, {60, 11, 0xFFFFFF}, {60, 12, 0xFFFFFF}, {60, 13, 0}}},
        {"2px double #000", {{60, 10, 0}, {60, 11, 0}}},
        // dashed: dashes of three widths below 3px, two from 3px, one at each corner
        {"2px dashed #000",
         {{10, 10, 0}, {15, 10, 0}, {16, 10, 0xFFFFFF}, {18, 10, 0xFFFFFF}, {21, 10, 0},
          {24, 10, 0}, {113, 10, 0}, {10, 13, 0}}},
        {"4px dashed #000",
         {{10, 11, 0}, {17, 11, 0}, {18, 11, 0xFFFFFF}, {21, 11, 0xFFFFFF}, {23, 11, 0},
          {29, 11, 0}, {117, 11, 0}}},
        // dotted from 3px: round dots spaced evenly from corner to corner
        {"6px dotted #000",
         {{13, 13, 0}, {17, 13, 0xFFFFFF}, {19, 13, 0xFFFFFF}, {24, 13, 0}, {25, 13, 0},
          {118, 13, 0}, {13, 57, 0}, {118, 57, 0}}},
        // inset and outset: dark top and left, light bottom and right (or the other way),
        // meeting on the corners' diagonals
        {"6px inset #000",
         {{60, 12, 0x545454}, {12, 30, 0x545454}, {60, 57, 0xA8A8A8}, {117, 30, 0xA8A8A8},
          {11, 57, 0x545454}, {14, 60, 0xA8A8A8}}},
        {"6px outset #000", {{60, 12, 0xA8A8A8}, {60, 57, 0x545454}}},
        {"6px inset #3366cc", {{60, 12, 0x1E3C78}, {60, 57, 0x3F7FFF}}},
        // groove and ridge: the outer half inset (groove) or outset (ridge), the inner half
        // the other way
        {"6px groove #3366cc",
         {{60, 11, 0x1E3C78}, {60, 14, 0x3F7FFF}, {60, 57, 0x1E3C78}, {60, 60, 0x3F7FFF}}},
        {"6px ridge #3366cc",
         {{60, 11, 0x3F7FFF}, {60, 14, 0x1E3C78}, {60, 57, 0x3F7FFF}, {60, 60, 0x1E3C78}}},
        {"1px groove #3366cc", {{60, 10, 0x3366CC}, {60, 51, 0x3366CC}}},
        {"1px inset #3366cc", {{60, 10, 0x1E3C78}, {60, 51, 0x3F7FFF}}},
    };
    for (const auto& c : cases) {
        auto doc = LayOut(
            "<html><body style='margin:0'><div style='margin:10px;width:100px;height:40px;"
            "border:" + c.border + "'></div></body></html>");
        const THtRaster r = RasterizePage(doc->Pages()[0]);
        for (const auto& p : c.points)
            EXPECT_EQ(Pixel(r, p.x, p.y), p.rgb) << c.border << " at " << p.x << "," << p.y;
    }
}

// Dotted borders thinner than 3px are square dots as wide as the border, a gap as wide
// between them: half of a side is painted.
TEST(HtmlBorders, ThinDottedBordersPaintHalfOfTheirSide) {
    for (int w : {1, 2}) {
        const std::string px = std::to_string(w) + "px";
        auto doc = LayOut(
            "<html><body style='margin:0'><div style='margin:10px;width:100px;height:40px;"
            "border-top:" + px + " dotted #000'></div></body></html>");
        const THtRaster r = RasterizePage(doc->Pages()[0]);
        double ink = 0;
        for (int x = 30; x < 90; ++x)
            ink += 1 - (Pixel(r, x, 10) & 0xFF) / 255.0;
        EXPECT_NEAR(ink, 30, 2) << px;
    }
}

// In a table that collapses its borders, inset draws as ridge and outset as groove.
TEST(HtmlBorders, CollapsedTablesDrawInsetAsRidge) {
    auto doc = LayOut(
        "<html><body style='margin:0'><table style='border-collapse:collapse' cellspacing=0>"
        "<tr><td style='width:40px;height:20px;padding:0;border:3px inset #3366cc'></td></tr>"
        "</table></body></html>");
    const THtRaster r = RasterizePage(doc->Pages()[0]);
    EXPECT_EQ(Pixel(r, 20, 0), 0x3F7FFFu);
    EXPECT_EQ(Pixel(r, 20, 1), 0x3F7FFFu);
    EXPECT_EQ(Pixel(r, 20, 2), 0x1E3C78u);
}

}  // namespace
}  // namespace tolvrek
