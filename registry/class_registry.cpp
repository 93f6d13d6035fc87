/*
 * Keeps class registrations under HKCR\CLSID\{clsid} and HKCR\<ProgID> through RegReadString,
 * RegWriteString and RegDeleteKey, and creates objects from them. CoCreateInstance finds the
 * InprocServer32 library, loads it, takes a class factory from its DllGetClassObject and asks that
 * factory for the instance. A class with only a LocalServer32 entry gets a failure code.
 * RegisterTypeLibServers loads a type library and registers or removes each coclass in turn,
 * stopping at the first failure.
 */
#include "registry/class_registry.h"

#include <sys/stat.h>

#include <filesystem>

#include "registry/registry.h"

namespace tolvrek {

namespace {

String ClassKey(const CLSID& clsid) {
    return u"HKCR\\CLSID\\" + GuidToString(clsid);
}

std::optional<String> DefaultValue(StringView key) {
    return RegReadString(key, kRegDefaultValue);
}

bool FileExists(const String& path) {
    struct stat st;
    // Any successful stat counts, including one on a folder. It serves only to tell a missing
    // library from one the loader refuses.
    return ::stat(OsPath(path).c_str(), &st) == 0;
}

HRESULT CreateInproc(const String& library, const CLSID& clsid, IUnknown* outer, const IID& iid,
                     void** object) {
    // Kept loaded: the object and its factory may outlive any reference to the module.
    const HMODULE module = LoadModule(library);
    if (!module)
        return HRESULT_FROM_WIN32(FileExists(library) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    const auto get_class_object =
        reinterpret_cast<DllGetClassObjectFunc>(GetProcAddress(module, "DllGetClassObject"));
    if (!get_class_object) return CO_E_ERRORINDLL;
    ComPtr<IClassFactory> factory;
    HRESULT hr = get_class_object(clsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    // A success code with a null factory would otherwise lead to a null dereference on the next
    // line.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, object);
    // This clears the out pointer, so a failing factory's leftover value never reaches the caller.
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

}  // namespace

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object) {
    // *object is nulled before any other check, so every later failure returns with a null
    // pointer.
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation hands out only the inner IUnknown.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    const String key = ClassKey(clsid);
    // The in-process server is tried first, so when both context bits are set a registered library
    // wins over a local server.
    if (context & CLSCTX_INPROC_SERVER) {
        if (auto library = DefaultValue(key + u"\\InprocServer32"); library && !library->empty())
            return CreateInproc(*library, clsid, outer, iid, object);
    }
    if (context & CLSCTX_LOCAL_SERVER) {
        if (auto server = DefaultValue(key + u"\\LocalServer32"); server && !server->empty())
            return CO_E_SERVER_EXEC_FAILURE;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CLSIDFromProgID(StringView prog_id, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    // A backslash would turn the ProgID into a path into other keys. An empty ProgID would read
    // "HKCR\\\\CLSID", which normalises to HKCR\CLSID itself.
    if (prog_id.empty() || prog_id.find(u'\\') != StringView::npos) return CO_E_CLASSSTRING;
    const auto text = DefaultValue(u"HKCR\\" + String(prog_id) + u"\\CLSID");
    if (!text) return CO_E_CLASSSTRING;
    const auto guid = GuidFromString(*text);
    // On every failure the clsid stays GUID_NULL.
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
}

HRESULT RegisterInprocServer(const CLSID& clsid, StringView class_name, StringView library_path,
                             StringView prog_id) {
    const String key = ClassKey(clsid);
    // && stops at the first failed write; values written before it stay in the registry.
    bool ok = RegWriteString(key, kRegDefaultValue, class_name) &&
              RegWriteString(key + u"\\InprocServer32", kRegDefaultValue, library_path) &&
              RegWriteString(key + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    if (ok && !prog_id.empty()) {
        // Both directions are written: CLSID\{clsid}\ProgID names the ProgID, and
        // HKCR\<ProgID>\CLSID names the clsid that CLSIDFromProgID reads.
        ok = RegWriteString(key + u"\\ProgID", kRegDefaultValue, prog_id) &&
             RegWriteString(u"HKCR\\" + String(prog_id), kRegDefaultValue, class_name) &&
             RegWriteString(u"HKCR\\" + String(prog_id) + u"\\CLSID", kRegDefaultValue,
                            GuidToString(clsid));
    }
    return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterServer(const CLSID& clsid, StringView prog_id) {
    bool ok = RegDeleteKey(ClassKey(clsid));
    // The ProgID key is deleted even when deleting the class key failed, and the result fails if
    // either deletion fails. A ProgID containing a backslash is skipped.
    if (!prog_id.empty() && prog_id.find(u'\\') == StringView::npos)
        ok = RegDeleteKey(u"HKCR\\" + String(prog_id)) && ok;
    return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT RegisterTypeLibServers(StringView library_path, bool unregister,
                               void (*report)(const String& line)) {
    std::error_code ec;
    // The registered path is made absolute and lexically normal. For example, "./lib/../x.so" from
    // /work becomes "/work/x.so", so the registration does not depend on the current folder.
    const auto absolute = std::filesystem::absolute(OsPath(library_path), ec);
    if (ec) return E_INVALIDARG;
    const String path = FromOsPath(absolute.lexically_normal().string());

    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLibFromFile(path, lib.Put());
    if (FAILED(hr)) return hr;
    Bstr lib_name;
    // Index -1 asks for the library's own name; when that name is empty, no ProgID is registered.
    lib->GetDocumentation(-1, lib_name.out(), nullptr, nullptr, nullptr);

    bool any = false;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        Bstr name;
        // Entries that are not coclasses, or whose details cannot be read, are skipped without
        // failing the whole call.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
        ComPtr<ITypeInfo> info;
        TYPEATTR* attr = nullptr;
        if (FAILED(lib->GetDocumentation(static_cast<std::int32_t>(i), name.out(), nullptr, nullptr,
                                         nullptr)) ||
            FAILED(lib->GetTypeInfo(i, info.Put())) || FAILED(info->GetTypeAttr(&attr)))
            continue;
        // The guid is copied out before ReleaseTypeAttr frees attr.
        const CLSID clsid = attr->guid;
        info->ReleaseTypeAttr(attr);
        any = true;
        // For example, library "Lib" and class "Doc" give the ProgID "Lib.Doc".
        const String prog_id = lib_name.empty() ? String() : lib_name.str() + u"." + name.str();
        hr = unregister ? UnregisterServer(clsid, prog_id)
                        : RegisterInprocServer(clsid, name.str(), path, prog_id);
        // The first failure stops the loop; classes handled before it stay registered or removed.
        if (FAILED(hr)) return hr;
        if (report)
            report((unregister ? u"Unregistered " : u"Registered ") + name.str() + u" " +
                   GuidToString(clsid) + (unregister ? u"" : u" -> " + path));
    }
    // The result is E_INVALIDARG when no coclass could be read.
    return any ? S_OK : E_INVALIDARG;
}

}  // namespace tolvrek
