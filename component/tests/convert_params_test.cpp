/*
 * Tests ParseConvertParams, which reads a parameter string into a ConvertParams and returns "" on
 * success or an error message that names the bad option or value. The cases are tables of input
 * against the expected format and name, or against the exact error text. The last test reuses one
 * ConvertParams across several parses, so it also shows that a parse resets pdfa and attachments
 * instead of keeping values from the previous call.
 */
#include "component/convert_params.h"

#include <gtest/gtest.h>

namespace tolvrek::component {
namespace {

// An empty or blank string falls back to html, and option and value are read without regard to
// case, so "-C HTML" gives "html". format_name keeps the spelling that was chosen: "htm" stays
// "htm" while still mapping to kHtml.
TEST(ConvertParams, FormatsAndDefault) {
    struct Case {
        const char* params;
        OutputFormat format;
        const char* name;
    };
    // Quotes around a value are dropped and blanks or tabs around words are skipped. A repeated -c
    // takes its last value, so "-c html -c txt" ends as txt.
    const Case cases[] = {
        {"", OutputFormat::kHtml, "html"},
        {"   ", OutputFormat::kHtml, "html"},
        {"-c html", OutputFormat::kHtml, "html"},
        {"-c htm", OutputFormat::kHtml, "htm"},
        {"-C HTML", OutputFormat::kHtml, "html"},
        {"-c txt", OutputFormat::kText, "txt"},
        {"-c eml", OutputFormat::kEml, "eml"},
        {"-c PDF", OutputFormat::kPdf, "pdf"},
        {" \t-c   \"txt\"  ", OutputFormat::kText, "txt"},
        {"-c html -c txt", OutputFormat::kText, "txt"},
    };
    for (const Case& c : cases) {
        ConvertParams params;
        EXPECT_EQ(ParseConvertParams(c.params, params), "") << c.params;
        EXPECT_EQ(params.format, c.format) << c.params;
        EXPECT_EQ(params.format_name, c.name) << c.params;
    }
}

TEST(ConvertParams, BadParametersAreNamed) {
    struct Case {
        const char* params;
        const char* error;
    };
    // An empty quoted value counts as missing, not unknown. Any word that is not an option, even a
    // bare format name such as "html", is reported together with the whole parameter string.
    const Case cases[] = {
        {"-c docx", "Unknown output format \"docx\"; supported formats: html, htm, txt, eml, pdf"},
        {"-c", "Missing output format after \"-c\"; supported formats: html, htm, txt, eml, pdf"},
        {"-c \"\"",
         "Missing output format after \"-c\"; supported formats: html, htm, txt, eml, pdf"},
        {"-x", "Unknown option \"-x\" in the parameters \"-x\""},
        {"html", "Unknown option \"html\" in the parameters \"html\""},
        {"-c html --inline", "Unknown option \"--inline\" in the parameters \"-c html --inline\""},
    };
    for (const Case& c : cases) {
        ConvertParams params;
        EXPECT_EQ(ParseConvertParams(c.params, params), c.error) << c.params;
    }
}

TEST(ConvertParams, PdfWordsAndTheirValues) {
    ConvertParams params;
    // The option words -PdfA and -Attachments, and the value PAGES, are matched without regard to
    // case.
    ASSERT_EQ(ParseConvertParams("-PdfA -c pdf -Attachments PAGES", params), "");
    EXPECT_TRUE(params.pdfa);
    EXPECT_EQ(params.attachments, AttachmentMode::kPages);
    ASSERT_EQ(ParseConvertParams("-c pdf -attachments list", params), "");
    EXPECT_FALSE(params.pdfa);
    EXPECT_EQ(params.attachments, AttachmentMode::kList);
    // Without -attachments the mode returns to kEmbed even though the previous parse set kList.
    ASSERT_EQ(ParseConvertParams("-c pdf", params), "");
    EXPECT_EQ(params.attachments, AttachmentMode::kEmbed);

    struct Case {
        const char* params;
        const char* error;
    };
    // -pdfa or -attachments without "-c pdf" is refused, since the default format is html. A
    // missing value after -attachments gets a shorter message than a wrong one.
    const Case cases[] = {
        {"-c pdf -attachments foo",
         "The parameter \"-attachments\" needs embed, pages or list, not \"foo\""},
        {"-c pdf -attachments", "The parameter \"-attachments\" needs embed, pages or list"},
        {"-pdfa", "The parameter \"-pdfa\" applies to PDF output only; add \"-c pdf\""},
        {"-c txt -attachments pages",
         "The parameter \"-attachments\" applies to PDF output only; add \"-c pdf\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseConvertParams(c.params, params), c.error) << c.params;
}

}  // namespace
}  // namespace tolvrek::component
