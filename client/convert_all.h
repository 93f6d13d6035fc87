// `tolvrek --convert-all [OPTIONS] SOURCE DESTFOLDER [PARAMS]`: every message of a
// folder, a Maildir or an mbox file through the activated converter, in worker
// processes. The pieces: convert_all_sources (planning: where the messages come from),
// convert_all_pool (the workers), convert_all_output (names and commits) and
// convert_all_report (progress, summary, manifest).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Converts every message and prints a summary (each failure with its file and error
// text) to out; a progress line goes to err when err is a terminal. Exit status: 0
// when every message converted, 1 when any failed, the run was stopped or there was
// nothing to convert, 2 when no converter could be activated, 64 for bad usage.
// Options ("--manifest FILE", "--resume", "--shard I/N", "--time-limit S",
// "--memory-limit MB", "--workers N") may stand anywhere; the arguments after
// DESTFOLDER that are not options together make PARAMS.
int RunConvertAllCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err);

// The messages of mbox bytes (mboxo and mboxrd: ">From " lines are unquoted; mboxcl2:
// Content-Length is followed), each without its "From " separator line. Bytes before
// the first separator are ignored.
std::vector<std::string> SplitMbox(std::string_view bytes);


// The output format a parameter string asks for ("-c txt" -> "txt"), "html" when it
// names none; the extension of the files written.
std::string OutputExtension(std::string_view params);

}  // namespace tolvrek
