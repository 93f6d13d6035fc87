/*
 * Tests the cleanup of browser profile folders. Folders are added with AddProfileFolder while the
 * list is open, between StartChromeTempLegacy and StopChromeTempLegacy. StopChromeTempLegacy or
 * CleanUpProfileFolders then deletes every listed folder that ProfileHeldByBrowser does not report
 * as held. A folder counts as held when a forked child keeps an exclusive share lock on its lock
 * file, or when its SingletonLock link names a live process on this host. Setting
 * kNoChromeProfileLeak to "1" makes even held folders count as free.
 */
#include "runtime/profile_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/sys/file_status.h"
#include "platform/sys/share_lock.h"
#include "platform/testing/temp_dir.h"
#include "runtime/switches.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Another process holding the profile's lock file, as a running browser does.
class LockHolder {
  public:
    // A pipe makes the parent wait until the child has tried the lock. If pipe fails, pid_ stays
    // -1, nothing is forked, and locked() reports false.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            ShareLock lock = ShareLock::TryExclusive(FromOsPath(path), true);
            const char ok = lock.held() ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            // The child sleeps here until the destructor kills it, so the lock stays held for the
            // object's whole life.
            pause();
            _exit(0);
        }
        // The parent closes its write end so that read returns 0 instead of blocking if the child
        // dies without writing; locked_ then stays false.
        close(ready[1]);
        char ok = 0;
        locked_ = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    // SIGKILL ends the child and waitpid reaps it, which releases the lock with the process.
    ~LockHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// A profile folder with nested content, a read-only file and a stale lock file.
std::string MakeProfile(const TempDir& dir, const std::string& name, bool with_lock_file) {
    // The read-only file checks that deletion also removes files without write permission. The
    // optional lock file is empty and no process holds it, so it starts out stale.
    const std::string root = dir.file(name);
    fs::create_directories(root + "/Default/Cache");
    WriteFile(root + "/Default/Preferences", "{}");
    WriteFile(root + "/Default/Cache/data_0", std::string(1000, 'c'));
    WriteFile(root + "/readonly.txt", "r");
    chmod((root + "/readonly.txt").c_str(), 0444);
    if (with_lock_file) WriteFile(root + "/lockfile", "");
    return root;
}

class ProfileCleanupTest : public ::testing::Test {
  protected:
    // TearDown stops again after the cases that already stop, so a second stop must do nothing
    // harmful.
    void SetUp() override { StartChromeTempLegacy(); }
    void TearDown() override { StopChromeTempLegacy(); }

    TempDir dir;
    // A null value leaves the switch unset for the fixture's lifetime, so each case starts with it
    // off.
    ScopedEnv switch_off{kNoChromeProfileLeak, nullptr};
};

TEST_F(ProfileCleanupTest, HeldFolderIsLeftUntouched) {
    const std::string profile = MakeProfile(dir, "held", true);
    LockHolder browser(profile + "/lockfile");
    ASSERT_TRUE(browser.locked());
    EXPECT_TRUE(ProfileHeldByBrowser(FromOsPath(profile)));
    // While the list is open, adding a folder succeeds; EmptyListDeletesNothing expects false once
    // it is closed.
    ASSERT_TRUE(AddProfileFolder(FromOsPath(profile)));
    StopChromeTempLegacy();
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/lockfile")));
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/Default/Cache/data_0")));
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/readonly.txt")));
}

TEST_F(ProfileCleanupTest, FreeFoldersAreDeletedWithEverythingInThem) {
    const std::string without_lock = MakeProfile(dir, "p1", false);
    const std::string stale_lock = MakeProfile(dir, "p2", true);
    AddProfileFolder(FromOsPath(without_lock));
    // A trailing slash and a path that was never created are both listed. The count of 3 shows
    // that neither is rejected.
    AddProfileFolder(FromOsPath(stale_lock) + u"/");
    AddProfileFolder(dir.ufile("never_made"));
    EXPECT_EQ(ProfileFolders().size(), 3u);
    CleanUpProfileFolders();
    EXPECT_FALSE(PathExists(FromOsPath(without_lock)));
    EXPECT_FALSE(PathExists(FromOsPath(stale_lock)));
    EXPECT_TRUE(ProfileFolders().empty());
}

