/*
 * Tests per-thread temporary stage folders under TMPDIR/qz_magick/, named pid_tick_counter.
 * OpenTempStage creates a stage, makes it the thread's current stage and returns the previous one.
 * CloseTempStage deletes the current stage and restores the stage it is given. Every open stage is
 * also listed in OwnedTempStages, which StopTempStageSweep empties by deleting each stage.
 * SweepTempStages is throttled per process and by a shared stamp file. It calls SweepStageRoot,
 * which deletes old stages whose owner has gone, within a candidate limit and a time budget.
 */
#include "runtime/temp_stages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sys/clock.h"
#include "platform/sys/file_status.h"
#include "platform/sys/share_lock.h"
#include "platform/testing/temp_dir.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Given as the clock offset to SweepStageRoot, this makes stages created just now count as older
// than 30 minutes.
constexpr std::int64_t k31Minutes = 31 * 60000;

// A process id that has just ended.
pid_t DeadPid() {
    // The child exits at once and is reaped, so the returned pid names no live process.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Gives the current tick in milliseconds as decimal text, the form of a stage name's middle field.
std::string Tick() {
    return std::to_string(GetTickCount64());
}

// Sets both the access time and the write time to whole seconds in the past, for the tests of the
// stamp's age.
void SetWriteTime(const std::string& path, std::int64_t seconds_ago) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const timeval t{now.tv_sec - seconds_ago, 0};
    const timeval times[2] = {t, t};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class TempStagesTest : public ::testing::Test {
  protected:
    void SetUp() override { StartTempStageSweep(); }
    void TearDown() override {
        StopTempStageSweep();
        // CloseTempStage with an empty previous stage leaves the thread with no current stage.
        CloseTempStage(u"");  // forget whatever stage the thread still names
    }

    std::string Root() const { return temp.file("qz_magick"); }
    // Creates the folder, with any nested parts of the name, directly under the root.
    std::string Stage(const std::string& name) const {
        const std::string path = Root() + "/" + name;
        fs::create_directories(path);
        return path;
    }

    TempDir temp;
    // Redirecting TMPDIR puts the stage root inside this test's own temp folder.
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    ScopedEnv no_switch{"QZ_NO_MAGICKTEMPDIR", nullptr};
};

TEST_F(TempStagesTest, NestedStagesRestoreTheOuterOne) {
    EXPECT_EQ(TempStageRoot(), temp.upath() + u"/qz_magick/");
    const String outer_previous = OpenTempStage();
    // The thread had no stage yet, so the previous stage is empty.
    EXPECT_EQ(outer_previous, u"");
    const String outer = CurrentTempStage();
    ASSERT_FALSE(outer.empty());
    EXPECT_EQ(outer.back(), u'/');
    EXPECT_TRUE(DirectoryExists(outer));
    // The environment entry names the stage without its trailing slash.
    EXPECT_EQ(TempStageEnvEntry(), u"MAGICK_TMPDIR=" + outer.substr(0, outer.size() - 1));
    TStageName name;
    ASSERT_TRUE(ParseStageName(FileNameOf(outer.substr(0, outer.size() - 1)), name));
    EXPECT_EQ(name.pid, getpid());

    const String inner_previous = OpenTempStage();
    EXPECT_EQ(inner_previous, outer);
    const String inner = CurrentTempStage();
    ASSERT_NE(inner, outer);
    EXPECT_EQ(OwnedTempStages(), (std::vector<String>{outer, inner}));
    // What the tool leaves behind goes with the stage.
    fs::create_directories(OsPath(inner) + "sub");
    WriteFile(OsPath(inner) + "magick-1", "x");
    WriteFile(OsPath(inner) + "sub/magick-2", "y");

    // Closing deletes the inner stage with the files and the subfolder written into it, then makes
    // the outer stage current again.
    CloseTempStage(inner_previous);
    EXPECT_FALSE(PathExists(inner));
    EXPECT_EQ(CurrentTempStage(), outer);
    EXPECT_EQ(OwnedTempStages(), std::vector<String>{outer});
    CloseTempStage(outer_previous);
    EXPECT_FALSE(PathExists(outer));
    EXPECT_EQ(CurrentTempStage(), u"");
    EXPECT_EQ(TempStageEnvEntry(), u"");
    EXPECT_TRUE(OwnedTempStages().empty());
}

TEST_F(TempStagesTest, StopDeletesStagesLeftOpen) {
    OpenTempStage();
    const String left = CurrentTempStage();
    // The thread ends with its stage still open, so the stage stays owned until the stop deletes
    // it.
    std::thread([] { OpenTempStage(); }).join();  // another thread's stage, never closed
    ASSERT_EQ(OwnedTempStages().size(), 2u);
    const String other = OwnedTempStages()[1];
    StopTempStageSweep();
    EXPECT_FALSE(PathExists(left));
    EXPECT_FALSE(PathExists(other));
    EXPECT_TRUE(OwnedTempStages().empty());
}

TEST_F(TempStagesTest, SwitchTurnsStagesAndSweepOff) {
    {
        ScopedEnv off("QZ_NO_MAGICKTEMPDIR", "1");
        // With the switch at "1", no stage is made and not even the root is created.
        EXPECT_EQ(OpenTempStage(), u"");
        EXPECT_EQ(CurrentTempStage(), u"");
        EXPECT_EQ(TempStageEnvEntry(), u"");
        EXPECT_FALSE(fs::exists(Root()));
        fs::create_directories(Root());
        TStageSweepCounts counts;
        EXPECT_FALSE(SweepTempStages(counts));
        EXPECT_FALSE(fs::exists(Root() + "/qz_magick_sweep.stamp"));
    }
    // "true" is not exactly "1", so stages work again.
    ScopedEnv not_exactly_one("QZ_NO_MAGICKTEMPDIR", "true");
    OpenTempStage();
    EXPECT_FALSE(CurrentTempStage().empty());
}

TEST_F(TempStagesTest, SweepThrottles) {
    TStageSweepCounts counts;
    // With no root folder yet, there is nothing to sweep.
    EXPECT_FALSE(SweepTempStages(counts)) << "no root yet";
    fs::create_directories(Root());
    const std::string stamp = Root() + "/qz_magick_sweep.stamp";

    EXPECT_TRUE(SweepTempStages(counts));
    ASSERT_TRUE(fs::exists(stamp));
    // Within ten minutes this process does not sweep again nor touch the stamp.
    SetWriteTime(stamp, 3600);
    const auto before = fs::last_write_time(stamp);
    EXPECT_FALSE(SweepTempStages(counts));
    EXPECT_EQ(fs::last_write_time(stamp), before);

    // A fresh process: the stamp decides.
    StopTempStageSweep();
    // Restarting resets the per-process throttle, so only the stamp's age and lock now decide.
    StartTempStageSweep();
    SetWriteTime(stamp, 60);  // another process swept a minute ago
    EXPECT_FALSE(SweepTempStages(counts));
    SetWriteTime(stamp, 180);
    {
        ShareLock other = ShareLock::TryExclusive(FromOsPath(stamp), false);
        ASSERT_TRUE(other.held());  // another process is sweeping right now
        EXPECT_FALSE(SweepTempStages(counts));
    }
    // The lock on the stamp is released at the end of the block, so this sweep runs and sets the
    // stamp's time to now.
    EXPECT_TRUE(SweepTempStages(counts));
    EXPECT_LT(std::chrono::file_clock::now() - fs::last_write_time(stamp), std::chrono::minutes(1));
}

TEST_F(TempStagesTest, NameParsing) {
    struct Case {
        const char16_t* name;
        bool ok;
    };
    const Case cases[] = {
        {u"123_456_7", true},
        {u"4294967295_0_0", true},
        {u"1_18446744073709551615_1", true},  // 20 digits, too large: negative
        {u"123_456", false},
        {u"12a_3_4", false},
        {u"1_2_3_", false},
        {u"_1_2", false},
        {u"0_1_1", false},
        {u"4294967296_1_1", false},
        {u"1_123456789012345678901_1", false},  // 21 digits
        {u"-1_2_3", false},
        {u"1_2_3 ", false},
    };
    for (const Case& c : cases) {
        TStageName n;
        EXPECT_EQ(ParseStageName(c.name, n), c.ok) << Utf16ToUtf8(c.name);
    }
    TStageName n;
    ASSERT_TRUE(ParseStageName(u"1_18446744073709551615_1", n));
    // The 20-digit value does not fit a signed 64-bit tick and is stored as negative.
    EXPECT_LT(n.tick, 0);
}

// Only stages that count as older than 30 minutes are checked. A checked stage is kept while its
// pid belongs to a live process that started before the stage; otherwise it is deleted as deeply
// as the sweep reaches.
TEST_F(TempStagesTest, SweepKeepsLiveOwnersAndDeletesTheRest) {
    const std::string now = Tick();
    const std::string live = Stage(std::to_string(getpid()) + "_" + now + "_1");
    const std::string dead = Stage(std::to_string(DeadPid()) + "_" + now + "_2");
    WriteFile(dead + "/leftover.tmp", "data");
    Stage(std::to_string(DeadPid()) + "_" + now + "_9/deep/deeper/deepest");

    // A folder whose id now belongs to a process started after it.
    const std::string pending = Stage("pending");
    // The pause puts a clear gap between the folder's creation and the child's start, so the child
    // is younger than the folder that is then given its pid.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const pid_t reuser = fork();
    if (reuser == 0) {
        pause();
        _exit(0);
    }
    const std::string reused = Root() + "/" + std::to_string(reuser) + "_" + now + "_3";
    fs::rename(pending, reused);

    // Names that are no stage names are never touched, whatever their owner.
    const std::string dead_pid = std::to_string(DeadPid());
    const std::vector<std::string> strangers = {Stage(dead_pid + "_" + now),
                                                Stage(dead_pid + "a_" + now + "_1"),
                                                Stage(dead_pid + "_" + now + "_1_")};
    // Ticks: young ones stay, ticks from the future or negative ones count as old.
    const std::uint64_t shifted = GetTickCount64() + k31Minutes;
    const std::string young = Stage(dead_pid + "_" + std::to_string(shifted) + "_4");
    const std::string future = Stage(dead_pid + "_" + std::to_string(shifted + 3600000) + "_5");
    const std::string negative = Stage(dead_pid + "_18446744073709551615_6");

    TStageSweepCounts fresh;
    SweepStageRoot(FromOsPath(Root()), fresh);
    // Without an offset, every stage here was made moments ago, so none is checked.
    EXPECT_EQ(fresh.checked, 0u) << "nothing is 30 minutes old yet";

    TStageSweepCounts counts;
    SweepStageRoot(FromOsPath(Root()), counts, k31Minutes);
    // The reusing child is killed only after the sweep, so its pid was live during the check.
    kill(reuser, SIGKILL);
    waitpid(reuser, nullptr, 0);

    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(future));
    EXPECT_FALSE(fs::exists(negative));
    for (const auto& s : strangers)
        EXPECT_TRUE(fs::exists(s)) << s;
    // live, dead, the deep one (kept: depth 2 does not reach its last level), reused,
    // future, negative.
    EXPECT_EQ(counts.checked, 6u);
    EXPECT_EQ(counts.deleted, 4u);
    EXPECT_EQ(counts.kept, 2u);
}

