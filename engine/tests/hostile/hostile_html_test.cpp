// Hostile HTML against the layout engine on its own: deep trees, selectors that
// backtrack, huge tables, and the caller's memory and time bound. Every case is
// run under a generous work bound, so a regression fails with the bound's error
// instead of hanging or eating the machine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/html/ht_work_bound.h"
#include "engine/tests/hostile/fixed_metrics_container.h"

namespace tolvrek::testing {
namespace {

std::string Input(const std::string& name) {
    std::ifstream in(std::string(TOLVREK_HOSTILE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Installs a work bound as the layout engine's check for the current thread.
class ScopedBound {
  public:
    explicit ScopedBound(THtWorkLimits limits) : bound_(limits) {
        litehtml::set_work_check(&THtWorkBound::CheckThunk, &bound_);
    }
    ~ScopedBound() { litehtml::set_work_check(nullptr, nullptr); }

  private:
    THtWorkBound bound_;
};

// Builds, lays out and draws the document at A4 width.
litehtml::document::ptr Convert(const std::string& html, FixedMetricsContainer& container) {
    auto doc = litehtml::document::createFromString(html, &container);
    doc->render(container.page_width);
    litehtml::position clip(0, 0, doc->width(), doc->height());
    doc->draw(0, 0, 0, &clip);
    return doc;
}

// The bound every hostile case runs under: far above what a sound engine needs.
// (The address sanitizer's shadow memory and quarantine count as resident memory
// too, so its builds allow more; the peak memory itself is measured in the
// optimised build, see the hostile_probe tool.)
#if defined(__SANITIZE_ADDRESS__)
constexpr THtWorkLimits kGenerous{4000, 120000};
#else
constexpr THtWorkLimits kGenerous{900, 60000};
#endif

struct TreeStats {
    int max_depth = 0;
    long elements_named = 0;  // elements with the tag asked for
    long texts_with_word = 0;
};

// Walks the tree without recursion (the walk must not depend on the depth either).
TreeStats Stats(const litehtml::element::ptr& root, const std::string& tag, const std::string& word) {
    TreeStats s;
    std::vector<std::pair<litehtml::element::ptr, int>> work{{root, 1}};
    while (!work.empty()) {
        auto [el, depth] = work.back();
        work.pop_back();
        s.max_depth = std::max(s.max_depth, depth);
        if (el->is_text()) {
            std::string text;
            el->get_text(text);
            if (text == word) ++s.texts_with_word;
        } else if (tag == el->get_tagName()) {
            ++s.elements_named;
        }
        for (const auto& child : el->children()) work.emplace_back(child, depth + 1);
    }
    return s;
}

std::string Nested(int n, const std::string& tag) {
    std::string html = "<html><body>";
    for (int i = 0; i < n; ++i) html += "<" + tag + ">";
    html += "deep";
    for (int i = 0; i < n; ++i) html += "</" + tag + ">";
    return html + "</body></html>";
}

TEST(HostileTree, DepthBelowTheCapIsKeptAndDeeperElementsBecomeSiblingsAtIt) {
    struct Case {
        int divs;
        int depth;  // html is depth 1, body 2, the divs from 3, the text below them
    } cases[] = {{500, 503}, {509, 512}, {510, 512}, {600, 512}, {5000, 512}};
    for (const auto& c : cases) {
        FixedMetricsContainer container;
        auto doc = Convert(Nested(c.divs, "div"), container);
        const TreeStats s = Stats(doc->root(), "div", "deep");
        EXPECT_EQ(s.max_depth, c.depth) << c.divs;
        EXPECT_EQ(s.elements_named, c.divs) << c.divs << " divs: none may be lost";
        EXPECT_EQ(s.texts_with_word, 1) << c.divs;
    }
}

class HostileDeepFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileDeepFiles, AreAnsweredWithACappedTree) {
    const std::string name = GetParam();
    const bool spans = name.find("spans") != std::string::npos;
    const long count = name.find("200000") != std::string::npos ? 200000 : 25000;
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert(Input(name), container);
    const TreeStats s = Stats(doc->root(), spans ? "span" : "div", "deep");
    EXPECT_LE(s.max_depth, 512);
    EXPECT_EQ(s.elements_named, count);
    EXPECT_EQ(s.texts_with_word, 1);
    EXPECT_GT(static_cast<float>(doc->height()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Nesting, HostileDeepFiles,
                         ::testing::Values("nested_25000.html", "nested_200000.html",
                                           "nested_spans_200000.html"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

TEST(HostileTree, DeeplyNestedStyleValuesAreDroppedNotRecursedInto) {
    // 100 000 nested blocks and functions in a style sheet and a style attribute.
    std::string sheet = "div{color:red}p{width:";
    for (int i = 0; i < 100000; ++i) sheet += "calc(";
    sheet += "1px";
    for (int i = 0; i < 100000; ++i) sheet += ")";
    sheet += "}";
    for (int i = 0; i < 100000; ++i) sheet += "{[(";
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert("<html><head><style>" + sheet + "</style></head><body><div id=a>x</div><p>y</p></body></html>",
                       container);
    auto div = doc->root()->select_one("#a");
    ASSERT_TRUE(div);
    EXPECT_EQ(div->css().get_color(), litehtml::web_color(255, 0, 0));
}

// Which of the elements a..l a rule gives a width of 77px (a property that is not
// inherited), with style matching memoised.
struct SelectorCase {
    const char* selector;
    const char* styled;  // ids, in document order
};

class SelectorsMatchAsBefore : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorsMatchAsBefore, OnASmallTree) {
    const SelectorCase& c = GetParam();
    const std::string html =
        "<html><head><style>" + std::string(c.selector) +
        "{width:77px}</style></head><body>"
        "<div id=a class=x><p id=b>1</p><p id=c class=x>2</p><span id=d>3</span><p id=e>4</p></div>"
        "<section id=f><div id=g><div id=h><em id=i>5</em></div></div><em id=j>6</em></section>"
        "<ul id=k><li id=l class=x>7</li></ul></body></html>";
    FixedMetricsContainer container;
    auto doc = Convert(html, container);
    std::string styled;
    for (char id = 'a'; id <= 'l'; ++id) {
        auto el = doc->root()->select_one(std::string("#") + id);
        ASSERT_TRUE(el) << id;
        if (el->css().get_width().val() == 77.0f) styled += id;
    }
    EXPECT_EQ(styled, c.styled) << c.selector;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCombinator, SelectorsMatchAsBefore,
    ::testing::Values(SelectorCase{"section div em", "i"}, SelectorCase{"section > em", "j"},
                      SelectorCase{"body div div em", "i"}, SelectorCase{"x div em", ""},
                      SelectorCase{"div > div > em", "i"}, SelectorCase{"p + p", "c"},
                      SelectorCase{"p ~ p", "ce"}, SelectorCase{"p ~ span + p", "e"},
                      SelectorCase{".x ~ p", "e"}, SelectorCase{"p:nth-child(2n+1)", "b"},
                      SelectorCase{"p:nth-last-child(1)", "e"}, SelectorCase{"p:nth-of-type(2)", "c"},
                      SelectorCase{"p:nth-last-of-type(3)", "b"}, SelectorCase{"em:only-of-type", "ij"},
                      SelectorCase{"span:only-of-type", "d"}, SelectorCase{"div p:first-child", "b"},
                      SelectorCase{":nth-child(odd of .x)", "acl"}, SelectorCase{"div :not(:is(p, em))", "dh"},
                      SelectorCase{"section :is(div div, ul) em", "i"}, SelectorCase{"li:last-child", "l"}));

TEST(HostileSelectors, BacktrackingSelectorMailIsAnsweredAndStillRight) {
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert(Input("selector_mail.html"), container);
    EXPECT_FALSE(doc->root()->select_one("div")->css().get_color() == litehtml::web_color(255, 0, 0));

    // The same chain that can match: the 20 innermost of 40 divs and their text turn red.
    std::string html = "<html><head><style>body";
    for (int i = 0; i < 20; ++i) html += " div";
    html += "{color:#ff0000}</style></head><body>";
    for (int i = 0; i < 40; ++i) html += "<div id=d" + std::to_string(i) + ">";
    html += "text";
    for (int i = 0; i < 40; ++i) html += "</div>";
    html += "</body></html>";
    FixedMetricsContainer c2;
    auto doc2 = Convert(html, c2);
    EXPECT_FALSE(doc2->root()->select_one("#d18")->css().get_color() == litehtml::web_color(255, 0, 0));
    EXPECT_TRUE(doc2->root()->select_one("#d19")->css().get_color() == litehtml::web_color(255, 0, 0));
    EXPECT_TRUE(doc2->root()->select_one("#d39")->css().get_color() == litehtml::web_color(255, 0, 0));
}

class HostileSelectorChains : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileSelectorChains, AreAnsweredOverADeepTree) {
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert(Input(GetParam()), container);
    EXPECT_GT(static_cast<float>(doc->height()), 0.0f);
    EXPECT_GT(container.draw_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, HostileSelectorChains,
                         ::testing::Values("nth_child_chain.html", "sibling_chain.html", "has_chain.html",
                                           "not_is_chain.html"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

TEST(HostileSelectors, SiblingAndNthChildOverManySiblingsAreLinear) {
    // 200 000 nested divs end as siblings at the cap; every sibling selector then
    // sees them all.
    std::string html = "<html><head><style>div:nth-child(3n+1) ~ div + div:nth-last-of-type(2n){color:red}"
                       "div:nth-child(even of div) ~ div ~ div:only-of-type{color:blue}</style></head><body>";
    for (int i = 0; i < 200000; ++i) html += "<div>";
    html += "x";
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert(html, container);
    EXPECT_EQ(Stats(doc->root(), "div", "x").elements_named, 200000);
}

// colspan and rowspan are read as HTML reads them: empty, negative or not a number is 1,
// rowspan 0 spans to the end of the table, and huge spans are clamped (colspan 1000,
// rowspan 65534). An empty rowspan in the first row once read rows[-1].
TEST(HostileTable, SpansAreReadAsHtmlReadsThem) {
    auto bottom = [](const litehtml::document::ptr& doc, const char* id) {
        const litehtml::position p = doc->root()->select_one(id)->get_placement();
        return static_cast<float>(p.y) + static_cast<float>(p.height);
    };
    auto right = [](const litehtml::document::ptr& doc, const char* id) {
        const litehtml::position p = doc->root()->select_one(id)->get_placement();
        return static_cast<float>(p.x) + static_cast<float>(p.width);
    };
    // The spanning cell ends with the row it spans last.
    struct RowCase {
        const char* rowspan;
        const char* last_row;
    } row_cases[] = {{"", "#r1"},   {"0", "#r3"},  {"-2", "#r1"},         {"x", "#r1"},
                     {" 2", "#r2"}, {"+2", "#r2"}, {"99999999999", "#r3"}};
    for (const auto& c : row_cases) {
        SCOPED_TRACE(std::string("rowspan=\"") + c.rowspan + "\"");
        const std::string html =
            std::string("<table cellspacing=0 cellpadding=0><tr><td id=a rowspan=\"") + c.rowspan +
            "\">1</td><td id=r1>1</td></tr><tr><td id=r2>1</td></tr>"
            "<tr><td id=r3>1</td></tr></table>";
        FixedMetricsContainer container;
        ScopedBound bound(kGenerous);
        auto doc = Convert(html, container);
        ASSERT_LT(bottom(doc, "#r1"), bottom(doc, "#r2"));
        EXPECT_FLOAT_EQ(bottom(doc, "#a"), bottom(doc, c.last_row));
    }
    // The spanning cell ends with the column it spans last.
    struct ColCase {
        const char* colspan;
        const char* last_col;
    } col_cases[] = {{"", "#c1"}, {"0", "#c1"}, {"-1", "#c1"}, {"2", "#c2"}, {"100000000", "#c2"}};
    for (const auto& c : col_cases) {
        SCOPED_TRACE(std::string("colspan=\"") + c.colspan + "\"");
        const std::string html =
            std::string("<table cellspacing=0 cellpadding=0><tr><td id=a colspan=\"") + c.colspan +
            "\"></td></tr><tr><td id=c1>11</td><td id=c2>1111</td></tr></table>";
        FixedMetricsContainer container;
        ScopedBound bound(kGenerous);  // 10^8 columns would pass it
        auto doc = Convert(html, container);
        ASSERT_LT(right(doc, "#c1"), right(doc, "#c2"));
        EXPECT_FLOAT_EQ(right(doc, "#a"), right(doc, c.last_col));
    }
}

TEST(HostileTable, ThousandByThousandTableStopsAtTheCallersMemoryBound) {
    // A million cells are two million elements at a few kilobytes each: more than a
    // 512 MB bound allows, so the conversion is stopped with the bound's error
    // instead of taking gigabytes. (A 200x200 table is laid out in full.)
    {
        FixedMetricsContainer container;
        ScopedBound bound({512, 0});  // no time bound: a busy machine must not answer first
        try {
            Convert(Input("table_1000x1000.html"), container);
            FAIL() << "a million cells should not fit in 512 MB";
        } catch (const EHtWorkBound& e) {
            EXPECT_STREQ(e.what(), "The HTML document needs more than 512 MB of memory; the conversion was stopped.");
        }
    }
    std::string html = "<html><body><table>";
    for (int r = 0; r < 200; ++r) {
        html += "<tr>";
        for (int c = 0; c < 200; ++c) html += "<td>1</td>";
        html += "</tr>";
    }
    html += "</table></body></html>";
    FixedMetricsContainer container;
    ScopedBound bound(kGenerous);
    auto doc = Convert(html, container);
    EXPECT_GT(static_cast<float>(doc->height()), 200.0f * 16);
    EXPECT_GE(container.draw_calls, 40000);
}

TEST(WorkBound, TimeBoundStopsTheConversionWithItsError) {
    FixedMetricsContainer container;
    const std::string html = Input("nested_200000.html");
    ScopedBound bound({0, 1});
    try {
        Convert(html, container);
        FAIL() << "the conversion should have been stopped";
    } catch (const EHtWorkBound& e) {
        EXPECT_STREQ(e.what(), "The HTML document takes longer than 1 ms to convert; the conversion was stopped.");
    }
}

TEST(WorkBound, MemoryBoundStopsTheConversionWithItsError) {
    FixedMetricsContainer container;
    const std::string html = Input("table_1000x1000.html");
    ScopedBound bound({16, 0});
    try {
        Convert(html, container);
        FAIL() << "the conversion should have been stopped";
    } catch (const EHtWorkBound& e) {
        EXPECT_STREQ(e.what(), "The HTML document needs more than 16 MB of memory; the conversion was stopped.");
    }
}

TEST(WorkBound, NoBoundAndAmpleBoundsLetTheConversionFinish) {
    for (THtWorkLimits limits : {THtWorkLimits{0, 0}, THtWorkLimits{900, 60000}}) {
        FixedMetricsContainer container;
        ScopedBound bound(limits);
        auto doc = Convert(Nested(100, "div"), container);
        EXPECT_GT(static_cast<float>(doc->height()), 0.0f);
    }
}

}  // namespace
}  // namespace tolvrek::testing
