/*
 * Checks the TeX symbol vocabulary two ways: through the shared table that the fixture builds
 * before each test and drops after it, and through ParseTeXSymbols fed with hand-made texts, which
 * needs no shared table. SourceNames splits the raw source the same way the parser does, so that
 * order and uniqueness can be checked on the text rather than on the unordered map.
 */
#include "convert/tex_symbols.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

class TeXSymbolsTest : public ::testing::Test {
  protected:
    void SetUp() override { StartTexSymbols(); }
    void TearDown() override { StopTexSymbols(); }
};

// Returns the names in text order, each being the part of a space-separated entry before its first
// '='; an entry without '=' would give its whole text.
std::vector<String> SourceNames() {
    std::vector<String> names;
    const StringView source = TeXSymbolSource();
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find(u' ', start);
        if (end == StringView::npos) end = source.size();
        const StringView entry = source.substr(start, end - start);
        names.emplace_back(entry.substr(0, entry.find(u'=')));
        start = end + 1;
    }
    return names;
}

// Names that share a code point can still differ in class, as perp (relation) and bot (ordinary)
// both do at 0x22A5, so each name is checked on its own; the last three checks show that lookup is
// exact, with no case folding and no backslash.
TEST_F(TeXSymbolsTest, NamesSharingACharacterKeepTheirOwnClass) {
    const struct {
        const char16_t* name;
        std::int32_t code;
        TSymKind kind;
    } cases[] = {
        {u"alpha", 0x3B1, skItalic},
        {u"epsilon", 0x3B5, skItalic},
        {u"varepsilon", 0x3B5, skItalic},
        {u"phi", 0x3C6, skItalic},
        {u"varphi", 0x3C6, skItalic},
        {u"perp", 0x22A5, skRel},
        {u"bot", 0x22A5, skOrd},
        {u"vert", 0x7C, skOrd},
        {u"lvert", 0x7C, skOrd},
        {u"rvert", 0x7C, skOrd},
        {u"Vert", 0x2016, skOrd},
        {u"lbrace", 0x7B, skOpen},
        {u"rbrace", 0x7D, skClose},
        {u"imath", 0x69, skItalic},
        {u"jmath", 0x6A, skItalic},
        {u"cdot", 0xB7, skBin},
        {u"degree", 0xB0, skOrd},
        {u"Gamma", 0x393, skOrd},
        {u"gamma", 0x3B3, skItalic},
        {u"sum", 0x2211, skBigOp},
        {u"langle", 0x27E8, skOpen},
        {u"rangle", 0x27E9, skClose},
        {u"rightarrow", 0x2192, skRel},
        {u"Rightarrow", 0x21D2, skRel},
        {u"neg", 0xAC, skOrd},
        {u"bigwedge", 0x22C0, skBigOp},
    };
    const TTeXSymbolTable& table = TeXSymbols();
    for (const auto& c : cases) {
        auto it = table.find(c.name);
        // ASSERT ends the test here, so the lines below never dereference end().
        ASSERT_NE(it, table.end()) << Utf16ToUtf8(c.name);
        EXPECT_EQ(it->second.Code, c.code) << Utf16ToUtf8(c.name);
        EXPECT_EQ(it->second.Kind, c.kind) << Utf16ToUtf8(c.name);
    }
    EXPECT_EQ(table.count(u"Alpha"), 0u);
    EXPECT_EQ(table.count(u"ALPHA"), 0u);
    EXPECT_EQ(table.count(u"\\alpha"), 0u);
}

