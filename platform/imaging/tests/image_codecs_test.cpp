/*
 * Round-trips sample bitmaps through every writable format and bit depth and checks pixels,
 * reported source depth, resolution and palette after decoding. Further tests cover damaged and
 * empty input, detection by content rather than file name, failed saves, the extension table,
 * multi-page TIFF insertion checked through libtiff's own tag reader, black-and-white thresholding
 * and EMF/WMF round trips. Sample builds the pictures and ExpectSamePixels compares them channel
 * by channel within a tolerance.
 */
#include "platform/imaging/image_codecs.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

#include "platform/imaging/metafile.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

// A small picture with distinct colours per region; `alpha` adds a transparent
// column and a half-transparent one.
// Two colours are black and white; `cell` > 1 paints blocks (for JPEG's sake).
Bitmap Sample(int colours, bool alpha, int cell = 1) {
    // For cell 1 the picture is 9 by 6; for cell 16, as JPEG uses, 48 by 32, i.e. three by two
    // blocks.
    Bitmap b = Bitmap::Create(cell == 1 ? 9 : cell * 3, cell == 1 ? 6 : cell * 2);
    const std::uint32_t palette[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                      0xFFFFFFFF, 0xFF000000, 0xFF808040};
    const std::uint32_t bilevel[2] = {0xFF000000, 0xFFFFFFFF};
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            // The colour index steps by one per column and two per row: with six colours pixel
            // (1,2) gets index 5, 0xFF808040, and block (2,1) at cell 16 gets index 4, black.
            const int i = (x / cell + 2 * (y / cell)) % colours;
            b.SetPixel(x, y, colours == 2 ? bilevel[i] : palette[i]);
        }
    if (alpha) {
        for (int y = 0; y < b.height; ++y) {
            b.SetPixel(0, y, 0x00000000);
            b.SetPixel(1, y, 0x80FF0000);
        }
    }
    return b;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ASSERT macros here return only from this helper, ending the comparison at the first mismatch
// while the calling test goes on.
void ExpectSamePixels(const Bitmap& a, const Bitmap& b, int tolerance, const std::string& what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
            if ((p >> 24) == 0 && (q >> 24) == 0) continue;  // colour of invisible pixels is free
            // All four bytes, alpha included, are compared, each within tolerance.
            for (int s = 0; s < 32; s += 8)
                ASSERT_LE(std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)), tolerance)
                    << what << " at " << x << "," << y << std::hex << " " << p << " vs " << q;
        }
}

// bits is the depth asked of the writer, expect_source_bits the depth the decoder must report, and
// tolerance the largest difference allowed per channel.
struct RoundTrip {
    const char* name;
    ImageFileFormat format;
    int bits;
    int colours;
    bool alpha;
    int tolerance;
    int expect_source_bits;
};

