// Runs the program as a user starts it: a child process with the environment the test
// inherits minus the display variables, plus the given ones.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

extern char** environ;

namespace tolvrek::testing {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program (the built one, unless another copy is named) with the environment
// it inherits minus the display variables, plus the given ones.
inline RunResult RunProgram(const std::vector<std::string>& args,
                            const std::vector<std::string>& env,
                            const std::string& program = TOLVREK_PROGRAM) {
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

    std::vector<std::string> argv_texts{program};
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

}  // namespace tolvrek::testing
