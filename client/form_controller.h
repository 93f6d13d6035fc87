// The behaviour of the main window: its five event handlers, free of any widget so
// that it runs the same under the window, the command line and the tests.
#pragma once

#include "client/form_view.h"
#include "contract/zentrova_x.h"

namespace tolvrek {

// How a conversion request ended, for callers that need more than the message.
enum class ConvertOutcome {
    Complete,          // "Convert complete!"
    ConverterProblem,  // the converter's ErrorText was shown
    NotFound,          // "ActiveX ZentrovaX not found"
    Error,             // an error was shown in the error box
};

class TForm1Controller {
  public:
    TForm1Controller(IFormView& view, IMessageBoxes& boxes, IFileDialogs& dialogs)
        : view_(view), boxes_(boxes), dialogs_(dialogs) {}

    void FormCreate();
    void edSrcSubEditButton0Click();
    void edDestSubEditButton0Click();
    void bnTestClick() { (void)Convert(); }
    void Label4DblClick();

    // The Convert button's request; tells how it ended.
    ConvertOutcome Convert();

  private:
    // Runs a handler body; an error ends up in the standard error box, as an event
    // handler's unhandled error does. The silent cancellation shows nothing.
    template <typename Body>
    bool Guarded(Body&& body);

    IFormView& view_;
    IMessageBoxes& boxes_;
    IFileDialogs& dialogs_;
};

// A converter object as the Convert button obtains it: from Zentrova.dll, else
// ZentrovaPro.dll beside the program, else the registered class. Empty when a library
// is there but yields no object; raises when the registered class cannot be created.
ComPtr<IZentrovaX> ObtainConverter();

inline constexpr StringView kMailFileFilter =
    u"Mail messages files (eml, msg)|*.eml;*.msg|Any file (*.*)|*.*";
inline constexpr StringView kConvertComplete = u"Convert complete!";
inline constexpr StringView kConverterNotFound = u"ActiveX ZentrovaX not found";

}  // namespace tolvrek
