// HTML file to PDF file, end to end, against wkhtmltopdf, Chromium's headless print
// and WeasyPrint on the same inputs: a generated ~100-page statement and the sample
// mail. Every conversion runs in its own child process, so wall time and peak memory
// are that conversion's own; the output size is printed beside them. Tools that are
// not installed are reported as missing.
//
//   bench_html_pdf [runs]              the comparison (best of `runs`, default 3)
//   bench_html_pdf --convert IN OUT    one conversion with our driver
//   bench_html_pdf --statement FILE    writes the generated statement
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/ht_syn_pdf_export.h"
#include "convert/html_to_pdf.h"
#include "engine/exporter_registry.h"
#include "engine/ht_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seed 7 fixes the document, so every tool converts exactly the same HTML on every run.
std::string Statement(int sections) {
    std::mt19937 rng(7);
    static const char* words[] = {"order",    "shipment", "parcel",  "delivery", "invoice",
                                  "customer", "account",  "payment", "refund",   "return",
                                  "carrier",  "tracking", "address", "summary",  "total"};
    // Returns 0..n-1: pick(15) can index all 15 words, and 10 + pick(900) gives 10..909.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Each sentence ends with a period and a space, so sentences can be appended back to back.
    auto sentence = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += std::string(i ? " " : "") + words[pick(15)];
        s[0] = char(std::toupper(s[0]));
        return s + ". ";
    };
    std::string h =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "body{font-family:sans-serif;font-size:14px;color:#333;margin:24px}"
        "h2{color:#1a5276;font-size:20px;border-bottom:2px solid #1a5276}"
        "th{background:#1a5276;color:#fff;padding:4px 8px;text-align:left}"
        "td{padding:4px 8px;border-bottom:1px solid #ddd}"
        ".note{background:#fff8e1;border-left:4px solid #f1c40f;padding:8px}"
        "</style></head><body>";
    for (int s = 0; s < sections; ++s) {
        h += "<h2 id=\"s" + std::to_string(s) + "\">Section " + std::to_string(s + 1) +
             ": account statement</h2><p>";
        for (int i = 0; i < 6; ++i)
            h += sentence(8 + pick(8));
        h += "<a href=\"https://example.com/doc/" + std::to_string(s) + "\">Open details</a></p>";
        h += "<table width=\"100%\" "
             "cellspacing=\"0\"><tr><th>Item</th><th>Qty</th><th>Amount</th></tr>";
        for (int r = 0; r < 8; ++r)
            h += "<tr><td>" + sentence(4) + "</td><td>" + std::to_string(1 + pick(9)) +
                 "</td><td>" + std::to_string(10 + pick(900)) + ".00</td></tr>";
        h += "</table><p class=\"note\">" + sentence(12) + "</p>";
    }
    return h + "</body></html>";
}

// seconds starts at -1, which main reads as no run kept yet when it looks for the fastest; rc
// stays -1 until a child has been waited for.
struct Outcome {
    double seconds = -1;
    long peak_kb = 0;
    long long bytes = 0;
    int rc = -1;
};

// Runs fn in a child; its exit code, wall time and peak memory.
Outcome InChild(const std::function<int()>& fn, const std::string& out_path) {
    // Removing the old output first means a failed run reports 0 bytes instead of the previous
    // run's file size.
    unlink(out_path.c_str());
    // The clock starts before fork, so process creation and the outside tool's exec are part of
    // the time.
    auto start = Clock::now();
    pid_t pid = fork();
    // The child leaves with fn's result as its exit code.
    if (pid == 0) _exit(fn());
    int status = 0;
    rusage usage{};
    // wait4 returns that child's own resource usage, so peak_kb belongs to this one conversion.
    wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    o.peak_kb = usage.ru_maxrss;
    // A child killed by a signal reports 128 plus the signal number, as shells do.
    o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    struct stat st {};
    if (stat(out_path.c_str(), &st) == 0) o.bytes = st.st_size;
    return o;
}

int Exec(std::vector<std::string> args) {
    // The tools' console output goes to /dev/null, so it neither clutters the report nor costs
    // terminal time.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // execvp returns only on failure; 127 then matches the shell's code for a command that cannot
    // be run.
    execvp(argv[0], argv.data());
    return 127;
}

