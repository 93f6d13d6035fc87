// The mail corpus through the program itself: `tolvrek --convert-all` with "-c pdf" makes
// every message into PDF through the program's own HTML-to-PDF service, and each PDF
// carries the message's key facts as poppler's tools read them (pdftotext, pdfimages,
// pdfdetach) and passes qpdf's check. The table of facts found is printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/tests/run_program.h"
#include "component/tests/corpus_facts.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using component::corpus::CorpusFacts;
using component::corpus::kCorpusFacts;
using testing::CommandOutput;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

const std::string kCorpus = CORPUS_DIR;

// Test paths hold no quotes.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// Text without its blanks and line breaks: the page wraps lines where it likes, and
// between CJK characters a wrap leaves no blank behind.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names pdfdetach lists ("1: name"), sorted.
std::vector<std::string> EmbeddedNames(const std::string& pdf) {
    std::vector<std::string> names;
    std::istringstream lines(CommandOutput("pdfdetach -enc UTF-8 -list " + Quoted(pdf)));
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 &&
            line.find_first_not_of("0123456789") == colon)
            names.push_back(line.substr(colon + 2));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files the PDF carries: the attachments its list names, attached messages as
// message files of their own.
const std::map<std::string, std::vector<std::string>> kEmbedded = {
    {"mail-parser-rs__rfc_000.eml", {"(subject in US-ASCII).eml", "part1", "part2.jpg"}},
    {"msgreader-cs__EmailWithMsgAttachment.msg", {"Msg Attachment Test.msg"}},
    {"msgreader-cs__TestWithAttachmentsAndInlines.eml",
     {"attachment1f.txt", "attachment2f.txt", "attachment4f.txt", "part1.txt", "part2.eml",
      "part3.eml"}},
    {"msgreader-js__attachAndInline.msg", {"attach.png"}},
    {"msgreader-js__msgInMsgInMsg.msg", {"I have attachments!.msg", "blue.png"}},
    {"outlook-message-parser__HTML_mail_with_replyto_and_attachment_and_embedded_image.msg",
     {"dresscode.txt", "location.txt"}},
    {"outlook-message-parser__S_MIME_test_message_signed.msg",
     {"03-07-2005 errata SharnErrata.pdf"}},
};

// Decodes base64, skipping line breaks.
std::string Base64Decoded(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string::npos) continue;
        bits = bits << 6 | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The output of the message at a place in its folder ("00007 <subject>.pdf").
std::string NumberedOutput(const std::string& folder, size_t position) {
    char number[16];
    std::snprintf(number, sizeof number, "%05zu", position);
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(number, 0) == 0 && (name[5] == ' ' || name[5] == '.'))
            return entry.path().string();
    }
    return folder + "/" + number + " (missing)";
}

class CorpusPdfTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(temp_); }

    // The program with this test's registry file and temporary folder.
    RunResult Run(const std::vector<std::string>& args) {
        return RunProgram(args,
                          {"TMPDIR=" + temp_, "TOLVREK_REGISTRY_FILE=" + dir_.file("reg.xml")});
    }

    TempDir dir_;
    std::string temp_ = dir_.file("temp");
};

