/*
 * Tests ConvertMessage end to end: it reads an .eml or .msg file, writes html, txt or eml to a
 * destination, and returns "" or an error message. The tests check for substrings that must appear
 * or must not appear, for inert output from hostile HTML, for recovery from damaged input, and for
 * the exact error texts for bad sources, parameters and destinations. After every call the tests
 * check that no "<dest>.part" file is left behind. The error tests also check that an existing
 * destination keeps its old content.
 */
#include "component/eml_converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "component/mail_message.h"
#include "component/msg_reader.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek::component {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kSamples = TOLVREK_SAMPLES_DIR;
const std::string kData = TOLVREK_COMPONENT_TEST_DATA;
const std::string kCorpus = TOLVREK_COMPONENT_CORPUS;

// An event handler attribute anywhere inside a tag: blank, "on", letters, "=".
bool HasEventHandler(const std::string& html) {
    // in_tag is set at '<' and cleared at '>', so only text between them is scanned.
    bool in_tag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') in_tag = true;
        if (html[i] == '>') in_tag = false;
        // The bound keeps the reads of html[i + 1] to html[i + 3] inside the string.
        if (!in_tag || !isspace(static_cast<unsigned char>(html[i])) || i + 3 >= html.size())
            continue;
        if (tolower(html[i + 1]) != 'o' || tolower(html[i + 2]) != 'n') continue;
        size_t j = i + 3;
        while (j < html.size() && isalpha(static_cast<unsigned char>(html[j])))
            ++j;
        // j > i + 3 requires at least one letter after "on".
        if (j > i + 3 && j < html.size() && html[j] == '=') return true;
    }
    return false;
}

// stat succeeds for any existing entry, including folders.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Every string in expected must occur in the output, and none in absent may occur.
struct SampleCase {
    const char* sample;
    const char* params;
    std::vector<const char*> expected;
    std::vector<const char*> absent;
};

