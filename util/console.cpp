/*
 * Keeps the process's command-line parameters and writes log lines to standard output. Parameters
 * are read lazily from /proc/self/cmdline on first request unless SetCommandLineParams ran first,
 * both under one mutex. Logging state lives in g_flags, which PrepareConsole fills on the first
 * line that is forced or verbose; g_flags is not guarded by the mutex.
 */
#include "util/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/sys/errors.h"

namespace tolvrek {

namespace {

std::mutex g_params_mutex;
bool g_params_set = false;
std::vector<String> g_params;

ConsoleFlags g_flags;

// Arguments are NUL-separated and the trailing NUL ends the loop without an empty entry:
// "prog\0-v\0" gives "prog", "-v", and then only "-v" once the program name is dropped.
std::vector<String> ReadProcCmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<String> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(FromOsPath(all.substr(start, end - start)));
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());  // the program name
    return args;
}

void PrepareConsole() {
    if (g_flags.prepared) return;
    g_flags.prepared = true;
    struct stat st {};
    g_flags.stdout_usable = fstat(STDOUT_FILENO, &st) == 0;
    // Linux has no console window to attach or allocate: standard output is the console.
    g_flags.console_present = g_flags.stdout_usable;
}

}  // namespace

// The list is read once and returned as a copy; a later SetCommandLineParams replaces it for every
// later call.
std::vector<String> CommandLineParams() {
    std::lock_guard lock(g_params_mutex);
    if (!g_params_set) {
        g_params = ReadProcCmdline();
        g_params_set = true;
    }
    return g_params;
}

void SetCommandLineParams(std::vector<String> params) {
    std::lock_guard lock(g_params_mutex);
    g_params = std::move(params);
    g_params_set = true;
}

// The length check requires exactly one prefix character, so "/v" matches the name "v" but "--v"
// does not.
bool HasSwitch(StringView name) {
    for (const String& p : CommandLineParams()) {
        if (p.size() == name.size() + 1 && (p[0] == u'-' || p[0] == u'/') &&
            SameTextAscii(StringView(p).substr(1), name))
            return true;
    }
    return false;
}

void ConsoleLog(StringView line, bool force) {
    if (g_flags.write_failed) return;
    // Unforced lines in non-verbose mode return before PrepareConsole, so they never inspect
    // standard output.
    if (!force && !g_flags.verbose) return;
    PrepareConsole();
    if (!g_flags.console_present && !g_flags.stdout_usable) return;
    std::string bytes = ToAnsi(line);
    bytes += '\n';
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may accept fewer bytes than asked, so the loop resumes from where it stopped; an
    // interrupted call is retried.
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            g_flags.write_failed = true;  // no later line is tried
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

ConsoleFlags CurrentConsoleFlags() {
    return g_flags;
}

// Clearing prepared and write_failed makes the next line check standard output again and resume
// writing.
void ResetConsoleFlags() {
    g_flags = ConsoleFlags{};
}

}  // namespace tolvrek
