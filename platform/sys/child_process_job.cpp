#include "platform/sys/child_process_job.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tolvrek {
namespace {

std::atomic<const TChildProcessJob*> g_job{nullptr};
std::mutex g_jobs_lock;
std::vector<std::unique_ptr<TChildProcessJob>> g_jobs;

}  // namespace

bool TChildProcessJob::SetLimitFlags(std::uint32_t flags) {
    // Killing the children when the program ends is all this platform can promise.
    if ((flags & ~kKillOnJobClose) != 0) return false;
    limit_flags_ = flags;
    return true;
}

bool TChildProcessJob::PrepareChild(int parent) const noexcept {
    if (refuse_) return false;
    if ((limit_flags_ & kKillOnJobClose) == 0) return true;
    if (setpgid(0, 0) != 0) return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The program may have died between the fork and the line above.
    return getppid() == parent;
}

const TChildProcessJob* ChildProcessJob() {
    return g_job.load(std::memory_order_acquire);
}

void InstallChildProcessJob(std::unique_ptr<TChildProcessJob> job) {
    std::lock_guard lock(g_jobs_lock);
    g_job.store(job.get(), std::memory_order_release);
    if (job) g_jobs.push_back(std::move(job));
}

}  // namespace tolvrek
