// BMP is read and written directly: BITMAPINFOHEADER and its V4/V5 successors,
// 1/4/8-bit palettes, 16/24/32 bits with or without bit-field masks; no RLE.
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {
namespace {

// Little-endian readers. The caller must make sure the bytes from `at` lie inside the span.
std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
    return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
           std::uint32_t{d[at + 3]} << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Scales a masked channel to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // shift is the position of the lowest set bit, and bits is the length of the run of set bits
    // above it. For example, 0x7C00 gives shift 10 and bits 5; a zero mask leaves both at 0.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    std::uint8_t Get(std::uint32_t v) const {
        if (!mask) return 255;
        const std::uint32_t c = (v & mask) >> shift;
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        // Channels of 8 bits or more keep their top 8 bits. Narrower ones are scaled so their
        // maximum maps to 255: a 5-bit value of 16 gives 16 * 255 / 31 = 131. A zero mask reads as
        // 255.
        return static_cast<std::uint8_t>(bits >= 8 ? c >> (bits - 8) : c * 255 / max);
    }
};

// The fields of the file and info headers that decoding needs.
struct BmpHeader {
    std::uint32_t data_offset = 0;
    std::uint32_t header_size = 0;
    std::int32_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    int bpp = 0;
    std::uint32_t compression = 0;
    std::size_t row_bytes = 0;
};

BmpHeader ReadBmpHeader(std::span<const std::uint8_t> d) {
    // 26 bytes cover the file header and the info fields up to the height.
    if (d.size() < 26) Fail("BMP", "the file is truncated");
    BmpHeader h;
    h.data_offset = U32(d, 10);
    h.header_size = U32(d, 14);
    // This size check comes before the bit depth (offset 28) and compression (offset 30) are read.
    // It proves that at least 54 bytes are present.
    if (h.header_size < 40 || h.header_size > 124 || 14 + std::size_t{h.header_size} > d.size())
        Fail("BMP",
             h.header_size == 12 ? "OS/2 bitmaps are not supported" : "the header is damaged");
    h.width = static_cast<std::int32_t>(U32(d, 18));
    const std::int32_t h_raw = static_cast<std::int32_t>(U32(d, 22));
    h.bpp = U16(d, 28);
    h.compression = U32(d, 30);
    // INT32_MIN is rejected as damaged.
    if (h_raw == INT32_MIN) Fail("BMP", "the header is damaged");
    // A negative height marks rows stored top to bottom; otherwise the last row comes first.
    h.top_down = h_raw < 0;
    h.height = h.top_down ? -static_cast<std::int64_t>(h_raw) : h_raw;
    CheckSize("BMP", h.width, h.height);
    // Only 0 and the bit-field forms 3 and 6 are accepted.
    if (h.compression != 0 && h.compression != 3 && h.compression != 6)
        Fail("BMP", "compression " + std::to_string(h.compression) + " is not supported");
    const int bpp = h.bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Fail("BMP", "unsupported bit depth " + std::to_string(bpp));
    // Rows are padded to whole 32-bit words. For example, width 3 at 24 bits gives (72 + 31) / 32
    // = 3 words, so 12 bytes hold 9 bytes of pixels.
    h.row_bytes = ((static_cast<std::size_t>(h.width) * bpp + 31) / 32) * 4;
    return h;
}

// Red, green, blue and alpha masks: the bit fields when the file has them, else the
// defaults of 16 and 32 bits (no alpha).
struct BmpMasks {
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool alpha = false;  // the file gives an alpha mask
};

BmpMasks ReadBmpMasks(std::span<const std::uint8_t> d, const BmpHeader& h) {
    BmpMasks m;
    // The default 16-bit masks are 5-5-5, and the 32-bit ones are 8-8-8 with the top byte unused.
    if (h.bpp == 16) m.masks[0] = 0x7C00, m.masks[1] = 0x03E0, m.masks[2] = 0x001F;
    if (h.bpp == 32) m.masks[0] = 0xFF0000, m.masks[1] = 0xFF00, m.masks[2] = 0xFF;
    if (h.compression != 3 && h.compression != 6) return m;
    // The masks start right after the first 40 header bytes: inside V4/V5 headers, and after a
    // plain 40-byte header.
    std::size_t at = 14 + 40;
    // A fourth, alpha mask is read for compression 6 or when the header holds one (56 bytes or
    // more).
    const int n = h.compression == 6 || h.header_size >= 56 ? 4 : 3;
    if (h.header_size == 40) {
        if (at + 4 * 3 > d.size()) Fail("BMP", "the file is truncated");
    } else if (h.header_size < 52) {
        Fail("BMP", "the header is damaged");
    }
    // The loop also stops at the end of the data, so fewer than four masks may be read.
    for (int i = 0; i < n && at + 4 <= d.size(); ++i, at += 4)
        m.masks[i] = U32(d, at);
    m.alpha = m.masks[3] != 0;
    return m;
}

