// A small program that runs one child through the process runner, for tests that
// must end the program that started the child:
//   runner_helper wait PIDFILE       waits (no limit) for a child that writes its id
//   runner_helper nowait MARKER      starts a child that outlives the helper, exits
#include <cstring>
#include <memory>
#include <string>

#include "platform/sys/child_process_job.h"
#include "util/command_args.h"
#include "util/process_runner.h"

using namespace tolvrek;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto job = std::make_unique<TChildProcessJob>();
    job->SetLimitFlags(TChildProcessJob::kKillOnJobClose);
    InstallChildProcessJob(std::move(job));
    const String file = FromOsPath(argv[2]);
    if (std::strcmp(argv[1], "wait") == 0) {
        const String script = u"echo $$ > " + QuoteArgument(file) + u"; exec sleep 60";
        return xWinExec(u"/bin/sh", u"-c " + QuoteArgument(script), u"", 0, true, 0, nullptr,
                        nullptr, 0, u"");
    }
    if (std::strcmp(argv[1], "nowait") == 0) {
        const String script = u"sleep 0.5; echo done > " + QuoteArgument(file);
        return xWinExec(u"/bin/sh", u"-c " + QuoteArgument(script), u"", 0, false, 0, nullptr,
                        nullptr, 0, u"");
    }
    return 2;
}
