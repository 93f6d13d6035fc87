// The HTML-to-PDF driver: its decisions on their own, and whole conversions judged by
// independent tools (qpdf, pdftotext, pdffonts, pdftoppm).
#include "convert/html_to_pdf.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "convert/convert_duties.h"
#include "convert/empty_result.h"
#include "convert/ht_syn_pdf_export.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "engine/engine_hooks.h"
#include "engine/exporter_registry.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_page_raster.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "registry/registry.h"
#include "runtime/info_notes.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each case feeds raw bytes to HtmlHasRtlBytes. The test expects true only when two right-to-left
// code points follow each other, with nothing but ASCII allowed between them. The cases cover two-
// and three-byte UTF-8, a broken continuation byte, UTF-16 in both byte orders (selected by the
// byte order mark), an odd trailing byte, and empty input.
TEST(HtmlHasRtlText, TwoRightToLeftCharactersInARow) {
    // One case: a name for the failure message, the raw bytes, and the expected answer. The
    // std::string constructions with explicit lengths keep embedded zero bytes.
    struct Case {
        const char* name;
        std::string bytes;
        bool rtl;
    } cases[] = {
        {"Hebrew word", "<p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p>", true},
        {"one Arabic letter among Latin", "<p>a \xD8\xA8 b</p>", false},
        {"ASCII between is skipped", "\xD8\xA8 \xD8\xA8", true},
        {"a decoded Latin letter between", "\xD8\xA8\xC3\xA9\xD8\xA8", false},
        {"presentation forms (three bytes)", "\xEF\xBA\x8F\xEF\xBA\x8F", true},
        {"malformed continuation", "\xD7\x41\xD7\xA9", false},
        {"UTF-16 LE with BOM", std::string("\xFF\xFE\xE9\x05\xDC\x05", 6), true},
        {"UTF-16 LE, odd trailing byte", std::string("\xFF\xFE\xE9\x05\xDC", 5), false},
        {"UTF-16 BE with BOM", std::string("\xFE\xFF\x05\xE9\x05\xDC", 6), true},
        {"UTF-16 BE, one letter", std::string("\xFE\xFF\x05\xE9\x00\x20\x05\xDC", 8), false},
        {"UTF-16 LE read from byte 2", std::string("\xFF\xFE\x00\xE9\x05\xDC\x05", 7), false},
        {"empty", "", false},
    };
    // Streaming the case name into the expectation makes a failing case identify itself among the
    // twelve.
    for (const auto& c : cases)
        EXPECT_EQ(HtmlHasRtlBytes(Bytes(c.bytes)), c.rtl) << c.name;
    // The file-based entry point: a file holding right-to-left text reports true. A file that does
    // not exist reports false instead of throwing, because a throw would fail this test.
    TempDir dir;
    std::ofstream(dir.file("he.html")) << "<p>\xD7\xA9\xD7\x9C</p>";
    EXPECT_TRUE(HtmlHasRtlText(dir.ufile("he.html")));
    EXPECT_FALSE(HtmlHasRtlText(dir.ufile("missing.html")));
}

// Each value in the first list is a boundary expected to count as right-to-left. Each value in the
// second list lies one step outside a boundary. Paired up, they mark three inclusive ranges:
// 0x0590 to 0x08FF, 0xFB1D to 0xFDFF and 0xFE70 to 0xFEFF. For example, 0x058F and 0x0900 fall
// just outside the first range.
TEST(HtmlHasRtlText, RangesOfRightToLeftCodePoints) {
    for (char32_t c : {0x0590, 0x08FF, 0xFB1D, 0xFDFF, 0xFE70, 0xFEFF})
        EXPECT_TRUE(IsRtlCodePoint(c)) << std::hex << std::uint32_t(c);
    for (char32_t c : {0x058F, 0x0900, 0xFB1C, 0xFE00, 0xFE6F, 0xFF00})
        EXPECT_FALSE(IsRtlCodePoint(c)) << std::hex << std::uint32_t(c);
}

// A transparent 1 x 1 GIF (the tracking pixel of mails), built here byte by byte.
std::shared_ptr<const THtImage> TrackingGif(bool transparent) {
    // The literals contain zero bytes, so each piece is built with an explicit length rather than
    // stopping at the first zero. The only byte that differs between the two variants is the flag
    // chosen from `transparent`.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);                         // palette
    gif += std::string("\x21\xF9\x04", 3) + (transparent ? '\x01' : '\x00') +  // control
           std::string("\x00\x00\x00\x00", 4);                                 // index 0
    gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);        // image
    gif += std::string("\x02\x02\x44\x01\x00\x3B", 6);                         // data, end
    // THtImageRec::Image holds a shared pointer to a const image. The size is set on the record as
    // well as in the bytes.
    auto image = std::make_shared<THtImage>();
    image->Data.assign(gif.begin(), gif.end());
    image->Format = THtImageFormat::Gif;
    image->Width = image->Height = 1;
    return image;
}

