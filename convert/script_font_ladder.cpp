/*
 * Picks installed font families that can stand in for a named or missing family, and orders
 * candidate families by script. A global LadderState holds the family source, the installed-family
 * list built on first use, and answer caches. StartScriptFontLadder creates that state and
 * StopScriptFontLadder drops it. Functions that reach Ladder() throw EInvalidOperation when
 * nothing is running. The script, CJK-class and locale functions use no state. CJKLocaleOf tells
 * simplified from traditional Chinese by asking iconv which Chinese code page can encode each han
 * character.
 */
#include "convert/script_font_ladder.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// ---------------------------------------------------------------------------------
// Fixed lists

const std::vector<String>& CommonTail() {
    // Appended to every non-fixed ladder after its head, skipping families the head already holds.
    static const std::vector<String> tail{u"Microsoft YaHei", u"SimSun",         u"MS Gothic",
                                          u"Malgun Gothic",   u"Gulim",          u"Batang",
                                          u"Yu Gothic",       u"Segoe UI Symbol"};
    return tail;
}

// word is lower-case; whole_word also demands that no lower-case letter follows the match.
struct WordRow {
    std::u16string_view word;
    std::u16string_view family;
    bool whole_word;
};

// The first matching row wins. For "monotype corsiva" the "mono" row fails (a "t" follows), and
// "corsiva" gives the script family.
constexpr WordRow kKeywords[] = {
    {u"courier", u"Courier New", false},
    {u"mono", u"Courier New", true},
    {u"typewriter", u"Courier New", false},
    {u"consol", u"Courier New", false},
    {u"helvetica", u"Arial", false},
    {u"arial", u"Arial", false},
    {u"univers", u"Arial", false},
    {u"frutiger", u"Arial", false},
    {u"book antiqua", u"Palatino Linotype", false},
    {u"palatino", u"Palatino Linotype", false},
    {u"times", u"Times New Roman", false},
    {u"garamond", u"Times New Roman", false},
    {u"script", u"Segoe Script", false},
    {u"corsiva", u"Segoe Script", false},
    {u"chancery", u"Segoe Script", false},
    {u"calligraph", u"Segoe Script", false},
};

// Compound suffixes come before their parts, so " bold italic" is removed whole rather than
// leaving " bold".
constexpr std::u16string_view kStyleSuffixes[] = {
    u" bold italic", u" bolditalic", u"-bolditalic", u" bold",    u"-bold", u" italic",
    u"-italic",      u" oblique",    u" regular",    u"-regular", u" psmt", u" mt",
};

// Used by FamilyFallback only when the name is not a bare "serif" name; first match wins.
constexpr WordRow kFamilyPatterns[] = {
    {u"apple-system", u"Segoe UI", true},
    {u"blinkmacsystemfont", u"Segoe UI", true},
    {u"ui-sans-serif", u"Segoe UI", true},
    {u"sfns", u"Segoe UI", false},
    {u"sf pro", u"Segoe UI", false},
    {u"san francisco", u"Segoe UI", false},
    {u"segoe", u"Segoe UI", false},
    {u"baskerville", u"Times New Roman", false},
    {u"caslon", u"Times New Roman", false},
    {u"bodoni", u"Times New Roman", false},
    {u"didot", u"Times New Roman", false},
    {u"bookman", u"Times New Roman", false},
    {u"century schoolbook", u"Times New Roman", false},
    {u"merriweather", u"Times New Roman", false},
    {u"playfair", u"Times New Roman", false},
    {u"code", u"Courier New", true},
    {u"menlo", u"Courier New", true},
    {u"monaco", u"Courier New", true},
    {u"inconsolata", u"Courier New", true},
    {u"aptos", u"Calibri", false},
    {u"din", u"Bahnschrift", true},
    {u"brush", u"Segoe Script", true},
    {u"hand", u"Segoe Script", true},
    {u"handwrit", u"Segoe Script", false},
};

// Matched as whole words, so "second" does not match "cond" (an "e" precedes it).
constexpr std::u16string_view kCondensedWords[] = {
    u"narrow", u"condensed", u"semicondensed", u"extracondensed", u"compressed", u"cond",
};
constexpr std::u16string_view kCondensedFamily = u"Bahnschrift SemiCondensed";

// Matched anywhere in the name, so "lexicon" counts as a symbol name through "icon".
constexpr std::u16string_view kSymbolNameWords[] = {u"ding", u"symbol", u"icon", u"awesome",
                                                    u"emoji"};

// SubstituteFontFamily answers only for these charsets; -1 is listed so FamilyFallback's call
// passes.
constexpr int kSubstitutableCharsets[] = {0, 1, 77, 161, 162, 163, 186, 204, 238, 255, -1};

// The face the source selects for this name is stored as the probe face; GdiResolvedFace rejects
// any answer equal to it.
constexpr std::u16string_view kProbeFamily = u"__qz_no_such_family__";

// ---------------------------------------------------------------------------------
// Small text rules

bool IsAsciiLetterLower(char16_t c) {
    return c >= u'a' && c <= u'z';
}

bool AllAtMost(StringView text, char16_t limit) {
    // With 0x024F the name must stay within Latin letters; with 0x7F within ASCII.
    return std::all_of(text.begin(), text.end(), [limit](char16_t c) { return c <= limit; });
}

bool HasSymbolNameWord(StringView lower) {
    for (auto word : kSymbolNameWords)
        if (lower.find(word) != StringView::npos) return true;
    return false;
}

bool HasCondensedWord(StringView lower) {
    for (auto word : kCondensedWords)
        if (FontWordMatch(lower, word, true)) return true;
    return false;
}

String TrimRight(StringView text) {
    std::size_t end = text.size();
    // Any trailing unit at or below the space, control characters included, is removed.
    while (end > 0 && text[end - 1] <= u' ')
        --end;
    return String(text.substr(0, end));
}

// Folds only ASCII letters. A shorter string that is a prefix of the other sorts first. The sort,
// the duplicate removal and the binary search all use this order.
int CompareIgnoringCase(StringView a, StringView b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ca = AsciiLower(a[i]);
        const char16_t cb = AsciiLower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// "ABCDEF+Calibri": a subset tag of upper-case letters before a "+" at 5 to 8.
std::optional<String> WithoutSubsetPrefix(StringView name) {
    const std::size_t plus = name.find(u'+');
    // plus between 4 and 7 means four to seven letters: "ABCDEF+Calibri" gives "Calibri", while
    // "AB+X" is no prefix.
    if (plus == StringView::npos || plus < 4 || plus > 7) return std::nullopt;
    for (std::size_t i = 0; i < plus; ++i)
        if (name[i] < u'A' || name[i] > u'Z') return std::nullopt;
    return String(name.substr(plus + 1));
}

// ---------------------------------------------------------------------------------
// The run's state

struct LadderState {
    std::unique_ptr<IFontFamilySource> source;

    // Guards the one-time build of families; families_ready lets later readers skip the lock.
    std::mutex family_lock;
    std::vector<String> families;  // sorted ignoring case, no duplicates
    std::atomic<bool> families_ready{false};

    // Guards both caches and probe_face; the source is never called while it is held.
    std::mutex cache_lock;
    std::unordered_map<String, String> ladder_cache;
    std::unordered_map<String, String> face_cache;
    std::optional<String> probe_face;
};

// Set by StartScriptFontLadder and reset by StopScriptFontLadder.
std::unique_ptr<LadderState> g_ladder;

LadderState& Ladder() {
    if (!g_ladder) throw EInvalidOperation(u"The script font ladder is not running");
    return *g_ladder;
}

const std::vector<String>& InstalledFamilies(LadderState& state) {
    // Double-checked: the acquire load pairs with the release store below, so a reader that sees
    // true also sees the finished list. The list is built once per run, so families installed
    // later are unseen until the ladder is restarted.
    if (!state.families_ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(state.family_lock);
        if (!state.families_ready.load(std::memory_order_relaxed)) {
            std::vector<String> list;
            for (String& name : state.source->InstalledFamilies()) {
                // "@Name" is the vertical-writing alias of a family, not a family.
                if (name.empty() || name[0] == u'@') continue;
                list.push_back(std::move(name));
            }
            const auto less = [](const String& a, const String& b) {
                return CompareIgnoringCase(a, b) < 0;
            };
            std::stable_sort(list.begin(), list.end(), less);
            // After the stable sort, unique keeps the first of each case-insensitive run of equal
            // names.
            list.erase(std::unique(list.begin(), list.end(),
                                   [](const String& a, const String& b) {
                                       return CompareIgnoringCase(a, b) == 0;
                                   }),
                       list.end());
            state.families = std::move(list);
            state.families_ready.store(true, std::memory_order_release);
        }
    }
    return state.families;
}

// The member pointer chooses the map; the answer is returned as a copy, taken while the lock is
// held.
std::optional<String> CachedAnswer(std::unordered_map<String, String> LadderState::*cache,
                                   const String& key) {
    LadderState& state = Ladder();
    std::lock_guard lock(state.cache_lock);
    auto& map = state.*cache;
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

void StoreAnswer(std::unordered_map<String, String> LadderState::*cache, const String& key,
                 const String& answer) {
    LadderState& state = Ladder();
    std::lock_guard lock(state.cache_lock);
    (state.*cache)[key] = answer;
}

String ProbeFace(LadderState& state) {
    {
        std::lock_guard lock(state.cache_lock);
        if (state.probe_face) return *state.probe_face;
    }
    // The source is asked without the lock, so two threads may both probe; the first stored answer
    // is the one every caller gets.
    String face = state.source->SelectedFace(kProbeFamily);
    std::lock_guard lock(state.cache_lock);
    if (!state.probe_face) state.probe_face = face;
    return *state.probe_face;
}

// ---------------------------------------------------------------------------------
// Code-page tests for simplified and traditional Chinese

class TCodePageEncoder {
  public:
    // iconv_open converts from UTF-8 into charset; on failure cd_ is (iconv_t)-1, ok() is false
    // and every test answers false.
    explicit TCodePageEncoder(const char* charset) : cd_(iconv_open(charset, "UTF-8")) {}
    ~TCodePageEncoder() {
        if (ok()) iconv_close(cd_);
    }
    TCodePageEncoder(const TCodePageEncoder&) = delete;
    TCodePageEncoder& operator=(const TCodePageEncoder&) = delete;

    // A double-byte character of the code page whose lead byte lies in [lo, hi].
    // iconv has no default character: an unmappable character fails the call.
    bool DoubleByteWithLead(char32_t c, unsigned char lo, unsigned char hi) {
        if (!ok()) return false;
        const std::string in_bytes = Utf16ToUtf8(String(1, static_cast<char16_t>(c)));
        char out_bytes[8];
        char* in = const_cast<char*>(in_bytes.data());
        std::size_t in_left = in_bytes.size();
        char* out = out_bytes;
        std::size_t out_left = sizeof out_bytes;
        // Resets the conversion state left by the previous character.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
            return false;
        // Flushes any pending shift sequence so out counts every output byte; a single-byte or
        // longer result fails the test.
        if (iconv(cd_, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1))
            return false;
        if (out - out_bytes != 2) return false;
        const auto lead = static_cast<unsigned char>(out_bytes[0]);
        return lead >= lo && lead <= hi;
    }

  private:
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

// Caps the iconv calls for one text.
constexpr int kMaxHanTested = 20000;

// The census, plus counts of characters only simplified (GB) or only traditional
// (Big5) Chinese writes.
struct CJKCounts {
    TQzCJKCensus census;
    int simplified = 0;
    int traditional = 0;
};

template <typename Visit>
bool WalkCJK(const char16_t* text, std::size_t length, bool to_nul, TQzCJKCensus& census,
             Visit&& visit) {
    bool counted = false;
    std::size_t i = 0;
    // With to_nul the walk stops at a zero unit and length is ignored; otherwise length units are
    // read.
    while (to_nul ? text[i] != 0 : i < length) {
        char32_t c = text[i];
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            const bool has_next = to_nul ? text[i + 1] != 0 : i + 1 < length;
            // A high surrogate without a following low surrogate is classified on its own and
            // matches no class.
            if (has_next && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                units = 2;
            }
        }
        const int kind = CJKClassOf(c);
        switch (kind) {
            case 1:
                ++census.Kana;
                counted = true;
                break;
            case 2:
                ++census.Hangul;
                counted = true;
                break;
            case 3:
                ++census.Han;
                counted = true;
                break;
            default:
                break;
        }
        // Bopomofo (kind 4) and other kinds reach visit but are not counted in the census.
        visit(c, kind);
        i += units;
    }
    return counted;
}

}  // namespace

// -------------------------------------------------------------------------------------
// Scripts

char32_t CodePointAt(StringView text, std::size_t index, std::size_t* units) {
    char32_t c = text[index];
    std::size_t n = 1;
    // An unpaired surrogate is returned as itself with one unit.
    if (c >= 0xD800 && c <= 0xDBFF && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
        text[index + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[index + 1] - 0xDC00);
        n = 2;
    }
    if (units) *units = n;
    return c;
}

TQzScript ScriptOf(char32_t c) {
    struct Range {
        char32_t lo, hi;
        TQzScript script;
    };
    static constexpr Range kRanges[] = {
        {0x0041, 0x024F, qzScLatin},    {0x0370, 0x052F, qzScLatin},
        {0x1D00, 0x1FFF, qzScLatin},    {0x2C60, 0x2C7F, qzScLatin},
        {0xA720, 0xA7FF, qzScLatin},    {0xFB00, 0xFB06, qzScLatin},
        {0x0530, 0x058F, qzScArmenian}, {0xFB13, 0xFB17, qzScArmenian},
        {0x0590, 0x05FF, qzScHebrew},   {0xFB1D, 0xFB4F, qzScHebrew},
        {0x0600, 0x06FF, qzScArabic},   {0x0750, 0x077F, qzScArabic},
        {0x08A0, 0x08FF, qzScArabic},   {0xFB50, 0xFDFF, qzScArabic},
        {0xFE70, 0xFEFF, qzScArabic},   {0x0700, 0x074F, qzScSyriac},
        {0x0780, 0x07BF, qzScThaana},   {0x07C0, 0x07FF, qzScAfrican},
        {0x2D30, 0x2D7F, qzScAfrican},  {0xA500, 0xA63F, qzScAfrican},
        {0x0900, 0x0DFF, qzScIndic},    {0x0E00, 0x0E7F, qzScThai},
        {0x0E80, 0x0EFF, qzScLao},      {0x0F00, 0x0FFF, qzScTibetan},
        {0x1000, 0x109F, qzScMyanmar},  {0xA9E0, 0xA9FF, qzScMyanmar},
        {0xAA60, 0xAA7F, qzScMyanmar},  {0x10A0, 0x10FF, qzScGeorgian},
        {0x1C90, 0x1CBF, qzScGeorgian}, {0x2D00, 0x2D2F, qzScGeorgian},
        {0x1100, 0x11FF, qzScHangul},   {0x3130, 0x318F, qzScHangul},
        {0xA960, 0xA97F, qzScHangul},   {0xAC00, 0xD7FF, qzScHangul},
        {0xFFA0, 0xFFDF, qzScHangul},   {0x1200, 0x139F, qzScEthiopic},
        {0x2D80, 0x2DDF, qzScEthiopic}, {0xAB00, 0xAB2F, qzScEthiopic},
        {0x13A0, 0x167F, qzScCherokee}, {0x18B0, 0x18FF, qzScCherokee},
        {0xAB70, 0xABBF, qzScCherokee}, {0x1780, 0x17FF, qzScKhmer},
        {0x19E0, 0x19FF, qzScKhmer},    {0x1800, 0x18AF, qzScMongolian},
        {0x1950, 0x197F, qzScTaiLe},    {0x1980, 0x19DF, qzScNewTaiLue},
        {0xA000, 0xA4CF, qzScYi},       {0xA980, 0xA9DF, qzScJavanese},
        {0xA840, 0xA87F, qzScPhagsPa},  {0x3040, 0x30FF, qzScKana},
        {0x3100, 0x312F, qzScBopomofo}, {0x31A0, 0x31BF, qzScBopomofo},
        {0x3000, 0x303F, qzScHan},      {0x3400, 0x4DBF, qzScHan},
        {0x4E00, 0x9FFF, qzScHan},      {0xF900, 0xFAFF, qzScHan},
        {0xFF00, 0xFF64, qzScHan},      {0xFFE0, 0xFFEF, qzScHan},
        {0x20000, 0x3134F, qzScHanSMP}, {0x1F300, 0x1FAFF, qzScEmoji},
        {0xF0000, 0xFFFFD, qzScSPUA},   {0xE000, 0xF8FF, qzScPUA},
        {0x2010, 0x205E, qzScSymbol},   {0x2100, 0x214F, qzScSymbol},
        {0x2190, 0x2BFF, qzScSymbol},
    };
    // First matching range wins. Below 0x41, digits and spaces fall to qzScOther, while Greek and
    // Cyrillic (0x0370–0x052F) are treated as Latin.
    for (const Range& r : kRanges)
        if (c >= r.lo && c <= r.hi) return r.script;
    return qzScOther;
}

namespace {

// Where a script's ladder starts. A fixed ladder is its head alone; any other goes on
// with the common tail.
struct LadderHead {
    TQzScript script;
    bool fixed;
    std::vector<String> families;
};

const std::vector<LadderHead>& LadderHeads() {
    static const std::vector<String> right_to_left = {
        u"Segoe UI",   u"Arial", u"Tahoma", u"Times New Roman", u"Microsoft Sans Serif",
        u"Courier New"};
    // Hebrew and Arabic share one head. qzScPUA is fixed and empty, so its ladder is empty; Han is
    // absent, so it goes through HanHead.
    static const std::vector<LadderHead> heads = {
        {qzScLatin,
         false,
         {u"Segoe UI", u"Arial", u"Tahoma", u"Times New Roman", u"Microsoft Sans Serif",
          u"Lucida Sans Unicode"}},
        {qzScArmenian, false, {u"Segoe UI", u"Sylfaen", u"Arial", u"Tahoma"}},
        {qzScHebrew, false, right_to_left},
        {qzScArabic, false, right_to_left},
        {qzScSyriac, false, {u"Segoe UI Historic", u"Estrangelo Edessa"}},
        {qzScThaana, false, {u"MV Boli"}},
        {qzScAfrican, false, {u"Ebrima"}},
        {qzScIndic, true, {u"Nirmala UI", u"Mangal", u"Segoe UI Symbol"}},
        {qzScThai, true, {u"Leelawadee UI", u"Tahoma", u"Segoe UI Symbol"}},
        {qzScLao, false, {u"Leelawadee UI", u"Lao UI", u"DokChampa"}},
        {qzScTibetan, true, {u"Microsoft Himalaya", u"Segoe UI Symbol"}},
        {qzScMyanmar, true, {u"Myanmar Text", u"Pyidaungsu", u"Padauk"}},
        {qzScGeorgian, false, {u"Segoe UI", u"Sylfaen", u"Calibri"}},
        {qzScHangul,
         true,
         {u"Malgun Gothic", u"Gulim", u"Batang", u"Dotum", u"Microsoft YaHei", u"SimSun",
          u"MS Gothic", u"Segoe UI Symbol"}},
        {qzScEthiopic, true, {u"Ebrima", u"Nyala", u"Segoe UI Symbol"}},
        {qzScCherokee, false, {u"Gadugi", u"Plantagenet Cherokee", u"Euphemia"}},
        {qzScKhmer, false, {u"Leelawadee UI", u"Khmer UI", u"DaunPenh"}},
        {qzScMongolian, false, {u"Mongolian Baiti"}},
        {qzScTaiLe, false, {u"Microsoft Tai Le"}},
        {qzScNewTaiLue, false, {u"Microsoft New Tai Lue"}},
        {qzScYi, false, {u"Microsoft Yi Baiti"}},
        {qzScJavanese, false, {u"Javanese Text"}},
        {qzScPhagsPa, false, {u"Microsoft PhagsPa"}},
        {qzScKana,
         true,
         {u"MS Gothic", u"Yu Gothic", u"Meiryo", u"Microsoft YaHei", u"SimSun", u"Malgun Gothic",
          u"Segoe UI Symbol"}},
        {qzScBopomofo, false, {u"Microsoft JhengHei", u"Microsoft YaHei", u"SimSun"}},
        {qzScHanSMP, false, {u"SimSun-ExtB", u"MingLiU-ExtB", u"SimSun-ExtG"}},
        {qzScEmoji, true, {u"Segoe UI Symbol", u"Segoe UI Emoji"}},
        {qzScSPUA, false, {u"HCR Batang", u"HCR Dotum"}},
        {qzScPUA, true, {}},
        {qzScSymbol, false, {u"Segoe UI Symbol"}},
    };
    return heads;
}

// Han text starts with the faces of the document's language when it is Japanese or
// Korean; Chinese and unknown text go by the common tail alone.
std::vector<String> HanHead(TQzCJKHint hint) {
    if (hint == qzHintJapanese) return {u"MS Gothic", u"Yu Gothic", u"Meiryo"};
    if (hint == qzHintKorean) return {u"Malgun Gothic", u"Gulim", u"Batang", u"Dotum"};
    return {};
}

}  // namespace

std::vector<String> ScriptLadder(TQzScript script, TQzCJKHint hint) {
    using List = std::vector<String>;
    // A script not in the table keeps an empty head, so its ladder is the common tail alone.
    List head = script == qzScHan ? HanHead(hint) : List{};
    bool fixed = false;
    for (const LadderHead& h : LadderHeads()) {
        if (h.script == script) {
            head = h.families;
            fixed = h.fixed;
            break;
        }
    }
    if (fixed) return head;
    List ladder = head;
    for (const String& family : CommonTail()) {
        // Duplicates are skipped by ASCII case-insensitive name. The Japanese Han head has three
        // families, two of them in the tail, so its ladder has 3 + 6 = 9.
        const bool in_head = std::any_of(head.begin(), head.end(),
                                         [&](const String& h) { return SameTextAscii(h, family); });
        if (!in_head) ladder.push_back(family);
    }
    return ladder;
}

const std::vector<String>& CurrencyLadder() {
    static const std::vector<String> ladder{u"Segoe UI", u"Arial", u"Tahoma", u"Times New Roman",
                                            u"Microsoft Sans Serif"};
    return ladder;
}

bool IsCurrencySymbol(char32_t c) {
    return c >= 0x20A0 && c <= 0x20CF;
}

const std::vector<String>& MathAlnumLadder() {
    static const std::vector<String> ladder{u"Segoe UI Symbol", u"Cambria Math"};
    return ladder;
}

bool IsMathAlnum(char32_t c) {
    // The mathematical alphanumeric symbols block.
    return c >= 0x1D400 && c <= 0x1D7FF;
}

// -------------------------------------------------------------------------------------
// Name rules

bool FontWordMatch(StringView name, StringView pattern, bool whole_word) {
    // Expects a lower-cased name: only lower-case ASCII letters count as word characters. A match
    // must never follow a letter; whole_word also forbids a letter after it. For "code", "code
    // pro" matches, while "sourcecode" and "codex" do not.
    if (pattern.empty()) return false;
    for (std::size_t at = name.find(pattern); at != StringView::npos;
         at = name.find(pattern, at + 1)) {
        if (at > 0 && IsAsciiLetterLower(name[at - 1])) continue;
        const std::size_t end = at + pattern.size();
        if (whole_word && end < name.size() && IsAsciiLetterLower(name[end])) continue;
        return true;
    }
    return false;
}

String StripStyleSuffix(StringView name) {
    const String lower = AsciiLowerCase(name);
    for (auto suffix : kStyleSuffixes) {
        // Returns empty both when no suffix matches and when the name is nothing but a suffix.
        // "Foo Bold Italic" gives "Foo".
        if (lower.size() > suffix.size() && StringView(lower).ends_with(suffix))
            return TrimRight(name.substr(0, name.size() - suffix.size()));
    }
    return {};
}

// -------------------------------------------------------------------------------------
// Installed families and substitutes

bool IsFontInstalled(StringView family) {
    if (family.empty()) return false;
    // Binary search over the list sorted by CompareIgnoringCase; an empty name is never installed.
    const std::vector<String>& families = InstalledFamilies(Ladder());
    auto it = std::lower_bound(
        families.begin(), families.end(), family,
        [](const String& a, StringView b) { return CompareIgnoringCase(a, b) < 0; });
    return it != families.end() && CompareIgnoringCase(*it, family) == 0;
}

String SubstituteFontFamily(StringView family, int family_class, int pitch, int charset,
                            const TPanose* panose) {
    // PANOSE byte 0 decides alongside class and pitch. Without PANOSE data every byte reads as -1,
    // so no PANOSE rule matches.
    const int kind = panose ? (*panose)[0] : -1;
    if (std::find(std::begin(kSubstitutableCharsets), std::end(kSubstitutableCharsets), charset) ==
        std::end(kSubstitutableCharsets))
        return {};
    if (!AllAtMost(family, 0x024F) || kind == 5) return {};

    const std::optional<String> unprefixed = WithoutSubsetPrefix(family);
    const String name = unprefixed ? *unprefixed : String(family);
    const String lower = AsciiLowerCase(name);
    if (HasSymbolNameWord(lower)) return {};

    String candidate;
    // A subset tag is removed first; if the plain name is installed it is the answer.
    if (unprefixed && IsFontInstalled(name)) {
        candidate = name;
    } else {
        String stripped = name;
        // At most three suffixes are removed, checking after each: "Foo Regular Bold" tries "Foo
        // Regular", then "Foo".
        for (int round = 0; round < 3; ++round) {
            stripped = StripStyleSuffix(stripped);
            if (stripped.empty()) break;
            if (IsFontInstalled(stripped)) {
                candidate = stripped;
                break;
            }
        }
    }
    // Keyword rows are tried on the whole lower-cased name, subset tag removed.
    if (candidate.empty()) {
        for (const WordRow& row : kKeywords) {
            if (FontWordMatch(lower, row.word, row.whole_word)) {
                candidate = row.family;
                break;
            }
        }
    }
    if (candidate.empty()) {
        const int proportion = panose ? (*panose)[3] : -1;
        const int serif_style = panose ? (*panose)[1] : -1;
        const int seventh = panose ? (*panose)[6] : -1;
        // Pitch 1 or a PANOSE proportion of 9 gives the monospaced family; the chain then goes by
        // family class and PANOSE serif style.
        if (pitch == 1 || (kind == 2 && proportion == 9)) {
            candidate = u"Courier New";
        } else if (family_class == 4 || kind == 3) {
            candidate =
                (kind == 3 && seventh >= 2 && seventh <= 4) ? u"Comic Sans MS" : u"Segoe Script";
        } else if (family_class == 5 || kind == 4) {
            candidate = u"Gabriola";
        } else if (family_class == 1) {
            candidate = u"Times New Roman";
        } else if (family_class == 2) {
            candidate = u"Arial";
        } else if (family_class == 3) {
            candidate = u"Courier New";
        } else if (kind == 2 && serif_style >= 11 && serif_style <= 13) {
            candidate = u"Arial";
        } else if (kind == 2 && serif_style > 1) {
            candidate = u"Times New Roman";
        }
    }
    // Only one candidate is checked. If it is not installed, or names the family asked for, the
    // answer is empty, and no later rule is tried.
    if (candidate.empty() || SameTextAscii(candidate, family) || !IsFontInstalled(candidate))
        return {};
    return candidate;
}

String FamilyFallback(StringView family) {
    const String trimmed = Trim(family);
    const String lower = AsciiLowerCase(trimmed);
    if (!AllAtMost(trimmed, 0x024F) || HasSymbolNameWord(lower)) return {};

    String result;
    // Condensed names go to the condensed family when it is installed, before any other rule.
    if (HasCondensedWord(lower) && IsFontInstalled(kCondensedFamily)) {
        result = kCondensedFamily;
    } else {
        // No class, pitch or PANOSE, and the charset -1, which is in the list.
        result = SubstituteFontFamily(trimmed, 0, 0, -1, nullptr);
        if (result.empty()) {
            const bool serif = FontWordMatch(lower, u"serif", true);
            const bool sans = FontWordMatch(lower, u"sans", true);
            // A name with "serif" but not "sans" takes the serif family; "sans-serif" has both and
            // goes through the patterns.
            if (!serif || sans) {
                for (const WordRow& row : kFamilyPatterns) {
                    if (FontWordMatch(lower, row.word, row.whole_word)) {
                        result = row.family;
                        break;
                    }
                }
            } else {
                result = u"Times New Roman";
            }
        }
    }
    if (result.empty() || SameTextAscii(result, trimmed) || !IsFontInstalled(result)) return {};
    return result;
}

String GdiResolvedFace(StringView family) {
    // Only names with a character outside ASCII are resolved through the source.
    if (AllAtMost(family, 0x007F)) return {};
    LadderState& state = Ladder();
    const String key = AsciiLowerCase(family);
    // Empty answers are cached too, so a failed lookup is not repeated.
    if (auto cached = CachedAnswer(&LadderState::face_cache, key)) return *cached;

    const String probe = ProbeFace(state);
    String face = state.source->SelectedFace(family);
    // An empty face, the name itself, or the probe face (the source's answer for an unknown name)
    // means no real match. So does a face that is not installed.
    if (face.empty() || SameTextAscii(face, family) || SameTextAscii(face, probe) ||
        !IsFontInstalled(face))
        face.clear();
    StoreAnswer(&LadderState::face_cache, key, face);
    return face;
}

String LadderFontFor(const std::vector<String>& families, int mode) {
    if (families.empty()) return {};
    // The mode and the lower-cased names, each after a \x01, form the key, so ["ab","c"] and
    // ["a","bc"] stay apart.
    String key = IntToStr(mode);
    for (const String& name : families) {
        key += u'\x01';
        key += AsciiLowerCase(name);
    }
    if (auto cached = CachedAnswer(&LadderState::ladder_cache, key)) return *cached;

    String result;
    switch (mode) {
        case 0:
            for (const String& name : families) {
                result = FamilyFallback(name);
                if (!result.empty()) break;
            }
            break;
        case 1: {
            // Mode 1 keeps the style suffix: "Foo Bold" with Foo not installed gives
            // kCondensedFamily followed by " Bold". An installed base gives empty.
            const String name = Trim(families.front());
            String base = StripStyleSuffix(name);
            if (base.empty()) base = name;
            const StringView rest = StringView(name).substr(base.size());
            if (!IsFontInstalled(base) && IsFontInstalled(kCondensedFamily))
                result = String(kCondensedFamily) + String(rest);
            break;
        }
        case 2: {
            // Mode 2 resolves only the last family, and falls back to Arial when that is
            // installed.
            const String name = Trim(families.back());
            if (!IsFontInstalled(name)) {
                result = GdiResolvedFace(name);
                if (result.empty() && IsFontInstalled(u"Arial")) result = u"Arial";
            }
            break;
        }
        default:
            break;
    }
    // Every result is cached, empty ones and those of unknown modes included.
    StoreAnswer(&LadderState::ladder_cache, key, result);
    return result;
}

// -------------------------------------------------------------------------------------
// CJK text

int CJKClassOf(char32_t c) {
    // 1 is kana, 2 Hangul, 3 han (the BMP and the supplementary blocks), 4 Bopomofo, and 0
    // anything else.
    if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) ||
        (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FD && c <= 0x30FF) ||
        (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D))
        return 1;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E) ||
        (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xD7B0 && c <= 0xD7FB) || (c >= 0xFFA0 && c <= 0xFFDC))
        return 2;
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F))
        return 3;
    if ((c >= 0x3105 && c <= 0x312F) || (c >= 0x31A0 && c <= 0x31BF)) return 4;
    return 0;
}

