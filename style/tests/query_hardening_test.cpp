// Hostile inputs that once crashed the query evaluators or read numbers and viewport
// units differently in the two modules.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "style/container_query.h"
#include "style/media_query.h"

namespace tolvrek {
namespace {

// Runs fn on a thread with a small stack, so that evaluation depth growing with the
// length of the text shows up as a crash here rather than only on huge inputs.
void OnSmallStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::u16string Chain(std::u16string_view term, std::u16string_view op, int terms) {
    std::u16string s(term);
    for (int i = 1; i < terms; ++i) {
        s += op;
        s += term;
    }
    return s;
}

THtMediaEnv Screen(double w, double h = 800) {
    THtMediaEnv e;
    e.Medium = THtMediaMedium::hmmScreen;
    e.W = w;
    e.H = h;
    return e;
}

TEST(QueryHardening, FlatCalcChainsOfAnyLengthEvaluateWithoutDeepRecursion) {
    constexpr int kTerms = 300000;
    struct Case {
        std::u16string query;
        THtMediaEnv env;
        bool expected;
    };
    const std::u16string ones = Chain(u"1", u" + ", kTerms);
    const std::vector<Case> cases = {
        // A unitless sum is a length only when it is zero.
        {u"(width: calc(" + ones + u"))", Screen(kTerms), false},
        {u"(width: calc(" + Chain(u"1px", u" + ", kTerms) + u"))", Screen(kTerms), true},
        {u"(width: calc(" + Chain(u"1px", u" + ", kTerms) + u"))", Screen(kTerms + 1), false},
        {u"(width: calc(" + Chain(u"1px", u" - ", kTerms) + u"))", Screen(0), false},
        {u"(width: calc(1px * " + Chain(u"1", u" * ", kTerms) + u"))", Screen(1), true},
        // The divisor is evaluated while parsing, to refuse a division by zero.
        {u"(width: calc(300000px / (" + ones + u")))", Screen(1), true},
        {u"(max-width: calc(" + Chain(u"1vw", u" + ", kTerms) + u"))", Screen(100), true},
        {u"(min-width: calc(" + Chain(u"1vw", u" + ", kTerms) + u"))", Screen(100), false},
    };
    for (const Case& c : cases) {
        bool matched = !c.expected;
        OnSmallStack([&] { matched = ParseMediaQuery(c.query)->Matches(c.env); });
        EXPECT_EQ(matched, c.expected) << "query of " << c.query.size() << " characters";
    }
}

TEST(QueryHardening, ViewportUnitsRoundAlikeInMediaAndContainerQueries) {
    // V * (side / 100) and V * side / 100 differ in the last bit for these values; the
    // container comparison is exact, so it shows which reading a module uses.
    struct Case {
        double value;
        const char16_t* unit;
        int view_unit;  // of the media evaluator: 0 width, 1 height, 2 min, 3 max
        double width, height;
    };
    const Case cases[] = {
        {100, u"vw", 0, 7, 500},  {100, u"vi", 0, 7, 500},  {100, u"vh", 1, 500, 7},
        {100, u"vb", 1, 500, 7},  {100, u"vmin", 2, 7, 9},  {100, u"vmax", 3, 3, 7},
        {100, u"dvw", 0, 7, 500}, {100, u"svmax", 3, 3, 7}, {0.3, u"vw", 0, 7, 1},
    };
    for (const Case& c : cases) {
        TMqCalc media;
        media.Kind = TMqCalcKind::ckView;
        media.IsLen = true;
        media.V = c.value;
        media.ViewUnit = c.view_unit;
        const double media_px = media.Eval(Screen(c.width, c.height));

        TCQContext ctx;
        ctx.ViewportWidth = c.width;
        ctx.ViewportHeight = c.height;
        double container_px = -1;
        ASSERT_TRUE(CQLengthToPx(c.value, c.unit, ctx, container_px));
        EXPECT_EQ(container_px, media_px) << std::string(c.unit, c.unit + 2);
    }
    // Inline size 7 with a viewport 7 wide is not "100vw" read as V * (side / 100).
    TCQContext seven;
    seven.InlineSize = 7;
    seven.ViewportWidth = 7;
    seven.ViewportHeight = 7;
    ASSERT_NE(100 * (7.0 / 100), 7.0);
    for (const std::u16string& prelude : {u"(width = 100vw)", u"(width = calc(100vw + 0px))"}) {
        auto p = ParseContainerPrelude(prelude);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(EvalContainerCondition(p->Conditions[0].get(), seven, nullptr, nullptr));
    }
}

TEST(QueryHardening, LongDecimalsAreReadWithOneRounding) {
    // Each text names a value whose nearest double differs from the mantissa rounded to
    // a double and then scaled by a power of ten.
    const std::u16string texts[] = {
        u"400.000000000000029", u"0.1234567890123456789", u"123456789012345678e-40",
        u"9007199254740993",    u"1.7976931348623157e30", u"8.589973e-10",
    };
    for (const std::u16string& text : texts) {
        const std::string narrow(text.begin(), text.end());
        // 18 significant digits are kept, so the reference reads at most that many.
        std::string kept;
        int significant = 0;
        bool seen_nonzero = false;
        std::size_t i = 0;
        for (; i < narrow.size() && narrow[i] != 'e'; ++i) {
            const char c = narrow[i];
            if (c == '.') {
                kept += c;
                continue;
            }
            seen_nonzero = seen_nonzero || c != '0';
            if (seen_nonzero && ++significant > 18) {
                kept += '0';
                continue;
            }
            kept += c;
        }
        kept += narrow.substr(i);
        const double exact = std::strtod(kept.c_str(), nullptr);

        TMqParser media(text);
        ASSERT_FALSE(media.Tokens().empty());
        EXPECT_EQ(media.Tokens()[0].N, exact) << narrow;
        const auto container = TokenizeContainerQuery(text);
        ASSERT_FALSE(container.empty());
        EXPECT_EQ(container[0].Num, exact) << narrow;
    }
    // Container comparisons are exact, so the reading decides the answer.
    TCQContext ctx;
    ctx.InlineSize = 400;
    for (const auto& [prelude, expected] : std::initializer_list<std::pair<std::u16string, bool>>{
             {u"(width >= 400.000000000000029px)", false},
             {u"(width < 400.000000000000029px)", true},
             {u"(width = 0.4e3px)", true},
         }) {
        auto p = ParseContainerPrelude(prelude);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(EvalContainerCondition(p->Conditions[0].get(), ctx, nullptr, nullptr), expected)
            << std::string(prelude.begin(), prelude.end());
    }
}

}  // namespace
}  // namespace tolvrek
