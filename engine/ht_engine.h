// The engine's process-wide state (exporters, document converter, shared font caches,
// hooks) lives from StartHtEngine to StopHtEngine. Using it outside that span raises
// EInvalidOperation.
#pragma once

namespace tolvrek {

// Creates the state; a second start while running changes nothing.
void StartHtEngine();
// Releases the state, with every registration, cache and hook in it.
void StopHtEngine() noexcept;
bool HtEngineRunning();

}  // namespace tolvrek
