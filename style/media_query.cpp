/*
 * Parses a media query list into trees of TMqNode and TMqCalc and evaluates them against a
 * THtMediaEnv. TMqParser normalizes the text, tokenizes it into FT and groups the tokens into
 * nested component values with ReadBlock. Build then splits the top level at commas and parses
 * each piece with the grammar methods. Temporary lists live in the FScratch arena, while nodes,
 * spans and type names go into the query's pool through FPool, so they outlive the parser.
 * Evaluation is three-valued: unknown features give tvUnknown, which never makes a query match.
 */
#include "style/media_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "style/css_chars.h"
#include "style/css_number.h"
#include "style/css_units.h"

namespace tolvrek {

using namespace std::string_view_literals;

// The pool frees its memory in one sweep without running destructors.
static_assert(std::is_trivially_destructible_v<TMqNode>);
static_assert(std::is_trivially_destructible_v<TMqCalc>);

namespace {

using style_detail::IsDigit;

// The largest finite float. Numbers and calc results are clamped to it, so tokens with huge
// exponents and overflowing arithmetic give this bound instead of infinity.
constexpr double kFloatMax = 3.4028235e38;
// Slack in CSS px that CompareWithin grants to inclusive and equality comparisons; strict
// comparisons get none.
constexpr double kTolerance = 1.0 / 64;
// Deepest block nesting ReadBlock accepts; it bounds ReadBlock's recursion and also the depth of
// the recursive parsing that later walks the component values.
constexpr int kMaxNesting = 100;
// U+FFFD, written for NUL characters and for escapes that name no usable code point.
constexpr char16_t kReplacement = 0xFFFD;

using style_detail::IsHex;
using style_detail::IsLetter;
using style_detail::IsNameChar;
using style_detail::IsNameStart;
using style_detail::IsWs;

// Name characters that need neither decoding nor lower-casing.
bool IsPlainNameChar(char16_t c) {
    // Upper-case letters and backslashes are left out, so ConsumeName leaves its copy-free path
    // exactly when a name needs lower-casing or escape decoding.
    return (c >= u'a' && c <= u'z') || c == u'-' || IsDigit(c) || c == u'_' || c >= 0x80;
}
// Control characters that make an unquoted url( token bad in ConsumeUrl.
bool IsNonPrintable(char16_t c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// Encodes a code point as UTF-16. Example: U+1F600 less 0x10000 is 0xF600, giving the high
// surrogate 0xD800 + 0x3D = 0xD83D and the low one 0xDC00 + 0x200 = 0xDE00. ConsumeEscape returns
// at most 0x10FFFF, so the high half stays within 0xD800..0xDBFF.
void AppendCodePoint(std::pmr::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// ApplyChainOp passes every step through this, so an overflowing sum or product becomes plus or
// minus kFloatMax rather than infinity.
double ClampFloat(double v) {
    return std::clamp(v, -kFloatMax, kFloatMax);
}

// Media types that may never name a query's type.
bool IsReservedType(std::u16string_view name) {
    // These words are keywords of the query grammar, so ParseTypedQuery rejects a query that would
    // read one as its type, such as "only and (color)".
    return name == u"only"sv || name == u"not"sv || name == u"and"sv || name == u"or"sv ||
           name == u"layer"sv;
}

// One row of kFeatures; Name is compared with identifiers that ConsumeName has already
// lower-cased.
struct TFeatInfo {
    std::u16string_view Name;
    std::u16string_view Keywords;  // space-separated keyword list of keyword features
};

// Indexed by TMqFeat.
constexpr TFeatInfo kFeatures[] = {
    {u"", u""},
    {u"width", u""},
    {u"height", u""},
    {u"device-width", u""},
    {u"device-height", u""},
    {u"aspect-ratio", u""},
    {u"device-aspect-ratio", u""},
    {u"resolution", u""},
    {u"", u""},  // device pixel ratio: only through its -webkit- names
    {u"color", u""},
    {u"color-index", u""},
    {u"monochrome", u""},
    {u"grid", u""},
    {u"horizontal-viewport-segments", u""},
    {u"vertical-viewport-segments", u""},
    {u"-webkit-transform-3d", u""},
    {u"orientation", u"portrait landscape"},
    {u"hover", u"none hover"},
    {u"any-hover", u"none hover"},
    {u"pointer", u"none coarse fine"},
    {u"any-pointer", u"none coarse fine"},
    {u"update", u"none slow fast"},
    {u"overflow-block", u"none scroll paged"},
    {u"overflow-inline", u"none scroll"},
    {u"scan", u"interlace progressive"},
    {u"scripting", u"none initial-only enabled"},
    {u"color-gamut", u"srgb p3 rec2020"},
    {u"dynamic-range", u"standard high"},
    {u"forced-colors", u"none active"},
    {u"prefers-color-scheme", u"light dark"},
    {u"prefers-contrast", u"no-preference more less custom"},
    {u"prefers-reduced-motion", u"no-preference reduce"},
    {u"prefers-reduced-transparency", u"no-preference reduce"},
    {u"display-mode",
     u"fullscreen standalone minimal-ui browser picture-in-picture window-controls-overlay "
     u"tabbed"},
    {u"device-posture", u"continuous folded"},
};
constexpr int kFeatureCount = sizeof(kFeatures) / sizeof(kFeatures[0]);

int FeatIndex(TMqFeat f) {
    return static_cast<int>(f);
}

// Scans rows 1 through last in order and skips empty names, so row 0 and the device-pixel-ratio
// row are never found by a plain name. FeatureOfName passes mfMonochrome as last for "min-" and
// "max-" names, so only the features up to monochrome take a prefix and "min-hover" is unknown.
TMqFeat LookupFeature(std::u16string_view name, int last) {
    for (int i = 1; i <= last; ++i)
        if (!kFeatures[i].Name.empty() && kFeatures[i].Name == name) return static_cast<TMqFeat>(i);
    return TMqFeat::mfUnknown;
}

// Walks the space-separated list, counting words. Example: for pointer, "none coarse fine" with
// the word "fine" reaches index 2. A feature with an empty list, or a word not in its list, gives
// -1.
int KeywordIndex(TMqFeat f, std::u16string_view word) {
    std::u16string_view list = kFeatures[FeatIndex(f)].Keywords;
    int index = 0;
    while (!list.empty()) {
        const std::size_t space = list.find(u' ');
        const std::u16string_view kw = list.substr(0, space);
        if (kw == word) return index;
        if (space == std::u16string_view::npos) break;
        list.remove_prefix(space + 1);
        ++index;
    }
    return -1;
}

// Relies on every keyword feature following mfOrientation in TMqFeat, matching kFeatures, where
// each row from orientation on carries a keyword list.
bool IsKeywordFeature(TMqFeat f) {
    return FeatIndex(f) >= FeatIndex(TMqFeat::mfOrientation);
}

// Px per unit, or a viewport side (0..3) through view; false for any other unit.
bool LookupLengthUnit(std::u16string_view unit, double& factor, int& view) {
    // ch and ex are not marked for media queries, so they fail here; the dynamic, large and small
    // viewport variants arrive as their plain unit through FindCssLengthUnit.
    const style_detail::TCssLengthUnit* entry = style_detail::FindCssLengthUnit(unit);
    view = -1;
    factor = 0;
    if (entry == nullptr || !entry->InMediaQueries) return false;
    factor = entry->PxFactor;
    view = entry->View;
    return true;
}

bool IsTok(const TMqCV* cv, TTokKind kind) {
    return cv->Kind == TMqCVKind::cvTok && cv->Tok->Kind == kind;
}
bool IsIdent(const TMqCV* cv) {
    return IsTok(cv, TTokKind::tkIdent);
}
bool IsWord(const TMqCV* cv, std::u16string_view word) {
    return IsIdent(cv) && cv->Tok->L == word;
}
bool IsDelim(const TMqCV* cv, char16_t c) {
    return IsTok(cv, TTokKind::tkDelim) && cv->Tok->L.size() == 1 && cv->Tok->L[0] == c;
}
bool IsWsCV(const TMqCV* cv) {
    return IsTok(cv, TTokKind::tkWs);
}
bool IsBlock(const TMqCV* cv) {
    return cv->Kind != TMqCVKind::cvTok;
}

// A bad token or a closer without its opener anywhere in the list spoils the query.
bool HasBadOrUnmatched(std::span<const TMqCV* const> list) {
    // Recurses into every block. ReadBlock consumes a block's own closer as its end, so any closer
    // token still present either had no opener or closes a different kind of block.
    for (const TMqCV* cv : list) {
        if (cv->Kind == TMqCVKind::cvTok) {
            const TTokKind k = cv->Tok->Kind;
            if (k == TTokKind::tkBad || k == TTokKind::tkRPar || k == TTokKind::tkRBr ||
                k == TTokKind::tkRCur)
                return true;
        } else if (HasBadOrUnmatched(cv->Items)) {
            return true;
        }
    }
    return false;
}

// Swaps direction so a value written left of the name reads as feature-op-value: "400px < width"
// becomes width > 400px. Equality stays as it is.
TMqOp Mirror(TMqOp op) {
    switch (op) {
        case TMqOp::moLt:
            return TMqOp::moGt;
        case TMqOp::moLe:
            return TMqOp::moGe;
        case TMqOp::moGt:
            return TMqOp::moLt;
        case TMqOp::moGe:
            return TMqOp::moLe;
        default:
            return op;
    }
}

// Example: with d = 400, "width <= 399.99" holds because 400 <= 399.99 + 0.015625, while "width <
// 400" stays false.
bool CompareWithin(double d, TMqOp op, double q) {
    switch (op) {
        case TMqOp::moLt:
            return d < q;
        case TMqOp::moLe:
            return d <= q + kTolerance;
        case TMqOp::moGt:
            return d > q;
        case TMqOp::moGe:
            return d >= q - kTolerance;
        default:
            return std::fabs(d - q) <= kTolerance;
    }
}

// Used for resolution, compared at float precision, and for the color features, where no slack is
// allowed.
template <typename T>
bool CompareExact(T d, TMqOp op, T q) {
    switch (op) {
        case TMqOp::moLt:
            return d < q;
        case TMqOp::moLe:
            return d <= q;
        case TMqOp::moGt:
            return d > q;
        case TMqOp::moGe:
            return d >= q;
        default:
            return d == q;
    }
}

TTruth FromBool(bool b) {
    return b ? TTruth::tvTrue : TTruth::tvFalse;
}

// Index of the device's keyword in the feature's list; -1 when it has none.
int DeviceKeyword(TMqFeat f, const THtMediaEnv& env) {
    // The result indexes the feature's keyword list in kFeatures: a square or tall viewport is
    // portrait (0), hover gives "hover", pointers give "fine", scripting "enabled" and
    // display-mode "browser". Print switches update to "none", overflow-block to "paged" and
    // overflow-inline to "none". Scan has no value (-1), and every other keyword feature takes its
    // first keyword.
    const bool print = env.Medium == THtMediaMedium::hmmPrint;
    switch (f) {
        case TMqFeat::mfOrientation:
            return env.H >= env.W ? 0 : 1;
        case TMqFeat::mfHover:
        case TMqFeat::mfAnyHover:
            return 1;
        case TMqFeat::mfPointer:
        case TMqFeat::mfAnyPointer:
            return 2;
        case TMqFeat::mfUpdate:
            return print ? 0 : 2;
        case TMqFeat::mfOverflowBlock:
            return print ? 2 : 1;
        case TMqFeat::mfOverflowInline:
            return print ? 0 : 1;
        case TMqFeat::mfScan:
            return -1;
        case TMqFeat::mfScripting:
            return 2;
        case TMqFeat::mfDisplayMode:
            return 3;
        default:
            return 0;
    }
}

// A host value above zero wins; otherwise print uses 3.125 dppx, which is 300 dpi under the
// divide-by-96 rule ReadComparedValue applies to dpi, and every other medium uses 1.
double DeviceDppx(const THtMediaEnv& env) {
    if (env.Dppx > 0) return env.Dppx;
    return env.Medium == THtMediaMedium::hmmPrint ? 3.125 : 1.0;
}

// Form of a feature in the query text.
constexpr int kFormBool = 0;
// kFormPlain is the "name: value" form, as in (min-width: 400px); kFormRange covers (width <
// 400px) and each half of (400px <= width < 800px); kFormBool is a name alone.
constexpr int kFormPlain = 1;
constexpr int kFormRange = 2;

// Only the plain form accepts a prefix; ReadFeature turns mpMin into >= and mpMax into <=.
enum class TMqPrefix { mpNone, mpMin, mpMax };

// The feature a name names, and its "min-" or "max-" prefix (WebKit's prefixed
// device-pixel-ratio names included).
TMqFeat FeatureOfName(std::u16string_view name, TMqPrefix& prefix) {
    prefix = TMqPrefix::mpNone;
    if (name == u"-webkit-device-pixel-ratio"sv) return TMqFeat::mfDevicePixelRatio;
    if (name == u"-webkit-min-device-pixel-ratio"sv) {
        prefix = TMqPrefix::mpMin;
        return TMqFeat::mfDevicePixelRatio;
    }
    if (name == u"-webkit-max-device-pixel-ratio"sv) {
        prefix = TMqPrefix::mpMax;
        return TMqFeat::mfDevicePixelRatio;
    }
    // The second character tells "min-" from "max-"; the name after the four-character prefix is
    // looked up only among features up to monochrome, so "min-orientation" is mfUnknown.
    if (name.starts_with(u"min-"sv) || name.starts_with(u"max-"sv)) {
        prefix = name[1] == u'i' ? TMqPrefix::mpMin : TMqPrefix::mpMax;
        return LookupFeature(name.substr(4), FeatIndex(TMqFeat::mfMonochrome));
    }
    return LookupFeature(name, kFeatureCount - 1);
}

// The value's number token when the value is one number (an integer if need_int).
const TMqTok* SingleNumber(std::span<const TMqCV* const> value, bool need_int) {
    // Returns nullptr for a percentage, a dimension, several items or, with need_int, a number
    // written with a fraction or exponent; "2.0" is not an integer here because IsInt follows the
    // written form.
    if (value.size() != 1 || !IsTok(value[0], TTokKind::tkNum)) return nullptr;
    const TMqTok* t = value[0]->Tok;
    return need_int && !t->IsInt ? nullptr : t;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Calculations and nodes

namespace {

// The four binary operators that ParseSum and ParseProduct chain to the left, and whose spine Eval
// walks with a loop.
bool IsChainOp(TMqCalcKind AKind) {
    return AKind == TMqCalcKind::ckAdd || AKind == TMqCalcKind::ckSub ||
           AKind == TMqCalcKind::ckMul || AKind == TMqCalcKind::ckDiv;
}

// Each step is clamped, so calc(1e30 * 1e30) gives kFloatMax rather than infinity.
double ApplyChainOp(TMqCalcKind AKind, double ALeft, double ARight) {
    switch (AKind) {
        case TMqCalcKind::ckAdd:
            return ClampFloat(ALeft + ARight);
        case TMqCalcKind::ckSub:
            return ClampFloat(ALeft - ARight);
        case TMqCalcKind::ckMul:
            return ClampFloat(ALeft * ARight);
        default:
            return ClampFloat(ALeft / ARight);
    }
}

}  // namespace

// "a + b + c ..." and "a * b * c ..." are parsed into chains that lean left and are as
// long as the text, so the left spine is walked with a loop: the stack then grows with
// the nesting of brackets and functions only, which the parser bounds.
double TMqCalc::Eval(const THtMediaEnv& AEnv) const {
    // Example: "1 + 2 * 3 - 4" parses as Sub(Add(1, Mul(2, 3)), 4). The loop records the spine
    // [Sub, Add] and stops at the constant 1; popping applies Add with Mul evaluated by recursion
    // (1 + 6 = 7), then Sub (7 - 4 = 3). Popping from the end applies the deepest operation first,
    // which keeps the left-to-right order.
    if (!IsChainOp(Kind)) return EvalTerm(AEnv);
    constexpr std::size_t kInline = 32;
    std::array<const TMqCalc*, kInline> inline_spine;
    std::vector<const TMqCalc*> long_spine;
    std::size_t n = 0;
    const TMqCalc* node = this;
    for (; IsChainOp(node->Kind); node = node->Kids[0]) {
        if (n < kInline) {
            inline_spine[n] = node;
        } else {
            // On the 33rd spine node the 32 inline entries move into the vector, which then holds
            // the whole spine, so one contiguous array is read below.
            if (n == kInline) long_spine.assign(inline_spine.begin(), inline_spine.end());
            long_spine.push_back(node);
        }
        ++n;
    }
    const TMqCalc* const* spine = n <= kInline ? inline_spine.data() : long_spine.data();
    double r = node->EvalTerm(AEnv);
    while (n > 0) {
        const TMqCalc* op = spine[--n];
        r = ApplyChainOp(op->Kind, r, op->Kids[1]->Eval(AEnv));
    }
    return r;
}

// Terms and the non-chain functions; chain kinds go back to Eval, which covers a chain reached
// through recursion. For ckView, V is a percentage of the chosen viewport side: 50vmin with W =
// 800 and H = 600 gives 50 * 600 / 100 = 300.
double TMqCalc::EvalTerm(const THtMediaEnv& AEnv) const {
    switch (Kind) {
        case TMqCalcKind::ckConst:
            return V;
        case TMqCalcKind::ckView: {
            const double w = AEnv.W, h = AEnv.H;
            const double side = ViewUnit == 0   ? w
                                : ViewUnit == 1 ? h
                                : ViewUnit == 2 ? std::min(w, h)
                                                : std::max(w, h);
            return V * (side / 100);
        }
        case TMqCalcKind::ckAdd:
        case TMqCalcKind::ckSub:
        case TMqCalcKind::ckMul:
        case TMqCalcKind::ckDiv:
            return Eval(AEnv);
        case TMqCalcKind::ckMin:
        case TMqCalcKind::ckMax: {
            double r = Kids[0]->Eval(AEnv);
            for (std::size_t i = 1; i < Kids.size(); ++i) {
                const double v = Kids[i]->Eval(AEnv);
                r = Kind == TMqCalcKind::ckMin ? std::min(r, v) : std::max(r, v);
            }
            return r;
        }
        // clamp(MIN, VAL, MAX) takes max(MIN, min(VAL, MAX)), so MIN wins when it exceeds MAX:
        // clamp(10px, 50px, 5px) is 10.
        case TMqCalcKind::ckClamp:
            return std::max(Kids[0]->Eval(AEnv),
                            std::min(Kids[1]->Eval(AEnv), Kids[2]->Eval(AEnv)));
    }
    return 0;
}

// Three-valued logic: not keeps unknown; and returns false at the first false kid, else unknown if
// any kid was unknown; or returns true at the first true kid, else unknown if any was. Type names
// arrive lower-cased from the tokenizer, and any type other than all, screen and print is false.
TTruth TMqNode::Eval(const THtMediaEnv& AEnv) const {
    switch (Kind) {
        case TMqNodeKind::nkUnknown:
            return TTruth::tvUnknown;
        case TMqNodeKind::nkType:
            if (TypeName == u"all"sv) return TTruth::tvTrue;
            if (TypeName == u"screen"sv) return FromBool(AEnv.Medium == THtMediaMedium::hmmScreen);
            if (TypeName == u"print"sv) return FromBool(AEnv.Medium == THtMediaMedium::hmmPrint);
            return TTruth::tvFalse;
        case TMqNodeKind::nkNot: {
            const TTruth t = Kids[0]->Eval(AEnv);
            if (t == TTruth::tvUnknown) return t;
            return t == TTruth::tvTrue ? TTruth::tvFalse : TTruth::tvTrue;
        }
        case TMqNodeKind::nkAnd: {
            bool unknown = false;
            for (const TMqNode* k : Kids) {
                const TTruth t = k->Eval(AEnv);
                if (t == TTruth::tvFalse) return t;
                if (t == TTruth::tvUnknown) unknown = true;
            }
            return unknown ? TTruth::tvUnknown : TTruth::tvTrue;
        }
        case TMqNodeKind::nkOr: {
            bool unknown = false;
            for (const TMqNode* k : Kids) {
                const TTruth t = k->Eval(AEnv);
                if (t == TTruth::tvTrue) return t;
                if (t == TTruth::tvUnknown) unknown = true;
            }
            return unknown ? TTruth::tvUnknown : TTruth::tvFalse;
        }
        case TMqNodeKind::nkFeature:
            break;
    }

    switch (Feat) {
        case TMqFeat::mfWidth:
        case TMqFeat::mfHeight:
        case TMqFeat::mfDeviceWidth:
        case TMqFeat::mfDeviceHeight: {
            const double d = Feat == TMqFeat::mfWidth         ? AEnv.W
                             : Feat == TMqFeat::mfHeight      ? AEnv.H
                             : Feat == TMqFeat::mfDeviceWidth ? AEnv.DW
                                                              : AEnv.DH;
            // The boolean form, as in (width), holds whenever the measured size is not zero.
            if (IsBool) return FromBool(d != 0);
            return FromBool(CompareWithin(d, Op, Len->Eval(AEnv)));
        }
        case TMqFeat::mfAspectRatio:
        case TMqFeat::mfDeviceAspectRatio: {
            // The boolean form is always true. Otherwise W/H is compared with A/B as w * B against
            // h * A, with no division: 16/9 with W = 1600 and H = 900 gives 14400 on both sides. B
            // = 0 is an infinite ratio that every finite size lies below, so only < and <= hold.
            if (IsBool) return TTruth::tvTrue;
            if (B == 0) return FromBool(Op == TMqOp::moLt || Op == TMqOp::moLe);
            const bool own = Feat == TMqFeat::mfAspectRatio;
            const double w = own ? AEnv.W : AEnv.DW;
            const double h = own ? AEnv.H : AEnv.DH;
            return FromBool(CompareWithin(w * B, Op, h * A));
        }
        case TMqFeat::mfResolution:
        case TMqFeat::mfDevicePixelRatio:
            if (IsBool) return TTruth::tvTrue;
            // Both sides are rounded to float before the exact comparison, so values that differ
            // only below float precision compare equal.
            return FromBool(
                CompareExact(static_cast<float>(DeviceDppx(AEnv)), Op, static_cast<float>(A)));
        case TMqFeat::mfColor:
        case TMqFeat::mfColorIndex:
        case TMqFeat::mfMonochrome: {
            // color reports 8, and color-index and monochrome report 0, so (color) is true and
            // (monochrome) false.
            const double d = Feat == TMqFeat::mfColor ? 8 : 0;
            if (IsBool) return FromBool(d != 0);
            return FromBool(CompareExact(d, Op, A));
        }
        case TMqFeat::mfGrid:
        case TMqFeat::mfHSegments:
        case TMqFeat::mfVSegments:
        case TMqFeat::mfTransform3d: {
            // grid reports 0, and the segment counts and -webkit-transform-3d report 1; only the
            // plain form is parsed for them, so Op is not consulted.
            const double d = Feat == TMqFeat::mfGrid ? 0 : 1;
            if (IsBool) return FromBool(d != 0);
            return FromBool(d == A);
        }
        default:
            break;
    }
    // Features that are neither numeric nor keyword give unknown. A value form matches when the
    // device index equals the parsed KwIdx. The boolean form is false only when the device sits on
    // a leading "none" or "no-preference": (update) in print is false, while
    // (prefers-color-scheme) is true even for light, since that list has no such word. A device
    // with no value (-1, scan) fails both forms.
    if (!IsKeywordFeature(Feat)) return TTruth::tvUnknown;
    const int device = DeviceKeyword(Feat, AEnv);
    if (!IsBool) return FromBool(device >= 0 && device == KwIdx);
    if (device < 0) return TTruth::tvFalse;
    const std::u16string_view list = kFeatures[FeatIndex(Feat)].Keywords;
    const bool startsWithNone =
        list.starts_with(u"none "sv) || list.starts_with(u"no-preference "sv);
    return FromBool(!(startsWithNone && device == 0));
}

// ---------------------------------------------------------------------------------------
// The query

THtMediaQuery::THtMediaQuery() = default;
THtMediaQuery::~THtMediaQuery() = default;

// Missing sizes are filled in before evaluation: a height of zero or less becomes 1123, and device
// sizes default to the viewport sizes. An empty list matches everything; a null entry, left by a
// malformed piece, never matches, and unknown counts as no match.
bool THtMediaQuery::Matches(const THtMediaEnv& AEnv) const {
    THtMediaEnv env = AEnv;
    if (env.H <= 0) env.H = 1123;
    if (env.DW <= 0) env.DW = env.W;
    if (env.DH <= 0) env.DH = env.H;
    if (FEmptyList) return true;
    for (const TMqNode* q : FQueries)
        if (q != nullptr && q->Eval(env) == TTruth::tvTrue) return true;
    return false;
}

// Any exception thrown while building, such as an allocation failure, leaves the query with no
// entries and FEmptyList false, so it matches nothing; HandOver runs on both paths.
std::unique_ptr<THtMediaQuery> ParseMediaQuery(std::u16string_view AText) {
    auto query = std::make_unique<THtMediaQuery>();
    TMqParser parser(AText);
    try {
        parser.Build(*query);
    } catch (const std::exception&) {
        query->FQueries = {};
        query->FEmptyList = false;
    }
    parser.HandOver(*query);
    return query;
}

// ---------------------------------------------------------------------------------------
// Tokenizer

TMqParser::TMqParser(std::u16string_view AText) {
    // CR LF becomes one LF, a lone CR or FF becomes LF, and NUL becomes U+FFFD; text with none of
    // these is copied unchanged in one step.
    const bool plain = std::none_of(AText.begin(), AText.end(),
                                    [](char16_t c) { return c == u'\r' || c == u'\f' || c == 0; });
    if (plain) {
        FS.assign(AText);
    } else {
        FS.reserve(AText.size());
        for (std::size_t i = 0; i < AText.size(); ++i) {
            const char16_t c = AText[i];
            if (c == u'\r') {
                FS += u'\n';
                if (i + 1 < AText.size() && AText[i + 1] == u'\n') ++i;
            } else if (c == u'\f') {
                FS += u'\n';
            } else if (c == 0) {
                FS += kReplacement;
            } else {
                FS += c;
            }
        }
    }
    // Token and name views point into FS, so FS must not change once tokenizing starts.
    FN = FS.size();
    Tokenize();
}

TMqParser::~TMqParser() = default;

namespace {

// The tokenizer's pieces over the text s; NUL never survives preprocessing, so it
// marks the end of the text. Positions i are read and advanced in place.
char16_t CharAt(std::u16string_view s, std::size_t i) {
    return i < s.size() ? s[i] : 0;
}

// A backslash before a line break is no escape. A backslash as the last character still counts,
// and ConsumeEscape then yields U+FFFD.
bool ValidEscape(std::u16string_view s, std::size_t i) {
    return CharAt(s, i) == u'\\' && (i + 1 >= s.size() || s[i + 1] != u'\n');
}

// A "-" starts an identifier when followed by a name start, a second "-" or an escape: "-a" and
// "--x" qualify, while "-5" does not and is read as a number.
bool StartsIdent(std::u16string_view s, std::size_t i) {
    const char16_t c = CharAt(s, i);
    if (c == u'-') {
        const char16_t c1 = CharAt(s, i + 1);
        return IsNameStart(c1) || c1 == u'-' || ValidEscape(s, i + 1);
    }
    if (IsNameStart(c)) return true;
    return ValidEscape(s, i);
}

// "+5", "-.5" and ".5" start numbers; "+." and a lone "." do not.
bool StartsNumber(std::u16string_view s, std::size_t i) {
    const char16_t c = CharAt(s, i);
    if (c == u'+' || c == u'-') {
        const char16_t c1 = CharAt(s, i + 1);
        return IsDigit(c1) || (c1 == u'.' && IsDigit(CharAt(s, i + 2)));
    }
    if (c == u'.') return IsDigit(CharAt(s, i + 1));
    return IsDigit(c);
}

// i points just after the backslash.
char32_t ConsumeEscape(std::u16string_view s, std::size_t& i) {
    // Hex escapes take up to six digits and swallow one following white-space character, with CR
    // LF counting as one: "\41 x" decodes "A" and leaves "x". Zero, a surrogate or a value above
    // 0x10FFFF becomes U+FFFD, as does a backslash at the very end. Any other character stands for
    // itself.
    const std::size_t n = s.size();
    if (i >= n) return kReplacement;
    if (IsHex(s[i])) {
        char32_t cp = 0;
        for (int k = 0; k < 6 && i < n && IsHex(s[i]); ++k)
            cp = cp * 16 + HexDigitValue(s[i++]);
        if (i < n && IsWs(s[i])) {
            if (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n') ++i;
            ++i;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kReplacement;
        return cp;
    }
    return s[i++];
}

// Consumes up to and including the next ")" that is not escaped, so "\)" inside a bad url does not
// end it; without a ")" it runs to the end of the text.
void SkipBadUrlRemnants(std::u16string_view s, std::size_t& i) {
    while (i < s.size()) {
        if (s[i] == u')') {
            ++i;
            return;
        }
        if (ValidEscape(s, i)) {
            ++i;
            ConsumeEscape(s, i);
        } else {
            ++i;
        }
    }
}

// An unquoted url( after its opening parenthesis: a string token, or a bad one.
TTokKind ConsumeUrl(std::u16string_view s, std::size_t& i) {
    // Leading white space is skipped. Later white space is accepted only when nothing but ")"
    // follows it, so "url( a )" is a string while "url(a b)" is bad. A quote, "(", a control
    // character or a backslash before a line break also makes it bad. The end of text without ")"
    // still yields a string.
    const std::size_t n = s.size();
    while (i < n && IsWs(s[i]))
        ++i;
    for (;;) {
        if (i >= n) return TTokKind::tkStr;
        const char16_t c = s[i];
        if (c == u')') {
            ++i;
            return TTokKind::tkStr;
        }
        if (IsWs(c)) {
            while (i < n && IsWs(s[i]))
                ++i;
            if (i >= n) return TTokKind::tkStr;
            if (s[i] == u')') {
                ++i;
                return TTokKind::tkStr;
            }
            SkipBadUrlRemnants(s, i);
            return TTokKind::tkBad;
        }
        if (c == u'"' || c == u'\'' || c == u'(' || IsNonPrintable(c)) {
            SkipBadUrlRemnants(s, i);
            return TTokKind::tkBad;
        }
        if (c == u'\\') {
            if (!ValidEscape(s, i)) {
                SkipBadUrlRemnants(s, i);
                return TTokKind::tkBad;
            }
            ++i;
            ConsumeEscape(s, i);
            continue;
        }
        ++i;
    }
}

// A quoted string from its opening quote at i: a string token, or a bad one at a
// line break.
TTokKind ConsumeString(std::u16string_view s, std::size_t& i) {
    // A closing quote or the end of text ends the string; a backslash-newline pair continues it
    // and a final backslash is dropped. A raw line break makes the token bad and is left
    // unconsumed, so it becomes the next white-space token.
    const std::size_t n = s.size();
    const char16_t quote = s[i++];
    while (i < n) {
        const char16_t d = s[i];
        if (d == quote) {
            ++i;
            break;
        }
        if (d == u'\n') return TTokKind::tkBad;
        if (d == u'\\') {
            if (i + 1 >= n) {
                ++i;
            } else if (s[i + 1] == u'\n') {
                i += 2;
            } else {
                ++i;
                ConsumeEscape(s, i);
            }
            continue;
        }
        ++i;
    }
    return TTokKind::tkStr;
}

// The token of a one-character punctuator, or tkDelim for any other character.
TTokKind PunctuatorKind(char16_t c) {
    // These nine characters get their own token kinds, which ReadBlock pairs into blocks and Build
    // splits at.
    switch (c) {
        case u'(':
            return TTokKind::tkLPar;
        case u')':
            return TTokKind::tkRPar;
        case u'[':
            return TTokKind::tkLBr;
        case u']':
            return TTokKind::tkRBr;
        case u'{':
            return TTokKind::tkLCur;
        case u'}':
            return TTokKind::tkRCur;
        case u',':
            return TTokKind::tkComma;
        case u':':
            return TTokKind::tkColon;
        case u';':
            return TTokKind::tkSemi;
        default:
            return TTokKind::tkDelim;
    }
}

}  // namespace

// Plain lower-case names stay views into the text; others are decoded once.
std::u16string_view TMqParser::ConsumeName(std::size_t& i) {
    // The fast path returns a view into FS with no copy when the name has only plain characters.
    // Otherwise the prefix read so far goes into FNameBuf, decoding goes on through escapes and
    // upper-case letters, and the whole buffer is lower-cased again so decoded escapes are lowered
    // too: "W\49 DTH" becomes "width". KeepName then copies the result out, because the next name
    // reuses FNameBuf.
    const std::u16string_view s = FS;
    const std::size_t n = FN;
    const std::size_t start = i;
    while (i < n && IsPlainNameChar(s[i]))
        ++i;
    if (i >= n || (s[i] != u'\\' && !IsNameChar(s[i]))) return s.substr(start, i - start);
    FNameBuf.assign(s.substr(start, i - start));
    for (;;) {
        if (i < n && IsNameChar(s[i])) {
            FNameBuf += style_detail::AsciiLower(s[i++]);
        } else if (ValidEscape(s, i)) {
            ++i;
            AppendCodePoint(FNameBuf, ConsumeEscape(s, i));
        } else {
            break;
        }
    }
    for (char16_t& c : FNameBuf)
        c = style_detail::AsciiLower(c);
    return KeepName(0, FNameBuf.size());
}

// A number and what follows it: a dimension, a percentage or a plain number.
void TMqParser::ConsumeNumeric(TMqTok& t, std::size_t& i) {
    // Exponents above 60 give kFloatMax and those below -80 give 0; others convert exactly through
    // ScaleDecimal, then the sign is applied, so "1e100" reads as kFloatMax. An identifier start
    // after the number makes a dimension with a lower-cased unit: in "10em" the "e" has no digit
    // after it, so it is not an exponent and begins the unit "em".
    const std::u16string_view s = FS;
    const style_detail::TCssNumberParts p = style_detail::ReadCssNumber(s, i);
    double v = 0;
    if (p.Mantissa != 0) {
        if (p.Exp10 > 60)
            v = kFloatMax;
        else if (p.Exp10 >= -80)
            v = style_detail::ScaleDecimal(p.Mantissa, p.Exp10);
    }
    t.N = p.Negative ? -v : v;
    t.IsInt = p.IsInt;
    if (StartsIdent(s, i)) {
        t.Kind = TTokKind::tkDim;
        t.U = ConsumeName(i);
    } else if (CharAt(s, i) == u'%') {
        t.Kind = TTokKind::tkPct;
        ++i;
    } else {
        t.Kind = TTokKind::tkNum;
    }
}

// An identifier, a function, or an unquoted url( token.
void TMqParser::ConsumeIdentLike(TMqTok& t, std::size_t& i) {
    // A "url(" whose next non-space character is a quote stays a function token, so its string is
    // tokenized separately. Any other "url(" is consumed whole into one string or bad token, with
    // L cleared. Names are lower-cased, so "URL(" behaves the same.
    const std::u16string_view s = FS;
    t.L = ConsumeName(i);
    if (CharAt(s, i) != u'(') {
        t.Kind = TTokKind::tkIdent;
        return;
    }
    ++i;
    if (t.L == u"url"sv) {
        std::size_t j = i;
        while (j < FN && IsWs(s[j]))
            ++j;
        if (CharAt(s, j) != u'"' && CharAt(s, j) != u'\'') {
            i = j;
            t.Kind = ConsumeUrl(s, i);
            t.L = {};
            return;
        }
    }
    t.Kind = TTokKind::tkFunc;
}

// Comments produce no token, and an unclosed comment runs to the end of the text. Pos is the
// token's first character counted from 1. StartsNumber is tried before identifiers, so "-5" is a
// number, and "-->" is tried before them too, so it does not read as the identifier "--". A hash
// token consumes its name without keeping it.
void TMqParser::Tokenize() {
    const std::u16string_view s = FS;
    const std::size_t n = FN;
    FT.reserve(n / 2 + 16);
    std::size_t i = 0;
    while (i < n) {
        if (s[i] == u'/' && CharAt(s, i + 1) == u'*') {
            const std::size_t end = s.find(u"*/", i + 2);
            i = end == std::u16string_view::npos ? n : end + 2;
            continue;
        }
        // Filled in place: copying a half-written token costs store-forwarding stalls.
        TMqTok& t = FT.emplace_back();
        // Each pass appends at most one token, and only before t is taken, so t stays valid for
        // the rest of the pass.
        t.Pos = static_cast<std::int32_t>(i + 1);
        const char16_t c = s[i];
        auto delim = [&](std::size_t len) {
            t.Kind = TTokKind::tkDelim;
            t.L = s.substr(i, len);
            i += len;
        };

        if (IsWs(c)) {
            while (i < n && IsWs(s[i]))
                ++i;
            t.Kind = TTokKind::tkWs;
        } else if (c == u'"' || c == u'\'') {
            t.Kind = ConsumeString(s, i);
        } else if (c == u'#') {
            if (IsNameChar(CharAt(s, i + 1)) || ValidEscape(s, i + 1)) {
                ++i;
                ConsumeName(i);
                t.Kind = TTokKind::tkHash;
            } else {
                delim(1);
            }
        } else if (PunctuatorKind(c) != TTokKind::tkDelim) {
            t.Kind = PunctuatorKind(c);
            t.L = s.substr(i, 1);
            ++i;
        } else if (StartsNumber(s, i)) {
            ConsumeNumeric(t, i);
        } else if (c == u'-' && CharAt(s, i + 1) == u'-' && CharAt(s, i + 2) == u'>') {
            delim(3);
        } else if (c == u'<' && s.substr(i, 4) == u"<!--"sv) {
            delim(4);
        } else if (c == u'@') {
            if (StartsIdent(s, i + 1)) {
                ++i;
                t.L = ConsumeName(i);
                t.Kind = TTokKind::tkAt;
            } else {
                delim(1);
            }
        } else if (StartsIdent(s, i)) {
            ConsumeIdentLike(t, i);
        } else {
            delim(1);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Component values

bool TMqParser::ReadBlock(TCVList& AOut, TTokKind ACloser, int ADepth) {
    // Reads tokens from FPos into AOut until the current block's closer (depth above 0) or the end
    // of the tokens, so an unclosed block simply ends with the text. At depth 0 no closer ends the
    // list, and a stray ")" stays in it as a token for HasBadOrUnmatched. Openers recurse into
    // their own Items; the closer itself is not stored. Exceeding kMaxNesting sets FTooDeep and
    // abandons the read.
    while (FPos < FT.size()) {
        const TMqTok* t = &FT[FPos++];
        if (ADepth > 0 && t->Kind == ACloser) return true;
        TMqCVKind kind = TMqCVKind::cvTok;
        TTokKind closer = TTokKind::tkWs;
        switch (t->Kind) {
            case TTokKind::tkLPar:
                kind = TMqCVKind::cvParen, closer = TTokKind::tkRPar;
                break;
            case TTokKind::tkFunc:
                kind = TMqCVKind::cvFunc, closer = TTokKind::tkRPar;
                break;
            case TTokKind::tkLBr:
                kind = TMqCVKind::cvBracket, closer = TTokKind::tkRBr;
                break;
            case TTokKind::tkLCur:
                kind = TMqCVKind::cvCurly, closer = TTokKind::tkRCur;
                break;
            default:
                break;
        }
        if (kind != TMqCVKind::cvTok && ADepth + 1 > kMaxNesting) {
            FTooDeep = true;
            return false;
        }
        // Never reallocates: FCVs was reserved for one value per token.
        FCVs.emplace_back(&FScratch);
        TMqCV& cv = FCVs.back();
        cv.Kind = kind;
        cv.Tok = t;
        // Function values keep the lower-cased function name for IsCalcFunction and ParseCalcFunc.
        if (kind == TMqCVKind::cvFunc) cv.Name = t->L;
        AOut.push_back(&cv);
        if (kind != TMqCVKind::cvTok && !ReadBlock(cv.Items, closer, ADepth + 1)) return false;
    }
    return true;
}

// Copies FNameBuf[AStart, AEnd) into FScratch so the view outlives later reuse of the buffer; an
// empty range returns an empty view without allocating.
std::u16string_view TMqParser::KeepName(std::size_t AStart, std::size_t AEnd) {
    const std::size_t len = AEnd - AStart;
    if (len == 0) return {};
    auto* chars =
        static_cast<char16_t*>(FScratch.allocate(len * sizeof(char16_t), alignof(char16_t)));
    std::memcpy(chars, FNameBuf.data() + AStart, len * sizeof(char16_t));
    return {chars, len};
}

// Drops white-space values in order; blocks are kept whole, with their contents untouched.
TMqParser::TCVList TMqParser::NonWs(const TCVList& AList) {
    TCVList out(&FScratch);
    out.reserve(AList.size());
    for (const TMqCV* cv : AList)
        if (!IsWsCV(cv)) out.push_back(cv);
    return out;
}

template <typename T>
std::span<const T* const> TMqParser::PoolSpan(const std::pmr::vector<const T*>& AItems) {
    if (AItems.empty()) return {};
    auto* items = static_cast<const T**>(FPool->allocate(AItems.size() * sizeof(T*), alignof(T*)));
    std::copy(AItems.begin(), AItems.end(), items);
    return {items, AItems.size()};
}

template <typename T>
std::span<const T* const> TMqParser::PoolPair(const T* A, const T* B) {
    auto* items = static_cast<const T**>(FPool->allocate(2 * sizeof(T*), alignof(T*)));
    items[0] = A;
    items[1] = B;
    return {items, 2};
}

// Constructs in the pool with no destructor ever run, as the static_asserts require. FPoolCount
// counts every node and calc created, including nodes later turned unknown or abandoned by a
// failed parse.
TMqNode* TMqParser::NewNode(TMqNodeKind AKind) {
    auto* node = new (FPool->allocate(sizeof(TMqNode), alignof(TMqNode))) TMqNode();
    node->Kind = AKind;
    ++FPoolCount;
    return node;
}

// Pooled like NewNode; AIsLen records whether the value is a length, which the calc parsers check
// for agreement.
TMqCalc* TMqParser::NewCalc(TMqCalcKind AKind, bool AIsLen, double AV) {
    auto* calc = new (FPool->allocate(sizeof(TMqCalc), alignof(TMqCalc))) TMqCalc();
    calc->Kind = AKind;
    calc->IsLen = AIsLen;
    calc->V = AV;
    ++FPoolCount;
    return calc;
}

// Commas split only at the top level, since commas inside blocks stay in their Items: "screen,
// (color)" gives two lists. A list of white space alone is the empty query list, which matches
// everything, while "," gives two empty lists whose entries are null. A piece with a bad token or
// unmatched closer becomes null without affecting the others, and a nesting overflow leaves no
// entries at all.
void TMqParser::Build(THtMediaQuery& AQuery) {
    AQuery.FQueries = {};
    AQuery.FEmptyList = false;
    FPool = &AQuery.FPool;
    FCVs.clear();
    FCVs.reserve(FT.size() + 1);
    FPos = 0;
    TCVList top(&FScratch);
    if (!ReadBlock(top, TTokKind::tkWs, 0) || FTooDeep) return;

    std::pmr::vector<TCVList> lists(&FScratch);
    lists.emplace_back();
    for (const TMqCV* cv : top) {
        if (IsTok(cv, TTokKind::tkComma))
            lists.emplace_back();
        else
            lists.back().push_back(cv);
    }
    if (lists.size() == 1 && std::all_of(lists[0].begin(), lists[0].end(), IsWsCV)) {
        AQuery.FEmptyList = true;
        return;
    }
    std::pmr::vector<const TMqNode*> queries(&FScratch);
    queries.reserve(lists.size());
    for (const TCVList& list : lists)
        queries.push_back(HasBadOrUnmatched(list) ? nullptr : ParseQuery(NonWs(list)));
    AQuery.FQueries = PoolSpan(queries);
}

// Runs after Build whether or not it threw, so the query always reports what its pool holds and
// whether a size is read.
void TMqParser::HandOver(THtMediaQuery& AQuery) {
    AQuery.FPoolCount = FPoolCount;
    AQuery.FUsesSize = FUsesSize;
}

// ---------------------------------------------------------------------------------------
// Query grammar

const TMqNode* TMqParser::ParseQuery(const TCVList& L) {
    // "not screen ..." and "only screen ..." go to the typed form, not negating it; "not (...)"
    // and anything starting with a block go to a full condition where or is allowed; "only" before
    // anything but an identifier is rejected; any other identifier is a media type. "not" alone
    // reaches ParseTypedQuery with "not" as its type, which is reserved.
    if (L.empty()) return nullptr;
    const TMqCV* first = L[0];
    if (!IsIdent(first)) return ParseCondition(L, 0, true);
    const std::u16string_view word = first->Tok->L;
    if ((word == u"not"sv || word == u"only"sv) && L.size() >= 2 && IsIdent(L[1]))
        return ParseTypedQuery(L, 1, word == u"not"sv);
    if (word == u"only"sv) return nullptr;
    if (word == u"not"sv && L.size() >= 2 && IsBlock(L[1])) return ParseCondition(L, 0, true);
    return ParseTypedQuery(L, 0, false);
}

// The type name is copied into the pool because the source view lives in the parser's text or
// scratch arena. After the type only "and" plus a condition may follow, and that condition may not
// use or. Negation wraps type and condition together: "not screen and (color)" is not(screen and
// color).
const TMqNode* TMqParser::ParseTypedQuery(const TCVList& L, std::size_t ATypeAt, bool ANegate) {
    const std::u16string_view name = L[ATypeAt]->Tok->L;
    if (IsReservedType(name)) return nullptr;
    TMqNode* type = NewNode(TMqNodeKind::nkType);
    auto* chars = static_cast<char16_t*>(
        FPool->allocate(name.size() * sizeof(char16_t) + 1, alignof(char16_t)));
    std::copy(name.begin(), name.end(), chars);
    type->TypeName = {chars, name.size()};
    const TMqNode* result = type;
    const std::size_t next = ATypeAt + 1;
    if (next < L.size()) {
        if (!IsWord(L[next], u"and"sv) || next + 1 >= L.size()) return nullptr;
        const TMqNode* cond = ParseCondition(L, next + 1, false);
        if (cond == nullptr) return nullptr;
        TMqNode* both = NewNode(TMqNodeKind::nkAnd);
        both->Kids = PoolPair<TMqNode>(type, cond);
        result = both;
    }
    if (ANegate) {
        TMqNode* neg = NewNode(TMqNodeKind::nkNot);
        neg->Kids = PoolSpan(std::pmr::vector<const TMqNode*>({result}, &FScratch));
        result = neg;
    }
    return result;
}

// "not" must be followed by exactly one block, so "not (a) and (b)" is rejected. Otherwise items
// must alternate block, joiner, block, and the first joiner fixes the word: "(a) and (b) or (c)"
// fails where "or" stands in place of "and". With AAllowOr false any "or" fails.
const TMqNode* TMqParser::ParseCondition(const TCVList& L, std::size_t AFrom, bool AAllowOr) {
    if (AFrom >= L.size()) return nullptr;
    if (IsWord(L[AFrom], u"not"sv)) {
        if (L.size() - AFrom != 2) return nullptr;
        const TMqNode* kid = ParseInParens(L[AFrom + 1]);
        if (kid == nullptr) return nullptr;
        TMqNode* neg = NewNode(TMqNodeKind::nkNot);
        neg->Kids = PoolSpan(std::pmr::vector<const TMqNode*>({kid}, &FScratch));
        return neg;
    }
    const TMqNode* first = ParseInParens(L[AFrom]);
    if (first == nullptr || AFrom + 1 == L.size()) return first;
    const TMqCV* joiner = L[AFrom + 1];
    const bool isAnd = IsWord(joiner, u"and"sv);
    if (!isAnd && !(AAllowOr && IsWord(joiner, u"or"sv))) return nullptr;
    const std::u16string_view word = isAnd ? u"and"sv : u"or"sv;
    std::pmr::vector<const TMqNode*> kids(&FScratch);
    kids.push_back(first);
    for (std::size_t i = AFrom + 1; i < L.size(); i += 2) {
        if (!IsWord(L[i], word) || i + 1 >= L.size()) return nullptr;
        const TMqNode* kid = ParseInParens(L[i + 1]);
        if (kid == nullptr) return nullptr;
        kids.push_back(kid);
    }
    TMqNode* node = NewNode(isAnd ? TMqNodeKind::nkAnd : TMqNodeKind::nkOr);
    node->Kids = PoolSpan(kids);
    return node;
}

// A function in condition position, or an empty "()", is unknown rather than an error. Contents
// starting with "not", a block or a function are tried as a nested condition first, then as a
// feature, and anything left unparsed is unknown, so "(foo bar)" does not spoil the rest of the
// query. Any other single item, such as a bare identifier, rejects the condition.
const TMqNode* TMqParser::ParseInParens(const TMqCV* AItem) {
    if (AItem->Kind == TMqCVKind::cvFunc) return NewNode(TMqNodeKind::nkUnknown);
    if (AItem->Kind != TMqCVKind::cvParen) return nullptr;
    const TCVList items = NonWs(AItem->Items);
    if (items.empty()) return NewNode(TMqNodeKind::nkUnknown);
    const TMqCV* first = items[0];
    if (IsWord(first, u"not"sv) || first->Kind == TMqCVKind::cvParen ||
        first->Kind == TMqCVKind::cvFunc) {
        if (const TMqNode* cond = ParseCondition(items, 0, true)) return cond;
    }
    if (const TMqNode* feature = ParseFeature(AItem->Items, items)) return feature;
    return NewNode(TMqNodeKind::nkUnknown);
}

// The range form scans the raw list, white space included, so only "<" directly followed by "="
// forms <=; "< =" leaves an empty part and is rejected. Example: "400px <= width < 800px" splits
// into 400px, width and 800px with <= and <; the low half mirrors to width >= 400px, the high half
// is width < 800px, and both join under and. Mixed directions, a name not in the middle, or more
// than two operators give nullptr.
const TMqNode* TMqParser::ParseFeature(const TCVList& ARaw, const TCVList& AItems) {
    if (AItems.size() == 1 && IsIdent(AItems[0]))
        return ReadFeature(AItems[0], TMqOp::moEq, kFormBool, NewList());
    if (AItems.size() >= 3 && IsIdent(AItems[0]) && IsTok(AItems[1], TTokKind::tkColon))
        return ReadFeature(AItems[0], TMqOp::moEq, kFormPlain,
                           TCVList(AItems.begin() + 2, AItems.end(), &FScratch));

    // Range form: split at comparison operators; "<=" and ">=" are two adjacent delimiters.
    std::pmr::vector<TCVList> parts(&FScratch);
    parts.emplace_back();
    std::pmr::vector<TMqOp> ops(&FScratch);
    for (std::size_t i = 0; i < ARaw.size(); ++i) {
        const TMqCV* cv = ARaw[i];
        const bool lt = IsDelim(cv, u'<'), gt = IsDelim(cv, u'>');
        if (lt || gt) {
            const bool eq = i + 1 < ARaw.size() && IsDelim(ARaw[i + 1], u'=');
            if (eq) ++i;
            ops.push_back(lt ? (eq ? TMqOp::moLe : TMqOp::moLt) : (eq ? TMqOp::moGe : TMqOp::moGt));
            parts.emplace_back();
        } else if (IsDelim(cv, u'=')) {
            ops.push_back(TMqOp::moEq);
            parts.emplace_back();
        } else if (!IsWsCV(cv)) {
            parts.back().push_back(cv);
        }
    }
    for (const TCVList& part : parts)
        if (part.empty()) return nullptr;
    auto singleName = [](const TCVList& part) { return part.size() == 1 && IsIdent(part[0]); };
    if (ops.size() == 1) {
        if (singleName(parts[0])) return ReadFeature(parts[0][0], ops[0], kFormRange, parts[1]);
        if (singleName(parts[1]))
            return ReadFeature(parts[1][0], Mirror(ops[0]), kFormRange, parts[0]);
        return nullptr;
    }
    if (ops.size() == 2) {
        auto less = [](TMqOp op) { return op == TMqOp::moLt || op == TMqOp::moLe; };
        auto greater = [](TMqOp op) { return op == TMqOp::moGt || op == TMqOp::moGe; };
        const bool sameWay = (less(ops[0]) && less(ops[1])) || (greater(ops[0]) && greater(ops[1]));
        if (!sameWay || !singleName(parts[1])) return nullptr;
        const TMqNode* low = ReadFeature(parts[1][0], Mirror(ops[0]), kFormRange, parts[0]);
        const TMqNode* high = ReadFeature(parts[1][0], ops[1], kFormRange, parts[2]);
        if (low->Kind == TMqNodeKind::nkUnknown || high->Kind == TMqNodeKind::nkUnknown)
            return NewNode(TMqNodeKind::nkUnknown);
        TMqNode* both = NewNode(TMqNodeKind::nkAnd);
        both->Kids = PoolPair<TMqNode>(low, high);
        return both;
    }
    return nullptr;
}

// Unknown names, and min-/max- names in the boolean or range form such as (min-width) or
// (min-width < 5px), give unknown nodes rather than failing the query. The boolean form takes any
// known feature. Keyword features need the plain form with one word from their list; grid, the
// segment counts and -webkit-transform-3d need a plain integer, 0 or 1 for grid and transform-3d.
// The rest go to ReadComparedValue.
const TMqNode* TMqParser::ReadFeature(const TMqCV* AName, TMqOp AOp, int AForm,
                                      const TCVList& AValue) {
    TMqPrefix prefix = TMqPrefix::mpNone;
    const TMqFeat feat = FeatureOfName(AName->Tok->L, prefix);
    if (feat == TMqFeat::mfUnknown) return NewNode(TMqNodeKind::nkUnknown);
    if (prefix != TMqPrefix::mpNone && AForm != kFormPlain) return NewNode(TMqNodeKind::nkUnknown);

    TMqNode* node = NewNode(TMqNodeKind::nkFeature);
    node->Feat = feat;
    auto unknown = [&] {
        node->Kind = TMqNodeKind::nkUnknown;
        return node;
    };
    const int index = FeatIndex(feat);
    // The rows up to device-aspect-ratio, plus orientation, read viewport or device sizes; a node
    // that parses as one of them sets FUsesSize through done, while the unknown paths leave it
    // unset.
    const bool sizeFeature =
        index <= FeatIndex(TMqFeat::mfDeviceAspectRatio) || feat == TMqFeat::mfOrientation;
    auto done = [&] {
        if (sizeFeature) FUsesSize = true;
        return node;
    };

    if (AForm == kFormBool) {
        node->IsBool = true;
        return done();
    }
    if (IsKeywordFeature(feat)) {
        if (AForm != kFormPlain || AValue.size() != 1 || !IsIdent(AValue[0])) return unknown();
        node->KwIdx = KeywordIndex(feat, AValue[0]->Tok->L);
        return node->KwIdx < 0 ? unknown() : done();
    }
    if (index >= FeatIndex(TMqFeat::mfGrid)) {
        const TMqTok* t = SingleNumber(AValue, true);
        if (AForm != kFormPlain || t == nullptr) return unknown();
        const bool binary = feat == TMqFeat::mfGrid || feat == TMqFeat::mfTransform3d;
        if (binary && t->N != 0 && t->N != 1) return unknown();
        node->A = t->N;
        return done();
    }

    // The range form keeps its parsed operator; otherwise min- means >= and max- means <=, so
    // (min-width: 400px) is width >= 400px, and an unprefixed plain form means equality.
    node->Op = AForm == kFormRange          ? AOp
               : prefix == TMqPrefix::mpMin ? TMqOp::moGe
               : prefix == TMqPrefix::mpMax ? TMqOp::moLe
                                            : TMqOp::moEq;
    return ReadComparedValue(node, AValue) ? done() : unknown();
}

// Sizes take a length through ReadLength. Ratios take "16/9" or one number such as "1.5" (B = 1);
// white space is already gone, so "16 / 9" passes, and negative parts are rejected while zero goes
// on to Eval. Resolution becomes dppx: dpi divides by 96, and dpcm is first rounded to whole dpi,
// so 38dpcm gives 96.52, rounds to 97 and yields 97/96. Device pixel ratio takes any number, the
// color features integers only.
bool TMqParser::ReadComparedValue(TMqNode* node, const TCVList& AValue) {
    switch (node->Feat) {
        case TMqFeat::mfWidth:
        case TMqFeat::mfHeight:
        case TMqFeat::mfDeviceWidth:
        case TMqFeat::mfDeviceHeight:
            node->Len = ReadLength(AValue);
            if (node->Len == nullptr) return false;
            return true;
        case TMqFeat::mfAspectRatio:
        case TMqFeat::mfDeviceAspectRatio: {
            const bool plain = AValue.size() == 1 && IsTok(AValue[0], TTokKind::tkNum);
            const bool ratio = AValue.size() == 3 && IsTok(AValue[0], TTokKind::tkNum) &&
                               IsDelim(AValue[1], u'/') && IsTok(AValue[2], TTokKind::tkNum);
            if (!plain && !ratio) return false;
            node->A = AValue[0]->Tok->N;
            node->B = ratio ? AValue[2]->Tok->N : 1;
            if (node->A < 0 || node->B < 0) return false;
            return true;
        }
        case TMqFeat::mfResolution: {
            if (AValue.size() != 1 || !IsTok(AValue[0], TTokKind::tkDim)) return false;
            const TMqTok* t = AValue[0]->Tok;
            if (t->U == u"dpi"sv)
                node->A = t->N / 96;
            else if (t->U == u"dpcm"sv)
                node->A = std::floor(t->N * 2.54 + 0.5) / 96;
            else if (t->U == u"dppx"sv || t->U == u"x"sv)
                node->A = t->N;
            else
                return false;
            return true;
        }
        case TMqFeat::mfDevicePixelRatio:
        case TMqFeat::mfColor:
        case TMqFeat::mfColorIndex:
        case TMqFeat::mfMonochrome: {
            const TMqTok* t = SingleNumber(AValue, node->Feat != TMqFeat::mfDevicePixelRatio);
            if (t == nullptr) return false;
            node->A = t->N;
            return true;
        }
        default:
            return false;
    }
}

// Absolute units fold into a px constant, so 2in is 192, and em and rem use the table's fixed 16
// px. Viewport units become ckView nodes holding the number and set FUsesSize, since the value
// depends on the viewport. Units not allowed in media queries give nullptr.
const TMqCalc* TMqParser::LengthCalc(double ANum, std::u16string_view AUnit) {
    double factor;
    int view;
    if (!LookupLengthUnit(AUnit, factor, view)) return nullptr;
    if (view < 0) return NewCalc(TMqCalcKind::ckConst, true, ANum * factor);
    FUsesSize = true;
    TMqCalc* c = NewCalc(TMqCalcKind::ckView, true, ANum);
    c->ViewUnit = view;
    return c;
}

// Only these functions are read as numeric expressions; ReadLength and ParseCalcValue reject any
// other function value.
static bool IsCalcFunction(std::u16string_view name) {
    return name == u"calc"sv || name == u"-webkit-calc"sv || name == u"min"sv || name == u"max"sv ||
           name == u"clamp"sv;
}

// Accepts one dimension, a bare 0 or a calc function; "(width: 400)" is rejected. A number-typed
// calc counts only when it is 0, as calc(1 - 1) is. A default environment is enough to evaluate
// it, because viewport terms come only from lengths and a number-typed calc holds none.
const TMqCalc* TMqParser::ReadLength(const TCVList& AValue) {
    if (AValue.size() != 1) return nullptr;
    const TMqCV* v = AValue[0];
    if (IsTok(v, TTokKind::tkDim)) return LengthCalc(v->Tok->N, v->Tok->U);
    if (IsTok(v, TTokKind::tkNum) && v->Tok->N == 0) return NewCalc(TMqCalcKind::ckConst, true, 0);
    if (v->Kind == TMqCVKind::cvFunc && IsCalcFunction(v->Name)) {
        const TMqCalc* c = ParseCalcFunc(v);
        if (c == nullptr) return nullptr;
        if (c->IsLen) return c;
        if (c->Eval(THtMediaEnv{}) == 0) return NewCalc(TMqCalcKind::ckConst, true, 0);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// calc(), min(), max(), clamp()

struct TMqParser::TMqCalcCtx {
    const TCVList& Items;
    std::size_t I = 0;

    bool AtEnd() const { return I >= Items.size(); }
    bool AtWs() const { return !AtEnd() && IsWsCV(Items[I]); }
    void SkipWs() {
        while (AtWs())
            ++I;
    }
};

// Reads comma-separated sums up to the end of the function's items. calc and -webkit-calc need
// exactly one argument and return it with no wrapper node; clamp needs three; min and max take one
// or more. All arguments must agree on being lengths, so clamp(1, 2px, 3) fails, and an empty
// argument or a trailing comma fails because ParseSum finds no value. Example: min(50vw, 400px)
// becomes ckMin over a view term and the constant 400.
const TMqCalc* TMqParser::ParseCalcFunc(const TMqCV* AFunc) {
    const std::u16string_view name = AFunc->Name;
    TMqCalcCtx c{AFunc->Items};
    std::pmr::vector<const TMqCalc*> args(&FScratch);
    for (;;) {
        c.SkipWs();
        const TMqCalc* arg = ParseSum(c);
        if (arg == nullptr) return nullptr;
        args.push_back(arg);
        c.SkipWs();
        if (c.AtEnd()) break;
        if (!IsTok(c.Items[c.I], TTokKind::tkComma)) return nullptr;
        ++c.I;
    }
    const bool single = name == u"calc"sv || name == u"-webkit-calc"sv;
    if (single && args.size() != 1) return nullptr;
    if (name == u"clamp"sv && args.size() != 3) return nullptr;
    for (const TMqCalc* a : args)
        if (a->IsLen != args[0]->IsLen) return nullptr;
    if (single) return args[0];
    const TMqCalcKind kind = name == u"min"sv   ? TMqCalcKind::ckMin
                             : name == u"max"sv ? TMqCalcKind::ckMax
                                                : TMqCalcKind::ckClamp;
    TMqCalc* node = NewCalc(kind, args[0]->IsLen);
    node->Kids = PoolSpan(args);
    return node;
}

// Builds a chain that leans left. "+" and "-" count only with white space on both sides, because a
// sign touching its operand is tokenized into the number: in "10px -5px" the second value is the
// dimension -5px, so the sum ends after 10px and ParseCalcFunc then fails on the non-comma item.
// Both operands must agree on being lengths; with no operator, C.I stays before the white space.
const TMqCalc* TMqParser::ParseSum(TMqCalcCtx& C) {
    const TMqCalc* left = ParseProduct(C);
    if (left == nullptr) return nullptr;
    for (;;) {
        // "+" and "-" need white space on both sides.
        if (!C.AtWs()) return left;
        std::size_t j = C.I;
        while (j < C.Items.size() && IsWsCV(C.Items[j]))
            ++j;
        if (j + 1 >= C.Items.size()) return left;
        const bool plus = IsDelim(C.Items[j], u'+');
        if (!(plus || IsDelim(C.Items[j], u'-')) || !IsWsCV(C.Items[j + 1])) return left;
        C.I = j + 1;
        C.SkipWs();
        const TMqCalc* right = ParseProduct(C);
        if (right == nullptr || right->IsLen != left->IsLen) return nullptr;
        TMqCalc* node = NewCalc(plus ? TMqCalcKind::ckAdd : TMqCalcKind::ckSub, left->IsLen);
        node->Kids = PoolPair<TMqCalc>(left, right);
        left = node;
    }
}

// "*" and "/" may stand with or without white space. When neither follows, C.I goes back to before
// the skipped white space so ParseSum still sees the space it requires. A length times a length,
// and division by a length or by a number evaluating to 0, are rejected; the result is a length if
// either side is, so 2 * 10px and 10px / 2 are lengths.
const TMqCalc* TMqParser::ParseProduct(TMqCalcCtx& C) {
    const TMqCalc* left = ParseCalcValue(C);
    if (left == nullptr) return nullptr;
    for (;;) {
        const std::size_t save = C.I;
        C.SkipWs();
        const bool mul = !C.AtEnd() && IsDelim(C.Items[C.I], u'*');
        const bool div = !C.AtEnd() && IsDelim(C.Items[C.I], u'/');
        if (!mul && !div) {
            C.I = save;
            return left;
        }
        ++C.I;
        C.SkipWs();
        const TMqCalc* right = ParseCalcValue(C);
        if (right == nullptr) return nullptr;
        if (mul && left->IsLen && right->IsLen) return nullptr;
        if (div && (right->IsLen || right->Eval(THtMediaEnv{}) == 0)) return nullptr;
        TMqCalc* node =
            NewCalc(mul ? TMqCalcKind::ckMul : TMqCalcKind::ckDiv, left->IsLen || right->IsLen);
        node->Kids = PoolPair<TMqCalc>(left, right);
        left = node;
    }
}

// Accepts a number, a dimension with a known unit, a parenthesized sum that must use the whole
// block, or a nested calc function, calc itself included; percentages and other items give
// nullptr. The cursor moves by exactly one item on success and stays put on failure.
const TMqCalc* TMqParser::ParseCalcValue(TMqCalcCtx& C) {
    if (C.AtEnd()) return nullptr;
    const TMqCV* v = C.Items[C.I];
    const TMqCalc* result = nullptr;
    if (IsTok(v, TTokKind::tkNum)) {
        result = NewCalc(TMqCalcKind::ckConst, false, v->Tok->N);
    } else if (IsTok(v, TTokKind::tkDim)) {
        result = LengthCalc(v->Tok->N, v->Tok->U);
    } else if (v->Kind == TMqCVKind::cvParen) {
        TMqCalcCtx inner{v->Items};
        inner.SkipWs();
        result = ParseSum(inner);
        inner.SkipWs();
        if (!inner.AtEnd()) result = nullptr;
    } else if (v->Kind == TMqCVKind::cvFunc && IsCalcFunction(v->Name)) {
        result = ParseCalcFunc(v);
    }
    if (result != nullptr) ++C.I;
    return result;
}

}  // namespace tolvrek
