// Presentational HTML attributes as browsers map them (tables, cells, <font>, <center>,
// pictures), cell backgrounds, and the style sheets real mails carry, judged from the
// page records and the page pictures they paint.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"
#include "html_test_support.h"
#include "platform/imaging/image_codecs.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::LayOut;
using testing::RecordsOf;

// The text colour of the first word of a laid-out page.
THtColor FirstTextColor(THtDocument& doc) {
    auto texts = RecordsOf<THtTextRec>(doc.Pages());
    return texts.empty() ? 0u : texts[0]->TextStyle.Color;
}

// ---- style sheets -----------------------------------------------------------------------

// A mail's sheet: light colours first, then its dark-mode overrides. Printing is light, so
// the dark rules never apply, however the sheet is written and wherever they are nested.
TEST(HtmlStyleSheets, DarkModeRulesNeverApplyInPrintAndQuotedTextEndsNoRule) {
    const THtColor light = 0xFFFF0000, dark = 0xFF00FF00, black = 0xFF000000;
    const std::string rules =
        " .x { color: #ff0000 } @media (prefers-color-scheme: dark) { .x { color: #00ff00 } }";
    struct Case {
        std::string css;
        THtColor expected;
    } cases[] = {
        {"@import url(\"https://x.example/y.css?a=1;b=2\");" + rules, light},
        {"@import url('https://x.example/y.css?a={1}');" + rules, light},
        {"@import \"https://x.example/y.css?a=1;b=2}\";" + rules, light},
        {"@import url(https://fonts.example/css2?family=Inter:wght@400;700&display=swap);" + rules,
         light},
        {".y { background: url(\"a;b}.png\") } .z { font-family: \"a;}b\" }" + rules, light},
        {"@font-face { font-family: \"A\"; src: url(\"https://x.example/f.woff2?v=1;2}\") }" +
             rules,
         light},
        {"/* ; } */" + rules + " :root { color-scheme: light dark }", light},
        // Nested queries are decided by the same media queries as top-level ones.
        {".x { color: #ff0000 } @media print { @media (prefers-color-scheme: dark) "
         "{ .x { color: #00ff00 } } }",
         light},
        {".x { color: #00ff00 } @media print { @media (prefers-color-scheme: light) "
         "{ .x { color: #ff0000 } } }",
         light},
        {".x { color: #00ff00 } @supports (display: block) { @media not "
         "(prefers-color-scheme: dark) { .x { color: #ff0000 } } }",
         light},
        {".x { color: #ff0000 } @supports (display: block) { @media (prefers-color-scheme: "
         "dark) { .x { color: #00ff00 } } }",
         light},
        {"@media screen and (prefers-color-scheme: dark) { .x { color: #00ff00 } }", black},
        {"@media (prefers-color-scheme: light) { .x { color: #ff0000 } }", light},
    };
    for (const auto& c : cases) {
        auto doc = LayOut("<html><head><style>" + c.css +
                          "</style></head><body><p class='x'>word</p></body></html>");
        EXPECT_EQ(FirstTextColor(*doc), c.expected) << c.css;
        EXPECT_NE(FirstTextColor(*doc), dark) << c.css;
    }
}

// The picture shows the light colour too, not only the records.
TEST(HtmlStyleSheets, TheImportWithASemicolonInItsUrlKeepsTheLightBackgroundOnThePage) {
    auto doc = LayOut(
        "<html><head><style>@import url(\"https://x.example/y.css?a=1;b=2\");"
        " .box { background: #ffe0c0; width: 100px; height: 50px }"
        " @media (prefers-color-scheme: dark) { .box { background: #101010 } }"
        "</style></head><body style='margin:0'><div class='box'></div></body></html>");
    THtRaster r = RasterizePage(doc->Pages()[0]);
    EXPECT_EQ(r.Pixels.at(std::size_t(25) * r.Width + 50) & 0xFFFFFF, 0xFFE0C0u);
}

