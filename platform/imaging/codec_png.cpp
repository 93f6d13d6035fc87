// PNG through libpng. libpng reports errors by longjmp, so the functions that call
// it construct every C++ object before setjmp and keep their state in one block.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {
namespace {

// libpng's callbacks share this state. It holds the input span and read position for decoding, the
// output vector for encoding, and the message OnError leaves for the caller.
struct PngIo {
    std::span<const std::uint8_t> in;
    std::size_t pos = 0;
    Bytes* out = nullptr;
    char error[200] = "";
};

// Keeps libpng's message, then jumps back to the setjmp in DecodeInto or EncodeInto. libpng's
// error handler must not return.
void OnError(png_structp png, png_const_charp message) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->error, sizeof io->error, "%s", message);
    png_longjmp(png, 1);
}
// Warnings are ignored.
void OnWarning(png_structp, png_const_charp) {}

void Read(png_structp png, png_bytep out, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // pos never passes in.size(), so the subtraction cannot wrap. A request beyond the end stops
    // decoding through png_error, and OnError records this message.
    if (n > io->in.size() - io->pos) png_error(png, "the file is truncated");
    std::memcpy(out, io->in.data() + io->pos, n);
    io->pos += n;
}
void Write(png_structp png, png_bytep data, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // Appends each chunk of output that libpng emits.
    io->out->insert(io->out->end(), data, data + n);
}
void Flush(png_structp) {}

// Built by the callers before setjmp runs, so a longjmp never skips a C++ constructor or
// destructor.
struct DecodeWork {
    Bitmap bitmap;
    // One pointer per row into bitmap.pixels, for png_read_image.
    std::vector<png_bytep> rows;
    // The file's PLTE as 0xAARRGGBB, with tRNS alpha; the callers move it into source_palette, and
    // it stays empty for non-palette files.
    std::vector<std::uint32_t> palette;
    std::string size_error;
    // Reduced decoding: the limits, one row of the file, and the reducer.
    int max_width = 0;
    int max_height = 0;
    std::vector<png_byte> row;
    std::optional<RowReducer> reducer;
};

// Reads the picture reduced by `factor`: rows of a plain file are averaged as they
// come; an interlaced file delivers its seven passes one after another, so each
// output pixel takes the one file pixel at its top left corner.
void ReadReduced(png_structp png, png_uint_32 w, png_uint_32 h, bool interlaced, int factor,
                 DecodeWork& work) {
    // After the transforms set in DecodeInto, every row arrives as 4 bytes of BGRA per pixel.
    work.row.resize(static_cast<std::size_t>(w) * 4);
    if (!interlaced) {
        // A plain file delivers full rows top to bottom, which is the order RowReducer expects.
        work.reducer.emplace(static_cast<int>(w), static_cast<int>(h), factor);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, work.row.data(), nullptr);
            work.reducer->AddRow(work.row.data());
        }
        work.bitmap = work.reducer->Finish();
        return;
    }
    // Ceiling division gives the same size RowReducer would: w = 10 with factor 4 gives 3.
    const int ow = static_cast<int>((w + factor - 1) / factor);
    const int oh = static_cast<int>((h + factor - 1) / factor);
    work.bitmap = Bitmap::Create(ow, oh, 0);
    // Without png_set_interlace_handling, each png_read_row returns one pass row of cols pixels;
    // the macros map it back to file coordinates.
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(w, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(h, pass);
        // A small picture can have empty passes, which carry no rows.
        if (cols == 0 || rows == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, work.row.data(), nullptr);
            const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(r, pass);
            // Only file pixels whose row and column are both multiples of factor are kept. Each
            // such pixel lies in exactly one pass, so each output pixel is written once. With
            // factor 2, file pixel (4, 6) goes to output (2, 3).
            if (y % factor != 0) continue;
            std::uint8_t* dst = work.bitmap.row(static_cast<int>(y / factor));
            for (png_uint_32 c = 0; c < cols; ++c) {
                const png_uint_32 x = PNG_COL_FROM_PASS_COL(c, pass);
                if (x % factor != 0) continue;
                std::memcpy(dst + (x / factor) * 4, work.row.data() + c * 4, 4);
            }
        }
    }
}

bool DecodeInto(PngIo& io, DecodeWork& work) {
    // io serves as the error pointer here and as the I/O pointer below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // If info cannot be created, or libpng fails later, both structs are destroyed here and false
    // is returned. io.error holds the message when OnError made the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &io, Read);
    // Caps each dimension at 1 << 20 pixels; libpng rejects a larger header while reading info.
    png_set_user_limits(png, 1 << 20, 1 << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Checked before any pixel buffer is allocated; png_error jumps back to the setjmp above.
    if (std::uint64_t{w} * h > static_cast<std::uint64_t>(kMaxPixels))
        png_error(png, "the picture is too large");
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // bits records the file's own bits per pixel for source_bits_per_pixel; the default case is
    // RGBA.
    int bits;
    switch (type) {
        case PNG_COLOR_TYPE_PALETTE:
            bits = depth;
            break;
        case PNG_COLOR_TYPE_GRAY:
            bits = depth == 16 ? 48 : depth;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            bits = depth == 16 ? 64 : 32;
            break;
        case PNG_COLOR_TYPE_RGB:
            bits = depth * 3;
            break;
        default:
            bits = depth * 4;
            break;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int count = 0;
        png_bytep alphas = nullptr;
        int alpha_count = 0;
        png_color_16p unused = nullptr;
        png_get_PLTE(png, info, &colours, &count);
        // tRNS can be shorter than PLTE; entries past alpha_count are opaque.
        if (has_trns) png_get_tRNS(png, info, &alphas, &alpha_count, &unused);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t a = i < alpha_count ? alphas[i] : 255;
            work.palette.push_back(a << 24 | std::uint32_t{colours[i].red} << 16 |
                                   std::uint32_t{colours[i].green} << 8 | colours[i].blue);
        }
    }
    // Together these make every colour type arrive as 8-bit BGRA. Palettes, low-depth grey and
    // tRNS are expanded, 16-bit samples drop to 8, grey becomes RGB, the order becomes BGR, and an
    // opaque alpha is added where the file has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int factor = ImageReductionFactor(w, h, work.max_width, work.max_height);
    if (factor > 1) {
        // The reduced path reads row by row, so only the info update is needed; ReadReduced
        // handles interlaced files itself.
        png_read_update_info(png, info);
        ReadReduced(png, w, h, png_get_interlace_type(png, info) != PNG_INTERLACE_NONE, factor, work);
    } else {
    // Lets png_read_image merge all seven passes of an interlaced file into full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    work.bitmap.width = static_cast<int>(w);
    work.bitmap.height = static_cast<int>(h);
    work.bitmap.stride = static_cast<int>(w) * 4;
    work.bitmap.pixels.resize(static_cast<std::size_t>(w) * 4 * h);
    work.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        work.rows[y] = work.bitmap.pixels.data() + static_cast<std::size_t>(y) * w * 4;
    png_read_image(png, work.rows.data());
    }
    // Reads through the rest of the file; an error there fails the decode like any other.
    png_read_end(png, nullptr);
    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    // Only metre units are converted. Pixels per metre × 0.0254 gives dpi, so 11811 gives 300; a
    // reduced picture is further divided by factor, which is 1 otherwise.
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit) && unit == PNG_RESOLUTION_METER) {
        work.bitmap.dpi_x = res_x * 0.0254 / factor;
        work.bitmap.dpi_y = res_y * 0.0254 / factor;
    }
    work.bitmap.source_bits_per_pixel = bits;
    // A palette file with tRNS counts as having alpha even if every entry is opaque.
    work.bitmap.source_has_alpha = has_trns || (type & PNG_COLOR_MASK_ALPHA);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Built by EncodePng before setjmp runs in EncodeInto.
struct EncodeWork {
    std::vector<png_bytep> rows;
    Bytes converted;  // rows in the file's own layout when the bitmap's won't do
    Indexed indexed;
    std::vector<png_color> plte;
    std::vector<png_byte> trns;
};

