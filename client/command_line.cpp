/*
 * Runs the window's Convert action without a window. A console form stands in for the edits,
 * message boxes and file dialogs, RunConvertCommand drives the form controller through it and
 * turns the outcome into an exit code, and ChooseStartMode picks what the arguments ask for.
 */
#include "client/command_line.h"

#include <cstdlib>
#include <ostream>

#include "client/usage_text.h"

namespace tolvrek {

String TConsoleForm::Text(FormEdit edit) const {
    return texts_.at(edit);
}

void TConsoleForm::SetText(FormEdit edit, StringView text) {
    texts_[edit] = String(text);
}

void TConsoleForm::ShowMessage(StringView text) {
    out_ << Utf16ToUtf8(text) << std::endl;
}

void TConsoleForm::ShowError(StringView text) {
    err_ << Utf16ToUtf8(text) << std::endl;
}

int RunConvertCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
    // SOURCE and DEST are required and PARAMS is optional, so any count other than two or three is
    // a usage error.
    if (args.size() < 2 || args.size() > 3) {
        PrintUsage(err);
        return kExitUsage;
    }
    TConsoleForm form(out, err);
    TForm1Controller controller(form, form, form);
    // FormCreate runs before the arguments are set, so SOURCE and DEST overwrite the texts it
    // loads, and PARAMS keeps its loaded value when only two arguments are given.
    controller.FormCreate();
    form.SetText(FormEdit::Source, args[0]);
    form.SetText(FormEdit::Dest, args[1]);
    if (args.size() == 3) form.SetText(FormEdit::Params, args[2]);
    switch (controller.Convert()) {
        case ConvertOutcome::Complete:
            return kExitComplete;
        case ConvertOutcome::ConverterProblem:
            return kExitConverterProblem;
        case ConvertOutcome::NotFound:
        case ConvertOutcome::Error:
            break;
    }
    // NotFound and Error both end here, as would any outcome the switch does not name.
    return kExitActivationError;
}

StartMode ChooseStartMode(const std::vector<String>& params) {
    if (params.empty()) return StartMode::Window;
    const String& first = params[0];
    if (first == u"--help" || first == u"-h") return StartMode::Help;
    if (first == u"--convert") return StartMode::Convert;
    if (first == u"--convert-all") return StartMode::ConvertAll;
    // Reached only when the first argument names no mode: any later argument starting with '-'
    // makes the whole line a usage error.
    for (const String& p : params)
        if (!p.empty() && p[0] == u'-') return StartMode::Usage;
    return StartMode::Window;
}

bool DisplayNamed() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

void PrintNoDisplay(std::ostream& err) {
    err << kNoDisplayText;
}

void PrintUsage(std::ostream& out) {
    out << kUsageText;
}

}  // namespace tolvrek
