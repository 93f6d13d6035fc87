// Pages, their boxes and rotation, the kit's coordinates, and normalising a page.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>

namespace tolvrek {
namespace {

using OH = QPDFObjectHandle;

// An unknown box type, or a box that is not a valid rectangle, falls back to the media box and
// then to A4 in points (595 by 842). The corners are sorted, so [600 800 0 0] comes back as 0 0
// 600 800.
OH::Rectangle BoxOf(QPDFPageObjectHelper& page, int box_type) {
    OH box;
    switch (box_type) {
        case kBoxMedia:
            box = page.getMediaBox();
            break;
        case kBoxCrop:
            box = page.getCropBox();
            break;
        case kBoxBleed:
            box = page.getBleedBox();
            break;
        case kBoxTrim:
            box = page.getTrimBox();
            break;
        case kBoxArt:
            box = page.getArtBox();
            break;
        default:
            break;
    }
    if (!box.isRectangle()) box = page.getMediaBox();
    if (!box.isRectangle()) return OH::Rectangle(0, 0, kA4Width, kA4Height);
    OH::Rectangle r = box.getArrayAsRectangle();
    // Some writers store the corners the wrong way round.
    return OH::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                         std::max(r.lly, r.ury));
}

// Gives nullptr for an unknown box type, which SetPageBox reports as an invalid argument.
const char* BoxKey(int box_type) {
    switch (box_type) {
        case kBoxMedia:
            return "/MediaBox";
        case kBoxCrop:
            return "/CropBox";
        case kBoxBleed:
            return "/BleedBox";
        case kBoxTrim:
            return "/TrimBox";
        case kBoxArt:
            return "/ArtBox";
    }
    return nullptr;
}

// Treats the array as x,y pairs: dx is added to even positions and dy to odd ones, and nested
// arrays are handled recursively. For example, /Rect [10 20 110 220] with dx 5 and dy -3 becomes
// [15 17 115 217]. New values are written with 4 decimals.
void ShiftNumbers(OH array, double dx, double dy) {
    if (!array.isArray()) return;
    const int n = array.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        OH item = array.getArrayItem(i);
        if (item.isArray()) {
            ShiftNumbers(item, dx, dy);  // InkList: paths inside
        } else if (item.isNumber()) {
            array.setArrayItem(i, OH::newReal(item.getNumericValue() + (i % 2 ? dy : dx), 4));
        }
    }
}

}  // namespace

int PdfKit::PageCount() const try {
    Document* doc = Selected();
    return doc ? static_cast<int>(Pages(*doc->qpdf).size()) : 0;
} catch (...) {
    return Broken(0);
}

// Only numbers from 1 to PageCount are stored. With no document selected, PageCount is 0 and every
// number fails.
int PdfKit::SelectPage(int page_number) try {
    if (page_number < 1 || page_number > PageCount()) return Fail(kPdfErrInvalidPage);
    selected_page_ = page_number;
    return 1;
} catch (...) {
    return Broken(0);
}

// The new page takes the crop-box size of the currently selected page, converted back to points.
// It gets empty resources and an empty content stream, is appended at the end, and becomes the
// selected page; its number is returned.
int PdfKit::NewPage() try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    const double w = PageWidth(), h = PageHeight();
    OH page = doc->qpdf->makeIndirectObject(OH::parse("<< /Type /Page /Resources << >> >>"));
    page.replaceKey("/MediaBox", OH::newArray(OH::Rectangle(0, 0, ToPoints(w), ToPoints(h))));
    page.replaceKey("/Contents", doc->qpdf->newStream(""));
    QPDFPageDocumentHelper(*doc->qpdf).addPage(QPDFPageObjectHelper(page), false);
    doc->written.reset();
    selected_page_ = PageCount();
    return selected_page_;
} catch (...) {
    return Broken(0);
}

// Width and height are those of the crop box, which BoxOf replaces with the media box when it is
// absent. Both are in kit units.
double PdfKit::PageWidth() const {
    return GetPageBox(kBoxCrop, kDimWidth);
}

double PdfKit::PageHeight() const {
    return GetPageBox(kBoxCrop, kDimHeight);
}

