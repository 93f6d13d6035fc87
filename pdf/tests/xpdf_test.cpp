/*
 * Tests TxPDF, the PDF wrapper over the kit: page-size names, error texts, fonts, document info,
 * PDF/A modes, version changes, rendering to page files and multipage TIFF (with the PDFium and
 * kit split), XPS and EPS output, reading files a writer holds, extracting pages as pictures,
 * flattening pages, and moving annotations on page normalisation. Source PDFs come from the
 * fixtures header, and many results are judged by outside tools run through CommandOutput
 * (pdftotext, pdfimages, pdftoppm, qpdf), which must be on PATH. ForcedPdfium and the engine log
 * sinks change process-wide state and are set back before each test ends.
 */
#include "pdf/xpdf.h"

#include <gtest/gtest.h>

#include "platform/pdfkit/qpdf_headers.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include "pdf/pdfium_renderer.h"
#include "pdf/shading_scan.h"
#include "pdf/tests/xpdf_fixtures.h"
#include "platform/imaging/image_codecs.h"
#include "platform/sys/errors.h"
#include "platform/sys/share_lock.h"

namespace tolvrek {
namespace {

using testing::CommandOutput;
using testing::Exists;
using testing::TempDir;

// Sizes are in points, and orientation does not matter (842 x 595 is A4). The units only shape the
// custom text: 100 pt / 72 = 1.389, printed "1.39 inch"; 600 pt * 25.4 / 72 = 211.67 mm. Whole or
// short values lose trailing zeros ("1 x 2", "0.5"), and a page one point wider than A4 is already
// custom.
TEST(TxPDF, PageNames) {
    struct Case {
        int width, height;
        TPageUnits units;
        const char16_t* name;
    };
    const Case cases[] = {
        {842, 595, dpuMM, u"A4"},
        {595, 842, dpuInch, u"A4"},
        {2384, 3370, dpuMM, u"A0"},
        {612, 792, dpuMM, u"Letter"},
        {1224, 792, dpuMM, u"Ledger"},  // the first row that fits wins over "Tabloid"
        {88, 125, dpuMM, u"B10"},
        {3168, 2448, dpuInch, u"ANSI E"},
        {100, 100, dpuInch, u"Custom (1.39 x 1.39 inch)"},
        {600, 800, dpuMM, u"Custom (211.67 x 282.22 mm)"},
        {72, 144, dpuInch, u"Custom (1 x 2 inch)"},
        {36, 72, dpuInch, u"Custom (0.5 x 1 inch)"},
        {596, 842, dpuMM, u"Custom (210.26 x 297.04 mm)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TxPDF::PageName(c.width, c.height, c.units), String(c.name))
            << c.width << "x" << c.height;
}

// Codes outside the table, negative ones included, give "Unknown error: n". A failed load returns
// 0, sets LastErrorStr and leaves LoadedPdf empty.
TEST(TxPDF, ErrorTexts) {
    EXPECT_EQ(PdfErrorText(101), u"The Strength parameter was invalid");
    EXPECT_EQ(PdfErrorText(303), u"The EAN-13 barcode has an invalid checksum character");
    EXPECT_EQ(PdfErrorText(412), u"Invalid page range list");
    EXPECT_EQ(PdfErrorText(501), u"The specified FileHandle was invalid");
    EXPECT_EQ(PdfErrorText(604), u"Unknown error: 604");
    EXPECT_EQ(PdfErrorText(-3), u"Unknown error: -3");
    TempDir dir;
    TxPDF pdf;
    EXPECT_EQ(pdf.LoadFromFile(dir.ufile("missing.pdf"), u""), 0);
    EXPECT_EQ(pdf.LastErrorStr(), u"File not found");
    EXPECT_TRUE(pdf.LoadedPdf().empty());
}

// Standard font names match in any case and must select the same font as AddStandardFont with the
// index in the table. Another family is looked up among installed fonts and embedded, and a family
// found nowhere makes AddFont return 0.
TEST(TxPDF, AddFontByStandardNameInAnyCase) {
    struct Case {
        const char16_t* name;
        int standard;
    };
    const Case cases[] = {
        {u"helvetica", 4}, {u"COURIER", 0}, {u"Symbol", 12}, {u"zapfdingbats", 13}};
    for (const Case& c : cases) {
        TxPDF pdf, reference;
        EXPECT_GE(pdf.AddFont(c.name), 1);
        reference.AddStandardFont(c.standard);
        EXPECT_EQ(pdf.FontName(), reference.FontName()) << Utf16ToUtf8(c.name);
    }
    TxPDF pdf;
    EXPECT_GE(pdf.AddFont(u"DejaVu Sans"), 1);  // a TrueType face, embedded
    EXPECT_EQ(pdf.GetFontName(), u"DejaVu Sans");
    pdf.AddFont(u"helvetica");
    EXPECT_EQ(pdf.GetFontName(), u"Helvetica");
    EXPECT_EQ(pdf.AddFont(u"No Such Family Anywhere"), 0);
}

// The expected results show the part before "+" dropped as a prefix and the part after "," dropped
// as a style; with two "+" signs only the middle part "B" is kept.
TEST(TxPDF, FontFamilyOfName) {
    EXPECT_EQ(FontFamilyOfName(u"ABCDEF+Arial,Bold"), u"Arial");
    EXPECT_EQ(FontFamilyOfName(u"Arial,Bold"), u"Arial");
    EXPECT_EQ(FontFamilyOfName(u"ABCDEF+Arial"), u"Arial");
    EXPECT_EQ(FontFamilyOfName(u"A+B+C"), u"B");
    EXPECT_EQ(FontFamilyOfName(u"Times New Roman"), u"Times New Roman");
}

TEST(TxPDF, FixProducer) {
    TxPDF pdf;
    pdf.FixProducer();
    EXPECT_EQ(pdf.GetInformation(kInfoProducer), u"Vendrisk");
    EXPECT_EQ(pdf.GetInformation(kInfoCreator), u"tolvrek_pdf_tests");
}

// The second argument says whether the document is new; only pdfa_3b yields a different mode for a
// new and an existing document (301 against 302), and every call must succeed.
TEST(TxPDF, SetPDFAModeTable) {
    struct Case {
        TPDFA_Ver ver;
        int fresh, existing;
    };
    const Case cases[] = {{pdfa_none, 2, 2},   {pdfa_1b, 2, 2},     {pdfa_2b, 201, 201},
                          {pdfa_2u, 202, 202}, {pdfa_3b, 301, 302}, {pdfa_3u, 303, 303}};
    for (const Case& c : cases) {
        TxPDF pdf;
        EXPECT_TRUE(pdf.SetPDFAModeEx(c.ver, true));
        EXPECT_EQ(pdf.GetPDFAMode(), c.fresh);
        EXPECT_TRUE(pdf.SetPDFAModeEx(c.ver, false));
        EXPECT_EQ(pdf.GetPDFAMode(), c.existing);
    }
}

// Three pages and a two-level outline give SetVersion something to keep. The document count and
// selection are taken beforehand so each no-op can be shown to leave the selected document alone.
TEST(TxPDF, SetVersionKeepsPagesAndOutlines) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 3);
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir.ufile("src.pdf"), u""), 1);
    pdf.SetInformation(kInfoVersion, u"1.4");
    const int chapter = pdf.NewOutline(0, u"Chapter", 2, 500);
    pdf.NewOutline(chapter, u"Section", 3, 400);
    pdf.NewOutline(0, u"Appendix", 1, 300);
    const int documents = pdf.DocumentCount();
    const int selected = pdf.SelectedDocument();

