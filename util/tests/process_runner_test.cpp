/*
 * Tests xWinExec, which starts a program with an argument string. It takes an optional working
 * folder, a time limit, a stall limit, a cancel flag and one extra environment entry, and can
 * gather stdout and stderr into a list. The fixture installs a child-process job with
 * kill-on-close and a trace sink that collects the runner's trace lines under g_trace_lock. It
 * also points TMPDIR at a fresh folder, so leftover capture files can be counted. Separate tests
 * cover environment merging and per-process CPU time. Others run a helper program to show that
 * waited children die with their parent while unwaited ones live on.
 */
#include "util/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sys/child_process_job.h"
#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"
#include "util/command_args.h"

extern char** environ;

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::mutex g_trace_lock;
std::vector<String> g_traces;
void RecordTrace(StringView text) {
    // The vector is shared with the test bodies, which read it under the same lock.
    std::lock_guard lock(g_trace_lock);
    g_traces.emplace_back(text);
}

bool ProcessGone(pid_t pid) {
    // Gone, or a zombie waiting for a parent that does not reap.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.empty()) return true;
    // The state letter follows the command name in parentheses, and that name may itself hold ')'.
    // So the search runs from the right: in "42 (sh) Z ...", close + 2 lands on 'Z'.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls every 20 ms and returns false once ms milliseconds have passed without success.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProcessRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts with a fresh job that has kill-on-close set. The refusal test swaps in
        // its own.
        auto job = std::make_unique<TChildProcessJob>();
        job->SetLimitFlags(TChildProcessJob::kKillOnJobClose);
        InstallChildProcessJob(std::move(job));
        {
            std::lock_guard lock(g_trace_lock);
            g_traces.clear();
        }
        // The sink is cleared in TearDown so later tests record nothing.
        SetExecTraceSink(RecordTrace);
    }
    void TearDown() override { SetExecTraceSink(nullptr); }

    // Runs a shell script through the runner (the shell is the program, never implied).
    std::int32_t Sh(const std::string& script, bool wait, std::int32_t limit,
                    std::vector<String>* output = nullptr, std::int32_t stall = 0,
                    const std::atomic<bool>* cancel = nullptr, StringView env = u"",
                    StringView folder = u"") {
        // The script is quoted into a single argument after -c. The arguments go in the runner's
        // order: program, arguments, folder, 0, wait, limit, cancel, output, stall, environment.
        return xWinExec(u"/bin/sh", u"-c " + QuoteArgument(FromOsPath(script)), folder, 0, wait,
                        limit, cancel, output, stall, env);
    }

    // The files the runner left in the temporary folder.
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp.path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    // The pid file lives in work, not temp, so TempEntries sees only the runner's own files.
    std::string PidFile() const { return work.file("pid"); }
    pid_t ReadPid() const { return static_cast<pid_t>(std::stol(ReadFile(PidFile()))); }

    TempDir temp;  // the runner's temporary folder: capture files land here
    TempDir work;
    // Declared after temp so that temp exists when its path is read. The variable is restored when
    // the fixture is destroyed.
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
};

