// The bundled sample mail, laid out, recorded and painted by the debug renderer, must
// match the reference rendering committed beside this test. Set
// TOLVREK_WRITE_REFERENCE=1 to write the references anew (then look at them).
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"
#include "engine/tests/html_test_support.h"

namespace tolvrek {
namespace {

TEST(HtmlReference, TheSampleMailMatchesItsReferenceRendering) {
    THtDocument doc;
    doc.LoadFromFile(FromOsPath(TOLVREK_SAMPLES_DIR "/order-mail.html"));
    doc.Layout();
    doc.GeneratePrintPages();
    ASSERT_EQ(doc.Pages().size(), 2u);
    const bool write = std::getenv("TOLVREK_WRITE_REFERENCE") != nullptr;
    for (std::size_t i = 0; i < doc.Pages().size(); ++i) {
        THtRaster page = RasterizePage(doc.Pages()[i]);
        std::string ref =
            std::string(TOLVREK_REFERENCE_DIR) + "/order-mail-" + std::to_string(i + 1) + ".png";
        if (write) ASSERT_TRUE(WriteRasterPng(page, ref));
        THtRaster expected = ReadRasterPng(ref);
        ASSERT_EQ(expected.Width, page.Width) << ref;
        ASSERT_EQ(expected.Height, page.Height) << ref;
        // Small differences in anti-aliasing are allowed, moved or missing text is not.
        EXPECT_LT(RasterDifference(page, expected, 48), 0.002) << ref;
    }
}

TEST(HtmlReference, TheComparisonNoticesAChangedPage) {
    THtDocument doc;
    doc.LoadFromFile(FromOsPath(TOLVREK_SAMPLES_DIR "/order-mail.html"));
    doc.Layout();
    doc.GeneratePrintPages();
    ASSERT_FALSE(doc.Pages().empty());
    THtRaster before = RasterizePage(doc.Pages()[0]);
    // Moving every record a few pixels down must count as a different page.
    for (auto& r : doc.Pages()[0].Records)
        HtShiftRecord(r, 0, 3);
    THtRaster after = RasterizePage(doc.Pages()[0]);
    EXPECT_GT(RasterDifference(before, after, 48), 0.002);
    EXPECT_EQ(RasterDifference(before, before, 0), 0.0);
}

}  // namespace
}  // namespace tolvrek
