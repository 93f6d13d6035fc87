/*
 * Checks the search for a "/PatternType 2" key in PDF bytes, both in memory
 * (ContainsShadingPattern) and in a file read in chunks of kShadingScanChunk (HasShadingPattern),
 * and the size limit above which the file is not read and too_large is set. The scan feeds
 * ChoosePdfEngine, whose verdict becomes a text through EngineLogLine; ReportEngineChoice delivers
 * that text to a per-thread sink, else to the process-wide one. Each match case runs through both
 * scan routes, so the two must agree byte for byte.
 */
#include "pdf/shading_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "pdf/tests/xpdf_fixtures.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

using testing::TempDir;

// Views the string's bytes as an unsigned byte span without copying them.
bool Scan(const std::string& bytes) {
    return ContainsShadingPattern(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Every call rewrites the same "scan.pdf". too_large starts true, so the EXPECT_FALSE proves
// HasShadingPattern clears it for a file under the limit.
bool ScanFile(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("scan.pdf");
    testing::WriteFile(path, bytes);
    bool too_large = true;
    const bool found = HasShadingPattern(FromOsPath(path), too_large);
    EXPECT_FALSE(too_large);
    return found;
}

TEST(ShadingScan, MatchRule) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        bool found;
    };
    // The rule these cases pin down: the exact-case key, then 1 to 31 PDF white-space bytes (NUL,
    // tab, CR, LF and form feed among them), then "2", then one more byte that must end the
    // number, so "21", "2.5" and a text ending right after "2" are all misses.
    const Case cases[] = {
        {"<< /PatternType 2.5 >>", false},
        {"<< /PatternType 21 >>", false},
        {"<< /PatternType\n2\n>>", true},
        {"<< /PatternType2 >>", false},  // white space is required
        {"<< /PatternType 2>>", true},
        {"<< /PatternType 1 >>", false},
        {"<< /PatternType \r\n\t\f 2/Shading", true},
        {"<< /PatternType\0"
         "2 "s,
         true},                                                      // NUL is PDF white space
        {"<< /PatternType" + std::string(31, ' ') + "2 >>", true},   // at most 31 skipped
        {"<< /PatternType" + std::string(32, ' ') + "2 >>", false},  // one too many
        {"<< /PatternType 2", false},  // the byte after the 2 is needed
        {"/patterntype 2 ", false},    // exact case
        {"/PatternType 1 /PatternType 2 ", true},
        {"", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(Scan(c.bytes), c.found) << c.bytes;
        EXPECT_EQ(ScanFile(dir, c.bytes), c.found) << c.bytes;
    }
}

// The 17-byte key starts `before` bytes ahead of the first chunk's end, so each pass splits it at
// another place; at before = 17 only the byte that must follow "2" lies in the next chunk. The
// scan therefore has to carry a partial match over the border.
TEST(ShadingScan, MatchAcrossTheChunkBorderIsFound) {
    TempDir dir;
    const std::string key = "/PatternType \n 2 ";
    // Every split of the match over the 1 MiB border, the trailing byte included.
    for (std::size_t before = 1; before <= key.size(); ++before) {
        std::string bytes(kShadingScanChunk - before, 'x');
        bytes += key + std::string(100, 'y');
        EXPECT_TRUE(ScanFile(dir, bytes)) << before;
    }
    // A near miss on the border stays a miss.
    std::string miss(kShadingScanChunk - 14, 'x');
    miss += "/PatternType 2.0 tail";
    EXPECT_FALSE(ScanFile(dir, miss));
}

TEST(ShadingScan, MatchInALaterChunk) {
    TempDir dir;
    // Three whole chunks plus 12345 bytes of filler put the key in the fourth chunk, so the loop
    // must keep reading past the first.
    std::string bytes(3 * kShadingScanChunk + 12345, 'z');
    bytes += "/PatternType 2 >>";
    EXPECT_TRUE(ScanFile(dir, bytes));
}

TEST(ShadingScan, LargeFileIsNotReadAndGivesVerdictTwo) {
    TempDir dir;
    const std::string path = dir.file("big.pdf");
    // A sparse file of 300 MB that would match in its first bytes, were it read.
    testing::WriteFile(path, "/PatternType 2 >>");
    ASSERT_EQ(::truncate(path.c_str(), 300LL * 1024 * 1024), 0);
    // too_large starts false here, so the EXPECT_TRUE shows the call sets it; the result stays
    // false even though the first bytes would match, since the file is never read.
    bool too_large = false;
    EXPECT_FALSE(HasShadingPattern(FromOsPath(path), too_large));
    EXPECT_TRUE(too_large);
    EXPECT_EQ(ChoosePdfEngine(FromOsPath(path)), pevTooLarge);
    EXPECT_EQ(EngineLogLine(pevTooLarge, 1, 3, 12, 0, 0),
              u"engine=debenu reason=file>200MB pages=1-3 ms=12");

    // Exactly at the limit the file is still scanned.
    ASSERT_EQ(::truncate(path.c_str(), kShadingScanLimit), 0);
    EXPECT_TRUE(HasShadingPattern(FromOsPath(path), too_large));
    EXPECT_FALSE(too_large);
}

// A missing file, an empty file, a folder (dir.upath()) and a FIFO each give false, and too_large
// stays false for all of them; a file that cannot be read leads ChoosePdfEngine to pevPlain, not
// to an error.
TEST(ShadingScan, FilesThatCannotBeScannedGiveFalse) {
    TempDir dir;
    bool too_large = true;
    EXPECT_FALSE(HasShadingPattern(dir.ufile("missing.pdf"), too_large));
    EXPECT_FALSE(too_large);
    testing::WriteFile(dir.file("empty.pdf"), "");
    EXPECT_FALSE(HasShadingPattern(dir.ufile("empty.pdf"), too_large));
    EXPECT_FALSE(HasShadingPattern(dir.upath(), too_large));
    // A FIFO would block a plain open; it is refused without waiting.
    ASSERT_EQ(::mkfifo(dir.file("fifo.pdf").c_str(), 0600), 0);
    EXPECT_FALSE(HasShadingPattern(dir.ufile("fifo.pdf"), too_large));
    EXPECT_EQ(ChoosePdfEngine(dir.ufile("missing.pdf")), pevPlain);
}

TEST(ShadingScan, VerdictForAPdfWithAShadingPattern) {
    TempDir dir;
    testing::MakeShadingPdf(dir.file("shade.pdf"), 1);
    testing::MakeTextPdf(dir.file("plain.pdf"), 1);
    // Without a PDFium library beside the program the kit renders (verdict 3).
    EXPECT_EQ(ChoosePdfEngine(dir.ufile("shade.pdf")), pevNoPdfium);
    EXPECT_EQ(ChoosePdfEngine(dir.ufile("plain.pdf")), pevPlain);
}

// Argument order in the call below differs from the Case fields: EngineLogLine takes verdict,
// first, last, ms, refused, pdfium. pevNone and pevPlain give an empty line. Under pevPdfium a
// refused page with PDFium pages gives "pdfium+debenu", a refused page without them "debenu", and
// no refusal with no PDFium pages "no-pages". The range reads "none" when first is 0 or above
// last, and ms is printed whole as a 64-bit count.
TEST(EngineLog, LineTable) {
    struct Case {
        int verdict, first, last, refused, pdfium;
        std::int64_t ms;
        const char16_t* line;
    };
    const Case cases[] = {
        {pevNone, 1, 3, 0, 0, 5, u""},
        {pevPlain, 1, 3, 0, 0, 5, u""},
        {pevNoPdfium, 1, 12, 0, 0, 7, u"engine=debenu reason=pdfium-unavailable pages=1-12 ms=7"},
        {pevPdfium, 1, 12, 0, 12, 840, u"engine=pdfium reason=shading-pattern pages=1-12 ms=840"},
        {pevPdfium, 1, 12, 5, 4, 9,
         u"engine=pdfium+debenu reason=pdfium-refused page=5 pdfium=4 pages=1-12 ms=9"},
        {pevPdfium, 1, 12, 1, 0, 9, u"engine=debenu reason=pdfium-refused page=1 pages=1-12 ms=9"},
        {pevPdfium, 1, 12, 0, 0, 9, u"engine=debenu reason=no-pages pages=1-12 ms=9"},
        {pevPdfium, 0, 0, 0, 0, 9, u"engine=debenu reason=no-pages pages=none ms=9"},
        {pevPdfium, 4, 3, 0, 0, 9, u"engine=debenu reason=no-pages pages=none ms=9"},
        {pevTooLarge, 2, 2, 0, 0, 5000000000LL,
         u"engine=debenu reason=file>200MB pages=2-2 ms=5000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineLogLine(c.verdict, c.first, c.last, c.ms, c.refused, c.pdfium),
                  String(c.line));
}

// The thread sink is set after the process sink yet is the one used, and process_lines stays
// empty: while a thread has its own sink, the process-wide one is skipped. The report prefixes the
// operation name and ": ".
TEST(EngineLog, ThreadSinkFirstThenProcessSink) {
    std::vector<std::pair<String, String>> thread_lines, process_lines;
    SetProcessEngineLogSink(
        [&](StringView file, StringView msg) { process_lines.emplace_back(file, msg); });
    SetThreadEngineLogSink(
        [&](StringView file, StringView msg) { thread_lines.emplace_back(file, msg); });
    ReportEngineChoice(u"Op", u"/x/a.pdf", pevNoPdfium, 3, 0, 0, 2, 1);
    // pevPlain has no log line (see the table above), so the thread sink is not called a second
    // time.
    ReportEngineChoice(u"Op", u"/x/a.pdf", pevPlain, 3, 0, 0, 2, 1);  // no line due
    ASSERT_EQ(thread_lines.size(), 1u);
    EXPECT_EQ(thread_lines[0].first, u"/x/a.pdf");
    EXPECT_EQ(thread_lines[0].second,
              u"Op: engine=debenu reason=pdfium-unavailable pages=1-2 ms=3");
    EXPECT_TRUE(process_lines.empty());

    // Another thread has no sink of its own: the process-wide one receives its line.
    std::thread([] { ReportEngineChoice(u"Other", u"b.pdf", pevTooLarge, 1, 0, 0, 0, 0); }).join();
    ASSERT_EQ(process_lines.size(), 1u);
    EXPECT_EQ(process_lines[0].second, u"Other: engine=debenu reason=file>200MB pages=none ms=1");

    // A failing sink never reaches the caller; a cancellation does.
    SetThreadEngineLogSink([](StringView, StringView) { throw std::runtime_error("disk full"); });
    EXPECT_NO_THROW(ReportEngineChoice(u"Op", u"", pevNoPdfium, 1, 0, 0, 1, 1));
    SetThreadEngineLogSink([](StringView, StringView) { throw EAbort(); });
    EXPECT_THROW(ReportEngineChoice(u"Op", u"", pevNoPdfium, 1, 0, 0, 1, 1), EAbort);

    // Clearing both sinks leaves later tests without them, and a report with no sink at all still
    // returns without throwing.
    SetThreadEngineLogSink({});
    SetProcessEngineLogSink({});
    EXPECT_NO_THROW(ReportEngineChoice(u"Op", u"", pevNoPdfium, 1, 0, 0, 1, 1));
}

}  // namespace
}  // namespace tolvrek
