// The library's environment switches. Switches are read when needed; nothing caches
// them, except the font trim maximum, which xHCL reads once at start.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/sys/text.h"

namespace tolvrek {

inline constexpr const char* kNoHclFontTrim = "QZ_NO_HCLFONTTRIM";
inline constexpr const char* kHclFontTrimMax = "QZ_HCLFONTTRIM_MAX";
inline constexpr const char* kNoDeferredNoAppInfo = "QZ_NO_DEFERREDNOAPPINFO";
inline constexpr const char* kNoMagickTempDir = "QZ_NO_MAGICKTEMPDIR";
inline constexpr const char* kNoChromeProfileLeak = "QZ_NO_CHROMEPROFILELEAK";

inline constexpr std::int32_t kDefaultFontTrimMax = 256;

// A "QZ_NO_" switch: on exactly when the variable's value is "1".
bool SwitchOn(const char* name);

// The run-time library's integer conversion: optional leading blanks, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Nothing may follow the digits. Decimal values must fit 32 bits signed; hexadecimal
// ones 32 bits unsigned, taken as the signed value of those bits.
std::optional<std::int32_t> TryStrToInt(StringView text);
std::int32_t StrToIntDef(StringView text, std::int32_t default_value);

// "QZ_HCLFONTTRIM_MAX" converted; 256 when absent, empty or rejected.
std::int32_t ReadFontTrimMax();

}  // namespace tolvrek
