/*
 * Operations over the record variant: replaying a list into a sink, and finding, shifting and
 * scaling a record's geometry. Each function dispatches on the active alternative with std::visit
 * and if constexpr chains. An alternative that no branch names falls through without effect: it
 * plays nothing, has empty bounds, or is left unchanged.
 */
#include "engine/html/ht_records.h"

#include <algorithm>

namespace tolvrek {

// Records play strictly in order, because Save, Restore, Matrix and Clip change the sink's state
// for every record after them. Save and Restore carry no data, so the sink is called without
// arguments.
void HtPlayRecords(const std::vector<THtRecord>& records, IHtRecordSink& sink) {
    for (const auto& record : records) {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, THtTextRec>)
                    sink.Text(r);
                else if constexpr (std::is_same_v<T, THtImageRec>)
                    sink.Picture(r);
                else if constexpr (std::is_same_v<T, THtFillImageRec>)
                    sink.FillPicture(r);
                else if constexpr (std::is_same_v<T, THtPathRec>)
                    sink.Path(r);
                else if constexpr (std::is_same_v<T, THtEllipseRec>)
                    sink.Ellipse(r);
                else if constexpr (std::is_same_v<T, THtShadowRec>)
                    sink.Shadow(r);
                else if constexpr (std::is_same_v<T, THtRectRec>)
                    sink.Fill(r);
                else if constexpr (std::is_same_v<T, THtLineRec>)
                    sink.Line(r);
                else if constexpr (std::is_same_v<T, THtMatrixRec>)
                    sink.Matrix(r);
                else if constexpr (std::is_same_v<T, THtSaveRec>)
                    sink.Save();
                else if constexpr (std::is_same_v<T, THtRestoreRec>)
                    sink.Restore();
                else if constexpr (std::is_same_v<T, THtClipRec>)
                    sink.Clip(r);
                else if constexpr (std::is_same_v<T, THtLinkRec>)
                    sink.Link(r);
                else if constexpr (std::is_same_v<T, THtAnchorRec>)
                    sink.Anchor(r);
            },
            record);
    }
}

// Returns the area a record covers in its own coordinates, before any Matrix record applies. Most
// kinds give their Rect, pictures their Dest, tiled pictures their Area, and lines the box spanned
// by both ends. Pen width is not added. Matrix, Save, Restore and any other kind give an empty
// THtRect.
THtRect HtRecordBounds(const THtRecord& record) {
    return std::visit(
        [](const auto& r) -> THtRect {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, THtTextRec> || std::is_same_v<T, THtEllipseRec> ||
                          std::is_same_v<T, THtShadowRec> || std::is_same_v<T, THtRectRec> ||
                          std::is_same_v<T, THtClipRec> || std::is_same_v<T, THtLinkRec> ||
                          std::is_same_v<T, THtAnchorRec>)
                return r.Rect;
            else if constexpr (std::is_same_v<T, THtImageRec>)
                return r.Dest;
            else if constexpr (std::is_same_v<T, THtFillImageRec>)
                return r.Area;
            else if constexpr (std::is_same_v<T, THtLineRec>)
                return THtRect{std::min(r.X1, r.X2), std::min(r.Y1, r.Y2), std::max(r.X1, r.X2),
                               std::max(r.Y1, r.Y2)};
            else if constexpr (std::is_same_v<T, THtPathRec>) {
                // Path bounds start inverted at ±1e300 and grow over each segment's points. A
                // Bezier contributes three pairs and Close and NewPath contribute none. Every
                // other kind contributes X[0],Y[0] only.
                if (r.Segs.empty()) return THtRect{};
                THtRect b{1e300, 1e300, -1e300, -1e300};
                for (const auto& s : r.Segs) {
                    int n = s.Kind == THtSegKind::Bezier ? 3
                            : (s.Kind == THtSegKind::Close || s.Kind == THtSegKind::NewPath) ? 0
                                                                                               : 1;
                    for (int i = 0; i < n; ++i) {
                        b.Left = std::min(b.Left, s.X[i]);
                        b.Right = std::max(b.Right, s.X[i]);
                        b.Top = std::min(b.Top, s.Y[i]);
                        b.Bottom = std::max(b.Bottom, s.Y[i]);
                    }
                }
                return b;
            } else
                return THtRect{};
        },
        record);
}

namespace {
void Shift(THtRect& r, double dx, double dy) {
    r.Left += dx;
    r.Right += dx;
    r.Top += dy;
    r.Bottom += dy;
}
}  // namespace

