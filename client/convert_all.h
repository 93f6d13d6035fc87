// `tolvrek --convert-all SOURCE DESTFOLDER [PARAMS]`: every message of a folder of
// .eml/.msg files, or of an mbox file, through the activated converter.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Converts every message and prints a summary (each failure with its file and error
// text) to out; a progress line goes to err when err is a terminal. Exit status: 0
// when every message converted, 1 when any failed or there was nothing to convert,
// 2 when no converter could be activated, 64 for bad usage. Arguments after
// DESTFOLDER together make PARAMS.
int RunConvertAllCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err);

// The messages of an mbox file (mboxo and mboxrd: ">From " lines are unquoted), each
// without its "From " separator line. Bytes before the first separator are ignored.
std::vector<std::string> SplitMbox(std::string_view bytes);

// A file name made of text: characters no file name may hold, or that Windows refuses,
// become "_"; blanks and dots at the ends go; at most 100 bytes, cut on a character
// boundary; "message" when nothing is left.
std::string ReadableFileName(std::string_view text);

// The output format a parameter string asks for ("-c txt" -> "txt"), "html" when it
// names none; the extension of the files written.
std::string OutputExtension(std::string_view params);

}  // namespace tolvrek
