/*
 * Converts text between the program's UTF-16 strings, UTF-8, OS path bytes and a configurable ANSI
 * code page. UTF-8 is encoded and decoded by hand, and the OS-path variants turn bytes that are
 * not valid UTF-8 into lone low surrogates so the bytes come back unchanged on the way out. Other
 * code pages go through iconv, with one cached converter per thread and direction. A pinned
 * charset, guarded by a mutex, overrides the locale's charset, which is read once.
 */
#include "platform/sys/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <memory>
#include <mutex>

namespace tolvrek {

namespace {

// Picks 1 to 4 bytes by range. For example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Above the BMP the value is split into a high and a low surrogate. For example, U+1F600 becomes
// 0xD83D 0xDE00.
void AppendUtf16(String& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Only the exact spellings "utf-8" and "utf8", in any ASCII case, are recognised; every other
// spelling goes through iconv.
bool IsUtf8Name(const std::string& name) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return lower == "utf-8" || lower == "utf8";
}

// The pinned code page; empty means "the locale's".
std::mutex g_code_page_mutex;
std::string g_code_page;

std::string LocaleCodePage() {
    // The library is not the program's owner of setlocale; read the environment's
    // charset without changing the global locale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    std::string cs;
    if (loc != static_cast<locale_t>(0)) {
        const char* name = nl_langinfo_l(CODESET, loc);
        if (name != nullptr) cs = name;
        freelocale(loc);
    }
    // An empty charset, or one naming plain ASCII, is treated as UTF-8.
    if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII" || cs == "US-ASCII") return "UTF-8";
    return cs;
}

struct IconvHandle {
    iconv_t cd;
    explicit IconvHandle(const std::string& to, const std::string& from)
        : cd(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
};

// Converters are costly to open, and a conversion runs for every name the XML package
// reads, so each thread keeps the last one it opened per direction. iconv_t is not
// shareable between threads.
class CachedIconv {
  public:
    // Reopens only when the direction changes. A failed open is cached as well, so repeated calls
    // with the same pair return the failure value without retrying.
    iconv_t Get(const std::string& to, const std::string& from) {
        if (!handle_ || to_ != to || from_ != from) {
            handle_.reset();
            handle_ = std::make_unique<IconvHandle>(to, from);
            to_ = to;
            from_ = from;
        }
        if (!handle_->ok()) return reinterpret_cast<iconv_t>(-1);
        // Clears any shift state left by the previous conversion on this handle.
        iconv(handle_->cd, nullptr, nullptr, nullptr, nullptr);
        return handle_->cd;
    }

