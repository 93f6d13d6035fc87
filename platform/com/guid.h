// GUIDs: the 16-byte identities of interfaces and classes, in the Windows layout.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/sys/hex_digit.h"
#include "platform/sys/text.h"

namespace tolvrek {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL{};

namespace com_detail {

// The braced form only: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in any case.
template <typename Char>
constexpr std::optional<GUID> ParseBraced(std::basic_string_view<Char> s) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}') return std::nullopt;
    for (int pos : {9, 14, 19, 24})
        if (s[pos] != '-') return std::nullopt;
    // Reads `count` hex digits starting at `pos`.
    std::uint64_t value = 0;
    bool ok = true;
    auto hex = [&](std::size_t pos, int count) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const int d = HexDigitValue(static_cast<char16_t>(s[pos + i]));
            if (d < 0) ok = false;
            value = value * 16 + static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        return value;
    };
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(hex(1, 8));
    g.Data2 = static_cast<std::uint16_t>(hex(10, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(15, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hex(20, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(hex(25 + 2 * i, 2));
    if (!ok) return std::nullopt;
    return g;
}
}  // namespace com_detail

// Parses the braced text form; nothing for any other form.
std::optional<GUID> GuidFromString(StringView text);
// "{1EA8EE18-48CB-49B6-9525-CF08BD600175}": braced, upper-case hex.
String GuidToString(const GUID& guid);
std::string GuidToUtf8(const GUID& guid);

// A GUID constant from its braced text; a malformed literal does not compile.
consteval GUID MakeGuid(std::string_view braced) {
    const auto g = com_detail::ParseBraced(braced);
    if (!g) throw std::invalid_argument("malformed GUID literal");
    return *g;
}

}  // namespace tolvrek