TEST_F(ProcessRunnerTest, CommandLineLimitIs32767Characters) {
    const String program = u"/bin/true";
    // The program, one space and this text together make exactly kMaxCommandLine characters.
    const String fits(kMaxCommandLine - program.size() - 1, u'x');
    std::vector<String> out;
    EXPECT_EQ(xWinExec(program, fits, u"", 0, true, 0, nullptr, &out, 0, u""), 0);

    const String too_long = fits + u"x";
    std::vector<String> untouched{u"keep"};
    try {
        // One more character throws before anything starts: the list is untouched and no capture
        // file is created.
        xWinExec(program, too_long, u"", 0, true, 0, nullptr, &untouched, 0, u"");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), u"Command line exceeds maximum allowed length.");
    }
    EXPECT_EQ(untouched, std::vector<String>{u"keep"});
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ProcessRunnerTest, ProgramAndArgumentsAreTrimmedAndSplitWithoutShell) {
    const std::string script = work.file("args.sh");
    testing::WriteFile(
        script, "#!/bin/sh\necho \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    chmod(script.c_str(), 0755);
    std::vector<String> out;
    // Blanks and control characters around the program and an empty argument text
    // give no extra argument.
    EXPECT_EQ(xWinExec(u" \t " + FromOsPath(script) + u"  \n", u"", u"", 0, true, 5000, nullptr,
                       &out, 0, u""),
              0);
    EXPECT_EQ(out, std::vector<String>{u"0"});

    // A path with quotes, blanks and trailing backslashes arrives as one argument, and
    // shell syntax is only text.
    const String tricky = u"/tmp/a \"quoted\" name\\\\";
    // This splits into five arguments: the quoted path, "$(touch", the file path with ")", ";" and
    // "x". So the script prints 5 and then five bracketed lines, six in all.
    const String args =
        QuoteArgument(tricky) + u" $(touch " + FromOsPath(work.file("pwned")) + u") ; x";
    EXPECT_EQ(xWinExec(QuoteArgument(FromOsPath(script)), args, u"", 0, true, 5000, nullptr, &out,
                       0, u""),
              0);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], u"5");
    EXPECT_EQ(out[1], u"[" + tricky + u"]");
    // The command substitution was never run, because no shell read the arguments.
    EXPECT_FALSE(std::filesystem::exists(work.file("pwned")));
}

TEST_F(ProcessRunnerTest, ExitCodesAndCapturedOutput) {
    std::vector<String> out{u"old line"};
    // The old line is replaced. stdout and stderr land in one list, in the order they were
    // written.
    EXPECT_EQ(Sh("echo out line; echo err line >&2; exit 3", true, 5000, &out), 3);
    EXPECT_EQ(out, (std::vector<String>{u"out line", u"err line"}));
    EXPECT_TRUE(TempEntries().empty()) << "capture file left behind";

    // Without a time limit too; a signal N reads as 128 + N.
    EXPECT_EQ(Sh("exit 0", true, 0), 0);
    // SIGTERM is 15, so 128 + 15 = 143.
    EXPECT_EQ(Sh("kill -TERM $$", true, 0), 128 + SIGTERM);
    // 259 mod 256 is 3.
    EXPECT_EQ(Sh("exit 259", true, 5000), 3);  // exit codes are 8 bits here
}

TEST_F(ProcessRunnerTest, UnreadableCaptureLeavesTheListAsItWas) {
    // The child removes its own capture file: there is nothing to load afterwards.
    std::vector<String> out{u"old line"};
    // stdout points at the capture file, so readlink on fd 1 gives its path for rm. The exit code
    // still comes back, and the list stays as it was.
    EXPECT_EQ(Sh("echo gone; rm -f \"$(readlink /proc/$$/fd/1)\"; exit 2", true, 5000, &out), 2);
    EXPECT_EQ(out, std::vector<String>{u"old line"});
}

TEST_F(ProcessRunnerTest, RefusedJobAssignmentStillRunsTheChild) {
    auto job = std::make_unique<TChildProcessJob>();
    job->SetLimitFlags(TChildProcessJob::kKillOnJobClose);
    // With RefuseChildren set, the job refuses children, yet the child must still run and report
    // its code.
    job->RefuseChildren();
    InstallChildProcessJob(std::move(job));
    std::vector<String> out;
    EXPECT_EQ(Sh("echo ran; exit 4", true, 5000, &out), 4);
    EXPECT_EQ(out, std::vector<String>{u"ran"});
    EXPECT_EQ(Sh("exit 6", true, 0), 6);
}

// Makes every waitid call fail with EINVAL.
int FailingWaitId(idtype_t, id_t, siginfo_t*, int) {
    errno = EINVAL;
    return -1;
}

