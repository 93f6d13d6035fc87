// Advisory share locks: the stand-in for "no sharing" opens. An exclusive lock held
// by another open file description is the sharing violation.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

// Owns a descriptor with a flock lock on it; the lock goes with the descriptor.
class ShareLock {
  public:
    ShareLock() = default;
    ~ShareLock();
    ShareLock(ShareLock&& other) noexcept;
    ShareLock& operator=(ShareLock&& other) noexcept;
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;

    // Opens (creating when asked) and locks without waiting. On failure the lock
    // stays empty and error() tells why (EWOULDBLOCK: held by someone else).
    static ShareLock TryExclusive(StringView path, bool create);
    static ShareLock TryShared(StringView path);

    bool held() const noexcept { return fd_ >= 0; }
    int error() const noexcept { return error_; }
    int fd() const noexcept { return fd_; }
    void Release() noexcept;

  private:
    ShareLock(int fd, int error) : fd_(fd), error_(error) {}
    static ShareLock Take(StringView path, int open_flags, int lock_op);

    int fd_ = -1;
    int error_ = 0;
};

// True when another open file description holds a lock on the file, so that an
// exclusive lock cannot be taken right now. A missing file is not held.
bool IsShareLocked(StringView path);

}  // namespace tolvrek
