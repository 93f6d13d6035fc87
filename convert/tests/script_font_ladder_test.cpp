/*
 * Tests the script font ladder in two layers. The pure rules work without a run: the script of a
 * code point, each script's ladder, word matching and style stripping on font names, CJK classes,
 * census hints and the Chinese locale. Questions about installed families, substitutes, fallbacks
 * and resolved faces need StartScriptFontLadder with a family source, and they throw outside it.
 * LadderTest feeds in a TFixedFontFamilySource that describes one fixed machine, and reads its
 * call counters to check that the family list is built once and that resolved faces are cached.
 */
#include "convert/script_font_ladder.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

using Families = std::vector<String>;

// A Windows machine as the ladders know it; "MS Gothic" is there only as its
// vertical alias, and "Palatino Linotype" and "Comic Sans MS" are missing.
Families WindowsFamilies() {
    // The lower-case "arial" repeats "Arial", which checks that duplicates differing only in case
    // cause no trouble.
    return {u"Arial",    u"Times New Roman", u"Courier New",
            u"Calibri",  u"Segoe UI",        u"Segoe Script",
            u"Gabriola", u"Bahnschrift",     u"Bahnschrift SemiCondensed",
            u"Tahoma",   u"Microsoft YaHei", u"@MS Gothic",
            u"arial",    u"Wingdings"};
}

// Faces the machine selects for localized names; anything else gets "Segoe UI".
std::map<String, String> WindowsFaces() {
    // "Calibrï" maps to itself, which GdiResolvedFace treats as no answer.
    return {{u"微软雅黑", u"Microsoft YaHei"},
            {u"ＭＳ ゴシック", u"MS Gothic"},
            {u"Ärial", u"Arial"},
            {u"Calibrï", u"Calibrï"}};
}

class LadderTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(WindowsFamilies()); }
    void TearDown() override { StopScriptFontLadder(); }

    // Stopping first lets a test restart the ladder with another machine's families. source_ holds
    // a pointer that does not own the source, so the counters can still be read after the ladder
    // takes ownership.
    void Start(Families families) {
        StopScriptFontLadder();
        auto source = std::make_unique<TFixedFontFamilySource>(std::move(families), u"Segoe UI",
                                                               WindowsFaces());
        source_ = source.get();
        StartScriptFontLadder(std::move(source));
    }

    TFixedFontFamilySource* source_ = nullptr;
};

std::string Utf8(StringView text) {
    return Utf16ToUtf8(text);
}

// Latin reaches up to U+024F and also covers Cyrillic at U+0410. Digits, IPA at U+0250, the euro
// and the mathematical letters are Other. U+3000 and the fullwidth forms at U+FF01 count as Han,
// U+FF65 is Other, and the halfwidth Hangul at U+FFA0 is Hangul.
TEST(ScriptOfTest, MapsCodePointsByTheirRanges) {
    const struct {
        char32_t code_point;
        TQzScript script;
    } cases[] = {
        {U'A', qzScLatin},      {U'0', qzScOther},      {0x024F, qzScLatin},
        {0x0250, qzScOther},    {0x0410, qzScLatin},    {0x0531, qzScArmenian},
        {0x05D0, qzScHebrew},   {0xFB1D, qzScHebrew},   {0x0627, qzScArabic},
        {0xFEFF, qzScArabic},   {0x0710, qzScSyriac},   {0x0905, qzScIndic},
        {0x0E01, qzScThai},     {0x0E81, qzScLao},      {0x10D0, qzScGeorgian},
        {0xAC00, qzScHangul},   {0xD7FF, qzScHangul},   {0x1200, qzScEthiopic},
        {0x13A0, qzScCherokee}, {0x1780, qzScKhmer},    {0x1820, qzScMongolian},
        {0xA000, qzScYi},       {0xA840, qzScPhagsPa},  {0xA980, qzScJavanese},
        {0x30A2, qzScKana},     {0x3105, qzScBopomofo}, {0x3000, qzScHan},
        {0x4E2D, qzScHan},      {0xFF01, qzScHan},      {0xFF65, qzScOther},
        {0xFFA0, qzScHangul},   {0x20000, qzScHanSMP},  {0x3134F, qzScHanSMP},
        {0x31350, qzScOther},   {0x1F600, qzScEmoji},   {0xE000, qzScPUA},
        {0xF8FF, qzScPUA},      {0xF0000, qzScSPUA},    {0x10FFFF, qzScOther},
        {0x2014, qzScSymbol},   {0x2192, qzScSymbol},   {0x20AC, qzScOther},
        {0x1D400, qzScOther},   {0xFB00, qzScLatin},    {0xFB13, qzScArmenian},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptOf(c.code_point), c.script) << std::hex << static_cast<int>(c.code_point);
}

