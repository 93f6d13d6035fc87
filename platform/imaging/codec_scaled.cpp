// Decoding at a reduced size: the factor, the row reducer and the dispatch.
#include <algorithm>

#include "platform/imaging/codec_internal.h"

namespace tolvrek {

// Finds the smallest whole factor that brings each dimension within its limit, using ceiling
// division; a limit of 0 or less is ignored. Example: 1001 wide with max 500 gives (1001 +
// 499)/500 = 3, because 2 would leave 501. The result is capped at 1 << 20 so it fits an int.
int ImageReductionFactor(std::int64_t width, std::int64_t height, int max_width, int max_height) {
    std::int64_t factor = 1;
    if (max_width > 0 && width > max_width) factor = std::max(factor, (width + max_width - 1) / max_width);
    if (max_height > 0 && height > max_height)
        factor = std::max(factor, (height + max_height - 1) / max_height);
    return static_cast<int>(std::min<std::int64_t>(factor, 1 << 20));
}

namespace imaging {

RowReducer::RowReducer(int width, int height, int factor)
    : width_(width), height_(height), factor_(std::max(1, factor)) {
    const int ow = (width + factor_ - 1) / factor_;
    const int oh = (height + factor_ - 1) / factor_;
    out_ = Bitmap::Create(std::max(1, ow), std::max(1, oh), 0);
    sums_.assign(static_cast<std::size_t>(out_.width) * 4, 0);
}

void RowReducer::AddRow(const std::uint8_t* bgra) {
    // Rows beyond the stated height are ignored.
    if (in_row_ >= height_) return;
    std::uint64_t* s = sums_.data();
    // Each group of factor input columns is summed into one output column's four sums; the last
    // group may be narrower.
    for (int x = 0; x < width_; s += 4) {
        const int end = std::min(width_, x + factor_);
        std::uint64_t b = 0, g = 0, r = 0, a = 0;
        for (; x < end; ++x, bgra += 4) {
            b += bgra[0];
            g += bgra[1];
            r += bgra[2];
            a += bgra[3];
        }
        s[0] += b;
        s[1] += g;
        s[2] += r;
        s[3] += a;
    }
    ++in_row_;
    // A band is flushed after factor rows, or at the last row even if the band is shorter.
    if (++rows_in_band_ == factor_ || in_row_ == height_) FlushRow();
}

void RowReducer::FlushRow() {
    if (rows_in_band_ == 0) return;
    // The band that holds the last row added.
    const int oy = (in_row_ - 1) / factor_;
    std::uint8_t* dst = out_.row(oy);
    for (int ox = 0; ox < out_.width; ++ox) {
        // Dividing by the real pixel count of each block keeps narrow edge blocks and a short last
        // band correct: width 10, factor 4, ox = 2 gives 2 columns. Adding n/2 rounds to nearest,
        // and the sums are cleared for the next band.
        const int cols = std::min(factor_, width_ - ox * factor_);
        const std::uint64_t n = static_cast<std::uint64_t>(cols) * rows_in_band_;
        for (int c = 0; c < 4; ++c) {
            std::uint64_t& s = sums_[static_cast<std::size_t>(ox) * 4 + c];
            dst[ox * 4 + c] = static_cast<std::uint8_t>((s + n / 2) / n);
            s = 0;
        }
    }
    rows_in_band_ = 0;
}

Bitmap RowReducer::Finish() {
    // Flushes a partial band if fewer than height rows were added.
    FlushRow();
    return std::move(out_);
}

}  // namespace imaging

Bitmap ReduceBitmap(const Bitmap& bitmap, int factor) {
    // Returns a copy unchanged when no reduction is needed.
    if (factor <= 1 || bitmap.empty()) return bitmap;
    imaging::RowReducer reducer(bitmap.width, bitmap.height, factor);
    for (int y = 0; y < bitmap.height; ++y) reducer.AddRow(bitmap.row(y));
    Bitmap out = reducer.Finish();
    // The dpi shrinks along with the picture.
    out.dpi_x = bitmap.dpi_x / factor;
    out.dpi_y = bitmap.dpi_y / factor;
    out.source_bits_per_pixel = bitmap.source_bits_per_pixel;
    out.source_has_alpha = bitmap.source_has_alpha;
    out.source_palette = bitmap.source_palette;
    return out;
}

Bitmap DecodeImageScaled(std::span<const std::uint8_t> data, int max_width, int max_height, int frame) {
    // With no limits, this is a plain decode.
    if (max_width <= 0 && max_height <= 0) return DecodeImage(data, frame);
    const auto format = DetectImageFormat(data);
    // Only the first frame of a PNG, JPEG or WebP file uses the reduced decoders; everything else
    // is decoded in full and reduced afterwards.
    if (format && frame == 0) {
        switch (*format) {
            case ImageFileFormat::Png:
                return imaging::DecodePngReduced(data, max_width, max_height);
            case ImageFileFormat::Jpeg:
                return imaging::DecodeJpegReduced(data, max_width, max_height);
            case ImageFileFormat::Webp:
                return imaging::DecodeWebpReduced(data, max_width, max_height);
            default:
                break;
        }
    }
    Bitmap full = DecodeImage(data, frame);
    return ReduceBitmap(full, ImageReductionFactor(full.width, full.height, max_width, max_height));
}

Bitmap DecodeImageScaled(const Bytes& data, int max_width, int max_height, int frame) {
    return DecodeImageScaled(std::span<const std::uint8_t>(data), max_width, max_height, frame);
}

}  // namespace tolvrek
