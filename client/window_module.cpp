// The window's library: Qt and the form, loaded only when the window is asked for.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "client/command_line.h"
#include "client/form1.h"
#include "client/form_controller.h"
#include "runtime/unit_duties.h"

namespace {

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int TolvrekWindowMain(int argc, char** argv) {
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
