// Our PDFium.dll: the PDFium-ABI entry points of pdfium_abi.h over poppler-glib and
// cairo. Pages are drawn by poppler's cairo output straight into the caller's bitmap;
// annotations are left out or kept by toggling their hidden flag around a render;
// form fields are drawn by poppler from their appearance streams, generated where a
// field has none (or the form asks for new ones).
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "pdf/pdfium_dll/pdfium_abi.h"

#define PDFIUM_EXPORT extern "C" __attribute__((visibility("default")))

namespace pdfium_abi {

// Each open page holds a reference to its document through refs, so the document's poppler object
// stays alive while any page is open, even after FPDF_CloseDocument.
struct Document {
    PopplerDocument* poppler = nullptr;
    int refs = 1;  // the handle itself plus one per open page
    // Release uses forms to cut each environment loose when the document is freed;
    // FPDFDOC_ExitFormFillEnvironment uses pages to clear the form link of every page still open.
    std::set<FormEnv*> forms;
    std::set<Page*> pages;
};

// Created by FPDF_LoadPage, which takes one document reference and registers the page;
// FPDF_ClosePage gives both back.
struct Page {
    Document* doc = nullptr;
    PopplerPage* poppler = nullptr;
    FormEnv* form = nullptr;  // the environment the page was announced to
    // Keeps a page with no annotations (empty list, flag set) apart from one whose list has not
    // been read yet.
    bool annots_read = false;
    std::vector<PopplerAnnot*> annots;  // in the page's /Annots order, one reference each
};

// Holds the whole page text, converted once when loaded, so FPDFText_CountChars and
// FPDFText_GetText count UTF-16 units: a character outside the basic plane counts as two.
struct TextPage {
    std::u16string text;
};

// Holds its own reference to the poppler annotation, dropped by FPDFPage_CloseAnnot, so the handle
// stays usable after its page is closed.
struct Annotation {
    PopplerAnnot* poppler = nullptr;
};

// Set to null by Release when the document is freed, which tells FPDFDOC_ExitFormFillEnvironment
// not to touch it.
struct FormEnv {
    Document* doc = nullptr;
};

// Rows are width * 4 bytes. cairo's 32-bit formats keep a pixel as a native-endian word with alpha
// highest, which on a little-endian machine gives the byte order blue, green, red, alpha that the
// ABI uses. With alpha false, cairo's RGB24 ignores the fourth byte.
struct Bitmap {
    int width = 0;
    int height = 0;
    int stride = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;
    // What the bitmap held before a page announced to a form-fill environment was
    // drawn into it: FFLDraw starts again from there and draws the page with its
    // fields, so that nothing is drawn twice.
    std::vector<std::uint8_t> backdrop;
    const Page* backdrop_page = nullptr;
    // start_x, start_y, size_x, size_y and rotate of the render that saved the backdrop.
    // FPDF_FFLDraw resumes only on an exact match.
    int backdrop_place[5] = {};
};

}  // namespace pdfium_abi

using namespace pdfium_abi;

