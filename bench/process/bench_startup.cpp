// bench_startup: what a user waits for when starting the program from a script.
//   1. tolvrek --help against a small C program printing the same text (goal <= 3x);
//   2. tolvrek --convert of a sample mail to text against the same C program
//      (goal <= 5x), and against wkhtmltopdf --version;
//   3. tolvrek --convert of the mail to PDF against wkhtmltopdf printing the mail's own
//      page (goal: at least 4x faster), process start included.
// Every figure is the median of interleaved runs, each a fresh process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

// Runs the command with its output thrown away; milliseconds, or -1 when it failed.
double RunMs(const Command& command) {
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The medians of the commands, run in turn so that the machine's moods hit them alike.
std::vector<double> Medians(const std::vector<Command>& commands, int runs) {
    std::vector<std::vector<double>> times(commands.size());
    for (const Command& c : commands)
        RunMs(c);  // warm the page cache
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const double ms = RunMs(commands[c]);
            if (ms < 0) return {};
            times[c].push_back(ms);
        }
    std::vector<double> medians;
    for (const auto& t : times)
        medians.push_back(Median(t));
    return medians;
}

bool OnPath(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    const std::string program = TOLVREK_PROGRAM;
    const std::string printer = HELP_PRINTER;
    const std::string mail = std::string(TOLVREK_SAMPLES_DIR) + "/alternative-inline-image.eml";
    char dir_template[] = "/tmp/bench_startup.XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const bool wk = OnPath("wkhtmltopdf");

    std::printf("start-up, median of %d runs each:\n", runs);
    std::vector<double> m = Medians({{printer}, {program, "--help"}}, runs);
    if (m.empty()) return std::puts("  a command failed"), 1;
    std::printf("  C program printing the help   %8.1f ms\n", m[0]);
    std::printf("  tolvrek --help                %8.1f ms  %.2fx  (goal <= 3x)\n", m[1],
                m[1] / m[0]);

    const Command text = {program, "--convert", mail, dir + "/mail.txt", "-c txt"};
    std::vector<Command> commands = {{printer}, text};
    if (wk) commands.push_back({"wkhtmltopdf", "--version"});
    m = Medians(commands, runs);
    if (m.empty()) return std::puts("  a conversion failed"), 1;
    std::printf("  tolvrek --convert, text       %8.1f ms  %.2fx the C program  (goal <= 5x)\n",
                m[1], m[1] / m[0]);
    if (wk) std::printf("  wkhtmltopdf --version         %8.1f ms\n", m[2]);

    // wkhtmltopdf prints the page the converter makes of the mail.
    const std::string page = dir + "/page/mail.html";
    std::filesystem::create_directories(dir + "/page");
    const Command pdf = {program, "--convert", mail, dir + "/mail.pdf", "-c pdf"};
    if (!wk || RunMs({program, "--convert", mail, page, "-c html"}) < 0) {
        m = Medians({pdf}, runs);
        if (!m.empty())
            std::printf("  tolvrek --convert, PDF        %8.1f ms  (no wkhtmltopdf)\n", m[0]);
    } else {
        m = Medians({pdf, {"wkhtmltopdf", "-q", page, dir + "/wk.pdf"}}, runs);
        if (m.empty()) return std::puts("  a conversion failed"), 1;
        std::printf("  tolvrek --convert, PDF        %8.1f ms\n", m[0]);
        std::printf(
            "  wkhtmltopdf, the same page    %8.1f ms  tolvrek %.2fx faster  (goal >= 4x)\n", m[1],
            m[1] / m[0]);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