// Builds a 794 x 1123 page, the size the raster comparison below cuts pdftoppm's output to. Its
// first record is a full-page filled rectangle, so every page has a background. Extra records are
// appended after it and therefore draw on top of it.
THtPage BackgroundPage(std::vector<THtRecord> more = {}) {
    THtPage page;
    page.Width = 794;
    page.Height = 1123;
    THtRectRec bg;
    bg.Rect = THtRect{0, 0, 794, 1123};
    bg.Fill = true;
    bg.Brush.Color = 0xFFEEEEEE;
    page.Records.push_back(bg);
    // `more` is taken by value, so its records can be moved in rather than copied.
    for (auto& r : more)
        page.Records.push_back(std::move(r));
    return page;
}

// A text record with only its text set; every other field keeps its default.
THtTextRec Words(std::u16string text) {
    THtTextRec t;
    t.Text = std::move(text);
    return t;
}

// First, the invisible-pixel check on its own. The same 1 x 1 record counts as invisible with the
// transparency flag set and as visible without it, so transparency decides, not size alone.
TEST(TrailingBlankPages, BackgroundAndTrackingPixelPagesAreDropped) {
    THtImageRec pixel;
    pixel.Image = TrackingGif(true);
    pixel.Dest = THtRect{0, 0, 1, 1};
    EXPECT_TRUE(IsInvisiblePixelImage(pixel));
    THtImageRec opaque = pixel;
    opaque.Image = TrackingGif(false);
    EXPECT_FALSE(IsInvisiblePixelImage(opaque));

    // A page of real words, then a page whose text is only a space, a tab and U+0001, then a page
    // with only the tracking pixel. Only the two trailing pages are expected to be disabled, and
    // the page with words stays enabled.
    THtDocument doc;
    doc.Canvas().AddPage(BackgroundPage({Words(u"Dear reader")}));
    doc.Canvas().AddPage(BackgroundPage({Words(u" \t\u0001")}));
    doc.Canvas().AddPage(BackgroundPage({pixel}));
    DisableTrailingBlankPages(doc);
    EXPECT_FALSE(doc.Pages()[0].Disabled);
    EXPECT_TRUE(doc.Pages()[1].Disabled);
    EXPECT_TRUE(doc.Pages()[2].Disabled);
}

// When every page is blank, the test expects DisableTrailingBlankPages to disable none of them.
TEST(TrailingBlankPages, AllBlankKeepsEveryPageAndAFramedRectangleCounts) {
    THtDocument blank;
    blank.Canvas().AddPage(BackgroundPage());
    blank.Canvas().AddPage(BackgroundPage());
    DisableTrailingBlankPages(blank);
    EXPECT_FALSE(blank.Pages()[0].Disabled);
    EXPECT_FALSE(blank.Pages()[1].Disabled);

    // The frame is stroked, not filled. A page holding only this outline (beyond the background)
    // is expected to count as visible content and stay enabled.
    THtRectRec frame;
    frame.Rect = THtRect{10, 10, 100, 100};
    frame.Stroke = true;
    THtDocument framed;
    framed.Canvas().AddPage(BackgroundPage({Words(u"text")}));
    framed.Canvas().AddPage(BackgroundPage({frame}));
    DisableTrailingBlankPages(framed);
    EXPECT_FALSE(framed.Pages()[1].Disabled);
    EXPECT_TRUE(PageHasVisibleContent(framed.Pages()[1]));
}

// Notes handed to the host.
struct NoteSink : IInfoNoteSink {
    std::vector<std::pair<String, String>> to_file, for_target;
    // The default member initializer runs in the constructor. The sink is therefore installed the
    // moment a NoteSink is created, and the sink it replaces is kept so the destructor can put it
    // back. Nested sinks restore in reverse order.
    IInfoNoteSink* previous = SetInfoNoteSink(this);
    ~NoteSink() override { SetInfoNoteSink(previous); }
    void ForTarget(StringView note, StringView target) override {
        for_target.emplace_back(note, target);
    }
    void ToFile(StringView note, StringView file) override { to_file.emplace_back(note, file); }
};

// The tests set this by hand. TestCount is handed to SetGdiQuotaSources as the source of the
// current object count, so a test can place the count exactly on either side of a quota boundary.
std::int64_t g_test_count = 0;
std::int64_t TestCount() {
    return g_test_count;
}

// Fixture for conversions: it starts the engine and the PDF export and registers the CJK-aware
// exporter under "PDF". A later Register under the same name replaces it, as
// APdfOf1024BytesIsNoResult relies on. TearDown clears any quota source a test installed before
// stopping the engine, so no test sees another's counter.
class HtmlToPdf : public ::testing::Test {
  protected:
    void SetUp() override {
        StartHtEngine();
        StartHtSynPdf();
        HtExporters().Register(u"PDF", TxHtSynPDFExportCJK::Class());
    }
    void TearDown() override {
        SetGdiQuotaSources(nullptr, nullptr);
        StopHtEngine();
    }
    TempDir dir;
};

