// The program as a user starts it: the arguments it refuses and a machine without a
// display, run as a child process with a controlled environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/command_line.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace tolvrek {
namespace {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program with the environment it inherits minus the display variables,
// plus the given ones.
RunResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    testing::TempDir dir;
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env_texts.push_back(entry);
    }
    env_texts.insert(env_texts.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_texts{TOLVREK_PROGRAM};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_texts)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = testing::ReadFile(dir.file("out"));
    result.err = testing::ReadFile(dir.file("err"));
    return result;
}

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
