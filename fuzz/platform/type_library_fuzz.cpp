// Arbitrary bytes as a converter library: the ELF section reader and the type library
// parser must refuse them cleanly, never crash or read outside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/elf_section.h"
#include "platform/com/typelib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    TypeLibData lib;
    (void)ParseTypeLib(data, size, lib);

    static const std::string path = "/tmp/tolvrek-fuzz-elf-" + std::to_string(getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        (void)ReadElfSection(path, ".typelib");
        ITypeLib* typelib = nullptr;
        if (SUCCEEDED(LoadTypeLibFromFile(FromOsPath(path), &typelib)) && typelib)
            typelib->Release();
    }
    return 0;
}
