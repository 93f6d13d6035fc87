// CSS media query lists (the prelude of "@media"): parsed once into a tree, then
// evaluated with three-valued logic against a description of the output device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrek {

enum class THtMediaMedium : std::uint8_t { hmmScreen, hmmPrint };

// The output device. Matches fills in the defaults for H, DW, DH and Dppx.
struct THtMediaEnv {
    THtMediaMedium Medium = THtMediaMedium::hmmScreen;
    std::int32_t W = 0;
    std::int32_t H = 0;
    std::int32_t DW = 0;
    std::int32_t DH = 0;
    double Dppx = 0;
};

enum class TTruth : std::uint8_t { tvFalse, tvTrue, tvUnknown };

enum class TTokKind : std::uint8_t {
    tkWs,
    tkIdent,
    tkFunc,
    tkNum,
    tkDim,
    tkPct,
    tkStr,
    tkBad,
    tkHash,
    tkDelim,
    tkLPar,
    tkRPar,
    tkLBr,
    tkRBr,
    tkLCur,
    tkRCur,
    tkComma,
    tkColon,
    tkSemi,
    tkAt
};

struct TMqTok {
    TTokKind Kind = TTokKind::tkWs;
    // Views into the parser's text or its scratch memory: valid while the parser lives.
    std::u16string_view L;  // lower-case name, or the text of a delimiter
    std::u16string_view U;  // lower-case unit of a dimension
    double N = 0;
    bool IsInt = false;
    std::int32_t Pos = 0;  // 1-based start in the preprocessed text
};

enum class TMqCVKind : std::uint8_t { cvTok, cvParen, cvBracket, cvCurly, cvFunc };

// A component value: a token, or a block or function with its contents.
struct TMqCV {
    explicit TMqCV(std::pmr::memory_resource* AMemory) : Items(AMemory) {}

    TMqCVKind Kind = TMqCVKind::cvTok;
    const TMqTok* Tok = nullptr;  // the token, or the one that opened the block
    std::u16string_view Name;     // function name
    std::pmr::vector<const TMqCV*> Items;
};

enum class TMqCalcKind : std::uint8_t {
    ckConst,
    ckView,
    ckAdd,
    ckSub,
    ckMul,
    ckDiv,
    ckMin,
    ckMax,
    ckClamp
};

// Nodes and calculations live in their query's pool and are freed with it in one sweep,
// so they hold nothing that needs a destructor.
struct TMqCalc {
    TMqCalcKind Kind = TMqCalcKind::ckConst;
    bool IsLen = false;
    double V = 0;
    std::int32_t ViewUnit = 0;  // 0 width, 1 height, 2 smaller side, 3 larger side
    std::span<const TMqCalc* const> Kids;

    double Eval(const THtMediaEnv& AEnv) const;

  private:
    double EvalTerm(const THtMediaEnv& AEnv) const;
};

enum class TMqNodeKind : std::uint8_t { nkUnknown, nkType, nkNot, nkAnd, nkOr, nkFeature };

enum class TMqFeat : std::uint8_t {
    mfUnknown,
    mfWidth,
    mfHeight,
    mfDeviceWidth,
    mfDeviceHeight,
    mfAspectRatio,
    mfDeviceAspectRatio,
    mfResolution,
    mfDevicePixelRatio,
    mfColor,
    mfColorIndex,
    mfMonochrome,
    mfGrid,
    mfHSegments,
    mfVSegments,
    mfTransform3d,
    mfOrientation,
    mfHover,
    mfAnyHover,
    mfPointer,
    mfAnyPointer,
    mfUpdate,
    mfOverflowBlock,
    mfOverflowInline,
    mfScan,
    mfScripting,
    mfColorGamut,
    mfDynamicRange,
    mfForcedColors,
    mfPrefersColorScheme,
    mfPrefersContrast,
    mfPrefersReducedMotion,
    mfPrefersReducedTransparency,
    mfDisplayMode,
    mfDevicePosture
};

// Read as: device value Op query value.
enum class TMqOp : std::uint8_t { moEq, moLt, moLe, moGt, moGe };

struct TMqNode {
    TMqNodeKind Kind = TMqNodeKind::nkUnknown;
    std::span<const TMqNode* const> Kids;
    std::u16string_view TypeName;
    TMqFeat Feat = TMqFeat::mfUnknown;
    TMqOp Op = TMqOp::moEq;
    bool IsBool = false;
    const TMqCalc* Len = nullptr;
    double A = 0;
    double B = 1;
    std::int32_t KwIdx = -1;

    // Expects the defaults of Matches already applied to H, DW and DH.
    TTruth Eval(const THtMediaEnv& AEnv) const;
};

class THtMediaQuery {
  public:
    THtMediaQuery();
    ~THtMediaQuery();
    THtMediaQuery(const THtMediaQuery&) = delete;
    THtMediaQuery& operator=(const THtMediaQuery&) = delete;