TEST(ImageCodecs, EachFormatRoundTripsItsOwnPicture) {
    const RoundTrip cases[] = {
        {"bmp 24", ImageFileFormat::Bmp, 24, 6, false, 0, 24},
        {"bmp 32 alpha", ImageFileFormat::Bmp, 32, 6, true, 0, 32},
        {"bmp 8 palette", ImageFileFormat::Bmp, 8, 6, false, 0, 8},
        {"bmp 4 palette", ImageFileFormat::Bmp, 4, 6, false, 0, 4},
        {"bmp 1 palette", ImageFileFormat::Bmp, 1, 2, false, 0, 1},
        {"png 24", ImageFileFormat::Png, 24, 6, false, 0, 24},
        {"png 32 alpha", ImageFileFormat::Png, 32, 6, true, 0, 32},
        {"png 8 palette alpha", ImageFileFormat::Png, 8, 6, true, 0, 8},
        {"png 4 palette", ImageFileFormat::Png, 4, 6, false, 0, 4},
        {"png 1 palette", ImageFileFormat::Png, 1, 2, false, 0, 1},
        {"png 48", ImageFileFormat::Png, 48, 6, false, 0, 48},
        {"png 64 alpha", ImageFileFormat::Png, 64, 6, true, 0, 64},
        {"gif palette transparent", ImageFileFormat::Gif, 8, 6, false, 0, 8},
        {"tiff 24 lzw", ImageFileFormat::Tiff, 24, 6, false, 0, 24},
        {"tiff 32 alpha", ImageFileFormat::Tiff, 32, 6, true, 1, 32},
        {"tiff 1 g4", ImageFileFormat::Tiff, 1, 2, false, 0, 1},
        {"webp lossless alpha", ImageFileFormat::Webp, 32, 6, true, 0, 32},
        {"jpeg", ImageFileFormat::Jpeg, 24, 6, false, 12, 24},
    };
    for (const RoundTrip& c : cases) {
        Bitmap in = Sample(c.colours, c.alpha, c.format == ImageFileFormat::Jpeg ? 16 : 1);
        // An extra transparent pixel so the GIF case carries a transparent palette entry.
        if (c.format == ImageFileFormat::Gif) in.SetPixel(3, 3, 0x00000000);
        ImageWriteOptions options;
        options.bits_per_pixel = c.bits;
        options.dpi_x = options.dpi_y = 150;
        // Set for every 1-bit case, whatever the format.
        if (c.bits == 1) options.tiff_compression = TiffCompression::CcittG4;
        if (c.format == ImageFileFormat::Jpeg) options.jpeg_quality = 100;
        const Bytes data = EncodeImage(in, c.format, options);
        EXPECT_EQ(DetectImageFormat(data), c.format) << c.name;
        const Bitmap out = DecodeImage(data);
        if (c.format == ImageFileFormat::Jpeg) {
            // Lossy: block centres keep their colour, edges ring.
            ASSERT_EQ(out.width, in.width);
            // One sample at the centre of each 16-pixel block, six in all on the 48 by 32 picture,
            // every channel within 12.
            for (int y = 8; y < in.height; y += 16)
                for (int x = 8; x < in.width; x += 16)
                    for (int s = 0; s < 32; s += 8)
                        EXPECT_LE(std::abs(int((in.Pixel(x, y) >> s) & 0xFF) -
                                           int((out.Pixel(x, y) >> s) & 0xFF)),
                                  c.tolerance);
        } else {
            ExpectSamePixels(in, out, c.tolerance, c.name);
        }
        EXPECT_EQ(out.source_bits_per_pixel, c.expect_source_bits) << c.name;
        // Resolution is checked except for GIF and WebP, and a palette is expected for depths up
        // to 8 except in TIFF.
        if (c.format != ImageFileFormat::Gif && c.format != ImageFileFormat::Webp)
            EXPECT_NEAR(out.dpi_x, 150, 0.5) << c.name;
        if (c.bits <= 8 && c.format != ImageFileFormat::Tiff)
            EXPECT_FALSE(out.source_palette.empty()) << c.name;
    }
}

