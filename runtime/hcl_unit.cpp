/*
 * Keeps the list of temporary files to delete at stop. The list exists only between StartHclUnit
 * and StopHclUnit, and AddTempFileToRegistry refuses paths while it is absent. At stop each file
 * and its ".info" companion is unlinked and the list dropped, so a later start begins empty.
 */
#include "runtime/hcl_unit.h"

#include <unistd.h>

#include <memory>

#include "util/file_util.h"

namespace tolvrek {
namespace {

struct HclState {
    // No lock: only the module's own duties and the (single-threaded) start-up touch it.
    std::vector<String> TempFileRegistry;
};
std::unique_ptr<HclState> g_hcl;

void DeleteQuietly(StringView path) {
    unlink(OsPath(path).c_str());
}

}  // namespace

bool AddTempFileToRegistry(StringView path) {
    if (!g_hcl) return false;
    g_hcl->TempFileRegistry.emplace_back(path);
    return true;
}

std::vector<String> TempFileRegistryPaths() {
    return g_hcl ? g_hcl->TempFileRegistry : std::vector<String>{};
}

void DeleteTempFilesWithCompanions(const std::vector<String>& paths) noexcept {
    for (const String& path : paths) {
        if (path.empty()) continue;
        DeleteQuietly(path);
        // The extension is replaced, so "/t/a.html" also removes "/t/a.info".
        DeleteQuietly(NameWithoutExt(path, true) + u".info");
    }
}

void StartHclUnit() {
    // A second start replaces the list without deleting the files already on it.
    g_hcl = std::make_unique<HclState>();
}

void StopHclUnit() {
    if (!g_hcl) return;
    DeleteTempFilesWithCompanions(g_hcl->TempFileRegistry);
    g_hcl.reset();
}

}  // namespace tolvrek