TEST(ConvertMessage, SamplesToHtmlAndText) {
    // plain.eml shows headers escaped in a table, the subject as the title, the body in a
    // dir="auto" div with its markup escaped, no "\r" left, and no attachment block when there are
    // none. For the alternative message, html takes the HTML part with its cid: picture turned
    // into a data URL and neither the plain part nor the picture's name shown, while txt takes the
    // plain part. Empty params give html, where attachments are listed with type and size but a
    // text attachment's content is not inlined. latin1.eml comes out as UTF-8.
    const SampleCase cases[] = {
        {"plain.eml",
         "-c html",
         {"<meta charset=\"utf-8\">",
          "<title>Gr\xC3\xBC\xC3\x9F"
          "e from the test bench</title>",
          "<tr><th>From:</th><td>Alice Example &lt;alice@example.org&gt;</td></tr>",
          "<tr><th>To:</th><td>Bob Example &lt;bob@example.net&gt;</td></tr>",
          "<tr><th>Cc:</th><td>Carol &lt;carol@example.com&gt;</td></tr>",
          "<tr><th>Date:</th><td>Tue, 14 May 2024 09:30:00 +0200</td></tr>",
          "<tr><th>Subject:</th><td>Gr\xC3\xBC\xC3\x9F"
          "e from the test bench</td></tr>",
          "<div class=\"zx-plain\" dir=\"auto\">Hello Bob,\n\nthis is a plain text message. "
          "Gr\xC3\xBC\xC3\x9F"
          "e aus K\xC3\xB6ln!\n"
          "Markup such as &lt;b&gt;bold&lt;/b&gt; &amp; friends stays text.\n"},
         {"<b>bold", "\r", "<div class=\"zx-attachments\">"}},
        {"plain.eml",
         "-c txt",
         {"From: Alice Example <alice@example.org>\nTo: Bob Example <bob@example.net>\n"
          "Cc: Carol <carol@example.com>\nDate: Tue, 14 May 2024 09:30:00 +0200\n"
          "Subject: Gr\xC3\xBC\xC3\x9F"
          "e from the test bench\n\nHello Bob,\n",
          "Markup such as <b>bold</b> & friends stays text.\n\n-- \nAlice\n"},
         {"\r", "<div"}},
        {"alternative-inline-image.eml",
         "-c html",
         {"<h1>Monthly news</h1>", "<img src=\"data:image/png;base64,iVBORw0KGgo",
          "<a href=\"https://example.org/news\">our site</a>", "caf\xC3\xA9 included",
          "<style>h1 { color: #2060c0; }</style>"},
         {"cid:", "plain version", "logo.png", "<title>News</title>"}},
        {"alternative-inline-image.eml",
         "-c txt",
         {"Subject: Monthly news with a logo\n\nMonthly news (plain version).\n"},
         {"<h1>", "logo.png"}},
        {"attachment.eml",
         "",
         {"the report and my notes are attached.",
          "<li><span class=\"zx-name\">report.pdf</span> (application/pdf, 315 bytes)</li>",
          "<li><span class=\"zx-name\">\xC3\x9C"
          "bersicht.txt</span> (text/plain, 25 bytes)</li>"},
         {"Erste Zeile"}},
        {"attachment.eml",
         "-c txt",
         {"Attachments:\n  report.pdf (application/pdf, 315 bytes)\n"
          "  \xC3\x9C"
          "bersicht.txt (text/plain, 25 bytes)\n"},
         {"Erste Zeile"}},
        {"latin1.eml",
         "-c htm",
         {"<tr><th>From:</th><td>Fran\xC3\xA7ois Dupr\xC3\xA9 "
          "&lt;francois@example.fr&gt;</td></tr>",
          "<tr><th>To:</th><td>Zo\xC3\xA9 &lt;zoe@example.fr&gt;</td></tr>",
          "<td>R\xC3\xA9union \xC3\xA0 No\xC3\xABl</td>",
          "l'h\xC3\xB4tel. \xC3\x87"
          "a co\xC3\xBBte 20 \xC2\xA3."},
         {}},
        {"latin1.eml",
         "-c txt",
         {"Subject: R\xC3\xA9union \xC3\xA0 No\xC3\xABl\n",
          "\xC3\x87"
          "a co\xC3\xBBte 20 \xC2\xA3."},
         {}},
    };
    TempDir dir;
    int n = 0;
    for (const SampleCase& c : cases) {
        // Each case writes to its own file (out1, out2, ...), so no output is read from an earlier
        // case.
        const std::string dest = dir.file("out" + std::to_string(++n));
        ASSERT_EQ(ConvertMessage(kSamples + "/" + c.sample, dest, c.params), "")
            << c.sample << " " << c.params;
        const std::string output = ReadFile(dest);
        for (const char* text : c.expected)
            EXPECT_NE(output.find(text), std::string::npos)
                << c.sample << " " << c.params << ": " << text;
        for (const char* text : c.absent)
            EXPECT_EQ(output.find(text), std::string::npos)
                << c.sample << " " << c.params << ": " << text;
        EXPECT_FALSE(Exists(dest + ".part"));
    }
}

// The destination is prefilled with content longer than the source, so byte equality shows it was
// replaced, not written over in place.
TEST(ConvertMessage, EmlIsAnExactCopyAndReplacesAnOldDestination) {
    TempDir dir;
    const std::string dest = dir.file("copy.eml");
    WriteFile(dest, "old content that is longer than nothing");
    const std::string source = kSamples + "/latin1.eml";
    ASSERT_EQ(ConvertMessage(source, dest, "-c eml"), "");
    EXPECT_EQ(ReadFile(dest), ReadFile(source));
    EXPECT_FALSE(Exists(dest + ".part"));
}

