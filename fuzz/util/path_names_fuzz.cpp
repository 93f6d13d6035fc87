// Feeds arbitrary text to the pure path-text rules. Patterns are kept inside a
// private folder that holds nothing, so MakeUniqueName always ends at counter 0.
#include <cstddef>
#include <cstdint>

#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const String text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)EscapeReservedNames(text);
    (void)LongPathName(text);
    (void)LowerExt(text);
    (void)NameWithoutExt(text, false);
    (void)AddPathDelimiter(text);
    (void)RemovePathDelimiter(text);
    String safe;
    for (char16_t c : text)
        if (c != u'/' && c != u'\\' && c != 0) safe += c;
    (void)MakeUniqueName(u"/nonexistent-tolvrek-fuzz/" + safe.substr(0, 200));
    return 0;
}
