// The mail corpus (corpus/, with its SOURCES.txt): every message converts to html and
// txt, and the outputs carry the facts a reader looks for. The table of facts found is
// printed for the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "component/eml_converter.h"
#include "component/html_sanitizer.h"
#include "component/tests/corpus_facts.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek::component {
namespace {

using corpus::CorpusFacts;
using corpus::kCorpusFacts;
using tolvrek::testing::ReadFile;
using tolvrek::testing::TempDir;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each row is converted to html and txt into the same two files, which are overwritten on every
// round. The printed row comes before the EXPECTs, so the table shows every failing fact, not only
// the first.
TEST(Corpus, EveryMessageConvertsWithItsKeyFacts) {
    const std::string corpus = TOLVREK_COMPONENT_CORPUS;
    std::set<std::string> listed;
    TempDir dir;
    // The header widths match the row format below, and %-58.58s there cuts long file names so the
    // columns stay aligned.
    std::printf("%-58s | %-5s | %-6s | %-6s | %-11s | %-3s\n", "file", "subj.", "phrase", "inline",
                "attachments", "cc");
    for (const CorpusFacts& facts : kCorpusFacts) {
        listed.insert(facts.file);
        const std::string source = corpus + "/" + facts.file;
        ASSERT_EQ(ConvertMessage(source, dir.file("out.html"), "-c html"), "") << facts.file;
        ASSERT_EQ(ConvertMessage(source, dir.file("out.txt"), "-c txt"), "") << facts.file;
        const std::string html = ReadFile(dir.file("out.html"));
        const std::string text = ReadFile(dir.file("out.txt"));

        // An empty subject in the facts means the text output must have no line after the first
        // that starts with "Subject:".
        const bool subject = *facts.subject ? Has(text, "Subject: " + std::string(facts.subject))
                                            : !Has(text, "\nSubject:");
        // The HTML may spell a character as a reference or split a phrase across tags.
        const bool phrase =
            !*facts.phrase || (Has(HtmlToText(html), facts.phrase) && Has(text, facts.phrase));
        // Any data:image src counts as a picture, and it must match inline_image exactly, so a
        // picture where none is expected fails too.
        const bool picture = Has(html, "src=\"data:image/");
        size_t attachments_found = 0;
        // A name counts only when the text shows it followed by " (", which opens its
        // type-and-size note, and the HTML holds it anywhere. Each bool adds 0 or 1.
        for (const char* name : facts.attachments)
            attachments_found += Has(text, std::string(name) + " (") && Has(html, name);
        // Cc must fill a whole line ending in "\n". An empty cc means no Cc line may appear.
        const bool cc =
            *facts.cc ? Has(text, "Cc: " + std::string(facts.cc) + "\n") : !Has(text, "\nCc:");
        std::printf("%-58.58s | %-5s | %-6s | %-6s | %5zu of %-2zu | %-3s\n", facts.file,
                    subject ? "yes" : "NO", phrase ? (*facts.phrase ? "yes" : "-") : "NO",
                    picture ? "yes" : "no", attachments_found, facts.attachments.size(),
                    cc ? (*facts.cc ? "yes" : "-") : "NO");

        EXPECT_TRUE(subject) << facts.file;
        EXPECT_TRUE(phrase) << facts.file << ": " << facts.phrase;
        EXPECT_EQ(picture, facts.inline_image) << facts.file;
        EXPECT_EQ(attachments_found, facts.attachments.size()) << facts.file;
        EXPECT_TRUE(cc) << facts.file;
    }
    // A message added to the corpus needs its row.
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".eml" || extension == ".msg")
            EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
    }
}

// Item kinds and protections the corpus holds, as a reader sees them.
TEST(Corpus, AppointmentsAttachedMessagesAndSignatures) {
    const std::string corpus = TOLVREK_COMPONENT_CORPUS;
    TempDir dir;
    // A failed conversion is recorded, but the lambda still reads out.txt, which may then hold an
    // earlier file's output.
    auto text_of = [&](const char* file) {
        EXPECT_EQ(ConvertMessage(corpus + "/" + file, dir.file("out.txt"), "-c txt"), "");
        return ReadFile(dir.file("out.txt"));
    };
    const std::string appointment = text_of("msgreader-js__A_schedule.msg");
    EXPECT_TRUE(Has(appointment, "Appointment\n")) << appointment;
    EXPECT_TRUE(Has(appointment, "Location: A place\n")) << appointment;
    // Start and End are shown with a +0000 offset.
    EXPECT_TRUE(Has(appointment, "Start: Wed, 13 Oct 2021 09:30:00 +0000\n")) << appointment;
    EXPECT_TRUE(Has(appointment, "End: Wed, 13 Oct 2021 10:00:00 +0000\n")) << appointment;

    // Three levels, each shown inside its parent.
    const std::string nested = text_of("msgreader-js__msgInMsgInMsg.msg");
    // Each marker's position is compared with the next, so the attached messages must open and
    // close in nesting order.
    const size_t outer = nested.find("----- Attached message: I have attachments! -----");
    const size_t inner = nested.find("----- Attached message: Microsoft Outlook テスト メッセージ");
    const size_t inner_end = nested.find("----- End of attached message: Microsoft Outlook");
    const size_t outer_end = nested.find("----- End of attached message: I have attachments!");
    EXPECT_TRUE(outer < inner && inner < inner_end && inner_end < outer_end) << nested;

    const std::string signed_text =
        text_of("outlook-message-parser__S_MIME_test_message_signed.msg");
    EXPECT_TRUE(Has(signed_text,
                    "[This message is digitally signed (S/MIME); the signature was "
                    "not checked.]"));
    EXPECT_TRUE(Has(signed_text, "This is an encrypted message, with one embedded image"));
    // The signature part is not listed as an attachment; the notice above stands for it.
    EXPECT_FALSE(Has(signed_text, "smime.p7s"));
}

}  // namespace
}  // namespace tolvrek::component