TEST_F(TempStagesTest, LinksInsideAStageAreNeverFollowed) {
    TempDir outside;
    WriteFile(outside.file("precious"), "keep me");
    // The owner is dead and the offset makes the stage old, so the sweep tries to delete it.
    const std::string stage = Stage(std::to_string(DeadPid()) + "_" + Tick() + "_1");
    WriteFile(stage + "/own.tmp", "x");
    fs::create_directory_symlink(outside.path(), stage + "/junction");
    fs::create_symlink(outside.file("precious"), stage + "/file-link");

    TStageSweepCounts counts;
    SweepStageRoot(FromOsPath(Root()), counts, k31Minutes);
    EXPECT_EQ(counts.checked, 1u);
    // The stage is counted as kept, and the directory link is still inside it: the sweep removed
    // the link without entering it.
    EXPECT_EQ(counts.kept, 1u);
    EXPECT_EQ(counts.deleted, 0u);
    EXPECT_EQ(testing::ReadFile(outside.file("precious")), "keep me");
    EXPECT_FALSE(fs::exists(stage + "/own.tmp"));
    EXPECT_FALSE(fs::is_symlink(stage + "/file-link"));  // removed as a link
    EXPECT_TRUE(fs::is_symlink(stage + "/junction"));

    // A stage that is itself a link is not entered.
    fs::create_directory_symlink(outside.path(), Root() + "/link-stage");
    // The path with a trailing slash resolves through the link, yet the tree is not entered and
    // the call returns false.
    EXPECT_FALSE(DeleteStageTree(FromOsPath(Root() + "/link-stage/"), 2));
    EXPECT_EQ(testing::ReadFile(outside.file("precious")), "keep me");
}

