// Pictures of every format, missing pictures, repeated backgrounds, page backgrounds and
// flex rows, judged from the records and from the page pictures they paint.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/html/ht_document.h"
#include "engine/html/ht_image_decoder.h"
#include "engine/html/ht_page_raster.h"
#include "html_test_support.h"
#include "platform/imaging/image_codecs.h"

namespace tolvrek {
namespace {

using testing::LayOut;
using testing::RecordsOf;

// A picture of one colour, encoded in the given format.
std::string Encoded(ImageFileFormat format, int w, int h, std::uint32_t argb) {
    // Bitmap::Create fills a w×h bitmap with the one ARGB colour, and EncodeImage turns it into
    // that format's file bytes. They are copied into a std::string so they can serve as a map
    // value or be spliced into a data URL.
    Bitmap b = Bitmap::Create(w, h, argb);
    Bytes bytes = EncodeImage(b, format);
    return std::string(bytes.begin(), bytes.end());
}

// Standard base64 with '=' padding. Each group of three bytes becomes a 24-bit value read out as
// four 6-bit digits. For example, 4 bytes give one full group, then a one-byte tail of two digits
// plus "==", so 8 characters in all. Empty input skips the loop and both tail branches, giving an
// empty string.
std::string Base64(const std::string& data) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Writing the test as i + 2 < size, not i < size - 2, keeps all three reads in range and
    // avoids an unsigned wrap when fewer than two bytes are given.
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16 |
                     unsigned(std::uint8_t(data[i + 1])) << 8 | std::uint8_t(data[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // After the loop, zero, one or two bytes remain; these branches pad the last group to four
    // characters.
    if (i + 1 == data.size()) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16 | unsigned(std::uint8_t(data[i + 1]))
                                                                 << 8;
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

// The media type names no picture format, so each data-URL case checks that the picture is
// recognised from its bytes alone.
std::string DataUrl(const std::string& bytes) {
    return "data:application/octet-stream;base64," + Base64(bytes);
}

// Pixels are stored row by row, so the index is y*Width+x. at() throws on a point off the raster
// rather than reading past it. The mask drops the alpha byte so results compare as 0xRRGGBB.
std::uint32_t PixelAt(const THtRaster& r, int x, int y) {
    return r.Pixels.at(std::size_t(y) * r.Width + x) & 0xFFFFFF;
}

// Image requests are answered by exact address from inline_parts, and any unknown address gets an
// empty byte vector. The document is loaded, laid out and paginated in that order, so Pages() is
// filled on return.
std::unique_ptr<THtDocument> WithPictures(const std::string& html,
                                          std::map<std::string, std::string> inline_parts) {
    auto doc = std::make_unique<THtDocument>();
    // The map is moved into the capture so it lives as long as the callback.
    doc->OnImageRequest = [parts = std::move(inline_parts)](const std::string& address) {
        auto it = parts.find(address);
        return it == parts.end() ? std::vector<std::uint8_t>()
                                 : std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    };
    doc->LoadFromString(html, u"");
    doc->Layout();
    doc->GeneratePrintPages();
    return doc;
}

TEST(HtmlPictures, EveryDecodedFormatIsDrawnAndHandedOverAsAFormatTheExporterEmbeds) {
    struct Case {
        const char* name;
        ImageFileFormat format;
        std::uint32_t color;
    } cases[] = {{"gif", ImageFileFormat::Gif, 0xFFFF0000},
                 {"tiff", ImageFileFormat::Tiff, 0xFF00C000},
                 {"webp", ImageFileFormat::Webp, 0xFF0000FF},
                 {"bmp", ImageFileFormat::Bmp, 0xFF808000}};
    for (const auto& c : cases) {
        const std::string bytes = Encoded(c.format, 40, 30, c.color);
        // Each format is fetched once by cid through OnImageRequest and once inline as a data URL.
        // In the data-URL pass the map entry goes unused.
        for (bool by_cid : {true, false}) {
            const std::string src = by_cid ? std::string("cid:pic@x") : DataUrl(bytes);
            auto doc =
                WithPictures("<html><body style='margin:0'><img src='" + src + "'></body></html>",
                             {{"cid:pic@x", bytes}});
            auto images = RecordsOf<THtImageRec>(doc->Pages());
            ASSERT_EQ(images.size(), 1u) << c.name << " cid " << by_cid;
            const THtImage& image = *images[0]->Image;
            // Whatever the source format, the record must carry PNG or BMP.
            EXPECT_TRUE(image.Format == THtImageFormat::Png || image.Format == THtImageFormat::Bmp)
                << c.name;
            EXPECT_EQ(images[0]->Dest.Width(), 40) << c.name;
            EXPECT_EQ(images[0]->Dest.Height(), 30) << c.name;
            THtRaster r = RasterizePage(doc->Pages()[0]);
            // With body margin 0, the picture sits at the page origin, so (20,15) is the centre of
            // the 40×30 picture.
            EXPECT_EQ(PixelAt(r, 20, 15), c.color & 0xFFFFFF) << c.name << " cid " << by_cid;
        }
    }
}

// Pictures are decoded no wider than a page at 300 dpi: a wide picture comes out
// reduced (PNG by a whole factor, JPEG by libjpeg's eighths), its shape kept, and
// its size is still probed whole.
TEST(HtmlPictures, AWidePictureIsDecodedNoWiderThanAPageAt300Dpi) {
    const std::shared_ptr<const IHtImageDecoder> decoder = MakeLibraryImageDecoder();
    for (ImageFileFormat format : {ImageFileFormat::Png, ImageFileFormat::Jpeg}) {
        const std::string bytes = Encoded(format, 6000, 30, 0xFF336699);
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        THtImage info;
        // Probe reads only the header size, which must report the full 6000 even though Decode may
        // reduce it.
        ASSERT_TRUE(decoder->Probe(data, info));
        EXPECT_EQ(info.Width, 6000);
        THtBitmap32 decoded;
        ASSERT_TRUE(decoder->Decode(data, decoded));
        // A 6000×30 PNG reduced by 3 gives 2000 wide; a factor of 2 would give 3000, too wide.
        // JPEG at 3/8 gives 2250×11.25. The 1240 floor, half of 2480, fails any reduction twice
        // too strong.
        EXPECT_LE(decoded.Width, 2480) << int(format);
        EXPECT_GE(decoded.Width, 1240) << "reduced no more than it needs";
        // The source is 200 times wider than tall, so for example 2250/200 = 11.25 matches a
        // height of about 11.
        EXPECT_NEAR(decoded.Height, decoded.Width / 200.0, 1.0) << "shape kept";
        EXPECT_EQ(decoded.Pixels.size(), std::size_t(decoded.Width) * decoded.Height);
    }
}

TEST(HtmlPictures, AMissingOrRemotePictureShowsItsAltTextInAFrame) {
    auto doc = WithPictures(
        "<html><body style='margin:0'>"
        "<p><img src='cid:gone@x' alt='Company logo'></p>"
        "<p><img src='https://example.org/banner.png' alt='Banner' width='120' height='40'></p>"
        "</body></html>",
        {});
    std::vector<const THtRectRec*> frames;
    // Frames are rectangles that are stroked but not filled; filled rectangles such as backgrounds
    // are left out.
    for (auto* r : RecordsOf<THtRectRec>(doc->Pages()))
        if (r->Stroke && !r->Fill) frames.push_back(r);
    ASSERT_EQ(frames.size(), 2u);
    // The first image has no size attributes, so its frame is sized from its alt text.
    EXPECT_GT(frames[0]->Rect.Width(), 40);  // as wide as its text
    EXPECT_EQ(frames[1]->Rect.Width(), 120);
    EXPECT_EQ(frames[1]->Rect.Height(), 40);
    std::u16string text;
    for (auto* t : RecordsOf<THtTextRec>(doc->Pages()))
        text += t->Text + u"|";
    EXPECT_NE(text.find(u"Company logo"), std::u16string::npos);
    EXPECT_NE(text.find(u"Banner"), std::u16string::npos);
    // The text sits inside its frame.
    for (auto* t : RecordsOf<THtTextRec>(doc->Pages())) {
        // Any text other than "Banner" is taken to belong to the first frame; only top-left
        // containment is checked.
        const THtRectRec* f = t->Text == u"Banner" ? frames[1] : frames[0];
        EXPECT_GE(t->Rect.Left, f->Rect.Left);
        EXPECT_GE(t->Rect.Top, f->Rect.Top);
    }
}

TEST(HtmlPictures, AGifBackgroundOverACellColourShowsBoth) {
    const std::string gif = Encoded(ImageFileFormat::Gif, 20, 20, 0xFFFF0000);
    // A 20×20 red picture with no-repeat sits at the top-left of a blue 200×100 cell. (10,10)
    // falls inside the picture and (150,60) outside it, so both layers must be painted.
    auto doc = WithPictures(
        "<html><body style='margin:0'><table cellspacing='0' cellpadding='0'><tr>"
        "<td style='background:#0000ff url(cid:bg@x) no-repeat'>"
        "<div style='width:200px;height:100px'></div></td></tr></table></body></html>",
        {{"cid:bg@x", gif}});
    THtRaster r = RasterizePage(doc->Pages()[0]);
    // This record listing is printed only when an expectation fails.
    std::string drawn;
    for (auto* f : RecordsOf<THtRectRec>(doc->Pages()))
        drawn += " fill " + std::to_string(f->Rect.Left) + "," + std::to_string(f->Rect.Top) + "-" +
                 std::to_string(f->Rect.Right) + "," + std::to_string(f->Rect.Bottom);
    for (auto* i : RecordsOf<THtImageRec>(doc->Pages()))
        drawn += " image " + std::to_string(i->Dest.Left) + "," + std::to_string(i->Dest.Top);
    EXPECT_EQ(PixelAt(r, 10, 10), 0xFF0000u) << drawn;
    EXPECT_EQ(PixelAt(r, 150, 60), 0x0000FFu) << drawn;
}

TEST(HtmlPictures, ARepeatedBackgroundIsOneRecordPerTileInsideItsBox) {
    const std::string gif = Encoded(ImageFileFormat::Gif, 20, 10, 0xFFFF0000);
    struct Case {
        const char* repeat;
        std::size_t tiles;
    } cases[] = {{"repeat", 10 * 5}, {"repeat-x", 10}, {"repeat-y", 5}, {"no-repeat", 1}};
    for (const auto& c : cases) {
        auto doc = WithPictures(
            std::string("<html><body style='margin:0'><div style='width:200px;height:50px;"
                        "background:url(cid:t@x) ") +
                c.repeat + "'></div></body></html>",
            {{"cid:t@x", gif}});
        auto tiles = RecordsOf<THtImageRec>(doc->Pages());
        EXPECT_EQ(tiles.size(), c.tiles) << c.repeat;
        for (auto* t : tiles) {
            // The box sits at the origin, so each tile's clip must stay within 0..200 by ..50.
            EXPECT_GE(t->Clip.Left, 0) << c.repeat;
            EXPECT_LE(t->Clip.Right, 200) << c.repeat;
            EXPECT_LE(t->Clip.Bottom, 50) << c.repeat;
        }
        // Tiling must produce separate image records, never a fill-image record.
        EXPECT_TRUE(RecordsOf<THtFillImageRec>(doc->Pages()).empty());
    }
}

TEST(HtmlPages, TheBodyBackgroundFillsEveryPageToItsEdges) {
    std::string html = "<html><body style='background:#ffe0c0;margin:0;font:16px sans-serif'>";
    // Sixty paragraphs are enough to run onto a second page, which the assertion below requires.
    for (int i = 0; i < 60; ++i)
        html += "<p>Line " + std::to_string(i) + " of the statement</p>";
    html += "</body></html>";
    THtDocument doc;
    // The margins are set before LoadFromString so pagination uses them; nonzero margins make the
    // corners fall outside the content area.
    doc.PageSettings.MarginLeft = doc.PageSettings.MarginRight = 40;
    doc.PageSettings.MarginTop = doc.PageSettings.MarginBottom = 60;
    doc.LoadFromString(html, u"");
    doc.Layout();
    doc.GeneratePrintPages();
    ASSERT_GE(doc.Pages().size(), 2u);
    for (int p = 0; p < 2; ++p) {
        THtRaster r = RasterizePage(doc.Pages()[p]);
        // The four corners and a point just above the bottom centre must all show the body colour,
        // so the background has to reach past the margins to the page edges.
        for (auto [x, y] :
             {std::pair{0, 0}, std::pair{r.Width - 1, 0}, std::pair{0, r.Height - 1},
              std::pair{r.Width - 1, r.Height - 1}, std::pair{r.Width / 2, r.Height - 30}})
            EXPECT_EQ(PixelAt(r, x, y), 0xFFE0C0u) << "page " << p + 1 << " at " << x << "," << y;
    }
}

TEST(HtmlLayout, AFlexRowLaysItsThreeBoxesOutSideBySide) {
    auto doc = LayOut(
        "<html><body style='margin:0'><div style='display:flex'>"
        "<div style='width:100px;height:50px;background:#ff0000'></div>"
        "<div style='width:100px;height:50px;background:#00ff00'></div>"
        "<div style='width:100px;height:50px;background:#0000ff'></div>"
        "</div></body></html>");
    std::vector<THtRect> boxes;
    for (auto* r : RecordsOf<THtRectRec>(doc->Pages()))
        if (r->Fill && r->Rect.Width() == 100) boxes.push_back(r->Rect);
    ASSERT_EQ(boxes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(boxes[i].Top, boxes[0].Top);
        // With no gaps, the lefts are 0, 100 and 200. This relies on the records coming out in
        // source order.
        EXPECT_EQ(boxes[i].Left, 100.0 * i);
    }
}

}  // namespace
}  // namespace tolvrek