// Moves a record by (dx, dy) in page units. Text moves its baseline with its box, while GlyphX
// stays as it is because it is measured from Rect.Left. Matrix records are not moved.
void HtShiftRecord(THtRecord& record, double dx, double dy) {
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, THtTextRec>) {
                Shift(r.Rect, dx, dy);
                r.Baseline += dy;
            } else if constexpr (std::is_same_v<T, THtEllipseRec> ||
                                 std::is_same_v<T, THtShadowRec> || std::is_same_v<T, THtRectRec> ||
                                 std::is_same_v<T, THtClipRec> || std::is_same_v<T, THtLinkRec> ||
                                 std::is_same_v<T, THtAnchorRec>) {
                Shift(r.Rect, dx, dy);
            } else if constexpr (std::is_same_v<T, THtImageRec>) {
                Shift(r.Dest, dx, dy);
                Shift(r.Clip, dx, dy);
            } else if constexpr (std::is_same_v<T, THtFillImageRec>) {
                Shift(r.Dest, dx, dy);
                Shift(r.Area, dx, dy);
            } else if constexpr (std::is_same_v<T, THtLineRec>) {
                r.X1 += dx;
                r.X2 += dx;
                r.Y1 += dy;
                r.Y2 += dy;
            } else if constexpr (std::is_same_v<T, THtPathRec>) {
                for (auto& s : r.Segs)
                    for (int i = 0; i < 3; ++i) {
                        s.X[i] += dx;
                        s.Y[i] += dy;
                    }
            }
        },
        record);
}

namespace {
void Scale(THtRect& r, double f) {
    r.Left *= f;
    r.Right *= f;
    r.Top *= f;
    r.Bottom *= f;
}

// Dash lengths and the dash offset scale with the width, so a dashed line keeps its pattern
// relative to the scaled geometry.
void Scale(THtPen& pen, double f) {
    pen.Width *= f;
    for (double& d : pen.Dashes)
        d *= f;
    pen.DashOffset *= f;
}
}  // namespace

// Scales a record about the page origin by f, along with sizes that grow with the geometry: pen
// widths and dashes, corner radii, shadow blur, and font size and metrics. A Matrix keeps its
// linear part and scales only its translation, since f·(A·p + t) = A·(f·p) + f·t. With f = 2, a
// translation of (10, 5) becomes (20, 10).
void HtScaleRecord(THtRecord& record, double f) {
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, THtTextRec>) {
                Scale(r.Rect, f);
                r.Baseline *= f;
                r.Font.SizePx *= f;
                r.Font.Ascent *= f;
                r.Font.Descent *= f;
                r.InkAscent *= f;
                r.InkDescent *= f;
                for (double& x : r.GlyphX)
                    x *= f;
            } else if constexpr (std::is_same_v<T, THtClipRec> || std::is_same_v<T, THtLinkRec> ||
                                 std::is_same_v<T, THtAnchorRec>) {
                Scale(r.Rect, f);
            } else if constexpr (std::is_same_v<T, THtShadowRec>) {
                Scale(r.Rect, f);
                r.Blur *= f;
            } else if constexpr (std::is_same_v<T, THtEllipseRec>) {
                Scale(r.Rect, f);
                Scale(r.Pen, f);
            } else if constexpr (std::is_same_v<T, THtRectRec>) {
                Scale(r.Rect, f);
                r.Rx *= f;
                r.Ry *= f;
                Scale(r.Pen, f);
            } else if constexpr (std::is_same_v<T, THtImageRec>) {
                Scale(r.Dest, f);
                Scale(r.Clip, f);
            } else if constexpr (std::is_same_v<T, THtFillImageRec>) {
                Scale(r.Dest, f);
                Scale(r.Area, f);
            } else if constexpr (std::is_same_v<T, THtLineRec>) {
                r.X1 *= f;
                r.X2 *= f;
                r.Y1 *= f;
                r.Y2 *= f;
                Scale(r.Pen, f);
            } else if constexpr (std::is_same_v<T, THtPathRec>) {
                for (auto& s : r.Segs) {
                    // An arc keeps its angles (X[2], Y[2]); every other kind holds points.
                    const int n = s.Kind == THtSegKind::Arc ? 2 : 3;
                    for (int i = 0; i < n; ++i) {
                        s.X[i] *= f;
                        s.Y[i] *= f;
                    }
                }
                Scale(r.Pen, f);
            } else if constexpr (std::is_same_v<T, THtMatrixRec>) {
                r.M[4] *= f;
                r.M[5] *= f;
            }
        },
        record);
}

}  // namespace tolvrek
