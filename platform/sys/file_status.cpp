/*
 * Queries an entry with statx, asking for the basic stats plus the birth time, and maps the result
 * into FileStatus with every time converted to 1601-based file time. The three existence helpers
 * are thin filters over StatFile.
 */
#include "platform/sys/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/sys/clock.h"

namespace tolvrek {

namespace {
std::int64_t ToFileTime(const struct statx_timestamp& t) {
    return UnixToFileTime(t.tv_sec, t.tv_nsec);
}
}  // namespace

std::optional<FileStatus> StatFile(StringView path, bool follow_links) {
    if (path.empty()) return std::nullopt;
    struct statx sx {};
    const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    const std::string os = OsPath(path);
    if (statx(AT_FDCWD, os.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileStatus st;
    st.is_directory = S_ISDIR(sx.stx_mode);
    st.is_symlink = S_ISLNK(sx.stx_mode);
    // Read-only holds only when none of the owner, group or other write bits is set; the caller's
    // own access rights are not considered.
    st.read_only = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    st.size = static_cast<std::int64_t>(sx.stx_size);
    st.change_time = ToFileTime(sx.stx_ctime);
    st.write_time = ToFileTime(sx.stx_mtime);
    st.access_time = ToFileTime(sx.stx_atime);
    // A birth time of 0 means "unknown" on some file systems.
    if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0)) {
        st.birth_time = ToFileTime(sx.stx_btime);
        st.birth_time_known = true;
    } else {
        // birth_time_known stays false here, so callers can tell this copied change time from a
        // real birth time.
        st.birth_time = st.change_time;
    }
    return st;
}

bool FileExists(StringView path) {
    auto st = StatFile(path);
    return st && !st->is_directory;
}

bool DirectoryExists(StringView path) {
    auto st = StatFile(path);
    return st && st->is_directory;
}

bool PathExists(StringView path) {
    return StatFile(path, false).has_value();
}

}  // namespace tolvrek
