/*
 * Tracks browser profile folders made during the run and deletes them at stop unless a browser
 * still holds them. The folder list is guarded by a mutex and exists only between start and stop.
 * A folder counts as held when its SingletonLock link names a live process on this host, or when
 * its "lockfile" is share-locked or cannot be removed. Deletion walks the tree depth first, with
 * an optional deadline.
 */
#include "runtime/profile_cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/clock.h"
#include "platform/sys/share_lock.h"
#include "runtime/switches.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

struct ChromeTempState {
    std::mutex lock;
    std::vector<String> folders;
};
std::unique_ptr<ChromeTempState> g_chrome;

std::string HostName() {
    char name[256] = {};
    // The zeroed buffer, filled to one byte short, keeps the name terminated even when it is cut.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool ProcessAlive(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only probes the process. EPERM means it exists but belongs to another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Chromium on Linux keeps a link "SingletonLock" -> "<host>-<pid>" while it runs.
bool SingletonLockLive(const std::string& folder) {
    char target[512];
    // readlink adds no terminator, so only the returned length is used.
    const ssize_t n = readlink((folder + "/SingletonLock").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string_view text(target, static_cast<std::size_t>(n));
    // The last dash is used because host names may contain dashes: "box-a-4242" gives host "box-a"
    // and pid 4242. Another host's pid cannot be checked here, so that case counts as not live.
    const std::size_t dash = text.rfind('-');
    if (dash == std::string_view::npos || text.substr(0, dash) != HostName()) return false;
    long pid = 0;
    const auto digits = text.substr(dash + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    return ProcessAlive(pid);
}

bool DeleteTree(const std::string& folder, std::uint64_t deadline_tick) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        // A deadline of 0 means no limit. Once the deadline passes, the remaining entries are left
        // and the folder's removal fails while it still has entries.
        if (deadline_tick != 0 && GetTickCount64() > deadline_tick) break;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            DeleteTree(path, deadline_tick);
            continue;
        }
        // A symbolic link (to a folder or not) is removed as a link, never entered.
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
    struct stat st {};
    // The result is whether the folder is gone afterwards, whoever removed it.
    return lstat(folder.c_str(), &st) != 0;
}

}  // namespace

bool AddProfileFolder(StringView folder) {
    if (!g_chrome) return false;
    std::lock_guard lock(g_chrome->lock);
    g_chrome->folders.emplace_back(folder);
    return true;
}

std::vector<String> ProfileFolders() {
    if (!g_chrome) return {};
    std::lock_guard lock(g_chrome->lock);
    return g_chrome->folders;
}

bool ProfileHeldByBrowser(StringView folder) {
    // With this switch on, no folder is ever held, so every folder is deleted.
    if (SwitchOn(kNoChromeProfileLeak)) return false;
    const String lock_file = AddPathDelimiter(folder) + u"lockfile";
    if (SingletonLockLive(OsPath(folder))) return true;
    if (IsShareLocked(lock_file)) return true;
    // Removing the lockfile means no browser holds it. Access or busy errors mean one does; other
    // errors, such as a missing file, mean not held.
    if (unlink(OsPath(lock_file).c_str()) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EBUSY;
}

bool DeleteProfileTree(StringView folder, std::uint64_t deadline_tick) {
    String path(folder);
    // Trailing delimiters are trimmed but a lone "/" is kept; an empty path is refused.
    while (path.size() > 1 && IsPathDelimiter(path.back()))
        path.pop_back();
    if (path.empty()) return false;
    return DeleteTree(OsPath(path), deadline_tick);
}

void CleanUpProfileFolders() {
    if (!g_chrome) return;
    // There is no deadline here. Held folders are skipped but still dropped from the list below.
    for (const String& folder : g_chrome->folders)
        if (!ProfileHeldByBrowser(folder)) DeleteProfileTree(folder, 0);
    g_chrome->folders.clear();
}

void StartChromeTempLegacy() {
    g_chrome = std::make_unique<ChromeTempState>();
}

void StopChromeTempLegacy() {
    if (!g_chrome) return;
    CleanUpProfileFolders();
    g_chrome.reset();
}

}  // namespace tolvrek
