// bench_process: what the process runner and the stage sweep cost.
//   1. spawn + wait of /bin/true through xWinExec against posix_spawn + waitpid,
//      median of many interleaved runs (goal: at most 1.2 times the bare start);
//   2. how long after its last CPU use a blocked child is stopped (stall limit 3000 ms;
//      the design allows up to about 4.3 s);
//   3. a sweep over 5000 stale stages against its 200 ms budget.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/child_process_job.h"
#include "platform/sys/clock.h"
#include "runtime/temp_stages.h"
#include "util/process_runner.h"

extern char** environ;

using namespace tolvrek;
using Clock = std::chrono::steady_clock;

namespace {

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double BareSpawn() {
    const auto start = Clock::now();
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return MicrosSince(start);
}

double RunnerSpawn() {
    const auto start = Clock::now();
    xWinExec(u"/bin/true", u"", u"", 0, true, 0, nullptr, nullptr, 0, u"");
    return MicrosSince(start);
}

void SpawnAndWait() {
    constexpr int kRuns = 400;
    std::vector<double> bare, runner;
    for (int i = 0; i < 20; ++i) {  // warm the caches first
        BareSpawn();
        RunnerSpawn();
    }
    for (int i = 0; i < kRuns; ++i) {
        bare.push_back(BareSpawn());
        runner.push_back(RunnerSpawn());
    }
    const double b = Median(bare), r = Median(runner);
    std::printf("spawn+wait /bin/true, median of %d runs:\n", kRuns);
    std::printf("  posix_spawn + waitpid  %8.1f us\n", b);
    std::printf("  xWinExec (in the job)  %8.1f us\n", r);
    std::printf("  ratio                  %8.2fx  (goal <= 1.2x)\n", r / b);
}

void StallLatency() {
    std::printf("stall detection, blocked child, stall limit 3000 ms:\n");
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        const int code =
            xWinExec(u"/bin/sleep", u"60", u"", 0, true, 60000, nullptr, nullptr, 3000, u"");
        std::printf("  stopped after %6.0f ms (result %d; design: 3000 to ~4300 ms)\n",
                    MicrosSince(start) / 1000.0, code);
    }
}

void Sweep() {
    namespace fs = std::filesystem;
    std::string tmpl =
        std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/tolvrek-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    const std::string root = tmpl + "/qz_magick";
    fs::create_directories(root);
    // A process id that has ended: its stages are stale.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string prefix =
        root + "/" + std::to_string(dead) + "_" + std::to_string(GetTickCount64()) + "_";
    for (int i = 1; i <= 5000; ++i)
        fs::create_directory(prefix + std::to_string(i));

    TStageSweepCounts counts;
    const auto start = Clock::now();
    SweepStageRoot(FromOsPath(root), counts, 31 * 60000);
    const double ms = MicrosSince(start) / 1000.0;
    std::printf("sweep of 5000 stale stages (%s):\n", tmpl.substr(0, tmpl.rfind('/')).c_str());
    std::printf("  %.1f ms (budget 200 ms): checked %u, deleted %u, kept %u\n", ms, counts.checked,
                counts.deleted, counts.kept);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

}  // namespace

int main() {
    auto job = std::make_unique<TChildProcessJob>();
    job->SetLimitFlags(TChildProcessJob::kKillOnJobClose);
    InstallChildProcessJob(std::move(job));
    SpawnAndWait();
    StallLatency();
    Sweep();
    return 0;
}
