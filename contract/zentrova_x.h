// The converter component's identities and the interface the program calls.
// The component is built separately and shares this vtable layout.
#pragma once

#include "platform/com/com.h"

namespace tolvrek {

// A dual interface: the seven IDispatch slots, then seven of its own. Only Convert,
// InfoText and ErrorText are called; the reserved slots keep the table's order.
struct IZentrovaX : IDispatch {
    static constexpr IID kIid = MakeGuid("{BAA74924-C273-45DF-8A0E-D02A6C8BA0B9}");
    using Base = IDispatch;

    // Converts the file Source into Dest as Params direct; returns when finished.
    virtual HRESULT Convert(BSTR Source, BSTR Dest, BSTR Params) = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT InfoText(BSTR* Text) = 0;
    virtual HRESULT Reserved5() = 0;
    // The problem the last conversion met; empty when it succeeded.
    virtual HRESULT ErrorText(BSTR* Text) = 0;
    virtual HRESULT Reserved7() = 0;

  protected:
    ~IZentrovaX() = default;
};

constexpr IID IID_IZentrovaX = IZentrovaX::kIid;
constexpr CLSID CLSID_ZentrovaX = MakeGuid("{1EA8EE18-48CB-49B6-9525-CF08BD600175}");

inline constexpr StringView kZentrovaProgID = u"Zentrova.ZentrovaX";
inline constexpr StringView kZentrovaCoClassName = u"ZentrovaX";
inline constexpr StringView kZentrovaDllName = u"Zentrova.dll";
inline constexpr StringView kZentrovaProDllName = u"ZentrovaPro.dll";
inline constexpr const char* kDllGetClassObjectName = "DllGetClassObject";

}  // namespace tolvrek