// An @import of a file beside the document is read, and its media list decided by the
// same media queries; a remote one is never fetched and the rest of the sheet stands.
TEST(HtmlStyleSheets, LocalImportsAreReadByTheirMediaAndRemoteOnesAreNeverFetched) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string remote =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/mail.css?a=1;b=2";

    testing::TempDir dir;
    testing::WriteFile(dir.file("blue.css"), ".x { color: #0000ff }");
    struct Case {
        std::string import;
        THtColor expected;
    } cases[] = {
        {"@import url(\"" + remote + "\");", 0xFFFF0000},
        {"@import \"" + remote + "\" print;", 0xFFFF0000},
        {"@import url(\"blue.css\");", 0xFF0000FF},
        {"@import url(blue.css) print;", 0xFF0000FF},
        {"@import 'blue.css' screen;", 0xFFFF0000},
        {"@import url(\"blue.css\") (prefers-color-scheme: dark);", 0xFFFF0000},
    };
    for (const auto& c : cases) {
        // The imported rule is more specific than the document's own red.
        auto doc = LayOut("<html><head><style>" + c.import +
                              " p { color: #ff0000 }</style></head><body><p class='x'>word</p>"
                              "</body></html>",
                          dir.path());
        EXPECT_EQ(FirstTextColor(*doc), c.expected) << c.import;
    }
    EXPECT_LT(accept(server, nullptr, nullptr), 0);  // nobody knocked
    close(server);
}

// ---- presentational attributes --------------------------------------------------------------

// The fills of one colour, in drawing order.
std::vector<THtRect> FillsOf(THtDocument& doc, THtColor color) {
    std::vector<THtRect> out;
    for (auto* r : RecordsOf<THtRectRec>(doc.Pages()))
        if (r->Fill && r->Brush.Color == color) out.push_back(r->Rect);
    return out;
}

// The first text record holding the word.
const THtTextRec* Word(THtDocument& doc, const std::u16string& word) {
    for (auto* t : RecordsOf<THtTextRec>(doc.Pages()))
        if (t->Text.find(word) != std::u16string::npos) return t;
    return nullptr;
}

// <font size> as Chromium computes it with the default 16 px: the keyword sizes of the
// legacy scale, relative sizes from 3, clamped to 1..7; a value without a number is ignored.
TEST(HtmlPresentational, FontSizeAttributesGiveTheBrowsersPixelSizes) {
    struct Case {
        const char* size;
        double px;
    } cases[] = {{"1", 10},  {"2", 13},  {"3", 16},   {"4", 18},  {"5", 24},  {"6", 32},
                 {"7", 48},  {"-1", 13}, {"-2", 10},  {"-5", 10}, {"+1", 18}, {"+3", 32},
                 {"+4", 48}, {"+9", 48}, {"0", 10},   {"9", 48},  {" 5", 24}, {"5px", 24},
                 {"3.9", 16}, {"abc", 16}, {"", 16},  {"+", 16}};
    for (const auto& c : cases) {
        auto doc = LayOut(std::string("<html><body><p><font size=\"") + c.size +
                          "\">word</font></p></body></html>");
        const THtTextRec* t = Word(*doc, u"word");
        ASSERT_TRUE(t) << c.size;
        EXPECT_DOUBLE_EQ(t->Font.SizePx, c.px) << "size=\"" << c.size << "\"";
    }
    // Nested relative sizes count from 3, not from the enclosing size.
    auto doc = LayOut("<html><body><font size=1><font size=+1>word</font></font></body></html>");
    EXPECT_DOUBLE_EQ(Word(*doc, u"word")->Font.SizePx, 18);
}