TEST_F(TempStagesTest, DeleteStageTreeStopsAtItsDepth) {
    const std::string stage = Stage("tree");
    fs::create_directories(stage + "/a/b/c");
    WriteFile(stage + "/a/b/file", "1");
    WriteFile(stage + "/a/b/c/file", "2");
    // Depth 2 enters a and a/b and deletes a/b/file, but not the folder a/b/c. The tree is
    // incomplete, so the call returns false.
    EXPECT_FALSE(DeleteStageTree(FromOsPath(stage) + u"/", 2));
    EXPECT_FALSE(fs::exists(stage + "/a/b/file"));
    EXPECT_TRUE(fs::exists(stage + "/a/b/c/file"));
    fs::remove(stage + "/a/b/c/file");
    // Once c is empty, depth 3 reaches it and removes the whole stage. The trailing slash is
    // optional.
    EXPECT_TRUE(DeleteStageTree(FromOsPath(stage), 3));
    EXPECT_FALSE(fs::exists(stage));
}

// Removing thousands of folders is slow on a busy disk: this case uses memory-backed
// storage when the machine has it.
class MemoryDir {
  public:
    // mkdtemp fills in the X characters with a unique name. If it fails, path_ stays empty and the
    // fixture's assertion stops the case.
    MemoryDir() {
        std::string tmpl = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                           "/tolvrek-stages-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~MemoryDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class FiveThousandStages : public TempStagesTest {
  protected:
    void SetUp() override {
        TempStagesTest::SetUp();
        ASSERT_FALSE(memory.path().empty());
        const std::string dead = std::to_string(DeadPid());
        const std::string now = Tick();
        // All 5000 stages share one dead pid and one tick and differ only in their counter, 1 to
        // 5000.
        for (int i = 0; i < 5000; ++i)
            fs::create_directories(root + "/" + dead + "_" + now + "_" + std::to_string(i + 1));
    }
    std::size_t Left() const {
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root))
            ++left;
        return left;
    }

    MemoryDir memory;
    // Members start in the order they are declared, so memory already holds its path when root is
    // built.
    const std::string root = memory.path() + "/qz_magick";
};

