// `tolvrek --convert-all SOURCE --combine FILE.pdf [PARAMS]`: every message made into PDF
// as --convert-all does, in a private folder, then joined into one PDF in date order
// with a bookmark per message ("date — sender — subject") and page labels that number
// each message's pages on their own ("3-1", "3-2"). No per-message PDF is left behind.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Runs the combined form when args (those after --convert-all) hold "--combine FILE";
// nullopt when they do not. Exit status as --convert-all's; 64 for bad usage (no
// FILE, a destination folder given, a format other than pdf).
std::optional<int> RunCombinedConvertAll(const std::vector<String>& args, std::ostream& out,
                                         std::ostream& err);

// Joins the PDFs into dest (written as dest.part and renamed when complete). Returns
// the problem as a sentence, empty on success. The parts are read from their files as
// the output is written, one open file at a time, so memory grows with the bookmarks
// and page tree rather than with the pages' contents.
std::string CombinePdfs(const std::vector<std::string>& parts, const std::string& dest);

// The joining the command uses: CombinePdfs itself where the PDF libraries are linked
// in (combine_pdf_join.cpp); in the program, the services library's, loaded for it
// (program_modules.cpp), so that the program's core loads no PDF library of its own.
std::string JoinMessagePdfs(const std::vector<std::string>& parts, const std::string& dest);

}  // namespace tolvrek
