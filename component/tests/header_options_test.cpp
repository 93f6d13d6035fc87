// The header block's time zone (-tz) and language (-lang), in every output that has one,
// and the refusal of values the converter does not know.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "component/eml_converter.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek::component {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The source every conversion reads is a multipart message with one text body and one attachment,
// list.txt. Its Date carries a +0100 offset, so each zone case below can be traced from 08:15 UTC.
const std::string kMessage =
    "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Plans\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
    "Content-Type: text/plain\r\n\r\nSee the list.\r\n--b\r\n"
    "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=list.txt\r\n\r\n"
    "one\r\n--b--\r\n";

// find returns 0 for an empty part, so an empty expectation would always match.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh TempDir. source_ is initialised from dir_, which works only because dir_
// is declared first and members are built in declaration order.
class HeaderOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile(source_, kMessage); }
    // Any earlier output is deleted first, so a failed conversion cannot leave the previous call's
    // file to be read as this call's result. A non-empty error is recorded with its parameters,
    // but the file is still read and returned.
    std::string Convert(const std::string& params) {
        const std::string dest = dir_.file("out");
        std::remove(dest.c_str());
        const std::string error = ConvertMessage(source_, dest, params);
        EXPECT_EQ(error, "") << params;
        return ReadFile(dest);
    }

    TempDir dir_;
    std::string source_ = dir_.file("in.eml");
};

// Worked: 09:15 at +0100 is 08:15 UTC, so Tokyo (+9) shows 17:15, New York in winter (-5) shows
// 03:15 and Auckland in its summer (+13) shows 21:15. With a zone given, the seconds are dropped
// and the sender's offset is appended; lowercase utc is accepted as well as UTC.
TEST_F(HeaderOptionsTest, DatesShowInTheAskedZoneWithTheSendersOffset) {
    struct Case {
        const char* params;
        const char* shown;
    };
    const Case cases[] = {
        // No zone asked: the date as the message has it.
        {"-c html", "<th>Date:</th><td>Tue, 01 Dec 2026 09:15:00 +0100</td>"},
        {"-c html -tz Asia/Tokyo", "<th>Date:</th><td>Tue, 01 Dec 2026 17:15 JST (sent +0100)</td>"},
        {"-c html -tz UTC", "<th>Date:</th><td>Tue, 01 Dec 2026 08:15 UTC (sent +0100)</td>"},
        {"-c html -tz America/New_York",
         "<th>Date:</th><td>Tue, 01 Dec 2026 03:15 EST (sent +0100)</td>"},
        // Across midnight and into summer time's absence in the south.
        {"-c txt -tz Pacific/Auckland", "Date: Tue, 01 Dec 2026 21:15 NZDT (sent +0100)\n"},
        {"-c txt -tz utc", "Date: Tue, 01 Dec 2026 08:15 UTC (sent +0100)\n"},
    };
    // Convert runs a second time only when the check fails, to print the output beside the
    // parameters.
    for (const Case& c : cases)
        EXPECT_TRUE(Has(Convert(c.params), c.shown)) << c.params << "\n" << Convert(c.params);
}

TEST_F(HeaderOptionsTest, LocalZoneFollowsTheEnvironment) {
    // ScopedEnv sets TZ for this test only. Berlin is at +0100 in winter, so LOCAL shows the
    // sender's own wall time, labelled CET.
    testing::ScopedEnv tz("TZ", "Europe/Berlin");
    EXPECT_TRUE(Has(Convert("-c txt -tz LOCAL"), "Date: Tue, 01 Dec 2026 09:15 CET (sent +0100)\n"));
}

// Language codes are accepted in upper and lower case. The English label must be absent, not
// merely joined by the German one.
TEST_F(HeaderOptionsTest, LabelsInTheAskedLanguage) {
    const std::string german = Convert("-c html -lang DE");
    for (const char* label : {"<th>Von:</th>", "<th>An:</th>", "<th>Betreff:</th>",
                              "<th>Datum:</th>", "<b>Anhänge:</b>"})
        EXPECT_TRUE(Has(german, label)) << label;
    EXPECT_FALSE(Has(german, "<th>From:</th>"));
    const std::string text = Convert("-c txt -lang de");
    for (const char* label : {"Von: Alice", "An: bob@", "Betreff: Plans", "\nAnhänge:\n"})
        EXPECT_TRUE(Has(text, label)) << label;
    struct Case {
        const char* language;
        const char* subject;
        const char* attachments;
    };
    // Each language is checked on two labels. The subject row also proves the value follows its
    // label; the attachment heading is the other.
    const Case cases[] = {{"en", "Subject", "Attachments"},   {"fr", "Objet", "Pièces jointes"},
                          {"es", "Asunto", "Archivos adjuntos"}, {"it", "Oggetto", "Allegati"},
                          {"nl", "Onderwerp", "Bijlagen"},       {"pt", "Assunto", "Anexos"},
                          {"ja", "件名", "添付ファイル"},          {"zh", "主题", "附件"}};
    for (const Case& c : cases) {
        const std::string html = Convert(std::string("-c html -lang ") + c.language);
        EXPECT_TRUE(Has(html, std::string("<th>") + c.subject + ":</th><td>Plans</td>")) << c.language;
        EXPECT_TRUE(Has(html, std::string("<b>") + c.attachments + ":</b>")) << c.language;
    }
}

// Each refusal must return its exact message, and neither the output nor its ".part" file may
// exist afterwards. Path-like and numeric-offset values are refused like unknown names, an empty
// -tz gets its own message, and the same holds for a bad -attachments value with pdf output.
TEST_F(HeaderOptionsTest, UnknownValuesAreRefusedAndWriteNothing) {
    struct Case {
        const char* params;
        const char* error;
    };
    const Case cases[] = {
        {"-c html -tz Mars/Olympus_Mons",
         "Unknown time zone \"Mars/Olympus_Mons\" for the parameter \"-tz\"; use local, utc or a "
         "zone name such as Europe/Berlin"},
        {"-c html -tz ../../../etc/passwd",
         "Unknown time zone \"../../../etc/passwd\" for the parameter \"-tz\"; use local, utc or "
         "a zone name such as Europe/Berlin"},
        {"-c html -tz +05:00",
         "Unknown time zone \"+05:00\" for the parameter \"-tz\"; use local, utc or a zone name "
         "such as Europe/Berlin"},
        {"-c txt -tz", "The parameter \"-tz\" needs a value: local, utc or a zone name such as "
                       "Europe/Berlin"},
        {"-c html -lang xx", "Unknown language \"xx\" for the parameter \"-lang\"; use en, de, fr, "
                             "es, it, nl, pt, ja, zh"},
        {"-c pdf -attachments foo",
         "The parameter \"-attachments\" needs embed, pages or list, not \"foo\""},
    };
    for (const Case& c : cases) {
        // All cases share one destination name. A file left behind by one case would therefore
        // fail every later case too.
        const std::string dest = dir_.file("refused");
        EXPECT_EQ(ConvertMessage(source_, dest, c.params), c.error) << c.params;
        // stat returns 0 only when the path exists, so a nonzero result means the file is absent.
        struct stat info {};
        EXPECT_NE(::stat(dest.c_str(), &info), 0) << c.params;
        EXPECT_NE(::stat((dest + ".part").c_str(), &info), 0) << c.params;
    }
}

}  // namespace
}  // namespace tolvrek::component
