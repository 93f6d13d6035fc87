// The drawing records of one laid-out page: what the recording (meta) canvas keeps and
// the only thing an exporter sees. Coordinates are engine pixels (96 per inch) from the
// top left of the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tolvrek {

// 32-bit ARGB, alpha in the top byte.
using THtColor = std::uint32_t;

inline constexpr THtColor HtArgb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (THtColor(a) << 24) | (THtColor(r) << 16) | (THtColor(g) << 8) | THtColor(b);
}
inline constexpr std::uint8_t HtAlpha(THtColor c) {
    return std::uint8_t(c >> 24);
}

struct THtRect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double Width() const { return Right - Left; }
    double Height() const { return Bottom - Top; }
};

// A resolved font face: what an exporter embeds and the debug renderer draws with.
struct THtFontFace {
    std::string File;  // font file found by fontconfig
    int Index = 0;     // face in a collection
    std::string Family;
    bool operator==(const THtFontFace&) const = default;
};

// Style bits as the GDI kind knows them.
enum THtFontStyleBits : std::uint32_t {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
    fsOverline = 16,
};

struct THtFont {
    std::shared_ptr<const THtFontFace> Face;
    double SizePx = 16;  // em size in pixels
    int Weight = 400;
    std::uint32_t Style = 0;  // THtFontStyleBits
    double Ascent = 0, Descent = 0;
    double PointSize() const { return SizePx * 72.0 / 96.0; }
};

struct THtTextStyle {
    THtColor Color = 0xFF000000;
};

// One run of text in one font: the string in logical order and its shaped glyphs in
// visual order, each glyph's pen position relative to Rect.Left.
struct THtTextRec {
    std::u16string Text;
    THtFont Font;
    THtTextStyle TextStyle;
    THtRect Rect;
    double Baseline = 0;
    // How far the glyphs reach above and below the baseline: a fallback face's glyphs may
    // pass the line box (Rect), which the primary face's metrics make.
    double InkAscent = 0, InkDescent = 0;
    bool RightToLeft = false;
    std::vector<std::uint32_t> Glyphs;
    std::vector<double> GlyphX;
    double Opacity = 1;
    bool HasFill = false;  // text with its own fill colour
    THtColor Fill = 0;
};

enum class THtImageFormat { Unknown, Png, Jpeg, Gif, Bmp, Tiff, Webp };

// A picture as the document holds it: its encoded bytes, shared by every record that
// draws it (the identity exporters key their caches on).
struct THtVectorPicture;

struct THtImage {
    std::vector<std::uint8_t> Data;
    // A picture that carries its own drawing records (an SVG), drawn scaled from
    // Width x Height to the destination; Data may then be empty.
    std::shared_ptr<const THtVectorPicture> Vector;
    THtImageFormat Format = THtImageFormat::Unknown;
    int Width = 0, Height = 0;
    bool Animated = false;
};

struct THtImageRec {
    std::shared_ptr<const THtImage> Image;
    THtRect Dest;
    THtRect Clip;
    double Opacity = 1;
    // A tile of a box's background picture, not a picture of its own: pages may break
    // across it, and a page that breaks early shows it down to its foot.
    bool Background = false;
};

// A background picture repeated over an area.
struct THtFillImageRec {
    std::shared_ptr<const THtImage> Image;
    THtRect Dest;  // one tile
    THtRect Area;  // what the tiles cover
    bool RepeatX = true, RepeatY = true;
    double Opacity = 1;
};

enum class THtPenStyle { Solid, Dash, Dot, DashDot, DashDotDot, None };

enum class THtLineJoin { Miter, Bevel, Round };
enum class THtLineCap { Butt, Square, Round };

struct THtPen {
    THtColor Color = 0xFF000000;
    double Width = 1;
    THtPenStyle Style = THtPenStyle::Solid;
    THtLineJoin Join = THtLineJoin::Miter;
    // Pens that carry their own cap and dash lengths (SVG drawings, dashed and dotted
    // borders): the lengths already multiplied by the width, an odd list written twice,
    // the offset reduced into one period.
    bool Svg = false;
    THtLineCap Cap = THtLineCap::Butt;
    std::vector<double> Dashes;
    double DashOffset = 0;
};

enum class THtBrushKind { Solid, LinearGradient, RadialGradient };

