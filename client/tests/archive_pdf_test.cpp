// Archive-grade PDF through the program itself: archival PDFs (-pdfa) of the whole mail
// corpus keep the rules and carry their source message; attachments shown as pages
// (-attachments pages) land on the right pages with an outline that leads to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/combine_pdf.h"
#include "client/tests/run_program.h"
#include "component/tests/corpus_facts.h"
#include "platform/testing/pdfa_check.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using component::corpus::kCorpusFacts;
using testing::CommandOutput;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// Folder of the sample mail files that kCorpusFacts names.
const std::string kCorpus = CORPUS_DIR;

// Single quotes keep a path with spaces, such as the output names "NNNNN subject.pdf", as one
// shell word.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Standard Base64 with '=' padding, wrapped for MIME. Each group of up to three bytes is packed
// into the 24 bits of n and split into four 6-bit alphabet indices. A last group of one byte gives
// two characters and "==", and a group of two bytes gives three characters and "=". For example,
// "M" (0x4D) gives n = 0x4D0000 and indices 19 and 16, which is "TQ==".
std::string Base64(const std::string& bytes) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        // Each finished line is 76 characters plus CRLF, 78 in all, so a size that leaves
        // remainder 76 modulo 78 means the current line has just reached 76. This check works
        // because every group adds exactly four characters and 76 is a multiple of four.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
}

