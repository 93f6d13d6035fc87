// CSS container queries: the prelude of "@container" parsed into conditions, each
// evaluated against a container's sizes, font sizes, the viewport and a host-supplied
// test for custom-property values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrek {

enum class THtCQAxis : std::uint8_t { cqaInline, cqaBlock };

// Set of THtCQAxis.
class THtCQAxes {
  public:
    constexpr THtCQAxes() = default;
    constexpr THtCQAxes(std::initializer_list<THtCQAxis> axes) {
        for (THtCQAxis a : axes)
            Include(a);
    }
    constexpr void Include(THtCQAxis a) { bits_ |= Bit(a); }
    constexpr bool Contains(THtCQAxis a) const { return (bits_ & Bit(a)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    friend constexpr bool operator==(THtCQAxes, THtCQAxes) = default;

  private:
    static constexpr std::uint8_t Bit(THtCQAxis a) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
    }
    std::uint8_t bits_ = 0;
};

enum class THtCQKind : std::uint8_t { cqkAnd, cqkOr, cqkNot, cqkSize, cqkStyle, cqkUnknown };

enum class THtCQFeature : std::uint8_t {
    cqfWidth,
    cqfHeight,
    cqfInlineSize,
    cqfBlockSize,
    cqfAspectRatio,
    cqfOrientation
};

// Comparison codes, read as: container value, code, query value.
enum : std::int32_t { cqEq = 0, cqLt = 1, cqLe = 2, cqGt = 3, cqGe = 4 };

enum class TCQTokKind : std::uint8_t {
    tkWs,
    tkIdent,
    tkFunc,
    tkNum,
    tkDim,
    tkPct,
    tkOpen,
    tkClose,
    tkColon,
    tkComma,
    tkSlash,
    tkLt,
    tkLe,
    tkGt,
    tkGe,
    tkEq,
    tkStr,
    tkDelim
};

struct TCQTok {
    TCQTokKind Kind = TCQTokKind::tkWs;
    std::u16string Text;  // identifier or function name, unit, or delimiter, as written
    double Num = 0;
    std::int32_t P0 = 0;  // first and last character, 0-based in the prelude text
    std::int32_t P1 = 0;
};

struct THtCQCalcItem {
    char16_t Op = 0;  // 0 for an operand, else '+', '-', '*' or '/'
    double Num = 0;
    std::u16string UnitName;
};

struct THtCQValue {
    double Num = 0;
    double Den = 1;
    std::u16string UnitName;          // lower case
    std::vector<THtCQCalcItem> Calc;  // postfix form of a calc(); empty otherwise
};

struct THtCQNode {
    virtual ~THtCQNode() = default;

    THtCQKind Kind = THtCQKind::cqkUnknown;
    std::vector<std::unique_ptr<THtCQNode>> Kids;
    THtCQFeature Feature = THtCQFeature::cqfWidth;
    std::int32_t OpCount = 0;  // 0 for the boolean form
    std::int32_t Ops[2] = {cqEq, cqEq};
    THtCQValue Vals[2];
    std::u16string StyleName;
    std::u16string StyleValue;
    bool StyleHasValue = false;
};

struct THtCQCondition {
    virtual ~THtCQCondition() = default;

    std::u16string Name;              // container name as written, or empty
    std::unique_ptr<THtCQNode> Root;  // nullptr for a name-only condition
    THtCQAxes Axes;
    bool HasStyle = false;
    bool Valid = false;
    bool HasUnknown = false;
};

struct THtContainerPrelude {
    virtual ~THtContainerPrelude() = default;

    std::vector<std::unique_ptr<THtCQCondition>> Conditions;
    std::u16string Text;
    const THtContainerPrelude* Outer = nullptr;  // the enclosing rule's prelude, set by the host
};

// Filled by the host from the container.
struct TCQContext {
    double InlineSize = 0;
    double BlockSize = 0;
    double EmSize = 16;
    double RemSize = 16;
    double ViewportWidth = 0;
    double ViewportHeight = 0;
};

// Whether the container's custom property (name without its two dashes) matches.
using TCQStyleTest = bool (*)(const void* Container, std::u16string_view Name,
                              std::u16string_view Value, bool HasValue);

std::vector<TCQTok> TokenizeContainerQuery(std::u16string_view Text);

// nullptr when any condition is malformed or every valid one has unknown parts.
std::unique_ptr<THtContainerPrelude> ParseContainerPrelude(std::u16string_view Text);

// Tokens are one comma-separated piece of Text, without white space.
std::unique_ptr<THtCQCondition> ParseContainerCondition(std::u16string_view Text,
                                                        std::span<const TCQTok> Tokens);

bool EvalContainerCondition(const THtCQCondition* Condition, const TCQContext& Context,
                            TCQStyleTest StyleTest, const void* Container);

// Px for a length; false for a unit that is not a length.
bool CQLengthToPx(double Num, std::u16string_view UnitName, const TCQContext& Context, double& Px);

// Computes a value (a calc() by its postfix items) in px; false when it cannot.
bool EvalCQValue(const THtCQValue& Value, const TCQContext& Context, double& Px);

// Parses one condition; token ranges are half-open, from I up to B.
class TCQParser {
  public:
    TCQParser(std::u16string_view AS, std::span<const TCQTok> AT, THtCQCondition& ACond)
        : S(AS), T(AT), Cond(ACond) {}

    bool IsWord(int I, std::u16string_view AWord) const;
    int MatchClose(int I, int B) const;
    // Each of these returns nullptr when it fails; I moves past what was read.
    std::unique_ptr<THtCQNode> ParseQuery(int& I, int B);
    std::unique_ptr<THtCQNode> ParseInParens(int& I, int B);
    std::unique_ptr<THtCQNode> ParseSizeFeature(int I, int B);
    // I is the "style" function, C its ")".
    std::unique_ptr<THtCQNode> ParseStyle(int I, int C);
    bool ParseValue(THtCQFeature AFeature, int I, int B, THtCQValue& V);
    bool ParseCalc(int I, int B, THtCQValue& V);
    bool ParseCalcSum(int& I, int B, THtCQValue& V, bool& IsLen);
    bool ParseCalcProduct(int& I, int B, THtCQValue& V, bool& IsLen);
    bool ParseCalcUnit(int& I, int B, THtCQValue& V, bool& IsLen);
    void EmitCalc(THtCQValue& V, char16_t Op, double Num, std::u16string_view Unit);

    std::u16string_view S;
    std::span<const TCQTok> T;
    THtCQCondition& Cond;
    int Depth = 0;
};

}  // namespace tolvrek
