/*
 * Creates converter objects in two ways. One reads the type library embedded in a DLL beside the
 * program and picks the coclass whose name matches the ProgID's class part. It then loads that
 * DLL, asks its DllGetClassObject for a class factory and has the factory make the object,
 * reporting every failure as an empty object. The other asks COM for the registered class, in
 * process or in a local server, and raises on failure. Remote creation always raises.
 */
#include "client/activation.h"

#include "registry/class_registry.h"
#include "util/program_folder.h"

namespace tolvrek {

void SplitProgID(StringView prog_id, String& dll_name, String& class_name) {
    dll_name.clear();
    class_name.clear();
    const auto dot = prog_id.find(u'.');
    if (dot == StringView::npos) return;
    dll_name = String(prog_id.substr(0, dot)) + u".dll";
    class_name = String(prog_id.substr(dot + 1));
}

bool ListCoClasses(StringView path, CoClassList& list) {
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE reads the type library without registering it. A file without one makes the
    // function return false and leaves list untouched.
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, lib.Put()))) return false;
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        Bstr name;
        if (FAILED(lib->GetDocumentation(static_cast<std::int32_t>(i), name.out(), nullptr, nullptr,
                                         nullptr)))
            continue;
        ComPtr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfo(i, info.Put()))) continue;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) continue;
        // The GUID is copied into the list before ReleaseTypeAttr frees the attribute block.
        // Entries whose name, type info or attributes cannot be read are skipped without notice.
        if (attr->typekind == TKIND_COCLASS) list.push_back({name.str(), attr->guid});
        info->ReleaseTypeAttr(attr);
    }
    // The result is also true when list already held entries from an earlier call and this library
    // added none.
    return !list.empty();
}

const CoClassEntry* FindCoClass(const CoClassList& list, StringView name) {
    for (const auto& entry : list)
        if (SameTextAscii(entry.name, name)) return &entry;
    return nullptr;
}

void CreateComObjectFromDll(StringView folder, StringView prog_id, StringView dll_name,
                            ComPtr<IUnknown>& obj, String& error_text) {
    obj.Reset();
    error_text.clear();
    try {
        const String dir = AddPathDelimiter(folder);
        String lib_name, class_name;
        SplitProgID(prog_id, lib_name, class_name);
        // A given dll_name replaces only the library part. The class name still comes from the
        // ProgID, so a ProgID without a dot searches for an empty class name.
        if (!dll_name.empty()) lib_name = String(dll_name);
        const String path = dir + lib_name;

        CoClassList classes;
        if (!ListCoClasses(path, classes)) return;
        const CoClassEntry* entry = FindCoClass(classes, class_name);
        if (!entry) return;

        // Never unloaded: the object may outlive every reference to the library.
        const HMODULE module = LoadModule(path);
        if (!module) {
            // Only this failure sets error_text, cut to its first 255 characters. Every earlier
            // return leaves error_text empty.
            error_text = ModuleErrorText().substr(0, 255);
            return;
        }
        const auto get_class_object =
            reinterpret_cast<DllGetClassObjectFunc>(GetProcAddress(module, kDllGetClassObjectName));
        if (!get_class_object) return;
        ComPtr<IClassFactory> factory;
        if (FAILED(get_class_object(entry->clsid, IID_IClassFactory, factory.PutVoid()))) return;
        if (!factory) return;
        if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, obj.PutVoid()))) obj.Reset();
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // Activation reports failure only as a missing object.
        obj.Reset();
    }
}

void CreateComObjectFromDll(StringView folder, StringView prog_id, StringView dll_name,
                            ComPtr<IUnknown>& obj) {
    String dropped;
    CreateComObjectFromDll(folder, prog_id, dll_name, obj, dropped);
}

ComPtr<IZentrovaX> CoZentrovaX::Create() {
    ComPtr<IUnknown> unknown;
    const HRESULT hr =
        CoCreateInstance(CLSID_ZentrovaX, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                         IID_IUnknown, unknown.PutVoid());
    if (FAILED(hr)) {
        const String text = EOleSysError(u"", hr).message();
        throw EOleSysError(text + u", ClassID: " + GuidToString(CLSID_ZentrovaX), hr);
    }
    return ComCast<IZentrovaX>(unknown);
}

ComPtr<IZentrovaX> CoZentrovaX::CreateRemote(StringView machine_name) {
    // No remote-capable creation call exists here, so the local-machine rule never
    // comes into play.
    throw EOleError(u"DCOM not installed");
}

}  // namespace tolvrek
