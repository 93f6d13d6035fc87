// The four entry points a COM in-process server exports, and its type library.
#include <dlfcn.h>

#include <new>

#include "component/zentrova_x.h"
#include "platform/com/typelib_embed.h"
#ifdef ZENTROVA_HAVE_REGISTRY
#include "registry/class_registry.h"
#endif

#ifndef ZENTROVA_LIBRARY_NAME
// The library name given to the type library below, unless the build defines another.
#define ZENTROVA_LIBRARY_NAME "Zentrova"
#endif

// Dual interfaces appear in a type library as dispatch types.
#define ZENTROVA_TYPES(X)                                                           \
    X(coclass, "ZentrovaX", TOLVREK_TKIND_COCLASS,                                  \
      (0x1EA8EE18, 0x48CB, 0x49B6, 0x95, 0x25, 0xCF, 0x08, 0xBD, 0x60, 0x01, 0x75)) \
    X(interface, "IZentrovaX", TOLVREK_TKIND_DISPATCH,                              \
      (0xBAA74924, 0xC273, 0x45DF, 0x8A, 0x0E, 0xD0, 0x2A, 0x6C, 0x8B, 0xA0, 0xB9))

TOLVREK_TYPELIB(zentrova_typelib, ZENTROVA_LIBRARY_NAME,
                (0xF8D280B2, 0x7FB9, 0x4DE8, 0x82, 0x18, 0xB0, 0x52, 0x51, 0x86, 0x0F, 0xAC),
                ZENTROVA_TYPES);

namespace {

using namespace tolvrek;

#ifdef ZENTROVA_HAVE_REGISTRY
// This library's own file, as the registration records it.
String OwnPath() {
    // dladdr on one of this library's own functions reports the file the loader mapped it from;
    // the result is empty when it cannot.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname) return {};
    return FromOsPath(info.dli_fname);
}
#endif

}  // namespace

#define ZENTROVA_EXPORT extern "C" __attribute__((visibility("default")))

ZENTROVA_EXPORT tolvrek::HRESULT DllGetClassObject(const tolvrek::CLSID& clsid,
                                                   const tolvrek::IID& iid, void** object) {
    using namespace tolvrek;
    // A null object gets E_INVALIDARG. Otherwise *object is cleared first, so every failure leaves
    // the caller a null pointer.
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    // Only the ZentrovaX class is served.
    if (!(clsid == CLSID_ZentrovaX)) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        // A new factory is made for each request. The caller's pointer comes from QueryInterface,
        // which also decides whether the requested interface is available.
        ComPtr<component::TZentrovaXFactory> factory =
            MakeComObject<component::TZentrovaXFactory>();
        return factory->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

ZENTROVA_EXPORT tolvrek::HRESULT DllCanUnloadNow() {
    // S_FALSE asks the caller to keep the library loaded for as long as ModuleInUse reports true.
    return tolvrek::component::ModuleInUse() ? tolvrek::S_FALSE : tolvrek::S_OK;
}

ZENTROVA_EXPORT tolvrek::HRESULT DllRegisterServer() {
#ifdef ZENTROVA_HAVE_REGISTRY
    // Registration and unregistration differ only in the last argument; without registry support,
    // both report E_NOTIMPL.
    return tolvrek::RegisterTypeLibServers(OwnPath(), false);
#else
    return tolvrek::E_NOTIMPL;
#endif
}

ZENTROVA_EXPORT tolvrek::HRESULT DllUnregisterServer() {
#ifdef ZENTROVA_HAVE_REGISTRY
    return tolvrek::RegisterTypeLibServers(OwnPath(), true);
#else
    return tolvrek::E_NOTIMPL;
#endif
}
