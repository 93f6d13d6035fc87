// The shading scan over a 200 MB PDF whose only match is at its very end, read from
// the page cache, against the speed of reading the same file with
// `cat file > /dev/null` (the aim: at least 0.8 times its throughput) and with
// `grep -c` for the same pattern. Every figure is the best of five runs.
//
//   bench_shading_scan [folder] [dense]
//
// "dense" fills the file with near misses only (the scan's worst case) instead of
// PDF-like content.
//
// The file (209,715,200 bytes, the largest the scan reads) is written into the
// folder (default: the temporary folder) and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "pdf/shading_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// A PDF-like file: compressed-looking stream data between object dictionaries
// (every 8 KiB one holding a "/PatternType 1" and a "/PatternType 2.5"), or with
// `dense` nothing but such dictionaries, two near misses every 150 bytes.
void WriteFiller(const std::string& path, std::int64_t size, bool dense) {
    const std::string dict =
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /Matrix [1 0 0 1 0 0] >> "
        "/PatternType 2.5 /Resources << /Font << /F1 5 0 R >> >> BT /F1 12 Tf ET\n";
    const std::string tail = "/PatternType 2>>\n";
    std::string block;
    std::uint32_t seed = 12345;
    while (block.size() < (1 << 20)) {
        block += dict;
        if (dense) continue;
        block += "stream\n";
        for (int i = 0; i < 8192; ++i) {
            seed = seed * 1664525u + 1013904223u;
            block += static_cast<char>(seed >> 24);
        }
        block += "\nendstream\n";
    }
    block.resize(1 << 20);
    std::ofstream out(path, std::ios::binary);
    std::int64_t written = 0;
    while (written + static_cast<std::int64_t>(block.size()) <=
           size - static_cast<std::int64_t>(tail.size())) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        written += static_cast<std::int64_t>(block.size());
    }
    out << std::string(static_cast<std::size_t>(size - written - tail.size()), ' ') << tail;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const std::string path = folder + "/bench_shading_scan.pdf";
    const bool dense = argc > 2 && std::string(argv[2]) == "dense";
    const std::int64_t size = tolvrek::kShadingScanLimit;
    WriteFiller(path, size, dense);
    Shell("cat '" + path + "' > /dev/null");  // into the page cache

    bool found = false;
    const double scan = BestSeconds([&] {
        bool too_large = false;
        found = tolvrek::HasShadingPattern(tolvrek::FromOsPath(path), too_large);
    });
    const double cat = BestSeconds([&] { Shell("cat '" + path + "' > /dev/null"); });
    const double grep = BestSeconds([&] {
        Shell("LC_ALL=C grep -a -c -E '/PatternType[[:space:]]{1,31}2[^.0-9]' '" + path +
              "' > /dev/null");
    });
    ::unlink(path.c_str());

    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MiB of %s, match at the end: %s\n", mb,
                dense ? "near misses" : "PDF-like content", found ? "found" : "MISSED");
    std::printf("HasShadingPattern  %7.3f s  %8.0f MiB/s\n", scan, mb / scan);
    std::printf("cat > /dev/null    %7.3f s  %8.0f MiB/s\n", cat, mb / cat);
    std::printf("grep -c            %7.3f s  %8.0f MiB/s\n", grep, mb / grep);
    std::printf("scan / cat throughput: %.2fx (aim: at least 0.80x)\n", cat / scan);
    std::printf("scan / grep throughput: %.2fx\n", grep / scan);
    return found ? 0 : 1;
}
