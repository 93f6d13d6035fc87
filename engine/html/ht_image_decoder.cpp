/*
 * Reads picture sizes and formats from header bytes, and decodes pixels through the imaging layer
 * behind the IHtImageDecoder interface. SniffImageFormat names the format from the first bytes,
 * and Probe branches on it: PNG, GIF, JPEG and BMP sizes are read in place, and any other format
 * falls back to a full decode. One process-wide decoder instance, guarded by a mutex, is handed
 * out and can be replaced.
 */
#include "engine/html/ht_image_decoder.h"

#include "platform/imaging/image_codecs.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tolvrek {
namespace {

// Big-endian 32-bit read; the caller must have checked that at + 3 is in range.
std::uint32_t Be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
           (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

// Walks the marker segments after the SOI marker until a start-of-frame segment, which holds the
// height and then the width as big-endian 16-bit values.
bool ProbeJpegSize(std::span<const std::uint8_t> d, THtImage& info) {
    std::size_t at = 2;
    // Keeps at + 8 in range, the furthest byte a start-of-frame read touches.
    while (at + 9 < d.size()) {
        if (d[at] != 0xFF) {
            ++at;
            continue;
        }
        std::uint8_t marker = d[at + 1];
        // A run of 0xFF bytes is fill before a marker, so each extra one is skipped on its own.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            info.Height = (d[at + 5] << 8) | d[at + 6];
            info.Width = (d[at + 7] << 8) | d[at + 8];
            return info.Width > 0 && info.Height > 0;
        }
        // A segment's length counts its own two length bytes but not the marker, so length bytes
        // 0x00 0x10 move at by 2 + 16 = 18.
        at += 2 + ((d[at + 2] << 8) | d[at + 3]);
    }
    return false;
}

// GIF: more than one image block makes it animated.
bool GifIsAnimated(std::span<const std::uint8_t> d) {
    // Counts 0x21 0xF9 byte pairs past the 13-byte header and logical screen descriptor.
    std::size_t images = 0;
    for (std::size_t i = 13; i + 1 < d.size(); ++i)
        if (d[i] == 0x21 && d[i + 1] == 0xF9) ++images;  // graphic control blocks
    return images > 1;
}

class TLibraryImageDecoder final : public IHtImageDecoder {
  public:
    bool Probe(std::span<const std::uint8_t> d, THtImage& info) const override {
        info.Format = SniffImageFormat(d);
        info.Animated = false;
        switch (info.Format) {
            case THtImageFormat::Png:
                if (d.size() < 24) return false;
                // The IHDR chunk puts the width at byte 16 and the height at byte 20, so the bytes
                // 00 00 01 E0 at 16 give a width of 480.
                info.Width = int(Be32(d, 16));
                info.Height = int(Be32(d, 20));
                return info.Width > 0 && info.Height > 0;
            case THtImageFormat::Gif:
                // The little-endian screen size at bytes 6–9; sniffing as GIF already required at
                // least 10 bytes.
                info.Width = d[6] | (d[7] << 8);
                info.Height = d[8] | (d[9] << 8);
                info.Animated = GifIsAnimated(d);
                return info.Width > 0 && info.Height > 0;
            case THtImageFormat::Jpeg:
                return ProbeJpegSize(d, info);
            case THtImageFormat::Bmp:
                if (d.size() < 26) return false;
                info.Width = d[18] | (d[19] << 8) | (d[20] << 16) | (d[21] << 24);
                // A negative BMP height marks rows stored top-down, so only its magnitude is the
                // size.
                info.Height = std::abs(int(d[22] | (d[23] << 8) | (d[24] << 16) | (d[25] << 24)));
                return info.Width > 0 && info.Height > 0;
            default:
                // TIFF, WebP and unrecognised bytes have no header reader here, so their size
                // comes from a full decode at native width.
                return ProbeThroughImaging(d, info);
        }
    }

    // A page is at most 2480 pixels wide at 300 dpi; pictures are never decoded
    // wider than that, so a huge picture never exists at full size in memory.
    static constexpr int kMaxDecodedWidth = 2480;

    bool Decode(std::span<const std::uint8_t> d, THtBitmap32& out) const override {
        return DecodeThroughImaging(d, out, kMaxDecodedWidth);
    }

  private:
    // Pixels come from the imaging layer, the program's one set of codecs; the probe
    // above reads only headers, so laying out never decodes a picture.
    static bool DecodeThroughImaging(std::span<const std::uint8_t> d, THtBitmap32& out,
                                     int max_width = 0) {
        try {
            const Bitmap bitmap =
                max_width > 0 ? DecodeImageScaled(d, max_width, 0) : DecodeImage(d);
            out.Width = bitmap.width;
            out.Height = bitmap.height;
            // Copies into the row-major layout of THtBitmap32, one pixel at a time.
            out.Pixels.resize(std::size_t(bitmap.width) * bitmap.height);
            for (int y = 0; y < bitmap.height; ++y)
                for (int x = 0; x < bitmap.width; ++x)
                    out.Pixels[std::size_t(y) * bitmap.width + x] = bitmap.Pixel(x, y);
            return true;
        } catch (const EImageError&) {
            // On failure the output is reset to an empty bitmap, not left half-filled.
            out = {};
            return false;
        }
    }

    static bool ProbeThroughImaging(std::span<const std::uint8_t> d, THtImage& info) {
        THtBitmap32 decoded;
        if (!DecodeThroughImaging(d, decoded)) return false;
        info.Width = decoded.Width;
        info.Height = decoded.Height;
        return info.Width > 0 && info.Height > 0;
    }
};

std::mutex g_decoder_mutex;
std::shared_ptr<const IHtImageDecoder> g_decoder;

}  // namespace

THtImageFormat SniffImageFormat(std::span<const std::uint8_t> d) {
    auto starts = [&](const char* magic, std::size_t n) {
        return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return THtImageFormat::Png;
    if (d.size() >= 10 && (starts("GIF87a", 6) || starts("GIF89a", 6))) return THtImageFormat::Gif;
    if (starts("\xFF\xD8\xFF", 3)) return THtImageFormat::Jpeg;
    if (starts("BM", 2) && d.size() >= 26) return THtImageFormat::Bmp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return THtImageFormat::Tiff;
    if (d.size() >= 12 && starts("RIFF", 4) && std::memcmp(d.data() + 8, "WEBP", 4) == 0)
        return THtImageFormat::Webp;
    return THtImageFormat::Unknown;
}

std::shared_ptr<const IHtImageDecoder> MakeLibraryImageDecoder() {
    return std::make_shared<TLibraryImageDecoder>();
}

std::shared_ptr<const IHtImageDecoder> HtImageDecoder() {
    std::lock_guard lock(g_decoder_mutex);
    // Creating the default lazily also means that after SetHtImageDecoder(nullptr), the next call
    // builds a fresh default decoder.
    if (!g_decoder) g_decoder = MakeLibraryImageDecoder();
    // The shared_ptr copy keeps the returned decoder alive even if another thread replaces it
    // later.
    return g_decoder;
}

void SetHtImageDecoder(std::shared_ptr<const IHtImageDecoder> decoder) {
    std::lock_guard lock(g_decoder_mutex);
    g_decoder = std::move(decoder);
}

}  // namespace tolvrek
