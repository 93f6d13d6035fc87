// The program without its window: `tolvrek --convert SOURCE DEST [PARAMS]`.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

#include "client/form_controller.h"

namespace tolvrek {

// The window's edits, boxes and dialogs as plain text: messages go to out, errors to
// err, and file dialogs are always cancelled.
class TConsoleForm : public IFormView, public IMessageBoxes, public IFileDialogs {
  public:
    TConsoleForm(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    String Text(FormEdit edit) const override;
    void SetText(FormEdit edit, StringView text) override;
    void ShowMessage(StringView text) override;
    void ShowError(StringView text) override;
    std::optional<String> OpenFile(StringView, StringView) override { return std::nullopt; }
    std::optional<String> SaveFile(StringView) override { return std::nullopt; }

  private:
    std::ostream& out_;
    std::ostream& err_;
    std::map<FormEdit, String> texts_{{FormEdit::Source, u"c:\\Source.msg"},
                                      {FormEdit::Dest, u"c:\\Dest.htm"},
                                      {FormEdit::Params, u"-c html"}};
};

// Exit codes of --convert.
inline constexpr int kExitComplete = 0;
inline constexpr int kExitConverterProblem = 1;
inline constexpr int kExitActivationError = 2;
inline constexpr int kExitUsage = 64;
// The window was asked for but there is no display to show it on.
inline constexpr int kExitNoDisplay = 69;

// What the program's arguments ask for. An argument starting with "-" that the
// program does not know is a usage error, never silently ignored.
enum class StartMode { Window, Convert, ConvertAll, Help, Usage };
StartMode ChooseStartMode(const std::vector<String>& params);

// Whether a display is there for the window: Qt's platform is chosen explicitly, or an
// X11 or Wayland display is named in the environment.
bool DisplayNamed();
// The explanation printed when the window cannot be shown.
void PrintNoDisplay(std::ostream& err);

// Performs the Convert button's request for the given texts: the saved texts are
// loaded as the window would, the arguments replace them (params only when given),
// and the message the window would show is printed.
int RunConvertCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err);

void PrintUsage(std::ostream& out);

}  // namespace tolvrek
