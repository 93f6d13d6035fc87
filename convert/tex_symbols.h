// The vocabulary of TeX-style math in Markdown documents: command names (without the
// backslash) to the character they stand for and its math class.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/sys/text.h"

namespace tolvrek {

enum TSymKind : std::uint8_t { skItalic, skOrd, skBin, skRel, skBigOp, skOpen, skClose };

struct TSymbol {
    std::int32_t Code = 0;
    TSymKind Kind = skOrd;
};

// Keys compare case-sensitively: "Gamma" and "gamma" are different commands.
using TTeXSymbolTable = std::unordered_map<String, TSymbol>;

// The table's source: "name=HEX:k" entries separated by single spaces.
StringView TeXSymbolSource();

// Reads a source text; malformed entries and unknown class letters are skipped, and a
// later entry replaces an earlier one of the same name.
TTeXSymbolTable ParseTeXSymbols(StringView source);

// The table of the run; EInvalidOperation outside it.
const TTeXSymbolTable& TeXSymbols();

void StartTexSymbols();
void StopTexSymbols() noexcept;

}  // namespace tolvrek
