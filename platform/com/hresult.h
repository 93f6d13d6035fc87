// COM result codes, their system texts, and the success test.
#pragma once

#include <cstdint>

#include "platform/sys/text.h"

namespace tolvrek {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;

// Reinterprets the 32 bits as a signed code, so constants can be written in the usual hex form;
// 0x80004005 becomes a negative HRESULT.
constexpr HRESULT MakeHResult(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr HRESULT S_OK = 0;
// S_FALSE is non-negative, so SUCCEEDED accepts it; GetErrorInfo uses it to mean an empty slot.
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);

constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);

constexpr HRESULT TYPE_E_INVDATAREAD = MakeHResult(0x80028018);
constexpr HRESULT TYPE_E_UNSUPFORMAT = MakeHResult(0x80028019);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);
constexpr HRESULT TYPE_E_IOERROR = MakeHResult(0x80028CA2);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4A);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);

// Win32 error codes that COM wraps with HRESULT_FROM_WIN32.
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;

// Values that are zero or negative as int32 pass through unchanged. Others keep their low 16 bits
// under severity and facility 7: ERROR_MOD_NOT_FOUND, 126 or 0x7E, becomes 0x8007007E.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : MakeHResult((code & 0xFFFF) | 0x80070000u);
}

// The top bit is the severity bit, so every non-negative code counts as success, S_FALSE included.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// The system's text for a result code, worded as Windows words it; empty for a code
// the system has no text for.
String ComErrorText(HRESULT hr);

// "80040154": eight upper-case hex digits.
String HResultHex(HRESULT hr);

}  // namespace tolvrek
