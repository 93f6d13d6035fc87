/*
 * Creates, deletes and sweeps private per-thread folders under the temporary folder's qz_magick
 * root. OpenTempStage makes a pid_tick_counter folder, records it in the shared list and makes it
 * the thread's current stage. CloseTempStage restores the previous stage and deletes the folder by
 * descriptor-relative walks that never follow links. SweepTempStages throttles per process and,
 * through a stamp file's modification time, across processes; then SweepStageRoot deletes aged
 * folders whose owner is gone. One mutex guards the list, the sweep tick and the running flag that
 * start and stop set.
 */
#include "runtime/temp_stages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/sys/process_info.h"
#include "platform/sys/share_lock.h"
#include "runtime/switches.h"
#include "util/file_util.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

constexpr char16_t kStampName[] = u"qz_magick_sweep.stamp";
constexpr std::uint64_t kProcessSweepInterval = 600000;         // ms, ten minutes
constexpr std::int64_t kMachineSweepInterval = 1200000000;      // 100 ns, two minutes
constexpr std::int64_t kMinimumAgeMs = 30 * 60000;              // 30 minutes
constexpr std::int64_t kMinimumAgeFileTime = 30 * 600000000LL;  // the same in 100 ns
// A longer temporary path makes TempStageRoot return empty, which disables both stages and sweeps.
constexpr std::size_t kMaxTempFolderLength = 260;

struct StageState {
    std::mutex lock;
    std::vector<String> dirs;  // TMagickDirList
    std::uint64_t last_sweep_tick = 0;
    bool running = false;  // between the start and the stop duty
};

// The state outlives every thread: a bridge request still inside Open, Close or a
// sweep when the stop duty runs holds it, so it is never freed. The stop duty only
// marks the module stopped; from then on no stage is made and no sweep runs.
StageState& State() {
    static StageState* const state = new StageState;
    return *state;
}
// Process-wide, so two stages opened within one tick still get distinct names.
std::atomic<std::uint64_t> g_stage_counter{0};
thread_local String t_current_stage;

String WithoutDelimiter(StringView path) {
    return RemovePathDelimiter(path);
}

struct Candidate {
    String name;
    std::int64_t pid;
    std::int64_t creation_time;
};

// The owner of a stage is alive when a process with its id runs that was created no
// later than the folder; a process created after it carries a reused id.
bool OwnerAlive(std::int64_t pid, std::int64_t folder_creation) {
    const ProcessState p = QueryProcess(pid);
    if (!p.running) return false;
    // A negative creation time is taken as unknown, and the owner then counts as alive, so the
    // stage is kept.
    if (p.creation_time < 0) return true;
    return p.creation_time <= folder_creation;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

String TempStageRoot() {
    const String temp = TempFolderPath();
    if (temp.empty() || temp.size() > kMaxTempFolderLength) return {};
    return AddPathDelimiter(temp) + u"qz_magick/";
}

bool ParseStageName(StringView name, TStageName& out) {
    std::int64_t numbers[3] = {};
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= name.size() || name[i] != u'_') return false;
            ++i;
        }
        size_t digits = 0;
        std::uint64_t value = 0;
        while (i < name.size() && IsDigit(name[i])) {
            if (++digits > 20) return false;
            value = value * 10 + static_cast<std::uint64_t>(name[i] - u'0');
            ++i;
        }
        if (digits == 0) return false;
        numbers[part] = static_cast<std::int64_t>(value);
    }
    if (i != name.size()) return false;
    // Only the pid is range-checked. Tick and counter may be any parsed value, including negative
    // ones, which SweepStageRoot treats as old.
    if (numbers[0] < 1 || numbers[0] > 4294967295LL) return false;
    out = {numbers[0], numbers[1], numbers[2]};
    return true;
}

namespace {

// Deletes the folder `name` inside the open folder parent_fd. Every step goes through
// descriptors opened without following links, so a folder swapped for a link while
// the walk runs is not entered either.
bool DeleteTreeAt(int parent_fd, const std::string& name, int depth) {
    // With O_NOFOLLOW the open fails on a link, so the walk returns false instead of entering the
    // link's target.
    const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    std::vector<std::string> files, subfolders;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // Never entered. A link to a folder stands for a junction and stays.
            struct stat target {};
            // Dangling links and links to non-folders are unlinked. A link to a folder stays, so
            // the folder's rmdir below fails and the call returns false.
            if (fstatat(fd, n.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode))
                files.push_back(n);
        } else if (S_ISDIR(st.st_mode)) {
            // At depth 0 subfolders are left in place, so a folder holding any subfolder at that
            // level is not removed.
            if (depth > 0) subfolders.push_back(n);
        } else {
            files.push_back(n);
        }
    }
    // Unlink results are ignored; a file that stays makes the final rmdir fail.
    for (const std::string& f : files)
        unlinkat(fd, f.c_str(), 0);
    for (const std::string& sub : subfolders)
        DeleteTreeAt(fd, sub, depth - 1);
    closedir(d);  // closes fd
    return unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

