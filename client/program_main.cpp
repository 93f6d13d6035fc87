// The program's start behind the start-up executable: the command-line conversions,
// and the window through its own library.
#include <cstdlib>
#include <iostream>

#include "client/command_line.h"
#include "client/convert_all.h"
#include "client/convert_all_output.h"
#include "client/program_modules.h"
#include "contract/host_html_to_pdf.h"
#include "runtime/unit_duties.h"
#include "util/console.h"

namespace {

std::vector<tolvrek::String> Params(int argc, char** argv) {
    std::vector<tolvrek::String> params;
    for (int i = 1; i < argc; ++i)
        params.push_back(tolvrek::FromOsPath(argv[i]));
    return params;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TolvrekProgramMain(int argc, char** argv) {
    using namespace tolvrek;
    const std::vector<String> params = Params(argc, argv);
    SetCommandLineParams(params);

    const StartMode mode = ChooseStartMode(params);
    switch (mode) {
        case StartMode::Help:
            PrintUsage(std::cout);
            return 0;
        case StartMode::Usage:
            PrintUsage(std::cerr);
            return kExitUsage;
        case StartMode::Window:
            if (!DisplayNamed()) {
                PrintNoDisplay(std::cerr);
                return kExitNoDisplay;
            }
            // The window converts whatever its user asks for: the services join the
            // table before the run starts, in their places. The command-line forms
            // load them only when the converter first asks for a PDF.
            if (std::string error; !LoadServices(error)) {
                std::cerr << "Tolvrek could not start: " << error << std::endl;
                return kExitCannotStart;
            }
            break;
        case StartMode::Convert:
        case StartMode::ConvertAll:
            break;
    }
    try {
        // The library's start duties run before anything else and its stop duties after
        // the window has closed (or the conversion has ended).
        RuntimeScope runtime;
        // The private folders of converters killed before they could remove them,
        // with the page of the mail they were converting.
        const char* temp = std::getenv("TMPDIR");
        SweepDeadOwnerFolders(temp && *temp ? temp : "/tmp", kConverterTempPrefix);
        if (mode == StartMode::ConvertAll)
            return RunConvertAllCommand(std::vector<String>(params.begin() + 1, params.end()),
                                        std::cout, std::cerr);
        if (mode == StartMode::Convert) {
            return RunConvertCommand(std::vector<String>(params.begin() + 1, params.end()),
                                     std::cout, std::cerr);
        }
        return RunWindowModule(argc, argv);
    } catch (const std::exception& e) {
        // Only a start duty can get here: everything later reports in its own box.
        std::cerr << "Tolvrek could not start: " << e.what() << std::endl;
        return kExitCannotStart;
    }
}
