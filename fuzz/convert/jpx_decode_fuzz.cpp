// The JPEG 2000 decoder on arbitrary bytes: it must fail with EImageError or give a
// picture of the size the header claims, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "convert/jpx_decoder.h"
#include "platform/imaging/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tolvrek::Bitmap b = tolvrek::DecodeJpx(std::span<const std::uint8_t>(data, size));
        if (b.empty() || b.pixels.size() < std::size_t(b.stride) * b.height) std::abort();
    } catch (const tolvrek::EImageError&) {
    }
    return 0;
}
