// ChromeTempLegacy: throw-away browser profile folders listed during the run are
// removed at stop unless a running browser still holds them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Lists a profile folder for removal at stop. False when the module is not running.
bool AddProfileFolder(StringView folder);
std::vector<String> ProfileFolders();

// A browser holds the folder when its "lockfile" is locked by another process, when
// deleting that file is refused, or when its "SingletonLock" link names a live
// process on this host. A free folder loses its stale "lockfile". With
// "QZ_NO_CHROMEPROFILELEAK" on, every folder counts as free.
bool ProfileHeldByBrowser(StringView folder);

// Deletes the folder's content (read-only files included; symbolic links removed as
// links, never entered), then the folder. A deadline tick of 0 means none; past it,
// no further entries are handled. True when the folder no longer exists.
bool DeleteProfileTree(StringView folder, std::uint64_t deadline_tick);

// Removes every listed folder no browser holds, then empties the list.
void CleanUpProfileFolders();

void StartChromeTempLegacy();
void StopChromeTempLegacy();

}  // namespace tolvrek