    // No-ops: the same version, a minor number of 0, no number.
    for (const char16_t* value : {u"1.4", u"1.0", u"2", u"1.x"}) {
        pdf.SetVersion(value);
        EXPECT_EQ(pdf.GetVersion(), u"1.4") << Utf16ToUtf8(value);
        EXPECT_EQ(pdf.SelectedDocument(), selected);
    }

    // A real change selects a different document while DocumentCount stays the same, so the old
    // one is not kept beside the new one. Pages and the nested outline must arrive intact, and the
    // saved file must start "%PDF-1.6" and pass qpdf --check.
    pdf.SetVersion(u"1.6");
    EXPECT_EQ(pdf.GetVersion(), u"1.6");
    EXPECT_NE(pdf.SelectedDocument(), selected);
    EXPECT_EQ(pdf.DocumentCount(), documents);
    EXPECT_EQ(pdf.PageCount(), 3);
    const TOutlineStore outlines(pdf);
    ASSERT_EQ(outlines.Tree().size(), 2u);
    EXPECT_EQ(outlines.Tree()[0].Title, u"Chapter");
    EXPECT_EQ(outlines.Tree()[0].Page, 2);
    ASSERT_EQ(outlines.Tree()[0].Children.size(), 1u);
    EXPECT_EQ(outlines.Tree()[0].Children[0].Title, u"Section");
    EXPECT_EQ(outlines.Tree()[0].Children[0].Page, 3);
    EXPECT_EQ(outlines.Tree()[1].Title, u"Appendix");

