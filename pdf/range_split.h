// Page-range texts such as "1-3,7,^1-^0": read into marks over a document's pages, and
// marked pages written back as compact range texts, optionally in chunks of N pages.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

class TRangeSplit {
  public:
    explicit TRangeSplit(std::int32_t max_pages);

    // Marks the pages that the text names. Marks only accumulate. A part that is no
    // page number raises EConvertError; marks of earlier parts stay.
    void Analize(StringView s);
    // Flips every mark.
    void Inverse();
    // Fills list with range texts of at most n marked pages each, looking at the first
    // max_pages marks, and returns the number of marked pages among them.
    std::int32_t Generate(std::vector<String>& list, std::int32_t n, std::int32_t max_pages) const;

    std::int32_t FMaxPages;
    // One mark per page; entry 0 is page 1.
    std::vector<bool> FA;

  private:
    std::int32_t ParsePageNumber(StringView part) const;
    void Mark(std::int64_t lo, std::int64_t hi);
};

}  // namespace tolvrek
