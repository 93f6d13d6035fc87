// The engine's PDF exporter, fed drawing records directly; its output is read back
// with qpdf.
#include "convert/ht_syn_pdf_export.h"

#include <gtest/gtest.h>
#include <hb.h>

#include "platform/pdfkit/qpdf_headers.h"

#include <qpdf/Buffer.hh>

#include <chrono>
#include <sstream>
#include <thread>

#include "engine/ht_engine.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_fonts.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// Owns both the saved bytes and the qpdf reader over them. bytes is declared before pdf, so it is
// built first and destroyed last. The buffer handed to processMemoryFile stays in place for as
// long as the reader lives, because bytes is never changed after construction.
struct ReadBack {
    std::string bytes;
    QPDF pdf;
    explicit ReadBack(std::string b) : bytes(std::move(b)) {
        pdf.processMemoryFile("export", bytes.data(), bytes.size());
    }
    std::vector<QPDFObjectHandle> Pages() { return pdf.getAllPages(); }
    std::string Content(std::size_t page) {
        // getKey("/Contents") must be a single stream here, not an array of streams.
        // qpdf_dl_generalized decodes Flate and similar filters, so callers always get plain
        // content operators whether or not the page was compressed.
        auto data = Pages().at(page).getKey("/Contents").getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    // i indexes the /MediaBox array [llx lly urx ury], so 2 is the page width in points and 3 is
    // its height.
    double Box(std::size_t page, int i) {
        return Pages().at(page).getKey("/MediaBox").getArrayItem(i).getNumericValue();
    }
    QPDFObjectHandle States(std::size_t page) {
        return Pages().at(page).getKey("/Resources").getKey("/ExtGState");
    }
};

// Runs the whole exporter sequence: begin, each page, end, save. RenderPage returning false stops
// further pages, but EndDocument and the save still run, so a stopped export still yields a
// readable file with only the pages drawn so far.
std::string Export(THtSynPDFExport& ex, const std::vector<THtPage>& pages) {
    ex.BeginDocument();
    for (const auto& p : pages)
        if (!ex.RenderPage(p.Records, p.Width, p.Height)) break;
    ex.EndDocument();
    std::ostringstream out;
    ex.SavetoStream(out);
    return out.str();
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit. For example, "aaa" holds "aa" twice. An empty what matches at every position, giving
// text.size() + 1.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The default 794 x 1123 px page becomes 596 x 842 pt once the exporter scales it by 0.75.
THtPage Page(std::vector<THtRecord> records, int w = 794, int h = 1123) {
    THtPage p;
    p.Width = w;
    p.Height = h;
    p.Records = std::move(records);
    return p;
}

THtTextRec Text(std::u16string text, double left = 10, double top = 10) {
    // The face is matched once and then shared by every text record that the tests build.
    static auto face = std::make_shared<const THtFontFace>(MatchFontFace("sans-serif", 400, false));
    THtTextRec t;
    t.Text = std::move(text);
    t.Font.Face = face;
    t.Font.SizePx = 16;
    t.Font.Ascent = 12;
    t.Font.Descent = 4;
    // The box is 100 px wide and 16 px high, which is ascent 12 plus descent 4. The baseline
    // therefore sits 12 px below the top.
    t.Rect = THtRect{left, top, left + 100, top + 16};
    t.Baseline = top + 12;
    return t;
}

// A horizontal 190 px line from (10, 10) to (200, 10). The colour is ARGB, so 0x80FF0000 is red
// with alpha 128.
THtLineRec Line(THtColor color, THtPenStyle style = THtPenStyle::Solid) {
    THtLineRec l;
    l.X1 = 10;
    l.Y1 = 10;
    l.X2 = 200;
    l.Y2 = 10;
    l.Pen.Color = color;
    l.Pen.Style = style;
    return l;
}

// A filled 90 x 90 px square whose alpha is also taken from the top byte of the ARGB colour.
THtRectRec Filled(THtColor color) {
    THtRectRec r;
    r.Rect = THtRect{10, 10, 100, 100};
    r.Fill = true;
    r.Brush.Color = color;
    return r;
}

// A 2 x 2 PNG made by the engine's own encoder path: stored bytes of a tiny picture.
std::shared_ptr<const THtImage> TinyPng() {
    // 1 x 1 opaque red pixel, built by hand (signature, IHDR, IDAT, IEND).
    static const std::uint8_t png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Only the stored bytes and the declared format and size are set. The tests rely on the
    // exporter embedding these bytes as given.
    auto image = std::make_shared<THtImage>();
    image->Data.assign(std::begin(png), std::end(png));
    image->Format = THtImageFormat::Png;
    image->Width = image->Height = 1;
    return image;
}

// Each test runs between a started and a stopped engine. TearDown also stops the export clock, so
// a budget started by one test cannot cut short the next test.
class SynPdfExport : public ::testing::Test {
  protected:
    void SetUp() override { StartHtEngine(); }
    void TearDown() override {
        HtStopExportClock();
        StopHtEngine();
    }
};

TEST_F(SynPdfExport, PixelsBecomePointsAndWideIsLandscape) {
    THtSynPDFExport ex;
    // One portrait page and one landscape page with the same two sides swapped.
    ReadBack pdf(Export(ex, {Page({}, 794, 1123), Page({}, 1123, 794)}));
    ASSERT_EQ(pdf.Pages().size(), 2u);
    // 794 px times 0.75 is 595.5 pt, and the exporter is expected to round it to 596. 1123 px
    // gives 842.25 pt, which becomes 842.
    EXPECT_EQ(pdf.Box(0, 2), 596);
    EXPECT_EQ(pdf.Box(0, 3), 842);
    EXPECT_EQ(pdf.Box(1, 2), 842);
    EXPECT_EQ(pdf.Box(1, 3), 596);
    // Engine pixels map to points with the origin at the top.
    EXPECT_NE(pdf.Content(0).find("0.75 0 0 -0.75 0 842 cm"), std::string::npos) << pdf.Content(0);
}

TEST_F(SynPdfExport, TranslucentStrokesShareAStateFillsDoNot) {
    THtSynPDFExport ex;
    // Two equal translucent strokes, then two equal translucent fills, then one more stroke on a
    // second page.
    ReadBack pdf(Export(
        ex, {Page({Line(0x80FF0000), Line(0x80FF0000), Filled(0x8000FF00), Filled(0x8000FF00)}),
             Page({Line(0x40000000)})}));
    auto states = pdf.States(0);
    // GS0, one shared stroke state GS1, then a fresh state for each fill.
    EXPECT_EQ(states.getKeys(), (std::set<std::string>{"/GS0", "/GS1", "/GS2", "/GS3"}));
    // The stroke state carries alpha 128 as CA = 128 / 255 and leaves the fill alpha ca at 1.
    EXPECT_NEAR(states.getKey("/GS1").getKey("/CA").getNumericValue(), 128 / 255.0, 1e-3);
    EXPECT_EQ(states.getKey("/GS1").getKey("/ca").getNumericValue(), 1);
    EXPECT_NEAR(states.getKey("/GS2").getKey("/ca").getNumericValue(), 128 / 255.0, 1e-3);
    std::string c = pdf.Content(0);
    // Both strokes select the one shared state, so "/GS1 gs" is written twice.
    EXPECT_EQ(Count(c, "/GS1 gs"), 2u);
    // The second page's GS0 takes number 4, so its first dynamic state is GS5.
    EXPECT_EQ(pdf.States(1).getKeys(), (std::set<std::string>{"/GS0", "/GS5"}));
    // State numbers run on across pages. Six states were numbered 0 to 5 over the two pages, so
    // the counter reads 6.
    EXPECT_EQ(ex.GIndex(), 6);
}

// The same shared image object is placed once on each of three pages.
TEST_F(SynPdfExport, PictureOnThreePagesIsEmbeddedOnce) {
    auto image = TinyPng();
    THtImageRec rec;
    rec.Image = image;
    rec.Dest = THtRect{10, 10, 110, 110};
    THtSynPDFExport ex;
    ReadBack pdf(Export(ex, {Page({rec}), Page({rec}), Page({rec})}));
    EXPECT_EQ(ex.ImageCount(), 1);
    // Collecting object and generation numbers proves that all three pages point at one image
    // stream, not at three copies.
    std::set<QPDFObjGen> objects;
    for (auto& page : pdf.Pages()) {
        auto xobj = page.getKey("/Resources").getKey("/XObject");
        ASSERT_TRUE(xobj.hasKey("/SynImg0"));
        objects.insert(xobj.getKey("/SynImg0").getObjGen());
    }
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_NE(pdf.Content(2).find("/SynImg0 Do"), std::string::npos);
}

// Each pen style must produce its dash operator. An SVG pen writes its own dash list with a space
// after each value, and a solid pen resets to an empty array.
TEST_F(SynPdfExport, DashPatterns) {
    THtLineRec svg = Line(0xFF000000);
    svg.Pen.Svg = true;
    svg.Pen.Dashes = {2.5, 3};
    svg.Pen.DashOffset = 0;
    struct Case {
        THtLineRec line;
        const char* dash;
    } cases[] = {
        {Line(0xFF000000, THtPenStyle::Dot), "[1 1] 0 d"},
        {Line(0xFF000000, THtPenStyle::Dash), "[4 4] 0 d"},
        {Line(0xFF000000, THtPenStyle::DashDot), "[4 1 1 1] 0 d"},
        {Line(0xFF000000, THtPenStyle::DashDotDot), "[4 1 1 1 1 1] 0 d"},
        {Line(0xFF000000), "[] 0 d"},
        {svg, "[2.5 3 ] 0 d"},
    };
    // A fresh exporter per case keeps state from one case out of the next.
    for (const auto& c : cases) {
        THtSynPDFExport ex;
        ReadBack pdf(Export(ex, {Page({c.line})}));
        EXPECT_NE(pdf.Content(0).find(c.dash), std::string::npos) << c.dash << "\n"
                                                                  << pdf.Content(0);
    }
}

TEST_F(SynPdfExport, NoBreakSpaceIsWrittenAsASpace) {
    THtSynPDFExport ex;
    ReadBack pdf(Export(ex, {Page({Text(u"a\u00A0b")})}));
    // The glyph written between a and b is the font's space glyph: its Unicode map
    // says U+0020 and no glyph maps to U+00A0.
    auto font = pdf.Pages()[0].getKey("/Resources").getKey("/Font").getKey("/F0");
    auto map = font.getKey("/ToUnicode").getStreamData(qpdf_dl_generalized);
    std::string cmap(reinterpret_cast<const char*>(map->getBuffer()), map->getSize());
    EXPECT_NE(cmap.find("<0020>"), std::string::npos) << cmap;
    EXPECT_EQ(cmap.find("<00A0>"), std::string::npos) << cmap;
}

// An external link, a link to a named anchor on another page, and that anchor.
TEST_F(SynPdfExport, LinksAndAnchors) {
    THtLinkRec uri{THtRect{96, 96, 192, 120}, u"https://example.org/a?b=1"};
    THtLinkRec internal{THtRect{96, 200, 192, 220}, u"#far"};
    THtAnchorRec far{THtRect{0, 100, 300, 130}, u"far"};
    THtSynPDFExport ex;
    ReadBack pdf(Export(ex, {Page({uri, internal}), Page({far})}));
    auto annots = pdf.Pages()[0].getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 2);
    auto a = annots.getArrayItem(0);
    EXPECT_EQ(a.getKey("/Subtype").getName(), "/Link");
    EXPECT_EQ(a.getKey("/A").getKey("/S").getName(), "/URI");
    EXPECT_EQ(a.getKey("/A").getKey("/URI").getStringValue(), "https://example.org/a?b=1");
    // (96, 96)-(192, 120) px on a 1123 px page: x 72..144 pt, y from (1123-120)*0.75.
    auto r = a.getKey("/Rect");
    EXPECT_DOUBLE_EQ(r.getArrayItem(0).getNumericValue(), 72);
    EXPECT_DOUBLE_EQ(r.getArrayItem(1).getNumericValue(), 752.25);
    EXPECT_DOUBLE_EQ(r.getArrayItem(2).getNumericValue(), 144);
    // The top edge is the rectangle's top of 96 px flipped: (1123 - 96) * 0.75 = 770.25. A border
    // width of 0 keeps the link invisible.
    EXPECT_DOUBLE_EQ(r.getArrayItem(3).getNumericValue(), 770.25);
    EXPECT_EQ(a.getKey("/Border").getArrayItem(2).getNumericValue(), 0);
    auto dest = annots.getArrayItem(1).getKey("/Dest");
    ASSERT_TRUE(dest.isArray());
    EXPECT_EQ(dest.getArrayItem(0).getObjGen(), pdf.Pages()[1].getObjGen());
    // The destination points at the second page. Item 3 is the anchor's top, 100 px, flipped to
    // (1123 - 100) * 0.75 = 767.25.
    EXPECT_DOUBLE_EQ(dest.getArrayItem(3).getNumericValue(), (1123 - 100) * 0.75);
}

// Save, shift, link and restore: the link's rectangle must follow the current transform.
TEST_F(SynPdfExport, MatrixRecordsMoveLinkRectangles) {
    THtMatrixRec shift;
    shift.M[4] = 100;
    shift.M[5] = 0;
    THtLinkRec uri{THtRect{0, 0, 96, 96}, u"https://example.org/"};
    THtSynPDFExport ex;
    ReadBack pdf(Export(ex, {Page({THtSaveRec{}, shift, uri, THtRestoreRec{}})}));
    auto r = pdf.Pages()[0].getKey("/Annots").getArrayItem(0).getKey("/Rect");
    // The left edge is (0 + 100) * 0.75 = 75 pt and the right edge is (96 + 100) * 0.75 = 147 pt.
    EXPECT_DOUBLE_EQ(r.getArrayItem(0).getNumericValue(), 75);
    EXPECT_DOUBLE_EQ(r.getArrayItem(2).getNumericValue(), 147);
}

TEST_F(SynPdfExport, SavingBeforeTheDocumentAndRestoringWithoutAPageRaise) {
    THtSynPDFExport ex;
    std::ostringstream out;
    try {
        // Saving before BeginDocument must throw rather than write an empty file.
        ex.SavetoStream(out);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), u"PDF Document not created");
    }
    ex.BeginDocument();
    try {
        // A restore record drawn after BeginDocument but with no page yet must throw
        // EInvalidOperation.
        ex.DrawRecords({THtRestoreRec{}});
        ADD_FAILURE() << "no error";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), u"GetPage");
    }
}