// Places the media box at the origin with the given size in kit units. The other boxes are removed
// so that none of them is left outside the new media box.
int PdfKit::SetPageDimensions(double width, double height) try {
    Document* doc = Selected();
    if (!doc || width <= 0 || height <= 0) return Fail(kPdfErrInvalidArgument);
    auto pages = Pages(*doc->qpdf);
    OH page = pages[selected_page_ - 1].getObjectHandle();
    page.replaceKey("/MediaBox",
                    OH::newArray(OH::Rectangle(0, 0, ToPoints(width), ToPoints(height))));
    for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
        page.removeKey(key);
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

// Every value between the two constants passes the check, so the check depends on how those
// constants are ordered.
int PdfKit::SetOrigin(int origin) {
    if (origin < kOriginLowerLeft || origin > kOriginLowerRight)
        return Fail(kPdfErrInvalidArgument);
    origin_ = origin;
    return 1;
}

int PdfKit::SetMeasurementUnits(int units) {
    if (units < 0 || units > 2) return Fail(kPdfErrInvalidArgument);
    units_ = units;
    return 1;
}

// The factor from points to kit units. Units 0 keeps points. Units 1 gives 25.4/72, so 72 points
// become 25.4. Units 2 gives 1/72, so 72 points become 1. ToUnits multiplies by the factor and
// ToPoints divides by it.
double PdfKit::MeasurementScale() const {
    return units_ == 1 ? 25.4 / 72.0 : units_ == 2 ? 1.0 / 72.0 : 1.0;
}

double PdfKit::ToUnits(double points) const {
    return points * MeasurementScale();
}

double PdfKit::ToPoints(double units) const {
    return units / MeasurementScale();
}

// Kit coordinates are measured from the chosen corner of the media box; the lower
// left one is PDF's own user space.
bool PdfKit::MirrorsX() const {
    // With an origin on the right, x is measured leftwards from the media box's right edge.
    return origin_ == kOriginUpperRight || origin_ == kOriginLowerRight;
}

bool PdfKit::MirrorsY() const {
    // With an origin at the top, y is measured downwards from the media box's top edge.
    return origin_ == kOriginUpperLeft || origin_ == kOriginUpperRight;
}

// The one lookup behind the four conversions: a distance in points along an axis,
// mirrored at the selected page's media box edge when the origin sits there. An
// invalid page selection raises, and the entry point answers with the kit's error.
double PdfKit::Mirrored(bool y_axis, double points) const {
    if (!(y_axis ? MirrorsY() : MirrorsX())) return points;
    Document* doc = Selected();
    auto pages = Pages(*doc->qpdf);
    // pages.at throws std::out_of_range for a selection outside the document, and the caller's
    // catch turns that into an error.
    const OH::Rectangle media = BoxOf(pages.at(selected_page_ - 1), kBoxMedia);
    // Worked example: with an upper origin and a media box top of 842, kit y 100 (in points) maps
    // to PDF y 742, and 742 maps back to 100.
    return (y_axis ? media.ury : media.urx) - points;
}

// The ToPdf functions convert to points before mirroring, and the FromPdf functions mirror before
// converting. Because mirroring is edge minus value, each pair undoes the other.
double PdfKit::ToPdfX(double kit_x) const {
    return Mirrored(false, ToPoints(kit_x));
}

double PdfKit::FromPdfX(double pdf_x) const {
    return ToUnits(Mirrored(false, pdf_x));
}

double PdfKit::ToPdfY(double kit_y) const {
    return Mirrored(true, ToPoints(kit_y));
}

double PdfKit::FromPdfY(double pdf_y) const {
    return ToUnits(Mirrored(true, pdf_y));
}

// Returns one edge or size of a box on the selected page, in kit coordinates. The result is 0 when
// no document is selected, when the box type or page selection is out of range, or when the
// dimension is unknown.
double PdfKit::GetPageBox(int box_type, int dimension) const try {
    Document* doc = Selected();
    if (!doc || box_type < kBoxMedia || box_type > kBoxArt) return 0;
    auto pages = Pages(*doc->qpdf);
    if (selected_page_ < 1 || selected_page_ > static_cast<int>(pages.size())) return 0;
    const OH::Rectangle r = BoxOf(pages[selected_page_ - 1], box_type);
    switch (dimension) {
        case kDimLeft:
            // With a mirrored x axis, the right PDF edge is nearest the origin, so it is reported
            // as left. For a box spanning 0 to 600 with a right-hand origin, left is 600 - 600 = 0
            // and right is 600 - 0 = 600.
            return MirrorsX() ? FromPdfX(r.urx) : FromPdfX(r.llx);
        case kDimRight:
            return MirrorsX() ? FromPdfX(r.llx) : FromPdfX(r.urx);
        case kDimTop:
            return FromPdfY(r.ury);
        case kDimBottom:
            return FromPdfY(r.lly);
        case kDimWidth:
            // Width and height are differences in points, so they do not depend on the origin.
            return ToUnits(r.urx - r.llx);
        case kDimHeight:
            return ToUnits(r.ury - r.lly);
    }
    return 0;
} catch (...) {
    return Broken(0.0);
}

int PdfKit::SetPageBox(int box_type, double left, double top, double width, double height) try {
    Document* doc = Selected();
    const char* key = BoxKey(box_type);
    if (!doc || !key || width <= 0 || height <= 0) return Fail(kPdfErrInvalidArgument);
    // Example with the lower-left origin in points: left 10, top 700, width 100 and height 200
    // give x2 110 and y2 500. min and max then store [10 500 110 700].
    const double x1 = ToPdfX(left), y1 = ToPdfY(top);
    const double x2 = MirrorsX() ? x1 - ToPoints(width) : x1 + ToPoints(width);
    const double y2 = MirrorsY() ? y1 + ToPoints(height) : y1 - ToPoints(height);
    auto pages = Pages(*doc->qpdf);
    pages[selected_page_ - 1].getObjectHandle().replaceKey(
        key, OH::newArray(OH::Rectangle(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2),
                                        std::max(y1, y2))));
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

// /Rotate may be inherited from the page tree. The value is folded into 0 to 359, so -90 gives 270
// and 450 gives 90.
int PdfKit::PageRotation() const try {
    Document* doc = Selected();
    if (!doc) return 0;
    auto pages = Pages(*doc->qpdf);
    OH rotate = pages[selected_page_ - 1].getAttribute("/Rotate", false);
    const int r = rotate.isInteger() ? rotate.getIntValueAsInt() : 0;
    return ((r % 360) + 360) % 360;
} catch (...) {
    return Broken(0);
}

int PdfKit::RotatePage(int degrees) try {
    Document* doc = Selected();
    // Any multiple of 90, including negatives, is accepted. The new value replaces the current
    // rotation rather than adding to it; -90 is stored as 270.
    if (!doc || degrees % 90 != 0) return Fail(kPdfErrInvalidArgument);
    auto pages = Pages(*doc->qpdf);
    pages[selected_page_ - 1].getObjectHandle().replaceKey(
        "/Rotate", OH::newInteger(((degrees % 360) + 360) % 360));
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

// Moves the page so the lower-left corner of its crop box becomes the origin. The content is
// wrapped in a translation by the negated corner, the media box becomes [0 0 w h], and the other
// boxes are dropped. With kNormalizeMoveAnnotations, annotation coordinates move by the same
// amount.
int PdfKit::NormalizePage(int options) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    Flush(*doc);
    auto pages = Pages(*doc->qpdf);
    QPDFPageObjectHelper page = pages[selected_page_ - 1];
    const OH::Rectangle crop = BoxOf(page, kBoxCrop);
    // Worked example: crop [50 100 650 900] gives dx -50, dy -100, w 600 and h 800, so the media
    // box becomes [0 0 600 800].
    const double dx = -crop.llx, dy = -crop.lly;
    const double w = crop.urx - crop.llx, h = crop.ury - crop.lly;
    // BoxOf has already sorted the corners, so only a zero-width or zero-height crop box reaches
    // this failure.
    if (w <= 0 || h <= 0) return Fail(kPdfErrInvalidPage);
    try {
        OH dict = page.getObjectHandle();
        // Inherited resources and boxes become the page's own before it changes.
        dict.replaceKey("/Resources", page.getAttribute("/Resources", true).isDictionary()
                                          ? page.getAttribute("/Resources", true)
                                          : OH::newDictionary());
        // A page whose crop box already starts at 0,0 gets no extra content streams.
        if (dx != 0 || dy != 0) {
            char matrix[96];
            // The "q ... cm" stream is prepended and the "Q" stream appended, so the translation
            // covers exactly the page's own content and the graphics state is restored afterwards.
            // For example, "q 1 0 0 1 -50.0000 -100.0000 cm".
            std::snprintf(matrix, sizeof matrix, "q 1 0 0 1 %.4f %.4f cm\n", dx, dy);
            page.addPageContents(doc->qpdf->newStream(matrix), true);
            page.addPageContents(doc->qpdf->newStream("\nQ\n"), false);
        }
        dict.replaceKey("/MediaBox", OH::newArray(OH::Rectangle(0, 0, w, h)));
        for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
            dict.removeKey(key);
        // Annotations move only when the option is set and the page actually moved. Each listed
        // key holds coordinate pairs, which ShiftNumbers offsets.
        if ((options & kNormalizeMoveAnnotations) && (dx != 0 || dy != 0)) {
            OH annots = dict.getKey("/Annots");
            for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
                OH a = annots.getArrayItem(i);
                if (!a.isDictionary()) continue;
                for (const char* key :
                     {"/Rect", "/QuadPoints", "/L", "/Vertices", "/CL", "/InkList"})
                    ShiftNumbers(a.getKey(key), dx, dy);
            }
        }
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

}  // namespace tolvrek
