/*
 * Exercises the container-query parser and evaluator through ParseContainerPrelude,
 * EvalContainerCondition, EvalCQValue and TokenizeContainerQuery. A prelude is parsed once into
 * one THtCQCondition per comma-separated part. Each condition carries a name, the Valid,
 * HasUnknown and HasStyle flags, the axes it reads and a Root node tree. Conditions are then
 * evaluated against a TCQContext that holds the container's inline and block sizes, the viewport
 * and the font sizes. Style queries reach the caller through a callback plus an opaque container
 * pointer. Most cases run through table helpers that print the failing prelude in ASCII.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "style/container_query.h"

namespace tolvrek {
namespace {

// Converts UTF-16 text to a printable std::string, used only in failure messages; each code unit
// outside ASCII becomes '?', so "É" prints as "?".
std::string Narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Fixes the viewport at 1000 by 500, so viewport units in these tests resolve against those
// numbers: 10vw is 100px and 10vh is 50px. EmSize and RemSize keep whatever defaults TCQContext
// gives them.
TCQContext Box(double inlineSize, double blockSize = 0) {
    TCQContext c;
    c.InlineSize = inlineSize;
    c.BlockSize = blockSize;
    c.ViewportWidth = 1000;
    c.ViewportHeight = 500;
    return c;
}

// Evaluates the first condition; a nil prelude counts as "does not hold".
bool Holds(std::u16string_view prelude, const TCQContext& ctx) {
    auto p = ParseContainerPrelude(prelude);
    if (p == nullptr) return false;
    // Only the first comma-separated condition is evaluated. Callback and container are both null,
    // so a style() query cannot hold here.
    return EvalContainerCondition(p->Conditions[0].get(), ctx, nullptr, nullptr);
}

// One truth-table row: the prelude, the container context, and whether the first condition should
// hold.
struct Case {
    std::u16string prelude;
    TCQContext ctx;
    bool expected;
};

// Uses EXPECT rather than ASSERT so every failing row is reported, each with its prelude and both
// sizes.
void CheckTable(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(Holds(c.prelude, c.ctx), c.expected)
            << "prelude \"" << Narrow(c.prelude) << "\" inline=" << c.ctx.InlineSize
            << " block=" << c.ctx.BlockSize;
}

// Checks that the whole prelude is rejected (nullptr), not merely that one condition fails.
void CheckNil(std::initializer_list<std::u16string_view> preludes) {
    for (std::u16string_view text : preludes)
        EXPECT_EQ(ParseContainerPrelude(text), nullptr) << Narrow(text);
}

// The name keeps its case and the prelude keeps its full text. With min-width 400, a width of 400
// holds and 399 does not. A name with no condition has a null Root and holds at any size, even 0.
TEST(ContainerPrelude, NamesAndForbiddenNames) {
    auto p = ParseContainerPrelude(u"Sidebar (min-width: 400px)");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Conditions.size(), 1u);
    EXPECT_EQ(p->Conditions[0]->Name, u"Sidebar");
    EXPECT_TRUE(p->Conditions[0]->Valid);
    EXPECT_EQ(p->Text, u"Sidebar (min-width: 400px)");
    EXPECT_TRUE(EvalContainerCondition(p->Conditions[0].get(), Box(400), nullptr, nullptr));
    EXPECT_FALSE(EvalContainerCondition(p->Conditions[0].get(), Box(399), nullptr, nullptr));

    auto nameOnly = ParseContainerPrelude(u"card");
    ASSERT_NE(nameOnly, nullptr);
    EXPECT_EQ(nameOnly->Conditions[0]->Name, u"card");
    EXPECT_EQ(nameOnly->Conditions[0]->Root, nullptr);
    EXPECT_TRUE(EvalContainerCondition(nameOnly->Conditions[0].get(), Box(0), nullptr, nullptr));

    auto unnamed = ParseContainerPrelude(u"not (width > 0)");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->Conditions[0]->Name, u"");

    // Reserved words in any case (none, and, or, the CSS-wide keywords, default) reject the
    // prelude when used as a name, and so does a two-word name.
    CheckNil({u"none (width > 0)", u"NONE (width > 0)", u"and (width > 0)", u"or (width > 0)",
              u"initial (width > 0)", u"Inherit", u"unset (width > 0)", u"default (width > 0)",
              u"revert (width > 0)", u"revert-layer (width > 0)", u"a b (width > 0)"});
}

TEST(ContainerPrelude, OneMalformedConditionMakesTheWholePreludeNil) {
    // Each of these makes the whole prelude nil, even when another comma-separated condition is
    // well formed. The cases are empty text, trailing commas, unbalanced parentheses, missing
    // operands, and "and" mixed with "or" without grouping. So are "not" joined to "and", and a
    // comparison with no parentheses around it.
    CheckNil({u"", u"  ", u",", u"(width > 0),", u"(width > 0), (width > ", u"(width > 0), (",
              u"(width > 0))", u"(width > 0) and", u"(width > 0) (height > 0)",
              u"(width > 0) and (height > 0) or (width)", u"not (width > 0) and (height > 0)",
              u"(width > 0) and not (height > 0)", u"a, none", u"width > 0"});
    auto two = ParseContainerPrelude(u"a (width > 0), b (height > 0)");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->Conditions.size(), 2u);
    EXPECT_EQ(two->Conditions[1]->Name, u"b");
    // Commas inside parentheses do not split.
    EXPECT_NE(ParseContainerPrelude(u"(width > 0) or style(--a: x, y)"), nullptr);
}

TEST(ContainerPrelude, UnknownPartsMakeAConditionFalse) {
    // Each prelude here has a single condition that holds only unknown parts: cqw or % units,
    // unknown features, empty parentheses, style() on a non-custom property, or prefixed
    // orientation. Such a prelude is rejected outright.
    CheckNil({u"(width > 10cqw)", u"(foo)", u"foo(bar)", u"()", u"(width > 10%)",
              u"style(color: red)", u"(min-orientation: landscape)", u"x (width > 10cqw)"});
    // With a second condition present, the unknown one is kept as Valid with HasUnknown set and
    // evaluates false. Its sibling evaluates normally, so "(width > 0)" holds at 800px.
    auto mixed = ParseContainerPrelude(u"(width > 10cqw), (width > 0)");
    ASSERT_NE(mixed, nullptr);
    EXPECT_TRUE(mixed->Conditions[0]->Valid);
    EXPECT_TRUE(mixed->Conditions[0]->HasUnknown);
    EXPECT_FALSE(mixed->Conditions[1]->HasUnknown);
    EXPECT_FALSE(EvalContainerCondition(mixed->Conditions[0].get(), Box(800), nullptr, nullptr));
    EXPECT_TRUE(EvalContainerCondition(mixed->Conditions[1].get(), Box(800), nullptr, nullptr));
    // Unknown inside "or" still spoils the condition as a whole.
    auto orUnknown = ParseContainerPrelude(u"(foo) or (width > 0), (width > 0)");
    ASSERT_NE(orUnknown, nullptr);
    EXPECT_FALSE(
        EvalContainerCondition(orUnknown->Conditions[0].get(), Box(800), nullptr, nullptr));
    // A null condition pointer evaluates false.
    EXPECT_FALSE(EvalContainerCondition(nullptr, Box(800), nullptr, nullptr));
}

// In a two-sided range both operators must point the same way, so "400px < width >= 700px" fails,
// and "=" is not accepted inside one. The min- and max- prefixes take only the colon form, and a
// bare "(min-width)" is false. A bare "(width)" holds only for a nonzero size. Worked: "(400px <
// width <= 700px)" holds at 500 and 700 but not at 400 or 701.
TEST(ContainerSize, RangeSyntaxAndPrefixes) {
    CheckTable({
        {u"(400px < width <= 700px)", Box(700), true},
        {u"(400px < width <= 700px)", Box(400), false},
        {u"(400px < width <= 700px)", Box(500), true},
        {u"(400px < width <= 700px)", Box(701), false},
        {u"(700px > width >= 400px)", Box(400), true},
        {u"(700px >= width > 400px)", Box(700), true},
        {u"(400px < width >= 700px)", Box(800), false},
        {u"(400px < width = 500px)", Box(500), false},
        {u"(400px = width)", Box(400), true},
        {u"(width = 400px)", Box(400), true},
        {u"(width > 400px)", Box(400), false},
        {u"(width >= 400px)", Box(400), true},
        {u"(400px > width)", Box(399), true},
        {u"(width: 400px)", Box(400), true},
        {u"(min-width: 400px)", Box(399), false},
        {u"(max-width: 400px)", Box(400), true},
        {u"(max-width: 400px)", Box(401), false},
        {u"(MIN-WIDTH: 400PX)", Box(400), true},
        {u"(min-width > 10px)", Box(400), false},
        {u"(10px < min-width)", Box(400), false},
        {u"(min-width)", Box(400), false},
        {u"(width)", Box(1), true},
        {u"(width)", Box(0), false},
        {u"(inline-size > 399px)", Box(400), true},
        {u"(height > 10px)", Box(400, 11), true},
        {u"(block-size < 10px)", Box(400, 11), false},
        {u"(width > 400px) and (height > 100px)", Box(500, 200), true},
        {u"(width > 400px) and (height > 100px)", Box(500, 50), false},
        {u"(width > 400px) or (height > 100px)", Box(300, 200), true},
        {u"not (width > 400px)", Box(300), true},
        {u"((width > 400px) or (height > 100px)) and (width < 1000px)", Box(300, 200), true},
        {u"(width > 0) and (height > 0) and (width < 1px)", Box(300, 200), false},
    });
}

TEST(ContainerSize, LengthUnits) {
    // Worked: with EmSize 20, 40em is 800px, so Box(800) passes ">=" but not ">". With RemSize 10,
    // 2rem is 20px. The 32px box shows that with default font sizes 4ch and 4ex each come to 32px.
    TCQContext em = Box(800);
    em.EmSize = 20;
    TCQContext rem = Box(20);
    rem.RemSize = 10;
    TCQContext small = Box(32);
    // Physical units use 96px per inch: 1in, 2.54cm, 72pt and 6pc all equal 96px, and 96px lies
    // between 25.3mm and 25.5mm and between 101q and 102q. Viewport units use the 1000 by 500
    // viewport and accept the s, d and l prefixes. A bare 0 counts as a length but a bare 5 does
    // not. cqw, % and unknown units never hold.
    CheckTable({
        {u"(width >= 40em)", em, true},
        {u"(width > 40em)", em, false},
        {u"(width = 2rem)", rem, true},
        {u"(width = 4ch)", small, true},
        {u"(width = 4ex)", small, true},
        {u"(width = 10vw)", Box(100), true},
        {u"(width = 10vi)", Box(100), true},
        {u"(width = 10vh)", Box(50), true},
        {u"(height = 10vb)", Box(0, 50), true},
        {u"(width = 10vmin)", Box(50), true},
        {u"(width = 10vmax)", Box(100), true},
        {u"(width = 10svmax)", Box(100), true},
        {u"(width = 10dvi)", Box(100), true},
        {u"(width = 10lvb)", Box(50), true},
        {u"(width = 1in)", Box(96), true},
        {u"(width = 2.54cm)", Box(96), true},
        {u"(width > 25.3mm) and (width < 25.5mm)", Box(96), true},
        {u"(width > 101q) and (width < 102q)", Box(96), true},
        {u"(width = 72pt)", Box(96), true},
        {u"(width = 6pc)", Box(96), true},
        {u"(width = 0)", Box(0), true},
        {u"(width = 5)", Box(5), false},
        {u"(width > 10cqw)", Box(5000), false},
        {u"(width > 10%)", Box(5000), false},
        {u"(width > 10xx)", Box(5000), false},
    });
}

TEST(ContainerSize, CalcSpacingAndPostfixForm) {
    // Worked: 10px + 5vw is 10 + 50 = 60px, so width 61 holds and Box(60) does not.
    TCQContext ctx = Box(61);  // viewport width 1000
    // "+" needs white space on both sides, but comments between the operands count as white space;
    // "*" and "/" need none. These fail: multiplying or dividing two lengths, dividing by zero, a
    // unitless result, and adding a number to a length. Nested calc() and inner parentheses are
    // allowed. Text after a closed calc() is rejected.
    CheckTable({
        {u"(inline-size > calc(10px + 5vw))", ctx, true},
        {u"(inline-size > calc(10px + 5vw))", Box(60), false},
        {u"(inline-size > calc(10px+5vw))", ctx, false},
        {u"(inline-size > calc(10px +5vw))", ctx, false},
        {u"(inline-size > calc(10px/**/+/**/5vw))", ctx, true},  // comments are white space here
        {u"(width = calc(2 * 10px))", Box(20), true},
        {u"(width = calc(10px*2))", Box(20), true},
        {u"(width = calc(10px / 4))", Box(2.5), true},
        {u"(width = calc(10px * 2px))", Box(20), false},
        {u"(width = calc(10px / 2px))", Box(5), false},
        {u"(width = calc(10px / 0))", Box(0), false},
        {u"(width = calc(5))", Box(5), false},
        {u"(width = calc(5 + 5px))", Box(10), false},
        {u"(width = calc((10px + 5px) * 2))", Box(30), true},
        {u"(width = calc(calc(10px) + 1em))", Box(26), true},
        {u"(width = calc(100px - 2 * (10px + 5px)))", Box(70), true},
        {u"(width = calc(10px) + 1px)", Box(11), false},
        {u"(calc(10px + 10px) < width)", Box(21), true},
    });

    // The calc body is stored in postfix order. For "10px + 5vw * 2" the items are 10px, 5vw, 2,
    // "*", "+". Op 0 marks an operand, and UnitName is empty for a plain number.
    auto p = ParseContainerPrelude(u"(width > calc(10px + 5vw * 2))");
    ASSERT_NE(p, nullptr);
    const THtCQNode* node = p->Conditions[0]->Root.get();
    ASSERT_EQ(node->Kind, THtCQKind::cqkSize);
    const auto& items = node->Vals[0].Calc;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].Op, 0);
    EXPECT_EQ(items[0].UnitName, u"px");
    EXPECT_EQ(items[1].UnitName, u"vw");
    EXPECT_EQ(items[2].Num, 2);
    EXPECT_EQ(items[2].UnitName, u"");
    EXPECT_EQ(items[3].Op, u'*');
    EXPECT_EQ(items[4].Op, u'+');
}

