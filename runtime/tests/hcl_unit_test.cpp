#include "runtime/hcl_unit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "runtime/switches.h"

namespace tolvrek {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

const THtExportClass kPlainPdf{u"THtSynPDFExport"};
const THtExportClass kCjkPdf{u"TxHtSynPDFExportCJK"};
const THtExportClass kOtherPdf{u"TSomeoneElsesPDFExport"};

bool FakeHtmlToPdf(StringView, StringView) {
    return true;
}

class HclUnitTest : public ::testing::Test {
  protected:
    void SetUp() override { StartHtEngine(); }
    void TearDown() override {
        StopHclUnit();
        StopHtEngine();
        SetHclDriverParts({});
    }
};

TEST_F(HclUnitTest, ReplacesOnlyThePlainPdfExporter) {
    struct Case {
        const THtExportClass* registered;
        const THtExportClass* after;
    } cases[] = {{&kPlainPdf, &kCjkPdf}, {&kOtherPdf, &kOtherPdf}, {nullptr, nullptr}};
    SetHclDriverParts({FakeHtmlToPdf, &kPlainPdf, &kCjkPdf});
    for (const auto& c : cases) {
        HtExporters().Unregister(u"PDF");
        if (c.registered) HtExporters().Register(u"PDF", *c.registered);
        StartHclUnit();
        EXPECT_EQ(HtExporters().ClassFor(u"PDF"), c.after)
            << (c.registered ? Utf16ToUtf8(c.registered->class_name) : "none");
        StopHclUnit();
    }
    EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, &FakeHtmlToPdf);
}

TEST_F(HclUnitTest, WithoutTheDriverNothingIsReplacedOrHooked) {
    HtExporters().Register(u"PDF", kPlainPdf);
    StartHclUnit();
    EXPECT_EQ(HtExporters().ClassFor(u"PDF"), &kPlainPdf);
    EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, nullptr);
}

TEST_F(HclUnitTest, FontTrimSwitches) {
    struct Case {
        const char* no_trim;
        const char* max;
        std::int32_t limit;  // -1000: caches untouched
    } cases[] = {
        {nullptr, "1000", 1000}, {nullptr, "letters", 256},
        {nullptr, "", 256},      {nullptr, nullptr, 256},
        {nullptr, "-5", -5},     {nullptr, "0x40", 64},
        {"1", "1000", -1000},    {"1", nullptr, -1000},
        {"yes", "1000", 1000},   {"1 ", "1000", 1000},
        {"0", "7", 7},
    };
    for (const auto& c : cases) {
        StopHtEngine();
        StartHtEngine();
        ScopedEnv no_trim(kNoHclFontTrim, c.no_trim);
        ScopedEnv max(kHclFontTrimMax, c.max);
        StartHclUnit();
        const std::string label =
            std::string(c.no_trim ? c.no_trim : "(unset)") + " / " + (c.max ? c.max : "(unset)");
        if (c.limit == -1000) {
            EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::GdiPlus)) << label;
            EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::Gdi)) << label;
        } else {
            EXPECT_EQ(SharedFontCache(FontCacheKind::GdiPlus).trim_limit(), c.limit) << label;
            EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).trim_limit(), c.limit) << label;
        }
        StopHclUnit();
    }
}

TEST_F(HclUnitTest, TrimLimitGoesIntoExistingCaches) {
    SharedFontCache(FontCacheKind::Gdi).set_trim_limit(3);
    ScopedEnv no_trim(kNoHclFontTrim, nullptr);
    ScopedEnv max(kHclFontTrimMax, "12");
    StartHclUnit();
    EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).trim_limit(), 12);
    EXPECT_EQ(SharedFontCache(FontCacheKind::GdiPlus).trim_limit(), 12);
}

TEST_F(HclUnitTest, StopDeletesRegisteredFilesWithTheirInfoCompanions) {
    TempDir dir;
    for (const char* name : {"a.tmp", "a.info", "noext", "noext.info", "b.htm", "b.info", "c.tmp",
                             "c.info", "dir.x/f", "dir.x/f.info", "dir.info"}) {
        if (std::string(name).starts_with("dir.x/"))
            std::filesystem::create_directories(dir.file("dir.x"));
        WriteFile(dir.file(name), "x");
    }
    EXPECT_FALSE(AddTempFileToRegistry(dir.ufile("a.tmp")));  // not running yet
    StartHclUnit();
    for (const char* name : {"a.tmp", "noext", "a.tmp", "missing.tmp", "b.htm", "dir.x/f"})
        EXPECT_TRUE(AddTempFileToRegistry(dir.ufile(name)));
    EXPECT_TRUE(AddTempFileToRegistry(u""));
    EXPECT_EQ(TempFileRegistryPaths().size(), 7u);
    StopHclUnit();
    for (const char* gone :
         {"a.tmp", "a.info", "noext", "noext.info", "b.htm", "b.info", "dir.x/f", "dir.x/f.info"})
        EXPECT_FALSE(PathExists(dir.ufile(gone))) << gone;
    for (const char* kept : {"c.tmp", "c.info", "dir.info"})
        EXPECT_TRUE(FileExists(dir.ufile(kept))) << kept;
    EXPECT_TRUE(TempFileRegistryPaths().empty());
}

}  // namespace
}  // namespace tolvrek
