// TIFF through libtiff over memory buffers: every page is read through libtiff's
// RGBA reader (any photometric and compression it knows); pages are written as
// bilevel (CCITT G4 by default), grey, RGB or RGBA, LZW with predictor by default.
#include <tiffio.h>

#include <unistd.h>
#include <cerrno>
#include <cstdarg>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {
namespace {

// The memory file behind libtiff's client callbacks. Reads come from out when it is set, otherwise
// from in, and pos may move past the end.
struct MemFile {
    std::span<const std::uint8_t> in;  // reading
    Bytes* out = nullptr;              // writing (starts as a copy of `in` when appending)
    toff_t pos = 0;
};

// Kept per thread, so each call sees only its own message.
thread_local std::string t_tiff_error;

void OnError(const char* module, const char* fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // A message longer than the buffer is cut off; the module name is not kept.
    t_tiff_error = buf;
}
void OnWarning(const char*, const char*, va_list) {}

// libtiff's handlers are process-wide: ours are set once and keep the message per
// thread, so pages written on two threads at once do not mix their errors.
struct HandlerScope {
    // call_once installs the handlers once per process. Each scope clears the calling thread's
    // last message, so FailTiff reports only errors from the current operation.
    HandlerScope() {
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(OnError);
            TIFFSetWarningHandler(OnWarning);
        });
        t_tiff_error.clear();
    }
};

std::size_t Size(const MemFile& f) {
    return f.out ? f.out->size() : f.in.size();
}

tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const std::uint8_t* base = f->out ? f->out->data() : f->in.data();
    const std::size_t size = Size(*f);
    // A read at or past the end returns 0 bytes; a short final read returns what is left.
    if (f->pos >= size) return 0;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), size - f->pos);
    std::memcpy(buf, base + f->pos, take);
    f->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t WriteProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    // A file opened for reading refuses writes.
    if (!f->out) return -1;
    // Writing past the end grows the buffer; a gap left by seeking past the end is zero-filled by
    // resize.
    if (f->pos + n > f->out->size()) f->out->resize(f->pos + n);
    std::memcpy(f->out->data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    // SEEK_SET, and any other whence value, counts from 0.
    toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? Size(*f) : 0;
    f->pos = base + off;
    return f->pos;
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return Size(*static_cast<MemFile*>(h));
}
// Returning 0 reports that no mapping exists, so libtiff reads through ReadProc.
int MapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, tdata_t, toff_t) {}

// TiffPtr closes the TIFF on every exit path, including when Fail throws.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr Open(MemFile& f, const char* mode) {
    return TiffPtr(TIFFClientOpen("memory", mode, &f, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc));
}

[[noreturn]] void FailTiff(const std::string& what) {
    // Appends libtiff's last message on this thread when there is one.
    Fail("TIFF", what + (t_tiff_error.empty() ? "" : ": " + t_tiff_error));
}

}  // namespace

// Declared outside the unnamed namespace because TiffFileWriter below also writes pages with it.
void WritePage(TIFF* t, const Bitmap& b, const ImageWriteOptions& options);

int TiffPageCount(std::span<const std::uint8_t> data) {
    HandlerScope scope;
    MemFile f{data};
    // The "m" flag keeps libtiff from mapping the file. A successful open has read the first
    // directory, which is why the count starts at 1.
    TiffPtr tif = Open(f, "rm");
    if (!tif) FailTiff("the file is damaged");
    int count = 0;
    do {
        ++count;
    } while (count < 100000 && TIFFReadDirectory(tif.get()));
    return count;
}

Bitmap DecodeTiff(std::span<const std::uint8_t> data, int page) {
    HandlerScope scope;
    MemFile f{data};
    TiffPtr tif = Open(f, "rm");
    if (!tif) FailTiff("the file is damaged");
    // Page 0 is the directory read on open; TIFFSetDirectory fails for a page beyond the last.
    if (page > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)))
        Fail("TIFF", "no page number " + std::to_string(page));
    std::uint32_t w = 0, h = 0;
    // These values stay when a tag is absent and no default is supplied.
    std::uint16_t bps = 1, spp = 1, extra = 0, unit = RESUNIT_INCH;
    std::uint16_t* extra_types = nullptr;
    float xres = 0, yres = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    // Checked before the w × h raster is allocated.
    CheckSize("TIFF", w, h);
    char message[1024] = "";
    // Asks whether libtiff's RGBA reader can handle this page's photometric, sample layout and
    // compression.
    if (!TIFFRGBAImageOK(tif.get(), message))
        Fail("TIFF", std::string("cannot read this page: ") + message);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    // ORIENTATION_TOPLEFT makes raster row 0 the top row, matching the bitmap.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        FailTiff("the page is damaged");
    Bitmap b = Bitmap::Create(static_cast<int>(w), static_cast<int>(h));
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* dst = b.row(static_cast<int>(y));
        const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = src[x];  // ABGR as libtiff packs it
            int a = TIFFGetA(p), r = TIFFGetR(p), g = TIFFGetG(p), bl = TIFFGetB(p);
            if (a > 0 && a < 255) {  // libtiff premultiplies unassociated alpha
                // Example: a = 128 with stored r = 64 gives 64·255/128 = 127, and min keeps the
                // result at most 255. Fully transparent pixels keep their values.
                r = std::min(255, r * 255 / a), g = std::min(255, g * 255 / a),
                bl = std::min(255, bl * 255 / a);
            }
            dst[x * 4] = static_cast<std::uint8_t>(bl);
            dst[x * 4 + 1] = static_cast<std::uint8_t>(g);
            dst[x * 4 + 2] = static_cast<std::uint8_t>(r);
            dst[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) &&
        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres)) {
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        // Only centimetres are converted; inches and any other unit are taken as inches.
        const double k = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        b.dpi_x = xres * k;
        b.dpi_y = yres * k;
    }
    // Counts all stored samples, extra ones included.
    b.source_bits_per_pixel = bps * spp;
    b.source_has_alpha = extra > 0;
    return b;
}

Bytes EncodeTiff(std::span<const Bitmap> pages, const ImageWriteOptions& options,
                 std::span<const std::uint8_t> existing) {
    HandlerScope scope;
    // Appending starts from a copy of the existing bytes, and "a" makes libtiff add new
    // directories after the ones already there.
    Bytes out(existing.begin(), existing.end());
    MemFile f;
    f.out = &out;
    TiffPtr tif = Open(f, existing.empty() ? "w" : "a");
    if (!tif) FailTiff(existing.empty() ? "cannot encode" : "the file to append to is damaged");
    for (const Bitmap& b : pages)
        WritePage(tif.get(), b, options);
    // Closing writes the last of the file into out, so it must happen before out is returned.
    tif.reset();
    return out;
}

void WritePage(TIFF* t, const Bitmap& b, const ImageWriteOptions& options) {
    // With bits_per_pixel 0, 32 is chosen only when the bitmap has transparency.
    int bits =
        options.bits_per_pixel == 0 ? (b.HasTransparency() ? 32 : 24) : options.bits_per_pixel;
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        Fail("TIFF", "cannot write " + std::to_string(bits) + " bits per pixel");
    TiffCompression compression = options.tiff_compression;
    // G4 only handles bilevel pages, so other depths fall back to LZW.
    if (compression == TiffCompression::CcittG4 && bits != 1) compression = TiffCompression::Lzw;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits == 1 ? 1 : 8);
    // 1 and 8 bits are one sample; 24 and 32 bits are 3 and 4 samples of 8 bits.
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bits == 1 || bits == 8 ? 1 : bits / 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 bits == 1   ? PHOTOMETRIC_MINISWHITE
                 : bits == 8 ? PHOTOMETRIC_MINISBLACK
                             : PHOTOMETRIC_RGB);
    if (bits == 32) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        // Marks the fourth sample as unassociated alpha, which matches 32-bit rows copying colour
        // and alpha unblended.
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    const int code = compression == TiffCompression::None      ? COMPRESSION_NONE
                     : compression == TiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                     : compression == TiffCompression::CcittG4 ? COMPRESSION_CCITTFAX4
                                                               : COMPRESSION_LZW;
    TIFFSetField(t, TIFFTAG_COMPRESSION, code);
    // The horizontal predictor is applied only to 8-bit samples.
    if ((code == COMPRESSION_LZW || code == COMPRESSION_ADOBE_DEFLATE) && bits != 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 code == COMPRESSION_CCITTFAX4 ? static_cast<std::uint32_t>(b.height)
                                               : TIFFDefaultStripSize(t, 0));
    const double dx = DpiOr(options.dpi_x, b.dpi_x), dy = DpiOr(options.dpi_y, b.dpi_y);
    if (dx > 0 && dy > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dx));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dy));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(b.width) * 4);
    for (int y = 0; y < b.height; ++y) {
        const std::uint8_t* src = b.row(y);
        // Cleared for every row because the 1-bit case only sets bits.
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = src + x * 4;
            const int a = p[3];
            // For 1, 8 and 24 bits, colour is blended over white by alpha: p = 0 with a = 128
            // gives (0 + 255·127)/255 = 127, and a = 0 gives white. 32-bit rows keep the original
            // colour and alpha.
            const int blue = (p[0] * a + 255 * (255 - a)) / 255,
                      green = (p[1] * a + 255 * (255 - a)) / 255,
                      red = (p[2] * a + 255 * (255 - a)) / 255;
            const int luma = (red * 299 + green * 587 + blue * 114) / 1000;
            switch (bits) {
                case 1:
                    // Pixels darker than mid grey set their bit, with the first pixel in the high
                    // bit.
                    if (luma < 128) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                    break;
                case 8:
                    line[x] = static_cast<std::uint8_t>(luma);
                    break;
                case 24:
                    line[x * 3] = static_cast<std::uint8_t>(red);
                    line[x * 3 + 1] = static_cast<std::uint8_t>(green);
                    line[x * 3 + 2] = static_cast<std::uint8_t>(blue);
                    break;
                default:
                    line[x * 4] = p[2], line[x * 4 + 1] = p[1], line[x * 4 + 2] = p[0],
                             line[x * 4 + 3] = p[3];
            }
        }
        if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            FailTiff("cannot encode");
    }
    // Writing the directory ends this page; further SetField calls describe the next one.
    if (!TIFFWriteDirectory(t)) FailTiff("cannot encode");
}

}  // namespace tolvrek::imaging

