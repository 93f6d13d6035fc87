// The character classes of CSS syntax, shared by the media and container query
// tokenizers (ASCII rules; every code unit from 0x80 up counts as a name character).
#pragma once

#include "platform/sys/hex_digit.h"
#include "style/css_number.h"

namespace tolvrek::style_detail {

inline bool IsWs(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}
inline bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
inline bool IsNameStart(char16_t c) {
    return IsLetter(c) || c == u'_' || c >= 0x80;
}
inline bool IsNameChar(char16_t c) {
    return IsNameStart(c) || IsDigit(c) || c == u'-';
}
inline bool IsHex(char16_t c) {
    return HexDigitValue(c) >= 0;
}
inline char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace tolvrek::style_detail