    ASSERT_EQ(pdf.SaveToFile(dir.ufile("v16.pdf")), 1);
    EXPECT_EQ(testing::ReadFile(dir.file("v16.pdf")).substr(0, 8), "%PDF-1.6");
    const std::string text = CommandOutput("pdftotext " + dir.file("v16.pdf") + " -");
    EXPECT_NE(text.find("Page 3"), std::string::npos);
    EXPECT_EQ(CommandOutput("qpdf --check " + dir.file("v16.pdf") + " >/dev/null 2>&1; echo $?"),
              "0\n");
}

// A base already holding "%p" is refused. A base with no extension gets "%p" at the end, and a dot
// in a folder name ("/out.d") is not taken as an extension.
TEST(TxPDF, PageNameTemplate) {
    struct Case {
        const char16_t* base;
        bool ok;
        const char16_t* name;
    };
    const Case cases[] = {
        {u"/out/report.png", true, u"/out/report.png"},
        {u"/out/report", true, u"/out/report%p"},
        {u"/out/a.png.png", true, u"/out/a.png%p.png"},
        {u"/out/x.png_1.png", true, u"/out/x.png_1%p.png"},
        {u"/out.d/report", true, u"/out.d/report%p"},
        {u"/out/p%p.png", false, u""},
    };
    for (const Case& c : cases) {
        String name;
        EXPECT_EQ(PageNameTemplate(c.base, name), c.ok) << Utf16ToUtf8(c.base);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
        }
    }
}

// At 36 dpi a 200 pt wide page renders 200 * 36 / 72 = 100 pixels wide, which the BMP width check
// below relies on. Pages 1 and 2 of three go to r1.png and r2.png, and page 3 is not rendered.
TEST(TxPDF, RenderDocumentToPageNames) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 3, 200, 100);
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir.ufile("src.pdf"), u""), 1);
    EXPECT_EQ(pdf.RenderDocumentToPageNames(36, 1, 2, kRenderPng, dir.ufile("r.png")), 1);
    EXPECT_TRUE(Exists(dir.file("r1.png")));
    EXPECT_TRUE(Exists(dir.file("r2.png")));
    EXPECT_FALSE(Exists(dir.file("r3.png")));
    // A literal "%p": pages one by one, range put in order and clipped.
    EXPECT_EQ(pdf.RenderDocumentToPageNames(36, 9, 2, kRenderBmp, dir.ufile("p%p.bmp")), 1);
    EXPECT_TRUE(Exists(dir.file("p%p2.bmp")));
    EXPECT_TRUE(Exists(dir.file("p%p3.bmp")));
    EXPECT_FALSE(Exists(dir.file("p%p1.bmp")));
    EXPECT_EQ(LoadImageFile(dir.ufile("p%p3.bmp")).width, 100);
    // A page file that cannot be created.
    try {
        pdf.RenderDocumentToPageNames(36, 1, 1, kRenderBmp, dir.ufile("no/such/p%p.bmp"));
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.message(), u"Error");
    }
}

