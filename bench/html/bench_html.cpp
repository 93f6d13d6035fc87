// Layout and recording speed of the HTML engine, against litehtml laying out the same
// documents through a plain cairo container (cairo's own text measuring, drawing into
// a recording surface). Each measurement runs in a child process so that its peak
// memory is its own.
//
//   bench_html [runs]            the generated ~100-page statement and the sample mail
//   bench_html --png DIR FILE    renders FILE's pages to DIR/pageN.png (to look at them)
#include <cairo.h>
#include <litehtml.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/html/ht_default_css.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"

namespace {

using Clock = std::chrono::steady_clock;

// A long mail-like statement: headings, paragraphs with links, item tables, notes, lists.
std::string GenerateStatement(int sections) {
    // A fixed seed makes the generated statement identical on every run and for both engines, so
    // the timings compare like with like.
    std::mt19937 rng(42);
    static const char* words[] = {"order",     "shipment", "parcel",   "delivery", "invoice",
                                  "customer",  "account",  "payment",  "refund",   "return",
                                  "warehouse", "carrier",  "tracking", "address",  "summary",
                                  "quantity",  "price",    "total",    "discount", "voucher"};
    // Both bounds are inclusive: pick(1, 9) yields any of 1..9, and pick(0, 19) can index all 20
    // words.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Joins n random words with spaces, capitalises the first letter and adds a period; every
    // caller passes n of at least 3, so s[0] exists.
    auto sentence = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += std::string(i ? " " : "") + words[pick(0, 19)];
        s[0] = char(std::toupper(s[0]));
        return s + ".";
    };
    // Joins n sentences of 8 to 16 words each with single spaces.
    auto para = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? " " : "") + sentence(pick(8, 16));
        return s;
    };
    // The head styles plus a full-width table holding a centred 700-pixel table give the
    // nested-table layout of mail templates; each section below becomes one row of the inner
    // table.
    std::string out =
        "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
        "body { font-family: Arial, sans-serif; font-size: 14px; color: #333; margin: 0; }"
        "h2 { color: #1a5276; font-size: 20px; border-bottom: 2px solid #1a5276; }"
        ".items th { background: #1a5276; color: #fff; padding: 5px 8px; text-align: left; }"
        ".items td { padding: 5px 8px; border-bottom: 1px solid #ddd; }"
        ".items tr.alt td { background: #f6f8fa; }"
        ".note { background: #fff8e1; border-left: 4px solid #f1c40f; padding: 8px 12px; }"
        "</style></head><body><table width='100%' cellpadding='0' cellspacing='0' border='0'>"
        "<tr><td align='center'><table width='700' cellpadding='0' cellspacing='0' border='0'>";
    for (int s = 0; s < sections; ++s) {
        // Each section carries a heading with an anchor id, six sentences around a link, a ten-row
        // item table, a shaded note, a two-item list and a closing paragraph.
        out += "<tr><td style='padding: 10px 24px;'><h2 id='s" + std::to_string(s) + "'>Section " +
               std::to_string(s + 1) + ": account statement</h2><p>" + para(4) +
               " <a href='https://example.com/doc/" + std::to_string(s) + "'>Open details</a>. " +
               para(2) +
               "</p><table class='items' width='100%' cellpadding='0' cellspacing='0' "
               "border='0'><tr><th width='60%'>Item</th><th>Qty</th><th align='right'>Amount"
               "</th></tr>";
        // Odd rows get class 'alt', so rows 1, 3, 5, 7 and 9 take the shaded background.
        for (int r = 0; r < 10; ++r)
            out += std::string("<tr") + (r % 2 ? " class='alt'" : "") + "><td>" +
                   sentence(pick(3, 12)) + "</td><td>" + std::to_string(pick(1, 9)) +
                   "</td><td align='right'>&euro;" + std::to_string(pick(1, 999)) + ".00</td></tr>";
        out += "</table><p class='note'><b>Note:</b> " + para(1) + "</p><ul><li>" + sentence(8) +
               "</li><li>" + sentence(10) + "</li></ul><p style='color:#555'>" + para(3) +
               "</p></td></tr>";
    }
    // Closes the inner table, its cell and row, then the outer table, so the markup stays
    // balanced.
    return out + "</table></td></tr></table></body></html>";
}