// Scripts, javascript, iframe and object content, references to evil.example and event handlers
// must all be gone. Plain markup keeps its class, the https link and the data: image survive, and
// markup in the subject appears escaped.
TEST(ConvertMessage, HostileHtmlIsInert) {
    TempDir dir;
    const std::string dest = dir.file("hostile.html");
    ASSERT_EQ(ConvertMessage(kData + "/hostile.eml", dest, "-c html"), "");
    const std::string output = ReadFile(dest);
    EXPECT_EQ(output.find("evil.example"), std::string::npos);
    EXPECT_EQ(output.find("<script"), std::string::npos);
    EXPECT_EQ(output.find("javascript"), std::string::npos);
    EXPECT_EQ(output.find("IFRAME-CONTENT"), std::string::npos);
    EXPECT_EQ(output.find("OBJECT-FALLBACK"), std::string::npos);
    EXPECT_FALSE(HasEventHandler(output));
    EXPECT_NE(output.find("<p class=\"lead\">Visible text</p>"), std::string::npos);
    EXPECT_NE(output.find("<a href=\"https://example.org/safe\">safe link</a>"), std::string::npos);
    EXPECT_NE(output.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"inline ok\">"),
              std::string::npos);
    EXPECT_NE(
        output.find("<td>&lt;script&gt;alert(&quot;subject&quot;)&lt;/script&gt; offers</td>"),
        std::string::npos);
    EXPECT_NE(output.find("<p>After &lt;everything&gt;</p>"), std::string::npos);
}

TEST(ConvertMessage, HtmlOnlyMessageInAnotherCharsetToText) {
    TempDir dir;
    const std::string dest = dir.file("cyrillic.txt");
    ASSERT_EQ(ConvertMessage(kData + "/cyrillic-html.eml", dest, "-c txt"), "");
    // Headers are decoded to UTF-8, paragraphs are separated by a blank line, a break inside a
    // paragraph becomes one newline, the non-breaking space stays as C2 A0, and list items start
    // with "* ".
    EXPECT_EQ(ReadFile(dest),
              "From: \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD <ivan@example.ru>\n"
              "To: reader@example.net\nDate: Mon, 20 May 2024 07:00:00 +0300\n"
              "Subject: \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\n\n"
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!\n\n"
              "Second\xC2\xA0paragraph\nwith a break\n\n* one\n* two\n");
}

TEST(ConvertMessage, DamagedMessageConvertsWhatCanBeRead) {
    TempDir dir;
    const std::string dest = dir.file("damaged.html");
    // A multipart whose closing boundary never comes still converts, and its text before the end
    // is kept and decoded.
    ASSERT_EQ(ConvertMessage(kData + "/damaged.eml", dest, "-c html"), "");
    const std::string output = ReadFile(dest);
    EXPECT_NE(output.find("caf\xC3\xA9 cr\xC3\xA8me."), std::string::npos);
    EXPECT_NE(output.find("The closing boundary never comes."), std::string::npos);
}

TEST(ConvertMessage, BadInputIsReportedAndLeavesTheDestinationAlone) {
    TempDir dir;
    const std::string sample = kSamples + "/plain.eml";
    WriteFile(dir.file("empty.eml"), "");
    std::string noise;
    // 7919 is odd, so (i * 7919 + 13) % 256 runs through all 256 byte values every 256 steps, e.g.
    // 13, then 252; the 4096 bytes hold each value 16 times.
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 256);
    WriteFile(dir.file("noise.bin"), noise);
    WriteFile(dir.file("notes.txt"), "Shopping list\nmilk\n");
    // Eight fixed bytes followed by 504 zero bytes, 512 bytes in all.
    WriteFile(dir.file("outlook.msg"),
              std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
    std::filesystem::create_directory(dir.file("folder.eml"));
    // A header block of zeros is no compound file structure at all; libgsf says why.
    const std::string gsf_reason = [&] {
        MailMessage message;
        std::string error = ReadMsgMessage(ReadFile(dir.file("outlook.msg")), true, message);
        return error.substr(error.find(": ") + 2);
    }();
    // The first half of a real corpus message, which yields the "cut short" error.
    const std::string whole = ReadFile(kCorpus + "/msgreader-js__attachAndInline.msg");
    WriteFile(dir.file("cut.msg"), whole.substr(0, whole.size() / 2));

    struct Case {
        std::string source;
        const char* params;
        std::string error;
    };
    // A path below a regular file counts as not found, /dev/null is refused as not regular, and an
    // .msg source asked for eml is refused with a hint to use html or txt.
    const Case cases[] = {
        {dir.file("missing.eml"), "", "Source file not found: \"" + dir.file("missing.eml") + "\""},
        {dir.file("empty.eml/x.eml"), "",
         "Source file not found: \"" + dir.file("empty.eml/x.eml") + "\""},
        {dir.file("folder.eml"), "",
         "The source is a folder, not a mail file: \"" + dir.file("folder.eml") + "\""},
        {dir.file("empty.eml"), "", "The source file is empty: \"" + dir.file("empty.eml") + "\""},
        {dir.file("noise.bin"), "",
         "The source file is not a mail message: \"" + dir.file("noise.bin") + "\""},
        {dir.file("notes.txt"), "-c txt",
         "The source file is not a mail message: \"" + dir.file("notes.txt") + "\""},
        {dir.file("outlook.msg"), "",
         "The Outlook message is damaged: " + gsf_reason + ": \"" + dir.file("outlook.msg") + "\""},
        {dir.file("cut.msg"), "-c txt",
         "The Outlook message is damaged: the file ends before its last part (it was cut short): "
         "\"" +
             dir.file("cut.msg") + "\""},
        {kCorpus + "/msgreader-js__attachAndInline.msg", "-c eml",
         "Outlook messages cannot be converted to eml; use html or txt: \"" + kCorpus +
             "/msgreader-js__attachAndInline.msg\""},
        {"/dev/null", "", "The source is not a regular file: \"/dev/null\""},
        {"", "", "No source file given"},
        {sample, "-c docx",
         "Unknown output format \"docx\"; supported formats: html, htm, txt, eml, pdf"},
        // This test program offers no HTML-to-PDF service, as a foreign host would not.
        {sample, "-c pdf",
         "PDF output needs the host program's HTML-to-PDF service, and this program offers "
         "none"},
        {sample, "-c html -q", "Unknown option \"-q\" in the parameters \"-c html -q\""},
    };
    // All cases share one destination, which is rewritten before each case so that any change made
    // by a failing call would show.
    const std::string dest = dir.file("dest.html");
    for (const Case& c : cases) {
        WriteFile(dest, "previous result");
        EXPECT_EQ(ConvertMessage(c.source, dest, c.params), c.error) << c.source;
        EXPECT_EQ(ReadFile(dest), "previous result") << c.source;
        EXPECT_FALSE(Exists(dest + ".part")) << c.source;
    }
}

// Each destination is tried with html, txt and eml, so the eml copy checks its destination too.
// The errors for a missing folder and for a path below a file end in the system's error text.
TEST(ConvertMessage, UnwritableDestinationIsReported) {
    TempDir dir;
    const std::string sample = kSamples + "/plain.eml";
    WriteFile(dir.file("file"), "x");
    std::filesystem::create_directory(dir.file("out.html"));
    struct Case {
        std::string dest;
        std::string error;
    };
    const Case cases[] = {
        {dir.file("file/out.html"), "Cannot write the destination file \"" +
                                        dir.file("file/out.html") + "\": Not a directory"},
        {dir.file("no-such-folder/out.html"), "Cannot write the destination file \"" +
                                                  dir.file("no-such-folder/out.html") +
                                                  "\": No such file or directory"},
        {dir.file("out.html"), "The destination is a folder: \"" + dir.file("out.html") + "\""},
        {"", "No destination file given"},
    };
    for (const Case& c : cases) {
        for (const char* params : {"-c html", "-c txt", "-c eml"}) {
            EXPECT_EQ(ConvertMessage(sample, c.dest, params), c.error) << c.dest << " " << params;
            EXPECT_FALSE(Exists(c.dest + ".part")) << c.dest;
        }
    }
    // No output was written into the folder that stands in the destination's place.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out.html")));
    // The regular file used as a parent folder keeps its content.
    EXPECT_EQ(ReadFile(dir.file("file")), "x");
}

}  // namespace
}  // namespace tolvrek::component
