/*
 * Tests for turning a PDF into picture files with Convert_PDF_to_Image, covering the output names,
 * the chosen format, deleting the source, the dpi cap and the log line that names the engine, plus
 * the notice-PDF maker MakeEmptyPDF and CountWrappedLines. The PdfToImage fixture installs a
 * recording note sink and an engine log sink in SetUp. TearDown restores the previous sink and
 * clears every per-thread hook and the output hint, because the lambdas capture the fixture or
 * test locals. WithPdfium adds a PDFium library found through the program-folder override and
 * resets the loader on entry and exit. Arguments to Convert_PDF_to_Image, as the tests use them,
 * are source, destination, delete-source flag, maximum pages (0 for all) and dpi.
 */
#include "pdf/pdf_to_image.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "pdf/pdfium_renderer.h"
#include "pdf/shading_scan.h"
#include "pdf/tests/xpdf_fixtures.h"
#include "pdf/xpdf.h"
#include "platform/imaging/image_codecs.h"
#include "runtime/info_notes.h"
#include "util/file_util.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

using testing::CommandOutput;
using testing::Exists;
using testing::TempDir;

// Records notes in arrival order; both overrides append to the same vector, so tests compare only
// note text, target and count, not which entry point was used.
class TNoteRecorder : public IInfoNoteSink {
  public:
    std::vector<std::pair<String, String>> notes;
    void ForTarget(StringView note, StringView target) override {
        notes.emplace_back(note, target);
    }
    void ToFile(StringView note, StringView file) override { notes.emplace_back(note, file); }
};

class PdfToImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetInfoNoteSink hands back the sink it replaces; keeping it lets TearDown restore it, so
        // later tests never write into this destroyed recorder.
        previous_ = SetInfoNoteSink(&notes_);
        // The lambda captures this, which is why TearDown must reset the log sink before the
        // fixture dies.
        SetThreadEngineLogSink(
            [this](StringView file, StringView msg) { log_.emplace_back(file, msg); });
    }
    // Clears the file-written hook and the output hint too, though SetUp never sets them, because
    // tests set them and their lambdas capture locals that go out of scope.
    void TearDown() override {
        SetInfoNoteSink(previous_);
        SetThreadEngineLogSink({});
        SetThreadFileWrittenHook({});
        ClearThreadOutputHint();
    }
    std::optional<ImageFileFormat> Format(const std::string& path) {
        return DetectImageFileFormat(FromOsPath(path));
    }

    TempDir dir_;
    TNoteRecorder notes_;
    IInfoNoteSink* previous_ = nullptr;
    // Each entry is (destination file, message), as passed to the engine log sink.
    std::vector<std::pair<String, String>> log_;
};

// With one page the picture takes the destination name itself, and at 72 dpi points equal pixels:
// a 300 by 200 point page gives 300 by 200 pixels.
TEST_F(PdfToImage, OnePageTakesTheDestinationName) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 1, 300, 200);
    EXPECT_TRUE(
        Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("report.png"), false, 0, 72));
    EXPECT_EQ(Format(dir_.file("report.png")), ImageFileFormat::Png);
    EXPECT_FALSE(Exists(dir_.file("report1.png")));
    EXPECT_TRUE(Exists(dir_.file("src.pdf")));
    const Bitmap page = LoadImageFile(dir_.ufile("report.png"));
    EXPECT_EQ(page.width, 300);
    EXPECT_EQ(page.height, 200);
    EXPECT_TRUE(log_.empty());  // verdict 1: no line is due
}

// Dots in the stem become underscores and the page number follows an underscore: "a.b.jpg" gives
// a_b_1.jpg to a_b_3.jpg, and the plain destination name is never written.
TEST_F(PdfToImage, SeveralPagesGetNumberedNamesWithoutDots) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 3, 200, 100);
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("a.b.jpg"), false, 0, 72));
    for (const char* name : {"a_b_1.jpg", "a_b_2.jpg", "a_b_3.jpg"})
        EXPECT_EQ(Format(dir_.file(name)), ImageFileFormat::Jpeg) << name;
    EXPECT_FALSE(Exists(dir_.file("a.b.jpg")));
    EXPECT_FALSE(Exists(dir_.file("a_b_4.jpg")));
}

