// Every image decoder and the metafile reader on arbitrary bytes: they must fail
// with EImageError, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const int frames = tolvrek::ImageFrameCount(bytes);
        for (int i = 0; i < frames && i < 4; ++i)
            tolvrek::DecodeImage(bytes, i);
    } catch (const tolvrek::EImageError&) {
    }
    try {
        tolvrek::DecodeMetafile(bytes);
    } catch (const tolvrek::EImageError&) {
    }
    return 0;
}
