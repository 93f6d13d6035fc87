/*
 * Holds the part of the imaging layer that does not depend on the format. It detects a format from
 * the leading bytes, hands decoding and encoding to the per-format codecs, reads whole files and
 * writes them through a temporary file, and provides helpers the codecs share for errors, size
 * limits, bit depth and palettes. Decoding runs DetectImageFormat and then the Decode function for
 * that format. Encoding first checks the bitmap's buffer and then picks the Encode function for
 * the requested format. TIFF page insertion combines reading, decoding and re-encoding.
 */
#include "platform/imaging/image_codecs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/imaging/codec_internal.h"

namespace tolvrek {
namespace imaging {

// Always throws, so it can be the last statement of a function that returns a value; the message
// reads "FORMAT image: reason".
void Fail(const char* format_name, const std::string& reason) {
    throw EImageError(Utf8ToUtf16(std::string(format_name) + " image: " + reason));
}

void CheckSize(const char* format_name, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) Fail(format_name, "the picture has no pixels");
    // Capping each side at 2^20 keeps width * height well inside 64 bits before it is compared
    // with kMaxPixels.
    if (width > (1 << 20) || height > (1 << 20) || width * height > kMaxPixels)
        Fail(format_name, "the picture is too large (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
}

double DpiOr(double wanted, double own) {
    return wanted > 0 ? wanted : own;
}

// An explicit bits_per_pixel always wins. Otherwise the result is 32 only when the format keeps
// alpha and the bitmap has transparency, so an opaque picture gets 24 even in PNG.
int ChooseBits(const Bitmap& bitmap, const ImageWriteOptions& options, bool keeps_alpha) {
    if (options.bits_per_pixel != 0) return options.bits_per_pixel;
    return keeps_alpha && bitmap.HasTransparency() ? 32 : 24;
}

namespace {

// Packs four bytes stored blue, green, red, alpha into 0xAARRGGBB, the form the palettes use.
std::uint32_t Argb(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Sums squared differences over all four channels, alpha included; the strict less-than keeps the
// lowest index on ties, and an empty palette yields 0.
std::uint8_t Nearest(const std::vector<std::uint32_t>& palette, std::uint32_t c) {
    int best = 0;
    long best_d = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint32_t p = palette[i];
        long d = 0;
        for (int s = 0; s < 32; s += 8) {
            const long diff =
                static_cast<long>((p >> s) & 0xFF) - static_cast<long>((c >> s) & 0xFF);
            d += diff * diff;
        }
        if (best_d < 0 || d < best_d) best_d = d, best = static_cast<int>(i);
    }
    return static_cast<std::uint8_t>(best);
}

// A palette that covers the colour space evenly when the picture has too many
// colours for an exact one.
std::vector<std::uint32_t> FixedPalette(int max_colors, bool with_transparent) {
    std::vector<std::uint32_t> pal;
    // Two or fewer colours always give black then white; the transparent entry is never added on
    // this path.
    if (max_colors <= 2) return {0xFF000000, 0xFFFFFFFF};
    if (max_colors <= 16) {
        static const std::uint32_t vga[16] = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000,
                                              0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
                                              0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                              0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
        pal.assign(vga, vga + 16);
    } else {
        // Builds a 6 x 7 x 6 cube of 252 colours: red and blue step by 51, and green by 255 / 6
        // rounded down, giving 0, 42, 85, 127, 170, 212, 255.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    pal.push_back(0xFF000000u | std::uint32_t(r * 51) << 16 |
                                  std::uint32_t(g * 255 / 6) << 8 | std::uint32_t(b * 51));
    }
    // The last entry, which is white in both the 16-colour table and the cube, gives way to fully
    // transparent.
    if (with_transparent) pal.back() = 0x00000000;
    return pal;
}

}  // namespace

Indexed ToIndexed(const Bitmap& bitmap, int max_colors,
                  const std::vector<std::uint32_t>& given_palette) {
    Indexed out;
    out.indices.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    std::unordered_map<std::uint32_t, std::uint8_t> lookup;
    if (given_palette.empty()) {
        // Exact colours when they fit; fully transparent pixels share one entry.
        bool fits = true;
        for (int y = 0; y < bitmap.height && fits; ++y) {
            const std::uint8_t* r = bitmap.row(y);
            for (int x = 0; x < bitmap.width; ++x) {
                std::uint32_t c = Argb(r + x * 4);
                if ((c >> 24) == 0) c = 0;
                if (lookup.count(c)) continue;
                // The test comes after the lookup, so exactly max_colors distinct colours still
                // fit. The first colour beyond that stops the row, and fits then ends the outer
                // loop.
                if (static_cast<int>(lookup.size()) == max_colors) {
                    fits = false;
                    break;
                }
                lookup.emplace(c, static_cast<std::uint8_t>(lookup.size()));
                out.palette.push_back(c);
            }
        }
        // The partial exact map is dropped, so every pixel is matched against the fixed palette
        // instead.
        if (!fits) {
            lookup.clear();
            out.palette = FixedPalette(max_colors, bitmap.HasTransparency());
        }
    } else {
        out.palette = given_palette;
        // A given palette longer than max_colors keeps only its first entries. Because lookup
        // starts empty here, every new colour is matched by distance.
        if (static_cast<int>(out.palette.size()) > max_colors) out.palette.resize(max_colors);
    }
    std::size_t i = 0;
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* r = bitmap.row(y);
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint32_t c = Argb(r + x * 4);
            if ((c >> 24) == 0) c = 0;
            auto it = lookup.find(c);
            std::uint8_t index;
            if (it != lookup.end()) {
                index = it->second;
            } else if (max_colors <= 2 && given_palette.empty()) {
                // Black and white by threshold rather than by distance.
                const int luma =
                    (((c >> 16) & 0xFF) * 299 + ((c >> 8) & 0xFF) * 587 + (c & 0xFF) * 114) / 1000;
                // Index 1 is white in the two-entry palette. Pixels more than half transparent, or
                // with a luma of 128 or above, go white, so pure red (luma 76) goes black. This
                // branch runs only after the exact palette failed to fit, since otherwise every
                // pixel is already in lookup.
                index = (c >> 24) < 128 || luma >= 128 ? 1 : 0;
            } else {
                index = Nearest(out.palette, c);
                // Caching each matched colour lets repeats skip the palette scan; the 65536-entry
                // cap bounds the map's memory.
                if (lookup.size() < 65536) lookup.emplace(c, index);
            }
            out.indices[i++] = index;
        }
    }
    return out;
}

}  // namespace imaging