// With the default quota of 10000, the boundary is at 90 percent. A count of 9000 is expected to
// count as reached, and 8999 is not.
TEST_F(HtmlToPdf, QuotaBoundaryTurnsAnErrorIntoARefusal) {
    SetGdiQuotaSources(&TestCount, nullptr);
    NoteSink notes;
    const String missing = dir.ufile("missing.html"), pdf = dir.ufile("out.pdf");

    g_test_count = 9000;
    // The input is missing, so the conversion fails to open it. At the quota, that failure becomes
    // a refusal: the call returns false, records the refusal notice and the target as the empty
    // result, and writes exactly one note to "!Info.txt".
    EXPECT_FALSE(ConvertHTMLToPDF(missing, pdf, false, false, std::nullopt));  // writing is off
    EXPECT_TRUE(HclQuotaRefused());
    EXPECT_EQ(EmptyResultText(), kHclRefusalNotice);
    EXPECT_EQ(EmptyResultTarget(), pdf);
    ASSERT_EQ(notes.to_file.size(), 1u);
    EXPECT_EQ(notes.to_file[0].second, u"!Info.txt");
    // The note names the quota figures and the error class. It ends with the output file's bare
    // name, not its full path.
    EXPECT_TRUE(notes.to_file[0].first.starts_with(
        u"xHCL.ConvertHTMLToPDF: GDI object quota reached (9000 of 10000) - EFOpenError: "))
        << Utf16ToUtf8(notes.to_file[0].first);
    EXPECT_TRUE(notes.to_file[0].first.ends_with(u": out.pdf"));

    // One object below the boundary, the same missing input throws its open error unchanged. The
    // refusal flag set by the previous call is cleared again.
    g_test_count = 8999;
    EXPECT_THROW(ConvertHTMLToPDF(missing, pdf, false, false, std::nullopt), EFOpenError);
    EXPECT_FALSE(HclQuotaRefused());
    // The hook catches the same error and reports plain false.
    EXPECT_FALSE(HtmlToPdfHook(missing, pdf));  // the hook turns the error into false
}

// A GDIProcessHandleQuota value is used only from 256 to 65536, both bounds included. Values
// outside that range, such as 100 or 100000, leave the default of 10000.
TEST_F(HtmlToPdf, RegistryQuotaOutsideItsRangeIsIgnored) {
    // Points registry reads and writes at a file inside the test's temp dir, so nothing outside it
    // is touched.
    SetRegistryFileForTesting(dir.ufile("registry.xml"));
    const String key = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    struct {
        const char16_t* value;
        std::int32_t quota;
    } cases[] = {{u"100", 10000}, {u"100000", 10000}, {u"256", 256}, {u"65536", 65536}};
    for (const auto& c : cases) {
        ASSERT_TRUE(RegWriteString(key, u"GDIProcessHandleQuota", c.value));
        EXPECT_EQ(GdiObjectQuota(), c.quota) << Utf16ToUtf8(c.value);
    }
    std::int64_t current = 0;
    std::int32_t quota = 0;
    // With a registry quota of 1000, the same 90 percent boundary holds: a count of 900 is reached
    // and 899 is not. GdiQuotaReached also reports the quota it used through its second argument.
    ASSERT_TRUE(RegWriteString(key, u"GDIProcessHandleQuota", u"1000"));
    g_test_count = 900;
    SetGdiQuotaSources(&TestCount, nullptr);
    EXPECT_TRUE(GdiQuotaReached(current, quota));
    EXPECT_EQ(quota, 1000);
    g_test_count = 899;
    EXPECT_FALSE(GdiQuotaReached(current, quota));
    SetRegistryFileForTesting(u"");
}

// Writes exactly `size` bytes as its PDF.
template <int size>
class FixedSizeExport : public THtSynPDFExport {
  public:
    // A function-local static, so one class record lives for the whole run. Each `size` is a
    // separate template instance and so has its own record and factory.
    static const THtExportClass& Class() {
        static const THtExportClass cls{
            u"FixedSizeExport", [] { return std::unique_ptr<THtExport>(new FixedSizeExport); }};
        return cls;
    }
    // Writes `size` percent signs and no real PDF. Only the length of the output matters to the
    // driver's result check.
    void SavetoStream(std::ostream& out) override { out << std::string(size, '%'); }
};

// The driver judges the result by its size after export. The test expects a 1024-byte output to
// count as no result (false) and a 1025-byte one to count as a result (true).
TEST_F(HtmlToPdf, APdfOf1024BytesIsNoResult) {
    std::ofstream(dir.file("in.html")) << "<p>Hello</p>";
    HtExporters().Register(u"PDF", FixedSizeExport<1024>::Class());
    EXPECT_FALSE(
        ConvertHTMLToPDF(dir.ufile("in.html"), dir.ufile("a.pdf"), false, false, std::nullopt));
    HtExporters().Register(u"PDF", FixedSizeExport<1025>::Class());
    EXPECT_TRUE(
        ConvertHTMLToPDF(dir.ufile("in.html"), dir.ufile("b.pdf"), false, false, std::nullopt));
}

