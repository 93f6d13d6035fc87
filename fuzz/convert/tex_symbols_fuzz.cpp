// TeX symbol sources of any text: every accepted entry must come from a well-formed
// "name=HEX:k" entry of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "convert/tex_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    String source;
    for (std::size_t i = 0; i < size; ++i)
        source += static_cast<char16_t>(data[i]);
    for (const auto& [name, symbol] : ParseTeXSymbols(source)) {
        if (name.empty() || name.find(u' ') != String::npos) std::abort();
        if (symbol.Code < 0 || symbol.Kind > skClose) std::abort();
    }
    return 0;
}
