// Per-thread error information: a failing COM method leaves a description for its
// caller in the calling thread's slot (SetErrorInfo); the caller takes it out
// (GetErrorInfo empties the slot) when it turns the failure code into an error.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"

namespace tolvrek {

struct IErrorInfo : IUnknown {
    static constexpr IID kIid = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BF9AE}");
    using Base = IUnknown;
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
    virtual HRESULT GetHelpContext(DWORD* help_context) = 0;

  protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID kIid = MakeGuid("{22F03340-547D-101B-8E65-08002B2BF9AE}");
    using Base = IUnknown;
    virtual HRESULT SetGUID(const GUID& guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR help_file) = 0;
    virtual HRESULT SetHelpContext(DWORD help_context) = 0;

  protected:
    ~ICreateErrorInfo() = default;
};

// A new, empty error object (answers both interfaces).
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Replaces the calling thread's error object (nullptr clears it); reserved must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Moves the calling thread's error object to *out: S_OK with one, S_FALSE (and
// nullptr) without.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);

// Shorthand for a component: sets an error object with this description and source
// and returns hr, so a method can `return ReportError(E_FAIL, u"...")`.
HRESULT ReportError(HRESULT hr, StringView description, StringView source = u"",
                    const GUID& iid = GUID_NULL);

}  // namespace tolvrek
