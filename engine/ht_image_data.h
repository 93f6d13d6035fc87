// The picture and byte types the engine hands to its image converter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

using THtBytes = std::vector<std::uint8_t>;
using TBytesArray = std::vector<THtBytes>;

// A pixel buffer: rows top-down, each Stride bytes (whole 32-bit words, as the
// encoders expect), pixels in the little-endian layouts of the usual bitmap formats
// (24 bits: blue, green, red; 32 bits: blue, green, red, alpha; 16 bits: RGB 555;
// 48 bits: 16-bit blue, green, red; 1, 4 and 8 bits: palette indices, high bits
// first).
struct THtBitmapData {
    int Width = 0, Height = 0;
    int BitsPerPixel = 0;
    int Stride = 0;
    THtBytes Pixels;

    static int StrideFor(int width, int bits_per_pixel) {
        return int(((std::int64_t(width) * bits_per_pixel + 31) / 32) * 4);
    }
    // A zero-filled buffer of the given size and depth.
    static THtBitmapData Create(int width, int height, int bits_per_pixel) {
        THtBitmapData b;
        b.Width = width;
        b.Height = height;
        b.BitsPerPixel = bits_per_pixel;
        b.Stride = StrideFor(width, bits_per_pixel);
        b.Pixels.assign(std::size_t(b.Stride) * std::size_t(height), 0);
        return b;
    }
    void Clear() { *this = THtBitmapData(); }
    bool Empty() const { return Width <= 0 || Height <= 0 || Pixels.empty(); }
};

// Answers a picture address of a document with the picture's bytes (empty: none).
using THtGetImageData = std::function<THtBytes(const String& address)>;

// The canvas kinds the image converter draws with. Both paint through the same
// raster renderer; each names its recording canvas (see THtCanvasKind).
enum class THtCanvasClass { THtCanvasDX, THtCanvasGDI };

// A named decoder of the document converter: replaces the bytes with a picture the
// engine reads; false leaves them alone.
using THtBytesDecoder = std::function<bool(THtBytes& bytes)>;

}  // namespace tolvrek
