// Picture decoding for the engine, behind a small interface. The default decoder reads
// sizes from the headers itself and decodes pixels through the imaging layer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/html/ht_records.h"

namespace tolvrek {

// 32 bits per pixel, rows top-down, each pixel 0xAARRGGBB (not premultiplied).
struct THtBitmap32 {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
};

class IHtImageDecoder {
  public:
    virtual ~IHtImageDecoder() = default;
    // Format, size and animation of encoded bytes without decoding the pixels;
    // false when the bytes are no picture the decoder knows.
    virtual bool Probe(std::span<const std::uint8_t> data, THtImage& info) const = 0;
    // Decodes the first frame; false on any error.
    virtual bool Decode(std::span<const std::uint8_t> data, THtBitmap32& out) const = 0;
};

// The format named by the first bytes.
THtImageFormat SniffImageFormat(std::span<const std::uint8_t> data);

// The decoder the engine uses; replaceable (nullptr restores the default).
std::shared_ptr<const IHtImageDecoder> HtImageDecoder();
void SetHtImageDecoder(std::shared_ptr<const IHtImageDecoder> decoder);

// The default decoder.
std::shared_ptr<const IHtImageDecoder> MakeLibraryImageDecoder();

}  // namespace tolvrek
