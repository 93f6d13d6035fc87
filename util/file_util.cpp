/*
 * Path-text helpers, temporary-name generation, folder creation and deletion, and whole-file reads
 * and writes built directly on POSIX calls. Names are kept as UTF-16 String and turned into OS
 * paths with OsPath only at each system call. Temporary names join TempFolderPath, the shared
 * infix, a per-thread random number and the tick count, and MakeUniqueName then counts through the
 * "?" places until PathExists reports a free name. Reads go through OpenForReading, which tries
 * O_NOATIME first; ReadWholeFile grows its buffer in ReadToEnd under a size cap, and writes loop
 * in WriteAll until every byte is out.
 */
#include "util/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "util/program_folder.h"

namespace tolvrek {

namespace {

// The long-path prefix. It holds a "?" itself, so MakeUniqueName keeps it out of the counter scan,
// and LongPathName leaves paths that already carry it alone.
constexpr StringView kLongPrefix = u"\\\\?\\";

// Path parts that EscapeReservedNames wraps in underscores; a part is compared with SameTextAscii
// as a whole, so "NUL.txt" is left as it is.
const StringView kReservedNames[] = {u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2",
                                     u"COM3", u"COM4", u"COM5", u"COM6", u"COM7", u"COM8",
                                     u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5",
                                     u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

// Extensions IsImageExtension accepts, stored without the dot.
const StringView kImageExtensions[] = {u"tiff", u"tif",  u"png",  u"jpg",  u"jpeg", u"bmp",
                                       u"gif",  u"webp", u"heic", u"heif", u"avif"};

// Guards g_infix, which any thread may read through TempNameInfix while another sets it.
std::mutex g_infix_mutex;
String g_infix;

// ASCII letters only, for the drive form "X:".
bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// A drive part: "X:" or "\\server\share".
bool HasDrivePart(StringView path) {
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') return true;
    // A UNC form needs two backslashes, a non-empty server, a backslash and a share that does not
    // start with another backslash. For "\\srv\s", server_end is 5 and path[6] is 's', so it is
    // true; for "\\\srv", server_end is 2, so it is false.
    if (path.size() < 5 || path.substr(0, 2) != u"\\\\") return false;
    const size_t server_end = path.find(u'\\', 2);
    return server_end != StringView::npos && server_end > 2 && server_end + 1 < path.size() &&
           path[server_end + 1] != u'\\';
}

// Because the generator is thread_local, each thread seeds its own at its first call, and threads
// share no generator state.
std::int64_t RandomNumber() {
    // Seeded from the clock once per thread; uniform over 0..2147483646.
    thread_local std::mt19937 gen(static_cast<std::uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::int64_t> dist(0, 2147483646);
    return dist(gen);
}

// Adds '/' only when folder is non-empty and does not already end in a delimiter, so Join("", "x")
// gives "x".
String Join(StringView folder, StringView name) {
    String path(folder);
    if (!path.empty() && !IsPathDelimiter(path.back())) path += u'/';
    return path + String(name);
}

// Keeps writing until size reaches zero, because write may take fewer bytes than asked. EINTR
// retries; any other error returns false with errno as write left it.
bool WriteAll(int fd, const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The last dot counts only when no "\", "/" or ":" follows it. "a.TXT" gives "txt", while
// "dir.d/file" gives an empty string because the separator at 5 comes after the dot at 3.
String LowerExt(StringView file_name) {
    const size_t dot = file_name.rfind(u'.');
    if (dot == StringView::npos) return {};
    const size_t sep = file_name.find_last_of(u"\\/:");
    if (sep != StringView::npos && sep > dot) return {};
    return AsciiLowerCase(file_name.substr(dot + 1));
}

// With no separator the whole path is the name. Only "\" and "/" split here; LowerExt also honours
// ":".
String FileNameOf(StringView path) {
    const size_t sep = path.find_last_of(u"\\/");
    return String(sep == StringView::npos ? path : path.substr(sep + 1));
}

// The extension cut follows LowerExt's rule, ":" included, but the folder cut uses only "\" and
// "/". "C:\a.b\file" keeps "file" whole because the dot precedes the last separator; without
// keep_folder the result is "file".
String NameWithoutExt(StringView file_name, bool keep_folder) {
    String name(file_name);
    const size_t dot = name.rfind(u'.');
    const size_t sep = name.find_last_of(u"\\/:");
    if (dot != String::npos && (sep == String::npos || sep < dot)) name.resize(dot);
    if (!keep_folder) {
        const size_t last = name.find_last_of(u"\\/");
        if (last != String::npos) name.erase(0, last + 1);
    }
    return name;
}

// An unset or empty TMPDIR falls back to /tmp. Either way the result ends in a delimiter, so a
// name can follow directly.
String TempFolderPath() {
    const char* env = std::getenv("TMPDIR");
    String folder = (env != nullptr && *env != '\0') ? FromOsPath(env) : String(u"/tmp");
    return AddPathDelimiter(folder);
}

// Returns a copy taken under the lock, so a caller never sees a value that is only half set.
String TempNameInfix() {
    std::lock_guard lock(g_infix_mutex);
    return g_infix;
}

void SetTempNameInfix(StringView infix) {
    std::lock_guard lock(g_infix_mutex);
    g_infix = String(infix);
}

String UniqueTempName(StringView extension) {
    String ext;
    if (!extension.empty() && extension[0] == u'.') {
        ext = String(extension);
    } else if (!Trim(extension).empty()) {
        ext = u"." + String(extension);
    }
    const String pattern = TempFolderPath() + TempNameInfix() + IntToStr(RandomNumber()) + u"_" +
                           IntToStr(static_cast<std::int64_t>(GetTickCount64())) + u"_???" + ext;
    return MakeUniqueName(pattern);
}

// Tries up to 65536 names built from a random number, the process id and the tick count. If every
// one exists, the last candidate is returned anyway.
String RandomTempPath() {
    const String folder = TempFolderPath();
    const String pid = IntToStr(getpid());
    String candidate;
    for (int attempt = 0; attempt < 65536; ++attempt) {
        candidate = folder + IntToStr(RandomNumber()) + u"_" + pid + u"_" +
                    IntToStr(static_cast<std::int64_t>(GetTickCount64()));
        if (!PathExists(candidate)) return candidate;
    }
    return candidate;
}

// Splits the pattern into text before and after its "?" run, then fills the run with a zero-padded
// counter until the name is free. An existing long prefix is set aside first.
String MakeUniqueName(StringView pattern) {
    StringView prefix;
    StringView rest = pattern;
    if (rest.substr(0, kLongPrefix.size()) == kLongPrefix) {
        prefix = rest.substr(0, kLongPrefix.size());
        rest.remove_prefix(kLongPrefix.size());
    }
    // A pattern without "?" outside the prefix is returned unchanged, and the disk is not checked.
    if (rest.empty() || rest.find(u'?') == StringView::npos) return String(pattern);

    // The format is split around the counter's place; further "?" are dropped.
    String before, after;
    size_t digits = 0;
    // Every "?" counts toward the width, wherever it stands. "a?b?c" gives before "a", after "bc"
    // and two digits, so the first candidate is "a00bc".
    for (char16_t c : rest) {
        if (c == u'?') {
            ++digits;
            continue;
        }
        (digits == 0 ? before : after) += c;
    }
    // Counts up until PathExists reports a free name. Numbers wider than the "?" run are not cut,
    // so after "999" comes "1000".
    for (std::uint64_t counter = 0;; ++counter) {
        String number = IntToStr(static_cast<std::int64_t>(counter));
        if (number.size() < digits) number.insert(0, digits - number.size(), u'0');
        String candidate = String(prefix) + before + number + after;
        // A candidate of 260 units or more that has a drive part goes through LongPathName, which
        // also escapes reserved names. A prefix given in the pattern is kept as it was.
        if (prefix.empty() && candidate.size() >= 260 && HasDrivePart(candidate))
            candidate = LongPathName(candidate);
        if (!PathExists(candidate)) return candidate;
    }
}

// Paths under 255 units, already-prefixed paths and paths starting with "http" stay as they are.
// The UNC path "\\srv\share\x" becomes "\\?\UNC\srv\share\x", because substr(1) keeps one
// backslash; any other path gets the plain prefix. Every result then passes through
// EscapeReservedNames.
String LongPathName(StringView path) {
    String result;
    if (path.size() < 255 || path.substr(0, kLongPrefix.size()) == kLongPrefix ||
        path.substr(0, 4) == u"http") {
        result = String(path);
    } else if (path.substr(0, 2) == u"\\\\") {
        result = u"\\\\?\\UNC" + String(path.substr(1));
    } else {
        result = String(kLongPrefix) + String(path);
    }
    return EscapeReservedNames(result);
}

// Splits on "\" only, so a "/" path forms one part. Each reserved part is wrapped, so "C:\d\NUL\x"
// becomes "C:\d\_NUL_\x".
String EscapeReservedNames(StringView path) {
    String out;
    out.reserve(path.size() + 8);
    size_t start = 0;
    while (true) {
        const size_t end = path.find(u'\\', start);
        const StringView part =
            path.substr(start, end == StringView::npos ? StringView::npos : end - start);
        bool reserved = false;
        for (StringView name : kReservedNames) {
            if (SameTextAscii(part, name)) {
                reserved = true;
                break;
            }
        }
        if (reserved) {
            out += u'_';
            out += part;
            out += u'_';
        } else {
            out += part;
        }
        // The delimiter is re-added only between parts, so a trailing "\" leaves an empty last
        // part and comes out the same.
        if (end == StringView::npos) break;
        out += u'\\';
        start = end + 1;
    }
    return out;
}

// Relative names are made absolute first. Without wildcards, a directory counts as 0 and a missing
// entry as -1.
std::int64_t FileSize64(StringView file_name) {
    if (file_name.empty()) return -1;
    const String expanded = ExpandFileName(file_name);
    if (expanded.find_first_of(u"*?") == String::npos) {
        auto st = StatFile(expanded);
        if (!st) return -1;
        return st->is_directory ? 0 : st->size;
    }
    glob_t g{};
    const std::string os = OsPath(expanded);
    std::int64_t size = -1;
    // GLOB_NOSORT makes "first" the first entry glob returns, not the first in sorted order, and
    // GLOB_NOESCAPE keeps "\" literal. No match leaves size at -1.
    if (glob(os.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &g) == 0 && g.gl_pathc > 0) {
        auto st = StatFile(FromOsPath(g.gl_pathv[0]));
        if (st) size = st->is_directory ? 0 : st->size;
    }
    globfree(&g);
    return size;
}

// Empty or blank names, missing entries and entries that are neither a link nor a directory return
// false without any change.
bool DeleteFolder(StringView folder, bool remove_itself, bool recursive) {
    if (Trim(folder).empty()) return false;
    auto top = StatFile(folder, false);
    if (!top) return false;
    const std::string os_folder = OsPath(folder);
    if (top->is_symlink) {
        // A link is never entered: it is removed as a link when the folder itself goes.
        return remove_itself && unlink(os_folder.c_str()) == 0;
    }
    if (!top->is_directory) return false;

    DIR* dir = opendir(os_folder.c_str());
    if (dir == nullptr) return false;
    // The first failing entry stops the loop, and whatever was deleted before it stays deleted.
    bool result = true;
    while (result) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const String child = Join(folder, FromOsPath(name));
        const std::string os_child = OsPath(child);
        struct stat st {};
        // Uses lstat, not stat, so a link to a folder is seen as a link and unlinked below instead
        // of being followed.
        if (lstat(os_child.c_str(), &st) != 0) {
            result = false;
            break;
        }
        // Subfolders are recursed into only when recursive is set, and they get the same
        // remove_itself: with remove_itself false they are emptied but kept. With recursive false
        // they are left whole, so the later rmdir of this folder fails while they remain.
        if (S_ISDIR(st.st_mode)) {
            if (recursive && !DeleteFolder(child, remove_itself, true)) result = false;
            continue;
        }
        // Files and symbolic links alike: a link goes as a link.
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            chmod(os_child.c_str(), st.st_mode | S_IWUSR);
        if (unlink(os_child.c_str()) != 0) result = false;
    }
    closedir(dir);
    if (!result || !remove_itself) return result;

    // A bare drive form "X:" is emptied but never removed.
    if (folder.size() == 2 && IsLetter(folder[0]) && folder[1] == u':') return result;
    if (rmdir(os_folder.c_str()) == 0) return true;
    // The current folder inside the folder keeps it busy on some systems: step out.
    char cwd_buf[4096];
    if (getcwd(cwd_buf, sizeof cwd_buf) != nullptr) {
        const String cwd = FromOsPath(cwd_buf);
        const String expanded = RemovePathDelimiter(ExpandFileName(folder));
        // Only the first expanded.size() units of the current folder are compared, so any current
        // folder below this one matches. After chdir, the process's current folder is not
        // restored.
        if (SameTextAscii(StringView(cwd).substr(0, expanded.size()), expanded)) {
            const String parent = ExpandFileName(expanded + u"/..");
            if (parent != expanded && chdir(OsPath(parent).c_str()) == 0)
                return rmdir(os_folder.c_str()) == 0;
        }
    }
    return false;
}

// Creates parents first by recursing on the text before the last delimiter; sep > 0 keeps a
// leading "/" from being created. A failed mkdir still counts as success when the folder exists by
// then, for example because another process made it meanwhile.
bool ForceDirectories(StringView folder) {
    String path = RemovePathDelimiter(folder);
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    const size_t sep = path.find_last_of(u"\\/");
    if (sep != String::npos && sep > 0) {
        if (!ForceDirectories(StringView(path).substr(0, sep))) return false;
    }
    return mkdir(OsPath(path).c_str(), 0777) == 0 || DirectoryExists(path);
}

// fd_ is -1 for a stream that owns nothing, such as one that was moved from.
TNoAtimeFileStream::~TNoAtimeFileStream() {
    if (fd_ >= 0) close(fd_);
}

// The source gives up its descriptor, so only one of the two streams closes it.
TNoAtimeFileStream::TNoAtimeFileStream(TNoAtimeFileStream&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

// Returns 0 when fstat fails, so a failure looks like an empty file.
std::int64_t TNoAtimeFileStream::Size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Loops because read may return less than asked. It stops early only at end of file, retries
// EINTR, and throws EInOutError with errno for any other error.
std::size_t TNoAtimeFileStream::Read(void* buffer, std::size_t count) {
    auto p = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = read(fd_, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(errno);
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

namespace {

// flags are added to the read-only open (ReadWholeFileT passes O_NONBLOCK), and O_CLOEXEC keeps
// the descriptor out of child processes.
int OpenForReading(StringView file_name, int flags) {
    const std::string os = OsPath(file_name);
    const int fd = open(os.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC | flags);
    if (fd >= 0) return fd;
    // O_NOATIME needs ownership of the file; a plain open may touch the time.
    return open(os.c_str(), O_RDONLY | O_CLOEXEC | flags);
}

// Reads to the end of the file into data, which starts with some room; more than cap
// bytes fail with EFBIG.
template <class Buffer>
bool ReadToEnd(int fd, Buffer& data, std::size_t cap) {
    // Grows only when the buffer is full, by at least 65536 bytes or by doubling, but never past
    // cap. For a 100-byte file with max_size 100, the buffer starts at 101 bytes and read returns
    // 0 with room left. If the file grew to 101 bytes meanwhile, size reaches cap (101) and the
    // read fails with EFBIG.
    std::size_t size = 0;
    for (;;) {
        if (size == data.size()) {
            if (size >= cap) {
                errno = EFBIG;
                return false;
            }
            data.resize(std::min(cap, std::max(size + 65536, 2 * size)));
        }
        const ssize_t n = read(fd, data.data() + size, data.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    // Trims the spare room, so data holds only the bytes read.
    data.resize(size);
    return true;
}

template <class Buffer>
bool ReadWholeFileT(StringView file_name, Buffer& data, std::uint64_t max_size) {
    // data is emptied first, so a failure never leaves old content in it.
    data = Buffer();
    // Not blocking: opening a pipe that has no writer would wait for one.
    const int fd = OpenForReading(file_name, O_NONBLOCK);
    if (fd < 0) return false;
    // The stream closes fd on every return below.
    TNoAtimeFileStream stream(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    // Only regular files are read; a directory reports EISDIR and anything else EINVAL.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        errno = EFBIG;
        return false;
    }
    // max_size + 1 bytes tell a file that grew past the limit while it was read.
    const std::size_t cap =
        max_size >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_size) + 1;
    // Resizing can throw: length_error, a size beyond the container's limit, maps to EFBIG and
    // bad_alloc to ENOMEM, and both leave ok false.
    bool ok = false;
    try {
        // One byte more than the size, so that the end is seen without growing.
        data.resize(static_cast<std::size_t>(st.st_size) + 1);
        ok = ReadToEnd(fd, data, cap);
    } catch (const std::length_error&) {
        errno = EFBIG;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    // errno is saved around the reset because freeing the buffer may change it.
    if (!ok) {
        const int error = errno;
        data = Buffer();
        errno = error;
    }
    return ok;
}

}  // namespace

// A failure reports the absolute name together with errno.
TNoAtimeFileStream OpenNoAtime(StringView file_name) {
    const int fd = OpenForReading(file_name, 0);
    if (fd < 0) throw EFOpenError(ExpandFileName(file_name), errno);
    return TNoAtimeFileStream(fd);
}

bool ReadWholeFile(StringView file_name, Bytes& data, std::uint64_t max_size) {
    return ReadWholeFileT(file_name, data, max_size);
}

bool ReadWholeFile(StringView file_name, std::string& data, std::uint64_t max_size) {
    return ReadWholeFileT(file_name, data, max_size);
}

// A negative limit means the whole size. If the file shrank since Size, the shorter read is kept
// by cutting data to what was read.
Bytes ReadFileBytes(StringView file_name, std::int64_t limit) {
    if (file_name.empty() || !FileExists(file_name)) return {};
    TNoAtimeFileStream stream = OpenNoAtime(file_name);
    std::int64_t size = stream.Size();
    if (limit >= 0 && limit < size) size = limit;
    Bytes data(static_cast<size_t>(size));
    const size_t got = size > 0 ? stream.Read(data.data(), data.size()) : 0;
    data.resize(got);
    return data;
}

// Mode 0666 is narrowed by the umask, and an existing file is truncated. The write error is taken
// before close, which may change errno; a close failure is raised only when the write went well,
// so the first error is the one reported.
void WriteFileBytes(const Bytes& data, StringView file_name) {
    const std::string os = OsPath(file_name);
    const int fd = open(os.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(ExpandFileName(file_name), errno);
    const bool ok = data.empty() || WriteAll(fd, data.data(), data.size());
    const int write_error = errno;
    if (close(fd) != 0 && ok) throw EInOutError(errno);
    if (!ok) throw EInOutError(write_error);
}

// The result of folder creation is not checked; if it failed, the open below fails and raises.
void WriteTextFile(StringView text, StringView file_name, bool utf8) {
    const size_t sep = file_name.find_last_of(u"\\/");
    if (sep != StringView::npos && sep > 0) ForceDirectories(file_name.substr(0, sep));
    std::string bytes;
    if (utf8) {
        // UTF-8 text goes out through WriteFileBytes with the three-byte byte-order mark in front.
        bytes = "\xEF\xBB\xBF" + Utf16ToUtf8(text);
        WriteFileBytes(Bytes(bytes.begin(), bytes.end()), file_name);
        return;
    }
    bytes = ToAnsi(text);
    const std::string os = OsPath(file_name);
    const int fd = open(os.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The ANSI branch raises EInOutError with the file name added to its message, where
    // WriteFileBytes raises EFCreateError.
    if (fd < 0) {
        EInOutError error(errno);
        error.AppendToMessage(u" [" + String(file_name) + u"]");
        throw error;
    }
    const bool ok = WriteAll(fd, bytes.data(), bytes.size());
    const int write_error = errno;
    if (close(fd) != 0 && ok) throw EInOutError(errno);
    if (!ok) throw EInOutError(write_error);
}

// The leading dot is optional, so "png" and ".png" both match.
bool IsImageExtension(StringView extension) {
    if (!extension.empty() && extension[0] == u'.') extension.remove_prefix(1);
    for (StringView ext : kImageExtensions)
        if (SameTextAscii(extension, ext)) return true;
    return false;
}

// Only puts the current folder in front; "." and ".." stay in the text. If getcwd fails, for
// instance on a folder name longer than 4096 bytes, the path comes back unchanged.
String ExpandFileName(StringView path) {
    if (path.empty() || path[0] == u'/') return String(path);
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return String(path);
    return AddPathDelimiter(FromOsPath(buf)) + String(path);
}

}  // namespace tolvrek
