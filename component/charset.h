// Turning the bytes of a message part into UTF-8, the way mail readers cope with
// missing, wrong and unknown charset labels.
#pragma once

#include <string>
#include <string_view>

namespace tolvrek::component {

// Appends one character as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Decodes bytes labelled with a MIME charset name to UTF-8. An empty or unknown label,
// or bytes the label cannot describe, fall back to UTF-8 when the bytes are valid UTF-8
// and to Windows-1252 otherwise, so the result is always valid UTF-8.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

// Windows-1252 (a superset of ISO-8859-1 for printable text) to UTF-8; never fails.
std::string Windows1252ToUtf8(std::string_view bytes);

bool IsValidUtf8(std::string_view text);

// A-Z made a-z; every other byte stays (labels, names and keys are compared this way).
std::string AsciiLower(std::string_view text);

// CR LF and lone CR become LF.
std::string NormalizeLineBreaks(std::string_view text);

// The charset label of a Windows code page number (1252 -> "windows-1252", 932 ->
// "cp932"); empty for a number this converter does not know.
std::string CodePageCharset(int code_page);

// Bytes in a Windows code page to UTF-8, with DecodeToUtf8's fallbacks.
std::string CodePageToUtf8(std::string_view bytes, int code_page);

// The code page of an RTF or font character set number (\fcharset); 0 when the
// number names none (symbol fonts, the default set).
int CharsetCodePage(int charset);

}  // namespace tolvrek::component