// Sees the document's hint when the first text is drawn.
class HintProbe : public TxHtSynPDFExportCJK {
  public:
    std::vector<TPdfCJKHint> seen;
    // Records the document's hint at every text draw, then draws as usual.
    void DrawText(const THtTextRec& rec) override {
        seen.push_back(Document()->CJKHint());
        TxHtSynPDFExportCJK::DrawText(rec);
    }
};

TEST_F(SynPdfExport, JapaneseOnlyDocumentGetsItsHintBeforeTheFirstPage) {
    HintProbe ex;
    // The first page is Latin only, yet its text must already see the Japanese hint. The hint
    // therefore has to be worked out from the whole document before any page is drawn.
    ReadBack pdf(Export(ex, {Page({Text(u"Hello")}), Page({Text(u"こんにちは、世界の日本語")})}));
    ASSERT_EQ(ex.seen.size(), 2u);
    EXPECT_EQ(ex.seen[0], TPdfCJKHint::Japanese);
    // A Japanese hint also sets the catalog's /Lang to ja-JP. A document with no hint gets no
    // /Lang key at all.
    EXPECT_EQ(pdf.pdf.getRoot().getKey("/Lang").getStringValue(), "ja-JP");

    HintProbe plain;
    ReadBack latin(Export(plain, {Page({Text(u"Hello")})}));
    EXPECT_EQ(plain.seen.at(0), TPdfCJKHint::None);
    EXPECT_FALSE(latin.pdf.getRoot().hasKey("/Lang"));
}

