// The HTML-to-PDF entry point the program offers the converter component: refused
// until the program's duties have started the service, then a real PDF, and a reason
// that fits the caller's buffer when a conversion fails.
#include "contract/host_html_to_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "convert/convert_duties.h"
#include "platform/testing/temp_dir.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

using testing::TempDir;

struct Call {
    int result;
    std::string reason;
};

Call Convert(const char* html, const char* pdf, std::size_t reason_size = 512) {
    std::string buffer(reason_size, '\x7F');
    int result = TolvrekHtmlToPdf(html, pdf, reason_size ? buffer.data() : nullptr, reason_size);
    return {result, reason_size ? std::string(buffer.c_str()) : std::string()};
}

TEST(HostHtmlToPdf, RefusedWithoutPathsOrBeforeTheServiceRuns) {
    TempDir tmp;
    testing::WriteFile(tmp.file("page.html"), "<p>hello</p>");
    const std::string html = tmp.file("page.html"), pdf = tmp.file("page.pdf");
    struct {
        const char* html;
        const char* pdf;
        const char* reason;
    } cases[] = {
        {nullptr, pdf.c_str(), "no HTML or PDF file was named"},
        {html.c_str(), "", "no HTML or PDF file was named"},
        {html.c_str(), pdf.c_str(), "the program's HTML-to-PDF service is not running"},
    };
    for (const auto& c : cases) {
        Call call = Convert(c.html, c.pdf);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.reason, c.reason);
    }
    // The reason is cut to the buffer and always ends; no buffer is no fault.
    EXPECT_EQ(Convert(nullptr, "x", 4).reason, "no ");
    EXPECT_EQ(Convert(nullptr, "x", 0).result, 0);
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

// The buffer form: the page never lies in a file, and a relative reference in it
// reaches no file (a picture beside the PDF named relatively is not drawn).
TEST(HostHtmlToPdf, TheBufferFormMakesThePdfFromThePageInMemory) {
    TempDir tmp;
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    char reason[256] = "x";
    EXPECT_EQ(TolvrekHtmlBufferToPdf(nullptr, 5, tmp.file("a.pdf").c_str(), reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "no HTML page or PDF file was given");
    EXPECT_EQ(TolvrekHtmlBufferToPdf("<p>x</p>", 8, "", reason, sizeof reason), 0);
    EXPECT_EQ(TolvrekHtmlBufferToPdf("<p>x</p>", 8, tmp.file("a.pdf").c_str(), reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "the program's HTML-to-PDF service is not running");

    // A 2x2 red PNG beside the PDF, which a relative reference must not reach.
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02"
        "\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41"
        "\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x10\x0a\x00\x1f\xee\x03\xfd\x8b\x5f\x14"
        "\xd4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        73);
    testing::WriteFile(tmp.file("red.png"), png);
    const std::string page =
        "<html><body><h1>Harbour report</h1><img src=\"red.png\" width=200 height=200>"
        "<p>Ships in port.</p></body></html>";
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        TUnitDutyRunner run;
        run.Start();
        const std::string pdf = tmp.file("page.pdf");
        EXPECT_EQ(TolvrekHtmlBufferToPdf(page.data(), page.size(), pdf.c_str(), reason, sizeof reason), 1)
            << reason;
        const std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
        EXPECT_NE(text.find("Harbour report"), std::string::npos) << text;
        const std::string images = testing::CommandOutput("pdfimages -list '" + pdf + "'");
        // The two header lines of the listing and no picture.
        EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;
        // The same page as a file beside the picture draws it: the picture is sound.
        testing::WriteFile(tmp.file("page.html"), page);
        Call from_file = Convert(tmp.file("page.html").c_str(), tmp.file("file.pdf").c_str());
        ASSERT_EQ(from_file.result, 1) << from_file.reason;
        const std::string drawn =
            testing::CommandOutput("pdfimages -list '" + tmp.file("file.pdf") + "'");
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 3) << drawn;
        run.Stop();
    }
    ClearPluggedUnitDuties();
}

TEST(HostHtmlToPdf, MakesAPdfOnceTheDutiesRunAndSaysWhyItCannot) {
    TempDir tmp;
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    testing::WriteFile(tmp.file("page.html"),
                       "<html><body><h1>Harbour report</h1><p>Ships in port.</p></body></html>");
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        TUnitDutyRunner run;
        run.Start();
        Call made = Convert(tmp.file("page.html").c_str(), tmp.file("page.pdf").c_str());
        EXPECT_EQ(made.result, 1) << made.reason;
        EXPECT_EQ(made.reason, "");
        std::string text = testing::CommandOutput("pdftotext '" + tmp.file("page.pdf") + "' -");
        EXPECT_NE(text.find("Harbour report"), std::string::npos) << text;

        Call missing = Convert(tmp.file("absent.html").c_str(), tmp.file("absent.pdf").c_str());
        EXPECT_EQ(missing.result, 0);
        EXPECT_FALSE(missing.reason.empty());
        EXPECT_FALSE(std::filesystem::exists(tmp.file("absent.pdf")));
        run.Stop();
    }
    ClearPluggedUnitDuties();
}

// A page past the bound ends with the engine's reason and no file; the environment sets
// the bound, and 0 lifts it.
TEST(HostHtmlToPdf, APageThatPassesTheMemoryBoundStopsWithTheReasonAndNoFile) {
    TempDir tmp;
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    std::string page = "<html><body><table>";
    for (int r = 0; r < 150; ++r) {
        page += "<tr>";
        for (int c = 0; c < 150; ++c) page += "<td>1</td>";
        page += "</tr>";
    }
    page += "</table></body></html>";
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        TUnitDutyRunner run;
        run.Start();
        const std::string pdf = tmp.file("table.pdf");
        char reason[256] = "";
        {
            testing::ScopedEnv bound{"TOLVREK_PAGE_MEMORY_MB", "16"};
            testing::ScopedEnv time{"TOLVREK_PAGE_TIME_LIMIT", "0"};
            EXPECT_EQ(TolvrekHtmlBufferToPdf(page.data(), page.size(), pdf.c_str(), reason, sizeof reason), 0);
            EXPECT_STREQ(reason, "The HTML document needs more than 16 MB of memory; the conversion was stopped.");
            EXPECT_FALSE(std::filesystem::exists(pdf));
        }
        {
            testing::ScopedEnv bound{"TOLVREK_PAGE_MEMORY_MB", "0"};
            testing::ScopedEnv time{"TOLVREK_PAGE_TIME_LIMIT", "0"};
            EXPECT_EQ(TolvrekHtmlBufferToPdf(page.data(), page.size(), pdf.c_str(), reason, sizeof reason), 1)
                << reason;
            EXPECT_TRUE(std::filesystem::exists(pdf));
        }
        run.Stop();
    }
    ClearPluggedUnitDuties();
}

}  // namespace
}  // namespace tolvrek
