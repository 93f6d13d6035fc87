// Command-line switches and the diagnostic console.
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// The parameters after the program name. Read from /proc/self/cmdline unless main()
// (or a test) sets them.
std::vector<String> CommandLineParams();
void SetCommandLineParams(std::vector<String> params);

// True when a parameter equals "-" or "/" followed by name, ignoring letter case.
bool HasSwitch(StringView name);

struct ConsoleFlags {
    bool prepared = false;
    bool console_present = false;
    bool stdout_usable = false;
    bool write_failed = false;
    bool verbose = false;
};

// Writes the line and a line break to standard output when forced (or verbose).
void ConsoleLog(StringView line, bool force);
ConsoleFlags CurrentConsoleFlags();
// Starts the console state afresh (tests only).
void ResetConsoleFlags();

}  // namespace tolvrek
