/*
 * Creates, reads and converts the BGRA bitmap. Creation fills every pixel with one colour. Pixel
 * access packs the four memory bytes into 0xAARRGGBB and back. The black-and-white conversion
 * rewrites the pixels in place and records a two-colour source layout that writers can keep.
 */
#include "platform/imaging/bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace tolvrek {

Bitmap Bitmap::Create(int width, int height, std::uint32_t argb) {
    if (width <= 0 || height <= 0) imaging::Fail("Bitmap", "the size must be above 0");
    imaging::CheckSize("Bitmap", width, height);
    Bitmap b;
    b.width = width;
    b.height = height;
    b.stride = width * 4;
    b.pixels.resize(static_cast<std::size_t>(b.stride) * height);
    // The colour is laid out in memory order; for example, 0xFF336699 becomes the bytes 99 66 33
    // FF.
    const std::uint8_t px[4] = {
        static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
        static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
    // When all four bytes are equal, as for 0xFFFFFFFF and 0, one memset fills the buffer. Any
    // other colour is copied pixel by pixel.
    if (argb == 0xFFFFFFFF || argb == 0) {
        std::memset(b.pixels.data(), argb & 0xFF, b.pixels.size());
    } else {
        for (std::size_t i = 0; i < b.pixels.size(); i += 4)
            std::memcpy(&b.pixels[i], px, 4);
    }
    return b;
}

std::uint32_t Bitmap::Pixel(int x, int y) const {
    // x must lie in [0, width) and y in [0, height); the address is computed without checking
    // them.
    const std::uint8_t* p = row(y) + x * 4;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void Bitmap::SetPixel(int x, int y, std::uint32_t argb) {
    std::uint8_t* p = row(y) + x * 4;
    p[0] = static_cast<std::uint8_t>(argb);
    p[1] = static_cast<std::uint8_t>(argb >> 8);
    p[2] = static_cast<std::uint8_t>(argb >> 16);
    p[3] = static_cast<std::uint8_t>(argb >> 24);
}

bool Bitmap::HasTransparency() const {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* r = row(y);
        // Only the width * 4 bytes of each row are looked at; bytes past them in the stride are
        // ignored.
        for (int x = 0; x < width; ++x)
            if (r[x * 4 + 3] != 255) return true;
    }
    return false;
}

void ConvertToBlackAndWhite(Bitmap& bitmap, int threshold) {
    for (int y = 0; y < bitmap.height; ++y) {
        std::uint8_t* r = bitmap.row(y);
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint8_t* p = r + x * 4;
            const int a = p[3];
            // Over white: c' = c * a + 255 * (255 - a), all scaled by 255.
            const int blue = (p[0] * a + 255 * (255 - a)) / 255;
            const int green = (p[1] * a + 255 * (255 - a)) / 255;
            const int red = (p[2] * a + 255 * (255 - a)) / 255;
            // For example, opaque pure red gives 255 * 299 / 1000 = 76, below the default 128, so
            // it turns black. Black at alpha 128 blends to 127 and also turns black.
            const int luma = (red * 299 + green * 587 + blue * 114) / 1000;
            const std::uint8_t v = luma < threshold ? 0 : 255;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    // The result is recorded as a 1-bit palette of opaque black, then opaque white.
    bitmap.source_bits_per_pixel = 1;
    bitmap.source_has_alpha = false;
    bitmap.source_palette = {0xFF000000, 0xFFFFFFFF};
}

}  // namespace tolvrek
