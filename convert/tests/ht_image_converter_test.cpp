/*
 * Exercises THtImageConverter against real codecs: HTML rendered to PNG and SVG, PNG/GIF/JPEG/TIFF
 * decoding, encoding bitmaps of each depth, colour-key transparency, SVG to EMF and file icons.
 * Each result is checked by decoding it again with the platform codecs and sampling pixels. One
 * test redraws the SVG with librsvg and cairo and compares it with the PNG of the same page. The
 * last two tests check that the converter is registered with the engine and removed again, both
 * directly and through the unit duty runner.
 */
#include "convert/ht_image_converter.h"

#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "convert/convert_duties.h"
#include "convert/tests/jpx_test_pictures.h"
#include "engine/ht_engine.h"
#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"
#include "platform/testing/temp_dir.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

// Where a person can look at what the tests made (TOLVREK_HTIMAGE_OUT=folder).
void Keep(const std::string& name, const Bytes& bytes) {
    // With the variable unset or empty, nothing is written. A file that cannot be opened is
    // skipped without error.
    const char* dir = std::getenv("TOLVREK_HTIMAGE_OUT");
    if (!dir || !*dir) return;
    if (FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // at moves past each match, so overlapping matches are not counted: "aaaa" holds "aa" twice.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

std::uint32_t PngColourType(const Bytes& png) {
    // Per the PNG layout (8-byte signature, then the IHDR length, type, width, height and bit
    // depth), byte 25 is the colour type: 2 truecolour, 3 palette, 6 truecolour with alpha. 999
    // marks bytes too short to hold it.
    return png.size() > 25 ? png[25] : 999;
}

Bitmap Solid(int w, int h, std::uint32_t argb) {
    return Bitmap::Create(w, h, argb);
}

const char* kRedBox =
    "<html><body style='margin:0'><div style='background:#ff0000;width:400px;height:200px'>"
    "</div><p style='font:40px sans-serif'>Tolvrek</p></body></html>";

// Width is fitted first, then height. For 2000x1000 with maximum 500,100: the width step gives
// 500x250, and since 250 > 100 the height step gives 100 and scales the width to 200. A zero
// maximum leaves that side free, and sizes already inside the box stay as they are.
TEST(HtImageConverterFit, ScalesWidthThenHeightRoundingHalfToEven) {
    struct Case {
        int w, h, max_w, max_h, want_w, want_h;
    } cases[] = {
        {2000, 1000, 500, 0, 500, 250},
        {2000, 1000, 500, 100, 200, 100},
        {2000, 1000, 0, 0, 2000, 1000},
        {2000, 1000, 3000, 2000, 2000, 1000},
        {4, 1, 2, 0, 2, 0},  // 0.5 rounds to the even 0
        {4, 3, 2, 0, 2, 2},  // 1.5 rounds to the even 2
        {1000, 2000, 0, 100, 50, 100},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        FitHtImageSize(w, h, c.max_w, c.max_h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " max " << c.max_w << "," << c.max_h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " max " << c.max_w << "," << c.max_h;
    }
}

// A page size of 0 gives the default 794x1119 whether paged or not. A maximum size scales the
// rendered page the same way as FitHtImageSize.
TEST(HtImageConverterHtml, PngSizesAndScaling) {
    struct Case {
        const char* name;
        bool paged;
        int page_w, page_h, max_w, max_h, want_w, want_h;
    } cases[] = {
        {"paged-default", true, 0, 0, 0, 0, 794, 1119},
        {"unpaged-default", false, 0, 0, 0, 0, 794, 1119},
        {"paged-maxw", true, 2000, 1000, 500, 0, 500, 250},
        {"paged-maxwh", true, 2000, 1000, 500, 100, 200, 100},
        {"unpaged-maxw", false, 2000, 1000, 500, 0, 500, 250},
    };
    THtImageConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THtBytes png;
        ASSERT_TRUE(converter.HTMLtoPNG(nullptr, Utf8ToUtf16(kRedBox), c.max_w, c.max_h, c.page_w,
                                        c.page_h, {}, png, c.paged));
        Keep(std::string("html-") + c.name + ".png", png);
        ASSERT_EQ(DetectImageFormat(png), ImageFileFormat::Png);
        Bitmap b = DecodeImage(png);
        ASSERT_EQ(b.width, c.want_w);
        ASSERT_EQ(b.height, c.want_h);
        // The red box, scaled like the page: inside red, to its right white.
        const double s = double(c.want_w) / (c.page_w ? c.page_w : 794);
        // s maps page pixels to output pixels. For paged-maxw, s is 500/2000 = 0.25, so the
        // 400x200 box becomes 100x50. Point (2,2) is then red, and (150,25) lies right of the box
        // on white.
        EXPECT_EQ(b.Pixel(int(10 * s), int(10 * s)), 0xFFFF0000u);
        EXPECT_EQ(b.Pixel(int(600 * s), int(100 * s)), 0xFFFFFFFFu);
    }
}

TEST(HtImageConverterHtml, PicturesComeFromTheProvider) {
    THtImageConverter converter;
    const Bytes green = EncodeImage(Solid(10, 10, 0xFF00C000), ImageFileFormat::Png);
    std::vector<String> asked;
    // The provider is asked for every src and returns empty bytes for anything other than pic.png,
    // so the second image draws nothing.
    THtGetImageData provider = [&](const String& address) {
        asked.push_back(address);
        return address == u"pic.png" ? green : THtBytes();
    };
    const String html =
        u"<body style='margin:0'><img src='pic.png' width='100' height='100'>"
        u"<img src='/etc/hostname' width='100' height='100'></body>";
    THtBytes png;
    ASSERT_TRUE(converter.HTMLtoPNG(nullptr, html, 0, 0, 300, 200, provider, png, true));
    Keep("html-provider.png", png);
    Bitmap b = DecodeImage(png);
    EXPECT_EQ(b.Pixel(50, 50), 0xFF00C000u);
    EXPECT_NE(std::find(asked.begin(), asked.end(), u"pic.png"), asked.end());
    // Without a provider no picture is fetched at all: nothing is drawn.
    ASSERT_TRUE(converter.HTMLtoPNG(nullptr, html, 0, 0, 300, 200, {}, png, true));
    EXPECT_EQ(DecodeImage(png).Pixel(50, 50), 0xFFFFFFFFu);
}

// Renders on one instance from several threads take turns and each gets its page.
TEST(HtImageConverterHtml, RendersFromSeveralThreads) {
    THtImageConverter converter;
    const String html = Utf8ToUtf16(kRedBox);
    THtBytes expected;
    // The reference is rendered on this thread first; each thread must then produce exactly the
    // same bytes.
    ASSERT_TRUE(converter.HTMLtoPNG(nullptr, html, 200, 0, 800, 400, {}, expected, true));
    std::vector<THtBytes> results(3);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of results, which is never resized, so the reference
    // r captured by the lambda stays valid.
    for (auto& r : results)
        threads.emplace_back([&] {
            EXPECT_TRUE(converter.HTMLtoPNG(nullptr, html, 200, 0, 800, 400, {}, r, true));
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

TEST(HtImageConverterDecode, PixelFormats) {
    THtImageConverter converter;
    THtBitmapData out;

    // 8-bit palette: widened to 32 bits, each pixel its palette entry.
    const std::vector<std::uint32_t> palette = {0xFFFF0000, 0xFF00FF00, 0x800000FF};
    // Three colours are placed so that each palette entry is used at a known spot.
    Bitmap picture = Solid(3, 2, 0xFFFF0000);
    picture.SetPixel(1, 0, 0xFF00FF00);
    picture.SetPixel(2, 1, 0x800000FF);
    ImageWriteOptions o8;
    o8.bits_per_pixel = 8;
    o8.palette = palette;
    const Bytes indexed = EncodeImage(picture, ImageFileFormat::Png, o8);
    // Colour type 3 confirms the encoder really wrote a palette image, so DecodePNG's palette path
    // is the one under test.
    ASSERT_EQ(PngColourType(indexed), 3u);
    ASSERT_TRUE(converter.DecodePNG(indexed, out));
    ASSERT_EQ(out.BitsPerPixel, 32);
    ASSERT_EQ(out.Width, 3);
    ASSERT_EQ(out.Height, 2);
    // Reads the four bytes stored as blue, green, red, alpha and builds 0xAARRGGBB, so
    // palette[2]'s 0x80 alpha must survive the widening.
    auto px32 = [&](int x, int y) {
        const std::uint8_t* p = out.Pixels.data() + y * out.Stride + x * 4;
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
               p[0];
    };
    EXPECT_EQ(px32(0, 0), palette[0]);
    EXPECT_EQ(px32(1, 0), palette[1]);
    EXPECT_EQ(px32(2, 1), palette[2]);

    // 1-bit palette: packed indices, high bit first.
    Bitmap bw = Solid(10, 1, 0xFF000000);
    // Pixels 0 and 9 are white (index 1) and the rest black (index 0).
    bw.SetPixel(0, 0, 0xFFFFFFFF);
    bw.SetPixel(9, 0, 0xFFFFFFFF);
    ImageWriteOptions o1;
    o1.bits_per_pixel = 1;
    o1.palette = {0xFF000000, 0xFFFFFFFF};
    // DecodeGIF is given PNG bytes here and is still expected to decode them.
    ASSERT_TRUE(converter.DecodeGIF(EncodeImage(bw, ImageFileFormat::Png, o1), out));
    ASSERT_EQ(out.BitsPerPixel, 1);
    // Ten 1-bit pixels need 2 bytes, and rows are padded to 4. Pixel 0 is the top bit of byte 0
    // (0x80). Pixel 9 is the second bit of byte 1 (0x40).
    EXPECT_EQ(out.Stride, 4);
    EXPECT_EQ(out.Pixels[0], 0x80);
    EXPECT_EQ(out.Pixels[1], 0x40);

    // JPEG: 24-bit rows of blue, green, red.
    ASSERT_TRUE(
        converter.DecodeJPEG(EncodeImage(Solid(5, 3, 0xFFFFFFFF), ImageFileFormat::Jpeg), out));
    // 24 bits keep the JPEG's three channels with no alpha.
    EXPECT_EQ(out.BitsPerPixel, 24);
    // 5 pixels x 3 bytes = 15 bytes, padded to a 16-byte row.
    EXPECT_EQ(out.Stride, 16);
    // Offset 3*4 + 16*2 is the fifth pixel's first byte in row 2, which should be near-white. It
    // is allowed down to 250 because JPEG is lossy.
    EXPECT_GE(out.Pixels[3 * 4 + 16 * 2], 250);

    // 64-bit pictures are not taken: true, but no bitmap.
    ImageWriteOptions o64;
    // A 64-bit source still makes DecodePNG return true, but with an empty bitmap.
    o64.bits_per_pixel = 64;
    ASSERT_TRUE(
        converter.DecodePNG(EncodeImage(Solid(2, 2, 0x80102030), ImageFileFormat::Png, o64), out));
    EXPECT_TRUE(out.Empty());

    // Not a picture: false, no bitmap.
    EXPECT_FALSE(converter.DecodePNG(THtBytes{1, 2, 3, 4, 5, 6, 7}, out));
    // Garbage input returns false and also leaves out empty, even though it held the 64-bit case's
    // result before.
    EXPECT_TRUE(out.Empty());
}

TEST(HtImageConverterEncode, DepthsAndPalettes) {
    THtImageConverter converter;
    THtBytes bytes;
    // For depths 0, 2, 12 and 64 both encoders return false and clear the output buffer, which was
    // filled beforehand to show the clearing.
    for (int bits : {0, 2, 12, 64}) {
        THtBitmapData d = THtBitmapData::Create(4, 4, 24);
        d.BitsPerPixel = bits;
        bytes = {1, 2, 3};
        EXPECT_FALSE(converter.EncodeJPEG(d, bytes)) << bits;
        EXPECT_TRUE(bytes.empty());
        bytes = {1, 2, 3};
        EXPECT_FALSE(converter.EncodePNG(d, bytes)) << bits;
        EXPECT_TRUE(bytes.empty());
    }

    // One pixel at (1, 0) set to a known value in each layout; the PNG must show it.
    struct Case {
        // Row 0's bytes set pixel (1,0) per layout. At 1 bit, 0x40 is index 1, white. At 4 bits,
        // 0x09 puts index 9 in pixel 1's low nibble. At 8 bits, index 200 reads as grey 0xC8. At
        // 16 bits, 0x7C1F is 5-5-5 with red and blue full, so magenta. At 24 and 32 bits the bytes
        // run blue, green, red (and alpha). At 48 bits each channel is a little-endian 16-bit
        // value whose high byte is kept.
        int bits;
        std::vector<std::uint8_t> first_row;  // bytes of row 0
        std::uint32_t want;                   // pixel (1, 0) read back
        std::uint32_t colour_type;
    } cases[] = {
        {1, {0x40}, 0xFFFFFFFF, 3},
        {4, {0x09}, 0xFFFF0000, 3},  // index 9 of the default 16 colours: red
        {8, {0, 200}, 0xFFC8C8C8, 3},
        {16, {0, 0, 0x1F, 0x7C}, 0xFFFF00FF, 2},
        {24, {0, 0, 0, 0x10, 0x20, 0x30}, 0xFF302010, 2},
        {32, {0, 0, 0, 0, 0x10, 0x20, 0x30, 0x80}, 0x80302010, 6},
        {48, {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x20, 0, 0x30}, 0xFF302010, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        THtBitmapData d = THtBitmapData::Create(3, 2, c.bits);
        // Only the start of row 0 is written; the rest keeps what Create filled in.
        std::copy(c.first_row.begin(), c.first_row.end(), d.Pixels.begin());
        ASSERT_TRUE(converter.EncodePNG(d, bytes));
        // Palette depths come out as type 3, 16/24/48 bits as type 2, and only 32 bits as type 6
        // with alpha.
        EXPECT_EQ(PngColourType(bytes), c.colour_type);
        Bitmap b = DecodeImage(bytes);
        ASSERT_EQ(b.width, 3);
        ASSERT_EQ(b.height, 2);
        EXPECT_EQ(b.Pixel(1, 0), c.want);
        ASSERT_TRUE(converter.EncodeJPEG(d, bytes));
        EXPECT_EQ(DetectImageFormat(bytes), ImageFileFormat::Jpeg);
    }

    // JPEG reads 4-bit indices as greys of 17 steps.
    THtBitmapData d = THtBitmapData::Create(16, 16, 4);
    // Each byte 0x33 holds index 3 in both nibbles. JPEG turns index 3 into grey 3*17 = 51, and a
    // step of 2 is allowed for loss.
    std::fill(d.Pixels.begin(), d.Pixels.end(), 0x33);
    ASSERT_TRUE(converter.EncodeJPEG(d, bytes));
    EXPECT_NEAR(int(DecodeImage(bytes).Pixel(8, 8) & 255), 51, 2);
}

// Colour 0 leaves the JPEG and its extension as they were.
TEST(HtImageConverterTransparent, Jpeg) {
    THtImageConverter converter;
    const Bytes jpeg = EncodeImage(Solid(8, 8, 0xFFFFFFFF), ImageFileFormat::Jpeg);
    THtBytes bytes = jpeg;
    String ext = u"JPG";
    converter.MakeTransparent(nullptr, bytes, ext, 0);
    EXPECT_EQ(bytes, jpeg);
    EXPECT_EQ(ext, u"JPG");

    // The top byte is not part of the colour.
    converter.MakeTransparent(nullptr, bytes, ext, 0x12FFFFFF);
    // White matches once the top byte is ignored, so the JPEG is re-encoded as PNG and the
    // extension follows.
    EXPECT_EQ(ext, u"PNG");
    ASSERT_EQ(DetectImageFormat(bytes), ImageFileFormat::Png);
    Bitmap b = DecodeImage(bytes);
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(b.Pixel(4, 4) >> 24, 0u);

    // Neither JPEG nor PNG: untouched.
    THtBytes gif = EncodeImage(Solid(2, 2, 0xFFFFFFFF), ImageFileFormat::Gif);
    // A GIF is neither JPEG nor PNG, so its bytes and extension stay the same even though the
    // colour matches.
    const THtBytes gif_before = gif;
    ext = u"GIF";
    converter.MakeTransparent(nullptr, gif, ext, 0xFFFFFF);
    EXPECT_EQ(gif, gif_before);
    EXPECT_EQ(ext, u"GIF");
}

// The colour comes as a Windows colour, 0x00BBGGRR: 0x00336699 is red 0x99, green
// 0x66, blue 0x33, while 0x00996633 (the same bytes read as RGB) is another colour.
TEST(HtImageConverterTransparent, ColourIsReadBlueGreenRed) {
    THtImageConverter converter;
    // The fill is exactly the colour 0x00336699 names when read as BGR. Pixel (0,0) holds the same
    // bytes read as RGB.
    Bitmap picture = Solid(4, 4, 0xFF996633);  // ARGB: red 0x99, green 0x66, blue 0x33
    picture.SetPixel(0, 0, 0xFF336699);
    ImageWriteOptions o24;
    o24.bits_per_pixel = 24;
    const THtBytes png = EncodeImage(picture, ImageFileFormat::Png, o24);
    THtBytes bytes = png;
    String ext = u"png";
    converter.MakeTransparent(nullptr, bytes, ext, 0x00336699);
    Bitmap b = DecodeImage(bytes);
    EXPECT_EQ(b.Pixel(2, 2) >> 24, 0u) << "the colour meant turns clear";
    EXPECT_EQ(b.Pixel(0, 0), 0xFF336699u) << "its byte-swapped twin stays";
}

TEST(HtImageConverterTransparent, Png) {
    THtImageConverter converter;
    Bitmap picture = Solid(4, 4, 0xFFFFFFFF);
    picture.SetPixel(0, 0, 0x80FF0000);
    ImageWriteOptions o32;
    o32.bits_per_pixel = 32;
    // Colour type 6 (with alpha) is confirmed, so the call below has to take the alpha path.
    THtBytes bytes = EncodeImage(picture, ImageFileFormat::Png, o32);
    ASSERT_EQ(PngColourType(bytes), 6u);
    String ext = u"png";
    // With an alpha channel the colour is not made transparent; the alpha stays.
    converter.MakeTransparent(nullptr, bytes, ext, 0xFFFFFF);
    EXPECT_EQ(ext, u"png");
    Bitmap b = DecodeImage(bytes);
    EXPECT_EQ(b.Pixel(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(0, 0), 0x80FF0000u);

    // Without one, the colour turns transparent and the others stay.
    ImageWriteOptions o24;
    // The same picture is encoded without alpha, with pixel (0,0) made opaque red, so only the
    // white pixels match.
    o24.bits_per_pixel = 24;
    picture.SetPixel(0, 0, 0xFFFF0000);
    bytes = EncodeImage(picture, ImageFileFormat::Png, o24);
    ASSERT_EQ(PngColourType(bytes), 2u);
    converter.MakeTransparent(nullptr, bytes, ext, 0xFFFFFF);
    b = DecodeImage(bytes);
    EXPECT_EQ(b.Pixel(2, 2) >> 24, 0u);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u);

    // A palette picture keeps its palette; the colour's entry turns clear.
    ImageWriteOptions o8;
    // The palette holds red and white. White's entry becomes transparent while the palette layout
    // (type 3) is kept.
    o8.bits_per_pixel = 8;
    o8.palette = {0xFFFF0000, 0xFFFFFFFF};
    bytes = EncodeImage(picture, ImageFileFormat::Png, o8);
    converter.MakeTransparent(nullptr, bytes, ext, 0xFFFFFF);
    EXPECT_EQ(PngColourType(bytes), 3u);
    b = DecodeImage(bytes);
    EXPECT_EQ(b.Pixel(2, 2) >> 24, 0u);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u);
}

// Moves the first strip of a little-endian TIFF's last page beyond the end of the file.
bool PointLastStripAway(Bytes& tiff) {
    // Walks the IFD chain, where each IFD is a 2-byte count, 12-byte entries and a 4-byte next
    // offset. It then rewrites the first StripOffsets value of the last IFD. The value sits inline
    // at entry+8 when the count is 1, and otherwise at the offset stored there.
    auto u16 = [&](std::size_t at) { return std::uint32_t(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (tiff.size() < 8 || tiff[0] != 'I') return false;
    std::size_t ifd = u32(4), last = 0;
    // The walk stops at a next offset of 0, at an offset past the end, or after 16 IFDs.
    for (int guard = 0; ifd != 0 && ifd + 2 <= tiff.size() && guard < 16; ++guard) {
        last = ifd;
        ifd = u32(ifd + 2 + u16(ifd) * 12);
    }
    if (last == 0) return false;
    for (std::uint32_t i = 0; i < u16(last); ++i) {
        const std::size_t entry = last + 2 + i * 12;
        if (u16(entry) != 273) continue;  // StripOffsets
        std::size_t value = entry + 8;
        if (u32(entry + 4) > 1) value = u32(entry + 8);  // an array elsewhere
        const std::uint32_t away = 0x7FFFFF00;
        for (int b = 0; b < 4; ++b)
            tiff[value + b] = std::uint8_t(away >> (8 * b));
        return true;
    }
    return false;
}

TEST(HtImageConverterTiff, OnePngPerPage) {
    THtImageConverter converter;
    std::vector<Bitmap> pages = {Solid(10, 5, 0xFFFF0000), Solid(20, 6, 0xFF00FF00),
                                 Solid(30, 7, 0xFF0000FF)};
    const Bytes tiff = EncodeTiffPages(pages);
    TBytesArray out;
    ASSERT_TRUE(converter.DecodeTiff(tiff, out));
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(DetectImageFormat(out[i]), ImageFileFormat::Png);
        Bitmap b = DecodeImage(out[i]);
        EXPECT_EQ(b.width, pages[i].width);
        EXPECT_EQ(b.height, pages[i].height);
        EXPECT_EQ(b.Pixel(1, 1), pages[i].Pixel(1, 1));
    }
    // The last page's pixels out of reach: no page at all, the array stays as it was.
    Bytes damaged = tiff;
    // With three pages, only the third page's strip points past the end, so the first two pages
    // remain readable.
    ASSERT_TRUE(PointLastStripAway(damaged));
    // out is filled beforehand to show that failure changes nothing: the pages come out all or not
    // at all.
    TBytesArray kept = {THtBytes{7}};
    EXPECT_FALSE(converter.DecodeTiff(damaged, kept));
    EXPECT_EQ(kept, TBytesArray{THtBytes{7}});

    // A bare little-endian header with no readable IFD, and empty input, both return false.
    EXPECT_FALSE(converter.DecodeTiff(Bytes{'I', 'I', 42, 0, 1, 2}, out));
    EXPECT_FALSE(converter.DecodeTiff(Bytes(), out));
}

TEST(HtImageConverterSvg, UnpagedWrapper) {
    THtImageConverter converter;
    // Unpaged output is one svg element at the given size. The caller's CSS goes first into its
    // style block, followed by a white-space rule and generated font classes.
    const String svg = converter.HTMLtoSVG(
        u"<body style='margin:0'><h1 _toc_id='t1'>Title &amp; more</h1>"
        u"<p _search_id='s9' style='color:#0000ff'>Body text</p></body>",
        u".x{}", 300, 200, false);
    const std::string text = Utf16ToUtf8(svg);
    Keep("unpaged.svg", Bytes(text.begin(), text.end()));
    const std::string head =
        "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"200\">'<style>.x{} "
        "text {white-space:pre}.f0 {";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 6), "</svg>");
    // _toc_id and _search_id are carried onto the text elements, the entity stays escaped, and the
    // CSS colour becomes a fill.
    EXPECT_NE(text.find("_toc_id=\"t1\">Title &amp; more</text>"), std::string::npos);
    EXPECT_NE(text.find("_search_id=\"s9\""), std::string::npos);
    EXPECT_NE(text.find("fill=\"#0000ff\""), std::string::npos);
    EXPECT_NE(text.find("</style>"), std::string::npos);
}

TEST(HtImageConverterSvg, PagedParts) {
    THtImageConverter converter;
    // A picture on disk named by the text stays out of the SVG.
    testing::TempDir tmp;
    // The local PNG is referenced by its file path, unlike the data: image.
    SaveImageFile(Solid(3, 3, 0xFF00FF00), tmp.ufile("local.png"), ImageFileFormat::Png);
    const String local_png = tmp.ufile("local.png");
    const String svg = converter.HTMLtoSVG(
        u"<p style='page-break-after:always'>One</p><p>Two <img "
        u"src='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8"
        u"z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==' width='20' height='20'><img src='" +
            local_png + u"'></p>",
        u"p{}", 0, 0, true);
    const std::string text = Utf16ToUtf8(svg);
    Keep("paged.html", Bytes(text.begin(), text.end()));
    // rfind at position 0 is a starts-with test: paged output is HTML beginning with the style
    // block, not an SVG document.
    ASSERT_EQ(text.rfind("<style>p{} text {white-space:pre}\r\n.f0 {", 0), 0u);
    EXPECT_NE(text.find("</style><body><div class=\"part\"><svg "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 13), "</div></body>");
    // The page break gives two parts, one svg each.
    EXPECT_EQ(Count(text, "<div class=\"part\">"), 2u);
    EXPECT_NE(text.find(">One</text>"), std::string::npos);
    // Exactly one data URI appears, which comes from the inline image; the on-disk file is not
    // embedded.
    EXPECT_EQ(Count(text, "xlink:href=\"data:image/png;base64,"), 1u);
}

// The SVG of a page, drawn by an outside SVG renderer, shows what the PNG of the same
// page shows.
TEST(HtImageConverterSvg, DrawsLikeThePng) {
    // TOLVREK_SAMPLES_DIR is a path supplied to the build.
    std::ifstream in(TOLVREK_SAMPLES_DIR "/order-mail.html");
    std::stringstream html;
    html << in.rdbuf();
    ASSERT_FALSE(html.str().empty());
    THtImageConverter converter;
    const int w = 794, h = 1123;
    THtBytes png;
    ASSERT_TRUE(converter.HTMLtoPNG(nullptr, Utf8ToUtf16(html.str()), 0, 0, w, h, {}, png, true));
    const std::string svg =
        Utf16ToUtf8(converter.HTMLtoSVG(Utf8ToUtf16(html.str()), u"", w, h, false));
    Keep("order-mail.png", png);
    Keep("order-mail.svg", Bytes(svg.begin(), svg.end()));

    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    ASSERT_NE(handle, nullptr) << (error ? error->message : "");
    rsvg_handle_set_dpi(handle, 96);
    // The surface is painted white first so that areas the SVG leaves unpainted match the PNG's
    // white ground.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    RsvgRectangle viewport{0, 0, double(w), double(h)};
    EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error));
    cairo_destroy(cr);
    g_object_unref(handle);
    cairo_surface_flush(surface);

    const Bitmap from_png = DecodeImage(png);
    ASSERT_EQ(from_png.width, w);
    ASSERT_EQ(from_png.height, h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::size_t differ = 0, inked = 0;
    Bitmap from_svg = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t a = from_png.Pixel(x, y);
            const std::uint32_t b =
                reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x] |
                0xFF000000u;
            from_svg.SetPixel(x, y, b);
            // Counts the non-white pixels of the PNG to prove the page is not nearly blank.
            if ((a & 0xFFFFFF) != 0xFFFFFF) ++inked;
            // A pixel counts as differing when any channel is off by more than 96, which tolerates
            // anti-aliasing differences.
            for (int shift : {0, 8, 16})
                if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 96) {
                    ++differ;
                    break;
                }
        }
    cairo_surface_destroy(surface);
    Keep("order-mail-from-svg.png", EncodeImage(from_svg, ImageFileFormat::Png));
    // The page holds a fair amount of ink, and glyph edges aside the two agree.
    EXPECT_GT(inked, std::size_t(w) * h / 50);
    // For 794x1123 this means over 17833 inked pixels and under 2% of all pixels differing.
    EXPECT_LT(double(differ) / (double(w) * h), 0.02) << differ << " pixels differ";
}