// Every operand is pushed before any operator, so the stack reaches its full depth. 131 operands
// of 1px sum to 131, while 132 operands make EvalCQValue return false.
TEST(ContainerSize, PostfixStackHoldsAtMost131Operands) {
    auto chain = [](int operands) {
        THtCQValue v;
        for (int i = 0; i < operands; ++i)
            v.Calc.push_back({0, 1, u"px"});
        for (int i = 1; i < operands; ++i)
            v.Calc.push_back({u'+', 0, u""});
        return v;
    };
    double px = 0;
    EXPECT_TRUE(EvalCQValue(chain(131), Box(0), px));
    EXPECT_EQ(px, 131);
    EXPECT_FALSE(EvalCQValue(chain(132), Box(0), px));

    THtCQValue big;
    // Results beyond range are clamped to 1e290 in magnitude instead of becoming infinite: 1e200
    // times 1e200 gives 1e290, and -1e200 divided by 1e-200 gives -1e290.
    big.Calc = {{0, 1e200, u""}, {0, 1e200, u""}, {u'*', 0, u""}};
    ASSERT_TRUE(EvalCQValue(big, Box(0), px));
    EXPECT_EQ(px, 1e290);
    big.Calc = {{0, -1e200, u""}, {0, 1e-200, u""}, {u'/', 0, u""}};
    ASSERT_TRUE(EvalCQValue(big, Box(0), px));
    EXPECT_EQ(px, -1e290);
    // Evaluation fails when an operator lacks operands or when operands are left over at the end.
    big.Calc = {{0, 1, u""}, {u'+', 0, u""}};
    EXPECT_FALSE(EvalCQValue(big, Box(0), px));
    big.Calc = {{0, 1, u""}, {0, 1, u""}};
    EXPECT_FALSE(EvalCQValue(big, Box(0), px));
}

