// Other processes as the library may ask about them: running or not, and when they
// were created (from /proc/PID/stat).
#pragma once

#include <cstdint>

namespace tolvrek {

struct ProcessState {
    bool running = false;  // false: no such process, or it has exited (a zombie)
    // Creation time in file-time units (100 ns since 1601); -1 when unreadable.
    std::int64_t creation_time = -1;
};

ProcessState QueryProcess(std::int64_t pid);

}  // namespace tolvrek
