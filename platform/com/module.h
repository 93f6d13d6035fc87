// Loading shared libraries by path. Modules loaded here stay loaded for the life of
// the process: objects and class factories they created may outlive every reference
// the program keeps to the module.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

using HMODULE = void*;

// Loads the library file at path, never through a search path: a path without "/"
// is taken relative to the current folder. nullptr on failure, with the loader's text
// kept for ModuleErrorText.
HMODULE LoadModule(StringView path);
// The exported symbol, or nullptr (with the loader's text kept).
void* GetProcAddress(HMODULE module, const char* name);
// The loader's text for the calling thread's last failed LoadModule or GetProcAddress
// ("wrong ELF class: ELFCLASS32", "invalid ELF header", ...), without the file name
// the loader puts in front; empty when none failed.
String ModuleErrorText();

}  // namespace tolvrek