    // Allocates nothing, so a parsed query may be matched from several threads.
    bool Matches(const THtMediaEnv& AEnv) const;
    bool UsesSize() const { return FUsesSize; }

    // One root per comma-separated query; nullptr for a query that failed to parse.
    std::span<const TMqNode* const> Queries() const { return FQueries; }
    bool EmptyList() const { return FEmptyList; }
    std::size_t PoolCount() const { return FPoolCount; }

  private:
    friend class TMqParser;
    friend std::unique_ptr<THtMediaQuery> ParseMediaQuery(std::u16string_view AText);
    std::span<const TMqNode* const> FQueries;
    // Most queries fit the inline block, so a parsed query costs one allocation.
    alignas(std::max_align_t) std::byte FInline[1024];
    std::pmr::monotonic_buffer_resource FPool{FInline, sizeof(FInline),
                                              std::pmr::new_delete_resource()};
    std::size_t FPoolCount = 0;
    bool FEmptyList = false;
    bool FUsesSize = false;
};

class TMqParser {
  public:
    // Preprocesses and tokenises the text.
    explicit TMqParser(std::u16string_view AText);
    ~TMqParser();
    TMqParser(const TMqParser&) = delete;
    TMqParser& operator=(const TMqParser&) = delete;

    void Build(THtMediaQuery& AQuery);
    // Hands the count of pooled objects and the UsesSize flag to the query; the nodes
    // themselves are built straight into the query's pool.
    void HandOver(THtMediaQuery& AQuery);

    std::span<const TMqTok> Tokens() const { return FT; }
    bool TooDeep() const { return FTooDeep; }

  private:
    struct TMqCalcCtx;
    using TCVList = std::pmr::vector<const TMqCV*>;

    void Tokenize();
    std::u16string_view ConsumeName(std::size_t& i);
    void ConsumeNumeric(TMqTok& t, std::size_t& i);
    void ConsumeIdentLike(TMqTok& t, std::size_t& i);
    std::u16string_view KeepName(std::size_t AStart, std::size_t AEnd);
    TCVList NewList() { return TCVList(&FScratch); }
    TCVList NonWs(const TCVList& AList);
    template <typename T>
    std::span<const T* const> PoolSpan(const std::pmr::vector<const T*>& AItems);
    template <typename T>
    std::span<const T* const> PoolPair(const T* A, const T* B);
    // ACloser ends the block; the top level (depth 0) runs to the end of the text.
    bool ReadBlock(TCVList& AOut, TTokKind ACloser, int ADepth);

    const TMqNode* ParseQuery(const TCVList& L);
    const TMqNode* ParseTypedQuery(const TCVList& L, std::size_t ATypeAt, bool ANegate);
    const TMqNode* ParseCondition(const TCVList& L, std::size_t AFrom, bool AAllowOr);
    const TMqNode* ParseInParens(const TMqCV* AItem);
    const TMqNode* ParseFeature(const TCVList& ARaw, const TCVList& AItems);
    const TMqNode* ReadFeature(const TMqCV* AName, TMqOp AOp, int AForm, const TCVList& AValue);
    // The value of a feature compared by number, length or ratio; false when it is not one.
    bool ReadComparedValue(TMqNode* node, const TCVList& AValue);
    const TMqCalc* ReadLength(const TCVList& AValue);

    const TMqCalc* ParseCalcFunc(const TMqCV* AFunc);
    const TMqCalc* ParseSum(TMqCalcCtx& C);
    const TMqCalc* ParseProduct(TMqCalcCtx& C);
    const TMqCalc* ParseCalcValue(TMqCalcCtx& C);
    const TMqCalc* LengthCalc(double ANum, std::u16string_view AUnit);

    TMqNode* NewNode(TMqNodeKind AKind);
    TMqCalc* NewCalc(TMqCalcKind AKind, bool AIsLen, double AV = 0);

    // Tokens, component values and working lists live in scratch memory that starts on
    // the stack and is released in one sweep with the parser.
    alignas(std::max_align_t) std::byte FScratchBlock[8192];
    std::pmr::monotonic_buffer_resource FScratch{FScratchBlock, sizeof(FScratchBlock),
                                                 std::pmr::new_delete_resource()};
    std::pmr::u16string FS{&FScratch};
    std::size_t FN = 0;
    std::pmr::u16string FNameBuf{&FScratch};
    std::pmr::vector<TMqTok> FT{&FScratch};
    std::size_t FPos = 0;
    bool FTooDeep = false;
    bool FUsesSize = false;
    std::pmr::memory_resource* FPool = nullptr;  // the query's pool during Build
    std::size_t FPoolCount = 0;
    std::pmr::vector<TMqCV> FCVs{&FScratch};
};

// Never fails: a text that does not parse gives a query that matches nothing.
std::unique_ptr<THtMediaQuery> ParseMediaQuery(std::u16string_view AText);

}  // namespace tolvrek
