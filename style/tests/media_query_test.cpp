/*
 * Tests media queries end to end. ParseMediaQuery turns a comma-separated list into a
 * THtMediaQuery whose Queries() holds one node per entry, null for an entry that failed to parse.
 * Matches evaluates the list against a THtMediaEnv with the medium, viewport W and H, device DW
 * and DH, and Dppx. TMqParser is also driven directly to inspect its token stream and its depth
 * limit. UsesSize reports whether a list reads size-dependent features. Most cases are truth
 * tables checked through CheckTable, with environments built by Screen or Print.
 */
#include <gtest/gtest.h>

#include <string>

#include "style/media_query.h"

namespace tolvrek {
namespace {

// Converts UTF-16 text for failure messages only; each code unit outside ASCII prints as '?'.
std::string Narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// An H or Dppx of 0 leaves the value to the evaluator's defaults, which DefaultsOfZeroSizes and
// ResolutionUnitsAndDefaults pin down.
THtMediaEnv Screen(int w, int h = 800, double dppx = 0) {
    THtMediaEnv e;
    e.Medium = THtMediaMedium::hmmScreen;
    e.W = w;
    e.H = h;
    e.Dppx = dppx;
    return e;
}

// Same as Screen but with the print medium, which changes the default resolution and the answers
// for update and overflow-block.
THtMediaEnv Print(int w, int h = 800, double dppx = 0) {
    THtMediaEnv e = Screen(w, h, dppx);
    e.Medium = THtMediaMedium::hmmPrint;
    return e;
}

// One row: the query list text, the environment, and whether the list should match.
struct Case {
    std::u16string query;
    THtMediaEnv env;
    bool expected;
};

void CheckTable(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        // Every tested text, even empty or malformed, is expected to yield a query object, so its
        // result is used directly.
        auto q = ParseMediaQuery(c.query);
        EXPECT_EQ(q->Matches(c.env), c.expected)
            << "query \"" << Narrow(c.query) << "\" W=" << c.env.W << " H=" << c.env.H
            << (c.env.Medium == THtMediaMedium::hmmPrint ? " print" : " screen");
    }
}

// An empty or comment-only list matches any medium, but a lone comma does not. Each query is
// parsed on its own, so a broken string, a stray "]", a bad url token or a bracket block spoils
// only its own query. The list matches if any other query does. A parenthesis still open at the
// end of the text is closed implicitly.
TEST(MediaQueryList, EmptyTextsAndCommaSeparatedQueries) {
    CheckTable({
        {u"", Screen(800), true},
        {u" \t\r\n ", Print(800), true},
        {u"/* only a comment */", Print(800), true},
        {u"screen,", Screen(800), true},
        {u"screen,", Print(800), false},
        {u",", Screen(800), false},
        {u"print, screen", Screen(800), true},
        {u"screen, print", Print(800), true},
        {u"screen, 'broken\n, print", Print(800), true},  // a bad string spoils only its query
        {u"print 'broken\n", Print(800), false},
        {u"(color) ], screen", Screen(800), true},
        {u"(color) ]", Screen(800), false},
        {u"[(color)]", Screen(800), false},
        {u"{color}", Screen(800), false},
        {u"screen, url(a b)", Screen(800), true},
        {u"url(a b)", Screen(800), false},
        {u"screen and (color", Screen(800), true},  // blocks end at the end of the text
    });
    // EmptyList separates a list with no text from one with entries. "screen," yields two entries,
    // the second null because it is empty, and a null entry never matches.
    auto empty = ParseMediaQuery(u"  ");
    EXPECT_TRUE(empty->EmptyList());
    auto trailing = ParseMediaQuery(u"screen,");
    EXPECT_FALSE(trailing->EmptyList());
    ASSERT_EQ(trailing->Queries().size(), 2u);
    EXPECT_NE(trailing->Queries()[0], nullptr);
    EXPECT_EQ(trailing->Queries()[1], nullptr);
}

// Lengths match within 1/64 px, which is 0.015625px. 600.01 is within that of 600, so min-width
// holds, but 600.02 is not. Strict < and > need more than that gap, so width 600 is neither below
// nor above 600px. Units use 96px per inch and 16px per em and rem, and unit names ignore case.
// 6.25in, 37.5em, 450pt, 37.5pc, 15.875cm, 158.75mm and 635q each come to 600px.
TEST(MediaQueryLengths, ComparisonsAllowOneSixtyFourthPixel) {
    CheckTable({
        {u"(min-width: 600px)", Screen(600), true},
        {u"(min-width: 600.01px)", Screen(600), true},
        {u"(min-width: 600.02px)", Screen(600), false},
        {u"(max-width: 599.99px)", Screen(600), true},
        {u"(max-width: 599.98px)", Screen(600), false},
        {u"(width: 600.015px)", Screen(600), true},
        {u"(width: 599.985px)", Screen(600), true},
        {u"(width: 600.02px)", Screen(600), false},
        {u"(width < 600px)", Screen(600), false},
        {u"(width > 600px)", Screen(600), false},
        {u"(width < 600.01px)", Screen(600), true},
        {u"(width <= 599.99px)", Screen(600), true},
        {u"(width >= 600.01px)", Screen(600), true},
        {u"(width)", Screen(1), true},
        {u"(width)", Screen(0), false},
        {u"(width: 0)", Screen(0), true},
        {u"(width: 5)", Screen(5), false},  // a bare number other than 0 is no length
        {u"(width: 6.25in)", Screen(600), true},
        {u"(width: 37.5em)", Screen(600), true},
        {u"(width: 37.5rem)", Screen(600), true},
        {u"(width: 450pt)", Screen(600), true},
        {u"(width: 37.5pc)", Screen(600), true},
        {u"(width: 15.875cm)", Screen(600), true},
        {u"(width: 158.75mm)", Screen(600), true},
        {u"(width: 635q)", Screen(600), true},
        {u"(width: 600Px)", Screen(600), true},
        {u"(width: 600foo)", Screen(600), false},
        {u"(width: 50%)", Screen(600), false},
    });
}

TEST(MediaQueryLengths, ViewportUnitsAndTheirPrefixes) {
    // With a 600 by 300 viewport, vw and vi are 6px, vh and vb are 3px, vmin is 3px and vmax is
    // 6px. So 50vw equals the height and 200vh equals the width. The s, d and l prefixes are
    // accepted, and cq units resolve like the matching viewport units. An unknown prefix such as x
    // fails.
    CheckTable({
        {u"(height: 50vw)", Screen(600, 300), true},
        {u"(height: 50vi)", Screen(600, 300), true},
        {u"(width: 200vh)", Screen(600, 300), true},
        {u"(width: 200vb)", Screen(600, 300), true},
        {u"(width: 200vmin)", Screen(600, 300), true},
        {u"(height: 50vmax)", Screen(600, 300), true},
        {u"(height: 50dvw)", Screen(600, 300), true},
        {u"(height: 50svi)", Screen(600, 300), true},
        {u"(width: 200lvmin)", Screen(600, 300), true},
        {u"(height: 50cqw)", Screen(600, 300), true},
        {u"(width: 200cqb)", Screen(600, 300), true},
        {u"(height: 50cqmax)", Screen(600, 300), true},
        {u"(height: 50xvw)", Screen(600, 300), false},
    });
}

// A two-sided range needs both operators pointing the same way and neither may be "=". A third
// comparison, or two plain values compared with each other, is rejected. min- and max- features
// take no range. Such invalid ranges stay false even under "not". Color compares as the number 8
// here, so "(color > 7)" holds. A comment between "<" and "=" still forms "<=", but a space splits
// them.
TEST(MediaQueryRanges, BothDirectionsAndInvalidMixes) {
    CheckTable({
        {u"(400px < width < 700px)", Screen(500), true},
        {u"(400px < width < 700px)", Screen(400), false},
        {u"(400px < width < 700px)", Screen(700), false},
        {u"(400px <= width <= 700px)", Screen(400), true},
        {u"(400px <= width <= 700px)", Screen(700), true},
        {u"(700px > width > 400px)", Screen(500), true},
        {u"(700px >= width >= 400px)", Screen(701), false},
        {u"(600px <= width)", Screen(600), true},
        {u"(600px < width)", Screen(600), false},
        {u"(600px > width)", Screen(599), true},
        {u"(600px = width)", Screen(600), true},
        {u"(width = 600px)", Screen(600), true},
        {u"(width >= 600px)", Screen(599), false},
        {u"(width < = 600px)", Screen(600), false},    // "<" and "=" apart are two operators
        {u"(width </**/= 600px)", Screen(600), true},  // only a comment between: one operator
        {u"(400px < width > 700px)", Screen(800), false},
        {u"not (400px < width > 700px)", Screen(800), false},
        {u"not (400px < width > 700px)", Screen(500), false},
        {u"(400px < width = 700px)", Screen(700), false},
        {u"not (400px < width = 700px)", Screen(500), false},
        {u"(400px < width < 500px < 600px)", Screen(450), false},
        {u"(400px < 500px)", Screen(450), false},
        {u"(min-width > 400px)", Screen(450), false},  // prefixes take no range
        {u"not (min-width > 400px)", Screen(450), false},
        {u"(color > 7)", Screen(450), true},
        {u"(7 < color)", Screen(450), true},
        {u"(color <= 7)", Screen(450), false},
        {u"(aspect-ratio > 1/1)", Screen(800, 600), true},
        {u"(1 < aspect-ratio < 2)", Screen(800, 600), true},
    });
}

// An unknown or malformed feature gives an unknown result. Unknown acts as false at the top level
// and stays unknown under "not". "and" and "or" follow three-valued logic: unknown or true is
// true, and unknown and false is false. So "not ((foo) and (monochrome))" holds because monochrome
// is false here. Mixing "and" with "or", or "not" followed by "and", without parentheses
// invalidates the query.
TEST(MediaQueryLogic, UnknownFeaturesMakeTheirBranchUnknown) {
    CheckTable({
        {u"(min-width)", Screen(800), false},
        {u"not (min-width)", Screen(800), false},
        {u"(min-width) or (color)", Screen(800), true},
        {u"(min-width) and (color)", Screen(800), false},
        {u"(foo)", Screen(800), false},
        {u"not (foo)", Screen(800), false},
        {u"(foo: 1px)", Screen(800), false},
        {u"(foo) or (color)", Screen(800), true},
        {u"not ((foo) and (color))", Screen(800), false},
        {u"not ((foo) and (monochrome))", Screen(800), true},
        {u"not ((foo) or (color))", Screen(800), false},
        {u"(color) or foo(bar)", Screen(800), true},
        {u"(color) and foo(bar)", Screen(800), false},
        {u"()", Screen(800), false},
        {u"() or (color)", Screen(800), true},
        {u"screen and (foo)", Screen(800), false},
        {u"not screen and (foo)", Screen(800), false},
        {u"not (color)", Screen(800), false},
        {u"not (monochrome)", Screen(800), true},
        {u"not (not (color))", Screen(800), true},
        {u"(not (color)) or (hover)", Screen(800), true},
        {u"(((color)))", Screen(800), true},
        {u"((color) and (hover))", Screen(800), true},
        {u"((color) and (grid))", Screen(800), false},
        {u"(color) and (hover) and (pointer: fine)", Screen(800), true},
        {u"(color) and (hover) or (grid)", Screen(800), false},  // "and" and "or" mixed
        {u"not (color) and (hover)", Screen(800), false},
        {u"not (monochrome) and (hover)", Screen(800), false},
        {u"(monochrome) or (grid) or (color)", Screen(800), true},
    });
}

// A leading "not" negates the whole query including its conditions, so "not screen and (color)"
// matches print. "only" must be followed by a media type. An unknown type such as tv never
// matches, and and, or, layer and only are not media types. A type joins conditions only through
// "and". After that, "not" may appear once but cannot be followed by another "and".
TEST(MediaQueryTypes, OnlyNotAndInvalidTypes) {
    CheckTable({
        {u"screen", Screen(800), true},
        {u"SCREEN", Screen(800), true},
        {u"screen", Print(800), false},
        {u"print", Print(800), true},
        {u"all", Print(800), true},
        {u"tv", Screen(800), false},
        {u"not tv", Screen(800), true},
        {u"not screen", Print(800), true},
        {u"not screen", Screen(800), false},
        {u"only screen", Screen(800), true},
        {u"only screen and (color)", Screen(800), true},
        {u"only", Screen(800), false},
        {u"only (color)", Screen(800), false},
        {u"not", Screen(800), false},
        {u"not only", Screen(800), false},
        {u"only not", Screen(800), false},
        {u"and", Screen(800), false},
        {u"or", Screen(800), false},
        {u"layer", Screen(800), false},
        {u"not layer", Screen(800), false},
        {u"screen and", Screen(800), false},
        {u"screen (color)", Screen(800), false},
        {u"screen print", Screen(800), false},
        {u"screen or (color)", Screen(800), false},
        {u"screen and (color) or (hover)", Screen(800), false},
        {u"screen and (color) and (hover)", Screen(800), true},
        {u"screen and not (monochrome)", Screen(800), true},
        {u"screen and not (monochrome) and (color)", Screen(800), false},
        {u"not screen and (color)", Screen(800), false},
        {u"not screen and (color)", Print(800), true},
        {u"not print and (monochrome)", Screen(800), true},
        {u"print and (min-width: 100px)", Print(800), true},
    });
}

// Keyword features report this environment's answers, as listed in the rows below. A square screen
// is portrait. A range on a keyword feature fails, and so does a prefixed hover. scan has no
// matching value on screen. Print has no updates and pages its block overflow. An unknown keyword
// value is unknown, so "not" does not make it hold.
TEST(MediaQueryFeatures, KeywordFeatures) {
    CheckTable({
        {u"(orientation: portrait)", Screen(800, 800), true},
        {u"(orientation: landscape)", Screen(800, 800), false},
        {u"(orientation: landscape)", Screen(1000, 800), true},
        {u"(orientation)", Screen(1000, 800), true},
        {u"(orientation > portrait)", Screen(1000, 800), false},
        {u"(hover)", Screen(800), true},
        {u"(hover: hover)", Screen(800), true},
        {u"(hover: none)", Screen(800), false},
        {u"(any-hover: HOVER)", Screen(800), true},
        {u"(hover: bogus)", Screen(800), false},
        {u"not (hover: bogus)", Screen(800), false},
        {u"(pointer: fine)", Screen(800), true},
        {u"(pointer)", Screen(800), true},
        {u"(any-pointer: coarse)", Screen(800), false},
        {u"(prefers-reduced-motion)", Screen(800), false},
        {u"(prefers-reduced-motion: no-preference)", Screen(800), true},
        {u"(prefers-reduced-transparency)", Screen(800), false},
        {u"(prefers-contrast)", Screen(800), false},
        {u"(prefers-color-scheme: light)", Screen(800), true},
        {u"(prefers-color-scheme: dark)", Screen(800), false},
        {u"(prefers-color-scheme)", Screen(800), true},
        {u"(scan)", Screen(800), false},
        {u"(scan: progressive)", Screen(800), false},
        {u"not (scan: progressive)", Screen(800), true},
        {u"(update)", Screen(800), true},
        {u"(update)", Print(800), false},
        {u"(update: fast)", Screen(800), true},
        {u"(update: none)", Print(800), true},
        {u"(overflow-block: paged)", Print(800), true},
        {u"(overflow-block: scroll)", Screen(800), true},
        {u"(overflow-inline)", Print(800), false},
        {u"(overflow-inline: scroll)", Screen(800), true},
        {u"(scripting)", Screen(800), true},
        {u"(scripting: enabled)", Screen(800), true},
        {u"(forced-colors)", Screen(800), false},
        {u"(forced-colors: none)", Screen(800), true},
        {u"(color-gamut)", Screen(800), true},
        {u"(color-gamut: srgb)", Screen(800), true},
        {u"(color-gamut: p3)", Screen(800), false},
        {u"(dynamic-range: standard)", Screen(800), true},
        {u"(display-mode: browser)", Screen(800), true},
        {u"(display-mode: fullscreen)", Screen(800), false},
        {u"(device-posture: continuous)", Screen(800), true},
        {u"(min-hover: hover)", Screen(800), false},
    });
}

// Color features are integers: 8 bits of color, no color-index, no monochrome and no grid. A
// non-integer value is unknown. grid answers 0, reads a value of 2 as unknown, and takes no prefix
// or range. The -webkit-transform-3d feature holds both bare and with value 1.
TEST(MediaQueryFeatures, IntegerAndColorFeatures) {
    CheckTable({
        {u"(color)", Screen(800), true},
        {u"(color: 8)", Screen(800), true},
        {u"(min-color: 8)", Screen(800), true},
        {u"(max-color: 7)", Screen(800), false},
        {u"(color: 8.0)", Screen(800), false},  // not an integer
        {u"not (color: 8.0)", Screen(800), false},
        {u"(color-index)", Screen(800), false},
        {u"(max-color-index: 0)", Screen(800), true},
        {u"(monochrome)", Screen(800), false},
        {u"(monochrome: 0)", Screen(800), true},
        {u"(grid)", Screen(800), false},
        {u"(grid: 0)", Screen(800), true},
        {u"(grid: 1)", Screen(800), false},
        {u"(grid: 2)", Screen(800), false},
        {u"not (grid: 2)", Screen(800), false},
        {u"(min-grid: 0)", Screen(800), false},
        {u"(grid < 1)", Screen(800), false},
        {u"(horizontal-viewport-segments: 1)", Screen(800), true},
        {u"(vertical-viewport-segments)", Screen(800), true},
        {u"(vertical-viewport-segments: 2)", Screen(800), false},
        {u"(-webkit-transform-3d)", Screen(800), true},
        {u"(-webkit-transform-3d: 1)", Screen(800), true},
    });
}

// Ratios compare by value: 1600/900 equals 16/9, and a plain number is a ratio over 1. A zero
// denominator counts as larger than any finite ratio, so 16/9 is below 1/0. A negative term or a
// unit makes the feature unknown. device-aspect-ratio reads DW and DH.
TEST(MediaQueryFeatures, RatiosIncludingZeroDenominators) {
    CheckTable({
        {u"(min-aspect-ratio: 16/9)", Screen(1600, 900), true},
        {u"(aspect-ratio: 16/9)", Screen(1600, 900), true},
        {u"(aspect-ratio: 16 / 9)", Screen(1600, 900), true},
        {u"(max-aspect-ratio: 4/3)", Screen(1600, 900), false},
        {u"(min-aspect-ratio: 2)", Screen(1600, 900), false},
        {u"(aspect-ratio: 1.5)", Screen(1500, 1000), true},
        {u"(aspect-ratio: 1/0)", Screen(1600, 900), false},
        {u"(aspect-ratio < 1/0)", Screen(1600, 900), true},
        {u"(aspect-ratio <= 1/0)", Screen(1600, 900), true},
        {u"(aspect-ratio > 1/0)", Screen(1600, 900), false},
        {u"(max-aspect-ratio: 1/0)", Screen(1600, 900), true},
        {u"(aspect-ratio: -1/2)", Screen(1600, 900), false},
        {u"not (aspect-ratio: -1/2)", Screen(1600, 900), false},
        {u"(aspect-ratio: 1px/2)", Screen(1600, 900), false},
        {u"(aspect-ratio)", Screen(1600, 900), true},
        {u"(device-aspect-ratio: 1/1)",
         [] {
             THtMediaEnv e = Screen(1600, 900);
             e.DW = e.DH = 500;
             return e;
         }(),
         true},
    });
}

TEST(MediaQueryFeatures, ResolutionUnitsAndDefaults) {
    // With Dppx 0, resolution defaults to 1dppx on screen and 3.125dppx on print, which is 300dpi
    // at 96dpi per dppx. dpi, dpcm, dppx and x convert to one scale, and 118dpcm rounds to 300dpi.
    // Values are compared in single precision, so 1.00000001dppx equals 1. Only the -webkit- forms
    // of device-pixel-ratio are known. A bare number or an unknown unit fails.
    CheckTable({
        {u"(-webkit-min-device-pixel-ratio: 2)", Print(800), true},  // 3.125 by default
        {u"(-webkit-min-device-pixel-ratio: 2)", Screen(800), false},
        {u"(-webkit-device-pixel-ratio: 1)", Screen(800), true},
        {u"(-webkit-max-device-pixel-ratio: 1.5)", Screen(800, 800, 2), false},
        {u"(-webkit-device-pixel-ratio: 2)", Screen(800, 800, 2), true},
        {u"(min-device-pixel-ratio: 1)", Screen(800), false},
        {u"(device-pixel-ratio: 1)", Screen(800), false},
        {u"(resolution: 118dpcm)", Print(800), true},  // rounds to 300 dpi
        {u"(resolution: 300dpi)", Print(800), true},
        {u"(resolution: 3.125dppx)", Print(800), true},
        {u"(resolution: 3.125x)", Print(800), true},
        {u"(resolution: 96dpi)", Screen(800), true},
        {u"(resolution: 1.00000001dppx)", Screen(800), true},  // compared in single precision
        {u"(resolution: 1.0001dppx)", Screen(800), false},
        {u"(min-resolution: 2dppx)", Screen(800, 800, 2), true},
        {u"(max-resolution: 2dppx)", Screen(800, 800, 2.5), false},
        {u"(resolution > 1x)", Screen(800, 800, 2), true},
        {u"(resolution)", Screen(800), true},
        {u"(resolution: 2)", Screen(800), false},
        {u"(resolution: 1dpx)", Screen(800), false},
    });
}

// Inside calc, "+" and "-" need white space on both sides and a comment does not count as white
// space; "*" and "/" need none. Worked: 100px + 2em is 100 + 32 = 132. These fail: dividing by
// zero, two lengths multiplied or divided, a number added to a length, a percentage, a comma list,
// and trailing text. A calc that comes to 0 counts as the length 0. Nested calc, -webkit-calc,
// min, max and clamp work. clamp(150px, 10vw, 300px) at width 150 has 10vw = 15, raised to 150.
TEST(MediaQueryCalc, SpacingTypesAndFunctions) {
    CheckTable({
        {u"(width: calc(100px + 2em))", Screen(132), true},
        {u"(width: calc(100px+2em))", Screen(132), false},
        {u"not (width: calc(100px+2em))", Screen(132), false},
        {u"(width: calc(100px +2em))", Screen(132), false},
        {u"(width: calc(100px+ 2em))", Screen(132), false},
        {u"(width: calc( 100px  -  2em ))", Screen(68), true},
        {u"(width: calc(100px/**/+ 2em))", Screen(132), false},  // a comment is no space
        {u"(width: calc(2*50px))", Screen(100), true},
        {u"(width: calc(200px / 2))", Screen(100), true},
        {u"(width: calc(200px/2))", Screen(100), true},
        {u"(width: calc(200px / 0))", Screen(100), false},
        {u"(width: calc(200px / (1 - 1)))", Screen(100), false},
        {u"(width: calc(10px * 2px))", Screen(20), false},
        {u"(width: calc(10px / 2px))", Screen(5), false},
        {u"(width: calc(1px + 2))", Screen(3), false},
        {u"(width: calc((10px + 10px) * 2))", Screen(40), true},
        {u"(width: calc(10px + (2 * 5px)))", Screen(20), true},
        {u"(width: calc(calc(10px) * 3))", Screen(30), true},
        {u"(width: -webkit-calc(10px + 10px))", Screen(20), true},
        {u"(width: calc(10vw + 10px))", Screen(1000), false},
        {u"(width: calc(50vw + 50vw))", Screen(1000), true},
        {u"(width: calc(10px, 20px))", Screen(10), false},
        {u"(width: calc(10px) 5px)", Screen(10), false},
        {u"(width: calc(0))", Screen(0), true},  // a number that evaluates to 0
        {u"(width: calc(5 - 5))", Screen(0), true},
        {u"(width: calc(5))", Screen(5), false},
        {u"(width: calc(10%))", Screen(5), false},
        {u"(min-width: min(500px, 150vw))", Screen(500), true},
        {u"(min-width: min(500px, 150vw))", Screen(400), false},
        {u"(max-width: max(500px, 50vw))", Screen(500), true},
        {u"(max-width: max(500px, 50vw))", Screen(501), false},
        {u"(width: min(10px))", Screen(10), true},
        {u"(width: min(10px, 5))", Screen(5), false},
        {u"(width: min(10px,))", Screen(10), false},
        {u"(width: clamp(150px, 10vw, 300px))", Screen(150), true},
        {u"(width: calc(10 * clamp(10px, 10vw, 300px)))", Screen(3000), true},
        {u"(width: calc(20 * clamp(10px, 10vw, 200px)))", Screen(4000), true},
        {u"(width: clamp(150px, 10vw))", Screen(150), false},
        {u"(400px < width < calc(1000px - 1px))", Screen(998), true},
        {u"(width: foo(10px))", Screen(10), false},
    });
}

TEST(MediaQueryCalc, EvaluatesInDoublePrecisionAndClamps) {
    // The calc tree is evaluated in double precision: 1e38 times 1000 is 1e41 and does not
    // overflow midway. The result is then clamped to the single-precision maximum, 3.4028235e38.
    // Queries()[0] is the feature node, and Len is its calc tree.
    auto q = ParseMediaQuery(u"(width: calc(1e38px * 1000))");
    ASSERT_EQ(q->Queries().size(), 1u);
    const TMqNode* node = q->Queries()[0];
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->Kind, TMqNodeKind::nkFeature);
    ASSERT_NE(node->Len, nullptr);
    EXPECT_EQ(node->Len->Kind, TMqCalcKind::ckMul);
    EXPECT_DOUBLE_EQ(node->Len->Eval(Screen(1)), 3.4028235e38);
}