// Splits the path into parent and last name and removes the name relative to the opened parent.
// For example, "/tmp/qz_magick/42_900_1/" loses its delimiter and gives parent "/tmp/qz_magick"
// and name "42_900_1". A path without a slash uses "." as its parent.
bool DeleteStageTree(StringView folder, int depth) {
    const std::string dir = OsPath(WithoutDelimiter(folder));
    const size_t slash = dir.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return false;
    const bool removed = DeleteTreeAt(parent_fd, name, depth);
    close(parent_fd);
    return removed;
}

String OpenTempStage() {
    // The previous stage is returned on every path, so the caller can always pair it with
    // CloseTempStage.
    const String previous = t_current_stage;
    if (SwitchOn(kNoMagickTempDir)) return previous;
    try {
        String stage;
        StageState& state = State();
        bool running;
        {
            std::lock_guard lock(state.lock);
            running = state.running;
        }
        const String root = running ? TempStageRoot() : String();
        if (!root.empty()) {
            const std::string os_root = OsPath(WithoutDelimiter(root));
            // The shared root is requested with mode 0777 so that other processes can create
            // stages in it. EEXIST is accepted because other threads and processes make the same
            // root.
            if (mkdir(os_root.c_str(), 0777) == 0 || errno == EEXIST) {
                const std::uint64_t counter = ++g_stage_counter;
                // For example, pid 4242, tick 987654 and counter 3 give "4242_987654_3", the form
                // ParseStageName accepts when sweeping.
                const String folder = root + IntToStr(getpid()) + u"_" +
                                      IntToStr(static_cast<std::int64_t>(GetTickCount64())) + u"_" +
                                      IntToStr(static_cast<std::int64_t>(counter));
                // Mode 0700 keeps the stage private. If mkdir fails, stage stays empty and the
                // thread gets no current stage.
                if (mkdir(OsPath(folder).c_str(), 0700) == 0) {
                    std::unique_lock lock(state.lock);
                    // Rechecked under the lock because the stop duty may have run since the first
                    // read.
                    if (state.running) {
                        stage = folder + u"/";
                        state.dirs.push_back(stage);
                    } else {
                        // Stopped meanwhile: nobody would delete it later.
                        lock.unlock();
                        rmdir(OsPath(folder).c_str());
                    }
                }
            }
        }
        t_current_stage = stage;
    } catch (const EAbort&) {
        t_current_stage = previous;
        throw;
    } catch (...) {
        t_current_stage = previous;
    }
    return previous;
}

void CloseTempStage(StringView previous) {
    const String taken = t_current_stage;
    // The previous stage is made current before deleting, so it is restored even if the deletion
    // throws.
    t_current_stage = String(previous);
    // Taken equals previous when OpenTempStage made nothing because the switch was on. It is empty
    // when no folder could be made.
    if (taken.empty() || SameTextAscii(taken, previous)) return;
    try {
        DeleteStageTree(taken, 2);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
    }
    StageState& state = State();
    std::lock_guard lock(state.lock);
    // The entry leaves the list whether or not the deletion succeeded, so the stop duty no longer
    // retries it.
    std::erase_if(state.dirs, [&](const String& d) { return SameTextAscii(d, taken); });
}

String CurrentTempStage() {
    return t_current_stage;
}

String TempStageEnvEntry() {
    if (t_current_stage.empty()) return {};
    return u"MAGICK_TMPDIR=" + WithoutDelimiter(t_current_stage);
}