TEST(HtImageConverterSvg, ToEmf) {
    THtImageConverter converter;
    const String svg =
        u"<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
        u"<rect x='0' y='0' width='100' height='100' fill='#ff0000'/></svg>";
    // Only the width is given, so the height follows the SVG's 2:1 aspect: 100 wide gives 50 high.
    int width = 100, height = 0;
    THtBytes emf = converter.SVGtoEMF(nullptr, svg, width, height);
    EXPECT_EQ(height, 50);
    MetafilePicture m = DecodeMetafile(emf);
    ASSERT_EQ(m.bitmap.width, 100);
    ASSERT_EQ(m.bitmap.height, 50);
    // The red rect fills the left half: (20,20) is inside it and (80,20) is on the white right
    // half.
    EXPECT_EQ(m.bitmap.Pixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(m.bitmap.Pixel(80, 20), 0xFFFFFFFFu);
    // Without a width the picture is drawn at its own, but the caller's stays as it was.
    width = 0;
    // With width 0 the SVG's own 200x100 is used and height is set to 100, but width is left at 0.
    height = 0;
    emf = converter.SVGtoEMF(nullptr, svg, width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 100);
    EXPECT_EQ(DecodeMetafile(emf).bitmap.width, 200);
    int w = 10, h = 10;
    // Malformed SVG throws EImageError rather than returning empty bytes.
    EXPECT_THROW(converter.SVGtoEMF(nullptr, u"<svg", w, h), EImageError);
}

TEST(HtImageConverterIcons, FileIconsAsPng) {
    THtImageConverter converter;
    struct Case {
        const char* ext;
        int height;
        int want_height;
    } cases[] = {{"pdf", 48, 48}, {".PDF", 16, 16}, {"pdf", 100, 100},
                 {"txt", 0, 16},  {"png", 40, 40},  {"no-such-type-zq", 32, 32}};
    // The extension may carry a leading dot and any case. A height of 0 gives 16, and an unknown
    // type still gets an icon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        THtBytes png = converter.FileIcon(Utf8ToUtf16(c.ext), c.height);
        Keep(std::string("icon-") + c.ext + "-" + std::to_string(c.height) + ".png", png);
        ASSERT_EQ(DetectImageFormat(png), ImageFileFormat::Png);
        Bitmap b = DecodeImage(png);
        EXPECT_EQ(b.height, c.want_height);
        EXPECT_EQ(b.width, c.want_height);  // the theme's icons are square
        EXPECT_EQ(PngColourType(png), 2u);  // 24-bit
        // Not blank: the icon drew something on the white ground (the theme's
        // generic document is pale, so a light grey counts).
        bool drawn = false;
        // The test looks for a pixel whose low (blue) byte is below 235.
        for (int y = 0; y < b.height && !drawn; ++y)
            for (int x = 0; x < b.width && !drawn; ++x)
                drawn = (b.Pixel(x, y) & 0xFF) < 235;
        EXPECT_TRUE(drawn);
    }
}