// No budget is created when the time is zero, or outside raster mode when the time equals
// HtmlPdfBudgetMS. In raster mode, 10000 ms gives a soft budget of 6000 ms (60 percent) and a hard
// deadline at the full 10000 ms. A 1 ms budget still keeps 1 ms rather than rounding down to zero.
TEST_F(HtmlToPdf, BudgetArithmeticInRasterMode) {
    EXPECT_EQ(CreateHclPdfBudget(true, 0), nullptr);
    EXPECT_EQ(CreateHclPdfBudget(false, HtmlPdfBudgetMS), nullptr);
    auto budget = CreateHclPdfBudget(true, 10000);
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(budget->FBudgetMS, 6000);
    EXPECT_EQ(budget->FDeadline - budget->FStart, 6000u);
    EXPECT_EQ(budget->FHardDeadline - budget->FStart, 10000u);
    EXPECT_EQ(budget->Rendered, -1);
    EXPECT_EQ(CreateHclPdfBudget(true, 1)->FBudgetMS, 1);

    // Exports 80 pages under the raster budget. The test expects all 80 laid out, 77 rendered, and
    // every page from index 77 on disabled.
    THtDocument doc;
    for (int i = 0; i < 80; ++i)
        doc.Canvas().AddPage(BackgroundPage({Words(u"page")}));
    ExportHtmlToPdf(doc, dir.ufile("raster.pdf"), budget.get());
    EXPECT_EQ(budget->LaidOut, 80);
    EXPECT_EQ(budget->Rendered, 77);
    EXPECT_TRUE(doc.Pages()[76].Disabled == false && doc.Pages()[77].Disabled);
    // The partial result is still reported as a success. Once layout is marked as having given up,
    // Report returns false.
    EXPECT_TRUE(budget->Report(u"", true));
    budget->LayoutGaveUp = true;
    EXPECT_FALSE(budget->Report(u"", true));
}

// The export clock is process-wide: whatever path an export takes, it is stopped
// afterwards, so that no later export finds it spent.
TEST_F(HtmlToPdf, EveryExportStopsTheExportClock) {
    THtDocument doc;
    doc.Canvas().AddPage(BackgroundPage({Words(u"page")}));
    // Starts a 1 ms clock and sleeps 5 ms, so the clock is certainly spent before the export under
    // test. An ASSERT inside the lambda returns only from the lambda, not from the test.
    auto spend_clock = [] {
        HtStartExportClock(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(HtExportClockAllows());
    };
    // Without a budget (a clock another conversion left running).
    spend_clock();
    // No budget here, so the export itself must stop the clock another conversion left spent.
    ExportHtmlToPdf(doc, dir.ufile("plain.pdf"), nullptr);
    EXPECT_TRUE(HtExportClockAllows());
    // With one.
    auto budget = CreateHclPdfBudget(false, 100000);
    ExportHtmlToPdf(doc, dir.ufile("budget.pdf"), budget.get());
    EXPECT_TRUE(HtExportClockAllows());
    // A save that fails, with and without a budget.
    for (THclPdfBudget* b : {static_cast<THclPdfBudget*>(nullptr), budget.get()}) {
        spend_clock();
        EXPECT_ANY_THROW(ExportHtmlToPdf(doc, dir.ufile("no/such/folder/x.pdf"), b));
        EXPECT_TRUE(HtExportClockAllows());
    }
}

// A bound set by the caller: a conversion that passes it stops with the bound's error and
// writes no file, whether the bound is passed while the engine works or while the pages
// are exported; one within its bound delivers the PDF.
TEST_F(HtmlToPdf, AConversionPastTheCallersBoundStopsWithItsErrorAndNoFile) {
    // A 200 x 200 table, 40000 cells, built large enough that the conversion passes a 16 MB memory
    // bound or a 1 ms time bound.
    std::ofstream table(dir.file("table.html"));
    table << "<html><body><table>";
    for (int r = 0; r < 200; ++r) {
        table << "<tr>";
        for (int c = 0; c < 200; ++c)
            table << "<td>1</td>";
        table << "</tr>";
    }
    table << "</table></body></html>";
    // Closing flushes the file before the conversion reads it.
    table.close();
    // Each case sets one of the two limits and expects an error whose text names that limit's
    // value: memory in MB for the first case, time in ms for the second.
    struct Case {
        THtWorkLimits limits;
        const char* error;
    } cases[] = {
        {{16, 0}, "The HTML document needs more than 16 MB of memory; the conversion was stopped."},
        {{0, 1},
         "The HTML document takes longer than 1 ms to convert; the conversion was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        THtmlToPdfOptions options;
        options.limits = c.limits;
        const String pdf = dir.ufile("table.pdf");
        // Reaching FAIL means nothing was thrown. Any exception of another type escapes the catch
        // and fails the test as well.
        try {
            ConvertHTMLToPDF(dir.ufile("table.html"), pdf, options);
            FAIL() << "the conversion should have been stopped";
        } catch (const EHtWorkBound& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A stopped conversion must leave no partial PDF behind.
        EXPECT_FALSE(FileExists(pdf));
    }

    // Past the bound only by the time the pages are exported: still no file. (The bound
    // leaves the small document ample time for its layout, then runs out.)
    THtDocument doc;
    // Only a 3000 ms time bound. The instant is taken before loading, and the sleep ends 100 ms
    // past the bound measured from it. Loading, layout and paging of one paragraph finish in time,
    // so only the export runs late.
    doc.WorkLimits = {0, 3000};
    const auto loaded = std::chrono::steady_clock::now();
    doc.LoadFromString("<p>Hello</p>", u"");
    doc.Layout();
    doc.GeneratePrintPages();
    // One page, so the export has something to write when the bound trips.
    ASSERT_EQ(doc.Pages().size(), 1u);
    std::this_thread::sleep_until(loaded + std::chrono::milliseconds(3100));
    EXPECT_THROW(ExportHtmlToPdf(doc, dir.ufile("late.pdf"), nullptr), EHtWorkBound);
    EXPECT_FALSE(FileExists(dir.ufile("late.pdf")));

    std::ofstream(dir.file("small.html")) << "<p>Hello</p>";
    THtmlToPdfOptions ample;
    // Memory in MB, then time in ms, as in the cases above; both are far beyond what one paragraph
    // needs.
    ample.limits = {4000, 120000};
    EXPECT_TRUE(ConvertHTMLToPDF(dir.ufile("small.html"), dir.ufile("small.pdf"), ample));
}

// A fresh budget accepts the first page.
TEST_F(HtmlToPdf, NewPageEventsFollowThePagingStop) {
    auto budget = CreateHclPdfBudget(false, 100000);
    THtDocument doc;
    EXPECT_TRUE(budget->DocNewPage(doc, 0));
    // A quarter of the remaining working time (at least 1.5 s) stays for the export.
    EXPECT_NEAR(double(budget->FDeadline - budget->FPagingStop), 25000, 50);
    EXPECT_TRUE(budget->DocNewPage(doc, 1));
    // Moving the paging stop back to the start puts any later page past it. The page is refused
    // and the cut is recorded.
    budget->FPagingStop = budget->FStart;
    EXPECT_FALSE(budget->DocNewPage(doc, 5));
    EXPECT_TRUE(budget->PagingCut);

    auto tight = CreateHclPdfBudget(true, 4000);  // under 5 s to the hard deadline
    // Here the very first page is refused. This is recorded as layout giving up, not as a paging
    // cut.
    EXPECT_FALSE(tight->DocNewPage(doc, 0));
    EXPECT_TRUE(tight->LayoutGaveUp);
}

// The run registers the plain exporter, then the driver's unit puts the CJK-aware one
// in its place and installs the hook.
TEST(HtmlToPdfDuties, RunInstallsTheHookAndTheCjkExporter) {
    // TMPDIR points into a temp dir while the run works, and ScopedEnv restores it afterwards.
    // Clearing plugged duties before and after ensures only the convert duties run, and nothing
    // stays plugged for later tests.
    TempDir tmp;
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        // The runner lives in its own block, so it is destroyed before the final clear.
        TUnitDutyRunner run;
        run.Start();
        EXPECT_EQ(HtExporters().ClassFor(u"PDF"), &TxHtSynPDFExportCJK::Class());
        EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, &HtmlToPdfHook);
        run.Stop();
    }
    ClearPluggedUnitDuties();
}

// ------------------------------------------------------------------------------------
// Whole conversions, judged by independent tools.

bool Have(const char* tool) {
    // The shell's `command -v` exits with zero only when it finds the tool. All output is
    // discarded.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Slurp(const std::string& path) {
    // Binary mode, so the bytes are read back with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Share of pixels of a that differ by more than tolerance in some channel from every
// pixel of b within one pixel around it: two renderers anti-alias glyph edges a little
// differently, but nothing may move or change colour.
double NeighbourDifference(const THtRaster& a, const THtRaster& b, int tolerance) {
    // Rasters of different sizes count as wholly different (a share of 1).
    if (a.Width != b.Width || a.Height != b.Height) return 1;
    // Only the three channels at bit shifts 0, 8 and 16 are compared; the top byte is ignored. For
    // example, with tolerance 48, channels 0x30 and 0x70 differ by 64, so the two pixels are not
    // close.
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
            // Both loops stop at the first close neighbour. Neighbours outside b are skipped, so
            // edge pixels have fewer candidates. A pixel with no match at all counts as bad.
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) {
                    int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= b.Height || xx >= b.Width) continue;
                    ok = close(p, b.Pixels[std::size_t(yy) * b.Width + xx]);
                }
            if (!ok) ++bad;
        }
    // Worked example: a 794 x 1123 page has 891662 pixels. A limit of 0.005 therefore allows about
    // 4458 bad pixels.
    return double(bad) / (double(a.Width) * a.Height);
}

