#include "util/markup_escape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <type_traits>

namespace tolvrek {

template <class C>
std::size_t MarkupEscaper::EscapedSize(std::basic_string_view<C> text) const {
    std::size_t size = 0;
    for (const C c : text) {
        const auto u = static_cast<std::make_unsigned_t<C>>(c);
        if (u < table_.size())
            size += table_[u].keep ? 1 : table_[u].replacement.size();
        else
            size += drop_noncharacters_ && (u == 0xFFFE || u == 0xFFFF) ? 0 : 1;
    }
    return size;
}

template <class C, class Out>
Out* MarkupEscaper::Write(std::basic_string_view<C> text, Out* out) const {
    for (const C c : text) {
        const auto u = static_cast<std::make_unsigned_t<C>>(c);
        if (u >= table_.size()) {
            if (!(drop_noncharacters_ && (u == 0xFFFE || u == 0xFFFF)))
                *out++ = static_cast<Out>(c);
        } else if (table_[u].keep) {
            *out++ = static_cast<Out>(c);
        } else {
            for (const char r : table_[u].replacement)
                *out++ = static_cast<Out>(r);
        }
    }
    return out;
}

std::string MarkupEscaper::operator()(std::string_view text) const {
    std::string out(EscapedSize(text), '\0');
    Write(text, out.data());
    return out;
}

String MarkupEscaper::operator()(StringView text) const {
    String out(EscapedSize(text), u'\0');
    Write(text, out.data());
    return out;
}

namespace {

// The bytes a table may replace: controls and the five markup characters. A run
// without them is copied as it stands, whatever the options.
constexpr bool MayChange(unsigned char c) {
    return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// How many leading bytes of text (up to its length) are certainly copied as they are,
// looked at sixteen and then eight bytes at a time; the byte after them may change.
std::size_t PlainRun(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  quote = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\''),
                  control = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);  // v <= 0x1F
        const __m128i marks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_or_si128(_mm_cmpeq_epi8(v, quote),
                                                                          _mm_cmpeq_epi8(v, apos))));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
        if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
    }
#endif
    for (; i < n && !MayChange(p[i]); ++i) {
    }
    return i;
}

}  // namespace

char* MarkupEscaper::Put(char* out, std::string_view text) const {
    // Long plain runs are copied whole; each byte that may change goes through the table.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        const std::size_t run = PlainRun(p, left);
        std::memcpy(out, p, run);
        out += run;
        p += run;
        left -= run;
        if (left == 0) break;
        out = Write(std::string_view(reinterpret_cast<const char*>(p), 1), out);
        ++p;
        --left;
    }
    return out;
}

char* MarkupEscaper::PutAscii(char* out, StringView text) const {
    return Write(text, out);
}

}  // namespace tolvrek
