// Text rules of the XML package: entities, the three name comparisons, ANSI and
// wide conversions with an ASCII fast path, and the number and date texts that
// attribute values use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"
#include "util/markup_escape.h"

namespace tolvrek {

// Replaces the double quote, "&", "<" and ">" by their entities; the apostrophe and
// control characters stay.
inline constexpr MarkupEscaper kXmlEscaper{MarkupEscapeOptions{}};
AnsiString EscapeXML(std::string_view text);
String EscapeXML(StringView text);

// Decodes "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;" (a plain space) and numeric
// references to codes 0..127. Anything else, "&apos;" included, stays as written; so
// does a numeric reference whose digits do not form a number ("&#;", "&#x;", "&#1a;").
// The result is never longer than the input.
AnsiString UnescapeXML(std::string_view text);
String UnescapeXML(StringView text);
// The same decoding over a buffer of its own; returns the new length.
std::size_t UnescapeXMLInPlace(char* text, std::size_t size);
// The same, also telling whether an "&" is left in the result (a reference it keeps, or
// the "&" of a decoded "&amp;").
std::size_t UnescapeXMLInPlace(char* text, std::size_t size, bool& kept_ampersand);

// Removes every "&" (menu accelerators), so "&File" and "File" compare equal.
AnsiString StripAmpersands(std::string_view text);
String StripAmpersands(StringView text);

// The user locale's case-insensitive comparison (names of nodes and attributes).
bool SameTextLocale(std::string_view a, std::string_view b);
// Whether the ANSI code page is UTF-8 now.
bool AnsiCodePageIsUtf8();
bool SameTextLocale(StringView a, StringView b);
// ASCII letters without case, every other character exactly.
bool SameTextPlain(std::string_view a, std::string_view b);
bool SameTextPlain(StringView a, StringView b);

// ANSI code page conversions; pure ASCII text skips the code page machinery.
String AnsiToWide(std::string_view bytes);
AnsiString WideToAnsi(StringView text);

// Removes leading and trailing characters with codes 0 to 32.
std::string_view TrimBytes(std::string_view text);

// Separators of the user's locale, as the value conversions use them.
struct TxmlFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t TimeSeparator = u':';
};
// The environment's locale (LC_NUMERIC radix, LC_TIME time format) unless pinned.
TxmlFormatSettings UserFormatSettings();
// Pins the settings for the whole process (tests); nullopt returns to the locale's.
void SetUserFormatSettings(std::optional<TxmlFormatSettings> settings);

// Integer text: optional spaces, sign, digits; with allow_hex also "$", "0x", "x".
// 32-bit range. nullopt when the text is not such a number.
std::optional<std::int32_t> TextToInt(StringView text, bool allow_hex);
// Floating-point text with the given decimal separator, spaces around allowed.
std::optional<double> TextToFloat(StringView text, char16_t decimal_separator);
// General format, up to 15 significant digits ("0.1", "1E20", "1.5E-10").
String FloatToText(double value, char16_t decimal_separator);
// The platform's text-to-boolean: a number is true when not 0, "True"/"False" in any
// case; nullopt for anything else.
std::optional<bool> TextToBool(StringView text);

// Date-time values: days since 1899-12-30, fraction = time of day.
std::optional<double> EncodeDate(int year, int month, int day);
std::optional<double> EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(double value, int& year, int& month, int& day);
void DecodeTime(double value, int& hour, int& minute, int& second, int& msec);

// Splits at CR LF, LF or CR; a final line break adds no empty line.
std::vector<String> SplitLines(StringView text);
std::vector<AnsiString> SplitLines(std::string_view text);

}  // namespace tolvrek
