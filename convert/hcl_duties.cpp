/*
 * Starts and stops the xHCL and xWeb duties. Each start runs its run-time unit first and then
 * installs this folder's hooks into the engine. Each stop only stops the unit and leaves the hooks
 * in place.
 */
#include "convert/hcl_duties.h"

#include <cstdint>

#include "convert/ht_syn_pdf_export.h"
#include "convert/html_to_pdf.h"
#include "convert/image_tool_bridge.h"
#include "engine/engine_hooks.h"
#include "engine/exporter_registry.h"
#include "engine/font_cache.h"
#include "runtime/hcl_unit.h"
#include "runtime/switches.h"
#include "runtime/web_unit.h"

namespace tolvrek {

void StartHclDuty() {
    StartHclUnit();
    HtEngineHooks().HtmlToPdfHook = &HtmlToPdfHook;
    THtExporterRegistry& exporters = HtExporters();
    // The exporter is replaced only when exactly the plain exporter is registered, so any other
    // exporter stays.
    if (exporters.ClassFor(u"PDF") == &THtSynPDFExport::Class())
        exporters.Register(u"PDF", TxHtSynPDFExportCJK::Class());
    if (!SwitchOn(kNoHclFontTrim)) {
        const std::int32_t limit = ReadFontTrimMax();
        SharedFontCache(FontCacheKind::GdiPlus).set_trim_limit(limit);
        SharedFontCache(FontCacheKind::Gdi).set_trim_limit(limit);
    }
}

void StopHclDuty() {
    StopHclUnit();
}

void StartWebDuty() {
    StartWebUnit();
    HtEngineHooks().ImageConversionHook = &ImageToolBridgeHook;
}

void StopWebDuty() {
    StopWebUnit();
}

}  // namespace tolvrek
