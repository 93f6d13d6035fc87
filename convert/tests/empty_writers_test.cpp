/*
 * Tests the separate writers behind empty results by writing a file in a throwaway folder and
 * checking its exact bytes or zip entries. NoticeLines, which splits a notice into lines and
 * supplies the default text, is tested first. Then come the text writers, the SVG layout, the JSON
 * writer and the zip package writers for DOCX, XLSX, ODT and ODS. For each, the tests check layout
 * and escaping, and how a failure is reported: as false, as a note to the info-note sink, or as an
 * exception. RecordingSink and SinkScope capture those notes and restore the previous sink when
 * the scope ends. The last test passes every XML part to xmllint where it is installed.
 */
#include "convert/empty_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "convert/tests/zip_reader.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "runtime/info_notes.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::ReadZip;
using testing::TempDir;
using testing::ZipEntry;
using testing::ZipNames;

// Two lines containing the XML special characters, so each writer's line splitting and escaping
// both show in one notice.
const String kTwoLines = u"Line one\r\n<A & B>";
// The UTF-8 byte order mark.
const std::string kBom = "\xEF\xBB\xBF";
// The declaration that opens every OOXML package part, ending in CRLF; the ODF parts use the
// shorter declaration below with a bare LF.
const std::string kPackageDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string kOdfDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Finds an entry by name; a missing one records a failure but returns empty, so the calling EXPECT
// still runs and shows the mismatch.
std::string Entry(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const ZipEntry& e : entries)
        if (e.name == name) return e.data;
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// Keeps only notes addressed to a target and drops notes meant for a file.
struct RecordingSink : IInfoNoteSink {
    void ForTarget(StringView note, StringView target) override {
        notes.emplace_back(note, target);
    }
    void ToFile(StringView, StringView) override {}
    std::vector<std::pair<String, String>> notes;
};

// Installs a sink for one scope and puts back whatever SetInfoNoteSink reported as the previous
// sink, so a test that ends early cannot leave its sink installed.
class SinkScope {
  public:
    explicit SinkScope(IInfoNoteSink* sink) : previous_(SetInfoNoteSink(sink)) {}
    ~SinkScope() { SetInfoNoteSink(previous_); }

  private:
    IInfoNoteSink* previous_;
};

TEST(NoticeLines, SplitsAtEveryLineBreakKindAndStopsAtNul) {
    using Lines = std::vector<String>;
    // A single trailing break ends the last line without adding an empty one, while \n\r is two
    // breaks: \n ends one empty line and the lone \r a second. A NUL cuts the notice, and a notice
    // that is empty before the NUL becomes the default text.
    const std::vector<std::pair<String, Lines>> cases = {
        {u"a\r\nb\rc\nd", {u"a", u"b", u"c", u"d"}},
        {u"a\n", {u"a"}},
        {u"a\n\n", {u"a", u""}},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}},
        {u"\r\n", {u""}},
        {u"\n\r", {u"", u""}},
        {u"", {u"This is empty file"}},
        {String(u"ab") + u'\0' + u"cd\nef", {u"ab"}},
        {String(1, u'\0') + u"x", {u"This is empty file"}},
    };
    for (const auto& [notice, lines] : cases)
        EXPECT_EQ(NoticeLines(notice), lines) << Utf16ToUtf8(notice);
}

TEST(WriteEncodedFile, EncodesWithoutMarkAndReportsFailureAsFalse) {
    TempDir dir;
    // No byte order mark is written: é comes out as its two UTF-8 bytes only.
    EXPECT_TRUE(WriteEncodedFile(dir.ufile("u8"), u"\u00E9", TTextEncoding::Utf8));
    EXPECT_EQ(ReadFile(dir.file("u8")), "\xC3\xA9");
    // A character that ASCII cannot hold is written as ?.
    EXPECT_TRUE(WriteEncodedFile(dir.ufile("ascii"), u"a\u00E9", TTextEncoding::Ascii));
    EXPECT_EQ(ReadFile(dir.file("ascii")), "a?");
    // An empty text truncates an existing file to zero bytes instead of leaving its old content.
    testing::WriteFile(dir.file("old"), "previous content");
    EXPECT_TRUE(WriteEncodedFile(dir.ufile("old"), u"", TTextEncoding::Utf8));
    EXPECT_EQ(ReadFile(dir.file("old")), "");
    testing::WriteFile(dir.file("plain"), "x");
    // A path below a regular file cannot be created, and the failure comes back as false rather
    // than as an exception.
    EXPECT_FALSE(WriteEncodedFile(dir.ufile("plain/f"), u"x", TTextEncoding::Utf8));
}

TEST(WriteEncodedFile, AnsiUsesTheSystemCodePage) {
    TempDir dir;
    // The ANSI code page is process-wide state, so it is reset right after the write, before any
    // assertion can end the test.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    const bool ok = WriteEncodedFile(dir.ufile("ansi"), u"\u00E9\u20AC", TTextEncoding::Ansi);
    SetAnsiCodePage("");
    EXPECT_TRUE(ok);
    // In Windows-1252, é and € are each a single byte.
    EXPECT_EQ(ReadFile(dir.file("ansi")), "\xE9\x80");
}

// The exact bytes each text writer produces for a notice of two lines.
TEST(EmptyTextWriters, TwoLineLayouts) {
    // std::function lets MakeEmptyXML, which returns nothing, sit in the same table as the writers
    // that return bool by going through a wrapper.
    struct Layout {
        const char* file;
        std::function<bool(StringView, StringView)> write;
        std::string expected;
    };
    const std::vector<Layout> layouts = {
        {"n.html", MakeEmptyHTML,
         "<html><head><meta charset=\"utf-8\"></head><body>\r\n"
         "Line one<br>\r\n&lt;A &amp; B&gt;<br>\r\n</body></html>\r\n"},
        {"n.xhtml", MakeEmptyXHTML,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=utf-8\" /><title></title></head><body>\r\n"
         "Line one<br />\r\n&lt;A &amp; B&gt;<br />\r\n</body></html>\r\n"},
        {"n.rtf", MakeEmptyRTF,
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
         "\\viewkind4\\uc1\\pard\\f0\\fs20 Line one\\par\r\n<A & B>\\par\r\n}"},
        {"n.sql", MakeEmptySQL, "-- Line one\r\n-- <A & B>\r\n"},
        {"n.tex", MakeEmptyTeX,
         "\\documentclass[a4paper]{article}\r\n\\usepackage[utf8]{inputenc}\r\n"
         "\\setlength{\\parindent}{0pt}\r\n\\begin{document}\r\n"
         "\r\nLine one\r\n\r\n\\textless{}A \\& B\\textgreater{}\r\n"
         "\r\n\\end{document}\r\n"},
        {"n.mht", MakeEmptyMHT,
         "MIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n"
         "\tboundary=\"----=_NextPart_000_Notice\"\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n"
         "------=_NextPart_000_Notice\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "Content-Location: file:///C:/notice.htm\r\n\r\n"
         "<html><head><meta charset=3D\"utf-8\"></head><body>\r\n"
         "Line one<br>\r\n&lt;A &amp; B&gt;<br>\r\n</body></html>\r\n"
         "\r\n------=_NextPart_000_Notice--\r\n"},
        {"n.xml",
         [](StringView t, StringView n) {
             // MakeEmptyXML reports failures only as exceptions, so the wrapper returns true once
             // the call has come back.
             MakeEmptyXML(t, n);
             return true;
         },
         kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Info>\r\n"
                "Line one\r\n&lt;A &amp; B&gt;\r\n</Info>\r\n"},
        {"n.svg", MakeEmptySVG,
         kBom +
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\" "
             "viewBox=\"0 0 300 100\">\r\n"
             "<text x=\"18\" y=\"32\" font-family=\"Verdana\" font-size=\"16\">Line one</text>\r\n"
             "<text x=\"18\" y=\"54\" font-family=\"Verdana\" font-size=\"16\">"
             "&lt;A &amp; B&gt;</text>\r\n</svg>\r\n"},
        {"n.json", MakeEmptyJSON, "{\n  \"Info\": \"Line one\\r\\n<A & B>\"\n}\n"},
    };
    TempDir dir;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.file);
        // A longer earlier file must be replaced entirely; any bytes left past the new content
        // would break the exact comparison.
        testing::WriteFile(dir.file(layout.file), std::string(9000, 'z'));  // replaced
        EXPECT_TRUE(layout.write(dir.ufile(layout.file), kTwoLines));
        EXPECT_EQ(ReadFile(dir.file(layout.file)), layout.expected);
    }
}

// Every writer shows the default text for an empty notice, and "\r\n" alone is one
// empty line.
TEST(EmptyTextWriters, EmptyNoticeAndLoneLineBreak) {
    TempDir dir;
    // Plain function pointers are enough here, because every writer in this list returns bool.
    const std::vector<std::pair<const char*, bool (*)(StringView, StringView)>> writers = {
        {"html", MakeEmptyHTML}, {"xhtml", MakeEmptyXHTML}, {"rtf", MakeEmptyRTF},
        {"sql", MakeEmptySQL},   {"tex", MakeEmptyTeX},     {"mht", MakeEmptyMHT},
        {"svg", MakeEmptySVG},   {"json", MakeEmptyJSON},
    };
    for (const auto& [ext, write] : writers) {
        SCOPED_TRACE(ext);
        const std::string empty = dir.file(std::string("empty.") + ext);
        const std::string text = dir.file(std::string("text.") + ext);
        ASSERT_TRUE(write(FromOsPath(empty), u""));
        ASSERT_TRUE(write(FromOsPath(text), u"This is empty file"));
        // An empty notice must give, byte for byte, the same file that the default text gives.
        EXPECT_EQ(ReadFile(empty), ReadFile(text));
    }
    // MakeEmptyXML returns nothing, so it is checked on its own by looking for the default text
    // inside its Info element.
    MakeEmptyXML(dir.ufile("e.xml"), u"");
    EXPECT_NE(ReadFile(dir.file("e.xml")).find("<Info>\r\nThis is empty file\r\n</Info>"),
              std::string::npos);

    // A lone CRLF is one empty line, so each writer frames exactly one empty line: one <br>, one
    // \par, one -- prefix, one empty text element.
    ASSERT_TRUE(MakeEmptyHTML(dir.ufile("crlf.html"), u"\r\n"));
    EXPECT_EQ(ReadFile(dir.file("crlf.html")),
              "<html><head><meta charset=\"utf-8\"></head><body>\r\n<br>\r\n</body></html>\r\n");
    ASSERT_TRUE(MakeEmptyRTF(dir.ufile("crlf.rtf"), u"\r\n"));
    EXPECT_EQ(ReadFile(dir.file("crlf.rtf")),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
              "\\viewkind4\\uc1\\pard\\f0\\fs20 \\par\r\n}");
    ASSERT_TRUE(MakeEmptySQL(dir.ufile("crlf.sql"), u"\r\n"));
    EXPECT_EQ(ReadFile(dir.file("crlf.sql")), "-- \r\n");
    ASSERT_TRUE(MakeEmptySVG(dir.ufile("crlf.svg"), u"\r\n"));
    EXPECT_NE(ReadFile(dir.file("crlf.svg")).find("font-size=\"16\"></text>\r\n</svg>"),
              std::string::npos);
}

TEST(EmptyTextWriters, RTFKeepsOneParBetweenLinesAndEscapes) {
    TempDir dir;
    ASSERT_TRUE(MakeEmptyRTF(dir.ufile("a.rtf"), u"caf\u00E9 {x}\r\nline\ttwo"));
    const std::string rtf = ReadFile(dir.file("a.rtf"));
    EXPECT_NE(rtf.find("\\fs20 caf\\u233? \\{x\\}\\par\r\nline\\tab two\\par\r\n}"),
              std::string::npos);
    // The closing brace is the last byte, with no line break after it.
    EXPECT_EQ(rtf.size(), rtf.rfind('}') + 1);  // nothing after the closing brace
}

TEST(EmptyTextWriters, MHTBreaksLongLinesSoftlyAndEncodesEquals) {
    TempDir dir;
    // As an HTML line with <br> this is 4 + 100 + 4 = 108 characters; encoding = as =3D adds two
    // more, giving 110.
    const String line = u"a=b " + String(100, u'x');
    ASSERT_TRUE(MakeEmptyMHT(dir.ufile("a.mht"), line));
    const std::string mht = ReadFile(dir.file("a.mht"));
    // The HTML line "a=3Db xxx...<br>" is 110 characters once encoded.
    const std::string first = "a=3Db " + std::string(69, 'x');
    // The first physical line is 6 + 69 = 75 characters plus the soft-break =, which makes 76; the
    // other 31 x and the <br> go on the next line.
    EXPECT_NE(mht.find("\r\n" + first + "=\r\n" + std::string(31, 'x') + "<br>\r\n"),
              std::string::npos);
    // Every byte of the message must be 7-bit.
    for (unsigned char c : mht)
        EXPECT_LT(c, 128);
}

TEST(EmptySVG, LongWordWidensThePicture) {
    TempDir dir;
    // A single 70-column word cannot be wrapped, so the picture widens to 9 * 70 + 36 = 666
    // instead of the 300 a short notice gets, and the height stays 100.
    ASSERT_TRUE(MakeEmptySVG(dir.ufile("w.svg"), String(70, u'w')));
    const std::string svg = ReadFile(dir.file("w.svg"));
    EXPECT_NE(svg.find("width=\"666\" height=\"100\" viewBox=\"0 0 666 100\""), std::string::npos);
    // A picture that needed no wrapping gets no desc element.
    EXPECT_EQ(svg.find("<desc>"), std::string::npos);
    EXPECT_NE(svg.find(">" + std::string(70, 'w') + "</text>"), std::string::npos);
}

TEST(EmptySVG, PacksWordsAt58AndDescribesAWrappedPicture) {
    TempDir dir;
    String words;
    // 59 one-letter words joined by single spaces, 117 columns in all.
    for (int i = 0; i < 59; ++i)
        words += i == 0 ? u"a" : u" a";
    ASSERT_TRUE(MakeEmptySVG(dir.ufile("p.svg"), words));
    const std::string svg = ReadFile(dir.file("p.svg"));
    // 29 one-letter words fill 57 columns; the 30th would make 59.
    std::string full = "a";
    for (int i = 1; i < 29; ++i)
        full += " a";
    const std::string attrs = "\" font-family=\"Verdana\" font-size=\"16\">";
    EXPECT_NE(svg.find("y=\"32" + attrs + full + "</text>"), std::string::npos);
    EXPECT_NE(svg.find("y=\"54" + attrs + full + "</text>"), std::string::npos);
    EXPECT_NE(svg.find("y=\"76" + attrs + "a</text>\r\n</svg>"), std::string::npos);
    EXPECT_NE(svg.find("width=\"549\" height=\"106\""), std::string::npos);  // 9*57+36, 22*3+40
    // Once wrapped, the picture holds the whole unwrapped notice in one desc element, and a second
    // search starting just past it proves there is only one.
    const std::size_t desc = svg.find("<desc>" + Utf16ToUtf8(words) + "</desc>\r\n");
    EXPECT_NE(desc, std::string::npos);
    EXPECT_EQ(svg.find("<desc>", desc + 1), std::string::npos);
}

TEST(EmptySVG, RunsOfSpacesAreEmptyWords) {
    TempDir dir;
    // The run of two spaces stays as an empty word between a and b, and the space that starts the
    // second line does not push c to the right.
    ASSERT_TRUE(MakeEmptySVG(dir.ufile("s.svg"), u"a  b\r\n c"));
    const std::string svg = ReadFile(dir.file("s.svg"));
    EXPECT_NE(svg.find(">a  b</text>"), std::string::npos);
    EXPECT_NE(svg.find(">c</text>"), std::string::npos);  // an empty first word adds nothing
}

TEST(EmptyWriters, XMLAndSVGRaiseFileErrors) {
    TempDir dir;
    testing::WriteFile(dir.file("plain"), "x");
    // XML and SVG raise the file error, while HTML and DOCX report it as false.
    EXPECT_THROW(MakeEmptyXML(dir.ufile("plain/a.xml"), u"n"), Exception);
    EXPECT_THROW(MakeEmptySVG(dir.ufile("plain/a.svg"), u"n"), Exception);
    EXPECT_FALSE(MakeEmptyHTML(dir.ufile("plain/a.html"), u"n"));
    EXPECT_FALSE(MakeEmptyDOCX(dir.ufile("plain/a.docx"), u"n"));
}

TEST(EmptyJSON, EscapesAndReportsFailureAsANote) {
    TempDir dir;
    ASSERT_TRUE(MakeEmptyJSON(dir.ufile("a.json"), u"x\x1By\\z\"q"));
    EXPECT_EQ(ReadFile(dir.file("a.json")), "{\n  \"Info\": \"x\\u001By\\\\z\\\"q\"\n}\n");

    RecordingSink sink;
    SinkScope scope(&sink);
    testing::WriteFile(dir.file("plain"), "x");
    // On failure the writer returns false and sends exactly one note for the target, starting with
    // the writer's name and then the file error text.
    EXPECT_FALSE(MakeEmptyJSON(dir.ufile("plain/b.json"), u"n"));
    ASSERT_EQ(sink.notes.size(), 1u);
    EXPECT_EQ(sink.notes[0].first.rfind(u"MakeEmptyJSON failed: Cannot create file", 0), 0u);
    EXPECT_EQ(sink.notes[0].second, dir.ufile("plain/b.json"));
}

TEST(ZipPackages, WriteZipPackageRefusesListsOfDifferentLength) {
    TempDir dir;
    testing::WriteFile(dir.file("p.zip"), "keep");
    // Two names with only one content are refused before the file is touched, so the old bytes
    // stay as they were.
    EXPECT_FALSE(WriteZipPackage(dir.ufile("p.zip"), {u"a", u"b"}, {u"1"}));
    EXPECT_EQ(ReadFile(dir.file("p.zip")), "keep");
    // Names and contents are stored as UTF-8, and each entry is deflated.
    ASSERT_TRUE(WriteZipPackage(dir.ufile("p.zip"), {u"a", u"d/\u00E9"}, {u"1", u"\u20AC"}));
    const auto entries = ReadZip(dir.file("p.zip"));
    ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{"a", "d/\xC3\xA9"}));
    EXPECT_EQ(entries[1].data, "\xE2\x82\xAC");
    EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
}

TEST(ZipPackages, DOCXParts) {
    TempDir dir;
    // Each line of the notice becomes its own paragraph in word/document.xml, marked xml:space
    // preserve so that spacing is kept.
    ASSERT_TRUE(MakeEmptyDOCX(dir.ufile("a.docx"), kTwoLines));
    const auto entries = ReadZip(dir.file("a.docx"));
    EXPECT_EQ(ZipNames(entries), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                           "word/document.xml"}));
    for (const ZipEntry& e : entries)
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(Entry(entries, "[Content_Types].xml"),
              kPackageDecl +
                  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" "
                  "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                  "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                  "</Types>");
    EXPECT_EQ(Entry(entries, "_rels/.rels"),
              kPackageDecl +
                  "<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                  "officeDocument/2006/relationships/officeDocument\" "
                  "Target=\"word/document.xml\"/></Relationships>");
    EXPECT_EQ(Entry(entries, "word/document.xml"),
              kPackageDecl +
                  "<w:document "
                  "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                  "<w:body><w:p><w:r><w:t xml:space=\"preserve\">Line one</w:t></w:r></w:p>"
                  "<w:p><w:r><w:t xml:space=\"preserve\">&lt;A &amp; B&gt;</w:t></w:r></w:p>"
                  "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" "
                  "w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"0\" "
                  "w:footer=\"0\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
}

TEST(ZipPackages, XLSXPartsAndOneRowPerLine) {
    TempDir dir;
    // Each line becomes a row of its own, A1 to A3, as an inline string cell, and the package has
    // no shared-strings part.
    ASSERT_TRUE(MakeEmptyXLSX(dir.ufile("a.xlsx"), u"one\r\ntwo & more\r\nthree"));
    const auto entries = ReadZip(dir.file("a.xlsx"));
    EXPECT_EQ(ZipNames(entries),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                        "xl/styles.xml"}));
    const std::string rel =
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships/";
    EXPECT_NE(
        Entry(entries, "_rels/.rels").find(rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"),
        std::string::npos);
    // The workbook holds one sheet named Info, linked as rId1.
    EXPECT_EQ(Entry(entries, "xl/workbook.xml"),
              kPackageDecl +
                  "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships\"><sheets><sheet name=\"Info\" sheetId=\"1\" r:id=\"rId1\"/>"
                  "</sheets></workbook>");
    // The workbook's relationships name the sheet as rId1 and the styles as rId2.
    EXPECT_EQ(Entry(entries, "xl/_rels/workbook.xml.rels"),
              kPackageDecl +
                  "<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                  rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
                  "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                  "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
                  "</Relationships>");
    const std::string cell = "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    EXPECT_EQ(Entry(entries, "xl/worksheets/sheet1.xml"),
              kPackageDecl +
                  "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                  "<cols><col min=\"1\" max=\"1\" width=\"80\" customWidth=\"1\"/></cols>"
                  "<sheetData>"
                  "<row r=\"1\"><c r=\"A1" +
                  cell +
                  "one</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2" +
                  cell +
                  "two &amp; more</t></is></c></row>"
                  "<row r=\"3\"><c r=\"A3" +
                  cell +
                  "three</t></is></c></row>"
                  "</sheetData></worksheet>");
    const std::string styles = Entry(entries, "xl/styles.xml");
    EXPECT_EQ(styles.rfind(kPackageDecl + "<styleSheet xmlns=\"http://schemas.openxmlformats.org/"
                                          "spreadsheetml/2006/main\"><fonts count=\"1\">",
                           0),
              0u);
    EXPECT_NE(styles.find("<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                          "borderId=\"0\" xfId=\"0\"/></cellXfs></styleSheet>"),
              std::string::npos);
}

// The fixed opening and closing of content.xml in both ODF packages; only the office body between
// them differs.
const std::string kContentStart =
    kOdfDecl +
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "office:version=\"1.2\">\n  <office:body>\n";
const std::string kContentEnd = "  </office:body>\n</office:document-content>\n";

// Checks the layout that ODT and ODS share: mimetype first, stored uncompressed and holding only
// the media type, then deflated parts with no carriage return, a manifest naming content.xml and
// styles.xml, and a Standard master page in styles.xml.
void ExpectOdfPackage(const std::vector<ZipEntry>& entries, const std::string& media_type) {
    ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{"mimetype", "META-INF/manifest.xml",
                                                           "styles.xml", "content.xml"}));
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].data, media_type);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
        EXPECT_EQ(entries[i].data.find('\r'), std::string::npos) << entries[i].name;
    }
    EXPECT_EQ(entries[1].data,
              kOdfDecl +
                  "<manifest:manifest "
                  "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                  "manifest:version=\"1.2\">\n"
                  "  <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
                  "manifest:media-type=\"" +
                  media_type +
                  "\"/>\n"
                  "  <manifest:file-entry manifest:full-path=\"content.xml\" "
                  "manifest:media-type=\"text/xml\"/>\n"
                  "  <manifest:file-entry manifest:full-path=\"styles.xml\" "
                  "manifest:media-type=\"text/xml\"/>\n"
                  "</manifest:manifest>\n");
    EXPECT_NE(entries[2].data.find("\n    <style:master-page style:name=\"Standard\" "
                                   "style:page-layout-name=\"PL1\"/>\n"),
              std::string::npos);
}

TEST(ZipPackages, ODTParagraphsWithBlankLines) {
    TempDir dir;
    // The middle line holds only a space and a tab, and it becomes an empty paragraph, the same
    // form a blank line takes.
    ASSERT_TRUE(MakeEmptyODT(dir.ufile("a.odt"), u"Line one\r\n \t\r\n<A & B>"));
    const auto entries = ReadZip(dir.file("a.odt"));
    ExpectOdfPackage(entries, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(Entry(entries, "content.xml"),
              kContentStart +
                  "    <office:text>\n"
                  "      <text:p text:style-name=\"Standard\">Line one</text:p>\n"
                  "      <text:p text:style-name=\"Standard\"/>\n"
                  "      <text:p text:style-name=\"Standard\">&lt;A &amp; B&gt;</text:p>\n"
                  "    </office:text>\n" +
                  kContentEnd);
}

TEST(ZipPackages, ODSRowsWithBlankLines) {
    TempDir dir;
    // A lone CRLF gives one empty row, and the two CRLFs after the two lines also give just one
    // empty row, because the last break only ends its line.
    ASSERT_TRUE(MakeEmptyODS(dir.ufile("a.ods"), u"\r\n"));
    ASSERT_TRUE(MakeEmptyODS(dir.ufile("b.ods"), kTwoLines + u"\r\n\r\n"));
    const std::string start =
        "    <office:spreadsheet>\n      <table:table table:name=\"Info\">\n"
        "        <table:table-column/>\n";
    const std::string end = "      </table:table>\n    </office:spreadsheet>\n";
    const std::string empty_row =
        "        <table:table-row><table:table-cell/></table:table-row>\n";
    const auto a = ReadZip(dir.file("a.ods"));
    ExpectOdfPackage(a, "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_EQ(Entry(a, "content.xml"), kContentStart + start + empty_row + end + kContentEnd);
    const std::string row =
        "        <table:table-row><table:table-cell office:value-type=\"string\"><text:p>";
    const std::string row_end = "</text:p></table:table-cell></table:table-row>\n";
    EXPECT_EQ(Entry(ReadZip(dir.file("b.ods")), "content.xml"),
              kContentStart + start + row + "Line one" + row_end + row + "&lt;A &amp; B&gt;" +
                  row_end + empty_row + end + kContentEnd);
}

TEST(ZipPackages, ODFFailureIsANoteAndLeavesNoFile) {
    TempDir dir;
    RecordingSink sink;
    SinkScope scope(&sink);
    testing::WriteFile(dir.file("plain"), "x");
    // The failure is reported under the shared MakeEmptyODF name, and no partial package is left
    // at the target.
    EXPECT_FALSE(MakeEmptyODT(dir.ufile("plain/a.odt"), u"n"));
    ASSERT_EQ(sink.notes.size(), 1u);
    EXPECT_EQ(sink.notes[0].first.rfind(u"MakeEmptyODF failed: Cannot create file \"", 0), 0u)
        << Utf16ToUtf8(sink.notes[0].first);
    EXPECT_EQ(sink.notes[0].second, dir.ufile("plain/a.odt"));
    EXPECT_FALSE(PathExists(dir.ufile("plain/a.odt")));
}

TEST(ZipPackages, EmptyNoticeShowsTheDefaultText) {
    TempDir dir;
    // An empty notice puts the default text into the first paragraph, cell or row of every
    // package.
    ASSERT_TRUE(MakeEmptyDOCX(dir.ufile("a.docx"), u""));
    ASSERT_TRUE(MakeEmptyXLSX(dir.ufile("a.xlsx"), u""));
    ASSERT_TRUE(MakeEmptyODT(dir.ufile("a.odt"), u""));
    ASSERT_TRUE(MakeEmptyODS(dir.ufile("a.ods"), u""));
    EXPECT_NE(Entry(ReadZip(dir.file("a.docx")), "word/document.xml").find(">This is empty file<"),
              std::string::npos);
    EXPECT_NE(Entry(ReadZip(dir.file("a.xlsx")), "xl/worksheets/sheet1.xml")
                  .find("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                        "This is empty file</t>"),
              std::string::npos);
    EXPECT_NE(Entry(ReadZip(dir.file("a.odt")), "content.xml").find(">This is empty file<"),
              std::string::npos);
    EXPECT_NE(Entry(ReadZip(dir.file("a.ods")), "content.xml").find(">This is empty file<"),
              std::string::npos);
}

// Every XML document the writers produce, loose or inside a package, is well formed
// for an outside parser.
TEST(XmlConsumers, XmllintAcceptsEveryXmlPart) {
    // Skipped, not failed, where xmllint is not installed.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    TempDir dir;
    // Accents, quotes, markup characters, a blank line, a tab and the control character 0x01 must
    // all come out as well-formed XML.
    const String notice = u"Caf\u00E9 \"quoted\" & <tagged>\r\n\r\n\ttabbed 'line' \x01";
    ASSERT_TRUE(MakeEmptyDOCX(dir.ufile("a.docx"), notice));
    ASSERT_TRUE(MakeEmptyXLSX(dir.ufile("a.xlsx"), notice));
    ASSERT_TRUE(MakeEmptyXHTML(dir.ufile("a.xhtml"), notice));
    ASSERT_TRUE(MakeEmptyODT(dir.ufile("a.odt"), notice));
    ASSERT_TRUE(MakeEmptyODS(dir.ufile("a.ods"), notice));
    MakeEmptyXML(dir.ufile("a.xml"), notice);
    // The long extra word forces the SVG to wrap, so its desc element is parsed too.
    ASSERT_TRUE(MakeEmptySVG(dir.ufile("a.svg"), notice + u" " + String(80, u'w')));
    std::vector<std::string> files = {dir.file("a.xhtml"), dir.file("a.xml"), dir.file("a.svg")};
    int part = 0;
    for (const char* package : {"a.docx", "a.xlsx", "a.odt", "a.ods"}) {
        for (const ZipEntry& e : ReadZip(dir.file(package))) {
            // mimetype is plain text, not XML, so it is left out.
            if (e.name == "mimetype") continue;
            const std::string file = dir.file("part" + std::to_string(part++) + ".xml");
            testing::WriteFile(file, e.data);
            files.push_back(file);
        }
    }
    // 3 loose files plus 3 DOCX, 6 XLSX, 3 ODT and 3 ODS parts, with the mimetype entries
    // excluded.
    EXPECT_EQ(files.size(), 3u + 3 + 6 + 3 + 3);
    for (const std::string& file : files) {
        // --nonet keeps xmllint from fetching the XHTML DTD; the exit status alone decides, and on
        // failure the file's content is printed.
        const std::string command = "xmllint --noout --nonet '" + file + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << file << "\n" << ReadFile(file);
    }
}

}  // namespace
}  // namespace tolvrek
