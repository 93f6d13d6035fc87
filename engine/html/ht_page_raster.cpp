/*
 * Paints a recorded page into a 32-bit pixel buffer through cairo, and moves such buffers to and
 * from PNG files for comparison. RasterizePage builds a white RGB24 surface scaled by the caller's
 * factor, then HtPlayRecords feeds each record to TCairoSink, which turns it into cairo calls.
 * Vector pictures recurse back through HtPlayRecords with the same sink. Font faces live in a
 * process-wide map, while decoded bitmaps live in an ImageCache that lasts one RasterizePage call.
 * RasterDifference then measures the share of pixels that differ between two rasters of the same
 * size.
 */
#include "engine/html/ht_page_raster.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "engine/html/ht_image_decoder.h"

namespace tolvrek {
namespace {

// Owns one FreeType library handle. Held as a function-local static in FaceFor, it is created on
// first use and released at process exit.
struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() { FT_Init_FreeType(&lib); }
    ~FtLibrary() { FT_Done_FreeType(lib); }
};

// cairo font faces by file and index, kept for the process (debug use only).
cairo_font_face_t* FaceFor(const THtFontFace& face) {
    static FtLibrary ft;
    static std::map<std::string, cairo_font_face_t*> faces;
    // A face is keyed by file path and index joined with '|', so two faces from one collection
    // file get separate entries.
    std::string key = face.File + '|' + std::to_string(face.Index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    FT_Face ft_face = nullptr;
    cairo_font_face_t* cf = nullptr;
    // A face FreeType cannot open is still stored, as null, so the file is not retried and
    // DrawText skips its text.
    if (FT_New_Face(ft.lib, face.File.c_str(), face.Index, &ft_face) == 0) {
        cf = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
        // The FT_Face is attached to the cairo face as user data with FT_Done_Face as its
        // destructor, so it is released when cairo destroys the face rather than here.
        static cairo_user_data_key_t done_key;
        cairo_font_face_set_user_data(cf, &done_key, ft_face,
                                      [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
    }
    faces.emplace(key, cf);
    return cf;
}

// THtColor packs red, green and blue in bits 16–23, 8–15 and 0–7. Alpha comes from HtAlpha and is
// multiplied by opacity, so alpha 0x80 at opacity 0.5 gives about 0.25.
void SetColor(cairo_t* cr, THtColor c, double opacity = 1) {
    cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                          (c & 255) / 255.0, HtAlpha(c) / 255.0 * opacity);
}

// Sets color, width, cap and dash pattern from a pen. An SVG pen with its own dash list uses it as
// given, offset included. Other pens get a pattern scaled to the width: Dash is 4×width on and off
// (width 2 gives 8, 8) and Dot is width on and off. Every other style clears dashing, so an
// earlier pen's dashes do not carry over.
void SetPen(cairo_t* cr, const THtPen& pen) {
    SetColor(cr, pen.Color);
    cairo_set_line_width(cr, pen.Width);
    double w = pen.Width;
    cairo_set_line_cap(cr, pen.Cap == THtLineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : pen.Cap == THtLineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
    if (pen.Svg && !pen.Dashes.empty()) {
        cairo_set_dash(cr, pen.Dashes.data(), int(pen.Dashes.size()), pen.DashOffset);
        return;
    }
    switch (pen.Style) {
        case THtPenStyle::Dash: {
            double d[] = {4 * w, 4 * w};
            cairo_set_dash(cr, d, 2, 0);
            break;
        }
        case THtPenStyle::Dot: {
            double d[] = {w, w};
            cairo_set_dash(cr, d, 2, 0);
            break;
        }
        default:
            cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// Adds a rectangle to the path, with elliptical corners when rounded is set and both radii are
// positive. Each radius is capped at half its side, so a 10×4 box with rx = ry = 5 gets rx 5, ry
// 2. The corners are unit-circle arcs drawn in a space scaled by (rx, ry), with centres at (W−1,
// 1) and so on. The path points stay where they were placed, and save/restore undoes the scale for
// the caller.
void RectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry,
              bool rounded) {
    if (!rounded || rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    cairo_save(cr);
    cairo_new_sub_path(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    double W = w / rx, H = h / ry;
    cairo_arc(cr, W - 1, 1, 1, -M_PI / 2, 0);
    cairo_arc(cr, W - 1, H - 1, 1, 0, M_PI / 2);
    cairo_arc(cr, 1, H - 1, 1, M_PI / 2, M_PI);
    cairo_arc(cr, 1, 1, 1, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_restore(cr);
}

// Turns decoded images into cairo surfaces, keyed by the THtImage's address, so each image is
// decoded at most once per page; failed decodes are stored as null too. The surfaces are destroyed
// with the cache.
struct ImageCache {
    std::map<const THtImage*, cairo_surface_t*> surfaces;
    ~ImageCache() {
        for (auto& [k, s] : surfaces)
            if (s) cairo_surface_destroy(s);
    }
    cairo_surface_t* Get(const THtImage& image) {
        auto it = surfaces.find(&image);
        if (it != surfaces.end()) return it->second;
        THtBitmap32 bmp;
        cairo_surface_t* s = nullptr;
        // A decode failure or a zero-width bitmap leaves the surface null, and DrawImage treats a
        // null surface as nothing to draw.
        if (HtImageDecoder()->Decode(image.Data, bmp) && bmp.Width > 0) {
            s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bmp.Width, bmp.Height);
            unsigned char* data = cairo_image_surface_get_data(s);
            int stride = cairo_image_surface_get_stride(s);
            for (int y = 0; y < bmp.Height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
                for (int x = 0; x < bmp.Width; ++x) {
                    std::uint32_t p = bmp.Pixels[std::size_t(y) * bmp.Width + x];
                    std::uint32_t a = p >> 24;
                    // cairo's ARGB32 holds premultiplied color, so each channel is scaled by alpha
                    // with rounding: red 200 at alpha 128 gives (200·128+127)/255 = 100.
                    auto pm = [&](int shift) { return (((p >> shift) & 255) * a + 127) / 255; };
                    row[x] = (a << 24) | (pm(16) << 16) | (pm(8) << 8) | pm(0);
                }
            }
            // cairo requires this after its buffer has been written directly.
            cairo_surface_mark_dirty(s);
        }
        surfaces.emplace(&image, s);
        return s;
    }
};

// Stretches the whole surface onto dest, clipped to dest. image.Width and image.Height set the
// scale, so an image 100 wide drawn into a box 50 wide is scaled by 0.5.
void DrawImage(cairo_t* cr, cairo_surface_t* s, const THtImage& image, const THtRect& dest,
               double opacity) {
    if (!s || dest.Width() <= 0 || dest.Height() <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dest.Left, dest.Top, dest.Width(), dest.Height());
    cairo_clip(cr);
    cairo_translate(cr, dest.Left, dest.Top);
    cairo_scale(cr, dest.Width() / image.Width, dest.Height() / image.Height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

// Draws shaped glyphs at Rect.Left + GlyphX on the baseline, in the fill color when one is set and
// the text color otherwise. Decorations are filled bars across the whole text box, SizePx/16 thick
// but at least 1 (2 at 32 px). The underline sits a third of the descent below the baseline (at
// least 1), strike-out sits a third of the ascent above it, and the overline sits at the box top.
void DrawText(cairo_t* cr, const THtTextRec& t) {
    if (!t.Font.Face) return;
    cairo_font_face_t* face = FaceFor(*t.Font.Face);
    if (!face) return;
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, t.Font.SizePx);
    SetColor(cr, t.HasFill ? t.Fill : t.TextStyle.Color, t.Opacity);
    std::vector<cairo_glyph_t> glyphs(t.Glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        glyphs[i] = cairo_glyph_t{t.Glyphs[i], t.Rect.Left + t.GlyphX[i], t.Baseline};
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    auto line = [&](double y) {
        cairo_rectangle(cr, t.Rect.Left, y, t.Rect.Width(), std::max(1.0, t.Font.SizePx / 16));
        cairo_fill(cr);
    };
    if (t.Font.Style & fsUnderline) line(t.Baseline + std::max(1.0, t.Font.Descent / 3));
    if (t.Font.Style & fsStrikeOut) line(t.Baseline - t.Font.Ascent / 3);
    if (t.Font.Style & fsOverline) line(t.Rect.Top);
}

// Appends a record's segments to the current path. A two-point Bezier uses the current point as
// its first control point, X[0],Y[0] as the second and X[1],Y[1] as the end.
void PathSegments(cairo_t* cr, const std::vector<THtPathSeg>& segs) {
    for (const auto& s : segs) {
        switch (s.Kind) {
            case THtSegKind::Move:
                cairo_move_to(cr, s.X[0], s.Y[0]);
                break;
            case THtSegKind::Line:
                cairo_line_to(cr, s.X[0], s.Y[0]);
                break;
            case THtSegKind::Bezier:
                if (s.BezierPoints == 2) {
                    double x = 0, y = 0;
                    cairo_get_current_point(cr, &x, &y);
                    cairo_curve_to(cr, x, y, s.X[0], s.Y[0], s.X[1], s.Y[1]);
                } else {
                    cairo_curve_to(cr, s.X[0], s.Y[0], s.X[1], s.Y[1], s.X[2], s.Y[2]);
                }
                break;
            case THtSegKind::Close:
                cairo_close_path(cr);
                break;
            case THtSegKind::NewPath:
                cairo_new_sub_path(cr);
                break;
            // An arc holds its centre in X[0],Y[0], its radii in X[1],Y[1], its start angle in
            // X[2] and its sweep in Y[2], both in degrees. A negative sweep runs toward smaller
            // angles: start 90 with sweep −90 goes from π/2 down to 0. Radii below 0.01 are raised
            // to 0.01, so the scale stays invertible.
            case THtSegKind::Arc: {
                double a0 = s.X[2] * M_PI / 180, a1 = (s.X[2] + s.Y[2]) * M_PI / 180;
                cairo_save(cr);
                cairo_translate(cr, s.X[0], s.Y[0]);
                cairo_scale(cr, std::max(0.01, s.X[1]), std::max(0.01, s.Y[1]));
                if (s.Y[2] >= 0)
                    cairo_arc(cr, 0, 0, 1, a0, a1);
                else
                    cairo_arc_negative(cr, 0, 0, 1, a0, a1);
                cairo_restore(cr);
                break;
            }
            // X[0..1] and Y[0..1] hold opposite corners of the bounding box. A closed unit circle,
            // scaled to that box, is added as its own sub-path.
            case THtSegKind::Ellipse:
                cairo_save(cr);
                cairo_new_sub_path(cr);
                cairo_translate(cr, (s.X[0] + s.X[1]) / 2, (s.Y[0] + s.Y[1]) / 2);
                cairo_scale(cr, std::max(0.01, (s.X[1] - s.X[0]) / 2),
                            std::max(0.01, (s.Y[1] - s.Y[0]) / 2));
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
                break;
        }
    }
}

// Plays records onto a cairo context.
class TCairoSink final : public IHtRecordSink {
  public:
    // Borrows the context and the image cache, so both must outlive the sink.
    TCairoSink(cairo_t* cr, ImageCache& images) : cr_(cr), images_(images) {}

    void Text(const THtTextRec& r) override { DrawText(cr_, r); }
    // Clips to r.Clip first. It then either replays a vector picture's own records mapped into
    // Dest, scaling only when the image's width and height are positive, or draws the decoded
    // bitmap. The save/restore pair keeps the clip and transform from reaching later records,
    // including those of a nested replay.
    void Picture(const THtImageRec& r) override {
        if (!r.Image) return;
        cairo_save(cr_);
        cairo_rectangle(cr_, r.Clip.Left, r.Clip.Top, r.Clip.Width(), r.Clip.Height());
        cairo_clip(cr_);
        if (r.Image->Vector) {
            // A picture with its own records: played scaled into its box.
            cairo_rectangle(cr_, r.Dest.Left, r.Dest.Top, r.Dest.Width(), r.Dest.Height());
            cairo_clip(cr_);
            cairo_translate(cr_, r.Dest.Left, r.Dest.Top);
            if (r.Image->Width > 0 && r.Image->Height > 0)
                cairo_scale(cr_, r.Dest.Width() / r.Image->Width,
                            r.Dest.Height() / r.Image->Height);
            HtPlayRecords(r.Image->Vector->Records, *this);
        } else {
            DrawImage(cr_, images_.Get(*r.Image), *r.Image, r.Dest, r.Opacity);
        }
        cairo_restore(cr_);
    }
    // Drawn once, as the exporters draw it: repeating is the engine's business.
    void FillPicture(const THtFillImageRec& r) override {
        // The fill record is recast as a plain picture record with the same image, box, area and
        // opacity.
        Picture(THtImageRec{r.Image, r.Dest, r.Area, r.Opacity});
    }
    // Fill and stroke are independent. The stroke path is inset by half the pen width on each side
    // so the whole line lies inside Rect: a 10×10 box with a 2 px pen strokes an 8×8 path starting
    // at Left+1.
    void Fill(const THtRectRec& r) override {
        if (r.Fill) {
            RectPath(cr_, r.Rect.Left, r.Rect.Top, r.Rect.Width(), r.Rect.Height(), r.Rx, r.Ry,
                     r.Rounded);
            SetColor(cr_, r.Brush.Color);
            cairo_fill(cr_);
        }
        if (r.Stroke) {
            double l = r.Pen.Width;
            RectPath(cr_, r.Rect.Left + l / 2, r.Rect.Top + l / 2, r.Rect.Width() - l,
                     r.Rect.Height() - l, r.Rx, r.Ry, r.Rounded);
            SetPen(cr_, r.Pen);
            cairo_stroke(cr_);
        }
    }
    // The unit circle is built under a temporary scale, and the scale is undone before painting so
    // the pen width is not stretched. The preserve calls keep the path for the stroke after the
    // fill, and new_path clears it at the end.
    void Ellipse(const THtEllipseRec& r) override {
        cairo_save(cr_);
        cairo_translate(cr_, (r.Rect.Left + r.Rect.Right) / 2, (r.Rect.Top + r.Rect.Bottom) / 2);
        cairo_scale(cr_, std::max(0.01, r.Rect.Width() / 2), std::max(0.01, r.Rect.Height() / 2));
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr_);
        if (r.HasBrush) {
            SetColor(cr_, r.Brush.Color);
            cairo_fill_preserve(cr_);
        }
        if (r.HasPen) {
            SetPen(cr_, r.Pen);
            cairo_stroke_preserve(cr_);
        }
        cairo_new_path(cr_);
    }
    void Line(const THtLineRec& r) override {
        SetPen(cr_, r.Pen);
        cairo_move_to(cr_, r.X1, r.Y1);
        cairo_line_to(cr_, r.X2, r.Y2);
        cairo_stroke(cr_);
    }
    // A record with neither fill nor stroke set is still stroked, because the stroke runs whenever
    // fill is off. The fill rule set here stays on the context for later records.
    void Path(const THtPathRec& r) override {
        PathSegments(cr_, r.Segs);
        cairo_set_fill_rule(cr_, r.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        if (r.Fill) {
            SetColor(cr_, r.Brush.Color);
            cairo_fill_preserve(cr_);
        }
        if (r.Stroke || !r.Fill) {
            SetPen(cr_, r.Pen);
            cairo_stroke_preserve(cr_);
        }
        cairo_new_path(cr_);
    }
    // Only the rectangle and the color are used.
    void Shadow(const THtShadowRec& r) override {
        cairo_rectangle(cr_, r.Rect.Left, r.Rect.Top, r.Rect.Width(), r.Rect.Height());
        SetColor(cr_, r.Color);
        cairo_fill(cr_);
    }
    // The six values go in cairo's order (xx, yx, xy, yy, x0, y0) and are multiplied into the
    // current transform, so they stack with earlier matrices until a Restore.
    void Matrix(const THtMatrixRec& r) override {
        cairo_matrix_t m;
        cairo_matrix_init(&m, r.M[0], r.M[1], r.M[2], r.M[3], r.M[4], r.M[5]);
        cairo_transform(cr_, &m);
    }
    void Save() override { cairo_save(cr_); }
    void Restore() override { cairo_restore(cr_); }
    // Intersects the current clip with the rectangle; only a Restore of an earlier Save widens it
    // again.
    void Clip(const THtClipRec& r) override {
        cairo_rectangle(cr_, r.Rect.Left, r.Rect.Top, r.Rect.Width(), r.Rect.Height());
        cairo_clip(cr_);
    }
    // Links and anchors paint nothing.
    void Link(const THtLinkRec&) override {}
    void Anchor(const THtAnchorRec&) override {}

  private:
    cairo_t* cr_;
    ImageCache& images_;
};

}  // namespace

// The output size is the page size times scale, rounded, and at least 1 pixel: a page 595.3 wide
// at scale 2 gives 1191. The scale is applied after the white paint, so records stay in page
// units. Hinting is off and antialiasing is grayscale.
THtRaster RasterizePage(const THtPage& page, double scale) {
    THtRaster out;
    out.Width = std::max(1, int(std::lround(page.Width * scale)));
    out.Height = std::max(1, int(std::lround(page.Height * scale)));
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.Width, out.Height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // The image cache lasts for this call only, and playback must finish before the context is
    // destroyed.
    ImageCache images;
    TCairoSink sink(cr, images);
    HtPlayRecords(page.Records, sink);
    cairo_destroy(cr);
    // The surface is flushed before its buffer is read. RGB24 leaves the top byte unused, so it is
    // forced to 0xFF to give opaque 0xAARRGGBB pixels. Rows are read through the stride, which can
    // exceed Width·4.
    cairo_surface_flush(surface);
    out.Pixels.resize(std::size_t(out.Width) * out.Height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x)
            out.Pixels[std::size_t(y) * out.Width + x] =
                0xFF000000u |
                reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x];
    cairo_surface_destroy(surface);
    return out;
}

// Copies each row into an RGB24 surface, which ignores the alpha byte, then writes it out. A
// failed write gives false.
bool WriteRasterPng(const THtRaster& raster, const std::string& path) {
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, raster.Width, raster.Height);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < raster.Height; ++y)
        std::memcpy(data + std::size_t(y) * stride, &raster.Pixels[std::size_t(y) * raster.Width],
                    std::size_t(raster.Width) * 4);
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// On failure cairo returns an error surface, which is still destroyed, and the raster stays 0×0. A
// translucent PNG comes back with cairo's premultiplied channels and alpha forced to 0xFF.
THtRaster ReadRasterPng(const std::string& path) {
    THtRaster out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        out.Width = cairo_image_surface_get_width(s);
        out.Height = cairo_image_surface_get_height(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        out.Pixels.resize(std::size_t(out.Width) * out.Height);
        for (int y = 0; y < out.Height; ++y)
            for (int x = 0; x < out.Width; ++x)
                out.Pixels[std::size_t(y) * out.Width + x] =
                    0xFF000000u |
                    reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x];
    }
    cairo_surface_destroy(s);
    return out;
}

// Counts pixels where blue, green or red differs by more than tolerance, ignoring alpha; each
// pixel counts at most once. Different sizes, or an empty first raster, give 1.0. With tolerance
// 2, 0x00FF0000 against 0x00FC0000 differs by 3 in red and counts.
double RasterDifference(const THtRaster& a, const THtRaster& b, int tolerance) {
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.empty()) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) {
        std::uint32_t p = a.Pixels[i], q = b.Pixels[i];
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((p >> shift) & 255) - int((q >> shift) & 255);
            if (std::abs(d) > tolerance) {
                ++differing;
                break;
            }
        }
    }
    return double(differing) / double(a.Pixels.size());
}

}  // namespace tolvrek
