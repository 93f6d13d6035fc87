#include "component/convert_params.h"

#include <gtest/gtest.h>

namespace tolvrek::component {
namespace {

TEST(ConvertParams, FormatsAndDefault) {
    struct Case {
        const char* params;
        OutputFormat format;
        const char* name;
    };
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

}  // namespace
}  // namespace tolvrek::component