void SweepStageRoot(StringView root, TStageSweepCounts& counts, std::int64_t clock_shift_ms,
                    const std::function<std::uint64_t()>& budget_clock) {
    // Budget time and age time come from separate clocks, so tests can exhaust the budget without
    // changing ages.
    const auto ticks = [&] { return budget_clock ? budget_clock() : GetTickCount64(); };
    const std::uint64_t deadline = ticks() + kSweepBudgetMs;
    const std::int64_t now_tick = static_cast<std::int64_t>(GetTickCount64()) + clock_shift_ms;
    // File times are in 100 ns units, so clock_shift_ms * 10000 shifts now. A folder born or
    // written within the last 30 minutes is skipped.
    const std::int64_t age_limit =
        SystemTimeAsFileTime() + clock_shift_ms * 10000 - kMinimumAgeFileTime;
    const String dir = WithoutDelimiter(root);

    std::vector<Candidate> candidates;
    if (DIR* d = opendir(OsPath(dir).c_str())) {
        while (candidates.size() < kMaxSweepCandidates && ticks() <= deadline) {
            const dirent* e = readdir(d);
            if (e == nullptr) break;
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            const String name = FromOsPath(e->d_name);
            TStageName parsed;
            if (!ParseStageName(name, parsed)) continue;
            const auto st = StatFile(dir + u"/" + name, false);
            if (!st || !st->is_directory || st->is_symlink || st->read_only) continue;
            if (st->birth_time >= age_limit || st->write_time >= age_limit) continue;
            // A tick from the future or a negative one dates from before a restart.
            const bool old_tick = parsed.tick < 0 || parsed.tick > now_tick ||
                                  now_tick - parsed.tick >= kMinimumAgeMs;
            // For example, now_tick 5,000,000 and name tick 3,100,000 differ by 1,900,000 ms,
            // which is at least 30 minutes, so the folder qualifies. A name tick of 6,000,000 lies
            // in the future and qualifies too.
            if (!old_tick) continue;
            candidates.push_back({name, parsed.pid, st->birth_time});
        }
        closedir(d);
    }

    for (size_t i = 0; i < candidates.size(); ++i) {
        if (ticks() > deadline) {
            // Candidates not reached before the deadline count as kept, so every candidate ends in
            // either deleted or kept.
            counts.kept += static_cast<std::uint32_t>(candidates.size() - i);
            break;
        }
        ++counts.checked;
        const Candidate& c = candidates[i];
        if (OwnerAlive(c.pid, c.creation_time)) {
            ++counts.kept;
        } else if (DeleteStageTree(dir + u"/" + c.name, 2)) {
            ++counts.deleted;
        } else {
            ++counts.kept;
        }
    }
}

bool SweepTempStages(TStageSweepCounts& counts) {
    counts = {};
    bool swept = false;
    try {
        if (SwitchOn(kNoMagickTempDir)) return false;
        const String root = TempStageRoot();
        if (root.empty() || !DirectoryExists(WithoutDelimiter(root))) return false;

        StageState& state = State();
        std::lock_guard lock(state.lock);
        // The lock stays held through the whole sweep. A stop waits for it, and OpenTempStage and
        // CloseTempStage wait for their list updates meanwhile.
        if (!state.running) return false;
        const std::uint64_t now_tick = GetTickCount64();
        // Ten minutes must pass since this process's last sweep; a zero tick means there has been
        // none yet in this run.
        if (state.last_sweep_tick != 0 && now_tick - state.last_sweep_tick < kProcessSweepInterval)
            return false;
        const String stamp_path = root + kStampName;
        // Checked before TryExclusive, so a stamp that did not exist beforehand skips the
        // two-minute age test below.
        const bool existed = PathExists(stamp_path);
        // "No sharing": another process sweeping right now holds the stamp.
        ShareLock stamp = ShareLock::TryExclusive(stamp_path, true);
        if (!stamp.held()) return false;
        const std::int64_t now = SystemTimeAsFileTime();
        struct stat st {};
        if (existed && fstat(stamp.fd(), &st) == 0 &&
            UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) + kMachineSweepInterval > now)
            return false;
        // Only the modification time is set to now. This marks the sweep for other processes
        // before any deletion starts.
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        futimens(stamp.fd(), times);
        state.last_sweep_tick = now_tick;
        SweepStageRoot(root, counts);
        swept = true;
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // A sweep never fails its caller.
    }
    return swept;
}

std::vector<String> OwnedTempStages() {
    StageState& state = State();
    std::lock_guard lock(state.lock);
    return state.dirs;
}

void StartTempStageSweep() {
    StageState& state = State();
    std::lock_guard lock(state.lock);
    state.dirs.clear();
    state.last_sweep_tick = 0;
    state.running = true;
}

void StopTempStageSweep() {
    StageState& state = State();
    std::vector<String> dirs;
    {
        std::lock_guard lock(state.lock);
        // The list is swapped out and the flag cleared under the lock; the deletions then run
        // unlocked so they do not block other threads.
        dirs.swap(state.dirs);
        state.running = false;
    }
    for (const String& d : dirs) {
        try {
            DeleteStageTree(d, 2);
        } catch (...) {
            // Stop duties never raise.
        }
    }
}

}  // namespace tolvrek
