// Decimal number reading shared by the media and container query tokenizers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace tolvrek::style_detail {

inline bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

struct TCssNumberParts {
    std::uint64_t Mantissa = 0;
    std::int64_t Exp10 = 0;  // value = Mantissa * 10^Exp10
    bool Negative = false;
    bool IsInt = true;
};

// Reads sign, digits, fraction and exponent from position i, which the caller has
// checked starts a number. Only 18 significant digits are kept so the mantissa never
// overflows; exponent digits stop counting at 1000 so huge exponents stay bounded.
inline TCssNumberParts ReadCssNumber(std::u16string_view s, std::size_t& i) {
    TCssNumberParts r;
    const std::size_t n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        r.Negative = s[i] == u'-';
        ++i;
    }
    int significant = 0;
    auto digit = [&](int d, bool fraction) {
        if (significant < 18) {
            r.Mantissa = r.Mantissa * 10 + static_cast<std::uint64_t>(d);
            if (r.Mantissa != 0) ++significant;
            if (fraction) --r.Exp10;
        } else if (!fraction) {
            ++r.Exp10;
        }
    };
    while (i < n && IsDigit(s[i]))
        digit(s[i++] - u'0', false);
    if (i + 1 < n && s[i] == u'.' && IsDigit(s[i + 1])) {
        r.IsInt = false;
        ++i;
        while (i < n && IsDigit(s[i]))
            digit(s[i++] - u'0', true);
    }
    if (i + 1 < n && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        bool negExp = false;
        if (s[j] == u'+' || s[j] == u'-') {
            negExp = s[j] == u'-';
            ++j;
        }
        if (j < n && IsDigit(s[j])) {
            r.IsInt = false;
            std::int64_t e = 0;
            while (j < n && IsDigit(s[j])) {
                if (e < 1000) e = e * 10 + (s[j] - u'0');
                ++j;
            }
            r.Exp10 += negExp ? -e : e;
            i = j;
        }
    }
    return r;
}

// Mantissa * 10^e with one correctly rounded conversion: scaling a double by a power
// of ten would round twice for long mantissas and for exponents beyond 10^22.
inline double ScaleDecimal(std::uint64_t m, std::int64_t e) {
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, m).ptr;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, e).ptr;
    double v = 0;
    const std::from_chars_result r = std::from_chars(text, end, v);
    if (r.ec == std::errc::result_out_of_range) return e > 0 ? HUGE_VAL : 0.0;
    return v;
}

}  // namespace tolvrek::style_detail
