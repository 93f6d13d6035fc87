// Process-wide hook variables through which the library's services plug into the
// engine. They are set by start duties, before any conversion, and only read later.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// (HTML path, PDF path) -> whether the PDF was made.
using THtmlToPdfHook = bool (*)(StringView html_path, StringView pdf_path);
// (source path, target path) -> whether the target was made.
using TImageConversionHook = bool (*)(StringView source_path, StringView target_path);

using TPanose = std::array<std::uint8_t, 10>;
// Font ladder hooks. panose is nullptr when the document gives none.
using TFamilySubstituteHook = String (*)(StringView family, int family_class, int pitch,
                                         int charset, const TPanose* panose);
using TFamilyResolveHook = String (*)(const std::vector<String>& families, int mode);
using TFontInstalledHook = bool (*)(StringView family);
using TScriptFallbackHook = std::vector<String> (*)(char32_t code_point,
                                                    const std::vector<String>& families);
using TDocumentLanguageHook = String (*)(StringView text, StringView language_tag, int code_page);
using THanFallbackHook = std::vector<String> (*)(char32_t code_point, StringView language_tag);

struct THtEngineHooks {
    THtmlToPdfHook HtmlToPdfHook = nullptr;
    TImageConversionHook ImageConversionHook = nullptr;
    TFamilySubstituteHook FamilySubstituteHook = nullptr;
    TFamilyResolveHook FamilyResolveHook = nullptr;
    TFontInstalledHook FontInstalledHook = nullptr;
    TScriptFallbackHook ScriptFallbackHook = nullptr;
    TDocumentLanguageHook DocumentLanguageHook = nullptr;
    THanFallbackHook HanFallbackHook = nullptr;
};

// The hooks of the running engine (see ht_engine.h).
THtEngineHooks& HtEngineHooks();

}  // namespace tolvrek