// A height of 0 or below falls back to 1123px, which also serves as the device height, and the
// device width falls back to W. So an 800 by 0 screen is portrait with a device ratio of 800/1123.
TEST(MediaQueryEnv, DefaultsOfZeroSizes) {
    CheckTable({
        {u"(min-height: 1000px)", Screen(800, 0), true},
        {u"(height: 1123px)", Screen(800, 0), true},
        {u"(height: 1123px)", Screen(800, -5), true},
        {u"(max-height: 1122px)", Screen(800, 0), false},
        {u"(device-height: 1123px)", Screen(800, 0), true},
        {u"(device-width: 800px)", Screen(800, 0), true},
        {u"(orientation: portrait)", Screen(800, 0), true},
        {u"(height)", Screen(800, 0), true},
        {u"(device-aspect-ratio: 800/1123)", Screen(800, 0), true},
    });
    // Explicit DW and DH replace those fallbacks for device-width and device-height.
    THtMediaEnv e = Screen(800, 600);
    e.DW = 1920;
    e.DH = 1080;
    auto q = ParseMediaQuery(u"(device-width: 1920px) and (device-height: 1080px)");
    EXPECT_TRUE(q->Matches(e));
}

// Wraps inner in levels pairs of parentheses: Nested(2, "x") is "((x))".
std::u16string Nested(int levels, std::u16string_view inner) {
    return std::u16string(levels - 1, u'(') + u"(" + std::u16string(inner) + u")" +
           std::u16string(levels - 1, u')');
}