class HtmlToPdfTools : public HtmlToPdf {
  protected:
    // Skips before the engine starts when any of the four tools is missing from the PATH.
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdftoppm"})
            if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
        HtmlToPdf::SetUp();
    }
    // Converts, then checks what every produced PDF must pass.
    std::string Convert(const std::string& html_path, const std::string& name) {
        // Converts through the hook, the same entry point the engine uses. qpdf's exit status is
        // echoed as rc= so it can be checked alongside qpdf's message.
        std::string pdf = dir.file(name);
        EXPECT_TRUE(HtmlToPdfHook(FromOsPath(html_path), FromOsPath(pdf)));
        std::string check = testing::CommandOutput("qpdf --check '" + pdf + "' 2>&1; echo rc=$?");
        EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
        EXPECT_NE(check.find("rc=0"), std::string::npos) << check;
        std::string fonts = testing::CommandOutput("pdffonts '" + pdf + "'");
        std::istringstream lines(fonts);
        std::string line;
        int count = 0;
        // Each font line from pdffonts must show embedded, subset and Unicode-mapped as yes, and
        // end with object generation 0. Its name must carry a six-capital subset tag followed by
        // '+'. At least one font line is required.
        while (std::getline(lines, line)) {
            if (line.starts_with("name") || line.starts_with("---")) continue;
            ++count;
            // name type encoding emb sub uni object ID
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(\s+yes\s+yes\s+yes\s+\d+\s+0$)")))
                << line;
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(^[A-Z]{6}\+)"))) << line;
        }
        EXPECT_GT(count, 0) << fonts;
        return pdf;
    }
};

