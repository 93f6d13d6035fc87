/*
 * Builds repeatable synthetic corpora of media query lists and container query preludes from a
 * seeded std::mt19937. Gen wraps the engine with uniform integer picks and breakpoint-like length
 * strings. Level3Query, Level4Query and ContainerPrelude each take their random draws from the Gen
 * they are given, so the order of calls decides every string. MakeMediaCorpus draws all level-3
 * queries before any level-4 query from one generator, so the level-4 output also depends on
 * count. std::uniform_int_distribution is not fixed by the standard, so the same seed can give
 * different strings under different standard libraries.
 */
#include "bench/style/query_corpus.h"

#include <random>

namespace tolvrek::bench {
namespace {

class Gen {
  public:
    explicit Gen(unsigned seed) : rng_(seed) {}

    // Both bounds are inclusive, and a new distribution is built on each call.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        // Draws a uniform index over the array's length N, which is taken from the array type.
        return items[Int(0, static_cast<int>(N) - 1)];
    }
    // Widths as breakpoints appear in real sheets.
    std::string Px() {
        // In about one case in four, 1 is subtracted, for example 768 becoming 767. In about one
        // in ten, ".98" is added, giving strings such as "767.98px".
        static const int kBreakpoints[] = {320,  360,  375,  480,  576,  600,  640,  700,
                                           768,  800,  900,  960,  992,  1024, 1100, 1200,
                                           1280, 1366, 1400, 1440, 1600, 1920};
        int v = Pick(kBreakpoints);
        if (Int(0, 3) == 0) v -= 1;
        std::string s = std::to_string(v);
        if (Int(0, 9) == 0) s += ".98";
        return s + "px";
    }
    // Whole em values from 20 to 90 inclusive.
    std::string Em() { return std::to_string(Int(20, 90)) + "em"; }
    // About one length in five is in em, and the rest are in px.
    std::string Length() { return Int(0, 4) == 0 ? Em() : Px(); }

