/*
 * Finds the running program's folder from the /proc/self/exe link, unless a test has set an
 * override. It also holds the path-delimiter helpers, the error-text helper and the truth test
 * that the header declares. The override string and its mutex are the only shared state.
 */
#include "util/program_folder.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/sys/errors.h"

namespace tolvrek {

namespace {
// Guards g_folder_override, which SetProgramFolderOverride writes and ProgramFolder reads; an
// empty override means the real folder is used.
std::mutex g_folder_mutex;
String g_folder_override;
}  // namespace

String ProgramFolder() {
    {
        std::lock_guard lock(g_folder_mutex);
        // The override passes through AddPathDelimiter, so "/opt/app" comes back as "/opt/app/".
        // The lock ends before the link is read.
        if (!g_folder_override.empty()) return AddPathDelimiter(g_folder_override);
    }
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    // Without any slash rfind gives npos, and npos + 1 wraps to 0, so the result is empty.
    const auto slash = buf.rfind('/');
    return FromOsPath(buf.substr(0, slash + 1));
}

void SetProgramFolderOverride(StringView folder) {
    std::lock_guard lock(g_folder_mutex);
    g_folder_override = String(folder);
}

String AddPathDelimiter(StringView path) {
    if (path.empty()) return {};
    if (IsPathDelimiter(path.back())) return String(path);
    // A lone letter such as "d" becomes the drive root "d:\".
    if (path.size() == 1 &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
        return String(path) + u":\\";
    if (path.find(u'/') == StringView::npos) return String(path) + u'\\';
    return String(path) + u'/';
}

String RemovePathDelimiter(StringView path) {
    if (path.size() < 2) return String(path);
    if (!IsPathDelimiter(path.back())) return String(path);
    const bool letter =
        (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    // A drive root such as "C:\" keeps its delimiter, while "C:\dir\" loses its last one.
    if (path.size() == 3 && letter && path[1] == u':') return String(path);
    return String(path.substr(0, path.size() - 1));
}

String SystemErrorText(int code) {
    if (code == 0) code = errno;
    String text = ErrnoText(code);
    if (text.size() > 255) text.resize(255);
    return text;
}

bool IsTrueText(StringView text) {
    return text == u"1" || AsciiLowerCase(text) == u"true";
}

}  // namespace tolvrek
