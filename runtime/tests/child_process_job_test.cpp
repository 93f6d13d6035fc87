/*
 * Checks that starting the file-util unit clears the temporary-name infix and installs a
 * kill-on-close child-process job, and that a failing job maker leaves no job without raising. It
 * also checks that TChildProcessJob accepts only the kill-on-close flag and prepares a forked
 * child to die with its parent, in its own process group.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "runtime/file_util_unit.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

class FileUtilUnitTest : public ::testing::Test {
  protected:
    // The maker is reset first, so later tests build jobs the default way.
    void TearDown() override {
        SetChildProcessJobMaker(nullptr);
        StopFileUtilUnit();
    }
};

TEST_F(FileUtilUnitTest, StartClearsInfixAndMakesKillOnCloseJob) {
    SetTempNameInfix(u"infix_");
    StartFileUtilUnit();
    EXPECT_EQ(TempNameInfix(), u"");
    ASSERT_NE(ChildProcessJob(), nullptr);
    EXPECT_EQ(ChildProcessJob()->limit_flags(), TChildProcessJob::kKillOnJobClose);
    SetTempNameInfix(u"again_");
    StopFileUtilUnit();
    EXPECT_EQ(TempNameInfix(), u"");
    // Stop clears the infix again but keeps the job.
    EXPECT_NE(ChildProcessJob(), nullptr);
}

TEST_F(FileUtilUnitTest, JobFailureIsSilent) {
    SetChildProcessJobMaker([] { return std::unique_ptr<TChildProcessJob>(); });
    EXPECT_NO_THROW(StartFileUtilUnit());
    EXPECT_EQ(ChildProcessJob(), nullptr);
    SetChildProcessJobMaker(
        []() -> std::unique_ptr<TChildProcessJob> { throw std::runtime_error("no job for you"); });
    EXPECT_NO_THROW(StartFileUtilUnit());
    EXPECT_EQ(ChildProcessJob(), nullptr);
}

TEST(TChildProcessJob, OnlyKillOnCloseCanBeHonoured) {
    TChildProcessJob job;
    // Any flag beyond kill-on-close rejects the whole set and leaves the flags at zero.
    EXPECT_FALSE(job.SetLimitFlags(TChildProcessJob::kKillOnJobClose | 0x100));
    EXPECT_EQ(job.limit_flags(), 0u);
    EXPECT_TRUE(job.SetLimitFlags(TChildProcessJob::kKillOnJobClose));
}

TEST(TChildProcessJob, PreparedChildDiesWithTheProgramInItsOwnGroup) {
    TChildProcessJob job;
    ASSERT_TRUE(job.SetLimitFlags(TChildProcessJob::kKillOnJobClose));
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through distinct exit codes, since a failed assertion inside a forked
        // child would not reach the parent's results.
        if (!job.PrepareChild(parent)) _exit(10);
        int signal = 0;
        if (prctl(PR_GET_PDEATHSIG, &signal) != 0 || signal != SIGKILL) _exit(11);
        if (getpgid(0) != getpid()) _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvrek
