// Layout, pagination, fonts, links and pictures of the HTML document engine.
#include <arpa/inet.h>
#include <cairo.h>
#include <fribidi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/engine_hooks.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_default_css.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_image_decoder.h"
#include "engine/tests/html_test_support.h"
#include "platform/imaging/image_codecs.h"
#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::LayOut;
using testing::PageClip;
using testing::RecordsOf;

std::string Paragraphs(int count, const std::string& word = "lorem") {
    std::string html = "<html><body>";
    for (int i = 0; i < count; ++i) {
        html += "<p>Paragraph " + std::to_string(i) + ":";
        for (int w = 0; w < 60; ++w)
            html += " " + word;
        html += "</p>";
    }
    return html + "</body></html>";
}

// A solid PNG of the given size written with cairo.
void WriteSolidPng(const std::string& path, int w, int h, double alpha = 1) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0.8, 0.1, 0.1, alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

bool Inside(const THtRect& inner, const THtRect& outer) {
    return inner.Top >= outer.Top - 0.01 && inner.Bottom <= outer.Bottom + 0.01;
}

TEST(HtmlPagination, AParagraphSplitAcrossPagesKeepsEveryLineWhole) {
    auto doc = LayOut("<html><body style='margin:0'><p style='font-size:20px'>" +
                      std::string(20000, 'w').replace(0, 0, "") + "</p></body></html>");
    // The text above is one giant word; use real text for the split instead.
    doc = LayOut(Paragraphs(40));
    const auto& pages = doc->Pages();
    ASSERT_GE(pages.size(), 3u);
    std::size_t lines = 0;
    std::set<std::u16string> seen;
    for (const auto& page : pages) {
        THtRect clip = PageClip(page);
        for (auto* t : RecordsOf<THtTextRec>(page)) {
            EXPECT_TRUE(Inside(t->Rect, clip))
                << "line cut at " << t->Rect.Top << ".." << t->Rect.Bottom << " of page clip "
                << clip.Top << ".." << clip.Bottom;
            ++lines;
        }
    }
    // Every line is on exactly one page: the sum over pages equals one long page.
    THtDocument one;
    one.LoadFromString(Paragraphs(40), u"");
    one.Layout();
    one.GeneratePrintPages(true);
    ASSERT_EQ(one.Pages().size(), 1u);
    EXPECT_EQ(lines, RecordsOf<THtTextRec>(one.Pages()[0]).size());
    // The paragraph that straddles a page break has lines on both pages.
    bool split = false;
    for (std::size_t p = 0; p + 1 < pages.size(); ++p) {
        auto last = RecordsOf<THtTextRec>(pages[p]).back()->Text;
        auto first = RecordsOf<THtTextRec>(pages[p + 1]).front()->Text;
        split |= last.find(u"Paragraph") == std::u16string::npos ||
                 first.find(u"Paragraph") == std::u16string::npos;
    }
    EXPECT_TRUE(split);
}

TEST(HtmlPagination, ATableRowNeverSplitsAPicture) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("tall.png"), 40, 300);
    std::string html = "<html><body><table>";
    for (int i = 0; i < 12; ++i)
        html += "<tr><td>row " + std::to_string(i) + "</td><td><img src='tall.png'></td></tr>";
    html += "</table></body></html>";
    auto doc = LayOut(html, dir.path());
    const auto& pages = doc->Pages();
    ASSERT_GE(pages.size(), 3u);
    std::size_t images = 0;
    for (const auto& page : pages) {
        THtRect clip = PageClip(page);
        for (auto* im : RecordsOf<THtImageRec>(page)) {
            EXPECT_TRUE(Inside(im->Dest, clip));
            EXPECT_EQ(im->Dest.Height(), 300);
            ++images;
        }
    }
    EXPECT_EQ(images, 12u);
}

// A page that breaks early, before a picture that does not fit, shows the backgrounds of
// the boxes going on to the next page down to its foot, as browsers do; its text and
// pictures stop at the break, and each is on one page only.
TEST(HtmlPagination, BackgroundsGoOnBelowAnEarlyBreakAndContentStopsAtIt) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("tall.png"), 40, 300);
    auto doc = LayOut("<html><body style='margin:0'><div style='background:#0000ff'>"
                      "<div style='height:900px'>top</div><img src='tall.png' style='display:block'>"
                      "<p>after</p></div></body></html>",
                      dir.path());
    const auto& pages = doc->Pages();
    ASSERT_EQ(pages.size(), 2u);
    const int content = doc->PageHeight() - doc->PageSettings.MarginTop - doc->PageSettings.MarginBottom;
    EXPECT_EQ(pages[1].DocTop, 900) << "the break is before the picture";

    const THtRect clip = PageClip(pages[0]);
    EXPECT_NEAR(clip.Bottom - clip.Top, content, 0.01) << "page 1 is shown to its foot";
    std::vector<const THtRectRec*> blue;
    for (auto* r : RecordsOf<THtRectRec>(pages[0]))
        if (r->Fill && r->Brush.Color == 0xFF0000FF) blue.push_back(r);
    ASSERT_EQ(blue.size(), 1u);
    EXPECT_GE(blue[0]->Rect.Bottom, clip.Bottom) << "the wrapper's background reaches the foot";

    EXPECT_TRUE(RecordsOf<THtImageRec>(pages[0]).empty());
    ASSERT_EQ(RecordsOf<THtImageRec>(pages[1]).size(), 1u);
    EXPECT_TRUE(Inside(RecordsOf<THtImageRec>(pages[1])[0]->Dest, PageClip(pages[1])));
    std::vector<std::u16string> first, second;
    for (auto* t : RecordsOf<THtTextRec>(pages[0])) first.push_back(t->Text);
    for (auto* t : RecordsOf<THtTextRec>(pages[1])) second.push_back(t->Text);
    EXPECT_EQ(first, std::vector<std::u16string>{u"top"});
    EXPECT_EQ(second, std::vector<std::u16string>{u"after"});
}

// A box's background picture is no picture of its own: the page breaks across it where
// the page ends, rather than before it.
TEST(HtmlPagination, PagesBreakAcrossABackgroundPicture) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("tile.png"), 40, 300);
    auto doc = LayOut("<html><body style='margin:0'><div style='height:900px'>top</div>"
                      "<div style='height:600px;background:url(tile.png)'>x</div></body></html>",
                      dir.path());
    const auto& pages = doc->Pages();
    ASSERT_EQ(pages.size(), 2u);
    const int content = doc->PageHeight() - doc->PageSettings.MarginTop - doc->PageSettings.MarginBottom;
    EXPECT_EQ(pages[1].DocTop, content);
    EXPECT_FALSE(RecordsOf<THtImageRec>(pages[0]).empty());
    EXPECT_FALSE(RecordsOf<THtImageRec>(pages[1]).empty());
}

