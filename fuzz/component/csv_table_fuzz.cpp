// CSV attachments are outside input: any bytes must give a table without a crash, and
// every cell's text must come from the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/csv_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t cells = 0;
    for (const auto& row : tolvrek::component::ReadCsvRows(text)) {
        for (const auto& cell : row) {
            if (cell.size() > size) __builtin_trap();
            ++cells;
        }
    }
    // Each cell ends at a separator, a line break or the end.
    if (cells > size + 1) __builtin_trap();
    return 0;
}
