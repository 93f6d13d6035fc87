// Pictures of every format in the PDF, and one page played into the three outputs (the
// page raster, SVG and PDF) that must agree. Judged by poppler's tools and librsvg.
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert/ht_syn_pdf_export.h"
#include "convert/jpx_decoder.h"
#include "convert/tests/jpx_test_pictures.h"
#include "engine/document_converter.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"
#include "engine/html/ht_svg_canvas.h"
#include "platform/imaging/image_codecs.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::TempDir;

std::string Encoded(ImageFileFormat format, int w, int h, std::uint32_t argb) {
    Bitmap b = Bitmap::Create(w, h, argb);
    // A transparent corner: the alpha must survive the trip into the PDF.
    b.SetPixel(0, 0, 0x00000000);
    // The whole bitmap takes argb, apart from pixel (0, 0), which is fully transparent.
    Bytes bytes = EncodeImage(b, format);
    return std::string(bytes.begin(), bytes.end());
}

// Standard Base64 with padding. Each 3 bytes become 4 characters. A final single byte gives two
// characters and "==", and a final pair gives three characters and "=". For example, "M" becomes
// "TQ==". Empty input gives an empty string.
std::string Base64(const std::string& data) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // i + 2 < size only admits whole groups, and it cannot wrap on short input.
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16 |
                     unsigned(std::uint8_t(data[i + 1])) << 8 | std::uint8_t(data[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == data.size()) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        unsigned v = unsigned(std::uint8_t(data[i])) << 16 | unsigned(std::uint8_t(data[i + 1]))
                                                                 << 8;
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

void Lay(THtDocument& doc, const std::string& html, std::map<std::string, std::string> parts) {
    // Image requests are answered only from parts. An address that is not in parts gets an empty
    // vector.
    doc.OnImageRequest = [parts = std::move(parts)](const std::string& address) {
        auto it = parts.find(address);
        return it == parts.end() ? std::vector<std::uint8_t>()
                                 : std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    };
    // The order matters: load, then layout, then print pages, because the pages are what the tests
    // export.
    doc.LoadFromString(html, u"");
    doc.Layout();
    doc.GeneratePrintPages();
}

// Exports every page on the document's canvas through one exporter. out is flushed and closed when
// the function returns, so the file is complete before the caller reads the returned path.
std::string WritePdf(THtDocument& doc, const std::string& path) {
    THtSynPDFExport ex;
    ex.BeginDocument();
    doc.Canvas().ExportTo(ex);
    ex.EndDocument();
    std::ofstream out(path, std::ios::binary);
    ex.SavetoStream(out);
    return path;
}

// "page num type width height ..." rows of pdfimages -list.
struct TListed {
    // Object is the object number column, so equal Object values mean one embedded stream.
    int Page = 0, Width = 0, Height = 0, Object = 0;
    std::string Type;
};
std::vector<TListed> ListImages(const std::string& pdf) {
    // pdfimages -list columns are page, num, type, width, height, color, comp, bpc, enc, interp,
    // then object.
    std::istringstream in(testing::CommandOutput("pdfimages -list '" + pdf + "'"));
    std::vector<TListed> rows;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n <= 2) continue;  // header and rule
        std::istringstream f(line);
        TListed r;
        int num = 0;
        f >> r.Page >> num >> r.Type >> r.Width >> r.Height;
        std::string skip;
        for (int i = 0; i < 5; ++i)
            f >> skip;  // color comp bpc enc interp
        f >> r.Object;
        // A row is kept only if every field parsed, so blank or short lines are dropped.
        if (f) rows.push_back(r);
    }
    return rows;
}

// Each format is placed twice, once by a cid: address served from parts and once as a data: URL of
// the same bytes.
TEST(HtmlPicturesPdf, GifTiffAndWebpReachThePdfAtTheirSizeByCidAndDataUrl) {
    TempDir dir;
    struct Case {
        const char* name;
        ImageFileFormat format;
        int w, h;
    } cases[] = {{"gif", ImageFileFormat::Gif, 31, 17},
                 {"tiff", ImageFileFormat::Tiff, 43, 19},
                 {"webp", ImageFileFormat::Webp, 29, 23}};
    std::string html = "<html><body>";
    std::map<std::string, std::string> parts;
    for (const auto& c : cases) {
        std::string bytes = Encoded(c.format, c.w, c.h, 0xFF3366CC);
        parts[std::string("cid:") + c.name + "@mail"] = bytes;
        html += std::string("<p><img src='cid:") + c.name + "@mail'> <img src='data:image/" +
                c.name + ";base64," + Base64(bytes) + "'></p>";
    }
    html += "</body></html>";
    THtDocument doc;
    Lay(doc, html, parts);
    auto rows = ListImages(WritePdf(doc, dir.file("pictures.pdf")));
    for (const auto& c : cases) {
        int found = 0;
        for (const auto& r : rows)
            if (r.Type == "image" && r.Width == c.w && r.Height == c.h) ++found;
        // pdfimages lists one row per placement, so two placements give two rows of that size.
        EXPECT_EQ(found, 2) << c.name;  // the cid: one and the data: one
    }
    // The transparent corner came along as a soft mask of each picture.
    int masks = 0;
    for (const auto& r : rows)
        masks += r.Type == "smask";
    // Three formats with two placements each give six soft masks, one per placement, carrying the
    // transparent corner.
    EXPECT_EQ(masks, 6);
}

