// Reading and writing pictures: BMP (written directly), JPEG (libjpeg-turbo), PNG
// (libpng), GIF (giflib), TIFF (libtiff, several pages) and WebP (libwebp).
//
// Every failure raises EImageError with a message that names the format and the
// reason ("PNG image is damaged: ..."); bad input never crashes and never leaves a
// half-written file behind (files are written whole or not at all).
#pragma once

#include <cstdint>
#include <optional>
#if __cplusplus > 201703L
#include <span>
#endif
#include <string>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/image_formats.h"
#include "platform/sys/errors.h"

namespace tolvrek {

class EImageError : public Exception {
  public:
    using Exception::Exception;
};
// A picture file that cannot be opened, read, created or written: a stream or
// input/output failure, not a fault of the picture.
class EImageFileError : public EImageError {
  public:
    using EImageError::EImageError;
};

// The format the bytes hold, judged by their content alone (the extension is never
// consulted); nullopt for anything unknown.
#if __cplusplus > 201703L
std::optional<ImageFileFormat> DetectImageFormat(std::span<const std::uint8_t> data);
#endif
std::optional<ImageFileFormat> DetectImageFormat(const Bytes& data);
// Same for a file's first bytes; nullopt also when the file cannot be read.
std::optional<ImageFileFormat> DetectImageFileFormat(StringView file_name);

// Whether the layer can read / write the format (ICO: neither).
bool ImageFormatHasReader(ImageFileFormat format);
bool ImageFormatHasWriter(ImageFileFormat format);

// What an extension names: the format and whether a writer exists for it; nullopt
// for an extension no format lists. Leading dot optional, any letter case.
struct ImageFormatInfo {
    ImageFileFormat format;
    bool has_writer;
};
std::optional<ImageFormatInfo> ImageFormatInfoOfExtension(StringView extension);

// Number of pictures held (pages of a TIFF, frames of a GIF, 1 otherwise).
// (The span forms are for C++20 callers; every form is also there for Bytes.)
#if __cplusplus > 201703L
int ImageFrameCount(std::span<const std::uint8_t> data);
// Decodes picture `frame` (0-based) of any supported format, detected by content.
Bitmap DecodeImage(std::span<const std::uint8_t> data, int frame = 0);
#endif
int ImageFrameCount(const Bytes& data);
Bitmap DecodeImage(const Bytes& data, int frame = 0);

// Decoding at the size a picture is drawn at. The picture comes out no larger than
// max_width x max_height (its aspect ratio kept, each side reduced by the same
// whole factor, at least 1 pixel), and never larger than it is: JPEG and WebP are
// scaled by their decoders, PNG is averaged down row by row while it is read, so
// a huge picture never exists at full size in memory. The other formats are
// decoded whole and then reduced. A limit of 0 or less means none on that side.
#if __cplusplus > 201703L
Bitmap DecodeImageScaled(std::span<const std::uint8_t> data, int max_width, int max_height,
                         int frame = 0);
#endif
Bitmap DecodeImageScaled(const Bytes& data, int max_width, int max_height, int frame = 0);
// The whole factor by which a width x height picture is reduced to fit the limits
// (1: not at all).
int ImageReductionFactor(std::int64_t width, std::int64_t height, int max_width, int max_height);
// A picture averaged down by a whole factor (box filter; the last row and column
// average what is left).
Bitmap ReduceBitmap(const Bitmap& bitmap, int factor);
Bitmap LoadImageFile(StringView file_name, int frame = 0);

enum class TiffCompression { None, Lzw, Deflate, CcittG4 };

struct ImageWriteOptions {
    // 0 picks the format's usual layout: 32 bits with alpha when the picture has
    // transparency and the format keeps it (PNG, TIFF, WebP, BMP), else 24.
    // PNG: 1, 4, 8 (indexed), 24, 32, 48, 64 (16 bits per sample).
    // BMP: 1, 4, 8 (indexed), 24, 32. GIF: always 8 or fewer (indexed).
    // TIFF: 1 (bilevel, black = ink), 8 (grey), 24, 32.
    int bits_per_pixel = 0;
    // Palette for indexed output as 0xAARRGGBB; empty: the picture's exact colours
    // when they fit, else a fixed colour cube (black and white for 1 bit).
    std::vector<std::uint32_t> palette;
    int jpeg_quality = 75;  // 1..100
    TiffCompression tiff_compression = TiffCompression::Lzw;
    // PNG zlib level and filter: the defaults trade a little size for a lot of
    // speed (level 1, "up" filter), which is what page rendering needs.
    int png_compression_level = 1;
    bool png_fast_filter = true;
    bool webp_lossless = true;
    int webp_quality = 90;
    // Written into the file; 0 takes the bitmap's own resolution.
    double dpi_x = 0;
    double dpi_y = 0;
};

Bytes EncodeImage(const Bitmap& bitmap, ImageFileFormat format,
                  const ImageWriteOptions& options = {});
// Writes through a temporary file beside the target that is renamed over it at
// the end, so the target is either complete or untouched.
void SaveImageFile(const Bitmap& bitmap, StringView file_name, ImageFileFormat format,
                   const ImageWriteOptions& options = {});

// Multi-page TIFF: every bitmap one page, each with the same options.
Bytes EncodeTiffPages(const std::vector<Bitmap>& pages, const ImageWriteOptions& options = {});
// Inserts `bitmap` as page `index` (0-based; beyond the end appends) into an existing
// TIFF file; a missing or empty file is created with this one page. The other
// pages are copied unchanged (decoded and written again with their own layout).
void InsertTiffPage(StringView file_name, const Bitmap& bitmap, int index,
                    const ImageWriteOptions& options = {});

// Writes a multi-page TIFF file page by page without holding earlier pages in
// memory: the pages go to "<file>.part~", which Finish renames onto the file
// (with append, the existing file's pages come first). A writer destroyed
// without Finish removes its work file.
class TiffFileWriter {
  public:
    TiffFileWriter(StringView file_name, bool append);
    ~TiffFileWriter();
    TiffFileWriter(const TiffFileWriter&) = delete;
    TiffFileWriter& operator=(const TiffFileWriter&) = delete;
    void AddPage(const Bitmap& bitmap, const ImageWriteOptions& options);
    void Finish();
    int pages_written() const { return pages_; }

  private:
    std::string path_;
    std::string work_;
    void* tiff_ = nullptr;
    int pages_ = 0;
};

}  // namespace tolvrek
