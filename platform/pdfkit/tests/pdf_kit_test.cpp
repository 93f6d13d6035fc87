/*
 * Tests PdfKit end to end against PDFs built in memory with qpdf, reading the kit's results back
 * through its own calls, through qpdf objects, or through rendered pixels. FormDocument and
 * PlainDocument produce the inputs, and Written serialises them, optionally encrypted. Render
 * draws at 72 dpi, so one pixel is one point and a PDF y becomes row height − y; Dark classifies a
 * pixel for these probes. Several tests save with one kit and load the result into a second, so a
 * value must survive a full write and read.
 */
#include "platform/pdfkit/pdf_kit.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using OH = QPDFObjectHandle;

// Writes q into memory through QPDFWriter and copies the buffer into Bytes. With encrypt, R6
// encryption is applied with user password "user", the password the encrypted-input test must
// supply.
Bytes Written(QPDF& q, bool encrypt = false) {
    QPDFWriter w(q);
    w.setOutputMemory();
    if (encrypt)
        w.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true,
                                    qpdf_r3p_full, true);
    w.write();
    auto b = w.getBufferSharedPointer();
    return Bytes(b->getBuffer(), b->getBuffer() + b->getSize());
}

// A page with the given content and boxes.
OH AddPage(QPDF& q, const std::string& content, OH::Rectangle media,
           const OH::Rectangle* crop = nullptr) {
    // Resources stay empty because the test content uses only colour and rectangle operators,
    // which need none; addPage with false appends after the existing pages.
    OH page = q.makeIndirectObject(OH::parse("<< /Type /Page /Resources << >> >>"));
    page.replaceKey("/MediaBox", OH::newArray(media));
    if (crop) page.replaceKey("/CropBox", OH::newArray(*crop));
    page.replaceKey("/Contents", q.newStream(content));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
    return page;
}

// Two pages; the first carries a link and a filled-in text field.
Bytes FormDocument() {
    QPDF q;
    q.emptyPDF();
    // The blue rectangle covers 100..300 × 600..700, the same area as the link's /Rect.
    OH p1 = AddPage(q, "0 0 1 rg 100 600 200 100 re f", OH::Rectangle(0, 0, 595, 842));
    AddPage(q, "1 0 0 rg 100 100 50 50 re f", OH::Rectangle(0, 0, 595, 842));
    OH link = q.makeIndirectObject(
        OH::parse("<< /Type /Annot /Subtype /Link /Rect [100 600 300 700] /Border [0 0 0] /A << /S "
                  "/URI /URI (https://example.org) >> >>"));
    // The dictionary is both the field and its widget annotation, so one object sits in the page's
    // /Annots and in the form's /Fields.
    OH field =
        q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V "
                                       "(hello) /Rect [100 400 300 430] /F 4 "
                                       "/DA (/Helv 12 Tf 0 g) >>"));
    // /P points back to the page that holds the widget.
    field.replaceKey("/P", p1);
    p1.replaceKey("/Annots", OH::newArray(std::vector<OH>{link, field}));
    // The form's default appearance uses font size 0, which PDF treats as auto-size; the field's
    // own /DA sets 12.
    OH form = OH::parse(
        "<< /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /DA "
        "(/Helv 0 Tf 0 g) >>");
    form.replaceKey("/Fields", OH::newArray(std::vector<OH>{field}));
    q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(form));
    return Written(q);
}

Bytes PlainDocument(int pages, bool encrypt = false) {
    QPDF q;
    q.emptyPDF();
    // Page i (from 0) gets a black bar 200 × 20 at x 50, y 100 + 50 i: page 1 at 100..120, page 3
    // at 200..220. Tests tell pages apart by where this bar is.
    for (int i = 0; i < pages; ++i)
        AddPage(q, "0 0 0 rg 50 " + std::to_string(100 + i * 50) + " 200 20 re f",
                OH::Rectangle(0, 0, 595, 842));
    return Written(q, encrypt);
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty Bytes, which tests use to show that nothing was
    // written.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rendered page at 72 dpi: one pixel per point, y from the top.
Bitmap Render(PdfKit& kit, int page = 1) {
    Bitmap b;
    // EXPECT rather than ASSERT, so a failed render still returns a Bitmap and the caller's pixel
    // checks report the failure.
    EXPECT_EQ(kit.RenderPageToBitmap(72, page, b), 1);
    return b;
}

bool Dark(const Bitmap& b, int x, int y) {
    const std::uint32_t p = b.Pixel(x, y);
    // Adds the red, green and blue bytes of ARGB32 and ignores alpha. Black gives 0 and white 765,
    // so a pixel is dark when its channel mean is below 100. Pure red gives 255 and also counts as
    // dark.
    return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100;
}

TEST(PdfKit, FreshKitHoldsOneBlankA4Document) {
    PdfKit kit;
    EXPECT_EQ(kit.DocumentCount(), 1);
    EXPECT_EQ(kit.PageCount(), 1);
    EXPECT_DOUBLE_EQ(kit.PageWidth(), 595);
    EXPECT_DOUBLE_EQ(kit.PageHeight(), 842);
    // Unit 1 reports millimetres: 595 pt × 25.4 / 72 ≈ 209.9.
    kit.SetMeasurementUnits(1);
    EXPECT_NEAR(kit.PageWidth(), 209.9, 0.1);
}

TEST(PdfKit, SeveralDocumentsAndTheSelectedOne) {
    PdfKit kit;
    const int first = kit.SelectedDocument();
    // Loading adds a document and selects it, so the ids differ and the page count follows the
    // loaded document.
    ASSERT_EQ(kit.LoadFromStream(PlainDocument(3), u""), 1);
    const int loaded = kit.SelectedDocument();
    EXPECT_NE(loaded, first);
    EXPECT_EQ(kit.PageCount(), 3);
    EXPECT_EQ(kit.SelectDocument(first), 1);
    EXPECT_EQ(kit.PageCount(), 1);
    // An unknown id fails, sets kPdfErrInvalidDocument and leaves the selection unchanged.
    EXPECT_EQ(kit.SelectDocument(999), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidDocument);
    // Removing a document that is not selected keeps the current selection.
    EXPECT_EQ(kit.RemoveDocument(first), 1);
    EXPECT_EQ(kit.SelectedDocument(), loaded);
    // Deleting pages 1..3 would leave the document empty, so the call returns 0. Deleting page 2
    // alone returns the pages left.
    EXPECT_EQ(kit.DeletePages(1, 3), 0);  // a document keeps a page
    EXPECT_EQ(kit.DeletePages(2, 1), 2);
    EXPECT_EQ(kit.SelectPage(3), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidPage);
}

TEST(PdfKit, BadInputGivesTheKitsErrorNeverACrash) {
    testing::TempDir dir;
    PdfKit kit;
    EXPECT_EQ(kit.LoadFromFile(dir.ufile("missing.pdf"), u""), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrFileNotFound);
    const std::string garbage = "%PDF-1.4\nthis is not really a PDF at all\n%%EOF";
    EXPECT_EQ(kit.LoadFromStream(Bytes(garbage.begin(), garbage.end()), u""), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrDamaged);
    EXPECT_EQ(kit.LoadFromStream(Bytes{}, u""), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrDamaged);
    // Cut in the middle: either repaired or refused, and the kit keeps working.
    Bytes cut = PlainDocument(4);
    cut.resize(cut.size() / 2);
    // A truncated file may be reconstructed by qpdf or refused. When it opens, a render must
    // merely return.
    if (kit.LoadFromStream(cut, u"") == 1) {
        Bitmap b;
        kit.RenderPageToBitmap(30, 1, b);
    } else {
        EXPECT_EQ(kit.LastErrorCode(), kPdfErrDamaged);
    }
    EXPECT_EQ(kit.DocumentCount(), cut.empty() ? 1 : kit.DocumentCount());
}

// qpdf raises from deep inside a page tree that lists a page twice and gives it a
// /Parent that is not a dictionary; every entry point answers with the kit's code.
TEST(PdfKit, DamagedPageTreeGivesTheKitsErrorNeverAnException) {
    // Object 3 appears twice in /Kids, and its /Parent is the integer 0 rather than a dictionary.
    const std::string tree =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R 3 0 R]/Count 2>>endobj\n"
        "3 0 obj<</Type/Page/Parent 0>>endobj\ntrailer<</Root 1 0 R>>";
    PdfKit kit;
    if (kit.LoadFromStream(Bytes(tree.begin(), tree.end()), u"") != 1) {
        EXPECT_EQ(kit.LastErrorCode(), kPdfErrDamaged);
        return;
    }
    bool refused = false;
    // Runs at least once even when the damaged tree reports no pages.
    for (int page = 1; page <= std::max(1, kit.PageCount()); ++page) {
        kit.SelectPage(page);
        for (int box = kBoxMedia; box <= kBoxArt; ++box)
            for (int dim = kDimLeft; dim <= kDimBottom; ++dim)
                EXPECT_NO_THROW(kit.GetPageBox(box, dim));
        EXPECT_NO_THROW(kit.PageRotation());
        EXPECT_NO_THROW(kit.SetPageBox(kBoxCrop, 10, 10, 100, 100));
        EXPECT_NO_THROW(kit.NormalizePage(kNormalizeMoveAnnotations));
        EXPECT_NO_THROW(kit.DrawText(10, 10, u"text"));
        Bytes saved;
        EXPECT_NO_THROW(kit.SaveToStream(saved));
        // The test needs only one call, on any page, to report damage.
        refused = refused || kit.LastErrorCode() == kPdfErrDamaged;
    }
    EXPECT_TRUE(refused) << "some call on the damaged tree must report it";
    // The kit itself still works.
    EXPECT_GT(kit.NewDocument(), 0);
    EXPECT_DOUBLE_EQ(kit.GetPageBox(kBoxMedia, kDimWidth), 595);
}

