/*
 * Implements the declared BSTR calls over one malloc block: a 32-bit byte count, the characters,
 * then a NUL. The handle points just past the count, and Header steps back from it to read the
 * length or to free the block.
 */
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tolvrek {

namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* Header(BSTR b) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // The byte length must fit the 32-bit prefix.
    if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix) / 2 - 1) return nullptr;
    // The limit above leaves room for the prefix: length 2147483644 gives 4294967288 bytes, which
    // still fits 32 bits.
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, kPrefix);
    BSTR b = reinterpret_cast<BSTR>(block + kPrefix);
    if (text)
        std::memcpy(b, text, bytes);
    else
        std::memset(b, 0, bytes);
    // The terminator sits after the counted bytes, in the extra OLECHAR reserved by malloc, so it
    // never adds to the stored length.
    b[length] = 0;
    return b;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::size_t n = 0;
    while (text[n])
        ++n;
    // A text longer than UINT can count is refused rather than cut short.
    if (n > std::numeric_limits<UINT>::max()) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

void SysFreeString(BSTR b) {
    if (b) std::free(Header(b));
}

UINT SysStringByteLen(BSTR b) {
    if (!b) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, Header(b), kPrefix);
    return bytes;
}

UINT SysStringLen(BSTR b) {
    return SysStringByteLen(b) / sizeof(OLECHAR);
}

String BstrToString(BSTR b) {
    return b ? String(b, SysStringLen(b)) : String();
}

BSTR AllocBstr(StringView text) {
    if (text.size() > std::numeric_limits<UINT>::max()) return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace tolvrek
