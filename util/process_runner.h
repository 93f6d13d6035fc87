// xWinExec: the one way the library starts an outside program. The command line is
// split into arguments (util/command_args.h) and the program is started directly,
// never through a shell. A waited child joins the child-process job (its own
// process group, killed with the program), is watched with a time limit, a stall
// limit on its processor time and a cancel flag, and is killed with its whole group
// when still running at the end of the wait.
#pragma once

#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// The runner's verdict "still running at the end of the wait, terminated".
inline constexpr std::int32_t kExitStillActive = 259;
// No exit code could be read.
inline constexpr std::int32_t kExitUnknown = 2147483647;
inline constexpr std::size_t kMaxCommandLine = 32767;

// Runs program + " " + arguments (both trimmed of characters 0 to 32). The show
// command is accepted and ignored. With wait false the result is 0 and the child is
// left alone. With wait true the result is the child's exit code (128 + N after a
// signal N), kExitStillActive when it was terminated, kExitUnknown when unreadable
// (after a time-limited wait the child is then terminated too). A job that refuses
// the child is ignored: the child runs outside it.
// time_limit and stall_limit of 0 or less mean none. output, when given with wait,
// receives the child's standard output and standard error as lines. extra_env, when
// not empty, is one "name=value" entry merged into the child's environment.
// Raises Exception "Command line exceeds maximum allowed length." and EOSError when
// the program cannot be started.
std::int32_t xWinExec(StringView program, StringView arguments, StringView working_folder,
                      std::uint16_t show, bool wait, std::int32_t time_limit,
                      const std::atomic<bool>* cancel, std::vector<String>* output,
                      std::int32_t stall_limit, StringView extra_env);

// The program's environment with the entries ("name=value") merged in: an entry
// replaces the variable of the same name in any letter case and otherwise goes where
// its name sorts. Every entry ends with NUL and the block with one more. Empty when
// no block is to be used (an entry without "=" or beginning with "=", or no
// environment to read): the child then inherits the program's environment.
String MergeEnvironment(const std::vector<String>& extra);
// The same on the bytes of an environment (nullptr-terminated "name=value" array).
std::string MergeEnvironmentBlock(const std::vector<std::string>& extra,
                                  const char* const* current);

// Processor time (user + system) of a process in 100 ns units; -1 when unreadable.
std::int64_t ProcessCpuTime(int pid);

// A text file as the runner reads its capture: encoding from a byte-order mark
// (UTF-8, UTF-16 LE or BE), else the ANSI code page. Raises when it cannot be read.
String ReadTextFile(StringView file_name);
// Lines split at CR LF, CR or LF; a final line break adds no empty line.
std::vector<String> SplitTextLines(StringView text);

// The trace texts of the runner go here; nullptr (the default) discards them.
using TExecTraceSink = void (*)(StringView text);
TExecTraceSink SetExecTraceSink(TExecTraceSink sink);

// The call through which the runner asks whether a child has ended (the system's
// waitid). Tests put a failing one in place to show what a failed look does;
// nullptr restores the system's. Returns the one it replaced.
using TWaitIdCall = int (*)(idtype_t, id_t, siginfo_t*, int);
TWaitIdCall SetWaitIdCall(TWaitIdCall call);

}  // namespace tolvrek