using namespace imaging;

// Checks signatures in a fixed order. Every test is bounded by the data's length, so short or
// empty data gives nullopt instead of reading past the end.
std::optional<ImageFileFormat> DetectImageFormat(std::span<const std::uint8_t> d) {
    auto starts = [&](const char* magic, std::size_t at = 0) {
        const std::size_t n = std::strlen(magic);
        return d.size() >= at + n && std::memcmp(d.data() + at, magic, n) == 0;
    };
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFileFormat::Jpeg;
    if (starts("\x89PNG\r\n\x1a\n")) return ImageFileFormat::Png;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFileFormat::Gif;
    if (starts("II*") && d.size() >= 4 && d[3] == 0) return ImageFileFormat::Tiff;
    if (starts("MM") && d.size() >= 4 && d[2] == 0 && d[3] == 42) return ImageFileFormat::Tiff;
    if (starts("RIFF") && starts("WEBP", 8)) return ImageFileFormat::Webp;
    // A bare BM is a weak signature, so at least 26 bytes are also required. ICO comes last and is
    // matched by reserved 0, type 1 and a nonzero image count.
    if (starts("BM") && d.size() >= 26) return ImageFileFormat::Bmp;
    if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0 && (d[4] | d[5]) != 0)
        return ImageFileFormat::Ico;
    return std::nullopt;
}

namespace {

// Reads in 64 KiB chunks until end of file or until limit bytes are held, and retries a read that
// a signal interrupted. errno is saved before close so that the message reports the read error.
Bytes ReadWholeFile(StringView file_name, std::size_t limit = SIZE_MAX) {
    const std::string path = OsPath(file_name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EImageFileError(u"Cannot open image file \"" + String(file_name) + u"\": " +
                          Utf8ToUtf16(std::strerror(err)));
    }
    Bytes data;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw EImageFileError(u"Cannot read image file \"" + String(file_name) + u"\": " +
                              Utf8ToUtf16(std::strerror(err)));
        }
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
        if (data.size() >= limit) break;
    }
    ::close(fd);
    return data;
}

