#include "convert/jpx_decoder.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>

#include "platform/imaging/image_codecs.h"

namespace tolvrek {
namespace {

// A lossless JPEG 2000 picture made with OpenJPEG's own encoder: components of
// `precision` bits, sample value given per pixel and component.
Bytes EncodeJ2(OPJ_CODEC_FORMAT format, int width, int height, int comps, int precision,
               int (*sample)(int x, int y, int c)) {
    std::vector<opj_image_cmptparm_t> params(comps);
    for (auto& p : params) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = precision;
        p.sgnd = 0;
    }
    opj_image_t* image =
        opj_image_create(comps, params.data(), comps >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = width;
    image->y1 = height;
    if (comps == 2 || comps == 4) image->comps[comps - 1].alpha = 1;
    for (int c = 0; c < comps; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->comps[c].data[y * width + x] = sample(x, y, c);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_mct = comps >= 3 ? 1 : 0;
    cp.numresolution = 2;  // small pictures allow only few resolution levels
    opj_codec_t* codec = opj_create_compress(format);
    EXPECT_TRUE(opj_setup_encoder(codec, &cp, image));
    struct Sink {
        Bytes bytes;
        std::size_t pos = 0;
    } sink;
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* buf, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(u);
        if (s->bytes.size() < s->pos + n) s->bytes.resize(s->pos + n);
        std::memcpy(s->bytes.data() + s->pos, buf, n);
        s->pos += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        static_cast<Sink*>(u)->pos += n;
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T to, void* u) -> OPJ_BOOL {
        static_cast<Sink*>(u)->pos = std::size_t(to);
        return OPJ_TRUE;
    });
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    EXPECT_TRUE(ok);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? sink.bytes : Bytes();
}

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
    for (const Bytes& bad : {cut, garbage, other, Bytes()}) {
        EXPECT_THROW(DecodeJpx(bad), EImageError);
        Bytes copy = bad;
        EXPECT_FALSE(DecodeJpxToPng(copy));
        EXPECT_EQ(copy, bad);
    }
}

}  // namespace
}  // namespace tolvrek
