/*
 * Wraps poppler-cpp behind the PopplerRaster table of plain functions, so callers hold each
 * document only as an opaque pointer and need no poppler headers. open reads a document from raw
 * bytes, locked and close query and free it, and render draws one page into an ARGB32 Bitmap.
 * render also reports the page's shown size in points.
 */
#include "platform/pdfkit/poppler_raster.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <memory>

namespace tolvrek {
namespace {

// Limit on the pixels a page may produce, checked before any drawing. An A4 crop box at 2400 dpi
// gives 19833 × 28067 ≈ 5.6e8 pixels, above 2.5e8, so render refuses it.
constexpr double kMaxPixelsPerPage = 1.0e9 / 4;

void* Open(const std::uint8_t* pdf, std::size_t size) {
    return poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf),
                                                 static_cast<int>(size));
}

bool Locked(void* doc) {
    return static_cast<poppler::document*>(doc)->is_locked();
}

void Close(void* doc) {
    delete static_cast<poppler::document*>(doc);
}

bool Render(void* document, int page_number, double dpi, RenderedPage& rendered) {
    auto& doc = *static_cast<poppler::document*>(document);
    Bitmap& out = rendered.bitmap;
    // Callers count pages from 1 and poppler from 0; a page number outside the document yields no
    // page, and render returns false.
    std::unique_ptr<poppler::page> page(doc.create_page(page_number - 1));
    if (!page) return false;
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    // Each side is scaled from points to pixels by dpi / 72 before they are multiplied, so the
    // product is the pixel count the render would produce.
    if (box.width() * dpi / 72 * box.height() * dpi / 72 > kMaxPixelsPerPage) return false;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    // The copy below reads the pixels as ARGB32 rows of bytes_per_row, so any other format the
    // renderer returns is refused rather than misread.
    if (!image.is_valid() || image.format() != poppler::image::format_argb32) return false;
    out.width = image.width();
    out.height = image.height();
    out.stride = image.bytes_per_row();
    const char* data = image.const_data();
    // Copies stride × height bytes, row padding included, so the Bitmap owns its pixels after the
    // poppler image is destroyed.
    out.pixels.assign(data, data + static_cast<std::size_t>(out.stride) * out.height);
    out.dpi_x = out.dpi_y = dpi;
    // For a page turned a quarter either way, the shown width is the crop box's height and the
    // other way round.
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    rendered.width_pt = turned ? box.height() : box.width();
    rendered.height_pt = turned ? box.width() : box.height();
    return true;
}

}  // namespace

const PopplerRaster& PopplerRasterApi() {
    // Built once on first call; the error string stays empty because the linked-in functions are
    // always present.
    static const PopplerRaster api{{}, Open, Locked, Close, Render};
    return api;
}

}  // namespace tolvrek
