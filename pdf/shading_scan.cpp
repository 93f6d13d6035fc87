#include "pdf/shading_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tolvrek {

namespace {

constexpr char kPatternKey[] = "/PatternType";
constexpr std::size_t kPatternKeyLen = sizeof(kPatternKey) - 1;
constexpr int kMaxWhiteSpace = 31;

bool IsPdfWhiteSpace(std::uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Fills buf with up to count bytes; fewer only at the end of the file. -1 on error.
ssize_t ReadFull(int fd, std::uint8_t* buf, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, buf + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The scan over consecutive pieces of at most `chunk` bytes that read() delivers
// (fewer only at the end; -1 on error). Each piece is searched together with the
// last bytes of the one before, so a match across a border is found whole.
template <typename Read>
bool ScanPieces(std::size_t chunk, Read read) {
    std::vector<std::uint8_t> buf(chunk + kShadingScanCarry);
    std::size_t kept = 0;
    std::int64_t total = 0;
    // A file that grows while it is read is still read no further than the limit.
    while (total < kShadingScanLimit) {
        const ssize_t n = read(buf.data() + kept, chunk);
        if (n <= 0) return false;
        total += n;
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        if (ContainsShadingPattern({buf.data(), filled})) return true;
        kept = std::min(filled, kShadingScanCarry);
        std::memmove(buf.data(), buf.data() + filled - kept, kept);
        if (static_cast<std::size_t>(n) < chunk) break;
    }
    return false;
}

}  // namespace

bool ContainsShadingPattern(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    const std::uint8_t* const end = p + data.size();
    while (static_cast<std::size_t>(end - p) >= kPatternKeyLen) {
        const void* hit =
            ::memmem(p, static_cast<std::size_t>(end - p), kPatternKey, kPatternKeyLen);
        if (!hit) return false;
        const std::uint8_t* q = static_cast<const std::uint8_t*>(hit) + kPatternKeyLen;
        int white = 0;
        while (q < end && white < kMaxWhiteSpace && IsPdfWhiteSpace(*q)) {
            ++q;
            ++white;
        }
        // A candidate cut off by the end of data is no match here; the scanner's carry
        // brings it back whole with the next chunk.
        if (white > 0 && end - q >= 2 && q[0] == '2' && q[1] != '.' &&
            !(q[1] >= '0' && q[1] <= '9'))
            return true;
        p = static_cast<const std::uint8_t*>(hit) + 1;
    }
    return false;
}

bool HasShadingPattern(StringView file_name, bool& too_large) {
    too_large = false;
    // O_NONBLOCK: a FIFO under the name must not hang the scan; it is refused below.
    const FileDescriptor fd(::open(OsPath(file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > kShadingScanLimit) {
        too_large = true;
        return false;
    }
    if (st.st_size == 0) return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    return ScanPieces(kShadingScanChunk, [&](std::uint8_t* to, std::size_t count) {
        return ReadFull(fd.get(), to, count);
    });
}

bool ContainsShadingPatternChunked(std::span<const std::uint8_t> data, std::size_t chunk) {
    std::size_t pos = 0;
    return ScanPieces(std::max<std::size_t>(chunk, 1), [&](std::uint8_t* to, std::size_t count) {
        const std::size_t n = std::min(count, data.size() - pos);
        if (n) std::memcpy(to, data.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
    });
}

}  // namespace tolvrek
