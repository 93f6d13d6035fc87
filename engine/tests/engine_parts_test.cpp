/*
 * Tests of the engine's process-wide state, which exists only between StartHtEngine and
 * StopHtEngine: the exporter registry, the document converter's image-converter slot, and the
 * shared font caches per kind. EngineTest starts the engine in SetUp and stops it in TearDown, so
 * each case begins with empty registrations and no caches. The font-cache cases check that a cache
 * is trimmed only once its last user releases it, and only when it holds more faces than a limit
 * above zero. The last test uses no fixture, so it can check what the accessors do before the
 * engine starts and what a restart discards.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/html/ht_document.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// Two distinct classes, so a lookup can be checked by address for which registration it returns.
const THtExportClass kPlainExport{u"TPlainExport"};
const THtExportClass kOtherExport{u"TOtherExport"};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { StartHtEngine(); }
    void TearDown() override { StopHtEngine(); }
};

// Format names match without regard to case: registering "Pdf" replaces the "PDF" entry, and
// Unregister("pdf") removes it while "SVG" stays.
TEST_F(EngineTest, ExporterRegistryTellsWhichClassIsRegistered) {
    THtExporterRegistry& registry = HtExporters();
    EXPECT_EQ(registry.ClassFor(u"PDF"), nullptr);
    registry.Register(u"PDF", kPlainExport);
    registry.Register(u"SVG", kOtherExport);
    EXPECT_EQ(registry.ClassFor(u"pdf"), &kPlainExport);
    registry.Register(u"Pdf", kOtherExport);
    EXPECT_EQ(registry.ClassFor(u"PDF"), &kOtherExport);
    EXPECT_EQ(registry.ClassFor(u"SVG"), &kOtherExport);
    registry.Unregister(u"pdf");
    EXPECT_EQ(registry.ClassFor(u"PDF"), nullptr);
    EXPECT_EQ(registry.ClassFor(u"SVG"), &kOtherExport);
}

// Counts live instances, so the test can tell whether the converter still holds a reference after
// unregistering.
struct CountingConverter : IHtImageConverter {
    explicit CountingConverter(int& alive) : alive_(alive) { ++alive_; }
    ~CountingConverter() override { --alive_; }
    int& alive_;
};

TEST_F(EngineTest, DocumentConverterHoldsOneImageConverter) {
    int alive = 0;
    THtDocumentConverter& converter = HtDocumentConverter();
    auto first = std::make_shared<CountingConverter>(alive);
    auto second = std::make_shared<CountingConverter>(alive);
    converter.RegisterImageConverter(first);
    converter.RegisterImageConverter(second);
    // A later registration replaces the earlier one, because the slot holds a single converter.
    EXPECT_EQ(converter.ImageConverter(), second);
    // Unregistering a converter that is no longer in the slot leaves the slot alone.
    converter.UnregisterImageConverter(first.get());
    EXPECT_EQ(converter.ImageConverter(), second);
    converter.UnregisterImageConverter(second.get());
    EXPECT_EQ(converter.ImageConverter(), nullptr);
    // With both local references dropped, alive reaching 0 shows the converter kept no copy of
    // either shared_ptr.
    first.reset();
    second.reset();
    EXPECT_EQ(alive, 0);
}

// SharedFontCacheExists only asks and creates nothing; each kind gets its own instance on first
// request, with a trim limit of 0.
TEST_F(EngineTest, FontCachesAreCreatedOnDemandWithLimitZero) {
    EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::GdiPlus));
    EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::Gdi));
    THtFontCache& gdiplus = SharedFontCache(FontCacheKind::GdiPlus);
    EXPECT_TRUE(SharedFontCacheExists(FontCacheKind::GdiPlus));
    EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::Gdi));
    EXPECT_EQ(gdiplus.trim_limit(), 0);
    EXPECT_EQ(&SharedFontCache(FontCacheKind::GdiPlus), &gdiplus);
    EXPECT_NE(&SharedFontCache(FontCacheKind::Gdi), &gdiplus);
}

TEST_F(EngineTest, CacheIsTrimmedOnlyWhenUnusedAndOverALimitAboveZero) {
    // Each case acquires twice, then adds `fonts` faces plus one duplicate. Trimming happens only
    // after the second Release, and only when the limit is above zero and the count exceeds it.
    // {2, 3} has 3 > 2, so the cache empties to 0. {3, 3} is not over its limit. Limits 0 and -1
    // never trim.
    struct Case {
        std::int32_t limit;
        int fonts;
        std::size_t left;
    } cases[] = {{0, 5, 5}, {2, 3, 0}, {3, 3, 3}, {-1, 4, 4}};
    for (const auto& c : cases) {
        THtFontCache cache;
        cache.set_trim_limit(c.limit);
        cache.Acquire();
        cache.Acquire();
        for (int i = 0; i < c.fonts; ++i)
            cache.AddFont(u"Face " + IntToStr(i));
        // Differs from "Face 0" only in case; the count staying at `fonts` shows the cache treats
        // the two as one font.
        cache.AddFont(u"face 0");
        cache.Release();
        // One Acquire is still outstanding, so nothing may be trimmed yet.
        EXPECT_EQ(cache.font_count(), static_cast<std::size_t>(c.fonts)) << "still in use";
        cache.Release();
        EXPECT_EQ(cache.font_count(), c.left) << "limit " << c.limit;
    }
}

// A limit of 1 on the Gdi cache, so the two or more faces opened below put it over the limit.
TEST_F(EngineTest, TrimClosesTheFontFacesNoDocumentHoldsAnyMore) {
    SharedFontCache(FontCacheKind::Gdi).set_trim_limit(1);
    const std::size_t before = HtOpenFaceCount();
    {
        THtDocument doc;
        doc.LoadFromString(
            "<html><body><p style='font-family:serif'>Serif</p>"
            "<p style='font-family:monospace'>Mono</p></body></html>",
            u"");
        doc.Layout();
        doc.GeneratePrintPages();
        EXPECT_GE(HtOpenFaceCount(), before + 2);
        EXPECT_GE(SharedFontCache(FontCacheKind::Gdi).face_count(), 2u);
        // A second document shares the faces the first one opened.
        THtDocument second;
        second.LoadFromString("<html><body><p style='font-family:serif'>Again</p></body></html>",
                              u"");
        second.Layout();
        second.GeneratePrintPages();
        // Open faces equal the earlier count plus the cache's faces, so the second document opened
        // no new copy of the serif face.
        EXPECT_EQ(HtOpenFaceCount(), before + SharedFontCache(FontCacheKind::Gdi).face_count());
    }
    // The last user is gone and the cache held more than its limit: the faces close.
    EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).face_count(), 0u);
    EXPECT_EQ(HtOpenFaceCount(), before);
}

// A plain TEST without the fixture, so the accessors can be called while the engine is stopped;
// they throw EInvalidOperation.
TEST(HtEngine, StateLivesFromStartToStop) {
    EXPECT_FALSE(HtEngineRunning());
    EXPECT_THROW(HtExporters(), EInvalidOperation);
    EXPECT_THROW(SharedFontCache(FontCacheKind::Gdi), EInvalidOperation);
    StartHtEngine();
    HtExporters().Register(u"PDF", kPlainExport);
    HtEngineHooks().HtmlToPdfHook = [](StringView, StringView) { return true; };
    SharedFontCache(FontCacheKind::Gdi).set_trim_limit(7);
    StartHtEngine();  // already running: keeps everything
    EXPECT_EQ(HtExporters().ClassFor(u"PDF"), &kPlainExport);
    StopHtEngine();
    EXPECT_FALSE(HtEngineRunning());
    // After a stop and a new start, the registration, the hook and the Gdi cache are all gone.
    StartHtEngine();
    EXPECT_EQ(HtExporters().ClassFor(u"PDF"), nullptr);
    EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, nullptr);
    EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::Gdi));
    StopHtEngine();
}

}  // namespace
}  // namespace tolvrek