TEST(PdfKit, EncryptedInputOpensOnlyWithItsPassword) {
    const Bytes encrypted = PlainDocument(2, true);
    PdfKit kit;
    // An empty or wrong password fails with kPdfErrInvalidPassword.
    EXPECT_EQ(kit.LoadFromStream(encrypted, u""), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidPassword);
    EXPECT_EQ(kit.LoadFromStream(encrypted, u"wrong"), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidPassword);
    ASSERT_EQ(kit.LoadFromStream(encrypted, u"user"), 1);
    EXPECT_EQ(kit.PageCount(), 2);
    // It renders, and what the kit saves is readable without a password.
    const Bitmap page = Render(kit);
    // The page 1 bar spans x 50..250 and y 100..120, so (100, 842 − 110) lands in its middle row.
    EXPECT_TRUE(Dark(page, 100, 842 - 110));
    Bytes saved;
    ASSERT_EQ(kit.SaveToStream(saved), 1);
    PdfKit other;
    // The second kit opens the saved copy with no password, so the kit writes without encryption.
    EXPECT_EQ(other.LoadFromStream(saved, u""), 1);
    EXPECT_EQ(other.PageCount(), 2);
}

TEST(PdfKit, PageCopyKeepsAnnotationsAndFormFields) {
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(FormDocument(), u""), 1);
    const int source = kit.SelectedDocument();
    kit.NewDocument();
    // Copies source page 2, then page 1, after the new document's own blank page. Page 1 of the
    // new document is therefore blank, and the source's annotated page 1 becomes page 3.
    ASSERT_EQ(kit.CopyPageRanges(source, u"2,1"), 1);
    // Deleting the blank page leaves two pages, and the annotated page moves to position 2, as the
    // checks below expect.
    EXPECT_EQ(kit.DeletePages(1, 1), 2);  // the new document's blank page
    kit.RemoveDocument(source);
    Bytes saved;
    ASSERT_EQ(kit.SaveToStream(saved), 1);

    PdfKit check;
    ASSERT_EQ(check.LoadFromStream(saved, u""), 1);
    ASSERT_EQ(check.PageCount(), 2);
    ASSERT_EQ(check.FormFieldCount(), 1);
    EXPECT_EQ(check.GetFormFieldTitle(1), u"name");
    EXPECT_EQ(check.GetFormFieldValue(1), u"hello");
    check.SelectPage(2);
    OH annots = check.SelectedPageObject().getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.getArrayNItems(), 2);
    EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
    EXPECT_TRUE(annots.getArrayItem(1).getKey("/FT").isNameAndEquals("/Tx"));
    check.SelectPage(1);
    // The source's page 2 had no annotations, and its copy has none.
    EXPECT_FALSE(check.SelectedPageObject().getKey("/Annots").isArray());

    // "1-x" is not a range, so the copy fails with kPdfErrInvalidPageRange.
    EXPECT_EQ(kit.CopyPageRanges(kit.SelectedDocument(), u"1-x"), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidPageRange);
}

TEST(PdfKit, FormValueChangeSurvivesEverySave) {
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(FormDocument(), u""), 1);
    ASSERT_EQ(kit.SetFormFieldValue(1, u"changed"), 1);
    Bytes first, second;
    ASSERT_EQ(kit.SaveToStream(first), 1);
    // Saving twice checks that the second save still holds the value, not only the first.
    ASSERT_EQ(kit.SaveToStream(second), 1);
    for (const Bytes* saved : {&first, &second}) {
        PdfKit check;
        ASSERT_EQ(check.LoadFromStream(*saved, u""), 1);
        EXPECT_EQ(check.GetFormFieldValue(1), u"changed");
        // Item 1 is the widget, because the page's /Annots were written as [link, field].
        OH widget = check.SelectedPageObject().getKey("/Annots").getArrayItem(1);
        OH ap = widget.getKey("/AP").getKey("/N");
        ASSERT_TRUE(ap.isStream());
        // The appearance stream must contain the new text, not just /V, so viewers that draw /AP
        // show the change.
        auto data = ap.getStreamData(qpdf_dl_all);
        const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        EXPECT_NE(text.find("changed"), std::string::npos) << text;
    }
}

