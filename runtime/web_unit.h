// The run-time's part of xWeb: the information-note queue and its lock, and the
// encoder probe cache lock of the image tool bridge. The bridge itself becomes the
// engine's image-conversion hook in the conversion services' xWeb duty.
#pragma once

#include <mutex>

namespace tolvrek {

// Raises EInvalidOperation while xWeb is not running.
std::mutex& EncoderProbeCacheLock();

void StartWebUnit();
// Flushes the note queue, then releases the queue and the locks.
void StopWebUnit();

}  // namespace tolvrek
