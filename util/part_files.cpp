/*
 * Writes results under a ".part" name and renames them onto the final name only when done; a
 * failed rename deletes the part. DropPartFile removes only names ending in ".part", so a finished
 * file is never dropped. IsCompleteZip reads at most the last 22 + 65535 bytes and looks for an
 * end-of-central-directory record whose comment reaches the file's last byte.
 */
#include "util/part_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/sys/part_create.h"

namespace tolvrek {
namespace {

constexpr std::size_t kEndRecordSize = 22;
// The comment length is a 16-bit field, so a record starts no further than 22 + 65535 bytes from
// the end.
constexpr std::size_t kMaxCommentSize = 65535;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads exactly count bytes at offset; false on a short read or an error.
bool ReadAt(int fd, std::uint8_t* buffer, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = pread(fd, buffer, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

String PartFileName(StringView final_name) {
    if (final_name.empty()) return {};
    return String(final_name) + u".part";
}

int CreatePartFile(StringView final_name, String& part_name) {
    std::string part;
    const int fd = CreatePartFileAt(OsPath(final_name), part);
    // The error names PartFileName(final_name), even where a shorter part name would have been
    // chosen.
    if (fd < 0) throw EFCreateError(PartFileName(final_name), errno);
    part_name = FromOsPath(part);
    return fd;
}

bool CommitPartFile(StringView part_name, StringView final_name) {
    // Nothing to move; this succeeds only when a final name exists.
    if (part_name.empty() || SameTextAscii(part_name, final_name)) return !final_name.empty();
    if (!FileExists(part_name)) return false;
    const std::string from = OsPath(part_name);
    if (std::rename(from.c_str(), OsPath(final_name).c_str()) == 0) return true;
    unlink(from.c_str());
    return false;
}

void DropPartFile(StringView part_name) {
    constexpr StringView kSuffix = u".part";
    // A bare ".part" is never deleted.
    if (part_name.size() <= kSuffix.size()) return;
    if (!SameTextAscii(part_name.substr(part_name.size() - kSuffix.size()), kSuffix)) return;
    if (!FileExists(part_name)) return;
    unlink(OsPath(part_name).c_str());
}

bool IsCompleteZip(StringView file_name) {
    if (file_name.empty()) return false;
    Fd fd(open(OsPath(file_name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= kEndRecordSize - 1) return false;
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    std::vector<std::uint8_t> buffer(tail);
    if (!ReadAt(fd.get(), buffer.data(), tail, static_cast<off_t>(size - tail))) return false;
    // Scans backwards from the last offset where a whole record fits, e.g. tail 100 starts at pos
    // 78, so the record nearest the end is tried first.
    for (std::size_t pos = tail - kEndRecordSize + 1; pos-- > 0;) {
        if (buffer[pos] != 'P' || buffer[pos + 1] != 'K' || buffer[pos + 2] != 5 ||
            buffer[pos + 3] != 6)
            continue;
        // Little-endian comment length; with pos 78 and comment 0, 78 + 22 equals tail 100 and the
        // ZIP is complete.
        const std::size_t comment = buffer[pos + 20] | (buffer[pos + 21] << 8);
        if (pos + kEndRecordSize + comment == tail) return true;
    }
    return false;
}

}  // namespace tolvrek
