/*
 * Maps result codes to fixed system texts by a linear search of a constant table, and formats
 * codes as eight upper-case hex digits. An unknown code gives empty text, which callers replace
 * with a hex fallback.
 */
#include "platform/com/hresult.h"

#include <cstdio>

namespace tolvrek {

namespace {
// One table row: a code and a pointer to a static UTF-16 literal, so the table needs no
// construction at run time.
struct CodeText {
    HRESULT code;
    const char16_t* text;
};

// Worded as the Windows message tables word them, trailing periods included.
constexpr CodeText kTexts[] = {
    {S_OK, u"The operation completed successfully."},
    {S_FALSE, u"Incorrect function."},
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_ABORT, u"Operation aborted"},
    {E_FAIL, u"Unspecified error"},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_ACCESSDENIED, u"Access is denied."},
    {E_HANDLE, u"The handle is invalid."},
    {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, u"The parameter is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), u"The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), u"The specified procedure could not be found."},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), u"%1 is not a valid Win32 application."},
    {DISP_E_MEMBERNOTFOUND, u"Member not found."},
    {DISP_E_UNKNOWNNAME, u"Unknown name."},
    {DISP_E_BADINDEX, u"Invalid index."},
    {TYPE_E_INVDATAREAD, u"Old format or invalid type library."},
    {TYPE_E_UNSUPFORMAT, u"Old format or invalid type library."},
    {TYPE_E_ELEMENTNOTFOUND, u"Element not found."},
    {TYPE_E_IOERROR, u"I/O Error."},
    {TYPE_E_CANTLOADLIBRARY, u"Error loading type library/DLL."},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
    {REGDB_E_READREGDB, u"Could not read key from registry"},
    {REGDB_E_WRITEREGDB, u"Could not write key to registry"},
    {REGDB_E_CLASSNOTREG, u"Class not registered"},
    {CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
    {CO_E_CLASSSTRING, u"Invalid class string"},
    {CO_E_DLLNOTFOUND, u"DLL for class not found"},
    {CO_E_ERRORINDLL, u"Error in the DLL"},
    {CO_E_SERVER_EXEC_FAILURE, u"Server execution failed"},
};
}  // namespace

// Scans the whole table and returns the first match; two rows may share a text, as the two
// type-library codes do. A code absent from the table gives an empty string, which
// SysErrorMessageOf turns into "OLE error" plus the hex.
String ComErrorText(HRESULT hr) {
    for (const auto& entry : kTexts)
        if (entry.code == hr) return entry.text;
    return {};
}

// The cast to unsigned keeps failure codes from printing with a sign: REGDB_E_CLASSNOTREG, a
// negative int32, prints as "80040154". Eight digits plus the terminator fit easily in 16 bytes.
String HResultHex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
    return Utf8ToUtf16(buf);
}

}  // namespace tolvrek