TEST_F(CorpusPdfTest, EveryMessageConvertsToPdfWithItsKeyFacts) {
    // Copies under numbered names, so that messages of the same name and another
    // extension cannot trade output names.
    const std::string in = dir_.file("in");
    const std::string out = dir_.file("out");
    fs::create_directory(in);
    const size_t count = std::size(kCorpusFacts);
    for (size_t i = 0; i < count; ++i) {
        const fs::path source = kCorpus + "/" + kCorpusFacts[i].file;
        fs::copy_file(source, in + "/" + std::to_string(100 + i) + source.extension().string());
    }
    const RunResult run = Run({"--convert-all", in, out, "-c pdf"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "Converted " + std::to_string(count) + " of " + std::to_string(count) +
                                 " messages"))
        << run.out;
    EXPECT_TRUE(fs::is_empty(temp_)) << "no temporary file is left";

    std::printf("%-58s | %-5s | %-6s | %-6s | %-11s | %-8s | %-3s | %-5s\n", "file", "subj.",
                "phrase", "image", "attachments", "embedded", "cc", "check");
    for (size_t i = 0; i < count; ++i) {
        const CorpusFacts& facts = kCorpusFacts[i];
        const std::string pdf = NumberedOutput(out, i + 1);
        ASSERT_TRUE(fs::exists(pdf)) << facts.file;
        const std::string text =
            Squeezed(CommandOutput("pdftotext -enc UTF-8 " + Quoted(pdf) + " -"));

        const bool subject = *facts.subject
                                 ? Has(text, Squeezed("Subject:" + std::string(facts.subject)))
                                 : !Has(text, "Subject:");
        const bool phrase = !*facts.phrase || Has(text, Squeezed(facts.phrase));
        // pdfimages lists a header of two lines, then one line per picture.
        const size_t image_lines = [&] {
            const std::string list = CommandOutput("pdfimages -list " + Quoted(pdf));
            return static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
        }();
        const bool picture = image_lines > 2;
        size_t attachments_found = 0;
        for (const char* name : facts.attachments)
            attachments_found += Has(text, Squeezed(name));
        const auto wanted = kEmbedded.find(facts.file);
        const std::vector<std::string> embedded = EmbeddedNames(pdf);
        const bool embedded_right =
            embedded == (wanted == kEmbedded.end() ? std::vector<std::string>{} : wanted->second);
        const bool cc =
            *facts.cc ? Has(text, Squeezed("Cc:" + std::string(facts.cc))) : !Has(text, "Cc:");
        const bool checked =
            CommandOutput("qpdf --check " + Quoted(pdf) + " >/dev/null 2>&1; echo $?") == "0\n";
        std::printf("%-58.58s | %-5s | %-6s | %-6s | %5zu of %-2zu | %-8s | %-3s | %-5s\n",
                    facts.file, subject ? "yes" : "NO",
                    phrase ? (*facts.phrase ? "yes" : "-") : "NO", picture ? "yes" : "no",
                    attachments_found, facts.attachments.size(),
                    embedded_right ? std::to_string(embedded.size()).c_str() : "WRONG",
                    cc ? (*facts.cc ? "yes" : "-") : "NO", checked ? "ok" : "FAIL");

        EXPECT_TRUE(subject) << facts.file;
        EXPECT_TRUE(phrase) << facts.file << ": " << facts.phrase;
        EXPECT_EQ(picture, facts.inline_image) << facts.file;
        EXPECT_EQ(attachments_found, facts.attachments.size()) << facts.file;
        EXPECT_TRUE(embedded_right) << facts.file << ": " << ::testing::PrintToString(embedded);
        EXPECT_TRUE(cc) << facts.file;
        EXPECT_TRUE(checked) << facts.file;
    }
}

// An attachment taken out of the PDF is the attachment of the message, byte for byte;
// an attached Outlook item comes out as a message file the program reads again.
TEST_F(CorpusPdfTest, EmbeddedFilesComeOutAsTheyWentIn) {
    const std::string out = dir_.file("out"), from_eml = dir_.file("eml"), from_msg = dir_.file("msg");
    const std::string eml = kCorpus + "/msgreader-cs__TestWithAttachmentsAndInlines.eml";
    const std::string msg = kCorpus + "/msgreader-cs__EmailWithMsgAttachment.msg";
    ASSERT_EQ(Run({"--convert-all", eml, from_eml, "-c pdf"}).status, 0);
    ASSERT_EQ(Run({"--convert-all", msg, from_msg, "-c pdf"}).status, 0);

    // The attachment's own base64 text in the source, decoded here.
    const std::string source = ReadFile(eml);
    const size_t part = source.find("filename=\"attachment1f.txt\"");
    ASSERT_NE(part, std::string::npos);
    const size_t body = source.find("\n\n", part) + 2;
    const std::string original =
        Base64Decoded(source.substr(body, source.find("\n--", body) - body));
    ASSERT_FALSE(original.empty());
    const std::string saved = dir_.file("attachment1f.txt");
    CommandOutput("pdfdetach -savefile attachment1f.txt -o " + Quoted(saved) + " " +
                  Quoted(NumberedOutput(from_eml, 1)));
    EXPECT_EQ(ReadFile(saved), original);

    const std::string item = dir_.file("item.msg");
    CommandOutput("pdfdetach -enc UTF-8 -savefile 'Msg Attachment Test.msg' -o " + Quoted(item) +
                  " " + Quoted(NumberedOutput(from_msg, 1)));
    ASSERT_EQ(Run({"--convert-all", item, out, "-c txt"}).status, 0);
    const std::string text = ReadFile(out + "/00001 item.txt");
    EXPECT_TRUE(Has(text, "Subject: Msg Attachment Test\n")) << text;
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(CorpusPdfTest, DamagedMessagesAreReportedAndLeaveNoFile) {
    const std::string in = dir_.file("in");
    const std::string out = dir_.file("out");
    fs::create_directory(in);
    const std::string whole = ReadFile(kCorpus + "/msgreader-js__attachAndInline.msg");
    WriteFile(in + "/cut.msg", whole.substr(0, whole.size() / 2));
    // A message whose header block was overwritten.
    WriteFile(in + "/garbled.eml", std::string("\x01\x02\xFF garbage\r\n", 13) +
                                       ReadFile(kCorpus + "/msgreader-cs__UTF-8_Test.eml"));
    const RunResult run = Run({"--convert-all", in, out, "-c pdf"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "2 messages failed")) << run.out;
    EXPECT_TRUE(Has(run.out, in + "/cut.msg: The Outlook message is damaged: the file ends "
                                  "before its last part (it was cut short)"))
        << run.out;
    EXPECT_TRUE(Has(run.out, in + "/garbled.eml: The source file is not a mail message"))
        << run.out;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "no destination and no part file";
    EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
}  // namespace tolvrek