std::vector<std::uint32_t> ReadBmpPalette(std::span<const std::uint8_t> d, const BmpHeader& h) {
    std::vector<std::uint32_t> palette;
    if (h.bpp > 8) return palette;
    // The colour count sits at offset 46. A value of 0, or more than the depth allows, means the
    // full 2^bpp, for example 256 entries at 8 bits.
    std::uint32_t colors = U32(d, 46);
    if (colors == 0 || colors > (1u << h.bpp)) colors = 1u << h.bpp;
    const std::size_t at = 14 + h.header_size;
    if (at + colors * 4 > d.size()) Fail("BMP", "the palette is truncated");
    for (std::uint32_t i = 0; i < colors; ++i)
        palette.push_back(0xFF000000u | (U32(d, at + i * 4) & 0xFFFFFF));
    return palette;
}

// Turns one row of the file into BGRA; true when some pixel is not opaque.
class BmpRowDecoder {
  public:
    // Holds references to the header and palette, so both must outlive the decoder, as DecodeBmp's
    // locals do.
    BmpRowDecoder(const BmpHeader& h, const BmpMasks& m, const std::vector<std::uint32_t>& palette)
        : h_(h),
          palette_(palette),
          masked_alpha_(m.alpha),
          red_(m.masks[0]),
          green_(m.masks[1]),
          blue_(m.masks[2]),
          alpha_(m.masks[3]) {}

    bool Decode(const std::uint8_t* src, std::uint8_t* dst) const {
        bool any_alpha = false;
        for (int x = 0; x < h_.width; ++x, dst += 4) {
            const std::uint32_t argb = Pixel(src, x);
            if ((argb >> 24) != 255) any_alpha = true;
            dst[0] = static_cast<std::uint8_t>(argb);
            dst[1] = static_cast<std::uint8_t>(argb >> 8);
            dst[2] = static_cast<std::uint8_t>(argb >> 16);
            dst[3] = static_cast<std::uint8_t>(argb >> 24);
        }
        return any_alpha;
    }

  private:
    std::uint32_t Pixel(const std::uint8_t* src, int x) const {
        const int bpp = h_.bpp;
        if (bpp <= 8) {
            // Packed pixels put the leftmost one in the high bits. At 4 bits, x = 3 reads byte 1
            // with shift 8 - 4 * 2 = 0, which is the low nibble.
            const int per_byte = 8 / bpp;
            const int byte = src[x / per_byte];
            const int shift = 8 - bpp * (x % per_byte + 1);
            const std::uint32_t index = (byte >> shift) & ((1 << bpp) - 1);
            // An index past the palette gives opaque black.
            return index < palette_.size() ? palette_[index] : 0xFF000000;
        }
        if (bpp == 24) {
            const std::uint8_t* p = src + x * 3;
            // 24-bit pixels are stored as blue, green, red and are always opaque.
            return 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        }
        // The span covers the padded row, so the reads stay within row_bytes.
        const std::uint32_t v = bpp == 16 ? U16(std::span(src, h_.row_bytes), x * 2)
                                          : U32(std::span(src, h_.row_bytes), x * 4);
        std::uint8_t a = masked_alpha_ ? alpha_.Get(v) : 255;
        // Plain 32-bit rows keep their fourth byte; use it as alpha when some
        // pixel sets it (files written with "alpha in the padding byte").
        if (bpp == 32 && !masked_alpha_ && h_.compression == 0)
            a = static_cast<std::uint8_t>(v >> 24);
        return std::uint32_t{a} << 24 | std::uint32_t{red_.Get(v)} << 16 |
               std::uint32_t{green_.Get(v)} << 8 | blue_.Get(v);
    }

    const BmpHeader& h_;
    const std::vector<std::uint32_t>& palette_;
    bool masked_alpha_;
    Channel red_, green_, blue_, alpha_;
};

// An all-zero fourth byte means "no alpha", not "invisible": such a bitmap is made
// opaque. True when it was.
bool OpaqueWhenAlphaAllZero(Bitmap& b) {
    // Only width * 4 bytes per row are checked. The bitmap comes from Create, whose stride is
    // exactly width * 4, so the next loop touches only alpha bytes.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.row(y)[x * 4 + 3] != 0) return false;
    for (std::size_t i = 3; i < b.pixels.size(); i += 4)
        b.pixels[i] = 255;
    return true;
}

}  // namespace

