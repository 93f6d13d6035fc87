// The program's folder, trailing delimiters, system error texts and the truth test.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

// Folder of the running program's file, with a trailing "/".
String ProgramFolder();
// Tests point the program folder elsewhere; an empty text returns to the real one.
void SetProgramFolderOverride(StringView folder);

// Appends a delimiter: "\" to a path without "/", "/" to a path holding one; a lone
// drive letter becomes a drive root; an empty path or one ending in a delimiter stays.
String AddPathDelimiter(StringView path);
// Removes exactly one trailing delimiter, except from a drive root or a path shorter
// than two characters.
String RemovePathDelimiter(StringView path);

// The system's text for an error code (0: the calling thread's last error); empty
// when the system has none. At most 255 characters.
String SystemErrorText(int code = 0);

// True for exactly "1" or for "true" in any letter case.
bool IsTrueText(StringView text);

inline bool IsPathDelimiter(char16_t c) {
    return c == u'\\' || c == u'/';
}

}  // namespace tolvrek
