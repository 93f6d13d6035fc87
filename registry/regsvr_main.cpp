// tolvrek-regsvr [/u] LIBRARY: registers (or with /u removes) the classes of a
// converter library in the registry file, from the library's type library. The
// library is never loaded.
#include <cstdio>
#include <cstring>

#include "registry/class_registry.h"
#include "registry/registry.h"

using namespace tolvrek;

namespace {
void Print(const String& line) {
    std::printf("%s\n", Utf16ToUtf8(line).c_str());
}

int Usage() {
    std::fprintf(stderr, "Usage: tolvrek-regsvr [/u] LIBRARY\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "/U") == 0 ||
            std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (!library)
            library = argv[i];
        else
            return Usage();
    }
    if (!library || !*library) return Usage();

    const HRESULT hr = RegisterTypeLibServers(FromOsPath(library), unregister, Print);
    if (FAILED(hr)) {
        String text = hr == E_INVALIDARG ? String(u"The library names no creatable class.")
                                         : ComErrorText(hr);
        if (text.empty()) text = u"OLE error " + HResultHex(hr);
        std::fprintf(stderr, "tolvrek-regsvr: %s: %s\n", library, Utf16ToUtf8(text).c_str());
        return 1;
    }
    const auto files = RegistryFiles();
    if (!files.empty()) Print(u"Registry file: " + files.front());
    return 0;
}