bool Installed(const char* tool) {
    // command -v in the shell looks the tool up on PATH; a zero status means it is installed.
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

int PageCount(const std::string& pdf) {
    // Takes the Pages line of pdfinfo through awk; when pdfinfo is absent or the file is no PDF,
    // fscanf reads nothing and -1 is returned.
    std::string cmd = "pdfinfo '" + pdf + "' 2>/dev/null | awk '/^Pages/{print $2}'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    int pages = -1;
    if (std::fscanf(p, "%d", &pages) != 1) pages = -1;
    pclose(p);
    return pages;
}

// Called inside the child for each measurement, so engine start-up, exporter registration and
// shutdown are timed along with the conversion.
int OurConversion(const std::string& in, const std::string& out) {
    tolvrek::StartHtEngine();
    tolvrek::StartHtSynPdf();
    // The exporter class is registered under "PDF" before ConvertHTMLToPDF runs.
    tolvrek::HtExporters().Register(u"PDF", tolvrek::TxHtSynPDFExportCJK::Class());
    bool ok = tolvrek::ConvertHTMLToPDF(tolvrek::FromOsPath(in), tolvrek::FromOsPath(out), false,
                                        false, std::nullopt);
    tolvrek::StopHtEngine();
    // Success maps to exit code 0 and failure to 1.
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return OurConversion(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--statement") == 0) {
        std::ofstream(argv[2]) << Statement(215);
        return 0;
    }
    // Runs default to 3, and values below 1 become 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char tmpl[] = "/tmp/bench_html_pdf.XXXXXX";
    // mkdtemp replaces XXXXXX with a unique name and creates the directory; all inputs and outputs
    // live there until it is removed at the end.
    std::string dir = mkdtemp(tmpl);
    std::string statement = dir + "/statement.html";
    std::ofstream(statement) << Statement(215);
    std::string mail = std::string(TOLVREK_SAMPLES_DIR) + "/order-mail.html";
    // The sample mail's banner lies beside it: copy both so every tool sees the same.
    std::system(("cp " + std::string(TOLVREK_SAMPLES_DIR) + "/order-mail.html " +
                 std::string(TOLVREK_SAMPLES_DIR) + "/*.png " + dir + "/ 2>/dev/null")
                    .c_str());
    // From here every tool reads the copy, with its pictures beside it.
    mail = dir + "/order-mail.html";

    struct Tool {
        const char* name;
        const char* binary;
        std::function<int(const std::string&, const std::string&)> run;
    };
    // A null binary marks the engine itself, which needs no installation check; the outside tools
    // run through Exec inside the child.
    std::vector<Tool> tools = {
        {"tolvrek", nullptr, OurConversion},
        {"wkhtmltopdf", "wkhtmltopdf",
         [](const std::string& in, const std::string& out) {
             // A4 with zero margins for wkhtmltopdf, and local file access so the mail's pictures
             // load.
             return Exec({"wkhtmltopdf", "-q", "--enable-local-file-access", "-s", "A4", "-T", "0",
                          "-B", "0", "-L", "0", "-R", "0", in, out});
         }},
        {"chromium", "chromium",
         [&](const std::string& in, const std::string& out) {
             // Chromium gets its own profile directory under the temporary directory and skips
             // networking, updates, sync and the print header and footer, so its time goes to the
             // conversion.
             return Exec({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                          "--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--no-first-run", "--user-data-dir=" + dir + "/chrome",
                          "--no-pdf-header-footer", "--print-to-pdf=" + out, "file://" + in});
         }},
        {"weasyprint", "weasyprint",
         [](const std::string& in, const std::string& out) {
             return Exec({"weasyprint", in, out});
         }},
    };
    for (const auto& [label, input] : std::vector<std::pair<std::string, std::string>>{
             {"statement (~100 pages)", statement}, {"sample mail", mail}}) {
        std::printf("%s\n", label.c_str());
        double ours = 0, wk = 0;
        for (const auto& tool : tools) {
            if (tool.binary && !Installed(tool.binary)) {
                std::printf("  %-12s not installed\n", tool.name);
                continue;
            }
            std::string out = dir + "/" + tool.name + ".pdf";
            Outcome best;
            for (int r = 0; r < runs; ++r) {
                Outcome o = InChild([&] { return tool.run(input, out); }, out);
                // The fastest run is kept, together with its memory, size and exit code.
                if (best.seconds < 0 || o.seconds < best.seconds) best = o;
            }
            std::printf("  %-12s %8.3f s  %4d pages  %8lld bytes  peak %7ld KiB  exit %d\n",
                        tool.name, best.seconds, PageCount(out), best.bytes, best.peak_kb, best.rc);
            if (std::strcmp(tool.name, "tolvrek") == 0) ours = best.seconds;
            if (std::strcmp(tool.name, "wkhtmltopdf") == 0) wk = best.seconds;
        }
        // Printed only when both times exist: wkhtmltopdf at 6.0 s and ours at 1.5 s print 4.00x.
        if (ours > 0 && wk > 0) std::printf("  speed-up over wkhtmltopdf: %.2fx\n", wk / ours);
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
