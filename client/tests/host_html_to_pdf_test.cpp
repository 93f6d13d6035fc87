// The HTML-to-PDF entry point the program offers the converter component: refused
// until the program's duties have started the service, then a real PDF, and a reason
// that fits the caller's buffer when a conversion fails.
#include "contract/host_html_to_pdf.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvrek
