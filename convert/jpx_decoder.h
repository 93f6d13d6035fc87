// JPEG 2000 pictures (a JP2 file or a bare J2K codestream) decoded over OpenJPEG.
// The engine asks its document converter for the decoder named "JPX"; the decoder
// turns the bytes into PNG bytes, which every other part of the engine reads.
#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/bitmap.h"
#include "platform/sys/text.h"

namespace tolvrek {

// The picture held by JPEG 2000 bytes. Grey, grey with alpha, RGB and RGBA pictures
// of any sample depth up to 16 bits are read (samples are scaled to 8 bits;
// sub-sampled chroma is spread over its pixels). Damaged or unsupported input raises
// EImageError.
Bitmap DecodeJpx(std::span<const std::uint8_t> data);

// The "JPX" decoder of the document converter: replaces JPEG 2000 bytes with PNG
// bytes of the same picture; false (bytes untouched) when they cannot be read.
bool DecodeJpxToPng(Bytes& bytes);

}  // namespace tolvrek
