/*
 * Implements the per-thread error slot and the exceptions built from it. ErrorObject holds a GUID,
 * three strings and a help context, written through ICreateErrorInfo and read back through
 * IErrorInfo on the same object. ReportError creates one, fills description and source, and stores
 * it in the calling thread's slot with SetErrorInfo. OleCheck later takes it out with
 * GetErrorInfo, which empties the slot, so each stored description serves at most one failure.
 * Without a usable description, the message comes from the code's system text or else "OLE error"
 * plus the hex code.
 */
#include "platform/com/error_info.h"

#include "platform/com/com_errors.h"
#include "platform/com/com_object.h"

namespace tolvrek {

namespace {

// Both interfaces sit on one object, so ReportError can fill it through ICreateErrorInfo and then
// ask the same object for IErrorInfo to store it.
class ErrorObject final : public ComObject<IErrorInfo, ICreateErrorInfo> {
  public:
    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Give(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Give(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Give(help_file_, out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (!out) return E_POINTER;
        *out = help_context_;
        return S_OK;
    }

    HRESULT SetGUID(const GUID& guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return Take(text, source_); }
    HRESULT SetDescription(LPOLESTR text) override { return Take(text, description_); }
    HRESULT SetHelpFile(LPOLESTR text) override { return Take(text, help_file_); }
    HRESULT SetHelpContext(DWORD value) override {
        help_context_ = value;
        return S_OK;
    }

  private:
    // A null out pointer gives E_POINTER; a null result from AllocBstr is reported as
    // E_OUTOFMEMORY.
    static HRESULT Give(const String& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = AllocBstr(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // A null text stores an empty string, so a setter always succeeds and passing nullptr clears
    // the field.
    static HRESULT Take(LPOLESTR text, String& field) {
        field = text ? String(text) : String();
        return S_OK;
    }

    GUID guid_;
    String source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// One slot per thread, so an object stored on one thread is never returned to another.
thread_local ComPtr<IErrorInfo> t_error_info;

// Calls the chosen getter through a member-function pointer; a failing getter yields an empty
// string, which OleCheck treats like having no description.
String Field(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*)) {
    Bstr text;
    if (FAILED((info->*get)(text.out()))) return {};
    return text.str();
}

}  // namespace

// The new object's reference moves to *out through Detach, so the caller holds the only reference.
HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = MakeComObject<ErrorObject>().Detach();
    return S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    // Reserved is checked before the slot is touched, so a rejected call leaves the stored object
    // in place.
    if (reserved != 0) return E_INVALIDARG;
    t_error_info = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // *out is already nullptr here, so even the E_INVALIDARG path leaves the caller a defined
    // value.
    if (reserved != 0) return E_INVALIDARG;
    *out = t_error_info.Detach();
    return *out ? S_OK : S_FALSE;
}

// Always returns hr unchanged; if creating the object or the As query fails, nothing is stored.
HRESULT ReportError(HRESULT hr, StringView description, StringView source, const GUID& iid) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    // The strings are kept in locals so their c_str pointers stay valid through the setter calls;
    // the const_cast only suits the LPOLESTR parameter, and Take only reads it.
    const String d(description), s(source);
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(d.c_str()));
    create->SetSource(const_cast<LPOLESTR>(s.c_str()));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info))) SetErrorInfo(0, info.Get());
    return hr;
}

EIntfCastError::EIntfCastError() : Exception(u"Interface not supported") {}

// Precedence: an explicit message, then the code's system text, then a fallback; for example
// 0x80041234 has no text and becomes "OLE error 80041234".
static String SysErrorMessageOf(StringView message, HRESULT code) {
    if (!message.empty()) return String(message);
    String text = ComErrorText(code);
    if (text.empty()) text = u"OLE error " + HResultHex(code);
    return text;
}

EOleSysError::EOleSysError(StringView message, HRESULT code)
    : EOleError(SysErrorMessageOf(message, code)), code_(code) {}

EOleException::EOleException(StringView description, HRESULT code, StringView source,
                             StringView help_file, DWORD help_context)
    : EOleSysError(description, code),
      source_(source),
      help_file_(help_file),
      help_context_(help_context) {}

void OleError(HRESULT hr) {
    throw EOleSysError(u"", hr);
}

// Success codes, S_FALSE included, come back unchanged. On failure GetErrorInfo empties the slot
// even when the description is empty, so a stale object cannot attach to a later failure. Only a
// non-empty description gives EOleException; if GetHelpContext fails, context stays 0.
HRESULT OleCheck(HRESULT hr) {
    if (SUCCEEDED(hr)) return hr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        const String description = Field(info.Get(), &IErrorInfo::GetDescription);
        if (!description.empty()) {
            DWORD context = 0;
            info->GetHelpContext(&context);
            throw EOleException(description, hr, Field(info.Get(), &IErrorInfo::GetSource),
                                Field(info.Get(), &IErrorInfo::GetHelpFile), context);
        }
    }
    // Throws on every path, so control never reaches the end of this non-void function.
    OleError(hr);
}

}  // namespace tolvrek
