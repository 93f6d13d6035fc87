// Decoding at the drawn size: each format comes out within the limits, with the
// colours of the picture averaged, and a huge PNG never decodes at full size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "platform/imaging/image_codecs.h"

namespace tolvrek {
namespace {

// Four quadrants in distinct colours, so a reduced picture can be checked by region.
Bitmap Quadrants(int w, int h) {
    // The quadrants split at w / 2 and h / 2. A 400 x 240 source reduced by 4 keeps its split at
    // (50, 30).
    Bitmap b = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, x < w / 2 ? (y < h / 2 ? 0xFFFF0000 : 0xFF00FF00)
                                       : (y < h / 2 ? 0xFF0000FF : 0xFFFFFFFF));
    return b;
}

// Writes big-endian, most significant byte first, as PNG lengths, sizes and CRCs require.
void Append32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A PNG chunk is its data length, then the four-byte type and the data, then a CRC computed over
// the type and data only, not the length.
void Chunk(Bytes& out, const char* kind, const Bytes& data) {
    Append32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Append32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An RGB PNG written row by row through zlib, never held whole: `pixel` gives
// 0xRRGGBB for (x, y). Interlaced files carry the seven Adam7 passes.
Bytes StreamedPng(std::uint32_t w, std::uint32_t h, bool interlaced,
                  const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& pixel) {
    // The deflate output is gathered here, so the full picture is never in memory at once, only
    // its compressed form.
    Bytes idat;
    z_stream z{};
    deflateInit(&z, 6);
    Bytes out_buf(1 << 16);
    // Feeds one filtered row to deflate. On the last call it finishes the stream.
    auto feed = [&](const Bytes& row, bool last) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        // The loop repeats while the 64 KiB window filled up, since more output may be pending.
        // When finishing, it also repeats while input remains.
        do {
            z.next_out = out_buf.data();
            z.avail_out = static_cast<uInt>(out_buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.insert(idat.end(), out_buf.data(), out_buf.data() + (out_buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && z.avail_in > 0));
    };
    // An Adam7 pass starts at (x0, y0) and steps by dx and dy. The single plain pass covers every
    // pixel.
    struct Pass { int x0, y0, dx, dy; };
    const Pass plain[1] = {{0, 0, 1, 1}};
    const Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const Pass* passes = interlaced ? adam7 : plain;
    const int pass_count = interlaced ? 7 : 1;
    Bytes row;
    for (int p = 0; p < pass_count; ++p) {
        const Pass& ps = passes[p];
        // A pass whose first column is beyond the width has no pixels, and PNG writes no rows for
        // it. For example, pass 2 starts at x = 4, so it is skipped when the width is 4 or less.
        if (ps.x0 >= static_cast<int>(w)) continue;
        for (std::uint32_t y = ps.y0; y < h; y += ps.dy) {
            // Each scanline starts with filter byte 0 (None), so the samples go in raw.
            row.assign(1, 0);
            for (std::uint32_t x = ps.x0; x < w; x += ps.dx) {
                const std::uint32_t c = pixel(x, y);
                row.push_back(static_cast<std::uint8_t>(c >> 16));
                row.push_back(static_cast<std::uint8_t>(c >> 8));
                row.push_back(static_cast<std::uint8_t>(c));
            }
            feed(row, false);
        }
    }
    // An empty final feed flushes everything deflate still holds and ends the stream.
    feed({}, true);
    deflateEnd(&z);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Append32(ihdr, w);
    Append32(ihdr, h);
    // Bit depth 8, colour type 2 (RGB), compression and filter methods 0, then the interlace flag.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", {});
    return png;
}

// The factor is the smallest whole number that makes both sides fit once divided and rounded up. A
// limit of 0 places no bound on that side.
TEST(ImageScaledDecode, FactorIsTheSmallestWholeReductionThatFits) {
    EXPECT_EQ(ImageReductionFactor(100, 50, 100, 100), 1);
    // 101 / 100 needs rounding up, so the factor is 2.
    EXPECT_EQ(ImageReductionFactor(101, 50, 100, 100), 2);
    // The width needs 4 (400 / 100), but the height needs 9 (900 / 100), and the larger factor
    // wins.
    EXPECT_EQ(ImageReductionFactor(400, 900, 100, 100), 9);
    // The width needs 16384 / 2480 ≈ 6.6, so 7. The height needs 16384 / 3508 ≈ 4.7, so 5. The
    // factor is 7.
    EXPECT_EQ(ImageReductionFactor(16384, 16384, 2480, 3508), 7);
    EXPECT_EQ(ImageReductionFactor(5000, 10, 0, 0), 1);
    // Only the height is bounded: 10 / 5 gives 2.
    EXPECT_EQ(ImageReductionFactor(5000, 10, 0, 5), 2);
}

// The tolerance is the largest difference allowed per colour channel. It is 0 for lossless formats
// and 12 for JPEG and WebP.
struct ScaledCase {
    const char* name;
    ImageFileFormat format;
    int tolerance;
};

class ScaledFormats : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(ScaledFormats, ComesOutWithinTheLimitsWithEachRegionsColour) {
    const ScaledCase& c = GetParam();
    // Within a 100 x 100 limit, 400 x 240 needs a factor of 4, which gives 100 x 60.
    const Bitmap source = Quadrants(400, 240);
    ImageWriteOptions options;
    options.jpeg_quality = 95;
    const Bytes data = EncodeImage(source, c.format, options);

    const Bitmap small = DecodeImageScaled(data, 100, 100);
    EXPECT_EQ(small.width, 100) << c.name;  // factor 4
    EXPECT_EQ(small.height, 60) << c.name;
    // Checks the red, green and blue channels separately against the tolerance. Alpha is not
    // compared.
    auto near = [&](int x, int y, std::uint32_t want) {
        const std::uint32_t got = small.Pixel(x, y);
        for (int s = 0; s < 24; s += 8)
            EXPECT_LE(std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)), c.tolerance)
                << c.name << " at " << x << "," << y << std::hex << " got " << got;
    };
    // The four probe points sit well inside each quadrant of the 100 x 60 result (split at x = 50,
    // y = 30), away from edges blurred by the reduction.
    near(10, 10, 0xFF0000);
    near(10, 50, 0x00FF00);
    near(90, 10, 0x0000FF);
    near(90, 50, 0xFFFFFF);

    // A limit the picture already fits leaves it at full size.
    const Bitmap full = DecodeImageScaled(data, 400, 1000);
    EXPECT_EQ(full.width, 400) << c.name;
    EXPECT_EQ(full.height, 240) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryReadableFormat, ScaledFormats,
    ::testing::Values(ScaledCase{"png", ImageFileFormat::Png, 0}, ScaledCase{"jpeg", ImageFileFormat::Jpeg, 12},
                      ScaledCase{"webp", ImageFileFormat::Webp, 12}, ScaledCase{"gif", ImageFileFormat::Gif, 0},
                      ScaledCase{"bmp", ImageFileFormat::Bmp, 0}, ScaledCase{"tiff", ImageFileFormat::Tiff, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageScaledDecode, ReducedPngAveragesTheBlockOfEachPixel) {
    // Columns alternate black and white: every 2x2 block averages to mid grey, and
    // the odd last column (width 5) averages only itself.
    const Bytes png = StreamedPng(5, 4, false, [](std::uint32_t x, std::uint32_t) {
        return x % 2 ? 0xFFFFFFu : 0x000000u;
    });
    const Bitmap b = DecodeImageScaled(png, 3, 2);
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.Pixel(0, 0), 0xFF808080u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF808080u);
    // Output column 2 covers only source column 4, which is black (4 % 2 == 0).
    EXPECT_EQ(b.Pixel(2, 0), 0xFF000000u);
}

TEST(ImageScaledDecode, InterlacedPngTakesEachBlocksCornerPixel) {
    // The value varies with both x and y, fits in one byte, and lands in the blue channel only.
    auto pixel = [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y * 13) & 0xFFu; };
    // The odd sizes 37 x 29 leave some Adam7 passes with partial rows and columns.
    const Bytes png = StreamedPng(37, 29, true, pixel);
    const Bitmap whole = DecodeImage(png);
    ASSERT_EQ(whole.width, 37);
    // The bottom-right pixel is filled only by the last pass, so this checks that the whole decode
    // read every pass.
    EXPECT_EQ(whole.Pixel(36, 28) & 0xFF, pixel(36, 28));
    // 37 / 10 and 29 / 10 give a factor of 4. The output is ceil(37 / 4) = 10 by ceil(29 / 4) = 8.
    const Bitmap b = DecodeImageScaled(png, 10, 10);
    ASSERT_EQ(b.width, 10);  // factor 4
    ASSERT_EQ(b.height, 8);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            ASSERT_EQ(b.Pixel(x, y) & 0xFF, pixel(x * 4, y * 4)) << x << "," << y;
}

// A plain PNG whose rows are all `row` (filter byte and RGB samples), compressed
// once: a huge picture in a few hundred kilobytes.
Bytes UniformRowsPng(std::uint32_t w, std::uint32_t h, const Bytes& row) {
    // This is a window for deflate output, not the data itself. It is sized from one row's bound
    // with room to spare.
    Bytes idat(compressBound(static_cast<uLong>(row.size())) * 2 + 1024);
    z_stream z{};
    // Level 1 keeps compressing 16384 identical rows quick. Their repetition still shrinks them to
    // a small file.
    deflateInit(&z, 1);
    Bytes out;
    for (std::uint32_t y = 0; y < h; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        do {
            z.next_out = idat.data();
            z.avail_out = static_cast<uInt>(idat.size());
            // Only the last row's call finishes the stream. All the rows are the same buffer fed
            // again.
            deflate(&z, y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), idat.data(), idat.data() + (idat.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Append32(ihdr, w);
    Append32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", out);
    Chunk(png, "IEND", {});
    return png;
}

TEST(ImageScaledDecode, HugePngDecodesAtThePageWidthAt300Dpi) {
    // 16384 x 16384 (a gigabyte as BGRA) drawn at most 2480 px wide: factor 7.
    Bytes row(1 + 16384 * 3);
    for (int x = 0; x < 16384; ++x) {
        // The left half and right half have different colours, so the reduced picture can be
        // checked on each side of the split.
        const std::uint32_t c = x < 8192 ? 0x204060u : 0xC0A080u;
        row[1 + x * 3] = static_cast<std::uint8_t>(c >> 16);
        row[2 + x * 3] = static_cast<std::uint8_t>(c >> 8);
        row[3 + x * 3] = static_cast<std::uint8_t>(c);
    }
    const Bytes png = UniformRowsPng(16384, 16384, row);
    const Bitmap b = DecodeImageScaled(png, 2480, 2480);
    // 16384 / 7 = 2340.57, rounded up to 2341 on both sides.
    EXPECT_EQ(b.width, 2341);
    EXPECT_EQ(b.height, 2341);
    // Output pixel 10 maps to source column 70, in the left half.
    EXPECT_EQ(b.Pixel(10, 10), 0xFF204060u);
    // Output pixel 2300 maps to source column 16100, past 8192, so in the right half.
    EXPECT_EQ(b.Pixel(2300, 2300), 0xFFC0A080u);
    // Four bytes per pixel at the reduced size only, about 22 MB, against about a gigabyte at full
    // size.
    EXPECT_EQ(b.pixels.size(), std::size_t{2341} * 2341 * 4);
}

TEST(ImageScaledDecode, DamagedFileStillFailsWithTheFormatsError) {
    Bytes png = StreamedPng(300, 300, false, [](std::uint32_t, std::uint32_t) { return 0u; });
    // Cutting the file in half leaves the IDAT data truncated and drops IEND.
    png.resize(png.size() / 2);
    // A truncated file must still raise the imaging layer's error type, not a codec's own
    // exception or a partial picture.
    EXPECT_THROW(DecodeImageScaled(png, 50, 50), EImageError);
    Bytes jpeg = EncodeImage(Quadrants(300, 300), ImageFileFormat::Jpeg);
    jpeg.resize(jpeg.size() / 2);
    EXPECT_THROW(DecodeImageScaled(jpeg, 50, 50), EImageError);
}

}  // namespace
}  // namespace tolvrek
