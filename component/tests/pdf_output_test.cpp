// PDF output in a host that offers the HTML-to-PDF service: this test program exports a
// stand-in service the way the real program exports its own, so that the converter's
// side (page, temporary files, embedded attachments, failures) is seen on its own. The
// real service is driven through the program in client/tests.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "component/compressed_rtf.h"
#include "component/convert_params.h"
#include "component/eml_converter.h"
#include "component/pdf_output.h"
#include "component/tests/tnef_builder.h"
#include "contract/host_html_to_pdf.h"
#include "platform/testing/pdfa_check.h"
#include "platform/testing/temp_dir.h"

namespace {

// Runs whole conversions into PDF through ConvertMessage and RenderPdf, then reads each result
// back with qpdf and with command-line readers such as pdfdetach, exiftool and qpdf --check. The
// exported TolvrekHtmlToPdf function is the HTML-to-PDF call the converter reaches: it behaves as
// g_service selects and records every page it is given in g_calls, g_html_path, g_html and
// g_htmls. The fixture resets that shared state before each test and points TMPDIR at an empty
// folder of its own, so a test can assert that nothing was left there. Most tests write a message
// file, convert it, then inspect the HTML pages the converter asked for and the PDF it wrote.
enum class Service { kWritesPage, kFails, kWritesNoise };
// File-scope state shared by every test in the process; SetUp puts it back to kWritesPage, and
// only the failure test changes it, once per case.
Service g_service = Service::kWritesPage;
// Counts calls to TolvrekHtmlToPdf, so a test can tell whether a failure came before or after the
// page was rendered.
int g_calls = 0;
// Overwritten by each call, so after a conversion with several pages these hold only the last page
// asked for.
std::string g_html_path, g_html;
// Cleared by SetUp and again for each mode in the store-item test, so index 0 is always the
// message's own page.
std::vector<std::string> g_htmls;  // every page asked for, in order

// A one-page PDF, with a named destination whose name holds a '#' as the program's page
// writer makes them for anchors ("/#23top" is the name "#top").
std::string PagePdf() {
    // Object numbers are the index plus one, so the catalog is 1, the page tree 2, the page 3 and
    // the info dictionary 4, which is what the references inside the objects and the trailer point
    // at.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Dests << /#23top [3 0 R /XYZ null 800 null] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Producer (stand-in service) >>"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the "N 0 obj" line,
        // as a cross-reference entry must.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Taken before the table is written, because startxref has to hold the byte offset of the
    // "xref" keyword itself.
    const size_t xref = out.size();
    // The subsection starts at object 0 and counts five entries: the free head entry with
    // generation 65535, then the four objects.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Ten zero-padded digits, a space, generation 00000, a space, 'n', a space and a newline
        // make the fixed 20-byte entry that PDF readers require.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    // /Size 5 matches the entry count of the table, and /Root and /Info name objects 1 and 4.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

// C linkage and default visibility export this from the test program under its plain name. It
// reads the HTML at html_path, writes a PDF to pdf_path and returns 1, or returns 0 after writing
// a message into error, which holds error_size bytes.
extern "C" __attribute__((visibility("default"))) int TolvrekHtmlToPdf(const char* html_path,
                                                                       const char* pdf_path,
                                                                       char* error,
                                                                       std::size_t error_size) {
    ++g_calls;
    g_html_path = html_path;
    // The page is read during the call because it lives in a temporary folder that the tests later
    // expect to find empty.
    g_html = tolvrek::testing::ReadFile(html_path);
    g_htmls.push_back(g_html);
    switch (g_service) {
        case Service::kWritesPage:
            // A real, parseable one-page PDF, so the converter can continue on to adding
            // attachments and metadata.
            tolvrek::testing::WriteFile(pdf_path, PagePdf());
            return 1;
        case Service::kWritesNoise:
            // Reports success while writing bytes that are not a PDF, so the failure shows up
            // later, when the converter opens the page; the failure test expects "the attachments
            // could not be embedded".
            tolvrek::testing::WriteFile(pdf_path, "not a PDF at all");
            return 1;
        case Service::kFails:
            // snprintf cuts the text to error_size and ends it with a NUL whenever error_size is
            // above zero.
            std::snprintf(error, error_size, "the engine ran out of paper");
            return 0;
    }
    // Reached by none of the three enumerators; it stops the function from running off its end
    // without a return value.
    return 0;
}

namespace tolvrek::component {
namespace {

using tolvrek::testing::CommandOutput;
using tolvrek::testing::ReadFile;
using tolvrek::testing::ScopedEnv;
using tolvrek::testing::TempDir;
using tolvrek::testing::WriteFile;

bool Exists(const std::string& path) {
    // A zero return means some entry exists at the path, whether a file or a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string AllBytes() {
    // Each byte value from 0 to 255 once, in order: 256 bytes that match the base64 body of
    // data.bin in MessageWithAttachments and the /Size 256 that the archival test expects.
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// A message with attachments whose names clash, climb folders and leave ASCII, a
// picture shown in the body and an attached message.
std::string MessageWithAttachments() {
    // The leading CRLF belongs to the delimiter, so each part's content ends before the line break
    // and keeps no trailing newline.
    const std::string boundary = "\r\n--b\r\n";
    // The subject is RFC 2047 Q-encoded UTF-8. data.bin and Data.BIN differ only in case, one name
    // climbs folders, one uses the RFC 2231 filename* form, and the last part is a message/rfc822
    // without a file name. The PNG has a Content-ID and no disposition, and the expected list in
    // the first test leaves it out of the embedded files.
    return "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\n"
           "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe_and_files?=\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n" +
           boundary +
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>See the logo: <img src=\"cid:logo@x\"></p>" +
           boundary +
           "Content-Type: image/png\r\nContent-ID: <logo@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=" +
           boundary +
           "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=data.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           // The bytes 0 to 255.
           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
           "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
           "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
           "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
           "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==" +
           boundary +
           "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=Data.BIN\r\n"
           "\r\nsecond" +
           boundary +
           "Content-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename=\"../../etc/passwd\"\r\n\r\nclimber" +
           boundary +
           "Content-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename*=utf-8''Gr%C3%BC%C3%9Fe.txt\r\n\r\nhallo" +
           boundary +
           "Content-Type: message/rfc822\r\n\r\n"
           "From: carol@example.org\r\nSubject: Inner\r\n\r\nInner body\r\n"
           "\r\n--b--\r\n";
}

class PdfOutputTest : public ::testing::Test {
  protected:
    // The globals outlive each test, so they are reset here; otherwise a case left at kFails or
    // kWritesNoise would spill into the next test.
    void SetUp() override {
        g_service = Service::kWritesPage;
        g_calls = 0;
        g_htmls.clear();
        // TMPDIR already names this folder, through tmpdir_, but the folder has to exist before
        // the converter can make its own folder inside it.
        std::filesystem::create_directory(temp_);
    }
    // Conversions create their working files under temp_, so an empty folder afterward shows they
    // cleaned up on success and on failure alike.
    bool TempIsEmpty() const { return std::filesystem::is_empty(temp_); }

    // Members are initialised in declaration order: dir_ before temp_, which calls dir_.file, and
    // temp_ before tmpdir_, which takes temp_.c_str(); reordering these fields would read members
    // that are not yet built.
    TempDir dir_;
    std::string temp_ = dir_.file("temp");
    ScopedEnv tmpdir_{"TMPDIR", temp_.c_str()};
};

TEST_F(PdfOutputTest, PageComesFromTheServiceAndListedAttachmentsAreEmbedded) {
    WriteFile(dir_.file("in.eml"), MessageWithAttachments());
    const std::string dest = dir_.file("out.pdf");
    // ConvertMessage returns an empty string on success and an error text otherwise.
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), dest, "-c pdf"), "");
    EXPECT_EQ(g_calls, 1);
    // The check is that no sibling of the destination with a ".part" suffix is left behind after
    // the conversion.
    EXPECT_FALSE(Exists(dest + ".part"));

    // The page: the message's HTML rendering, alone in a private folder that is gone.
    EXPECT_EQ(g_html_path.rfind(temp_ + "/zentrova-", 0), 0u) << g_html_path;
    // The Q-encoded subject shows up decoded to UTF-8 in the header table of the page.
    EXPECT_NE(g_html.find("<th>Subject:</th><td>Grüße and files</td>"), std::string::npos);
    // The cid: reference is replaced by a data URI that carries the inline part's base64 text
    // unchanged.
    EXPECT_NE(g_html.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"), std::string::npos);
    EXPECT_NE(g_html.find("<span class=\"zx-name\">data.bin</span>"), std::string::npos);
    EXPECT_TRUE(TempIsEmpty());

    QPDF pdf;
    pdf.processFile(dest.c_str());
    // Each entry joins the file's /UF, /F, /Subtype and decoded bytes with '|' so a single map
    // comparison covers every field.
    std::map<std::string, std::string> files;  // name tree key -> /UF, /F, bytes, subtype
    for (auto& [key, filespec] : QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles()) {
        QPDFObjectHandle object = filespec->getObjectHandle();
        auto stream = QPDFEFStreamObjectHelper(filespec->getEmbeddedFileStream());
        // The size declared in /Params has to equal the length of the decoded stream.
        EXPECT_EQ(stream.getSize(), stream.getObjectHandle().getStreamData()->getSize()) << key;
        files[key] = object.getKey("/UF").getUTF8Value() + "|" +
                     object.getKey("/F").getStringValue() + "|" + stream.getSubtype() + "|" +
                     std::string(reinterpret_cast<const char*>(
                                     stream.getObjectHandle().getStreamData()->getBuffer()),
                                 stream.getObjectHandle().getStreamData()->getSize());
    }
    // Worked names: Data.BIN clashes with data.bin regardless of case and becomes "Data (2).BIN";
    // "../../etc/passwd" has each '/' turned into '_'; "Grüße.txt" keeps UTF-8 in /UF, while /F
    // turns each of its two non-ASCII characters into one '_', giving "Gr__e.txt"; the attached
    // message is named after its subject plus ".eml". The inline PNG is absent.
    const std::map<std::string, std::string> expected = {
        {"data.bin", "data.bin|data.bin|application/octet-stream|" + AllBytes()},
        {"Data (2).BIN", "Data (2).BIN|Data (2).BIN|text/plain|second"},
        {".._.._etc_passwd", ".._.._etc_passwd|.._.._etc_passwd|text/plain|climber"},
        {"Grüße.txt", "Grüße.txt|Gr__e.txt|text/plain|hallo"},
        {"Inner.eml",
         "Inner.eml|Inner.eml|message/rfc822|From: carol@example.org\r\nSubject: Inner\r\n\r\n"
         "Inner body\r\n"}};
    EXPECT_EQ(files, expected);
    // /UseAttachments makes a viewer open the attachments panel, which is set here because the
    // message has files.
    EXPECT_EQ(pdf.getRoot().getKey("/PageMode").getName(), "/UseAttachments");
    // The title comes from the decoded subject, while /Producer is carried over from the info
    // dictionary of the page the service wrote.
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Grüße and files");
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Producer").getUTF8Value(),
              "stand-in service");
    // The page's named destination keeps its name through the rewrite.
    EXPECT_TRUE(pdf.getRoot().getKey("/Dests").hasKey("/#top"));
    // No warnings means qpdf had to repair nothing while reading the file.
    EXPECT_FALSE(pdf.anyWarnings());

    // Another reader agrees.
    const std::string listed = CommandOutput("pdfdetach -list '" + dest + "' 2>&1");
    EXPECT_NE(listed.find("5 embedded files"), std::string::npos) << listed;
    for (const char* name : {"data.bin", "Data (2).BIN", ".._.._etc_passwd", "Grüße.txt"})
        EXPECT_NE(listed.find(std::string(": ") + name + "\n"), std::string::npos) << name;
    // The shell prints qpdf's exit status, so "0\n" means the structure check passed.
    EXPECT_EQ(CommandOutput("qpdf --check '" + dest + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(PdfOutputTest, MessageWithoutAttachmentsGetsNoAttachmentPanel) {
    WriteFile(dir_.file("in.eml"), "From: a@example.org\r\nSubject: Plain\r\n\r\nJust text\r\n");
    const std::string dest = dir_.file("out.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), dest, "-c pdf"), "");
    QPDF pdf;
    pdf.processFile(dest.c_str());
    // Without attachments there is neither a name tree nor a /PageMode, so a viewer opens
    // normally.
    EXPECT_FALSE(QPDFEmbeddedFileDocumentHelper(pdf).hasEmbeddedFiles());
    EXPECT_FALSE(pdf.getRoot().hasKey("/PageMode"));
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Plain");
}

// The message of MessageWithAttachments with a date, as an archival PDF's source.
std::string DatedMessage() {
    std::string message = MessageWithAttachments();
    return "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n" + message;
}

// CheckPdfA reports each problem as "rule: text"; the colon in the prefix keeps one rule name from
// matching a longer one that begins the same way.
bool HasProblem(const std::vector<std::string>& problems, const std::string& rule) {
    for (const std::string& problem : problems)
        if (problem.rfind(rule + ":", 0) == 0) return true;
    return false;
}

TEST_F(PdfOutputTest, ArchivalPdfKeepsTheRulesAndCarriesTheSourceMessage) {
    const std::string source = dir_.file("in.eml");
    WriteFile(source, DatedMessage());
    const std::string dest = dir_.file("out.pdf");
    // The option is spelled -PDFA here and -pdfa in the other tests, and both are expected to
    // succeed.
    ASSERT_EQ(ConvertMessage(source, dest, "-c pdf -PDFA"), "");
    const std::vector<std::string> problems = tolvrek::testing::CheckPdfA(dest);
    EXPECT_TRUE(problems.empty()) << tolvrek::testing::JoinProblems(problems);
    EXPECT_TRUE(TempIsEmpty());

    QPDF pdf;
    pdf.processFile(dest.c_str());
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Grüße and files");
    EXPECT_EQ(info.getKey("/Author").getUTF8Value(), "Alice <alice@example.org>");
    // The header's time zone offset is written in the PDF date form HH'mm'.
    EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), "D:20261201091500+01'00'");
    // The file comes out as version 1.7 even though the service's page declared 1.4.
    EXPECT_EQ(pdf.getPDFVersion(), "1.7");
    // The source first, then the attachments, each in the catalog's list.
    QPDFObjectHandle af = pdf.getRoot().getKey("/AF");
    ASSERT_TRUE(af.isArray());
    // Six entries: the source message followed by the five attachments.
    ASSERT_EQ(af.getArrayNItems(), 6);
    EXPECT_EQ(af.getArrayItem(0).getKey("/UF").getUTF8Value(), "in.eml");
    EXPECT_EQ(af.getArrayItem(0).getKey("/AFRelationship").getName(), "/Source");
    // The MIME type becomes the PDF name itself, so its '/' is part of the name.
    EXPECT_EQ(af.getArrayItem(0).getKey("/EF").getKey("/F").getDict().getKey("/Subtype").getName(),
              "/message/rfc822");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(af.getArrayItem(i).getKey("/AFRelationship").getName(), "/Data") << i;
    // Item 1 is data.bin, the first attachment, so its size is the 256 bytes of AllBytes.
    QPDFObjectHandle params = af.getArrayItem(1).getKey("/EF").getKey("/F").getDict().getKey("/Params");
    EXPECT_EQ(params.getKey("/Size").getIntValue(), 256);
    EXPECT_EQ(params.getKey("/ModDate").getUTF8Value(), "D:20261201091500+01'00'");

    // Other readers agree: exiftool reads the identification, pdfdetach lists every file
    // and hands the source back unchanged.
    const std::string xmp =
        CommandOutput("exiftool -S -XMP:Part -XMP:Conformance -XMP:Title -XMP:Creator '" + dest + "'");
    EXPECT_NE(xmp.find("Part: 3\n"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Conformance: B\n"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Title: Grüße and files\n"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Creator: Alice <alice@example.org>\n"), std::string::npos) << xmp;
    const std::string listed = CommandOutput("pdfdetach -list '" + dest + "' 2>&1");
    EXPECT_NE(listed.find("6 embedded files"), std::string::npos) << listed;
    EXPECT_NE(listed.find(": in.eml\n"), std::string::npos) << listed;
    const std::string detached = dir_.file("detached.eml");
    // Extracting by name and comparing with DatedMessage shows that the source was embedded byte
    // for byte.
    CommandOutput("pdfdetach -savefile in.eml -o '" + detached + "' '" + dest + "'");
    EXPECT_EQ(ReadFile(detached), DatedMessage());
    EXPECT_EQ(CommandOutput("qpdf --check '" + dest + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(PdfOutputTest, ArchivalOutlookSourceIsKeptAsMsgAndListModeEmbedsOnlyTheSource) {
    const std::string corpus_msg =
        ReadFile(std::string(TOLVREK_COMPONENT_CORPUS) + "/msgreader-js__attachAndInline.msg");
    // The file name has no extension, so "item.msg" in /AF must come from the converter
    // recognising the content.
    WriteFile(dir_.file("item"), corpus_msg);
    const std::string dest = dir_.file("out.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("item"), dest, "-c pdf -pdfa -attachments list"), "");
    const std::vector<std::string> problems = tolvrek::testing::CheckPdfA(dest);
    EXPECT_TRUE(problems.empty()) << tolvrek::testing::JoinProblems(problems);
    QPDF pdf;
    pdf.processFile(dest.c_str());
    QPDFObjectHandle af = pdf.getRoot().getKey("/AF");
    // In list mode /AF holds only the source; the message's own attachments are not embedded.
    ASSERT_EQ(af.getArrayNItems(), 1);
    EXPECT_EQ(af.getArrayItem(0).getKey("/UF").getUTF8Value(), "item.msg");
    CommandOutput("pdfdetach -savefile item.msg -o '" + dir_.file("back.msg") + "' '" + dest + "'");
    EXPECT_EQ(ReadFile(dir_.file("back.msg")), corpus_msg);
}

// Every rule the checker knows, broken once in a good archival PDF: the checker must
// name it.
TEST_F(PdfOutputTest, CheckerCatchesEveryBrokenRule) {
    // The untouched file has to pass first, so each later problem can be laid to the single change
    // made in its case.
    WriteFile(dir_.file("in.eml"), DatedMessage());
    const std::string good = dir_.file("good.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), good, "-c pdf -pdfa"), "");
    ASSERT_TRUE(tolvrek::testing::CheckPdfA(good).empty());

    using Object = QPDFObjectHandle;
    // Item 1 rather than 0, because item 0 of /AF is the source message.
    auto first_file = [](QPDF& pdf) { return pdf.getRoot().getKey("/AF").getArrayItem(1); };
    auto page = [](QPDF& pdf) { return pdf.getAllPages().at(0); };
    // rule is the prefix CheckPdfA must report, breaks changes a freshly loaded good file, and
    // encrypt asks the writer to encrypt it.
    struct Case {
        const char* rule;
        std::function<void(QPDF&)> breaks;
        bool encrypt = false;
    };
    const Case cases[] = {
        {"font",
         [&](QPDF& pdf) {
             // The font descriptor has no font file, so the font is used on the page without being
             // embedded.
             auto font = Object::parse("<< /Type /Font /Subtype /TrueType /BaseFont /Arial "
                                       "/FontDescriptor << /Type /FontDescriptor /FontName /Arial "
                                       "/Flags 32 >> >>");
             auto fonts = Object::newDictionary();
             fonts.replaceKey("/F1", pdf.makeIndirectObject(font));
             auto resources = Object::newDictionary();
             resources.replaceKey("/Font", fonts);
             page(pdf).replaceKey("/Resources", resources);
         }},
        {"filespec", [&](QPDF& pdf) { first_file(pdf).removeKey("/AFRelationship"); }},
        {"filespec", [&](QPDF& pdf) { first_file(pdf).removeKey("/UF"); }},
        {"filespec",
         [&](QPDF& pdf) {
             first_file(pdf).getKey("/EF").getKey("/F").getDict().removeKey("/Subtype");
         }},
        {"filespec",
         [&](QPDF& pdf) {
             first_file(pdf).getKey("/EF").getKey("/F").getDict().getKey("/Params").removeKey(
                 "/ModDate");
         }},
        {"af", [&](QPDF& pdf) { pdf.getRoot().getKey("/AF").eraseItem(1); }},
        {"source",
         [&](QPDF& pdf) {
             // The source's relationship changes from /Source to /Data.
             pdf.getRoot().getKey("/AF").getArrayItem(0).replaceKey("/AFRelationship",
                                                                   Object::newName("/Data"));
         }},
        {"external",
         [&](QPDF& pdf) {
             // Without /EF the specification names a file but carries none of its bytes.
             first_file(pdf).removeKey("/EF");
         }},
        {"external",
         [&](QPDF& pdf) {
             // A stream dictionary's /F key names an external file that holds the stream's data.
             auto stream = Object::newStream(&pdf, "");
             stream.getDict().replaceKey("/F", Object::newString("elsewhere.bin"));
             page(pdf).replaceKey("/PieceInfo", stream);
         }},
        {"metadata", [&](QPDF& pdf) { pdf.getRoot().removeKey("/Metadata"); }},
        {"metadata",
         [&](QPDF& pdf) { pdf.getRoot().getKey("/Metadata").getDict().removeKey("/Subtype"); }},
        {"pdfaid",
         [&](QPDF& pdf) {
             auto metadata = pdf.getRoot().getKey("/Metadata");
             auto data = metadata.getStreamData();
             std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
             // 15 is the length of "<pdfaid:part>3<": 13 for the tag, one digit and the '<' that
             // starts the closing tag, so only the part number changes.
             xmp.replace(xmp.find("<pdfaid:part>3<"), 15, "<pdfaid:part>2<");
             // Null filter and parameters store the edited XMP unfiltered.
             metadata.replaceStreamData(xmp, Object::newNull(), Object::newNull());
         }},
        {"title",
         [&](QPDF& pdf) {
             // The info title no longer matches the title in the XMP metadata.
             pdf.getTrailer().getKey("/Info").replaceKey("/Title", Object::newString("Other"));
         }},
        {"creator",
         [&](QPDF& pdf) { pdf.getTrailer().getKey("/Info").removeKey("/Author"); }},
        {"producer",
         [&](QPDF& pdf) {
             pdf.getTrailer().getKey("/Info").replaceKey("/Producer", Object::newString("Other"));
         }},
        {"createdate",
         [&](QPDF& pdf) {
             // A creation time that differs from the one recorded in the metadata.
             pdf.getTrailer().getKey("/Info").replaceKey(
                 "/CreationDate", Object::newString("D:20261201101500+01'00'"));
         }},
        {"outputintent", [&](QPDF& pdf) { pdf.getRoot().removeKey("/OutputIntents"); }},
        {"outputintent",
         [&](QPDF& pdf) {
             // The output intent keeps its place but its ICC profile bytes become plain text.
             pdf.getRoot()
                 .getKey("/OutputIntents")
                 .getArrayItem(0)
                 .getKey("/DestOutputProfile")
                 .replaceStreamData("not a profile", Object::newNull(), Object::newNull());
         }},
        {"action",
         [&](QPDF& pdf) {
             // A JavaScript action on opening the document, and in the next case a Launch action
             // on the page, each for the "action" rule.
             pdf.getRoot().replaceKey(
                 "/OpenAction", Object::parse("<< /S /JavaScript /JS (app.alert\\(1\\)) >>"));
         }},
        {"action",
         [&](QPDF& pdf) {
             page(pdf).replaceKey("/AA",
                                  Object::parse("<< /O << /S /Launch /F (calc.exe) >> >>"));
         }},
        {"lzw",
         [&](QPDF& pdf) {
             auto stream = Object::newStream(&pdf);
             // The bytes go in as given with LZWDecode as their filter; only the filter's presence
             // matters to this case.
             stream.replaceStreamData(std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9),
                                      Object::newName("/LZWDecode"), Object::newNull());
             page(pdf).replaceKey("/PieceInfo", stream);
         }},
        {"annotation",
         [&](QPDF& pdf) {
             // The link annotation carries no /F flags and no appearance stream.
             page(pdf).replaceKey(
                 "/Annots", Object::parse("[<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] "
                                          "/A << /S /URI /URI (https://example.org/) >> >>]"));
         }},
        {"encrypted", [](QPDF&) {}, true},
    };
    for (const Case& c : cases) {
        QPDF pdf;
        // Each case reloads the good file, so the changes of earlier cases never pile up.
        pdf.processFile(good.c_str());
        c.breaks(pdf);
        const std::string broken = dir_.file(std::string("broken-") + c.rule + ".pdf");
        QPDFWriter writer(pdf, broken.c_str());
        // Without these two settings qpdf could decode and recompress streams, which would drop
        // the LZWDecode filter and undo the lzw case.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        if (c.encrypt)
            writer.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true,
                                                     true, qpdf_r3p_full, true, true);
        writer.write();
        const std::vector<std::string> problems = tolvrek::testing::CheckPdfA(broken);
        EXPECT_TRUE(HasProblem(problems, c.rule))
            << c.rule << " not caught; found:\n" << tolvrek::testing::JoinProblems(problems);
    }

    // The trailer's /ID, which qpdf always writes, removed by hand in a plain file.
    QPDF pdf;
    pdf.processFile(good.c_str());
    const std::string plain = dir_.file("plain.pdf");
    QPDFWriter writer(pdf, plain.c_str());
    // Without object streams qpdf writes a plain "trailer" dictionary rather than a
    // cross-reference stream, so /ID can be found as text.
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    std::string bytes = ReadFile(plain);
    // The last trailer is the one readers use.
    const size_t trailer = bytes.rfind("trailer");
    ASSERT_NE(trailer, std::string::npos);
    const size_t id = bytes.find("/ID", trailer);
    ASSERT_NE(id, std::string::npos);
    // "/XD" has the same three bytes as "/ID", so every offset in the cross-reference table stays
    // correct.
    bytes.replace(id, 3, "/XD");
    WriteFile(plain, bytes);
    EXPECT_TRUE(HasProblem(tolvrek::testing::CheckPdfA(plain), "id"));

    // A filtered metadata stream, which qpdf never writes: a key renamed in place.
    bytes = ReadFile(plain);
    // Reads the file that has already lost its /ID; the first "/Type /Metadata" is taken to be the
    // metadata stream's dictionary.
    const size_t type = bytes.find("/Type /Metadata");
    ASSERT_NE(type, std::string::npos);
    // Both strings are 15 bytes long, so the offsets keep pointing where they should.
    bytes.replace(type, 15, "/Filter /Crypt ");
    WriteFile(plain, bytes);
    const std::string problems = tolvrek::testing::JoinProblems(tolvrek::testing::CheckPdfA(plain));
    EXPECT_NE(problems.find("metadata: the metadata stream is filtered"), std::string::npos)
        << problems;
}

std::string Base64Of(const std::string& bytes) {
    // Standard MIME base64 with '=' padding and CRLF after each 76 characters.
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes are packed into the high 24 bits of n; missing bytes stay zero, and
        // their output characters become '='.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        // Each line is 76 characters plus CRLF, or 78 in all, so a break is due whenever the size
        // is 76 modulo 78: after 19 groups the size is 76, then 154 after 38 groups.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
}

bool Contains(const std::string& text, const std::string& part) {
    // True for an empty part as well, since find returns 0 for it.
    return text.find(part) != std::string::npos;
}

// Each attachment kind becomes the pages it should: one per TIFF frame, a notice for an
// encrypted PDF and for an Office document where LibreOffice is missing, a text page;
// the outline leads to each.
TEST_F(PdfOutputTest, AttachmentPagesForEachKindWithTheirOutline) {
    // The convert command writes two solid-colour 12 by 8 frames into one TIFF file.
    CommandOutput("convert -size 12x8 xc:red xc:blue '" + dir_.file("scan.tif") + "'");
    WriteFile(dir_.file("open.pdf"), PagePdf());
    // 256-bit encryption with the user password "secret", so the converter cannot open it without
    // that password.
    CommandOutput("qpdf --encrypt secret owner 256 -- '" + dir_.file("open.pdf") + "' '" +
                  dir_.file("locked.pdf") + "'");
    const std::string boundary = "\r\n--b\r\n";
    // Builds one base64 attachment part with its delimiter in front.
    auto part = [&](const std::string& type, const std::string& name, const std::string& bytes) {
        return boundary + "Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=" +
               name + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Of(bytes);
    };
    WriteFile(dir_.file("in.eml"),
              "From: a@example.org\r\nSubject: Kinds\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=b\r\n" + boundary +
                  "Content-Type: text/plain\r\n\r\nBody" +
                  part("image/tiff", "scan.tif", ReadFile(dir_.file("scan.tif"))) +
                  part("application/pdf", "locked.pdf", ReadFile(dir_.file("locked.pdf"))) +
                  part("application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       "plan.docx", "PK not really a document") +
                  part("text/plain", "note.txt", "a <note> & more") + "\r\n--b--\r\n");
    // A search path without LibreOffice.
    std::filesystem::create_directory(dir_.file("bin"));
    // PATH now holds only an empty folder, so no outside program is found; the convert and qpdf
    // commands above have to run before this line.
    ScopedEnv path("PATH", dir_.file("bin").c_str());
    const std::string dest = dir_.file("out.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), dest, "-c pdf -attachments pages"), "");
    EXPECT_TRUE(TempIsEmpty());

    // Six pages in order: the message, two TIFF frames, the notice for the locked PDF, the notice
    // for the document and the text file.
    ASSERT_EQ(g_htmls.size(), 6u);
    EXPECT_TRUE(Contains(g_htmls[0], "<th>Subject:</th><td>Kinds</td>"));
    for (int frame : {1, 2}) {
        // Each TIFF frame is shown as a BMP data URI beneath the file's name.
        EXPECT_TRUE(Contains(g_htmls[frame], "<img src=\"data:image/bmp;base64,")) << frame;
        EXPECT_TRUE(Contains(g_htmls[frame], ">scan.tif</div>")) << frame;
    }
    EXPECT_NE(g_htmls[1], g_htmls[2]) << "each frame its own picture";
    EXPECT_TRUE(Contains(g_htmls[3], "locked.pdf: this PDF is encrypted"));
    EXPECT_TRUE(Contains(g_htmls[4],
                         "plan.docx: Office documents are shown as pages when LibreOffice is installed"));
    // The text is HTML-escaped, so its markup characters appear as written.
    EXPECT_TRUE(Contains(g_htmls[5], "a &lt;note&gt; &amp; more"));

    QPDF pdf;
    pdf.processFile(dest.c_str());
    EXPECT_EQ(pdf.getAllPages().size(), 6u);
    // pages mode also embeds all four attachments as files.
    EXPECT_EQ(QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles().size(), 4u);
    std::vector<std::string> outline;
    // Walks the top-level outline entries from /First along /Next until the chain ends in a value
    // that is not a dictionary.
    for (QPDFObjectHandle item = pdf.getRoot().getKey("/Outlines").getKey("/First");
         item.isDictionary(); item = item.getKey("/Next")) {
        const QPDFObjectHandle page = item.getKey("/Dest").getArrayItem(0);
        // The page index comes from matching object identities; a destination that is on no page
        // gives the page count.
        int number = 0;
        for (const QPDFObjectHandle& candidate : pdf.getAllPages()) {
            if (candidate.getObjGen() == page.getObjGen()) break;
            ++number;
        }
        outline.push_back(item.getKey("/Title").getUTF8Value() + " " + std::to_string(number));
    }
    // Five entries for six pages: scan.tif points at its first frame, page 1, so the locked PDF
    // lands on page 3.
    const std::vector<std::string> expected = {"Message 0", "scan.tif 1", "locked.pdf 3",
                                               "plan.docx 4", "note.txt 5"};
    EXPECT_EQ(outline, expected);
    // With an outline the document opens on the outline rather than on the attachments.
    EXPECT_EQ(pdf.getRoot().getKey("/PageMode").getName(), "/UseOutlines");
}

// An item attached to an item of an Outlook data file has no file form: it is never
// embedded as an empty file, and as pages it is laid out from the item as read.
TEST_F(PdfOutputTest, AnAttachedItemOfAStoreBecomesPagesAndNoEmptyFile) {
    // The message is built in memory, and the attachment's item points at the inner message rather
    // than at file bytes.
    auto inner = std::make_shared<MailMessage>();
    inner->subject = "Inner item";
    inner->body.push_back({false, "Inner body"});
    MailMessage message;
    message.subject = "Outer item";
    message.body.push_back({false, "Outer body"});
    MailAttachment attached;
    attached.name = "Inner item.msg";
    attached.mime_type = "application/vnd.ms-outlook";
    attached.size = 4096;  // what the item takes in its store
    attached.item = inner;
    message.attachments.push_back(attached);
    // The embedded list pairs the attachment name with a copy of the inner message.
    message.embedded.push_back({attached.name, *inner});

    for (const char* mode : {"pages", "embed"}) {
        SCOPED_TRACE(mode);
        // SetUp ran once for both modes, so the pages of the first mode have to be cleared here.
        g_htmls.clear();
        ConvertParams options;
        ASSERT_EQ(ParseConvertParams(std::string("-c pdf -attachments ") + mode, options), "");
        std::string pdf;
        // Renders into a string in memory instead of a destination file.
        ASSERT_EQ(RenderPdf(message, PdfSource{"", "store item.msg", true}, options, pdf), "");
        ASSERT_FALSE(pdf.empty());
        const bool pages = std::string(mode) == "pages";
        // pages mode renders the outer and the inner item; embed renders only the outer one.
        ASSERT_EQ(g_htmls.size(), pages ? 2u : 1u);
        if (pages) {
            EXPECT_TRUE(Contains(g_htmls[1], "Inner item")) << g_htmls[1];
            EXPECT_TRUE(Contains(g_htmls[1], "Inner body"));
            EXPECT_FALSE(Contains(g_htmls[1], "cannot be read"));
        }
        QPDF document;
        document.processMemoryFile("out", pdf.data(), pdf.size());
        // Neither mode embeds a file for the item, not even embed mode.
        EXPECT_EQ(QPDFEmbeddedFileDocumentHelper(document).getEmbeddedFiles().size(), 0u);
    }
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(PdfOutputTest, FailuresLeaveNoDestinationAndNoTemporaryFiles) {
    const std::string sample = dir_.file("in.eml");
    WriteFile(sample, MessageWithAttachments());
    const std::string corpus_msg =
        ReadFile(std::string(TOLVREK_COMPONENT_CORPUS) + "/msgreader-js__attachAndInline.msg");
    // The first half of a valid corpus file, so its last part is missing.
    WriteFile(dir_.file("cut.msg"), corpus_msg.substr(0, corpus_msg.size() / 2));
    // The explicit length of 13 covers three control bytes, " garbage" and CRLF ahead of an
    // otherwise valid message.
    WriteFile(dir_.file("garbled.eml"),
              std::string("\x01\x02\xFF garbage\r\n", 13) + MessageWithAttachments());
    // Used as the parent of TMPDIR, so creating a folder below it fails with "Not a directory".
    WriteFile(dir_.file("file"), "a file, not a folder");
    const std::string dest = dir_.file("dest.pdf");

    struct Case {
        Service service;
        std::string source, dest, tmpdir, error;
        bool calls_service;
    };
    // calls_service is false where the failure comes before rendering: no temporary folder, or a
    // source that cannot be read.
    const Case cases[] = {
        {Service::kFails, sample, dest, temp_,
         "The PDF could not be made: the engine ran out of paper", true},
        {Service::kWritesNoise, sample, dest, temp_,
         "The PDF could not be made: the attachments could not be embedded: ", true},
        {Service::kWritesPage, sample, dest, dir_.file("file/temp"),
         "Cannot create a temporary folder for the PDF: Not a directory", false},
        {Service::kWritesPage, sample, dir_.file("missing/dest.pdf"), temp_,
         "Cannot write the destination file \"" + dir_.file("missing/dest.pdf") +
             "\": No such file or directory",
         true},
        {Service::kWritesPage, dir_.file("cut.msg"), dest, temp_,
         "The Outlook message is damaged: the file ends before its last part (it was cut "
         "short): \"" +
             dir_.file("cut.msg") + "\"",
         false},
        {Service::kWritesPage, dir_.file("garbled.eml"), dest, temp_,
         "The source file is not a mail message: \"" + dir_.file("garbled.eml") + "\"", false},
    };
    for (const Case& c : cases) {
        g_service = c.service;
        g_calls = 0;
        // Rewritten each round and checked afterwards, so a failed conversion must leave an
        // existing destination untouched, even when the case writes elsewhere.
        WriteFile(dest, "previous result");
        // Scoped to one iteration, so TMPDIR goes back to temp_ before the next case.
        ScopedEnv tmpdir("TMPDIR", c.tmpdir.c_str());
        const std::string error = ConvertMessage(c.source, c.dest, "-c pdf");
        // Only the prefix is compared, since text from the system or the reader may follow it.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.source;
        if (c.service == Service::kWritesNoise)
            EXPECT_GT(error.size(), c.error.size()) << "the reason is given";
        EXPECT_EQ(g_calls, c.calls_service ? 1 : 0) << c.error;
        EXPECT_EQ(ReadFile(dest), "previous result") << c.error;
        EXPECT_FALSE(Exists(c.dest + ".part")) << c.error;
        EXPECT_TRUE(TempIsEmpty()) << c.error;
    }
}

// The body found in a multipart/related whose picture comes first, and the files of a
// winmail.dat, reach the PDF: the page shows them, the PDF carries exactly the files.
TEST_F(PdfOutputTest, RelatedBodyAndWinmailFilesReachThePdf) {
    const std::string png("\x89PNG\r\n\x1A\n", 8);
    // The picture comes first in the related part and is referenced by its Content-Location
    // "image1" rather than by cid.
    WriteFile(dir_.file("related.eml"),
              "From: a@example.org\r\nSubject: related\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/related; boundary=r; type=\"text/html\"\r\n\r\n"
              "--r\r\nContent-Type: image/png\r\nContent-Location: image1\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
              "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
              "<p>def <img src=\"image1\"></p>\r\n--r--\r\n");
    const std::string dest = dir_.file("related.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("related.eml"), dest, "-c pdf"), "");
    EXPECT_NE(g_html.find("<p>def <img src=\"data:image/png;base64,iVBORw0KGgo=\"></p>"),
              std::string::npos);
    // A picture used inline in the body is not listed as an attachment on the page.
    EXPECT_EQ(g_html.find("<div class=\"zx-attachments\">"), std::string::npos);
    QPDF related;
    related.processFile(dest.c_str());
    EXPECT_FALSE(QPDFEmbeddedFileDocumentHelper(related).hasEmbeddedFiles());

    testing::TnefBuilder tnef;
    // The first file has both a short and a long name, and the second has only a short one; the
    // list below expects the long name where there is one.
    tnef.CompressedRtf(CompressRtfLiterals("{\\rtf1\\ansi From the winmail body\\par}"))
        .File("REPORT~1.PDF", "Quarterly report.pdf", "%PDF-1.4 report")
        .File("notes.txt", "", "some notes");
    // GLib writes the base64 in one line with no breaks; the result has to be freed with g_free
    // once it has been copied into the message.
    gchar* encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(tnef.bytes().data()), tnef.bytes().size());
    WriteFile(dir_.file("winmail.eml"),
              std::string("From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                          "--b\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n") +
                  encoded + "\r\n--b--\r\n");
    g_free(encoded);
    const std::string winmail = dir_.file("winmail.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("winmail.eml"), winmail, "-c pdf"), "");
    EXPECT_NE(g_html.find("From the winmail body"), std::string::npos);
    const std::string listed = CommandOutput("pdfdetach -list '" + winmail + "' 2>&1");
    EXPECT_NE(listed.find("2 embedded files"), std::string::npos) << listed;
    EXPECT_NE(listed.find(": Quarterly report.pdf\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(": notes.txt\n"), std::string::npos) << listed;
    // The original stays the message's own bytes for eml output.
    ASSERT_EQ(ConvertMessage(dir_.file("winmail.eml"), dir_.file("copy.eml"), "-c eml"), "");
    // The comparison is byte for byte with the source file.
    EXPECT_EQ(ReadFile(dir_.file("copy.eml")), ReadFile(dir_.file("winmail.eml")));
}

}  // namespace
}  // namespace tolvrek::component