// A destination without an extension still gets JPEG content, under exactly the given name.
TEST_F(PdfToImage, NoExtensionGivesJpeg) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 1, 200, 100);
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("picture"), false, 0, 72));
    EXPECT_EQ(Format(dir_.file("picture")), ImageFileFormat::Jpeg);
    EXPECT_FALSE(Exists(dir_.file("picture1")));
}

// The hint applies only when ResolveImageExt is given "." (no extension) and the name matches; an
// explicit ".jpg" wins, another file keeps ".", and an unknown hint name such as XYZ also leaves
// ".".
TEST_F(PdfToImage, OutputHintNamesTheFormatOfADestinationWithoutExtension) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 1, 200, 100);
    SetThreadOutputHint(dir_.ufile("PICTURE"), u"PNG");  // names compared without case
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u"."), u".png");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u".jpg"), u".jpg");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("other"), u"."), u".");
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("picture"), false, 0, 72));
    EXPECT_EQ(Format(dir_.file("picture")), ImageFileFormat::Png);
    SetThreadOutputHint(dir_.ufile("picture"), u"JPG2000");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u"."), u".j2k");
    SetThreadOutputHint(dir_.ufile("picture"), u"PXM");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u"."), u".ppm");
    SetThreadOutputHint(dir_.ufile("picture"), u"WEBP");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u"."), u".webp");
    SetThreadOutputHint(dir_.ufile("picture"), u"XYZ");
    EXPECT_EQ(ResolveImageExt(dir_.ufile("picture"), u"."), u".");
}

// WebP pages are rendered to bitmaps first, then converted; the final check counts names ending in
// _p<digits>.bmp in the temporary folder.
TEST_F(PdfToImage, WebpGoesThroughTheImagingLayer) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 2, 200, 100);
    EXPECT_TRUE(CanWriteImageExt(u"webp"));
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("out.webp"), false, 0, 72));
    for (const char* name : {"out_1.webp", "out_2.webp"}) {
        EXPECT_EQ(Format(dir_.file(name)), ImageFileFormat::Webp) << name;
        EXPECT_EQ(LoadImageFile(dir_.ufile(name)).width, 200);
    }
    // No bitmap of the route is left in the temporary folder.
    EXPECT_EQ(CommandOutput("ls " + Utf16ToUtf8(TempFolderPath()) + " | grep -c '_p[0-9]*\\.bmp$'"),
              "0\n");
}

// With delete-source set, the source goes even though conversion fails; the note spells the format
// in capitals and names the destination, and nothing reaches the engine log.
TEST_F(PdfToImage, UnwritableFormatLeavesTheNoticeAndNoFile) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 1, 200, 100);
    EXPECT_FALSE(CanWriteImageExt(u".xyz"));
    EXPECT_FALSE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("out.xyz"), true, 0, 72));
    EXPECT_EQ(CommandOutput("ls " + dir_.path()),
              "");  // no output, and the source went too
    ASSERT_EQ(notes_.notes.size(), 1u);
    EXPECT_EQ(notes_.notes[0].first,
              u"Sorry, the result cannot be saved as XYZ: this image format cannot be written.");
    EXPECT_EQ(notes_.notes[0].second, dir_.ufile("out.xyz"));
    EXPECT_TRUE(log_.empty());
}

// GIF output succeeds and the source is deleted; an unreadable source gives false, leaves no
// picture, and is deleted as well.
TEST_F(PdfToImage, DeleteSourceAlsoAfterSuccessAndOnAnUnreadableSource) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 1, 200, 100);
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("ok.gif"), true, 0, 72));
    EXPECT_EQ(Format(dir_.file("ok.gif")), ImageFileFormat::Gif);
    EXPECT_FALSE(Exists(dir_.file("src.pdf")));
    testing::WriteFile(dir_.file("junk.pdf"), "not a pdf at all");
    EXPECT_FALSE(Convert_PDF_to_Image(dir_.ufile("junk.pdf"), dir_.ufile("junk.png"), true, 0, 72));
    EXPECT_FALSE(Exists(dir_.file("junk.pdf")));
    EXPECT_FALSE(Exists(dir_.file("junk.png")));
}

// All three pages land as frames of one file with the destination name; 144 by 72 points at the
// fixed 150 dpi make 300 by 150 pixels, whatever dpi was passed.
TEST_F(PdfToImage, TiffIsRenderedAt150DpiWhateverWasAsked) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 3, 144, 72);
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("out.tiff"), false, 0, 600));
    const std::string tiff = testing::ReadFile(dir_.file("out.tiff"));
    EXPECT_EQ(ImageFrameCount({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()}),
              3);
    const Bitmap first = LoadImageFile(dir_.ufile("out.tiff"));
    EXPECT_EQ(first.width, 300);  // 2 inches at 150 dpi
    EXPECT_EQ(first.height, 150);
}

// MaxPages 1 writes the single page under the unnumbered destination name, so the folder listing
// holds only first.png and src.pdf.
TEST_F(PdfToImage, MaxPagesOneWritesOneFileUnderTheDestinationName) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 10, 100, 100);
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("first.png"), false, 1, 72));
    EXPECT_EQ(CommandOutput("ls " + dir_.path()), "first.png\nsrc.pdf\n");
    // MaxPages above the page count takes every page.
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("all.bmp"), false, 12, 36));
    EXPECT_TRUE(Exists(dir_.file("all_10.bmp")));
    EXPECT_FALSE(Exists(dir_.file("all_11.bmp")));
}

// An A0 page (2384 by 3370 points) asked at 300 dpi is cut to 160, while 150 already fits the
// budget and is kept; a one-pixel budget still yields 1 dpi.
TEST_F(PdfToImage, ResolutionCap) {
    testing::MakeTextPdf(dir_.file("a0.pdf"), 1, 2384, 3370);
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir_.ufile("a0.pdf"), u""), 1);
    EXPECT_EQ(CapDpiToPixelBudget(pdf, 300, kPagePixelBudget), 160);
    EXPECT_EQ(CapDpiToPixelBudget(pdf, 150, kPagePixelBudget), 150);
    EXPECT_EQ(CapDpiToPixelBudget(pdf, 300, 1), 1);  // never below 1
    // The A0 page really comes out at 160 dpi.
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("a0.pdf"), dir_.ufile("a0.jpg"), false, 0, 300));
    const Bitmap page = LoadImageFile(dir_.ufile("a0.jpg"));
    // At 160 dpi the width is 2384 * 160 / 72, about 5298 pixels.
    EXPECT_NEAR(page.width, 2384 * 160 / 72.0, 1);
    EXPECT_LE(static_cast<std::int64_t>(page.width) * page.height, kPagePixelBudget);

    // The largest page decides, whatever its place.
    testing::MakeTextPdf(dir_.file("mixed.pdf"), 1, 595, 842);
    TxPDF mixed;
    ASSERT_EQ(mixed.LoadFromFile(dir_.ufile("mixed.pdf"), u""), 1);
    // The page added in memory, never saved, still counts, so the cap reads the loaded document's
    // page sizes.
    mixed.NewPage();
    mixed.SetPageDimensions(2384, 3370);
    EXPECT_EQ(CapDpiToPixelBudget(mixed, 300, kPagePixelBudget), 160);
}

// The engine-choice line with each engine forced, and PDFium refusing a page: the kit
// takes over and every page is still there.
TEST_F(PdfToImage, ShadingPdfLogsTheEngineChoice) {
    testing::MakeShadingPdf(dir_.file("shade.pdf"), 2);
    // refuse_from is the first page PDFium refuses (0 for none); line is the expected log prefix.
    struct Case {
        bool pdfium;
        int refuse_from;
        const char16_t* line;
    };
    const Case cases[] = {
        {false, 0, u"Convert_PDF_to_Image: engine=debenu reason=pdfium-unavailable pages=1-2 ms="},
        {true, 0, u"Convert_PDF_to_Image: engine=pdfium reason=shading-pattern pages=1-2 ms="},
        {true, 1, u"Convert_PDF_to_Image: engine=debenu reason=pdfium-refused page=1 pages=1-2 ms="},
        {true, 2, u"Convert_PDF_to_Image: engine=debenu reason=pdfium-refused page=2 pages=1-2 ms="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.line));
        // The forced state lives for one loop pass, so every case starts from its own setting.
        testing::ForcedPdfium forced(c.pdfium, c.refuse_from);
        ASSERT_EQ(PdfiumAvailable(), c.pdfium);
        // Clearing the log and the earlier pages means each case must write its own output;
        // std::remove simply fails when the files are missing.
        log_.clear();
        std::remove(dir_.file("g_1.png").c_str());
        std::remove(dir_.file("g_2.png").c_str());
        EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("shade.pdf"), dir_.ufile("g.png"), false, 0, 72));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0].first, dir_.ufile("g.png"));
        // rfind with position 0 matches only at the start, so the varying ms= value after the
        // prefix is not compared.
        EXPECT_EQ(log_[0].second.rfind(c.line, 0), 0u) << Utf16ToUtf8(log_[0].second);
        for (const char* name : {"g_1.png", "g_2.png"}) {
            const Bitmap page = LoadImageFile(dir_.ufile(name));
            // Pixel keeps red in bits 16 to 23 and blue in bits 0 to 7; red at the left and blue
            // at the right on both pages show the shading survives even when the kit took over a
            // refused page.
            EXPECT_GT((page.Pixel(15, 150) >> 16) & 0xFF, 180u) << name;  // red at the left
            EXPECT_GT(page.Pixel(180, 150) & 0xFF, 180u) << name;         // blue at the right
        }
    }
}

