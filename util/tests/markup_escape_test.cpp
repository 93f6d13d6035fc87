/*
 * Checks the markup escaper under each option set the program's writers use. The same text goes in
 * once as UTF-16 and once as UTF-8 bytes, and both results must agree. It then checks that Put
 * writes no more than input size times kMaxGrowth bytes into a caller's buffer. Put must give the
 * same bytes as the call form.
 */
#include "util/markup_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvrek {
namespace {

// The choices of the program's writers.
constexpr MarkupEscaper kXml{MarkupEscapeOptions{}};
// The cases below show tab, newline and CR turned into one space each, and other control
// characters, NUL included, removed.
constexpr MarkupEscaper kNoticeHtml{
    MarkupEscapeOptions{.breaks = MarkupControl::Space, .controls = MarkupControl::Drop}};
// With quote off, double quotes pass unchanged. Noncharacters such as U+FFFE and U+FFFF are
// removed, while U+FFFD stays.
constexpr MarkupEscaper kNoticeXml{MarkupEscapeOptions{
    .quote = false, .controls = MarkupControl::Drop, .drop_noncharacters = true}};
// Apostrophes become &apos;. Tab, newline and CR are kept, while other controls and NUL each
// become one space.
constexpr MarkupEscaper kSvg{
    MarkupEscapeOptions{.apostrophe = true, .controls = MarkupControl::Space}};

struct Case {
    const char* writer;
    // A reference is enough because the escapers are constexpr objects of this file and outlive
    // the vector.
    const MarkupEscaper& escape;
    String input;
    String expected;
    // Noncharacters are left out of UTF-16 text only; their UTF-8 bytes are copied.
    bool utf16_only = false;
};

TEST(MarkupEscaper, EachWritersChoices) {
    const std::vector<Case> cases = {
        {"xml", kXml, u"a\"b&c<d>e'f", u"a&quot;b&amp;c&lt;d&gt;e'f"},
        {"xml", kXml, u"\u00e9<\"", u"\u00e9&lt;&quot;"},
        {"xml", kXml, String(u"\t\n\r\x01\x1F") + u'\0' + u"\uFFFE",
         String(u"\t\n\r\x01\x1F") + u'\0' + u"\uFFFE"},
        {"xml", kXml, u"&amp;", u"&amp;amp;"},

        {"notice html", kNoticeHtml, u"a\tb\nc\rd", u"a b c d"},
        {"notice html", kNoticeHtml, u"\"&<>", u"&quot;&amp;&lt;&gt;"},
        {"notice html", kNoticeHtml, String(u"x\x01\x1F") + u'\0' + u"y", u"xy"},
        {"notice html", kNoticeHtml, u"'\u00E9\u20AC\x7F\uFFFF", u"'\u00E9\u20AC\x7F\uFFFF"},

        {"notice xml", kNoticeXml, u"a&<>b", u"a&amp;&lt;&gt;b"},
        {"notice xml", kNoticeXml, u"&amp;", u"&amp;amp;"},
        {"notice xml", kNoticeXml, u"\"'\t\r\n", u"\"'\t\r\n"},
        {"notice xml", kNoticeXml, String(1, u'\0') + u"a\x01\x1F\uFFFEb\uFFFF\uFFFD", u"ab\uFFFD",
         true},

        {"svg", kSvg, u"a<b & \"c\" 'd'", u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;"},
        {"svg", kSvg, String(u"\t\n\r\x01\x1F") + u'\0' + u"\x7F", u"\t\n\r   \x7F"},
        {"svg", kSvg, u"\u00E9\uFFFE", u"\u00E9\uFFFE"},
    };
    // Each case is run twice: a StringView input picks the UTF-16 form, and a std::string_view
    // input picks the byte form.
    for (const Case& c : cases) {
        EXPECT_EQ(c.escape(StringView(c.input)), c.expected)
            << c.writer << ": " << Utf16ToUtf8(c.input);
        // The byte form gives the same text, UTF-8 staying UTF-8.
        if (!c.utf16_only)
            EXPECT_EQ(c.escape(std::string_view(Utf16ToUtf8(c.input))), Utf16ToUtf8(c.expected))
                << c.writer << ": " << Utf16ToUtf8(c.input);
    }
}

// The XML writer escapes straight into a buffer sized by kMaxGrowth.
TEST(MarkupEscaper, PutFillsNoMoreThanTheRoomItAsksFor) {
    const std::string worst = "\"'\"'";
    // The input is four characters that each grow to six bytes. The room holds four times
    // kMaxGrowth bytes plus one '#' sentinel, which must still be there afterwards.
    std::string room(worst.size() * MarkupEscaper::kMaxGrowth + 1, '#');
    char* end = kSvg.Put(room.data(), worst);
    EXPECT_EQ(std::string(room.data(), end), "&quot;&apos;&quot;&apos;");
    EXPECT_EQ(room.back(), '#');

    // The UTF-8 bytes of é must pass through as they are, between escaped characters.
    const std::string bytes = "x&y\xC3\xA9<";
    end = kXml.Put(room.data(), bytes);
    EXPECT_EQ(std::string(room.data(), end), kXml(std::string_view(bytes)));

    // PutAscii takes UTF-16 text and writes single bytes into the same kind of buffer.
    end = kXml.PutAscii(room.data(), u"a=\"1\" & b");
    EXPECT_EQ(std::string(room.data(), end), "a=&quot;1&quot; &amp; b");
}

}  // namespace
}  // namespace tolvrek
