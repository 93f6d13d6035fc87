// Renders one generated document of text, vector drawing and shading patterns to PNG
// pages at 150 dpi through four routes, each in a process of its own, and prints the
// time, pages per second and peak memory of each, and the two routes of ours as
// multiples of the yardsticks:
//   pdfium    PdfiumPagesToFiles over our PDFium.dll (the route of shading documents)
//   kit       the PDF kit's RenderDocumentToFile
//   pdftoppm  poppler's pdftoppm -png
//   mutool    mutool draw
// The aims: the PDFium route at least 5 times as fast as pdftoppm and at least as
// fast as mutool draw.
//
//   bench_pdf [pages] [dpi] [route]
//
// Naming a route measures only that one (for a profiler).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdf/pdfium_renderer.h"
#include "platform/pdfkit/pdf_kit.h"
#include "util/program_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string PageContent(int page) {
    std::string s;
    // A shaded band at the top, as the documents that take the PDFium route have.
    s += "q 0 742 595 100 re W n /Sh1 sh Q\n";
    s += "0 g BT /F1 22 Tf 50 780 Td (Quarterly report, page " + std::to_string(page) +
         ") Tj ET\n";
    s += "BT /F1 10 Tf 12 TL 50 720 Td\n";
    for (int line = 0; line < 36; ++line)
        s += "(Line " + std::to_string(line + 1) +
             ": The quick brown fox jumps over the lazy dog, 0123456789 times.) '\n";
    s += "ET\n";
    // A small chart.
    s += "0.2 0.4 0.8 rg\n";
    for (int bar = 0; bar < 12; ++bar)
        s += std::to_string(60 + bar * 40) + " 80 28 " + std::to_string(20 + (bar * 37 + page * 11) % 150) +
             " re f\n";
    s += "0.8 0.1 0.1 RG 2 w 60 120 m";
    for (int p = 1; p < 12; ++p)
        s += " " + std::to_string(60 + p * 40) + " " + std::to_string(120 + (p * 53 + page * 7) % 120) + " l";
    s += " S\n";
    s += "q 420 250 120 120 re W n /Sh2 sh Q\n";
    return s;
}

void MakeDocument(const std::string& path, int pages) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle font = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle sh1 = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 742 595 842] /Extend [true true] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.85 0.9 1] /C1 [0.2 0.3 0.7] /N 1 >> >>"));
    QPDFObjectHandle sh2 = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [480 310 5 480 310 80] /Extend [true true] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0.6] /C1 [0.9 0.3 0.1] /N 1 >> >>"));
    QPDFObjectHandle pattern = q.makeIndirectObject(QPDFObjectHandle::parse("<< /PatternType 2 >>"));
    pattern.replaceKey("/Shading", sh1);
    for (int p = 1; p <= pages; ++p) {
        QPDFObjectHandle page = q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
        QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        QPDFObjectHandle shadings = QPDFObjectHandle::newDictionary();
        shadings.replaceKey("/Sh1", sh1);
        shadings.replaceKey("/Sh2", sh2);
        QPDFObjectHandle patterns = QPDFObjectHandle::newDictionary();
        patterns.replaceKey("/P1", pattern);
        res.replaceKey("/Font", fonts);
        res.replaceKey("/Shading", shadings);
        res.replaceKey("/Pattern", patterns);
        page.replaceKey("/Resources", res);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, PageContent(p)));
        q.addPage(page, false);
    }
    QPDFWriter w(q, path.c_str());
    w.setStaticID(true);
    w.write();
}

struct Outcome {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs `work` in a child process; its exit status, wall time and peak resident size.
Outcome Measure(const std::function<int()>& work) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::fflush(nullptr);
        _exit(work());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome out;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.peak_kb = usage.ru_maxrss;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

int Exec(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The tools' own messages would only clutter the table.
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    return 127;
}

int CountPngs(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".png";
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvrek;
    const int pages = argc > 1 ? std::atoi(argv[1]) : 50;
    const int dpi = argc > 2 ? std::atoi(argv[2]) : 150;
    const std::string only = argc > 3 ? argv[3] : "";

    char pattern[] = "/tmp/bench_pdf.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const std::string pdf = (root / "report.pdf").string();
    MakeDocument(pdf, pages);
    std::printf("%d pages of A4 with text, vector drawing and shading patterns, %d dpi, PNG\n",
                pages, dpi);
    std::printf("document: %.1f kB\n\n", fs::file_size(pdf) / 1024.0);

    // PDFium.dll lies beside the program in the build's client folder.
    SetProgramFolderOverride(FromOsPath(TOLVREK_PDFIUM_DIR "/"));
    const std::string d = std::to_string(dpi);
    struct Route {
        const char* name;
        std::function<int(const fs::path&)> run;
    };
    const Route routes[] = {
        {"pdfium",
         [&](const fs::path& out) {
             int refused = 0;
             return PdfiumPagesToFiles(FromOsPath(pdf), dpi, 1, nullptr, refused,
                                       FromOsPath((out / "page.png").string()), 5, pages)
                        ? 0
                        : 1;
         }},
        {"kit",
         [&](const fs::path& out) {
             PdfKit kit;
             if (kit.LoadFromFile(FromOsPath(pdf), u"") != 1) return 1;
             return kit.RenderDocumentToFile(dpi, 1, pages, kRenderPng,
                                             FromOsPath((out / "page.png").string())) == 1
                        ? 0
                        : 1;
         }},
        {"pdftoppm",
         [&](const fs::path& out) {
             return Exec({"pdftoppm", "-r", d, "-png", pdf, (out / "page").string()});
         }},
        {"mutool",
         [&](const fs::path& out) {
             return Exec({"mutool", "draw", "-q", "-r", d, "-o", (out / "page%d.png").string(), pdf});
         }},
    };

    double seconds[4] = {};
    std::printf("%-9s %9s %9s %10s %7s\n", "route", "seconds", "pages/s", "peak MB", "pages");
    for (int i = 0; i < 4; ++i) {
        if (!only.empty() && only != routes[i].name) continue;
        const fs::path out = root / routes[i].name;
        fs::create_directories(out);
        const Outcome o = Measure([&] { return routes[i].run(out); });
        const int written = CountPngs(out);
        seconds[i] = o.status == 0 && written == pages ? o.seconds : 0;
        std::printf("%-9s %9.2f %9.2f %10.1f %7d%s\n", routes[i].name, o.seconds, pages / o.seconds,
                    o.peak_kb / 1024.0, written, o.status == 0 ? "" : "  (failed)");
    }
    if (only.empty() && seconds[2] > 0 && seconds[3] > 0) {
        std::printf("\n");
        for (int i = 0; i < 2; ++i) {
            if (seconds[i] <= 0) continue;
            const double vs_ppm = seconds[2] / seconds[i];
            const double vs_mu = seconds[3] / seconds[i];
            std::printf("%-7s %5.2fx pdftoppm (aim 5x: %s)  %5.2fx mutool draw (aim 1x: %s)\n",
                        routes[i].name, vs_ppm, vs_ppm >= 5 ? "met" : "MISSED", vs_mu,
                        vs_mu >= 1 ? "met" : "MISSED");
        }
    }
    fs::remove_all(root);
    return 0;
}
