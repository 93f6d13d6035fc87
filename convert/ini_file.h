// Plain INI files ("[Section]" lines, "Key=Value" lines) as the program's own tool
// settings use them. Section and key names match without regard to letter case.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

// The value of the first matching key, trimmed, one pair of enclosing double quotes
// removed; default_value when the file, section or key is missing.
String ReadIniString(StringView file_name, StringView section, StringView key,
                     StringView default_value);
// The same over the file's text (lines ending in CR LF, CR or LF).
String ReadIniText(StringView text, StringView section, StringView key, StringView default_value);

// Sets the key, adding the section or the key where missing, and writes the file
// whole through a temporary file (the old file stays as it was on failure). Text is
// written in the ANSI code page with CR LF line ends. False when it could not be
// written.
bool WriteIniString(StringView file_name, StringView section, StringView key, StringView value);

// The program's own INI file: its file name with the extension ".ini", beside it.
String ProgramIniPath();

}  // namespace tolvrek
