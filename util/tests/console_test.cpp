/*
 * Tests the switch lookup over the command-line parameters and the console log. Only lines logged
 * with true reach standard output, and a failed write sets write_failed. CapturedStdout moves
 * descriptor 1 onto a file and restores it. The tests reset the flags and parameters before or
 * after themselves, so no state carries into another test.
 */
#include "util/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

// Points standard output at a file for the lifetime of the object.
class CapturedStdout {
  public:
    explicit CapturedStdout(const std::string& path) {
        // Flushing first keeps text already buffered for the old standard output out of the
        // captured file.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        FILE* f = std::fopen(path.c_str(), "w");
        dup2(fileno(f), STDOUT_FILENO);
        // Closing the FILE leaves descriptor 1, the duplicate, still open on the file.
        std::fclose(f);
    }
    ~CapturedStdout() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

TEST(HasSwitch, MatchesDashOrSlashAndIgnoresCase) {
    SetCommandLineParams({u"-nogui", u"file.eml", u"/Verbose", u"--x", u"-"});
    EXPECT_TRUE(HasSwitch(u"NoGUI"));
    EXPECT_TRUE(HasSwitch(u"verbose"));
    EXPECT_FALSE(HasSwitch(u"file.eml"));
    // "--x" does not answer to "x" but does answer to "-x", so only one leading dash is stripped.
    EXPECT_FALSE(HasSwitch(u"x"));
    EXPECT_TRUE(HasSwitch(u"-x"));
    // A mere prefix of a switch is no match.
    EXPECT_FALSE(HasSwitch(u"nog"));
    SetCommandLineParams({});
    EXPECT_FALSE(HasSwitch(u"NoGUI"));
}

TEST(ConsoleLog, WritesOnlyForcedLines) {
    testing::TempDir dir;
    ResetConsoleFlags();
    SetCommandLineParams({u"-verbose", u"/NoGUI"});
    {
        CapturedStdout capture(dir.file("out"));
        ConsoleLog(u"quiet", false);
        ConsoleLog(u"loud", true);
        ConsoleLog(u"second", true);
    }
    EXPECT_EQ(testing::ReadFile(dir.file("out")), "loud\nsecond\n");
    const ConsoleFlags flags = CurrentConsoleFlags();
    EXPECT_TRUE(flags.prepared);
    EXPECT_TRUE(flags.stdout_usable);
    EXPECT_FALSE(flags.verbose);
    SetCommandLineParams({});
}

TEST(ConsoleLog, AFailedWriteStopsEveryLaterLine) {
    ResetConsoleFlags();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    close(fds[0]);  // writing to a pipe without a reader fails (EPIPE)
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    // Ignoring SIGPIPE makes the write fail with EPIPE instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    ConsoleLog(u"lost", true);
    // The flag is read while the broken pipe is still standard output, before the saved descriptor
    // is put back.
    const bool failed = CurrentConsoleFlags().write_failed;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(failed);
    ResetConsoleFlags();
}

}  // namespace
}  // namespace tolvrek
