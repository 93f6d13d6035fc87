// Shared pieces of the codecs (not part of the layer's interface).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/imaging/image_codecs.h"

namespace tolvrek::imaging {

// Largest picture any decoder accepts (pixels); protects against absurd headers.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

[[noreturn]] void Fail(const char* format_name, const std::string& reason);
// Checks a decoded size before allocating for it.
void CheckSize(const char* format_name, std::int64_t width, std::int64_t height);

// Indexed output: palette and one index per pixel.
struct Indexed {
    std::vector<std::uint32_t> palette;  // 0xAARRGGBB
    std::vector<std::uint8_t> indices;   // width * height
};
Indexed ToIndexed(const Bitmap& bitmap, int max_colors,
                  const std::vector<std::uint32_t>& given_palette);

// Bits per pixel a writer uses when the options leave it to the format.
int ChooseBits(const Bitmap& bitmap, const ImageWriteOptions& options, bool keeps_alpha);
double DpiOr(double wanted, double own);

Bitmap DecodeBmp(std::span<const std::uint8_t> data);
Bytes EncodeBmp(const Bitmap& bitmap, const ImageWriteOptions& options);
Bitmap DecodePng(std::span<const std::uint8_t> data);
Bytes EncodePng(const Bitmap& bitmap, const ImageWriteOptions& options);
Bitmap DecodeJpeg(std::span<const std::uint8_t> data);
Bytes EncodeJpeg(const Bitmap& bitmap, const ImageWriteOptions& options);
int GifFrameCount(std::span<const std::uint8_t> data);
Bitmap DecodeGif(std::span<const std::uint8_t> data, int frame);
Bytes EncodeGif(const Bitmap& bitmap, const ImageWriteOptions& options);
int TiffPageCount(std::span<const std::uint8_t> data);
Bitmap DecodeTiff(std::span<const std::uint8_t> data, int page);
Bytes EncodeTiff(std::span<const Bitmap> pages, const ImageWriteOptions& options,
                 std::span<const std::uint8_t> existing = {});
Bitmap DecodeWebp(std::span<const std::uint8_t> data);
// The reduced decoders behind DecodeImageScaled (factor >= 1).
Bitmap DecodePngReduced(std::span<const std::uint8_t> data, int max_width, int max_height);
Bitmap DecodeJpegReduced(std::span<const std::uint8_t> data, int max_width, int max_height);
Bitmap DecodeWebpReduced(std::span<const std::uint8_t> data, int max_width, int max_height);

// Averages full-size BGRA rows, fed top to bottom, into a picture reduced by a
// whole factor; holds one row of sums, never the full-size picture.
class RowReducer {
  public:
    RowReducer(int width, int height, int factor);
    void AddRow(const std::uint8_t* bgra);
    Bitmap Finish();
    int out_width() const { return out_.width; }
    int out_height() const { return out_.height; }

  private:
    void FlushRow();
    int width_, height_, factor_;
    int in_row_ = 0;
    int rows_in_band_ = 0;
    std::vector<std::uint64_t> sums_;  // 4 per output column
    Bitmap out_;
};
Bytes EncodeWebp(const Bitmap& bitmap, const ImageWriteOptions& options);

}  // namespace tolvrek::imaging
