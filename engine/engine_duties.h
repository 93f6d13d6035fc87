// The engine's row in the run-time's duty table.
#pragma once

namespace tolvrek {

// Plugs the engine's start (its process-wide state) and stop; call before the run
// starts. The conversion services plug it along with their own rows.
void PlugEngineDuties();

}  // namespace tolvrek