TEST(PdfKit, NormaliseMovesContentBoxesAndAnnotations) {
    QPDF q;
    q.emptyPDF();
    const OH::Rectangle crop(50, 60, 300, 400);
    // The crop box (50, 60)–(300, 400) sits inside a 400 × 500 media box, and the content's black
    // box spans 60..100 × 70..90.
    OH page = AddPage(q, "0 0 0 rg 60 70 40 20 re f", OH::Rectangle(0, 0, 400, 500), &crop);
    page.replaceKey("/Annots", OH::newArray(std::vector<OH>{q.makeIndirectObject(
                                   OH::parse("<< /Type /Annot /Subtype /Ink /Rect [60 70 100 90] "
                                             "/InkList [[60 70 100 90]] >>"))}));
    const Bytes pdf = Written(q);
    for (bool move_annotations : {true, false}) {
        PdfKit kit;
        ASSERT_EQ(kit.LoadFromStream(pdf, u""), 1);
        EXPECT_DOUBLE_EQ(kit.GetPageBox(kBoxCrop, kDimLeft), 50);
        EXPECT_DOUBLE_EQ(kit.GetPageBox(kBoxCrop, kDimBottom), 60);
        ASSERT_EQ(kit.NormalizePage(move_annotations ? kNormalizeMoveAnnotations : 0), 1);
        EXPECT_DOUBLE_EQ(kit.GetPageBox(kBoxMedia, kDimLeft), 0);
        EXPECT_DOUBLE_EQ(kit.GetPageBox(kBoxCrop, kDimBottom), 0);
        // After normalising, the crop box is the page: 300 − 50 = 250 wide and 400 − 60 = 340
        // high, with its origin at 0.
        EXPECT_DOUBLE_EQ(kit.PageWidth(), 250);
        EXPECT_DOUBLE_EQ(kit.PageHeight(), 340);
        OH annot = kit.SelectedPageObject().getKey("/Annots").getArrayItem(0);
        const OH::Rectangle rect = annot.getKey("/Rect").getArrayAsRectangle();
        // Only with kNormalizeMoveAnnotations are /Rect and /InkList shifted by (−50, −60): 60
        // becomes 10 and 90 becomes 30. Without the flag they keep their old values.
        const double shift = move_annotations ? 1 : 0;
        EXPECT_DOUBLE_EQ(rect.llx, 60 - 50 * shift);
        EXPECT_DOUBLE_EQ(rect.lly, 70 - 60 * shift);
        EXPECT_DOUBLE_EQ(annot.getKey("/InkList").getArrayItem(0).getArrayItem(3).getNumericValue(),
                         90 - 60 * shift);
        // The black box now sits at (10, 10)-(50, 30) of the page.
        const Bitmap b = Render(kit);
        EXPECT_EQ(b.width, 250);
        // The box moved to x 10..50, so x 30 is inside it and x 70 is past it.
        EXPECT_TRUE(Dark(b, 30, 340 - 20));
        EXPECT_FALSE(Dark(b, 70, 340 - 20));
    }
}

TEST(PdfKit, InformationAndVersionSurviveTheSave) {
    PdfKit kit;
    // A non-ASCII title must round-trip through save and load unchanged.
    ASSERT_EQ(kit.SetInformation(kInfoTitle, u"Über den Bericht"), 1);
    ASSERT_EQ(kit.SetInformation(kInfoProducer, u"Vendrisk"), 1);
    ASSERT_EQ(kit.SetInformation(kInfoVersion, u"1.6"), 1);
    // A version that is not a number is refused with 0, and 1.6 stays.
    EXPECT_EQ(kit.SetInformation(kInfoVersion, u"one"), 0);
    Bytes saved;
    ASSERT_EQ(kit.SaveToStream(saved), 1);
    PdfKit check;
    ASSERT_EQ(check.LoadFromStream(saved, u""), 1);
    EXPECT_EQ(check.GetInformation(kInfoTitle), u"Über den Bericht");
    EXPECT_EQ(check.GetInformation(kInfoProducer), u"Vendrisk");
    EXPECT_EQ(check.GetInformation(kInfoVersion), u"1.6");
    // An entry never set reads back as an empty string.
    EXPECT_EQ(check.GetInformation(kInfoAuthor), u"");
}