TEST(HtImageConverter, MetafileToSvgIsNotSupported) {
    THtImageConverter converter;
    THtBytes picture = {1, 2, 3};
    // Metafile-to-SVG returns an empty string for any input.
    EXPECT_TRUE(converter.EMFtoSVG(nullptr, picture, 10, 10, u"", false).empty());
    EXPECT_TRUE(converter.WMZtoSVG(nullptr, picture, 10, 10, u"").empty());
}

TEST(HtImageConverter, DutiesRegisterWithTheEngine) {
    // StartHtImage needs the engine running; it registers the converter, with the DX canvas class,
    // and a JPX decoder.
    StartHtEngine();
    StartHtImage();
    auto registered =
        std::dynamic_pointer_cast<THtImageConverter>(HtDocumentConverter().ImageConverter());
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->CanvasClass, THtCanvasClass::THtCanvasDX);
    ASSERT_TRUE(HtDocumentConverter().Decoder("JPX"));

    // JPEG 2000 goes through the "JPX" decoder; bytes it cannot read stay as they are.
    THtBytes bad = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0, 0};
    // Malformed JPEG 2000 makes DecodeJPEG2000 return false and leaves the bytes unchanged.
    const THtBytes before = bad;
    EXPECT_FALSE(registered->DecodeJPEG2000(bad));
    EXPECT_EQ(bad, before);
    THtBytes jp2 =
        EncodeJ2(OPJ_CODEC_JP2, 5, 4, 3, 8, [](int x, int, int c) { return c == 0 ? 200 : x; });
    // On success the bytes are replaced in place by a PNG.
    ASSERT_TRUE(registered->DecodeJPEG2000(jp2));
    ASSERT_EQ(DetectImageFormat(jp2), ImageFileFormat::Png);
    EXPECT_EQ(DecodeImage(jp2).Pixel(3, 1), 0xFFC80303u);

    // StopHtImage clears both the image converter and the JPX decoder.
    StopHtImage();
    EXPECT_EQ(HtDocumentConverter().ImageConverter(), nullptr);
    EXPECT_FALSE(HtDocumentConverter().Decoder("JPX"));
    // Once the JPX decoder is unregistered, a new converter cannot decode JPEG 2000 either.
    THtImageConverter alone;
    THtBytes bytes = before;
    EXPECT_FALSE(alone.DecodeJPEG2000(bytes));
    StopHtEngine();
}

