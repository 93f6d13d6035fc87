// The basic COM interfaces. Every interface names its identity as `kIid` and the
// interface it extends as `Base`, which ComObject uses to answer QueryInterface.
// Slot order is the Windows order; the program and separately built components
// share these vtables.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace tolvrek {

using WORD = std::uint16_t;
using UINT = std::uint32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using BSTR = OLECHAR*;

// Late-binding argument blocks; this program never calls Invoke, so they stay opaque.
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;
struct ITypeInfo;

struct IUnknown {
    static constexpr IID kIid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID kIid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(int lock) = 0;

  protected:
    ~IClassFactory() = default;
};

struct IDispatch : IUnknown {
    static constexpr IID kIid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;

  protected:
    ~IDispatch() = default;
};

constexpr IID IID_IUnknown = IUnknown::kIid;
constexpr IID IID_IClassFactory = IClassFactory::kIid;
constexpr IID IID_IDispatch = IDispatch::kIid;

// Class contexts of object creation.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The signature of a component's exported class-object entry.
using DllGetClassObjectFunc = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);

}  // namespace tolvrek