TEST(ScriptOfTest, JoinsSurrogatePairs) {
    // The text holds "a", then a surrogate pair at units 1 and 2, then a lone high surrogate at 3,
    // then "z".
    const String text = u"a\U0001F600\xD83Dz";
    std::size_t units = 0;
    EXPECT_EQ(CodePointAt(text, 1, &units), U'\U0001F600');
    EXPECT_EQ(units, 2u);
    EXPECT_EQ(ScriptOf(CodePointAt(text, 1)), qzScEmoji);
    // A lone high surrogate stays what it is.
    EXPECT_EQ(CodePointAt(text, 3, &units), char32_t{0xD83D});
    EXPECT_EQ(units, 1u);
    EXPECT_EQ(ScriptOf(CodePointAt(text, 3)), qzScOther);
    // A high surrogate at the very end, with nothing after it to pair with, also comes back alone.
    EXPECT_EQ(CodePointAt(String(u"\xD83D"), 0, &units), char32_t{0xD83D});
}

TEST(ScriptLadderTest, HeadsFixedListsAndTheCommonTail) {
    const Families tail{u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic",
                        u"Gulim",           u"Batang", u"Yu Gothic", u"Segoe UI Symbol"};
    const struct {
        TQzScript script;
        TQzCJKHint hint;
        Families ladder;
    } cases[] = {
        {qzScSymbol,
         qzHintNone,
         {u"Segoe UI Symbol", u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic",
          u"Gulim", u"Batang", u"Yu Gothic"}},
        {qzScPUA, qzHintNone, {}},
        {qzScPUA, qzHintJapanese, {}},
        {qzScHan,
         qzHintKorean,
         {u"Malgun Gothic", u"Gulim", u"Batang", u"Dotum", u"Microsoft YaHei", u"SimSun",
          u"MS Gothic", u"Yu Gothic", u"Segoe UI Symbol"}},
        {qzScHan,
         qzHintJapanese,
         {u"MS Gothic", u"Yu Gothic", u"Meiryo", u"Microsoft YaHei", u"SimSun", u"Malgun Gothic",
          u"Gulim", u"Batang", u"Segoe UI Symbol"}},
        {qzScHan, qzHintChinese, tail},
        {qzScHan, qzHintNone, tail},
        {qzScOther, qzHintNone, tail},
        {qzScIndic, qzHintNone, {u"Nirmala UI", u"Mangal", u"Segoe UI Symbol"}},
        {qzScEmoji, qzHintNone, {u"Segoe UI Symbol", u"Segoe UI Emoji"}},
        {qzScKana,
         qzHintKorean,
         {u"MS Gothic", u"Yu Gothic", u"Meiryo", u"Microsoft YaHei", u"SimSun", u"Malgun Gothic",
          u"Segoe UI Symbol"}},
        {qzScHangul,
         qzHintNone,
         {u"Malgun Gothic", u"Gulim", u"Batang", u"Dotum", u"Microsoft YaHei", u"SimSun",
          u"MS Gothic", u"Segoe UI Symbol"}},
        {qzScThaana,
         qzHintNone,
         {u"MV Boli", u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic", u"Gulim",
          u"Batang", u"Yu Gothic", u"Segoe UI Symbol"}},
        {qzScBopomofo,
         qzHintNone,
         {u"Microsoft JhengHei", u"Microsoft YaHei", u"SimSun", u"MS Gothic", u"Malgun Gothic",
          u"Gulim", u"Batang", u"Yu Gothic", u"Segoe UI Symbol"}},
    };
    // Most ladders are the script's own head followed by the common tail minus any families
    // already in the head, as for Thaana, Bopomofo and hinted Han. Han with a Chinese hint or
    // none, and Other, get the tail alone. Indic and emoji get no tail, private use gets nothing
    // whatever the hint, and the symbol ladder moves "Segoe UI Symbol" to the front.
    for (const auto& c : cases)
        EXPECT_EQ(ScriptLadder(c.script, c.hint), c.ladder)
            << static_cast<int>(c.script) << " hint " << static_cast<int>(c.hint);

    // Latin has 14 entries: six of its own, with "Segoe UI" first and "Lucida Sans Unicode" sixth,
    // then the eight of the tail.
    const Families latin = ScriptLadder(qzScLatin);
    ASSERT_EQ(latin.size(), 14u);
    EXPECT_EQ(latin.front(), u"Segoe UI");
    EXPECT_EQ(latin[5], u"Lucida Sans Unicode");
    EXPECT_EQ(Families(latin.begin() + 6, latin.end()), tail);
    EXPECT_EQ(ScriptLadder(qzScHebrew)[5], u"Courier New");
}

