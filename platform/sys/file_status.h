// File status as the library sees it: existence, kind, size and times.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/sys/text.h"

namespace tolvrek {

struct FileStatus {
    bool is_directory = false;
    bool is_symlink = false;  // the entry itself is a symbolic link (not followed)
    bool read_only = false;   // no write permission bit at all
    std::int64_t size = 0;
    // File times in 100 ns units since 1601 (see clock.h). The birth time falls back
    // to the change time where the file system keeps none (or reports 0).
    std::int64_t birth_time = 0;
    std::int64_t change_time = 0;
    std::int64_t write_time = 0;
    std::int64_t access_time = 0;
    bool birth_time_known = false;
};

// Status of the entry at path; nullopt when there is none. Symbolic links are not
// followed when follow_links is false.
std::optional<FileStatus> StatFile(StringView path, bool follow_links = true);

bool FileExists(StringView path);       // a non-directory entry (links followed)
bool DirectoryExists(StringView path);  // a directory (links followed)
bool PathExists(StringView path);       // anything, including a dangling link

}  // namespace tolvrek