TEST_F(SynPdfExport, SpentExportClockStillDrawsTheFirstKeptPage) {
    // The clock is started with 1 and the test then sleeps 5 ms, so the budget is spent before the
    // export begins. Even so, the first page must still be drawn, and only that page.
    HtStartExportClock(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TxHtSynPDFExportCJK ex;
    ReadBack pdf(Export(ex, {Page({Text(u"one")}), Page({Text(u"two")}), Page({Text(u"three")})}));
    EXPECT_EQ(pdf.Pages().size(), 1u);
    EXPECT_EQ(ex.PagesRendered(), 1);
}

TEST_F(SynPdfExport, ArcsBecomeCurvesAndOpenPathsStroke) {
    THtPathRec path;
    path.Fill = false;
    path.Stroke = true;
    THtPathSeg arc;
    // The arc is centred at (100, 100) with radii 50 and 50. The expected output shows X[2] as the
    // start angle 0 and Y[2] as the sweep of 180 degrees.
    arc.Kind = THtSegKind::Arc;
    arc.X[0] = 100;
    arc.Y[0] = 100;
    arc.X[1] = 50;
    arc.Y[1] = 50;
    arc.X[2] = 0;
    arc.Y[2] = 180;
    path.Segs = {arc};
    THtSynPDFExport ex;
    ReadBack pdf(Export(ex, {Page({path})}));
    std::string c = pdf.Content(0);
    // Half a turn: a move to the start, two quarter-turn curves, a stroke.
    EXPECT_NE(c.find("150 100 m"), std::string::npos) << c;
    // Each curve covers at most a quarter turn, so 180 degrees needs two. The path ends at the
    // angle-180 point (50, 100), and because Fill is false it is stroked with S and never closed.
    EXPECT_EQ(Count(c, " c\n"), 2u);
    EXPECT_NE(c.find("50 100 c\nS"), std::string::npos) << c;
}

TEST(PdfWriterNumbers, AtMostFourDecimalsWithoutTrailingZeros) {
    // PdfNumber rounds to four decimals and drops trailing zeros and the point itself. A value
    // that rounds to zero is written as "0", not "-0".
    struct {
        double v;
        const char* text;
    } cases[] = {{2.5, "2.5"}, {3, "3"}, {0.123456, "0.1235"}, {-0.00001, "0"}, {100.10, "100.1"}};
    for (const auto& c : cases)
        EXPECT_EQ(PdfNumber(c.v), c.text);
}

// Streams are deflated once, on as many cores as there are, and qpdf keeps them as they
// are; a document saved without compression keeps them plain. Either way every page and
// picture reads back as it was drawn.
TEST(PdfWriterStreams, DeflatedOnceOrKeptPlain) {
    // 64 x 64 ARGB pixels. Every pixel whose index is a multiple of 3 has alpha 0x80 and the rest
    // are opaque. The colour bits come from a multiply of the index, so neighbouring pixels
    // differ.
    std::vector<std::uint32_t> pixels(64 * 64);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 3 ? 0xFF000000u : 0x80000000u) | std::uint32_t(i * 2654435761u >> 8);
    // The same document is built twice, once with compression and once without.
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        TPdfDocument doc;
        doc.SetCompression(compress);
        std::vector<TPdfCanvas*> canvases;
        for (int p = 0; p < 40; ++p) {  // over 256 KB of content: the threads are used
            std::string content;
            for (int line = 0; line < 800; ++line)
                content += std::to_string(p) + " " + std::to_string(line) + " 5 5 re f\n";
            canvases.push_back(&doc.AddPage());
            canvases.back()->AppendRaw(content);
        }
        // The picture is registered once and drawn only on the last page.
        doc.CreateImageBitmap("Pic", TPdfBitmap{64, 64, pixels});
        canvases.back()->DrawXObject(10, 10, 64, 64, "Pic");
        // The content is captured as drawn, before saving, so it can be compared with what the
        // saved file decodes to.
        std::vector<std::string> drawn;
        for (auto* canvas : canvases)
            drawn.push_back(canvas->Content());
        std::ostringstream out;
        doc.SaveToStream(out);
        ReadBack back(out.str());
        ASSERT_EQ(back.Pages().size(), drawn.size());
        for (std::size_t p = 0; p < drawn.size(); ++p) {
            auto stream = back.Pages()[p].getKey("/Contents");
            // With compression every content stream must carry a single FlateDecode filter.
            // Without compression it must have no /Filter at all.
            auto filter = stream.getDict().getKey("/Filter");
            if (compress)
                EXPECT_TRUE(filter.isName() && filter.getName() == "/FlateDecode") << "page " << p;
            else
                EXPECT_TRUE(filter.isNull()) << "page " << p;
            EXPECT_EQ(back.Content(p), drawn[p]) << "page " << p;
        }
        // The picture's colour and alpha planes come back byte for byte.
        QPDFObjectHandle image;
        // Only the colour image carries /SMask. Its mask is itself an image without /SMask, so
        // this search picks the colour plane and not the mask.
        for (auto& object : back.pdf.getAllObjects())
            if (object.isStream() && object.getDict().getKey("/Subtype").isName() &&
                object.getDict().getKey("/Subtype").getName() == "/Image" &&
                object.getDict().hasKey("/SMask"))
                image = object;
        ASSERT_TRUE(image.isStream());
        auto rgb = image.getStreamData(qpdf_dl_generalized);
        auto alpha = image.getDict().getKey("/SMask").getStreamData(qpdf_dl_generalized);
        // The colour plane holds 3 bytes per pixel and the alpha plane holds 1.
        ASSERT_EQ(rgb->getSize(), pixels.size() * 3);
        ASSERT_EQ(alpha->getSize(), pixels.size());
        // Every 97th pixel is sampled. Byte 0 of a colour triple is red (bits 16-23) and byte 2 is
        // blue (bits 0-7). The alpha byte is the top 8 bits.
        for (std::size_t i = 0; i < pixels.size(); i += 97) {
            EXPECT_EQ(rgb->getBuffer()[3 * i], (pixels[i] >> 16) & 255);
            EXPECT_EQ(rgb->getBuffer()[3 * i + 2], pixels[i] & 255);
            EXPECT_EQ(alpha->getBuffer()[i], pixels[i] >> 24);
        }
    }
}

