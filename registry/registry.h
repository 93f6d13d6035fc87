// Registry values, kept in the system registry file: an XML settings file read and
// written with the program's settings store, one element per key, keys written as in
// Windows ("HKLM\SOFTWARE\Vendor", "HKCR\CLSID\{...}\InprocServer32"). A key's
// values are attributes of its element; the default (unnamed) value is the
// attribute "Default". Key parts and value names are stored as XML names: ASCII
// letters, digits, "-", "." and "_" stay, any other character (and a digit, "-" or
// "." at the start) is written as "_xHHHH_" with its UTF-16 code in hex, as is the
// "_" of a text that already looks like such an escape; a value named "Default"
// is written "_x0044_efault". So "Windows NT" is the element "Windows_x0020_NT" and
// "{1EA8EE18-...}" the element "_x007B_1EA8EE18-..._x007D_". Key names are compared
// ignoring letter case, as Windows compares them. A value with an empty text does
// not exist (the store keeps no empty values).
//
// Files: the per-user file $XDG_CONFIG_HOME/tolvrek/registry.xml (default
// ~/.config/tolvrek/registry.xml) over the machine-wide /etc/xdg/tolvrek/registry.xml
// (the first folder of $XDG_CONFIG_DIRS when that is set):
// a value is read from the per-user file when it has it, else from the machine-wide
// one; writing goes to the per-user file. The environment variable
// TOLVREK_REGISTRY_FILE, or SetRegistryFileForTesting, names one file that then
// serves alone for reading and writing.
#pragma once

#include <optional>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// The name of a key's default value.
inline constexpr StringView kRegDefaultValue = u"";

// The files in the order they are read; the first is the one written.
std::vector<String> RegistryFiles();
// Pins the registry to one file (tests); an empty path returns to the usual files.
void SetRegistryFileForTesting(StringView path);

// "HKEY_LOCAL_MACHINE\Software\X" -> "HKLM\Software\X": the root's short name, empty
// parts and surrounding backslashes dropped.
String NormalizeRegistryKey(StringView key);

// The value, or nothing when the key or value is missing in every file.
std::optional<String> RegReadString(StringView key, StringView name);
// Writes (creating the key); false when the file cannot be written.
bool RegWriteString(StringView key, StringView name, StringView value);
// Removes the key with its values and subkeys from the written file; true when it
// is gone afterwards.
bool RegDeleteKey(StringView key);

}  // namespace tolvrek