  private:
    std::unique_ptr<IconvHandle> handle_;
    std::string to_, from_;
};

thread_local CachedIconv t_to_ansi;
thread_local CachedIconv t_from_ansi;

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
}  // namespace

namespace {

// A byte that is no part of a well-formed UTF-8 sequence (always 0x80 or above):
// U+FFFD, or with escape the lone low surrogate U+DC00 + byte, which gives the byte
// back on the way out.
char16_t BadByte(unsigned char b, bool escape) {
    return escape ? static_cast<char16_t>(0xDC00 | b) : u'\uFFFD';
}

// An invalid lead byte, a truncated sequence, an overlong form, a surrogate or a value above
// U+10FFFF replaces only the lead byte, and decoding resumes at the next byte. Any continuation
// bytes after it are then examined on their own, and each of them becomes a bad byte too.
String DecodeUtf8(std::string_view s, bool escape) {
    String out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            out += BadByte(b0, escape);
            ++i;
            continue;
        }
        if (i + len > n) {
            out += BadByte(b0, escape);
            ++i;
            continue;
        }
        bool good = true;
        for (int k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                good = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // For example, C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so it is
        // rejected as overlong.
        if (!good || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += BadByte(b0, escape);
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

// A valid high-low pair is combined into one code point. With escape, a lone unit from U+DC80 to
// U+DCFF gives back its single byte, and any other lone surrogate becomes U+FFFD.
std::string EncodeUtf8(StringView s, bool escape) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (escape && c >= 0xDC80 && c <= 0xDCFF) {
            // For example, U+DCE9 writes the byte 0xE9.
            out += static_cast<char>(c & 0xFF);  // an escaped byte
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // unpaired surrogate
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

String Utf8ToUtf16(std::string_view s) {
    return DecodeUtf8(s, false);
}

std::string Utf16ToUtf8(StringView s) {
    return EncodeUtf8(s, false);
}

String FromOsPath(std::string_view path) {
    return DecodeUtf8(path, true);
}

// The pinned charset is read under the mutex on every call, so a later SetAnsiCodePage takes
// effect at once.
std::string AnsiCodePage() {
    // The environment's charset does not change while the program runs; asking the
    // system builds a whole locale, so it is asked once.
    static const std::string locale_code_page = LocaleCodePage();
    std::lock_guard lock(g_code_page_mutex);
    return g_code_page.empty() ? locale_code_page : g_code_page;
}

// A non-empty charset is accepted only if iconv can open a converter from it to UTF-16LE. An empty
// one unpins and falls back to the locale's charset.
bool SetAnsiCodePage(const std::string& charset) {
    if (!charset.empty()) {
        IconvHandle probe("UTF-16LE", charset);
        if (!probe.ok()) return false;
    }
    std::lock_guard lock(g_code_page_mutex);
    g_code_page = charset;
    return true;
}

AnsiString ToAnsi(StringView text) {
    const std::string cp = AnsiCodePage();
    // Plain UTF-8 is used when the code page is UTF-8 or when no converter can be opened.
    if (IsUtf8Name(cp)) return Utf16ToUtf8(text);
    const iconv_t cd = t_to_ansi.Get(cp, "UTF-8");
    if (cd == kNoIconv) return Utf16ToUtf8(text);
    // Convert one code point at a time so that an unmappable character becomes '?'
    // (iconv fails the whole call on it, even with //IGNORE).
    AnsiString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
            // ASCII is shared by every ANSI code page.
            out += static_cast<char>(c);
            continue;
        }
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            units = 2;
        }
        // A surrogate pair is converted as one character; a lone surrogate has already become
        // U+FFFD in this UTF-8 text.
        std::string utf8 = Utf16ToUtf8(text.substr(i, units));
        i += units - 1;
        char buf[16];
        char* in = utf8.data();
        size_t in_left = utf8.size();
        char* outp = buf;
        size_t out_left = sizeof buf;
        // Resets before each character, so a failure on one character leaves no state behind for
        // the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &outp, &out_left) == static_cast<size_t>(-1)) {
            out += '?';
        } else {
            out.append(buf, outp);
        }
    }
    return out;
}

String FromAnsi(std::string_view bytes) {
    const std::string cp = AnsiCodePage();
    if (IsUtf8Name(cp)) return Utf8ToUtf16(bytes);
    const iconv_t cd = t_from_ansi.Get("UTF-16LE", cp);
    if (cd == kNoIconv) return Utf8ToUtf16(bytes);
    String out;
    out.reserve(bytes.size());
    std::string in_copy(bytes);
    char* in = in_copy.data();
    size_t in_left = in_copy.size();
    // The input is copied because iconv advances a non-const char pointer. Output bytes are read
    // in little-endian pairs.
    std::vector<char> buf(4 * in_left + 8);
    while (in_left > 0) {
        char* outp = buf.data();
        size_t out_left = buf.size();
        size_t r = iconv(cd, &in, &in_left, &outp, &out_left);
        for (char* p = buf.data(); p + 1 < outp; p += 2) {
            out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                         (static_cast<unsigned char>(p[1]) << 8));
        }
        if (r == static_cast<size_t>(-1)) {
            // On E2BIG the part already decoded has been kept, and the loop converts the rest into
            // the emptied buffer.
            if (errno == E2BIG) continue;
            // A byte the code page has no character for (or a cut-off sequence).
            out += u'?';
            // One '?' stands for the single input byte that is skipped, and the converter is reset
            // before going on.
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + 32 : c;
}

String AsciiLowerCase(StringView text) {
    String out(text);
    for (auto& c : out)
        c = AsciiLower(c);
    return out;
}

String AsciiUpperCase(StringView text) {
    String out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c -= 32;
    return out;
}

bool SameTextAscii(StringView a, StringView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Every code unit up to and including space (32) counts as blank, so control characters are
// stripped too; an all-blank text gives an empty string.
String Trim(StringView text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] <= 32)
        ++b;
    while (e > b && text[e - 1] <= 32)
        --e;
    return String(text.substr(b, e - b));
}

String IntToStr(std::int64_t value) {
    // to_string yields only ASCII digits and a minus sign, so widening each byte to a code unit is
    // exact.
    std::string s = std::to_string(value);
    return String(s.begin(), s.end());
}

std::string OsPath(StringView path) {
    // A path holding a NUL gets one leading NUL byte, so its C string is empty rather than cut
    // short at the embedded NUL. Escaped surrogates turn back into the raw bytes that FromOsPath
    // took them from.
    if (path.find(u'\0') != StringView::npos) return std::string(1, '\0') + EncodeUtf8(path, true);
    return EncodeUtf8(path, true);
}

}  // namespace tolvrek
