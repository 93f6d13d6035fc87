// The engine's "QZ_NO_" switches. Only the names in the engine's switch table read
// the environment; every other name is answered off.
#pragma once

#include <string_view>

namespace tolvrek {

// Reads the environment at every call: on at exactly "1", except
// "QZ_NO_DIHANDLERDEFER", which is on when its value begins with "1".
bool EngineSwitchOn(std::string_view name);

}  // namespace tolvrek
