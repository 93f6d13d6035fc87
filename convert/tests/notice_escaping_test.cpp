/*
 * Table-driven tests of six text escapers and a quoted-printable encoder. Each case pairs an input
 * with the exact output expected, so a change in any one rule shows up as a single failing case.
 */
#include "convert/notice_escaping.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvrek {
namespace {

struct Case {
    String input;
    String expected;
};

// The input is printed as UTF-8 so that a failure names its case.
void ExpectAll(String (*escape)(StringView), const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(escape(c.input), c.expected) << "input: " << Utf16ToUtf8(c.input);
}

TEST(NoticeEscaping, HTML) {
    // Tab, LF and CR each become a space, other control characters including NUL vanish, and only
    // the four markup characters become entities; apostrophe, DEL and non-ASCII pass through.
    ExpectAll(EscapeHTMLText, {
                                  {u"a\tb\nc\rd", u"a b c d"},
                                  {u"\"&<>", u"&quot;&amp;&lt;&gt;"},
                                  {String(u"x\x01\x1F") + u'\0' + u"y", u"xy"},
                                  {u"'\u00E9\u20AC\x7F", u"'\u00E9\u20AC\x7F"},
                              });
}

TEST(NoticeEscaping, RTF) {
    ExpectAll(EscapeRTFText, {
                                 {u"a\tb", u"a\\tab b"},
                                 {u"\\{}", u"\\\\\\{\\}"},
                                 {u"a\r\n\x01z", u"a   z"},
                                 {u" ~\x7F", u" ~\x7F"},
                                 {u"\u00E9", u"\\u233?"},
                                 {u"\uFFFD", u"\\u-3?"},
                                 {u"\u0080\u7FFF\u8000", u"\\u128?\\u32767?\\u-32768?"},
                             });
}

TEST(NoticeEscaping, SQLComment) {
    // Tab is kept, while CR, LF and control characters vanish. NEL and the Unicode line and
    // paragraph separators become spaces, and quotes and "--" stay.
    ExpectAll(CleanSQLCommentText, {
                                       {u"a\tb", u"a\tb"},
                                       {u"a\u0085b\u2028c\u2029d", u"a b c d"},
                                       {u"a\r\nb\x01\x1F", u"ab"},
                                       {u"-- '\"\u00E9", u"-- '\"\u00E9"},
                                   });
}

TEST(NoticeEscaping, TeX) {
    // Runs of -, ' and `, and a ! or ? before `, are split with {} so that no ligature forms from
    // them. Special characters get a backslash or a text command, and | is set as $|$.
    ExpectAll(EscapeTeXText,
              {
                  {u"a--b", u"a-{}-b"},
                  {u"---", u"-{}-{}-"},
                  {u"''``", u"'{}'`{}`"},
                  {u"!`?`", u"!{}`?{}`"},
                  {u"-!?'`", u"-!?'`"},  // no pair here forms a ligature
                  {u"100%", u"100\\%"},
                  {u"x^2", u"x\\textasciicircum{}2"},
                  {u"#$&_{}", u"\\#\\$\\&\\_\\{\\}"},
                  {u"<>\\|~", u"\\textless{}\\textgreater{}\\textbackslash{}$|$\\textasciitilde{}"},
                  {u"a\tb\u0085c\u2028d\u2029e", u"a b c d e"},
                  {u"a\r\n\x01"
                   u"b",
                   u"ab"},
                  {u"\u00E9", u"\u00E9"},
                  // An escaped character never joins with its neighbour.
                  {u"-\\-", u"-\\textbackslash{}-"},
              });
}

TEST(NoticeEscaping, XML) {
    // Only &, < and > are escaped, even inside an entity that is already there; quotes, tab, CR
    // and LF stay.
    ExpectAll(EscapeXMLText, {
                                 {u"a&<>b", u"a&amp;&lt;&gt;b"},
                                 {u"&amp;", u"&amp;amp;"},
                                 {u"\"'\t\r\n", u"\"'\t\r\n"},
                                 // Characters XML cannot carry are left out.
                                 {String(1, u'\0') + u"a\x01\x1F\uFFFEb\uFFFF", u"ab"},
                             });
}

TEST(NoticeEscaping, JSON) {
    ExpectAll(EscapeJSONText, {
                                  {u"\b\t\n\f\r", u"\\b\\t\\n\\f\\r"},
                                  {u"\"\\", u"\\\"\\\\"},
                                  {u"\x1B", u"\\u001B"},
                                  {String(1, u'\0') + u"\x1F", u"\\u0000\\u001F"},
                                  {u"/\u00E9\x7F", u"/\u00E9\x7F"},
                              });
}

TEST(QuotedPrintable, CopiesEncodesAndKeepsHardBreaks) {
    // "=" and every byte from 0x7F up become =XX in upper-case hex. A blank just before CRLF or at
    // the very end is encoded, and a lone CR or LF counts as data and is encoded too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a=b", "a=3Db"},          {"<p>!~", "<p>!~"},
        {"a b\tc", "a b\tc"},      {"a \r\nb", "a=20\r\nb"},  // blank before CR
        {"a\t\r\nb", "a=09\r\nb"}, {"end ", "end=20"},        // blank at the very end
        {"a \nb", "a =0Ab"},                                  // a lone LF is no hard break
        {"a\rb", "a=0Db"},         {"\xC3\xA9\x7F", "=C3=A9=7F"},
        {"\r\n\r\n", "\r\n\r\n"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(QuotedPrintableEncode(input), expected) << input;
}

TEST(QuotedPrintable, SoftBreaksKeepLinesWithin75) {
    const std::string x75(75, 'x');
    EXPECT_EQ(QuotedPrintableEncode(x75), x75);
    EXPECT_EQ(QuotedPrintableEncode(x75 + "yz"), x75 + "=\r\nyz");
    // An encoded piece is never split: 74 letters leave no room for "=3D".
    EXPECT_EQ(QuotedPrintableEncode(std::string(74, 'x') + "="), std::string(74, 'x') + "=\r\n=3D");
    // A hard break starts the count again.
    const std::string x70(70, 'x');
    EXPECT_EQ(QuotedPrintableEncode(x70 + "\r\n" + x70), x70 + "\r\n" + x70);
    // 300 "=" signs encode to 900 characters, which needs many soft breaks; every line, counted
    // with its trailing "=", must stay within 76.
    const std::string encoded = QuotedPrintableEncode(std::string(300, '='));
    std::size_t start = 0;
    while (start < encoded.size()) {
        const std::size_t end = encoded.find("\r\n", start);
        const std::size_t length = (end == std::string::npos ? encoded.size() : end) - start;
        EXPECT_LE(length, 76u);
        if (end == std::string::npos) break;
        start = end + 2;
    }
}

}  // namespace
}  // namespace tolvrek