// A list without "-" goes to the kit alone: the PDFium fields keep their values, and the TIFF
// holds exactly the two pages listed.
TEST(TxPDF, MultipageTiffRangeWithoutDashSkipsPdfium) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 5, 144, 144);
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir.ufile("src.pdf"), u""), 1);
    pdf.ShadingTiffPdf = dir.ufile("src.pdf");
    EXPECT_EQ(pdf.RenderAsMultipageTIFFToFile(72, u"3,5", 0, 0, dir.ufile("out.tif")), 1);
    // PDFium was never asked: its job fields and the file to use stay as they were.
    EXPECT_EQ(pdf.ShadingTiffPdf, dir.ufile("src.pdf"));
    EXPECT_EQ(pdf.ShadingTiffRefusedPage, 0);
    EXPECT_EQ(pdf.ShadingTiffPdfiumPages, 0);
    const std::string tiff = testing::ReadFile(dir.file("out.tif"));
    EXPECT_EQ(ImageFrameCount({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()}),
              2);
}

TEST(TxPDF, MultipageTiffFallsBackToTheKitWhenPdfiumRefuses) {
    TempDir dir;
    testing::MakeShadingPdf(dir.file("shade.pdf"), 3);
    struct Case {
        bool pdfium;
        int refuse_from;
    };
    // PDFium missing, and PDFium present but refusing the first or the second page:
    // either way the kit renders what is left and all three pages arrive.
    for (const Case c : {Case{false, 0}, Case{true, 1}, Case{true, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.pdfium << " " << c.refuse_from);
        testing::ForcedPdfium forced(c.pdfium, c.refuse_from);
        ASSERT_EQ(PdfiumAvailable(), c.pdfium);
        TxPDF pdf;
        ASSERT_EQ(pdf.LoadFromFile(dir.ufile("shade.pdf"), u""), 1);
        pdf.ShadingTiffPdf = dir.ufile("shade.pdf");
        // The old TIFF is removed so a file left by an earlier pass cannot satisfy the frame
        // count.
        std::remove(dir.file("out.tif").c_str());
        EXPECT_EQ(pdf.RenderAsMultipageTIFFToFile(72, u" 1 - 3 ", 0, 0, dir.ufile("out.tif")), 1);
        EXPECT_TRUE(pdf.ShadingTiffPdf.empty());  // the rest of the job went to the kit
        if (c.pdfium) EXPECT_EQ(pdf.ShadingTiffRefusedPage, c.refuse_from);
        EXPECT_EQ(pdf.ShadingTiffPdfiumPages, 0);
        const std::string tiff = testing::ReadFile(dir.file("out.tif"));
        EXPECT_EQ(
            ImageFrameCount({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()}), 3);
    }
}

// Overriding PrinterNames lets a test choose the printers SaveToXPS sees, without asking the
// system.
class TPrinters : public TxPDF {
  public:
    std::vector<String> names;

  protected:
    std::vector<String> PrinterNames() const override { return names; }
};

// None of these names is exactly the XPS printer's name, so SaveToXPS returns false and creates no
// file.
TEST(TxPDF, SaveToXpsWithoutAnXpsPrinterIsFalseAtOnce) {
    TempDir dir;
    TPrinters pdf;
    pdf.names = {u"Office LaserJet", u"xps writer", u"Xps"};  // the match is case-exact
    EXPECT_FALSE(pdf.SaveToXPS(dir.ufile("out.xps")));
    EXPECT_FALSE(Exists(dir.file("out.xps")));
    TxPDF machine;  // this machine's CUPS destinations hold no XPS printer
    EXPECT_FALSE(machine.SaveToXPS(dir.ufile("out.xps")));
}

// A stand-in for the print command: writes what the script says into the file the
// job names with "-o outputfile=...".
class FakeLp {
  public:
    // Writes an "lp" script into its own folder that records all its arguments into "args", takes
    // the value after "-o outputfile=" into $out, then runs the given shell text; mode 0755 lets
    // the shell execute it.
    explicit FakeLp(const std::string& write) {
        testing::WriteFile(bin_.file("lp"),
                           "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + bin_.file("args") +
                               "'\nwhile [ $# -gt 0 ]; do\n"
                               "  case \"$1\" in -o) case \"$2\" in outputfile=*) "
                               "out=\"${2#outputfile=}\";; esac;; esac\n  shift\ndone\n" +
                               write + "\n");
        chmod(bin_.file("lp").c_str(), 0755);
    }
    std::string Args() const { return testing::ReadFile(bin_.file("args")); }

  private:
    TempDir bin_;
    // Members are built in declaration order: bin_ exists before path_ puts its folder first on
    // PATH, and env_ sets PATH for the object's life, so the script is found before any system lp.
    std::string path_ = bin_.path() + ":" + std::getenv("PATH");
    testing::ScopedEnv env_{"PATH", path_.c_str()};
};

// The output file is filled beforehand, so a true result proves the queue wrote it anew. The
// expected results show SaveToXPS true only when lp exits 0 and leaves a non-empty file; in every
// other case the file is gone. Each job is sent with "-d" and the printer's name.
TEST(TxPDF, SaveToXpsIsTrueOnlyWhenTheQueueWroteTheFile) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("one.pdf"), 1, 300, 200);
    struct Case {
        const char* what;
        std::string write;
        bool ok;
    };
    const Case cases[] = {
        {"queue writes the file", "printf 'XPS document' > \"$out\"", true},
        {"queue writes nothing", "exit 0", false},
        {"queue leaves an empty file", ": > \"$out\"", false},
        {"job refused", "printf 'partial' > \"$out\"; exit 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLp lp(c.write);
        TPrinters pdf;
        pdf.names = {u"Office LaserJet", u"Microsoft XPS Document Writer"};
        ASSERT_EQ(pdf.LoadFromFile(dir.ufile("one.pdf"), u""), 1);
        testing::WriteFile(dir.file("out.xps"), "an older file");
        EXPECT_EQ(pdf.SaveToXPS(dir.ufile("out.xps")), c.ok);
        EXPECT_EQ(Exists(dir.file("out.xps")), c.ok);
        if (c.ok) EXPECT_EQ(testing::ReadFile(dir.file("out.xps")), "XPS document");
        EXPECT_NE(lp.Args().find("-d Microsoft XPS Document Writer"), std::string::npos)
            << lp.Args();
        EXPECT_NE(lp.Args().find("outputfile=" + dir.file("out.xps")), std::string::npos);
    }
}

