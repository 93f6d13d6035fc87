// The value of a hexadecimal digit, for every reader of hex text in the program (GUIDs,
// character references, percent escapes, CSS escapes). Header only: it needs nothing
// to link, and it works at compile time (GUID constants).
#pragma once

namespace tolvrek {

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character or code unit.
constexpr int HexDigitValue(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}
constexpr int HexDigitValue(char c) {
    return HexDigitValue(static_cast<char32_t>(static_cast<unsigned char>(c)));
}
constexpr int HexDigitValue(char16_t c) {
    return HexDigitValue(static_cast<char32_t>(c));
}

}  // namespace tolvrek
