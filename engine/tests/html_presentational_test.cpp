// Presentational HTML attributes as browsers map them (tables, cells, <font>, <center>,
// pictures), cell backgrounds, and the style sheets real mails carry, judged from the
// page records and the page pictures they paint.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"
#include "html_test_support.h"
#include "platform/imaging/image_codecs.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::LayOut;
using testing::RecordsOf;

// The text colour of the first word of a laid-out page.
THtColor FirstTextColor(THtDocument& doc) {
    auto texts = RecordsOf<THtTextRec>(doc.Pages());
    return texts.empty() ? 0u : texts[0]->TextStyle.Color;
}

// ---- style sheets -----------------------------------------------------------------------

// A mail's sheet: light colours first, then its dark-mode overrides. Printing is light, so
// the dark rules never apply, however the sheet is written and wherever they are nested.
TEST(HtmlStyleSheets, DarkModeRulesNeverApplyInPrintAndQuotedTextEndsNoRule) {
    const THtColor light = 0xFFFF0000, dark = 0xFF00FF00, black = 0xFF000000;
    const std::string rules =
        " .x { color: #ff0000 } @media (prefers-color-scheme: dark) { .x { color: #00ff00 } }";
    struct Case {
        std::string css;
        THtColor expected;
    } cases[] = {
        {"@import url(\"https://x.example/y.css?a=1;b=2\");" + rules, light},
        {"@import url('https://x.example/y.css?a={1}');" + rules, light},
        {"@import \"https://x.example/y.css?a=1;b=2}\";" + rules, light},
        {"@import url(https://fonts.example/css2?family=Inter:wght@400;700&display=swap);" + rules,
         light},
        {".y { background: url(\"a;b}.png\") } .z { font-family: \"a;}b\" }" + rules, light},
        {"@font-face { font-family: \"A\"; src: url(\"https://x.example/f.woff2?v=1;2}\") }" +
             rules,
         light},
        {"/* ; } */" + rules + " :root { color-scheme: light dark }", light},
        // Nested queries are decided by the same media queries as top-level ones.
        {".x { color: #ff0000 } @media print { @media (prefers-color-scheme: dark) "
         "{ .x { color: #00ff00 } } }",
         light},
        {".x { color: #00ff00 } @media print { @media (prefers-color-scheme: light) "
         "{ .x { color: #ff0000 } } }",
         light},
        {".x { color: #00ff00 } @supports (display: block) { @media not "
         "(prefers-color-scheme: dark) { .x { color: #ff0000 } } }",
         light},
        {".x { color: #ff0000 } @supports (display: block) { @media (prefers-color-scheme: "
         "dark) { .x { color: #00ff00 } } }",
         light},
        {"@media screen and (prefers-color-scheme: dark) { .x { color: #00ff00 } }", black},
        {"@media (prefers-color-scheme: light) { .x { color: #ff0000 } }", light},
    };
    for (const auto& c : cases) {
        auto doc = LayOut("<html><head><style>" + c.css +
                          "</style></head><body><p class='x'>word</p></body></html>");
        EXPECT_EQ(FirstTextColor(*doc), c.expected) << c.css;
        EXPECT_NE(FirstTextColor(*doc), dark) << c.css;
    }
}

// The picture shows the light colour too, not only the records.
TEST(HtmlStyleSheets, TheImportWithASemicolonInItsUrlKeepsTheLightBackgroundOnThePage) {
    auto doc = LayOut(
        "<html><head><style>@import url(\"https://x.example/y.css?a=1;b=2\");"
        " .box { background: #ffe0c0; width: 100px; height: 50px }"
        " @media (prefers-color-scheme: dark) { .box { background: #101010 } }"
        "</style></head><body style='margin:0'><div class='box'></div></body></html>");
    THtRaster r = RasterizePage(doc->Pages()[0]);
    EXPECT_EQ(r.Pixels.at(std::size_t(25) * r.Width + 50) & 0xFFFFFF, 0xFFE0C0u);
}

// An @import of a file beside the document is read, and its media list decided by the
// same media queries; a remote one is never fetched and the rest of the sheet stands.
TEST(HtmlStyleSheets, LocalImportsAreReadByTheirMediaAndRemoteOnesAreNeverFetched) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string remote =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/mail.css?a=1;b=2";

    testing::TempDir dir;
    testing::WriteFile(dir.file("blue.css"), ".x { color: #0000ff }");
    struct Case {
        std::string import;
        THtColor expected;
    } cases[] = {
        {"@import url(\"" + remote + "\");", 0xFFFF0000},
        {"@import \"" + remote + "\" print;", 0xFFFF0000},
        {"@import url(\"blue.css\");", 0xFF0000FF},
        {"@import url(blue.css) print;", 0xFF0000FF},
        {"@import 'blue.css' screen;", 0xFFFF0000},
        {"@import url(\"blue.css\") (prefers-color-scheme: dark);", 0xFFFF0000},
    };
    for (const auto& c : cases) {
        // The imported rule is more specific than the document's own red.
        auto doc = LayOut("<html><head><style>" + c.import +
                              " p { color: #ff0000 }</style></head><body><p class='x'>word</p>"
                              "</body></html>",
                          dir.path());
        EXPECT_EQ(FirstTextColor(*doc), c.expected) << c.import;
    }
    EXPECT_LT(accept(server, nullptr, nullptr), 0);  // nobody knocked
    close(server);
}


}  // namespace
}  // namespace tolvrek