bool EncodeInto(PngIo& io, EncodeWork& work, const Bitmap& b, int bits,
                const ImageWriteOptions& options) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &io, Write, Flush);
    // The level is passed straight to libpng.
    png_set_compression_level(png, options.png_compression_level);
    if (options.png_fast_filter) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        // The Up filter plus the run-length strategy favours speed over size.
        png_set_compression_strategy(png, 3 /* Z_RLE */);
    }
    const int w = b.width, h = b.height;
    const bool indexed = bits <= 8;
    // bits up to 8 are palette depths; 48 and 64 use 16-bit samples; 24 and 32 use 8-bit samples.
    const int depth = indexed ? bits : bits >= 48 ? 16 : 8;
    const int type = indexed                      ? PNG_COLOR_TYPE_PALETTE
                     : (bits == 32 || bits == 64) ? PNG_COLOR_TYPE_RGBA
                                                  : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (indexed) {
        for (std::uint32_t c : work.indexed.palette) {
            work.plte.push_back(png_color{static_cast<png_byte>(c >> 16),
                                          static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
            work.trns.push_back(static_cast<png_byte>(c >> 24));
        }
        png_set_PLTE(png, info, work.plte.data(), static_cast<int>(work.plte.size()));
        // Readers treat palette entries past the tRNS length as opaque, so trailing opaque entries
        // are dropped. A tRNS is written only when some entry is not opaque.
        while (!work.trns.empty() && work.trns.back() == 255)
            work.trns.pop_back();
        if (!work.trns.empty())
            png_set_tRNS(png, info, work.trns.data(), static_cast<int>(work.trns.size()), nullptr);
    }
    const double dx = DpiOr(options.dpi_x, b.dpi_x), dy = DpiOr(options.dpi_y, b.dpi_y);
    // 300 dpi becomes 300/0.0254 + 0.5, which gives 11811 pixels per metre.
    if (dx > 0 && dy > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(dx / 0.0254 + 0.5),
                     static_cast<png_uint_32>(dy / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // For 8-bit RGB and RGBA the bitmap's own rows are passed in and libpng reorders from BGR.
    // Indexed and 16-bit rows were already prepared in converted by EncodePng.
    if (!indexed && depth == 8) {
        png_set_bgr(png);
        if (bits == 24) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte
        for (int y = 0; y < h; ++y)
            work.rows[y] = const_cast<png_bytep>(b.row(y));
    }
    png_write_image(png, work.rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Bitmap DecodePng(std::span<const std::uint8_t> data) {
    PngIo io;
    io.in = data;
    DecodeWork work;
    if (!DecodeInto(io, work)) Fail("PNG", std::string("the file is damaged: ") + io.error);
    work.bitmap.source_palette = std::move(work.palette);
    return std::move(work.bitmap);
}

Bitmap DecodePngReduced(std::span<const std::uint8_t> data, int max_width, int max_height) {
    PngIo io;
    io.in = data;
    DecodeWork work;
    work.max_width = max_width;
    work.max_height = max_height;
    if (!DecodeInto(io, work)) Fail("PNG", std::string("the file is damaged: ") + io.error);
    work.bitmap.source_palette = std::move(work.palette);
    return std::move(work.bitmap);
}

Bytes EncodePng(const Bitmap& b, const ImageWriteOptions& options) {
    // PNG can store alpha, so keeps_alpha is true.
    const int bits = ChooseBits(b, options, true);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24 && bits != 32 &&
        bits != 48 && bits != 64)
        Fail("PNG", "cannot write " + std::to_string(bits) + " bits per pixel");
    const int w = b.width, h = b.height;
    EncodeWork work;
    work.rows.resize(h);
    if (bits <= 8) {
        // The palette has at most 1 << bits entries, for example 16 at 4 bits.
        work.indexed = ToIndexed(b, 1 << bits, options.palette);
        // Row length is rounded up to whole bytes: 10 pixels at 2 bits is 20 bits, which takes 3
        // bytes.
        const std::size_t row_bytes = (static_cast<std::size_t>(w) * bits + 7) / 8;
        work.converted.assign(row_bytes * h, 0);
        const int per_byte = 8 / bits;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* dst = work.converted.data() + row_bytes * y;
            const std::uint8_t* idx = work.indexed.indices.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x)
                dst[x / per_byte] |=
                    static_cast<std::uint8_t>(idx[x] << (8 - bits * (x % per_byte + 1)));
            work.rows[y] = dst;
        }
    } else if (bits >= 48) {
        const int channels = bits == 64 ? 4 : 3;
        const std::size_t row_bytes = static_cast<std::size_t>(w) * channels * 2;
        work.converted.resize(row_bytes * h);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* dst = work.converted.data() + row_bytes * y;
            const std::uint8_t* src = b.row(y);
            for (int x = 0; x < w; ++x) {
                // Reorders BGRA into R, G, B, A.
                const std::uint8_t v[4] = {src[x * 4 + 2], src[x * 4 + 1], src[x * 4],
                                           src[x * 4 + 3]};
                for (int c = 0; c < channels; ++c)
                    dst[(x * channels + c) * 2] = dst[(x * channels + c) * 2 + 1] = v[c];
            }
            work.rows[y] = dst;
        }
    }
    Bytes out;
    PngIo io;
    io.out = &out;
    // The reserve is only a starting guess at the output size.
    out.reserve(static_cast<std::size_t>(w) * h);
    if (!EncodeInto(io, work, b, bits, options))
        Fail("PNG", std::string("cannot encode: ") + io.error);
    return out;
}

}  // namespace tolvrek::imaging