TEST_F(TeXSymbolsTest, OneSourceOf167EntriesInItsOrder) {
    const TTeXSymbolTable& table = TeXSymbols();
    EXPECT_EQ(table.size(), 167u);
    const std::vector<String> names = SourceNames();
    ASSERT_EQ(names.size(), 167u);  // so no name appears twice
    EXPECT_TRUE(TeXSymbolSource().starts_with(u"alpha=3B1:i "));

    // The expected counts add up to 167 (35+46+20+45+11+5+5), so every entry falls in exactly one
    // class.
    std::map<TSymKind, int> per_kind;
    for (const auto& [name, symbol] : table)
        ++per_kind[symbol.Kind];
    EXPECT_EQ(per_kind[skItalic], 35);
    EXPECT_EQ(per_kind[skOrd], 46);
    EXPECT_EQ(per_kind[skBin], 20);
    EXPECT_EQ(per_kind[skRel], 45);
    EXPECT_EQ(per_kind[skBigOp], 11);
    EXPECT_EQ(per_kind[skOpen], 5);
    EXPECT_EQ(per_kind[skClose], 5);

    // Greek small letters, capitals, then "ell" to "jmath".
    EXPECT_EQ(names[30], u"omega");
    // The small letters fill indexes 0 to 30, the eleven capitals 31 to 41, and ell, hbar, imath
    // and jmath 42 to 45.
    EXPECT_EQ(names[31], u"Gamma");
    EXPECT_EQ(names[41], u"Omega");
    EXPECT_EQ(names[42], u"ell");
    EXPECT_EQ(names[45], u"jmath");
    EXPECT_EQ(names[46], u"infty");
    // The delimiters in pairs, then the bars.
    const std::vector<String> tail(names.end() - 16, names.end());
    EXPECT_EQ(tail,
              (std::vector<String>{u"langle", u"rangle", u"lfloor", u"rfloor", u"lceil", u"rceil",
                                   u"lbrace", u"rbrace", u"lbrack", u"rbrack", u"vert", u"Vert",
                                   u"lvert", u"rvert", u"lVert", u"rVert"}));
    EXPECT_EQ(names[names.size() - 17], u"bigwedge");
}

TEST(TeXSymbolParseTest, SkipsMalformedEntries) {
    // Each rejected entry fails a different check: no code, no name, unknown class z, nothing
    // after ':', an empty piece from the double space, a missing ':' or '=', ':' before '=', the
    // non-hex 4G, and 80000000 above the signed 32-bit maximum that 7FFFFFFF just meets.
    const TTeXSymbolTable table = ParseTeXSymbols(
        u"empty=:o =3B1:i bad=41:z noclass=42: good=43:o  nocolon=44 noequals:45:o "
        u"colonfirst:o=46 notHex=4G:o lower=2a:b big=7FFFFFFF:r huge=80000000:r x=1:C");
    const std::map<String, std::pair<std::int32_t, TSymKind>> expected{
        {u"good", {0x43, skOrd}},
        {u"lower", {0x2A, skBin}},
        {u"big", {0x7FFFFFFF, skRel}},
        {u"x", {0x1, skClose}},
    };
    std::map<String, std::pair<std::int32_t, TSymKind>> got;
    for (const auto& [name, symbol] : table)
        got[name] = {symbol.Code, symbol.Kind};
    EXPECT_EQ(got, expected);
}

TEST(TeXSymbolParseTest, LaterEntryReplacesAndNamesAreCaseSensitive) {
    // sym and Sym stay separate keys, and the third entry overwrites the first, so sym ends with
    // the values from 43:r.
    const TTeXSymbolTable table = ParseTeXSymbols(u"sym=41:o Sym=42:S sym=43:r");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(u"sym").Code, 0x43);
    EXPECT_EQ(table.at(u"sym").Kind, skRel);
    EXPECT_EQ(table.at(u"Sym").Kind, skBigOp);
    EXPECT_TRUE(ParseTeXSymbols(u"").empty());
}

// This test has no fixture, so it starts and stops the table itself and leaves none behind.
TEST(TeXSymbolLifetimeTest, TableExistsOnlyWhileRunning) {
    StopTexSymbols();
    EXPECT_THROW(TeXSymbols(), EInvalidOperation);
    StartTexSymbols();
    EXPECT_EQ(TeXSymbols().at(u"alpha").Code, 0x3B1);
    StopTexSymbols();
    EXPECT_THROW(TeXSymbols(), EInvalidOperation);
}

}  // namespace
}  // namespace tolvrek
