// The window's memory between runs: the three edit texts in "Tolvrek.xml" beside the
// program, under the key "ConvertFile".
#pragma once

#include "client/form_view.h"

namespace tolvrek {

inline constexpr StringView kSettingsFileName = u"Tolvrek.xml";
inline constexpr StringView kConvertFileKey = u"ConvertFile";

// ProgramFolder() followed by the file name.
String SettingsFilePath();

// Reads the saved values into the edits; an edit keeps its text when nothing (or an
// empty value) is saved. Writes nothing.
void LoadFormSettings(IFormView& view);
// Writes the three texts and flushes the file. A file that cannot be written is
// silently not updated.
void SaveFormSettings(const IFormView& view);

}  // namespace tolvrek
