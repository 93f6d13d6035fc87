// Object creation by class ID from the classes registered in the registry file,
// and the registration of in-process servers, kept as Windows keeps them:
//   HKCR\CLSID\{clsid}                    Default = class name
//   HKCR\CLSID\{clsid}\InprocServer32     Default = library path, ThreadingModel
//   HKCR\CLSID\{clsid}\ProgID             Default = ProgID
//   HKCR\<ProgID>\CLSID                   Default = {clsid}
#pragma once

#include "platform/com/com.h"

namespace tolvrek {

// Creates an object of a registered class. In-process servers are loaded (and stay
// loaded) and asked for a class factory through DllGetClassObject. Results:
// REGDB_E_CLASSNOTREG for a class without a server in the asked contexts;
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) for a library file that is missing and
// HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT) for one the loader refuses (its text in
// ModuleErrorText); CO_E_ERRORINDLL for a library without DllGetClassObject;
// CO_E_SERVER_EXEC_FAILURE for a class registered only as a local server (no
// out-of-process activation here); otherwise the component's own failure code.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object);

// The class ID registered for a ProgID; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(StringView prog_id, CLSID* clsid);

// Registers an in-process server (an empty ProgID registers none).
// REGDB_E_WRITEREGDB when the registry file cannot be written.
HRESULT RegisterInprocServer(const CLSID& clsid, StringView class_name, StringView library_path,
                             StringView prog_id);
// Removes the class and, when given, its ProgID.
HRESULT UnregisterServer(const CLSID& clsid, StringView prog_id);

// Registers (or removes) every coclass of a library's type library as an in-process
// server of the library's absolute path, with the ProgID "<library name>.<class name>".
// Reports one line per class through `report`. Type library errors are returned as
// they are (TYPE_E_CANTLOADLIBRARY, ...); E_INVALIDARG when it names no coclass.
HRESULT RegisterTypeLibServers(StringView library_path, bool unregister,
                               void (*report)(const String& line) = nullptr);

}  // namespace tolvrek
