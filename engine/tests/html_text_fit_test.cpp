// Text that must fit the page: long words and links broken inside their boxes, content
// wider than the page scaled down to it, centred fixed-width layouts, and the spacing
// properties that change box sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "engine/html/ht_document.h"
#include "engine/html/ht_line_breaks.h"
#include "engine/tests/html_test_support.h"
#include "platform/sys/text.h"

namespace tolvrek {
namespace {

using testing::LayOut;
using testing::RecordsOf;

// A URL of exactly `length` characters with nowhere a browser breaks a line: no blank,
// hyphen or '?'.
std::string LongUrl(std::size_t length) {
    std::string url = "https://example.org/track/id=";
    for (std::size_t i = 0; url.size() < length; ++i)
        url += char('a' + (i * 7) % 26);
    return url;
}

// The text of the page's records in drawing order, blanks left out: the words a reader
// gets back when the line breaks are joined.
std::u16string JoinedText(const std::vector<const THtTextRec*>& texts) {
    std::u16string out;
    for (auto* t : texts)
        for (char16_t c : t->Text)
            if (c != u' ' && c != u'\n') out += c;
    return out;
}

std::set<double> Baselines(const std::vector<const THtTextRec*>& texts) {
    std::set<double> out;
    for (auto* t : texts)
        out.insert(t->Baseline);
    return out;
}

double MaxRight(const std::vector<const THtTextRec*>& texts) {
    double right = 0;
    for (auto* t : texts)
        right = std::max(right, t->Rect.Right);
    return right;
}

// ---- line breaking ----------------------------------------------------------------------

struct BreakCase {
    const char* name;
    const char* style;  // on the 600 px cell
    bool in_cell;       // broken inside the cell, or else the table grows and is shrunk
};

class LongWordsInACell : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LongWordsInACell, BreakInsideTheCellOrTheWholeTableIsShrunkToThePage) {
    const BreakCase& c = GetParam();
    const std::string url = LongUrl(400), word(120, 'w');
    auto doc = LayOut(
        "<html><body style='margin:0'><table style='width:600px' cellspacing=0><tr>"
        "<td style='padding:0;font:16px sans-serif;" +
        std::string(c.style) + "'>Visit " + url + " or read " + word +
        " today</td></tr></table></body></html>");
    ASSERT_EQ(doc->Pages().size(), 1u);
    const auto& page = doc->Pages()[0];
    auto texts = RecordsOf<THtTextRec>(page);
    // Whatever the breaks, every character is drawn once, in reading order, and nothing
    // lies past the page's right edge.
    EXPECT_EQ(JoinedText(texts), Utf8ToUtf16("Visit" + url + "orread" + word + "today"));
    EXPECT_LE(MaxRight(texts), 794.01);
    if (c.in_cell) {
        EXPECT_EQ(doc->Scale(), 1);
        EXPECT_LE(MaxRight(texts), 600.5) << "text past the cell";
        // 400 characters of about 8 px need six lines or more, and the 120 w's two.
        EXPECT_GE(Baselines(texts).size(), 8u);
        for (auto* t : texts)
            EXPECT_LE(t->Rect.Width(), 600.5);
    } else {
        // A word that may not break widens the table (break-word leaves the cell's
        // minimum width whole, as in browsers); the page shrinks to hold it.
        EXPECT_LT(doc->Scale(), 0.5);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const THtTextRec* t) {
            return t->Text.find(Utf8ToUtf16(url)) != std::u16string::npos;
        })) << "the URL is drawn whole";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wrapping, LongWordsInACell,
    ::testing::Values(BreakCase{"anywhere", "overflow-wrap:anywhere", true},
                      BreakCase{"word_break_break_word", "word-break:break-word", true},
                      BreakCase{"break_all", "word-break:break-all", true},
                      BreakCase{"break_word_keeps_the_minimum_width", "overflow-wrap:break-word",
                                false},
                      BreakCase{"old_name_word_wrap", "word-wrap:break-word", false},
                      BreakCase{"normal", "overflow-wrap:normal", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlLineBreaking, BreakWordBreaksInsideABlockOfFixedWidth) {
    // Outside a table the minimum width plays no part: break-word and its old name break
    // the word at the box's edge; the word starts a line of its own.
    const std::string word(120, 'w');
    for (const char* style : {"overflow-wrap:break-word", "word-wrap:break-word"}) {
        SCOPED_TRACE(style);
        auto doc = LayOut("<html><body style='margin:0'><div style='width:300px;font:16px "
                          "sans-serif;" +
                          std::string(style) + "'>Read " + word + "</div></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
        EXPECT_EQ(doc->Scale(), 1);
        EXPECT_LE(MaxRight(texts), 300.5);
        EXPECT_EQ(texts.front()->Text, u"Read");
        EXPECT_GE(Baselines(texts).size(), 4u);
        EXPECT_EQ(JoinedText(texts), Utf8ToUtf16("Read" + word));
    }
}

TEST(HtmlLineBreaking, AWordThatFitsOnTheNextLineMovesThereWhole) {
    // Only a word wider than the whole line is broken; break-all breaks wherever the
    // line ends.
    const std::string word(30, 'm');
    for (const char* style : {"overflow-wrap:anywhere", "word-break:break-all"}) {
        SCOPED_TRACE(style);
        auto doc = LayOut("<html><body style='margin:0'><div style='width:300px;font:16px "
                          "monospace;" +
                          std::string(style) + "'>" + std::string(20, 'a') + " " + word +
                          "</div></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
        EXPECT_LE(MaxRight(texts), 300.5);
        bool whole = std::any_of(texts.begin(), texts.end(), [&](const THtTextRec* t) {
            return t->Text == Utf8ToUtf16(word);
        });
        EXPECT_EQ(whole, std::string(style).starts_with("overflow")) << "the m-word moved whole";
        if (!whole) {
            // break-all: the first line is filled to its edge with the start of the m-word.
            const double first = *Baselines(texts).begin();
            double right = 0;
            for (auto* t : texts)
                if (t->Baseline == first) right = std::max(right, t->Rect.Right);
            EXPECT_GT(right, 280);
        }
    }
}

TEST(HtmlLineBreaking, AnywhereShrinksTheMinimumWidthAndBreakWordDoesNot) {
    // An auto-width table in a 200 px box: with anywhere the cell may be as narrow as a
    // character, so the table keeps to the box; break-word keeps the word's width as the
    // cell's minimum, so the table grows to it, as browsers size tables.
    const std::string word(60, 'x');
    auto width_with = [&](const std::string& style) {
        auto doc = LayOut("<html><body style='margin:0'><div style='width:200px'><table "
                          "cellspacing=0><tr><td style='padding:0;font:16px monospace;" +
                          style + "'>" + word + "</td></tr></table></div></body></html>");
        return MaxRight(RecordsOf<THtTextRec>(doc->Pages()[0]));
    };
    EXPECT_LE(width_with("overflow-wrap:anywhere"), 200.5);
    EXPECT_GT(width_with("overflow-wrap:break-word"), 400);
}

TEST(HtmlLineBreaking, ABrokenLinkGetsALinkAreaOnEveryLine) {
    const std::string url = LongUrl(200);
    auto doc = LayOut("<html><body style='margin:0;overflow-wrap:anywhere'><div "
                      "style='width:300px'><a href='" +
                      url + "'>" + url + "</a></div></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
    auto links = RecordsOf<THtLinkRec>(doc->Pages()[0]);
    EXPECT_EQ(links.size(), Baselines(texts).size());
    for (auto* l : links) {
        EXPECT_EQ(l->Href, Utf8ToUtf16(url));
        EXPECT_LE(l->Rect.Right, 300.5);
        EXPECT_GT(l->Rect.Width(), 10);
    }
}


// A text as the layout gets it: its pieces joined by '|' (blanks are pieces too).
std::string Pieces(const std::string& text) {
    THtLineBreaker breaker;
    std::string out;
    auto add = [&out](std::string_view piece) {
        if (!out.empty()) out += '|';
        out += piece;
    };
    breaker.Split(text, add, add);
    return out;
}

TEST(HtmlLineBreakOpportunities, AreWhereChromiumBreaksALineOfNoWidth) {
    // Each text laid out by Chromium in a box of no width: every place it may break is
    // taken. Inside URLs it breaks after '?' and a hyphen but not after '/' or '.';
    // Chinese and Japanese break between characters but never before "。" or "、".
    struct Case {
        const char* text;
        const char* pieces;
    } cases[] = {
        {"https://shop.example.com/mypage/login?redirect=%2F",
         "https://shop.example.com/mypage/login?|redirect=%2F"},
        {"and/or a.b,c;d:e=f&g%h_i~j@k#l", "and/or| |a.b,c;d:e=f&g%h_i~j@k#l"},
        {"e-mail", "e-|mail"},
        {"x-1 1-2 -5 --1", "x-|1| |1-|2| |-5| |-|-1"},
        {"ok!(a) a.(b) foo(bar)", "ok!|(a)| |a.|(b)| |foo(bar)"},
        {"東京本店より", "東|京|本|店|よ|り"},
        {"ください。", "く|だ|さ|い。"},
        {"テスト、テスト", "テ|ス|ト、|テ|ス|ト"},
        {"「山田」様", "「山|田」|様"},
        {"彩のジェラートCUBE（チョコ）", "彩|の|ジ|ェ|ラ|ー|ト|CUBE|（チ|ョ|コ）"},
        {"URL：https://x.jp/", "URL：|https://x.jp/"},
        {"￥1,320 123円 abc日本", "￥1,320| |123|円| |abc|日|本"},
        {"한국어 텍스트", "한|국|어| |텍|스|트"},
        {"שלום/עולם", "שלום/עולם"},
        {"a\u00A0b price€5 2026/12/18", "a\u00A0b| |price€5| |2026/12/18"},
        {"a\u200Bb", "a\u200B|b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pieces(c.text), c.pieces) << c.text;
}

TEST(HtmlLineBreakOpportunities, AreKeptWhenTheTextIsMalformedOrEmpty) {
    EXPECT_EQ(Pieces(""), "");
    EXPECT_EQ(Pieces("  "), " | ");
    // Bytes that are no UTF-8 stay in their piece, byte for byte.
    EXPECT_EQ(Pieces("ab\xFF\xFEz?q"), "ab\xFF\xFEz?|q");
}

TEST(HtmlLineBreaking, ALinkBreaksAfterItsQuestionMarkBeforeItIsBrokenAnywhere) {
    // As in Chromium: the address up to '?' fills the first line and the query, too
    // long for any line, starts the next one and is broken where the box ends.
    const std::string query = "token=" + std::string(150, 'f');
    auto doc = LayOut("<html><body style='margin:0'><div style='width:400px;font:16px "
                      "monospace;overflow-wrap:break-word'>https://accounts.example.com/"
                      "confirm?" +
                      query + "</div></body></html>");
    auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front()->Text, u"https://accounts.example.com/confirm?");
    EXPECT_EQ(JoinedText(texts), Utf8ToUtf16("https://accounts.example.com/confirm?" + query));
    EXPECT_LE(MaxRight(texts), 400.5);
    EXPECT_GE(Baselines(texts).size(), 4u);
}

TEST(HtmlLineBreaking, ThePartsOfAWordBetweenItsBreakOpportunitiesAbut) {
    // A phone number and a URL on one line each are drawn as pieces (they may break after
    // a hyphen or '?'): at any font size the pieces meet exactly, so they read back as one
    // word with no blank or overlap between them.
    const std::string phone = "+12-345-678-910", url = "https://example.org/a?b=c-d?e";
    for (const char* size : {"13px", "15px", "16.5px", "11.3px"}) {
        SCOPED_TRACE(size);
        auto doc = LayOut("<html><body style='margin:0'><p style='font:" + std::string(size) +
                          " sans-serif'>call <nobr>" + phone + "</nobr> or " + url + "</p></body></html>");
        auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
        ASSERT_EQ(texts.size(), 1u) << "one record for the line";
        EXPECT_EQ(texts[0]->Text, Utf8ToUtf16("call " + phone + " or " + url));
    }
}

// ---- shrink to fit ----------------------------------------------------------------------

// The filled rectangles of one colour on the page, in drawing order.
std::vector<const THtRectRec*> Fills(const THtPage& page, THtColor colour) {
    std::vector<const THtRectRec*> out;
    for (auto* r : RecordsOf<THtRectRec>(page))
        if (r->Fill && r->Brush.Color == colour) out.push_back(r);
    return out;
}

constexpr THtColor kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

TEST(HtmlShrinkToFit, AFixedWidthTableWiderThanThePageIsScaledToItNotCut) {
    auto doc = LayOut(
        "<html><body style='margin:0'><div style='background:#0000ff'>header</div>"
        "<table style='width:900px;table-layout:fixed;background:#ff0000' cellspacing=0><tr>"
        "<td style='width:450px'>left</td><td style='text-align:right'>RIGHTMOST</td></tr>"
        "</table></body></html>");
    ASSERT_EQ(doc->Pages().size(), 1u);
    const auto& page = doc->Pages()[0];
    EXPECT_NEAR(doc->Scale(), 794.0 / 900.0, 1e-6);
    auto table = Fills(page, kRed);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_NEAR(table[0]->Rect.Left, 0, 0.01);
    EXPECT_NEAR(table[0]->Rect.Right, 794, 0.5) << "the table spans the page";
    // The page's clip is the whole page width: nothing is cut.
    EXPECT_GE(testing::PageClip(page).Right, 794);
    // The last word ends inside the page, in a font shrunk by the same factor.
    auto texts = RecordsOf<THtTextRec>(page);
    auto last = std::find_if(texts.begin(), texts.end(),
                             [](auto* t) { return t->Text == u"RIGHTMOST"; });
    ASSERT_NE(last, texts.end());
    EXPECT_LE((*last)->Rect.Right, 794.01);
    EXPECT_GT((*last)->Rect.Right, 780);
    EXPECT_NEAR((*last)->Font.SizePx, 16 * doc->Scale(), 1e-6);
    // A block sized by the page spans the wide layout too: laid out again, not just
    // scaled, as browsers print.
    auto header = Fills(page, kBlue);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_NEAR(header[0]->Rect.Right, 794, 0.5);
}

// white-space: nowrap (or the nowrap attribute) in a cell with a width: the cell widens to
// the whole line, whatever its width and its table's say, as in Chromium (the line is
// 335 px, the table 344 px); and when that pushes the table past the paper, the document
// is shrunk onto the page with the line whole.
TEST(HtmlShrinkToFit, NowrapCellsWidenToTheirLineAndAreShrunkOntoThePage) {
    const std::string line = "a long line of words that never wraps at all here";
    struct Case {
        std::string table, cell;
    } cases[] = {
        {"", "width=100 style='white-space:nowrap'"},
        {"width=200", "width=100 nowrap"},
        {"style='width:200px'", "style='white-space:nowrap;width:100px'"},
    };
    for (const auto& c : cases) {
        auto doc = LayOut("<html><body style='margin:0;font:16px Arial'><table " + c.table +
                          " cellspacing=0 cellpadding=0 bgcolor='#ff0000'><tr><td " + c.cell +
                          ">" + line + "</td><td>b</td></tr></table></body></html>");
        ASSERT_EQ(doc->Pages().size(), 1u);
        const auto& page = doc->Pages()[0];
        EXPECT_EQ(doc->Scale(), 1) << c.cell;
        auto table = Fills(page, kRed);
        ASSERT_EQ(table.size(), 1u) << c.cell;
        EXPECT_NEAR(table[0]->Rect.Width(), 344, 3) << c.table << c.cell;
        // one line (the page merges the runs of a line into one record), "b" after it
        auto texts = RecordsOf<THtTextRec>(page);
        ASSERT_EQ(texts.size(), 1u) << c.cell;
        EXPECT_EQ(texts[0]->Text, Utf8ToUtf16(line + "b")) << c.cell;
        ASSERT_FALSE(texts[0]->GlyphX.empty());
        EXPECT_NEAR(texts[0]->Rect.Left + texts[0]->GlyphX.back(), 335, 3) << c.cell;
    }

    std::string long_line;
    for (int i = 0; i < 12; ++i)
        long_line += "word" + std::to_string(i) + " of a line ";
    auto doc = LayOut("<html><body style='margin:0;font:16px Arial'><table width=600><tr>"
                      "<td width=300 nowrap>" + long_line + "end</td><td>b</td></tr></table>"
                      "</body></html>");
    EXPECT_LT(doc->Scale(), 0.9);
    auto texts = RecordsOf<THtTextRec>(doc->Pages());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_LE(texts[0]->Rect.Right, 794.01);
    EXPECT_GT(texts[0]->Rect.Right, 700);
}

TEST(HtmlShrinkToFit, ContentThatFitsIsNotScaledAndALongDocumentKeepsItsPages) {
    auto fits = LayOut("<html><body><table style='width:700px'><tr><td>x</td></tr></table>"
                       "</body></html>");
    EXPECT_EQ(fits->Scale(), 1);
    // 2000 px wide and 60 rows of 100 px: shrunk to 794 / 2000, the rows take 2382 px,
    // which make three pages of 1123 px, and no row is cut by a page break.
    std::string rows;
    for (int i = 0; i < 60; ++i)
        rows += "<div style='height:100px'>row " + std::to_string(i) + "</div>";
    auto wide = LayOut("<html><body style='margin:0'><div style='width:2000px'>" + rows +
                       "</div></body></html>");
    EXPECT_NEAR(wide->Scale(), 794.0 / 2000.0, 1e-6);
    EXPECT_EQ(wide->Pages().size(), 3u);
    std::set<std::u16string> seen;
    for (const auto& page : wide->Pages()) {
        THtRect clip = testing::PageClip(page);
        for (auto* t : RecordsOf<THtTextRec>(page)) {
            EXPECT_GE(t->Rect.Top, clip.Top - 0.01);
            EXPECT_LE(t->Rect.Bottom, clip.Bottom + 0.01);
            seen.insert(t->Text);
        }
    }
    EXPECT_EQ(seen.size(), 60u);
}

TEST(HtmlShrinkToFit, OffTheWideContentRunsPastTheEdge) {
    THtDocument doc;
    doc.ShrinkToFit = false;
    doc.LoadFromString("<html><body style='margin:0'><div style='width:900px'>x</div></body></html>",
                       u"");
    doc.Layout();
    doc.GeneratePrintPages();
    EXPECT_EQ(doc.Scale(), 1);
    EXPECT_EQ(doc.DocWidth(), 900);
}

// ---- widths and centring ----------------------------------------------------------------

struct BoxCase {
    const char* name;
    std::string html;  // one element with a red background in a body without margins
    double left, width;
};

// The page is one page, unscaled, with one red box where the case says.
void ExpectOneRedBoxAt(THtDocument& doc, const BoxCase& c) {
    ASSERT_EQ(doc.Pages().size(), 1u);
    EXPECT_EQ(doc.Scale(), 1);
    auto box = Fills(doc.Pages()[0], kRed);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NEAR(box[0]->Rect.Left, c.left, 0.5);
    EXPECT_NEAR(box[0]->Rect.Width(), c.width, 0.5);
}

class CentredBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CentredBoxes, SitWhereBrowsersPutThem) {
    const BoxCase& c = GetParam();
    auto doc = LayOut("<html><body style='margin:0'>" + c.html + "</body></html>");
    ExpectOneRedBoxAt(*doc, c);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, CentredBoxes,
    ::testing::Values(
        BoxCase{"table_max_width_centred",
                "<table style='width:100%;max-width:600px;margin:0 auto;background:red'><tr><td>"
                "a</td></tr></table>",
                97, 600},
        BoxCase{"block_max_width_centred",
                "<div style='max-width:600px;margin:0 auto;background:red'>a</div>", 97, 600},
        BoxCase{"block_min_width_wins_over_width",
                "<div style='width:50%;min-width:500px;margin:0 auto;background:red'>a</div>", 147,
                500},
        BoxCase{"table_min_width", "<table style='min-width:500px;margin:0 auto;background:red'>"
                                   "<tr><td>a</td></tr></table>",
                147, 500},
        BoxCase{"table_attribute_centred",
                "<table width=600 align=center style='background:red'><tr><td>a</td></tr></table>",
                97, 600},
        BoxCase{"centred_table_inside_a_centred_cell",
                "<table width='100%' cellspacing=0 cellpadding=0><tr><td align=center>"
                "<table style='width:600px;max-width:100%;background:red'><tr><td>a</td></tr>"
                "</table></td></tr></table>",
                97, 600}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables sized by their content, bounded by max-width, and pictures and tables that take a
// percentage of their cell; laid out in standards mode like the mail page, with the widths
// browsers give (Chromium, 794 px wide).
const std::string kLongText =
    "Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
    "labore et dolore magna aliqua Ut enim ad minim veniam quis nostrud exercitation ullamco "
    "laboris nisi ut aliquip ex ea commodo consequat";
const std::string kPixel =
    "src='data:image/gif;base64,R0lGODlhAQABAIAAAAAA/wAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw=='";

class ContentSizedTables : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ContentSizedTables, TakeTheWidthBrowsersGiveThem) {
    const BoxCase& c = GetParam();
    auto doc = LayOut("<!DOCTYPE html><html><head><style>i{display:inline-block;height:5px}</style>"
                      "</head><body style='margin:0;font:16px sans-serif'>" +
                      c.html + "</body></html>");
    ExpectOneRedBoxAt(*doc, c);
}

INSTANTIATE_TEST_SUITE_P(
    MaxWidth, ContentSizedTables,
    ::testing::Values(
        BoxCase{"auto_width_table_stops_at_max_width",
                "<table style='max-width:600px;margin:0 auto;background:red'><tr><td>" + kLongText +
                    "</td></tr></table>",
                97, 600},
        BoxCase{"auto_width_table_stops_at_a_percentage_of_its_container",
                "<table style='max-width:50%;background:red'><tr><td>" + kLongText + "</td></tr></table>",
                0, 397},
        BoxCase{"inherited_auto_width_with_a_percentage_cell_fills_its_max_width",
                "<table style='width:100%' cellspacing=0 cellpadding=0><tr><td align=center>"
                "<table width=560 style='width:inherit;max-width:560px;background:red' cellspacing=0 "
                "cellpadding=0><tr><td style='padding:0 6.25%;width:87.5%'>" +
                    kLongText + "</td></tr></table></td></tr></table>",
                117, 560},
        BoxCase{"short_content_keeps_its_own_width",
                "<table style='max-width:300px;background:red' cellspacing=0 cellpadding=0><tr><td>"
                "<i style='width:120px'></i></td></tr></table>",
                0, 120},
        BoxCase{"two_columns_share_the_max_width",
                "<table style='max-width:300px;background:red'><tr><td style='width:50%'>" + kLongText +
                    "</td><td>" + kLongText + "</td></tr></table>",
                0, 300},
        BoxCase{"the_columns_minimum_wins_over_max_width",
                "<table style='max-width:300px;background:red' cellspacing=0 cellpadding=0><tr>"
                "<td style='width:50%'><i style='width:100px'></i></td><td><i style='width:600px'></i> "
                "<i style='width:600px'></i></td></tr></table>",
                0, 700}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    PercentageColumns, ContentSizedTables,
    ::testing::Values(
        // the table is as wide as needed for each column's share to hold its content
        BoxCase{"half_share_of_100px",
                "<table style='background:red' cellspacing=0 cellpadding=0><tr><td style='width:50%'>"
                "<i style='width:100px'></i></td><td><i style='width:60px'></i></td></tr></table>",
                0, 200},
        BoxCase{"quarter_share_of_100px",
                "<table style='background:red' cellspacing=0 cellpadding=0><tr><td style='width:25%'>"
                "<i style='width:100px'></i></td><td><i style='width:60px'></i></td></tr></table>",
                0, 400},
        BoxCase{"the_rest_share_holds_the_other_column",
                "<table style='background:red' cellspacing=0 cellpadding=0><tr><td style='width:80%'>"
                "<i style='width:100px'></i></td><td><i style='width:60px'></i></td></tr></table>",
                0, 300}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    PercentagePictures, ContentSizedTables,
    ::testing::Values(
        BoxCase{"a_100_percent_picture_leaves_the_table_at_max_width",
                "<table style='width:100%;max-width:600px;margin:0 auto;background:red' cellspacing=0 "
                "cellpadding=0><tr><td><img style='width:100%' width=700 height=10 " +
                    kPixel + "></td></tr></table>",
                97, 600},
        BoxCase{"a_block_picture_in_a_100_percent_table_inside",
                "<table style='width:100%;max-width:600px;margin:0 auto;background:red' cellspacing=0 "
                "cellpadding=0><tr><td><table width='100%' cellspacing=0 cellpadding=0><tr><td>"
                "<img style='display:block;width:100%;max-width:100%' width=700 height=10 " +
                    kPixel + "></td></tr></table></td></tr></table>",
                97, 600},
        BoxCase{"a_picture_with_max_width_100_percent_shrinks_to_the_table",
                "<table style='width:100%;max-width:600px;margin:0 auto;background:red' cellspacing=0 "
                "cellpadding=0><tr><td><img style='max-width:100%' width=700 height=10 " +
                    kPixel + "></td></tr></table>",
                97, 600},
        BoxCase{"a_fixed_picture_still_widens_the_table",
                "<table style='width:100%;max-width:600px;margin:0 auto;background:red' cellspacing=0 "
                "cellpadding=0><tr><td><img width=700 height=10 " +
                    kPixel + "></td></tr></table>",
                47, 700}),
    [](const auto& info) { return std::string(info.param.name); });

// A table's width is that of its border box: padding and borders inside, margins outside.
INSTANTIATE_TEST_SUITE_P(
    Margins, ContentSizedTables,
    ::testing::Values(
        BoxCase{"a_margin_does_not_narrow_the_table",
                "<div style='width:600px'><table style='width:290px;margin:0 5px 0 0;"
                "background:red' cellspacing=0 cellpadding=0><tr><td>x</td></tr></table></div>",
                0, 290},
        BoxCase{"padding_and_borders_lie_inside_the_width",
                "<div style='width:600px'><table style='width:290px;margin:0 20px;padding:10px;"
                "border:5px solid blue;background:red' cellspacing=0 cellpadding=0><tr><td>x</td>"
                "</tr></table></div>",
                20, 290},
        BoxCase{"a_floated_column_of_a_two_column_layout",
                "<div style='width:600px'><table width=290 style='margin:0 0 0 5px;background:red' "
                "align=left cellspacing=0 cellpadding=0><tr><td>x</td></tr></table></div>",
                5, 290}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- spacing ------------------------------------------------------------------------------

struct SpacingCase {
    const char* name;
    const char* outer;  // style of an enclosing span (inherited values)
    const char* style;  // style of the measured inline-block
    const char* text;
    double width;  // as Chromium lays it out: Liberation Mono at 20 px is 12 px a character
};

class SpacedBoxes : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SpacedBoxes, HaveTheWidthBrowsersCompute) {
    const SpacingCase& c = GetParam();
    auto doc = LayOut("<html><body style=\"margin:0;font:20px 'Liberation Mono'\"><span style='" +
                      std::string(c.outer) + "'><span style='display:inline-block;background:red;" +
                      c.style + "'>" + c.text + "</span></span></body></html>");
    auto box = Fills(doc->Pages()[0], kRed);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NEAR(box[0]->Rect.Width(), c.width, 0.1);
    // The text is spread as the box is: with the spacing after its last character it ends
    // at the box's right edge.
    auto texts = RecordsOf<THtTextRec>(doc->Pages()[0]);
    ASSERT_FALSE(texts.empty());
    EXPECT_NEAR(texts.back()->Rect.Right, box[0]->Rect.Right, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Spacing, SpacedBoxes,
    ::testing::Values(
        SpacingCase{"none", "", "", "abcd", 48},
        SpacingCase{"normal", "", "letter-spacing:normal;word-spacing:normal", "abcd", 48},
        SpacingCase{"letter_px", "", "letter-spacing:2px", "abcd", 56},
        SpacingCase{"letter_em", "", "letter-spacing:0.25em", "abcd", 68},
        SpacingCase{"letter_negative", "", "letter-spacing:-1px", "abcd", 44},
        SpacingCase{"letter_pt", "", "letter-spacing:3pt", "abcd", 64},
        SpacingCase{"word_px", "", "word-spacing:10px", "ab cd", 70},
        SpacingCase{"letter_and_word", "", "letter-spacing:2px;word-spacing:4px", "ab cd", 74},
        SpacingCase{"inherited_em_stays_in_pixels", "font-size:10px;letter-spacing:0.5em",
                    "font-size:20px", "abcd", 68},
        SpacingCase{"text_indent", "", "text-indent:30px", "abcd", 78}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvrek
