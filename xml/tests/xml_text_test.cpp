/*
 * Checks the standalone text helpers that the XML code uses: entity escaping and unescaping in
 * both byte and UTF-16 form, case-insensitive comparison with and without locale folding, number,
 * boolean, float and day-count conversions, and line splitting. Each test calls the free functions
 * directly against fixed expectations. The only state shared between tests is the process-wide
 * ANSI code page, which the test that changes it sets back before asserting.
 */
#include "xml/xml_text.h"

#include <gtest/gtest.h>

namespace tolvrek {
namespace {

// One unescape expectation, checked both as bytes and as UTF-16, so both overloads must agree on
// every case.
struct UnescapeCase {
    const char* in;
    const char* out;
};

TEST(XmlTextTest, UnescapeDecodesTheFiveNamesAndSmallNumbers) {
    // Only the named entities and numeric references up to 127 decode. The prefixes x, X, $ and 0x
    // all select hex, so &#0x44; gives D. Anything unparsed, out of range or overflowing is copied
    // unchanged, and a single pass means &amp;lt; ends as &lt;.
    const UnescapeCase cases[] = {
        {"&amp;&lt;&gt;&quot;", "&<>\""},
        {"a&nbsp;b", "a b"},
        {"&#65;", "A"},
        {"&#x41;&#X42;&#$43;&#0x44;", "ABCD"},
        {"x&#65", "xA"},  // a reference at the end needs no ";"
        {"&#127;", "\x7F"},
        {"&#128;", "&#128;"},  // above 127 stays as written
        {"&#300;", "&#300;"},
        {"&apos;", "&apos;"},  // not one of the five
        {"&#;", "&#;"},        // no digits: kept as written
        {"&#x;", "&#x;"},
        {"&#1a;", "&#1a;"},
        {"&#-5;", "&#-5;"},
        {"&#65 ;", "&#65 ;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"a&", "a&"},
        {"&amp;lt;", "&lt;"},  // one pass only
        {"&&amp;", "&&"},
        {"&unknown; &amp", "&unknown; &amp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnescapeXML(std::string_view(c.in)), c.out) << c.in;
        // Both sides go through UTF-8, so the wide overload is held to the same table on this
        // ASCII input.
        EXPECT_EQ(UnescapeXML(StringView(Utf8ToUtf16(c.in))), Utf8ToUtf16(c.out)) << c.in;
    }
}

TEST(XmlTextTest, EscapeReplacesQuoteAmpersandAndAngleBracketsOnly) {
    EXPECT_EQ(EscapeXML(std::string_view("a\"b&c<d>e'f")), "a&quot;b&amp;c&lt;d&gt;e'f");
    EXPECT_EQ(EscapeXML(StringView(u"\u00e9<\"")), u"\u00e9&lt;&quot;");
    // Escaping and then unescaping restores text that already contains entity spellings, because
    // each direction is one pass.
    EXPECT_EQ(UnescapeXML(EscapeXML(std::string_view("&amp; <x> \"q\""))), "&amp; <x> \"q\"");
}

TEST(XmlTextTest, ComparisonsDifferInWhatTheyFold) {
    EXPECT_TRUE(SameTextLocale(std::string_view("ConvertFile"), std::string_view("CONVERTfile")));
    // The locale comparison folds non-ASCII letters in UTF-16, while SameTextPlain folds only
    // ASCII, so the same pair splits the two.
    EXPECT_TRUE(SameTextLocale(StringView(u"\u00c4pfel"), StringView(u"\u00e4PFEL")));
    EXPECT_FALSE(SameTextPlain(StringView(u"\u00c4pfel"), StringView(u"\u00e4PFEL")));
    EXPECT_TRUE(SameTextPlain(std::string_view("Name"), std::string_view("nAME")));
    // Different lengths never match, even when one text is a prefix of the other.
    EXPECT_FALSE(SameTextLocale(std::string_view("ab"), std::string_view("abc")));
    // Every ampersand is removed, a doubled pair included.
    EXPECT_EQ(StripAmpersands(std::string_view("&File&&")), "File");
}

TEST(XmlTextTest, LocaleComparisonFoldsBytesOfTheAnsiCodePage) {
    // The results are captured before the code page is reset, so a failing expectation cannot
    // leave it changed for later tests.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    const bool same = SameTextLocale(std::string_view("\xC4"), std::string_view("\xE4"));
    const bool differ = SameTextLocale(std::string_view("\xC4"), std::string_view("\xE5"));
    SetAnsiCodePage("");
    EXPECT_TRUE(same);
    EXPECT_FALSE(differ);
}

TEST(XmlTextTest, FloatTextIsGeneralFormatWithFifteenDigits) {
    const struct {
        double value;
        const char16_t* text;
    } cases[] = {
        {0.1, u"0.1"},
        {-2.5, u"-2.5"},
        {100, u"100"},
        {0, u"0"},
        {123456789012345.0, u"123456789012345"},
        {1e15, u"1E15"},
        {1e20, u"1E20"},
        {1.5e-10, u"1.5E-10"},
        {0.0001, u"0.0001"},
        {0.00001, u"1E-5"},
        {1.0 / 3.0, u"0.333333333333333"},
        {2.0 / 3.0, u"0.666666666666667"},
    };
    // Fifteen significant digits, so 1/3 ends in 3 and 2/3 rounds up to 7. The exponent form
    // starts at 1E15 and below 0.0001, with no plus sign or padding.
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.value, u'.'), c.text) << c.value;
    // The decimal separator comes from the argument, not from the locale.
    EXPECT_EQ(FloatToText(2.5, u','), u"2,5");
}

TEST(XmlTextTest, NumberTexts) {
    EXPECT_EQ(TextToInt(u"42", false), 42);
    EXPECT_EQ(TextToInt(u"  -7", false), -7);
    // INT32_MIN is accepted while one past INT32_MAX gives nullopt, so the range is checked rather
    // than wrapped.
    EXPECT_EQ(TextToInt(u"-2147483648", false), INT32_MIN);
    EXPECT_EQ(TextToInt(u"2147483648", false), std::nullopt);
    // Leading blanks are skipped, but trailing ones reject the text.
    EXPECT_EQ(TextToInt(u"12 ", false), std::nullopt);
    EXPECT_EQ(TextToInt(u"", false), std::nullopt);
    EXPECT_EQ(TextToInt(u"$1F", false), std::nullopt);
    // Hex forms are accepted only when the flag is true; eight hex digits wrap, so $FFFFFFFF gives
    // -1.
    EXPECT_EQ(TextToInt(u"$1F", true), 31);
    EXPECT_EQ(TextToInt(u"0x10", true), 16);
    EXPECT_EQ(TextToInt(u"$FFFFFFFF", true), -1);
    // Both ends are trimmed, and the given separator is required, so a dot fails when the comma is
    // asked for.
    EXPECT_EQ(TextToFloat(u" 2,5 ", u','), 2.5);
    EXPECT_EQ(TextToFloat(u"2.5", u','), std::nullopt);
    EXPECT_EQ(TextToFloat(u"1e3", u'.'), 1000.0);
    EXPECT_EQ(TextToFloat(u"e3", u'.'), std::nullopt);
    EXPECT_EQ(TextToBool(u"TRUE"), true);
    EXPECT_EQ(TextToBool(u"false"), false);
    // Besides true and false in any case, a number is accepted and 0.5 counts as true; other words
    // give nullopt.
    EXPECT_EQ(TextToBool(u"0.5"), true);
    EXPECT_EQ(TextToBool(u"yes"), std::nullopt);
}

TEST(XmlTextTest, DatesCountDaysFrom1899) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Each whole day adds 1. An impossible day such as 29 February in a non-leap year gives
    // nullopt.
    EXPECT_EQ(EncodeDate(2023, 7, 15), 45122.0);
    EXPECT_EQ(EncodeDate(2023, 2, 29), std::nullopt);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
    int y, m, d, h, n, s, ms;
    // The fraction is the time of day: .75 of 24 hours is 18:00:00.000, and DecodeDate ignores it.
    DecodeDate(45122.75, y, m, d);
    DecodeTime(45122.75, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}),
              (std::vector<int>{2023, 7, 15, 18, 0, 0, 0}));
}

TEST(XmlTextTest, SplitLinesAcceptsEveryLineBreak) {
    // CRLF, LF and CR each end a line, and a final break adds no empty trailing line.
    EXPECT_EQ(SplitLines(std::string_view("a\r\nb\nc\rd\r\n")),
              (std::vector<AnsiString>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines(std::string_view("a\n\nb")), (std::vector<AnsiString>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines(std::string_view("")).empty());
}

}  // namespace
}  // namespace tolvrek
