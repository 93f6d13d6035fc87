// What the window's handlers need of the screen: the three edit texts, message and
// error boxes, and the two file dialogs. The Qt window implements it; tests and the
// command-line mode answer it without a screen.
#pragma once

#include <optional>

#include "platform/sys/text.h"

namespace tolvrek {

enum class FormEdit { Source, Dest, Params };

class IFormView {
  public:
    virtual ~IFormView() = default;
    virtual String Text(FormEdit edit) const = 0;
    virtual void SetText(FormEdit edit, StringView text) = 0;
};

class IMessageBoxes {
  public:
    virtual ~IMessageBoxes() = default;
    // The simple message box: one OK button, titled with the application title.
    virtual void ShowMessage(StringView text) = 0;
    // The application's standard error box.
    virtual void ShowError(StringView text) = 0;
};

class IFileDialogs {
  public:
    virtual ~IFileDialogs() = default;
    // Both return the chosen file name, or nothing when the user cancels.
    // filter uses the "Description|*.a;*.b|Other|*.*" form.
    virtual std::optional<String> OpenFile(StringView filter, StringView initial_file) = 0;
    virtual std::optional<String> SaveFile(StringView initial_file) = 0;
};

}  // namespace tolvrek