// A picture that cannot be read or written gives false; one that cannot be decoded
// raises, for the caller to see.
TEST_F(PdfToImage, ConvertImageFileByPackFailures) {
    Bitmap red = Bitmap::Create(4, 4);
    SaveImageFile(red, dir_.ufile("good.bmp"), ImageFileFormat::Bmp);
    // The destination's own extension decides: out.png comes out PNG although ".jpg" is passed.
    EXPECT_TRUE(ConvertImageFileByPack(dir_.ufile("good.bmp"), dir_.ufile("out.png"), u".jpg"));
    EXPECT_EQ(Format(dir_.file("out.png")), ImageFileFormat::Png);
    EXPECT_FALSE(ConvertImageFileByPack(dir_.ufile("missing.bmp"), dir_.ufile("a.png"), u""));
    EXPECT_FALSE(Exists(dir_.file("a.png")));
    EXPECT_FALSE(
        ConvertImageFileByPack(dir_.ufile("good.bmp"), dir_.ufile("no/such/folder/a.png"), u""));
    // A file that starts like a bitmap but cannot be decoded throws instead of returning false,
    // and no output is left behind.
    testing::WriteFile(dir_.file("damaged.bmp"), "BM this is no bitmap at all");
    EXPECT_THROW(ConvertImageFileByPack(dir_.ufile("damaged.bmp"), dir_.ufile("b.png"), u""),
                 EImageError);
    EXPECT_FALSE(Exists(dir_.file("b.png")));
}

TEST_F(PdfToImage, FileWrittenHookSeesEveryChangedFile) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 2, 100, 100);
    std::vector<String> written;
    // The hook receives each written path; it captures written by reference, so TearDown must
    // clear it.
    SetThreadFileWrittenHook([&](StringView name) { written.emplace_back(name); });
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("h.png"), false, 0, 72));
    EXPECT_EQ(written, (std::vector<String>{dir_.ufile("h_1.png"), dir_.ufile("h_2.png")}));
    // The same pictures written again at the same size count as unchanged.
    written.clear();
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("h.png"), false, 0, 72));
    EXPECT_TRUE(written.empty());
}

TEST_F(PdfToImage, PackRouteFailureDeletesThePagesAlreadyWritten) {
    testing::MakeTextPdf(dir_.file("src.pdf"), 3, 100, 100);
    // Page 2's target is a folder, so its conversion fails after page 1 was written.
    ASSERT_EQ(::mkdir(dir_.file("p_2.webp").c_str(), 0700), 0);
    EXPECT_FALSE(Convert_PDF_to_Image(dir_.ufile("src.pdf"), dir_.ufile("p.webp"), false, 0, 72));
    EXPECT_FALSE(Exists(dir_.file("p_1.webp")));
    EXPECT_FALSE(Exists(dir_.file("p_3.webp")));
    // WebP is writable, so the note is the general save failure, not the "cannot be written" text.
    ASSERT_EQ(notes_.notes.size(), 1u);
    EXPECT_EQ(notes_.notes[0].first, u"Sorry, the result could not be saved as WEBP.");
}

