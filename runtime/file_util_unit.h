// The duties of xFileUtil and the child-process job: the stand-in for a job object
// that ends its processes when the program ends. On this platform a child is tied to
// the program by its parent-death signal and its own process group, which the
// process runner sets up in the child through PrepareChild.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tolvrek {

class TChildProcessJob {
  public:
    static constexpr std::uint32_t kKillOnJobClose = 0x2000;

    // Sets the job's limit flags; false when the job cannot honour them.
    bool SetLimitFlags(std::uint32_t flags);
    std::uint32_t limit_flags() const { return limit_flags_; }

    // Runs in a freshly forked child before exec (async-signal-safe): the child gets
    // its own process group and is killed when the program's thread that started it
    // ends. Returns false when the system refused.
    bool PrepareChild() const noexcept;

  private:
    std::uint32_t limit_flags_ = 0;
};

// The child-process job, or nullptr when none could be made: children then run
// outside any job. Written once at start, only read afterwards.
const TChildProcessJob* ChildProcessJob();

// Tests replace how the job is made (nullptr: the real one).
using ChildProcessJobMaker = std::function<std::unique_ptr<TChildProcessJob>()>;
void SetChildProcessJobMaker(ChildProcessJobMaker maker);

// Start: clears the temporary-name infix and makes the job (silently absent on
// failure). Stop: releases the infix; the job stays until the process ends.
void StartFileUtilUnit();
void StopFileUtilUnit();

}  // namespace tolvrek