bool CountCJK(TQzCJKCensus& census, const char16_t* text, int length) {
    // length -1 means a zero-terminated text. A null pointer, 0 or any length below -1 returns
    // false and leaves the census untouched. Counts are added, never reset, so calls accumulate.
    if (!text || length == 0 || length < -1) return false;
    return WalkCJK(text, length < 0 ? 0 : static_cast<std::size_t>(length), length == -1, census,
                   [](char32_t, int) {});
}

TQzCJKHint CJKHintFromCensus(const TQzCJKCensus& census) {
    const std::int64_t kana = census.Kana;
    const std::int64_t all = kana + census.Hangul + census.Han;
    // Japanese needs at least 3 kana, and kana must be at least a twentieth of all CJK: 3 kana
    // with 57 han (60 ≤ 60) qualifies, with 58 han it does not. 64-bit sums keep 20 * kana from
    // overflowing.
    if (kana >= 3 && all <= 20 * kana) return qzHintJapanese;
    if (census.Hangul >= 3 && census.Hangul >= census.Han) return qzHintKorean;
    if (census.Han > 0) return qzHintChinese;
    return qzHintNone;
}

String CJKLocaleOf(StringView text, StringView language_tag, int code_page) {
    CJKCounts counts;
    // Opened at the first han character: most texts have none.
    std::unique_ptr<TCodePageEncoder> gb, big5;
    int han_tested = 0;
    // Only BMP han characters are tested, since DoubleByteWithLead takes one code unit, and at
    // most 20000 of them. Bopomofo counts as traditional.
    WalkCJK(text.data(), text.size(), false, counts.census, [&](char32_t c, int kind) {
        if (kind == 4) {
            ++counts.traditional;
        } else if (kind == 3 && c <= 0xFFFF && han_tested < kMaxHanTested) {
            ++han_tested;
            if (!gb) {
                gb = std::make_unique<TCodePageEncoder>("CP936");
                big5 = std::make_unique<TCodePageEncoder>("CP950");
            }
            const bool in_gb = gb->DoubleByteWithLead(c, 0xB0, 0xF7);
            const bool in_big5 = big5->DoubleByteWithLead(c, 0xA4, 0xF9);
            // A character that only one code page encodes with a lead byte in its range counts for
            // that side; one encoded by both or neither counts for none.
            if (in_gb && !in_big5) ++counts.simplified;
            if (in_big5 && !in_gb) ++counts.traditional;
        }
    });
    switch (CJKHintFromCensus(counts.census)) {
        case qzHintNone:
            return {};
        case qzHintJapanese:
            return u"ja-jp";
        case qzHintKorean:
            return u"ko-kr";
        case qzHintChinese:
            break;
    }
    // Ties fall to the code page, then the language tag, then simplified: "zh-Hant-TW" lower-cases
    // to "zh-hant-tw", which starts with "zh-hant", giving zh-tw.
    if (counts.simplified > counts.traditional) return u"zh-cn";
    if (counts.traditional > counts.simplified) return u"zh-tw";
    if (code_page == 936 || code_page == 20936 || code_page == 54936) return u"zh-cn";
    if (code_page == 950) return u"zh-tw";
    const String tag = AsciiLowerCase(Trim(language_tag));
    for (StringView traditional : {u"zh-tw", u"zh-hk", u"zh-mo", u"zh-hant"})
        if (StringView(tag).starts_with(traditional)) return u"zh-tw";
    return u"zh-cn";
}