TEST(CountWrappedLines, Table) {
    TxPDF pdf;
    pdf.AddFont(u"Courier");  // fixed pitch: every character is 0.6 em
    pdf.SetTextSize(10);      // 6 points a character
    struct Case {
        const char16_t* text;
        double width;
        int lines;
    };
    // Lines break on \n, \r\n or \r, a trailing break adds none, and an empty text still counts
    // one line; "aa bb cc dd" at 30 points fits "aa bb" (12 + 6 + 12) then "cc dd", giving 2.
    const Case cases[] = {
        {u"", 100, 1},
        {u"abc", 100, 1},
        {u"abc\ndef", 100, 2},
        {u"abc\r\ndef\rghi", 100, 3},
        {u"abc\n", 100, 1},
        {u"aaaa bbbb", 54, 1},  // 24 + 6 + 24 fits exactly
        {u"aaaa bbbb", 53, 2},
        {u"aaaa  bbbb", 54, 1},            // empty words are skipped
        {u"aaaaaaaaaaaaaaaaaaaa", 30, 1},  // one long word stays one line
        {u"aa bb cc dd", 30, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountWrappedLines(pdf, c.text, c.width), c.lines) << Utf16ToUtf8(c.text);
}

// Each test points the program folder at its own temporary folder; TearDown clears the override so
// later tests see the real folder.
class NoticePdf : public ::testing::Test {
  protected:
    void TearDown() override { SetProgramFolderOverride(u""); }
    std::string Text(const std::string& pdf) {
        return CommandOutput("pdftotext -layout " + pdf + " -");
    }
    TempDir dir_;
};

TEST_F(NoticePdf, ShortTextIsCentredAt32Points) {
    // The temporary folder holds no LogoSite.bmp, so the notice is drawn without a logo.
    SetProgramFolderOverride(dir_.upath() + u"/");
    // Empty text gives the default notice, whose words the next check looks for.
    MakeEmptyPDF(dir_.ufile("n.pdf"), u"", false, u"");
    EXPECT_NE(Text(dir_.file("n.pdf")).find("This is empty file"), std::string::npos);
    EXPECT_EQ(CommandOutput("qpdf --check " + dir_.file("n.pdf") + " >/dev/null 2>&1; echo $?"),
              "0\n");
    // pdftotext's box of the line: centred on the page, a 32-point font.
    const std::string box =
        CommandOutput("pdftotext -bbox " + dir_.file("n.pdf") + " - | grep '>This<'");
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    // sscanf must fill all four fields, which also proves grep found the word's box.
    ASSERT_EQ(std::sscanf(box.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                          &x_min, &y_min, &x_max, &y_max),
              4)
        << box;
    EXPECT_NEAR(y_max - y_min, 32 * 1.15, 8);
    const std::string last =
        CommandOutput("pdftotext -bbox " + dir_.file("n.pdf") + " - | grep '>file<'");
    double lx_min = 0, ly_min = 0, lx_max = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\"", &lx_min,
                          &ly_min, &lx_max),
              3);
    // The midpoint from the first word's left edge to the last word's right edge must sit within 3
    // points of 297.5, half the A4 width.
    EXPECT_NEAR((x_min + lx_max) / 2, 595.0 / 2, 3);
}

TEST_F(NoticePdf, ThirtyTwoCharactersUseTheWrappedLayout) {
    SetProgramFolderOverride(dir_.upath() + u"/");
    const String text31 = u"Thirty one characters of notice";   // 31
    const String text32 = u"Thirty-two characters of notice!";  // 32
    ASSERT_EQ(text31.size(), 31u);
    ASSERT_EQ(text32.size(), 32u);
    MakeEmptyPDF(dir_.ufile("n31.pdf"), text31, false, u"");
    MakeEmptyPDF(dir_.ufile("n32.pdf"), text32, false, u"");
    // At 32 points neither fits between the 100-point margins: only the wrapped layout
    // breaks the line.
    const std::string t31 =
        CommandOutput("pdftotext " + dir_.file("n31.pdf") + " - | tr -d '\\f' | grep -c .");
    const std::string t32 =
        CommandOutput("pdftotext " + dir_.file("n32.pdf") + " - | tr -d '\\f' | grep -c .");
    EXPECT_EQ(t31, "1\n") << CommandOutput("pdftotext " + dir_.file("n31.pdf") + " -");
    EXPECT_EQ(t32, "2\n") << CommandOutput("pdftotext " + dir_.file("n32.pdf") + " -");
}