// Orientation is portrait unless the inline size exceeds the block size, so a square box is
// portrait, and a bare (orientation) holds even for a 0 by 0 box. aspect-ratio is inline over
// block, so 800/600 is equal to 4/3 and lies between 1/1 and 2/1. A zero block size makes a bare
// (aspect-ratio) false. A ratio with a zero denominator, a negative term or a unit does not hold.
TEST(ContainerSize, OrientationAndAspectRatio) {
    CheckTable({
        {u"(orientation: landscape)", Box(800, 600), true},
        {u"(orientation: portrait)", Box(800, 600), false},
        {u"(orientation: portrait)", Box(600, 600), true},
        {u"(orientation: landscape)", Box(600, 600), false},
        {u"(orientation: PORTRAIT)", Box(600, 800), true},
        {u"(orientation)", Box(0, 0), true},
        {u"(min-orientation: landscape)", Box(800, 600), false},
        {u"(orientation > portrait)", Box(800, 600), false},
        {u"(orientation: square)", Box(800, 600), false},
        {u"(aspect-ratio > 1/1)", Box(800, 600), true},
        {u"(aspect-ratio: 4/3)", Box(800, 600), true},
        {u"(aspect-ratio: 4 / 3)", Box(800, 600), true},
        {u"(min-aspect-ratio: 2)", Box(800, 600), false},
        {u"(1/1 < aspect-ratio < 2/1)", Box(800, 600), true},
        {u"(aspect-ratio: 1/0)", Box(800, 600), false},
        {u"(aspect-ratio: -1/2)", Box(800, 600), false},
        {u"(aspect-ratio: 4px/3)", Box(800, 600), false},
        {u"(aspect-ratio)", Box(800, 600), true},
        {u"(aspect-ratio)", Box(800, 0), false},
    });
    // Standing alone, an infinite ratio or a range on orientation rejects the whole prelude.
    CheckNil({u"(aspect-ratio: 1/0)", u"(orientation > portrait)"});

    // Axes records which container dimensions a condition reads. width and inline-size read the
    // inline axis, height and block-size the block axis, aspect-ratio and orientation read both,
    // and a style query reads neither.
    struct {
        std::u16string prelude;
        THtCQAxes axes;
    } axes[] = {
        {u"(width > 0)", {THtCQAxis::cqaInline}},
        {u"(inline-size > 0)", {THtCQAxis::cqaInline}},
        {u"(height > 0)", {THtCQAxis::cqaBlock}},
        {u"(block-size > 0)", {THtCQAxis::cqaBlock}},
        {u"(aspect-ratio > 1)", {THtCQAxis::cqaInline, THtCQAxis::cqaBlock}},
        {u"(orientation: portrait)", {THtCQAxis::cqaInline, THtCQAxis::cqaBlock}},
        {u"(width > 0) or (height > 0)", {THtCQAxis::cqaInline, THtCQAxis::cqaBlock}},
        {u"style(--a)", {}},
    };
    for (const auto& a : axes) {
        auto p = ParseContainerPrelude(a.prelude);
        ASSERT_NE(p, nullptr) << Narrow(a.prelude);
        EXPECT_TRUE(p->Conditions[0]->Axes == a.axes) << Narrow(a.prelude);
    }
}

