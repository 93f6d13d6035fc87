#include "util/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/sys/child_process_job.h"
#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "util/command_args.h"
#include "util/console.h"
#include "util/file_util.h"

extern char** environ;

namespace tolvrek {
namespace {

std::atomic<TExecTraceSink> g_trace_sink{nullptr};
std::atomic<TWaitIdCall> g_waitid{nullptr};

void Trace(StringView text) {
    if (TExecTraceSink sink = g_trace_sink.load()) sink(text);
}

// ---- environment ---------------------------------------------------------------

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares names with the letters a to z folded, as the system sorts its block.
int CompareNames(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = UpperAscii(a[i]), y = UpperAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The name of a current entry: text before the first "=" at or after its second
// character, so that a name beginning with "=" keeps it.
std::string_view CurrentName(std::string_view entry) {
    const size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// ---- child processes -------------------------------------------------------------

// A waited child has one owner; whatever path leaves the runner, the child is reaped
// (or handed to a reaper thread) so that it never lingers as a zombie.
void ReapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child stays a zombie until the program ends.
    }
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitUnknown;
}

class Child {
  public:
    Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    ~Child() {
        if (pidfd_ >= 0) close(pidfd_);
        if (!reaped_) ReapInBackground(pid_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits up to timeout_ms for the child to end; true when it has ended.
    bool WaitFor(std::int64_t timeout_ms) {
        if (reaped_) return true;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                const int r =
                    poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
                if (r > 0) return true;
                if (r == 0) return false;
                if (errno != EINTR) break;
            }
        }
        // Without a process descriptor: look every few milliseconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (HasEnded()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Waits without limit and returns the exit code.
    std::int32_t WaitForever() {
        if (reaped_) return code_;
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r != pid_) return kExitUnknown;
        reaped_ = true;
        code_ = ExitCodeOf(status);
        return code_;
    }

    // The exit code, kExitStillActive while running, kExitUnknown when unreadable.
    std::int32_t ExitCode() {
        if (reaped_) return code_;
        if (!HasEnded()) return errno_ == 0 ? kExitStillActive : kExitUnknown;
        return WaitForever();
    }

    // Kills the child and its process group, then waits up to 3 s for it to end.
    void Terminate() {
        if (reaped_) return;
        if (own_group_) kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        if (WaitFor(3000)) WaitForever();
    }

  private:
    bool HasEnded() {
        siginfo_t info{};
        errno_ = 0;
        const TWaitIdCall call = g_waitid.load();
        if ((call != nullptr ? call : &waitid)(P_PID, static_cast<id_t>(pid_), &info,
                                               WEXITED | WNOHANG | WNOWAIT) != 0) {
            errno_ = errno;
            return false;
        }
        return info.si_pid == pid_;
    }

    pid_t pid_;
    bool own_group_;
    int pidfd_ = -1;
    bool reaped_ = false;
    std::int32_t code_ = kExitUnknown;
    int errno_ = 0;
};

// Finds the file to execute the way a shell-less start does: a name with a "/" as
// given, otherwise the first executable file of that name along PATH.
std::string ResolveProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

struct SpawnRequest {
    std::string exec_path;
    std::vector<std::string> args;
    std::string env_block;  // empty: inherit
    std::string folder;     // empty: the current folder
    int capture_fd = -1;
    const TChildProcessJob* job = nullptr;
};

std::vector<char*> PointersTo(std::vector<std::string>& items) {
    std::vector<char*> ptrs;
    ptrs.reserve(items.size() + 1);
    for (auto& s : items)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

// What the child needs between fork and exec, prepared by the program beforehand.
struct ChildSetup {
    const char* exec_path;
    char** argv;
    char** envp;
    const char* folder;  // nullptr: the current folder
    int capture_fd;
    const TChildProcessJob* job;
    pid_t parent;
    sigset_t mask;  // the program's signal mask, restored for the child
    volatile int error;
};

// Runs in the child after vfork: system calls only, then exec or _exit.
[[noreturn]] void RunChild(ChildSetup* s) {
    // A job that refuses the child is ignored: the child runs outside it.
    if (s->job != nullptr) s->job->PrepareChild(s->parent);
    if (s->capture_fd >= 0 && (dup2(s->capture_fd, 1) < 0 || dup2(s->capture_fd, 2) < 0)) {
        s->error = errno;
        _exit(127);
    }
    if (s->folder != nullptr && chdir(s->folder) != 0) {
        s->error = errno;
        _exit(127);
    }
    // Only the standard handles pass to the child.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    sigprocmask(SIG_SETMASK, &s->mask, nullptr);
    execve(s->exec_path, s->argv, s->envp);
    s->error = errno;
    _exit(127);
}

// Starts the child and returns its id, or raises the system's error. vfork keeps the
// start as cheap as posix_spawn while still letting the child join the job before
// exec. Every signal is blocked meanwhile so that no handler runs in the child.
pid_t Spawn(SpawnRequest& req) {
    std::vector<char*> argv = PointersTo(req.args);
    std::vector<char*> envp;
    std::vector<std::string> env_items;
    if (!req.env_block.empty()) {
        std::string_view block = req.env_block;
        while (!block.empty() && block.front() != '\0') {
            const size_t end = block.find('\0');
            env_items.emplace_back(block.substr(0, end));
            block.remove_prefix(end + 1);
        }
        envp = PointersTo(env_items);
    }
    ChildSetup setup{};
    setup.exec_path = req.exec_path.c_str();
    setup.argv = argv.data();
    setup.envp = req.env_block.empty() ? environ : envp.data();
    setup.folder = req.folder.empty() ? nullptr : req.folder.c_str();
    setup.capture_fd = req.capture_fd;
    setup.job = req.job;
    setup.parent = getpid();
    setup.error = 0;

    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &setup.mask);
    const pid_t pid = vfork();
    if (pid == 0) RunChild(&setup);
    const int spawn_errno = errno;
    pthread_sigmask(SIG_SETMASK, &setup.mask, nullptr);
    if (pid < 0) throw EOSError(spawn_errno);
    if (setup.error != 0) {
        const int err = setup.error;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw EOSError(err);
    }
    return pid;
}

// ---- capture --------------------------------------------------------------------

}  // namespace

std::vector<String> SplitTextLines(StringView text) {
    std::vector<String> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

String DecodeCapture(const Bytes& bytes) {
    auto starts = [&](std::initializer_list<std::uint8_t> bom) {
        return bytes.size() >= bom.size() && std::equal(bom.begin(), bom.end(), bytes.begin());
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return Utf8ToUtf16(
            std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) {
        const bool little = bytes[0] == 0xFF;
        String text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(little ? bytes[i] | (bytes[i + 1] << 8)
                                                 : (bytes[i] << 8) | bytes[i + 1]);
        return text;
    }
    return FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class CaptureFile {
  public:
    CaptureFile() = default;
    ~CaptureFile() {
        CloseHandle();
        if (!name_.empty()) unlink(OsPath(name_).c_str());
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Names and creates the file; false (and no capture) when that fails.
    bool Create() {
        try {
            name_ = UniqueTempName(u".stderr");
        } catch (const EAbort&) {
            throw;
        } catch (...) {
            name_.clear();
            return false;
        }
        fd_ = open(OsPath(name_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            name_.clear();
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    const String& name() const { return name_; }
    void CloseHandle() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // The list is replaced only once the file has been read: a capture that cannot
    // be read leaves the list as it was.
    void LoadInto(std::vector<String>& lines) const {
        try {
            lines = SplitTextLines(ReadTextFile(name_));
        } catch (const EAbort&) {
            throw;
        } catch (...) {
        }
    }

  private:
    String name_;
    int fd_ = -1;
};

bool HasNul(const std::vector<String>& items) {
    for (const String& s : items)
        if (s.find(u'\0') != String::npos) return true;
    return false;
}

}  // namespace

String ReadTextFile(StringView file_name) {
    // Opened first so that a missing or unreadable file raises.
    OpenNoAtime(file_name);
    return DecodeCapture(ReadFileBytes(file_name));
}

TExecTraceSink SetExecTraceSink(TExecTraceSink sink) {
    return g_trace_sink.exchange(sink);
}

TWaitIdCall SetWaitIdCall(TWaitIdCall call) {
    return g_waitid.exchange(call);
}

std::string MergeEnvironmentBlock(const std::vector<std::string>& extra,
                                  const char* const* current) {
    struct Entry {
        std::string_view name;
        std::string_view text;
        bool emitted = false;
    };
    std::vector<Entry> entries;
    for (const std::string& e : extra) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0) return {};
        entries.push_back({std::string_view(e).substr(0, eq), e});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return CompareNames(a.name, b.name) < 0;
    });
    if (current == nullptr) return {};

    std::string block;
    for (const char* const* p = current; *p != nullptr; ++p) {
        const std::string_view entry = *p;
        const std::string_view name = CurrentName(entry);
        const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return CompareNames(e.name, name) == 0;
        });
        if (replaced) continue;
        for (Entry& e : entries) {
            if (!e.emitted && CompareNames(e.name, name) < 0) {
                block.append(e.text).push_back('\0');
                e.emitted = true;
            }
        }
        block.append(entry).push_back('\0');
    }
    for (Entry& e : entries)
        if (!e.emitted) block.append(e.text).push_back('\0');
    block.push_back('\0');
    return block;
}

String MergeEnvironment(const std::vector<String>& extra) {
    std::vector<std::string> bytes;
    bytes.reserve(extra.size());
    for (const String& e : extra)
        bytes.push_back(Utf16ToUtf8(e));
    return Utf8ToUtf16(MergeEnvironmentBlock(bytes, environ));
}

std::int64_t ProcessCpuTime(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const size_t close = stat.rfind(')');
    if (!in.good() && !in.eof()) return -1;
    if (close == std::string::npos) return -1;
    const char* p = stat.c_str() + close + 1;
    // Fields 3 to 13, then utime (14) and stime (15).
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == '\0') return -1;
        char* end = nullptr;
        if (field >= 14) {
            const unsigned long long v = std::strtoull(p, &end, 10);
            if (end == p) return -1;
            (field == 14 ? utime : stime) = v;
            p = end;
        } else {
            while (*p != ' ' && *p != '\0')
                ++p;
        }
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return -1;
    return static_cast<std::int64_t>((utime + stime) *
                                     (10000000ULL / static_cast<unsigned long long>(hz)));
}

std::int32_t xWinExec(StringView program, StringView arguments, StringView working_folder,
                      std::uint16_t show, bool wait, std::int32_t time_limit,
                      const std::atomic<bool>* cancel, std::vector<String>* output,
                      std::int32_t stall_limit, StringView extra_env) {
    (void)show;  // there are no windows to show or hide
    const String command_line = Trim(Trim(program) + u" " + String(arguments));
    ConsoleLog(u"xWinExec: " + command_line, false);
    if (command_line.size() > kMaxCommandLine)
        throw Exception(u"Command line exceeds maximum allowed length.");

    SpawnRequest req;
    std::vector<String> args = SplitCommandLine(command_line);
    // A NUL cannot travel in an argument: such a line is refused before anything starts.
    if (args.empty() || HasNul(args) || working_folder.find(u'\0') != StringView::npos ||
        extra_env.find(u'\0') != StringView::npos)
        throw EOSError(args.empty() ? ENOENT : EINVAL);
    for (const String& a : args)
        req.args.push_back(OsPath(a));  // file names keep bytes that are not UTF-8
    req.exec_path = ResolveProgram(req.args[0]);
    req.folder = working_folder.empty() ? std::string() : OsPath(working_folder);

    CaptureFile capture;
    const bool capturing = wait && output != nullptr && capture.Create();
    if (capturing) req.capture_fd = capture.fd();
    if (!extra_env.empty())
        req.env_block = MergeEnvironmentBlock({Utf16ToUtf8(extra_env)}, environ);
    if (wait) req.job = ChildProcessJob();

    if (req.exec_path.empty()) throw EOSError(ENOENT);
    const pid_t pid = Spawn(req);  // on failure the capture file goes with `capture`
    capture.CloseHandle();

    if (!wait) {
        ReapInBackground(pid);
        return 0;
    }

    Child child(pid, req.job != nullptr &&
                         (req.job->limit_flags() & TChildProcessJob::kKillOnJobClose) != 0);
    std::int32_t code;
    if (time_limit <= 0) {
        code = child.WaitForever();
    } else {
        Trace(String(program) + u" WaitForSingleObject " + IntToStr(time_limit) + u" ms");
        if (cancel != nullptr || stall_limit > 0) {
            const std::uint64_t start = GetTickCount64();
            const std::uint64_t deadline = start + static_cast<std::uint64_t>(time_limit);
            std::uint64_t last_sample = start, last_progress = start;
            // Sampled once at the start, so that a child blocked from the outset is
            // stopped within stall limit + one sampling period of its last CPU use.
            std::int64_t last_cpu = stall_limit > 0 ? ProcessCpuTime(pid) : -1;
            bool stalled = false;
            for (;;) {
                const bool ended = child.WaitFor(250);
                const std::uint64_t now = GetTickCount64();
                if (!ended && stall_limit > 0 && now - last_sample >= 1000) {
                    last_sample = now;
                    const std::int64_t cpu = ProcessCpuTime(pid);
                    if (cpu < 0) {
                        last_progress = last_sample;
                    } else if (cpu != last_cpu) {
                        last_cpu = cpu;
                        last_progress = last_sample;
                    } else if (last_sample - last_progress >
                               static_cast<std::uint64_t>(stall_limit)) {
                        stalled = true;
                    }
                }
                if (ended || GetTickCount64() >= deadline || stalled ||
                    (cancel != nullptr && cancel->load()))
                    break;
            }
            if (stalled)
                Trace(String(program) + u" stalled: no CPU time for " + IntToStr(stall_limit) +
                      u" ms, terminating");
        } else {
            child.WaitFor(time_limit);
        }
        code = child.ExitCode();
        Trace(u"TerminateProcess begin");
        // A child whose state cannot be read may still run: it goes too.
        if (code == kExitStillActive || code == kExitUnknown) child.Terminate();
        Trace(u"TerminateProcess end");
    }
    if (capturing) capture.LoadInto(*output);
    return code;
}

}  // namespace tolvrek
