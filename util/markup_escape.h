// Escaping text for HTML and XML. One table says, for every ASCII character, whether it
// is copied, replaced by an entity or a space, or left out; each writer builds its table
// once from the choices its format needs (which quotes, what becomes of control
// characters), so that they all share one loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys/text.h"

namespace tolvrek {

// What becomes of a control character.
enum class MarkupControl : std::uint8_t {
    Keep,   // copied as it is
    Space,  // a space
    Drop,   // left out
};

struct MarkupEscapeOptions {
    bool quote = true;                             // '"' as "&quot;"
    bool apostrophe = false;                       // '\'' as "&apos;"
    MarkupControl breaks = MarkupControl::Keep;    // TAB, LF and CR
    MarkupControl controls = MarkupControl::Keep;  // the other codes below 0x20
    // U+FFFE and U+FFFF left out (UTF-16 text; XML 1.0 cannot carry them).
    bool drop_noncharacters = false;
};

// "&", "<" and ">" always become entities; the rest as the options say. Text outside
// ASCII is copied unit by unit, so UTF-8 stays UTF-8.
class MarkupEscaper {
  public:
    // The longest replacement: an escaped text is at most this many times as long.
    static constexpr std::size_t kMaxGrowth = 6;

    constexpr explicit MarkupEscaper(const MarkupEscapeOptions& options)
        : drop_noncharacters_(options.drop_noncharacters) {
        for (std::size_t c = 0; c < table_.size(); ++c)
            table_[c] = Rule{{}, true};
        Replace('&', "&amp;");
        Replace('<', "&lt;");
        Replace('>', "&gt;");
        if (options.quote) Replace('"', "&quot;");
        if (options.apostrophe) Replace('\'', "&apos;");
        for (char c = 0; c < 0x20; ++c) {
            const bool is_break = c == '\t' || c == '\n' || c == '\r';
            const MarkupControl what = is_break ? options.breaks : options.controls;
            if (what == MarkupControl::Space) Replace(c, " ");
            if (what == MarkupControl::Drop) Replace(c, "");
        }
    }

    std::string operator()(std::string_view text) const;
    String operator()(StringView text) const;

    // Writes the escaped text at out, which has room for kMaxGrowth bytes per input
    // unit; returns the end. The UTF-16 form takes ASCII text only.
    char* Put(char* out, std::string_view text) const;
    char* PutAscii(char* out, StringView text) const;

  private:
    struct Rule {
        std::string_view replacement;
        bool keep;
    };

    constexpr void Replace(char c, std::string_view replacement) {
        table_[static_cast<unsigned char>(c)] = Rule{replacement, false};
    }

    // The size of the escaped text, and the escaped text written at out.
    template <class C>
    std::size_t EscapedSize(std::basic_string_view<C> text) const;
    template <class C, class Out>
    Out* Write(std::basic_string_view<C> text, Out* out) const;

    std::array<Rule, 128> table_{};
    bool drop_noncharacters_;
};

}  // namespace tolvrek