// litehtml's side: fonts and widths from cairo's toy text API, drawing into a recording
// surface, pictures left out.
class TCairoContainer : public litehtml::document_container {
  public:
    // A recording surface with null extents is unbounded, so nothing litehtml draws is clipped and
    // drawing is timed without rasterising.
    TCairoContainer() {
        surface_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
        cr_ = cairo_create(surface_);
    }
    ~TCairoContainer() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // Holds one reference to a cairo scaled font; a pointer to this struct is the font handle
    // litehtml keeps.
    struct Font {
        cairo_scaled_font_t* scaled;
    };
    litehtml::uint_ptr create_font(const litehtml::font_description& descr,
                                   const litehtml::document*, litehtml::font_metrics* fm) override {
        // Only the first family of a CSS list reaches cairo: "Arial, sans-serif" becomes "Arial",
        // and an empty family becomes serif.
        std::string family = descr.family.empty() ? "serif" : descr.family;
        family = family.substr(0, family.find(','));
        const float size = descr.size;
        // Weights of 600 and above map to bold and the italic style to the italic slant; cairo's
        // toy API offers no other weights.
        cairo_select_font_face(
            cr_, family.c_str(),
            descr.style == litehtml::font_style_italic ? CAIRO_FONT_SLANT_ITALIC
                                                       : CAIRO_FONT_SLANT_NORMAL,
            descr.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        // The extra reference keeps the scaled font alive after later cairo_select_font_face calls
        // replace the one on cr_; delete_font releases it.
        auto* f = new Font{cairo_scaled_font_reference(cairo_get_scaled_font(cr_))};
        cairo_font_extents_t ext;
        cairo_scaled_font_extents(f->scaled, &ext);
        if (fm) {
            fm->font_size = size;
            fm->ascent = float(ext.ascent);
            fm->descent = float(ext.descent);
            fm->height = float(ext.height);
            // x-height and ch width are both taken as half the font size, so a 14px font reports 7
            // for each.
            fm->x_height = size / 2;
            fm->ch_width = size / 2;
            fm->draw_spaces = false;
        }
        return reinterpret_cast<litehtml::uint_ptr>(f);
    }
    void delete_font(litehtml::uint_ptr h) override {
        auto* f = reinterpret_cast<Font*>(h);
        cairo_scaled_font_destroy(f->scaled);
        delete f;
    }
    litehtml::pixel_t text_width(const char* text, litehtml::uint_ptr h) override {
        cairo_text_extents_t ext;
        // The width is the horizontal advance of the whole string, the figure litehtml uses when
        // breaking lines.
        cairo_scaled_font_text_extents(reinterpret_cast<Font*>(h)->scaled, text, &ext);
        return float(ext.x_advance);
    }
    void draw_text(litehtml::uint_ptr, const char* text, litehtml::uint_ptr h,
                   litehtml::web_color c, const litehtml::position& pos) override {
        cairo_set_scaled_font(cr_, reinterpret_cast<Font*>(h)->scaled);
        cairo_set_source_rgba(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
        cairo_move_to(cr_, pos.x, pos.bottom());
        cairo_show_text(cr_, text);
    }
    // CSS points to pixels at 96 dpi: 12pt gives 16px.
    litehtml::pixel_t pt_to_px(float pt) const override { return pt * 96 / 72; }
    litehtml::pixel_t get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "serif"; }
    // Markers become filled rectangles in whatever source colour the previous drawing call left on
    // cr_.
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& m) override {
        cairo_rectangle(cr_, m.pos.x, m.pos.y, m.pos.width, m.pos.height);
        cairo_fill(cr_);
    }
    void load_image(const char*, const char*, bool) override {}
    void get_image_size(const char*, const char*, litehtml::size& sz) override {
        sz.width = sz.height = 0;
    }
    void draw_image(litehtml::uint_ptr, const litehtml::background_layer&, const std::string&,
                    const std::string&) override {}
    void draw_solid_fill(litehtml::uint_ptr, const litehtml::background_layer& layer,
                         const litehtml::web_color& c) override {
        // Fully transparent fills are skipped, so no rectangle is recorded for them.
        if (!c.alpha) return;
        cairo_set_source_rgba(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
        cairo_rectangle(cr_, layer.clip_box.x, layer.clip_box.y, layer.clip_box.width,
                        layer.clip_box.height);
        cairo_fill(cr_);
    }
    void draw_linear_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::linear_gradient&) override {}
    void draw_radial_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::radial_gradient&) override {}
    void draw_conic_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                             const litehtml::background_layer::conic_gradient&) override {}
    void draw_borders(litehtml::uint_ptr, const litehtml::borders& b, const litehtml::position& p,
                      bool) override {
        // One stroke of the whole box covers all four sides, and it is drawn only when the top
        // border has a positive width.
        if (float(b.top.width) <= 0.0f) return;
        cairo_rectangle(cr_, p.x, p.y, p.width, p.height);
        cairo_stroke(cr_);
    }
    void set_caption(const char*) override {}
    void set_base_url(const char*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void on_mouse_event(const litehtml::element::ptr&, litehtml::mouse_event) override {}
    void set_cursor(const char*) override {}
    void transform_text(std::string&, litehtml::text_transform) override {}
    void import_css(std::string&, const std::string&, std::string&) override {}
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&) override {}
    void del_clip() override {}
    // 794 by 1123 pixels is an A4 sheet at 96 dpi (210 mm and 297 mm times 96/25.4, rounded), the
    // size used for rendering and page counting below.
    void get_viewport(litehtml::position& c) const override { c = {0, 0, 794, 1123}; }
    std::shared_ptr<litehtml::element> create_element(
        const char*, const litehtml::string_map&,
        const std::shared_ptr<litehtml::document>&) override {
        // A null result leaves element creation to litehtml's own elements.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& m) const override {
        // Reports print media of A4 size, so print-specific CSS in the documents applies.
        m.type = litehtml::media_type_print;
        m.width = m.device_width = 794;
        m.height = m.device_height = 1123;
        // 8 bits per colour component.
        m.color = 8;
        m.resolution = 96;
    }
    void get_language(std::string& l, std::string& c) const override {
        l = "en";
        c.clear();
    }

  private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Plain data, so the child can send it to the parent through the pipe as raw bytes; seconds is the
