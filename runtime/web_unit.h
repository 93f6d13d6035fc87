// The duties of xWeb: the information-note queue and its lock, the encoder probe
// cache lock of the image tool bridge, and the bridge as the engine's external
// image-conversion hook.
#pragma once

#include <mutex>

#include "engine/engine_hooks.h"

namespace tolvrek {

// The image tool bridge (built above this folder) hands its hook in before the run.
void SetImageToolBridgeHook(TImageConversionHook hook);

// Raises EInvalidOperation while xWeb is not running.
std::mutex& EncoderProbeCacheLock();

void StartWebUnit();
// Flushes the note queue, then releases the queue and the locks.
void StopWebUnit();

}  // namespace tolvrek
