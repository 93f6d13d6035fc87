// The duties of xFileUtil: the temporary-name infix and the child-process job (see
// platform/sys/child_process_job.h), which this module creates at start.
#pragma once

#include <functional>
#include <memory>

#include "platform/sys/child_process_job.h"

namespace tolvrek {

// Tests replace how the job is made (nullptr: the real one).
using ChildProcessJobMaker = std::function<std::unique_ptr<TChildProcessJob>()>;
void SetChildProcessJobMaker(ChildProcessJobMaker maker);

// Start: clears the temporary-name infix and makes the job (silently absent on
// failure). Stop: releases the infix; the job stays until the process ends.
void StartFileUtilUnit();
void StopFileUtilUnit();

}  // namespace tolvrek
