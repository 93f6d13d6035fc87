// fontconfig, cairo and pango keep font caches for the whole process and never free
// them, and CUPS keeps its per-thread state until the thread ends. The leak checker of
// sanitizer builds is told about those libraries, and only those, through this list.
#pragma once

namespace tolvrek {

inline constexpr char kLibraryCacheLeaks[] =
    "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libpoppler\n"
    "leak:libglib\nleak:libcups.so\n";

}  // namespace tolvrek
