/*
 * Tests the link between the script font ladder and the HT engine. It covers the fallback lists
 * built for one code point, the Chinese families chosen by language tag, the six hooks that
 * StartScriptFontLadderHCL sets and StopScriptFontLadderHCL clears, and the convert duties that
 * bring the ladder, the hooks and the TeX symbol table up and down in one run. The hook tests need
 * the engine and then a ladder started, in that order.
 */
#include "convert/script_font_ladder_hcl.h"

#include <gtest/gtest.h>

#include "convert/convert_duties.h"
#include "convert/script_font_ladder.h"
#include "convert/tex_symbols.h"
#include "engine/engine.h"
#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

using Families = std::vector<String>;

TEST(ScriptFallbackTest, OrdersScriptLadderCallerNamesAndCurrencyFont) {
    // The Hebrew ladder comes first. Of the caller's names, blank ones are dropped, "tahoma" is
    // already present, "Arial Unicode MS" is left out, and the trimmed "David" goes last.
    EXPECT_EQ(
        ScriptFallbackFonts(0x05D0, {u"Arial Unicode MS", u" David ", u"tahoma", u"", u"  "}),
        (Families{u"Times New Roman", u"Tahoma", u"Segoe UI", u"Arial", u"Microsoft Sans Serif",
                  u"Courier New", u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic",
                  u"Gulim", u"Batang", u"Yu Gothic", u"Segoe UI Symbol", u"David"}));
    // The euro sign has no script of its own: the common tail, the caller's names,
    // then the currency font.
    EXPECT_EQ(ScriptFallbackFonts(0x20AC, {u"Foo", u" arial unicode ms "}),
              (Families{u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic", u"Gulim",
                        u"Batang", u"Yu Gothic", u"Segoe UI Symbol", u"Foo", u"Segoe UI"}));
    // A private-use code point has an empty ladder, so only the caller's names remain, with "FOO"
    // dropped as a repeat of "Foo" that differs only in case.
    EXPECT_EQ(ScriptFallbackFonts(0xE000, {u"Foo", u"FOO", u"Bar"}), (Families{u"Foo", u"Bar"}));
    EXPECT_EQ(ScriptFallbackFonts(0x0E01, {u"Tahoma"}),
              (Families{u"Leelawadee UI", u"Tahoma", u"Segoe UI Symbol"}));
}