namespace {

// Per thread, so concurrent callers each see their own code. It is set only by
// FPDF_LoadMemDocument and FPDF_LoadPage.
thread_local unsigned long g_last_error = kErrSuccess;

// Called for the handle and for each closed page. At zero no page can remain, since every page
// holds a reference, and each environment's doc is nulled so that a later exit skips the freed
// document.
void Release(Document* doc) {
    if (--doc->refs > 0) return;
    for (FormEnv* form : doc->forms)
        form->doc = nullptr;
    g_object_unref(doc->poppler);
    delete doc;
}

// Filled on first use only. Each annotation gets an extra reference so the pointers outlive the
// mapping list freed below; FPDF_ClosePage drops these references.
const std::vector<PopplerAnnot*>& Annots(Page* page) {
    if (page->annots_read) return page->annots;
    page->annots_read = true;
    GList* mapping = poppler_page_get_annot_mapping(page->poppler);
    for (GList* item = mapping; item != nullptr; item = item->next) {
        auto* m = static_cast<PopplerAnnotMapping*>(item->data);
        page->annots.push_back(POPPLER_ANNOT(g_object_ref(m->annot)));
    }
    poppler_page_free_annot_mapping(mapping);
    return page->annots;
}

// Translates poppler's types into the ABI's numbering. Any type not listed, including poppler's
// unknown type, becomes kAnnotUnknown.
int SubtypeOf(PopplerAnnotType type) {
    switch (type) {
        case POPPLER_ANNOT_TEXT:
            return kAnnotText;
        case POPPLER_ANNOT_LINK:
            return kAnnotLink;
        case POPPLER_ANNOT_FREE_TEXT:
            return kAnnotFreeText;
        case POPPLER_ANNOT_LINE:
            return kAnnotLine;
        case POPPLER_ANNOT_SQUARE:
            return kAnnotSquare;
        case POPPLER_ANNOT_CIRCLE:
            return kAnnotCircle;
        case POPPLER_ANNOT_POLYGON:
            return kAnnotPolygon;
        case POPPLER_ANNOT_POLY_LINE:
            return kAnnotPolyLine;
        case POPPLER_ANNOT_HIGHLIGHT:
            return kAnnotHighlight;
        case POPPLER_ANNOT_UNDERLINE:
            return kAnnotUnderline;
        case POPPLER_ANNOT_SQUIGGLY:
            return kAnnotSquiggly;
        case POPPLER_ANNOT_STRIKE_OUT:
            return kAnnotStrikeOut;
        case POPPLER_ANNOT_STAMP:
            return kAnnotStamp;
        case POPPLER_ANNOT_CARET:
            return kAnnotCaret;
        case POPPLER_ANNOT_INK:
            return kAnnotInk;
        case POPPLER_ANNOT_POPUP:
            return kAnnotPopup;
        case POPPLER_ANNOT_FILE_ATTACHMENT:
            return kAnnotFileAttachment;
        case POPPLER_ANNOT_SOUND:
            return kAnnotSound;
        case POPPLER_ANNOT_MOVIE:
            return kAnnotMovie;
        case POPPLER_ANNOT_WIDGET:
            return kAnnotWidget;
        case POPPLER_ANNOT_SCREEN:
            return kAnnotScreen;
        case POPPLER_ANNOT_PRINTER_MARK:
            return kAnnotPrinterMark;
        case POPPLER_ANNOT_TRAP_NET:
            return kAnnotTrapNet;
        case POPPLER_ANNOT_WATERMARK:
            return kAnnotWatermark;
        case POPPLER_ANNOT_3D:
            return kAnnot3D;
        default:
            return kAnnotUnknown;
    }
}

// Which annotations a render draws.
enum class AnnotSet { None, AllButWidgets, All, WidgetsOnly };

// Hides the annotations a render is to leave out, and shows them again when it ends.
class AnnotVisibility {
  public:
    // For None, keep is false for every annotation, so all are hidden. Annotations already hidden
    // are skipped, so they never enter hidden_ and the destructor leaves them as they were.
    AnnotVisibility(Page* page, AnnotSet set) {
        if (set == AnnotSet::All) return;
        for (PopplerAnnot* annot : Annots(page)) {
            const bool widget = poppler_annot_get_annot_type(annot) == POPPLER_ANNOT_WIDGET;
            const bool keep = set == AnnotSet::AllButWidgets ? !widget
                              : set == AnnotSet::WidgetsOnly ? widget
                                                             : false;
            const PopplerAnnotFlag flags = poppler_annot_get_flags(annot);
            if (keep || (flags & POPPLER_ANNOT_FLAG_HIDDEN)) continue;
            poppler_annot_set_flags(
                annot, static_cast<PopplerAnnotFlag>(flags | POPPLER_ANNOT_FLAG_HIDDEN));
            hidden_.emplace_back(annot, flags);
        }
    }
    // Writes back the exact flags read before hiding, so the document's flags are the same after
    // the render as before it.
    ~AnnotVisibility() {
        for (auto& [annot, flags] : hidden_)
            poppler_annot_set_flags(annot, flags);
    }
    AnnotVisibility(const AnnotVisibility&) = delete;
    AnnotVisibility& operator=(const AnnotVisibility&) = delete;