// Colour attributes read as legacy colour values: hex digits without "#" are a colour,
// and any text makes one, as browsers read it.
TEST(HtmlPresentational, ColourAttributesReadLegacyColourValues) {
    struct Case {
        const char* value;
        THtColor expected;
    } cases[] = {
        {"#ff0000", 0xFFFF0000}, {"ff0000", 0xFFFF0000},     {"#f00", 0xFFFF0000},
        {"red", 0xFFFF0000},     {" 00FF00 ", 0xFF00FF00},   {"0000ff", 0xFF0000FF},
        {"#1a2b3c", 0xFF1A2B3C}, {"chucknorris", 0xFFC00000}, {"#fff", 0xFFFFFFFF},
        {"transparent", 0},      {"", 0},
    };
    for (const auto& c : cases) {
        // <font color>: the text colour (black when the attribute sets none).
        auto font = LayOut(std::string("<html><body><font color=\"") + c.value +
                           "\">word</font></body></html>");
        EXPECT_EQ(Word(*font, u"word")->TextStyle.Color, c.expected ? c.expected : 0xFF000000u)
            << "font color=" << c.value;
        // bgcolor on a table, a row and a cell, and text on the body.
        for (std::string markup : {
                 "<table bgcolor='V' cellspacing=0><tr><td>word</td></tr></table>",
                 "<table cellspacing=0><tr bgcolor='V'><td>word</td></tr></table>",
                 "<table cellspacing=0><tr><td bgcolor='V'>word</td></tr></table>"}) {
            markup.replace(markup.find('V'), 1, c.value);
            auto doc = LayOut("<html><body>" + markup + "</body></html>");
            auto fills = RecordsOf<THtRectRec>(doc->Pages());
            if (c.expected == 0)
                EXPECT_TRUE(fills.empty()) << markup;
            else
                EXPECT_EQ(FillsOf(*doc, c.expected).size(), 1u) << markup;
        }
    }
    auto body = LayOut("<html><body bgcolor='ffe0c0' text='0000ff'>word</body></html>");
    EXPECT_EQ(Word(*body, u"word")->TextStyle.Color, 0xFF0000FFu);
    THtRaster page = RasterizePage(body->Pages()[0]);
    EXPECT_EQ(page.Pixels.at(std::size_t(300) * page.Width + 300) & 0xFFFFFF, 0xFFE0C0u);
}

// Cell and row heights as the least height of the row (the cell's fill is its border
// box); padding and borders count outside the given height as CSS says, and inside it in a
// document without a doctype (quirks mode), as browsers do.
TEST(HtmlPresentational, CellAndRowHeightsGiveTheRowsTheirBrowserHeight) {
    struct Case {
        std::string doctype, table, row, cell;
        double height;
    } cases[] = {
        {"", "cellspacing=0 cellpadding=0", "", "height=50", 50},
        {"", "cellspacing=0 cellpadding=0", "", "height='50px'", 50},
        {"", "cellspacing=0 cellpadding=0", "", "style='height:70px'", 70},
        {"", "cellspacing=0 cellpadding=0", "height=60", "", 60},
        {"", "cellspacing=0 cellpadding=0", "height=30", "height=45", 45},
        {"", "cellspacing=0 cellpadding=5", "", "height=50", 50},
        {"<!DOCTYPE html>", "cellspacing=0 cellpadding=5", "", "height=50", 60},
        {"<!DOCTYPE html>", "cellspacing=0 cellpadding=0 border=1", "", "height=50", 52},
        {"", "cellspacing=0 cellpadding=0", "", "height=0", 17},  // zero is ignored
        {"", "cellspacing=0 cellpadding=0", "", "height=5", 17},  // the text needs more
    };
    for (const auto& c : cases) {
        auto doc = LayOut(c.doctype + "<html><body><table " + c.table + "><tr " + c.row +
                          "><td bgcolor=#ff0000 " + c.cell +
                          "><div style='width:20px;height:17px'></div></td>"
                          "<td bgcolor=#0000ff><div style='width:20px;height:3px'></div></td>"
                          "</tr></table></body></html>");
        auto red = FillsOf(*doc, 0xFFFF0000), blue = FillsOf(*doc, 0xFF0000FF);
        ASSERT_EQ(red.size(), 1u) << c.table << c.row << c.cell;
        ASSERT_EQ(blue.size(), 1u);
        EXPECT_DOUBLE_EQ(red[0].Height(), c.height) << c.doctype << c.table << c.row << c.cell;
        EXPECT_DOUBLE_EQ(blue[0].Height(), red[0].Height()) << "the whole row is that high";
    }
}

// Where an 8 x 17 px box lands in a table of the given attributes.
TEST(HtmlPresentational, TableAttributesPlaceCellContentAsBrowsersDo) {
    const std::string box =
        "<span style='display:inline-block;width:8px;height:17px;background:#00ff00'></span>";
    struct Case {
        std::string table, cell;
        double left, top;  // of the box, in page pixels
    } cases[] = {
        // cellspacing and the table border push the cell in; cellpadding and the
        // cell's 1 px border push its content in.
        {"cellspacing=0 cellpadding=0", "", 0, 0},
        {"cellspacing=5 cellpadding=0", "", 5, 5},
        {"cellspacing=5 cellpadding=7", "", 12, 12},
        {"cellspacing='5px' cellpadding='7px'", "", 12, 12},
        {"cellspacing=5 cellpadding=7 border=2", "", 2 + 5 + 1 + 7, 2 + 5 + 1 + 7},
        {"cellspacing=5 cellpadding=7 border='2px'", "", 2 + 5 + 1 + 7, 2 + 5 + 1 + 7},
        {"cellspacing=0 cellpadding=0 border=0", "", 0, 0},
        {"cellspacing=0 cellpadding=4", "style='padding:2px'", 2, 2},  // CSS wins
        {"cellspacing=0 cellpadding=3", "", 3, 3},
        {"cellspacing=0", "", 1, 1},  // the default padding of a cell
        // align and valign in a 300 x 100 cell.
        {"cellspacing=0 cellpadding=0", "align=right", 292, 41.5},
        {"cellspacing=0 cellpadding=0", "align=RIGHT", 292, 41.5},
        {"cellspacing=0 cellpadding=0", "align=center", 146, 41.5},
        {"cellspacing=0 cellpadding=0", "align=middle", 146, 41.5},
        {"cellspacing=0 cellpadding=0", "align=left", 0, 41.5},
        {"cellspacing=0 cellpadding=0", "valign=top", 0, 0},
        {"cellspacing=0 cellpadding=0", "valign=bottom", 0, 83},
        {"cellspacing=0 cellpadding=0", "valign=BOTTOM align=right", 292, 83},
    };
    for (const auto& c : cases) {
        const bool sized = c.cell.find("align") != std::string::npos;
        auto doc = LayOut("<html><body style='margin:0'><table style='line-height:0' " + c.table +
                          (sized ? " width=300" : "") + "><tr><td " +
                          c.cell + (sized ? " height=100" : "") + ">" + box +
                          "</td></tr></table></body></html>");
        auto green = FillsOf(*doc, 0xFF00FF00);
        ASSERT_EQ(green.size(), 1u) << c.table << " " << c.cell;
        EXPECT_NEAR(green[0].Left, c.left, 0.01) << c.table << " " << c.cell;
        EXPECT_NEAR(green[0].Top, c.top, 0.51) << c.table << " " << c.cell;
    }
    // align and valign on the row and the row group reach the cells.
    for (std::string group : {"<tbody align=right valign=bottom><tr>", "<tbody><tr align=right valign=bottom>"}) {
        auto doc = LayOut(
            "<html><body style='margin:0'><table style='line-height:0' width=300 cellspacing=0 "
            "cellpadding=0>" + group + "<td height=100>" + box + "</td></tr></tbody></table></body></html>");
        auto green = FillsOf(*doc, 0xFF00FF00);
        ASSERT_EQ(green.size(), 1u) << group;
        EXPECT_NEAR(green[0].Left, 292, 0.01) << group;
        EXPECT_NEAR(green[0].Top, 83, 0.01) << group;
    }
}