// A PDF of these objects (numbered from 1, the first being the catalog), with the
// document information dictionary info_id when it is above 0.
std::string PdfOf(const std::vector<std::string>& objects, size_t info_id = 0) {
    // Objects are written in order, and each one's byte offset is recorded for the cross-reference
    // table.
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The table has one entry more than there are objects: entry 0 is the head of the free list,
    // with generation 65535.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // The format gives exactly 20 bytes per entry, as the xref layout requires: a ten-digit
        // offset, a space, a five-digit generation, a space, "n", a space and a newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    // /Size matches the xref count, and startxref points at the "xref" keyword whose offset was
    // saved before the table was written.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           (info_id > 0 ? " /Info " + std::to_string(info_id) + " 0 R" : std::string()) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A content stream object that shows text in the font resource font.
std::string TextStream(const std::string& font, const std::string& text) {
    // /Length is computed from the content itself, so the stream length matches the bytes that
    // follow.
    const std::string content = "BT " + font + " 24 Tf 72 300 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// A PDF of two pages, each with one line of text in a standard font.
std::string TwoPagePdf() {
    // Seven objects: catalog, page tree, two pages, their two content streams, and one shared
    // Helvetica font that is referenced but not embedded. The archival case below relies on that
    // unembedded font.
    return PdfOf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R "
                  "/Resources << /Font << /F1 7 0 R >> >> >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R "
                  "/Resources << /Font << /F1 7 0 R >> >> >>",
                  "<< /Length 50 >>\nstream\nBT /F1 24 Tf 72 700 Td (Quarterly report one) Tj ET\n"
                  "\nendstream",
                  "<< /Length 50 >>\nstream\nBT /F1 24 Tf 72 700 Td (Quarterly report two) Tj ET\n"
                  "\nendstream",
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

int PageCount(const std::string& pdf) {
    // atoi gives 0 when qpdf prints no number, which the ASSERT_GT checks on page counts catch.
    return std::atoi(CommandOutput("qpdf --show-npages " + Quoted(pdf)).c_str());
}

std::string PageText(const std::string& pdf, int page) {
    const std::string n = std::to_string(page);
    // Extracts one page's text (-f and -l bound the page range) to standard output, given as "-".
    return CommandOutput("pdftotext -enc UTF-8 -f " + n + " -l " + n + " " + Quoted(pdf) + " -");
}

// Each test gets its own folder. temp_ is passed to the program as TMPDIR, so a test can check
// that no temporary file is left, and the registry file is private. temp_ can be built from dir_
// only because dir_ is declared first.
class ArchivePdfTest : public ::testing::Test {
  protected:
    // The folder must exist before any run, since the program writes its temporary files there.
    void SetUp() override { fs::create_directory(temp_); }

    RunResult Run(const std::vector<std::string>& args) {
        return RunProgram(args,
                          {"TMPDIR=" + temp_, "TOLVREK_REGISTRY_FILE=" + dir_.file("reg.xml")});
    }

    TempDir dir_;
    std::string temp_ = dir_.file("temp");
};

TEST_F(ArchivePdfTest, ArchivalPdfsOfTheCorpusKeepTheRulesAndCarryTheirSource) {
    const std::string in = dir_.file("in");
    const std::string out = dir_.file("out");
    fs::create_directory(in);
    const size_t count = std::size(kCorpusFacts);
    // Copies every corpus file under a numbered name (100, 101, …) with its own extension, so the
    // name embedded in each PDF is known in advance.
    for (size_t i = 0; i < count; ++i) {
        const fs::path source = kCorpus + "/" + kCorpusFacts[i].file;
        fs::copy_file(source, in + "/" + std::to_string(100 + i) + source.extension().string());
    }
    // The whole parameter string "-c pdf -pdfa" is passed as a single argument.
    const RunResult run = Run({"--convert-all", in, out, "-c pdf -pdfa"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_empty(temp_)) << "no temporary file is left";
    for (size_t i = 0; i < count; ++i) {
        const fs::path source = kCorpus + "/" + kCorpusFacts[i].file;
        const std::string name = std::to_string(100 + i) + source.extension().string();
        // Outputs are named "NNNNN subject.pdf", NNNNN the message's place in its folder.
        char prefix[16];
        // The file copied as 100 + i is expected as message i + 1 of the folder; for i = 0 the
        // prefix is "00001 ". This holds only if the numbered names are taken in name order.
        std::snprintf(prefix, sizeof prefix, "%05zu ", i + 1);
        std::string pdf;
        for (const fs::directory_entry& entry : fs::directory_iterator(out))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) pdf = entry.path().string();
        ASSERT_FALSE(pdf.empty()) << "no output for " << source;
        const std::vector<std::string> problems = testing::CheckPdfA(pdf);
        EXPECT_TRUE(problems.empty()) << source << "\n" << testing::JoinProblems(problems);
        const std::string xmp =
            CommandOutput("exiftool -S -XMP:Part -XMP:Conformance " + Quoted(pdf));
        // The XMP identification must state PDF/A-3B; part 3 is the level that allows the source
        // message to be embedded.
        EXPECT_EQ(xmp, "Part: 3\nConformance: B\n") << source;
        EXPECT_TRUE(
            Has(CommandOutput("pdfdetach -enc UTF-8 -list " + Quoted(pdf)), ": " + name + "\n"))
            << source;
        const std::string back = dir_.file("back");
        // Removing back first means a failed extraction cannot pass by comparing a file left over
        // from the previous message.
        fs::remove(back);
        CommandOutput("pdfdetach -savefile " + name + " -o " + Quoted(back) + " " + Quoted(pdf));
        EXPECT_EQ(ReadFile(back), ReadFile(source)) << source;
        // The check's output is discarded and only the exit status is echoed; "0\n" means qpdf
        // found nothing wrong.
        EXPECT_EQ(CommandOutput("qpdf --check " + Quoted(pdf) + " >/dev/null 2>&1; echo $?"), "0\n")
            << source;
    }
}

TEST_F(ArchivePdfTest, AttachmentsBecomePagesInOrderWithAnOutline) {
    const std::string png = dir_.file("pixel.png");
    CommandOutput("convert -size 40x30 xc:red " + Quoted(png));
    const std::string note = ReadFile(kCorpus + "/email-outlook-message-perl__charset.msg");
    ASSERT_FALSE(note.empty());
    // Each part is introduced by the delimiter line "--b", with CRLF on both sides; the final
    // "--b--" after the last part closes the multipart body.
    const std::string boundary = "\r\n--b\r\n";
    // The mail carries four attachments of different kinds: a PNG drawn by ImageMagick, the
    // two-page PDF, a small CSV sent without a transfer encoding, and an Outlook message from the
    // corpus.
    const std::string mail =
        "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: The quarter\r\n"
        "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n" +
        boundary + "Content-Type: text/plain\r\n\r\nEverything you asked for is attached." +
        boundary +
        "Content-Type: image/png\r\nContent-Disposition: attachment; filename=pixel.png\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64(ReadFile(png)) + boundary +
        "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=report.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64(TwoPagePdf()) + boundary +
        "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=figures.csv\r\n\r\n"
        "Item,Count\r\nWidget,42\r\n\"Gadget, large\",7\r\n" +
        boundary +
        "Content-Type: application/vnd.ms-outlook\r\n"
        "Content-Disposition: attachment; filename=note.msg\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64(note) + "\r\n--b--\r\n";
    const std::string source = dir_.file("mail.eml");
    WriteFile(source, mail);
    // The attached message is also written on its own, so converting it alone gives the page count
    // and the first line its pages should show.
    WriteFile(dir_.file("note.msg"), note);

    // The mail's own pages and the attached message's, each made alone.
    const std::string plain = dir_.file("plain.pdf");
    const std::string alone = dir_.file("note.pdf");
    ASSERT_EQ(Run({"--convert", source, plain, "-c pdf"}).status, 0);
    ASSERT_EQ(Run({"--convert", dir_.file("note.msg"), alone, "-c pdf"}).status, 0);
    // These two counts fix where each attachment's pages must fall, since attachment pages follow
    // the mail's own.
    const int mail_pages = PageCount(plain);
    const int note_pages = PageCount(alone);
    ASSERT_GT(mail_pages, 0);
    ASSERT_GT(note_pages, 0);

    const std::string pdf = dir_.file("pages.pdf");
    const RunResult run = Run({"--convert", source, pdf, "-c pdf -attachments pages"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The picture 1 page, the PDF 2, the short table 1, the message its own.
    EXPECT_EQ(PageCount(pdf), mail_pages + 1 + 2 + 1 + note_pages);
    // The last of the mail's own pages still holds the body text, so nothing was inserted before
    // it.
    EXPECT_TRUE(Has(PageText(pdf, mail_pages), "Everything you asked for"));
    EXPECT_TRUE(Has(PageText(pdf, mail_pages + 1), "pixel.png"));
    EXPECT_TRUE(Has(PageText(pdf, mail_pages + 2), "Quarterly report one"));
    EXPECT_TRUE(Has(PageText(pdf, mail_pages + 3), "Quarterly report two"));
    // The table page must hold every cell, including the quoted "Gadget, large" as one cell, and
    // must not contain text from the PDF pages before it.
    const std::string table = PageText(pdf, mail_pages + 4);
    for (const char* cell : {"Item", "Count", "Widget", "42", "Gadget, large", "7"})
        EXPECT_TRUE(Has(table, cell)) << cell << "\n" << table;
    EXPECT_FALSE(Has(table, "Quarterly"));
    const std::string note_text = CommandOutput("pdftotext -enc UTF-8 " + Quoted(alone) + " -");
    // The first line of the message converted alone should appear on its first page inside the
    // combined file.
    const std::string note_first_line = note_text.substr(0, note_text.find('\n'));
    EXPECT_TRUE(Has(PageText(pdf, mail_pages + 5), note_first_line)) << note_first_line;
    // Every attachment stays embedded.
    const std::string listed = CommandOutput("pdfdetach -list " + Quoted(pdf));
    // The attachments are shown as pages and also remain embedded files.
    EXPECT_TRUE(Has(listed, "4 embedded files")) << listed;

    // The outline: "Message", then each attachment on its first page.
    const std::string outline =
        CommandOutput("qpdf --json=2 --json-key=outlines " + Quoted(pdf) +
                      " | python3 -c \"import json,sys\n"
                      "def walk(items, depth):\n"
                      "  for o in items:\n"
                      "    print('  '*depth + o['title'], o['destpageposfrom1'])\n"
                      "    walk(o['kids'], depth + 1)\n"
                      "walk(json.load(sys.stdin)['outlines'], 0)\"");
    // For example, with a one-page mail: Message 1, pixel.png 2, report.pdf 3 (which spans pages 3
    // and 4), figures.csv 5 and note.msg 6.
    const std::string expected = "Message 1\npixel.png " + std::to_string(mail_pages + 1) +
                                 "\nreport.pdf " + std::to_string(mail_pages + 2) +
                                 "\nfigures.csv " + std::to_string(mail_pages + 4) + "\nnote.msg " +
                                 std::to_string(mail_pages + 5) + "\n";
    EXPECT_EQ(outline, expected);
    EXPECT_EQ(CommandOutput("qpdf --check " + Quoted(pdf) + " >/dev/null 2>&1; echo $?"), "0\n");

    // Archival too: the PDF's standard font is not carried, so its pages give way to a
    // notice, and the whole keeps the rules.
    const std::string archival = dir_.file("archival.pdf");
    ASSERT_EQ(Run({"--convert", source, archival, "-c pdf -pdfa -attachments pages"}).status, 0);
    const std::vector<std::string> problems = testing::CheckPdfA(archival);
    EXPECT_TRUE(problems.empty()) << testing::JoinProblems(problems);
    // The two report pages become a single notice page. With one mail page and two message pages,
    // that gives 6 pages here instead of 7.
    EXPECT_EQ(PageCount(archival), mail_pages + 1 + 1 + 1 + note_pages);
    // The notice takes the place where report.pdf's pages began.
    EXPECT_TRUE(Has(PageText(archival, mail_pages + 2), "report.pdf: this PDF uses fonts"));
    EXPECT_TRUE(fs::is_empty(temp_)) << "no temporary file is left";
}

TEST_F(ArchivePdfTest, CombineJoinsTheMailboxInDateOrderWithABookmarkPerMessage) {
    const std::string in = dir_.file("in");
    const std::string out = dir_.file("out");
    fs::create_directory(in);
    fs::create_directory(out);
    const size_t count = std::size(kCorpusFacts);
    for (size_t i = 0; i < count; ++i) {
        const fs::path source = kCorpus + "/" + kCorpusFacts[i].file;
        fs::copy_file(source, in + "/" + std::to_string(100 + i) + source.extension().string());
    }
    const std::string combined = out + "/mailbox.pdf";
    // Here "-c" and "pdf" are separate arguments, unlike the single parameter string of the other
    // runs.
    const RunResult run = Run({"--convert-all", in, "--combine", combined, "-c", "pdf"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "Combined " + std::to_string(count) + " messages into " + combined))
        << run.out;
    // Only the combined file: no message's own PDF, no temporary file.
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out))
        written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"mailbox.pdf"});
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_EQ(CommandOutput("qpdf --check " + Quoted(combined) + " >/dev/null 2>&1; echo $?"),
              "0\n");

    // One bookmark per message, "date — sender — subject", oldest first, the undated
    // last; each leads to a page labelled as its message's first.
    const std::string listing = CommandOutput(
        "qpdf --json=2 --json-key=outlines --json-key=pagelabels " + Quoted(combined) +
        " | python3 -c \"import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "labels={l['index']:l['label'].get('/P','') for l in d['pagelabels']}\n"
        "for o in d['outlines']:\n"
        "  print(o['title'] + '|' + str(labels.get(o['destpageposfrom1']-1)))\"");
    std::vector<std::string> titles;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        titles.push_back(line);
    ASSERT_EQ(titles.size(), count) << listing;
    std::vector<std::string> dates;
    bool undated_seen = false;
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::string& title = titles[i];
        // The separator is an em dash, in UTF-8, with a space on each side.
        EXPECT_TRUE(Has(title, " \xE2\x80\x94 ")) << title;
        // The i-th bookmark must lead to the page labelled "u:" followed by i + 1, so bookmarks
        // and label ranges run in the same order, one per message.
        EXPECT_TRUE(Has(title, "|u:" + std::to_string(i + 1) + "-")) << title;
        if (title.rfind("(no date)", 0) == 0) {
            undated_seen = true;
            continue;
        }
        EXPECT_FALSE(undated_seen) << "a dated message after an undated one: " << title;
        // The first 16 characters have the form "YYYY-MM-DD HH:MM", as in the listing further
        // down, and that form sorts as text in time order.
        dates.push_back(title.substr(0, 16));
    }
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end())) << listing;
    // More than half the corpus must be dated, so the sort check is not trivially passed.
    EXPECT_GT(dates.size(), count / 2) << listing;
}

// The joining itself, on PDFs with what a message's PDF may hold: attributes the pages
// take from their page tree, a resource name with a '#', a link from one page to
// another, an outline of their own (left behind), and no date at all.
TEST_F(ArchivePdfTest, CombineCopiesEveryPageWithWhatItUses) {
    // late.pdf puts MediaBox and Resources on its page tree for the pages to inherit. Its second
    // page is rotated 90 degrees, its first page has a link to the second, its info dictionary is
    // object 9, and it has an empty outline of its own.
    const std::string late = dir_.file("late.pdf");
    WriteFile(late, PdfOf({"<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] "
                           "/Resources << /Font << /F#231 7 0 R >> >> >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [8 0 R] >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 90 >>",
                           TextStream("/F#231", "Late one"), TextStream("/F#231", "Late two"),
                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                           "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] "
                           "/Dest [4 0 R /Fit] /P 3 0 R >>",
                           "<< /Title (Late) /Author (Ann) /CreationDate (D:20240301120000Z) >>",
                           "<< /Type /Outlines /Count 0 >>"},
                          9));
    // early.pdf has a date with a +01'00' offset. The expected bookmark shows 09:00, the time as
    // written, not converted to another zone.
    const std::string early = dir_.file("early.pdf");
    WriteFile(
        early,
        PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >> >>",
               TextStream("/F1", "Early"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Title (Early) /CreationDate (D:20240101090000+01'00') >>"},
              6));
    const std::string undated = dir_.file("undated.pdf");
    // This file has no /Info entry at all, so it has no date, sender or subject.
    WriteFile(undated, TwoPagePdf());

    const std::string combined = dir_.file("all.pdf");
    // The inputs are given in the order undated, late, early; the pages must come out in date
    // order: early, late, then the undated file. An empty return means success, and no
    // "<dest>.part" file may remain.
    ASSERT_EQ(CombinePdfs({undated, late, early}, combined), "");
    EXPECT_FALSE(fs::exists(combined + ".part"));
    EXPECT_EQ(CommandOutput("qpdf --check " + Quoted(combined) + " >/dev/null 2>&1; echo $?"),
              "0\n");
    ASSERT_EQ(PageCount(combined), 5);
    const char* const texts[] = {"Early", "Late one", "Late two", "Quarterly report one",
                                 "Quarterly report two"};
    for (int page = 1; page <= 5; ++page)
        EXPECT_TRUE(Has(PageText(combined, page), texts[page - 1])) << "page " << page;
    const std::string sizes =
        CommandOutput("pdfinfo -f 1 -l 5 " + Quoted(combined) + " | tr -s ' '");
    // Page 1 keeps its own 595 x 842. Pages 2 and 3 take late.pdf's inherited 300 x 400, and only
    // page 3 carries the rotation.
    for (const char* line : {"Page 1 size: 595 x 842", "Page 2 size: 300 x 400 pts",
                             "Page 3 size: 300 x 400 pts", "Page 2 rot: 0\n", "Page 3 rot: 90\n"})
        EXPECT_TRUE(Has(sizes, line)) << line << "\n" << sizes;

    // Per page: its label, the bookmark leading to it, and the page its link leads to.
    const std::string listing = CommandOutput(
        "qpdf --json=2 --json-key=pages --json-key=outlines --json-key=pagelabels "
        "--json-key=qpdf " +
        Quoted(combined) +
        " | python3 -c \"import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "objs=d['qpdf'][1]\n"
        "pages=[p['object'] for p in d['pages']]\n"
        "labels={l['index']:l['label'].get('/P','') for l in d['pagelabels']}\n"
        "marks={o['destpageposfrom1']-1:o['title'] for o in d['outlines']}\n"
        "for i,p in enumerate(pages):\n"
        "  page=objs['obj:'+p]['value']\n"
        "  links=[]\n"
        "  for a in page.get('/Annots',[]):\n"
        "    dest=objs['obj:'+a]['value']['/Dest']\n"
        "    links.append(str(pages.index(dest[0])+1))\n"
        "  print(str(labels.get(i))+'|'+marks.get(i,'')+'|'+','.join(links))\"");
    // Each input's first page starts a label range and carries the only bookmark, so late.pdf's
    // own outline is not copied over. The link on page 2 now leads to page 3, the late file's
    // second page in the combined order. /Author fills the sender slot, and each missing field
    // shows a "(no …)" text.
    EXPECT_EQ(listing,
              "u:1-|2024-01-01 09:00 \xE2\x80\x94 (no sender) \xE2\x80\x94 Early|\n"
              "u:2-|2024-03-01 12:00 \xE2\x80\x94 Ann \xE2\x80\x94 Late|3\n"
              "None||\n"
              "u:3-|(no date) \xE2\x80\x94 (no sender) \xE2\x80\x94 (no subject)|\n"
              "None||\n");

    // A part that is no PDF fails the whole, and nothing is left behind.
    const std::string broken = dir_.file("broken.pdf");
    // The header is valid but no object or xref follows.
    WriteFile(broken, "%PDF-1.4\nnot a PDF at all\n");
    const std::string refused = dir_.file("refused.pdf");
    // The error names the file that cannot be read, and neither the result nor its ".part" file is
    // left behind.
    EXPECT_TRUE(Has(CombinePdfs({early, broken}, refused), "Cannot read " + broken));
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(fs::exists(refused + ".part"));
}

TEST_F(ArchivePdfTest, CombineRefusesWhatItCannotDo) {
    const std::string in = dir_.file("in");
    fs::create_directory(in);
    fs::copy_file(kCorpus + "/mail-parser-rs__rfc_000.eml", in + "/a.eml");
    const std::string combined = dir_.file("all.pdf");
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Each bad command line exits with status 64 and puts the reason on stderr: combining into a
    // non-PDF output, a destination folder given as well as --combine, and --combine with no file
    // name after it, which shows the usage.
    const Case cases[] = {
        {{"--convert-all", in, "--combine", combined, "-c", "html"}, "--combine needs PDF output"},
        {{"--convert-all", in, dir_.file("folder"), "--combine", combined, "-c", "pdf"},
         "With --combine, give SOURCE and PARAMS but no destination folder."},
        {{"--convert-all", in, "-c", "pdf", "--combine"}, "Usage:"},
    };
    for (const Case& c : cases) {
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.status, 64) << c.error;
        EXPECT_TRUE(Has(run.err, c.error)) << run.err;
        EXPECT_FALSE(fs::exists(combined)) << c.error;
        EXPECT_FALSE(fs::exists(dir_.file("folder"))) << c.error;
    }
}

}  // namespace
}  // namespace tolvrek
