/*
 * Turns a page's drawing records into SVG markup. Body resets the output and the group counters,
 * plays the records through this object's sink calls, and then closes any groups still open. Each
 * sink call appends one or more elements to out_. Matrix and Clip open a <g> and count it in the
 * last entry of open_. Save pushes a new counter and Restore closes only the groups counted since
 * that save, so nesting stays balanced. Font rules and the Written flags of Values persist across
 * Body calls: StyleText covers every body written so far, and a pair is marked at most once.
 */
#include "engine/html/ht_svg_canvas.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "platform/sys/text.h"
#include "util/markup_escape.h"

namespace tolvrek {
namespace {

std::string Num(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    // Shortest form: "12.50" -> "12.5", "3.00" -> "3", "-0" -> "0".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// Only the RGB bytes are written; the alpha byte is left to Paint. The buffer of 8 holds '#', six
// hex digits and the terminator.
std::string Colour(THtColor c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", unsigned(c >> 16) & 255, unsigned(c >> 8) & 255,
                  unsigned(c) & 255);
    return buf;
}

// ' fill="#rrggbb"' plus its opacity when not opaque.
std::string Paint(const char* what, THtColor c, double opacity = 1) {
    // The effective opacity is the colour's alpha times the record's opacity, written only below
    // 1. Example: alpha 0x80 (128) with opacity 0.5 gives 128/255*0.5, about 0.251, written
    // "0.25"; an opaque colour with opacity 1 gets no opacity attribute.
    std::string s = std::string(" ") + what + "=\"" + Colour(c) + "\"";
    double a = HtAlpha(c) / 255.0 * opacity;
    if (a < 1) s += std::string(" ") + what + "-opacity=\"" + Num(a) + "\"";
    return s;
}

// A None pen gives no stroke at all. The cap is written for any pen, but only Round and Square
// produce an attribute, since butt is SVG's default.
std::string Stroke(const THtPen& pen) {
    if (pen.Style == THtPenStyle::None) return " stroke=\"none\"";
    std::string s = Paint("stroke", pen.Color) + " stroke-width=\"" + Num(pen.Width) + "\"";
    const double w = pen.Width;
    if (pen.Cap == THtLineCap::Round) s += " stroke-linecap=\"round\"";
    if (pen.Cap == THtLineCap::Square) s += " stroke-linecap=\"square\"";
    // Svg pens carry their own dash list, already in pixels, so it is written as is. The early
    // return keeps the Style patterns below from being added a second time.
    if (pen.Svg && !pen.Dashes.empty()) {
        s += " stroke-dasharray=\"";
        for (std::size_t i = 0; i < pen.Dashes.size(); ++i)
            s += (i ? " " : "") + Num(pen.Dashes[i]);
        s += "\"";
        if (pen.DashOffset != 0) s += " stroke-dashoffset=\"" + Num(pen.DashOffset) + "\"";
        return s;
    }
    // Other pens build their pattern from the width. Example: a Dash pen of width 2 gives "8 8",
    // and a Dot pen of width 2 gives "2 2".
    switch (pen.Style) {
        case THtPenStyle::Dash:
            s += " stroke-dasharray=\"" + Num(4 * w) + " " + Num(4 * w) + "\"";
            break;
        case THtPenStyle::Dot:
            s += " stroke-dasharray=\"" + Num(w) + " " + Num(w) + "\"";
            break;
        case THtPenStyle::DashDot:
            s += " stroke-dasharray=\"" + Num(4 * w) + " " + Num(w) + " " + Num(w) + " " + Num(w) +
                 "\"";
            break;
        case THtPenStyle::DashDotDot:
            s += " stroke-dasharray=\"" + Num(4 * w) + " " + Num(w) + " " + Num(w) + " " + Num(w) +
                 " " + Num(w) + " " + Num(w) + "\"";
            break;
        default:
            break;
    }
    return s;
}

// Unknown formats are labelled as generic binary data.
const char* MimeOf(THtImageFormat f) {
    switch (f) {
        case THtImageFormat::Png:
            return "image/png";
        case THtImageFormat::Jpeg:
            return "image/jpeg";
        case THtImageFormat::Gif:
            return "image/gif";
        case THtImageFormat::Bmp:
            return "image/bmp";
        case THtImageFormat::Tiff:
            return "image/tiff";
        case THtImageFormat::Webp:
            return "image/webp";
        default:
            return "application/octet-stream";
    }
}

// Standard base64 with '=' padding. The loop takes whole 3-byte groups, and a 1- or 2-byte tail
// becomes 2 or 3 characters plus padding. Example: 5 bytes give one group (4 characters) and a
// 2-byte tail (3 characters and '='), 8 in all, which matches the reserved (5+2)/3*4.
std::string Base64(const std::vector<std::uint8_t>& data) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    if (i + 1 == data.size()) {
        unsigned v = unsigned(data[i]) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The whole encoded picture is written inline, so each drawing record of a picture adds about 4/3
// of its byte size to the output.
std::string Href(const THtImage& image) {
    return std::string(" xlink:href=\"data:") + MimeOf(image.Format) + ";base64," +
           Base64(image.Data) + "\"";
}

// Negative sizes are clamped to 0, because SVG does not accept a negative width or height.
std::string RectAttrs(const THtRect& r) {
    return " x=\"" + Num(r.Left) + "\" y=\"" + Num(r.Top) + "\" width=\"" +
           Num(std::max(0.0, r.Width())) + "\" height=\"" + Num(std::max(0.0, r.Height())) + "\"";
}

}  // namespace

// A single constant escaper is shared by every call. The apostrophe is escaped too, so the result
// can stand in attributes quoted either way.
std::string HtSvgEscape(std::string_view text) {
    // Control characters have no place in XML 1.0.
    static constexpr MarkupEscaper kEscape{
        MarkupEscapeOptions{.apostrophe = true, .controls = MarkupControl::Space}};
    return kEscape(text);
}

// next_id_ is never reset, so ids stay unique across every body one canvas writes, and the first
// one is "_hc1".
std::string THtSVGCanvas::NextId(const char* prefix) {
    return std::string(prefix) + std::to_string(++next_id_);
}

// The rule text is the map key, so fonts that differ only in file, ascent or decoration share one
// class. Decorations go into text-decoration in Text.
std::string THtSVGCanvas::FontClass(const THtFont& font) {
    // The family goes into a quoted CSS string inside XML character data: no quotes,
    // backslashes or markup characters may stay in it.
    std::string family = font.Face ? font.Face->Family : std::string("sans-serif");
    // Bytes below 0x20 are removed along with quotes, backslashes and markup characters.
    std::erase_if(family, [](char c) {
        return c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' ||
               static_cast<unsigned char>(c) < 0x20;
    });
    std::string rule = "font-family:'" + family + "';font-size:" + Num(font.SizePx) + "px";
    // Weight 400 is left out because it is CSS's normal weight. Example: family "Body", 16 px,
    // weight 700 gives "font-family:'Body';font-size:16px;font-weight:700".
    if (font.Weight != 400) rule += ";font-weight:" + std::to_string(font.Weight);
    if (font.Style & fsItalic) rule += ";font-style:italic";
    // Inserting an empty name first takes one lookup. A new rule gets the next name (f0, f1, …) in
    // order of first use, and its CSS line is stored once.
    auto [it, added] = font_classes_.emplace(rule, "");
    if (added) {
        it->second = "f" + std::to_string(font_rules_.size());
        font_rules_.push_back("." + it->second + " {" + rule + "}");
    }
    return it->second;
}

// One rule per line, each ending in CRLF.
std::string THtSVGCanvas::StyleText() const {
    std::string s;
    for (const auto& r : font_rules_)
        s += r + "\r\n";
    return s;
}

// Bounds with no positive width and no positive height get no marks.
std::string THtSVGCanvas::Marks(const THtRect& b) {
    std::string s;
    if (b.Width() <= 0 && b.Height() <= 0) return s;
    for (auto& v : Values) {
        if (v.Written) continue;
        // The pair's box, given in document coordinates, is moved by the Body offsets into the
        // records' coordinates.
        const THtRect box{v.Box.Left + mark_dx_, v.Box.Top + mark_dy_, v.Box.Right + mark_dx_,
                          v.Box.Bottom + mark_dy_};
        // A pair matches when the drawing's top-left corner lies in the moved box, with half a
        // pixel of slack on the left and top edges. Example: box 10,1020 to 110,1040 with dy -1000
        // becomes 10,20 to 110,40, and a drawing at 9.6,19.7 matches. One drawing can collect
        // several pairs, and each pair is written at most once.
        if (b.Left >= box.Left - 0.5 && b.Top >= box.Top - 0.5 && b.Left < box.Right &&
            b.Top < box.Bottom) {
            s += " " + v.Name + "=\"" + HtSvgEscape(v.Value) + "\"";
            v.Written = true;
        }
    }
    return s;
}

std::string THtSVGCanvas::Body(const std::vector<THtRecord>& records, double dx, double dy) {
    // Starts a fresh body: one counter for the outer level, and the mark offsets for this call.
    out_.clear();
    open_.assign(1, 0);
    mark_dx_ = dx;
    mark_dy_ = dy;
    HtPlayRecords(records, *this);
    // Closes the groups left open by saves that had no matching restore, innermost level first.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        for (int i = 0; i < *it; ++i)
            out_ += "</g>";
    open_.assign(1, 0);
    // Returning by move leaves out_ empty or unspecified; the next Body clears it anyway.
    return std::move(out_);
}

void THtSVGCanvas::Text(const THtTextRec& r) {
    // Empty runs produce nothing. Only the string is written, not Glyphs or GlyphX, so the viewer
    // lays out the text again in the class's font.
    if (r.Text.empty()) return;
    std::string deco;
    if (r.Font.Style & fsUnderline) deco += " underline";
    if (r.Font.Style & fsStrikeOut) deco += " line-through";
    if (r.Font.Style & fsOverline) deco += " overline";
    out_ += "<text class=\"" + FontClass(r.Font) + "\"";
    // Right-to-left text is anchored at the rectangle's right edge with direction rtl.
    if (r.RightToLeft)
        out_ += " direction=\"rtl\" x=\"" + Num(r.Rect.Right) + "\"";
    else
        out_ += " x=\"" + Num(r.Rect.Left) + "\"";
    out_ += " y=\"" + Num(r.Baseline) + "\"";
    out_ += Paint("fill", r.HasFill ? r.Fill : r.TextStyle.Color, r.Opacity);
    // Each decoration adds a leading space, and substr(1) drops the first one. Example: underline
    // with strike-out gives "underline line-through".
    if (!deco.empty()) out_ += " text-decoration=\"" + deco.substr(1) + "\"";
    out_ += Marks(r.Rect) + ">" + HtSvgEscape(Utf16ToUtf8(r.Text)) + "</text>";
}

void THtSVGCanvas::Picture(const THtImageRec& r) {
    // Pictures without encoded bytes are skipped, including vector pictures whose Data is empty.
    if (!r.Image || r.Image->Data.empty()) return;
    std::string id = NextId("_hc");
    // Each picture gets its own clip path with a fresh id, cut to the record's Clip.
    // preserveAspectRatio none stretches the image to Dest exactly.
    out_ += "<clipPath id=\"" + id + "\"><rect" + RectAttrs(r.Clip) + "/></clipPath><image" +
            RectAttrs(r.Dest) + " preserveAspectRatio=\"none\" clip-path=\"url(#" + id + ")\"";
    if (r.Opacity < 1) out_ += " opacity=\"" + Num(r.Opacity) + "\"";
    out_ += Marks(r.Dest) + Href(*r.Image) + "/>";
}

// Drawn once, as the exporters draw it: repeating is the engine's business.
void THtSVGCanvas::FillPicture(const THtFillImageRec& r) {
    // The covered area becomes the clip, so the single tile is cut to what the tiles would cover.
    // The record's Background flag stays false.
    Picture(THtImageRec{r.Image, r.Dest, r.Area, r.Opacity});
}

void THtSVGCanvas::Path(const THtPathRec& r) {
    std::string d;
    // The current point is tracked only for the 2-point Bezier form, which needs it as its first
    // control point.
    double cx = 0, cy = 0;  // the current point
    for (const auto& s : r.Segs) {
        switch (s.Kind) {
            case THtSegKind::Move:
                d += "M" + Num(s.X[0]) + " " + Num(s.Y[0]);
                cx = s.X[0], cy = s.Y[0];
                break;
            case THtSegKind::Line:
                d += "L" + Num(s.X[0]) + " " + Num(s.Y[0]);
                cx = s.X[0], cy = s.Y[0];
                break;
            case THtSegKind::Bezier:
                // Example: with the current point at 0,0 and points 10,0 and 10,10, this writes
                // "C0 0 10 0 10 10".
                if (s.BezierPoints == 2) {  // the first control point is the current point
                    d += "C" + Num(cx) + " " + Num(cy) + " " + Num(s.X[0]) + " " + Num(s.Y[0]) +
                         " " + Num(s.X[1]) + " " + Num(s.Y[1]);
                    cx = s.X[1], cy = s.Y[1];
                } else {
                    d += "C" + Num(s.X[0]) + " " + Num(s.Y[0]) + " " + Num(s.X[1]) + " " +
                         Num(s.Y[1]) + " " + Num(s.X[2]) + " " + Num(s.Y[2]);
                    cx = s.X[2], cy = s.Y[2];
                }
                break;
            case THtSegKind::Close:
                d += "Z";
                break;
            // Arc, NewPath and Ellipse segments add nothing to the path data here.
            default:
                break;
        }
    }
    // A path with no drawable segments produces no element.
    if (d.empty()) return;
    out_ += "<path d=\"" + d + "\"";
    // Only the brush's solid colour is used, whatever its kind. The fill rule is written only when
    // the path is filled.
    out_ += r.Fill ? Paint("fill", r.Brush.Color) : std::string(" fill=\"none\"");
    if (r.Fill && r.EvenOdd) out_ += " fill-rule=\"evenodd\"";
    if (r.Stroke) out_ += Stroke(r.Pen);
    // The record is copied into a variant so HtRecordBounds can compute the area used for marks.
    out_ += Marks(HtRecordBounds(THtRecord(r))) + "/>";
}

void THtSVGCanvas::Ellipse(const THtEllipseRec& r) {
    // The centre and radii come from the bounding box. Example: 10,10 to 50,30 gives cx 30, cy 20,
    // rx 20 and ry 10.
    out_ += "<ellipse cx=\"" + Num((r.Rect.Left + r.Rect.Right) / 2) + "\" cy=\"" +
            Num((r.Rect.Top + r.Rect.Bottom) / 2) + "\" rx=\"" + Num(r.Rect.Width() / 2) +
            "\" ry=\"" + Num(r.Rect.Height() / 2) + "\"";
    out_ += r.HasBrush ? Paint("fill", r.Brush.Color) : std::string(" fill=\"none\"");
    if (r.HasPen) out_ += Stroke(r.Pen);
    out_ += Marks(r.Rect) + "/>";
}

void THtSVGCanvas::Shadow(const THtShadowRec& r) {
    // Drawn as a flat rectangle in the shadow colour, its alpha becoming the fill opacity.
    out_ += "<rect" + RectAttrs(r.Rect) + Paint("fill", r.Color) + "/>";
}

void THtSVGCanvas::Fill(const THtRectRec& r) {
    // A rectangle that is neither filled nor stroked produces no element.
    if (!r.Fill && !r.Stroke) return;
    out_ += "<rect" + RectAttrs(r.Rect);
    // Corner radii are written only when both are positive.
    if (r.Rounded && r.Rx > 0 && r.Ry > 0)
        out_ += " rx=\"" + Num(r.Rx) + "\" ry=\"" + Num(r.Ry) + "\"";
    out_ += r.Fill ? Paint("fill", r.Brush.Color) : std::string(" fill=\"none\"");
    if (r.Stroke) out_ += Stroke(r.Pen);
    out_ += Marks(r.Rect) + "/>";
}

void THtSVGCanvas::Line(const THtLineRec& r) {
    out_ += "<line x1=\"" + Num(r.X1) + "\" y1=\"" + Num(r.Y1) + "\" x2=\"" + Num(r.X2) +
            "\" y2=\"" + Num(r.Y2) + "\"" + Stroke(r.Pen) + "/>";
}

// The group is counted at the current save level, so the transform lasts until the next Restore
// closes it.
void THtSVGCanvas::Matrix(const THtMatrixRec& r) {
    out_ += "<g transform=\"matrix(" + Num(r.M[0]) + " " + Num(r.M[1]) + " " + Num(r.M[2]) + " " +
            Num(r.M[3]) + " " + Num(r.M[4]) + " " + Num(r.M[5]) + ")\">";
    ++open_.back();
}

void THtSVGCanvas::Save() {
    // A new counter starts for the groups opened after this save.
    open_.push_back(0);
}

void THtSVGCanvas::Restore() {
    // A Restore without a matching Save is ignored, so the outer counter always remains.
    if (open_.size() < 2) return;  // unbalanced: keep the outer groups
    for (int i = 0; i < open_.back(); ++i)
        out_ += "</g>";
    open_.pop_back();
}

// The clip rectangle is in the current user space, so any transform groups opened earlier apply to
// it too.
void THtSVGCanvas::Clip(const THtClipRec& r) {
    std::string id = NextId("_hc");
    out_ += "<clipPath id=\"" + id + "\"><rect" + RectAttrs(r.Rect) +
            "/></clipPath><g clip-path=\"url(#" + id + ")\">";
    ++open_.back();
}

void THtSVGCanvas::Link(const THtLinkRec& r) {
    // A transparent filled rectangle gives the link an area that can be clicked while staying
    // invisible.
    out_ += "<a xlink:href=\"" + HtSvgEscape(Utf16ToUtf8(r.Href)) + "\"><rect" +
            RectAttrs(r.Rect) + " fill=\"#ffffff\" fill-opacity=\"0\"/></a>";
}

void THtSVGCanvas::Anchor(const THtAnchorRec& r) {
    // An empty group whose id is the name, placed at the rectangle's top-left corner, serves as a
    // fragment target.
    out_ += "<g id=\"" + HtSvgEscape(Utf16ToUtf8(r.Name)) + "\" transform=\"translate(" +
            Num(r.Rect.Left) + " " + Num(r.Rect.Top) + ")\"/>";
}

// The body is built first. Width, height and viewBox match, so one user unit is one engine pixel.
// The font classes are not included here; StyleText returns them separately.
std::string THtSVGCanvas::Page(const THtPage& page, double dx, double dy) {
    std::string body = Body(page.Records, dx, dy);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"" +
           std::to_string(page.Width) + "\" height=\"" + std::to_string(page.Height) +
           "\" viewBox=\"0 0 " + std::to_string(page.Width) + " " + std::to_string(page.Height) +
           "\">" + body + "</svg>";
}

}  // namespace tolvrek
