#include "client/settings_binding.h"

#include "platform/com/com.h"
#include "platform/sys/file_status.h"
#include "util/program_folder.h"
#include "xml/xml_ini.h"

namespace tolvrek {

namespace {

struct SavedText {
    FormEdit edit;
    StringView value_name;
};

// In the order the values are first written, which is their order in the file.
constexpr SavedText kSavedTexts[] = {
    {FormEdit::Source, u"Source"},
    {FormEdit::Dest, u"Dest"},
    {FormEdit::Params, u"Param"},
};

// The store with "ConvertFile" open, or nothing when the file is there but cannot be
// read: its values then read as the defaults, and it is not overwritten (which would
// lose whatever else it holds).
ComPtr<IXMLIni> OpenConvertFileKey() {
    ComPtr<IXMLIni> ini;
    try {
        ini = CreateXMLIni(SettingsFilePath());
    } catch (const EFOpenError&) {
        return nullptr;
    }
    bool found = false;
    const String key(kConvertFileKey);
    OleCheck(ini->OpenKey(key.c_str(), true, -1, &found));
    return ini;
}

}  // namespace

String SettingsFilePath() {
    return ProgramFolder() + String(kSettingsFileName);
}

void LoadFormSettings(IFormView& view) {
    ComPtr<IXMLIni> ini = OpenConvertFileKey();
    if (!ini) return;
    for (const SavedText& saved : kSavedTexts) {
        // The edit's current text is the default when nothing is saved.
        const String name(saved.value_name);
        const String current = view.Text(saved.edit);
        Bstr value;
        OleCheck(ini->ReadString(name.c_str(), current.c_str(), value.out()));
        view.SetText(saved.edit, value.str());
    }
    // Released without a flush: nothing is written at start-up.
}

void SaveFormSettings(const IFormView& view) {
    ComPtr<IXMLIni> ini = OpenConvertFileKey();
    if (!ini) return;
    // A file that already holds these texts is left as it is: repeated conversions
    // with the same texts do not rewrite (and sync) it each time.
    bool unchanged = FileExists(SettingsFilePath());
    for (const SavedText& saved : kSavedTexts) {
        if (!unchanged) break;
        const String name(saved.value_name);
        Bstr stored;
        OleCheck(ini->ReadString(name.c_str(), u"", stored.out()));
        unchanged = stored.str() == view.Text(saved.edit);
    }
    if (unchanged) return;
    for (const SavedText& saved : kSavedTexts) {
        const String name(saved.value_name);
        const String text = view.Text(saved.edit);
        OleCheck(ini->WriteString(name.c_str(), text.c_str()));
    }
    // A file that cannot be written leaves the values unsaved; the request goes on.
    bool done = false;
    OleCheck(ini->Flush(&done));
}

}  // namespace tolvrek
