// A caller's bound on the memory and time one HTML conversion may take. The
// engine checks it for every element as the document is built, styled, laid out
// and drawn (THtWorkBound::CheckThunk is the layout engine's work check); once a
// bound is passed the check raises EHtWorkBound, the conversion stops and no file
// is written.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/sys/errors.h"

namespace tolvrek {

struct THtWorkLimits {
    // Growth of the process's resident memory since the bound was armed, in MB;
    // 0: no bound. (Resident memory is what the system can account for: with
    // conversions on several threads they share it.)
    std::uint32_t MaxMemoryMB = 0;
    // Wall time since the bound was armed, in milliseconds; 0: no bound.
    std::uint32_t MaxMS = 0;
};

// "The HTML document needs more than %u MB of memory; the conversion was stopped."
// "The HTML document takes longer than %u ms to convert; the conversion was stopped."
class EHtWorkBound : public Exception {
  public:
    using Exception::Exception;
};

class THtWorkBound {
  public:
    explicit THtWorkBound(const THtWorkLimits& limits);

    // Raises EHtWorkBound once a bound is passed (and on every later call). Cheap
    // enough for every element: it reads the clock and the memory only now and then.
    void Check();
    // The same, reading the clock and the memory now: for the steps between the
    // engine's passes.
    void CheckNow();
    // The layout engine's work check: `self` is a THtWorkBound.
    static void CheckThunk(void* self);

    const THtWorkLimits& Limits() const { return limits_; }
    // Resident memory of the process in bytes (0 when the system does not say).
    static std::uint64_t ResidentBytes();

  private:
    [[noreturn]] void FailMemory() const;
    [[noreturn]] void FailTime() const;
    void Measure(bool time, bool memory);

    THtWorkLimits limits_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t base_resident_ = 0;
    std::uint32_t calls_ = 0;
    int failed_ = 0;  // 0: not yet, 1: memory, 2: time
};

}  // namespace tolvrek