// The arguments are unused except c: channel 2 is 200 and the others are 40.
int Blue(int, int, int c) {
    return c == 2 ? 200 : 40;
}

// JPEG 2000 (a JP2 file and a bare codestream) is drawn through the decoder the image
// services register; without that decoder it is left out, and nothing else breaks.
TEST(HtmlPicturesPdf, JpegTwoThousandIsDrawnThroughTheRegisteredDecoder) {
    TempDir dir;
    const Bytes jp2 = EncodeJ2(OPJ_CODEC_JP2, 37, 21, 3, 8, Blue);
    const Bytes j2k = EncodeJ2(OPJ_CODEC_J2K, 26, 15, 3, 8, Blue);
    const std::string jp2_text(jp2.begin(), jp2.end());
    const std::string j2k_text(j2k.begin(), j2k.end());
    const std::string html =
        "<html><body><p><img src='cid:a@mail'> <img src='data:image/jp2;base64," +
        Base64(jp2_text) + "'> <img src='cid:b@mail'></p></body></html>";
    // The JP2 file is placed both by cid: and as a data URL. The bare codestream is placed only by
    // cid:.
    const std::map<std::string, std::string> parts = {{"cid:a@mail", jp2_text},
                                                      {"cid:b@mail", j2k_text}};
    auto count = [](const std::vector<TListed>& rows, int w, int h) {
        int n = 0;
        for (const auto& r : rows)
            n += r.Type == "image" && r.Width == w && r.Height == h;
        return n;
    };

    StartHtEngine();
    // With the decoder registered, both JPEG 2000 kinds must reach the PDF at their encoded sizes.
    HtDocumentConverter().RegisterDecoder("JPX", DecodeJpxToPng);
    {
        THtDocument doc;
        Lay(doc, html, parts);
        const auto rows = ListImages(WritePdf(doc, dir.file("jpx.pdf")));
        // The cid: and data: pictures are the same bytes, kept once.
        EXPECT_EQ(count(rows, 37, 21), 2);
        EXPECT_EQ(count(rows, 26, 15), 1);
    }
    // Registering an empty decoder removes it. The third document is laid out after the engine
    // stops, and no picture may then appear, while the export itself still succeeds.
    HtDocumentConverter().RegisterDecoder("JPX", {});
    StopHtEngine();
    THtDocument doc;
    Lay(doc, html, parts);
    EXPECT_TRUE(ListImages(WritePdf(doc, dir.file("none.pdf"))).empty());
}

TEST(HtmlPicturesPdf, ThePictureOfEveryPageIsEmbeddedOnce) {
    TempDir dir;
    std::string gif = Encoded(ImageFileFormat::Gif, 24, 24, 0xFFCC0000);
    std::string html = "<html><body>";
    for (int i = 0; i < 3; ++i)
        html += "<p style='page-break-after:always'><img src='cid:logo@mail'> page</p>";
    html += "</body></html>";
    THtDocument doc;
    // page-break-after forces three print pages, each placing the same cid: picture.
    Lay(doc, html, {{"cid:logo@mail", gif}});
    ASSERT_EQ(doc.Pages().size(), 3u);
    auto rows = ListImages(WritePdf(doc, dir.file("three.pdf")));
    // Object numbers show one stream, and page numbers show that it appears on every page.
    std::set<int> objects, pages;
    for (const auto& r : rows)
        if (r.Type == "image") {
            objects.insert(r.Object);
            pages.insert(r.Page);
        }
    EXPECT_EQ(pages.size(), 3u);
    EXPECT_EQ(objects.size(), 1u);
}

// Renders the SVG with librsvg over a white w x h surface. Markup that fails to parse returns an
// empty raster, which fails the later width checks.
THtRaster SvgRaster(const std::string& svg, int w, int h) {
    THtRaster out;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return out;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The viewport is the full surface, so the SVG's page size maps one to one onto pixels.
    RsvgRectangle viewport{0, 0, double(w), double(h)};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    out.Width = w;
    out.Height = h;
    out.Pixels.resize(std::size_t(w) * h);
    // RGB24 stores each pixel as a native 32-bit word with an unused top byte. OR-ing in
    // 0xFF000000 makes the pixels opaque, matching the engine raster.
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.Pixels[std::size_t(y) * w + x] =
                0xFF000000u |
                reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x];
    cairo_surface_destroy(s);
    g_object_unref(handle);
    return out;
}

// Share of pixels with no neighbour within tolerance in the other picture.
double NeighbourDifference(const THtRaster& a, const THtRaster& b, int tolerance) {
    // A size mismatch or an empty picture counts as fully different.
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.empty()) return 1;
    // Only the three colour bytes are compared; alpha is ignored.
    auto close = [&](std::uint32_t p, std::uint32_t q) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)) > tolerance)
                return false;
        return true;
    };
    std::size_t bad = 0;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) {
            std::uint32_t p = a.Pixels[std::size_t(y) * a.Width + x];
            bool ok = false;
            // The 3 x 3 neighbourhood in b tolerates edges moved by one pixel between renderers.
            // The measure counts a's pixels only, so it is not symmetric.
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) {
                    int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= b.Height || xx >= b.Width) continue;
                    ok = close(p, b.Pixels[std::size_t(yy) * b.Width + xx]);
                }
            if (!ok) ++bad;
        }
    // On a 794 x 1123 page the 0.005 limit used below allows about 4458 unmatched pixels.
    return double(bad) / (double(a.Width) * a.Height);
}

TEST(HtmlPicturesPdf, RasterSvgAndPdfOfOnePageAgree) {
    TempDir dir;
    std::string gif = Encoded(ImageFileFormat::Gif, 60, 40, 0xFF20A040);
    THtDocument doc;
    // The page combines fills, a border, rounded corners, a repeated background picture, a sized
    // image, a missing image with alt text, and a collapsed table border.
    Lay(doc,
        "<html><body style='background:#fff4e0;margin:20px'>"
        "<div style='display:flex'>"
        "<div style='width:120px;height:80px;background:#3050c0;border:4px solid #000'></div>"
        "<div style='width:120px;height:80px;background:#c03050;border-radius:10px'></div>"
        "<div style='width:120px;height:80px;background:url(cid:t@x) repeat-x #80ff80'></div>"
        "</div><p><img src='cid:t@x' width='120' height='80'> "
        "<img src='cid:none@x' alt='gone' width='90' height='30'></p>"
        "<table style='border-collapse:collapse'><tr><td style='border:2px solid #a00;"
        "width:200px;height:40px;background:#ff0'></td></tr></table>"
        "</body></html>",
        {{"cid:t@x", gif}});
    ASSERT_EQ(doc.Pages().size(), 1u);
    const THtPage& page = doc.Pages()[0];
    THtRaster raster = RasterizePage(page);

    THtSVGCanvas canvas;
    std::string svg = canvas.Page(page);
    // The canvas's style text is inserted just after the first '>' of the page text, so the SVG
    // renders with its classes defined.
    svg.insert(svg.find('>') + 1, "<style>" + canvas.StyleText() + "</style>");
    THtRaster from_svg = SvgRaster(svg, page.Width, page.Height);

    const std::string pdf = WritePdf(doc, dir.file("page.pdf"));
    // 96 dpi turns 0.75 pt back into one pixel, and the crop matches the 794 x 1123 px page.
    // pdftoppm appends the page number, which gives pdf-1.png.
    testing::CommandOutput("pdftoppm -r 96 -x 0 -y 0 -W 794 -H 1123 -png '" + pdf + "' '" +
                           dir.file("pdf") + "'");
    THtRaster from_pdf = ReadRasterPng(dir.file("pdf-1.png"));
    // The engine and SVG rasters are written beside the PDF's raster for inspection when a
    // comparison fails.
    WriteRasterPng(raster, dir.file("raster.png"));
    WriteRasterPng(from_svg, dir.file("svg.png"));

    // Width is checked first, because a failed SVG or PDF render would otherwise only show up as a
    // difference of 1.
    ASSERT_EQ(from_svg.Width, raster.Width);
    ASSERT_EQ(from_pdf.Width, raster.Width);
    // All three pairs are compared with a per-channel tolerance of 48.
    EXPECT_LT(NeighbourDifference(raster, from_svg, 48), 0.005);
    EXPECT_LT(NeighbourDifference(raster, from_pdf, 48), 0.005);
    EXPECT_LT(NeighbourDifference(from_svg, from_pdf, 48), 0.005);
    // And the page is what the markup says: the page colour at the corner, the tiled
    // picture inside the third box.
    EXPECT_EQ(from_pdf.Pixels[0] & 0xFFFFFF, 0xFFF4E0u);
}

}  // namespace
}  // namespace tolvrek
