/*
 * Reads page-range text into one mark per page and writes marks back as range text. Analize splits
 * at commas and reads each part as one page or a lo-hi range, Mark clips ranges to 1..FMaxPages,
 * Inverse flips the marks and Generate lists them in page order. FA is the only state these share,
 * so marks persist from call to call.
 */
#include "pdf/range_split.h"

#include <algorithm>

#include "platform/sys/errors.h"
#include "runtime/switches.h"

namespace tolvrek {
namespace {

// Splits at sep; runs of separators count as one, so no part is empty.
std::vector<StringView> SplitParts(StringView s, char16_t sep) {
    std::vector<StringView> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == StringView::npos) end = s.size();
        if (end > start) parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

StringView TrimBlanks(StringView s) {
    while (!s.empty() && s.front() <= u' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ')
        s.remove_suffix(1);
    return s;
}

// The run-time library's conversion, held to decimal digits.
std::int32_t DecimalOrRaise(StringView text) {
    // The conversion also reads $ and 0x hexadecimal forms, so any $, x or X fails the same way as
    // a non-number does.
    const bool hex_mark = text.find_first_of(u"$xX") != StringView::npos;
    const std::optional<std::int32_t> value = hex_mark ? std::nullopt : TryStrToInt(text);
    if (!value) throw EConvertError(u"'" + String(text) + u"' is not a valid integer value");
    return *value;
}

}  // namespace

TRangeSplit::TRangeSplit(std::int32_t max_pages)
    : FMaxPages(std::max(max_pages, 0)), FA(static_cast<std::size_t>(FMaxPages), false) {}

std::int32_t TRangeSplit::ParsePageNumber(StringView part) const {
    if (!part.empty() && part[0] == u'^') {
        // Counted back from the last page in 64 bits: with 10 pages "^0" is 10 and "^1" is 9.
        const std::int64_t from_end = DecimalOrRaise(part.substr(1));
        const std::int64_t page = std::int64_t{FMaxPages} - from_end;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(page, INT32_MIN, INT32_MAX));
    }
    return DecimalOrRaise(TrimBlanks(part));
}

void TRangeSplit::Mark(std::int64_t lo, std::int64_t hi) {
    lo = std::max<std::int64_t>(lo, 1);
    hi = std::min<std::int64_t>(hi, FMaxPages);
    for (std::int64_t page = lo; page <= hi; ++page)
        FA[static_cast<std::size_t>(page - 1)] = true;
}

void TRangeSplit::Analize(StringView s) {
    for (StringView part : SplitParts(TrimBlanks(s), u',')) {
        // With 10 pages a single "15" marks page 10 and a single "0" marks page 1.
        if (part.find(u'-') == StringView::npos) {
            // A single page is clamped into the document; a document without pages has
            // no page to clamp to, so nothing is marked.
            const std::int64_t page =
                std::clamp<std::int64_t>(ParsePageNumber(part), 1, std::max(FMaxPages, 1));
            if (FMaxPages > 0) Mark(page, page);
            continue;
        }
        // Runs of "-" collapse, and a third piece, as in "1-2-3", is ignored.
        const std::vector<StringView> pieces = SplitParts(part, u'-');
        std::int64_t lo = ParsePageNumber(pieces.empty() ? StringView() : pieces[0]);
        std::int64_t hi = ParsePageNumber(pieces.size() < 2 ? StringView() : pieces[1]);
        // With 10 pages "5-2" marks 2 to 5, "8-15" marks 8 to 10 and "12-15" marks nothing, since
        // Mark only clips.
        if (hi < lo) std::swap(lo, hi);
        Mark(lo, hi);
    }
}

void TRangeSplit::Inverse() {
    FA.flip();
}

std::int32_t TRangeSplit::Generate(std::vector<String>& list, std::int32_t n,
                                   std::int32_t max_pages) const {
    list.clear();
    n = std::max(n, 1);
    max_pages = std::clamp(max_pages, 0, FMaxPages);
    std::vector<std::int32_t> pages;
    for (std::int32_t page = 1; page <= max_pages; ++page)
        if (FA[static_cast<std::size_t>(page - 1)]) pages.push_back(page);

    for (std::size_t chunk = 0; chunk < pages.size(); chunk += static_cast<std::size_t>(n)) {
        const std::size_t end = std::min(pages.size(), chunk + static_cast<std::size_t>(n));
        String text;
        // Runs are found within each chunk only: marks 1,2,3,5,6,9 with n 4 give "1-3,5" and
        // "6,9".
        for (std::size_t i = chunk; i < end;) {
            std::size_t j = i;
            while (j + 1 < end && pages[j + 1] == pages[j] + 1)
                ++j;
            if (!text.empty()) text += u',';
            text += IntToStr(pages[i]);
            if (j > i) text += u"-" + IntToStr(pages[j]);
            i = j + 1;
        }
        list.push_back(std::move(text));
    }
    return static_cast<std::int32_t>(pages.size());
}

}  // namespace tolvrek
