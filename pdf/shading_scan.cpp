#include "pdf/shading_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvrek {

namespace {

constexpr char kPatternKey[] = "/PatternType";
constexpr std::size_t kPatternKeyLen = sizeof(kPatternKey) - 1;
constexpr int kMaxWhiteSpace = 31;

bool IsPdfWhiteSpace(std::uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The first "/PatternType" that lies whole in [p, end), or nullptr. Sixteen start
// positions at a time are tested on their first and last key byte together, which
// leaves few candidates even in text full of names; they are checked in full.
const std::uint8_t* FindPatternKey(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i last = _mm_set1_epi8(kPatternKey[kPatternKeyLen - 1]);
    auto candidates = [&](const std::uint8_t* at) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i tail =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kPatternKeyLen - 1));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(head, slash), _mm_cmpeq_epi8(tail, last))));
    };
    auto confirm = [&](const std::uint8_t* at, unsigned mask) -> const std::uint8_t* {
        for (; mask != 0; mask &= mask - 1) {
            const std::uint8_t* hit = at + __builtin_ctz(mask);
            if (std::memcmp(hit + 1, kPatternKey + 1, kPatternKeyLen - 2) == 0) return hit;
        }
        return nullptr;
    };
    // Four blocks per round: in most of a file no block holds a candidate at all.
    while (end - p >= static_cast<std::ptrdiff_t>(kPatternKeyLen + 63)) {
        const unsigned m0 = candidates(p), m1 = candidates(p + 16), m2 = candidates(p + 32),
                       m3 = candidates(p + 48);
        if ((m0 | m1 | m2 | m3) != 0) {
            const std::uint8_t* hit = nullptr;
            if ((hit = confirm(p, m0)) || (hit = confirm(p + 16, m1)) ||
                (hit = confirm(p + 32, m2)) || (hit = confirm(p + 48, m3)))
                return hit;
        }
        p += 64;
    }
    while (end - p >= static_cast<std::ptrdiff_t>(kPatternKeyLen + 15)) {
        if (const std::uint8_t* hit = confirm(p, candidates(p))) return hit;
        p += 16;
    }
#endif
    if (static_cast<std::size_t>(end - p) < kPatternKeyLen) return nullptr;
    return static_cast<const std::uint8_t*>(
        ::memmem(p, static_cast<std::size_t>(end - p), kPatternKey, kPatternKeyLen));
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
        const std::uint8_t* hit = FindPatternKey(p, end);
        if (!hit) return false;
        const std::uint8_t* q = hit + kPatternKeyLen;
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
        p = hit + 1;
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
