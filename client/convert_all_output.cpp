/*
 * Turns message subjects into numbered, readable file names and moves each finished output from a
 * private work folder into the destination without replacing an existing file. Open makes the work
 * folder under the destination and keeps descriptors to both folders. The converter writes to
 * WorkFile paths. Commit then opens the subfolder one part at a time relative to the destination
 * descriptor and renames the file in, trying numbered names when a name is taken. Discard clears a
 * failed job's leftovers, the destructor removes the whole work folder, and the sweep functions
 * remove work folders whose owning process no longer exists.
 */
#include "client/convert_all_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "client/convert_all.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;

// The first count characters (not bytes) of UTF-8 text.
std::string_view FirstCharacters(std::string_view text, size_t count) {
    // i stops at the lead byte of character number count+1, or at the end, so the continuation
    // bytes of the last kept character are included; for example "héllo" with count 2 stops at the
    // first 'l' (byte 3) and gives "hé".
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, i);
}

std::string Errno(int code) {
    return std::strerror(code);
}

// Opens (making it when missing) each folder of a relative path below parent,
// refusing links, so an output never lands outside the destination folder.
int OpenSubfolder(int parent, const std::string& relative, std::string& error) {
    // Works on a duplicate so the caller's descriptor stays open however the walk ends; each step
    // closes the previous descriptor and keeps the next, so only one is open at a time.
    int fd = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        // Empty parts from a leading, doubled or trailing slash, and ".", stay in the current
        // folder, so "/a//b/" opens a, then b, below parent.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            ::close(fd);
            error = "a folder name \"..\" is refused";
            return -1;
        }
        // EEXIST is accepted because the folder may already exist; if that name is a link or a
        // file, the openat below fails instead, since O_NOFOLLOW refuses links and O_DIRECTORY
        // refuses non-folders.
        if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + relative + ": " + Errno(errno);
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On failure next is -1, which ends the loop and is returned with error set.
        if (next < 0) error = "cannot open the folder " + relative + ": " + Errno(errno);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Atomic, never-replacing move of a name: renameat2(RENAME_NOREPLACE), or where the
// file system lacks it a hard link (which fails on an existing name) and an unlink.
int MoveNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
    // Returns 0 or an errno value, which Commit tests for EEXIST; EINVAL or ENOSYS mean the flag
    // or the call is not supported here, and only those fall back to linking.
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // linkat fails with EEXIST on a taken name just as the rename does; once it succeeds the file
    // briefly has both names, and the work name is then removed, its failure ignored.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
    ::unlinkat(from_dir, from, 0);
    return 0;
}

// Whether the process named in "<prefix><pid>-..." is gone.
bool OwnerGone(std::string_view name, std::string_view prefix) {
    // name must begin with prefix, which the caller checks. The digits before the first dash are
    // the pid: prefix then "4321-ab" gives 4321. A non-digit, no digits, or a value already past
    // 2^24 before its next digit means the owner is not taken for gone.
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0) return false;
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 1 << 24) return false;
        pid = pid * 10 + (c - '0');
    }
    // kill with signal 0 only tests for the process; ESRCH means no process has that pid, while
    // EPERM (a living process of another user) keeps the folder.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Bytes of a bidi control starting at text[i] (LRM, RLM, ALM, the embeddings,
// overrides and isolates), or 0. They are dropped, so "invoice\u202Efdp.exe" cannot
// pass for a PDF in a file manager.
size_t BidiControlLength(std::string_view text, size_t i) {
    // at reads bytes relative to i; the size tests before each use keep it inside text.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 1 < text.size() && at(0) == 0xD8 && at(1) == 0x9C) return 2;  // U+061C
    if (i + 2 >= text.size() || at(0) != 0xE2) return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
        return 3;  // U+200E, U+200F, U+202A..U+202E
    if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;  // U+2066..U+2069
    return 0;
}

