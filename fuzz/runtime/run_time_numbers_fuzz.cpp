// The run-time integer conversion and the ZIP end-record test on arbitrary input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/switches.h"
#include "util/part_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    // The bytes reach the UTF-8 conversion unchecked, so malformed sequences feed both it and the
    // integer parse.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)TryStrToInt(Utf8ToUtf16(bytes));

    // The process id in the name keeps parallel fuzzing processes apart; the name is built once
    // per process, and the file is rewritten for each input.
    static const std::string path = "/tmp/tolvrek-fuzz-zip-" + std::to_string(getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        (void)IsCompleteZip(FromOsPath(path));
    }
    return 0;
}