TEST(ScriptLadderTest, CurrencyAndMathLadders) {
    EXPECT_EQ(CurrencyLadder(), (Families{u"Segoe UI", u"Arial", u"Tahoma", u"Times New Roman",
                                          u"Microsoft Sans Serif"}));
    EXPECT_EQ(MathAlnumLadder(), (Families{u"Segoe UI Symbol", u"Cambria Math"}));
    // Currency symbols run from U+20A0 to U+20CF and mathematical letters from U+1D400 to U+1D7FF,
    // with both ends included; the code points on either side fall outside.
    EXPECT_FALSE(IsCurrencySymbol(0x209F));
    EXPECT_TRUE(IsCurrencySymbol(0x20A0));
    EXPECT_TRUE(IsCurrencySymbol(0x20CF));
    EXPECT_FALSE(IsCurrencySymbol(0x20D0));
    EXPECT_FALSE(IsMathAlnum(0x1D3FF));
    EXPECT_TRUE(IsMathAlnum(0x1D400));
    EXPECT_TRUE(IsMathAlnum(0x1D7FF));
    EXPECT_FALSE(IsMathAlnum(0x1D800));
}

TEST(FontNameRulesTest, WordMatch) {
    const struct {
        const char16_t* name;
        const char16_t* pattern;
        bool whole_word;
        bool match;
    } cases[] = {
        {u"liberation mono", u"mono", true, true},
        {u"monospace sans", u"mono", true, false},
        {u"monospace sans", u"mono", false, true},
        {u"ubuntu mono-bold", u"mono", true, true},
        {u"mono2", u"mono", true, true},
        {u"automono", u"mono", false, false},
        // A later occurrence can match where the first one cannot.
        {u"monospace mono", u"mono", true, true},
        {u"xtimes times", u"times", false, true},
        {u"xtimes", u"times", false, false},
        {u"-apple-system", u"apple-system", true, true},
        {u"decoder", u"code", true, false},
        {u"source code pro", u"code", true, true},
        {u"anything", u"", false, false},
    };
    // A match may not follow a letter, so "automono" fails in both modes. whole_word also forbids
    // a letter after the match, so "monospace" fails while "mono2" and "mono-bold" pass. Every
    // occurrence is tried, and an empty pattern never matches.
    for (const auto& c : cases)
        EXPECT_EQ(FontWordMatch(c.name, c.pattern, c.whole_word), c.match)
            << Utf8(c.name) << " / " << Utf8(c.pattern);
}

TEST(FontNameRulesTest, StyleSuffixStrip) {
    const struct {
        const char16_t* name;
        const char16_t* stripped;
    } cases[] = {
        {u"Calibri Bold", u"Calibri"},
        {u"Calibri BOLD ITALIC", u"Calibri"},
        {u"Foo-BoldItalic", u"Foo"},
        {u"Arial-BoldMT", u""},
        {u"Garamond  Regular", u"Garamond"},
        {u"Times PSMT", u"Times"},
        {u"Helvetica MT", u"Helvetica"},
        {u" Bold", u""},  // only a suffix: nothing is left to keep
        {u"Bold", u""},
        {u"Calibri", u""},
    };
    // An empty result means that no known suffix ends the name, as for "Calibri" and
    // "Arial-BoldMT", or that nothing would be left before it; doubled blanks and letter case make
    // no difference.
    for (const auto& c : cases)
        EXPECT_EQ(StripStyleSuffix(c.name), c.stripped) << Utf8(c.name);
}

TEST_F(LadderTest, InstalledFamiliesIgnoreCaseAndVerticalAliases) {
    EXPECT_TRUE(IsFontInstalled(u"Arial"));
    EXPECT_TRUE(IsFontInstalled(u"ARIAL"));
    EXPECT_TRUE(IsFontInstalled(u"bahnschrift semicondensed"));
    // A name must match a whole family: prefixes such as "Bahnschrift Semi" or "Aria" do not count
    // as installed.
    EXPECT_FALSE(IsFontInstalled(u"Bahnschrift Semi"));
    EXPECT_FALSE(IsFontInstalled(u"MS Gothic"));
    EXPECT_FALSE(IsFontInstalled(u"@MS Gothic"));
    EXPECT_FALSE(IsFontInstalled(u""));
    EXPECT_FALSE(IsFontInstalled(u"Aria"));
    // All eight questions were answered from a single fetch of the family list.
    EXPECT_EQ(source_->family_list_calls(), 1);
}

TEST_F(LadderTest, FamilyListIsBuiltOnceAcrossThreads) {
    // Six threads each ask 150 questions at the same time; a single family-list call after all of
    // them shows that the list is built once, even when the first use is concurrent.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(IsFontInstalled(u"Calibri"));
                EXPECT_EQ(LadderFontFor({u"Helvetica Neue"}, 0), u"Arial");
                EXPECT_EQ(GdiResolvedFace(u"微软雅黑"), u"Microsoft YaHei");
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(source_->family_list_calls(), 1);
}

