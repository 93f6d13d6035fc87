// Turning the bytes of a message part into UTF-8, the way mail readers cope with
// missing, wrong and unknown charset labels.
#pragma once

#include <string>
#include <string_view>

namespace tolvrek::component {

// Decodes bytes labelled with a MIME charset name to UTF-8. An empty or unknown label,
// or bytes the label cannot describe, fall back to UTF-8 when the bytes are valid UTF-8
// and to Windows-1252 otherwise, so the result is always valid UTF-8.
// Appends one character as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

// Windows-1252 (a superset of ISO-8859-1 for printable text) to UTF-8; never fails.
std::string Windows1252ToUtf8(std::string_view bytes);

bool IsValidUtf8(std::string_view text);

}  // namespace tolvrek::component
