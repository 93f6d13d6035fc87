#include "pdf/pdfium_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pdf/pdf_duties.h"
#include "pdf/tests/pdf_fixtures.h"
#include "platform/imaging/image_codecs.h"
#include "platform/pdfkit/pdf_kit.h"
#include "platform/testing/temp_dir.h"
#include "runtime/unit_duties.h"
#include "util/file_util.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

using testing::ColourPage;
using testing::FixturePage;
using testing::TempDir;
using testing::WritePdf;

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

int FilesIn(const TempDir& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++n;
    return n;
}

// Loads PDFium.dll from `folder` as if the program lay there (and finds none
// elsewhere: the system search has no PDFium.dll to offer).
class ScopedPdfium {
  public:
    explicit ScopedPdfium(const std::string& folder) {
        PdfiumResetForTests();
        SetProgramFolderOverride(FromOsPath(folder + "/"));
    }
    ~ScopedPdfium() {
        SetProgramFolderOverride(u"");
        PdfiumResetForTests();
    }
};

class Pdfium : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PdfiumAvailable()) << "no PDFium.dll in " TOLVREK_PDFIUM_DIR;
    }

    // Two A4 pages: the colour page and a page with a text line.
    std::string TwoPages() {
        FixturePage second;
        second.content = "0 g BT /F1 40 Tf 100 400 Td (Page two) Tj ET";
        const std::string path = dir_.file("two.pdf");
        WritePdf(path, {ColourPage(), second});
        return path;
    }

    TempDir dir_;
    ScopedPdfium pdfium_{TOLVREK_PDFIUM_DIR};
};

// The pixel at a point of the page (points from the lower left) rendered at `dpi`.
std::uint32_t At(const Bitmap& bmp, double x_pt, double y_pt, int dpi) {
    return bmp.Pixel(static_cast<int>(x_pt * dpi / 72), static_cast<int>((842 - y_pt) * dpi / 72)) &
           0xFFFFFF;
}

// How many pixels of a rectangle (points) are dark.
int DarkPixels(const Bitmap& bmp, double x0, double y0, double x1, double y1, int dpi) {
    int dark = 0;
    for (int y = static_cast<int>((842 - y1) * dpi / 72); y < (842 - y0) * dpi / 72; ++y)
        for (int x = static_cast<int>(x0 * dpi / 72); x < x1 * dpi / 72; ++x) {
            const std::uint32_t p = bmp.Pixel(x, y);
            if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) ++dark;
        }
    return dark;
}

TEST_F(Pdfium, TheLoaderFindsEveryGroupBesideTheProgram) {
    const PdfiumCapabilities caps = PdfiumState();
    EXPECT_TRUE(caps.attempted);
    EXPECT_TRUE(caps.usable);
    EXPECT_TRUE(caps.can_render);
    EXPECT_TRUE(caps.has_annotations);
    EXPECT_TRUE(caps.has_forms);
    EXPECT_EQ(std::filesystem::path(Utf16ToUtf8(caps.library)),
              std::filesystem::path(TOLVREK_PDFIUM_DIR "/PDFium.dll"));
}

