/*
 * Checks how TRangeSplit turns a page-list text into one flag per page in FA (Analize), writes the
 * flagged pages back as compact range texts in chunks (Generate), and flips every flag (Inverse).
 * A splitter is built for a page count, and Analize must run before Generate or Inverse has
 * anything to act on. The tests read the flags through Marks, so each expectation is a list of
 * 1-based page numbers.
 */
#include "pdf/range_split.h"

#include <gtest/gtest.h>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// Joins the 1-based numbers of flagged pages with commas, e.g. FA = {true, false, true} gives
// "1,3". No flag set gives "", which the tables use for "no page".
std::string Marks(const TRangeSplit& split) {
    std::string out;
    for (std::size_t i = 0; i < split.FA.size(); ++i)
        if (split.FA[i]) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
    return out;
}

// The table expects reversed ranges to be put in order, numbers to be clamped to the pages there
// ("0" gives page 1, "9" of 5 gives page 5), a range lying wholly past the end to mark nothing,
// and "^n" to count back from the last page, so of 5 pages "^0" is 5 and "^1" is 4.
TEST(RangeSplit, AnalizeMarksWhatTheTextNames) {
    struct Case {
        const char16_t* text;
        int pages;
        const char* marks;
    } cases[] = {
        {u"3-1", 5, "1,2,3"},
        {u"0", 5, "1"},
        {u"9", 5, "5"},
        {u"7-9", 5, ""},
        {u"-3--1", 5, "1,2,3"},  // runs of "-" are one separator: "3" and "1"
        {u"^0", 5, "5"},
        {u"^1-^0", 5, "4,5"},
        {u"^9", 5, "1"},
        {u"1,,3", 5, "1,3"},
        {u"1-3-5", 5, "1,2,3"},
        {u"  2 , 4 ", 5, "2,4"},
        {u"1-2,2-3", 5, "1,2,3"},
        {u"", 5, ""},
        {u",,,", 5, ""},
        {u"0-2147483647", 3, "1,2,3"},
        {u"^2147483647", 3, "1"},
        // A document without pages has no page a single number could be clamped to.
        {u"1", 0, ""},
        {u"^0,1-5", 0, ""},
    };
    for (const Case& c : cases) {
        TRangeSplit split(c.pages);
        split.Analize(c.text);
        EXPECT_EQ(Marks(split), c.marks) << Utf16ToUtf8(c.text) << " of " << c.pages;
    }
}

// Every text starts with a valid "1", and page 1 must still be flagged after the EConvertError:
// parts are applied in order and a bad part does not undo earlier ones.
TEST(RangeSplit, MalformedPartsRaiseAndKeepEarlierMarks) {
    for (const char16_t* text : {u"1, ^0", u"1,5-", u"1,-5", u"1,x", u"1,2.5", u"1,$A", u"1,^",
                                 u"1,^x", u"1,99999999999"}) {
        TRangeSplit split(5);
        try {
            split.Analize(text);
            ADD_FAILURE() << "no error for " << Utf16ToUtf8(text);
        } catch (const EConvertError& e) {
            EXPECT_NE(e.message().find(u"is not a valid integer value"), String::npos);
        }
        EXPECT_EQ(Marks(split), "1") << Utf16ToUtf8(text);
    }
}

// Generate empties the list first ("old entry" never survives), puts n pages into each entry with
// runs written as "a-b", and returns the count of flagged pages. E.g. "1,2,3,5" with n = 2 gives
// "1-2" and "3,5"; n = 0 acts like n = 1.
TEST(RangeSplit, GenerateWritesChunksOfCompactRanges) {
    struct Case {
        const char16_t* marks;
        int n;
        std::vector<String> list;
        int count;
    } cases[] = {
        {u"2,3,5", 1, {u"2", u"3", u"5"}, 3},
        {u"1,2,3,5", 2, {u"1-2", u"3,5"}, 4},
        {u"1,2,3,5,7,8", 10, {u"1-3,5,7-8"}, 6},
        {u"1,2,3,5,7,8", 0, {u"1", u"2", u"3", u"5", u"7", u"8"}, 6},
        {u"", 1, {}, 0},
        {u"", 5, {}, 0},
    };
    for (const Case& c : cases) {
        TRangeSplit split(10);
        split.Analize(c.marks);
        std::vector<String> list{u"old entry"};
        EXPECT_EQ(split.Generate(list, c.n, 10), c.count) << Utf16ToUtf8(c.marks);
        EXPECT_EQ(list, c.list) << Utf16ToUtf8(c.marks);
    }
    // Only the first MaxPages marks count, and never more than the splitter holds.
    TRangeSplit split(6);
    split.Analize(u"1-6");
    std::vector<String> list;
    // MaxPages 4 of six flagged pages gives "1-4" and 4; MaxPages 60 is capped at the six pages
    // the splitter holds.
    EXPECT_EQ(split.Generate(list, 10, 4), 4);
    EXPECT_EQ(list, std::vector<String>{u"1-4"});
    EXPECT_EQ(split.Generate(list, 10, 60), 6);
    EXPECT_EQ(list, std::vector<String>{u"1-6"});
}

TEST(RangeSplit, InverseFlipsEveryMark) {
    TRangeSplit split(4);
    split.Analize(u"1,2");
    split.Inverse();
    EXPECT_EQ(Marks(split), "3,4");
    split.Inverse();
    EXPECT_EQ(Marks(split), "1,2");
}

}  // namespace
}  // namespace tolvrek