TEST(HanFallbackTest, ChineseFamiliesByLanguageTag) {
    // Only Han code points in the BMP with a tag starting "zh-" get families. Of those tags only
    // "zh-tw", in any letter case, gives the traditional list; plain "zh", a leading space or an
    // empty tag give none.
    const Families traditional{u"Microsoft JhengHei", u"PMingLiU", u"MingLiU", u"Microsoft YaHei",
                               u"SimSun"};
    const Families simplified{u"Microsoft YaHei", u"SimSun"};
    const struct {
        char32_t code_point;
        const char16_t* tag;
        Families families;
    } cases[] = {
        {0x4E2D, u"zh-TW", traditional},
        {0x4E2D, u"zh-tw", traditional},
        {0x3000, u"zh-tw", traditional},
        {0x4E2D, u"zh-tw-x", simplified},
        {0x4E2D, u"zh-HK", simplified},
        {0x4E2D, u"ZH-cn", simplified},
        {0x4E2D, u"zh", {}},
        {0x4E2D, u"ja", {}},
        {0x4E2D, u" zh-tw", {}},
        {0x4E2D, u"", {}},
        {0x3042, u"zh-tw", {}},
        {0x20000, u"zh-cn", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HanFallbackFonts(c.code_point, c.tag), c.families)
            << std::hex << static_cast<int>(c.code_point) << " " << Utf16ToUtf8(c.tag);
}

class EngineHooksTest : public ::testing::Test {
  protected:
    // The engine comes up first, then a ladder over a fixed source of three families with "Segoe
    // UI" as the default face; TearDown stops them in the reverse order.
    void SetUp() override {
        StartHtEngine();
        StartScriptFontLadder(std::make_unique<TFixedFontFamilySource>(
            Families{u"Arial", u"Segoe UI", u"Times New Roman"}, u"Segoe UI"));
    }
    void TearDown() override {
        StopScriptFontLadder();
        StopHtEngine();
    }
};

TEST_F(EngineHooksTest, StartSetsTheSixFontHooksAndStopClearsThem) {
    StartScriptFontLadderHCL();
    const THtEngineHooks& hooks = HtEngineHooks();
    ASSERT_NE(hooks.FamilySubstituteHook, nullptr);
    ASSERT_NE(hooks.FamilyResolveHook, nullptr);
    ASSERT_NE(hooks.FontInstalledHook, nullptr);
    ASSERT_NE(hooks.ScriptFallbackHook, nullptr);
    ASSERT_NE(hooks.DocumentLanguageHook, nullptr);
    ASSERT_NE(hooks.HanFallbackHook, nullptr);

    // The engine's calls reach the ladder.
    const TPanose roman{2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    // A PANOSE of kind 2 with serif style 2 leads an unknown name to "Times New Roman", which the
    // source has.
    EXPECT_EQ(hooks.FamilySubstituteHook(u"Unknown Face", 0, 0, 0, &roman), u"Times New Roman");
    EXPECT_EQ(hooks.FamilyResolveHook({u"Unknown", u"-apple-system"}, 0), u"Segoe UI");
    EXPECT_TRUE(hooks.FontInstalledHook(u"arial"));
    EXPECT_FALSE(hooks.FontInstalledHook(u"Calibri"));
    EXPECT_EQ(hooks.ScriptFallbackHook(0x0627, {}).front(), u"Times New Roman");
    // Han text written the same in both scripts, with a zh-HK tag, maps to zh-tw, as CJKLocaleOf
    // does.
    EXPECT_EQ(hooks.DocumentLanguageHook(u"中文", u"zh-HK", 0), u"zh-tw");
    EXPECT_EQ(hooks.HanFallbackHook(0x4E2D, u"zh-CN"), (Families{u"Microsoft YaHei", u"SimSun"}));
    // The other hooks are not the ladder's.
    EXPECT_EQ(hooks.HtmlToPdfHook, nullptr);
    EXPECT_EQ(hooks.ImageConversionHook, nullptr);

    StopScriptFontLadderHCL();
    EXPECT_EQ(hooks.FamilySubstituteHook, nullptr);
    EXPECT_EQ(hooks.FamilyResolveHook, nullptr);
    EXPECT_EQ(hooks.FontInstalledHook, nullptr);
    EXPECT_EQ(hooks.ScriptFallbackHook, nullptr);
    EXPECT_EQ(hooks.DocumentLanguageHook, nullptr);
    EXPECT_EQ(hooks.HanFallbackHook, nullptr);
}

TEST(EngineHooksLifetimeTest, StartNeedsTheEngineAndStopToleratesItsAbsence) {
    StopHtEngine();
    EXPECT_THROW(StartScriptFontLadderHCL(), EInvalidOperation);
    StopScriptFontLadderHCL();
}

// The program's run: the plugged duties build the ladder, the hooks and the TeX
// table at start and release them at stop.
TEST(ConvertDutiesTest, RunStartsAndStopsTheLadderHooksAndSymbols) {
    testing::TempDir tmp;
    // TMPDIR points to a fresh folder while tmpdir lives.
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    // Clearing before and after keeps duties plugged elsewhere out of this run, and keeps this
    // test's duties out of later ones.
    ClearPluggedUnitDuties();
    PlugConvertDuties();
    {
        TUnitDutyRunner run;
        run.Start();
        EXPECT_TRUE(ScriptFontLadderRunning());
        // The hooks point directly at the ladder's own functions.
        EXPECT_EQ(HtEngineHooks().FamilyResolveHook, &LadderFontFor);
        EXPECT_EQ(HtEngineHooks().FontInstalledHook, &IsFontInstalled);
        EXPECT_EQ(TeXSymbols().size(), 167u);
        run.Stop();
        EXPECT_FALSE(ScriptFontLadderRunning());
        EXPECT_FALSE(HtEngineRunning());
        // After the stop, TeXSymbols throws, which shows that the table was released along with
        // the rest.
        EXPECT_THROW(TeXSymbols(), EInvalidOperation);
    }
    ClearPluggedUnitDuties();
}

}  // namespace
}  // namespace tolvrek
