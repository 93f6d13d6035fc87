// Tolvrek: the test bench window for the Zentrova mail converter.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "client/command_line.h"
#include "client/convert_all.h"
#include "client/convert_all_output.h"
#include "contract/host_html_to_pdf.h"
#include "client/form1.h"
#include "client/form_controller.h"
#include "convert/convert_duties.h"
#include "pdf/pdf_duties.h"
#include "runtime/unit_duties.h"
#include "util/console.h"

namespace {

std::vector<tolvrek::String> Params(int argc, char** argv) {
    std::vector<tolvrek::String> params;
    for (int i = 1; i < argc; ++i)
        params.push_back(tolvrek::FromOsPath(argv[i]));
    return params;
}

QtMessageHandler g_qt_handler = nullptr;

// Qt ends the program with abort() when its platform cannot start (a display that is
// named but does not answer). While the application object is being built, such an
// end becomes the same plain message and status as a missing display.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtFatalMsg) {
        if (g_qt_handler != nullptr) g_qt_handler(type, context, message);
        return;
    }
    std::cerr << message.toStdString() << '\n';
    tolvrek::PrintNoDisplay(std::cerr);
    std::cerr.flush();
    tolvrek::StopRuntime();
    std::_Exit(tolvrek::kExitNoDisplay);
}

int RunWindow(int argc, char** argv) {
    g_qt_handler = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qt_handler);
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
            break;
        case StartMode::Convert:
        case StartMode::ConvertAll:
            break;
    }
    // The conversion services sit above the run-time: their duties and hooks join its
    // table here.
    PlugConvertDuties();
    PlugPdfDuties();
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
        return RunWindow(argc, argv);
    } catch (const std::exception& e) {
        // Only a start duty can get here: everything later reports in its own box.
        std::cerr << "Tolvrek could not start: " << e.what() << std::endl;
        return 70;
    }
}
