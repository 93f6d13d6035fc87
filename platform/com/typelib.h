// Type libraries: the names, kinds and GUIDs of a component's types, read from the
// ".typelib" section of its library file without loading it (the format is described
// in typelib_embed.h). A file that is itself a type library (starting "TLIB") loads
// too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"

namespace tolvrek {

enum TYPEKIND : std::int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8
};

using MEMBERID = std::int32_t;
constexpr MEMBERID MEMBERID_NIL = -1;

struct TYPEATTR {
    GUID guid;
    LCID lcid = 0;
    TYPEKIND typekind = TKIND_ENUM;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid = 0;
    WORD wMajorVerNum = 0;
    WORD wMinorVerNum = 0;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
    static constexpr IID kIid = MakeGuid("{00020401-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // The caller frees the attributes with ReleaseTypeAttr.
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    // MEMBERID_NIL documents the type itself; any out pointer may be nullptr.
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                                     BSTR* help_file) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;

  protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    static constexpr IID kIid = MakeGuid("{00020402-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    // Index -1 documents the library itself; any out pointer may be nullptr.
    virtual HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* doc, DWORD* help_context,
                                     BSTR* help_file) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

  protected:
    ~ITypeLib() = default;
};

constexpr IID IID_ITypeInfo = ITypeInfo::kIid;
constexpr IID IID_ITypeLib = ITypeLib::kIid;

// The parsed content of a type library.
struct TypeLibData {
    struct Type {
        std::string name;  // UTF-8
        TYPEKIND kind = TKIND_ENUM;
        GUID guid;
    };
    std::string name;
    GUID guid;
    std::vector<Type> types;
};

// Parses the section format. S_OK; TYPE_E_UNSUPFORMAT for another format version;
// TYPE_E_INVDATAREAD for anything malformed or truncated.
HRESULT ParseTypeLib(const std::uint8_t* data, std::size_t size, TypeLibData& out);
// The section bytes of a type library (for tests and the registration tool).
std::vector<std::uint8_t> SerializeTypeLib(const TypeLibData& lib);

// Loads the type library of a library file, never loading or registering the library.
// TYPE_E_CANTLOADLIBRARY when the file is missing, not a shared library or has no type
// library (or cannot be read); TYPE_E_INVDATAREAD for damaged headers or a damaged
// type library; TYPE_E_UNSUPFORMAT for another format version.
HRESULT LoadTypeLibFromFile(StringView path, ITypeLib** out);

// The Windows call's shape; registration is never performed.
enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };
inline HRESULT LoadTypeLibEx(StringView path, REGKIND, ITypeLib** out) {
    return LoadTypeLibFromFile(path, out);
}

}  // namespace tolvrek
