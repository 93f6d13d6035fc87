// WebP through libwebp (lossless by default, so a round trip keeps every pixel).
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {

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
