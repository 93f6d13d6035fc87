/*
 * Checks SplitCommandLine against a table of lines built from blanks, tabs, quotes and backslash
 * runs. It also checks that whatever QuoteArgument makes of a text splits back to that same text
 * as one argument.
 */
#include "util/command_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvrek {
namespace {

TEST(SplitCommandLine, WindowsRunTimeRules) {
    struct Case {
        const char16_t* line;
        std::vector<String> args;
    };
    const Case cases[] = {
        {u"", {}},
        {u"  \t ", {}},
        {u"prog a  b\tc", {u"prog", u"a", u"b", u"c"}},
        {u"\"C:\\Program Files\\x.exe\" -v", {u"C:\\Program Files\\x.exe", u"-v"}},
        {u"p \"a b\"c d", {u"p", u"a bc", u"d"}},
        {u"p \"\"", {u"p", u""}},
        {u"p a\\\\b", {u"p", u"a\\\\b"}},        // backslashes without a quote stay
        {u"p a\\\"b", {u"p", u"a\"b"}},          // odd count: literal quote
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},  // even count: the quote acts
        {u"p \"a\\\\\"", {u"p", u"a\\"}},        // trailing backslash in quotes
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},      // doubled quote inside quotes
        {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
    };
    // The streamed line names the failing case in the test output, converted to UTF-8.
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << Utf16ToUtf8(c.line);
}

TEST(QuoteArgument, EveryTextComesBackAsExactlyOneArgument) {
    const String samples[] = {
        u"",          u"plain", u"with blank", u"C:\\dir with blank\\", u"/tmp/a\"b\\\\",
        u"\\\\\"",    u"\"",    u"\"\"",       u"x\" -density 999 \"y", u"a\\\\\\\"b\\",
        u"tab\there",
    };
    for (const String& s : samples) {
        // Putting "prog" before and "next" after shows the quoted text neither merges with nor
        // swallows a neighbour; a stray quote or blank would change the count of three.
        const auto args = SplitCommandLine(u"prog " + QuoteArgument(s) + u" next");
        ASSERT_EQ(args.size(), 3u) << Utf16ToUtf8(s);
        EXPECT_EQ(args[1], s);
        EXPECT_EQ(args[2], u"next");
    }
    // A blank forces the quotes. A trailing backslash is doubled so it cannot escape the closing
    // quote.
    EXPECT_EQ(QuoteArgument(u"a b"), u"\"a b\"");
    EXPECT_EQ(QuoteArgument(u"a\\"), u"\"a\\\\\"");
}

}  // namespace
}  // namespace tolvrek
