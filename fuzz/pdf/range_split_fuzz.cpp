// Page-range texts of any content over documents of several sizes: reading either
// marks pages or raises the conversion error, and writing back covers the same pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/range_split.h"
#include "platform/sys/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    if (size == 0) return 0;
    const std::int32_t pages = data[0] % 40;
    String text;
    for (std::size_t i = 1; i < size; ++i)
        text += static_cast<char16_t>(data[i]);
    TRangeSplit split(pages);
    try {
        split.Analize(text);
    } catch (const EConvertError&) {
    }
    std::vector<String> list;
    const std::int32_t marked = split.Generate(list, 1 + data[0] % 7, pages);
    // The written texts read back into exactly the same marks.
    TRangeSplit again(pages);
    for (const String& entry : list)
        again.Analize(entry);
    if (again.FA != split.FA || (marked == 0) != list.empty()) std::abort();
    return 0;
}