// <center> and align=center centre a narrower table, and the text of lines; align=left and
// align=right on a table float it.
TEST(HtmlPresentational, CentreAndAlignPlaceATableAcrossThePage) {
    struct Case {
        std::string before, after;
        double left;
    } cases[] = {
        {"<center>", "</center>", (794 - 200) / 2.0},
        {"<div align=center>", "</div>", (794 - 200) / 2.0},
        {"", "", 0},
        // Centring reaches tables nested deeper, as browsers' -webkit-center does.
        {"<center><div>", "</div></center>", (794 - 200) / 2.0},
        {"<div align=middle><div style='margin:0'>", "</div></div>", (794 - 200) / 2.0},
        {"<p align=center>", "</p>", (794 - 200) / 2.0},
        {"<table width=600 cellspacing=0 cellpadding=0><tr><td align=center><div>",
         "</div></td></tr></table>", (600 - 200) / 2.0},
        {"<table width=600 cellspacing=0 cellpadding=0><tr align=center><td><div>",
         "</div></td></tr></table>", (600 - 200) / 2.0},
        // The margin box is centred; an explicit side keeps its margin.
        {"<center><div style='margin-left:40px'>", "</div></center>", 40 + (794 - 40 - 200) / 2.0},
        {"<div style='text-align:center'><div>", "</div></div>", 0},  // plain centre: lines only
        {"<center><div style='float:left'>", "</div></center>", 0},
    };
    for (const auto& c : cases) {
        auto doc = LayOut("<html><body style='margin:0'>" + c.before +
                          "<table width=200 bgcolor=#ff0000><tr><td>x</td></tr></table>" +
                          c.after + "</body></html>");
        auto red = FillsOf(*doc, 0xFFFF0000);
        ASSERT_EQ(red.size(), 1u) << c.before;
        EXPECT_NEAR(red[0].Left, c.left, 0.6) << c.before;
        EXPECT_DOUBLE_EQ(red[0].Width(), 200) << c.before;
    }
    // Lines inside <center> are centred too.
    auto doc = LayOut("<html><body style='margin:0'><center><span style='display:inline-block;"
                      "width:100px;height:10px;background:#00ff00'></span></center></body></html>");
    auto green = FillsOf(*doc, 0xFF00FF00);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_NEAR(green[0].Left, (794 - 100) / 2.0, 0.6);
    for (const char* align : {"center", "left", "right"}) {
        auto doc = LayOut(std::string("<html><body style='margin:0'><table align=") + align +
                          " width=200 bgcolor=#ff0000><tr><td>x</td></tr></table></body></html>");
        auto red = FillsOf(*doc, 0xFFFF0000);
        ASSERT_EQ(red.size(), 1u) << align;
        const double expected = align[0] == 'c' ? 297 : align[0] == 'l' ? 0 : 594;
        EXPECT_NEAR(red[0].Left, expected, 0.6) << align;
    }
}

// A picture of one colour (or, with `holes`, its right half transparent), encoded.
std::string Encoded(ImageFileFormat format, int w, int h, std::uint32_t argb, bool holes = false) {
    Bitmap b = Bitmap::Create(w, h, argb);
    if (holes)
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x)
                b.SetPixel(x, y, 0x00000000);
    Bytes bytes = EncodeImage(b, format);
    return std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<THtDocument> WithPictures(const std::string& html,
                                          std::map<std::string, std::string> parts) {
    auto doc = std::make_unique<THtDocument>();
    doc->OnImageRequest = [parts = std::move(parts)](const std::string& address) {
        auto it = parts.find(address);
        return it == parts.end() ? std::vector<std::uint8_t>()
                                 : std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    };
    doc->LoadFromString(html, u"");
    doc->Layout();
    doc->GeneratePrintPages();
    return doc;
}