// A one-page document is written to the name given; a two-page one becomes two files numbered
// before the extension, and the plain name is not created.
TEST(TxPDF, SaveToEps) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("one.pdf"), 1, 300, 200);
    testing::MakeTextPdf(dir.file("two.pdf"), 2, 300, 200);
    TxPDF one, two;
    ASSERT_EQ(one.LoadFromFile(dir.ufile("one.pdf"), u""), 1);
    ASSERT_EQ(two.LoadFromFile(dir.ufile("two.pdf"), u""), 1);
    EXPECT_TRUE(one.SaveToEPS(dir.ufile("one.eps")));
    EXPECT_TRUE(two.SaveToEPS(dir.ufile("two.eps")));
    EXPECT_EQ(testing::ReadFile(dir.file("one.eps")).rfind("%!PS-Adobe-3.0 EPSF", 0), 0u);
    EXPECT_TRUE(Exists(dir.file("two1.eps")));
    EXPECT_TRUE(Exists(dir.file("two2.eps")));
    EXPECT_FALSE(Exists(dir.file("two.eps")));
}

// A kit that, like a Windows one, refuses files that a writer holds open.
class TStrictKit : public TxPDF {
  protected:
    // Both overrides report failure for a file a writer holds, before the kit is asked, so the
    // wrapper's shared-read route is the only way such a file can open.
    int KitLoadFromFile(StringView name, StringView password) override {
        if (IsShareLocked(name)) return 0;
        return TxPDF::KitLoadFromFile(name, password);
    }
    int KitDAOpenFile(StringView name, StringView password, bool read_only) override {
        if (IsShareLocked(name)) return 0;
        return TxPDF::KitDAOpenFile(name, password, read_only);
    }
};

// NeedsSharedRead is true only while an exclusive lock is held, and false for a missing file.
// While held, LoadFromFile and the DA calls still succeed; each open DA handle keeps one stream,
// counted by KeptStreamCount, until DACloseFile, and one left open stays until the object is
// destroyed.
TEST(TxPDF, SharedReadOfAFileAWriterHolds) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("held.pdf"), 2);
    EXPECT_FALSE(NeedsSharedRead(dir.ufile("held.pdf")));
    EXPECT_FALSE(NeedsSharedRead(dir.ufile("missing.pdf")));
    {
        ShareLock writer = ShareLock::TryExclusive(dir.ufile("held.pdf"), false);
        ASSERT_TRUE(writer.held());
        EXPECT_TRUE(NeedsSharedRead(dir.ufile("held.pdf")));

        TStrictKit pdf;
        EXPECT_EQ(pdf.LoadFromFile(dir.ufile("held.pdf"), u""), 1);
        EXPECT_EQ(pdf.PageCount(), 2);
        EXPECT_EQ(pdf.LoadedPdf(), dir.ufile("held.pdf"));

        const int handle = pdf.DAOpenFileReadOnly(dir.ufile("held.pdf"), u"");
        EXPECT_NE(handle, 0);
        EXPECT_EQ(pdf.DAGetPageCount(handle), 2);
        EXPECT_EQ(pdf.KeptStreamCount(), 1u);
        EXPECT_EQ(pdf.DACloseFile(handle), 1);
        EXPECT_EQ(pdf.KeptStreamCount(), 0u);
        EXPECT_NE(pdf.DAOpenFile(dir.ufile("held.pdf"), u""), 0);
        EXPECT_EQ(pdf.KeptStreamCount(), 1u);  // freed with the object
    }
    // A file that fails for another reason is not read through a shared stream.
    TStrictKit pdf;
    testing::WriteFile(dir.file("junk.pdf"), "not a pdf");
    EXPECT_EQ(pdf.LoadFromFile(dir.ufile("junk.pdf"), u""), 0);
    EXPECT_TRUE(pdf.LoadedPdf().empty());
    EXPECT_EQ(pdf.DAOpenFile(dir.ufile("junk.pdf"), u""), 0);
    EXPECT_EQ(pdf.KeptStreamCount(), 0u);
}

// The list "4,2,2" yields two pages: duplicates are dropped and pages keep document order. Each
// page keeps its 300 x 200 size and holds one picture and no text.
TEST(TxPDF, ExtractFilePagesAsPictures) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 4, 300, 200);
    TxPDF pdf;
    EXPECT_TRUE(pdf.ExtractFilePagesEx2(dir.ufile("src.pdf"), u"", dir.ufile("out.pdf"), u"4,2,2"));
    TxPDF check;
    ASSERT_EQ(check.LoadFromFile(dir.ufile("out.pdf"), u""), 1);
    EXPECT_EQ(check.PageCount(), 2);
    EXPECT_NEAR(check.PageWidth(), 300, 1);
    EXPECT_NEAR(check.PageHeight(), 200, 1);
    // Pictures only: no text is left to extract, and the pages come in document order.
    EXPECT_EQ(CommandOutput("pdftotext " + dir.file("out.pdf") + " - | tr -d ' \\n\\f'"), "");
    EXPECT_EQ(CommandOutput("pdfimages -list " + dir.file("out.pdf") + " | tail -n +3 | wc -l"),
              "2\n");
    EXPECT_EQ(CommandOutput("qpdf --check " + dir.file("out.pdf") + " >/dev/null 2>&1; echo $?"),
              "0\n");
}