namespace tolvrek {

TiffFileWriter::TiffFileWriter(StringView file_name, bool append)
    : path_(OsPath(file_name)), work_(path_ + ".part~") {
    imaging::HandlerScope scope;
    bool appending = false;
    if (append) {
        std::ifstream in(path_, std::ios::binary);
        std::ofstream out(work_, std::ios::binary | std::ios::trunc);
        // When the target can be read, its bytes are copied into the side file. Append mode is
        // used only if the copy holds at least one byte; otherwise a new file is started.
        if (in && out) {
            out << in.rdbuf();
            appending = out.tellp() > 0;
        }
    }
    // errno is cleared so a failure that sets no system error can be reported as unknown.
    errno = 0;
    tiff_ = TIFFOpen(work_.c_str(), appending ? "a" : "w");
    if (!tiff_) {
        const int error = errno;
        ::unlink(work_.c_str());
        imaging::FailTiff("cannot create \"" + work_ + "\": " +
                          (error != 0 ? std::strerror(error) : "unknown system error"));
    }
}

TiffFileWriter::~TiffFileWriter() {
    // A non-null tiff_ means Finish never completed. The side file is closed and deleted, and the
    // target is left as it was.
    if (tiff_) {
        TIFFClose(static_cast<TIFF*>(tiff_));
        ::unlink(work_.c_str());
    }
}

void TiffFileWriter::AddPage(const Bitmap& bitmap, const ImageWriteOptions& options) {
    if (!tiff_) imaging::Fail("TIFF", "the file is already finished");
    // Empty bitmaps are refused before libtiff sees them.
    if (bitmap.empty()) imaging::Fail("TIFF", "the page to write is empty");
    imaging::HandlerScope scope;
    imaging::WritePage(static_cast<TIFF*>(tiff_), bitmap, options);
    // The page count lets Finish refuse a file with no pages.
    ++pages_;
}

void TiffFileWriter::Finish() {
    if (!tiff_) return;
    TIFF* t = static_cast<TIFF*>(tiff_);
    // tiff_ is cleared before closing, so the destructor will not close it again if Fail throws
    // below.
    tiff_ = nullptr;
    TIFFClose(t);
    // With no pages, or a failed rename, the side file is deleted and Finish throws; the target is
    // untouched.
    if (pages_ == 0 || ::rename(work_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(work_.c_str());
        imaging::Fail("TIFF", pages_ == 0 ? "no pages were written"
                                          : "cannot write \"" + path_ + "\": " + std::strerror(error));
    }
}

}  // namespace tolvrek
