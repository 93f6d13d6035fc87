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

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "component/compressed_rtf.h"
#include "component/eml_converter.h"
#include "component/tests/tnef_builder.h"
#include "contract/host_html_to_pdf.h"
#include "platform/testing/temp_dir.h"

namespace {

enum class Service { kWritesPage, kFails, kWritesNoise };
Service g_service = Service::kWritesPage;
int g_calls = 0;
std::string g_html_path, g_html;

// A one-page PDF, with a named destination whose name holds a '#' as the program's page
// writer makes them for anchors ("/#23top" is the name "#top").
std::string PagePdf() {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Dests << /#23top [3 0 R /XYZ null 800 null] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Producer (stand-in service) >>"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TolvrekHtmlToPdf(const char* html_path,
                                                                       const char* pdf_path,
                                                                       char* error,
                                                                       std::size_t error_size) {
    ++g_calls;
    g_html_path = html_path;
    g_html = tolvrek::testing::ReadFile(html_path);
    switch (g_service) {
        case Service::kWritesPage:
            tolvrek::testing::WriteFile(pdf_path, PagePdf());
            return 1;
        case Service::kWritesNoise:
            tolvrek::testing::WriteFile(pdf_path, "not a PDF at all");
            return 1;
        case Service::kFails:
            std::snprintf(error, error_size, "the engine ran out of paper");
            return 0;
    }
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
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// A message with attachments whose names clash, climb folders and leave ASCII, a
// picture shown in the body and an attached message.
std::string MessageWithAttachments() {
    const std::string boundary = "\r\n--b\r\n";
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
    void SetUp() override {
        g_service = Service::kWritesPage;
        g_calls = 0;
        std::filesystem::create_directory(temp_);
    }
    bool TempIsEmpty() const { return std::filesystem::is_empty(temp_); }

    TempDir dir_;
    std::string temp_ = dir_.file("temp");
    ScopedEnv tmpdir_{"TMPDIR", temp_.c_str()};
};

TEST_F(PdfOutputTest, PageComesFromTheServiceAndListedAttachmentsAreEmbedded) {
    WriteFile(dir_.file("in.eml"), MessageWithAttachments());
    const std::string dest = dir_.file("out.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), dest, "-c pdf"), "");
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(Exists(dest + ".part"));

    // The page: the message's HTML rendering, alone in a private folder that is gone.
    EXPECT_EQ(g_html_path.rfind(temp_ + "/zentrova-", 0), 0u) << g_html_path;
    EXPECT_NE(g_html.find("<th>Subject:</th><td>Grüße and files</td>"), std::string::npos);
    EXPECT_NE(g_html.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"), std::string::npos);
    EXPECT_NE(g_html.find("<span class=\"zx-name\">data.bin</span>"), std::string::npos);
    EXPECT_TRUE(TempIsEmpty());

    QPDF pdf;
    pdf.processFile(dest.c_str());
    std::map<std::string, std::string> files;  // name tree key -> /UF, /F, bytes, subtype
    for (auto& [key, filespec] : QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles()) {
        QPDFObjectHandle object = filespec->getObjectHandle();
        auto stream = QPDFEFStreamObjectHelper(filespec->getEmbeddedFileStream());
        EXPECT_EQ(stream.getSize(), stream.getObjectHandle().getStreamData()->getSize()) << key;
        files[key] = object.getKey("/UF").getUTF8Value() + "|" +
                     object.getKey("/F").getStringValue() + "|" + stream.getSubtype() + "|" +
                     std::string(reinterpret_cast<const char*>(
                                     stream.getObjectHandle().getStreamData()->getBuffer()),
                                 stream.getObjectHandle().getStreamData()->getSize());
    }
    const std::map<std::string, std::string> expected = {
        {"data.bin", "data.bin|data.bin|application/octet-stream|" + AllBytes()},
        {"Data (2).BIN", "Data (2).BIN|Data (2).BIN|text/plain|second"},
        {".._.._etc_passwd", ".._.._etc_passwd|.._.._etc_passwd|text/plain|climber"},
        {"Grüße.txt", "Grüße.txt|Gr__e.txt|text/plain|hallo"},
        {"Inner.eml",
         "Inner.eml|Inner.eml|message/rfc822|From: carol@example.org\r\nSubject: Inner\r\n\r\n"
         "Inner body\r\n"}};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(pdf.getRoot().getKey("/PageMode").getName(), "/UseAttachments");
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Grüße and files");
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Producer").getUTF8Value(),
              "stand-in service");
    // The page's named destination keeps its name through the rewrite.
    EXPECT_TRUE(pdf.getRoot().getKey("/Dests").hasKey("/#top"));
    EXPECT_FALSE(pdf.anyWarnings());

    // Another reader agrees.
    const std::string listed = CommandOutput("pdfdetach -list '" + dest + "' 2>&1");
    EXPECT_NE(listed.find("5 embedded files"), std::string::npos) << listed;
    for (const char* name : {"data.bin", "Data (2).BIN", ".._.._etc_passwd", "Grüße.txt"})
        EXPECT_NE(listed.find(std::string(": ") + name + "\n"), std::string::npos) << name;
    EXPECT_EQ(CommandOutput("qpdf --check '" + dest + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(PdfOutputTest, MessageWithoutAttachmentsGetsNoAttachmentPanel) {
    WriteFile(dir_.file("in.eml"), "From: a@example.org\r\nSubject: Plain\r\n\r\nJust text\r\n");
    const std::string dest = dir_.file("out.pdf");
    ASSERT_EQ(ConvertMessage(dir_.file("in.eml"), dest, "-c pdf"), "");
    QPDF pdf;
    pdf.processFile(dest.c_str());
    EXPECT_FALSE(QPDFEmbeddedFileDocumentHelper(pdf).hasEmbeddedFiles());
    EXPECT_FALSE(pdf.getRoot().hasKey("/PageMode"));
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Plain");
}

TEST_F(PdfOutputTest, FailuresLeaveNoDestinationAndNoTemporaryFiles) {
    const std::string sample = dir_.file("in.eml");
    WriteFile(sample, MessageWithAttachments());
    const std::string corpus_msg =
        ReadFile(std::string(TOLVREK_COMPONENT_CORPUS) + "/msgreader-js__attachAndInline.msg");
    WriteFile(dir_.file("cut.msg"), corpus_msg.substr(0, corpus_msg.size() / 2));
    WriteFile(dir_.file("garbled.eml"),
              std::string("\x01\x02\xFF garbage\r\n", 13) + MessageWithAttachments());
    WriteFile(dir_.file("file"), "a file, not a folder");
    const std::string dest = dir_.file("dest.pdf");

    struct Case {
        Service service;
        std::string source, dest, tmpdir, error;
        bool calls_service;
    };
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
        WriteFile(dest, "previous result");
        ScopedEnv tmpdir("TMPDIR", c.tmpdir.c_str());
        const std::string error = ConvertMessage(c.source, c.dest, "-c pdf");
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
    EXPECT_EQ(g_html.find("<div class=\"zx-attachments\">"), std::string::npos);
    QPDF related;
    related.processFile(dest.c_str());
    EXPECT_FALSE(QPDFEmbeddedFileDocumentHelper(related).hasEmbeddedFiles());

    testing::TnefBuilder tnef;
    tnef.CompressedRtf(CompressRtfLiterals("{\\rtf1\\ansi From the winmail body\\par}"))
        .File("REPORT~1.PDF", "Quarterly report.pdf", "%PDF-1.4 report")
        .File("notes.txt", "", "some notes");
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
    EXPECT_EQ(ReadFile(dir_.file("copy.eml")), ReadFile(dir_.file("winmail.eml")));
}

}  // namespace
}  // namespace tolvrek::component
