/*
 * Enforces limits on wall time and on resident-memory growth, both measured from when the object
 * was built. Check counts calls and reads the clock every 32nd call and the memory every 1024th.
 * CheckNow reads both at once. Once a limit is passed, failed_ records which one, and every later
 * Check or CheckNow raises the same error before measuring anything.
 */
#include "engine/html/ht_work_bound.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sys/text.h"

namespace tolvrek {

namespace {
// Reading the clock is cheap and checked often; reading the resident size means
// reading a file, so it is sampled less often.
constexpr std::uint32_t kTimeEvery = 32;
// 1024 is a multiple of 32, so memory samples always come with a clock sample.
constexpr std::uint32_t kMemoryEvery = 1024;
}  // namespace

THtWorkBound::THtWorkBound(const THtWorkLimits& limits)
    : limits_(limits), start_(std::chrono::steady_clock::now()) {
    // The baseline is read only when a memory bound is set; otherwise it stays 0 and is never
    // used.
    if (limits_.MaxMemoryMB > 0) base_resident_ = ResidentBytes();
}

// statm's second field is resident pages, and it is multiplied by the page size. If the file is
// missing or unreadable the result is 0, which never counts as growth.
std::uint64_t THtWorkBound::ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (got != 2) return 0;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void THtWorkBound::FailMemory() const {
    throw EHtWorkBound(Utf8ToUtf16("The HTML document needs more than " + std::to_string(limits_.MaxMemoryMB) +
                                   " MB of memory; the conversion was stopped."));
}

void THtWorkBound::FailTime() const {
    throw EHtWorkBound(Utf8ToUtf16("The HTML document takes longer than " + std::to_string(limits_.MaxMS) +
                                   " ms to convert; the conversion was stopped."));
}

void THtWorkBound::Check() {
    if (failed_ == 1) FailMemory();
    if (failed_ == 2) FailTime();
    // calls_ wraps at 2^32. The modulo tests keep working after the wrap.
    const std::uint32_t n = ++calls_;
    Measure(n % kTimeEvery == 0, n % kMemoryEvery == 0);
}

void THtWorkBound::CheckNow() {
    if (failed_ == 1) FailMemory();
    if (failed_ == 2) FailTime();
    Measure(true, true);
}

void THtWorkBound::Measure(bool time, bool memory) {
    if (limits_.MaxMS > 0 && time) {
        const auto spent = std::chrono::steady_clock::now() - start_;
        if (spent > std::chrono::milliseconds(limits_.MaxMS)) {
            failed_ = 2;
            FailTime();
        }
    }
    if (limits_.MaxMemoryMB > 0 && memory) {
        const std::uint64_t now = ResidentBytes();
        // Testing now > base first avoids unsigned underflow when memory shrinks. Example: 512 MB
        // allows 512 << 20 = 536870912 bytes of growth.
        if (now > base_resident_ && now - base_resident_ > std::uint64_t{limits_.MaxMemoryMB} << 20) {
            failed_ = 1;
            FailMemory();
        }
    }
}

void THtWorkBound::CheckThunk(void* self) { static_cast<THtWorkBound*>(self)->Check(); }

}  // namespace tolvrek
