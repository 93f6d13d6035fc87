// The ladder's answers as hooks of the HTML engine, set when the module starts.
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Families for a glyph the named families cannot show: "Times New Roman" and
// "Tahoma" for Hebrew and Arabic, the script's ladder, the caller's families, and
// "Segoe UI" for a currency sign; each once, never empty or "Arial Unicode MS".
std::vector<String> ScriptFallbackFonts(char32_t code_point, const std::vector<String>& families);

// Chinese families for a Han character by the document's language tag ("zh-tw":
// traditional; other "zh-": simplified; else none).
std::vector<String> HanFallbackFonts(char32_t code_point, StringView language_tag);

// Sets the six font hooks of the running engine; the stop clears them again, so the
// engine never calls into a ladder that has stopped.
void StartScriptFontLadderHCL();
void StopScriptFontLadderHCL() noexcept;

}  // namespace tolvrek
