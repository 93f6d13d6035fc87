// The start and stop duties of the conversion services (and of the engine they plug
// into), handed to the run-time's table before the run starts.
#pragma once

namespace tolvrek {

// main() calls this before StartRuntime.
void PlugConvertDuties();

}  // namespace tolvrek