// One hundred levels are accepted. At 101 the parser keeps no query at all, so even a preceding
// "screen" no longer matches.
TEST(MediaQueryLimits, HundredLevelsOfNesting) {
    const std::u16string hundred = Nested(100, u"color");
    const std::u16string hundredOne = Nested(101, u"color");
    CheckTable({
        {hundred, Screen(800), true},
        {hundredOne, Screen(800), false},
        {u"screen, " + hundredOne, Screen(800), false},  // nothing at all is kept
        {u"screen, " + hundred, Screen(800), true},
    });
    // Building directly shows the state behind that result: TooDeep is set and Queries() is empty,
    // yet EmptyList stays false, unlike an empty text that matches.
    TMqParser deep(hundredOne);
    THtMediaQuery q;
    deep.Build(q);
    EXPECT_TRUE(deep.TooDeep());
    EXPECT_TRUE(q.Queries().empty());
    EXPECT_FALSE(q.EmptyList());

    // Functions and brackets count as levels too.
    std::u16string calc = u"(width: ";
    // Each calc( counts as a level: the outer parenthesis plus 99 of them make 100. "(width: " is
    // 8 code units, so splicing in one more calc( after it gives 101 levels, which fails.
    for (int i = 0; i < 99; ++i)
        calc += u"calc(";
    calc += u"10px";
    calc += std::u16string(99, u')') + u")";
    CheckTable({{calc, Screen(10), true}, {u"(width: calc(" + calc.substr(8), Screen(10), false}});
}