TEST_F(Pdfium, RendersA4AtTheAskedResolutionAndDpiZeroAs150) {
    TPdfiumDocument doc;
    ASSERT_TRUE(doc.Open(FromOsPath(TwoPages())));
    EXPECT_EQ(doc.PageCount(), 2);
    double w = 0, h = 0;
    EXPECT_TRUE(doc.PageSizePt(1, w, h));
    EXPECT_EQ(w, 595);
    EXPECT_EQ(h, 842);
    EXPECT_FALSE(doc.PageSizePt(3, w, h));
    EXPECT_EQ(w, 0);

    struct Case {
        int dpi;
        int width, height;
    } cases[] = {
        {150, 1240, 1754}, {0, 1240, 1754}, {-3, 1240, 1754}, {72, 595, 842}, {300, 2479, 3508}};
    for (const Case& c : cases) {
        std::unique_ptr<Bitmap> bmp;
        ASSERT_TRUE(doc.RenderPage(1, c.dpi, bmp, true)) << c.dpi;
        EXPECT_EQ(bmp->width, c.width) << c.dpi;
        EXPECT_EQ(bmp->height, c.height) << c.dpi;
        EXPECT_EQ(bmp->source_bits_per_pixel, 24);
        EXPECT_FALSE(bmp->HasTransparency());
    }
    // Upright, in colour: red square up left, blue box lower right, white between.
    std::unique_ptr<Bitmap> bmp;
    ASSERT_TRUE(doc.RenderPage(1, 100, bmp, false));
    EXPECT_EQ(At(*bmp, 144, 672, 100), 0xFF0000u);
    EXPECT_EQ(At(*bmp, 400, 350, 100), 0x0000FFu);
    EXPECT_EQ(At(*bmp, 400, 672, 100), 0xFFFFFFu);
    EXPECT_GT(DarkPixels(*bmp, 72, 190, 300, 230, 100), 200);  // the text line

    for (int page : {0, 3, -1}) {
        EXPECT_FALSE(doc.RenderPage(page, 150, bmp, true)) << page;
        EXPECT_EQ(bmp, nullptr);
    }
}

TEST_F(Pdfium, AnnotationsWithoutAWidgetDrawWithoutFormFields) {
    FixturePage page = ColourPage();
    // A thick green square border, appearance made by the renderer.
    page.annots = {
        "<< /Type /Annot /Subtype /Square /Rect [300 600 500 750] /C [0 1 0] "
        "/BS << /W 10 >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [72 600 216 744] /Border [0 0 0] >>"};
    WritePdf(dir_.file("annots.pdf"), {page});
    TPdfiumDocument doc;
    ASSERT_TRUE(doc.Open(dir_.ufile("annots.pdf")));
    const int reparses = TPdfiumDocument::Reparses();

    std::unique_ptr<Bitmap> with, without;
    ASSERT_TRUE(doc.RenderPage(1, 72, with, true));
    EXPECT_FALSE(doc.FormSeen());
    ASSERT_TRUE(doc.RenderPage(1, 72, without, false));
    EXPECT_EQ(TPdfiumDocument::Reparses(), reparses);
    // Left edge of the square's border, halfway up.
    EXPECT_EQ(At(*with, 302, 675, 72), 0x00FF00u);
    EXPECT_EQ(At(*without, 302, 675, 72), 0xFFFFFFu);
    // The page itself is the same in both.
    EXPECT_EQ(At(*with, 144, 672, 72), 0xFF0000u);
    EXPECT_EQ(At(*without, 144, 672, 72), 0xFF0000u);
    // Leaving the annotations out once does not lose them for the next render.
    std::unique_ptr<Bitmap> again;
    ASSERT_TRUE(doc.RenderPage(1, 72, again, true));
    EXPECT_EQ(again->pixels, with->pixels);
}

