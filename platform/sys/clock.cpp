/*
 * Reads the system clocks and converts their readings to the design's units: milliseconds on the
 * boot clock, 100 ns file time counted from 1601, and fractional local days counted from
 * 1899-12-30.
 */
#include "platform/sys/clock.h"

#include <time.h>

namespace tolvrek {

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 11644473600LL;
}  // namespace

std::uint64_t GetTickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Shifts to the 1601 epoch before scaling. For example, seconds 0 with nanoseconds 150 gives
// 11644473600 * 10^7 + 1, and remainders under 100 ns are dropped.
std::int64_t UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    return (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
}

std::int64_t SystemTimeAsFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Days between 1899-12-30 and 1970-01-01 are 25569.
    const double local_seconds =
        static_cast<double>(ts.tv_sec + local.tm_gmtoff) + static_cast<double>(ts.tv_nsec) / 1e9;
    return 25569.0 + local_seconds / 86400.0;
}

}  // namespace tolvrek