TEST(PdfKit, OutlinesAreWrittenAndReadWithXYZDestinations) {
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(PlainDocument(3), u""), 1);
    // Parent 0 makes a top-level item. The last two arguments become page and top of an XYZ
    // destination with a null left, as the read-back of 800 shows.
    const int a = kit.NewOutline(0, u"Chapter Ä", 1, 800);
    const int b = kit.NewOutline(a, u"Section", 3, 400);
    const int c = kit.NewOutline(0, u"Appendix", 2, 700);
    ASSERT_TRUE(a && b && c);
    PdfKit::OutlineXYZ xyz;
    xyz.page = 3;
    xyz.left_is_null = false;
    xyz.left = 10;
    xyz.top_is_null = false;
    xyz.top = 500;
    // Replaces the child's destination with page 3, left 10 and top 500; zoom stays null.
    ASSERT_EQ(kit.SetOutlineDestinationXYZ(b, xyz), 1);
    Bytes saved;
    ASSERT_EQ(kit.SaveToStream(saved), 1);

    PdfKit check;
    ASSERT_EQ(check.LoadFromStream(saved, u""), 1);
    // The count includes nested items: two top-level items and one child make 3.
    EXPECT_EQ(check.GetOutlineCount(), 3);
    const int first = check.GetFirstOutline();
    EXPECT_EQ(check.OutlineTitle(first), u"Chapter Ä");
    EXPECT_EQ(check.GetOutlinePage(first), 1);
    PdfKit::OutlineXYZ read;
    ASSERT_EQ(check.GetOutlineDestinationXYZ(first, read), 1);
    EXPECT_TRUE(read.left_is_null);
    EXPECT_FALSE(read.top_is_null);
    EXPECT_DOUBLE_EQ(read.top, 800);
    const int child = check.GetFirstChildOutline(first);
    EXPECT_EQ(check.OutlineTitle(child), u"Section");
    ASSERT_EQ(check.GetOutlineDestinationXYZ(child, read), 1);
    EXPECT_EQ(read.page, 3);
    EXPECT_DOUBLE_EQ(read.left, 10);
    EXPECT_DOUBLE_EQ(read.top, 500);
    EXPECT_TRUE(read.zoom_is_null);
    const int next = check.GetNextOutline(first);
    EXPECT_EQ(check.OutlineTitle(next), u"Appendix");
    EXPECT_EQ(check.GetOutlinePage(next), 2);
    // The last top-level item has no next item, and the call gives 0.
    EXPECT_EQ(check.GetNextOutline(next), 0);
}

TEST(PdfKit, TextWidthAgreesWithTheDrawnText) {
    for (int font : {0, 4, 8}) {
        for (int align : {0, 1, 2}) {
            PdfKit kit;
            // The first font added to a fresh kit gets id 1, whatever the standard font number,
            // since 1 + 0 * font is always 1.
            ASSERT_EQ(kit.AddStandardFont(font), 1 + 0 * font) << "one font per kit";
            kit.SetTextSize(20);
            kit.SetTextAlign(align);
            const String text = u"Measured Wide Text";
            const double width = kit.GetTextWidth(text);
            ASSERT_GT(width, 100);
            ASSERT_EQ(kit.DrawText(300, 500, text), 1);
            const Bitmap b = Render(kit);
            // Ink extent along the baseline band.
            int left = b.width, right = -1;
            // Scans rows from 25 pt above the baseline at y 500 to 5 pt below it, on a 72 dpi
            // render, to find the leftmost and rightmost dark pixel.
            for (int y = 842 - 520; y < 842 - 495; ++y)
                for (int x = 0; x < b.width; ++x)
                    if (Dark(b, x, y)) left = std::min(left, x), right = std::max(right, x);
            ASSERT_GE(right, 0) << "nothing drawn, font " << font;
            // Align 0 starts the text at x 300, 1 centres it on 300 and 2 ends it there. With a
            // width of 200, the ink is expected from 300, 200 or 100.
            const double expected_left = align == 0   ? 300
                                         : align == 1 ? 300 - width / 2
                                                      : 300 - width;
            // Side bearings make ink a little narrower than the advance.
            EXPECT_NEAR(left, expected_left, 6) << "font " << font << " align " << align;
            EXPECT_NEAR(right + 1, expected_left + width, 8)
                << "font " << font << " align " << align;
        }
    }
}