Bitmap DecodeBmp(std::span<const std::uint8_t> d) {
    const BmpHeader h = ReadBmpHeader(d);
    const BmpMasks masks = ReadBmpMasks(d, h);
    const std::vector<std::uint32_t> palette = ReadBmpPalette(d, h);
    // data_offset is checked first so the subtraction cannot wrap. Then all rows of row_bytes must
    // fit after it.
    if (h.data_offset > d.size() || h.row_bytes * h.height > d.size() - h.data_offset)
        Fail("BMP", "the pixel data is truncated");

    // Create applies the size limits again and rejects a width of 0 or less.
    Bitmap b = Bitmap::Create(h.width, static_cast<int>(h.height));
    const std::uint32_t ppm_x = U32(d, 38), ppm_y = U32(d, 42);
    // Pixels per metre to dots per inch: 3780 * 0.0254 = 96.01.
    b.dpi_x = ppm_x * 0.0254;
    b.dpi_y = ppm_y * 0.0254;
    b.source_bits_per_pixel = h.bpp;
    b.source_palette = palette;
    const BmpRowDecoder rows(h, masks, palette);
    bool any_alpha = false;
    for (std::int64_t y = 0; y < h.height; ++y) {
        // Top-down files map output row y to file row y. Bottom-up files map it to file row height
        // - 1 - y.
        const std::size_t row = static_cast<std::size_t>(h.top_down ? y : h.height - 1 - y);
        if (rows.Decode(d.data() + h.data_offset + h.row_bytes * row, b.row(static_cast<int>(y))))
            any_alpha = true;
    }
    // A plain 32-bit file whose fourth byte is 0 everywhere is made opaque and does not count as
    // having alpha.
    if (h.bpp == 32 && !masks.alpha && h.compression == 0 && OpaqueWhenAlphaAllZero(b))
        any_alpha = false;
    b.source_has_alpha = any_alpha;
    return b;
}

Bytes EncodeBmp(const Bitmap& bitmap, const ImageWriteOptions& options) {
    // Only 1, 4, 8, 24 and 32 bits can be written; 16 bits is refused.
    const int bpp = ChooseBits(bitmap, options, true);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        Fail("BMP", "cannot write " + std::to_string(bpp) + " bits per pixel");
    const int w = bitmap.width, h = bitmap.height;
    const std::size_t row_bytes = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    Indexed indexed;
    // Depths of 8 bits and less write palette indices, with at most 2^bpp colours.
    if (bpp <= 8) indexed = ToIndexed(bitmap, 1 << bpp, options.palette);
    const std::uint32_t header = bpp == 32 ? 108 : 40;  // V4 header carries the alpha mask
    const std::uint32_t palette_bytes = static_cast<std::uint32_t>(indexed.palette.size() * 4);
    // Pixel data starts after the 14-byte file header, the info header and the palette.
    const std::uint32_t offset = 14 + header + palette_bytes;
    Bytes out;
    out.reserve(offset + row_bytes * h);
    out.push_back('B');
    out.push_back('M');
    // File size, then a zero word for the two reserved fields, then the pixel offset.
    Put32(out, static_cast<std::uint32_t>(offset + row_bytes * h));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, header);
    Put32(out, static_cast<std::uint32_t>(w));
    // The height is positive, so the rows below are written bottom-up.
    Put32(out, static_cast<std::uint32_t>(h));
    // One plane, the depth, compression 3 (bit fields) for 32 bits or 0 otherwise, then the pixel
    // data size.
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bpp));
    Put32(out, bpp == 32 ? 3 : 0);
    Put32(out, static_cast<std::uint32_t>(row_bytes * h));
    // Dots per inch back to pixels per metre, rounded: 96 / 0.0254 + 0.5 gives 3780.
    Put32(out, static_cast<std::uint32_t>(DpiOr(options.dpi_x, bitmap.dpi_x) / 0.0254 + 0.5));
    Put32(out, static_cast<std::uint32_t>(DpiOr(options.dpi_y, bitmap.dpi_y) / 0.0254 + 0.5));
    // Colours used is the palette size; important colours is 0.
    Put32(out, static_cast<std::uint32_t>(indexed.palette.size()));
    Put32(out, 0);
    if (header == 108) {
        // These masks match the bitmap's BGRA byte order, with alpha in the top byte.
        Put32(out, 0x00FF0000);
        Put32(out, 0x0000FF00);
        Put32(out, 0x000000FF);
        Put32(out, 0xFF000000);
        Put32(out, 0x73524742);  // "sRGB"
        for (int i = 0; i < 12; ++i)
            Put32(out, 0);  // end points and gamma, unused with sRGB
    }
    // Each entry is written as the bytes blue, green, red, 0.
    for (std::uint32_t c : indexed.palette)
        Put32(out, c & 0xFFFFFF);
    for (int y = h - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        // The row is zero-filled first. This supplies the padding and lets packed indices be ORed
        // in.
        out.resize(start + row_bytes, 0);
        std::uint8_t* dst = out.data() + start;
        const std::uint8_t* src = bitmap.row(y);
        if (bpp <= 8) {
            // Indices are one byte per pixel, width bytes per row, packed leftmost-high as the
            // decoder reads them.
            const std::uint8_t* idx = indexed.indices.data() + static_cast<std::size_t>(y) * w;
            const int per_byte = 8 / bpp;
            for (int x = 0; x < w; ++x)
                dst[x / per_byte] |=
                    static_cast<std::uint8_t>(idx[x] << (8 - bpp * (x % per_byte + 1)));
        } else if (bpp == 24) {
            for (int x = 0; x < w; ++x)
                std::memcpy(dst + x * 3, src + x * 4, 3);
        } else {
            // 32-bit rows copy the BGRA bytes unchanged, which matches the masks in the header.
            std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        }
    }
    return out;
}

}  // namespace tolvrek::imaging
