// The shading scan over any bytes: the fast search, the search in pieces as the file
// scan makes it (piece size from the first byte) and a plain byte-by-byte reading of
// the rule must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf/shading_scan.h"

namespace {

bool White(std::uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool Reference(const std::uint8_t* data, std::size_t size) {
    static const char key[] = "/PatternType";
    for (std::size_t i = 0; i + 12 <= size; ++i) {
        if (std::memcmp(data + i, key, 12) != 0) continue;
        std::size_t j = i + 12, white = 0;
        while (j < size && white < 31 && White(data[j]))
            ++j, ++white;
        if (white >= 1 && j + 1 < size && data[j] == '2' && data[j + 1] != '.' &&
            !(data[j + 1] >= '0' && data[j + 1] <= '9'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 80;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const bool expected = Reference(body.data(), body.size());
    if (tolvrek::ContainsShadingPattern(body) != expected) std::abort();
    if (tolvrek::ContainsShadingPatternChunked(body, chunk) != expected) std::abort();
    return 0;
}
