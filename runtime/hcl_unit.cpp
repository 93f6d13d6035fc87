#include "runtime/hcl_unit.h"

#include <unistd.h>

#include <memory>

#include "engine/font_cache.h"
#include "runtime/switches.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

HclDriverParts g_driver_parts;

struct HclState {
    // No lock: only the module's own duties and the (single-threaded) start-up touch it.
    std::vector<String> TempFileRegistry;
};
std::unique_ptr<HclState> g_hcl;

void DeleteQuietly(StringView path) {
    unlink(OsPath(path).c_str());
}

}  // namespace

void SetHclDriverParts(const HclDriverParts& parts) {
    g_driver_parts = parts;
}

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
        DeleteQuietly(NameWithoutExt(path, true) + u".info");
    }
}

void StartHclUnit() {
    g_hcl = std::make_unique<HclState>();
    if (g_driver_parts.html_to_pdf) HtEngineHooks().HtmlToPdfHook = g_driver_parts.html_to_pdf;
    THtExporterRegistry& exporters = HtExporters();
    if (g_driver_parts.plain_pdf_export && g_driver_parts.cjk_pdf_export &&
        exporters.ClassFor(u"PDF") == g_driver_parts.plain_pdf_export)
        exporters.Register(u"PDF", *g_driver_parts.cjk_pdf_export);
    if (!SwitchOn(kNoHclFontTrim)) {
        const std::int32_t limit = ReadFontTrimMax();
        SharedFontCache(FontCacheKind::GdiPlus).set_trim_limit(limit);
        SharedFontCache(FontCacheKind::Gdi).set_trim_limit(limit);
    }
}

void StopHclUnit() {
    if (!g_hcl) return;
    DeleteTempFilesWithCompanions(g_hcl->TempFileRegistry);
    g_hcl.reset();
}

}  // namespace tolvrek