// Writes to path + ".tmp~" in the same directory and then renames it over the target, so the
// target is replaced in one step. Any failure after creation removes the temporary file, and errno
// is restored first because fail reads it for the message.
void WriteWholeFile(const Bytes& data, StringView file_name) {
    const std::string path = OsPath(file_name);
    const std::string temp = path + ".tmp~";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto fail = [&](const char* what) {
        const int err = errno;
        throw EImageFileError(u"Cannot " + Utf8ToUtf16(what) + u" image file \"" + String(file_name) +
                          u"\": " + Utf8ToUtf16(std::strerror(err)));
    };
    if (fd < 0) fail("create");
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as a failure, so the loop cannot spin forever.
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = err;
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    // Close can report a delayed write error, so a failing close is treated as a failed write.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        fail("write");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        fail("write");
    }
}

const char* FormatName(ImageFileFormat f) {
    switch (f) {
        case ImageFileFormat::Bmp:
            return "BMP";
        case ImageFileFormat::Jpeg:
            return "JPEG";
        case ImageFileFormat::Png:
            return "PNG";
        case ImageFileFormat::Gif:
            return "GIF";
        case ImageFileFormat::Tiff:
            return "TIFF";
        case ImageFileFormat::Webp:
            return "WebP";
        case ImageFileFormat::Ico:
            return "ICO";
    }
    return "unknown";
}

}  // namespace

// Reads at most 64 bytes. EImageFileError derives from EImageError, so a file that cannot be
// opened or read also yields nullopt.
std::optional<ImageFileFormat> DetectImageFileFormat(StringView file_name) {
    try {
        const Bytes head = ReadWholeFile(file_name, 64);
        return DetectImageFormat(head);
    } catch (const EImageError&) {
        return std::nullopt;
    }
}

bool ImageFormatHasReader(ImageFileFormat format) {
    return format != ImageFileFormat::Ico;
}

bool ImageFormatHasWriter(ImageFileFormat format) {
    return format != ImageFileFormat::Ico;
}

std::optional<ImageFormatInfo> ImageFormatInfoOfExtension(StringView extension) {
    const auto format = ImageFormatOfExtension(extension);
    if (!format) return std::nullopt;
    return ImageFormatInfo{*format, ImageFormatHasWriter(*format)};
}

// Unknown data counts 0 pictures; every other detected format counts 1, ICO included.
int ImageFrameCount(std::span<const std::uint8_t> data) {
    const auto format = DetectImageFormat(data);
    if (format == ImageFileFormat::Tiff) return TiffPageCount(data);
    if (format == ImageFileFormat::Gif) return GifFrameCount(data);
    return format ? 1 : 0;
}

Bitmap DecodeImage(std::span<const std::uint8_t> data, int frame) {
    const auto format = DetectImageFormat(data);
    if (!format)
        throw EImageError(u"Unknown image format: the data is no picture this program reads");
    // Only TIFF and GIF can hold more than one picture, so every other format accepts frame 0
    // alone.
    if (frame < 0) Fail(FormatName(*format), "no picture number " + std::to_string(frame));
    if (frame > 0 && *format != ImageFileFormat::Tiff && *format != ImageFileFormat::Gif)
        Fail(FormatName(*format), "no picture number " + std::to_string(frame));
    switch (*format) {
        case ImageFileFormat::Bmp:
            return DecodeBmp(data);
        case ImageFileFormat::Jpeg:
            return DecodeJpeg(data);
        case ImageFileFormat::Png:
            return DecodePng(data);
        case ImageFileFormat::Gif:
            return DecodeGif(data, frame);
        case ImageFileFormat::Tiff:
            return DecodeTiff(data, frame);
        case ImageFileFormat::Webp:
            return DecodeWebp(data);
        case ImageFileFormat::Ico:
            break;
    }
    // Reached for ICO, which is detected but has no reader; Fail throws, so no return is needed.
    Fail(FormatName(*format), "this format cannot be read");
}

Bitmap LoadImageFile(StringView file_name, int frame) {
    // Read errors already carry the file name and happen outside the try, so only decoding errors
    // get the name appended; throw; keeps the exception's own type.
    const Bytes data = ReadWholeFile(file_name);
    try {
        return DecodeImage(data, frame);
    } catch (EImageError& e) {
        e.AppendToMessage(u" [" + String(file_name) + u"]");
        throw;
    }
}