TEST_F(HtmlToPdfTools, SampleMailTextFontsAndPictureMatchTheEngine) {
    const std::string mail = std::string(TOLVREK_SAMPLES_DIR) + "/order-mail.html";
    std::string pdf = Convert(mail, "mail.pdf");
    std::string text = testing::CommandOutput("pdftotext -layout '" + pdf + "' -");
    // The currency literal is split after its hex escape because a following hex digit would
    // otherwise extend the escape. The same applies to the split literals further down.
    for (const char* expected :
         {"Northwind Outfitters", "Good news, Maria!", "Your order #10472 placed on 12 March",
          "Trail running shoes, size 39, graphite",
          "\xE2\x82\xAC"
          "318.50",
          "Keizersgracht 123", "Question 22: Can I change my order"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Reading order: the greeting comes before the order summary, which comes before
    // the delivery address.
    EXPECT_LT(text.find("Good news"), text.find("Order summary"));
    EXPECT_LT(text.find("Order summary"), text.find("Delivery address"));

    // Each page against the engine's own rendering of the same records.
    THtDocument doc;
    // The engine lays the sample out at 794 pixels and drops trailing blank pages the same way the
    // driver does. Its enabled pages then match the PDF's pages one for one.
    doc.LoadFromFile(FromOsPath(mail));
    doc.Layout(794);
    doc.GeneratePrintPages();
    DisableTrailingBlankPages(doc);
    // Renders each PDF page at 96 dpi, cropped from the top-left corner to 794 x 1123, into files
    // named page-N.png.
    testing::CommandOutput("pdftoppm -r 96 -x 0 -y 0 -W 794 -H 1123 -png '" + pdf + "' '" +
                           dir.file("page") + "'");
    // Counts only enabled pages, since disabled ones are not in the PDF and are absent from
    // pdftoppm's numbering.
    int page_no = 0;
    for (const auto& page : doc.Pages()) {
        if (page.Disabled) continue;
        ++page_no;
        THtRaster ours = ReadRasterPng(dir.file("page-" + std::to_string(page_no) + ".png"));
        ASSERT_GT(ours.Width, 0) << "page " << page_no;
        THtRaster engine = RasterizePage(page);
        // At 96 dpi the 596 x 842 pt page is 795 x 1123 pixels: the engine's 794 are cut
        // out, so both share the same pixel grid.
        ASSERT_EQ(ours.Width, engine.Width);
        ASSERT_EQ(ours.Height, engine.Height);
        // The strict check compares pixel by pixel with tolerance 64 and may reach 2 percent. The
        // neighbour check, with tolerance 48, must stay under 0.5 percent.
        double strict = RasterDifference(ours, engine, 64);
        double near = NeighbourDifference(ours, engine, 48);
        EXPECT_LT(near, 0.005) << "page " << page_no << " (pixel by pixel: " << strict << ")";
        EXPECT_LT(strict, 0.02) << "page " << page_no;
    }
}

TEST_F(HtmlToPdfTools, NonLatinLinesAndLinksSurvive) {
    std::ofstream(dir.file("multi.html"))
        << "<html><head><meta charset=\"utf-8\"></head><body style=\"font-family:sans-serif\">"
           "<p>Stra\xC3\x9F"
           "e caf\xC3\xA9</p>"
           "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
           "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1</p>"
           "<p>"
           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
           "\xE3\x83\x88</p>"
           "<p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D</p>"
           "<p>Go <a href=\"https://example.org/a?b=1\">out</a> or <a href=\"#far\">down</a>.</p>"
           "<h2 id=\"far\" style=\"page-break-before:always\">Far away</h2></body></html>";
    // The paragraphs use several scripts, including a dir="rtl" line. The last heading is forced
    // onto a second page.
    std::string pdf = Convert(dir.file("multi.html"), "multi.pdf");
    std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
    // The dir="rtl" line is checked as two separate words, so the test does not depend on the
    // order in which pdftotext joins them.
    for (const char* expected :
         {"Stra\xC3\x9F"
          "e caf\xC3\xA9",
          "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
          "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3"
          "\x83\x88",
          "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "Far away"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // The links: one URI, one to the second page where the heading is.
    testing::CommandOutput("qpdf --qdf --object-streams=disable '" + pdf + "' '" +
                           dir.file("multi.qdf") + "'");
    // qpdf's QDF form with object streams disabled leaves the dictionaries as plain text, so the
    // link annotations can be found by searching.
    std::string qdf = Slurp(dir.file("multi.qdf"));
    EXPECT_NE(qdf.find("/URI (https://example.org/a?b=1)"), std::string::npos);
    std::smatch m;
    // The first element of the internal link's /Dest array is a page object number. qpdf
    // --show-pages must list that object as page 2, where the page break put the heading.
    ASSERT_TRUE(std::regex_search(qdf, m, std::regex(R"(/Dest \[\s+(\d+) 0 R\s+/XYZ)")));
    std::string page2 = testing::CommandOutput("qpdf --show-pages '" + dir.file("multi.qdf") + "'");
    EXPECT_NE(page2.find("page 2: " + m[1].str() + " 0 R"), std::string::npos) << page2;
    // The hint of a document with Japanese text is set before the pages are written.
    EXPECT_NE(qdf.find("/Lang (ja-JP)"), std::string::npos);
}

// Every word pdftotext finds lies inside the page, and the text read back with its
// line breaks joined holds each expected string whole.
TEST_F(HtmlToPdfTools, NoWordIsCutAtThePageEdge) {
    // Appends letters cycling by steps of 11 until the URL is 400 characters long, so it holds no
    // space where a line could break.
    std::string url = "https://example.org/confirm?token=";
    for (int i = 0; url.size() < 400; ++i)
        url += char('a' + (i * 11) % 26);
    // A 120-letter word with no break opportunity.
    const std::string word(120, 'q');
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"url_in_a_600px_cell",
         "<body style='overflow-wrap:anywhere'><table style='width:600px;margin:0 auto'><tr><td>"
         "Open " +
             url + " or type " + word + " now</td></tr></table></body>"},
        {"900px_table_scaled",
         "<body><table style='width:900px;table-layout:fixed'><tr><td style='width:450px'>Open " +
             url.substr(0, 60) + "</td><td style='text-align:right'>" + word.substr(0, 30) +
             "</td></tr></table></body>"},
    };
    // The first case relies on overflow-wrap inside a 600px cell. The second uses a fixed 900px
    // table, wider than the 794-pixel page, so it must be scaled to fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = dir.file(std::string(c.name) + ".html");
        std::ofstream(html) << "<html><head><meta charset='utf-8'></head>" << c.body << "</html>";
        const std::string pdf = Convert(html, std::string(c.name) + ".pdf");
        std::string bbox = testing::CommandOutput("pdftotext -bbox '" + pdf + "' -");
        std::smatch m;
        // The page width read from pdftotext's bbox output bounds every word. The 0.01 allowance
        // covers rounding in the printed coordinates.
        ASSERT_TRUE(std::regex_search(bbox, m, std::regex(R"re(<page width="([\d.]+)")re"))) << bbox;
        const double page_width = std::stod(m[1].str());
        int words = 0;
        const std::regex word_box(R"re(<word xMin="([-\d.]+)" yMin="[-\d.]+" xMax="([-\d.]+)")re");
        for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word_box);
             it != std::sregex_iterator(); ++it) {
            ++words;
            EXPECT_GE(std::stod((*it)[1].str()), 0);
            EXPECT_LE(std::stod((*it)[2].str()), page_width + 0.01) << (*it)[0].str();
        }
        EXPECT_GE(words, 3);
        std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
        // Dropping newlines and spaces rejoins a URL or word that was wrapped across lines.
        // Finding it whole then shows that nothing was lost at the break.
        std::string joined;
        for (char ch : text)
            if (ch != '\n' && ch != ' ') joined += ch;
        // The second case holds only the first 60 characters of the URL and the first 30 of the
        // word, so only those are sought.
        const std::string want_url = c.name == std::string("url_in_a_600px_cell") ? url : url.substr(0, 60);
        EXPECT_NE(joined.find(want_url), std::string::npos) << text;
        EXPECT_NE(joined.find(c.name == std::string("url_in_a_600px_cell") ? word : word.substr(0, 30)),
                  std::string::npos)
            << text;
    }
}