TEST_F(NoticePdf, LongTextShrinksAndAppendAddsAPage) {
    SetProgramFolderOverride(dir_.upath() + u"/");
    String text;
    // 120 copies of a 24-character phrase make 2880 characters, far more than fit at 32 points, so
    // the font must shrink below 20 points.
    for (int i = 0; i < 120; ++i)
        text += u"conversion notice words ";
    MakeEmptyPDF(dir_.ufile("n.pdf"), text, false, u"DejaVu Serif");
    const std::string box =
        CommandOutput("pdftotext -bbox " + dir_.file("n.pdf") + " - | grep -m1 '>conversion<'");
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                          &x_min, &y_min, &x_max, &y_max),
              4);
    EXPECT_LT(y_max - y_min, 20);
    EXPECT_GE(x_min, 99);
    EXPECT_NE(CommandOutput("pdffonts " + dir_.file("n.pdf")).find("DejaVuSerif"),
              std::string::npos);
    // Append set to true adds the new notice as a second page instead of replacing the file.
    MakeEmptyPDF(dir_.ufile("n.pdf"), u"Second notice", true, u"");
    TxPDF check;
    ASSERT_EQ(check.LoadFromFile(dir_.ufile("n.pdf"), u""), 1);
    EXPECT_EQ(check.PageCount(), 2);
    EXPECT_NE(CommandOutput("pdftotext -f 2 " + dir_.file("n.pdf") + " -").find("Second notice"),
              std::string::npos);
}

TEST_F(NoticePdf, LogoFromTheProgramFolder) {
    SetProgramFolderOverride(dir_.upath() + u"/");
    SaveImageFile(Bitmap::Create(120, 40, 0xFFFF0000), dir_.ufile("LogoSite.bmp"),
                  ImageFileFormat::Bmp);
    MakeEmptyPDF(dir_.ufile("n.pdf"), u"With logo", false, u"");
    // pdfimages -list prints two header lines; tail -n +3 drops them, so the count is the number
    // of images.
    EXPECT_EQ(CommandOutput("pdfimages -list " + dir_.file("n.pdf") + " | tail -n +3 | wc -l"),
              "1\n");
    // At 72 dpi one pixel is one point; pdftoppm names the page n-1.png.
    CommandOutput("pdftoppm -r 72 -png " + dir_.file("n.pdf") + " " + dir_.file("n"));
    const Bitmap page = LoadImageFile(dir_.ufile("n-1.png"));
    // Top edge at twice the logo's height above the bottom, centred.
    EXPECT_EQ(page.Pixel(595 / 2, 842 - 60), 0xFFFF0000u);
    EXPECT_EQ(page.Pixel(595 / 2, 842 - 90), 0xFFFFFFFFu);
    EXPECT_EQ(page.Pixel(595 / 2 - 70, 842 - 60), 0xFFFFFFFFu);
}

TEST_F(NoticePdf, UnwritableTargetRaises) {
    EXPECT_THROW(MakeEmptyPDF(dir_.ufile("no/such/n.pdf"), u"x", false, u""), EFCreateError);
}

}  // namespace
}  // namespace tolvrek

namespace tolvrek {
namespace {

// With our PDFium.dll beside the program, shading documents take the PDFium route.
class WithPdfium : public PdfToImage {
  protected:
    void SetUp() override {
        PdfToImage::SetUp();
        // The loader keeps its verdict, so it is reset before the folder changes, and again in
        // TearDown after the override is cleared.
        PdfiumResetForTests();
        SetProgramFolderOverride(FromOsPath(TOLVREK_PDFIUM_DIR "/"));
        ASSERT_TRUE(PdfiumAvailable()) << "no PDFium.dll in " TOLVREK_PDFIUM_DIR;
    }
    void TearDown() override {
        SetProgramFolderOverride(u"");
        PdfiumResetForTests();
        PdfToImage::TearDown();
    }
};

TEST_F(WithPdfium, ShadingPdfIsRenderedByPdfium) {
    testing::MakeShadingPdf(dir_.file("shade.pdf"), 3);
    // A document with a shading pattern is routed to PDFium.
    EXPECT_EQ(ChoosePdfEngine(dir_.ufile("shade.pdf")), pevPdfium);
    struct Case {
        const char* dest;
        const char* first_file;
        ImageFileFormat format;
    };
    const Case cases[] = {
        {"s.png", "s_1.png", ImageFileFormat::Png},
        {"s.webp", "s_1.webp", ImageFileFormat::Webp},  // PDFium's bitmaps, then the pack
        {"s.tif", "s.tif", ImageFileFormat::Tiff},
    };
    for (const Case& c : cases) {
        log_.clear();
        EXPECT_TRUE(
            Convert_PDF_to_Image(dir_.ufile("shade.pdf"), dir_.ufile(c.dest), false, 0, 72));
        EXPECT_EQ(Format(dir_.file(c.first_file)), c.format) << c.dest;
        ASSERT_EQ(log_.size(), 1u) << c.dest;
        EXPECT_EQ(
            log_[0].second.rfind(
                u"Convert_PDF_to_Image: engine=pdfium reason=shading-pattern pages=1-3 ms=", 0),
            0u)
            << Utf16ToUtf8(log_[0].second);
        const Bitmap page = LoadImageFile(dir_.ufile(c.first_file));
        EXPECT_GT((page.Pixel(15, page.height - 40) >> 16) & 0xFF, 180u) << c.dest;
        EXPECT_GT(page.Pixel(page.width - 20, page.height - 40) & 0xFF, 180u) << c.dest;
    }
    const std::string tiff = testing::ReadFile(dir_.file("s.tif"));
    EXPECT_EQ(ImageFrameCount({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()}),
              3);
    // Vector formats stay with the kit and log nothing.
    log_.clear();
    // EPS output stays with the kit, gets a numbered name and writes no engine line.
    EXPECT_TRUE(Convert_PDF_to_Image(dir_.ufile("shade.pdf"), dir_.ufile("v.eps"), false, 0, 72));
    EXPECT_TRUE(Exists(dir_.file("v_1.eps")));
    EXPECT_TRUE(log_.empty());
}

TEST_F(WithPdfium, MakeNonSearchableThroughPdfium) {
    testing::MakeShadingPdf(dir_.file("shade.pdf"), 2);
    struct Case {
        int refuse_from;
        const char16_t* line;
    };
    // Refused from page 2: page 1 stays PDFium's, the kit draws the rest.
    const Case cases[] = {
        {0, u"MakeNonSearchable: engine=pdfium reason=shading-pattern pages=1-2 ms="},
        {2, u"MakeNonSearchable: engine=pdfium+debenu reason=pdfium-refused page=2 pdfium=1 "
            u"pages=1-2 ms="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse_from);
        std::remove(dir_.file("flat.pdf").c_str());
        // The work runs in a child that ends with _exit, skipping the sanitizer's leak
        // check at exit: after these PDFium renders that check crashes while walking the
        // process's thread-local blocks (the renderer's own widget test shows the same).
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set only in the child, so the parent's PDFium state stays as it was for the next
            // case.
            PdfiumRefusePagesFromForTests(c.refuse_from);
            TxPDF pdf;
            bool ok = pdf.LoadFromFile(dir_.ufile("shade.pdf"), u"") == 1;
            pdf.MakeNonSearchable();
            // log_ here is the child's copy, filled by the sink installed in SetUp.
            ok = ok && log_.size() == 1 && log_[0].second.rfind(c.line, 0) == 0;
            ok = ok && pdf.SaveToFile(dir_.ufile("flat.pdf")) == 1;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // The child exits 0 only when loading, the single expected log line and saving all
        // succeed.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Each page of the flattened file is rendered at 36 dpi after removing any older picture,
        // so a stale one cannot pass.
        for (const char* page_number : {"1", "2"}) {
            std::remove(dir_.file("flat-" + std::string(page_number) + ".png").c_str());
            CommandOutput("pdftoppm -r 36 -f " + std::string(page_number) + " -l " + page_number +
                          " -png " + dir_.file("flat.pdf") + " " + dir_.file("flat"));
            const Bitmap page = LoadImageFile(dir_.ufile("flat-" + std::string(page_number) + ".png"));
            // Red near the left and blue at 80 pixels (160 points at 36 dpi) on both pages show
            // each engine's share kept the shading.
            EXPECT_GT((page.Pixel(10, page.height - 30) >> 16) & 0xFF, 180u) << page_number;
            EXPECT_GT(page.Pixel(80, page.height - 30) & 0xFF, 180u) << page_number;
        }
    }
}

}  // namespace
}  // namespace tolvrek
