// A window without a screen for the handler tests: edit texts, recorded messages and
// errors, and file dialogs that answer from a script.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "client/form_view.h"

namespace tolvrek::testing {

// One object stands in for the view, the message boxes and the file dialogs, so a controller can
// be given it three times and every call lands in the public fields below.
class FakeForm : public IFormView, public IMessageBoxes, public IFileDialogs {
  public:
    // at() throws for an edit missing from texts; the three edits seeded below prevent that unless
    // a test erases one.
    String Text(FormEdit edit) const override { return texts.at(edit); }
    void SetText(FormEdit edit, StringView text) override { texts[edit] = String(text); }
    void ShowMessage(StringView text) override { messages.emplace_back(text); }
    void ShowError(StringView text) override { errors.emplace_back(text); }
    // Both dialogs log their arguments joined by '|' and return the same scripted answer; an empty
    // answer acts as a cancel.
    std::optional<String> OpenFile(StringView filter, StringView initial_file) override {
        dialog_calls.push_back(u"open|" + String(filter) + u"|" + String(initial_file));
        return dialog_answer;
    }
    std::optional<String> SaveFile(StringView initial_file) override {
        dialog_calls.push_back(u"save|" + String(initial_file));
        return dialog_answer;
    }

    std::map<FormEdit, String> texts{{FormEdit::Source, u"c:\\Source.msg"},
                                     {FormEdit::Dest, u"c:\\Dest.htm"},
                                     {FormEdit::Params, u"-c html"}};
    std::vector<String> messages;
    std::vector<String> errors;
    std::vector<String> dialog_calls;
    std::optional<String> dialog_answer;
};

}  // namespace tolvrek::testing
