/*
 * Applies a MarkupEscaper's table in two passes for the string forms: EscapedSize counts the
 * output, then Write fills a buffer of exactly that size, so nothing grows. Units at or above 128
 * skip the table and are copied, except that U+FFFE and U+FFFF are dropped when drop_noncharacters
 * is set. Put is the byte-only path for UTF-8, scanning sixteen bytes at a time with SSE2 where
 * that is available.
 */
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
        // The unsigned cast keeps bytes 0x80 to 0xFF from becoming negative indexes. For char
        // text, u stays below 256, so the noncharacter test only has an effect on UTF-16.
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

// Sizing first means Write's pointer never runs past the end of out.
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

char* MarkupEscaper::Put(char* out, std::string_view text) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto put_one = [&](unsigned char c) {
        const Rule& rule = table_[c];
        if (rule.keep) {
            *out++ = static_cast<char>(c);
        } else {
            std::memcpy(out, rule.replacement.data(), rule.replacement.size());
            out += rule.replacement.size();
        }
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: all of them are stored, and out moves past those before
    // the first byte a table may replace (a control or one of the five markup
    // characters). The room for the rest of the text covers the store.
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  quote = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\''),
                  control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // SSE2 has no unsigned byte compare, but min(v, 0x1F) equals v exactly when v is at most
        // 0x1F.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);  // v <= 0x1F
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
            _mm_or_si128(_mm_cmpeq_epi8(v, gt),
                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, apos))));
        // The hit set must cover every character the constructor can replace. A byte that hits but
        // whose rule is keep, such as '"' when quote is off, is just copied by put_one.
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        if (hits == 0) {
            p += 16;
            out += 16;
            continue;
        }
        // For hits 0b100, plain is 2: the two stored plain bytes stay, the third byte goes through
        // put_one, and the next load starts after it, overwriting any stale stored bytes.
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(hits));
        out += plain;
        p += plain;
        put_one(*p++);
    }
#endif
    for (; p < end; ++p) {
        if (*p >= 0x80)
            *out++ = static_cast<char>(*p);  // UTF-8 stays as it is
        else
            put_one(*p);
    }
    return out;
}

char* MarkupEscaper::PutAscii(char* out, StringView text) const {
    return Write(text, out);
}

}  // namespace tolvrek
