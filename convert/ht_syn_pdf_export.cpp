/*
 * Turns the engine's recorded drawing into PDF pages. BeginDocument creates the PDF document. Each
 * RenderPage call adds one page, maps source pixels to points with a flipped y axis, and plays the
 * page's records back through HtPlayRecords into this class's callbacks, which write canvas
 * operators. Per page the class keeps a cache of alpha graphics states. It also tracks the current
 * matrix and a stack of matrices alongside the canvas transform, so DrawLink can place link
 * rectangles in page coordinates. The CJK variant holds every page until EndDocument, picks a CJK
 * hint from the collected text, and then renders the held pages.
 */
#include "convert/ht_syn_pdf_export.h"

#include <algorithm>
#include <cmath>

#include "convert/script_font_ladder.h"
#include "engine/html/ht_image_decoder.h"
#include "platform/imaging/image_codecs.h"
#include "platform/sys/errors.h"

namespace tolvrek {

// Font family names passed with the embedding flag to SetEmbeddedTrueTypeFonts in BeginDocument;
// the function-local static is built once and returned by reference.
const std::vector<std::string>& HtSynPdfIgnoredFonts() {
    static const std::vector<std::string> fonts = {
        "Arial",  "Courier New", "Georgia",         "Impact",    "Lucida Console", "Roman",
        "Symbol", "Tahoma",      "Times New Roman", "Trebuchet", "Verdana",        "WingDings"};
    return fonts;
}

namespace {

// Keeps the low 24 bits, the colour without the byte at bit 24 that ApplyPenAndBrush treats as
// alpha; for example 0x80FF0000 gives 0xFF0000.
std::uint32_t Rgb(THtColor c) {
    return c & 0xFFFFFF;
}

using TMatrix = THtSynPDFExport::TMatrix;

// Stands in for an empty FCurrentMatrix, which means no transform has been recorded yet.
constexpr TMatrix kIdentity{1, 0, 0, 1, 0, 0};

// m applied first, then n (as PDF's "cm" concatenates).
TMatrix Multiply(const TMatrix& m, const TMatrix& n) {
    // Example: m a translation {1,0,0,1,10,0} and n a scale {2,0,0,2,0,0} give {2,0,0,2,20,0}, so
    // a point moves by 10 and is then doubled.
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Uses the same row-vector layout as Multiply; both results are computed before x is overwritten,
// so y still sees the old x.
void Transform(const TMatrix& m, double& x, double& y) {
    double nx = m[0] * x + m[2] * y + m[4];
    double ny = m[1] * x + m[3] * y + m[5];
    x = nx;
    y = ny;
}

std::string DashNumber(double v) {
    return PdfNumber(v, 4);
}

// True for SVG pens with a non-butt cap, a non-miter join or dashes; Line then wraps its drawing
// in GSave/GRestore so these settings do not carry over to later records.
bool IsSvgShaped(const THtPen& pen) {
    return pen.Svg &&
           (pen.Cap != THtLineCap::Butt || pen.Join != THtLineJoin::Miter || !pen.Dashes.empty());
}

// An opacity within 0.0001 of 1 keeps the colour's alpha as it is; otherwise alpha is scaled and
// clamped, so alpha 200 at opacity 0.5 gives 100.
std::uint8_t AlphaOf(THtColor color, double opacity) {
    if (std::abs(opacity - 1) <= 0.0001) return HtAlpha(color);
    return std::uint8_t(std::min(255.0, std::max(0.0, std::round(HtAlpha(color) * opacity))));
}

// The engine's arc rule: pieces of at most a quarter turn, each a cubic curve.
struct TArcPiece {
    double X1, Y1, X2, Y2, X3, Y3;
};
// Angles are in radians; sx and sy return the arc's start point. An exact quarter turn gives n = 1
// and k = 4/3·tan(π/8) ≈ 0.5523, while a sweep of 3π/2 gives three pieces. A zero sweep still
// yields one degenerate piece at the start.
std::vector<TArcPiece> ArcToBeziers(double cx, double cy, double rx, double ry, double a0,
                                    double a1, double& sx, double& sy) {
    std::vector<TArcPiece> out;
    double sweep = a1 - a0;
    // The 1e-9 keeps a ratio that rounding lifts just above a whole number, such as 1.0000000001,
    // from gaining an extra piece.
    int n = std::max(1, int(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / n;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    sx = cx + rx * std::cos(a0);
    sy = cy + ry * std::sin(a0);
    double a = a0;
    for (int i = 0; i < n; ++i) {
        double b = a + step;
        double c0 = std::cos(a), s0 = std::sin(a), c1 = std::cos(b), s1 = std::sin(b);
        out.push_back({cx + rx * (c0 - k * s0), cy + ry * (s0 + k * c0), cx + rx * (c1 + k * s1),
                       cy + ry * (s1 - k * c1), cx + rx * c1, cy + ry * s1});
        a = b;
    }
    return out;
}

std::unique_ptr<THtExport> CreatePlain() {
    return std::make_unique<THtSynPDFExport>();
}
std::unique_ptr<THtExport> CreateCjk() {
    return std::make_unique<TxHtSynPDFExportCJK>();
}

}  // namespace

// The record names the exporter and its factory; the function-local static is created on first
// use.
const THtExportClass& THtSynPDFExport::Class() {
    static const THtExportClass cls{u"THtSynPDFExport", &CreatePlain};
    return cls;
}

const THtExportClass& TxHtSynPDFExportCJK::Class() {
    static const THtExportClass cls{u"TxHtSynPDFExportCJK", &CreateCjk};
    return cls;
}

// Only the plain exporter is registered under "PDF" here; the CJK class record is built but not
// registered in this function.
void StartHtSynPdf() {
    HtExporters().Register(u"PDF", THtSynPDFExport::Class());
}

THtSynPDFExport::THtSynPDFExport() = default;
THtSynPDFExport::~THtSynPDFExport() = default;

// Must run before RenderPage, because FPDF, which every page and graphics state needs, is created
// only here. Outlines are enabled so that DrawLink's anchors can become bookmarks.
void THtSynPDFExport::BeginDocument() {
    THtPagedExport::BeginDocument();
    FImgCounter = 0;
    FMatrixStack.clear();
    FCurrentMatrix.reset();
    TPdfDocumentOptions options;
    options.Outlines = true;
    options.CodePage = 0;
    options.PdfA = false;
    options.Encrypt = false;
    FPDF = std::make_unique<TPdfDocument>(options);
    FPDF->SetEmbeddedTrueTypeFonts(true, HtSynPdfIgnoredFonts());
    FPDF->SetScreenResolution(96);
    FPDF->SetPageMode(TPdfPageMode::UseNone);
    FPDF->SetCompression(true);
    FPDF->SetComplexScriptShaping(true);
}

// FPDF is kept, so SavetoStream can still write the document after this call.
void THtSynPDFExport::EndDocument() {
    FMatrixStack.clear();
    FCurrentMatrix.reset();
}

void THtSynPDFExport::SavetoStream(std::ostream& out) {
    // Reached when BeginDocument never ran.
    if (!FPDF) throw EInvalidOperation(u"PDF Document not created");
    FPDF->SaveToStream(out);
}

// Creates the page's /ExtGState dictionary if it is missing, then stores an indirect state under
// the name: /ca is the fill alpha and /CA the stroke alpha, both from 0 to 1 with four decimals.
// Reusing a name replaces the earlier entry.
void THtSynPDFExport::AddGraphicsState(const std::string& name, double fill_alpha,
                                       double stroke_alpha) {
    auto res = FPDF->PageResources();
    if (!res.hasKey("/ExtGState")) res.replaceKey("/ExtGState", QPDFObjectHandle::newDictionary());
    auto state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    state.replaceKey("/ca", QPDFObjectHandle::newReal(PdfNumber(fill_alpha, 4)));
    state.replaceKey("/CA", QPDFObjectHandle::newReal(PdfNumber(stroke_alpha, 4)));
    res.getKey("/ExtGState").replaceKey("/" + name, FPDF->MakeIndirect(state));
}

std::string THtSynPDFExport::AlphaStateName(std::uint8_t f, std::uint8_t s) {
    // Fill alpha is the high byte and stroke alpha the low byte, so f=128, s=255 gives 33023. The
    // search is linear over the current page's states only.
    std::uint16_t key = std::uint16_t(f * 256 + s);
    for (std::size_t i = 0; i < FAlphaKeys.size(); ++i)
        if (FAlphaKeys[i] == key) return FAlphaNames[i];
    // gindex is also advanced by RenderPage and ApplyPenAndBrush, so names from every path keep
    // counting up and differ from each other.
    std::string name = "GS" + std::to_string(gindex);
    AddGraphicsState(name, f / 255.0, s / 255.0);
    ++gindex;
    FAlphaKeys.push_back(key);
    FAlphaNames.push_back(name);
    return name;
}

void THtSynPDFExport::UseAlphaState(std::uint8_t f, std::uint8_t s) {
    Canvas().AppendRaw("/" + AlphaStateName(f, s) + " gs\n");
}

void THtSynPDFExport::ResetOpacity() {
    // GS0 is the fully opaque state that RenderPage adds to every page.
    Canvas().AppendRaw("/GS0 gs\n");
}

bool THtSynPDFExport::RenderPage(const std::vector<THtRecord>& records, int width, int height) {
    bool result = THtPagedExport::RenderPage(records, width, height);
    // Source pixels become points, so at SourceDPI 96 a width of 816 gives 612 pt; the page is
    // landscape when height < width.
    double w = std::nearbyint(width * 72.0 / SourceDPI);
    double h = std::nearbyint(height * 72.0 / SourceDPI);
    FPDF->SetDefaultPage(w, h, height < width);
    FPage = &FPDF->AddPage();
    // The cached state names belong to the previous page's resources, so a new page starts with an
    // empty cache.
    FAlphaKeys.clear();
    FAlphaNames.clear();
    FPage->GSave();
    try {
        FMatrixStack.clear();
        FCurrentMatrix.reset();
        FLastTextRec = nullptr;
        // Scales pixels to points and flips y, so records in top-down pixel coordinates land
        // correctly: at 96 DPI a pixel is 0.75 pt and y = 0 maps to the page's top edge.
        FPage->ConcatToCTM(72.0 / SourceDPI, 0, 0, -72.0 / SourceDPI, 0, FPDF->PageHeight());
        AddGraphicsState("GS0", 1, 1);
        ++gindex;
        DrawRecords(records);
    } catch (...) {
        FPage->GRestore();
        ++FPageIndex;
        throw;
    }
    FPage->GRestore();
    ++FPageIndex;
    return result;
}

void THtSynPDFExport::ApplyPenAndBrush(const THtBrush* brush, THtColor fill_color,
                                       double line_width, THtColor stroke_color,
                                       const THtPen* pen) {
    TPdfCanvas& c = Canvas();
    // Non-solid brushes are drawn as one flat colour: the first gradient stop's RGB with the
    // lowest alpha among all stops. For example, stops 0xFF112233 and 0x80445566 give 0x80112233.
    THtColor fill = brush ? brush->Color : fill_color;
    if (brush && brush->Kind != THtBrushKind::Solid) {
        std::uint8_t least = 0;
        if (!brush->GradientColors.empty()) {
            least = 255;
            for (THtColor g : brush->GradientColors)
                least = std::min(least, HtAlpha(g));
            fill = (brush->GradientColors.front() & 0xFFFFFF) | (THtColor(least) << 24);
        } else {
            fill = fill & 0xFFFFFF;
        }
    }
    // Without a brush, a fill colour of 0 means no fill. A translucent fill gets a fresh graphics
    // state on each call instead of using the cache, with stroke alpha 1.
    if (brush || fill != 0) {
        if (HtAlpha(fill) == 255) {
            c.AppendRaw("/GS0 gs\n");
        } else {
            std::string name = "GS" + std::to_string(gindex);
            AddGraphicsState(name, HtAlpha(fill) / 255.0, 1);
            ++gindex;
            c.AppendRaw("/" + name + " gs\n");
        }
        c.SetFillColor(Rgb(fill));
    } else {
        c.SetFillNone();
    }

    THtColor stroke = pen ? pen->Color : stroke_color;
    // Stroke alpha goes through the per-page cache with fill alpha fixed at 255.
    if (pen || stroke != 0) {
        if (HtAlpha(stroke) == 255)
            c.AppendRaw("/GS0 gs\n");
        else
            UseAlphaState(255, HtAlpha(stroke));
        c.SetStrokeColor(Rgb(stroke));
        // SVG dash arrays are written as a raw d operator; other pens map their style to a fixed
        // pattern, and solid or unknown styles pass an empty pattern.
        if (pen && pen->Svg && !pen->Dashes.empty() && pen->Width > 0) {
            std::string d = "[";
            for (double v : pen->Dashes)
                d += DashNumber(v) + " ";
            d += "] " + DashNumber(pen->DashOffset) + " d\n";
            c.AppendRaw(d);
        } else {
            static const double dash[] = {4, 4}, dot[] = {1, 1}, dash_dot[] = {4, 1, 1, 1},
                                dash_dot_dot[] = {4, 1, 1, 1, 1, 1};
            std::span<const double> pattern;
            if (pen) switch (pen->Style) {
                    case THtPenStyle::Dash:
                        pattern = dash;
                        break;
                    case THtPenStyle::Dot:
                        pattern = dot;
                        break;
                    case THtPenStyle::DashDot:
                        pattern = dash_dot;
                        break;
                    case THtPenStyle::DashDotDot:
                        pattern = dash_dot_dot;
                        break;
                    default:
                        break;
                }
            c.SetDash(pattern, 0);
        }
        c.SetLineWidth(pen ? pen->Width : line_width);
        if (pen) {
            c.SetLineJoin(pen->Join == THtLineJoin::Round   ? TPdfLineJoin::Round
                          : pen->Join == THtLineJoin::Bevel ? TPdfLineJoin::Bevel
                                                            : TPdfLineJoin::Miter);
            // Caps are set only for SVG pens; other pens keep whatever cap the canvas already has.
            if (pen->Svg && pen->Cap == THtLineCap::Square) c.SetLineCap(TPdfLineCap::Square);
            if (pen->Svg && pen->Cap == THtLineCap::Round) c.SetLineCap(TPdfLineCap::Round);
        }
    } else {
        c.SetStrokeNone();
    }
}

void THtSynPDFExport::DrawRecords(const std::vector<THtRecord>& records) {
    // Dispatches each record to this object's callbacks; DrawImage also calls it for the records
    // of vector pictures.
    HtPlayRecords(records, *this);
}

void THtSynPDFExport::Text(const THtTextRec& r) {
    if (r.HasFill)
        DrawTextEx(r);
    else
        DrawText(r);
}

void THtSynPDFExport::Matrix(const THtMatrixRec& r) {
    // The canvas transform and FCurrentMatrix change together; the new matrix is applied before
    // the one already in place, and DrawLink later reads the result.
    Canvas().ConcatToCTM(r.M[0], r.M[1], r.M[2], r.M[3], r.M[4], r.M[5]);
    TMatrix m{r.M[0], r.M[1], r.M[2], r.M[3], r.M[4], r.M[5]};
    FCurrentMatrix = Multiply(m, FCurrentMatrix.value_or(kIdentity));
}

void THtSynPDFExport::Save() {
    Canvas().GSave();
    // The pushed value may be empty; afterwards the current matrix is made explicit so later
    // Matrix calls build on it.
    FMatrixStack.push_back(FCurrentMatrix);
    FCurrentMatrix = FCurrentMatrix.value_or(kIdentity);
}

void THtSynPDFExport::Restore() {
    TPdfCanvas& c = Canvas();
    c.GRestore();
    // If the stack is empty, the current matrix stays empty, which DrawLink treats as identity.
    FCurrentMatrix.reset();
    if (!FMatrixStack.empty()) {
        FCurrentMatrix = FMatrixStack.back();
        FMatrixStack.pop_back();
    }
    // After GRestore, the canvas is given the font of the last drawn text again; FLastTextRec
    // points into the records of the page being drawn and is cleared at each page start.
    if (FLastTextRec) {
        c.SetFontSize(1);
        const THtFont& f = FLastTextRec->Font;
        if (f.Face)
            c.SetFont(TPdfFontFace{f.Face->File, f.Face->Index, f.Face->Family}, f.Style & 15,
                      f.SizePx);
    }
}

void THtSynPDFExport::Line(const THtLineRec& r) {
    TPdfCanvas& c = Canvas();
    bool wrap = IsSvgShaped(r.Pen);
    if (wrap) c.GSave();
    ApplyPenAndBrush(nullptr, 0, 1, 0, &r.Pen);
    c.NewPath();
    c.MoveTo(r.X1, r.Y1);
    c.LineTo(r.X2, r.Y2);
    // Unwrapped lines get ClosePath, which for a two-point path adds the return segment to the
    // start.
    if (!wrap) c.ClosePath();
    c.Stroke();
    // Non-SVG-shaped lines have no GSave around them, so a translucent pen's alpha is reset here.
    if (HtAlpha(r.Pen.Color) < 255) ResetOpacity();
    if (wrap) c.GRestore();
}

void THtSynPDFExport::Ellipse(const THtEllipseRec& r) {
    TPdfCanvas& c = Canvas();
    c.GSave();
    ApplyPenAndBrush(r.HasBrush ? &r.Brush : nullptr, 0, 1, 0, r.HasPen ? &r.Pen : nullptr);
    c.NewPath();
    c.Ellipse(r.Rect.Left, r.Rect.Top, r.Rect.Width(), r.Rect.Height());
    c.ClosePath();
    // An ellipse with a brush is only filled, and one without a brush is only stroked.
    if (r.HasBrush)
        c.Fill();
    else
        c.Stroke();
    c.GRestore();
}

void THtSynPDFExport::Fill(const THtRectRec& r) {
    TPdfCanvas& c = Canvas();
    c.GSave();
    ApplyPenAndBrush(r.Fill ? &r.Brush : nullptr, 0, r.Pen.Width, 0, r.Stroke ? &r.Pen : nullptr);
    c.NewPath();
    double x = r.Rect.Left, y = r.Rect.Top, w = r.Rect.Width(), h = r.Rect.Height();
    // The stroke rectangle is inset by half the pen width so the stroke stays inside the box:
    // x=10, w=100 and width 4 draw at 12 with width 96, so the outer edge is 10..110.
    if (r.Stroke) {
        double l = r.Pen.Width;
        if (r.Rounded)
            c.RoundRect(x + l / 2, y + l / 2, x + w - l, y + h - l, 2 * r.Rx, 2 * r.Ry);
        else
            c.Rectangle(x + l / 2, y + l / 2, w - l, h - l);
    }
    if (r.Fill) {
        if (r.Rounded)
            c.RoundRect(x, y, x + w, y + h, 2 * r.Rx, 2 * r.Ry);
        else
            c.Rectangle(x, y, w, h);
    }
    c.ClosePath();
    if (r.Fill) c.Fill();
    if (r.Stroke) c.Stroke();
    c.GRestore();
}

void THtSynPDFExport::Clip(const THtClipRec& r) {
    TPdfCanvas& c = Canvas();
    c.SetStrokeNone();
    c.NewPath();
    // The absolute height makes either order of Top and Bottom work; there is no GSave here, so
    // the clip stays until the enclosing Restore.
    c.Rectangle(r.Rect.Left, r.Rect.Top, r.Rect.Right - r.Rect.Left,
                std::abs(r.Rect.Bottom - r.Rect.Top));
    c.ClosePath();
    c.Clip();
    // After the stroke is set to none, Stroke gives the path the painting operator that ends the
    // clip path.
    c.Stroke();
}

void THtSynPDFExport::DrawPath(const THtPathRec& rec) {
    // A path with no segments draws nothing and writes no state.
    if (rec.Segs.empty()) return;
    TPdfCanvas& c = Canvas();
    c.GSave();
    // A path that is not filled is stroked with its pen even if Stroke is false; a filled path is
    // filled only.
    ApplyPenAndBrush(rec.Fill ? &rec.Brush : nullptr, 0, 1, 0,
                     (rec.Stroke || !rec.Fill) ? &rec.Pen : nullptr);
    const THtPathSeg* previous = nullptr;
    for (const auto& s : rec.Segs) {
        switch (s.Kind) {
            case THtSegKind::Move:
                c.MoveTo(s.X[0], s.Y[0]);
                break;
            case THtSegKind::Line:
                c.LineTo(s.X[0], s.Y[0]);
                break;
            case THtSegKind::Bezier:
                // A two-point Bezier uses the v form, where the current point is the first control
                // point.
                if (s.BezierPoints == 2)
                    c.CurveToV(s.X[0], s.Y[0], s.X[1], s.Y[1]);
                else
                    c.CurveToC(s.X[0], s.Y[0], s.X[1], s.Y[1], s.X[2], s.Y[2]);
                break;
            case THtSegKind::Arc: {
                // X[0],Y[0] is the centre, X[1],Y[1] the radii, X[2] the start angle and Y[2] the
                // sweep, both in degrees; for example, start 0 and sweep 270 give three curve
                // pieces.
                double a0 = s.X[2] * M_PI / 180, sweep = s.Y[2] * M_PI / 180;
                double a1 = a0 + sweep;
                // The end lies on the sweep's side of the start.
                while (sweep > 0 && a1 < a0)
                    a1 += 2 * M_PI;
                while (sweep < 0 && a1 > a0)
                    a1 -= 2 * M_PI;
                double sx = 0, sy = 0;
                auto pieces = ArcToBeziers(s.X[0], s.Y[0], s.X[1], s.Y[1], a0, a1, sx, sy);
                // After any segment other than NewPath, a line joins the current point to the
                // arc's start; as the first segment or after NewPath, the arc starts a new
                // subpath.
                if (previous && previous->Kind != THtSegKind::NewPath)
                    c.LineTo(sx, sy);
                else
                    c.MoveTo(sx, sy);
                for (const auto& p : pieces)
                    c.CurveToC(p.X1, p.Y1, p.X2, p.Y2, p.X3, p.Y3);
                break;
            }
            case THtSegKind::NewPath:
                c.NewPath();
                break;
            case THtSegKind::Close:
                c.ClosePath();
                break;
            case THtSegKind::Ellipse:
                c.Ellipse(s.X[0], s.Y[0], s.X[1] - s.X[0], s.Y[1] - s.Y[0]);
                break;
        }
        previous = &s;
    }
    if (!rec.Fill) {
        c.Stroke();
    } else {
        if (rec.EvenOdd)
            c.EoFill();
        else
            c.Fill();
    }
    c.GRestore();
}

void THtSynPDFExport::DrawTextWith(const THtTextRec& rec, THtColor fill, std::uint8_t alpha) {
    // Text without a font face draws nothing, and no underline or strike-out is drawn either.
    if (!rec.Font.Face) return;
    TPdfCanvas& c = Canvas();
    const THtFont& f = rec.Font;
    // The point size becomes pixels, so 12 pt gives 16.
    c.SetFont(TPdfFontFace{f.Face->File, f.Face->Index, f.Face->Family}, f.Style & 15,
              f.PointSize() * 96 / 72);
    FLastTextRec = &rec;
    c.GSave();
    if (alpha < 255) UseAlphaState(alpha, alpha);
    // The page transform runs y downward, so this local flip keeps glyphs upright; the baseline
    // goes at -(Top + Ascent), so Top 100 with Ascent 12 draws at 112 pixels down.
    c.ConcatToCTM(1, 0, 0, -1, 0, 0);
    c.SetFillColor(Rgb(fill));
    String text = rec.Text;
    std::replace(text.begin(), text.end(), char16_t(0xA0), u' ');
    TPdfGlyphRun run{rec.Glyphs, rec.GlyphX, rec.RightToLeft};
    // The glyph run is used only when the glyph and position lists are non-empty and of equal
    // length; otherwise the string itself is drawn, with non-breaking spaces turned into spaces.
    bool has_run = !rec.Glyphs.empty() && rec.Glyphs.size() == rec.GlyphX.size();
    c.TextOut(rec.Rect.Left, -(rec.Rect.Top + f.Ascent), text, has_run ? &run : nullptr);
    c.GRestore();
    THtColor line_color = rec.TextStyle.Color;
    auto line = [&](double y) {
        if (alpha < 255) UseAlphaState(alpha, alpha);
        c.SetStrokeColor(Rgb(line_color));
        c.SetLineWidth(1);
        c.NewPath();
        c.MoveTo(rec.Rect.Left, y);
        c.LineTo(rec.Rect.Right, y);
        c.Stroke();
        if (alpha < 255) ResetOpacity();
    };
    // The lines are drawn after GRestore in unflipped space with the TextStyle colour: with Bottom
    // 120 and Descent 4, the underline is at 118 and the strike-out at 112.
    if (f.Style & fsUnderline) line(std::round(rec.Rect.Bottom - f.Descent / 2));
    if (f.Style & fsStrikeOut) line(std::round(rec.Rect.Bottom - f.Descent * 2));
}

void THtSynPDFExport::DrawText(const THtTextRec& rec) {
    DrawTextWith(rec, rec.TextStyle.Color, AlphaOf(rec.TextStyle.Color, rec.Opacity));
}

void THtSynPDFExport::DrawTextEx(const THtTextRec& rec) {
    // Text only calls this when HasFill is set; the other branch treats the text as opaque black
    // scaled by opacity.
    std::uint8_t alpha =
        rec.HasFill ? AlphaOf(rec.Fill, rec.Opacity) : AlphaOf(0xFF000000, rec.Opacity);
    DrawTextWith(rec, rec.HasFill ? rec.Fill : rec.TextStyle.Color, alpha);
}

void THtSynPDFExport::DrawImage(const THtImageRec& rec) {
    if (!rec.Image) return;
    const THtImage& image = *rec.Image;
    TPdfCanvas& c = Canvas();
    const THtRect& d = rec.Dest;
    // Vector pictures are clipped to the destination and scaled only when the rounded box size
    // differs from the picture size; a 100-pixel-wide picture in a 200-pixel box gives m[0] = 2.
    // Its records are then replayed with the matrix tracked.
    if (image.Vector) {
        c.GSave();
        c.SetFillNone();
        c.SetStrokeNone();
        c.NewPath();
        c.Rectangle(d.Left, d.Top, d.Right - d.Left, std::abs(d.Bottom - d.Top));
        c.Clip();
        c.Stroke();
        TMatrix m{1, 0, 0, 1, d.Left, d.Top};
        if (image.Width != 0 && std::lround(d.Right - d.Left) != image.Width)
            m[0] = (d.Right - d.Left) / image.Width;
        if (image.Height != 0 && std::lround(std::abs(d.Bottom - d.Top)) != image.Height)
            m[3] = std::abs(d.Bottom - d.Top) / image.Height;
        c.ConcatToCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
        FCurrentMatrix = Multiply(m, FCurrentMatrix.value_or(kIdentity));
        DrawRecords(image.Vector->Records);
        c.GRestore();
        return;
    }
    if (image.Data.empty()) return;
    // Opacity is clamped to 0..255, so 0.5 gives lround(127.5) = 128.
    std::uint8_t alpha = rec.Opacity >= 1   ? 255
                         : rec.Opacity <= 0 ? 0
                                            : std::uint8_t(std::lround(rec.Opacity * 255));
    std::string name;
    // Pictures are looked up by the THtImage address, so one picture drawn many times is embedded
    // once under one name.
    auto it = FImageDictionary.find(&image);
    if (it != FImageDictionary.end()) {
        name = it->second.Name;
    } else {
        std::string candidate = "SynImg" + std::to_string(FImgCounter);
        // JPEG bytes are embedded as they are, PNG is decoded to 32-bit pixels by the engine
        // decoder, and BMP is decoded by the platform and copied row by row; other formats draw
        // nothing.
        THtImageFormat format = SniffImageFormat(image.Data);
        try {
            if (format == THtImageFormat::Jpeg) {
                FPDF->CreateImageJpeg(candidate, image.Data);
            } else if (format == THtImageFormat::Png) {
                THtBitmap32 bmp;
                if (!HtImageDecoder()->Decode(image.Data, bmp)) return;
                FPDF->CreateImageBitmap(candidate, TPdfBitmap{bmp.Width, bmp.Height, bmp.Pixels});
            } else if (format == THtImageFormat::Bmp) {
                Bitmap bmp = DecodeImage(image.Data);
                std::vector<std::uint32_t> pixels(std::size_t(bmp.width) * bmp.height);
                for (int y = 0; y < bmp.height; ++y)
                    for (int x = 0; x < bmp.width; ++x)
                        pixels[std::size_t(y) * bmp.width + x] = bmp.Pixel(x, y);
                FPDF->CreateImageBitmap(candidate, TPdfBitmap{bmp.width, bmp.height, pixels});
            } else {
                return;  // other formats are left out
            }
        } catch (const EAbort&) {
            throw;
        } catch (const EConvertError&) {
            return;  // bytes that claim a format but hold no picture
        } catch (const EImageError&) {
            return;
        }
        // The counter advances only after success, so a failed picture uses up no name.
        name = candidate;
        ++FImgCounter;
        FImageDictionary.emplace(&image, TImageEntry{rec.Image, name});
    }
    c.GSave();
    // Pictures cut by their box (overflow, page edges) stay inside it.
    if (rec.Clip.Width() > 0 && rec.Clip.Height() > 0) {
        c.Rectangle(rec.Clip.Left, rec.Clip.Top, rec.Clip.Width(), rec.Clip.Height());
        c.Clip();
        // n ends the clip path without painting it.
        c.AppendRaw("n\n");
    }
    if (alpha < 255) UseAlphaState(alpha, alpha);
    c.ConcatToCTM(1, 0, 0, -1, 0, 0);
    // Under the flip, the picture is placed at -Bottom with height Bottom - Top: Top 10 and Bottom
    // 60 give -60 and 50, which cover 10..60 on the page.
    c.DrawXObject(d.Left, -d.Bottom, d.Right - d.Left, d.Bottom - d.Top, name);
    c.GRestore();
}

void THtSynPDFExport::DrawFillImage(const THtFillImageRec& rec) {
    // Drawn once: the engine makes one image record per tile of a repeated background.
    THtImageRec one;
    one.Image = rec.Image;
    one.Dest = rec.Dest;
    // The fill area becomes the clip, so the picture is cut to the background's area.
    one.Clip = rec.Area;
    one.Opacity = rec.Opacity;
    DrawImage(one);
}

void THtSynPDFExport::DrawLink(const THtRect& rect, StringView href, bool anchor) {
    double x1 = rect.Left, y1 = rect.Top, x2 = rect.Right, y2 = rect.Bottom;
    // The rectangle goes through the tracked matrix, then from pixels to points with y measured
    // from page_height_. At 96 DPI with page_height_ 1056, y from 100 to 120 gives lower 702 and
    // upper 717.
    if (FCurrentMatrix) {
        Transform(*FCurrentMatrix, x1, y1);
        Transform(*FCurrentMatrix, x2, y2);
    }
    double k = 72.0 / SourceDPI;
    double left = x1 * k, right = x2 * k;
    double lower = (page_height_ - y2) * k, upper = (page_height_ - y1) * k;
    // Anchors become bookmarks at the rectangle's upper edge, named with a leading #; any failure
    // other than EAbort is ignored.
    if (anchor) {
        try {
            FPDF->CreateBookMark(upper, Utf16ToUtf8(u"#" + String(href)));
        } catch (const EAbort&) {
            throw;
        } catch (...) {
        }
        return;
    }
    // Hrefs starting with # become internal links; any other href gets a URI action with the
    // ANSI-converted text.
    if (!href.empty() && href[0] == u'#') {
        FPDF->CreateLink(left, lower, right, upper, Utf16ToUtf8(href));
        return;
    }
    auto annot = FPDF->CreateLink(left, lower, right, upper, "");
    annot.replaceKey("/A", FPDF->CreateUriAction(ToAnsi(href)));
}

// ---------------------------------------------------------------------------------------
void TxHtSynPDFExportCJK::BeginDocument() {
    // FDeferred makes RenderPage keep pages instead of drawing them, until EndDocument.
    THtSynPDFExport::BeginDocument();
    FDeferred = true;
    FPages.clear();
    FCount = 0;
}

bool TxHtSynPDFExportCJK::RenderPage(const std::vector<THtRecord>& records, int width, int height) {
    if (!FDeferred) return THtSynPDFExport::RenderPage(records, width, height);
    // Grows to twice the count plus 16. Only a pointer to the records is kept, so the caller's
    // record lists must stay alive until EndDocument.
    if (FCount >= std::int32_t(FPages.size())) FPages.resize(2 * std::size_t(FCount) + 16);
    FPages[FCount++] = TxHtSynPdfKeptPage{&records, width, height};
    return true;
}

void TxHtSynPDFExportCJK::EndDocument() {
    try {
        if (FDeferred) {
            // Cleared before rendering, so later RenderPage calls draw at once.
            FDeferred = false;
            String cjk;
            for (std::int32_t i = 0; i < FCount; ++i) {
                for (const auto& r : *FPages[i].Meta) {
                    auto* t = std::get_if<THtTextRec>(&r);
                    if (!t) continue;
                    // Every text record holding a character above U+10FF adds its text and a space
                    // to the sample given to CJKHintOfText.
                    if (std::any_of(t->Text.begin(), t->Text.end(),
                                    [](char16_t ch) { return ch > 0x10FF; })) {
                        cjk += t->Text;
                        cjk += u' ';
                    }
                }
                // The size is checked after each whole page, so the sample can pass 1048575
                // characters by at most one page's text.
                if (cjk.size() > 1048575) break;
            }
            TQzCJKHint hint = CJKHintOfText(cjk);
            if (hint != qzHintNone)
                FPDF->SetCJKHint(hint == qzHintChinese    ? TPdfCJKHint::Chinese
                                 : hint == qzHintJapanese ? TPdfCJKHint::Japanese
                                                          : TPdfCJKHint::Korean);
            // Rendering stops at the first page whose RenderPage returns false.
            for (std::int32_t i = 0; i < FCount; ++i)
                if (!THtSynPDFExport::RenderPage(*FPages[i].Meta, FPages[i].W, FPages[i].H)) break;
        }
    } catch (...) {
        // Held pages are dropped and the base EndDocument runs on both the error and the normal
        // path.
        FPages.clear();
        FCount = 0;
        THtSynPDFExport::EndDocument();
        throw;
    }
    FPages.clear();
    FCount = 0;
    THtSynPDFExport::EndDocument();
}

}  // namespace tolvrek