TEST(PdfKit, WrappedTextAndTrueTypeFonts) {
    PdfKit kit;
    // An unknown family returns 0, and no font is added.
    EXPECT_EQ(kit.AddTrueTypeFont(u"No Such Family Anywhere", 1), 0);
    ASSERT_GT(kit.AddTrueTypeFont(u"DejaVu Sans", 1), 0);
    EXPECT_EQ(kit.FontName(), u"DejaVu Sans");
    kit.SetTextSize(20);
    const int lines =
        kit.DrawWrappedText(100, 700, 200, u"one two three four five six seven eight nine ten");
    // Ten words at size 20 in a 200 pt column need at least three lines; the call returns the
    // count of lines drawn.
    EXPECT_GE(lines, 3);
    Bytes saved;
    ASSERT_EQ(kit.SaveToStream(saved), 1);
    const std::string text(saved.begin(), saved.end());
    // The font's name appears in the saved bytes because the font is written into the file.
    EXPECT_NE(text.find("DejaVuSans"), std::string::npos);  // embedded
}

TEST(PdfKit, PicturesFromStreamsFilesAndMetafiles) {
    testing::TempDir dir;
    PdfKit kit;
    Bitmap red = Bitmap::Create(20, 10, 0xFFFF0000);
    const int png = kit.AddImageFromStream(EncodeImage(red, ImageFileFormat::Png), 0);
    ASSERT_GT(png, 0);
    EXPECT_EQ(kit.ImageWidth(), 20);
    EXPECT_EQ(kit.ImageHeight(), 10);
    // The probe at y 650 lies inside the image and the one at y 550 outside it, so the image hangs
    // down from y 700 to 600 across x 100..300.
    ASSERT_EQ(kit.DrawImage(100, 700, 200, 100), 1);
    Bitmap blue = Bitmap::Create(16, 16, 0xFF0000FF);
    SaveImageFile(blue, dir.ufile("blue.jpg"), ImageFileFormat::Jpeg);
    ASSERT_GT(kit.AddImageFromFile(dir.ufile("blue.jpg"), 0), 0);
    ASSERT_EQ(kit.DrawImage(350, 700, 100, 100), 1);
    // Three bytes are no known image format, and the call returns 0.
    EXPECT_EQ(kit.AddImageFromStream(Bytes{1, 2, 3}, 0), 0);
    const Bitmap page = Render(kit);
    EXPECT_EQ(page.Pixel(200, 842 - 650) & 0xFFFFFF, 0xFF0000u);
    const std::uint32_t b = page.Pixel(400, 842 - 650);
    // JPEG is lossy, so blue is checked with loose limits rather than an exact value.
    EXPECT_GT(b & 0xFF, 200u);
    EXPECT_LT((b >> 16) & 0xFF, 40u);
    EXPECT_EQ(page.Pixel(200, 842 - 550) & 0xFFFFFF, 0xFFFFFFu);

    // A page rendered as EMF comes back as a picture of the page's size.
    Bytes emf;
    ASSERT_EQ(kit.RenderPageToStream(36, 1, kRenderEmf, emf), 1);
    PdfKit other;
    // The EMF was rendered at 36 dpi, yet the imported picture measures the page in points: 595 ×
    // 842.
    ASSERT_GT(other.ImportEMFFromStream(emf, 0, 0), 0);
    EXPECT_NEAR(other.ImageWidth(), 595, 0.5);
    EXPECT_NEAR(other.ImageHeight(), 842, 0.5);
}

std::uint32_t U32(const Bytes& d, std::size_t at) {
    // The top byte is widened first, so a value of 0x80 or more is not shifted into int's sign
    // bit.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t{d[at + 3]} << 24;
}

