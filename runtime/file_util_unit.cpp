/*
 * At start, clears the temporary-name infix and installs a child-process job that kills its
 * children when closed. A replaceable maker builds the job, and when making it fails no job is
 * installed.
 */
#include "runtime/file_util_unit.h"

#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

ChildProcessJobMaker g_job_maker;

std::unique_ptr<TChildProcessJob> MakeJob() {
    // A replaced maker's result is installed as it is, even when null.
    if (g_job_maker) return g_job_maker();
    auto job = std::make_unique<TChildProcessJob>();
    if (!job->SetLimitFlags(TChildProcessJob::kKillOnJobClose)) return nullptr;
    return job;
}

}  // namespace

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
    InstallChildProcessJob(std::move(job));
}

void StopFileUtilUnit() {
    SetTempNameInfix(u"");
}

}  // namespace tolvrek