TEST_F(Pdfium, AWidgetDrawsTheFieldSetsFormSeenAndTheNextRenderReparses) {
    FixturePage page = ColourPage();
    page.annots = {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] >>",
                   testing::TextFieldWidget()};
    WritePdf(dir_.file("form.pdf"), {page});
    TPdfiumDocument doc;
    ASSERT_TRUE(doc.Open(dir_.ufile("form.pdf")));
    const int loads = TPdfiumDocument::Loads();
    const int reparses = TPdfiumDocument::Reparses();
    const int open_now = TPdfiumDocument::OpenNow();

    std::unique_ptr<Bitmap> plain;
    ASSERT_TRUE(doc.RenderPage(1, 150, plain, false));
    EXPECT_FALSE(doc.FormSeen());
    EXPECT_EQ(DarkPixels(*plain, 100, 500, 400, 540, 150), 0);

    std::unique_ptr<Bitmap> first, second;
    ASSERT_TRUE(doc.RenderPage(1, 150, first, true));
    EXPECT_TRUE(doc.FormSeen());
    EXPECT_EQ(TPdfiumDocument::Reparses(), reparses);
    // The field's value "Hello" is drawn inside its rectangle.
    EXPECT_GT(DarkPixels(*first, 105, 505, 250, 535, 150), 300);

    ASSERT_TRUE(doc.RenderPage(1, 150, second, true));
    EXPECT_EQ(TPdfiumDocument::Reparses(), reparses + 1);
    EXPECT_EQ(TPdfiumDocument::Loads(), loads);
    EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now);
    EXPECT_TRUE(doc.FormSeen());
    EXPECT_EQ(first->pixels, second->pixels);
    // The form layer leaves the page as it was: nothing drawn twice outside the field.
    EXPECT_EQ(At(*first, 144, 672, 150), 0xFF0000u);
    int differ = 0;
    for (int y = 0; y < 1754; ++y)
        for (int x = 0; x < 1240; ++x) {
            const bool in_field = x >= 100 * 150 / 72 - 4 && x <= 400 * 150 / 72 + 4 &&
                                  y >= (842 - 540) * 150 / 72 - 4 &&
                                  y <= (842 - 500) * 150 / 72 + 4;
            if (!in_field && first->Pixel(x, y) != plain->Pixel(x, y)) ++differ;
        }
    EXPECT_EQ(differ, 0);
}

TEST_F(Pdfium, OpeningTheSameFileInOtherLetterCaseParsesOnce) {
    const std::string path = dir_.file("Same.pdf");
    WritePdf(path, {ColourPage()});
    const int loads = TPdfiumDocument::Loads();
    const int open_now = TPdfiumDocument::OpenNow();
    {
        TPdfiumDocument doc;
        ASSERT_TRUE(doc.Open(FromOsPath(path)));
        ASSERT_TRUE(doc.Open(FromOsPath(dir_.path() + "/SAME.PDF")));
        EXPECT_EQ(TPdfiumDocument::Loads(), loads + 1);
        EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now + 1);
        EXPECT_EQ(doc.FileName(), FromOsPath(path));
        // Another file is a new parse.
        WritePdf(dir_.file("other.pdf"), {ColourPage()});
        ASSERT_TRUE(doc.Open(dir_.ufile("other.pdf")));
        EXPECT_EQ(TPdfiumDocument::Loads(), loads + 2);
        EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now + 1);
    }
    EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now);
}

TEST_F(Pdfium, FilesThatAreNoPdfAreRefusedCleanly) {
    const std::string valid = testing::MakePdf({ColourPage()});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.pdf", ""},
        {"text.pdf", "This is no PDF at all.\n"},
        {"header-only.pdf", "%PDF-1.7\n%%EOF\n"},
        {"garbage.pdf", std::string(4096, '\x9c')},
        {"no-pages.pdf",
         "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
         "3 0 obj (not a page) endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
    };
    const int open_now = TPdfiumDocument::OpenNow();
    for (const Case& c : cases) {
        testing::WriteFile(dir_.file(c.name), c.bytes);
        TPdfiumDocument doc;
        if (!doc.Open(dir_.ufile(c.name))) {
            EXPECT_FALSE(doc.IsOpen()) << c.name;
            EXPECT_EQ(doc.PageCount(), 0) << c.name;
            EXPECT_TRUE(doc.FileName().empty()) << c.name;
        } else {
            // What the parser repairs must still render or refuse page by page.
            std::unique_ptr<Bitmap> bmp;
            for (int p = 1; p <= doc.PageCount(); ++p)
                doc.RenderPage(p, 30, bmp, true);
        }
        EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now + (doc.IsOpen() ? 1 : 0)) << c.name;
    }
    TPdfiumDocument doc;
    EXPECT_FALSE(doc.Open(dir_.ufile("missing.pdf")));
    EXPECT_FALSE(doc.Open(dir_.upath()));  // a folder
    // 2^31 bytes is too large to parse from memory (a sparse file: nothing is written).
    testing::WriteFile(dir_.file("huge.pdf"), valid);
    ASSERT_EQ(truncate(dir_.file("huge.pdf").c_str(), 1LL << 31), 0);
    EXPECT_FALSE(doc.Open(dir_.ufile("huge.pdf")));
    EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now);
    // A failed open closes what was open.
    ASSERT_TRUE(doc.Open(FromOsPath(TwoPages())));
    EXPECT_FALSE(doc.Open(dir_.ufile("text.pdf")));
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now);
}