TEST_F(LadderTest, SubstitutesByPrefixSuffixAndKeyword) {
    const struct {
        const char16_t* name;
        const char16_t* substitute;
    } cases[] = {
        {u"ABCDEF+Calibri Bold", u"Calibri"},
        {u"ABCDEF+Calibri", u"Calibri"},
        {u"ABCDEF+Arial-BoldMT", u"Arial"},
        {u"ABCD+Calibri", u"Calibri"},
        {u"ABCDEFG+Calibri", u"Calibri"},
        // Not subset tags: too short, too long, not upper case.
        {u"ABC+Calibri", u""},
        {u"ABCDEFGH+Calibri", u""},
        {u"abcdef+Calibri", u""},
        {u"ABC1EF+Calibri", u""},
        {u"Times New Roman Bold Italic", u"Times New Roman"},
        {u"Calibri Regular Bold Italic MT", u"Calibri"},
        // A fourth strip would be needed; three is the limit.
        {u"Calibri Regular Oblique Bold Italic MT", u""},
        {u"Helvetica Neue", u"Arial"},
        {u"Monotype Corsiva", u"Segoe Script"},
        {u"Monospace Sans", u""},
        {u"Liberation Mono", u"Courier New"},
        {u"Ubuntu Mono-Bold", u"Courier New"},
        {u"Lucida Typewriter", u"Courier New"},
        {u"Consolas", u"Courier New"},
        {u"Autotimes", u""},
        {u"New-Times 2", u"Times New Roman"},
        {u"EB Garamond", u"Times New Roman"},
        {u"Zapf Chancery", u"Segoe Script"},
        // The keyword's family is missing on this machine.
        {u"Palatino", u""},
        // The name itself: nothing to substitute.
        {u"Arial", u""},
        {u"ARIAL", u""},
        // Symbol fonts keep their own name.
        {u"Wingdings", u""},
        {u"Font Awesome 5", u""},
        {u"Helvetica Icons", u""},
        {u"Noto Color Emoji", u""},
        {u"Symbol", u""},
    };
    // A subset tag of four to seven upper-case letters and "+" is dropped first, then up to three
    // style suffixes. The rest is matched by whole-word keyword against installed families, so
    // "Monospace Sans" and "Autotimes" find nothing. Symbol and icon fonts get no substitute.
    for (const auto& c : cases)
        EXPECT_EQ(SubstituteFontFamily(c.name, 0, 0, -1, nullptr), c.substitute) << Utf8(c.name);
}