// A font is subset to the glyphs of each document; documents that use the same glyphs
// of a font get the same font program, and one that uses other glyphs gets its own
// even after the first ones were saved.
TEST(PdfWriterFonts, EachGlyphSetGetsItsOwnProgramTheSameOneTheSameProgram) {
    const THtFontFace face = MatchFontFace("sans-serif", 400, false);
    ASSERT_FALSE(face.File.empty());
    // length1 stays -1 when the embedded program has no integer /Length1.
    struct Program {
        std::string bytes;
        long long length1 = -1;
    };
    // Saves a one-page document whose text uses only the glyphs of its argument, then returns the
    // program of the font descriptor found last. /FontFile2 is tried before /FontFile3.
    auto save = [&](const char16_t* text) {
        TPdfDocument doc;
        TPdfCanvas& canvas = doc.AddPage();
        canvas.SetFont(TPdfFontFace{face.File, face.Index, face.Family}, 0, 12);
        canvas.TextOut(20, 20, text);
        std::ostringstream out;
        doc.SaveToStream(out);
        ReadBack back(out.str());
        Program program;
        for (auto& object : back.pdf.getAllObjects()) {
            if (!object.isDictionary() ||
                !object.getKey("/Type").isNameAndEquals("/FontDescriptor"))
                continue;
            QPDFObjectHandle file = object.getKey("/FontFile2");
            if (!file.isStream()) file = object.getKey("/FontFile3");
            if (!file.isStream()) continue;
            auto data = file.getStreamData(qpdf_dl_generalized);
            program.bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            if (file.getDict().getKey("/Length1").isInteger())
                program.length1 = file.getDict().getKey("/Length1").getIntValue();
        }
        return program;
    };
    // Whether the program draws the face's glyph for c (an empty outline when it was
    // left out of the subset).
    auto draws = [&](const std::string& program, char32_t c) {
        hb_blob_t* whole = hb_blob_create_from_file(face.File.c_str());
        hb_face_t* whole_face = hb_face_create(whole, unsigned(face.Index));
        hb_font_t* whole_font = hb_font_create(whole_face);
        hb_codepoint_t glyph = 0;
        const bool mapped = hb_font_get_nominal_glyph(whole_font, c, &glyph);
        hb_font_destroy(whole_font);
        hb_face_destroy(whole_face);
        hb_blob_destroy(whole);
        // The blob borrows program's bytes in read-only mode, and program outlives the blob within
        // this call.
        hb_blob_t* blob = hb_blob_create(program.data(), unsigned(program.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* sub_face = hb_face_create(blob, 0);
        hb_font_t* sub_font = hb_font_create(sub_face);
        hb_glyph_extents_t extents{};
        const bool drawn = mapped && hb_font_get_glyph_extents(sub_font, glyph, &extents) &&
                           extents.width != 0 && extents.height != 0;
        hb_font_destroy(sub_font);
        hb_face_destroy(sub_face);
        hb_blob_destroy(blob);
        return drawn;
    };

    // "Wax" is saved before and after "Wax!Q", so a cached subset for one glyph set must not leak
    // into the other.
    const Program first = save(u"Wax");
    const Program other = save(u"Wax!Q");
    const Program again = save(u"Wax");
    ASSERT_FALSE(first.bytes.empty());
    EXPECT_EQ(again.bytes, first.bytes);
    EXPECT_EQ(again.length1, first.length1);
    EXPECT_NE(other.bytes, first.bytes);
    // Length1, when present, is the length of the unencoded program, so it must equal the decoded
    // byte count.
    if (first.length1 >= 0) {
        EXPECT_EQ(first.length1, static_cast<long long>(first.bytes.size()));
        EXPECT_EQ(other.length1, static_cast<long long>(other.bytes.size()));
    }
    for (const Program* program : {&first, &other, &again})
        EXPECT_TRUE(draws(program->bytes, U'W'));
    // Q exists only in the second subset. The two "Wax" programs must leave it out.
    EXPECT_TRUE(draws(other.bytes, U'Q'));
    EXPECT_FALSE(draws(first.bytes, U'Q'));
    EXPECT_FALSE(draws(again.bytes, U'Q'));
}

}  // namespace
}  // namespace tolvrek
