// The child-process job: the stand-in for a job object that ends its processes when
// the program ends. On this platform a waited child is tied to the program by its
// parent-death signal and its own process group, which the process runner sets up
// in the child, before exec, through PrepareChild.
#pragma once

#include <cstdint>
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
    // ends. parent is the program's process id, read before the fork: a program that
    // died before the signal was armed is noticed. Returns false when the system
    // refused or the program is already gone.
    bool PrepareChild(int parent) const noexcept;

    // From now on every child is refused, as a system that cannot take more
    // processes into a job would (tests show what a refusal does).
    void RefuseChildren() { refuse_ = true; }

  private:
    std::uint32_t limit_flags_ = 0;
    bool refuse_ = false;
};

// The job in force, or nullptr when none was made: children then run outside any job.
// Written once per run by the xFileUtil start duty, only read afterwards.
const TChildProcessJob* ChildProcessJob();

// Puts a job in force (nullptr: none). A job is never closed while the process lives,
// so one replaced by a later run (tests run several) is kept until the end.
void InstallChildProcessJob(std::unique_ptr<TChildProcessJob> job);

}  // namespace tolvrek