std::uint32_t PixelAt(const THtRaster& r, int x, int y) {
    return r.Pixels.at(std::size_t(y) * r.Width + x) & 0xFFFFFF;
}

// hspace and vspace are the picture's margins.
TEST(HtmlPresentational, HspaceAndVspaceAreMarginsAroundAPicture) {
    const std::string png = Encoded(ImageFileFormat::Png, 20, 20, 0xFFFF0000);
    struct Case {
        std::string attrs;
        double left, top;
    } cases[] = {{"", 0, 0}, {"hspace=10", 10, 0}, {"vspace=6", 0, 6},
                 {"hspace='10' vspace='6'", 10, 6}, {"hspace=0", 0, 0}};
    for (const auto& c : cases) {
        auto doc = WithPictures("<html><body style='margin:0'><div style='line-height:0'>"
                                "<img src='cid:p@x' " + c.attrs + "><img src='cid:p@x'></div>"
                                "<div style='height:5px;background:#0000ff'></div></body></html>",
                                {{"cid:p@x", png}});
        auto images = RecordsOf<THtImageRec>(doc->Pages());
        ASSERT_EQ(images.size(), 2u) << c.attrs;
        EXPECT_DOUBLE_EQ(images[0]->Dest.Left, c.left) << c.attrs;
        EXPECT_DOUBLE_EQ(images[0]->Dest.Top, c.top) << c.attrs;
        // The second picture follows after the right margin; the block below after the
        // bottom margin.
        EXPECT_DOUBLE_EQ(images[1]->Dest.Left, 2 * c.left + 20) << c.attrs;
        auto blue = FillsOf(*doc, 0xFF0000FF);
        ASSERT_EQ(blue.size(), 1u);
        EXPECT_GE(blue[0].Top, 2 * c.top + 20) << c.attrs;
    }
}

// ---- cell backgrounds ---------------------------------------------------------------------

// A cell's colour lies under its background picture: both show, whichever way the mail
// gives them (attributes, CSS, or both), and the picture's transparent parts show the colour.
TEST(HtmlCellBackgrounds, AGifBackgroundUnderACellColourShowsBoth) {
    const std::string gif = Encoded(ImageFileFormat::Gif, 20, 20, 0xFFFF0000, true);
    const char* cells[] = {
        "<td bgcolor='#0000ff' background='cid:bg@x'>",
        "<td bgcolor='0000ff' background='cid:bg@x'>",
        "<td style='background-color:#0000ff' background='cid:bg@x'>",
        "<td bgcolor='#0000ff' style='background-image:url(cid:bg@x)'>",
        "<td style='background:#0000ff url(cid:bg@x)'>",
        "<td style='background:url(cid:bg@x) #0000ff repeat'>",
    };
    for (const char* cell : cells) {
        for (const char* row : {"<tr>", "<tr bgcolor='#00ff00'>"}) {
            auto doc = WithPictures(std::string("<html><body style='margin:0'><table "
                                                "cellspacing=0 cellpadding=0>") +
                                        row + cell +
                                        "<div style='width:200px;height:100px'></div></td>"
                                        "</tr></table></body></html>",
                                    {{"cid:bg@x", gif}});
            THtRaster r = RasterizePage(doc->Pages()[0]);
            for (int tile : {0, 3, 9}) {
                EXPECT_EQ(PixelAt(r, tile * 20 + 5, 45), 0xFF0000u) << cell << row << tile;
                EXPECT_EQ(PixelAt(r, tile * 20 + 15, 45), 0x0000FFu) << cell << row << tile;
            }
        }
    }
}


