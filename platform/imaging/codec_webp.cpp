// WebP through libwebp (lossless by default, so a round trip keeps every pixel).
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {

// Reads the header first so the size is checked before the bitmap is allocated, then decodes
// straight into the bitmap's own buffer as BGRA with its stride. A header or a body that libwebp
// rejects both end in the same damaged-file error.
Bitmap DecodeWebp(std::span<const std::uint8_t> data) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        Fail("WebP", "the file is damaged");
    CheckSize("WebP", features.width, features.height);
    Bitmap b = Bitmap::Create(features.width, features.height);
    if (!WebPDecodeBGRAInto(data.data(), data.size(), b.pixels.data(), b.pixels.size(), b.stride))
        Fail("WebP", "the file is damaged");
    b.source_bits_per_pixel = features.has_alpha ? 32 : 24;
    b.source_has_alpha = features.has_alpha;
    return b;
}

Bitmap DecodeWebpReduced(std::span<const std::uint8_t> data, int max_width, int max_height) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Fail("WebP", "the decoder cannot start");
    if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK)
        Fail("WebP", "the file is damaged");
    const int w = config.input.width, h = config.input.height;
    const int factor = ImageReductionFactor(w, h, max_width, max_height);
    // A factor of 1 needs no scaling, so the plain decoder runs instead and reads the header
    // again.
    if (factor <= 1) return DecodeWebp(data);
    // libwebp scales while decoding, so the full-size picture is never held.
    Bitmap b = Bitmap::Create(std::max(1, (w + factor - 1) / factor), std::max(1, (h + factor - 1) / factor));
    config.options.use_scaling = 1;
    config.options.scaled_width = b.width;
    config.options.scaled_height = b.height;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = b.pixels.data();
    config.output.u.RGBA.stride = b.stride;
    config.output.u.RGBA.size = b.pixels.size();
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    // This call comes before the status check, so it also runs on failure; because the memory is
    // marked external, the pixels stay in the bitmap.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) Fail("WebP", "the file is damaged");
    b.source_bits_per_pixel = config.input.has_alpha ? 32 : 24;
    b.source_has_alpha = config.input.has_alpha;
    return b;
}

// Lossless ignores webp_quality; lossy passes it as libwebp's float quality. The encoder allocates
// the output, so it is copied into Bytes and released with WebPFree on both the failing and the
// succeeding path.
Bytes EncodeWebp(const Bitmap& b, const ImageWriteOptions& options) {
    if (b.width > WEBP_MAX_DIMENSION || b.height > WEBP_MAX_DIMENSION)
        Fail("WebP", "the picture is too large for WebP");
    std::uint8_t* output = nullptr;
    const std::size_t size =
        options.webp_lossless
            ? WebPEncodeLosslessBGRA(b.pixels.data(), b.width, b.height, b.stride, &output)
            : WebPEncodeBGRA(b.pixels.data(), b.width, b.height, b.stride,
                             static_cast<float>(options.webp_quality), &output);
    if (size == 0) {
        WebPFree(output);
        Fail("WebP", "cannot encode");
    }
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

}  // namespace tolvrek::imaging