Bytes EncodeImage(const Bitmap& bitmap, ImageFileFormat format, const ImageWriteOptions& options) {
    // Rows must hold at least width * 4 bytes and the buffer must cover stride * height, so every
    // row the encoders read lies inside pixels.
    if (bitmap.empty() || bitmap.stride < bitmap.width * 4 ||
        bitmap.pixels.size() < static_cast<std::size_t>(bitmap.stride) * bitmap.height)
        Fail(FormatName(format), "the bitmap to write is empty or inconsistent");
    switch (format) {
        case ImageFileFormat::Bmp:
            return EncodeBmp(bitmap, options);
        case ImageFileFormat::Jpeg:
            return EncodeJpeg(bitmap, options);
        case ImageFileFormat::Png:
            return EncodePng(bitmap, options);
        case ImageFileFormat::Gif:
            return EncodeGif(bitmap, options);
        case ImageFileFormat::Tiff:
            return EncodeTiff(std::span(&bitmap, 1), options);
        case ImageFileFormat::Webp:
            return EncodeWebp(bitmap, options);
        case ImageFileFormat::Ico:
            break;
    }
    Fail(FormatName(format), "this format cannot be written");
}

void SaveImageFile(const Bitmap& bitmap, StringView file_name, ImageFileFormat format,
                   const ImageWriteOptions& options) {
    WriteWholeFile(EncodeImage(bitmap, format, options), file_name);
}

std::optional<ImageFileFormat> DetectImageFormat(const Bytes& data) {
    return DetectImageFormat(std::span<const std::uint8_t>(data));
}

int ImageFrameCount(const Bytes& data) {
    return ImageFrameCount(std::span<const std::uint8_t>(data));
}

Bitmap DecodeImage(const Bytes& data, int frame) {
    return DecodeImage(std::span<const std::uint8_t>(data), frame);
}

Bytes EncodeTiffPages(const std::vector<Bitmap>& pages, const ImageWriteOptions& options) {
    if (pages.empty()) Fail("TIFF", "no pages to write");
    // Every page is checked before anything is encoded, so one bad page fails the whole call.
    for (const Bitmap& b : pages)
        if (b.empty() || b.pixels.size() < static_cast<std::size_t>(b.stride) * b.height)
            Fail("TIFF", "a page to write is empty or inconsistent");
    return EncodeTiff(pages, options);
}

void InsertTiffPage(StringView file_name, const Bitmap& bitmap, int index,
                    const ImageWriteOptions& options) {
    if (bitmap.empty()) Fail("TIFF", "the page to insert is empty");
    Bytes existing;
    // A file that does not exist and an empty file both leave existing empty, and both are then
    // written with this single page.
    if (::access(OsPath(file_name).c_str(), F_OK) == 0) existing = ReadWholeFile(file_name);
    if (existing.empty()) {
        WriteWholeFile(EncodeTiff(std::span(&bitmap, 1), options), file_name);
        return;
    }
    if (DetectImageFormat(existing) != ImageFileFormat::Tiff)
        Fail("TIFF", "the file to insert into is no TIFF");
    const int count = TiffPageCount(existing);
    // A negative index, or one at or past the page count, appends: EncodeTiff receives the
    // existing bytes and adds the page after them.
    if (index < 0 || index >= count) {
        // Appending keeps the earlier pages' bytes exactly as they are.
        WriteWholeFile(EncodeTiff(std::span(&bitmap, 1), options, existing), file_name);
        return;
    }
    // Insertion in the middle: write every page again, each in its own layout.
    std::vector<Bitmap> pages;
    std::vector<ImageWriteOptions> layouts;
    Bytes out;
    bool first = true;
    // Runs count + 1 times, with the new page in slot index: for count 3 and index 1, slots 0, 2
    // and 3 take old pages 0, 1 and 2. Each pass appends one page to the bytes built so far, and
    // the first pass starts from none.
    for (int i = 0; i <= count; ++i) {
        Bitmap page;
        ImageWriteOptions o = options;
        if (i != index) {
            page = DecodeTiff(existing, i < index ? i : i - 1);
            // Old pages keep their layout. A 1-bit source stays 1 bit with CCITT G4, anything else
            // gets the automatic depth with LZW, and dpi 0 takes each page's own resolution.
            o.bits_per_pixel = page.source_bits_per_pixel == 1 ? 1 : 0;
            o.tiff_compression =
                page.source_bits_per_pixel == 1 ? TiffCompression::CcittG4 : TiffCompression::Lzw;
            o.dpi_x = o.dpi_y = 0;
        }
        const Bitmap& b = i == index ? bitmap : page;
        out = EncodeTiff(std::span(&b, 1), o, first ? std::span<const std::uint8_t>() : out);
        first = false;
    }
    WriteWholeFile(out, file_name);
}

}  // namespace tolvrek
