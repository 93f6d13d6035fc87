// The run-time's part of xHCL, the HTML-to-PDF driver's module: its temporary file
// registry. The driver's wiring into the engine (hook, PDF exporter, font trim) is
// done by the conversion services, which own both sides (convert/hcl_duties.h).
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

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
