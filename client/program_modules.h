// The program is a small start-up executable with three libraries beside it, each
// loaded only when a start needs it:
//   libtolvrek_core.so      settings, activation and the command-line conversions;
//   libtolvrek_services.so  the HTML engine and the conversion and PDF services;
//   libtolvrek_window.so    the Qt window.
// "tolvrek --help" loads none of them, a conversion to text only the core, and the
// services come in with the converter's first request for a PDF.
#pragma once

#include <string>

namespace tolvrek {

inline constexpr char kCoreModule[] = "libtolvrek_core.so";
inline constexpr char kServicesModule[] = "libtolvrek_services.so";
inline constexpr char kWindowModule[] = "libtolvrek_window.so";

// The entry points, looked up by name (extern "C").
inline constexpr char kProgramEntry[] = "TolvrekProgramMain";    // int (int argc, char** argv)
inline constexpr char kWindowEntry[] = "TolvrekWindowMain";      // int (int argc, char** argv)
inline constexpr char kServicesEntry[] = "TolvrekServicesPlug";  // void (): plugs the duties
// void (const std::vector<std::string>* parts, const std::string* dest, std::string* problem)
inline constexpr char kCombineEntry[] = "TolvrekCombinePdfs";

// Status of a start that could not load a library it needs.
inline constexpr int kExitCannotStart = 70;

// Loads the services once per process: their duties join the run-time's table (and
// start at once when the run has begun). False, with the reason, when they cannot be
// loaded; a later call tries no more and gives the same reason.
bool LoadServices(std::string& error);

// Loads the window library and runs the window; the status of the message loop.
int RunWindowModule(int argc, char** argv);

}  // namespace tolvrek