TEST(ImageCodecs, PaletteOfAnIndexedPngKeepsItsTransparentEntry) {
    Bitmap in = Sample(3, true);
    ImageWriteOptions options;
    options.bits_per_pixel = 8;
    const Bitmap out = DecodeImage(EncodeImage(in, ImageFileFormat::Png, options));
    ASSERT_EQ(out.source_palette.size(), 5u);  // 3 colours, transparent, half-transparent red
    EXPECT_EQ(out.Pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(out.Pixel(1, 0), 0x80FF0000u);
    EXPECT_TRUE(out.source_has_alpha);
}

TEST(ImageCodecs, ManyColoursInAPaletteFormatFallBackToTheNearestColour) {
    Bitmap in = Bitmap::Create(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            in.SetPixel(x, y, 0xFF000000u | (x * 6) << 16 | (y * 6) << 8 | 0x40);
    const Bitmap out = DecodeImage(EncodeImage(in, ImageFileFormat::Gif));
    ExpectSamePixels(in, out, 30, "gif with 1600 colours");
}

TEST(ImageCodecs, DamagedFilesOfEveryFormatFailWithAClearError) {
    const ImageFileFormat formats[] = {ImageFileFormat::Bmp,  ImageFileFormat::Png,
                                       ImageFileFormat::Jpeg, ImageFileFormat::Gif,
                                       ImageFileFormat::Tiff, ImageFileFormat::Webp};
    const Bitmap in = Sample(6, false);
    for (ImageFileFormat f : formats) {
        const Bytes good = EncodeImage(in, f);
        const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
        Bytes corrupt = good;
        // Garbage over the body, the signature kept so that the format is still found.
        for (std::size_t i = 16; i < corrupt.size(); ++i)
            corrupt[i] = static_cast<std::uint8_t>(i * 37 + 11);
        // The cast gives both list items the type const Bytes*, which the braced list needs to
        // deduce one element type.
        for (const Bytes* bad : {&truncated, static_cast<const Bytes*>(&corrupt)}) {
            try {
                DecodeImage(*bad);
                // Reached only when decoding returned instead of throwing.
                ADD_FAILURE() << "format " << int(f)
                              << (bad == &truncated ? " truncated" : " corrupt") << " decoded";
            } catch (const EImageError& e) {
                EXPECT_FALSE(e.message().empty());
            }
        }
    }
    // Data no format recognises, and no data at all, must throw too.
    EXPECT_THROW(DecodeImage(Bytes{'h', 'e', 'l', 'l', 'o'}), EImageError);
    EXPECT_THROW(DecodeImage(Bytes{}), EImageError);
}

TEST(ImageCodecs, ContentDecidesTheFormatNotTheExtension) {
    testing::TempDir dir;
    const Bitmap in = Sample(6, true);
    const String path = dir.ufile("really_a_png.jpg");
    // Written as PNG under a .jpg name; detection and loading must follow the bytes.
    SaveImageFile(in, path, ImageFileFormat::Png);
    EXPECT_EQ(DetectImageFileFormat(path), ImageFileFormat::Png);
    ExpectSamePixels(in, LoadImageFile(path), 0, "png named .jpg");
    EXPECT_EQ(DetectImageFileFormat(dir.ufile("missing.png")), std::nullopt);
    try {
        LoadImageFile(dir.ufile("missing.png"));
        ADD_FAILURE() << "missing file loaded";
    } catch (const EImageError& e) {
        // The error for a missing file must name it.
        EXPECT_NE(e.message().find(u"missing.png"), String::npos);
    }
}

TEST(ImageCodecs, FailedSaveLeavesNoFileBehind) {
    testing::TempDir dir;
    const String path = dir.ufile("a_file");
    std::ofstream(dir.file("a_file")) << "x";
    // The parent of inside.png is a regular file, so the write cannot succeed.
    EXPECT_THROW(SaveImageFile(Sample(6, false), path + u"/inside.png", ImageFileFormat::Png),
                 EImageError);
    EXPECT_THROW(SaveImageFile(Bitmap{}, dir.ufile("empty.png"), ImageFileFormat::Png),
                 EImageError);
    // Detection finding nothing shows no empty.png was left.
    EXPECT_FALSE(DetectImageFileFormat(dir.ufile("empty.png")));
}

TEST(ImageCodecs, FormatTableTellsWhetherAWriterExists) {
    // Rows cover a leading dot, upper case, a format without a writer, a second JPEG extension and
    // an unknown one.
    const struct {
        const char16_t* ext;
        std::optional<ImageFileFormat> format;
        bool writer;
    } rows[] = {{u".webp", ImageFileFormat::Webp, true},
                {u"TIF", ImageFileFormat::Tiff, true},
                {u"ico", ImageFileFormat::Ico, false},
                {u"jfif", ImageFileFormat::Jpeg, true},
                {u"xyz", std::nullopt, false}};
    for (const auto& r : rows) {
        const auto info = ImageFormatInfoOfExtension(r.ext);
        ASSERT_EQ(info.has_value(), r.format.has_value());
        if (info) {
            EXPECT_EQ(info->format, *r.format);
            EXPECT_EQ(info->has_writer, r.writer);
        }
    }
}

// Reads one 16-bit tag of one page through libtiff, falling back to the tag's default when absent;
// -1 if the file cannot be opened.
int TiffTag(const std::string& path, int page, ttag_t tag) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return -1;
    TIFFSetDirectory(t, static_cast<tdir_t>(page));
    std::uint16_t v = 0;
    TIFFGetFieldDefaulted(t, tag, &v);
    TIFFClose(t);
    return v;
}

TEST(ImageCodecs, MultiPageTiffWithInsertedPagesAndChosenCompressions) {
    testing::TempDir dir;
    const std::string path = dir.file("pages.tif");
    Bitmap red = Bitmap::Create(20, 10, 0xFFFF0000), blue = Bitmap::Create(20, 10, 0xFF0000FF);
    Bitmap text = Bitmap::Create(33, 17);
    for (int x = 3; x < 30; ++x)
        text.SetPixel(x, 8, 0xFF000000);
    ImageWriteOptions colour;
    colour.dpi_x = colour.dpi_y = 200;
    ImageWriteOptions bilevel = colour;
    bilevel.bits_per_pixel = 1;
    bilevel.tiff_compression = TiffCompression::CcittG4;

    InsertTiffPage(FromOsPath(path), red, 0, colour);    // creates the file
    InsertTiffPage(FromOsPath(path), text, 5, bilevel);  // appends
    InsertTiffPage(FromOsPath(path), blue, 1, colour);   // goes between
    // The final page order is therefore red, blue, text.
    const Bytes data = ReadAll(path);
    ASSERT_EQ(ImageFrameCount(data), 3);
    ExpectSamePixels(red, DecodeImage(data, 0), 0, "page 1");
    ExpectSamePixels(blue, DecodeImage(data, 1), 0, "page 2");
    ExpectSamePixels(text, DecodeImage(data, 2), 0, "page 3");
    // Colour pages get LZW with horizontal prediction, the bilevel page G4 at 1 bit, and the blue
    // page three samples, i.e. no alpha.
    EXPECT_EQ(TiffTag(path, 0, TIFFTAG_COMPRESSION), COMPRESSION_LZW);
    EXPECT_EQ(TiffTag(path, 0, TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
    EXPECT_EQ(TiffTag(path, 2, TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(TiffTag(path, 2, TIFFTAG_BITSPERSAMPLE), 1);
    EXPECT_EQ(TiffTag(path, 1, TIFFTAG_SAMPLESPERPIXEL), 3);
    // A fourth page does not exist.
    EXPECT_THROW(DecodeImage(data, 3), EImageError);
}

TEST(ImageCodecs, ThresholdMakesBlackAndWhite) {
    Bitmap b = Bitmap::Create(4, 1);
    b.SetPixel(0, 0, 0xFF7F7F7F);  // just below 128
    b.SetPixel(1, 0, 0xFF808080);
    b.SetPixel(2, 0, 0x00000000);  // transparent: white paper
    b.SetPixel(3, 0, 0xFF0000FF);  // dark blue
    // The first two pixels place the cut between levels 127 and 128.
    ConvertToBlackAndWhite(b);
    EXPECT_EQ(b.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(b.Pixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(3, 0), 0xFF000000u);
    EXPECT_EQ(b.source_bits_per_pixel, 1);
}

TEST(Metafiles, EmfAndWmfCarryThePictureAndTheFrame) {
    const Bitmap in = Sample(6, false);
    for (int kind = 0; kind < 3; ++kind) {
        // kind 0 is plain EMF, 1 EMF with EMF+ records, 2 WMF, all framed at 595 by 842 points.
        const Bytes data = kind == 2 ? EncodeWmf(in, 595, 842) : EncodeEmf(in, 595, 842, kind == 1);
        const MetafilePicture pic = DecodeMetafile(data);
        // Tolerance 0 holds because the sample is opaque, so blending over white in the metafile
        // writer leaves every colour unchanged.
        ExpectSamePixels(in, pic.bitmap, 0, "metafile " + std::to_string(kind));
        EXPECT_NEAR(pic.width_pt, 595, 0.1);
        EXPECT_NEAR(pic.height_pt, 842, 0.1);
        // At 120 bytes each file fails on its first record after the headers: the EMF drawing
        // record begins at 108 (or the EMF+ comment at 108 ends at 152), and the WMF stretch
        // record begins at 60, all running past the cut.
        Bytes cut(data.begin(), data.begin() + 120);
        EXPECT_THROW(DecodeMetafile(cut), EImageError);
    }
}

}  // namespace
}  // namespace tolvrek
