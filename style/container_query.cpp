/*
 * Parses and evaluates the condition list of a container rule. TokenizeContainerQuery turns the
 * text into tokens that carry their source span, and ParseContainerPrelude drops white space and
 * splits the tokens at top-level commas. ParseContainerCondition reads an optional container name
 * and then a query, which TCQParser builds into a tree of and, or, not, size and style nodes; calc
 * expressions are stored as postfix items. EvalContainerCondition later walks that tree against a
 * TCQContext, converting lengths with CQLengthToPx. A group inside parentheses that fails to parse
 * becomes an unknown node rather than an error, and any unknown node makes the condition evaluate
 * false.
 */
#include "style/container_query.h"

#include <algorithm>
#include <cmath>

#include "style/css_chars.h"
#include "style/css_number.h"
#include "style/css_units.h"

namespace tolvrek {

using namespace std::string_view_literals;

namespace {

using style_detail::IsDigit;

// kMaxDepth bounds parenthesis recursion while parsing. kMaxStack bounds the evaluation stack of
// one calc value.
constexpr int kMaxDepth = 64;
constexpr int kMaxStack = 131;
// kNumberLimit caps parsed numbers and calc products and quotients. kSizeLimit clamps container
// sizes before they are snapped.
constexpr double kNumberLimit = 1e290;
constexpr double kSizeLimit = 1e15;

// Names keep their escapes as written (they are compared, never decoded), so a
// backslash counts as a name character here.
bool IsNameStart(char16_t c) {
    return style_detail::IsNameStart(c) || c == u'\\';
}
bool IsNameChar(char16_t c) {
    return IsNameStart(c) || IsDigit(c) || c == u'-';
}

char16_t Lower(char16_t c) {
    return style_detail::AsciiLower(c);
}

std::u16string LowerCase(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        c = Lower(c);
    return out;
}

// Compares with ASCII case ignored; it is used for keywords and forbidden names.
bool SameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsLengthUnit(std::u16string_view unit) {
    // The unit table is searched in lower case, so "PX" and "px" both match. Units the table marks
    // as not allowed in container queries are refused.
    const style_detail::TCssLengthUnit* entry = style_detail::FindCssLengthUnit(LowerCase(unit));
    return entry != nullptr && entry->InContainerQueries;
}

bool IsForbiddenName(std::u16string_view name) {
    // None of these words can be a container name. The check ignores case, so "NONE" is refused as
    // well.
    constexpr std::u16string_view kForbidden[] = {u"none",    u"and",         u"or",    u"not",
                                                  u"initial", u"inherit",     u"unset", u"default",
                                                  u"revert",  u"revert-layer"};
    for (std::u16string_view f : kForbidden)
        if (SameText(f, name)) return true;
    return false;
}

bool LookupFeature(std::u16string_view name, THtCQFeature& f) {
    // Feature names are matched exactly, so callers lower-case them first.
    if (name == u"width"sv)
        f = THtCQFeature::cqfWidth;
    else if (name == u"height"sv)
        f = THtCQFeature::cqfHeight;
    else if (name == u"inline-size"sv)
        f = THtCQFeature::cqfInlineSize;
    else if (name == u"block-size"sv)
        f = THtCQFeature::cqfBlockSize;
    else if (name == u"aspect-ratio"sv)
        f = THtCQFeature::cqfAspectRatio;
    else if (name == u"orientation"sv)
        f = THtCQFeature::cqfOrientation;
    else
        return false;
    return true;
}

bool IsComparison(const TCQTok& t) {
    return t.Kind == TCQTokKind::tkLt || t.Kind == TCQTokKind::tkLe || t.Kind == TCQTokKind::tkGt ||
           t.Kind == TCQTokKind::tkGe || t.Kind == TCQTokKind::tkEq;
}

std::int32_t ComparisonCode(const TCQTok& t) {
    switch (t.Kind) {
        case TCQTokKind::tkLt:
            return cqLt;
        case TCQTokKind::tkLe:
            return cqLe;
        case TCQTokKind::tkGt:
            return cqGt;
        case TCQTokKind::tkGe:
            return cqGe;
        default:
            return cqEq;
    }
}

// Flips a comparison so its operands can swap: "400px < width" becomes "width > 400px". This lets
// evaluation always put the container size on the left.
std::int32_t MirrorCode(std::int32_t code) {
    switch (code) {
        case cqLt:
            return cqGt;
        case cqGt:
            return cqLt;
        case cqLe:
            return cqGe;
        case cqGe:
            return cqLe;
        default:
            return code;
    }
}

bool Compare(double a, std::int32_t code, double b) {
    switch (code) {
        case cqLt:
            return a < b;
        case cqLe:
            return a <= b;
        case cqGt:
            return a > b;
        case cqGe:
            return a >= b;
        default:
            return a == b;
    }
}

bool IsDelim(const TCQTok& t, char16_t c) {
    return t.Kind == TCQTokKind::tkDelim && t.Text.size() == 1 && t.Text[0] == c;
}

// Records which container axes the condition reads. Width and inline-size need the inline axis,
// height and block-size need the block axis, and aspect-ratio and orientation need both.
void AddAxes(THtCQCondition& cond, THtCQFeature f) {
    switch (f) {
        case THtCQFeature::cqfWidth:
        case THtCQFeature::cqfInlineSize:
            cond.Axes.Include(THtCQAxis::cqaInline);
            break;
        case THtCQFeature::cqfHeight:
        case THtCQFeature::cqfBlockSize:
            cond.Axes.Include(THtCQAxis::cqaBlock);
            break;
        default:
            cond.Axes.Include(THtCQAxis::cqaInline);
            cond.Axes.Include(THtCQAxis::cqaBlock);
            break;
    }
}

double Snap(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -kSizeLimit, kSizeLimit);
    // Snaps the size to a 1/64 pixel grid: 100.3 times 64 is 6419.2, which rounds to 6419, and
    // 6419 / 64 gives 100.296875. NaN becomes 0.
    return std::nearbyint(v * 64) / 64;  // the default rounding mode sends halves to even
}

struct TEvalState {
    const TCQContext& Ctx;
    double Inline;
    double Block;
    TCQStyleTest StyleTest;
    const void* Container;
};

bool EvalNode(const THtCQNode& n, const TEvalState& st) {
    switch (n.Kind) {
        case THtCQKind::cqkAnd:
            for (const auto& k : n.Kids)
                if (!EvalNode(*k, st)) return false;
            return true;
        case THtCQKind::cqkOr:
            for (const auto& k : n.Kids)
                if (EvalNode(*k, st)) return true;
            return false;
        case THtCQKind::cqkNot:
            // A not node that does not hold exactly one kid evaluates false.
            return n.Kids.size() == 1 && !EvalNode(*n.Kids[0], st);
        case THtCQKind::cqkStyle:
            // Style tests go to the caller's callback along with the container pointer. With no
            // callback, every style query is false.
            return st.StyleTest != nullptr &&
                   st.StyleTest(st.Container, n.StyleName, n.StyleValue, n.StyleHasValue);
        case THtCQKind::cqkUnknown:
            return false;
        case THtCQKind::cqkSize:
            break;
    }
    const bool blockAxis =
        n.Feature == THtCQFeature::cqfHeight || n.Feature == THtCQFeature::cqfBlockSize;
    const double size = blockAxis ? st.Block : st.Inline;
    // With no comparison, the feature is tested as a boolean. A size is true when nonzero,
    // aspect-ratio is true when both sides are nonzero, and orientation is always true.
    if (n.OpCount == 0) {
        switch (n.Feature) {
            case THtCQFeature::cqfOrientation:
                return true;
            case THtCQFeature::cqfAspectRatio:
                return st.Inline != 0 && st.Block != 0;
            default:
                return size != 0;
        }
    }
    // The range form carries two comparisons, and both must hold.
    for (int k = 0; k < n.OpCount && k < 2; ++k) {
        const THtCQValue& v = n.Vals[k];
        switch (n.Feature) {
            case THtCQFeature::cqfAspectRatio:
                // The ratio is cross-multiplied so nothing is divided. For 16/9 with inline 1600
                // and block 900, the test is 1600*9 against 900*16, which are both 14400, so an
                // equality test holds.
                if (!Compare(st.Inline * v.Den, n.Ops[k], st.Block * v.Num)) return false;
                break;
            case THtCQFeature::cqfOrientation:
                // Num 1 is portrait, where inline is not wider than block. Num 2 is landscape,
                // where inline is strictly wider. ParseValue sets these values.
                if (v.Num == 1 ? !(st.Inline <= st.Block) : !(st.Block < st.Inline)) return false;
                break;
            default: {
                double px;
                // A value that fails to convert, such as a calc with a zero divisor, makes the
                // comparison fail.
                if (!EvalCQValue(v, st.Ctx, px) || !Compare(size, n.Ops[k], px)) return false;
            }
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tokenizer

namespace {

// The token of a punctuator; "<" and ">" take a following "=" (equal_next) along.
TCQTokKind PunctuatorKind(char16_t c, bool equal_next) {
    switch (c) {
        case u'(':
            return TCQTokKind::tkOpen;
        case u')':
            return TCQTokKind::tkClose;
        case u',':
            return TCQTokKind::tkComma;
        case u'/':
            return TCQTokKind::tkSlash;
        case u':':
            return TCQTokKind::tkColon;
        case u'=':
            return TCQTokKind::tkEq;
        case u'<':
            return equal_next ? TCQTokKind::tkLe : TCQTokKind::tkLt;
        case u'>':
            return equal_next ? TCQTokKind::tkGe : TCQTokKind::tkGt;
        default:
            return TCQTokKind::tkDelim;
    }
}

}  // namespace

std::vector<TCQTok> TokenizeContainerQuery(std::u16string_view Text) {
    const std::u16string_view s = Text;
    const std::size_t n = s.size();
    auto at = [&](std::size_t i) -> char16_t { return i < n ? s[i] : 0; };
    auto startsName = [&](std::size_t i) {
        if (i >= n) return false;
        if (IsNameStart(s[i])) return true;
        return s[i] == u'-' && (IsNameStart(at(i + 1)) || at(i + 1) == u'-');
    };
    auto startsNumber = [&](std::size_t i) {
        const char16_t c = at(i);
        if (c == u'+' || c == u'-') {
            return IsDigit(at(i + 1)) || (at(i + 1) == u'.' && IsDigit(at(i + 2)));
        }
        if (c == u'.') return IsDigit(at(i + 1));
        return IsDigit(c);
    };
    // Backslashes are kept as written: names are compared, never decoded.
    auto readName = [&](std::size_t& i, std::u16string& out) {
        const std::size_t start = i;
        while (i < n && IsNameChar(s[i])) {
            if (s[i] == u'\\' && i + 1 < n) ++i;
            ++i;
        }
        out.assign(s.substr(start, i - start));
    };

    std::vector<TCQTok> toks;
    toks.reserve(n / 2 + 8);
    std::size_t i = 0;
    while (i < n) {
        TCQTok t;
        const std::size_t start = i;
        const char16_t c = s[i];
        // Every character at or below U+0020, control characters included, counts as white space,
        // and a run of it becomes one token.
        if (c <= 32) {
            while (i < n && s[i] <= 32)
                ++i;
            t.Kind = TCQTokKind::tkWs;
        } else if (c == u'/' && at(i + 1) == u'*') {
            const std::size_t end = s.find(u"*/", i + 2);
            // An unclosed comment runs to the end of the text.
            i = end == std::u16string_view::npos ? n : end + 2;
            t.Kind = TCQTokKind::tkWs;
        } else if (startsNumber(i)) {
            const style_detail::TCssNumberParts p = style_detail::ReadCssNumber(s, i);
            double v = 0;
            if (p.Mantissa != 0) {
                // Exponents beyond plus or minus 400 are settled without scaling: they go to the
                // limit or to zero. A zero mantissa leaves v at 0 whatever the exponent.
                v = p.Exp10 > 400    ? kNumberLimit
                    : p.Exp10 < -400 ? 0
                                     : style_detail::ScaleDecimal(p.Mantissa, p.Exp10);
                v = std::min(v, kNumberLimit);
            }
            t.Num = p.Negative ? -v : v;
            // A number followed by % becomes a percentage. A number followed by a name becomes a
            // dimension whose unit is kept in Text. Otherwise it stays a plain number.
            if (at(i) == u'%') {
                ++i;
                t.Kind = TCQTokKind::tkPct;
            } else if (startsName(i)) {
                readName(i, t.Text);
                t.Kind = TCQTokKind::tkDim;
            } else {
                t.Kind = TCQTokKind::tkNum;
            }
        } else if (startsName(i)) {
            readName(i, t.Text);
            // A name directly followed by "(" is a function token that includes the parenthesis.
            // This is why the parsers count tkFunc as an opener.
            if (at(i) == u'(') {
                ++i;
                t.Kind = TCQTokKind::tkFunc;
            } else {
                t.Kind = TCQTokKind::tkIdent;
            }
        } else if (c == u'"' || c == u'\'') {
            ++i;
            // A backslash skips the next character, so an escaped quote does not end the string.
            // An unclosed string runs to the end of the text.
            while (i < n && s[i] != c)
                i += s[i] == u'\\' ? 2 : 1;
            i = std::min(i + 1, n);
            t.Kind = TCQTokKind::tkStr;
        } else {
            ++i;
            // "<=" and ">=" each become one token that covers both characters.
            t.Kind = PunctuatorKind(c, at(i) == u'=');
            if (t.Kind == TCQTokKind::tkLe || t.Kind == TCQTokKind::tkGe) ++i;
            t.Text.assign(1, c);
        }
        t.P0 = static_cast<std::int32_t>(start);
        // P1 is inclusive, so a one-character token has P0 equal to P1. The calc parser compares
        // these spans to find gaps left by white space tokens that were removed.
        t.P1 = static_cast<std::int32_t>(i - 1);
        toks.push_back(std::move(t));
    }
    return toks;
}

// ---------------------------------------------------------------------------------------
// Prelude and conditions

std::unique_ptr<THtContainerPrelude> ParseContainerPrelude(std::u16string_view Text) {
    std::vector<TCQTok> toks = TokenizeContainerQuery(Text);
    // Once white space tokens are dropped here, their former places survive only as gaps between
    // P1 and the next P0.
    std::erase_if(toks, [](const TCQTok& t) { return t.Kind == TCQTokKind::tkWs; });

    auto prelude = std::make_unique<THtContainerPrelude>();
    prelude->Text.assign(Text);
    const std::span<const TCQTok> all(toks);
    std::size_t start = 0;
    int depth = 0;
    bool anyUsable = false;
    // The loop runs one past the last token so the final segment is parsed like the comma-ended
    // ones. For example, "a (width > 1px), b" yields two conditions.
    for (std::size_t i = 0; i <= toks.size(); ++i) {
        if (i < toks.size()) {
            const TCQTokKind k = toks[i].Kind;
            if (k == TCQTokKind::tkOpen || k == TCQTokKind::tkFunc)
                ++depth;
            else if (k == TCQTokKind::tkClose && depth > 0)
                --depth;
            if (k != TCQTokKind::tkComma || depth > 0) continue;
        }
        auto cond = ParseContainerCondition(Text, all.subspan(start, i - start));
        // A single malformed condition rejects the whole prelude.
        if (!cond->Valid) return nullptr;
        if (!cond->HasUnknown) anyUsable = true;
        prelude->Conditions.push_back(std::move(cond));
        start = i + 1;
    }
    // Conditions with unknown parts are kept, but the prelude is rejected when no condition is
    // free of them.
    if (!anyUsable) return nullptr;
    return prelude;
}

std::unique_ptr<THtCQCondition> ParseContainerCondition(std::u16string_view Text,
                                                        std::span<const TCQTok> Tokens) {
    auto cond = std::make_unique<THtCQCondition>();
    // An empty segment, such as one between two adjacent commas, returns a condition that stays
    // invalid.
    if (Tokens.empty()) return cond;
    TCQParser parser(Text, Tokens, *cond);
    int i = 0;
    const int b = static_cast<int>(Tokens.size());
    // A leading identifier that is not a keyword is the container name. A forbidden name leaves
    // the condition invalid.
    if (Tokens[0].Kind == TCQTokKind::tkIdent && !parser.IsWord(0, u"not"sv) &&
        !parser.IsWord(0, u"and"sv) && !parser.IsWord(0, u"or"sv)) {
        if (IsForbiddenName(Tokens[0].Text)) return cond;
        cond->Name = Tokens[0].Text;
        i = 1;
        // A name on its own is a valid condition with no root, and EvalContainerCondition treats
        // it as true.
        if (i == b) {
            cond->Valid = true;
            return cond;
        }
    }
    auto root = parser.ParseQuery(i, b);
    // Tokens left over after the query make the condition invalid. For example, in "not (a) and
    // (b)" the "and (b)" part is left over.
    if (root == nullptr || i != b) return cond;
    cond->Root = std::move(root);
    cond->Valid = true;
    return cond;
}

// ---------------------------------------------------------------------------------------
// Parser

bool TCQParser::IsWord(int I, std::u16string_view AWord) const {
    return I >= 0 && I < static_cast<int>(T.size()) && T[I].Kind == TCQTokKind::tkIdent &&
           SameText(T[I].Text, AWord);
}

// Returns the index of the close that matches the opener at I, or -1 when none appears before B.
int TCQParser::MatchClose(int I, int B) const {
    int depth = 0;
    for (int j = I; j < B; ++j) {
        const TCQTokKind k = T[j].Kind;
        if (k == TCQTokKind::tkOpen || k == TCQTokKind::tkFunc) {
            ++depth;
        } else if (k == TCQTokKind::tkClose) {
            if (--depth == 0) return j;
        }
    }
    return -1;
}

std::unique_ptr<THtCQNode> TCQParser::ParseQuery(int& I, int B) {
    if (I >= B) return nullptr;
    // "not" takes exactly one parenthesized operand and ends the query there.
    if (IsWord(I, u"not"sv)) {
        ++I;
        auto kid = ParseInParens(I, B);
        if (kid == nullptr) return nullptr;
        auto node = std::make_unique<THtCQNode>();
        node->Kind = THtCQKind::cqkNot;
        node->Kids.push_back(std::move(kid));
        return node;
    }
    auto first = ParseInParens(I, B);
    if (first == nullptr) return nullptr;
    const bool isAnd = IsWord(I, u"and"sv);
    if (!isAnd && !IsWord(I, u"or"sv)) return first;
    const std::u16string_view word = isAnd ? u"and"sv : u"or"sv;
    auto node = std::make_unique<THtCQNode>();
    node->Kind = isAnd ? THtCQKind::cqkAnd : THtCQKind::cqkOr;
    node->Kids.push_back(std::move(first));
    while (I < B && (IsWord(I, u"and"sv) || IsWord(I, u"or"sv))) {
        // Mixing "and" with "or" at one level, without parentheses, fails the whole query.
        if (!IsWord(I, word)) return nullptr;
        ++I;
        auto kid = ParseInParens(I, B);
        if (kid == nullptr) return nullptr;
        node->Kids.push_back(std::move(kid));
    }
    return node;
}

std::unique_ptr<THtCQNode> TCQParser::ParseInParens(int& I, int B) {
    if (I >= B) return nullptr;
    const TCQTok& open = T[I];
    if (open.Kind != TCQTokKind::tkOpen && open.Kind != TCQTokKind::tkFunc) return nullptr;
    const int close = MatchClose(I, B);
    if (close < 0) return nullptr;

    std::unique_ptr<THtCQNode> node;
    ++Depth;
    // Beyond kMaxDepth levels the contents are not parsed, and the group becomes unknown.
    if (Depth <= kMaxDepth) {
        if (open.Kind == TCQTokKind::tkOpen) {
            const int first = I + 1;
            if (first < close) {
                const TCQTok& f = T[first];
                // The first token decides how the group is read. Another parenthesis, a function
                // other than calc, or "not" means a nested query; anything else means a size
                // feature. So "(calc(10px) < width)" is read as a feature.
                const bool nested =
                    f.Kind == TCQTokKind::tkOpen ||
                    (f.Kind == TCQTokKind::tkFunc && !SameText(f.Text, u"calc"sv)) ||
                    IsWord(first, u"not"sv);
                if (!nested) {
                    node = ParseSizeFeature(first, close);
                } else {
                    int j = first;
                    node = ParseQuery(j, close);
                    if (j != close) node.reset();
                }
            }
        } else if (SameText(open.Text, u"style"sv)) {
            node = ParseStyle(I, close);
        }
    }
    --Depth;
    // A group that fails to parse, including one with an unknown function, becomes an unknown node
    // instead of failing the query. It also marks the condition, which then evaluates false.
    if (node == nullptr) {
        node = std::make_unique<THtCQNode>();
        node->Kind = THtCQKind::cqkUnknown;
        Cond.HasUnknown = true;
    }
    // The group is consumed up to its close whether or not it parsed.
    I = close + 1;
    return node;
}

std::unique_ptr<THtCQNode> TCQParser::ParseSizeFeature(int I, int B) {
    auto node = std::make_unique<THtCQNode>();
    node->Kind = THtCQKind::cqkSize;
    if (T[I].Kind == TCQTokKind::tkIdent) {
        std::u16string name = LowerCase(T[I].Text);
        std::int32_t code = cqEq;
        bool prefixed = false;
        if (name.starts_with(u"min-"sv) || name.starts_with(u"max-"sv)) {
            // name[1] is 'i' for "min-" and 'a' for "max-". So min-width: 300px means width >=
            // 300px, and max-width: 300px means width <= 300px.
            code = name[1] == u'i' ? cqGe : cqLe;
            prefixed = true;
            name.erase(0, 4);
        }
        if (!LookupFeature(name, node->Feature)) return nullptr;
        const bool orientation = node->Feature == THtCQFeature::cqfOrientation;
        if (orientation && prefixed) return nullptr;
        if (I + 1 == B) {
            if (prefixed) return nullptr;
            node->OpCount = 0;
        } else if (T[I + 1].Kind == TCQTokKind::tkColon) {
            if (!ParseValue(node->Feature, I + 2, B, node->Vals[0])) return nullptr;
            node->OpCount = 1;
            node->Ops[0] = code;
        } else if (IsComparison(T[I + 1]) && !prefixed && !orientation) {
            if (!ParseValue(node->Feature, I + 2, B, node->Vals[0])) return nullptr;
            node->OpCount = 1;
            node->Ops[0] = ComparisonCode(T[I + 1]);
        } else {
            return nullptr;
        }
    } else {
        // Value first: the first comparison outside parentheses ends the value.
        int k = -1, depth = 0;
        // In "400px < width <= 800px", k lands on "<" and width follows it. The 400px before it is
        // stored with the mirrored operator, giving width > 400px, and the second part gives width
        // <= 800px.
        for (int j = I; j < B && k < 0; ++j) {
            const TCQTokKind kind = T[j].Kind;
            if (kind == TCQTokKind::tkOpen || kind == TCQTokKind::tkFunc)
                ++depth;
            else if (kind == TCQTokKind::tkClose)
                --depth;
            else if (depth == 0 && IsComparison(T[j]))
                k = j;
        }
        if (k <= I || k + 1 >= B || T[k + 1].Kind != TCQTokKind::tkIdent) return nullptr;
        if (!LookupFeature(LowerCase(T[k + 1].Text), node->Feature) ||
            node->Feature == THtCQFeature::cqfOrientation)
            return nullptr;
        if (!ParseValue(node->Feature, I, k, node->Vals[0])) return nullptr;
        const std::int32_t first = ComparisonCode(T[k]);
        node->Ops[0] = MirrorCode(first);
        node->OpCount = 1;
        if (k + 2 < B) {
            if (!IsComparison(T[k + 2])) return nullptr;
            const std::int32_t second = ComparisonCode(T[k + 2]);
            auto less = [](std::int32_t c) { return c == cqLt || c == cqLe; };
            auto greater = [](std::int32_t c) { return c == cqGt || c == cqGe; };
            // Both comparisons must point the same way, so "1px < width > 5px" is refused.
            if (!((less(first) && less(second)) || (greater(first) && greater(second))))
                return nullptr;
            if (!ParseValue(node->Feature, k + 3, B, node->Vals[1])) return nullptr;
            node->Ops[1] = second;
            node->OpCount = 2;
        }
    }
    // Axes are recorded only for features that parsed.
    AddAxes(Cond, node->Feature);
    return node;
}

std::unique_ptr<THtCQNode> TCQParser::ParseStyle(int I, int C) {
    const int j = I + 1;
    if (j >= C || T[j].Kind != TCQTokKind::tkIdent) return nullptr;
    const std::u16string& prop = T[j].Text;
    // Only custom properties are accepted, and "--" on its own is refused. The stored name drops
    // the dashes and is lower-cased.
    if (prop.size() < 3 || !prop.starts_with(u"--"sv)) return nullptr;
    auto node = std::make_unique<THtCQNode>();
    node->Kind = THtCQKind::cqkStyle;
    node->StyleName = LowerCase(std::u16string_view(prop).substr(2));
    if (j + 1 == C) {
        node->StyleHasValue = false;
    } else if (T[j + 1].Kind == TCQTokKind::tkColon && j + 2 < C) {
        // The value is taken from the source text rather than from tokens. It runs from its first
        // token to just before the closing parenthesis, with trailing white space trimmed, so its
        // spelling and inner spacing are kept.
        const int from = T[j + 2].P0;
        int to = T[C].P0 - 1;
        while (to >= from && S[to] <= 32)
            --to;
        node->StyleValue.assign(S.substr(from, to - from + 1));
        node->StyleHasValue = true;
    } else {
        return nullptr;
    }
    Cond.HasStyle = true;
    return node;
}

bool TCQParser::ParseValue(THtCQFeature AFeature, int I, int B, THtCQValue& V) {
    if (I >= B) return false;
    const TCQTok& t = T[I];
    switch (AFeature) {
        case THtCQFeature::cqfAspectRatio:
            // Aspect ratio takes either a nonnegative number or a number over a positive number,
            // such as "16 / 9". A lone 2 means 2/1.
            if (t.Kind != TCQTokKind::tkNum || t.Num < 0) return false;
            if (I + 1 == B) {
                V.Num = t.Num;
                V.Den = 1;
                return true;
            }
            if (I + 3 != B || T[I + 1].Kind != TCQTokKind::tkSlash ||
                T[I + 2].Kind != TCQTokKind::tkNum || !(T[I + 2].Num > 0))
                return false;
            V.Num = t.Num;
            V.Den = T[I + 2].Num;
            return true;
        case THtCQFeature::cqfOrientation:
            if (I + 1 != B) return false;
            if (IsWord(I, u"portrait"sv))
                V.Num = 1;
            else if (IsWord(I, u"landscape"sv))
                V.Num = 2;
            else
                return false;
            return true;
        default:
            break;
    }
    if (I + 1 == B) {
        // A single-token length must be either 0 or a dimension in an allowed unit, so a bare "10"
        // is refused.
        if (t.Kind == TCQTokKind::tkNum && t.Num == 0) {
            V.Num = 0;
            return true;
        }
        if (t.Kind == TCQTokKind::tkDim && IsLengthUnit(t.Text)) {
            V.Num = t.Num;
            V.UnitName = LowerCase(t.Text);
            return true;
        }
    }
    // A calc value must span the whole remaining range.
    if (t.Kind == TCQTokKind::tkFunc && SameText(t.Text, u"calc"sv) && MatchClose(I, B) == B - 1)
        return ParseCalc(I, B, V);
    return false;
}

bool TCQParser::ParseCalc(int I, int B, THtCQValue& V) {
    bool isLen = false;
    int j = I;
    // The whole calc must be consumed and must yield a length, so calc(2 * 3) is refused.
    if (ParseCalcUnit(j, B, V, isLen) && j == B && isLen) return true;
    V.Calc.clear();
    return false;
}

bool TCQParser::ParseCalcSum(int& I, int B, THtCQValue& V, bool& IsLen) {
    if (!ParseCalcProduct(I, B, V, IsLen)) return false;
    // "+" and "-" count only with white space (a gap between tokens) on both sides.
    while (I + 1 < B && (IsDelim(T[I], u'+') || IsDelim(T[I], u'-')) && T[I - 1].P1 + 1 < T[I].P0 &&
           T[I].P1 + 1 < T[I + 1].P0) {
        const char16_t op = T[I].Text[0];
        ++I;
        bool right = false;
        // Both sides of + or - must be of the same kind: lengths add only to lengths, and numbers
        // only to numbers.
        if (!ParseCalcProduct(I, B, V, right) || right != IsLen) return false;
        // Each operator is emitted after its operands, which builds postfix order: calc(10px +
        // 2em) becomes 10px, 2em, +.
        EmitCalc(V, op, 0, {});
    }
    return true;
}

bool TCQParser::ParseCalcProduct(int& I, int B, THtCQValue& V, bool& IsLen) {
    if (!ParseCalcUnit(I, B, V, IsLen)) return false;
    while (I < B) {
        const bool mul = IsDelim(T[I], u'*');
        if (!mul && T[I].Kind != TCQTokKind::tkSlash) break;
        ++I;
        bool right = false;
        if (!ParseCalcUnit(I, B, V, right)) return false;
        // A length times a length is refused, and so is division by a length. A number times a
        // length makes the product a length.
        if (mul ? (IsLen && right) : right) return false;
        IsLen = IsLen || right;
        EmitCalc(V, mul ? u'*' : u'/', 0, {});
    }
    return true;
}

bool TCQParser::ParseCalcUnit(int& I, int B, THtCQValue& V, bool& IsLen) {
    if (I >= B) return false;
    const TCQTok& t = T[I];
    if (t.Kind == TCQTokKind::tkOpen ||
        (t.Kind == TCQTokKind::tkFunc && SameText(t.Text, u"calc"sv))) {
        const int close = MatchClose(I, B);
        if (close < 0 || Depth + 1 > kMaxDepth) return false;
        ++Depth;
        int j = I + 1;
        const bool ok = ParseCalcSum(j, close, V, IsLen) && j == close;
        --Depth;
        if (!ok) return false;
        I = close + 1;
        return true;
    }
    if (t.Kind == TCQTokKind::tkNum) {
        EmitCalc(V, 0, t.Num, {});
        IsLen = false;
    } else if (t.Kind == TCQTokKind::tkDim && IsLengthUnit(t.Text)) {
        EmitCalc(V, 0, t.Num, LowerCase(t.Text));
        IsLen = true;
    } else {
        return false;
    }
    ++I;
    return true;
}

void TCQParser::EmitCalc(THtCQValue& V, char16_t Op, double Num, std::u16string_view Unit) {
    THtCQCalcItem item;
    item.Op = Op;
    item.Num = Num;
    item.UnitName.assign(Unit);
    V.Calc.push_back(std::move(item));
}

// ---------------------------------------------------------------------------------------
// Evaluation

bool CQLengthToPx(double Num, std::u16string_view UnitName, const TCQContext& Context, double& Px) {
    std::u16string_view u = UnitName;
    // A unitless value (a plain 0) and px pass through unchanged. Absolute units use 96px per
    // inch, so 1in is 96px and 1pt is 96/72px. ex and ch are taken as half an em.
    if (u.empty() || u == u"px"sv)
        Px = Num;
    else if (u == u"em"sv)
        Px = Num * Context.EmSize;
    else if (u == u"rem"sv)
        Px = Num * Context.RemSize;
    else if (u == u"ex"sv || u == u"ch"sv)
        Px = Num * Context.EmSize * 0.5;
    else if (u == u"in"sv)
        Px = Num * 96;
    else if (u == u"cm"sv)
        Px = Num * 96 / 2.54;
    else if (u == u"mm"sv)
        Px = Num * 96 / 25.4;
    else if (u == u"q"sv)
        Px = Num * 96 / 101.6;
    else if (u == u"pt"sv)
        Px = Num * 96 / 72;
    else if (u == u"pc"sv)
        Px = Num * 16;
    else {
        // A leading d, l or s on a unit of three or more letters is dropped, so dvh, lvh and svh
        // all read as vh.
        if (u.size() >= 3 && (u[0] == u'd' || u[0] == u'l' || u[0] == u's')) u.remove_prefix(1);
        // Read as the media queries read them, V * (side / 100): container comparisons are
        // exact, so the two modules must round alike.
        const double w = Context.ViewportWidth, h = Context.ViewportHeight;
        if (u == u"vw"sv || u == u"vi"sv)
            Px = Num * (w / 100);
        else if (u == u"vh"sv || u == u"vb"sv)
            Px = Num * (h / 100);
        else if (u == u"vmin"sv)
            Px = Num * (std::min(w, h) / 100);
        else if (u == u"vmax"sv)
            Px = Num * (std::max(w, h) / 100);
        else
            return false;
    }
    return true;
}

// Evaluates the postfix items with a fixed stack. Each operand is converted to pixels and pushed,
// and each operator pops two values and pushes the result. With EmSize 16, the items 10px, 2em, +
// push 10, then 32, then leave 42.
bool EvalCQValue(const THtCQValue& Value, const TCQContext& Context, double& Px) {
    if (Value.Calc.empty()) return CQLengthToPx(Value.Num, Value.UnitName, Context, Px);
    double stack[kMaxStack];
    int sp = 0;
    for (const THtCQCalcItem& item : Value.Calc) {
        if (item.Op == 0) {
            if (sp >= kMaxStack) return false;
            if (!CQLengthToPx(item.Num, item.UnitName, Context, stack[sp])) return false;
            ++sp;
            continue;
        }
        // The value fails if there are too few items for an operator, or if more than one value is
        // left at the end.
        if (sp < 2) return false;
        const double b = stack[--sp];
        const double a = stack[sp - 1];
        double r;
        switch (item.Op) {
            case u'+':
                r = a + b;
                break;
            case u'-':
                r = a - b;
                break;
            case u'*':
                r = a * b;
                if (std::fabs(r) > kNumberLimit) r = std::copysign(kNumberLimit, r);
                break;
            default:
                // Division by zero makes the whole value fail.
                if (b == 0) return false;
                r = a / b;
                if (std::fabs(b) < 1 && std::fabs(r) > kNumberLimit)
                    r = std::copysign(kNumberLimit, r);
                break;
        }
        stack[sp - 1] = r;
    }
    if (sp != 1) return false;
    Px = stack[0];
    return true;
}

bool EvalContainerCondition(const THtCQCondition* Condition, const TCQContext& Context,
                            TCQStyleTest StyleTest, const void* Container) {
    // A null or invalid condition never matches, and neither does one that holds an unknown node.
    if (Condition == nullptr || !Condition->Valid || Condition->HasUnknown) return false;
    // A condition with only a name has no root and holds for any container.
    if (Condition->Root == nullptr) return true;
    const TEvalState st{Context, Snap(Context.InlineSize), Snap(Context.BlockSize), StyleTest,
                        Container};
    return EvalNode(*Condition->Root, st);
}

}  // namespace tolvrek
