// Obtaining a converter object: from a library beside the program through its
// embedded type library (nothing is registered or read from the registry), or as
// the class registered on the machine.
#pragma once

#include <vector>

#include "contract/zentrova_x.h"

namespace tolvrek {

// "Lib.Class" -> "Lib.dll" and "Class" (split at the first dot; further dots stay in
// the class name). Without a dot both are empty.
void SplitProgID(StringView prog_id, String& dll_name, String& class_name);

struct CoClassEntry {
    String name;
    CLSID clsid;
};
using CoClassList = std::vector<CoClassEntry>;

// Appends the coclasses of the type library in the file at path, in type library
// order; true when the list is not empty.
bool ListCoClasses(StringView path, CoClassList& list);
// The class ID of the first entry named name (letter case ignored), or nothing.
const CoClassEntry* FindCoClass(const CoClassList& list, StringView name);

// Creates the class named by the ProgID's class part from the library folder +
// dll_name (or the ProgID's library part + ".dll" when dll_name is empty). Never
// raises: every failure leaves obj empty; only a library the loader refuses fills
// error_text, with the loader's text. The library stays loaded.
void CreateComObjectFromDll(StringView folder, StringView prog_id, StringView dll_name,
                            ComPtr<IUnknown>& obj, String& error_text);
void CreateComObjectFromDll(StringView folder, StringView prog_id, StringView dll_name,
                            ComPtr<IUnknown>& obj);

// The creator of the registered converter class.
class CoZentrovaX {
  public:
    // Raises EOleSysError "<code's text>, ClassID: {1EA8EE18-...}" when the class cannot
    // be created, EIntfCastError when the object lacks IZentrovaX.
    static ComPtr<IZentrovaX> Create();
    // This platform has no remote activation: always raises EOleError
    // "DCOM not installed", as Windows does without the remote-capable creation call.
    static ComPtr<IZentrovaX> CreateRemote(StringView machine_name);
};

}  // namespace tolvrek
