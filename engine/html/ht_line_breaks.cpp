#include "engine/html/ht_line_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "engine/html/ht_fonts.h"

namespace tolvrek {
namespace {

bool IsBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

bool IsAsciiAlnum(char32_t c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsPrintableAscii(char32_t c) {
    return c >= 0x21 && c <= 0x7E;
}

// Between two printable ASCII characters browsers keep their own table rather than
// Unicode's rules (a '/' inside a URL is no break, for one). Columns run from '!' to '~'.
// After '-' and after '?':
constexpr char kAfterHyphen[] =
    "0110111101101000000000000001110111111111111111111111111111110111111111111111111111111111111101";
constexpr char kAfterQuestionMark[] =
    "0011110101101001111111111001110111111111111111111111111111110111111111111111111111111111111101";

bool AsciiBreakBetween(char32_t before, char32_t after) {
    const std::size_t column = after - 0x21;
    if (before == '-') return kAfterHyphen[column] == '1';
    if (before == '?') return kAfterQuestionMark[column] == '1';
    // Before an opening bracket, after closing and other punctuation.
    if (after == '(' || after == '<' || after == '[' || after == '{') {
        switch (before) {
            case '!': case '"': case '#': case '%': case '&': case ')': case '*': case '+':
            case ',': case '.': case ':': case ';': case '=': case '>': case '\\': case ']':
            case '|': case '}': case '~':
                return true;
            default:
                return false;
        }
    }
    return false;
}

// Characters whose breaks Unicode's rules decide: all beyond ASCII but the no-break space.
bool NeedsUnicodeRules(char32_t c) {
    return c > 0x7F && c != 0xA0;
}

}  // namespace

struct THtLineBreaker::TUnicodeRules {
    std::unique_ptr<icu::BreakIterator> lines;
};

THtLineBreaker::THtLineBreaker() = default;
THtLineBreaker::~THtLineBreaker() = default;

std::vector<std::size_t> THtLineBreaker::Opportunities(std::u32string_view text) {
    std::vector<std::size_t> out;
    // Unicode's rules, for the texts that need them: the positions of the text in
    // UTF-16 units where they allow a break.
    std::vector<bool> unicode_break;
    bool needs_rules = false;
    for (char32_t c : text)
        needs_rules = needs_rules || NeedsUnicodeRules(c);
    if (needs_rules && !rules_failed_) {
        if (!rules_) {
            UErrorCode status = U_ZERO_ERROR;
            // "normal" strictness, as browsers break: small kana and the prolonged sound
            // mark may start a line.
            std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(
                icu::Locale::createFromName("und@lb=normal"), status));
            if (U_FAILURE(status) || !lines)
                rules_failed_ = true;
            else
                rules_ = std::make_unique<TUnicodeRules>(TUnicodeRules{std::move(lines)});
        }
        if (rules_) {
            icu::BreakIterator& it = *rules_->lines;
            icu::UnicodeString u = icu::UnicodeString::fromUTF32(
                reinterpret_cast<const UChar32*>(text.data()), int32_t(text.size()));
            it.setText(u);
            std::vector<bool> at_unit(std::size_t(u.length()) + 1, false);
            for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next())
                at_unit[std::size_t(b)] = true;
            unicode_break.assign(text.size() + 1, false);
            std::size_t unit = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                unicode_break[i] = at_unit[unit];
                unit += text[i] > 0xFFFF ? 2 : 1;
            }
        }
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char32_t before = text[i - 1], after = text[i];
        if (IsBlank(before) || IsBlank(after)) continue;
        bool breaks;
        if (before == '-' && IsAsciiDigit(after))
            // "-1" may be a minus sign; "ABCD-1234" and "1234-5678" break.
            breaks = i >= 2 && IsAsciiAlnum(text[i - 2]);
        else if (IsPrintableAscii(before) && IsPrintableAscii(after))
            breaks = AsciiBreakBetween(before, after);
        else if (NeedsUnicodeRules(before) || NeedsUnicodeRules(after))
            // A soft hyphen stays unbroken: a break there would need a visible hyphen.
            breaks = !unicode_break.empty() && unicode_break[i] && before != 0xAD;
        else
            breaks = false;
        if (breaks) out.push_back(i);
    }
    return out;
}

void THtLineBreaker::Split(std::string_view utf8,
                           const std::function<void(std::string_view)>& on_word,
                           const std::function<void(std::string_view)>& on_space) {
    std::u32string chars;
    std::vector<std::size_t> offsets;  // byte offset of each character, then the end
    chars.reserve(utf8.size());
    offsets.reserve(utf8.size() + 1);
    for (std::size_t at = 0; at < utf8.size();) {
        offsets.push_back(at);
        chars.push_back(DecodeUtf8Char(utf8, at));
    }
    offsets.push_back(utf8.size());
    const std::vector<std::size_t> breaks = Opportunities(chars);
    std::size_t next_break = 0;
    std::size_t word_start = 0;  // first character of the word being gathered
    auto flush = [&](std::size_t end) {
        if (end > word_start)
            on_word(utf8.substr(offsets[word_start], offsets[end] - offsets[word_start]));
        word_start = end;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        while (next_break < breaks.size() && breaks[next_break] < i)
            ++next_break;
        if (IsBlank(chars[i])) {
            flush(i);
            on_space(utf8.substr(offsets[i], offsets[i + 1] - offsets[i]));
            word_start = i + 1;
        } else if (next_break < breaks.size() && breaks[next_break] == i) {
            flush(i);
        }
    }
    flush(chars.size());
}

}  // namespace tolvrek
