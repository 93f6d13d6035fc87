// Pages per second at 150 dpi to PNG: the PDF kit against pdftoppm and mutool draw
// (both outside programs, used here only as yardsticks) on one generated 50-page
// document with text, pictures and shadings. Prints the ratios and peak memory.
//
//   bench_pdf [pages] [dpi]
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdfkit/pdf_kit.h"

// The process environment, handed unchanged to the spawned tools.
extern char** environ;

namespace {

// A paragraph of filler text, laid out seven times per page with word wrap.
const char* kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
    "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco "
    "laboris "
    "nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate.";

// A photo-like picture: smooth colour fields with noise, so that it compresses
// like a photograph rather than like flat colour.
cairo_surface_t* MakePicture(int w, int h, int seed) {
    // RGB24 keeps each pixel in 4 bytes, which is why the offset is x * 4 within a row of stride
    // bytes.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Each seed starts its own sequence, so pictures with different seeds differ while each stays
    // the same on every run.
    unsigned state = 12345u + seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One step of the classic linear congruential generator; bits 16 and up are taken,
            // giving noise of 0..23.
            state = state * 1103515245u + 12345u;
            const int noise = (state >> 16) % 24;
            unsigned char* p = data + y * stride + x * 4;
            // Each channel is a wave around 128: with amplitude 100 and noise up to 23 it stays
            // within 28..251, so the min only guards the byte range.
            p[0] = static_cast<unsigned char>(
                std::min(255.0, 128 + 100 * std::sin((x + seed * 7) / 23.0) + noise));
            p[1] =
                static_cast<unsigned char>(std::min(255.0, 128 + 100 * std::cos(y / 17.0) + noise));
            p[2] = static_cast<unsigned char>(
                std::min(255.0, 128 + 90 * std::sin((x + y) / 31.0) + noise));
        }
    // Needed after writing pixels directly, so cairo knows the surface data changed.
    cairo_surface_mark_dirty(s);
    return s;
}

void MakeDocument(const std::string& path, int pages) {
    // A4 in points.
    const double W = 595.276, H = 841.89;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), W, H);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Liberation Serif 11");
    pango_layout_set_font_description(layout, font);
    // The text width is the page minus 72-point margins on both sides, in Pango units: (595.276 -
    // 144) * PANGO_SCALE.
    pango_layout_set_width(layout, static_cast<int>((W - 144) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    cairo_surface_t* picture = MakePicture(400, 260, 1);
    for (int p = 1; p <= pages; ++p) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 72, 60);
        const std::string heading =
            "<b>Page " + std::to_string(p) + "</b> of the benchmark document";
        pango_layout_set_markup(layout, heading.c_str(), -1);
        pango_cairo_show_layout(cr, layout);
        pango_layout_set_attributes(layout, nullptr);  // the bold heading only
        // Body text starts 100 points from the top, below the heading.
        double y = 100;
        for (int k = 0; k < 7; ++k) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, 72, y);
            pango_layout_set_text(layout, kLorem, -1);
            pango_cairo_show_layout(cr, layout);
            int lw, lh;
            pango_layout_get_size(layout, &lw, &lh);
            // Moves down by the paragraph's height in points plus 8 points of spacing.
            y += static_cast<double>(lh) / PANGO_SCALE + 8;
            // After the third paragraph, a linear-gradient box fills the left half of the text
            // column and a radial-gradient disc sits in the right half; y then skips 120 points
            // past them.
            if (k == 2) {
                cairo_pattern_t* linear = cairo_pattern_create_linear(72, y, W - 72, y + 80);
                cairo_pattern_add_color_stop_rgb(linear, 0, 0.9, 0.2, 0.1);
                cairo_pattern_add_color_stop_rgb(linear, 1, 0.1, 0.3, 0.9);
                cairo_rectangle(cr, 72, y, (W - 144) / 2 - 10, 110);
                cairo_set_source(cr, linear);
                cairo_fill(cr);
                cairo_pattern_destroy(linear);
                // cx lies three quarters across the column, the middle of its right half; the
                // inner circle's centre is 20 points up and left, so the highlight sits off
                // centre.
                const double cx = 72 + 3 * (W - 144) / 4, cy = y + 55;
                cairo_pattern_t* radial =
                    cairo_pattern_create_radial(cx - 20, cy - 20, 5, cx, cy, 55);
                cairo_pattern_add_color_stop_rgb(radial, 0, 1, 1, 0.6);
                cairo_pattern_add_color_stop_rgb(radial, 1, 0.0, 0.5, 0.2);
                cairo_arc(cr, cx, cy, 55, 0, 2 * M_PI);
                cairo_set_source(cr, radial);
                cairo_fill(cr);
                cairo_pattern_destroy(radial);
                y += 120;
            }
            // After the fifth paragraph the 400 by 260 picture is drawn at 0.75 scale, 300 by 195
            // points, and y moves on by 200.
            if (k == 4) {
                cairo_save(cr);
                cairo_translate(cr, 72, y);
                cairo_scale(cr, 0.75, 0.75);
                cairo_set_source_surface(cr, picture, 0, 0);
                cairo_paint(cr);
                cairo_restore(cr);
                y += 200;
            }
        }
        // Ends the page; the same layout and picture are reused on the next one.
        cairo_show_page(cr);
    }
    cairo_surface_destroy(picture);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