TEST_F(Pdfium, PagesToFilesWritesNumberedPicturesInEachFormat) {
    const String pdf = FromOsPath(TwoPages());
    struct Case {
        int code;
        const char* base;
        ImageFileFormat format;
    } cases[] = {{0, "bmp/page.bmp", ImageFileFormat::Bmp},
                 {1, "jpeg/page.jpg", ImageFileFormat::Jpeg},
                 {5, "png/page.png", ImageFileFormat::Png},
                 {6, "gif/page.gif", ImageFileFormat::Gif}};
    TPdfiumDocument doc;
    for (const Case& c : cases) {
        const std::string base = dir_.file(c.base);
        std::filesystem::create_directories(std::filesystem::path(base).parent_path());
        const std::string stem = base.substr(0, base.rfind('.'));
        const std::string ext = base.substr(base.rfind('.'));
        int refused = -1;
        ASSERT_TRUE(PdfiumPagesToFiles(pdf, 50, 1, &doc, refused, FromOsPath(base), c.code, 2))
            << c.code;
        EXPECT_EQ(refused, 0);
        EXPECT_TRUE(doc.IsOpen());  // a given document stays open for the next range
        for (int page : {1, 2}) {
            const String name = FromOsPath(stem + std::to_string(page) + ext);
            EXPECT_EQ(DetectImageFileFormat(name), c.format) << c.code;
            const Bitmap bmp = LoadImageFile(name);
            EXPECT_EQ(bmp.width, 413);
            EXPECT_EQ(bmp.height, 585);
        }
        EXPECT_FALSE(Exists(base));
    }
    // One parse served every range; a document of the call's own is gone afterwards.
    const int loads = TPdfiumDocument::Loads();
    const int open_now = TPdfiumDocument::OpenNow();
    int refused = -1;
    ASSERT_TRUE(PdfiumPagesToFiles(pdf, 50, 2, nullptr, refused, dir_.ufile("own.png"), 5, 2));
    EXPECT_TRUE(Exists(dir_.file("own2.png")));
    EXPECT_EQ(TPdfiumDocument::Loads(), loads + 1);
    EXPECT_EQ(TPdfiumDocument::OpenNow(), open_now);
}

TEST_F(Pdfium, PagesToFilesPastTheEndWritesNothingAndNamesTheFirstPage) {
    const String pdf = FromOsPath(TwoPages());
    const int before = FilesIn(dir_);
    TPdfiumDocument doc;
    int refused = 0;
    EXPECT_FALSE(PdfiumPagesToFiles(pdf, 50, 3, &doc, refused, dir_.ufile("page.png"), 5, 5));
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(FilesIn(dir_), before);
    EXPECT_FALSE(doc.IsOpen());
    // Failing in the middle takes back the pages already written.
    EXPECT_FALSE(PdfiumPagesToFiles(pdf, 50, 1, nullptr, refused, dir_.ufile("page.png"), 5, 3));
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(FilesIn(dir_), before);
    // Last page before the first.
    EXPECT_FALSE(PdfiumPagesToFiles(pdf, 50, 2, nullptr, refused, dir_.ufile("page.png"), 5, 1));
    EXPECT_EQ(refused, 0);
}

