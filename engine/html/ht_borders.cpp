/*
 * Turns a box's four border sides into drawing records. When all four sides are visible, solid and
 * alike, the result is one stroked rectangle, rounded when Rx is set. Otherwise each visible side
 * is drawn on its own: solid as a filled rectangle; double, inset, outset, groove and ridge as
 * bands cut along the corner diagonals by Band; dashed or dotted as one pen line built by
 * DashedSide. The 3D styles take their two shades from HtBorderDarker and HtBorderLighter.
 */
#include "engine/html/ht_borders.h"

#include <algorithm>
#include <cmath>

namespace tolvrek {
namespace {

enum class TSide { Top, Right, Bottom, Left };

bool Visible(const THtBorderSide& s) {
    // Invisible sides also get width 0 in the TBox, so a neighbour's band ends square against them
    // instead of slanting toward a side that is not drawn.
    return s.Width > 0 && s.Style != THtBorderStyle::None && HtAlpha(s.Color) != 0;
}

int Channel(THtColor c, int shift) {
    return int((c >> shift) & 255);
}

// Chromium's colour scaling: every channel times one factor, in its rounding.
THtColor ScaleChannels(THtColor c, double factor) {
    const double scale = 255.99998;  // the largest float below 256
    auto ch = [&](int shift) {
        // Example: channel 200 with factor 0.5 gives 200/255 × 0.5 × 255.99998 ≈ 100.4, truncated
        // to 100; alpha is copied unchanged.
        double v = Channel(c, shift) / 255.0 * factor * scale;
        return std::uint8_t(std::clamp(int(v), 0, 255));
    };
    return HtArgb(HtAlpha(c), ch(16), ch(8), ch(0));
}

// Colours as dark as #202020 or darker have no darker shade that shows; both shades are
// lifted instead.
bool TooDark(THtColor c) {
    const int r = Channel(c, 16), g = Channel(c, 8), b = Channel(c, 0);
    // The sum of squares is compared with 3 × 32² = 3072: #202020 gives exactly 3072 and counts as
    // too dark, while #212121 gives 3267 and does not.
    return r * r + g * g + b * b <= 3 * 32 * 32;
}

THtColor AddToChannels(THtColor c, int add) {
    // Each channel stops at 255, so 200 plus 0xA8 gives 255, not 368.
    auto ch = [&](int shift) { return std::uint8_t(std::min(255, Channel(c, shift) + add)); };
    return HtArgb(HtAlpha(c), ch(16), ch(8), ch(0));
}

double MaxChannel(THtColor c) {
    // Both callers reach this only for colours past TooDark, which have some channel above 0, so
    // their divisions by v never divide by zero.
    return std::max({Channel(c, 16), Channel(c, 8), Channel(c, 0)}) / 255.0;
}

// The colour a side of an inset or outset border takes: inset darkens the top and left
// and lightens the bottom and right, outset the other way round.
THtColor ShadeFor(THtColor c, bool inset, TSide side) {
    const bool top_left = side == TSide::Top || side == TSide::Left;
    // Example: an inset top side has top_left and inset both true and gets the darker shade; an
    // outset top side gets the lighter one, and so does an inset bottom side.
    return top_left == inset ? HtBorderDarker(c) : HtBorderLighter(c);
}

// The gap between dashes that puts a whole dash at both ends of a line of this length,
// as near the wanted gap as the count of dashes allows.
double BestDashGap(double length, double dash, double gap) {
    const double available = length + gap;
    // Example for a 2-wide dashed side of length 100 (dash 6, gap 4): fewer = floor(104 / 10) =
    // 10, fewer_gap = (100 − 60) / 9 ≈ 4.44 and more_gap = (100 − 66) / 10 = 3.4. Since 4.44 is
    // nearer 4, ten dashes with gaps of 4.44 fill exactly 100.
    const double fewer = std::floor(available / (dash + gap));
    const double more = fewer + 1;
    // With a single dash there is no gap to share, so its gap is infinite and loses to the other
    // count unless that count's gap is not positive.
    const double fewer_gap = fewer > 1 ? (length - fewer * dash) / (fewer - 1) : INFINITY;
    const double more_gap = (length - more * dash) / (more - 1);
    if (more_gap <= 0 || std::abs(fewer_gap - gap) < std::abs(more_gap - gap)) return fewer_gap;
    return more_gap;
}

struct TBox {
    double L, T, R, B;
    double Lw, Tw, Rw, Bw;  // the sides' widths
};

// The part of a side between two depths, given as fractions of the side's width; its
// ends follow the corners' diagonals.
void Band(const TBox& b, TSide side, double f0, double f1, THtColor color,
          std::vector<THtRecord>& out) {
    // At depth f every edge moves inward by f times its own side's width. With a left width of 4
    // and a right width of 2, the top band at f = 1 runs from L + 4 to R − 2, so the band's ends
    // slant along the corner diagonals.
    auto at = [&](double f, double& x0, double& y0, double& x1, double& y1) {
        const double l = b.L + f * b.Lw, t = b.T + f * b.Tw;
        const double r = b.R - f * b.Rw, bt = b.B - f * b.Bw;
        switch (side) {
            case TSide::Top:
                x0 = l, y0 = t, x1 = r, y1 = t;
                break;
            case TSide::Right:
                x0 = r, y0 = t, x1 = r, y1 = bt;
                break;
            case TSide::Bottom:
                x0 = r, y0 = bt, x1 = l, y1 = bt;
                break;
            case TSide::Left:
                x0 = l, y0 = bt, x1 = l, y1 = t;
                break;
        }
    };
    double ox0 = 0, oy0 = 0, ox1 = 0, oy1 = 0, ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
    at(f0, ox0, oy0, ox1, oy1);
    at(f1, ix0, iy0, ix1, iy1);
    THtPathRec rec;
    auto seg = [&](THtSegKind kind, double x, double y) {
        THtPathSeg s;
        s.Kind = kind;
        s.X[0] = x;
        s.Y[0] = y;
        rec.Segs.push_back(s);
    };
    // The outer edge runs forward and the inner edge backward, so the four points go round the
    // quadrilateral in order and the fill does not cross itself.
    seg(THtSegKind::Move, ox0, oy0);
    seg(THtSegKind::Line, ox1, oy1);
    seg(THtSegKind::Line, ix1, iy1);
    seg(THtSegKind::Line, ix0, iy0);
    rec.Segs.push_back(THtPathSeg{THtSegKind::Close});
    rec.Fill = true;
    rec.Brush.Color = color;
    out.push_back(std::move(rec));
}

// A dashed or dotted side: a line along its middle from one outer corner to the other.
void DashedSide(const TBox& b, TSide side, const THtBorderSide& s, std::vector<THtRecord>& out) {
    const double w = s.Width;
    THtLineRec line;
    auto ends = [&](double x1, double y1, double x2, double y2) {
        line.X1 = x1, line.Y1 = y1, line.X2 = x2, line.Y2 = y2;
    };
    switch (side) {
        case TSide::Top:
            ends(b.L, b.T + w / 2, b.R, b.T + w / 2);
            break;
        case TSide::Bottom:
            ends(b.L, b.B - w / 2, b.R, b.B - w / 2);
            break;
        case TSide::Left:
            ends(b.L + w / 2, b.T, b.L + w / 2, b.B);
            break;
        case TSide::Right:
            ends(b.R - w / 2, b.T, b.R - w / 2, b.B);
            break;
    }
    const bool horizontal = side == TSide::Top || side == TSide::Bottom;
    const double length = horizontal ? line.X2 - line.X1 : line.Y2 - line.Y1;
    if (length <= 0) return;
    line.Pen.Color = s.Color;
    line.Pen.Width = w;
    line.Pen.Svg = true;
    if (s.Style == THtBorderStyle::Dashed) {
        const double dash = w * (w >= 3 ? 2 : 3), gap = w * (w >= 3 ? 1 : 2);
        // A side two dashes long or shorter keeps no dash pattern and shows as one solid line.
        // Example: at width 1 and length 10 (dash 3, gap 2), BestDashGap prefers 3 dashes with
        // gaps of 0.5 over 2 dashes with a gap of 4.
        if (length > 2 * dash) line.Pen.Dashes = {dash, BestDashGap(length, dash, gap)};
    } else if (w < 3) {
        // square dots
        line.Pen.Dashes = {w, length >= 2 * w ? BestDashGap(length, w, w) : length};
    } else {
        // round dots: the line runs between the first and the last dot's centre
        line.Pen.Cap = THtLineCap::Round;
        const double gap = length >= 2 * w ? BestDashGap(length, w, w) : length;
        // A zero-length dash with a round cap paints a dot w across at the start of each period of
        // w + gap. Because the line starts half a width in, the first dot's edge meets the box's
        // outer corner.
        line.Pen.Dashes = {0, w + gap};
        // (past the last centre by half a gap, so that rounding never loses that dot)
        const double shorten = w / 2 - std::min(gap, length) / 2;
        // Example: width 4 and length 40 give a gap of 3.2 and a period of 7.2, so dots are
        // centred at L+2, L+9.2, … up to L+38, and X2 becomes L+40 − (2 − 1.6) = L+39.6.
        if (horizontal) {
            line.X1 += w / 2;
            line.X2 = std::max(line.X1, line.X2 - shorten);
        } else {
            line.Y1 += w / 2;
            line.Y2 = std::max(line.Y1, line.Y2 - shorten);
        }
    }
    out.push_back(line);
}

}  // namespace

THtColor HtBorderDarker(THtColor c) {
    if (TooDark(c)) return AddToChannels(c, 0x54);
    const double v = MaxChannel(c);
    return ScaleChannels(c, std::max(0.0, (v - 0.33) / v));
}

THtColor HtBorderLighter(THtColor c) {
    if (TooDark(c)) return AddToChannels(c, 0xA8);
    const double v = MaxChannel(c);
    return ScaleChannels(c, std::min(1.0, v + 0.33) / v);
}

void HtBorderRecords(const THtBorders& borders, const THtRect& box, std::vector<THtRecord>& out) {
    const THtBorderSide* sides[4] = {&borders.Top, &borders.Bottom, &borders.Left, &borders.Right};
    const THtBorderSide& top = borders.Top;
    // The loop also compares Top with itself, so uniform_solid needs all four sides to match Top's
    // width, style and colour exactly.
    bool uniform_solid = Visible(top) && top.Style == THtBorderStyle::Solid;
    for (const THtBorderSide* s : sides)
        uniform_solid = uniform_solid && s->Width == top.Width && s->Style == top.Style &&
                        s->Color == top.Color;
    if (uniform_solid) {
        THtRectRec rec{box};
        rec.Stroke = true;
        rec.Pen.Color = top.Color;
        rec.Pen.Width = top.Width;
        if (borders.Rx > 0) {
            rec.Rounded = true;
            rec.Rx = borders.Rx;
            rec.Ry = borders.Ry;
        }
        out.push_back(rec);
        return;
    }
    auto width = [](const THtBorderSide& s) { return Visible(s) ? s.Width : 0.0; };
    const TBox b{box.Left,
                 box.Top,
                 box.Right,
                 box.Bottom,
                 width(borders.Left),
                 width(borders.Top),
                 width(borders.Right),
                 width(borders.Bottom)};
    // order[] pairs each entry of sides[] with its TSide. Because left and right come last, they
    // cover the corners that a solid top or bottom also fills.
    const TSide order[4] = {TSide::Top, TSide::Bottom, TSide::Left, TSide::Right};
    for (int i = 0; i < 4; ++i) {
        const THtBorderSide& s = *sides[i];
        if (!Visible(s)) continue;
        const TSide side = order[i];
        const double w = s.Width;
        THtBorderStyle style = s.Style;
        // At width 2 a double border would give outer = 1 and inner = floor(5 / 3) = 1, two bands
        // meeting with no gap between them.
        if (style == THtBorderStyle::Double && w < 3) style = THtBorderStyle::Solid;
        if ((style == THtBorderStyle::Groove || style == THtBorderStyle::Ridge) && w < 2)
            style = THtBorderStyle::Solid;
        switch (style) {
            case THtBorderStyle::Solid: {
                THtRect area = box;
                if (side == TSide::Top) area.Bottom = box.Top + w;
                if (side == TSide::Bottom) area.Top = box.Bottom - w;
                if (side == TSide::Left) area.Right = box.Left + w;
                if (side == TSide::Right) area.Left = box.Right - w;
                THtRectRec rec{area};
                rec.Fill = true;
                rec.Brush.Color = s.Color;
                out.push_back(rec);
                break;
            }
            case THtBorderStyle::Double: {
                // whole pixels: the outer line (w + 1) / 3, the inner one from (2w + 1) / 3
                const double outer = std::floor((w + 1) / 3);
                // Example: width 5 gives outer = 2 and inner = floor(11 / 3) = 3, which is a
                // 2-pixel line, a 1-pixel gap and a 2-pixel inner line; width 3 gives 1, 1 and 1.
                const double inner = std::floor((2 * w + 1) / 3);
                Band(b, side, 0, outer / w, s.Color, out);
                Band(b, side, inner / w, 1, s.Color, out);
                break;
            }
            case THtBorderStyle::Dashed:
            case THtBorderStyle::Dotted:
                DashedSide(b, side, s, out);
                break;
            case THtBorderStyle::Inset:
            case THtBorderStyle::Outset:
                Band(b, side, 0, 1, ShadeFor(s.Color, style == THtBorderStyle::Inset, side), out);
                break;
            case THtBorderStyle::Groove:
            case THtBorderStyle::Ridge: {
                const bool outer_inset = style == THtBorderStyle::Groove;
                // Example: width 3 gives half = 2/3, an outer band 2 pixels deep and an inner band
                // 1 deep. Groove puts the inset shades outside and the outset ones inside, and
                // ridge does the reverse.
                const double half = std::floor((w + 1) / 2) / w;
                Band(b, side, 0, half, ShadeFor(s.Color, outer_inset, side), out);
                Band(b, side, half, 1, ShadeFor(s.Color, !outer_inset, side), out);
                break;
            }
            case THtBorderStyle::None:
                break;
        }
    }
}

}  // namespace tolvrek