// Runs an outside program and measures it alone (its own peak memory).
Run RunTool(std::vector<std::string> args) {
    // argv points into the strings of args, which this function holds by value, so they outlive
    // the spawn and the wait.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Run r;
    // Timing starts before the spawn, so process creation is included, as it is for the kit.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawnp searches PATH; if the tool cannot be started, ok stays false and main reports
    // it as failed or missing.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    // Only a normal exit with status 0 counts as success.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The kit runs in a child of its own as well, so that its peak memory is its own.
Run RunKit(const std::string& pdf, const std::string& out, int pages, double dpi) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        tolvrek::PdfKit kit;
        // Exit code 2 marks a failed load and 3 a failed render; main only tells success from
        // failure.
        if (kit.LoadFromFile(tolvrek::FromOsPath(pdf), u"") != 1) _exit(2);
        const int rc =
            kit.RenderDocumentToFile(dpi, 1, pages, tolvrek::kRenderPng, tolvrek::FromOsPath(out));
        _exit(rc == 1 ? 0 : 3);
    }
    Run r;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 50 pages at 150 dpi.
    const int pages = argc > 1 ? std::atoi(argv[1]) : 50;
    const double dpi = argc > 2 ? std::atof(argv[2]) : 150;
    namespace fs = std::filesystem;
    // The process id in the directory name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("bench_pdf_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string pdf = (dir / "bench.pdf").string();
    MakeDocument(pdf, pages);
    std::printf("document: %d pages, %.0f KiB, %.0f dpi, PNG, %u cores\n", pages,
                fs::file_size(pdf) / 1024.0, dpi, std::thread::hardware_concurrency());

    // The outside tools get the dpi as a whole number: 150.7 becomes "150".
    const std::string res = std::to_string(static_cast<int>(dpi));
    const Run kit = RunKit(pdf, (dir / "kit.png").string(), pages, dpi);
    // Both tools write one PNG per page into the same directory as the kit's output.
    const Run pdftoppm = RunTool({"pdftoppm", "-png", "-r", res, pdf, (dir / "pp").string()});
    const Run mutool =
        RunTool({"mutool", "draw", "-q", "-r", res, "-o", (dir / "mu%d.png").string(), pdf});

    auto line = [&](const char* name, const Run& r) {
        if (!r.ok) {
            std::printf("%-10s failed or missing\n", name);
            return;
        }
        std::printf("%-10s %7.2f s  %7.2f pages/s  peak %6.1f MiB\n", name, r.seconds,
                    pages / r.seconds, r.peak_kb / 1024.0);
    };
    line("kit", kit);
    line("pdftoppm", pdftoppm);
    line("mutool", mutool);
    // Ratios divide the other tool's time by the kit's, so above 1 means the kit was faster: 10 s
    // against 2 s prints 5.00x.
    if (kit.ok && pdftoppm.ok)
        std::printf("kit / pdftoppm: %.2fx (goal: at least 5x)\n", pdftoppm.seconds / kit.seconds);
    if (kit.ok && mutool.ok)
        std::printf("kit / mutool:   %.2fx (goal: at least 1x)\n", mutool.seconds / kit.seconds);
    // Sizes of the first page's PNG, to show what the fast PNG settings cost in bytes.
    const fs::path kit1 = dir / "kit1.png",
                   pp1 = dir / ("pp-" + std::string(pages >= 10 ? "0" : "") + "1.png"),
                   mu1 = dir / "mu1.png";
    // pdftoppm pads page numbers to the digit count of the last page, so with 10 to 99 pages page
    // 1 is pp-01.png; files that do not exist are skipped.
    for (const auto& [name, p] :
         {std::pair{"kit", kit1}, std::pair{"pdftoppm", pp1}, std::pair{"mutool", mu1}})
        if (fs::exists(p))
            std::printf("page 1 PNG %-9s %7.0f KiB\n", name, fs::file_size(p) / 1024.0);
    // Setting BENCH_PDF_KEEP keeps the directory and its PNGs to look at.
    if (!std::getenv("BENCH_PDF_KEEP"))
        fs::remove_all(dir);
    else
        std::printf("kept %s\n", dir.c_str());
    // The exit status reflects only the kit's run.
    return kit.ok ? 0 : 1;
}