// Records the arguments of the last ProbeTest call and how many calls were made; answer is what
// the callback returns.
struct StyleProbe {
    std::u16string name;
    std::u16string value;
    bool hasValue = false;
    int calls = 0;
    bool answer = true;
};

// Has the callback shape EvalContainerCondition expects. The container argument is the probe
// itself, so const is cast away to record the call.
bool ProbeTest(const void* container, std::u16string_view name, std::u16string_view value,
               bool hasValue) {
    auto* probe = static_cast<StyleProbe*>(const_cast<void*>(container));
    probe->name = name;
    probe->value = value;
    probe->hasValue = hasValue;
    ++probe->calls;
    return probe->answer;
}

// Expected names drop the leading "--" and are lower-cased. Values lose outer white space but keep
// inner runs, so "--Theme :  dark  blue \t" reports theme and "dark  blue". Without a colon the
// value is empty and hasValue is false.
TEST(ContainerStyle, QueriesWithAndWithoutValues) {
    struct {
        std::u16string prelude;
        std::u16string name;
        std::u16string value;
        bool hasValue;
    } cases[] = {
        {u"style(--theme: dark)", u"theme", u"dark", true},
        {u"style(--x)", u"x", u"", false},
        {u"style( --Theme :  dark  blue \t)", u"theme", u"dark  blue", true},
        {u"card style(--gap: calc(1px + 2px))", u"gap", u"calc(1px + 2px)", true},
        {u"STYLE(--a:b)", u"a", u"b", true},
    };
    for (const auto& c : cases) {
        auto p = ParseContainerPrelude(c.prelude);
        ASSERT_NE(p, nullptr) << Narrow(c.prelude);
        const THtCQCondition* cond = p->Conditions[0].get();
        EXPECT_TRUE(cond->HasStyle);
        StyleProbe probe;
        EXPECT_TRUE(EvalContainerCondition(cond, Box(0), ProbeTest, &probe));
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(probe.name, c.name) << Narrow(c.prelude);
        EXPECT_EQ(probe.value, c.value) << Narrow(c.prelude);
        EXPECT_EQ(probe.hasValue, c.hasValue) << Narrow(c.prelude);
        // The condition follows the callback's answer, and with no callback a style query never
        // holds.
        probe.answer = false;
        EXPECT_FALSE(EvalContainerCondition(cond, Box(0), ProbeTest, &probe));
        EXPECT_FALSE(EvalContainerCondition(cond, Box(0), nullptr, nullptr));
    }
    // "not" followed by "and" is rejected here just as for size conditions.
    auto negated = ParseContainerPrelude(u"not style(--x: 1) and (width > 0)");
    EXPECT_EQ(negated, nullptr);
    // A style query joined to a size test needs both to hold. The probe answers true, so width 11
    // holds and 10 does not.
    auto combined = ParseContainerPrelude(u"style(--x: 1) and (width > 10px)");
    ASSERT_NE(combined, nullptr);
    StyleProbe probe;
    EXPECT_TRUE(EvalContainerCondition(combined->Conditions[0].get(), Box(11), ProbeTest, &probe));
    EXPECT_FALSE(EvalContainerCondition(combined->Conditions[0].get(), Box(10), ProbeTest, &probe));
    // These are rejected: a non-custom property, an empty name after "--", a colon with no value,
    // a value with no colon, and empty parentheses.
    CheckNil({u"style(color: red)", u"style(--)", u"style(--x:)", u"style(--x red)", u"style()",
              u"style(-x: 1)"});
}

