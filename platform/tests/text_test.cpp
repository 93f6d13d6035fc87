#include "platform/sys/text.h"
#include "platform/sys/hex_digit.h"

#include <gtest/gtest.h>

namespace tolvrek {
namespace {

class AnsiCodePageTest : public ::testing::Test {
  protected:
    void TearDown() override { SetAnsiCodePage(""); }
};

TEST(Utf, RoundTripsAcrossThePlanes) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const String text = Utf8ToUtf16(utf8);
    EXPECT_EQ(text, u"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(text), utf8);
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        String out;
    } cases[] = {
        {"\xC3", u"\uFFFD"},                      // cut-off sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // unpaired surrogate
}

TEST_F(AnsiCodePageTest, Windows1252MapsKnownCharactersAndQuestionMarksTheRest) {
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    EXPECT_EQ(ToAnsi(u"\u00E9\u20AC\u4E2Dz"), "\xE9\x80?z");
    EXPECT_EQ(FromAnsi("\xE9\x80z"), u"\u00E9\u20ACz");
}

TEST_F(AnsiCodePageTest, Utf8CodePageAndUnknownNames) {
    ASSERT_TRUE(SetAnsiCodePage("UTF-8"));
    EXPECT_EQ(ToAnsi(u"\u00E9"), "\xC3\xA9");
    EXPECT_FALSE(SetAnsiCodePage("NO-SUCH-CHARSET"));
    EXPECT_EQ(AnsiCodePage(), "UTF-8");
}

TEST_F(AnsiCodePageTest, Cp936RoundTripsChinese) {
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    const AnsiString bytes = ToAnsi(u"\u4E2D\u6587");
    EXPECT_EQ(bytes, "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(FromAnsi(bytes), u"\u4E2D\u6587");
}

TEST(TextHelpers, CaseRulesTouchOnlyAsciiLetters) {
    EXPECT_EQ(AsciiLowerCase(u"AbC\u00C9"), u"abc\u00C9");
    EXPECT_TRUE(SameTextAscii(u"LPT1", u"lpt1"));
    EXPECT_FALSE(SameTextAscii(u"\u00C9", u"\u00E9"));
    EXPECT_EQ(Trim(u"\t a b \r\n"), u"a b");
}

// File names are bytes: every sequence the system allows comes back unchanged, and
// the well-formed UTF-8 in it reads as text.
TEST(OsPathText, AnyByteSequenceRoundTrips) {
    struct Case {
        std::string bytes;
        String text;
    } cases[] = {
        {"caf\xE9.eml", u"caf\xDCE9.eml"},          // Latin-1
        {"caf\xC3\xA9.eml", u"caf\u00E9.eml"},      // UTF-8
        {"\xC3", u"\xDCC3"},                        // cut-off sequence
        {"\xC0\xAF", u"\xDCC0\xDCAF"},              // overlong
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},    // encoded surrogate
        {"\xF0\x9F\x98\x80\xFF", u"\U0001F600\xDCFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromOsPath(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(OsPath(FromOsPath(c.bytes)), c.bytes);
    }
    std::string every;
    for (int b = 1; b < 256; ++b)
        every += static_cast<char>(b);
    for (int b = 255; b >= 1; --b)
        every += static_cast<char>(b);
    EXPECT_EQ(OsPath(FromOsPath(every)), every);
    // Outside file names the escape has no meaning: plain text conversion replaces.
    EXPECT_EQ(Utf16ToUtf8(FromOsPath("caf\xE9")), "caf\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("caf\xE9"), u"caf\uFFFD");
}

}  // namespace
}  // namespace tolvrek

namespace tolvrek {
namespace {

// Every digit in both cases, and the characters just outside each range of digits.
TEST(HexDigitValue, DigitsInEitherCaseAndTheirNeighbours) {
    const std::string digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char lower = digits[i];
        const char upper = static_cast<char>(lower >= 'a' ? lower - 32 : lower);
        EXPECT_EQ(HexDigitValue(lower), static_cast<int>(i)) << lower;
        EXPECT_EQ(HexDigitValue(upper), static_cast<int>(i)) << upper;
        EXPECT_EQ(HexDigitValue(static_cast<char16_t>(upper)), static_cast<int>(i)) << upper;
        EXPECT_EQ(HexDigitValue(static_cast<char32_t>(lower)), static_cast<int>(i)) << lower;
    }
    for (const char c : std::string_view("/:@G`g x\0", 9))
        EXPECT_EQ(HexDigitValue(c), -1) << int(c);
    // Bytes from 0x80 up (negative chars) and wide look-alikes are no digits.
    EXPECT_EQ(HexDigitValue(static_cast<char>(0xB0)), -1);
    EXPECT_EQ(HexDigitValue(u'\uFF10'), -1);  // full-width 0
    EXPECT_EQ(HexDigitValue(u'\uFF21'), -1);  // full-width A
    EXPECT_EQ(HexDigitValue(U'\U00010030'), -1);
    static_assert(HexDigitValue(u'F') == 15, "usable in constant expressions (GUID literals)");
}

}  // namespace
}  // namespace tolvrek
