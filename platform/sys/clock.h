// Clocks: the system-wide tick count and the wall-clock in the design's units.
#pragma once

#include <cstdint>

namespace tolvrek {

// Milliseconds since boot (CLOCK_BOOTTIME), comparable across processes.
std::uint64_t GetTickCount64();

// 100-nanosecond units since 1601-01-01 UTC (the design's file time).
std::int64_t SystemTimeAsFileTime();

// Converts seconds + nanoseconds since the Unix epoch to file time.
std::int64_t UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds);

// Date-time as days since 1899-12-30 (local time), the design's date-time value.
double Now();

}  // namespace tolvrek