  private:
    std::vector<std::pair<PopplerAnnot*, PopplerAnnotFlag>> hidden_;
};

// Half-open ranges: x0 <= x < x1 and y0 <= y < y1.
struct Area {
    int x0, y0, x1, y1;  // clipped to the bitmap; empty when x0 >= x1 or y0 >= y1
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The far edges are summed in long long so that x + w cannot overflow int. Example: a
// 100-pixel-wide bitmap with x = -20 and w = 50 gives x0 = 0 and x1 = 30; a negative w leaves x1 <
// x0, which is empty.
Area Clip(const Bitmap& bmp, int x, int y, int w, int h) {
    const auto lo = [](long long v, int max) {
        return static_cast<int>(std::clamp(v, 0LL, (long long)max));
    };
    return {lo(x, bmp.width), lo(y, bmp.height), lo(static_cast<long long>(x) + w, bmp.width),
            lo(static_cast<long long>(y) + h, bmp.height)};
}

// cairo keeps colours premultiplied by alpha; the ABI's bitmaps do not. Only pixels
// that are not opaque differ, so opaque pages (the usual white fill) cost one pass
// of comparisons.
void Premultiply(Bitmap& bmp, const Area& a) {
    // Example: alpha 128 and channel 200 give (200 * 128 + 127) / 255 = 100.
    for (int y = a.y0; y < a.y1; ++y) {
        std::uint8_t* p = bmp.pixels.data() + static_cast<std::size_t>(y) * bmp.stride + a.x0 * 4;
        for (int x = a.x0; x < a.x1; ++x, p += 4) {
            const unsigned alpha = p[3];
            if (alpha == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
        }
    }
}

// The inverse of Premultiply, rounded and capped at 255. Alpha 128 and channel 100 give (25500 +
// 64) / 128 = 199, so a round trip can lose a level. A fully transparent pixel becomes black.
void Unpremultiply(Bitmap& bmp, const Area& a) {
    for (int y = a.y0; y < a.y1; ++y) {
        std::uint8_t* p = bmp.pixels.data() + static_cast<std::size_t>(y) * bmp.stride + a.x0 * 4;
        for (int x = a.x0; x < a.x1; ++x, p += 4) {
            const unsigned alpha = p[3];
            if (alpha == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = alpha == 0 ? 0
                                  : static_cast<std::uint8_t>(
                                        std::min(255u, (p[c] * 255 + alpha / 2) / alpha));
        }
    }
}

// Greyscale takes precedence over the byte swap; the swap would change nothing on grey pixels
// anyway. The weights 0.299, 0.587 and 0.114 apply to red (p[2]), green (p[1]) and blue (p[0]):
// pure red 255 gives (76245 + 500) / 1000 = 76, and white stays 255.
void Finish(Bitmap& bmp, const Area& a, int flags) {
    const bool grey = flags & kRenderGrayscale;
    const bool swap = flags & kRenderReverseByteOrder;
    if (!grey && !swap) return;
    for (int y = a.y0; y < a.y1; ++y) {
        std::uint8_t* p = bmp.pixels.data() + static_cast<std::size_t>(y) * bmp.stride + a.x0 * 4;
        for (int x = a.x0; x < a.x1; ++x, p += 4) {
            if (grey) {
                const auto l =
                    static_cast<std::uint8_t>((p[2] * 299 + p[1] * 587 + p[0] * 114 + 500) / 1000);
                p[0] = p[1] = p[2] = l;
            } else {
                std::swap(p[0], p[2]);
            }
        }
    }
}

// Order matters here. Pixels are premultiplied before cairo reads them, drawing is clipped to the
// target area, the page is mapped onto the rectangle, and annotations are hidden only for the
// render itself. The surface is flushed before the pixels are converted back and finished, and
// every pixel pass touches only the clipped area.
void Draw(Bitmap& bmp, Page* page, int sx, int sy, int w, int h, int rotate, int flags,
          AnnotSet set) {
    const Area area = Clip(bmp, sx, sy, w, h);
    // w and h are checked on their own as well, because a zero or negative size would give a zero
    // or flipped scale below.
    if (area.empty() || w <= 0 || h <= 0) return;
    double pw = 0, ph = 0;
    poppler_page_get_size(page->poppler, &pw, &ph);
    // Written as !(x > 0) so that a NaN size is rejected as well.
    if (!(pw > 0) || !(ph > 0)) return;

    if (bmp.alpha) Premultiply(bmp, area);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bmp.pixels.data(), bmp.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, bmp.width,
        bmp.height, bmp.stride);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    cairo_clip(cr);
    // The page's display size maps onto the target rectangle, turned clockwise.
    switch (rotate & 3) {
        // Example: a 612 x 792 pt page drawn into 1275 x 1650 pixels scales by 2.083 both ways,
        // which is 150 dpi.
        case 0:
            cairo_translate(cr, sx, sy);
            cairo_scale(cr, w / pw, h / ph);
            break;
        // A positive angle turns clockwise in cairo's downward-y space. Once the origin is moved
        // to the right edge, the page's width runs down the rectangle's height and its height runs
        // leftwards across its width, hence h / pw and w / ph.
        case 1:
            cairo_translate(cr, static_cast<double>(sx) + w, sy);
            cairo_rotate(cr, M_PI / 2);
            cairo_scale(cr, h / pw, w / ph);
            break;
        case 2:
            cairo_translate(cr, static_cast<double>(sx) + w, static_cast<double>(sy) + h);
            cairo_rotate(cr, M_PI);
            cairo_scale(cr, w / pw, h / ph);
            break;
        // The origin sits at the bottom-left corner and the page's x axis runs upwards.
        case 3:
            cairo_translate(cr, sx, static_cast<double>(sy) + h);
            cairo_rotate(cr, -M_PI / 2);
            cairo_scale(cr, h / pw, w / ph);
            break;
    }
    {
        // The scope restores the annotation flags as soon as the render returns, before cairo is
        // torn down.
        AnnotVisibility visibility(page, set);
        // kRenderPrinting goes through poppler's print path with POPPLER_PRINT_ALL instead of the
        // screen render.
        if (flags & kRenderPrinting)
            poppler_page_render_for_printing_with_options(page->poppler, cr, POPPLER_PRINT_ALL);
        else
            poppler_page_render(page->poppler, cr);
    }
    cairo_destroy(cr);
    // Makes sure cairo's drawing is in the pixel buffer before the passes below read it.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (bmp.alpha) Unpremultiply(bmp, area);
    Finish(bmp, area, flags);
}

}  // namespace

// --- core --------------------------------------------------------------------------

PDFIUM_EXPORT void FPDF_InitLibrary() {}

PDFIUM_EXPORT void FPDF_DestroyLibrary() {}

PDFIUM_EXPORT unsigned long FPDF_GetLastError() {
    return g_last_error;
}

// g_bytes_new_static does not copy, so data must outlive the document, as the ABI requires. Null
// data or a non-positive size fails with kErrFile.
PDFIUM_EXPORT Document* FPDF_LoadMemDocument(const void* data, int size, const char* password) {
    if (data == nullptr || size <= 0) {
        g_last_error = kErrFile;
        return nullptr;
    }
    GBytes* bytes = g_bytes_new_static(data, static_cast<gsize>(size));
    GError* error = nullptr;
    PopplerDocument* poppler = poppler_document_new_from_bytes(bytes, password, &error);
    g_bytes_unref(bytes);
    // An encrypted-document error from poppler reports kErrPassword; every other failure reports
    // kErrFormat.
    if (poppler == nullptr) {
        g_last_error = error != nullptr && error->domain == POPPLER_ERROR &&
                               error->code == POPPLER_ERROR_ENCRYPTED
                           ? kErrPassword
                           : kErrFormat;
        if (error != nullptr) g_error_free(error);
        return nullptr;
    }
    auto* doc = new (std::nothrow) Document;
    if (doc == nullptr) {
        g_object_unref(poppler);
        g_last_error = kErrUnknown;
        return nullptr;
    }
    doc->poppler = poppler;
    g_last_error = kErrSuccess;
    return doc;
}

// Drops only the handle's reference. The document lives on until its last page is closed.
PDFIUM_EXPORT void FPDF_CloseDocument(Document* document) {
    if (document != nullptr) Release(document);
}

PDFIUM_EXPORT int FPDF_GetPageCount(Document* document) {
    return document != nullptr ? poppler_document_get_n_pages(document->poppler) : 0;
}

// The index is checked against the page count first, so an out-of-range index fails with kErrPage
// without asking poppler for the page.
PDFIUM_EXPORT Page* FPDF_LoadPage(Document* document, int page_index) {
    if (document == nullptr || page_index < 0 ||
        page_index >= poppler_document_get_n_pages(document->poppler)) {
        g_last_error = kErrPage;
        return nullptr;
    }
    PopplerPage* poppler = poppler_document_get_page(document->poppler, page_index);
    if (poppler == nullptr) {
        g_last_error = kErrPage;
        return nullptr;
    }
    auto* page = new (std::nothrow) Page;
    if (page == nullptr) {
        g_object_unref(poppler);
        return nullptr;
    }
    page->doc = document;
    page->poppler = poppler;
    ++document->refs;
    document->pages.insert(page);
    return page;
}

// The page is erased from the document's set before Release, because Release may delete the
// document.
PDFIUM_EXPORT void FPDF_ClosePage(Page* page) {
    if (page == nullptr) return;
    for (PopplerAnnot* annot : page->annots)
        g_object_unref(annot);
    g_object_unref(page->poppler);
    page->doc->pages.erase(page);
    Release(page->doc);
    delete page;
}

#ifndef PDFIUM_ABI_WITHOUT_TEXT

// Returns a text page even when poppler gives no text or the conversion fails; it then counts 0
// units.
PDFIUM_EXPORT TextPage* FPDFText_LoadPage(Page* page) {
    if (page == nullptr) return nullptr;
    auto* text_page = new (std::nothrow) TextPage;
    if (text_page == nullptr) return nullptr;
    if (gchar* utf8 = poppler_page_get_text(page->poppler)) {
        glong units = 0;
        if (gunichar2* utf16 = g_utf8_to_utf16(utf8, -1, nullptr, &units, nullptr)) {
            text_page->text.assign(reinterpret_cast<const char16_t*>(utf16), units);
            g_free(utf16);
        }
        g_free(utf8);
    }
    return text_page;
}

PDFIUM_EXPORT void FPDFText_ClosePage(TextPage* text_page) {
    delete text_page;
}

PDFIUM_EXPORT int FPDFText_CountChars(TextPage* text_page) {
    if (text_page == nullptr) return -1;
    // Capped at INT_MAX so the int result cannot wrap.
    return static_cast<int>(std::min<std::size_t>(text_page->text.size(), INT_MAX));
}

// Example: with 10 units, start 8 and count 5, two units and the 0 are written and 3 is returned.
// A start past the end writes only the 0 and returns 1.
PDFIUM_EXPORT int FPDFText_GetText(TextPage* text_page, int start_index, int count,
                                   unsigned short* result) {
    if (text_page == nullptr || result == nullptr || start_index < 0 || count < 0) return 0;
    const std::size_t size = text_page->text.size();
    const std::size_t start = std::min<std::size_t>(start_index, size);
    const std::size_t n = std::min<std::size_t>(count, size - start);
    for (std::size_t i = 0; i < n; ++i)
        result[i] = text_page->text[start + i];
    result[n] = 0;
    return static_cast<int>(n + 1);
}

#endif

// --- rendering ---------------------------------------------------------------------

PDFIUM_EXPORT double FPDF_GetPageWidth(Page* page) {
    double w = 0, h = 0;
    if (page != nullptr) poppler_page_get_size(page->poppler, &w, &h);
    return w;
}

PDFIUM_EXPORT double FPDF_GetPageHeight(Page* page) {
    double w = 0, h = 0;
    if (page != nullptr) poppler_page_get_size(page->poppler, &w, &h);
    return h;
}

// The outputs are zeroed first, so every failure past the null check leaves 0 in both. The page is
// fetched only for its size and released straight away.
PDFIUM_EXPORT int FPDF_GetPageSizeByIndex(Document* document, int page_index, double* width,
                                          double* height) {
    if (width == nullptr || height == nullptr) return 0;
    *width = *height = 0;
    if (document == nullptr || page_index < 0 ||
        page_index >= poppler_document_get_n_pages(document->poppler))
        return 0;
    PopplerPage* page = poppler_document_get_page(document->poppler, page_index);
    if (page == nullptr) return 0;
    poppler_page_get_size(page, width, height);
    g_object_unref(page);
    return 1;
}

// Example: width 20000 gives a stride of 80000, and with height 30000 that is 2.4e9 bytes, over
// INT_MAX, so the result is null.
PDFIUM_EXPORT Bitmap* FPDFBitmap_Create(int width, int height, int alpha) {
    if (width <= 0 || height <= 0 || width > INT_MAX / 4) return nullptr;
    const int stride = width * 4;
    // Bitmaps beyond 2^31 bytes cannot be addressed through the ABI's int sizes.
    if (static_cast<long long>(stride) * height > INT_MAX) return nullptr;
    try {
        auto* bmp = new Bitmap;
        bmp->width = width;
        bmp->height = height;
        bmp->stride = stride;
        bmp->alpha = alpha != 0;
        // Starts zeroed: transparent black when alpha is set, black under RGB24 otherwise.
        bmp->pixels.assign(static_cast<std::size_t>(stride) * height, 0);
        return bmp;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The low byte of color is blue, so 0xAARRGGBB is stored as blue, green, red, alpha. Without alpha
// the fourth byte is forced to 0xFF. Returns 0 only for a null bitmap; an empty or off-bitmap
// rectangle still returns 1.
PDFIUM_EXPORT int FPDFBitmap_FillRect(Bitmap* bitmap, int left, int top, int width, int height,
                                      unsigned long color) {
    if (bitmap == nullptr) return 0;
    const Area a = Clip(*bitmap, left, top, width, height);
    if (width <= 0 || height <= 0 || a.empty()) return 1;
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(color),
                                static_cast<std::uint8_t>(color >> 8),
                                static_cast<std::uint8_t>(color >> 16),
                                static_cast<std::uint8_t>(bitmap->alpha ? color >> 24 : 0xFF)};
    for (int y = a.y0; y < a.y1; ++y) {
        std::uint8_t* p =
            bitmap->pixels.data() + static_cast<std::size_t>(y) * bitmap->stride + a.x0 * 4;
        for (int x = a.x0; x < a.x1; ++x, p += 4)
            std::memcpy(p, px, 4);
    }
    return 1;
}

// Without kRenderAnnotations the set stays None, so every annotation, widgets included, is hidden
// for the render.
PDFIUM_EXPORT void FPDF_RenderPageBitmap(Bitmap* bitmap, Page* page, int start_x, int start_y,
                                         int size_x, int size_y, int rotate, int flags) {
    if (bitmap == nullptr || page == nullptr) return;
    AnnotSet set = AnnotSet::None;
    if (flags & kRenderAnnotations) {
        set = AnnotSet::All;
        // A page announced to a form-fill environment gets its fields from FFLDraw.
        if (page->form != nullptr) {
            set = AnnotSet::AllButWidgets;
            // Saves the pixels as they were before this render, with its placement, so that
            // FPDF_FFLDraw can start again from them.
            bitmap->backdrop = bitmap->pixels;
            bitmap->backdrop_page = page;
            const int place[5] = {start_x, start_y, size_x, size_y, rotate};
            std::memcpy(bitmap->backdrop_place, place, sizeof place);
        }
    }
    Draw(*bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, set);
}

PDFIUM_EXPORT void* FPDFBitmap_GetBuffer(Bitmap* bitmap) {
    return bitmap != nullptr ? bitmap->pixels.data() : nullptr;
}

PDFIUM_EXPORT int FPDFBitmap_GetWidth(Bitmap* bitmap) {
    return bitmap != nullptr ? bitmap->width : 0;
}

PDFIUM_EXPORT int FPDFBitmap_GetHeight(Bitmap* bitmap) {
    return bitmap != nullptr ? bitmap->height : 0;
}

PDFIUM_EXPORT int FPDFBitmap_GetStride(Bitmap* bitmap) {
    return bitmap != nullptr ? bitmap->stride : 0;
}

PDFIUM_EXPORT void FPDFBitmap_Destroy(Bitmap* bitmap) {
    delete bitmap;
}

// --- annotations -------------------------------------------------------------------

PDFIUM_EXPORT int FPDFPage_GetAnnotCount(Page* page) {
    // The first call reads and caches the page's annotation list.
    return page != nullptr ? static_cast<int>(Annots(page).size()) : 0;
}

// Each handle takes its own reference, independent of the page's cached list.
PDFIUM_EXPORT Annotation* FPDFPage_GetAnnot(Page* page, int index) {
    if (page == nullptr || index < 0 || index >= static_cast<int>(Annots(page).size()))
        return nullptr;
    auto* annot = new (std::nothrow) Annotation;
    if (annot == nullptr) return nullptr;
    annot->poppler = POPPLER_ANNOT(g_object_ref(page->annots[index]));
    return annot;
}

PDFIUM_EXPORT void FPDFPage_CloseAnnot(Annotation* annot) {
    if (annot == nullptr) return;
    g_object_unref(annot->poppler);
    delete annot;
}

PDFIUM_EXPORT int FPDFAnnot_GetSubtype(Annotation* annot) {
    return annot != nullptr ? SubtypeOf(poppler_annot_get_annot_type(annot->poppler))
                            : kAnnotUnknown;
}

// --- forms -------------------------------------------------------------------------

#ifndef PDFIUM_ABI_WITHOUT_FORMS

PDFIUM_EXPORT FormEnv* FPDFDOC_InitFormFillEnvironment(Document* document, void* info) {
    // Only the leading 32-bit version is read from info; everything after it is ignored.
    if (document == nullptr || info == nullptr) return nullptr;
    std::int32_t version = 0;
    std::memcpy(&version, info, sizeof version);
    if (version != 1 && version != 2) return nullptr;
    auto* form = new (std::nothrow) FormEnv;
    if (form == nullptr) return nullptr;
    form->doc = document;
    document->forms.insert(form);
    return form;
}

// Pages shown to this environment are detached, so later renders draw their widgets themselves. If
// the document is already freed, doc is null and only the environment is deleted.
PDFIUM_EXPORT void FPDFDOC_ExitFormFillEnvironment(FormEnv* form) {
    if (form == nullptr) return;
    if (form->doc != nullptr) {
        for (Page* page : form->doc->pages)
            if (page->form == form) page->form = nullptr;
        form->doc->forms.erase(form);
    }
    delete form;
}

// An environment of another document is ignored, and the page keeps its current link.
PDFIUM_EXPORT void FORM_OnAfterLoadPage(Page* page, FormEnv* form) {
    if (page != nullptr && form != nullptr && form->doc == page->doc) page->form = form;
}

PDFIUM_EXPORT void FORM_OnBeforeClosePage(Page* page, FormEnv* form) {
    if (page != nullptr && page->form == form) page->form = nullptr;
}

// A backdrop is used only for the same page, the same placement and an unchanged buffer size. With
// a backdrop but without kRenderAnnotations, only widgets are added, so the result matches a
// render without annotations plus fields.
PDFIUM_EXPORT void FPDF_FFLDraw(FormEnv* form, Bitmap* bitmap, Page* page, int start_x, int start_y,
                                int size_x, int size_y, int rotate, int flags) {
    if (form == nullptr || bitmap == nullptr || page == nullptr || form->doc != page->doc) return;
    const int place[5] = {start_x, start_y, size_x, size_y, rotate};
    const bool resume = bitmap->backdrop_page == page &&
                        std::memcmp(bitmap->backdrop_place, place, sizeof place) == 0 &&
                        bitmap->backdrop.size() == bitmap->pixels.size();
    if (resume) bitmap->pixels.swap(bitmap->backdrop);
    // The backdrop is discarded whether or not it was used, so a second FFLDraw without a new
    // render draws widgets only.
    bitmap->backdrop.clear();
    bitmap->backdrop.shrink_to_fit();
    bitmap->backdrop_page = nullptr;
    // From the backdrop the whole page is drawn again with its fields; without one the
    // page goes once more, with its fields only, over what is there.
    const AnnotSet set = !resume                        ? AnnotSet::WidgetsOnly
                         : (flags & kRenderAnnotations) ? AnnotSet::All
                                                        : AnnotSet::WidgetsOnly;
    Draw(*bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, set);
}

#endif