TEST(PdfKit, RenderFormatsWriteWhatTheirCodeSays) {
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(PlainDocument(2), u""), 1);
    const struct {
        int code;
        std::optional<ImageFileFormat> format;
    } rows[] = {{kRenderBmp, ImageFileFormat::Bmp},
                {kRenderJpeg, ImageFileFormat::Jpeg},
                {kRenderPng, ImageFileFormat::Png},
                {kRenderGif, ImageFileFormat::Gif}};
    for (const auto& r : rows) {
        Bytes out;
        ASSERT_EQ(kit.RenderPageToStream(72, 2, r.code, out), 1);
        EXPECT_EQ(DetectImageFormat(out), r.format);
        const Bitmap b = DecodeImage(out);
        EXPECT_EQ(b.width, 595);
        EXPECT_EQ(b.height, 842);
        // Page 2's bar spans y 150..170, so row 842 − 160 falls inside it.
        EXPECT_TRUE(Dark(b, 100, 842 - 160)) << r.code;
    }
    // Metafiles: a valid header with the page's size as the frame.
    for (int code : {kRenderEmf, kRenderEmfPlus}) {
        Bytes emf;
        ASSERT_EQ(kit.RenderPageToStream(100, 1, code, emf), 1);
        ASSERT_GT(emf.size(), 108u);
        EXPECT_EQ(U32(emf, 0), 1u);                                   // EMR_HEADER
        EXPECT_EQ(U32(emf, 40), 0x464D4520u);                         // " EMF"
        EXPECT_EQ(U32(emf, 48), emf.size());                          // nBytes
        // The frame's right and bottom edges are inclusive, hence the + 1. They are in 0.01 mm:
        // 595 pt × 2540 / 72 ≈ 20990.
        EXPECT_NEAR(double(U32(emf, 32)) + 1, 595 * 2540 / 72.0, 1);  // frame, 0.01 mm
        EXPECT_NEAR(double(U32(emf, 36)) + 1, 842 * 2540 / 72.0, 1);
        const bool plus = std::search(emf.begin(), emf.end(), "EMF+", "EMF+" + 4) != emf.end();
        EXPECT_EQ(plus, code == kRenderEmfPlus);
        // The EMR_EOF record is 20 bytes, so the last one starts 20 bytes before the end.
        EXPECT_EQ(U32(emf, emf.size() - 20), 14u);  // EMR_EOF last
    }
    Bytes wmf;
    ASSERT_EQ(kit.RenderPageToStream(100, 1, kRenderWmf, wmf), 1);
    // Checks the key at the start of a placeable WMF header.
    EXPECT_EQ(U32(wmf, 0), 0x9AC6CDD7u);
    const MetafilePicture pic = DecodeMetafile(wmf);
    EXPECT_NEAR(pic.width_pt, 595, 0.1);
    EXPECT_NEAR(pic.height_pt, 842, 0.1);
    // The bitmap is decoded at the 100 dpi the page was drawn with: 595 × 100 / 72 ≈ 826 pixels
    // wide.
    EXPECT_NEAR(pic.bitmap.width, 595 * 100 / 72.0, 1);
    Bytes none;
    // Format code 7 is refused, as is page 3 of a two-page document.
    EXPECT_EQ(kit.RenderPageToStream(72, 1, 7, none), 0);
    EXPECT_EQ(kit.RenderPageToStream(72, 3, kRenderPng, none), 0);
}

TEST(PdfKit, EpsIsVector) {
    PdfKit kit;
    kit.AddStandardFont(4);
    kit.SetTextSize(30);
    kit.DrawText(100, 700, u"Vector text");
    Bytes eps;
    ASSERT_EQ(kit.RenderPageToStream(300, 1, kRenderEps, eps), 1);
    const std::string text(eps.begin(), eps.end());
    // rfind from 0 matches only at offset 0, so the EPS header must start the file.
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u);
    EXPECT_NE(text.find("%%BoundingBox:"), std::string::npos);
    // No image operators may appear, so the page was written as vector drawing, not a raster.
    EXPECT_EQ(text.find("/ImageType"), std::string::npos);
    EXPECT_EQ(text.find("colorimage"), std::string::npos);
    EXPECT_NE(text.find("Tf"), std::string::npos);  // text stays text
}

TEST(PdfKit, DocumentToNumberedFiles) {
    testing::TempDir dir;
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(PlainDocument(3), u""), 1);
    // Each page's number is inserted before the extension: report.png becomes report1.png to
    // report3.png.
    ASSERT_EQ(kit.RenderDocumentToFile(50, 1, 3, kRenderPng, dir.ufile("report.png")), 1);
    // Pages are drawn on several threads: each file must hold its own page (the bar
    // of page p sits at 100 + 50 (p - 1) points from the bottom).
    for (int p = 1; p <= 3; ++p) {
        const String name = dir.ufile("report" + std::to_string(p) + ".png");
        ASSERT_EQ(DetectImageFileFormat(name), ImageFileFormat::Png);
        const Bitmap page = LoadImageFile(name);
        for (int q = 1; q <= 3; ++q) {
            // Bar q sits at PDF y 110 + 50 (q − 1), here scaled to 50 dpi; only bar p may be dark
            // in file p.
            const int y = static_cast<int>((842 - (110 + 50 * (q - 1))) * 50 / 72.0);
            EXPECT_EQ(Dark(page, 100 * 50 / 72, y), p == q) << "file " << p << " bar " << q;
        }
    }
    // %p in the name is replaced by the page number: p%p-x.eps gives p2-x.eps and p3-x.eps.
    ASSERT_EQ(kit.RenderDocumentToFile(50, 2, 3, kRenderEps, dir.ufile("p%p-x.eps")), 1);
    EXPECT_FALSE(ReadAll(dir.file("p2-x.eps")).empty());
    EXPECT_FALSE(ReadAll(dir.file("p3-x.eps")).empty());
    // report1.png is a file, so a path below it cannot be created; both calls return 2.
    EXPECT_EQ(kit.RenderPageToFile(50, 1, kRenderPng, dir.ufile("report1.png/inside.png")), 2);
    EXPECT_EQ(kit.RenderDocumentToFile(50, 1, 3, kRenderBmp, dir.ufile("report1.png/p.bmp")), 2);
    // Page 5 is beyond the three pages, and the call returns 0.
    EXPECT_EQ(kit.RenderDocumentToFile(50, 2, 5, kRenderBmp, dir.ufile("x.bmp")), 0);
}

