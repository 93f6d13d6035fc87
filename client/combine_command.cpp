/*
 * Handles the --combine option of the convert-all command. It takes the option out of the
 * arguments, converts SOURCE with the remaining parameters into a private temporary folder, and
 * joins the resulting PDFs into the one file named after --combine. Without the option it returns
 * nothing, so the caller runs the plain command. The conversion's summary is rewritten to name the
 * combined file instead of the temporary folder. The folder is removed on every return once it has
 * been created.
 */
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "client/combine_pdf.h"
#include "client/command_line.h"
#include "client/convert_all.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;

bool StartsWithDash(const String& text) {
    return !text.empty() && text[0] == u'-';
}

}  // namespace

std::optional<int> RunCombinedConvertAll(const std::vector<String>& args, std::ostream& out,
                                         std::ostream& err) {
    std::vector<String> rest;
    std::optional<String> combined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == u"--combine") {
            // A missing or empty value after --combine, or a second --combine, is a usage error.
            if (i + 1 >= args.size() || args[i + 1].empty() || combined) {
                PrintUsage(err);
                return kExitUsage;
            }
            combined = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!combined) return std::nullopt;
    // SOURCE, then PARAMS only: the messages' own PDFs go to a private folder.
    if (rest.empty() || (rest.size() > 1 && !StartsWithDash(rest[1]))) {
        err << "With --combine, give SOURCE and PARAMS but no destination folder." << std::endl;
        PrintUsage(err);
        return kExitUsage;
    }
    String params;
    // Parameters are joined with single spaces: rest {src, -c, pdf} gives params "-c pdf".
    for (size_t i = 1; i < rest.size(); ++i)
        params += (i > 1 ? u" " : u"") + rest[i];
    if (OutputExtension(Utf16ToUtf8(params)) != "pdf") {
        err << "--combine needs PDF output: add \"-c pdf\" to the parameters." << std::endl;
        return kExitUsage;
    }
    const std::string dest = OsPath(*combined);
    std::string pattern = OsPath(TempFolderPath()) + "tolvrek-combine-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        err << "Cannot create a temporary folder for the messages' PDFs" << std::endl;
        return kExitConverterProblem;
    }
    // Declared only after mkdtemp has succeeded, so its destructor removes the folder and all it
    // holds on every return below, ignoring errors.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{pattern};

    std::vector<String> inner = {rest[0], FromOsPath(pattern)};
    if (!params.empty()) inner.push_back(params);
    std::ostringstream summary;
    const int status = RunConvertAllCommand(inner, summary, err);
    // The summary names the private folder; the reader knows the combined file.
    std::string text = summary.str();
    // The search resumes after the inserted dest, so a dest that itself contains the pattern is
    // not replaced again in an endless loop.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at))
        text.replace(at, pattern.size(), dest), at += dest.size();
    out << text;
    // Any other status still goes on: whatever PDFs were made are combined, and the conversion's
    // status is returned at the end.
    if (status == kExitActivationError || status == kExitUsage) return status;

    std::vector<std::string> parts;
    std::error_code error;
    // A folder that cannot be listed yields no parts and ends in the nothing-to-combine message.
    for (const fs::directory_entry& entry : fs::directory_iterator(pattern, error))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            parts.push_back(entry.path().string());
    // The folder's order is the sources' order for messages of the same date.
    std::sort(parts.begin(), parts.end());
    if (parts.empty()) {
        out << "Nothing to combine into " << dest << "." << std::endl;
        return kExitConverterProblem;
    }
    const std::string problem = JoinMessagePdfs(parts, dest);
    if (!problem.empty()) {
        out << problem << std::endl;
        return kExitConverterProblem;
    }
    out << "Combined " << parts.size() << (parts.size() == 1 ? " message" : " messages") << " into "
        << dest << "." << std::endl;
    return status;
}

}  // namespace tolvrek