TEST_F(ProcessRunnerTest, UnreadableStateTerminatesTheChild) {
    // SetWaitIdCall returns the previous call. That call is restored right after the run, before
    // any check, so later tests use the system one.
    const TWaitIdCall system = SetWaitIdCall(FailingWaitId);
    const std::int32_t code =
        Sh("echo $$ > " + PidFile() + "; exec sleep 30", true, 500, nullptr, 0);
    SetWaitIdCall(system);
    // An unreadable state gives kExitUnknown, and the trace shows the wait followed by
    // termination.
    EXPECT_EQ(code, kExitUnknown);
    EXPECT_TRUE(ProcessGone(ReadPid())) << "the child outlived its unreadable state";
    std::lock_guard lock(g_trace_lock);
    EXPECT_EQ(g_traces, (std::vector<String>{u"/bin/sh WaitForSingleObject 500 ms",
                                             u"TerminateProcess begin", u"TerminateProcess end"}));
}

TEST_F(ProcessRunnerTest, NoWaitReturnsAtOnceAndLeavesTheChildAlone) {
    std::vector<String> out{u"keep"};
    const auto start = Clock::now();
    // Without waiting, the runner returns 0 at once, fills no output and leaves no capture file.
    EXPECT_EQ(Sh("sleep 1; echo $$ > " + PidFile(), false, 100, &out), 0);
    EXPECT_LT(MsSince(start), 900);
    EXPECT_EQ(out, std::vector<String>{u"keep"});
    EXPECT_TRUE(TempEntries().empty());
    // The child was not stopped by the limit: it finishes its work later.
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(PidFile()).empty(); }, 5000));
}

TEST_F(ProcessRunnerTest, TimeLimitZeroWaitsAsLongAsTheChildRuns) {
    const auto start = Clock::now();
    EXPECT_EQ(Sh("sleep 0.7; exit 5", true, 0), 5);
    // A limit of 0 means no limit at all.
    EXPECT_GE(MsSince(start), 650);
}

TEST_F(ProcessRunnerTest, SleeperPastTheLimitIsTerminatedWith259) {
    const auto start = Clock::now();
    // Past the 500 ms limit, the runner ends the child and returns kExitStillActive. The 450 ms
    // lower bound leaves room for clock granularity.
    EXPECT_EQ(Sh("echo $$ > " + PidFile() + "; exec sleep 30", true, 500), kExitStillActive);
    EXPECT_GE(MsSince(start), 450);
    EXPECT_LT(MsSince(start), 3000);
    const pid_t pid = ReadPid();
    EXPECT_TRUE(ProcessGone(pid));
    std::lock_guard lock(g_trace_lock);
    EXPECT_EQ(g_traces, (std::vector<String>{u"/bin/sh WaitForSingleObject 500 ms",
                                             u"TerminateProcess begin", u"TerminateProcess end"}));
}

TEST_F(ProcessRunnerTest, TerminationTakesTheWholeProcessGroup) {
    // The grandchild runs in the child's group and goes with it.
    const std::string script = "sleep 30 & echo $! > " + PidFile() + "; wait";
    EXPECT_EQ(Sh(script, true, 500), kExitStillActive);
    const pid_t grandchild = ReadPid();
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }, 3000));
}

TEST_F(ProcessRunnerTest, BusyChildIsNeverStalled) {
    // About two seconds of pure computation, sampled twice with a 1000 ms stall limit.
    const std::string script =
        "i=0; end=$(( $(date +%s) + 2 )); while [ $i -ge 0 ]; do i=$((i+1)); "
        "if [ $((i % 20000)) -eq 0 ] && [ $(date +%s) -ge $end ]; then exit 7; fi; done";
    // The loop keeps using CPU time, so each 1000 ms sample sees progress. The script exits 7
    // after about two seconds, and no "stalled" trace may appear.
    EXPECT_EQ(Sh(script, true, 20000, nullptr, 1000), 7);
    std::lock_guard lock(g_trace_lock);
    for (const String& t : g_traces)
        EXPECT_EQ(t.find(u"stalled"), String::npos);
}

TEST_F(ProcessRunnerTest, BlockedChildIsStalledAfterTheStallLimit) {
    const auto start = Clock::now();
    // sleep uses no CPU, so the 3000 ms stall limit ends it well before the 20000 ms time limit.
    EXPECT_EQ(Sh("exec sleep 30", true, 20000, nullptr, 3000), kExitStillActive);
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, 3000);
    EXPECT_LT(elapsed, 5500);  // at most about 4.3 s, plus room for a loaded machine
    std::lock_guard lock(g_trace_lock);
    EXPECT_NE(std::find(g_traces.begin(), g_traces.end(),
                        u"/bin/sh stalled: no CPU time for 3000 ms, terminating"),
              g_traces.end());
}

TEST_F(ProcessRunnerTest, CancelFlagEndsTheWaitAndTheChild) {
    // The flag is set 300 ms in. The runner must see it and return within a second.
    std::atomic<bool> cancel{false};
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled_at = Clock::now();
        cancel = true;
    });
    EXPECT_EQ(Sh("echo $$ > " + PidFile() + "; exec sleep 30", true, 20000, nullptr, 0, &cancel),
              kExitStillActive);
    canceller.join();
    EXPECT_LT(MsSince(cancelled_at), 1000);
    EXPECT_TRUE(ProcessGone(ReadPid()));
}

TEST_F(ProcessRunnerTest, ExtraEntryReplacesTheVariableInAnyLetterCase) {
    // The lowercase variable is inherited, and an uppercase entry of the same name must replace it
    // rather than appear beside it.
    ScopedEnv old("magick_tmpdir", "/old/place");
    ScopedEnv probe("TOLVREK_RUNNER_PROBE", "inherited");
    std::vector<String> out;
    EXPECT_EQ(Sh("env", true, 5000, &out, 0, nullptr, u"MAGICK_TMPDIR=/new/place"), 0);
    auto has = [&](const String& line) {
        return std::find(out.begin(), out.end(), line) != out.end();
    };
    EXPECT_TRUE(has(u"MAGICK_TMPDIR=/new/place"));
    EXPECT_FALSE(has(u"magick_tmpdir=/old/place"));
    EXPECT_TRUE(has(u"TOLVREK_RUNNER_PROBE=inherited"));

    // A malformed entry is ignored: the child inherits the environment unchanged.
    for (const char16_t* bad : {u"=X=1", u"NOEQUALS"}) {
        EXPECT_EQ(Sh("env", true, 5000, &out, 0, nullptr, bad), 0);
        EXPECT_TRUE(has(u"magick_tmpdir=/old/place"));
        EXPECT_FALSE(has(u"X=1"));
        EXPECT_FALSE(has(u"NOEQUALS"));
    }
}

TEST(MergeEnvironment, PlacesEntriesWhereTheirNamesSort) {
    // The current entries come as a nullptr-terminated list. The leading "=C:" entry stays first.
    const char* current[] = {"=C:=C:\\x", "ALPHA=1", "Magick_TmpDir=old", "ZULU=3", nullptr};
    using namespace std::string_literals;
    // MAGICK_TMPDIR takes the place of Magick_TmpDir, since names compare without case. BETA lands
    // between ALPHA and it, and the block ends with two NULs.
    EXPECT_EQ(MergeEnvironmentBlock({"MAGICK_TMPDIR=/s", "BETA=2"}, current),
              "=C:=C:\\x\0ALPHA=1\0BETA=2\0MAGICK_TMPDIR=/s\0ZULU=3\0\0"s);
    // An entry goes before the first current name it sorts before, or last.
    EXPECT_EQ(MergeEnvironmentBlock({"zz=2", "YY=1"}, current),
              "=C:=C:\\x\0ALPHA=1\0Magick_TmpDir=old\0YY=1\0ZULU=3\0zz=2\0\0"s);
    // One malformed entry makes the whole result empty, and so does a missing current list.
    EXPECT_EQ(MergeEnvironmentBlock({"GOOD=1", "=bad"}, current), "");
    EXPECT_EQ(MergeEnvironmentBlock({"noequals"}, current), "");
    EXPECT_EQ(MergeEnvironmentBlock({"A=1"}, nullptr), "");
    EXPECT_EQ(MergeEnvironment({u"BAD"}), u"");
    const String block = MergeEnvironment({u"TOLVREK_MERGED=yes"});
    // 19 is the 18 characters of the entry plus its NUL.
    EXPECT_NE(block.find(String(u"TOLVREK_MERGED=yes\0", 19)), String::npos);
    EXPECT_EQ(block.substr(block.size() - 2), String(u"\0\0", 2));
}