TEST_F(Pdfium, FormatCodesWithoutAPictureFormatAreRefusedBeforeOpening) {
    const String pdf = FromOsPath(TwoPages());
    const int loads = TPdfiumDocument::Loads();
    const int before = FilesIn(dir_);
    for (int code : {2, 3, 4, 7, 8, -1}) {
        TPdfiumDocument doc;
        int refused = -1;
        EXPECT_FALSE(PdfiumPagesToFiles(pdf, 50, 1, &doc, refused, dir_.ufile("p.wmf"), code, 2))
            << code;
        EXPECT_EQ(refused, 0);
        EXPECT_FALSE(doc.IsOpen());
    }
    EXPECT_EQ(TPdfiumDocument::Loads(), loads);
    EXPECT_EQ(FilesIn(dir_), before);
}

TEST_F(Pdfium, PagesToTiffWritesOneFileOrNothing) {
    const String pdf = FromOsPath(TwoPages());
    const std::string dest = dir_.file("out.tif");
    TPdfiumDocument doc;
    int refused = -1;
    ASSERT_TRUE(PdfiumPagesToTiff(pdf, 60, 1, &doc, refused, FromOsPath(dest), false, 2));
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(Exists(dest + ".pdfium~"));
    Bytes tiff = ReadFileBytes(FromOsPath(dest));
    ASSERT_EQ(ImageFrameCount(tiff), 2);
    const Bitmap colour = DecodeImage(tiff, 0);
    EXPECT_EQ(colour.width, 496);
    EXPECT_EQ(colour.Pixel(144 * 60 / 72, (842 - 672) * 60 / 72) & 0xFFFFFF, 0xFF0000u);

    // Black and white: every pixel one of the two.
    ASSERT_TRUE(PdfiumPagesToTiff(pdf, 60, 2, &doc, refused, dir_.ufile("bw.tif"), true, 2));
    const Bitmap bw = LoadImageFile(dir_.ufile("bw.tif"));
    int black = 0;
    for (int y = 0; y < bw.height; ++y)
        for (int x = 0; x < bw.width; ++x) {
            const std::uint32_t p = bw.Pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF);
            black += p == 0;
        }
    EXPECT_GT(black, 500);

    // Failing on its third page: neither a work file nor a destination remains, an
    // older destination is untouched.
    const int before = FilesIn(dir_);
    EXPECT_FALSE(PdfiumPagesToTiff(pdf, 60, 1, &doc, refused, dir_.ufile("fail.tif"), false, 5));
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(FilesIn(dir_), before);
    EXPECT_FALSE(PdfiumPagesToTiff(pdf, 60, 1, nullptr, refused, FromOsPath(dest), true, 3));
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(ReadFileBytes(FromOsPath(dest)), tiff);
    EXPECT_EQ(FilesIn(dir_), before);
    // A stale work file goes too.
    testing::WriteFile(dir_.file("stale.tif.pdfium~"), "old");
    EXPECT_FALSE(PdfiumPagesToTiff(dir_.ufile("missing.pdf"), 60, 1, nullptr, refused,
                                   dir_.ufile("stale.tif"), false, 1));
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(Exists(dir_.file("stale.tif.pdfium~")));
}

