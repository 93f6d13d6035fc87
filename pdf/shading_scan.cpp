#include "pdf/shading_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "pdf/pdfium_renderer.h"
#include "platform/sys/errors.h"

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

std::mutex& ProcessSinkLock() {
    static std::mutex lock;
    return lock;
}
TEngineLogSink& ProcessSink() {
    static TEngineLogSink sink;
    return sink;
}
thread_local TEngineLogSink t_thread_sink;

String Format(const char* pattern, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, args...);
    return Utf8ToUtf16(buf);
}

}  // namespace

bool ContainsShadingPattern(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    const std::uint8_t* const end = p + data.size();
    while (static_cast<std::size_t>(end - p) >= kPatternKeyLen) {
        const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), kPatternKey, kPatternKeyLen);
        if (!hit) return false;
        const std::uint8_t* q = static_cast<const std::uint8_t*>(hit) + kPatternKeyLen;
        int white = 0;
        while (q < end && white < kMaxWhiteSpace && IsPdfWhiteSpace(*q)) {
            ++q;
            ++white;
        }
        // A candidate cut off by the end of data is no match here; the scanner's carry
        // brings it back whole with the next chunk.
        if (white > 0 && end - q >= 2 && q[0] == '2' && q[1] != '.' && !(q[1] >= '0' && q[1] <= '9'))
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

    std::vector<std::uint8_t> buf(kShadingScanChunk + kShadingScanCarry);
    std::size_t kept = 0;
    std::int64_t total = 0;
    // A file that grows while it is read is still read no further than the limit.
    while (total < kShadingScanLimit) {
        const ssize_t n = ReadFull(fd.get(), buf.data() + kept, kShadingScanChunk);
        if (n < 0) return false;
        if (n == 0) break;
        total += n;
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        if (ContainsShadingPattern({buf.data(), filled})) return true;
        kept = std::min(filled, kShadingScanCarry);
        std::memmove(buf.data(), buf.data() + filled - kept, kept);
        if (static_cast<std::size_t>(n) < kShadingScanChunk) break;
    }
    return false;
}

int ChoosePdfEngine(StringView file_name) {
    bool too_large = false;
    if (HasShadingPattern(file_name, too_large)) return PdfiumAvailable() ? pevPdfium : pevNoPdfium;
    return too_large ? pevTooLarge : pevPlain;
}

String EngineLogLine(int verdict, int first_page, int last_page, std::int64_t milliseconds,
                     int refused_page, int pdfium_pages) {
    String reason;
    switch (verdict) {
        case pevTooLarge:
            reason = u"engine=debenu reason=file>200MB";
            break;
        case pevNoPdfium:
            reason = u"engine=debenu reason=pdfium-unavailable";
            break;
        case pevPdfium:
            if (refused_page > 0 && pdfium_pages > 0)
                reason = Format("engine=pdfium+debenu reason=pdfium-refused page=%d pdfium=%d",
                                refused_page, pdfium_pages);
            else if (refused_page > 0)
                reason = Format("engine=debenu reason=pdfium-refused page=%d", refused_page);
            else if (pdfium_pages > 0)
                reason = u"engine=pdfium reason=shading-pattern";
            else
                reason = u"engine=debenu reason=no-pages";
            break;
        default:
            return {};
    }
    const String pages = first_page >= 1 && last_page >= first_page
                             ? Format("%d-%d", first_page, last_page)
                             : String(u"none");
    return reason + u" pages=" + pages + Format(" ms=%lld", static_cast<long long>(milliseconds));
}

TEngineLogSink SetThreadEngineLogSink(TEngineLogSink sink) {
    std::swap(t_thread_sink, sink);
    return sink;
}

TEngineLogSink SetProcessEngineLogSink(TEngineLogSink sink) {
    const std::lock_guard guard(ProcessSinkLock());
    std::swap(ProcessSink(), sink);
    return sink;
}

void ReportEngineChoice(StringView operation, StringView file_name, int verdict,
                        std::int64_t milliseconds, int refused_page, int pdfium_pages,
                        int last_page, int first_page) {
    const String line =
        EngineLogLine(verdict, first_page, last_page, milliseconds, refused_page, pdfium_pages);
    if (line.empty()) return;
    const String message = String(operation) + u": " + line;
    try {
        if (t_thread_sink) {
            t_thread_sink(file_name, message);
            return;
        }
        const std::lock_guard guard(ProcessSinkLock());
        if (ProcessSink()) ProcessSink()(file_name, message);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // A host's log trouble never fails the conversion that reported.
    }
}

}  // namespace tolvrek
