// The program as a user starts it: the arguments it refuses and a machine without a
// display, run as a child process with a controlled environment.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/command_line.h"
#include "client/tests/run_program.h"

namespace tolvrek {
namespace {

using testing::RunProgram;
using testing::RunResult;

TEST(ProgramStart, UnknownOptionsShowTheUsageAndExit64) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--no-such-option"}, {"-x"}, {"--convertx", "a", "b"}, {"NoGUI", "--bogus"}}) {
        const RunResult r = RunProgram(args, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.status, kExitUsage) << args[0];
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << args[0];
        EXPECT_NE(r.err.find("--convert SOURCE DEST [PARAMS]"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    const RunResult help = RunProgram({"--help"}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
}

TEST(ProgramStart, NoDisplaySaysSoAndPointsAtTheCommandLine) {
    struct stat st {};
    const bool free_display = stat("/tmp/.X11-unix/X4242", &st) != 0;
    std::vector<std::vector<std::string>> environments = {{}};
    // A display that is named but does not answer reaches Qt, which would abort.
    if (free_display) environments.push_back({"DISPLAY=:4242"});
    for (const auto& env : environments) {
        const RunResult r = RunProgram({}, env);
        EXPECT_EQ(r.status, kExitNoDisplay) << (env.empty() ? "no DISPLAY" : env[0]) << r.err;
        EXPECT_NE(r.err.find("no display was found"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tolvrek --convert SOURCE DEST [PARAMS]"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvrek
