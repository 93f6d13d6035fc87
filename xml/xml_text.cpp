/*
 * Text helpers for the XML layer: decoding and escaping of character references, case-insensitive
 * name comparison, conversion between byte and UTF-16 strings, locale-derived number and time
 * separators, strict number, float and bool parsing, day-count dates and line splitting. Most work
 * is done by templates instantiated for both char and char16_t, behind thin public overloads.
 * Comparison tries byte equality, then an ASCII-only path, and only then converts through the code
 * page and compares UTF-16 units with the C library's Unicode case tables. UserFormatSettings
 * returns the settings pinned by SetUserFormatSettings if there are any, and otherwise asks the
 * user's locale on each call.
 */
#include "xml/xml_text.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "platform/sys/hex_digit.h"

namespace tolvrek {

namespace {

template <class C>
bool StartsWithAscii(std::basic_string_view<C> text, std::size_t pos, std::string_view prefix) {
    // The size left after pos is computed unsigned, so pos must not exceed text.size(); every
    // caller passes a position inside the text.
    if (text.size() - pos < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (text[pos + k] != C(prefix[k])) return false;
    return true;
}

// Decodes the numeric reference whose text starts at pos (just after "#"). Only
// digits can belong to the number, so the scan stops at the first other character:
// that keeps a text full of "&#" linear.
template <class C>
bool DecodeNumber(std::basic_string_view<C> text, std::size_t pos, std::uint32_t& code,
                  std::size_t& next) {
    const std::size_t n = text.size();
    int base = 10;
    // "x", "X" and "$" right after "#" select hexadecimal, as does "0x"; "&#x41;" gives base 16
    // and the value 0x41.
    if (pos < n && (text[pos] == C('x') || text[pos] == C('X') || text[pos] == C('$'))) {
        base = 16;
        ++pos;
    } else if (pos + 1 < n && text[pos] == C('0') &&
               (text[pos + 1] == C('x') || text[pos + 1] == C('X'))) {
        base = 16;
        pos += 2;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < n) {
        const int d = HexDigitValue(static_cast<char32_t>(text[pos]));
        if (d < 0 || d >= base) break;
        // Once the value passes 32 bits it stops growing, so a long run of digits cannot overflow
        // the 64-bit accumulator; the > 127 test below still rejects it.
        if (value <= 0xFFFFFFFFu) value = value * base + d;
        ++digits;
        ++pos;
    }
    // The digits must end at a ";" or at the end of the text, so "&#65" at the very end decodes,
    // while "&#65x" does not.
    if (digits == 0 || (pos < n && text[pos] != C(';'))) return false;
    // Only ASCII code points are decoded; "&#233;" fails and stays in the text as written.
    if (value > 127) return false;
    code = static_cast<std::uint32_t>(value);
    next = pos < n ? pos + 1 : n;
    return true;
}

// Decodes in place: every reference is at least as long as what it decodes to, so
// the write position never passes the read position.
template <class C>
std::size_t UnescapeInPlaceT(C* data, std::size_t n, bool* kept_ampersand = nullptr) {
    const std::basic_string_view<C> text(data, n);
    std::size_t i = 0, w = 0;
    bool kept = false;  // an "&" stays in the result
    auto put = [&](C c) {
        data[w++] = c;
        // Set for any "&" written, whether it came from "&amp;", "&#38;" or a reference that was
        // not recognised.
        kept |= c == C('&');
    };
    while (i < n) {
        // Copies up to the next "&" (the write position is behind the read position);
        // values are short and one loop beats a search and a move.
        std::size_t amp = i;
        // Equal positions mean nothing has been decoded yet, so the bytes already sit in place and
        // only need skipping; otherwise each byte is moved back.
        if (w == i) {
            while (amp < n && data[amp] != C('&'))
                ++amp;
            w = amp;
        } else {
            while (amp < n && data[amp] != C('&'))
                data[w++] = data[amp++];
        }
        if (amp == n) break;
        i = amp + 1;
        // A lone "&" as the last character is kept as text.
        if (i >= n) {
            put(C('&'));
            break;
        }
        std::string_view name;  // the named reference that may start here
        C decoded = 0;
        // The first character after "&" picks the one named reference to try: "&lt;" matches
        // "lt;", puts "<" and moves i past the three characters.
        switch (text[i]) {
            case C('#'): {
                std::uint32_t code = 0;
                std::size_t next = 0;
                if (DecodeNumber(text, i + 1, code, next)) {
                    put(static_cast<C>(code));
                    i = next;
                    continue;
                }
                break;
            }
            case C('a'):
                name = "amp;", decoded = C('&');
                break;
            case C('l'):
                name = "lt;", decoded = C('<');
                break;
            case C('g'):
                name = "gt;", decoded = C('>');
                break;
            case C('q'):
                name = "quot;", decoded = C('"');
                break;
            case C('n'):
                // A non-breaking space decodes to a plain space, one unit like the other
                // references.
                name = "nbsp;", decoded = C(' ');
                break;
            default:
                break;
        }
        // A first letter that leads to no full match, as in "&apos;" or "&am", falls through to
        // the literal "&" below.
        if (!name.empty() && StartsWithAscii(text, i, name)) {
            put(decoded);
            i += name.size();
            continue;
        }
        // Unknown: the "&" and what follows are copied as ordinary text.
        put(C('&'));
    }
    if (kept_ampersand) *kept_ampersand = kept;
    return w;
}

template <class C>
std::basic_string<C> UnescapeT(std::basic_string_view<C> text) {
    // Decodes a copy and cuts it to the length UnescapeInPlaceT returns.
    std::basic_string<C> out(text);
    out.resize(UnescapeInPlaceT(out.data(), out.size()));
    return out;
}

template <class C>
std::basic_string<C> StripT(std::basic_string_view<C> text) {
    std::basic_string<C> out;
    out.reserve(text.size());
    // Removes every "&", whether or not it starts a reference.
    for (C c : text)
        if (c != C('&')) out += c;
    return out;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char AsciiLowerByte(char c) {
    // Only A to Z are lowered; bytes of 0x80 and above pass unchanged, whatever the code page.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The case tables of the C library for all of Unicode, independent of the global locale.
locale_t UnicodeCaseLocale() {
    // Built once on first use and never freed; if "C.UTF-8" cannot be made, it is null and
    // UpperUnit leaves non-ASCII units as they are.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char16_t UpperUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // Surrogate halves are never case-mapped, and a mapping that leaves the 16-bit range is
    // ignored, so each unit maps to exactly one unit.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const locale_t loc = UnicodeCaseLocale();
    if (loc == static_cast<locale_t>(0)) return c;
    const wint_t up = towupper_l(static_cast<wint_t>(c), loc);
    return up <= 0xFFFF ? static_cast<char16_t>(up) : c;
}

std::mutex g_format_mutex;
// When set, it replaces the locale query of UserFormatSettings for every caller.
std::optional<TxmlFormatSettings> g_pinned_format;

// The separator of a strftime time format: the first literal character after a
// conversion ("%H:%M:%S" gives ":", "%H.%M" gives ".").
char16_t TimeSeparatorOf(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            ++i;
            // The E and O modifiers are skipped; %T and %R imply ":", and any other conversion
            // letter is passed over by the loop's increment.
            while (i < format.size() && (format[i] == 'E' || format[i] == 'O'))
                ++i;
            if (i < format.size() && (format[i] == 'T' || format[i] == 'R')) return u':';
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(format[i]);
        // Spaces, letters and digits are not separators; "%I %p" has none and falls back to ":".
        if (c < 0x80 && c != ' ' && !std::isalnum(c)) return static_cast<char16_t>(c);
    }
    return u':';
}

}  // namespace

AnsiString EscapeXML(std::string_view text) {
    return kXmlEscaper(text);
}
String EscapeXML(StringView text) {
    return kXmlEscaper(text);
}
AnsiString UnescapeXML(std::string_view text) {
    return UnescapeT(text);
}
String UnescapeXML(StringView text) {
    return UnescapeT(text);
}
std::size_t UnescapeXMLInPlace(char* text, std::size_t size) {
    return UnescapeInPlaceT(text, size);
}
std::size_t UnescapeXMLInPlace(char* text, std::size_t size, bool& kept_ampersand) {
    return UnescapeInPlaceT(text, size, &kept_ampersand);
}
AnsiString StripAmpersands(std::string_view text) {
    return StripT(text);
}
String StripAmpersands(StringView text) {
    return StripT(text);
}

bool SameTextLocale(std::string_view a, std::string_view b) {
    // Equal bytes are the same text in any code page (the usual end tag).
    if (a == b) return true;
    // Both in ASCII: compared byte by byte without converting through the code page.
    if (IsAscii(a) && IsAscii(b)) return SameTextPlain(a, b);
    return SameTextLocale(StringView(AnsiToWide(a)), StringView(AnsiToWide(b)));
}

bool AnsiCodePageIsUtf8() {
    // The code page name is lowercased so that "UTF-8" and "utf8" both count.
    std::string cp = AnsiCodePage();
    for (char& c : cp)
        c = AsciiLowerByte(c);
    return cp == "utf-8" || cp == "utf8";
}

bool SameTextLocale(StringView a, StringView b) {
    // Lengths must match in UTF-16 units and each unit is folded on its own, so text whose case
    // forms differ in length never compares equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    return true;
}

bool SameTextPlain(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiLowerByte(a[i]) != AsciiLowerByte(b[i])) return false;
    return true;
}

bool SameTextPlain(StringView a, StringView b) {
    return SameTextAscii(a, b);
}

String AnsiToWide(std::string_view bytes) {
    // ASCII bytes are widened one to one; anything else goes through FromAnsi for the whole
    // string.
    if (!IsAscii(bytes)) return FromAnsi(bytes);
    return String(bytes.begin(), bytes.end());
}

AnsiString WideToAnsi(StringView text) {
    // A single unit at or above 0x80 sends the whole string through ToAnsi.
    for (char16_t c : text)
        if (c >= 0x80) return ToAnsi(text);
    AnsiString out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(text[i]);
    return out;
}

std::string_view TrimBytes(std::string_view text) {
    std::size_t b = 0, e = text.size();
    // Every byte up to 32 counts as blank, so control characters are trimmed along with spaces.
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(b, e - b);
}

TxmlFormatSettings UserFormatSettings() {
    {
        // The lock is held only while the pin is read; the locale query below runs without it.
        std::lock_guard lock(g_format_mutex);
        if (g_pinned_format) return *g_pinned_format;
    }
    TxmlFormatSettings fs;
    // The empty name selects the user's environment; if no locale can be made, the default
    // settings are returned.
    locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return fs;
    const String radix = Utf8ToUtf16(nl_langinfo_l(RADIXCHAR, loc));
    // Only the first UTF-16 unit of the radix string is kept.
    if (!radix.empty()) fs.DecimalSeparator = radix[0];
    fs.TimeSeparator = TimeSeparatorOf(nl_langinfo_l(T_FMT, loc));
    freelocale(loc);
    return fs;
}

void SetUserFormatSettings(std::optional<TxmlFormatSettings> settings) {
    std::lock_guard lock(g_format_mutex);
    g_pinned_format = settings;
}

std::optional<std::int32_t> TextToInt(StringView text, bool allow_hex) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Only leading spaces are skipped; a trailing space is not a digit and makes the text fail.
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    // The sign comes before any hex prefix, as in "-$1F".
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int base = 10;
    if (allow_hex) {
        if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
            base = 16;
            ++i;
        } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            base = 16;
            i += 2;
        }
    }
    // A text with no digits after the sign and prefix, such as "-" or "0x", fails.
    if (i >= n) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int d = HexDigitValue(text[i]);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        // Checked after each digit, so the running value never exceeds 32 bits plus one digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // "$FFFFFFFF" gives -1, and "-$FFFFFFFF" negates -1 to 1 by unsigned wrap-around.
    if (base == 16) {
        // Hexadecimal covers all 32 bits; the top one is the sign.
        auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
    }
    if (negative) {
        // The negative range reaches 2147483648, which becomes the smallest int32.
        if (value > 0x80000000ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> TextToFloat(StringView text, char16_t decimal_separator) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ')
        ++b;
    while (e > b && text[e - 1] == u' ')
        --e;
    // The digits are copied with "." as the decimal point, because from_chars never uses the
    // locale; with "," as separator, "1,5e3" becomes "1.5e3" and 1500.
    std::string ascii;
    std::size_t i = b;
    if (i < e && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') ascii += '-';
        ++i;
    }
    std::size_t mantissa_digits = 0;
    for (; i < e && text[i] >= u'0' && text[i] <= u'9'; ++i, ++mantissa_digits)
        ascii += static_cast<char>(text[i]);
    if (i < e && text[i] == decimal_separator) {
        ascii += '.';
        for (++i; i < e && text[i] >= u'0' && text[i] <= u'9'; ++i, ++mantissa_digits)
            ascii += static_cast<char>(text[i]);
    }
    // Digits may stand on either side of the separator alone (".5" and "5." pass), but a separator
    // with no digits fails.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < e && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < e && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
        std::size_t exp_digits = 0;
        for (; i < e && text[i] >= u'0' && text[i] <= u'9'; ++i, ++exp_digits)
            ascii += static_cast<char>(text[i]);
        if (exp_digits == 0) return std::nullopt;
    }
    // Any character left over, such as a "." when the separator is ",", or a trailing letter,
    // fails the whole text.
    if (i != e) return std::nullopt;
    double value = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (r.ptr != ascii.data() + ascii.size()) {
        if (r.ec != std::errc::result_out_of_range) return std::nullopt;
        value = ascii[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

String FloatToText(double value, char16_t decimal_separator) {
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
    // Both zeros, negative zero included, give "0".
    if (value == 0) return u"0";
    char buf[64];
    // Fifteen significant digits; trailing zeros are removed below, so 1234.5 gives the digits
    // "12345" with exponent 3.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view sci(buf, r.ptr - buf);
    std::size_t i = 0;
    String out;
    if (sci[0] == '-') {
        out += u'-';
        ++i;
    }
    std::string digits;
    for (; i < sci.size() && sci[i] != 'e'; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    // Starts after the "e" and skips a "+", which from_chars would not accept; a "-" is parsed
    // with the number.
    std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int point = exponent + 1;  // digits before the decimal point
    // Exponents above 14 or below -4 use the E form: 1e15 gives "1E15", 0.00001 gives "1E-5".
    if (point > 15 || point < -3) {
        out += static_cast<char16_t>(digits[0]);
        if (digits.size() > 1) {
            out += decimal_separator;
            for (std::size_t k = 1; k < digits.size(); ++k)
                out += static_cast<char16_t>(digits[k]);
        }
        out += u'E';
        out += Utf8ToUtf16(std::to_string(exponent));
        return out;
    }
    // For 0.001 the point is -2, giving "0", the separator, two zeros and then "1".
    if (point <= 0) {
        out += u'0';
        out += decimal_separator;
        out.append(static_cast<std::size_t>(-point), u'0');
        for (char d : digits)
            out += static_cast<char16_t>(d);
        return out;
    }
    // Positions before the point past the last digit are padded with zeros, so 1e14 gives fifteen
    // digits.
    for (int k = 0; k < point; ++k)
        out +=
            static_cast<std::size_t>(k) < digits.size() ? static_cast<char16_t>(digits[k]) : u'0';
    if (digits.size() > static_cast<std::size_t>(point)) {
        out += decimal_separator;
        for (std::size_t k = point; k < digits.size(); ++k)
            out += static_cast<char16_t>(digits[k]);
    }
    return out;
}

std::optional<bool> TextToBool(StringView text) {
    // Numbers come first, read with the user's decimal separator, so "0" is false and " 2 " is
    // true; only then are "True" and "False" tried, in any ASCII case.
    if (auto number = TextToFloat(text, UserFormatSettings().DecimalSeparator)) return *number != 0;
    if (SameTextPlain(text, StringView(u"True"))) return true;
    if (SameTextPlain(text, StringView(u"False"))) return false;
    return std::nullopt;
}

namespace {

// Days between 0000-03-01 style civil dates (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts days from 1970-01-01, negative before it.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Subtracting this day count makes 1899-12-30 day 0, so 1900-01-01 encodes as 2.
const std::int64_t kDelphiEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::optional<double> EncodeDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years from 1 to 9999 only; the day limit below allows 29 February in leap years.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const int limit = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > limit) return std::nullopt;
    return static_cast<double>(DaysFromCivil(year, month, day) - kDelphiEpoch);
}

std::optional<double> EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        msec < 0 || msec >= 1000)
        return std::nullopt;
    // A fraction of a day: 12:00:00.000 gives 0.5.
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

void DecodeDate(double value, int& year, int& month, int& day) {
    // The day part is truncated toward zero, so -1.5 decodes as day -1, 1899-12-29.
    CivilFromDays(static_cast<std::int64_t>(std::trunc(value)) + kDelphiEpoch, year, month, day);
}

void DecodeTime(double value, int& hour, int& minute, int& second, int& msec) {
    // The fraction is taken as a magnitude, so negative values give the same time as positive
    // ones.
    auto ms = std::llround(std::fabs(value - std::trunc(value)) * 86400000.0);
    // A fraction so close to 1 that it rounds to a whole day is held at 23:59:59.999 instead of
    // giving hour 24.
    if (ms > 86399999) ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

namespace {
template <class C>
std::vector<std::basic_string<C>> SplitLinesT(std::basic_string_view<C> text) {
    std::vector<std::basic_string<C>> lines;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // CR, LF and CRLF each end one line: "a\r\n\r\nb" gives "a", "" and "b", a final line break
    // adds no empty line, and empty text gives no lines.
    while (i < n) {
        std::size_t j = i;
        while (j < n && text[j] != C('\r') && text[j] != C('\n'))
            ++j;
        lines.emplace_back(text.substr(i, j - i));
        if (j < n && text[j] == C('\r')) {
            ++j;
            if (j < n && text[j] == C('\n')) ++j;
        } else if (j < n) {
            ++j;
        }
        i = j;
    }
    return lines;
}
}  // namespace

std::vector<String> SplitLines(StringView text) {
    return SplitLinesT(text);
}
std::vector<AnsiString> SplitLines(std::string_view text) {
    return SplitLinesT(text);
}

}  // namespace tolvrek
