// The start and stop duties of the conversion services, handed to the run-time's
// table before the run starts.
#pragma once

namespace tolvrek {

// main() calls this before StartRuntime.
void PlugConvertDuties();

}  // namespace tolvrek
