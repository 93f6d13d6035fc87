/*
 * Implements the COM side of the converter. The class factory creates TZentrovaX objects, and each
 * object's Convert passes its three strings to ConvertMessage and keeps the returned error text
 * for a later ErrorText call. Both classes count themselves in a module-wide atomic while
 * LockServer adjusts a second one, and ModuleInUse reports whether either is above zero.
 */
#include "component/zentrova_x.h"

#include <atomic>
#include <exception>
#include <new>

#include "component/convert_params.h"
#include "component/eml_converter.h"

#ifndef ZENTROVA_PRODUCT_NAME
#define ZENTROVA_PRODUCT_NAME "Zentrova"
#endif
#ifndef ZENTROVA_PRODUCT_VERSION
#define ZENTROVA_PRODUCT_VERSION "0.0.0"
#endif

namespace tolvrek::component {
namespace {

// Incremented by every TZentrovaX and every factory constructor and decremented by their
// destructors.
std::atomic<long> g_live_objects{0};
std::atomic<long> g_server_locks{0};

constexpr StringView kSource = u"Zentrova.ZentrovaX";

HRESULT InvalidArgument(StringView what) {
    return ReportError(E_INVALIDARG, what, kSource, IID_IZentrovaX);
}

}  // namespace

bool ModuleInUse() {
    return g_live_objects.load() > 0 || g_server_locks.load() > 0;
}

String ConverterInfoText() {
    return Utf8ToUtf16(
        std::string(ZENTROVA_PRODUCT_NAME) + " " + ZENTROVA_PRODUCT_VERSION +
        ", Tolvrek stand-in mail converter (.eml, .msg); formats: " + SupportedFormatList());
}

TZentrovaX::TZentrovaX() {
    ++g_live_objects;
}
TZentrovaX::~TZentrovaX() {
    --g_live_objects;
}

// All three strings must be non-null before any work starts; an empty BSTR is accepted.
HRESULT TZentrovaX::Convert(BSTR Source, BSTR Dest, BSTR Params) {
    if (!Source) return InvalidArgument(u"Convert: Source is a null string");
    if (!Dest) return InvalidArgument(u"Convert: Dest is a null string");
    if (!Params) return InvalidArgument(u"Convert: Params is a null string");
    try {
        const std::string error =
            ConvertMessage(OsPath(BstrToString(Source)), OsPath(BstrToString(Dest)),
                           Utf16ToUtf8(BstrToString(Params)));
        // S_OK is returned even when the conversion reports a problem; the problem lives in
        // FErrorText, which is empty on success. An exception leaves the previous text in place.
        FErrorText = Utf8ToUtf16(error);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return ReportError(E_OUTOFMEMORY, u"Convert: not enough memory", kSource, IID_IZentrovaX);
    } catch (const std::exception& error) {
        return ReportError(E_FAIL, Utf8ToUtf16(error.what()), kSource, IID_IZentrovaX);
    }
}

HRESULT TZentrovaX::InfoText(BSTR* Text) {
    if (!Text) return InvalidArgument(u"InfoText: the result pointer is null");
    *Text = AllocBstr(ConverterInfoText());
    // A failed allocation yields a null string and E_OUTOFMEMORY.
    return *Text ? S_OK : E_OUTOFMEMORY;
}

HRESULT TZentrovaX::ErrorText(BSTR* Text) {
    if (!Text) return InvalidArgument(u"ErrorText: the result pointer is null");
    *Text = AllocBstr(FErrorText);
    return *Text ? S_OK : E_OUTOFMEMORY;
}

// The reserved methods hold their vtable slots and do nothing.
HRESULT TZentrovaX::Reserved2() {
    return E_NOTIMPL;
}
HRESULT TZentrovaX::Reserved3() {
    return E_NOTIMPL;
}
HRESULT TZentrovaX::Reserved5() {
    return E_NOTIMPL;
}
HRESULT TZentrovaX::Reserved7() {
    return E_NOTIMPL;
}

TZentrovaXFactory::TZentrovaXFactory() {
    ++g_live_objects;
}
TZentrovaXFactory::~TZentrovaXFactory() {
    --g_live_objects;
}

HRESULT TZentrovaXFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (!object)
        return ReportError(E_INVALIDARG, u"CreateInstance: the object pointer is null", kSource);
    *object = nullptr;
    // Aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        ComPtr<TZentrovaX> converter = MakeComObject<TZentrovaX>();
        return converter->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TZentrovaXFactory::LockServer(int lock) {
    if (lock)
        ++g_server_locks;
    else
        --g_server_locks;
    return S_OK;
}

}  // namespace tolvrek::component
