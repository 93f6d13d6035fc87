// fontconfig, cairo and pango keep font caches for the whole process and never free
// them, CUPS keeps its per-thread state until the thread ends, and the C library keeps
// the message of a failed dlopen (a library opened on demand that is not installed)
// for the thread's next dlerror. The leak checker of sanitizer builds is told about
// those, and only those, through this list.
#pragma once

namespace tolvrek {

inline constexpr char kLibraryCacheLeaks[] =
    "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libpoppler\n"
    "leak:libglib\nleak:libcups.so\nleak:_dlerror_run\nleak:_dl_exception_create\n";

}  // namespace tolvrek