TEST(HtmlPagination, PageCountOfAKnownDocument) {
    std::string html = "<html><body style='margin:0'>";
    for (int i = 0; i < 7; ++i)
        html += "<div style='height:400px; page-break-inside:avoid'>block</div>";
    html += "</body></html>";
    // Two 400-pixel blocks fit a 1123-pixel page, a third does not.
    EXPECT_EQ(LayOut(html)->Pages().size(), 4u);
    // A forced break after every block gives one page each.
    std::string forced = "<html><body style='margin:0'>";
    for (int i = 0; i < 5; ++i)
        forced += "<div style='page-break-after:always'>page</div>";
    forced += "</body></html>";
    EXPECT_EQ(LayOut(forced)->Pages().size(), 5u);
    // A document that claims to be millions of pixels tall stops at the page limit.
    THtDocument tall;
    tall.MaxPages = 40;
    tall.LoadFromString("<html><body><div style='height:5000000px'>x</div></body></html>", u"");
    tall.Layout();
    tall.GeneratePrintPages();
    EXPECT_EQ(tall.Pages().size(), 40u);
}

// A box taller than a page is painted on every page it crosses, each copy whole and
// shifted by its page's top; dropping the laid-out tree afterwards leaves the pages as
// they are, and a new layout parses the text again.
TEST(HtmlPagination, ATallBoxIsOnEveryPageItCrossesAndSurvivesDroppingTheTree) {
    const std::string html =
        "<html><body style='margin:0'><p>before</p><div style='height:2600px; "
        "background:#3060c0'>tall</div><p>after</p></body></html>";
    THtDocument doc;
    doc.LoadFromString(html, u"");
    doc.Layout();
    const int height = doc.DocHeight();
    doc.GeneratePrintPages();
    doc.DropLayout();
    EXPECT_EQ(doc.DocHeight(), 0);
    const auto& pages = doc.Pages();
    ASSERT_EQ(pages.size(), 3u);
    std::vector<THtRect> fills;
    for (const auto& page : pages) {
        for (auto* r : RecordsOf<THtRectRec>(page))
            if (r->Fill && r->Brush.Color == HtArgb(255, 0x30, 0x60, 0xC0))
                fills.push_back(r->Rect);
    }
    ASSERT_EQ(fills.size(), 3u);
    for (std::size_t i = 0; i < fills.size(); ++i) {
        EXPECT_DOUBLE_EQ(fills[i].Height(), 2600) << "page " << i;
        EXPECT_DOUBLE_EQ(fills[i].Top, fills[0].Top - double(pages[i].DocTop)) << "page " << i;
    }
    auto texts = RecordsOf<THtTextRec>(pages);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.back()->Text, u"after");

    doc.Layout();
    EXPECT_EQ(doc.DocHeight(), height);
    doc.GeneratePrintPages();
    EXPECT_EQ(doc.Pages().size(), 3u);
}

// Words are shaped once per font and text: the same word in two sizes keeps its own
// width, and a word drawn after it was measured keeps the measured glyphs.
// The generic serif and sans-serif families are drawn in the stand-ins of browsers'
// default faces (Times New Roman and Arial), as Chromium draws them here; a list without a
// generic family ends in the default serif face.
struct GenericCase {
    const char* name;
    const char* family;  // the paragraph's font-family, or empty
    const char* face;
};

class GenericFamilies : public ::testing::TestWithParam<GenericCase> {};

