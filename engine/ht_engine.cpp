/*
 * Holds all the engine's process-wide state in one heap object that StartHtEngine creates and
 * StopHtEngine destroys. Every accessor goes through Engine(), which throws EInvalidOperation
 * while no state exists. The two shared font caches are made on first request under caches_mutex,
 * which is separate from the locks inside the registry and the caches.
 */
#include "engine/ht_engine.h"

#include <memory>

#include "engine/document_converter.h"
#include "engine/engine_hooks.h"
#include "engine/exporter_registry.h"
#include "engine/font_cache.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

struct HtEngineState {
    THtExporterRegistry exporters;
    THtDocumentConverter document_converter;
    THtEngineHooks hooks;
    std::mutex caches_mutex;
    std::unique_ptr<THtFontCache> gdiplus_cache;
    std::unique_ptr<THtFontCache> gdi_cache;
};

std::unique_ptr<HtEngineState> g_engine;

HtEngineState& Engine() {
    if (!g_engine) throw EInvalidOperation(u"The HTML engine is not running");
    return *g_engine;
}

std::unique_ptr<THtFontCache>& CacheSlot(HtEngineState& engine, FontCacheKind kind) {
    return kind == FontCacheKind::GdiPlus ? engine.gdiplus_cache : engine.gdi_cache;
}

}  // namespace

void StartHtEngine() {
    // Starting again keeps the existing state, with its registrations and hooks.
    if (!g_engine) g_engine = std::make_unique<HtEngineState>();
}

void StopHtEngine() noexcept {
    g_engine.reset();
}

bool HtEngineRunning() {
    return g_engine != nullptr;
}

THtExporterRegistry& HtExporters() {
    return Engine().exporters;
}

THtDocumentConverter& HtDocumentConverter() {
    return Engine().document_converter;
}

THtEngineHooks& HtEngineHooks() {
    return Engine().hooks;
}

THtFontCache& SharedFontCache(FontCacheKind kind) {
    HtEngineState& engine = Engine();
    std::lock_guard lock(engine.caches_mutex);
    auto& slot = CacheSlot(engine, kind);
    // The slot is only filled here and never replaced, so the returned reference holds until
    // StopHtEngine destroys the state.
    if (!slot) slot = std::make_unique<THtFontCache>();
    return *slot;
}

bool SharedFontCacheExists(FontCacheKind kind) {
    HtEngineState& engine = Engine();
    std::lock_guard lock(engine.caches_mutex);
    return CacheSlot(engine, kind) != nullptr;
}

}  // namespace tolvrek