  private:
    std::mt19937 rng_;
};

std::string Level3Query(Gen& g) {
    static const char* const kTypes[] = {"screen", "print", "all"};
    static const char* const kPrefix[] = {"", "", "", "only ", "not "};
    static const char* const kAxis[] = {"width", "width", "width", "height", "device-width"};
    // The feature is drawn before the form, even when the form does not use it, so every query
    // uses the same draws up to that point. Orientation, resolution, colour and aspect ratio each
    // come up about one time in ten. Otherwise it is a min- or max- feature on an axis, and width
    // appears in three of the five axis entries.
    std::string feature;
    switch (g.Int(0, 9)) {
        case 0:
            feature = "(orientation: " + std::string(g.Int(0, 1) ? "portrait" : "landscape") + ")";
            break;
        case 1: {
            static const int kDpi[] = {96, 144, 192, 300};
            feature = "(min-resolution: " + std::to_string(g.Pick(kDpi)) + "dpi)";
            break;
        }
        case 2:
            feature = "(color)";
            break;
        case 3:
            feature = "(min-aspect-ratio: " + std::string(g.Int(0, 1) ? "16/9" : "4/3") + ")";
            break;
        default: {
            const char* minmax = g.Int(0, 1) ? "min-" : "max-";
            feature = "(" + std::string(minmax) + g.Pick(kAxis) + ": " + g.Length() + ")";
        }
    }
    std::string q;
    // Forms: 0 gives a media type only, 1 gives a bare feature, 2 gives a min-width/max-width
    // range, and 3 to 5 give a type joined to the feature, so about half of all queries take that
    // last form. Three of the five prefixes are empty.
    switch (g.Int(0, 5)) {
        case 0:
            q = std::string(g.Pick(kPrefix)) + g.Pick(kTypes);
            break;
        case 1:
            q = feature;
            break;
        case 2:
            q = std::string(g.Pick(kPrefix)) + g.Pick(kTypes) + " and (min-width: " + g.Px() +
                ") and (max-width: " + g.Px() + ")";
            break;
        default:
            q = std::string(g.Pick(kPrefix)) + g.Pick(kTypes) + " and " + feature;
            break;
    }
    // About one query in eight gets a second query, print, added to its list.
    if (g.Int(0, 7) == 0) q += ", print";
    return q;
}

std::string Level4Query(Gen& g) {
    static const char* const kOps[] = {"<", "<=", ">", ">="};
    static const char* const kKeyword[] = {"(prefers-color-scheme: dark)",
                                           "(prefers-reduced-motion: reduce)",
                                           "(hover: hover)",
                                           "(pointer: coarse)",
                                           "(any-hover: none)",
                                           "(display-mode: standalone)",
                                           "(forced-colors: active)",
                                           "(prefers-contrast: more)",
                                           "(scripting: enabled)",
                                           "(update: fast)",
                                           "(-webkit-min-device-pixel-ratio: 2)",
                                           "(min-resolution: 2dppx)",
                                           "(dynamic-range: high)",
                                           "(color-gamut: p3)"};
    // Eight equally likely forms use level-4 syntax: range comparisons, calc, min(), or, and newer
    // media features. This corpus is only timed against this parser, not litehtml's.
    switch (g.Int(0, 7)) {
        case 0:
            return "(width " + std::string(g.Pick(kOps)) + " " + g.Px() + ")";
        case 1:
            return "(" + g.Px() + " <= width < " + g.Px() + ")";
        case 2:
            return "screen and (min-width: calc(" + g.Px() + " + " + g.Em() + "))";
        case 3:
            return std::string(g.Pick(kKeyword));
        case 4:
            return std::string(g.Pick(kKeyword)) + " and (width >= " + g.Length() + ")";
        case 5:
            return "(max-width: " + g.Px() + ") or (orientation: portrait)";
        case 6:
            return "only screen and (max-width: min(" + g.Px() + ", 90vw)), print and " +
                   std::string(g.Pick(kKeyword));
        default:
            return "not all and (monochrome), (height > calc(100vh - 2 * " + g.Em() + "))";
    }
}

std::string ContainerPrelude(Gen& g) {
    static const char* const kNames[] = {"", "", "sidebar ", "card ", "main ", "grid-item "};
    static const char* const kAxis[] = {"width", "inline-size", "height", "block-size"};
    static const char* const kOps[] = {"<", "<=", ">", ">="};
    // The name is drawn before the form. It is empty in two of its six entries, and each non-empty
    // name ends with the space that separates it from the condition.
    std::string name = g.Pick(kNames);
    switch (g.Int(0, 7)) {
        case 0:
            return name + "(min-width: " + g.Length() + ")";
        case 1:
            return name + "(" + g.Pick(kAxis) + " " + g.Pick(kOps) + " " + g.Length() + ")";
        case 2:
            return name + "(" + g.Px() + " < width <= " + g.Px() + ")";
        case 3:
            return name + "(inline-size > calc(" + g.Px() + " + 5vw))";
        case 4:
            return name + "style(--theme: dark) and (width > " + g.Em() + ")";
        case 5:
            return name + "(orientation: landscape) and (aspect-ratio > 4/3)";
        case 6:
            // The comma makes this a list of two preludes, the second one named card.
            return name + "not (width < " + g.Length() + ") , card (height >= 10rem)";
        default:
            return name + "((width > " + g.Px() + ") or (height > " + g.Px() + "))";
    }
}

}  // namespace

TMediaCorpus MakeMediaCorpus(unsigned seed, int count) {
    Gen g(seed);
    TMediaCorpus c;
    for (int i = 0; i < count; ++i)
        c.Level3.push_back(Level3Query(g));
    for (int i = 0; i < count; ++i)
        c.Level4.push_back(Level4Query(g));
    return c;
}

std::vector<std::string> MakeContainerCorpus(unsigned seed, int count) {
    Gen g(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(ContainerPrelude(g));
    return out;
}

}  // namespace tolvrek::bench