TEST_F(ProcessRunnerTest, WorkingFolderAndStartFailures) {
    std::vector<String> out;
    // The folder argument sets the child's working folder.
    EXPECT_EQ(Sh("pwd", true, 5000, &out, 0, nullptr, u"", work.upath()), 0);
    EXPECT_EQ(out, std::vector<String>{work.upath()});

    struct Case {
        String program;
        String folder;
        int code;
    };
    // Each case gives the errno expected from the start: ENOENT for a missing program or folder,
    // and EACCES for a folder used as a program.
    const Case failures[] = {
        {work.ufile("missing-program"), u"", ENOENT},
        {u"no-such-program-on-path", u"", ENOENT},
        {work.upath(), u"", EACCES},  // a folder is no program
        {u"/bin/true", work.ufile("missing-folder"), ENOENT},
    };
    for (const Case& c : failures) {
        try {
            xWinExec(c.program, u"", c.folder, 0, true, 1000, nullptr, &out, 0, u"");
            ADD_FAILURE() << Utf16ToUtf8(c.program);
        } catch (const EOSError& e) {
            EXPECT_EQ(e.error_code(), c.code) << Utf16ToUtf8(c.program);
            // The message begins "System Error.  Code: N." followed by CR LF.
            EXPECT_EQ(e.message().rfind(u"System Error.  Code: " + IntToStr(c.code) + u".\r\n", 0),
                      0u);
        }
    }
    // No failed start may leave a capture file.
    EXPECT_TRUE(TempEntries().empty()) << "capture file left after a failed start";
}

TEST(ProcessCpuTime, OwnTimeGrowsAndMissingProcessIsMinusOne) {
    const std::int64_t before = ProcessCpuTime(getpid());
    ASSERT_GE(before, 0);
    // volatile keeps the busy loop from being optimized away, so about 60 ms of CPU time is really
    // used.
    volatile std::uint64_t x = 0;
    const auto start = Clock::now();
    while (MsSince(start) < 60)
        x = x + 1;
    EXPECT_GT(ProcessCpuTime(getpid()), before);
    // 0x7ffffff0 is far above any pid Linux hands out, so the process is missing and -1 comes
    // back.
    EXPECT_EQ(ProcessCpuTime(0x7ffffff0), -1);
}

// The helper program sits beside this test program.
std::string Helper() {
    // /proc/self/exe gives this test program's path.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "runner_helper";
}

TEST_F(ProcessRunnerTest, WaitedChildDiesWithTheProgram) {
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // The helper runs in "wait" mode and writes its child's pid. _exit(99) ends the fork at
        // once if the exec fails.
        execl(Helper().c_str(), "runner_helper", "wait", PidFile().c_str(), nullptr);
        _exit(99);
    }
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(PidFile()).empty(); }, 5000));
    const pid_t child = ReadPid();
    EXPECT_FALSE(ProcessGone(child));
    // SIGKILL gives the helper no chance to clean up, yet its waited child is expected to go with
    // it.
    kill(helper, SIGKILL);
    int status = 0;
    waitpid(helper, &status, 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(child); }, 3000))
        << "child outlived the program";
    // Kills the child in case it survived, so it does not outlive the test run.
    if (!ProcessGone(child)) kill(child, SIGKILL);
}

TEST_F(ProcessRunnerTest, UnwaitedChildOutlivesTheProgram) {
    const std::string marker = work.file("marker");
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // In "nowait" mode the helper exits with 0 before the marker exists. The marker reads
        // "done\n" later, written by the child that lived on.
        execl(Helper().c_str(), "runner_helper", "nowait", marker.c_str(), nullptr);
        _exit(99);
    }
    int status = 0;
    waitpid(helper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(marker) == "done\n"; }, 5000));
}

}  // namespace
}  // namespace tolvrek
