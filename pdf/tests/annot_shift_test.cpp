/*
 * Tests ShiftPageAnnotations on PDFs built by the fixtures. They cover which annotations and which
 * coordinate keys move by the given offsets, that offsets follow the kit's measurement units, that
 * only the selected page changes, and that a moved widget makes the kit reload the form. Every
 * result is checked by saving the kit and reading the file back with QPDF.
 */
#include "pdf/annot_shift.h"

#include <gtest/gtest.h>

#include "platform/pdfkit/qpdf_headers.h"

#include <vector>

#include "pdf/tests/pdf_fixtures.h"
#include "platform/pdfkit/pdf_kit.h"

namespace tolvrek {
namespace {

using testing::FixturePage;
using testing::MakePdf;

// A kit holding the document, page 1 selected.
void Load(PdfKit& kit, const std::vector<FixturePage>& pages) {
    const std::string pdf = MakePdf(pages);
    ASSERT_EQ(kit.LoadFromStream(Bytes(pdf.begin(), pdf.end()), u""), 1);
}

// The numbers of one key of annotation `index` on the saved document's page, read
// back after a save, so that what is checked is what a reader of the file sees.
// Non-numbers come back as -999.
std::vector<double> Saved(PdfKit& kit, int index, const char* key, int ink_path = -1) {
    Bytes out;
    EXPECT_EQ(kit.SaveToStream(out), 1);
    QPDF q;
    q.processMemoryFile("saved", reinterpret_cast<const char*>(out.data()), out.size());
    // SelectedPage counts from 1, so this is the page the kit has selected.
    QPDFObjectHandle page = q.getAllPages().at(kit.SelectedPage() - 1);
    QPDFObjectHandle array = page.getKey("/Annots").getArrayItem(index).getKey(key);
    // /InkList holds one array per path, so ink_path picks the path whose numbers are read.
    if (ink_path >= 0) array = array.getArrayItem(ink_path);
    std::vector<double> values;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        values.push_back(item.isNumber() ? item.getNumericValue() : -999);
    }
    return values;
}

using V = std::vector<double>;

TEST(AnnotShift, MovesQualifyingAnnotationsAndTheirPoints) {
    FixturePage page;
    page.annots = {
        "<< /Type /Annot /Subtype /Square /Rect [0 0 0 0] /QuadPoints [1 1 1 1] >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 20 30 40] >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [10 20 30 40] "
        "/QuadPoints [10 40 30 40 10 20 30 20] >>",
        "<< /Type /Annot /Subtype /Line /Rect [10 20 30 40] /L [10 20 30 40] >>",
        "<< /Type /Annot /Subtype /Polygon /Rect [10 20 30 40] /Vertices [10 20 30 40 20 30] "
        "/CL [1 2 /x 4] >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 20 30] /QuadPoints [1 1 1 1] >>",
        "<< /Type /Annot /Subtype /Square /Rect [0 0 0 /zero] >>",
    };
    PdfKit kit;
    Load(kit, {page});
    // Annotations 1, 2, 3, 4 and 6 qualify, hence 5: an all-zero /Rect (entry 0) or one without
    // four entries (entry 5) keeps the whole annotation where it is.
    const AnnotShiftResult r = ShiftPageAnnotations(kit, -5, -7);
    EXPECT_EQ(r.moved, 5);
    EXPECT_FALSE(r.widget_moved);
    EXPECT_FALSE(r.forms_reloaded);

    EXPECT_EQ(Saved(kit, 0, "/Rect"), (V{0, 0, 0, 0}));
    EXPECT_EQ(Saved(kit, 0, "/QuadPoints"), (V{1, 1, 1, 1}));
    EXPECT_EQ(Saved(kit, 1, "/Rect"), (V{5, 13, 25, 33}));
    // Coordinate arrays alternate x and y, so x moves by -5 and y by -7 and 10 40 becomes 5 33.
    EXPECT_EQ(Saved(kit, 2, "/QuadPoints"), (V{5, 33, 25, 33, 5, 13, 25, 13}));
    EXPECT_EQ(Saved(kit, 3, "/L"), (V{5, 13, 25, 33}));
    EXPECT_EQ(Saved(kit, 4, "/Vertices"), (V{5, 13, 25, 33, 15, 23}));
    // In /CL the name keeps its slot and the numbers around it still follow the x, y alternation:
    // 4 in slot 3 becomes -3.
    EXPECT_EQ(Saved(kit, 4, "/CL"), (V{-4, -5, -999, -3}));  // the name stays
    // Three entries: not an annotation rectangle, nothing of it moves.
    EXPECT_EQ(Saved(kit, 5, "/Rect"), (V{10, 20, 30}));
    EXPECT_EQ(Saved(kit, 5, "/QuadPoints"), (V{1, 1, 1, 1}));
    // Not all the number 0: it moves, the name stays.
    EXPECT_EQ(Saved(kit, 6, "/Rect"), (V{-5, -7, -5, -999}));
}

TEST(AnnotShift, MovesEveryInkPath) {
    FixturePage page;
    page.annots = {
        "<< /Type /Annot /Subtype /Ink /Rect [0 0 100 100] "
        "/InkList [[10 10 20 20 30 30] [50 60] /notapath [] ] >>"};
    PdfKit kit;
    Load(kit, {page});
    // moved counts annotations, not paths, so one ink annotation gives 1; each path checked below
    // moves by 2.5 and -1.
    EXPECT_EQ(ShiftPageAnnotations(kit, 2.5, -1).moved, 1);
    EXPECT_EQ(Saved(kit, 0, "/Rect"), (V{2.5, -1, 102.5, 99}));
    EXPECT_EQ(Saved(kit, 0, "/InkList", 0), (V{12.5, 9, 22.5, 19, 32.5, 29}));
    EXPECT_EQ(Saved(kit, 0, "/InkList", 1), (V{52.5, 59}));
}

TEST(AnnotShift, OffsetsAreInTheKitsUnitsAndOnlyTheSelectedPageMoves) {
    FixturePage page;
    page.annots = {"<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] >>"};
    PdfKit kit;
    Load(kit, {page, page});
    ASSERT_EQ(kit.SelectPage(2), 1);
    ASSERT_EQ(kit.SetMeasurementUnits(2), 1);  // inches
    // One inch right and half an inch down are 72 and -36 points, so 100 becomes 172 and 64.
    EXPECT_EQ(ShiftPageAnnotations(kit, 1, -0.5).moved, 1);
    EXPECT_EQ(Saved(kit, 0, "/Rect"), (V{172, 64, 272, 164}));
    ASSERT_EQ(kit.SelectPage(1), 1);
    // Page 1 has its own annotation object, parsed from the same text, and it stays where it was.
    EXPECT_EQ(Saved(kit, 0, "/Rect"), (V{100, 100, 200, 200}));
}

TEST(AnnotShift, PagesWithoutAnAnnotationArrayAreLeftAlone) {
    PdfKit kit;  // a fresh kit: one blank page, no /Annots
    EXPECT_EQ(ShiftPageAnnotations(kit, 10, 10).moved, 0);
    FixturePage page;
    PdfKit odd;
    Load(odd, {page});
    // A /Annots that is no array moves nothing.
    odd.SelectedPageObject().replaceKey("/Annots", QPDFObjectHandle::newName("/Nonsense"));
    EXPECT_EQ(ShiftPageAnnotations(odd, 10, 10).moved, 0);
    // Entries that are no dictionaries are skipped one by one.
    odd.SelectedPageObject().replaceKey(
        "/Annots", QPDFObjectHandle::parse("[ 5 (text) << /Rect [1 2 3 4] >> null ]"));
    // Only the dictionary counts, and it needs no /Type or /Subtype to move.
    EXPECT_EQ(ShiftPageAnnotations(odd, 10, 10).moved, 1);
    EXPECT_EQ(Saved(odd, 2, "/Rect"), (V{11, 12, 13, 14}));
}

// Whether the text field's widget (on whatever page) carries an appearance stream:
// the kit's form reload generates one, since the form asks for new appearances.
bool FieldHasAppearance(PdfKit& kit) {
    Bytes out;
    EXPECT_EQ(kit.SaveToStream(out), 1);
    QPDF q;
    q.processMemoryFile("saved", reinterpret_cast<const char*>(out.data()), out.size());
    // MakePdf puts the widget itself into /Fields, so the field's /AP is the widget's appearance.
    QPDFObjectHandle field = q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    return field.getKey("/AP").isDictionary();
}

TEST(AnnotShift, AMovedWidgetReloadsTheFormAndLinksAloneDoNot) {
    FixturePage links;
    links.annots = {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] >>",
                    "<< /Type /Annot /Subtype /Link /Rect [60 10 90 50] /Border [0 0 0] >>"};
    FixturePage form;
    form.annots = {testing::TextFieldWidget()};

    PdfKit kit;
    Load(kit, {links, form});
    // The fixture widget is built without /AP, so an appearance can only come from the reload.
    ASSERT_FALSE(FieldHasAppearance(kit));
    const AnnotShiftResult on_links = ShiftPageAnnotations(kit, -5, -7);
    EXPECT_EQ(on_links.moved, 2);
    EXPECT_FALSE(on_links.widget_moved);
    EXPECT_FALSE(on_links.forms_reloaded);
    // Moving links alone leaves the form untouched, so there is still no appearance.
    EXPECT_FALSE(FieldHasAppearance(kit));

    ASSERT_EQ(kit.SelectPage(2), 1);
    const AnnotShiftResult on_form = ShiftPageAnnotations(kit, -5, -7);
    EXPECT_EQ(on_form.moved, 1);
    EXPECT_TRUE(on_form.widget_moved);
    EXPECT_TRUE(on_form.forms_reloaded);
    EXPECT_TRUE(FieldHasAppearance(kit));
    // The widget's 100 500 400 540 moved by -5 and -7.
    EXPECT_EQ(Saved(kit, 0, "/Rect"), (V{95, 493, 395, 533}));
}

}  // namespace
}  // namespace tolvrek