TEST_F(LadderTest, SubstitutesOnlyForWesternCharsetsAndNames) {
    const TPanose symbol_kind{5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only the charsets in the second list block substitution; -1 behaves like those that allow
    // it.
    for (int charset : {0, 1, 77, 161, 162, 163, 186, 204, 238, 255, -1})
        EXPECT_EQ(SubstituteFontFamily(u"Helvetica", 0, 0, charset, nullptr), u"Arial") << charset;
    for (int charset : {2, 128, 129, 134, 136, 177, 178, 222})
        EXPECT_EQ(SubstituteFontFamily(u"Helvetica", 0, 0, charset, nullptr), u"") << charset;
    // A PANOSE of kind 5 blocks substitution, and so does a name with a code point past U+024F,
    // the end of ScriptOf's Latin range; U+024F itself is still allowed.
    EXPECT_EQ(SubstituteFontFamily(u"Helvetica", 2, 0, 0, &symbol_kind), u"");
    EXPECT_EQ(SubstituteFontFamily(u"Helvetica \x0250", 2, 0, 0, nullptr), u"");
    EXPECT_EQ(SubstituteFontFamily(u"Helvetica \x024F", 2, 0, 0, nullptr), u"Arial");
}

TEST_F(LadderTest, SubstitutesByClassPitchAndPanose) {
    // Builds a PANOSE with bytes 0, 1, 3 and 6 set to the given values and all other bytes zero.
    auto panose = [](int kind, int serif, int proportion, int seventh) {
        TPanose p{};
        p[0] = static_cast<std::uint8_t>(kind);
        p[1] = static_cast<std::uint8_t>(serif);
        p[3] = static_cast<std::uint8_t>(proportion);
        p[6] = static_cast<std::uint8_t>(seventh);
        return p;
    };
    const struct {
        int family_class;
        int pitch;
        std::optional<TPanose> panose;
        const char16_t* substitute;
    } cases[] = {
        {0, 1, std::nullopt, u"Courier New"},
        {1, 1, std::nullopt, u"Courier New"},  // fixed pitch wins over the class
        {0, 0, panose(2, 11, 9, 0), u"Courier New"},
        {4, 0, std::nullopt, u"Segoe Script"},
        {0, 0, panose(3, 0, 0, 3), u""},  // "Comic Sans MS" is not installed here
        {0, 0, panose(3, 0, 0, 5), u"Segoe Script"},
        {4, 0, panose(2, 0, 0, 3), u"Segoe Script"},
        {5, 0, std::nullopt, u"Gabriola"},
        {0, 0, panose(4, 0, 0, 0), u"Gabriola"},
        {1, 0, std::nullopt, u"Times New Roman"},
        {2, 0, std::nullopt, u"Arial"},
        {3, 0, std::nullopt, u"Courier New"},
        {0, 0, panose(2, 11, 0, 0), u"Arial"},
        {0, 0, panose(2, 13, 0, 0), u"Arial"},
        {0, 0, panose(2, 14, 0, 0), u"Times New Roman"},
        {0, 0, panose(2, 2, 0, 0), u"Times New Roman"},
        {0, 0, panose(2, 1, 0, 0), u""},
        {0, 0, panose(0, 2, 0, 0), u""},
        {6, 2, std::nullopt, u""},
    };
    // Fixed pitch, or a PANOSE proportion of 9, gives "Courier New" whatever the class. Otherwise
    // classes 1 to 5 pick their own family, and with class 0 the PANOSE decides: with kind 2,
    // serif 11 or 13 gives "Arial" and serif 2 or 14 gives "Times New Roman". With kind 3, a
    // seventh byte of 2 or 3 asks for "Comic Sans MS" and gets nothing while it is missing, and 5
    // gives "Segoe Script". Unknown values give no substitute.
    for (const auto& c : cases) {
        const TPanose* p = c.panose ? &*c.panose : nullptr;
        EXPECT_EQ(SubstituteFontFamily(u"Unknown Face", c.family_class, c.pitch, 0, p),
                  c.substitute)
            << "class " << c.family_class << " pitch " << c.pitch;
    }
    // With the family installed, a script PANOSE of hand-written topology picks it.
    Start({u"Comic Sans MS", u"Segoe Script"});
    const TPanose hand = panose(3, 0, 0, 2);
    EXPECT_EQ(SubstituteFontFamily(u"Unknown Face", 0, 0, 0, &hand), u"Comic Sans MS");
}

TEST_F(LadderTest, FamilyFallbackForSystemAndCssNames) {
    const struct {
        const char16_t* name;
        const char16_t* fallback;
    } cases[] = {
        {u"-apple-system", u"Segoe UI"},
        {u"BlinkMacSystemFont", u"Segoe UI"},
        {u"ui-sans-serif", u"Segoe UI"},
        {u"SF Pro Display", u"Segoe UI"},
        {u".SFNS-Regular", u"Segoe UI"},
        {u"San Francisco", u"Segoe UI"},
        {u"ui-serif", u"Times New Roman"},
        {u"serif", u"Times New Roman"},
        {u"Noto Serif", u"Times New Roman"},
        {u"sans-serif", u""},
        {u"PT Sans Serif", u""},
        {u"system-ui", u""},
        {u"Baskerville Old Face", u"Times New Roman"},
        {u"Source Code Pro", u"Courier New"},
        {u"Decoder", u""},
        {u"Menlo", u"Courier New"},
        {u"Aptos Display", u"Calibri"},
        {u"DIN Alternate", u"Bahnschrift"},
        {u"Dinosaur", u""},
        {u"Hand Of Sean", u"Segoe Script"},
        {u"Handwriting Dakota", u"Segoe Script"},
        {u"Brushstroke", u""},
        {u"  Helvetica  ", u"Arial"},
        {u"Arial Narrow", u"Bahnschrift SemiCondensed"},
        {u"Roboto Cond", u"Bahnschrift SemiCondensed"},
        {u"Segoe UI", u""},  // would be itself
        {u"Segoe UI Emoji", u""},
        {u"微软雅黑", u""},
        {u"Segoe UI \x0250", u""},
    };
    // Names are trimmed and matched by keyword: "Noto Serif" gives "Times New Roman", while "PT
    // Sans Serif", "sans-serif" and "system-ui" give nothing, and neither "Dinosaur" nor "Decoder"
    // matches a keyword. A fallback equal to the name, a missing target family and a name outside
    // the Latin range also give nothing.
    for (const auto& c : cases)
        EXPECT_EQ(FamilyFallback(c.name), c.fallback) << Utf8(c.name);

    // Without the condensed family, the name's keyword decides.
    Start({u"Arial", u"Segoe UI"});
    EXPECT_EQ(FamilyFallback(u"Arial Narrow"), u"Arial");
    EXPECT_EQ(FamilyFallback(u"Roboto Condensed"), u"");
    // The pattern's family is not installed.
    EXPECT_EQ(FamilyFallback(u"Baskerville"), u"");
}

TEST_F(LadderTest, GdiResolvedFaceComparesWithTheProbeFace) {
    // Each non-ASCII name is put to the source. The face the source selects is the answer, unless
    // it equals the probe face or the name itself, or exists only as a vertical alias.
    EXPECT_EQ(GdiResolvedFace(u"微软雅黑"), u"Microsoft YaHei");
    EXPECT_EQ(GdiResolvedFace(u"Ärial"), u"Arial");
    // The machine's default face is what any unknown name gets: no answer.
    EXPECT_EQ(GdiResolvedFace(u"未知字体"), u"");
    // Resolved to a face that is only a vertical alias here.
    EXPECT_EQ(GdiResolvedFace(u"ＭＳ ゴシック"), u"");
    // Resolved to itself.
    EXPECT_EQ(GdiResolvedFace(u"Calibrï"), u"");
    const int asked = source_->selected_face_calls();
    // ASCII names are never asked about; cached names not again.
    EXPECT_EQ(GdiResolvedFace(u"Helvetica"), u"");
    EXPECT_EQ(GdiResolvedFace(u"微软雅黑"), u"Microsoft YaHei");
    EXPECT_EQ(GdiResolvedFace(u"未知字体"), u"");
    EXPECT_EQ(source_->selected_face_calls(), asked);
    // Five names and the probe face, asked once.
    EXPECT_EQ(asked, 6);
}

TEST_F(LadderTest, LadderFontForModes) {
    // An empty list gives nothing. Mode 0 returns the first name in list order that has a
    // substitute or fallback, so Helvetica's "Arial" comes ahead of Baskerville's.
    EXPECT_EQ(LadderFontFor({}, 0), u"");
    EXPECT_EQ(LadderFontFor({u"Foo Bar", u"Helvetica", u"Baskerville"}, 0), u"Arial");
    EXPECT_EQ(LadderFontFor({u"Foo Bar", u"-apple-system"}, 0), u"Segoe UI");
    EXPECT_EQ(LadderFontFor({u"Foo Bar"}, 0), u"");

    // Mode 1 answers only for names that are not installed and have a condensed fallback; it trims
    // the name and carries a trailing style word over to the result.
    EXPECT_EQ(LadderFontFor({u"Arial Narrow"}, 1), u"Bahnschrift SemiCondensed");
    EXPECT_EQ(LadderFontFor({u" Arial Narrow Bold "}, 1), u"Bahnschrift SemiCondensed Bold");
    EXPECT_EQ(LadderFontFor({u"Calibri Bold"}, 1), u"");  // Calibri is installed
    EXPECT_EQ(LadderFontFor({u"Calibri"}, 1), u"");

    // In mode 2 the order matters: with the installed Calibri last there is no answer, and with an
    // unknown name after it the answer is "Arial". A localized name gets its resolved face.
    EXPECT_EQ(LadderFontFor({u"Foo", u"Calibri"}, 2), u"");
    EXPECT_EQ(LadderFontFor({u"Calibri", u"Unknown"}, 2), u"Arial");
    EXPECT_EQ(LadderFontFor({u"微软雅黑"}, 2), u"Microsoft YaHei");
    EXPECT_EQ(LadderFontFor({u"未知字体"}, 2), u"Arial");

    // A mode other than those shown gives nothing.
    EXPECT_EQ(LadderFontFor({u"Helvetica"}, 7), u"");

    // A machine without the condensed family or Arial.
    Start({u"Calibri", u"Segoe UI"});
    // Each answer needs its family installed: without the condensed family or "Arial", modes 1 and
    // 2 give nothing.
    EXPECT_EQ(LadderFontFor({u"Arial Narrow"}, 1), u"");
    EXPECT_EQ(LadderFontFor({u"Unknown"}, 2), u"");
}

TEST_F(LadderTest, LadderAnswersAreCachedByModeAndLowerCasedNames) {
    EXPECT_EQ(LadderFontFor({u"Ωmega Face"}, 2), u"Arial");
    const int asked = source_->selected_face_calls();
    EXPECT_EQ(asked, 2);  // the name and the probe face
    // The upper-case spelling hits the same cache entry, so the source is not asked again.
    EXPECT_EQ(LadderFontFor({u"ΩMEGA FACE"}, 2), u"Arial");
    EXPECT_EQ(source_->selected_face_calls(), asked);
    // Another mode or another list is another key.
    EXPECT_EQ(LadderFontFor({u"Ωmega Face"}, 0), u"");
    EXPECT_EQ(LadderFontFor({u"x", u"Ωmega Face"}, 2), u"Arial");
    // The names are kept apart in the key: "a" + "b" is not "a b".
    EXPECT_EQ(LadderFontFor({u"Arial", u"Narrow"}, 1), u"");
    EXPECT_EQ(LadderFontFor({u"Arial Narrow"}, 1), u"Bahnschrift SemiCondensed");
}

TEST(LadderLifetimeTest, QuestionsOutsideTheRunRaise) {
    StopScriptFontLadder();
    EXPECT_FALSE(ScriptFontLadderRunning());
    EXPECT_THROW(IsFontInstalled(u"Arial"), EInvalidOperation);
    EXPECT_THROW(LadderFontFor({u"Arial"}, 0), EInvalidOperation);
    // The pure rules need no run.
    EXPECT_EQ(ScriptOf(U'a'), qzScLatin);
    EXPECT_EQ(CJKHintOfText(u"中文"), qzHintChinese);
    // Starting without a source throws instead of running with none.
    EXPECT_THROW(StartScriptFontLadder(nullptr), EInvalidOperation);
}

// Classes as the census counts them: 1 for kana, 2 for Hangul, 3 for Han, 4 for Bopomofo and 0 for
// anything else. The kana middle dot, the prolonged sound mark, the halfwidth voiced marks and
// U+3000 are class 0, although ScriptOf counts U+3000 as Han.
TEST(CJKTest, ClassOfCodePoints) {
    const struct {
        char32_t code_point;
        int cls;
    } cases[] = {
        {0x3040, 0}, {0x3041, 1}, {0x3096, 1}, {0x3097, 0},  {0x309D, 1},  {0x30A1, 1},
        {0x30FB, 0}, {0x30FC, 0}, {0x30FD, 1}, {0x31F0, 1},  {0xFF65, 0},  {0xFF66, 1},
        {0xFF9D, 1}, {0xFF9E, 0}, {0x1100, 2}, {0x3131, 2},  {0x318F, 0},  {0xAC00, 2},
        {0xD7A3, 2}, {0xD7A4, 0}, {0xD7B0, 2}, {0xFFDC, 2},  {0xFFDD, 0},  {0x3400, 3},
        {0x4E2D, 3}, {0x9FFF, 3}, {0xF900, 3}, {0x20000, 3}, {0x3134F, 3}, {0x31350, 0},
        {0x3104, 0}, {0x3105, 4}, {0x31A0, 4}, {U'A', 0},    {0x3000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CJKClassOf(c.code_point), c.cls) << std::hex << static_cast<int>(c.code_point);
}

TEST(CJKTest, CountCJKAddsToTheCensus) {
    TQzCJKCensus census;
    // CountCJK returns whether the text held anything it counts.
    EXPECT_FALSE(CountCJK(census, u"plain text", -1));
    EXPECT_FALSE(CountCJK(census, u"ㄅㄆ", -1));  // bopomofo is not counted
    // あ and ア are kana, 한 is Hangul, 中 and the U+20000 pair are Han, and ㄅ is not counted.
    const String text = u"あア한中\U00020000ㄅ";
    EXPECT_TRUE(CountCJK(census, text.c_str(), static_cast<int>(text.size())));
    EXPECT_EQ(census.Kana, 2);
    EXPECT_EQ(census.Hangul, 1);
    EXPECT_EQ(census.Han, 2);
    // Counts add up over calls.
    EXPECT_TRUE(CountCJK(census, u"中", -1));
    EXPECT_EQ(census.Han, 3);

    // -1 stops at the first NUL; an explicit length does not.
    const char16_t with_nul[] = {u'あ', 0, u'い', 0};
    TQzCJKCensus a, b;
    CountCJK(a, with_nul, -1);
    CountCJK(b, with_nul, 3);
    EXPECT_EQ(a.Kana, 1);
    EXPECT_EQ(b.Kana, 2);
    // A length that ends inside a surrogate pair leaves its half uncounted.
    TQzCJKCensus c;
    EXPECT_FALSE(CountCJK(c, u"\U00020000", 1));
    // A null text counts nothing and returns false.
    EXPECT_FALSE(CountCJK(c, nullptr, -1));
    EXPECT_EQ(c.Han, 0);
}

TEST(CJKTest, HintThresholds) {
    const struct {
        int kana, hangul, han;
        TQzCJKHint hint;
    } cases[] = {
        {2, 0, 100, qzHintChinese}, {5, 0, 95, qzHintJapanese},
        {5, 0, 96, qzHintChinese},  {3, 0, 0, qzHintJapanese},
        {0, 3, 3, qzHintKorean},    {0, 3, 4, qzHintChinese},
        {0, 2, 0, qzHintNone},      {0, 0, 0, qzHintNone},
        {0, 0, 1, qzHintChinese},   {3, 57, 0, qzHintJapanese},
        {3, 58, 0, qzHintKorean},   {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, qzHintJapanese},
    };
    // The cases fit a rule in which kana win once they make up at least one in twenty of all
    // counted characters: 5 of 100 gives Japanese and 5 of 101 Chinese, 3 of 60 Japanese and 3 of
    // 61 Korean. Apart from that, 3 Hangul against 3 Han gives Korean and against 4 Han Chinese, 2
    // Hangul alone give no hint, and one Han is enough for Chinese. Counts at the int limit must
    // not overflow.
    for (const auto& c : cases) {
        TQzCJKCensus census;
        census.Kana = c.kana;
        census.Hangul = c.hangul;
        census.Han = c.han;
        EXPECT_EQ(CJKHintFromCensus(census), c.hint)
            << c.kana << " kana, " << c.hangul << " hangul, " << c.han << " han";
    }
}

TEST(CJKTest, LocaleByScriptAndCodePageTests) {
    const struct {
        const char16_t* text;
        const char16_t* tag;
        int code_page;
        const char16_t* locale;
    } cases[] = {
        {u"これは日本語です", u"", 0, u"ja-jp"},
        {u"한국어 텍스트입니다", u"", 0, u"ko-kr"},
        {u"Latin only", u"zh-tw", 950, u""},
        {u"", u"", 0, u""},
        // 这 and 简 exist only in GB; 們, 來, 學 and 灣 only in Big5 (GBK has them,
        // but outside the lead bytes B0 to F7).
        {u"这是简体中文", u"zh-tw", 950, u"zh-cn"},
        {u"我們來學臺灣", u"zh-cn", 936, u"zh-tw"},
        // GBK also holds 這 and 體 with a lead byte in B0 to F7: they count for neither.
        {u"這體", u"", 936, u"zh-cn"},
        // 中文 is written alike in both: the code page, then the tag decide.
        {u"中文", u"", 936, u"zh-cn"},
        {u"中文", u"zh-tw", 20936, u"zh-cn"},
        {u"中文", u"zh-tw", 54936, u"zh-cn"},
        {u"中文", u"zh-cn", 950, u"zh-tw"},
        {u"中文", u"zh-HK", 0, u"zh-tw"},
        {u"中文", u"zh-SG", 0, u"zh-cn"},
        {u"中文", u"  ZH-Hant-CN ", 0, u"zh-tw"},
        {u"中文", u"zh-MO", 1252, u"zh-tw"},
        {u"中文", u"", 0, u"zh-cn"},
        // Bopomofo counts as traditional.
        {u"中文ㄅ", u"", 936, u"zh-tw"},
        // Characters beyond U+FFFF are not tested.
        {u"\U00020000", u"zh-tw", 0, u"zh-tw"},
    };
    // Kana gives ja-jp and Hangul gives ko-kr; text without CJK gets no locale. For Han,
    // characters found in only one character set decide first. Next comes the code page, even
    // against the tag: 936, 20936 and 54936 give zh-cn, and 950 gives zh-tw. Then the trimmed tag
    // decides in any letter case, where HK, MO and Hant mean zh-tw and SG means zh-cn. With none
    // of these the locale is zh-cn.
    for (const auto& c : cases)
        EXPECT_EQ(CJKLocaleOf(c.text, c.tag, c.code_page), c.locale)
            << Utf8(c.text) << " " << Utf8(c.tag) << " " << c.code_page;
}

TEST(CJKTest, OnlyTheFirst20000HanAreTested) {
    // 19999 copies of 中 put 这 at position 20000, the last one that is tested.
    String text(19999, u'中');
    text += u'这';
    EXPECT_EQ(CJKLocaleOf(text, u"zh-tw", 0), u"zh-cn");
    text.insert(0, 1, u'文');  // now 这 is the 20001st
    EXPECT_EQ(CJKLocaleOf(text, u"zh-tw", 0), u"zh-tw");
    // Bopomofo still counts after the limit.
    text += u"ㄅ";
    EXPECT_EQ(CJKLocaleOf(text, u"zh-cn", 0), u"zh-tw");
}

TEST(CJKTest, HintOfText) {
    EXPECT_EQ(CJKHintOfText(u"ひらがなとカタカナ"), qzHintJapanese);
    EXPECT_EQ(CJKHintOfText(u"한국어"), qzHintKorean);
    // Traditional and simplified text give the same Chinese hint, and bopomofo alone gives none,
    // since CountCJK does not count it.
    EXPECT_EQ(CJKHintOfText(u"我們來學臺灣"), qzHintChinese);
    EXPECT_EQ(CJKHintOfText(u"这是简体中文"), qzHintChinese);
    EXPECT_EQ(CJKHintOfText(u"ㄅㄆㄇ"), qzHintNone);
    EXPECT_EQ(CJKHintOfText(u"abc"), qzHintNone);
}

// The system's own families through fontconfig, as the program's run asks them.
TEST(SystemLadderTest, AsksFontconfig) {
    StopScriptFontLadder();
    // With no source given the ladder asks the system, so this test needs "DejaVu Sans" and
    // "Liberation Serif" installed.
    StartScriptFontLadder();
    EXPECT_TRUE(IsFontInstalled(u"DejaVu Sans"));
    EXPECT_TRUE(IsFontInstalled(u"dejavu sans"));
    EXPECT_TRUE(IsFontInstalled(u"Liberation Serif"));
    EXPECT_FALSE(IsFontInstalled(u"__qz_no_such_family__"));
    // fontconfig answers every name with some face; an unknown one gets the default,
    // which is the probe face, so no answer.
    EXPECT_EQ(GdiResolvedFace(u"未知的字体名称"), u"");
    StopScriptFontLadder();
}

}  // namespace
}  // namespace tolvrek
