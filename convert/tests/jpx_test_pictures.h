// JPEG 2000 pictures for tests, made with OpenJPEG's own encoder.
#pragma once

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// A lossless JPEG 2000 picture made with OpenJPEG's own encoder: components of
// `precision` bits, sample value given per pixel and component.
inline Bytes EncodeJ2(OPJ_CODEC_FORMAT format, int width, int height, int comps, int precision,
                      int (*sample)(int x, int y, int c)) {
    // Every component spans the whole picture with no subsampling and holds unsigned samples of
    // the given precision; memset clears the fields that are not set here.
    std::vector<opj_image_cmptparm_t> params(comps);
    for (auto& p : params) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = precision;
        p.sgnd = 0;
    }
    // Pictures with three or more components are tagged sRGB, and those with fewer are tagged
    // grey.
    opj_image_t* image =
        opj_image_create(comps, params.data(), comps >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = width;
    image->y1 = height;
    // With two or four components the last one is flagged as alpha, which the decoder test expects
    // back as the alpha byte.
    if (comps == 2 || comps == 4) image->comps[comps - 1].alpha = 1;
    for (int c = 0; c < comps; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->comps[c].data[y * width + x] = sample(x, y, c);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    // The multiple component transform is turned on only for colour pictures, because it needs
    // three components.
    cp.tcp_mct = comps >= 3 ? 1 : 0;
    cp.numresolution = 2;  // small pictures allow only few resolution levels
    opj_codec_t* codec = opj_create_compress(format);
    EXPECT_TRUE(opj_setup_encoder(codec, &cp, image));
    struct Sink {
        Bytes bytes;
        std::size_t pos = 0;
    } sink;
    // An output stream with a 64 KiB buffer; the callbacks below send its bytes into the Sink in
    // memory rather than to a file.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* buf, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(u);
        // A seek can move pos back, so a write overwrites what is already there and grows the
        // vector only when it reaches past the end.
        if (s->bytes.size() < s->pos + n) s->bytes.resize(s->pos + n);
        std::memcpy(s->bytes.data() + s->pos, buf, n);
        s->pos += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        // A skip only moves pos; the gap is filled in when a later write reaches past it.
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
    // On failure the result is empty, and the EXPECT_TRUE above has already failed the test.
    return ok ? sink.bytes : Bytes();
}

}  // namespace tolvrek
