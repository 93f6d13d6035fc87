// Stage folder names as the sweep reads them from a shared folder anyone can write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/temp_stages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const String name = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    TStageName parsed;
    if (ParseStageName(name, parsed) && (parsed.pid < 1 || parsed.pid > 4294967295LL)) std::abort();
    return 0;
}
