#include "runtime/file_util_unit.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

ChildProcessJobMaker g_job_maker;
std::unique_ptr<TChildProcessJob> g_job;
// A job is never closed while the process lives, so a job replaced by a later run
// (tests run several) stays here until the end.
std::vector<std::unique_ptr<TChildProcessJob>> g_earlier_jobs;

std::unique_ptr<TChildProcessJob> MakeJob() {
    if (g_job_maker) return g_job_maker();
    auto job = std::make_unique<TChildProcessJob>();
    if (!job->SetLimitFlags(TChildProcessJob::kKillOnJobClose)) return nullptr;
    return job;
}

}  // namespace

bool TChildProcessJob::SetLimitFlags(std::uint32_t flags) {
    // Killing the children when the program ends is all this platform can promise.
    if ((flags & ~kKillOnJobClose) != 0) return false;
    limit_flags_ = flags;
    return true;
}

bool TChildProcessJob::PrepareChild() const noexcept {
    if ((limit_flags_ & kKillOnJobClose) == 0) return true;
    if (setpgid(0, 0) != 0) return false;
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

const TChildProcessJob* ChildProcessJob() {
    return g_job.get();
}

void SetChildProcessJobMaker(ChildProcessJobMaker maker) {
    g_job_maker = std::move(maker);
}

void StartFileUtilUnit() {
    SetTempNameInfix(u"");
    std::unique_ptr<TChildProcessJob> job;
    try {
        job = MakeJob();
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // Failure to make the job is silent: children run outside any job.
        job.reset();
    }
    if (g_job) g_earlier_jobs.push_back(std::move(g_job));
    g_job = std::move(job);
}

void StopFileUtilUnit() {
    SetTempNameInfix(u"");
}

}  // namespace tolvrek