// The program's run: the htimage row registers the converter at start and takes it
// away at stop.
TEST(HtImageConverter, TheRunStartsAndStopsIt) {
    testing::TempDir tmp;
    // TMPDIR points into tmp so files from the run are removed with it.
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        bool started = false, seen_at_engine_stop = false;
        std::shared_ptr<IHtImageConverter> at_engine_stop;
        // Notes when htimage starts, and takes a snapshot of the engine's image converter when the
        // engine's own Stop phase is reached.
        TUnitDutyRunner run([&](Unit unit, DutyPhase phase) {
            if (unit == Unit::htimage && phase == DutyPhase::Start) started = true;
            // The engine stops last: by then htimage must have taken its converter away.
            if (unit == Unit::HtmlEngine && phase == DutyPhase::Stop) {
                seen_at_engine_stop = true;
                at_engine_stop = HtDocumentConverter().ImageConverter();
            }
        });
        run.Start();
        EXPECT_TRUE(started);
        EXPECT_NE(
            std::dynamic_pointer_cast<THtImageConverter>(HtDocumentConverter().ImageConverter()),
            nullptr);
        EXPECT_TRUE(HtDocumentConverter().Decoder("JPX"));
        run.Stop();
        EXPECT_TRUE(seen_at_engine_stop);
        // An empty slot at the engine's stop shows htimage stopped, and removed its converter,
        // before the engine did.
        EXPECT_EQ(at_engine_stop, nullptr);
        EXPECT_FALSE(HtEngineRunning());
    }
    ClearPluggedUnitDuties();
}

}  // namespace
}  // namespace tolvrek
