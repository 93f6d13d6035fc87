// New content: text through pango and pictures through cairo, recorded per page
// and laid over the page as one form XObject when the document is next written.
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"
#include "platform/pdfkit/pdf_kit_internal.h"
#include "platform/sys/lazy_library.h"
#include "platform/sys/leak_suppressions.h"

namespace tolvrek {
namespace {

// pango (with pangocairo and pangoft2) is opened with the first text the kit measures
// or draws: documents without new text never load it. Every use of its functions
// below goes through this table; measuring and drawing text raise ELibraryUnavailable
// without it.
#define TOLVREK_PANGO_FUNCTIONS(X)              \
    X(pango_cairo_context_set_font_options)     \
    X(pango_cairo_context_set_resolution)       \
    X(pango_cairo_create_layout)                \
    X(pango_cairo_show_layout)                  \
    X(pango_font_description_free)              \
    X(pango_font_description_new)               \
    X(pango_font_description_set_absolute_size) \
    X(pango_font_description_set_family)        \
    X(pango_font_description_set_style)         \
    X(pango_font_description_set_weight)        \
    X(pango_layout_context_changed)             \
    X(pango_layout_get_baseline)                \
    X(pango_layout_get_context)                 \
    X(pango_layout_get_extents)                 \
    X(pango_layout_get_line_count)              \
    X(pango_layout_set_alignment)               \
    X(pango_layout_set_font_description)        \
    X(pango_layout_set_text)                    \
    X(pango_layout_set_width)                   \
    X(pango_layout_set_wrap)

struct PangoApi : LazyApi {
    TOLVREK_PANGO_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

// A function-local static, so the library is opened and its symbols bound at most once, on the
// first call, and every later call returns the same table; the lambda binds one slot per name in
// the list above.
const PangoApi& Pango() {
    static const PangoApi api = OpenLazyApi<PangoApi>(TOLVREK_SONAME_PANGOCAIRO,
                                                      [](PangoApi& api, LazyLibraryLoader& loader) {
                                                          TOLVREK_PANGO_FUNCTIONS(TOLVREK_LAZY_BIND)
                                                      });
    return api;
}

// Each plain pango call below is redirected to its slot, so every such call goes through Pango()
// and the first one opens the library.
#define pango_cairo_context_set_font_options Pango().pango_cairo_context_set_font_options
#define pango_cairo_context_set_resolution Pango().pango_cairo_context_set_resolution
#define pango_cairo_create_layout Pango().pango_cairo_create_layout
#define pango_cairo_show_layout Pango().pango_cairo_show_layout
#define pango_font_description_free Pango().pango_font_description_free
#define pango_font_description_new Pango().pango_font_description_new
#define pango_font_description_set_absolute_size Pango().pango_font_description_set_absolute_size
#define pango_font_description_set_family Pango().pango_font_description_set_family
#define pango_font_description_set_style Pango().pango_font_description_set_style
#define pango_font_description_set_weight Pango().pango_font_description_set_weight
#define pango_layout_context_changed Pango().pango_layout_context_changed
#define pango_layout_get_baseline Pango().pango_layout_get_baseline
#define pango_layout_get_context Pango().pango_layout_get_context
#define pango_layout_get_extents Pango().pango_layout_get_extents
#define pango_layout_get_line_count Pango().pango_layout_get_line_count
#define pango_layout_set_alignment Pango().pango_layout_set_alignment
#define pango_layout_set_font_description Pango().pango_layout_set_font_description
#define pango_layout_set_text Pango().pango_layout_set_text
#define pango_layout_set_width Pango().pango_layout_set_width
#define pango_layout_set_wrap Pango().pango_layout_set_wrap

using OH = QPDFObjectHandle;

// One entry per standard PDF font id, giving the family and style flags that MakeLayout turns into
// a pango font description.
struct StandardFont {
    const char16_t* name;
    const char* family;
    bool bold, italic;
};
// Families as fontconfig's aliases know them, so that the metric-compatible faces
// installed on the system are used.
constexpr StandardFont kStandardFonts[14] = {
    {u"Courier", "Courier", false, false},
    {u"Courier-Bold", "Courier", true, false},
    {u"Courier-BoldOblique", "Courier", true, true},
    {u"Courier-Oblique", "Courier", false, true},
    {u"Helvetica", "Helvetica", false, false},
    {u"Helvetica-Bold", "Helvetica", true, false},
    {u"Helvetica-BoldOblique", "Helvetica", true, true},
    {u"Helvetica-Oblique", "Helvetica", false, true},
    {u"Times-Roman", "Times", false, false},
    {u"Times-Bold", "Times", true, false},
    {u"Times-Italic", "Times", false, true},
    {u"Times-BoldItalic", "Times", true, true},
    {u"Symbol", "Symbol", false, false},
    {u"ZapfDingbats", "ZapfDingbats", false, false},
};

// FcFontList compares the pattern against installed fonts without fallback substitution, so the
// answer is true only if at least one installed font carries exactly this family name.
bool FamilyInstalled(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    // A null set is treated as no match.
    const bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// Text metrics must not depend on the surface: no hinting of outlines or metrics,
// and one font unit is one point.
void SetUpContext(PangoContext* context) {
    // pango copies the options into the context, so they can be destroyed right after.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // At 72 dpi one device unit is one point, so an absolute size in points gives extents that
    // divide by PANGO_SCALE straight into points.
    pango_cairo_context_set_resolution(context, 72);
}

// Drops the reference that pango_cairo_create_layout returns.
struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// The layout is created for cr's target. Its context is changed after creation, so
// pango_layout_context_changed must follow to drop metrics cached with the old options. Size is in
// points: 12 pt becomes 12 * PANGO_SCALE = 12288 pango units.
Layout MakeLayout(cairo_t* cr, const std::string& family, bool bold, bool italic, double size) {
    Layout layout(pango_cairo_create_layout(cr));
    SetUpContext(pango_layout_get_context(layout.get()));
    pango_layout_context_changed(layout.get());
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc);
    // The layout keeps its own copy of the description.
    pango_font_description_free(desc);
    return layout;
}

// Copies a Bitmap into a new ARGB32 surface, keeping each byte in the same position and using byte
// 3 of each pixel as alpha. Returns null if cairo cannot create a surface of that size.
std::shared_ptr<cairo_surface_t> SurfaceOf(const Bitmap& b) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Pending cairo drawing is flushed before the pixels are written directly, and mark_dirty
    // afterwards tells cairo they changed.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < b.height; ++y) {
        const std::uint8_t* src = b.row(y);
        // Rows are addressed by cairo's stride, which can be larger than width * 4.
        std::uint8_t* dst = data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < b.width * 4; x += 4) {
            // cairo wants premultiplied alpha.
            const int a = src[x + 3];
            // For example, a channel of 200 with alpha 128 becomes 200 * 128 / 255 = 100. Alpha 0
            // gives 0, and alpha 255 leaves the value unchanged.
            dst[x] = static_cast<std::uint8_t>(src[x] * a / 255);
            dst[x + 1] = static_cast<std::uint8_t>(src[x + 1] * a / 255);
            dst[x + 2] = static_cast<std::uint8_t>(src[x + 2] * a / 255);
            dst[x + 3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_mark_dirty(s);
    return std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
}

// cairo's write callback for the PDF stream: each chunk is appended to the Bytes buffer passed as
// closure, in the order cairo writes them, and success is always reported.
cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// --- fonts --------------------------------------------------------------------------

int PdfKit::AddStandardFont(int standard_font_id) try {
    // Ids 0 to 13 index kStandardFonts. Id 4 is Helvetica, which the text functions add when no
    // font is selected.
    if (standard_font_id < 0 || standard_font_id > 13) return Fail(kPdfErrInvalidArgument);
    const StandardFont& s = kStandardFonts[standard_font_id];
    // Fonts are only ever appended. The returned id is the 1-based position, so 0 can mean "none
    // selected", and the new font becomes the selected one.
    fonts_.push_back(Font{s.name, s.family, s.bold, s.italic});
    selected_font_ = static_cast<int>(fonts_.size());
    return selected_font_;
} catch (...) {
    return Broken(0);
}

int PdfKit::AddTrueTypeFont(StringView font_name, int embed) try {
    // "Arial Bold" style names: a trailing style word sets the style.
    String name(font_name);
    bool bold = false, italic = false;
    // Trailing style words are stripped one at a time. "Arial Bold Italic" sets italic, then bold,
    // leaving "Arial". "Times New Roman" stops at "Roman" and keeps the whole name. A name with no
    // space skips the loop.
    for (;;) {
        const std::size_t space = name.rfind(u' ');
        if (space == String::npos) break;
        const String word = AsciiLowerCase(StringView(name).substr(space + 1));
        if (word == u"bold")
            bold = true;
        else if (word == u"italic" || word == u"oblique")
            italic = true;
        else
            break;
        name.resize(space);
    }
    const std::string family = Utf16ToUtf8(name);
    // The family must be known to fontconfig. The font keeps the name as given for FontName, while
    // drawing uses the stripped family.
    if (family.empty() || !FamilyInstalled(family)) return Fail(kPdfErrInvalidArgument);
    // Duplicates are not checked, so adding the same font twice gives two ids.
    fonts_.push_back(Font{String(font_name), family, bold, italic});
    selected_font_ = static_cast<int>(fonts_.size());
    return selected_font_;
} catch (...) {
    return Broken(0);
}

int PdfKit::SelectFont(int font_id) {
    // Ids are the 1-based values returned by AddStandardFont and AddTrueTypeFont.
    if (font_id < 1 || font_id > static_cast<int>(fonts_.size()))
        return Fail(kPdfErrInvalidArgument);
    selected_font_ = font_id;
    return 1;
}

String PdfKit::FontName() const {
    // Returns an empty string when no font is selected.
    return selected_font_ >= 1 ? fonts_[selected_font_ - 1].name : String();
}

int PdfKit::SetTextSize(double size) {
    // Written as !(size > 0) so that NaN is rejected along with zero and negative sizes.
    if (!(size > 0)) return Fail(kPdfErrInvalidArgument);
    text_size_ = size;
    return 1;
}

int PdfKit::SetTextAlign(int align) {
    // 0 is left, 1 is centre and 2 is right, as DrawTextLayout maps them to pango alignments.
    if (align < 0 || align > 2) return Fail(kPdfErrInvalidArgument);
    text_align_ = align;
    return 1;
}

int PdfKit::SetTextColor(double red, double green, double blue) {
    // Clamped to cairo's 0 to 1 channel range, so 1.5 becomes 1.0 and -0.2 becomes 0.0.
    text_rgb_[0] = std::clamp(red, 0.0, 1.0);
    text_rgb_[1] = std::clamp(green, 0.0, 1.0);
    text_rgb_[2] = std::clamp(blue, 0.0, 1.0);
    return 1;
}

// Measures on a 1x1 A8 scratch surface, because only metrics are needed. The layout is built
// exactly as for drawing, so the width matches what DrawText produces.
double PdfKit::GetTextWidth(StringView text) try {
    RequireLazyApi(Pango());
    // With no font selected, Helvetica is added and selected, which grows fonts_ as a side effect
    // of measuring.
    if (selected_font_ == 0) AddStandardFont(4);
    const Font& font = fonts_[selected_font_ - 1];
    CairoSurface scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    cairo_t* cr = cairo_create(scratch.get());
    Layout layout = MakeLayout(cr, font.family, font.bold, font.italic, ToPoints(text_size_));
    const std::string utf8 = Utf16ToUtf8(text);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical;
    // The logical rectangle is used rather than ink extents, so trailing spaces and glyph advances
    // count. For example, 30720 pango units / 1024 = 30 pt, which is then converted to the
    // caller's units.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    cairo_destroy(cr);
    return ToUnits(static_cast<double>(logical.width) / PANGO_SCALE);
} catch (...) {
    return Broken(0.0);
}

// --- drawing -------------------------------------------------------------------------

namespace {

// The recording of a page, created on first use; coordinates are cairo's (top
// left of the media box, y down, points).
cairo_t* PageCanvas(PdfKit::Document& doc, const QPDFPageObjectHelper& page_const) {
    QPDFPageObjectHelper page = page_const;
    // Recordings are keyed by the page object's id and generation, so every draw on a page adds to
    // one surface until Flush. The recording has no extents, so nothing drawn is clipped. Each
    // call returns a new cairo_t that the caller must destroy.
    auto& slot = doc.drawings[page.getObjectHandle().getObjGen()];
    if (!slot) slot.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
    return cairo_create(slot.get());
}

}  // namespace

// Without a document, Fail is returned. The selected page index is 1-based and is used unchecked.
// A page without a rectangular media box is treated as 595 x 842 pt.
int PdfKit::DrawTextLayout(double x, double y, double width, StringView text, bool wrap) {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    RequireLazyApi(Pango());
    if (selected_font_ == 0) AddStandardFont(4);
    const Font& font = fonts_[selected_font_ - 1];
    auto pages = QPDFPageDocumentHelper(*doc->qpdf).getAllPages();
    QPDFPageObjectHelper page = pages[selected_page_ - 1];
    OH media = page.getMediaBox();
    const OH::Rectangle box =
        media.isRectangle() ? media.getArrayAsRectangle() : OH::Rectangle(0, 0, 595, 842);
    // Anchor in PDF space, then in the page recording's space.
    const double px = ToPdfX(x), py = ToPdfY(y);
    // Converts to the recording's space: x is measured from the media box's left edge and y
    // flipped from its top. With box (0,0,595,842) and py = 700, cy = 842 - 700 = 142.
    const double cx = px - box.llx, cy = box.ury - py;
    cairo_t* cr = PageCanvas(*doc, page);
    Layout layout = MakeLayout(cr, font.family, font.bold, font.italic, ToPoints(text_size_));
    const std::string utf8 = Utf16ToUtf8(text);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    // Any value other than 1 or 2 falls back to left alignment.
    const PangoAlignment align = text_align_ == 1   ? PANGO_ALIGN_CENTER
                                 : text_align_ == 2 ? PANGO_ALIGN_RIGHT
                                                    : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout.get(), align);
    double left = cx;
    // With wrapping, pango breaks lines to the given width, preferring word boundaries and
    // splitting words only when needed, and aligns each line within that width starting at cx.
    if (wrap) {
        pango_layout_set_width(layout.get(), static_cast<int>(ToPoints(width) * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    } else {
        // Without a width, pango's alignment has no room to act, so the anchor is shifted by hand.
        // For right alignment with w = 60 and cx = 300, left = 240. Centre alignment moves it by
        // 30 instead.
        PangoRectangle logical;
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        const double w = static_cast<double>(logical.width) / PANGO_SCALE;
        if (text_align_ == 1) left -= w / 2;
        if (text_align_ == 2) left -= w;
    }
    // The baseline of the first line, measured from the layout's top. show_layout draws from the
    // top-left at the current point, so moving up by the baseline puts that line's baseline on y.
    // With baseline 9.5 and cy 142, the move is to 132.5.
    const double baseline =
        static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    cairo_set_source_rgb(cr, text_rgb_[0], text_rgb_[1], text_rgb_[2]);
    cairo_move_to(cr, left, cy - baseline);
    pango_cairo_show_layout(cr, layout.get());
    const int lines = pango_layout_get_line_count(layout.get());
    cairo_destroy(cr);
    // Clearing written means the next write cannot reuse output produced before this text was
    // recorded.
    doc->written.reset();
    // Wrapped text reports its line count. Unwrapped text always reports 1, even if it contains
    // newlines.
    return wrap ? lines : 1;
}

int PdfKit::DrawText(double x, double y, StringView text) try {
    return DrawTextLayout(x, y, 0, text, false);
} catch (...) {
    return Broken(0);
}

int PdfKit::DrawWrappedText(double x, double y, double width, StringView text) try {
    // Rejects zero, negative and NaN widths. DrawText passes 0, but with wrap off the width is
    // never read.
    if (!(width > 0)) return Fail(kPdfErrInvalidArgument);
    return DrawTextLayout(x, y, width, text, true);
} catch (...) {
    return Broken(0);
}

// --- pictures ------------------------------------------------------------------------

int PdfKit::AddImage(Image image) {
    // A decode whose SurfaceOf returned null ends here as an invalid argument.
    if (!image.surface) return Fail(kPdfErrInvalidArgument);
    images_.push_back(std::move(image));
    // Ids are 1-based positions, and adding an image selects it, just as with fonts.
    selected_image_ = static_cast<int>(images_.size());
    return selected_image_;
}

int PdfKit::AddImageFromFile(StringView file_name, int options) try {
    std::ifstream in(OsPath(file_name), std::ios::binary);
    if (!in) return Fail(kPdfErrFileNotFound);
    // Reads the whole file, opened in binary mode, into memory before decoding.
    const Bytes data{std::istreambuf_iterator<char>(in), {}};
    return AddImageFromStream(data, options);
} catch (...) {
    return Broken(0);
}

int PdfKit::AddImageFromStream(const Bytes& data, int options) try {
    try {
        // Undecodable data throws EImageError, which is reported as an invalid argument. Any other
        // exception reaches the outer catch.
        const Bitmap bitmap = DecodeImage(data);
        Image image;
        image.surface = SurfaceOf(bitmap);
        image.width = bitmap.width;
        // For raster images, ImageWidth and ImageHeight report pixels.
        image.height = bitmap.height;
        if (image.surface && DetectImageFormat(data) == ImageFileFormat::Jpeg) {
            // The JPEG goes into the PDF as it is (no second lossy pass, small file).
            auto* copy = static_cast<unsigned char*>(std::malloc(data.size()));
            std::memcpy(copy, data.data(), data.size());
            cairo_surface_set_mime_data(image.surface.get(), CAIRO_MIME_TYPE_JPEG, copy,
                                        data.size(), std::free, copy);
        }
        return AddImage(std::move(image));
    } catch (const EImageError&) {
        return Fail(kPdfErrInvalidArgument);
    }
} catch (...) {
    return Broken(0);
}

int PdfKit::ImportEMFFromStream(const Bytes& data, int font_options, int general_options) try {
    try {
        // The metafile is rendered into a bitmap. The surface keeps its pixel size, while the
        // reported size is the picture's size in points.
        const MetafilePicture picture = DecodeMetafile(data);
        Image image;
        image.surface = SurfaceOf(picture.bitmap);
        image.width = picture.width_pt;
        image.height = picture.height_pt;
        return AddImage(std::move(image));
    } catch (const EImageError&) {
        return Fail(kPdfErrInvalidArgument);
    }
} catch (...) {
    return Broken(0);
}

int PdfKit::SelectImage(int image_id) {
    if (image_id < 1 || image_id > static_cast<int>(images_.size()))
        return Fail(kPdfErrInvalidArgument);
    selected_image_ = image_id;
    return 1;
}

double PdfKit::ImageWidth() const {
    // Returns 0 when no image is selected. The value is in pixels for raster images and in points
    // for metafiles.
    return selected_image_ ? images_[selected_image_ - 1].width : 0;
}

double PdfKit::ImageHeight() const {
    return selected_image_ ? images_[selected_image_ - 1].height : 0;
}

int PdfKit::CompressImages(int compress) {
    // cairo compresses every picture it writes (JPEGs stay JPEG), so the setting
    // is remembered only.
    compress_images_ = compress != 0;
    return 1;
}

int PdfKit::DrawImage(double left, double top, double width, double height) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    // The !(x > 0) tests also reject NaN sizes.
    if (selected_image_ == 0 || !(width > 0) || !(height > 0)) return Fail(kPdfErrInvalidArgument);
    const Image& image = images_[selected_image_ - 1];
    cairo_surface_t* surface = image.surface.get();
    // Scaling uses the surface's pixel size, so raster and metafile images are both stretched to
    // exactly w by h.
    const int pw = cairo_image_surface_get_width(surface),
              ph = cairo_image_surface_get_height(surface);
    auto pages = QPDFPageDocumentHelper(*doc->qpdf).getAllPages();
    QPDFPageObjectHelper page = pages[selected_page_ - 1];
    OH media = page.getMediaBox();
    const OH::Rectangle box =
        media.isRectangle() ? media.getArrayAsRectangle() : OH::Rectangle(0, 0, 595, 842);
    double px = ToPdfX(left), py = ToPdfY(top);
    // The image's top-left corner goes at (left, top). Because cairo's y grows downward, the
    // translation lands on the top edge directly.
    const double w = ToPoints(width), h = ToPoints(height);
    if (MirrorsX()) px -= w;  // measured from the right: left edge is further left
    cairo_t* cr = PageCanvas(*doc, page);
    cairo_translate(cr, px - box.llx, box.ury - py);
    // For example, a 200x100 px surface drawn at 100x50 pt is scaled by 0.5 on both axes.
    cairo_scale(cr, w / pw, h / ph);
    cairo_set_source_surface(cr, surface, 0, 0);
    // GOOD filtering smooths the sampling when the image is scaled up or down.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

// --- laying recorded content over the pages ------------------------------------------

void PdfKit::Flush(Document& doc) {
    // When nothing was drawn, the document is left as it is.
    if (doc.drawings.empty()) return;
    // The recordings are taken out first, so they are consumed even if a later step returns early.
    // Recordings for pages no longer in the document are dropped.
    auto drawings = std::move(doc.drawings);
    doc.drawings.clear();
    auto pages = QPDFPageDocumentHelper(*doc.qpdf).getAllPages();
    std::vector<std::pair<QPDFPageObjectHelper, OH::Rectangle>> targets;
    auto bytes = std::make_shared<Bytes>();
    // One PDF stream holds every drawn page. The 100x100 size is a placeholder, replaced for each
    // page before it is drawn.
    cairo_surface_t* pdf =
        cairo_pdf_surface_create_for_stream(AppendToBytes, bytes.get(), 100, 100);
    // Pages are walked in document order, so the i-th page cairo emits belongs to targets[i].
    for (auto& page : pages) {
        auto it = drawings.find(page.getObjectHandle().getObjGen());
        if (it == drawings.end()) continue;
        OH media = page.getMediaBox();
        const OH::Rectangle box =
            media.isRectangle() ? media.getArrayAsRectangle() : OH::Rectangle(0, 0, 595, 842);
        // The cairo page has the media box's size, so the recording's origin (top-left of the box)
        // lands on the page's top-left.
        cairo_pdf_surface_set_size(pdf, box.urx - box.llx, box.ury - box.lly);
        cairo_t* cr = cairo_create(pdf);
        cairo_set_source_surface(cr, it->second.get(), 0, 0);
        cairo_paint(cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
        targets.emplace_back(page, box);
    }
    // finish pushes the remaining output through AppendToBytes, and the status is checked only
    // after that.
    cairo_surface_finish(pdf);
    const bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    // On failure, or when no recorded page exists any more, the pages are left untouched.
    if (!ok || targets.empty()) return;
    auto overlay = std::make_shared<QPDF>();
    // qpdf reads the buffer in place, so bytes must outlive overlay. Both are kept in keep_alive
    // below, which also covers stream data that copyForeignObject copies only at write time.
    overlay->processMemoryFile("drawing", reinterpret_cast<const char*>(bytes->data()),
                               bytes->size());
    auto overlay_pages = QPDFPageDocumentHelper(*overlay).getAllPages();
    for (std::size_t i = 0; i < targets.size() && i < overlay_pages.size(); ++i) {
        QPDFPageObjectHelper& page = targets[i].first;
        const OH::Rectangle& box = targets[i].second;
        // The overlay page, wrapped as a form XObject whose bounding box starts at 0,0, is copied
        // into the document.
        OH form = doc.qpdf->copyForeignObject(overlay_pages[i].getFormXObjectForPage());
        OH dict = page.getObjectHandle();
        // Passing true makes a private copy when /Resources is inherited or shared, so adding the
        // XObject touches only this page.
        OH resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = OH::newDictionary();
            dict.replaceKey("/Resources", resources);
        }
        OH xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            xobjects = OH::newDictionary();
            resources.replaceKey("/XObject", xobjects);
        }
        std::string name;
        do {
            // drawn_forms keeps counting across flushes, and names already present are skipped.
            // The first form is /TvkDraw1, then /TvkDraw2 if that name is taken.
            name = "/TvkDraw" + std::to_string(++doc.drawn_forms);
        } while (xobjects.hasKey(name));
        xobjects.replaceKey(name, form);
        char placement[160];
        // The leading Q closes the q prepended below. The translation by the media box's
        // lower-left corner places the 0-based form on boxes whose origin is not zero, for example
        // 10 20 for llx 10 and lly 20.
        std::snprintf(placement, sizeof placement, "\nQ\nq 1 0 0 1 %.4f %.4f cm %s Do Q\n", box.llx,
                      box.lly, name.c_str());
        // The page's own content is closed off so that its state cannot move ours.
        page.addPageContents(doc.qpdf->newStream("q\n"), true);
        // The order matters: q goes in first, then the placement is appended after the page's own
        // streams.
        page.addPageContents(doc.qpdf->newStream(placement), false);
    }
    doc.keep_alive.push_back(overlay);
    doc.keep_alive.push_back(bytes);
    // The page contents changed, so earlier written output no longer applies.
    doc.written.reset();
}

}  // namespace tolvrek

// The leak checker of sanitizer builds is told about the libraries' process-wide
// caches once for every program that uses the kit, so that it reports only real
// leaks. Weak, so that a test program with a list of its own (which must name these
// libraries too) keeps it.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return tolvrek::kLibraryCacheLeaks;
}