TEST_F(ProfileCleanupTest, SymbolicLinksAreRemovedNotEntered) {
    const std::string outside = dir.file("outside");
    fs::create_directories(outside + "/sub");
    WriteFile(outside + "/precious.txt", "keep");
    WriteFile(outside + "/sub/more.txt", "keep");
    const std::string profile = MakeProfile(dir, "linked", false);
    // One link leads to a folder and one to a file outside the profile. Deletion must remove the
    // links themselves and leave their targets untouched.
    fs::create_directory_symlink(outside, profile + "/Default/link_to_outside");
    fs::create_symlink(outside + "/precious.txt", profile + "/file_link");
    AddProfileFolder(FromOsPath(profile));
    StopChromeTempLegacy();
    EXPECT_FALSE(PathExists(FromOsPath(profile)));
    EXPECT_EQ(testing::ReadFile(outside + "/precious.txt"), "keep");
    EXPECT_EQ(testing::ReadFile(outside + "/sub/more.txt"), "keep");
}

TEST_F(ProfileCleanupTest, SwitchDeletesEvenAHeldFolder) {
    ScopedEnv on(kNoChromeProfileLeak, "1");
    const std::string profile = MakeProfile(dir, "held", true);
    LockHolder browser(profile + "/lockfile");
    ASSERT_TRUE(browser.locked());
    // With the switch on, the live lock no longer makes the folder count as held.
    EXPECT_FALSE(ProfileHeldByBrowser(FromOsPath(profile)));
    AddProfileFolder(FromOsPath(profile));
    StopChromeTempLegacy();
    EXPECT_FALSE(PathExists(FromOsPath(profile)));
}

TEST_F(ProfileCleanupTest, SingletonLockOfALiveProcessOnThisHostHoldsTheFolder) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string self = std::string(host) + "-" + std::to_string(getpid());
    // A child that exits and is reaped at once leaves a pid that names no live process.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    struct Case {
        std::string target;
        bool held;
    } cases[] = {
        {self, true},
        {std::string(host) + "-" + std::to_string(dead), false},
        {"some-other-host-" + std::to_string(getpid()), false},
        {std::string(host) + "-12ab", false},
    };
    for (const auto& c : cases) {
        const std::string profile = MakeProfile(dir, "singleton", false);
        fs::create_symlink(c.target, profile + "/SingletonLock");
        EXPECT_EQ(ProfileHeldByBrowser(FromOsPath(profile)), c.held) << c.target;
        // Each case reuses the same folder name, so the folder is removed before the next
        // MakeProfile call.
        fs::remove_all(profile);
    }
}

TEST_F(ProfileCleanupTest, FreeFolderLosesItsStaleLockFile) {
    const std::string profile = MakeProfile(dir, "stale", true);
    // Finding the lock free has a side effect: the stale lock file is deleted, while the rest of
    // the folder stays.
    EXPECT_FALSE(ProfileHeldByBrowser(FromOsPath(profile)));
    EXPECT_FALSE(PathExists(FromOsPath(profile + "/lockfile")));
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/readonly.txt")));
}

TEST_F(ProfileCleanupTest, PassedDeadlineStopsTheListing) {
    const std::string profile = MakeProfile(dir, "late", false);
    // A deadline of 1 has already passed, so the walk stops before deleting anything and returns
    // false; with 0 it runs to the end and returns true.
    EXPECT_FALSE(DeleteProfileTree(FromOsPath(profile), 1));
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/readonly.txt")));
    EXPECT_TRUE(DeleteProfileTree(FromOsPath(profile), 0));
}

TEST_F(ProfileCleanupTest, EmptyListDeletesNothing) {
    const std::string profile = MakeProfile(dir, "unlisted", true);
    // Nothing was listed before the stop, so the stop deletes nothing, and afterwards the closed
    // list refuses new folders.
    StopChromeTempLegacy();
    EXPECT_TRUE(FileExists(FromOsPath(profile + "/lockfile")));
    EXPECT_FALSE(AddProfileFolder(FromOsPath(profile)));
}

}  // namespace
}  // namespace tolvrek