// Row groups and rows paint their backgrounds behind the cells that have none, over the
// table's, and only in the cells: the spacing between cells shows the table (the colours
// Chromium paints at each point).
TEST(HtmlCellBackgrounds, RowGroupAndRowBackgroundsShowInTheirCellsOnly) {
    auto doc = LayOut(
        "<html><body style='margin:0'><table style='background:#00ff00' cellspacing=4 "
        "cellpadding=0><tbody style='background:#0000ff'>"
        "<tr style='background:#ff0000'><td style='width:40px;height:20px'></td>"
        "<td style='width:40px;height:20px;background:#ffff00'></td></tr>"
        "<tr><td style='width:40px;height:20px'></td><td style='width:40px;height:20px'></td></tr>"
        "<tr style='background:#ff0000'><td style='width:40px;height:20px'></td></tr>"
        "</tbody></table></body></html>");
    const THtRaster r = RasterizePage(doc->Pages()[0]);
    struct Point {
        int x, y;
        std::uint32_t rgb;
    } points[] = {
        {2, 2, 0x00FF00},   {20, 14, 0xFF0000}, {46, 14, 0x00FF00}, {60, 14, 0xFFFF00},
        {20, 26, 0x00FF00}, {20, 38, 0x0000FF}, {60, 38, 0x0000FF}, {46, 38, 0x00FF00},
        {20, 62, 0xFF0000}, {60, 62, 0x00FF00}, {90, 62, 0x00FF00},
    };
    for (const auto& p : points)
        EXPECT_EQ(PixelAt(r, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// A row's or row group's picture is placed on the row's or the group's box, not on each
// cell: at 50px it shows in the second cell only.
TEST(HtmlCellBackgrounds, RowAndRowGroupPicturesArePlacedOnTheirOwnBoxes) {
    // left half red, right half transparent
    const std::string png = Encoded(ImageFileFormat::Png, 20, 20, 0xFFFF0000, true);
    auto doc = WithPictures(
        "<html><body style='margin:0'><table style='background:#00ff00' cellspacing=4 "
        "cellpadding=0><tbody style='background:url(cid:p@x) no-repeat 50px 30px'>"
        "<tr style='background:url(cid:p@x) no-repeat 50px 0'>"
        "<td style='width:40px;height:20px'></td><td style='width:40px;height:20px'></td></tr>"
        "<tr><td style='width:40px;height:20px'></td><td style='width:40px;height:20px'></td></tr>"
        "</tbody></table></body></html>",
        {{"cid:p@x", png}});
    const THtRaster r = RasterizePage(doc->Pages()[0]);
    for (int y : {10, 40}) {
        EXPECT_EQ(PixelAt(r, 53, y), 0x00FF00u) << y;
        EXPECT_EQ(PixelAt(r, 54, y), 0xFF0000u) << y;
        EXPECT_EQ(PixelAt(r, 63, y), 0xFF0000u) << y;
        EXPECT_EQ(PixelAt(r, 64, y), 0x00FF00u) << y;
        EXPECT_EQ(PixelAt(r, 8, y), 0x00FF00u) << y;
    }
}


// ---- table borders from attributes ---------------------------------------------------------

// border, bordercolor, frame and rules on a table of two row groups of one row of two 40x20
// cells, as Chromium draws them: whether the table's top and left edges and the rules
// between the columns and between the rows show in the colour (the text colour unless
// bordercolor gives one; an outset border's top and left are lighter).
TEST(HtmlPresentational, TableBorderFrameAndRulesAttributesDrawAsInBrowsers) {
    const std::uint32_t blue = 0x3366CC, red = 0xFF0000, light = 0x3F7FFF;
    struct Case {
        std::string attrs;
        std::uint32_t color;
        bool top, left, between_columns, between_rows;
    } cases[] = {
        {"border=1", light, true, true, true, true},
        {"border=1 bordercolor=red", red, true, true, true, true},
        {"bordercolor=red", red, false, false, false, false},
        {"bordercolor=red", blue, false, false, false, false},
        {"frame=box", blue, true, true, false, false},
        {"frame=hsides border=3", blue, true, false, false, false},
        {"frame=vsides border=3", blue, false, true, false, false},
        {"frame=VOID border=3", blue, false, false, false, false},
        {"rules=all", blue, false, false, true, true},
        {"rules=rows border=1", blue, true, true, false, true},
        {"rules=cols border=1", blue, true, true, true, false},
        {"rules=groups border=1", blue, true, true, false, true},
        {"rules=none border=1", blue, true, true, false, false},
        {"rules=cols frame=above", blue, true, false, true, false},
    };
    const std::string cells =
        "<tr><td style='width:40px;height:20px'></td><td style='width:40px;height:20px'></td></tr>";
    for (const auto& c : cases) {
        auto doc = LayOut("<html><body style='margin:0;color:#3366cc'><table cellpadding=0 " +
                          c.attrs + "><thead>" + cells + "</thead><tbody>" + cells +
                          "</tbody></table></body></html>");
        const THtRaster r = RasterizePage(doc->Pages()[0]);
        auto shows = [&](int x0, int y0, int x1, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (PixelAt(r, x, y) == c.color) return true;
            return false;
        };
        EXPECT_EQ(shows(10, 0, 30, 1), c.top) << c.attrs;
        EXPECT_EQ(shows(0, 8, 1, 14), c.left) << c.attrs;
        EXPECT_EQ(shows(38, 8, 48, 14), c.between_columns) << c.attrs;
        EXPECT_EQ(shows(10, 19, 30, 28), c.between_rows) << c.attrs;
    }
}


// img align: left and right float the picture, the others place it in its line. The
// distance from the picture's top to the top of the text after it is Chromium's, for a
// 20x40 picture in 16px Arial.
TEST(HtmlPresentational, ImgAlignFloatsOrAlignsThePictureAsBrowsersDo) {
    const std::string png = Encoded(ImageFileFormat::Png, 20, 40, 0xFFFF0000);
    struct Case {
        std::string align;
        double text_below_picture;
    } cases[] = {{"top", 0},       {"TOP", 0},         {"middle", 6},  {"absmiddle", 10.2},
                 {"center", 10.2}, {"bottom", 26},     {"baseline", 26}, {"", 26},
                 {"bogus", 26}};
    for (const auto& c : cases) {
        auto doc = WithPictures(
            "<html><body style='margin:0;font:16px Arial'><p style='margin:0'>Xy<img "
            "src='cid:p@x' width=20 height=40 align='" + c.align + "'>z</p></body></html>",
            {{"cid:p@x", png}});
        auto images = RecordsOf<THtImageRec>(doc->Pages());
        ASSERT_EQ(images.size(), 1u) << c.align;
        const THtTextRec* z = nullptr;
        for (auto* t : RecordsOf<THtTextRec>(doc->Pages()))
            if (t->Text == u"z") z = t;
        ASSERT_NE(z, nullptr) << c.align;
        EXPECT_NEAR(z->Rect.Top - images[0]->Dest.Top, c.text_below_picture, 1.5) << c.align;
    }

    // Floats: on the left at the line's top with the text beside it, on the right at the
    // container's edge.
    for (const std::string align : {"left", "Right"}) {
        auto doc = WithPictures(
            "<html><body style='margin:0;font:16px Arial'><p style='margin:0;width:300px'>Text "
            "<img src='cid:p@x' width=20 height=40 align=" + align + "> more</p></body></html>",
            {{"cid:p@x", png}});
        auto images = RecordsOf<THtImageRec>(doc->Pages());
        ASSERT_EQ(images.size(), 1u) << align;
        EXPECT_DOUBLE_EQ(images[0]->Dest.Top, 0) << align;
        const bool left = align == "left";
        EXPECT_DOUBLE_EQ(images[0]->Dest.Left, left ? 0 : 280) << align;
        auto texts = RecordsOf<THtTextRec>(doc->Pages());
        ASSERT_FALSE(texts.empty());
        EXPECT_NEAR(texts[0]->Rect.Left, left ? 20 : 0, 0.5) << align;
        EXPECT_NEAR(texts[0]->Rect.Top, 0, 1.5) << align;
    }
}


}  // namespace
}  // namespace tolvrek