TEST_F(FiveThousandStages, OneSweepConsidersAtMost4096) {
    // A clock that never moves: only the candidate limit stops the sweep.
    const auto frozen = [] { return std::uint64_t{5000}; };
    TStageSweepCounts counts;
    SweepStageRoot(FromOsPath(root), counts, k31Minutes, frozen);
    EXPECT_EQ(counts.checked, kMaxSweepCandidates);
    EXPECT_EQ(counts.deleted, kMaxSweepCandidates);
    EXPECT_EQ(counts.kept, 0u);
    // With a limit of 4096, 904 stages are left for the next sweep, which deletes them all.
    EXPECT_EQ(Left(), 5000u - kMaxSweepCandidates);

    TStageSweepCounts later;
    SweepStageRoot(FromOsPath(root), later, k31Minutes, frozen);
    EXPECT_EQ(later.deleted, 5000u - kMaxSweepCandidates);
    EXPECT_EQ(Left(), 0u);
}

TEST_F(FiveThousandStages, OneSweepSpendsNoMoreThanItsBudget) {
    // Every look at the clock costs a millisecond of the budget.
    std::uint64_t now = 1000000;
    // Each call returns the next millisecond, so the budget is counted in looks at the clock.
    const auto clock = [&] { return now++; };
    TStageSweepCounts counts;
    SweepStageRoot(FromOsPath(root), counts, k31Minutes, clock);
    // It stopped looking at the first tick past the 200 ms deadline: one look ends
    // the walk, one more the deletions.
    const std::uint64_t last_look = now - 1;
    EXPECT_EQ(last_look, 1000000u + kSweepBudgetMs + 2);
    EXPECT_LT(counts.checked + counts.kept, kSweepBudgetMs);
    EXPECT_EQ(Left(), 5000u - counts.deleted);
    // What it had no time for waits for a later sweep.
    TStageSweepCounts later;
    // A clock stuck at 7 never passes the deadline. The second sweep deletes a full 4096, so at
    // least that many were left over.
    SweepStageRoot(FromOsPath(root), later, k31Minutes, [] { return std::uint64_t{7}; });
    EXPECT_EQ(later.deleted, kMaxSweepCandidates);
}

// Bridge requests keep running on other threads while the program stops: the stop
// deletes what was open, and the requests neither touch freed state nor leave stages.
TEST_F(TempStagesTest, StopWhileRequestsRunOnOtherThreads) {
    fs::create_directories(Root());
    std::atomic<bool> stop_done{false};
    std::atomic<int> requests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            // Keep going a while after the stop, too.
            for (int after = 0; after < 50;) {
                const String previous = OpenTempStage();
                const String stage = CurrentTempStage();
                if (!stage.empty()) WriteFile(OsPath(stage) + "out.tmp", "x");
                TStageSweepCounts counts;
                SweepTempStages(counts);
                CloseTempStage(previous);
                ++requests;
                if (stop_done) ++after;
            }
        });
    }
    // The stop comes only after at least 30 requests have run, so stages exist while it happens.
    while (requests < 30)
        std::this_thread::yield();
    StopTempStageSweep();
    stop_done = true;
    // The list is already empty when the stop returns, even though the threads are still in the
    // middle of requests.
    EXPECT_TRUE(OwnedTempStages().empty());
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(OwnedTempStages().empty());
    // After the stop no stage is made, and none made before is left behind.
    EXPECT_EQ(OpenTempStage(), u"");
    EXPECT_EQ(CurrentTempStage(), u"");
    std::vector<std::string> left;
    // Only the sweep stamp may remain in the root; any other entry would be a leftover stage.
    for (const auto& e : fs::directory_iterator(Root()))
        if (e.path().filename() != "qz_magick_sweep.stamp") left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace tolvrek