TEST_P(GenericFamilies, TakeTheFacesBrowsersDrawThemIn) {
    const GenericCase& c = GetParam();
    std::string style = *c.family ? std::string(" style='font-family:") + c.family + "'" : "";
    auto doc = LayOut("<!DOCTYPE html><html><body><p" + style + ">Word</p></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_TRUE(texts[0]->Font.Face);
    EXPECT_EQ(texts[0]->Font.Face->Family, c.face);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, GenericFamilies,
    ::testing::Values(GenericCase{"sans_serif", "sans-serif", "Liberation Sans"},
                      GenericCase{"serif", "serif", "Liberation Serif"},
                      GenericCase{"no_family", "", "Liberation Serif"},
                      GenericCase{"missing_face_then_sans_serif", "NoSuchFace, sans-serif",
                                  "Liberation Sans"},
                      GenericCase{"a_named_face_comes_first", "\"DejaVu Sans\", sans-serif",
                                  "DejaVu Sans"}),
    [](const auto& info) { return std::string(info.param.name); });

// A table inherits the font of the text around it, except in quirks mode, where browsers
// start every table at the medium, upright, normal-weight font.
struct TableFontCase {
    const char* name;
    const char* doctype;
    double size;
    int weight;
    bool italic;
};

class TableFonts : public ::testing::TestWithParam<TableFontCase> {};

TEST_P(TableFonts, InheritTheSurroundingFontOutsideQuirksMode) {
    const TableFontCase& c = GetParam();
    auto doc = LayOut(std::string(c.doctype) +
                      "<html><body style='font-size:14px;font-weight:bold;font-style:italic'>"
                      "<p>outside</p><table><tr><td>inside</td></tr></table></body></html>");
    ASSERT_EQ(doc->Pages().size(), 1u);
    const THtTextRec* inside = nullptr;
    const THtTextRec* outside = nullptr;
    for (auto* t : RecordsOf<THtTextRec>(doc->Pages()[0])) {
        if (t->Text == u"inside") inside = t;
        if (t->Text == u"outside") outside = t;
    }
    ASSERT_TRUE(inside && outside);
    EXPECT_EQ(outside->Font.SizePx, 14);
    EXPECT_EQ(inside->Font.SizePx, c.size);
    EXPECT_EQ(inside->Font.Weight, c.weight);
    EXPECT_EQ((inside->Font.Style & fsItalic) != 0, c.italic);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TableFonts,
    ::testing::Values(TableFontCase{"standards", "<!DOCTYPE html>", 14, 700, true},
                      TableFontCase{"limited_quirks",
                                    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
                                    14, 700, true},
                      TableFontCase{"quirks", "", 16, 400, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlFonts, TheSameWordInTwoSizesKeepsItsOwnWidth) {
    auto doc = LayOut(
        "<html><body><p style='font-size:12px'>harbour harbour</p>"
        "<p style='font-size:24px'>harbour harbour</p></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->Text, u"harbour harbour");
    EXPECT_EQ(texts[0]->Glyphs, texts[1]->Glyphs);
    EXPECT_NEAR(texts[1]->Rect.Width(), 2 * texts[0]->Rect.Width(), 2.0);
    ASSERT_EQ(texts[0]->GlyphX.size(), texts[1]->GlyphX.size());
    EXPECT_NEAR(texts[1]->GlyphX.back(), 2 * texts[0]->GlyphX.back(), 1.0);
}

TEST(HtmlPagination, PageSizeAndMarginsComeFromTheSettings) {
    THtDocument doc;
    doc.PageSettings.MarginLeft = doc.PageSettings.MarginTop = 50;
    doc.PageSettings.MarginRight = doc.PageSettings.MarginBottom = 40;
    doc.PageSettings.Landscape = true;
    doc.LoadFromString(Paragraphs(20), u"");
    doc.Layout();
    doc.GeneratePrintPages();
    ASSERT_GE(doc.Pages().size(), 2u);
    for (const auto& page : doc.Pages()) {
        EXPECT_EQ(page.Width, 1123);
        EXPECT_EQ(page.Height, 794);
        THtRect clip = PageClip(page);
        EXPECT_GE(clip.Top, 50);
        EXPECT_LE(clip.Bottom, 794 - 40);
        for (auto* t : RecordsOf<THtTextRec>(page)) {
            EXPECT_GE(t->Rect.Left, 50);
            EXPECT_LE(t->Rect.Right, 1123 - 40 + 1);
        }
    }
}

TEST(HtmlPagination, ALongWordOverflowsItsLineAsTheDefaultSheetSays) {
    std::string word(120, 'x');
    auto doc =
        LayOut("<html><body><div style='width:200px'>short " + word + " tail</div></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    auto it = std::find_if(texts.begin(), texts.end(), [&](const THtTextRec* t) {
        return t->Text.find(Utf8ToUtf16(word)) != std::u16string::npos;
    });
    ASSERT_NE(it, texts.end());
    EXPECT_GT((*it)->Rect.Width(), 200);  // not broken inside the word
    // "short" before and "tail" after sit on lines of their own.
    std::set<double> baselines;
    for (auto* t : texts)
        baselines.insert(t->Baseline);
    EXPECT_EQ(baselines.size(), 3u);
}

TEST(HtmlPagination, TheNewPageEventStopsPaginationAndPagesCanBeDisabled) {
    THtDocument doc;
    doc.LoadFromString(Paragraphs(40), u"");
    doc.Layout();
    std::vector<int> asked;
    doc.OnNewPage = [&](THtDocument& sender, int index) {
        EXPECT_EQ(&sender, &doc);
        asked.push_back(index);
        return index < 2;
    };
    doc.GeneratePrintPages();
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(doc.Pages().size(), 2u);

    struct TCounting : THtPagedExport {
        std::vector<std::size_t> sizes;
        bool RenderPage(const std::vector<THtRecord>& r, int w, int h) override {
            sizes.push_back(r.size());
            return THtPagedExport::RenderPage(r, w, h);
        }
    } exporter;
    doc.Pages()[0].Disabled = true;
    exporter.BeginDocument();
    EXPECT_TRUE(doc.Canvas().ExportTo(exporter));
    EXPECT_EQ(exporter.PageCounter(), 0);  // only the second page went out
    EXPECT_EQ(exporter.sizes.at(0), doc.Pages()[1].Records.size());
}

TEST(HtmlPagination, TheExportClockStopsAnExport) {
    THtDocument doc;
    doc.LoadFromString(Paragraphs(40), u"");
    doc.Layout();
    doc.GeneratePrintPages();
    ASSERT_GE(doc.Pages().size(), 3u);
    THtPagedExport exporter;
    HtStartExportClock(1);
    usleep(5000);
    exporter.BeginDocument();
    EXPECT_FALSE(doc.Canvas().ExportTo(exporter));
    EXPECT_EQ(exporter.PageCounter(), 0);  // the first page was refused
    HtStopExportClock();
    exporter.BeginDocument();
    EXPECT_TRUE(doc.Canvas().ExportTo(exporter));
    EXPECT_EQ(exporter.PageCounter(), int(doc.Pages().size()) - 1);
}

// ---- fonts ----------------------------------------------------------------------------

TEST(HtmlFonts, LatinCjkAndArabicEachGetAFaceWithTheirGlyphs) {
    auto doc = LayOut(
        "<html><body><p style='font-family: Arial'>Hello 漢字かな 한국어 مرحبا بالعالم "
        "שלום</p></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    ASSERT_FALSE(texts.empty());
    std::set<std::string> families;
    for (auto* t : texts) {
        ASSERT_TRUE(t->Font.Face);
        ASSERT_FALSE(t->Glyphs.empty()) << Utf16ToUtf8(t->Text);
        for (auto g : t->Glyphs)
            EXPECT_NE(g, 0u) << Utf16ToUtf8(t->Text) << " in " << t->Font.Face->Family;
        families.insert(t->Font.Face->Family);
    }
    auto face_of = [&](std::u16string_view needle) -> std::string {
        for (auto* t : texts)
            if (t->Text.find(needle) != std::u16string::npos) return t->Font.Face->Family;
        return "";
    };
    EXPECT_EQ(face_of(u"Hello"), "Liberation Sans");  // Arial's metric twin
    EXPECT_NE(face_of(u"漢字"), face_of(u"Hello"));
    EXPECT_NE(face_of(u"مرحبا"), face_of(u"Hello"));
    EXPECT_GE(families.size(), 3u);
}

TEST(HtmlFonts, RightToLeftWordsRunFromRightToLeft) {
    auto doc = LayOut(
        "<html><body><p dir='rtl'>שלום עולם יפה</p><p>abc مرحبا بالعالم "
        "def</p></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    auto find = [&](std::u16string_view word) -> const THtTextRec* {
        for (auto* t : texts)
            if (t->Text == word) return t;
        return nullptr;
    };
    const THtTextRec* w1 = find(u"שלום");
    const THtTextRec* w2 = find(u"עולם");
    const THtTextRec* w3 = find(u"יפה");
    ASSERT_TRUE(w1 && w2 && w3);
    EXPECT_TRUE(w1->RightToLeft);
    EXPECT_GT(w1->Rect.Left, w2->Rect.Left);
    EXPECT_GT(w2->Rect.Left, w3->Rect.Left);
    EXPECT_GT(w1->Rect.Right, 700);  // the rtl paragraph sits on the right
    // Inside a left-to-right line the Arabic pair is mirrored, the Latin words are not.
    const THtTextRec* a1 = find(u"مرحبا");
    const THtTextRec* a2 = find(u"بالعالم");
    const THtTextRec* abc = find(u"abc");
    const THtTextRec* def = find(u"def");
    ASSERT_TRUE(a1 && a2 && abc && def);
    EXPECT_LT(abc->Rect.Right, a2->Rect.Left);
    EXPECT_LT(a2->Rect.Right, a1->Rect.Left + 0.5);
    EXPECT_LT(a1->Rect.Right, def->Rect.Left);
}

// The x position of a word on the page: its record's left edge, or, inside a record of
// several left-to-right words, its share of the record's width.
double WordX(const std::vector<const THtTextRec*>& texts, const std::u16string& word) {
    for (auto* t : texts) {
        std::size_t at = t->Text.find(word);
        if (at == std::u16string::npos) continue;
        if (t->RightToLeft || t->Text.size() == word.size()) return t->Rect.Left;
        return t->Rect.Left + (t->Rect.Right - t->Rect.Left) * double(at) / double(t->Text.size());
    }
    ADD_FAILURE() << "no record holds " << Utf16ToUtf8(word);
    return 0;
}

// The words as the page shows them, from left to right.
std::vector<std::u16string> LeftToRight(const std::vector<const THtTextRec*>& texts,
                                        const std::vector<std::u16string>& words) {
    std::vector<std::pair<double, std::u16string>> placed;
    for (const auto& word : words)
        placed.emplace_back(WordX(texts, word), word);
    std::sort(placed.begin(), placed.end());
    std::vector<std::u16string> ordered;
    for (auto& [x, word] : placed)
        ordered.push_back(word);
    return ordered;
}

// The words of a line from left to right as FriBidi orders the line (the reference).
std::vector<std::u16string> FriBidiWordOrder(const std::u16string& line, bool rtl) {
    std::vector<FriBidiChar> chars(line.begin(), line.end());
    std::vector<FriBidiChar> visual(chars.size());
    std::vector<FriBidiStrIndex> to_visual(chars.size());
    FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    EXPECT_TRUE(fribidi_log2vis(chars.data(), FriBidiStrIndex(chars.size()), &base, visual.data(),
                                to_visual.data(), nullptr, nullptr));
    std::vector<std::pair<int, std::u16string>> words;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(u' ', at);
        if (end == std::u16string::npos) end = line.size();
        if (end > at) words.emplace_back(to_visual[at], line.substr(at, end - at));
        at = end + 1;
    }
    std::sort(words.begin(), words.end());
    std::vector<std::u16string> out;
    for (auto& [pos, word] : words)
        out.push_back(word);
    return out;
}

// Lines that mix Hebrew, Arabic, digits and Latin are ordered as FriBidi orders them.
TEST(HtmlBidi, MixedLinesFollowTheBidiAlgorithm) {
    struct Case {
        const char* name;
        std::u16string line;
        bool rtl;
    } cases[] = {
        {"Hebrew and digits in a Latin line", u"Invoice שלום 123 עולם total", false},
        {"Latin and digits in a Hebrew line", u"שלום Invoice 123 עולם", true},
        {"digits between Hebrew words", u"מספר 4711 הזמנה", true},
        {"Arabic in a Latin line", u"abc مرحبا بالعالم def", false},
        {"Latin run at the end of a Hebrew line", u"הזמנה Order 42", true},
        {"only Latin in a right-to-left paragraph", u"one two three", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = LayOut(std::string("<html><body><p") + (c.rtl ? " dir='rtl'" : "") +
                          " style='font-family: Liberation Sans'>" + Utf16ToUtf8(c.line) +
                          "</p></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        std::vector<std::u16string> expected = FriBidiWordOrder(c.line, c.rtl);
        EXPECT_EQ(LeftToRight(texts, expected), expected);
    }
}

// dir="auto" gives each block the direction of the first strong character of its own
// text (a descendant with a dir of its own left out): lines start on that side and are
// ordered as FriBidi orders them with that base direction.
TEST(HtmlBidi, DirAutoTakesTheDirectionOfTheFirstStrongCharacter) {
    struct Case {
        const char* html;       // inside a 400 px wide div
        std::u16string line;    // the text of the block's line
        bool rtl;
    } cases[] = {
        {"<p dir=auto>שלום Invoice 123 עולם</p>", u"שלום Invoice 123 עולם", true},
        {"<p dir=AUTO>Invoice שלום 123 עולם total</p>", u"Invoice שלום 123 עולם total", false},
        {"<p dir=auto>2026 מספר 4711 Order</p>", u"2026 מספר 4711 Order", true},
        {"<p dir=auto><span dir=ltr>Order</span> 42 הזמנה</p>", u"Order 42 הזמנה", true},
        {"<p dir=auto>123 456 ...</p>", u"123 456 ...", false},
        {"<div dir=rtl><p dir=auto>Total 42 שקל</p></div>", u"Total 42 שקל", false},
        {"<div dir=auto>مرحبا <b>world</b> 7</div>", u"مرحبا world 7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        auto doc = LayOut(std::string("<html><body style='margin:0'><div style='width:400px;"
                                      "font-family: Liberation Sans'>") +
                          c.html + "</div></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        ASSERT_FALSE(texts.empty());
        double left = 1e9, right = 0;
        for (auto* t : texts) {
            left = std::min(left, t->Rect.Left);
            right = std::max(right, t->Rect.Right);
        }
        // The line starts on its direction's side.
        if (c.rtl)
            EXPECT_NEAR(right, 400, 1);
        else
            EXPECT_NEAR(left, 0, 1);
        std::vector<std::u16string> expected = FriBidiWordOrder(c.line, c.rtl);
        EXPECT_EQ(LeftToRight(texts, expected), expected);
    }
}

// A right-to-left word whose letters come from a fallback face and whose punctuation
// from the primary one reads from right to left as a whole: the comma after "shalom" is
// drawn on its left.
TEST(HtmlBidi, TheFacesOfARightToLeftWordFollowEachOtherFromRightToLeft) {
    for (const char* dir : {"rtl", "auto"}) {
        SCOPED_TRACE(dir);
        auto doc = LayOut(std::string("<html><body><p dir=") + dir +
                          " style='font-family: DejaVu Sans Mono'>שלום, עולם!</p></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        const THtTextRec *word = nullptr, *comma = nullptr;
        for (auto* t : texts) {
            if (t->Text == u"שלום") word = t;
            if (t->Text.find(u',') != std::u16string::npos) comma = t;
        }
        ASSERT_TRUE(word && comma);
        ASSERT_NE(word->Font.Face, comma->Font.Face) << "the case needs two faces";
        EXPECT_LE(comma->Rect.Right, word->Rect.Left + 0.01);
        EXPECT_GT(comma->Rect.Right, word->Rect.Left - 1) << "and touches it";
    }
}

// dir="rtl" and direction: rtl align lines to the right and run table columns from right
// to left, on the table itself or inherited from html, body or a block.
TEST(HtmlBidi, RightToLeftTablesPutTheirFirstCellOnTheRight) {
    struct Case {
        const char* name;
        const char* html;
    } cases[] = {
        {"dir on the table",
         "<table dir='rtl'><tr><td>الأول</td><td>الثاني</td><td>الثالث</td></tr></table>"},
        {"direction on the table",
         "<table style='direction: rtl'><tr><td>الأول</td><td>الثاني</td><td>الثالث</td></tr>"
         "</table>"},
        {"dir on body", "<body dir='rtl'><table><tr><td>الأول</td><td>الثاني</td>"
                        "<td>الثالث</td></tr></table></body>"},
        {"dir on html", "<html dir='RTL'><body><table><tr><td>الأول</td><td colspan=2>"
                        "الثاني</td><td>الثالث</td></tr></table></body></html>"},
        {"direction on a block", "<div style='direction:rtl'><table><tr><td>الأول</td>"
                                 "<td>الثاني</td><td>الثالث</td></tr></table></div>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = LayOut(c.html);
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        const double first = WordX(texts, u"الأول"), second = WordX(texts, u"الثاني"),
                     third = WordX(texts, u"الثالث");
        EXPECT_GT(first, second);
        EXPECT_GT(second, third);
    }
    // A left-to-right table keeps its columns from left to right.
    auto doc = LayOut("<table><tr><td>الأول</td><td>الثاني</td></tr></table>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    EXPECT_LT(WordX(texts, u"الأول"), WordX(texts, u"الثاني"));
}

TEST(HtmlBidi, TheDirectionPicksTheSideLinesStartOn) {
    struct Case {
        const char* html;
        bool right;
    } cases[] = {
        {"<p dir='rtl'>Word</p>", true},
        {"<p style='direction: rtl'>Word</p>", true},
        {"<div dir='rtl'><p>Word</p></div>", true},
        {"<div dir='rtl'><p dir='ltr'>Word</p></div>", false},
        {"<div dir='rtl'><p style='text-align: left'>Word</p></div>", false},
        {"<p style='text-align: end'>Word</p>", true},
        {"<p dir='rtl' style='text-align: end'>Word</p>", false},
        {"<p>Word</p>", false},
    };
    for (const auto& c : cases) {
        auto doc = LayOut(std::string("<html><body>") + c.html + "</body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        ASSERT_EQ(texts.size(), 1u) << c.html;
        const THtRect clip = PageClip(doc->Pages()[0]);
        if (c.right)
            EXPECT_GT(texts[0]->Rect.Right, clip.Right - 20) << c.html;
        else
            EXPECT_LT(texts[0]->Rect.Left, clip.Left + 20) << c.html;
    }
}

class TNoFallback final : public IHtGlyphFallback {
  public:
    int asked = 0;
    std::shared_ptr<const THtFontFace> FaceFor(char32_t, const std::string&, int, bool,
                                               const std::string&) override {
        ++asked;
        return nullptr;
    }
};

TEST(HtmlFonts, TheGlyphFallbackIsReplaceable) {
    auto none = std::make_shared<TNoFallback>();
    SetHtGlyphFallback(none);
    auto doc =
        LayOut("<html><body><p style='font-family: Liberation Serif'>漢字</p></body></html>");
    SetHtGlyphFallback(nullptr);
    EXPECT_GT(none->asked, 0);
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->Font.Face->Family, "Liberation Serif");
    EXPECT_EQ(texts[0]->Glyphs.at(0), 0u);  // without fallback: the missing-glyph box
}

// The ladder's Han hook names Chinese faces for a Han character; they come before the
// document's families when its font lacks the glyph. Its script hook is not this
// engine's to ask.
std::vector<String> KoreanHan(char32_t code_point, StringView) {
    if (code_point >= 0x4E00 && code_point <= 0x9FFF) return {u"Noto Sans CJK KR"};
    return {};
}
std::vector<String> JapaneseFirst(char32_t, const std::vector<String>&) {
    return {u"Noto Sans CJK JP"};
}

TEST(HtmlFonts, TheLaddersHanHookNamesTheFallbackFacesItsScriptHookIsNotAsked) {
    StartHtEngine();
    HtEngineHooks().HanFallbackHook = KoreanHan;
    HtEngineHooks().ScriptFallbackHook = JapaneseFirst;
    auto doc =
        LayOut("<html><body><p style='font-family: Liberation Sans'>Hi 漢字</p></body></html>");
    HtEngineHooks().HanFallbackHook = nullptr;
    HtEngineHooks().ScriptFallbackHook = nullptr;
    StopHtEngine();
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    std::string han_family;
    for (auto* t : texts)
        if (t->Text.find(u"漢") != std::u16string::npos) {
            han_family = t->Font.Face->Family;
            for (auto g : t->Glyphs)
                EXPECT_NE(g, 0u);
        }
    EXPECT_EQ(han_family, "Noto Sans CJK KR");
}

// A family the machine lacks is drawn in the alias fontconfig's configuration names for
// it, not in the default face.
TEST(HtmlFonts, MissingFamiliesBecomeTheirConfiguredAliases) {
    struct Case {
        const char* css;
        const char* face;
    } cases[] = {
        {"Helvetica", "Liberation Sans"},
        {"Arial, sans-serif", "Liberation Sans"},
        {"'Helvetica Neue', Helvetica, Arial, sans-serif", "Liberation Sans"},
        {"Times", "Liberation Serif"},
        {"\"Times New Roman\", serif", "Liberation Serif"},
        {"Courier", "Liberation Mono"},
        {"Calibri, sans-serif", "Carlito"},
        {"Cambria, serif", "Caladea"},
        {"NoSuchFamilyAtAll, monospace", "DejaVu Sans Mono"},
    };
    for (const auto& c : cases) {
        auto doc = LayOut(std::string("<html><body><p style=\"font-family: ") + c.css +
                          "\">Quick brown fox</p></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        ASSERT_FALSE(texts.empty()) << c.css;
        EXPECT_EQ(texts[0]->Font.Face->Family, c.face) << c.css;
    }
    EXPECT_EQ(ResolveFontFamilies("Helvetica, NoSuchFamilyAtAll, Carlito, sans-serif"),
              "Liberation Sans,Carlito,sans-serif");
}

TEST(HtmlFonts, TheDocumentLanguageComesFromItsLangThenItsCharset) {
    struct Case {
        const char* html;
        const char* language;
    } cases[] = {
        {"<html lang='ja'><p>漢字</p>", "ja-jp"},
        {"<html><div class=x lang=\"zh-Hant-TW\">漢字</div>", "zh-tw"},
        {"<html lang=en><div lang='zh-CN'>汉字</div>", "zh-cn"},
        {"<p lang=ko>漢字</p>", "ko-kr"},
        {"<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'><p>漢字</p>",
         "ja-jp"},
        {"<meta charset=\"utf-8\"><meta charset=euc-kr><p>漢字</p>", "ko-kr"},
        {"<meta charset=gb2312><p>汉字</p>", "zh-cn"},
        {"<meta charset=GB18030><p>汉字</p>", "zh-cn"},
        {"<meta http-equiv=Content-Type content='text/html; charset=big5'><p>漢字</p>", "zh-tw"},
        {"<div class=\"zx-html\" lang=\"zh-Hans\"><p>汉字</p></div>", "zh-cn"},
        {"<div class=\"zx-plain\" dir=\"auto\" lang=\"zh-Hant\">漢字</div>", "zh-tw"},
        {"<html lang='ja'><p>no CJK text at all</p>", ""},
        {"<p>漢字 without a language, the ladder not running</p>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtDocumentLanguage(c.html), c.language) << c.html;
}

String ChineseTraditional(StringView text, StringView tag, int code_page) {
    return text.find(u'漢') != StringView::npos && tag == u"en" && code_page == 0 ? u"zh-TW"
                                                                                  : u"";
}

// Han characters take the glyph forms of the document's language.
TEST(HtmlFonts, HanTextTakesTheFaceOfTheDocumentLanguage) {
    struct Case {
        const char* attributes;
        const char* face;
    } cases[] = {
        {" lang='ja'", "Noto Sans CJK JP"},
        {" lang='zh-CN'", "Noto Sans CJK SC"},
        {" lang='zh-TW'", "Noto Sans CJK TC"},
        {" lang='ko'", "Noto Sans CJK KR"},
        {" lang='en'", "Noto Sans CJK TC"},  // the ladder reads the text (hook below)
    };
    StartHtEngine();
    HtEngineHooks().DocumentLanguageHook = ChineseTraditional;
    for (const auto& c : cases) {
        auto doc = LayOut(std::string("<html") + c.attributes +
                          "><body><p style='font-family: Liberation Serif'>Hi 漢字 直</p>"
                          "</body></html>");
        std::string han_family;
        for (auto* t : RecordsOf<THtTextRec>(doc->Pages()))
            if (t->Text.find(u"漢") != std::u16string::npos) han_family = t->Font.Face->Family;
        EXPECT_EQ(han_family, c.face) << c.attributes;
    }
    HtEngineHooks().DocumentLanguageHook = nullptr;
    StopHtEngine();
}

// Japanese text in a Latin font is drawn in a CJK fallback face whose glyphs reach
// higher and lower than the line box the primary face makes. Lines keep their height, but
// no page break cuts those glyphs or leaves them above the top of the next page.
TEST(HtmlFonts, FallbackGlyphsTallerThanTheLineStayInsideThePage) {
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "<div>ご質問やご不明な点がございましたら " + std::to_string(i) + "</div>";
    auto doc = LayOut("<html><body style='margin:0;font:14px Liberation Sans'>" + lines +
                          "</body></html>",
                      "", 200);
    ASSERT_GT(doc->Pages().size(), 2u);
    int cjk_records = 0;
    for (const auto& page : doc->Pages()) {
        const THtRect band = PageClip(page);
        for (auto* t : RecordsOf<THtTextRec>(page)) {
            // The glyphs' own extent, whatever the line box.
            EXPECT_GE(t->Baseline - t->InkAscent, band.Top - 0.01) << Utf16ToUtf8(t->Text);
            EXPECT_LE(t->Baseline + t->InkDescent, band.Bottom + 0.01) << Utf16ToUtf8(t->Text);
            if (t->Font.Face->Family.starts_with("Noto Sans CJK")) {
                ++cjk_records;
                // The face reaches about 1.45 em; the line box keeps the primary face's.
                EXPECT_GE(t->InkAscent + t->InkDescent, 14 * 1.4);
                EXPECT_LT(t->Rect.Height(), 14 * 1.2);
            }
        }
    }
    EXPECT_EQ(cjk_records, 40);
}

// ---- links, anchors, pictures, media -----------------------------------------------------

TEST(HtmlRecords, LinksAndAnchorsCarryTheirRectangles) {
    auto doc = LayOut(
        "<html><body style='margin:0'><p>See <a href='https://example.org/x'>the site</a> or "
        "<a href='#part'>below</a>.</p><div style='height:1500px'></div>"
        "<h2 id='part'>Part two</h2></body></html>");
    const auto& pages = doc->Pages();
    ASSERT_EQ(pages.size(), 2u);
    auto links = RecordsOf<THtLinkRec>(pages[0]);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->Href, u"https://example.org/x");
    EXPECT_EQ(links[1]->Href, u"#part");
    // The link covers its words: "the site" is drawn inside the link rectangle.
    for (auto* t : RecordsOf<THtTextRec>(pages[0])) {
        if (t->Text.find(u"site") == std::u16string::npos) continue;
        EXPECT_LE(links[0]->Rect.Left, t->Rect.Left + 1);
        EXPECT_GE(links[0]->Rect.Right, t->Rect.Right - 1);
        EXPECT_LT(links[0]->Rect.Right, links[1]->Rect.Left);
    }
    auto anchors = RecordsOf<THtAnchorRec>(pages[1]);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0]->Name, u"part");
    auto heading = RecordsOf<THtTextRec>(pages[1]);
    ASSERT_FALSE(heading.empty());
    EXPECT_LE(anchors[0]->Rect.Top, heading[0]->Rect.Top);
    EXPECT_GT(anchors[0]->Rect.Bottom, heading[0]->Baseline);
    EXPECT_TRUE(RecordsOf<THtAnchorRec>(pages[0]).empty());
}

TEST(HtmlRecords, AnExternalPictureIsNeverFetched) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/pixel.png";
    auto doc = LayOut("<html><body><img src='" + url + "' width='50' height='50'>" +
                      "<div style='background-image:url(" + url + ")'>x</div></body></html>");
    EXPECT_TRUE(RecordsOf<THtImageRec>(doc->Pages()).empty());
    EXPECT_LT(accept(server, nullptr, nullptr), 0);  // nobody knocked
    close(server);
}

TEST(HtmlRecords, PicturesComeFromDataUrlsAndFilesBesideTheDocument) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("pic.png"), 30, 20);
    std::string png = testing::ReadFile(dir.file("pic.png"));
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    for (std::size_t i = 0; i < png.size(); i += 3) {
        std::uint32_t v = std::uint8_t(png[i]) << 16;
        if (i + 1 < png.size()) v |= std::uint8_t(png[i + 1]) << 8;
        if (i + 2 < png.size()) v |= std::uint8_t(png[i + 2]);
        enc += b64[v >> 18];
        enc += b64[(v >> 12) & 63];
        enc += i + 1 < png.size() ? b64[(v >> 6) & 63] : '=';
        enc += i + 2 < png.size() ? b64[v & 63] : '=';
    }
    // A device named as a picture or style sheet is never read: it might never end.
    testing::WriteFile(dir.file("doc.html"),
                       "<html><head><link rel='stylesheet' href='/dev/zero'></head><body>"
                       "<img src='pic.png'><img src='data:image/png;base64," +
                           enc + "'><img src='missing.png'><img src='/dev/zero'></body></html>");
    THtDocument doc;
    doc.LoadFromFile(dir.ufile("doc.html"));
    doc.Layout();
    doc.GeneratePrintPages();
    auto images = RecordsOf<THtImageRec>(doc.Pages());
    ASSERT_EQ(images.size(), 2u);
    for (auto* im : images) {
        EXPECT_EQ(im->Image->Format, THtImageFormat::Png);
        EXPECT_EQ(im->Image->Width, 30);
        EXPECT_EQ(im->Image->Data.size(), png.size());  // the encoded bytes, as stored
        EXPECT_EQ(im->Dest.Width(), 30);
        EXPECT_EQ(im->Dest.Height(), 20);
    }
    EXPECT_THROW(THtDocument().LoadFromFile(dir.ufile("absent.html")), EFOpenError);
    EXPECT_THROW(THtDocument().LoadFromFile(dir.ufile("")), EFOpenError);  // the folder
}

TEST(HtmlRecords, PrintMediaRulesApplyAndScreenRulesDoNot) {
    auto color_of = [](const std::string& css, const std::string& attr = "") {
        auto doc = LayOut("<html><head><style" + attr + ">" + css +
                          "</style></head><body><p class='x'>word</p></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        return texts.empty() ? 0u : texts[0]->TextStyle.Color;
    };
    const THtColor red = 0xFFFF0000, black = 0xFF000000;
    struct Case {
        std::string css, attr;
        THtColor expected;
    } cases[] = {
        {"@media print { .x { color: red } }", "", red},
        {"@media screen { .x { color: red } }", "", black},
        {"@media (width >= 700px) { .x { color: red } }", "", red},  // level 4 range syntax
        {"@media (width < 700px) { .x { color: red } }", "", black},
        {"@media print and (orientation: portrait) { .x { color: red } }", "", red},
        {".x { color: red }", " media='screen'", black},
        {".x { color: red }", " media='print'", red},
        {".x { color: hsl(0, 100%, 50%) }", "", red},  // litehtml reads no hsl()
    };
    for (const auto& c : cases)
        EXPECT_EQ(color_of(c.css, c.attr), c.expected) << c.css << c.attr;
}

TEST(HtmlRecords, ValuesLitehtmlCannotReadAreRewritten) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"color: hsl(120, 100%, 25%)", "color: rgb(0,128,0)"},
        {"color:HSLA(0, 100%, 50%, 50%)", "color:rgba(255,0,0,0.500000)"},
        {"color: hsl(240 100% 50%)", "color: rgb(0,0,255)"},
        // Gradients reach the engine as they are; their colours inside are rewritten.
        {"background: linear-gradient(to right, red, blue)",
         "background: linear-gradient(to right, red, blue)"},
        {"background: linear-gradient(hsl(0, 100%, 50%), blue)",
         "background: linear-gradient(rgb(255,0,0), blue)"},
        // Page breaks become custom properties litehtml keeps.
        {"p { page-break-before: always; BREAK-INSIDE:avoid }",
         "p { --tv-page-break-before: always; --tv-break-inside:avoid }"},
        {"x-page-break-before: always", "x-page-break-before: always"},
        {"font-family: myhsl(1, 2, 3)", "font-family: myhsl(1, 2, 3)"},
        {"color: hsl(1, 2", "color: hsl(1, 2"},
        {"color: hsl()", "color: hsl()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdaptCssValues(c.in), c.out) << c.in;
    EXPECT_EQ(AdaptStyleAttributes("<p style=\"color:hsl(0,100%,50%)\">hsl(0,100%,50%)</p>"),
              "<p style=\"color:rgb(255,0,0)\">hsl(0,100%,50%)</p>");
    // A gradient background is a fill whose brush holds its colours, the first one as
    // the colour of canvases that paint no gradients.
    auto doc = LayOut(
        "<html><body><div style='background: linear-gradient(to right, #00ff00, "
        "blue); height: 20px'>g</div></body></html>");
    bool green = false;
    for (auto* r : RecordsOf<THtRectRec>(doc->Pages()))
        green |= r->Fill && r->Brush.Color == 0xFF00FF00u &&
                 r->Brush.Kind == THtBrushKind::LinearGradient &&
                 r->Brush.GradientColors.size() == 2 &&
                 r->Brush.GradientColors[1] == 0xFF0000FFu;
    EXPECT_TRUE(green);
}

// ---- counters, budget, decoding -----------------------------------------------------------

TEST(HtmlCounters, TheGraphicsObjectCountRisesAndFallsWithDocuments) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("pic.png"), 10, 10);
    const std::int64_t before = HtGraphicsObjectCount();
    std::int64_t with_one = 0;
    {
        auto doc = LayOut(Paragraphs(30) + "<img src='pic.png'>", dir.path());
        with_one = HtGraphicsObjectCount();
        EXPECT_GE(with_one, before + std::int64_t(doc->Pages().size()) + 2);
        auto second = LayOut(Paragraphs(30), dir.path());
        EXPECT_GT(HtGraphicsObjectCount(), with_one);
    }
    EXPECT_EQ(HtGraphicsObjectCount(), before);
}

TEST(HtmlCounters, TheTimeBudgetAbandonsAHugeDocumentAndSaysSo) {
    std::string huge = Paragraphs(2000, "budget");
    THtDocument doc;
    doc.LayoutBudgetMS = 100;
    doc.LoadFromString(huge, u"");
    doc.Layout();
    EXPECT_TRUE(doc.LayoutAbandoned());
    doc.GeneratePrintPages();
    EXPECT_TRUE(doc.Pages().empty());

    THtDocument small;
    small.LayoutBudgetMS = 60000;
    small.LoadFromString(Paragraphs(3), u"");
    small.Layout();
    EXPECT_FALSE(small.LayoutAbandoned());
    small.GeneratePrintPages();
    EXPECT_EQ(small.Pages().size(), 1u);
}

// The caller's work bound: passing it stops the step at work with the bound's error and
// leaves the document with neither layout nor pages; within it, nothing changes.
TEST(HtmlWorkBound, PassingTheCallersBoundStopsTheDocumentWithItsError) {
    std::string table = "<html><body><table>";
    for (int r = 0; r < 200; ++r) {
        table += "<tr>";
        for (int c = 0; c < 200; ++c)
            table += "<td>1</td>";
        table += "</tr>";
    }
    table += "</table></body></html>";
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
        THtDocument doc;
        doc.WorkLimits = c.limits;
        doc.LoadFromString(table, u"");
        try {
            doc.Layout();
            doc.GeneratePrintPages();
            FAIL() << "the document should have been stopped";
        } catch (const EHtWorkBound& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(doc.DocHeight(), 0);
        EXPECT_TRUE(doc.Pages().empty());
        // The bound stays passed: a later step says so again instead of going on.
        EXPECT_THROW(doc.CheckWorkBound(), EHtWorkBound);
    }

    THtDocument ample;
    ample.WorkLimits = {4000, 120000};
    ample.LoadFromString(Paragraphs(3), u"");
    ample.Layout();
    ample.GeneratePrintPages();
    EXPECT_EQ(ample.Pages().size(), 1u);
    EXPECT_NO_THROW(ample.CheckWorkBound());
}

TEST(HtmlCounters, AnUndecodableTiffPictureIsCounted) {
    HtResetTiffFailureCount();
    // A TIFF header followed by garbage, as a data URL (percent-encoded).
    auto doc = LayOut(
        "<html><body><img src='data:image/tiff,II*%00%08%00%00%00%FF%FF'>"
        "<img src='data:image/tiff,MM%00*%00%00%00%08'></body></html>");
    EXPECT_TRUE(RecordsOf<THtImageRec>(doc->Pages()).empty());
    EXPECT_EQ(HtTiffFailureCount(), 2);
    HtResetTiffFailureCount();
    EXPECT_EQ(HtTiffFailureCount(), 0);
}

// TIFF and WebP pictures beside the document come through the imaging layer: they are
// drawn at their size, decode to their pixels, and a readable TIFF is no failure.
TEST(HtmlImages, TiffAndWebpPicturesDecodeThroughTheImagingLayer) {
    testing::TempDir dir;
    Bitmap picture = Bitmap::Create(12, 9, 0xFF2040C0);
    for (ImageFileFormat format : {ImageFileFormat::Tiff, ImageFileFormat::Webp}) {
        ImageWriteOptions options;
        options.webp_lossless = true;
        SaveImageFile(picture, dir.ufile(format == ImageFileFormat::Tiff ? "p.tif" : "p.webp"),
                      format, options);
    }
    HtResetTiffFailureCount();
    testing::WriteFile(dir.file("doc.html"),
                       "<html><body><img src='p.tif'><img src='p.webp'></body></html>");
    THtDocument doc;
    doc.LoadFromFile(dir.ufile("doc.html"));
    doc.Layout();
    doc.GeneratePrintPages();
    auto images = RecordsOf<THtImageRec>(doc.Pages());
    ASSERT_EQ(images.size(), 2u);
    // Handed over decoded and encoded again as PNG, a format every output embeds.
    EXPECT_EQ(images[0]->Image->Format, THtImageFormat::Png);
    EXPECT_EQ(images[1]->Image->Format, THtImageFormat::Png);
    for (auto* im : images) {
        EXPECT_EQ(im->Dest.Width(), 12);
        EXPECT_EQ(im->Dest.Height(), 9);
        THtBitmap32 pixels;
        ASSERT_TRUE(HtImageDecoder()->Decode(im->Image->Data, pixels));
        EXPECT_EQ(pixels.Width, 12);
        EXPECT_EQ(pixels.Pixels[5 * 12 + 7], 0xFF2040C0u);
    }
    EXPECT_EQ(HtTiffFailureCount(), 0);
}

TEST(HtmlImages, PngAndGifDecodeTo32BitBitmaps) {
    testing::TempDir dir;
    WriteSolidPng(dir.file("clear.png"), 1, 1, 0.0);
    WriteSolidPng(dir.file("solid.png"), 3, 2, 1.0);
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    THtBitmap32 bmp;
    auto clear = bytes(testing::ReadFile(dir.file("clear.png")));
    ASSERT_TRUE(HtImageDecoder()->Decode(clear, bmp));
    ASSERT_EQ(bmp.Width, 1);
    EXPECT_EQ(bmp.Pixels.at(0) >> 24, 0u);
    ASSERT_TRUE(HtImageDecoder()->Decode(bytes(testing::ReadFile(dir.file("solid.png"))), bmp));
    ASSERT_EQ(bmp.Pixels.size(), 6u);
    EXPECT_EQ(bmp.Pixels[5], 0xFFCC1919u);
    // A 1x1 GIF whose only pixel is the transparent index 0, and a red 2x1 one.
    const std::uint8_t gif_clear[] = {'G', 'I', 'F', '8', '9', 'a',  1,    0,    1,    0,    0x80,
                                      0,   0,   0,   0,   0,   255,  255,  255,  0x21, 0xF9, 4,
                                      1,   0,   0,   0,   0,   0x2C, 0,    0,    0,    0,    1,
                                      0,   1,   0,   0,   2,   2,    0x44, 0x01, 0,    0x3B};
    ASSERT_TRUE(HtImageDecoder()->Decode(gif_clear, bmp));
    ASSERT_EQ(bmp.Width, 1);
    EXPECT_EQ(bmp.Pixels.at(0) >> 24, 0u);
    const std::uint8_t gif_red[] = {'G', 'I', 'F', '8', '7', 'a', 2,   0,    1,    0, 0x80, 0,
                                    0,   255, 0,   0,   0,   0,   255, 0x2C, 0,    0, 0,    0,
                                    2,   0,   1,   0,   0,   2,   2,   0x04, 0x0A, 0, 0x3B};
    ASSERT_TRUE(HtImageDecoder()->Decode(gif_red, bmp));
    ASSERT_EQ(bmp.Width, 2);
    EXPECT_EQ(bmp.Pixels.at(0), 0xFFFF0000u);
    THtImage info;
    EXPECT_TRUE(HtImageDecoder()->Probe(gif_red, info));
    EXPECT_EQ(info.Format, THtImageFormat::Gif);
    // Damaged data is an error, not a crash.
    auto broken = clear;
    broken.resize(40);
    EXPECT_FALSE(HtImageDecoder()->Decode(broken, bmp));
    const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 1, 2, 3};
    EXPECT_FALSE(HtImageDecoder()->Decode(junk, bmp));
}

}  // namespace
}  // namespace tolvrek