TEST(TxPDF, ExtractFilePagesSavesInEveryCase) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 3, 300, 200);
    {
        // Page 2 is too large to render.
        TxPDF src;
        ASSERT_EQ(src.LoadFromFile(dir.ufile("src.pdf"), u""), 1);
        src.SelectPage(2);
        // A 14400-point MediaBox makes page 2 too large to render, so extraction has a failing
        // page to meet.
        src.SelectedPageObject().replaceKey("/MediaBox",
                                            QPDFObjectHandle::parse("[0 0 14400 14400]"));
        ASSERT_EQ(src.SaveToFile(dir.ufile("big.pdf")), 1);
    }
    TxPDF pdf;
    pdf.ExtractFilePagesEx2(dir.ufile("big.pdf"), u"", dir.ufile("out.pdf"), u"1-3");
    TxPDF check;
    ASSERT_EQ(check.LoadFromFile(dir.ufile("out.pdf"), u""), 1);
    // All three pages remain, but only two pictures: the page that failed stays in the file
    // without one.
    EXPECT_EQ(check.PageCount(), 3) << "the page that failed still leaves a page";
    EXPECT_EQ(CommandOutput("pdfimages -list " + dir.file("out.pdf") + " | tail -n +3 | wc -l"),
              "2\n");

    // No page listed: the file is still written.
    for (const char16_t* pages : {u"", u"7-9"}) {
        // Removed first so that the load below proves this call wrote the file, even for an empty
        // list or one wholly past the end.
        std::remove(dir.file("none.pdf").c_str());
        TxPDF none;
        none.ExtractFilePagesEx2(dir.ufile("src.pdf"), u"", dir.ufile("none.pdf"), pages);
        TxPDF written;
        EXPECT_EQ(written.LoadFromFile(dir.ufile("none.pdf"), u""), 1) << Utf16ToUtf8(pages);
    }
}

// PDFium is forced absent, so the kit flattens the shading pages and one log line names
// "pdfium-unavailable". The run time varies, which is why only the start of the line is compared.
// The sink is cleared before ForcedPdfium goes out of scope.
TEST(TxPDF, MakeNonSearchableKeepsPagesAndLogsTheEngine) {
    TempDir dir;
    testing::MakeShadingPdf(dir.file("shade.pdf"), 2);
    std::vector<String> lines;
    SetThreadEngineLogSink([&](StringView, StringView msg) { lines.emplace_back(msg); });
    testing::ForcedPdfium without(false);  // PDFium's own route is tested with the library
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir.ufile("shade.pdf"), u""), 1);
    pdf.MakeNonSearchable();
    SetThreadEngineLogSink({});
    EXPECT_EQ(pdf.PageCount(), 2);
    EXPECT_NEAR(pdf.PageWidth(), 200, 1);
    ASSERT_EQ(pdf.SaveToFile(dir.ufile("flat.pdf")), 1);
    // The gradient survives as a picture on both pages: left red, right blue.
    CommandOutput("pdftoppm -r 36 -png " + dir.file("flat.pdf") + " " + dir.file("flat"));
    for (const char* name : {"flat-1.png", "flat-2.png"}) {
        const Bitmap page = LoadImageFile(dir.ufile(name));
        // At 36 dpi the 200-point page is 100 pixels across, so x = 10 and x = 80 lie near its
        // left and right ends; the test reads bits 16 to 23 as red and the low byte as blue.
        const std::uint32_t left = page.Pixel(10, page.height - 30);
        const std::uint32_t right = page.Pixel(80, page.height - 30);
        EXPECT_GT((left >> 16) & 0xFF, 180u) << name;
        EXPECT_GT(right & 0xFF, 180u) << name;
    }
    ASSERT_EQ(lines.size(), 1u);
    const String expected_start =
        u"MakeNonSearchable: engine=debenu reason=pdfium-unavailable pages=1-2 ms=";
    EXPECT_EQ(lines[0].rfind(expected_start, 0), 0u) << Utf16ToUtf8(lines[0]);
}

