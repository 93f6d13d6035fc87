#include "client/form_controller.h"

#include <exception>

#include "client/activation.h"
#include "client/settings_binding.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "util/program_folder.h"

namespace tolvrek {

// A converter, tried in this order: the library beside the program named after the
// ProgID, the Pro library beside the program, the registered class. Only when
// neither file is there is the registered class asked; a library that is there but
// yields nothing gives an empty pointer.
ComPtr<IZentrovaX> ObtainConverter() {
    const String folder = ProgramFolder();
    ComPtr<IUnknown> object;
    if (FileExists(folder + String(kZentrovaDllName))) {
        CreateComObjectFromDll(folder, kZentrovaProgID, u"", object);
        return ComCast<IZentrovaX>(object);
    }
    if (FileExists(folder + String(kZentrovaProDllName))) {
        CreateComObjectFromDll(folder, kZentrovaProgID, kZentrovaProDllName, object);
        return ComCast<IZentrovaX>(object);
    }
    return CoZentrovaX::Create();
}

namespace {

String ReadErrorText(IZentrovaX& converter) {
    Bstr text;
    OleCheck(converter.ErrorText(text.out()));
    return text.str();
}

}  // namespace

template <typename Body>
bool TForm1Controller::Guarded(Body&& body) {
    try {
        body();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (const Exception& e) {
        boxes_.ShowError(e.message());
    } catch (const std::exception& e) {
        boxes_.ShowError(Utf8ToUtf16(e.what()));
    }
    return false;
}

void TForm1Controller::FormCreate() {
    Guarded([&] { LoadFormSettings(view_); });
}

void TForm1Controller::edSrcSubEditButton0Click() {
    Guarded([&] {
        if (auto chosen = dialogs_.OpenFile(kMailFileFilter, view_.Text(FormEdit::Source)))
            view_.SetText(FormEdit::Source, *chosen);
    });
}

void TForm1Controller::edDestSubEditButton0Click() {
    Guarded([&] {
        if (auto chosen = dialogs_.SaveFile(view_.Text(FormEdit::Dest)))
            view_.SetText(FormEdit::Dest, *chosen);
    });
}

ConvertOutcome TForm1Controller::Convert() {
    ConvertOutcome outcome = ConvertOutcome::Error;
    Guarded([&] {
        SaveFormSettings(view_);
        ComPtr<IZentrovaX> converter = ObtainConverter();
        if (!converter) {
            outcome = ConvertOutcome::NotFound;
            boxes_.ShowMessage(kConverterNotFound);
            return;
        }
        // Each text is read from its edit at the moment of the call.
        {
            const Bstr source(view_.Text(FormEdit::Source));
            const Bstr dest(view_.Text(FormEdit::Dest));
            const Bstr params(view_.Text(FormEdit::Params));
            OleCheck(converter->Convert(source.get(), dest.get(), params.get()));
        }
        if (ReadErrorText(*converter).empty()) {
            outcome = ConvertOutcome::Complete;
            boxes_.ShowMessage(kConvertComplete);
            return;
        }
        // The converter's own report is a message, not an error.
        const String problem = ReadErrorText(*converter);
        outcome = ConvertOutcome::ConverterProblem;
        boxes_.ShowMessage(problem);
    });
    return outcome;
}

void TForm1Controller::Label4DblClick() {
    Guarded([&] {
        ComPtr<IZentrovaX> converter = CoZentrovaX::Create();
        Bstr info;
        OleCheck(converter->InfoText(info.out()));
    });
}

}  // namespace tolvrek
