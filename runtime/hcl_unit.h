// The duties of xHCL, the HTML-to-PDF driver's module: its temporary file registry,
// the HTML-to-PDF hook, the CJK-aware PDF exporter and the font trim limits.
#pragma once

#include <vector>

#include "engine/engine_hooks.h"
#include "engine/exporter_registry.h"
#include "platform/sys/text.h"

namespace tolvrek {

// What the HTML-to-PDF driver and the canvas PDF export (built above this folder)
// hand to the module before the run starts. Missing parts are skipped at start.
struct HclDriverParts {
    THtmlToPdfHook html_to_pdf = nullptr;
    const THtExportClass* plain_pdf_export = nullptr;  // THtSynPDFExport
    const THtExportClass* cjk_pdf_export = nullptr;    // TxHtSynPDFExportCJK
};
void SetHclDriverParts(const HclDriverParts& parts);

// Files to delete at stop, each with its ".info" companion. Duplicates are kept.
// Returns false when the module is not running (the path is not taken).
bool AddTempFileToRegistry(StringView path);
std::vector<String> TempFileRegistryPaths();

// Deletes each file and its companion (the extension replaced by ".info", or ".info"
// appended); failures are ignored.
void DeleteTempFilesWithCompanions(const std::vector<String>& paths) noexcept;

void StartHclUnit();
void StopHclUnit();

}  // namespace tolvrek
