// Text types and conversions between UTF-16, UTF-8 and the ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrek {

// The library's string type: UTF-16 code units.
using String = std::u16string;
using StringView = std::u16string_view;
// Bytes in the system ANSI code page (see AnsiCodePage).
using AnsiString = std::string;
using Bytes = std::vector<std::uint8_t>;

// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD; never throws.
String Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(StringView text);

// The ANSI code page is the locale's charset (nl_langinfo(CODESET)); C, POSIX and
// ASCII locales count as UTF-8. Tests may pin it to any iconv charset name.
std::string AnsiCodePage();
// Pins the code page for the whole process; an empty name returns to the locale's.
// Returns false (and changes nothing) when iconv does not know the name.
bool SetAnsiCodePage(const std::string& charset);

// Characters the code page cannot represent become '?'.
AnsiString ToAnsi(StringView text);
String FromAnsi(std::string_view bytes);

// Path for system calls: file names on Linux are UTF-8 whatever the code page, but
// the system takes any bytes. So that every name on the disk can be read, kept and
// handed back, a byte that is not part of well-formed UTF-8 becomes the lone
// surrogate U+DC00 + byte in FromOsPath, and OsPath turns such a surrogate back into
// its byte: FromOsPath then OsPath gives back any byte sequence unchanged.
// A path holding NUL cannot be named to the system: cut at the NUL it would name a
// different, shorter path, and a delete or write would land there. Such a path becomes
// a text that starts with NUL, which every call reads as the empty name and refuses
// with ENOENT, however the caller extends it.
std::string OsPath(StringView path);
String FromOsPath(std::string_view path);

// ASCII-only case rules (the library lower-cases letters A to Z only).
char16_t AsciiLower(char16_t c);
String AsciiLowerCase(StringView text);
String AsciiUpperCase(StringView text);
bool SameTextAscii(StringView a, StringView b);

// Removes leading and trailing characters with codes 0 to 32.
String Trim(StringView text);

String IntToStr(std::int64_t value);

}  // namespace tolvrek