// Width, height, device sizes, aspect ratio and orientation make UsesSize true, even inside "or"
// or "and". Color and resolution do not, even with calc. An unknown feature with a viewport unit
// does not count.
TEST(MediaQueryUsesSize, SizeFeaturesAndViewportUnits) {
    struct {
        std::u16string query;
        bool usesSize;
    } cases[] = {
        {u"screen", false},
        {u"(color)", false},
        {u"(min-resolution: 2dppx)", false},
        {u"(min-width: 1px)", true},
        {u"(max-device-height: 1px)", true},
        {u"(aspect-ratio: 1/1)", true},
        {u"(orientation: portrait)", true},
        {u"(color) or (height > 10px)", true},
        {u"(min-color: 1) and (width)", true},
        {u"(min-resolution: calc(1dppx))", false},
        {u"(min-color: 1), (foo: 10vw)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMediaQuery(c.query)->UsesSize(), c.usesSize) << Narrow(c.query);
}

// Token texts are views into the parser; the copies outlive it.
struct OwnedTok {
    TTokKind Kind;
    // Going by the tokenizer tests, L holds the lower-cased text and U the lower-cased unit of a
    // dimension.
    std::u16string L, U;
    double N;
    bool IsInt;
    std::int32_t Pos;
};

// Runs only the tokenizer stage of TMqParser, copying each token before the parser goes out of
// scope.
std::vector<OwnedTok> Tokens(std::u16string_view text) {
    TMqParser parser(text);
    std::vector<OwnedTok> out;
    for (const TMqTok& t : parser.Tokens())
        out.push_back({t.Kind, std::u16string(t.L), std::u16string(t.U), t.N, t.IsInt, t.Pos});
    return out;
}

TEST(MediaQueryTokenizer, NamesEscapesAndNumbers) {
    // Identifier and at-keyword text in L is lower-cased with escapes decoded, so "@MEDIA" gives
    // "media". An unquoted url(...) is one string token, while url( followed by a quoted string is
    // a function named url. "<!--" and "-->" are delimiters. White-space tokens sit between the
    // others, which is why the escaped identifier is t[4].
    auto t = Tokens(u"@MEDIA Screen \\41 bc\\\"d 10PX 5% #x url( a.png ) url(\"q\") f( <!-- -->");
    std::vector<TTokKind> kinds;
    for (const auto& tok : t)
        if (tok.Kind != TTokKind::tkWs) kinds.push_back(tok.Kind);
    const std::vector<TTokKind> expected = {
        TTokKind::tkAt,   TTokKind::tkIdent, TTokKind::tkIdent, TTokKind::tkDim, TTokKind::tkPct,
        TTokKind::tkHash, TTokKind::tkStr,   TTokKind::tkFunc,  TTokKind::tkStr, TTokKind::tkRPar,
        TTokKind::tkFunc, TTokKind::tkDelim, TTokKind::tkDelim};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(t[0].L, u"media");
    EXPECT_EQ(t[0].Pos, 1);
    EXPECT_EQ(t[2].L, u"screen");
    EXPECT_EQ(t[4].L, u"abc\"d");  // escaped A lower-cased; the space after the hex ends it
    EXPECT_EQ(t[6].U, u"px");
    EXPECT_EQ(t[6].N, 10);
    EXPECT_EQ(t[14].L, u"url");
    EXPECT_EQ(t[t.size() - 3].L, u"<!--");
    EXPECT_EQ(t.back().L, u"-->");

    // These all become U+FFFD: a null escape, one above U+10FFFF, a surrogate, a backslash at the
    // end, and a raw NUL. A non-hex escape keeps its character. One space after hex digits is
    // consumed, and at most six hex digits are read.
    struct {
        std::u16string text;
        std::u16string name;
    } escapes[] = {
        {u"\\0", u"\uFFFD"},
        {u"\\110000", u"\uFFFD"},
        {u"\\D800", u"\uFFFD"},
        {u"\\1F600", u"\U0001F600"},
        {u"a\\", u"a\uFFFD"},
        {u"a\\g", u"ag"},
        {u"\\31 23", u"123"},
        {u"\\000031x", u"1x"},
        {std::u16string(u"a\0b", 3), u"a\uFFFDb"},
        {u"\u00C9T\u00C9", u"\u00C9t\u00C9"},  // only ASCII letters are lower-cased
    };
    for (const auto& e : escapes) {
        auto toks = Tokens(e.text);
        ASSERT_EQ(toks.size(), 1u) << Narrow(e.text);
        EXPECT_EQ(toks[0].Kind, TTokKind::tkIdent) << Narrow(e.text);
        EXPECT_EQ(toks[0].L, e.name) << Narrow(e.text);
    }
    // A backslash before a line break is not an escape, so it stands alone as a delimiter.
    auto lone = Tokens(u"\\\nx");
    ASSERT_GE(lone.size(), 1u);
    EXPECT_EQ(lone[0].Kind, TTokKind::tkDelim);
    EXPECT_EQ(lone[0].L, u"\\");
}

// IsInt is set only when the text has neither a decimal point nor an exponent. 1e60 and 1e-80
// survive, while 1e61 clamps to the single-precision maximum and 1e-81 becomes 0. Larger values
// are compared within EXPECT_DOUBLE_EQ's four-ulp tolerance.
TEST(MediaQueryTokenizer, NumberLimitsAndIntegerFlag) {
    struct {
        std::u16string text;
        double value;
        bool isInt;
    } cases[] = {
        {u"5", 5, true},
        {u"-5", -5, true},
        {u"+.5", 0.5, false},
        {u"5.0", 5, false},
        {u"5e0", 5, false},
        {u"1E3", 1000, false},
        {u"1e+2", 100, false},
        {u"25e-1", 2.5, false},
        {u"0.000", 0, false},
        {u"1234567890123456789", 1234567890123456780.0, true},
        {u"0.1234567890123456789", 0.123456789012345678, false},
        {u"1e60", 1e60, false},
        {u"1e61", 3.4028235e38, false},
        {u"-1e61", -3.4028235e38, false},
        {u"1e-80", 1e-80, false},
        {u"1e-81", 0, false},
        {u"0e99999", 0, false},
        {u"1e99999999999", 3.4028235e38, false},
    };
    for (const auto& c : cases) {
        auto toks = Tokens(c.text);
        ASSERT_EQ(toks.size(), 1u) << Narrow(c.text);
        EXPECT_EQ(toks[0].Kind, TTokKind::tkNum) << Narrow(c.text);
        EXPECT_DOUBLE_EQ(toks[0].N, c.value) << Narrow(c.text);
        EXPECT_EQ(toks[0].IsInt, c.isInt) << Narrow(c.text);
    }
    // An exponent may be followed by a unit, and U holds that unit lower-cased. In "1em" the "e"
    // has no digit after it, so it starts the unit instead.
    auto dim = Tokens(u"1e3EM");
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_EQ(dim[0].Kind, TTokKind::tkDim);
    EXPECT_EQ(dim[0].N, 1000);
    EXPECT_EQ(dim[0].U, u"em");
    auto unitE = Tokens(u"1em");
    EXPECT_EQ(unitE[0].N, 1);
    EXPECT_EQ(unitE[0].U, u"em");
}

// A string with no closing quote ends at the end of text and stays a string, and an escaped line
// break continues it. Leading and trailing spaces are allowed inside an unquoted url, and so is a
// hex escape. A space inside the body, a quote, "(", a control character or an escaped line break
// makes it a bad token.
TEST(MediaQueryTokenizer, StringsUrlsAndLineBreaks) {
    struct {
        std::u16string text;
        TTokKind kind;
    } cases[] = {
        {u"'abc'", TTokKind::tkStr},          {u"'abc", TTokKind::tkStr},
        {u"'a\\\nb'", TTokKind::tkStr},       {u"url(a.png)", TTokKind::tkStr},
        {u"url(  a.png  )", TTokKind::tkStr}, {u"URL(a.png", TTokKind::tkStr},
        {u"url(a b)", TTokKind::tkBad},       {u"url(a'b)", TTokKind::tkBad},
        {u"url(a(b)", TTokKind::tkBad},       {u"url(a\x01)", TTokKind::tkBad},
        {u"url(a\\\n)", TTokKind::tkBad},     {u"url(a\\29)", TTokKind::tkStr},
    };
    for (const auto& c : cases) {
        auto toks = Tokens(c.text);
        ASSERT_EQ(toks.size(), 1u) << Narrow(c.text);
        EXPECT_EQ(toks[0].Kind, c.kind) << Narrow(c.text);
    }
    // A raw line break ends the string as a bad token. The CR LF pair becomes one white-space
    // token, and the next token starts at index 4.
    auto bad = Tokens(u"'a\r\nb'");
    ASSERT_GE(bad.size(), 2u);
    EXPECT_EQ(bad[0].Kind, TTokKind::tkBad);
    EXPECT_EQ(bad[1].Kind, TTokKind::tkWs);  // CR LF became one line feed, left for the next token
    EXPECT_EQ(bad[2].Pos, 4);
}

// Feature names may contain escapes and any case. A comment may stand between the colon and the
// value, and CR LF or a form feed count as white space there.
TEST(MediaQueryTokenizer, EscapedFeatureNamesAndComments) {
    CheckTable({
        {u"(\\77 idth: 100px)", Screen(100), true},
        {u"(w\\idth: 100px)", Screen(100), true},
        {u"(WIDTH: 100PX)", Screen(100), true},
        {u"(min-width:/* c */100px)", Screen(100), true},
        {u"(min-width: 1e2px)", Screen(100), true},
        {u"(width: +.1e3px)", Screen(100), true},
        {u"(width:\r\n100px)", Screen(100), true},
        {u"(width:\f100px)", Screen(100), true},
    });
}

}  // namespace
}  // namespace tolvrek