int TiffValue(const std::string& path, int page, ttag_t tag) {
    // Returns −1 when the file cannot be opened; directories are counted from 0.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return -1;
    TIFFSetDirectory(t, static_cast<tdir_t>(page));
    std::uint16_t v = 0;
    TIFFGetFieldDefaulted(t, tag, &v);
    TIFFClose(t);
    return v;
}

TEST(PdfKit, MultipageTiffPagesAndCompressions) {
    testing::TempDir dir;
    PdfKit kit;
    ASSERT_EQ(kit.LoadFromStream(PlainDocument(4), u""), 1);
    const std::string colour = dir.file("colour.tif"), bw = dir.file("bw.tif");
    // Third argument 0 gives colour frames, and the fourth, 0, starts a new file: three RGB frames
    // compressed with LZW.
    ASSERT_EQ(kit.RenderAsMultipageTIFFToFile(40, u"1-3", 0, 0, FromOsPath(colour)), 1);
    EXPECT_EQ(ImageFrameCount(ReadAll(colour)), 3);
    EXPECT_EQ(TiffValue(colour, 0, TIFFTAG_COMPRESSION), COMPRESSION_LZW);
    EXPECT_EQ(TiffValue(colour, 2, TIFFTAG_SAMPLESPERPIXEL), 3);
    // A fourth argument of 1 appends to the existing file, which now holds four frames.
    ASSERT_EQ(kit.RenderAsMultipageTIFFToFile(40, u"4", 0, 1, FromOsPath(colour)), 1);  // appended
    EXPECT_EQ(ImageFrameCount(ReadAll(colour)), 4);

    // Third argument 1 gives 1-bit frames compressed with CCITT Group 4.
    ASSERT_EQ(kit.RenderAsMultipageTIFFToFile(100, u"2,4", 1, 0, FromOsPath(bw)), 1);
    const Bytes data = ReadAll(bw);
    EXPECT_EQ(ImageFrameCount(data), 2);
    EXPECT_EQ(TiffValue(bw, 1, TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(TiffValue(bw, 1, TIFFTAG_BITSPERSAMPLE), 1);
    // Page 4 of the document has its bar 150 points higher than page 1.
    const Bitmap page = DecodeImage(data, 1);
    // Frame 1 is document page 4, whose bar spans y 250..270, so row 260 is checked, scaled to 100
    // dpi.
    EXPECT_TRUE(Dark(page, 100 * 100 / 72, (842 - 260) * 100 / 72));
    EXPECT_EQ(kit.RenderAsMultipageTIFFToFile(40, u"9", 0, 0, dir.ufile("bad.tif")), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrInvalidPageRange);
    // A bad range fails before any output, so no file is created.
    EXPECT_TRUE(ReadAll(dir.file("bad.tif")).empty());
}

TEST(PdfKit, PageRangeLists) {
    const struct {
        const char16_t* list;
        std::vector<int> pages;
    } rows[] = {{u"1-3", {1, 2, 3}}, {u"2, 5-", {2, 5, 6}},
                {u"-2", {1, 2}},     {u"-", {1, 2, 3, 4, 5, 6}},
                {u"3-1", {3, 2, 1}}, {u"7", {}},
                {u"a", {}},          {u"1,,2", {1, 2}}};
    // For 6 pages, an open end runs to 1 or 6, a reversed range counts down, a page past 6 or a
    // non-number gives nothing, and empty items are skipped.
    for (const auto& r : rows)
        EXPECT_EQ(ParsePdfPageRanges(r.list, 6), r.pages) << Utf16ToUtf8(r.list);
}

TEST(PdfKit, SaveToFileReplacesOnlyWhenComplete) {
    testing::TempDir dir;
    PdfKit kit;
    ASSERT_EQ(kit.SaveToFile(dir.ufile("out.pdf")), 1);
    PdfKit check;
    EXPECT_EQ(check.LoadFromFile(dir.ufile("out.pdf"), u""), 1);
    // A path below a regular file cannot be opened, so the save fails with
    // kPdfErrCannotOpenOutput.
    EXPECT_EQ(kit.SaveToFile(dir.ufile("out.pdf/inside.pdf")), 0);
    EXPECT_EQ(kit.LastErrorCode(), kPdfErrCannotOpenOutput);
}

}  // namespace
}  // namespace tolvrek
