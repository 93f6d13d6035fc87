// JPEG through libjpeg-turbo, which reads and writes BGRA rows directly. Errors
// leave libjpeg by longjmp; see codec_png.cpp for the rule that follows from it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>
#include <cstring>
#include <optional>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {
namespace {

// libjpeg's error manager comes first in the struct, so the pointer libjpeg passes back can be
// cast to the whole struct. That gives the handlers the jump target and the message buffer.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    bool saw_eof = false;  // a warning said the data ended early (later ones may follow)
};

// Replaces libjpeg's default error exit. It formats the message into the struct, then jumps back
// to the setjmp in DecodeInto or EncodeInto, which destroys the codec object and returns false. A
// libjpeg error exit must not return to the library.
void OnError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}
// Drops the messages libjpeg would otherwise print.
void OnMessage(j_common_ptr) {}
// Counts warnings (libjpeg's default does that too) and keeps the last code.
void OnEmit(j_common_ptr info, int level) {
    // Negative levels are warnings; positive levels are trace messages and are ignored. Each
    // warning code is checked here, not only the last one, so an early end of data is still caught
    // when other warnings follow it.
    if (level < 0) {
        ++info->err->num_warnings;
        if (info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(info->err)->saw_eof = true;
    }
}

// Everything DecodeInto fills lives here, built by the caller before setjmp runs, so a longjmp
// never skips a C++ constructor or destructor.
struct DecodeWork {
    Bitmap bitmap;
    // One row of four-channel CMYK samples, converted into out_row before it is used.
    Bytes cmyk_row;
    // Reduced decoding: the limits, one full-width row, and the reducer for what
    // libjpeg's own scaling (down to 1/8) leaves too large.
    int max_width = 0;
    int max_height = 0;
    Bytes row;
    std::optional<RowReducer> reducer;
};

// libjpeg scales by m/8 while decoding (m = 1..8): the largest m that fits.
int JpegScaleNum(std::uint64_t w, std::uint64_t h, int max_width, int max_height) {
    // Tries 8/8 down to 2/8, and the first m whose rounded-up size fits every set limit wins.
    // Example: 4000x3000 with max_width 1000 gives 4000, 3500, ... until m = 2 gives 1000, which
    // fits, so m = 2.
    for (int m = 8; m > 1; --m) {
        const std::uint64_t sw = (w * m + 7) / 8, sh = (h * m + 7) / 8;
        if ((max_width <= 0 || sw <= static_cast<std::uint64_t>(max_width)) &&
            (max_height <= 0 || sh <= static_cast<std::uint64_t>(max_height)))
            return m;
    }
    // When even 2/8 is too large, 1/8 is used and RowReducer reduces the rest.
    return 1;
}

bool DecodeInto(std::span<const std::uint8_t> data, DecodeWork& work, ErrorManager& err) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    err.base.output_message = OnMessage;
    err.base.emit_message = OnEmit;
    // OnError lands here with the message already written.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    // Reading the header first gives the stored size, which is checked against kMaxPixels before
    // any pixel buffer is allocated.
    jpeg_read_header(&info, TRUE);
    if (std::uint64_t{info.image_width} * info.image_height >
        static_cast<std::uint64_t>(kMaxPixels)) {
        std::snprintf(err.message, sizeof err.message, "the picture is too large");
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg converts YCCK to CMYK, which is converted by hand below; every other colour space
    // goes straight to BGRA.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    int scale = 8;
    // Scaling is set only when the limits ask for a reduction; otherwise the picture is decoded at
    // 8/8.
    if (ImageReductionFactor(info.image_width, info.image_height, work.max_width, work.max_height) > 1) {
        scale = JpegScaleNum(info.image_width, info.image_height, work.max_width, work.max_height);
        info.scale_num = static_cast<unsigned int>(scale);
        info.scale_denom = 8;
    }
    jpeg_start_decompress(&info);
    Bitmap& b = work.bitmap;
    const int out_w = static_cast<int>(info.output_width);
    const int out_h = static_cast<int>(info.output_height);
    // The factor is computed again on the size libjpeg will output. With 4000 wide and max 300,
    // libjpeg gives 500 at 1/8, and the reducer halves that to 250.
    const int factor = ImageReductionFactor(out_w, out_h, work.max_width, work.max_height);
    if (factor > 1) {
        // Reduced output passes each row through work.row into the reducer; otherwise rows go
        // straight into the bitmap.
        work.reducer.emplace(out_w, out_h, factor);
        work.row.resize(static_cast<std::size_t>(out_w) * 4);
    } else {
        b.width = out_w;
        b.height = out_h;
        b.stride = b.width * 4;
        b.pixels.resize(static_cast<std::size_t>(b.stride) * b.height);
    }
    if (cmyk) work.cmyk_row.resize(static_cast<std::size_t>(out_w) * 4);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        std::uint8_t* out_row = factor > 1 ? work.row.data() : b.row(y);
        // CMYK rows land in cmyk_row first and are converted into out_row below.
        JSAMPROW row = cmyk ? work.cmyk_row.data() : out_row;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted: the samples are already 255 - ink.
            const bool inverted = info.saw_Adobe_marker;
            std::uint8_t* dst = out_row;
            for (int x = 0; x < out_w; ++x) {
                int c = work.cmyk_row[x * 4], m = work.cmyk_row[x * 4 + 1],
                    ye = work.cmyk_row[x * 4 + 2], k = work.cmyk_row[x * 4 + 3];
                // Uninverted samples are flipped so each value is 255 minus ink, then multiplied
                // by the key value. With no ink at all every channel is 255·255/255 = 255, white;
                // with full black ink k is 0 and the pixel is 0.
                if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                dst[x * 4 + 0] = static_cast<std::uint8_t>(ye * k / 255);
                dst[x * 4 + 1] = static_cast<std::uint8_t>(m * k / 255);
                dst[x * 4 + 2] = static_cast<std::uint8_t>(c * k / 255);
                dst[x * 4 + 3] = 255;
            }
        }
        if (factor > 1) work.reducer->AddRow(out_row);
    }
    if (factor > 1) b = work.reducer->Finish();
    // libjpeg fills a cut-off file with grey and only warns; a picture with a
    // missing part is a damaged file here.
    if (err.saw_eof || (err.base.num_warnings > 0 && err.base.msg_code == JWRN_JPEG_EOF)) {
        // This message replaces anything OnError could have left, since no error was raised.
        std::snprintf(err.message, sizeof err.message, "the file is truncated");
        jpeg_destroy_decompress(&info);
        return false;
    }
    // density_unit 1 is dots per inch and 2 is dots per centimetre; unit 0 leaves the bitmap's dpi
    // as it was.
    if (info.density_unit == 1) b.dpi_x = info.X_density, b.dpi_y = info.Y_density;
    if (info.density_unit == 2) b.dpi_x = info.X_density * 2.54, b.dpi_y = info.Y_density * 2.54;
    // The stored density describes the full picture, so it is divided by both reductions. Example:
    // 300 dpi with scale 2 and factor 2 gives 300 × 2/8/2 = 37.5.
    const double shrink = scale / 8.0 / factor;
    b.dpi_x *= shrink;
    b.dpi_y *= shrink;
    // CMYK is reported as 32 bits; other files as 8 bits per component.
    b.source_bits_per_pixel = cmyk ? 32 : info.num_components * 8;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// jpeg_mem_dest allocates buffer; EncodeJpeg frees it whether or not encoding succeeded.
struct EncodeWork {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Bytes grey_row;
};

bool EncodeInto(const Bitmap& b, EncodeWork& work, ErrorManager& err, bool grey,
                const ImageWriteOptions& options) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    err.base.output_message = OnMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &work.buffer, &work.size);
    info.image_width = static_cast<JDIMENSION>(b.width);
    info.image_height = static_cast<JDIMENSION>(b.height);
    // BGRX with four components makes libjpeg skip the fourth byte, so alpha is dropped without a
    // copy.
    info.input_components = grey ? 1 : 4;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    // Quality is clamped to 1..100.
    jpeg_set_quality(&info,
                     options.jpeg_quality < 1     ? 1
                     : options.jpeg_quality > 100 ? 100
                                                  : options.jpeg_quality,
                     TRUE);
    // Density is written only when both values are positive, as dots per inch rounded to a whole
    // number.
    const double dx = DpiOr(options.dpi_x, b.dpi_x), dy = DpiOr(options.dpi_y, b.dpi_y);
    if (dx > 0 && dy > 0) {
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(dx + 0.5);
        info.Y_density = static_cast<UINT16>(dy + 0.5);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        JSAMPROW row;
        if (grey) {
            const std::uint8_t* src = b.row(y);
            for (int x = 0; x < b.width; ++x)
                work.grey_row[x] = static_cast<std::uint8_t>(
                    (src[x * 4 + 2] * 299 + src[x * 4 + 1] * 587 + src[x * 4] * 114) / 1000);
            row = work.grey_row.data();
        } else {
            // The cast only satisfies libjpeg's non-const row type.
            row = const_cast<JSAMPROW>(b.row(y));
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

Bitmap DecodeJpeg(std::span<const std::uint8_t> data) {
    DecodeWork work;
    ErrorManager err;
    if (!DecodeInto(data, work, err))
        Fail("JPEG", std::string("the file is damaged: ") + err.message);
    return std::move(work.bitmap);
}

Bitmap DecodeJpegReduced(std::span<const std::uint8_t> data, int max_width, int max_height) {
    DecodeWork work;
    // Setting the limits is what turns on reduction in DecodeInto; DecodeJpeg leaves them 0, so
    // its factor stays 1.
    work.max_width = max_width;
    work.max_height = max_height;
    ErrorManager err;
    if (!DecodeInto(data, work, err))
        Fail("JPEG", std::string("the file is damaged: ") + err.message);
    return std::move(work.bitmap);
}

Bytes EncodeJpeg(const Bitmap& b, const ImageWriteOptions& options) {
    // 0 means 24. 32 is accepted and written the same as 24, since alpha is not stored; 8 writes
    // greyscale.
    const int bits = options.bits_per_pixel == 0 ? 24 : options.bits_per_pixel;
    if (bits != 8 && bits != 24 && bits != 32)
        Fail("JPEG", "cannot write " + std::to_string(bits) + " bits per pixel");
    EncodeWork work;
    ErrorManager err;
    // grey_row is sized here, before EncodeInto calls setjmp.
    if (bits == 8) work.grey_row.resize(b.width);
    const bool ok = EncodeInto(b, work, err, bits == 8, options);
    Bytes out;
    // The bytes are copied out before the libjpeg buffer is freed.
    if (ok) out.assign(work.buffer, work.buffer + work.size);
    std::free(work.buffer);
    if (!ok) Fail("JPEG", std::string("cannot encode: ") + err.message);
    return out;
}

}  // namespace tolvrek::imaging