struct THtBrush {
    THtColor Color = 0xFF000000;
    THtBrushKind Kind = THtBrushKind::Solid;
    std::vector<THtColor> GradientColors;
};

// Arc: centre X[0],Y[0], radii X[1],Y[1], start angle X[2] and sweep Y[2] in degrees.
// Ellipse: the bounding box X[0],Y[0] to X[1],Y[1]. NewPath starts a new subpath.
enum class THtSegKind { Move, Line, Bezier, Close, Arc, NewPath, Ellipse };
struct THtPathSeg {
    THtSegKind Kind = THtSegKind::Move;
    double X[3] = {0, 0, 0}, Y[3] = {0, 0, 0};  // Bezier: two control points, then the end
    int BezierPoints = 3;  // 2: the first control point is the current point ("v")
};

struct THtPathRec {
    std::vector<THtPathSeg> Segs;
    bool Fill = true;
    bool EvenOdd = false;
    THtBrush Brush;
    THtPen Pen;
    bool Stroke = false;
};

struct THtEllipseRec {
    THtRect Rect;
    bool HasBrush = false;
    THtBrush Brush;
    bool HasPen = false;
    THtPen Pen;
};

struct THtShadowRec {
    THtRect Rect;
    THtColor Color = 0x80000000;
    double Blur = 0;
};

struct THtRectRec {
    THtRect Rect;
    double Rx = 0, Ry = 0;
    bool Rounded = false;
    bool Fill = false;
    bool Stroke = false;
    THtPen Pen;
    THtBrush Brush;
};

struct THtLineRec {
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    THtPen Pen;
};

struct THtMatrixRec {
    double M[6] = {1, 0, 0, 1, 0, 0};  // a b c d e f
};

struct THtSaveRec {};
struct THtRestoreRec {};

// Clips to the rectangle until the next restore.
struct THtClipRec {
    THtRect Rect;
};

struct THtLinkRec {
    THtRect Rect;
    std::u16string Href;
};

// A named place in the document (an element id or <a name>).
struct THtAnchorRec {
    THtRect Rect;
    std::u16string Name;
};

using THtRecord = std::variant<THtTextRec, THtImageRec, THtPathRec, THtEllipseRec, THtShadowRec,
                               THtRectRec, THtLineRec, THtMatrixRec, THtSaveRec, THtRestoreRec,
                               THtClipRec, THtLinkRec, THtAnchorRec, THtFillImageRec>;

// The area a record paints or refers to; empty for state records.
THtRect HtRecordBounds(const THtRecord& record);
// Moves a record down by dy pixels (page slicing).
void HtShiftRecord(THtRecord& record, double dx, double dy);
// Scales a record about the origin by a factor: its places, sizes, fonts and pens (a
// document shrunk to fit the page).
void HtScaleRecord(THtRecord& record, double factor);

// What plays recorded pages: the raster renderer, the SVG canvas and the PDF exporter
// each take the records through these calls, in order, one call per record.
class IHtRecordSink {
  public:
    virtual ~IHtRecordSink() = default;
    virtual void Text(const THtTextRec& r) = 0;
    virtual void Picture(const THtImageRec& r) = 0;
    virtual void FillPicture(const THtFillImageRec& r) = 0;
    virtual void Path(const THtPathRec& r) = 0;
    virtual void Ellipse(const THtEllipseRec& r) = 0;
    virtual void Shadow(const THtShadowRec& r) = 0;
    virtual void Fill(const THtRectRec& r) = 0;  // rectangles, filled and/or stroked
    virtual void Line(const THtLineRec& r) = 0;
    virtual void Matrix(const THtMatrixRec& r) = 0;
    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void Clip(const THtClipRec& r) = 0;
    virtual void Link(const THtLinkRec& r) = 0;
    virtual void Anchor(const THtAnchorRec& r) = 0;
};

// Hands each record to the sink's call for its kind.
void HtPlayRecords(const std::vector<THtRecord>& records, IHtRecordSink& sink);

struct THtVectorPicture {
    std::vector<THtRecord> Records;
};

struct THtPage {
    int Width = 0, Height = 0;  // pixels
    bool Disabled = false;      // skipped by exporters
    int DocTop = 0;             // where the page's content starts in the laid-out document
    std::vector<THtRecord> Records;
};

}  // namespace tolvrek
