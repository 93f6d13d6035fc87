// What the converter and --convert-all both read from an Outlook store's properties.
#include "util/outlook_store.h"

#include <gtest/gtest.h>

namespace tolvrek {
namespace {

TEST(OutlookStoreValues, SubjectsLoseOnlyTheStoresPrefixMark) {
    const struct {
        std::string stored, shown;
    } cases[] = {
        {"\x01\x04Re: Budget", "Re: Budget"},
        {"Budget", "Budget"},
        {"\x01", "\x01"},  // too short to carry a length
        {"", ""},
        {"A \x01\x02 inside", "A \x01\x02 inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(StoreSubject(c.stored), c.shown) << c.stored;
}

TEST(OutlookStoreValues, FileTimesBecomeUnixSecondsWithinOutlooksYears) {
    const struct {
        std::uint64_t file_time;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {116444736000000000ull, 0},                     // 1970-01-01
        {133601454000000000ull, 1715671800},            // 2024-05-14 07:30 UTC
        {116444735990000000ull, std::nullopt},          // a second before 1970
        {0, std::nullopt},                              // 1601-01-01
        {914836031990000000ull, 79839129599},           // 4499-12-31 23:59:59
        {915151392000000000ull, std::nullopt},          // 4501-01-01: "no date"
        {~0ull, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTimeSeconds(c.file_time), c.seconds) << c.file_time;
}

}  // namespace
}  // namespace tolvrek
