/*
 * Builds the family lists the HTML engine asks for when a glyph is missing, and plugs the ladder's
 * functions into the engine's hooks. ScriptFallbackFonts feeds every candidate through AddFamily,
 * so earlier sources keep their rank. HanFallbackFonts chooses Chinese families from the
 * document's language tag. The start sets six hooks; the stop clears them only while the engine
 * runs.
 */
#include "convert/script_font_ladder_hcl.h"

#include <algorithm>

#include "convert/script_font_ladder.h"
#include "engine/engine_hooks.h"
#include "engine/ht_engine.h"

namespace tolvrek {
namespace {

// Adds a family once; blank names and "Arial Unicode MS" (which claims scripts it
// draws badly) never make the list.
void AddFamily(std::vector<String>& list, StringView family) {
    const String name = Trim(family);
    if (name.empty() || SameTextAscii(name, u"Arial Unicode MS")) return;
    // A later spelling that matches by SameTextAscii, such as "tahoma" after "Tahoma", is dropped,
    // so the first spelling and position stay.
    const bool present = std::any_of(list.begin(), list.end(),
                                     [&](const String& f) { return SameTextAscii(f, name); });
    if (!present) list.push_back(name);
}

}  // namespace

std::vector<String> ScriptFallbackFonts(char32_t code_point, const std::vector<String>& families) {
    std::vector<String> list;
    const TQzScript script = ScriptOf(code_point);
    // Added before the ladder so these two outrank it for Hebrew and Arabic.
    if (script == qzScHebrew || script == qzScArabic) {
        AddFamily(list, u"Times New Roman");
        AddFamily(list, u"Tahoma");
    }
    for (const String& family : ScriptLadder(script, qzHintNone))
        AddFamily(list, family);
    // The caller's families come after the ladder; one already in the ladder keeps its ladder
    // position.
    for (const String& family : families)
        AddFamily(list, family);
    if (IsCurrencySymbol(code_point)) AddFamily(list, u"Segoe UI");
    return list;
}

std::vector<String> HanFallbackFonts(char32_t code_point, StringView language_tag) {
    if (ScriptOf(code_point) != qzScHan) return {};
    const String tag = AsciiLowerCase(language_tag);
    // Lower-casing first lets "ZH-TW" match; "zh-hk" is not an exact match and gets the simplified
    // list.
    if (tag == u"zh-tw")
        return {u"Microsoft JhengHei", u"PMingLiU", u"MingLiU", u"Microsoft YaHei", u"SimSun"};
    if (StringView(tag).starts_with(u"zh-")) return {u"Microsoft YaHei", u"SimSun"};
    return {};
}

void StartScriptFontLadderHCL() {
    THtEngineHooks& hooks = HtEngineHooks();
    hooks.FamilySubstituteHook = SubstituteFontFamily;
    hooks.FamilyResolveHook = LadderFontFor;
    hooks.FontInstalledHook = IsFontInstalled;
    hooks.ScriptFallbackHook = ScriptFallbackFonts;
    hooks.DocumentLanguageHook = CJKLocaleOf;
    hooks.HanFallbackHook = HanFallbackFonts;
}

void StopScriptFontLadderHCL() noexcept {
    if (!HtEngineRunning()) return;
    THtEngineHooks& hooks = HtEngineHooks();
    hooks.FamilySubstituteHook = nullptr;
    hooks.FamilyResolveHook = nullptr;
    hooks.FontInstalledHook = nullptr;
    hooks.ScriptFallbackHook = nullptr;
    hooks.DocumentLanguageHook = nullptr;
    hooks.HanFallbackHook = nullptr;
}

}  // namespace tolvrek