TEST_F(Pdfium, PageToStreamAndPageToImageFile) {
    const String pdf = FromOsPath(TwoPages());
    TPdfiumDocument doc;
    Bytes stream{1, 2, 3};
    EXPECT_FALSE(PdfiumPageToStream(pdf, nullptr, 1, stream, 150));
    EXPECT_TRUE(stream.empty());

    ASSERT_TRUE(PdfiumPageToStream(pdf, &doc, 2, stream, 0));
    EXPECT_EQ(DetectImageFormat(stream), ImageFileFormat::Bmp);
    const Bitmap page = DecodeImage(stream);
    EXPECT_EQ(page.width, 1240);
    EXPECT_EQ(page.height, 1754);
    const int loads = TPdfiumDocument::Loads();
    ASSERT_TRUE(PdfiumPageToStream(pdf, &doc, 1, stream, 40));
    EXPECT_EQ(TPdfiumDocument::Loads(), loads);  // the open document is reused
    EXPECT_FALSE(PdfiumPageToStream(pdf, &doc, 3, stream, 40));
    EXPECT_TRUE(stream.empty());
    EXPECT_FALSE(doc.IsOpen());

    // No document: the target goes.
    const std::string out = dir_.file("out.png");
    testing::WriteFile(out, "old");
    EXPECT_FALSE(PdfiumPageToImageFile(nullptr, 1, 50, FromOsPath(out), ImageFileFormat::Png));
    EXPECT_FALSE(Exists(out));
    ASSERT_TRUE(doc.Open(pdf));
    ASSERT_TRUE(PdfiumPageToImageFile(&doc, 1, 50, FromOsPath(out), ImageFileFormat::Png));
    EXPECT_EQ(DetectImageFileFormat(FromOsPath(out)), ImageFileFormat::Png);
    // A page the document lacks, or a format that is no picture of the four: no file.
    EXPECT_FALSE(PdfiumPageToImageFile(&doc, 7, 50, FromOsPath(out), ImageFileFormat::Png));
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(PdfiumPageToImageFile(&doc, 1, 50, FromOsPath(out), ImageFileFormat::Webp));
    EXPECT_FALSE(Exists(out));
}

// Both engines draw the same page alike: poppler's own rasteriser in the kit and our
// PDFium.dll over cairo differ only where edges are smoothed. At 144 dpi the page's
// straight edges fall on whole pixels, where the kit's rasteriser snaps edges
// that lie on half pixels.
TEST_F(Pdfium, TheKitAndPdfiumDrawTheSamePage) {
    FixturePage page = ColourPage();
    page.content +=
        " 0 0.5 0 RG 4 w 50 50 m 545 792 l S 0.8 0.8 0 rg 400 80 m 500 80 l 450 180 l f";
    page.annots = {
        "<< /Type /Annot /Subtype /Square /Rect [300 600 500 750] /C [0 1 0] "
        "/BS << /W 10 >> >>"};
    WritePdf(dir_.file("both.pdf"), {page});
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromFile(dir_.ufile("both.pdf"), u""), 1);
    Bitmap by_kit;
    ASSERT_EQ(kit.RenderPageToBitmap(144, 1, by_kit), 1);
    TPdfiumDocument doc;
    ASSERT_TRUE(doc.Open(dir_.ufile("both.pdf")));
    std::unique_ptr<Bitmap> by_pdfium;
    ASSERT_TRUE(doc.RenderPage(1, 144, by_pdfium, true));
    ASSERT_EQ(by_kit.width, by_pdfium->width);
    ASSERT_EQ(by_kit.height, by_pdfium->height);

    // Per pixel: the closest colour among the other picture's pixel and its eight
    // neighbours, so that an edge smoothed half a pixel elsewhere does not count.
    const auto distance = [](std::uint32_t a, std::uint32_t b) {
        int d = 0;
        for (int shift : {0, 8, 16})
            d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
        return d;
    };
    struct Difference {
        int worst = 0;
        int over_40 = 0;
    };
    const auto compare = [&](const Bitmap& a, const Bitmap& b) {
        Difference result;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                int best = 255;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < b.width && ny < b.height)
                            best = std::min(best, distance(a.Pixel(x, y), b.Pixel(nx, ny)));
                    }
                result.worst = std::max(result.worst, best);
                result.over_40 += best > 40;
            }
        return result;
    };
    // Where smoothed edges of a line, a glyph and a border overlap, the two smoothers
    // part more; a missing, shifted or recoloured shape would differ by far more.
    for (const Difference& d : {compare(by_kit, *by_pdfium), compare(*by_pdfium, by_kit)}) {
        EXPECT_LE(d.worst, 96);
        EXPECT_LE(d.over_40, 100);
    }
}

