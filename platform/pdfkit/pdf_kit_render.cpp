// Rendering: raster pages through poppler's own renderer, several pages at once
// (one poppler document per thread over the same written bytes), encoded by the
// imaging layer; EPS as vectors through poppler-glib on a cairo PS surface.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cairo-ps.h>
#include <poppler.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"
#include "platform/pdfkit/pdf_kit_internal.h"
#include "platform/pdfkit/poppler_raster.h"
#include "platform/sys/lazy_library.h"

namespace tolvrek {
namespace {

// poppler-glib (EPS) is opened with the first EPS page: every use of its functions
// below goes through this table.
#define TOLVREK_POPPLER_GLIB_FUNCTIONS(X) \
    X(poppler_document_get_page)          \
    X(poppler_document_new_from_bytes)    \
    X(poppler_page_get_size)              \
    X(poppler_page_render)

// Declares one function-pointer slot for each name in the list macro; they are bound when
// PopplerGlib first builds the table.
struct PopplerGlibApi : LazyApi {
    TOLVREK_POPPLER_GLIB_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

// A function-local static, so the library is opened by the first caller and every later call
// reuses the same table. Its error text is what MissingRenderer reports for EPS.
const PopplerGlibApi& PopplerGlib() {
    static const PopplerGlibApi api = OpenLazyApi<PopplerGlibApi>(
        TOLVREK_SONAME_POPPLER_GLIB, [](PopplerGlibApi& api, LazyLibraryLoader& loader) {
            TOLVREK_POPPLER_GLIB_FUNCTIONS(TOLVREK_LAZY_BIND)
        });
    return api;
}

// From here on, plain calls to these poppler-glib functions expand into calls through the lazily
// loaded table.
#define poppler_document_get_page PopplerGlib().poppler_document_get_page
#define poppler_document_new_from_bytes PopplerGlib().poppler_document_new_from_bytes
#define poppler_page_get_size PopplerGlib().poppler_page_get_size
#define poppler_page_render PopplerGlib().poppler_page_render

// The formats EncodePage can produce. EPS is checked separately by callers because it takes the
// vector path.
bool IsRasterFormat(int options) {
    switch (options) {
        case kRenderBmp:
        case kRenderJpeg:
        case kRenderWmf:
        case kRenderEmf:
        case kRenderPng:
        case kRenderGif:
        case kRenderEmfPlus:
            return true;
    }
    return false;
}

// One poppler document per rendering thread; poppler documents are not shared
// between threads.
struct RasterDocument {
    // This member must stay declared before doc: members are initialised in declaration order, and
    // doc's initializer calls api.open.
    const PopplerRaster& api = PopplerRasterApi();
    void* doc = nullptr;
    // A failed open leaves doc null. operator bool then reports false and the destructor skips the
    // close.
    explicit RasterDocument(const Bytes& pdf) : doc(api.open(pdf.data(), pdf.size())) {}
    ~RasterDocument() {
        if (doc) api.close(doc);
    }
    RasterDocument(const RasterDocument&) = delete;
    RasterDocument& operator=(const RasterDocument&) = delete;
    explicit operator bool() const { return doc != nullptr; }
    bool locked() const { return api.locked(doc); }
    bool Render(int page_number, double dpi, RenderedPage& rendered) const {
        return api.render(doc, page_number, dpi, rendered);
    }
};

// Why the renderer for the format cannot be used; empty when it can.
std::string MissingRenderer(int options) {
    // EPS depends on poppler-glib and every raster format on the raster API. The bitmap and TIFF
    // paths pass kRenderBmp to ask about the raster one.
    return options == kRenderEps ? PopplerGlib().error : PopplerRasterApi().error;
}

std::unique_ptr<RasterDocument> OpenPoppler(const Bytes& pdf) {
    return std::make_unique<RasterDocument>(pdf);
}

// Renders pages on every core; `sink` runs on the rendering thread with the page's
// index in `pages`. Stops at the first failure of either.
bool RenderParallel(const Bytes& pdf, const std::vector<int>& pages, double dpi,
                    const std::function<bool(std::size_t, RenderedPage&)>& sink) {
    if (pages.empty()) return true;
    // One thread per page, up to the hardware concurrency, and at least 1 when that reports 0. For
    // example, 3 pages on 8 cores use 3 threads, each with its own document.
    const std::size_t threads =
        std::min<std::size_t>(pages.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<RasterDocument>> docs;
    for (std::size_t i = 0; i < threads; ++i) {
        auto doc = OpenPoppler(pdf);
        // Every document is opened before any thread starts, so a failed or locked open returns
        // false with nothing rendered.
        if (!*doc || doc->locked()) return false;
        docs.push_back(std::move(doc));
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](RasterDocument* doc) {
        try {
            // Indices are handed out through the shared atomic counter, so each page is rendered
            // by exactly one thread. A thread stops when the counter passes the end or when any
            // thread has failed; a page already in progress still finishes.
            for (std::size_t i = next++; i < pages.size() && !failed; i = next++) {
                RenderedPage rendered;
                // sink receives the index into pages, not the page number. A render failure or a
                // false from sink stops every worker before its next page.
                if (!doc->Render(pages[i], dpi, rendered) || !sink(i, rendered)) failed = true;
            }
        } catch (...) {
            // Exceptions are caught inside the thread because one escaping a std::thread would end
            // the program.
            failed = true;
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work, docs[t].get());
    // The calling thread works through docs[0], so one fewer thread is spawned. All workers are
    // joined before the documents and captured locals go out of scope.
    work(docs[0].get());
    for (auto& w : workers)
        w.join();
    return !failed;
}

// BMP and PNG are written at 24 bits per pixel and JPEG at quality 85. EMF, EMF+ and WMF are given
// the page size in points along with the bitmap.
Bytes EncodePage(const RenderedPage& rendered, int options) {
    const Bitmap& page = rendered.bitmap;
    const double w_pt = rendered.width_pt, h_pt = rendered.height_pt;
    ImageWriteOptions o;
    switch (options) {
        case kRenderBmp:
            o.bits_per_pixel = 24;
            return EncodeImage(page, ImageFileFormat::Bmp, o);
        case kRenderJpeg:
            o.jpeg_quality = 85;
            return EncodeImage(page, ImageFileFormat::Jpeg, o);
        case kRenderPng:
            o.bits_per_pixel = 24;
            return EncodeImage(page, ImageFileFormat::Png, o);
        case kRenderGif:
            return EncodeImage(page, ImageFileFormat::Gif, o);
        case kRenderEmf:
            return EncodeEmf(page, w_pt, h_pt, false);
        case kRenderEmfPlus:
            return EncodeEmf(page, w_pt, h_pt, true);
        case kRenderWmf:
            return EncodeWmf(page, w_pt, h_pt);
    }
    // Reached only for a format that IsRasterFormat rejects, which callers check beforehand.
    throw EImageError(u"Unknown render format");
}

// 1 written, 2 the file could not be created.
int WriteFile(const Bytes& data, const std::string& path) {
    // On a short write or a failed close, the partial file is removed and 2 is returned, the same
    // result as a file that could not be opened.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 2;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path.c_str());
        return 2;
    }
    return 1;
}

struct GObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};

// The cairo stream callback appends each chunk to the Bytes passed as closure and always reports
// success.
cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The page as Encapsulated PostScript: cairo writes poppler's drawing as vectors.
bool RenderEps(const Bytes& pdf, int page_number, Bytes& out) {
    // g_bytes_new_static borrows pdf's memory without copying it, so pdf has to outlive every
    // reference. The poppler document that holds one is released before RenderEps returns.
    GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
    GError* error = nullptr;
    std::unique_ptr<PopplerDocument, GObjectDeleter> doc(
        poppler_document_new_from_bytes(bytes, nullptr, &error));
    g_bytes_unref(bytes);
    // Only the error details are dropped here; a failed open is still detected by the null
    // document on the next line.
    if (error) g_error_free(error);
    if (!doc) return false;
    std::unique_ptr<PopplerPage, GObjectDeleter> page(
        poppler_document_get_page(doc.get(), page_number - 1));
    if (!page) return false;
    double w = 0, h = 0;
    // The page size in points becomes the size of the PostScript surface, so the EPS output has
    // the page's dimensions.
    poppler_page_get_size(page.get(), &w, &h);
    out.clear();
    cairo_surface_t* surface = cairo_ps_surface_create_for_stream(AppendToBytes, &out, w, h);
    cairo_ps_surface_set_eps(surface, TRUE);
    cairo_t* cr = cairo_create(surface);
    poppler_page_render(page.get(), cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing the surface flushes the remaining PostScript into out before the status is read.
    // An empty result also counts as a failure.
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok && !out.empty();
}

// Builds one file name per page. The first "%p" is replaced by the page number. Otherwise the
// number goes before the extension of the last path part, or at the end if it has none. For page
// 3: "scan%p.tif" gives "scan3.tif", "out/page.png" gives "out/page3.png", and "dir.d/page" gives
// "dir.d/page3".
std::string PageFileName(const std::string& pattern, int page) {
    const std::size_t p = pattern.find("%p");
    if (p != std::string::npos)
        return pattern.substr(0, p) + std::to_string(page) + pattern.substr(p + 2);
    const std::size_t slash = pattern.find_last_of('/');
    const std::size_t dot = pattern.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return pattern + std::to_string(page);
    return pattern.substr(0, dot) + std::to_string(page) + pattern.substr(dot);
}

}  // namespace

// Pending drawings are flushed and the document is written into doc->written, which is reused
// until an edit resets it. A new poppler document is then opened on those bytes for this single
// page.
int PdfKit::RenderPageToBitmap(double dpi, int page, Bitmap& out) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    if (page < 1 || page > PageCount()) return Fail(kPdfErrInvalidPage);
    // Written as !(dpi > 0) so that NaN is rejected along with zero and negatives.
    if (!(dpi > 0)) return Fail(kPdfErrInvalidArgument);
    // A missing renderer library fails before any flushing or writing is done.
    if (std::string missing = MissingRenderer(kRenderBmp); !missing.empty())
        return FailMissing(missing);
    try {
        Flush(*doc);
        if (!doc->written) doc->written = WritePdf(*doc->qpdf, doc->version);
        auto poppler_doc = OpenPoppler(*doc->written);
        RenderedPage rendered;
        if (!*poppler_doc || !poppler_doc->Render(page, dpi, rendered))
            return Fail(kPdfErrRenderFailed);
        out = std::move(rendered.bitmap);
    } catch (const std::exception&) {
        return Fail(kPdfErrRenderFailed);
    }
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::RenderPageToStream(double dpi, int page, int options, Bytes& out) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    if (page < 1 || page > PageCount()) return Fail(kPdfErrInvalidPage);
    if (!(dpi > 0) || (!IsRasterFormat(options) && options != kRenderEps))
        return Fail(kPdfErrInvalidArgument);
    if (std::string missing = MissingRenderer(options); !missing.empty())
        return FailMissing(missing);
    try {
        Flush(*doc);
        if (!doc->written) doc->written = WritePdf(*doc->qpdf, doc->version);
        if (options == kRenderEps)
            return RenderEps(*doc->written, page, out) ? 1 : Fail(kPdfErrRenderFailed);
        RenderedPage rendered;
        auto poppler_doc = OpenPoppler(*doc->written);
        if (!*poppler_doc || !poppler_doc->Render(page, dpi, rendered))
            return Fail(kPdfErrRenderFailed);
        out = EncodePage(rendered, options);
    } catch (const std::exception&) {
        return Fail(kPdfErrRenderFailed);
    }
    return 1;
} catch (...) {
    return Broken(0);
}

// Returns 0 when rendering fails, with the error already recorded, and 2 when the file cannot be
// written.
int PdfKit::RenderPageToFile(double dpi, int page, int options, StringView file_name) {
    Bytes data;
    if (!RenderPageToStream(dpi, page, options, data)) return 0;
    // The comma expression records the error with Fail and then returns 2.
    if (WriteFile(data, OsPath(file_name)) != 1) return Fail(kPdfErrCannotOpenOutput), 2;
    return 1;
}

// Collects every page from start_page to end_page, so 2 to 4 renders pages 2, 3 and 4, each into
// its own file named from the pattern.
int PdfKit::RenderDocumentToFile(double dpi, int start_page, int end_page, int options,
                                 StringView file_name) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    const int count = PageCount();
    if (start_page < 1 || end_page > count || end_page < start_page)
        return Fail(kPdfErrInvalidPage);
    std::vector<int> pages;
    for (int p = start_page; p <= end_page; ++p)
        pages.push_back(p);
    return RenderPages(pages, dpi, options, file_name);
} catch (...) {
    return Broken(0);
}

// Writes each page in pages to its own file named from the pattern. EPS pages are rendered one
// after another. Raster pages are rendered in parallel, and each worker encodes and writes its own
// page.
int PdfKit::RenderPages(const std::vector<int>& pages, double dpi, int options,
                        StringView pattern_name) {
    Document* doc = Selected();
    if (!(dpi > 0) || (!IsRasterFormat(options) && options != kRenderEps))
        return Fail(kPdfErrInvalidArgument);
    if (std::string missing = MissingRenderer(options); !missing.empty())
        return FailMissing(missing);
    const std::string pattern = OsPath(pattern_name);
    try {
        Flush(*doc);
        if (!doc->written) doc->written = WritePdf(*doc->qpdf, doc->version);
        if (options == kRenderEps) {
            for (int p : pages) {
                Bytes eps;
                if (!RenderEps(*doc->written, p, eps)) return Fail(kPdfErrRenderFailed);
                if (WriteFile(eps, PageFileName(pattern, p)) != 1)
                    return Fail(kPdfErrCannotOpenOutput), 2;
            }
            return 1;
        }
        // Both a write failure and a render failure make RenderParallel return false, so this flag
        // tells them apart. It is atomic because sink runs on several threads.
        std::atomic<int> create_failed{0};
        const bool ok =
            RenderParallel(*doc->written, pages, dpi, [&](std::size_t i, RenderedPage& rendered) {
                if (WriteFile(EncodePage(rendered, options), PageFileName(pattern, pages[i])) == 1)
                    return true;
                create_failed = 1;
                return false;
            });
        // A write failure takes precedence and returns 2 with kPdfErrCannotOpenOutput. Files
        // already written are left in place.
        if (create_failed) return Fail(kPdfErrCannotOpenOutput), 2;
        if (!ok) return Fail(kPdfErrRenderFailed);
    } catch (const std::exception&) {
        return Fail(kPdfErrRenderFailed);
    }
    return 1;
}

// image_options 0 gives 24-bit LZW, 1 gives 1-bit CCITT G4 after thresholding at 128, and 2 gives
// 8-bit LZW. All pages from the ranges go into one file, in the order ParsePdfPageRanges returns
// them.
int PdfKit::RenderAsMultipageTIFFToFile(double dpi, StringView page_ranges, int image_options,
                                        int output_options, StringView file_name) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    if (!(dpi > 0) || image_options < 0 || image_options > 2 || output_options < 0 ||
        output_options > 1)
        return Fail(kPdfErrInvalidArgument);
    const std::vector<int> pages = ParsePdfPageRanges(page_ranges, PageCount());
    // Ranges that yield no valid page fail here, before any rendering.
    if (pages.empty()) return Fail(kPdfErrInvalidPageRange);
    if (std::string missing = MissingRenderer(kRenderBmp); !missing.empty())
        return FailMissing(missing);
    ImageWriteOptions o;
    o.bits_per_pixel = image_options == 1 ? 1 : image_options == 2 ? 8 : 24;
    o.tiff_compression = image_options == 1 ? TiffCompression::CcittG4 : TiffCompression::Lzw;
    try {
        Flush(*doc);
        if (!doc->written) doc->written = WritePdf(*doc->qpdf, doc->version);
        TiffFileWriter writer(file_name, output_options == 1);
        // Pages are rendered two by two on both cores and written in order.
        const std::size_t batch = std::max(1u, std::thread::hardware_concurrency());
        for (std::size_t start = 0; start < pages.size(); start += batch) {
            const std::size_t n = std::min(batch, pages.size() - start);
            std::vector<Bitmap> bitmaps(n);
            const std::vector<int> slice(pages.begin() + static_cast<long>(start),
                                         pages.begin() + static_cast<long>(start + n));
            const bool ok = RenderParallel(*doc->written, slice, dpi,
                                           [&](std::size_t i, RenderedPage& rendered) {
                                               if (image_options == 1)
                                                   ConvertToBlackAndWhite(rendered.bitmap, 128);
                                               // Each result goes into the slot for its index, so
                                               // bitmaps keeps the slice order whichever thread
                                               // finishes first, and AddPage writes the pages in
                                               // order.
                                               bitmaps[i] = std::move(rendered.bitmap);
                                               return true;
                                           });
            if (!ok) return Fail(kPdfErrRenderFailed);
            for (const Bitmap& b : bitmaps)
                writer.AddPage(b, o);
        }
        writer.Finish();
    } catch (const EImageError&) {
        // An EImageError is reported as an output failure. Any other standard exception counts as
        // a render failure.
        return Fail(kPdfErrCannotOpenOutput);
    } catch (const std::exception&) {
        return Fail(kPdfErrRenderFailed);
    }
    return 1;
} catch (...) {
    return Broken(0);
}

}  // namespace tolvrek
