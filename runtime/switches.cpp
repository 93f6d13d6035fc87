/*
 * Reads the library's environment switches and converts text to 32-bit integers by hand.
 * ReadFontTrimMax chains getenv, UTF-8 to UTF-16 conversion and StrToIntDef, so an absent, empty
 * or rejected value all yield the default.
 */
#include "runtime/switches.h"

#include <cstdlib>
#include <cstring>

namespace tolvrek {
namespace {

// Gives -1 for any character outside the base, which makes TryStrToInt reject the whole text.
int DigitValue(char16_t c, bool hex) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (!hex) return -1;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

bool SwitchOn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::optional<std::int32_t> TryStrToInt(StringView text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    bool hex = false;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Nothing after the blanks, sign or prefix means rejection, so "", "-" and "0x" give no value.
    if (i == text.size()) return std::nullopt;
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], hex);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checked after every digit, so value stays below limit * 16 + 16 and the 64-bit
        // arithmetic cannot overflow.
        if (value > limit) return std::nullopt;
    }
    // Negation wraps in 64 bits and the cast keeps the low 32. So "-2147483648" gives bits
    // 0x80000000, the smallest int32, and "$FFFFFFFF" gives -1.
    const auto bits = static_cast<std::uint32_t>(negative ? 0 - value : value);
    return static_cast<std::int32_t>(bits);
}

std::int32_t StrToIntDef(StringView text, std::int32_t default_value) {
    return TryStrToInt(text).value_or(default_value);
}

std::int32_t ReadFontTrimMax() {
    const char* value = std::getenv(kHclFontTrimMax);
    if (value == nullptr) return kDefaultFontTrimMax;
    return StrToIntDef(Utf8ToUtf16(value), kDefaultFontTrimMax);
}

}  // namespace tolvrek
