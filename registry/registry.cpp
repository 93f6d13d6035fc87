/*
 * Locates the registry files and reads, writes and deletes string values in them through
 * registry_store, after normalising the key path. Reads try each file in order, the user's file
 * and then the machine-wide one, and return the first hit. Writes and deletions go only to the
 * first file. A file set by SetRegistryFileForTesting, or else TOLVREK_REGISTRY_FILE, replaces the
 * list with that one file. One mutex serialises access to the test path and every store call.
 */
#include "registry/registry.h"

#include <cstdlib>
#include <mutex>

#include "registry/registry_store.h"

namespace tolvrek {

namespace {

std::mutex g_mutex;  // one reader or writer of the registry files at a time
// An empty value means the normal file search is used.
String g_test_file;

String EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? FromOsPath(value) : String();
}

struct RootName {
    const char16_t* long_name;
    const char16_t* short_name;
};
// Roots may be written in either form, in any ASCII case, and are stored in the short form.
constexpr RootName kRoots[] = {
    {u"HKEY_CLASSES_ROOT", u"HKCR"},   {u"HKEY_CURRENT_USER", u"HKCU"},
    {u"HKEY_LOCAL_MACHINE", u"HKLM"},  {u"HKEY_USERS", u"HKU"},
    {u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

}  // namespace

void SetRegistryFileForTesting(StringView path) {
    std::lock_guard lock(g_mutex);
    g_test_file = String(path);
}

std::vector<String> RegistryFiles() {
    {
        std::lock_guard lock(g_mutex);
        // The lock covers only g_test_file; the environment is read without it.
        if (!g_test_file.empty()) return {g_test_file};
    }
    if (String pinned = EnvText("TOLVREK_REGISTRY_FILE"); !pinned.empty()) return {pinned};
    String config = EnvText("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    if (config.empty() || config[0] != u'/') {
        const String home = EnvText("HOME");
        // For example, HOME=/home/u with no absolute XDG_CONFIG_HOME gives
        // /home/u/.config/tolvrek/registry.xml. With neither variable set, only the machine-wide
        // file is listed.
        config = home.empty() ? String() : home + u"/.config";
    }
    std::vector<String> files;
    if (!config.empty()) files.push_back(config + u"/tolvrek/registry.xml");
    // The machine-wide folder is the first of XDG_CONFIG_DIRS, /etc/xdg by default.
    String dirs = EnvText("XDG_CONFIG_DIRS");
    // When there is no colon, find returns npos and substr takes the whole string. For example,
    // "/opt/xdg:/etc/xdg" gives "/opt/xdg".
    String machine = dirs.substr(0, dirs.find(u':'));
    if (machine.empty() || machine[0] != u'/') machine = u"/etc/xdg";
    // The list always has at least one file, so files.front() in the writers is valid.
    files.push_back(machine + u"/tolvrek/registry.xml");
    return files;
}

String NormalizeRegistryKey(StringView key) {
    String result;
    std::size_t start = 0;
    bool first = true;
    // `<=` lets the segment after the last backslash be handled, and empty segments are dropped.
    // For example, "hkey_classes_root\\\\CLSID\\" becomes "HKCR\\CLSID".
    while (start <= key.size()) {
        std::size_t end = key.find(u'\\', start);
        if (end == StringView::npos) end = key.size();
        String part(key.substr(start, end - start));
        if (!part.empty()) {
            // Only the first non-empty segment is compared with the root names; any other first
            // segment is kept as written.
            if (first)
                for (const auto& root : kRoots)
                    if (SameTextAscii(part, root.long_name) || SameTextAscii(part, root.short_name))
                        part = root.short_name;
            if (!first) result += u'\\';
            result += part;
            first = false;
        }
        start = end + 1;
    }
    return result;
}

std::optional<String> RegReadString(StringView key, StringView name) {
    const String normal = NormalizeRegistryKey(key);
    // An empty key, or one made only of backslashes, normalises to "" and is refused.
    if (normal.empty()) return std::nullopt;
    const auto files = RegistryFiles();
    // The file list is taken before locking because RegistryFiles locks the same non-recursive
    // mutex, which would deadlock if it were already held.
    std::lock_guard lock(g_mutex);
    for (const String& file : files)
        if (auto value = registry_store::Read(file, normal, name)) return value;
    return std::nullopt;
}

bool RegWriteString(StringView key, StringView name, StringView value) {
    const String normal = NormalizeRegistryKey(key);
    if (normal.empty()) return false;
    const auto files = RegistryFiles();
    std::lock_guard lock(g_mutex);
    return registry_store::Write(files.front(), normal, name, value);
}

bool RegDeleteKey(StringView key) {
    const String normal = NormalizeRegistryKey(key);
    if (normal.empty()) return false;
    const auto files = RegistryFiles();
    std::lock_guard lock(g_mutex);
    return registry_store::DeleteKey(files.front(), normal);
}

}  // namespace tolvrek