// median time and peak_kb the child's peak resident size in kilobytes.
struct TResult {
    double seconds = 0;
    int pages = 0;
    long peak_kb = 0;
};

// Runs the work `runs` times in a child and reports the median and the child's peak RSS.
TResult Measure(int runs, const std::function<int()>& work) {
    int fds[2];
    // Without a pipe no result could come back, so a zeroed TResult is returned.
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    // The child does all the runs, so memory the parent used for earlier measurements never counts
    // towards this peak.
    if (pid == 0) {
        close(fds[0]);
        std::vector<double> times;
        int pages = 0;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            pages = work();
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        // Sorting and taking index size/2 gives the median: 5 runs give the third fastest, and an
        // even count takes the upper of the two middle values.
        std::sort(times.begin(), times.end());
        rusage usage{};
        // ru_maxrss is the high-water mark of the whole child, so it covers the largest of all
        // runs, including memory later released.
        getrusage(RUSAGE_SELF, &usage);
        TResult r{times[times.size() / 2], pages, usage.ru_maxrss};
        (void)!write(fds[1], &r, sizeof r);
        // _exit leaves at once, so the child does not run static destructors and atexit handlers
        // copied from the parent.
        _exit(0);
    }
    close(fds[1]);
    TResult r;
    (void)!read(fds[0], &r, sizeof r);
    close(fds[0]);
    // Reaps the child so no zombie is left between measurements.
    waitpid(pid, nullptr, 0);
    return r;
}

// Load, layout and pagination are all inside the timing; the return value is the number of print
// pages.
int OurEngine(const std::string& html) {
    tolvrek::THtDocument doc;
    doc.LoadFromString(html, u"");
    doc.Layout();
    doc.GeneratePrintPages();
    return int(doc.Pages().size());
}

int LitehtmlCairo(const std::string& html) {
    TCairoContainer container;
    // litehtml's master stylesheet is extended with the engine's default CSS, so both engines
    // start from the same user-agent rules.
    std::string css(litehtml::master_css);
    css += tolvrek::HtDefaultCss();
    auto doc = litehtml::document::createFromString(
        litehtml::estring(html, litehtml::encoding::utf_8), &container, css);
    // Lays out at 794 pixels, the A4 width the container reports.
    doc->render(794);
    // Draws the whole document into the container's recording surface, so drawing is part of
    // litehtml's time.
    doc->draw(0, 0, 0, nullptr);
    // litehtml does not paginate, so pages are estimated from the height: 2300 pixels give
    // ceil(2300 / 1123) = 3.
    return int(std::ceil(float(doc->height()) / 1123.0f));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    // --png mode lays out one file with the engine and writes its pages as DIR/page1.png,
    // DIR/page2.png and so on, with no timing.
    if (argc == 4 && std::strcmp(argv[1], "--png") == 0) {
        tolvrek::THtDocument doc;
        doc.LoadFromFile(tolvrek::FromOsPath(argv[3]));
        doc.Layout();
        doc.GeneratePrintPages();
        for (std::size_t i = 0; i < doc.Pages().size(); ++i)
            tolvrek::WriteRasterPng(
                tolvrek::RasterizePage(doc.Pages()[i]),
                std::string(argv[2]) + "/page" + std::to_string(i + 1) + ".png");
        std::printf("%zu pages\n", doc.Pages().size());
        return 0;
    }
    // Runs default to 5, and any value below 1 or unparsable becomes 1, which keeps the median
    // index valid.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string statement = GenerateStatement(147);
    const std::string mail = ReadAll(TOLVREK_SAMPLES_DIR "/order-mail.html");
    struct {
        const char* name;
        const std::string* html;
    } docs[] = {{"generated statement", &statement}, {"sample mail", &mail}};
    std::printf("median of %d runs, layout + record (+ pagination for the engine)\n", runs);
    for (const auto& d : docs) {
        // Each document is measured twice, each time in a fresh child: first the engine, then
        // litehtml with cairo.
        TResult ours = Measure(runs, [&] { return OurEngine(*d.html); });
        TResult anchor = Measure(runs, [&] { return LitehtmlCairo(*d.html); });
        // Sizes and peaks are shown in KB and MB by integer division; pages per second divides by
        // at least 1e-9, so a zero time cannot divide by zero.
        std::printf(
            "%-20s %7zu KB  engine: %3d pages %7.3f s %7.1f pages/s peak %6ld MB | "
            "litehtml+cairo: %7.3f s peak %6ld MB\n",
            d.name, d.html->size() / 1024, ours.pages, ours.seconds,
            ours.pages / std::max(1e-9, ours.seconds), ours.peak_kb / 1024, anchor.seconds,
            anchor.peak_kb / 1024);
    }
    return 0;
}
