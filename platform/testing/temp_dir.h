// Test support: a private temporary folder that is removed with everything in it,
// whole-file reads and writes, command output and scoped environment variables.
#pragma once

#include <string>

#include "platform/sys/text.h"

namespace tolvrek::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder without a trailing delimiter.
    const std::string& path() const { return path_; }
    String upath() const { return FromOsPath(path_); }
    // path() + "/" + name, as UTF-8 and as UTF-16.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    String ufile(const std::string& name) const { return FromOsPath(file(name)); }

  private:
    std::string path_;
};

// Writes and reads whole files with plain std streams (independent of the library).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// What a shell command prints on its standard output; "" when it cannot be started.
std::string CommandOutput(const std::string& command);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);  // value nullptr: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace tolvrek::testing
