/*
 * Creates a uniquely named folder under TOLVREK_TEST_TMP (or /tmp when that is unset or empty) and
 * removes it with its contents when the TempDir is destroyed. It also reads and writes whole
 * files, captures a shell command's standard output, and sets or unsets an environment variable
 * until the ScopedEnv is destroyed, which then restores the earlier state.
 */
#include "platform/testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvrek::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TOLVREK_TEST_TMP");
    // mkdtemp replaces the trailing six X's in place, so the template must be a writable buffer.
    // For example, base "/scratch" gives "/scratch/tolvrek-test-XXXXXX".
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tolvrek-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    // remove_all does not follow symbolic links.
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The check comes after the write, so a failure to open the file and a failure to write it
    // both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, not an error.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    // The loop stops when fread returns 0, which covers both the end of the output and a read
    // error. pclose waits for the command, and its exit status is discarded.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into old_ before setenv can replace the storage that getenv pointed
    // to.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // A variable that existed is put back, even if it was empty; one that did not exist is removed
    // again.
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace tolvrek::testing
