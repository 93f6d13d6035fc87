/*
 * Wraps flock advisory locks in a move-only owner of one descriptor. Take opens the path and tries
 * the lock without blocking, and Release or destruction closes the descriptor, which drops the
 * lock. IsShareLocked probes with a throwaway exclusive attempt.
 */
#include "platform/sys/share_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvrek {

ShareLock::~ShareLock() {
    Release();
}

// The moved-from object keeps its error but loses the descriptor, so its destructor closes
// nothing.
ShareLock::ShareLock(ShareLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

ShareLock& ShareLock::operator=(ShareLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

void ShareLock::Release() noexcept {
    if (fd_ >= 0) {
        close(fd_);  // closing the description drops its flock lock
        fd_ = -1;
    }
}

ShareLock ShareLock::Take(StringView path, int open_flags, int lock_op) {
    const std::string os = OsPath(path);
    const int fd = open(os.c_str(), open_flags | O_CLOEXEC, 0666);
    if (fd < 0) return ShareLock(-1, errno);
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; errno is saved before
    // close can overwrite it.
    if (flock(fd, lock_op | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return ShareLock(-1, err);
    }
    return ShareLock(fd, 0);
}

ShareLock ShareLock::TryExclusive(StringView path, bool create) {
    return Take(path, O_RDWR | (create ? O_CREAT : 0), LOCK_EX);
}

ShareLock ShareLock::TryShared(StringView path) {
    return Take(path, O_RDONLY, LOCK_SH);
}

bool IsShareLocked(StringView path) {
    const std::string os = OsPath(path);
    const int fd = open(os.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Any failure other than EWOULDBLOCK counts as not held.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // drops the probe lock if we got it
    return held;
}

}  // namespace tolvrek
