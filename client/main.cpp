// Tolvrek: the test bench window for the Zentrova mail converter.
#include <QApplication>
#include <iostream>

#include "client/command_line.h"
#include "client/convert_all.h"
#include "client/form1.h"
#include "client/form_controller.h"
#include "runtime/unit_duties.h"
#include "util/console.h"

namespace {

std::vector<tolvrek::String> Params(int argc, char** argv) {
    std::vector<tolvrek::String> params;
    for (int i = 1; i < argc; ++i)
        params.push_back(tolvrek::FromOsPath(argv[i]));
    return params;
}

int RunWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvrek"));
    tolvrek::TForm1 form;
    tolvrek::TQtDialogs dialogs(&form);
    tolvrek::TForm1Controller controller(form, dialogs, dialogs);
    form.Attach(controller);
    form.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvrek;
    const std::vector<String> params = Params(argc, argv);
    SetCommandLineParams(params);

    if (!params.empty() && (params[0] == u"--help" || params[0] == u"-h")) {
        PrintUsage(std::cout);
        return 0;
    }
    try {
        // The library's start duties run before anything else and its stop duties after
        // the window has closed (or the conversion has ended).
        RuntimeScope runtime;
        if (!params.empty() && params[0] == u"--convert-all")
            return RunConvertAllCommand(std::vector<String>(params.begin() + 1, params.end()),
                                        std::cout, std::cerr);
        if (!params.empty() && params[0] == u"--convert") {
            return RunConvertCommand(std::vector<String>(params.begin() + 1, params.end()),
                                     std::cout, std::cerr);
        }
        return RunWindow(argc, argv);
    } catch (const std::exception& e) {
        // Only a start duty can get here: everything later reports in its own box.
        std::cerr << "Tolvrek could not start: " << e.what() << std::endl;
        return 70;
    }
}