// Flattening must remove all text while keeping its look: pdftotext finds nothing, qpdf accepts
// the file, and page 2 rendered at 72 dpi is 300 pixels wide.
TEST(TxPDF, MakeNonSearchableLeavesNoText) {
    TempDir dir;
    testing::MakeTextPdf(dir.file("text.pdf"), 2, 300, 200);
    ASSERT_NE(CommandOutput("pdftotext " + dir.file("text.pdf") + " -").find("Page 2"),
              std::string::npos);
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(dir.ufile("text.pdf"), u""), 1);
    pdf.MakeNonSearchable();
    ASSERT_EQ(pdf.SaveToFile(dir.ufile("flat.pdf")), 1);
    EXPECT_EQ(CommandOutput("pdftotext " + dir.file("flat.pdf") + " - | tr -d ' \\n\\f'"), "");
    EXPECT_EQ(CommandOutput("qpdf --check " + dir.file("flat.pdf") + " >/dev/null 2>&1; echo $?"),
              "0\n");
    // The text is still seen: dark pixels where "Page 2" was drawn.
    CommandOutput("pdftoppm -r 72 -f 2 -l 2 -png " + dir.file("flat.pdf") + " " + dir.file("flat"));
    const Bitmap page = LoadImageFile(dir.ufile("flat-2.png"));
    EXPECT_EQ(page.width, 300);
    int dark = 0;
    // The text is drawn at x = 72 with its baseline 100 points above the bottom of a 200-point
    // page, so rows 70 to 109 and columns 72 to 159 cover it; more than 50 pixels with a low byte
    // under 100 count as drawn text.
    for (int y = 70; y < 110; ++y)
        for (int x = 72; x < 160; ++x)
            dark += (page.Pixel(x, y) & 0xFF) < 100;
    EXPECT_GT(dark, 50);
}

// The first annotation's /Rect after normalising a page whose crop box starts at
// (50, 60) and that is turned by `rotate` degrees.
std::string RectAfterNormalize(int rotate, int options = 0) {
    // The annotation [100 100 200 220] less the crop box origin (50, 60) gives 50 40 150 160,
    // which the test below expects for an unturned page.
    TempDir dir;
    testing::MakeTextPdf(dir.file("src.pdf"), 1, 500, 600);
    TxPDF pdf;
    EXPECT_EQ(pdf.LoadFromFile(dir.ufile("src.pdf"), u""), 1);
    QPDFObjectHandle page = pdf.SelectedPageObject();
    page.replaceKey("/CropBox", QPDFObjectHandle::parse("[50 60 450 560]"));
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    // The annotation is made an indirect object so /Annots refers to it as a separate object.
    QPDFObjectHandle annot = pdf.SelectedQPDF().makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [100 100 200 220] >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({annot}));
    EXPECT_EQ(pdf.NormalizePage(options), 1);
    std::string rect;
    // Each /Rect number is cast to int and joined with single spaces, e.g. "50 40 150 160".
    for (QPDFObjectHandle v : pdf.SelectedPageObject()
                                  .getKey("/Annots")
                                  .getArrayItem(0)
                                  .getKey("/Rect")
                                  .getArrayAsVector())
        rect += (rect.empty() ? "" : " ") + std::to_string(static_cast<int>(v.getNumericValue()));
    return rect;
}

TEST(TxPDF, NormalizePageMovesTheAnnotationsWithTheContent) {
    EXPECT_EQ(RectAfterNormalize(0), "50 40 150 160");
    EXPECT_EQ(RectAfterNormalize(360), "50 40 150 160");
    // A turn of 360 is treated like 0, while a page turned by 90 keeps its annotation where it
    // was.
    EXPECT_EQ(RectAfterNormalize(90), "100 100 200 220");  // turned pages keep theirs
    // Asked to move them as well, the kit leaves them to the shift: moved once.
    EXPECT_EQ(RectAfterNormalize(0, kNormalizeMoveAnnotations), "50 40 150 160");
}

// Each call must give a new name ending in "_shading.pdf", so two copies made one after the other
// never share a file.
TEST(TxPDF, ShadingCopyNamesAreFresh) {
    const String a = TxPDF::ShadingCopyName(), b = TxPDF::ShadingCopyName();
    EXPECT_EQ(a.substr(a.size() - 12), u"_shading.pdf");
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tolvrek
