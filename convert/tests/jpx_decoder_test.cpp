/*
 * Encodes small lossless JPEG 2000 pictures with EncodeJ2 and decodes them with DecodeJpx or
 * DecodeJpxToPng. Each pixel, packed as alpha, red, green and blue from the top byte down, is
 * compared with the function that made it.
 */
#include "convert/jpx_decoder.h"

#include <gtest/gtest.h>

#include "convert/tests/jpx_test_pictures.h"
#include "platform/imaging/image_codecs.h"

namespace tolvrek {
namespace {

// Sample patterns for 8-bit and 16-bit components: the modulus keeps each value within its
// precision, and the component term makes the channels of one pixel differ.
int Colour(int x, int y, int c) {
    return (x * 40 + y * 7 + c * 90) % 256;
}
int Wide(int x, int y, int c) {
    return (x * 9000 + y * 300 + c * 1000) % 65536;
}

TEST(JpxDecoder, ReadsJp2AndJ2kLosslessly) {
    struct Case {
        const char* name;
        OPJ_CODEC_FORMAT format;
        int comps;
    } cases[] = {{"jp2 rgb", OPJ_CODEC_JP2, 3},
                 {"j2k rgb", OPJ_CODEC_J2K, 3},
                 {"jp2 grey", OPJ_CODEC_JP2, 1},
                 {"jp2 rgba", OPJ_CODEC_JP2, 4},
                 {"j2k grey+alpha", OPJ_CODEC_J2K, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jp = EncodeJ2(c.format, 7, 5, c.comps, 8, Colour);
        Bitmap b = DecodeJpx(jp);
        ASSERT_EQ(b.width, 7);
        ASSERT_EQ(b.height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const std::uint32_t p = b.Pixel(x, y);
                const int r = Colour(x, y, 0);
                // With one or two components the picture is grey, so green and blue repeat red.
                // The second or fourth component is alpha, and a picture without one gets alpha
                // 255.
                const int g = c.comps >= 3 ? Colour(x, y, 1) : r;
                const int bl = c.comps >= 3 ? Colour(x, y, 2) : r;
                const int a = c.comps == 2 || c.comps == 4 ? Colour(x, y, c.comps - 1) : 255;
                EXPECT_EQ(p, std::uint32_t(a) << 24 | std::uint32_t(r) << 16 |
                                 std::uint32_t(g) << 8 | std::uint32_t(bl))
                    << x << "," << y;
            }
    }
}

TEST(JpxDecoder, ScalesSixteenBitSamples) {
    Bytes jp = EncodeJ2(OPJ_CODEC_JP2, 4, 3, 3, 16, Wide);
    Bitmap b = DecodeJpx(jp);
    ASSERT_EQ(b.width, 4);
    const std::uint32_t p = b.Pixel(2, 1);
    // The expected 16-bit to 8-bit scaling rounds to nearest: Wide(2,1,0) is 18300, and (18300*255
    // + 32767)/65535 gives 71.
    EXPECT_EQ((p >> 16) & 255, std::uint32_t((Wide(2, 1, 0) * 255 + 32767) / 65535));
    EXPECT_EQ(p & 255, std::uint32_t((Wide(2, 1, 2) * 255 + 32767) / 65535));
}

TEST(JpxDecoder, TurnsBytesIntoPngOrLeavesThem) {
    Bytes jp = EncodeJ2(OPJ_CODEC_J2K, 6, 4, 3, 8, Colour);
    Bytes bytes = jp;
    ASSERT_TRUE(DecodeJpxToPng(bytes));
    ASSERT_EQ(DetectImageFormat(bytes), ImageFileFormat::Png);
    Bitmap b = DecodeImage(bytes);
    EXPECT_EQ(b.width, 6);
    EXPECT_EQ(b.Pixel(3, 2) & 0xFFFFFF,
              std::uint32_t(Colour(3, 2, 0) << 16 | Colour(3, 2, 1) << 8 | Colour(3, 2, 2)));

    // Damaged input: a clear error, and the "JPX" decoder leaves the bytes alone.
    Bytes cut(jp.begin(), jp.begin() + jp.size() / 3);
    Bytes garbage = {0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3};
    Bytes other = {'G', 'I', 'F', '8', '9', 'a'};
    // Each bad input, the empty one included, must make DecodeJpx throw, and DecodeJpxToPng must
    // return false and leave the bytes unchanged.
    for (const Bytes& bad : {cut, garbage, other, Bytes()}) {
        EXPECT_THROW(DecodeJpx(bad), EImageError);
        Bytes copy = bad;
        EXPECT_FALSE(DecodeJpxToPng(copy));
        EXPECT_EQ(copy, bad);
    }
}

}  // namespace
}  // namespace tolvrek
