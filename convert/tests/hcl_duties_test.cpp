// xHCL's and xWeb's wiring into the engine, and a whole run with the services
// plugged: what the start duties leave in the engine.
#include "convert/hcl_duties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_duties.h"
#include "convert/ht_syn_pdf_export.h"
#include "convert/html_to_pdf.h"
#include "convert/image_tool_bridge.h"
#include "engine/engine.h"
#include "platform/testing/temp_dir.h"
#include "runtime/hcl_unit.h"
#include "runtime/switches.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

using testing::ScopedEnv;

// An exporter class other than the plain PDF exporter, used to show that StartHclDuty leaves such
// a registration alone.
const THtExportClass kOtherPdf{u"TSomeoneElsesPDFExport"};

// Each test starts from a fresh engine. TearDown stops the HCL duty before the engine, the reverse
// of the start order, even in tests that already stopped it themselves.
class HclDutyTest : public ::testing::Test {
  protected:
    void SetUp() override { StartHtEngine(); }
    void TearDown() override {
        StopHclDuty();
        StopHtEngine();
    }
};

TEST_F(HclDutyTest, ReplacesOnlyThePlainPdfExporter) {
    // Only the plain synthetic PDF exporter is swapped for its CJK variant. A foreign class stays
    // registered, and an empty slot stays empty (nullptr from ClassFor).
    struct Case {
        const THtExportClass* registered;
        const THtExportClass* after;
    } cases[] = {{&THtSynPDFExport::Class(), &TxHtSynPDFExportCJK::Class()},
                 {&kOtherPdf, &kOtherPdf},
                 {nullptr, nullptr}};
    for (const auto& c : cases) {
        // The slot is emptied first, so each case starts clean instead of from what the previous
        // case's StartHclDuty left there.
        HtExporters().Unregister(u"PDF");
        if (c.registered) HtExporters().Register(u"PDF", *c.registered);
        StartHclDuty();
        EXPECT_EQ(HtExporters().ClassFor(u"PDF"), c.after)
            << (c.registered ? Utf16ToUtf8(c.registered->class_name) : "none");
        StopHclDuty();
    }
    // Checked after the loop's last StopHclDuty: the HTML-to-PDF hook is expected to still be in
    // place.
    EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, &HtmlToPdfHook);
}

TEST_F(HclDutyTest, FontTrimSwitches) {
    // Only the exact text "1" in kNoHclFontTrim leaves the caches uncreated; "yes", "1 " and "0"
    // do not. An unset, empty or non-numeric maximum gives 256, "0x40" is read as hex (64), and
    // "-5" is passed through unchanged.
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
        // Restarting the engine for each case discards the caches made by the previous case, so
        // the untouched cases can check that no cache exists at all.
        StopHtEngine();
        StartHtEngine();
        ScopedEnv no_trim(kNoHclFontTrim, c.no_trim);
        ScopedEnv max(kHclFontTrimMax, c.max);
        StartHclDuty();
        const std::string label =
            std::string(c.no_trim ? c.no_trim : "(unset)") + " / " + (c.max ? c.max : "(unset)");
        // -1000 marks the cases where neither cache may exist after StartHclDuty.
        if (c.limit == -1000) {
            EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::GdiPlus)) << label;
            EXPECT_FALSE(SharedFontCacheExists(FontCacheKind::Gdi)) << label;
        } else {
            EXPECT_EQ(SharedFontCache(FontCacheKind::GdiPlus).trim_limit(), c.limit) << label;
            EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).trim_limit(), c.limit) << label;
        }
        StopHclDuty();
    }
}

TEST_F(HclDutyTest, TrimLimitGoesIntoExistingCaches) {
    // A cache that already exists with its own limit of 3 is overwritten with 12 from the switch,
    // and the GdiPlus cache ends with 12 as well.
    SharedFontCache(FontCacheKind::Gdi).set_trim_limit(3);
    ScopedEnv no_trim(kNoHclFontTrim, nullptr);
    ScopedEnv max(kHclFontTrimMax, "12");
    StartHclDuty();
    EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).trim_limit(), 12);
    EXPECT_EQ(SharedFontCache(FontCacheKind::GdiPlus).trim_limit(), 12);
}

// A temp file registered while the duty runs is deleted when the duty stops, and the registry's
// path list is left empty.
TEST_F(HclDutyTest, TheRegistryIsTheRunTimesOwn) {
    testing::TempDir dir;
    testing::WriteFile(dir.file("a.tmp"), "x");
    StartHclDuty();
    EXPECT_TRUE(AddTempFileToRegistry(dir.ufile("a.tmp")));
    StopHclDuty();
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.tmp")));
    EXPECT_TRUE(TempFileRegistryPaths().empty());
}

// The program's run with the services plugged: the engine starts first and stops
// last, and the wiring is in place between.
TEST(ConvertDuties, ARunWiresTheServicesIntoTheEngine) {
    testing::TempDir tmp;
    // TMPDIR points into this test's temp folder, so whatever the run writes there is removed
    // together with tmp.
    ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    ScopedEnv no_trim(kNoHclFontTrim, nullptr);
    ScopedEnv max(kHclFontTrimMax, nullptr);
    // The plugged duties are cleared before plugging, so only the convert duties run. They are
    // cleared again at the end so later tests do not inherit them.
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    std::vector<std::string> starts;
    {
        // Records each unit's name at its Start phase, in the order the runner calls them.
        TUnitDutyRunner run([&](Unit unit, DutyPhase phase) {
            if (phase == DutyPhase::Start) starts.emplace_back(UnitName(unit));
        });
        run.Start();
        EXPECT_TRUE(HtEngineRunning());
        // With both switches unset the trim limit is the default 256, matching the unset row in
        // FontTrimSwitches.
        EXPECT_EQ(SharedFontCache(FontCacheKind::GdiPlus).trim_limit(), 256);
        EXPECT_EQ(SharedFontCache(FontCacheKind::Gdi).trim_limit(), 256);
        EXPECT_EQ(HtExporters().ClassFor(u"PDF"), &TxHtSynPDFExportCJK::Class());
        EXPECT_EQ(HtEngineHooks().HtmlToPdfHook, &HtmlToPdfHook);
        EXPECT_EQ(HtEngineHooks().ImageConversionHook, &ImageToolBridgeHook);
        run.Stop();
    }
    EXPECT_FALSE(HtEngineRunning());
    ASSERT_FALSE(starts.empty());
    // The engine has to be the first unit started, since the other duties wire themselves into it.
    EXPECT_EQ(starts.front(), "HtmlEngine");
    ClearPluggedUnitDuties();
}

}  // namespace
}  // namespace tolvrek