TQzCJKHint CJKHintOfText(StringView text) {
    // Runs the full locale test, code-page checks included, and maps the locale back to a hint.
    const String locale = CJKLocaleOf(text, u"", 0);
    if (locale.empty()) return qzHintNone;
    if (locale == u"ja-jp") return qzHintJapanese;
    if (locale == u"ko-kr") return qzHintKorean;
    return qzHintChinese;
}

// -------------------------------------------------------------------------------------
// The run

void StartScriptFontLadder() {
    // The system source is made only when no ladder is running.
    if (!g_ladder) StartScriptFontLadder(MakeSystemFontFamilySource());
}

void StartScriptFontLadder(std::unique_ptr<IFontFamilySource> source) {
    // A second start keeps the running state; the new source is destroyed when the parameter goes
    // out of scope.
    if (g_ladder) return;
    if (!source) throw EInvalidOperation(u"The script font ladder needs a font family source");
    auto state = std::make_unique<LadderState>();
    state->source = std::move(source);
    g_ladder = std::move(state);
}

void StopScriptFontLadder() noexcept {
    // Drops the installed list and every cache; calls that need the ladder throw until it is
    // started again.
    g_ladder.reset();
}

bool ScriptFontLadderRunning() {
    return g_ladder != nullptr;
}

}  // namespace tolvrek
