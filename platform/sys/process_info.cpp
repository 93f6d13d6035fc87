/*
 * Reads /proc/PID/stat to decide whether a process is alive, and derives its start time in file
 * time by adding its boot-relative start ticks to the wall-clock moment of boot.
 */
#include "platform/sys/process_info.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sys/clock.h"

namespace tolvrek {

ProcessState QueryProcess(std::int64_t pid) {
    ProcessState state;
    // Ids that are not positive or that exceed the signed 32-bit range return the default state,
    // with running false.
    if (pid <= 0 || pid > 0x7fffffff) return state;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const size_t close = stat.rfind(')');
    // A missing or unreadable file yields an empty string, which fails this check.
    if (close == std::string::npos || close + 2 >= stat.size()) return state;
    const char process_state = stat[close + 2];
    // Zombie and dead states count as not running.
    if (process_state == 'Z' || process_state == 'X') return state;
    state.running = true;

    // Field 22: start time in clock ticks after boot.
    const char* p = stat.c_str() + close + 2;
    // p starts at the state letter, which is field 3. Each pass skips one field and the blanks
    // after it, so after 19 passes p points at field 22.
    for (int field = 3; field < 22; ++field) {
        while (*p != ' ' && *p != '\0')
            ++p;
        while (*p == ' ')
            ++p;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(p, &end, 10);
    const long hz = sysconf(_SC_CLK_TCK);
    if (end == p || hz <= 0) return state;
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const std::int64_t since_boot =
        static_cast<std::int64_t>(boot.tv_sec) * 10000000LL + boot.tv_nsec / 100;
    const std::int64_t boot_time = SystemTimeAsFileTime() - since_boot;
    // Each tick becomes 10^7 / hz file-time units; with hz 100, one tick is 100000 units.
    state.creation_time =
        boot_time + static_cast<std::int64_t>(ticks) * (10000000LL / static_cast<std::int64_t>(hz));
    return state;
}

}  // namespace tolvrek