// Lines laid out in visual order still read back in logical order: a right-to-left line
// whole, and every word of a line that mixes directions with its letters in reading
// order (which way pdftotext runs a mixed line is its own choice for the page).
TEST_F(HtmlToPdfTools, RightToLeftTextReadsBackInLogicalOrder) {
    // Lines marked whole must read back as one exact substring. For the mixed line, only each of
    // its words is sought.
    struct Case {
        const char* dir;
        const char* line;
        bool whole;
    } cases[] = {
        {"ltr", "Invoice \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D total",
         false},
        {"rtl", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", true},
        {"rtl",
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7"
         "\xD9\x84\xD9\x85",
         true},
    };
    std::string body;
    for (const auto& c : cases)
        body += std::string("<p dir=\"") + c.dir + "\">" + c.line + "</p>";
    std::ofstream(dir.file("rtl.html"))
        << "<html><head><meta charset=\"utf-8\"></head><body>" << body << "</body></html>";
    std::string pdf = Convert(dir.file("rtl.html"), "rtl.pdf");
    std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
    for (const auto& c : cases) {
        if (c.whole) {
            EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
            continue;
        }
        // The stream extraction splits the line on whitespace into its words.
        std::istringstream words{std::string(c.line)};
        std::string word;
        while (words >> word)
            EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    }
}

// With the script font ladder running, as at start-up: the engine asks its hooks.
class HtmlToPdfWithLadder : public HtmlToPdfTools {
  protected:
    void SetUp() override {
        HtmlToPdfTools::SetUp();
        // A skip in the base SetUp returns only from that function. IsSkipped catches it here so
        // the ladders are not started for a skipped test.
        if (IsSkipped()) return;
        StartScriptFontLadder();
        StartScriptFontLadderHCL();
    }
    // Stops the ladders in the reverse order of their start before the engine itself stops.
    void TearDown() override {
        StopScriptFontLadderHCL();
        StopScriptFontLadder();
        HtmlToPdfTools::TearDown();
    }
    // The embedded fonts' names without their subset tags.
    std::vector<std::string> EmbeddedFonts(const std::string& pdf) {
        std::vector<std::string> names;
        std::istringstream lines(testing::CommandOutput("pdffonts '" + pdf + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.starts_with("name") || line.starts_with("---")) continue;
            // The name is the first space-separated field of a pdffonts line. A six-character tag
            // followed by '+' at index 6 is cut off, so a name of the form "ABCDEF+X" becomes "X".
            std::string name = line.substr(0, line.find(' '));
            if (name.size() > 7 && name[6] == '+') name = name.substr(7);
            names.push_back(name);
        }
        return names;
    }
};

// Each case asks for a family the system may lack, or carries CJK text. The test expects the face
// named in the case's font field to be embedded in its place. For CJK text, the regional face
// follows the cues noted per case, and the traditional case relies on the lang attribute.
TEST_F(HtmlToPdfWithLadder, MissingFamiliesAndCjkTextEmbedTheFacesThatStandIn) {
    struct Case {
        const char* name;
        std::string body;
        const char* font;   // embedded, without its subset tag
        const char* text;   // what pdftotext reads back
    } cases[] = {
        {"helvetica", "<p style=\"font-family: Helvetica\">Invoice 4711</p>", "LiberationSans",
         "Invoice 4711"},
        {"times", "<p style=\"font-family: Times, serif\">Invoice 4712</p>", "LiberationSerif",
         "Invoice 4712"},
        {"calibri", "<p style=\"font-family: Calibri, sans-serif\">Invoice 4713</p>",
         "Carlito", "Invoice 4713"},
        // Kana make the ladder read the text as Japanese.
        {"japanese",
         "<p>\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x82\x92\xE9\x80"
         "\x81\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82</p>",
         "NotoSansCJKjp-Regular", "\xE4\xBC\x9A\xE8\xAD\xB0"},
        // Characters found only in GB 2312: Simplified Chinese.
        {"chinese",
         "<p>\xE8\xBF\x99\xE6\x98\xAF\xE4\xBC\x9A\xE8\xAE\xAE\xE7\x9A\x84\xE8\xB5\x84\xE6\x96"
         "\x99\xE3\x80\x82</p>",
         "NotoSansCJKsc-Regular", "\xE4\xBC\x9A\xE8\xAE\xAE"},
        {"traditional", "<html lang=\"zh-TW\"><p>\xE6\x9C\x83\xE8\xAD\xB0</p></html>",
         "NotoSansCJKtc-Regular", "\xE6\x9C\x83\xE8\xAD\xB0"},
        {"korean", "<p>\xED\x9A\x8C\xEC\x9D\x98 \xE6\x9C\x83\xE8\xAD\xB0 \xED\x95\x9C\xEA\xB5\xAD</p>",
         "NotoSansCJKkr-Regular", "\xED\x9A\x8C\xEC\x9D\x98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.file(std::string(c.name) + ".html"))
            << "<html><head><meta charset=\"utf-8\"></head><body>" << c.body << "</body></html>";
        std::string pdf = Convert(dir.file(std::string(c.name) + ".html"), std::string(c.name) + ".pdf");
        auto fonts = EmbeddedFonts(pdf);
        EXPECT_NE(std::find(fonts.begin(), fonts.end(), c.font), fonts.end())
            << testing::CommandOutput("pdffonts '" + pdf + "'");
        std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tolvrek
