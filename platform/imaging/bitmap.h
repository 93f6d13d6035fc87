// The one in-memory picture of the imaging layer: 32-bit BGRA pixels (blue, green,
// red, alpha bytes in memory order, straight alpha) in rows of `stride` bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvrek {

struct Bitmap {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width * 4
    std::vector<std::uint8_t> pixels;
    // Resolution in dots per inch; 0 when the file said nothing.
    double dpi_x = 0;
    double dpi_y = 0;
    // What the file held, for callers that keep the source's pixel layout when they
    // write again: bits per pixel (1, 4, 8, 16, 24, 32, 48, 64) and, for indexed
    // pictures, the palette as 0xAARRGGBB entries.
    int source_bits_per_pixel = 32;
    bool source_has_alpha = false;
    std::vector<std::uint32_t> source_palette;

    // An opaque white picture of the given size (stride width * 4). Sizes of 0 or
    // less, or pictures beyond 2^28 pixels, raise EImageError.
    static Bitmap Create(int width, int height, std::uint32_t argb = 0xFFFFFFFF);

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * stride;
    }
    // The pixel as 0xAARRGGBB.
    std::uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t argb);
    // True when some pixel is not fully opaque.
    bool HasTransparency() const;
};

// Threshold conversion to black and white: a pixel whose luminance
// (0.299 R + 0.587 G + 0.114 B) is below `threshold` becomes opaque black, every
// other pixel opaque white. Transparent pixels count as drawn over white.
void ConvertToBlackAndWhite(Bitmap& bitmap, int threshold = 128);

}  // namespace tolvrek