// Windows refuses these names whatever the extension ("con.txt", "COM1.tar.gz").
bool IsWindowsDeviceName(std::string_view name) {
    // Only the part before the first dot counts, with trailing blanks dropped and letters
    // upper-cased, so "Com1 .txt" gives "COM1" and is refused.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

// Bidi controls are dropped first. Each byte below 32, DEL, and any of the characters /\:*?"<>|
// becomes "_". Bytes of 128 and above pass, so other UTF-8 text stays readable.
std::string ReadableFileName(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (const size_t skip = BidiControlLength(text, i)) {
            i += skip - 1;
            continue;
        }
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        const bool refused =
            u < 32 || u == 127 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out += refused ? '_' : c;
    }
    // The 100-byte cap applies to the output after the replacements; cut steps back from byte 100
    // to the start of the character it lies in, so a 3-byte character at bytes 99..101 leaves 99
    // bytes.
    if (out.size() > 100) {
        size_t cut = 100;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    // The ends are trimmed after the cut, so the result can be shorter than 100 bytes; a name made
    // only of blanks and dots, or an empty one, becomes "message".
    const size_t first = out.find_first_not_of(" .");
    if (first == std::string::npos) return "message";
    out.erase(0, first);
    out.erase(out.find_last_not_of(" .") + 1);
    // A leading underscore turns a device name such as "nul" into "_nul", which is accepted.
    if (IsWindowsDeviceName(out)) out.insert(0, "_");
    return out;
}

std::string StableStem(std::uint64_t position, std::string_view subject) {
    char number[32];
    // %05llu pads to five digits and grows beyond them: 42 gives "00042" and 123456 gives
    // "123456".
    std::snprintf(number, sizeof number, "%05llu", static_cast<unsigned long long>(position));
    const std::string_view cut = FirstCharacters(subject, 80);
    const std::string safe = ReadableFileName(cut);
    // Tested on the cut subject, not on safe, because ReadableFileName returns "message" when
    // nothing is left; a subject of only blanks and dots thus gives just the number, such as
    // "00007".
    const bool nothing_left = cut.find_first_not_of(" .") == std::string_view::npos;
    return nothing_left ? std::string(number) : std::string(number) + " " + safe;
}

// Removes the work folder together with any uncommitted outputs it still holds, then closes both
// descriptors; the class cannot be copied, so this happens once per folder.
TOutputFolder::~TOutputFolder() {
    if (!work_.empty()) {
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }
    if (work_fd_ >= 0) ::close(work_fd_);
    if (dest_fd_ >= 0) ::close(dest_fd_);
}

std::string TOutputFolder::Open(const std::string& dest) {
    dest_ = dest;
    // Commit resolves subfolders against this descriptor, not by path text.
    dest_fd_ = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest_fd_ < 0) return "cannot open the destination folder: " + Errno(errno);
    // The pid in the name lets SweepDeadWorkFolders tell a live run's folder from a dead one's;
    // mkdtemp fills in the six Xs and makes the folder with mode 0700, failing rather than reusing
    // an existing name.
    std::string pattern = (fs::path(dest) / (std::string(kWorkFolderPrefix) +
                                             std::to_string(::getpid()) + "-XXXXXX"))
                              .string();
    // On any failure, the members set so far stay in place and are released by the destructor.
    if (!::mkdtemp(pattern.data())) return "cannot make a work folder in it: " + Errno(errno);
    work_ = pattern;
    work_fd_ = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work_fd_ < 0) return "cannot open the work folder: " + Errno(errno);
    return {};
}

// A path for the converter, which writes by path; Commit later keeps only its file name and moves
// it through work_fd_.
std::string TOutputFolder::WorkFile(std::uint64_t job, const std::string& extension) const {
    return work_ + "/" + std::to_string(job) + "." + extension;
}

// Removes both the job's output and a ".part" name of the same job; unlinkat errors, such as a
// missing file, are ignored.
void TOutputFolder::Discard(std::uint64_t job, const std::string& extension) const {
    const std::string name = std::to_string(job) + "." + extension;
    ::unlinkat(work_fd_, name.c_str(), 0);
    ::unlinkat(work_fd_, (name + ".part").c_str(), 0);
}

std::string TOutputFolder::Commit(const std::string& work_file, const std::string& subfolder,
                                  const std::string& stem, const std::string& extension,
                                  std::string& error,
                                  const std::function<void(const std::string&)>& before_try) const {
    // Only the file name is kept because the move goes from work_fd_, so the work file must lie
    // directly in the work folder.
    const std::string from = fs::path(work_file).filename().string();
    const int folder = OpenSubfolder(dest_fd_, subfolder, error);
    if (folder < 0) return {};
    std::string committed;
    // Try 1 is "<stem>.<ext>", then "<stem> (2).<ext>" and so on; only EEXIST moves on to the next
    // number, and any other error stops the loop.
    for (int n = 1; n < 100000; ++n) {
        const std::string name =
            stem + (n == 1 ? "" : " (" + std::to_string(n) + ")") + "." + extension;
        // The returned path is built as text from dest_ and normalized: dest "out", subfolder ""
        // and name "a.html" give "out/a.html".
        const std::string path = (fs::path(dest_) / subfolder / name).lexically_normal().string();
        if (before_try) before_try(path);
        const int failure = MoveNoReplace(work_fd_, from.c_str(), folder, name.c_str());
        if (failure == 0) {
            committed = path;
            break;
        }
        if (failure != EEXIST) {
            error = "cannot name the output " + name + ": " + Errno(failure);
            break;
        }
    }
    // An OpenSubfolder failure has already returned with its own error, so error is empty here
    // only when all 99999 names were taken.
    if (committed.empty() && error.empty()) error = "no free name for " + stem;
    ::close(folder);
    return committed;
}

// Matching entries are collected first and removed only after closedir, so removal does not
// disturb the listing being read.
void SweepDeadOwnerFolders(const std::string& folder, std::string_view prefix) {
    std::error_code error;
    std::vector<fs::path> dead;
    // Every start looks through the temporary folder, which may hold thousands of
    // entries: names are compared as the directory gives them, and only those with
    // the prefix are looked at further.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) != prefix) continue;
        struct stat st {};
        // A folder, not a link to one.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && OwnerGone(name, prefix))
            dead.push_back(fs::path(folder) / std::string(name));
    }
    ::closedir(dir);
    // Removal errors land in error and are ignored, so one folder that cannot be removed does not
    // stop the rest.
    for (const fs::path& path : dead)
        fs::remove_all(path, error);
}

// Work folders are made directly in the destination, so the destination is the folder swept.
void SweepDeadWorkFolders(const std::string& dest) {
    SweepDeadOwnerFolders(dest, kWorkFolderPrefix);
}

}  // namespace tolvrek