// Wraps inner in levels pairs of parentheses: Nested(3, "x") is "(((x)))".
std::u16string Nested(int levels, std::u16string_view inner) {
    return std::u16string(levels - 1, u'(') + u"(" + std::u16string(inner) + u")" +
           std::u16string(levels - 1, u')');
}

// Sixty-four levels parse and evaluate, and sixty-five reject a lone prelude. Next to another
// condition, the too-deep one is kept with HasUnknown set and evaluates false.
TEST(ContainerLimits, SixtyFourLevelsOfNesting) {
    EXPECT_TRUE(Holds(Nested(64, u"width > 10px"), Box(11)));
    EXPECT_EQ(ParseContainerPrelude(Nested(65, u"width > 10px")), nullptr);
    auto p = ParseContainerPrelude(u"(width > 0), " + Nested(65, u"width > 10px"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->Conditions[1]->HasUnknown);
    EXPECT_FALSE(EvalContainerCondition(p->Conditions[1].get(), Box(11), nullptr, nullptr));

    // calc() parentheses count on top of the query's own.
    std::u16string calc = u"(width = calc(";
    // The query parenthesis, the one opened by calc(, and 62 more make 64 levels, which still
    // parse. The prefix before the extra parentheses is 14 code units long.
    for (int i = 0; i < 62; ++i)
        calc += u"(";
    calc += u"10px" + std::u16string(62, u')') + u"))";
    EXPECT_TRUE(Holds(calc, Box(10)));
    // Everything after that 14-unit prefix, wrapped in one more pair of parentheses, gives 65
    // levels and is rejected.
    std::u16string deeper = u"(width = calc((" + calc.substr(14);
    deeper += u")";
    EXPECT_EQ(ParseContainerPrelude(deeper), nullptr);
}

TEST(ContainerEval, SizesSnapToOneSixtyFourthPixel) {
    CheckTable({
        {u"(width <= 400px)", Box(400.004), true},
        {u"(width = 400px)", Box(400.004), true},
        {u"(width <= 400px)", Box(400.01), false},
        {u"(width = 400px)", Box(400 + 1.0 / 128), true},        // half, to even
        {u"(width = 400.03125px)", Box(400 + 3.0 / 128), true},  // half, to even
        {u"(height = 400px)", Box(0, 399.995), true},
        {u"(width)", Box(std::numeric_limits<double>::quiet_NaN()), false},
        {u"(width = 0)", Box(std::numeric_limits<double>::quiet_NaN()), true},
        {u"(width = 1e15px)", Box(1e20), true},
        {u"(width = -1e15px)", Box(-std::numeric_limits<double>::infinity()), true},
    });
}

TEST(ContainerTokenizer, KindsPositionsAndNumbers) {
    // P0 is a token's first index and P1 its last: "a-b(" spans 0 to 3 and "<=" spans 7 to 8. A
    // function token's Text is the name without "(". A comment becomes a white-space token. A
    // string with an escaped quote stays one tkStr. A lone "*" or "-" is a tkDelim.
    auto t =
        TokenizeContainerQuery(u"a-b(x) <= 10PX/*c*/'s\\'t' >= --v \\(y 5% < > = : , / .5 * -");
    std::vector<TCQTokKind> kinds;
    for (const auto& tok : t)
        kinds.push_back(tok.Kind);
    const std::vector<TCQTokKind> expected = {
        TCQTokKind::tkFunc,  TCQTokKind::tkIdent, TCQTokKind::tkClose, TCQTokKind::tkWs,
        TCQTokKind::tkLe,    TCQTokKind::tkWs,    TCQTokKind::tkDim,   TCQTokKind::tkWs,
        TCQTokKind::tkStr,   TCQTokKind::tkWs,    TCQTokKind::tkGe,    TCQTokKind::tkWs,
        TCQTokKind::tkIdent, TCQTokKind::tkWs,    TCQTokKind::tkIdent, TCQTokKind::tkWs,
        TCQTokKind::tkPct,   TCQTokKind::tkWs,    TCQTokKind::tkLt,    TCQTokKind::tkWs,
        TCQTokKind::tkGt,    TCQTokKind::tkWs,    TCQTokKind::tkEq,    TCQTokKind::tkWs,
        TCQTokKind::tkColon, TCQTokKind::tkWs,    TCQTokKind::tkComma, TCQTokKind::tkWs,
        TCQTokKind::tkSlash, TCQTokKind::tkWs,    TCQTokKind::tkNum,   TCQTokKind::tkWs,
        TCQTokKind::tkDelim, TCQTokKind::tkWs,    TCQTokKind::tkDelim};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(t[0].Text, u"a-b");
    EXPECT_EQ(t[0].P0, 0);
    EXPECT_EQ(t[0].P1, 3);
    EXPECT_EQ(t[4].P0, 7);
    EXPECT_EQ(t[4].P1, 8);
    EXPECT_EQ(t[6].Text, u"PX");  // units keep their case in tokens
    EXPECT_EQ(t[6].Num, 10);
    EXPECT_EQ(t[7].P0, 14);  // the comment is white space
    EXPECT_EQ(t[7].P1, 18);
    EXPECT_EQ(t[12].Text, u"--v");
    EXPECT_EQ(t[14].Text, u"\\(y");  // escapes are kept as written
    EXPECT_EQ(t[30].Num, 0.5);
    EXPECT_EQ(t[32].Text, u"*");

    // Magnitudes are clamped to 1e290, tiny values become 0, and a zero mantissa stays 0 whatever
    // the exponent. The 20-digit integer is compared within EXPECT_DOUBLE_EQ's four-ulp tolerance.
    struct {
        std::u16string text;
        double value;
    } numbers[] = {
        {u"1e3", 1000},      {u"-2.5E-1", -0.25},
        {u"+7", 7},          {u"1e300", 1e290},
        {u"-1e999", -1e290}, {u"1e-999", 0},
        {u"0e999999", 0},    {u"12345678901234567890", 1.2345678901234567e19},
    };
    for (const auto& n : numbers) {
        auto toks = TokenizeContainerQuery(n.text);
        ASSERT_EQ(toks.size(), 1u) << Narrow(n.text);
        EXPECT_EQ(toks[0].Kind, TCQTokKind::tkNum) << Narrow(n.text);
        EXPECT_DOUBLE_EQ(toks[0].Num, n.value) << Narrow(n.text);
    }
    // "e" begins an exponent only when a digit follows; otherwise "em" and "e-x" become the unit
    // of a dimension.
    auto e = TokenizeContainerQuery(u"1em 1e-x");
    EXPECT_EQ(e[0].Kind, TCQTokKind::tkDim);
    EXPECT_EQ(e[0].Text, u"em");
    EXPECT_EQ(e[2].Kind, TCQTokKind::tkDim);
    EXPECT_EQ(e[2].Text, u"e-x");
}

}  // namespace
}  // namespace tolvrek
