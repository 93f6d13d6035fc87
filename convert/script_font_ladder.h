// Script font ladder: fixed, ordered lists of Windows font families that can show a
// script, the installed family that best replaces a missing one, and whether CJK text
// is Chinese, Japanese or Korean. Every answer that needs the font system is cached
// for the life of the run (from StartScriptFontLadder to StopScriptFontLadder).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_hooks.h"
#include "platform/fonts/font_families.h"
#include "platform/sys/text.h"

namespace tolvrek {

enum TQzScript : std::uint8_t {
    qzScOther,
    qzScLatin,
    qzScArmenian,
    qzScHebrew,
    qzScArabic,
    qzScSyriac,
    qzScThaana,
    qzScAfrican,
    qzScIndic,
    qzScThai,
    qzScLao,
    qzScTibetan,
    qzScMyanmar,
    qzScGeorgian,
    qzScHangul,
    qzScEthiopic,
    qzScCherokee,
    qzScKhmer,
    qzScMongolian,
    qzScTaiLe,
    qzScNewTaiLue,
    qzScYi,
    qzScJavanese,
    qzScPhagsPa,
    qzScKana,
    qzScBopomofo,
    qzScHan,
    qzScHanSMP,
    qzScEmoji,
    qzScSPUA,
    qzScPUA,
    qzScSymbol,
};

enum TQzCJKHint : std::uint8_t { qzHintNone, qzHintChinese, qzHintJapanese, qzHintKorean };

struct TQzCJKCensus {
    std::int32_t Kana = 0;
    std::int32_t Hangul = 0;
    std::int32_t Han = 0;
};

// The code point at text[index], a surrogate pair joined into one; *units (when
// given) receives 2 for a joined pair, else 1. index must lie inside the text.
char32_t CodePointAt(StringView text, std::size_t index, std::size_t* units = nullptr);

TQzScript ScriptOf(char32_t code_point);

// Families for a script: its head list followed by the common tail (without the
// families already in the head), or its fixed list alone.
std::vector<String> ScriptLadder(TQzScript script, TQzCJKHint hint = qzHintNone);

const std::vector<String>& CurrencyLadder();
bool IsCurrencySymbol(char32_t code_point);  // U+20A0 to U+20CF
const std::vector<String>& MathAlnumLadder();
bool IsMathAlnum(char32_t code_point);  // U+1D400 to U+1D7FF

// Whole-word or plain match of a lower-cased pattern in a lower-cased name: an
// occurrence starts the name or follows a character other than a to z; a whole word
// also ends the name or precedes such a character.
bool FontWordMatch(StringView name_lower, StringView pattern_lower, bool whole_word);
// The name without its first matching style suffix (" bold", "-italic", " mt", ...)
// and trailing blanks; empty when no suffix ends the name.
String StripStyleSuffix(StringView name);

// The questions below need the running ladder (EInvalidOperation otherwise).

// Whether an installed family has this name (ignoring case); false for an empty name.
bool IsFontInstalled(StringView family);

// family_class and pitch use the Windows numbering (class 1 roman, 2 swiss, 3 modern,
// 4 script, 5 decorative; pitch 1 fixed); charset is a Windows character set or -1;
// panose is nullptr when none is given. An installed substitute, or empty.
String SubstituteFontFamily(StringView family, int family_class, int pitch, int charset,
                            const TPanose* panose);

// An installed substitute for a family a document names (CSS and system names
// included), or empty.
String FamilyFallback(StringView family);

// The installed face the font system selects for a name with a character above
// U+007F (a localized family name), or empty.
String GdiResolvedFace(StringView family);

// One family for a CSS family list: mode 0 the first fallback of any name, mode 1 a
// condensed substitute for the first name, mode 2 a face for the last name; or empty.
String LadderFontFor(const std::vector<String>& families, int mode);

// 0 none, 1 kana, 2 hangul, 3 han, 4 bopomofo.
int CJKClassOf(char32_t code_point);

// Adds kana, hangul and han characters of text[0, length) (length -1: up to the first
// NUL) to the census; true when it counted any.
bool CountCJK(TQzCJKCensus& census, const char16_t* text, int length);
TQzCJKHint CJKHintFromCensus(const TQzCJKCensus& census);

// "ja-jp", "ko-kr", "zh-cn", "zh-tw" or empty for the CJK text in text.
String CJKLocaleOf(StringView text, StringView language_tag, int code_page);
TQzCJKHint CJKHintOfText(StringView text);

// The run of the ladder: its locks and caches. The first form asks fontconfig; the
// second any source (tests). A second start while running changes nothing.
void StartScriptFontLadder();
void StartScriptFontLadder(std::unique_ptr<IFontFamilySource> source);
void StopScriptFontLadder() noexcept;
bool ScriptFontLadderRunning();

}  // namespace tolvrek