TEST(PdfiumLoader, WithoutTheLibraryEveryOperationReportsFalse) {
    TempDir dir;
    WritePdf(dir.file("doc.pdf"), {ColourPage()});
    ScopedPdfium none(dir.path());
    EXPECT_FALSE(PdfiumLoad());
    EXPECT_FALSE(PdfiumAvailable());
    EXPECT_TRUE(PdfiumState().attempted);
    EXPECT_TRUE(PdfiumState().library.empty());

    const String pdf = dir.ufile("doc.pdf");
    TPdfiumDocument doc;
    EXPECT_FALSE(doc.Open(pdf));
    std::unique_ptr<Bitmap> bmp;
    EXPECT_FALSE(doc.RenderPage(1, 150, bmp, true));
    double w = 1, h = 1;
    EXPECT_FALSE(doc.PageSizePt(1, w, h));
    int refused = 0;
    EXPECT_FALSE(PdfiumPagesToFiles(pdf, 50, 1, nullptr, refused, dir.ufile("p.png"), 5, 1));
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(PdfiumPagesToTiff(pdf, 50, 1, &doc, refused, dir.ufile("p.tif"), false, 1));
    EXPECT_EQ(refused, 1);
    Bytes stream;
    EXPECT_FALSE(PdfiumPageToStream(pdf, &doc, 1, stream, 50));
    EXPECT_EQ(FilesIn(dir), 1);
    // The verdict is remembered, even when the library turns up later.
    SetProgramFolderOverride(FromOsPath(TOLVREK_PDFIUM_DIR "/"));
    EXPECT_FALSE(PdfiumAvailable());
}

// Libraries that lack a group of entry points.
TEST(PdfiumLoader, CapabilityGroupsFollowTheEntryPointsFound) {
    struct Case {
        const char* folder;
        bool usable, has_forms;
    } cases[] = {{TOLVREK_PDFIUM_NOFORMS_DIR, true, false},
                 {TOLVREK_PDFIUM_NOTEXT_DIR, false, false}};
    TempDir dir;
    FixturePage page = ColourPage();
    page.annots = {testing::TextFieldWidget()};
    WritePdf(dir.file("form.pdf"), {page});
    for (const Case& c : cases) {
        ScopedPdfium lib(c.folder);
        EXPECT_EQ(PdfiumLoad(), c.usable) << c.folder;
        const PdfiumCapabilities caps = PdfiumState();
        EXPECT_EQ(caps.usable, c.usable);
        EXPECT_EQ(caps.can_render, c.usable);
        EXPECT_EQ(caps.has_annotations, c.usable);
        EXPECT_EQ(caps.has_forms, c.has_forms);
        TPdfiumDocument doc;
        EXPECT_EQ(doc.Open(dir.ufile("form.pdf")), c.usable);
        if (!c.usable) continue;
        // Without the form group a widget page still renders, annotations and all,
        // but no form-fill environment opens.
        std::unique_ptr<Bitmap> bmp;
        ASSERT_TRUE(doc.RenderPage(1, 72, bmp, true));
        EXPECT_FALSE(doc.FormSeen());
    }
}

TEST(PdfiumLoader, TheStopDutyUnloadsTheLibrary) {
    ScopedPdfium lib(TOLVREK_PDFIUM_DIR);
    ASSERT_TRUE(PdfiumAvailable());
    PlugPdfDuties();
    {
        TUnitDutyRunner runner;
        runner.Start();
        runner.Stop();
    }
    ClearPluggedUnitDuties();
    EXPECT_TRUE(PdfiumState().attempted);
    EXPECT_FALSE(PdfiumState().usable);
    EXPECT_FALSE(PdfiumAvailable());  // no second load in the same run
}

}  // namespace
}  // namespace tolvrek
