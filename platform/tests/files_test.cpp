/*
 * Tests the millisecond tick clock and the conversion to FILETIME counts of 100 ns since 1601. It
 * also tests file status queries on a regular file, a folder, a symbolic link and a dangling link.
 * Finally it tests an exclusive share lock as seen from a second lock attempt and from a forked
 * child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/sys/clock.h"
#include "platform/sys/file_status.h"
#include "platform/sys/share_lock.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::TempDir;

TEST(Clock, TickCountIsMonotonicAndInMilliseconds) {
    const auto a = GetTickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = GetTickCount64();
    // The lower bound allows 5 ms of timer coarseness under the 20 ms sleep; the upper bound only
    // catches a wrong unit.
    EXPECT_GE(b - a, 15u);
    EXPECT_LT(b - a, 5000u);
}

TEST(Clock, FileTimeEpochIs1601) {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01, and 11644473600 × 10,000,000
    // intervals of 100 ns gives this value.
    EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000LL);
    EXPECT_GT(SystemTimeAsFileTime(), UnixToFileTime(1700000000, 0));
    EXPECT_GT(Now(), 45000.0);  // after 2023 in days since 1899-12-30
}

TEST(FileStatus, KindsSizesAndLinks) {
    TempDir dir;
    testing::WriteFile(dir.file("f"), "12345");
    ASSERT_EQ(symlink(dir.file("f").c_str(), dir.file("link").c_str()), 0);
    // The dangling link points at a file that is never created.
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);

    auto f = StatFile(dir.ufile("f"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 5);
    EXPECT_FALSE(f->is_directory);
    EXPECT_GT(f->birth_time, 0);
    EXPECT_TRUE(StatFile(dir.upath())->is_directory);
    // The second argument chooses whether the link is followed: false describes the link itself,
    // true describes its target.
    EXPECT_TRUE(StatFile(dir.ufile("link"), false)->is_symlink);
    EXPECT_FALSE(StatFile(dir.ufile("link"), true)->is_symlink);

    EXPECT_TRUE(FileExists(dir.ufile("f")));
    // FileExists is false for a folder and for a dangling link, while PathExists still sees the
    // dangling link itself.
    EXPECT_FALSE(FileExists(dir.upath()));
    EXPECT_TRUE(DirectoryExists(dir.upath()));
    EXPECT_FALSE(FileExists(dir.ufile("dangling")));
    EXPECT_TRUE(PathExists(dir.ufile("dangling")));
    EXPECT_FALSE(StatFile(u"").has_value());
}

TEST(ShareLock, ExclusiveLockIsSeenByOtherDescriptionsAndProcesses) {
    TempDir dir;
    const String path = dir.ufile("lockfile");
    EXPECT_FALSE(IsShareLocked(path));  // missing file
    ShareLock first = ShareLock::TryExclusive(path, true);
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(IsShareLocked(path));
    // A second attempt on the same path from the same process fails with EWOULDBLOCK instead of
    // sharing the first lock.
    ShareLock second = ShareLock::TryExclusive(path, false);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.error(), EWOULDBLOCK);

    // A child process sees the lock as well.
    const pid_t child = fork();
    // The child leaves through _exit, so it skips the parent's test teardown and buffered output;
    // its exit code carries the result.
    if (child == 0) _exit(IsShareLocked(path) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // After Release the file reads as unlocked, and a new non-blocking attempt succeeds.
    first.Release();
    EXPECT_FALSE(IsShareLocked(path));
    EXPECT_TRUE(ShareLock::TryExclusive(path, false).held());
}

}  // namespace
}  // namespace tolvrek
