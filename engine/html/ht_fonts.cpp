/*
 * Maps CSS font-family lists to faces installed on this machine and shapes UTF-8 text with
 * HarfBuzz into runs that each use one face. ResolveFontFamilies turns a CSS list into installed
 * names, trying engine hooks first and fontconfig's aliases last. MatchFontFace and the glyph
 * fallback then build fontconfig patterns from that result. THtFontEngine caches font sets per
 * family, size, weight and slant, opened faces per file and index, HarfBuzz fonts per size,
 * fallback faces per character, and shaped text. SetLanguage empties the caches that depend on the
 * document language. The process-wide caches are guarded by mutexes and are emptied whole once
 * they reach their bound.
 */
#include "engine/html/ht_fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/engine_hooks.h"
#include "engine/font_cache.h"
#include "engine/ht_engine.h"
#include "platform/sys/errors.h"

namespace tolvrek {

namespace {

// Bound on an engine's shape cache (65536 entries); reaching it empties the whole cache rather
// than evicting entries one by one.
constexpr std::size_t kShapeCacheEntries = 1 << 16;

// Decodes one UTF-8 character at at; malformed bytes come out as U+FFFD, one at a time.
char32_t NextCodePoint(std::string_view s, std::size_t& at) {
    // The lead byte fixes how many continuation bytes follow. A stray continuation byte, C0, C1 or
    // F5 and above gives -1. A sequence whose last byte would lie past the end counts as
    // malformed.
    unsigned char c = static_cast<unsigned char>(s[at]);
    int extra = c < 0x80                 ? 0
                : c >= 0xC2 && c <= 0xDF ? 1
                : c >= 0xE0 && c <= 0xEF ? 2
                : c >= 0xF0 && c <= 0xF4 ? 3
                                         : -1;
    if (extra <= 0 || at + extra >= s.size()) {
        ++at;
        return extra == 0 ? c : 0xFFFD;
    }
    // Keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
    // four-byte forms. For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    char32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char n = static_cast<unsigned char>(s[at + i]);
        if ((n & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded again
            // on the next call.
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    at += extra + 1;
    return cp;
}

// Splits at every comma and trims spaces and both kinds of quote from each piece; empty pieces are
// dropped. For example, ` "Times New Roman", serif` gives `Times New Roman` and `serif`.
std::vector<std::string> SplitFamilies(const std::string& css) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        std::size_t a = cur.find_first_not_of(" \t\r\n\"'");
        std::size_t b = cur.find_last_not_of(" \t\r\n\"'");
        if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
        cur.clear();
    };
    for (char c : css) {
        if (c == ',')
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

// Lowers ASCII letters only, so the bytes of non-ASCII (UTF-8) family names pass through unchanged
// and still compare exactly.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Expects an already lower-cased name; system-ui and its aliases are rewritten to sans-serif by
// ResolveFontFamilies before this test.
bool IsGenericFamily(const std::string& lower) {
    return lower == "serif" || lower == "sans-serif" || lower == "monospace" ||
           lower == "cursive" || lower == "fantasy";
}

// Every family name fontconfig lists (localized names included), lower-cased.
const std::set<std::string>& FontconfigFamilies() {
    // Built once, on the first call, from fontconfig's list at that moment. Fonts installed later
    // are not seen until the process restarts.
    static const std::set<std::string> families = [] {
        std::set<std::string> out;
        FcPattern* p = FcPatternCreate();
        FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
        if (FcFontSet* set = FcFontList(nullptr, p, os)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8* name = nullptr;
                // A font's pattern can carry several family values (localized names), so index n
                // walks them until fontconfig reports no further match.
                for (int n = 0;
                     FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                    out.insert(LowerAscii(reinterpret_cast<const char*>(name)));
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(os);
        FcPatternDestroy(p);
        return out;
    }();
    return families;
}

// The families fontconfig's configuration puts after a name: its aliases first, then the
// default families of a generic name. The defaults start where the expansion of a
// generic family starts.
std::vector<std::string> ConfiguredFamilies(const std::string& family) {
    std::vector<std::string> out;
    // Only the configuration's substitution rules run here, with no default substitution, so the
    // list holds the name followed by what the configuration adds for it.
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &name) == FcResultMatch; ++n)
        out.emplace_back(reinterpret_cast<const char*>(name));
    FcPatternDestroy(p);
    return out;
}

const std::set<std::string>& DefaultFamilyStarts() {
    // For each generic family, records the generic name and the first non-generic family of its
    // expansion. FontconfigSubstitute stops when it reaches one of these, so it never reports a
    // generic default as an alias. Computed once.
    static const std::set<std::string> starts = [] {
        std::set<std::string> out;
        for (const char* generic : {"sans-serif", "serif", "monospace", "cursive", "fantasy"}) {
            out.insert(generic);
            for (const std::string& f : ConfiguredFamilies(generic))
                if (!IsGenericFamily(LowerAscii(f))) {
                    out.insert(LowerAscii(f));
                    break;
                }
        }
        return out;
    }();
    return starts;
}

bool FamilyInstalled(const std::string& family, const THtEngineHooks* hooks) {
    // A font-installed hook, when present, replaces the fontconfig listing entirely for this test.
    if (hooks && hooks->FontInstalledHook) return hooks->FontInstalledHook(Utf8ToUtf16(family));
    return FontconfigFamilies().count(LowerAscii(family)) > 0;
}

// The first installed alias fontconfig's configuration names for a family (Helvetica:
// Liberation Sans, Calibri: Carlito), or empty; the generic defaults are no alias.
std::string FontconfigSubstitute(const std::string& family) {
    const std::string lower = LowerAscii(family);
    const std::vector<std::string> configured = ConfiguredFamilies(family);
    // Index 0 is skipped as the requested name itself. Given an expansion X, A, B, D where D
    // starts the sans-serif defaults, this returns A if installed, else B, else empty, keeping the
    // configuration's casing.
    for (std::size_t i = 1; i < configured.size(); ++i) {
        const std::string candidate = LowerAscii(configured[i]);
        if (DefaultFamilyStarts().count(candidate)) break;
        if (candidate != lower && FontconfigFamilies().count(candidate)) return configured[i];
    }
    return {};
}

bool AllAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// One family of a CSS list as this machine has it: itself when installed, else the
// script font ladder's substitute (while it runs), else fontconfig's alias; empty when
// none is installed.
std::string ResolveFamily(const std::string& family, int family_class, int pitch,
                          const THtEngineHooks* hooks) {
    // The first non-empty answer wins, in this order: the name as given, the resolve hook, the
    // substitute hook (given the list's family class and pitch), then fontconfig's alias.
    if (FamilyInstalled(family, hooks)) return family;
    const String name = Utf8ToUtf16(family);
    if (hooks && hooks->FamilyResolveHook) {
        // A localized name (non-ASCII) is asked for the face the font system selects.
        String r = hooks->FamilyResolveHook({name}, AllAscii(family) ? 0 : 2);
        if (!r.empty()) return Utf16ToUtf8(r);
    }
    if (hooks && hooks->FamilySubstituteHook) {
        String r = hooks->FamilySubstituteHook(name, family_class, pitch, -1, nullptr);
        if (!r.empty()) return Utf16ToUtf8(r);
    }
    return FontconfigSubstitute(family);
}

std::mutex g_resolved_mutex;
// Keyed by the raw bytes of the three hook pointers followed by the CSS text. Entries made under
// different hooks, or with no engine running, therefore never answer each other.
std::unordered_map<std::string, std::string> g_resolved;  // hooks + CSS list -> families

}  // namespace

// Returns the CSS list as a comma-joined list of installed families, in order, each named once,
// with generic families kept in lower case. Uninstalled families that have no substitute are
// dropped.
std::string ResolveFontFamilies(const std::string& css) {
    const THtEngineHooks* hooks = HtEngineRunning() ? &HtEngineHooks() : nullptr;
    std::string key;
    if (hooks) {
        const void* ids[] = {reinterpret_cast<const void*>(hooks->FamilyResolveHook),
                             reinterpret_cast<const void*>(hooks->FamilySubstituteHook),
                             reinterpret_cast<const void*>(hooks->FontInstalledHook)};
        // The hook pointers' bytes are copied as they are, so the key may contain zero bytes;
        // std::string holds them without trouble.
        key.assign(reinterpret_cast<const char*>(ids), sizeof ids);
    }
    key += css;
    {
        // Only the lookup is locked; resolution runs unlocked. Two threads may therefore resolve
        // the same list at once, and the emplace below keeps whichever result arrived first.
        std::lock_guard lock(g_resolved_mutex);
        auto it = g_resolved.find(key);
        if (it != g_resolved.end()) return it->second;
    }
    std::vector<std::string> families = SplitFamilies(css);
    // The list's generic family tells the substitutes what kind of face was meant
    // (Windows family classes: 1 roman, 2 swiss, 3 modern, 4 script, 5 decorative).
    int family_class = 0, pitch = 0;
    // The first generic family in the list fixes the class and pitch passed to the substitutes;
    // later generic families do not change them. For example, `Consolas, monospace, serif` gives
    // class 3 and pitch 1.
    for (std::string& family : families) {
        const std::string lower = LowerAscii(family);
        if (lower == "system-ui" || lower == "-apple-system" || lower == "blinkmacsystemfont")
            family = "sans-serif";
        const std::string generic = LowerAscii(family);
        if (family_class != 0 || !IsGenericFamily(generic)) continue;
        family_class = generic == "serif"        ? 1
                       : generic == "sans-serif" ? 2
                       : generic == "monospace"  ? 3
                       : generic == "cursive"    ? 4
                                                 : 5;
        pitch = generic == "monospace" ? 1 : 0;
    }
    std::string out;
    std::set<std::string> seen;
    // Example: for `Helvetica, sans-serif`, where Helvetica has no installed alias and Arial is
    // installed, Helvetica is dropped and sans-serif yields `Arial,sans-serif`. Had Helvetica
    // resolved to Arial, `seen` would stop a second Arial.
    for (const std::string& family : families) {
        const std::string lower = LowerAscii(family);
        // Browsers draw the generic serif and sans-serif families in their default faces,
        // Times New Roman and Arial: here in those faces' stand-ins, ahead of the generic
        // family, which still serves the scripts they lack.
        if (lower == "serif" || lower == "sans-serif") {
            const std::string face = ResolveFamily(lower == "serif" ? "Times New Roman" : "Arial",
                                                   lower == "serif" ? 1 : 2, 0, hooks);
            if (!face.empty() && seen.insert(LowerAscii(face)).second) {
                if (!out.empty()) out += ',';
                out += face;
            }
        }
        std::string resolved = IsGenericFamily(lower)
                                   ? lower
                                   : ResolveFamily(family, family_class, pitch, hooks);
        // `seen` compares ASCII-lower-cased names, so the same family written in different casing
        // appears once, and the first spelling is kept.
        if (resolved.empty() || !seen.insert(LowerAscii(resolved)).second) continue;
        if (!out.empty()) out += ',';
        out += resolved;
    }
    std::lock_guard lock(g_resolved_mutex);
    // Documents name any families they like: keep the cache bounded.
    if (g_resolved.size() >= 4096) g_resolved.clear();
    g_resolved.emplace(std::move(key), out);
    return out;
}

namespace {

// The pattern for a CSS family list, each family as this machine has it; the browser
// default (serif) goes last, since fontconfig on its own falls back to sans.
FcPattern* FamilyPattern(const std::string& css, int weight, bool italic,
                         const std::string& language = {}) {
    // When the resolved list holds no generic family, the resolved serif list (ending in the
    // generic serif) is appended. The pattern asks for scalable fonts only and converts the
    // OpenType weight (400, 700, ...) to fontconfig's scale. The caller owns the returned pattern
    // and must destroy it.
    FcPattern* p = FcPatternCreate();
    bool generic = false;
    for (const std::string& family : SplitFamilies(ResolveFontFamilies(css))) {
        if (IsGenericFamily(family)) generic = true;
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    }
    if (!generic)
        for (const std::string& family : SplitFamilies(ResolveFontFamilies("serif")))
            FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The language is added only when given. MatchFontFace never passes one, and the fallback
    // passes one only for CJK characters.
    if (!language.empty())
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

// Reads the first file, family and index of a matched pattern; any that is absent keeps
// THtFontFace's default. Callers take an empty File to mean that no face was found.
THtFontFace FaceOfPattern(FcPattern* m) {
    THtFontFace out;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
        out.File = reinterpret_cast<const char*>(file);
    if (FcPatternGetString(m, FC_FAMILY, 0, &family) == FcResultMatch)
        out.Family = reinterpret_cast<const char*>(family);
    if (FcPatternGetInteger(m, FC_INDEX, 0, &index) == FcResultMatch) out.Index = index;
    return out;
}

// Also serializes MatchFontFace's cache and each fallback's sorted-set cache. Both call
// ResolveFontFamilies while holding it, so the lock order is this mutex, then g_resolved_mutex,
// and never the reverse.
std::mutex g_fc_mutex;  // fontconfig's default configuration is not thread-safe to build

// Characters of the Chinese, Japanese and Korean scripts: their glyph forms differ by
// language, so the document's language picks the face.
bool IsCjk(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x2FDF) ||
           (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xA960 && cp <= 0xA97F) ||
           (cp >= 0xAC00 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
           (cp >= 0x20000 && cp <= 0x3134F);
}

// Narrower than IsCjk: Hangul and the kana blocks are left out. U+3042, for instance, is CJK but
// not Han, so it never reaches the Han fallback hook.
bool IsHan(char32_t cp) {
    return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFF64) || (cp >= 0xFFE0 && cp <= 0xFFEF);
}

// fontconfig's language for a document language ("ja-jp" -> "ja").
std::string FontconfigLanguage(const std::string& language) {
    // Only Japanese and Korean tags are shortened; Chinese tags such as `zh-cn` reach fontconfig
    // unchanged.
    if (language.starts_with("ja")) return "ja";
    if (language.starts_with("ko")) return "ko";
    return language;
}

// The families to search for a character the text's font lacks. For CJK text: the
// script font ladder's Chinese faces for a Han character (while it runs), the document's
// own families, then the sans-serif faces, which fontconfig orders by the language.
std::string FallbackFamilies(char32_t cp, const std::string& families,
                             const std::string& language) {
    // Example: for U+4E00, with the hook naming A and B and the document's families `Foo`, the
    // search list is `A,B,Foo,sans-serif`. A non-CJK character searches the document's families
    // unchanged.
    if (!IsCjk(cp)) return families;
    std::string out;
    if (IsHan(cp) && HtEngineRunning())
        if (const THanFallbackHook hook = HtEngineHooks().HanFallbackHook)
            for (const String& name : hook(cp, Utf8ToUtf16(language)))
                out += Utf16ToUtf8(name) + ',';
    return out + families + ",sans-serif";
}

// Caches one fontconfig sort per family list, weight, slant and language, then walks that sort
// order for the first font whose character set has the character. Faces it hands out are shared
// per file and index, so equal faces keep one pointer.
class TFontconfigFallback final : public IHtGlyphFallback {
  public:
    ~TFontconfigFallback() override {
        for (auto& [key, set] : sorted_)
            if (set) FcFontSetDestroy(set);
    }

    std::shared_ptr<const THtFontFace> FaceFor(char32_t cp, const std::string& css_families,
                                               int weight, bool italic,
                                               const std::string& language) override {
        const std::string families = FallbackFamilies(cp, css_families, language);
        const std::string fc_language = IsCjk(cp) ? FontconfigLanguage(language) : std::string();
        std::lock_guard lock(g_fc_mutex);
        std::string key = families + '|' + std::to_string(weight) + (italic ? 'i' : 'n') + '|' +
                          fc_language;
        auto it = sorted_.find(key);
        if (it == sorted_.end()) {
            // Documents name any families they like: keep the cache bounded.
            if (sorted_.size() >= 64) {
                for (auto& [k, set] : sorted_)
                    if (set) FcFontSetDestroy(set);
                sorted_.clear();
            }
            FcPattern* p = FamilyPattern(families, weight, italic, fc_language);
            FcResult result;
            // A failed sort leaves `set` null, and the null is cached too, so the same key is not
            // sorted again; it then yields no face for every character.
            FcFontSet* set = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
            FcPatternDestroy(p);
            it = sorted_.emplace(key, set).first;
        }
        FcFontSet* set = it->second;
        if (!set) return nullptr;
        for (int i = 0; i < set->nfont; ++i) {
            FcCharSet* chars = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
                !FcCharSetHasChar(chars, cp))
                continue;
            THtFontFace face = FaceOfPattern(set->fonts[i]);
            // Fonts without a file path cannot be opened by the engine, so the search moves on to
            // the next font in sort order.
            if (face.File.empty()) continue;
            std::string fk = face.File + '|' + std::to_string(face.Index);
            auto& slot = faces_[fk];
            if (!slot) slot = std::make_shared<const THtFontFace>(std::move(face));
            return slot;
        }
        return nullptr;
    }

  private:
    std::map<std::string, FcFontSet*> sorted_;
    std::map<std::string, std::shared_ptr<const THtFontFace>> faces_;
};

std::mutex g_fallback_mutex;
// Created lazily by HtGlyphFallback and replaced by SetHtGlyphFallback; engines keep the shared
// pointer they were built with.
std::shared_ptr<IHtGlyphFallback> g_fallback;

// Marks, format characters, spaces, controls and the two variation selectors stay in the run
// before them in ShapeNow instead of choosing a face by coverage. This keeps a base character and
// its marks in one shaping call.
bool IsJoiner(char32_t cp) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), cp)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
            return true;
        default:
            return cp == 0xFE0F || cp == 0xFE0E;
    }
}

}  // namespace

std::shared_ptr<IHtGlyphFallback> MakeFontconfigGlyphFallback() {
    return std::make_shared<TFontconfigFallback>();
}

std::shared_ptr<IHtGlyphFallback> HtGlyphFallback() {
    std::lock_guard lock(g_fallback_mutex);
    // Also covers a null pointer set through SetHtGlyphFallback: the next call builds a fresh
    // fontconfig fallback.
    if (!g_fallback) g_fallback = MakeFontconfigGlyphFallback();
    return g_fallback;
}

void SetHtGlyphFallback(std::shared_ptr<IHtGlyphFallback> fallback) {
    std::lock_guard lock(g_fallback_mutex);
    g_fallback = std::move(fallback);
}

// The key uses the resolved families rather than the raw CSS, so differently written lists that
// resolve alike share one entry. A `\0` separates the families from the weight and slant.
THtFontFace MatchFontFace(const std::string& families, int weight, bool italic) {
    // Every document asks again for the faces of its fonts; fontconfig's answer for the
    // same families (as this machine has them), weight and slant stays the same.
    static std::unordered_map<std::string, THtFontFace> matched;
    std::lock_guard lock(g_fc_mutex);
    const std::string key = ResolveFontFamilies(families) + '\0' + std::to_string(weight) +
                            (italic ? "i" : "r");
    if (auto it = matched.find(key); it != matched.end()) return it->second;
    FcPattern* p = FamilyPattern(families, weight, italic);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    THtFontFace out;
    if (m) {
        out = FaceOfPattern(m);
        FcPatternDestroy(m);
    }
    // A failed match is not cached, so each later call for the same families tries fontconfig
    // again and throws again.
    if (out.File.empty())
        throw EInvalidOperation(u"No installed font for \"" + Utf8ToUtf16(families) + u"\"");
    // Documents name any families they like: keep the memory bounded.
    if (matched.size() >= 4096) matched.clear();
    matched.emplace(key, out);
    return out;
}

// `open` keeps the opened font alive for as long as `face`, which is taken from it, is in use.
// Each HarfBuzz font in `sized` is created over that face and destroyed with this struct.
struct THtFontEngine::Face {
    // Shared with the engine's font cache while the engine runs, so that its trim
    // closes faces no document uses any more.
    std::shared_ptr<const THtOpenFace> open;
    hb_face_t* face = nullptr;
    std::map<long, hb_font_t*> sized;  // size in 1/64 px
    ~Face() {
        for (auto& [size, font] : sized)
            hb_font_destroy(font);
    }
};

namespace {

// The value of the first attribute of this name (as " name=" in any case) whose value
// passes the test, or empty.
template <typename Test>
std::string AttributeValue(std::string_view html, std::string_view name, Test test) {
    // Searches a lower-cased copy of the first 1 MiB only, so returned values are lower case. The
    // name must follow whitespace, a quote, `:` or `;`. That lets `xml:lang` and
    // `content="text/html; charset=gb2312"` match, while `data-lang` does not.
    std::string lower(html.substr(0, std::min<std::size_t>(html.size(), 1 << 20)));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        const std::size_t start = at;
        at += name.size();
        const char before = start > 0 ? lower[start - 1] : ' ';
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r' &&
            before != ':' && before != ';' && before != '"' && before != '\'')
            continue;
        std::size_t v = at;
        while (v < lower.size() && lower[v] == ' ')
            ++v;
        // Only plain spaces may surround the `=`; a name not followed by `=` is skipped and the
        // search resumes after it.
        if (v >= lower.size() || lower[v] != '=') continue;
        ++v;
        while (v < lower.size() && lower[v] == ' ')
            ++v;
        // A quoted value runs to the matching quote. An unquoted value stops at a space, `>`,
        // either quote or `;`, which ends `charset=gb2312;` at `gb2312`.
        char quote = v < lower.size() && (lower[v] == '"' || lower[v] == '\'') ? lower[v] : 0;
        if (quote) ++v;
        std::size_t e = v;
        while (e < lower.size() && (quote ? lower[e] != quote
                                          : lower[e] != ' ' && lower[e] != '>' &&
                                                lower[e] != '"' && lower[e] != '\'' &&
                                                lower[e] != ';'))
            ++e;
        std::string value = lower.substr(v, e - v);
        // A value the test rejects does not end the search: later occurrences of the name are
        // still tried.
        if (test(value)) return value;
    }
    return {};
}

bool IsCjkLanguageTag(const std::string& tag) {
    return tag.starts_with("ja") || tag.starts_with("ko") || tag.starts_with("zh");
}

// Windows code page of a charset label, 0 when unknown.
int CodePageOfCharset(const std::string& charset) {
    // Exact comparison of a lower-cased label against this table; labels not listed, such as
    // utf-8, give 0.
    static const std::pair<const char*, int> kCharsets[] = {
        {"shift_jis", 932},   {"shift-jis", 932},   {"sjis", 932},        {"windows-31j", 932},
        {"cp932", 932},       {"ms932", 932},       {"iso-2022-jp", 50220}, {"euc-jp", 51932},
        {"gb2312", 936},      {"gbk", 936},         {"cp936", 936},       {"gb18030", 54936},
        {"hz-gb-2312", 52936}, {"big5", 950},       {"big5-hkscs", 950},  {"cp950", 950},
        {"euc-kr", 949},      {"ks_c_5601-1987", 949}, {"cp949", 949},    {"iso-2022-kr", 50225},
    };
    for (const auto& [name, cp] : kCharsets)
        if (charset == name) return cp;
    return 0;
}

}  // namespace

// Public form of the decoder, with the same U+FFFD handling and the same one-byte advance on
// malformed input.
char32_t DecodeUtf8Char(std::string_view utf8, std::size_t& at) {
    return NextCodePoint(utf8, at);
}

std::string HtDocumentLanguage(std::string_view html) {
    bool cjk = false;
    // Bytes below 0xE1 are skipped one at a time, since every character IsCjk accepts encodes with
    // a lead byte of 0xE1 or above (U+1100 is E1 84 80). Without any CJK character the document
    // gets no language.
    for (std::size_t at = 0; at < html.size() && !cjk;) {
        if (static_cast<unsigned char>(html[at]) < 0xE1) {
            ++at;
            continue;
        }
        cjk = IsCjk(NextCodePoint(html, at));
    }
    if (!cjk) return {};
    // A CJK lang value anywhere wins over an earlier non-CJK one. Only if none exists is the first
    // non-empty lang used.
    std::string tag = AttributeValue(html, "lang", IsCjkLanguageTag);
    if (tag.empty()) tag = AttributeValue(html, "lang", [](const std::string& v) { return !v.empty(); });
    if (tag.starts_with("ja")) return "ja-jp";
    if (tag.starts_with("ko")) return "ko-kr";
    for (const char* traditional : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"})
        if (tag.starts_with(traditional)) return "zh-tw";
    for (const char* simplified : {"zh-cn", "zh-sg", "zh-hans"})
        if (tag.starts_with(simplified)) return "zh-cn";
    // Example: Japanese text with `lang="en"` and `<meta charset="Shift_JIS">` leaves tag `en`
    // unmatched, then the charset gives 932 and the answer is `ja-jp`. A bare `zh` tag also falls
    // through to this step.
    const int code_page = CodePageOfCharset(AttributeValue(
        html, "charset", [](const std::string& v) { return CodePageOfCharset(v) != 0; }));
    if (code_page == 932 || code_page == 50220 || code_page == 51932) return "ja-jp";
    if (code_page == 949 || code_page == 50225) return "ko-kr";
    if (code_page == 936 || code_page == 54936 || code_page == 52936) return "zh-cn";
    if (code_page == 950) return "zh-tw";
    if (!HtEngineRunning()) return {};
    const TDocumentLanguageHook hook = HtEngineHooks().DocumentLanguageHook;
    if (!hook) return {};
    // The hook sees the text, whatever tag was found and the code page (0 when unknown); its
    // answer is lower-cased before use.
    return LowerAscii(Utf16ToUtf8(hook(Utf8ToUtf16(html), Utf8ToUtf16(tag), code_page)));
}

void THtFontEngine::SetLanguage(std::string language) {
    // Fallback faces are chosen by language and shaped runs hold those faces, so both caches are
    // emptied. Font sets and opened faces do not depend on the language and are kept.
    if (language == language_) return;
    language_ = std::move(language);
    fallback_cache_.clear();
    shape_cache_.clear();
}

// A null fallback is allowed: CoveringFace then answers the primary face for every character. The
// one HarfBuzz buffer is reused by every shaping call, along with the unlocked caches, so calls on
// one engine must not overlap.
THtFontEngine::THtFontEngine(std::shared_ptr<IHtGlyphFallback> fallback)
    : fallback_(std::move(fallback)), buffer_(hb_buffer_create()) {}

THtFontEngine::~THtFontEngine() {
    hb_buffer_destroy(buffer_);
}

THtFontEngine::Face& THtFontEngine::FaceOf(const std::shared_ptr<const THtFontFace>& face) {
    // Keyed by file and face index; entries stay until the engine is destroyed. With no engine
    // running, the face is opened privately instead of through the shared font cache.
    std::string key = face->File + '|' + std::to_string(face->Index);
    auto& slot = faces_[key];
    if (!slot) {
        slot = std::make_unique<Face>();
        slot->open = HtEngineRunning()
                         ? SharedFontCache(FontCacheKind::Gdi).OpenFace(face->File, face->Index)
                         : std::make_shared<const THtOpenFace>(face->File, face->Index);
        slot->face = slot->open->Face();
    }
    return *slot;
}

hb_font_t* THtFontEngine::FontAt(const std::shared_ptr<const THtFontFace>& face, double size_px) {
    Face& f = FaceOf(face);
    // Sizes are kept in 1/64 px, so 12.5 px becomes 800. Setting that as the font's scale makes
    // HarfBuzz report positions and extents in 1/64 px, which callers divide by 64.
    long scale = std::lround(size_px * 64);
    auto& font = f.sized[scale];
    if (!font) {
        font = hb_font_create(f.face);
        hb_font_set_scale(font, int(scale), int(scale));
    }
    return font;
}

const THtFontSet& THtFontEngine::Get(const std::string& families, double size_px, int weight,
                                     bool italic) {
    // Sizes below 1 px are raised to 1. The returned reference stays valid for the engine's life,
    // because each set lives behind its own unique_ptr.
    size_px = std::max(1.0, size_px);
    std::string key = families + '|' + std::to_string(std::lround(size_px * 64)) + '|' +
                      std::to_string(weight) + (italic ? 'i' : 'n');
    auto& slot = sets_[key];
    if (slot) return *slot;
    auto set = std::make_unique<THtFontSet>();
    set->Families = families;
    set->Weight = weight;
    set->Italic = italic;
    set->SizePx = size_px;
    // This may throw. `sets_[key]` has already made an empty slot by then, which the loop below
    // skips and which a later call for the same key fills on retry.
    THtFontFace face = MatchFontFace(families, weight, italic);
    // Faces are shared between sizes and styles so that records can compare by pointer.
    for (auto& [k, s] : sets_)
        if (s && *s->Primary == face) set->Primary = s->Primary;
    if (!set->Primary) set->Primary = std::make_shared<const THtFontFace>(std::move(face));
    hb_font_t* font = FontAt(set->Primary, size_px);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(font, &ext);
    auto px = [](hb_position_t v) { return v / 64.0; };
    // Metrics are rounded to whole pixels, and a negative line gap counts as 0. Example: ascender
    // 14.3, descender -3.6 and gap 0.4 give Ascent 14, Descent 4 and Height 18.
    set->Ascent = std::round(px(ext.ascender));
    set->Descent = std::round(-px(ext.descender));
    set->Height = set->Ascent + set->Descent + std::max(0.0, std::round(px(ext.line_gap)));
    hb_position_t v = 0;
    // Fonts that lack a metric get the defaults shown: x-height half the size, underline a tenth
    // of the size below the baseline, thickness 1 px. The font's underline offset is negated so
    // that positive means below the baseline.
    set->XHeight = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_X_HEIGHT, &v) && v > 0
                       ? std::round(px(v))
                       : std::round(size_px / 2);
    set->UnderlinePos = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v)
                            ? std::round(-px(v))
                            : std::round(size_px / 10);
    set->UnderlineThickness = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v)
                                  ? std::max(1.0, std::round(px(v)))
                                  : 1.0;
    slot = std::move(set);
    objects_.emplace_back();
    return *slot;
}

std::shared_ptr<const THtFontFace> THtFontEngine::CoveringFace(const THtFontSet& font, char32_t cp,
                                                               double size_px) {
    hb_codepoint_t glyph = 0;
    // Glyph 0 is the missing-glyph glyph, so it counts as not covered, like a failed lookup.
    if (hb_font_get_nominal_glyph(FontAt(font.Primary, size_px), cp, &glyph) && glyph)
        return font.Primary;
    // The language is not part of this key; SetLanguage empties the cache instead. A cached null
    // means the fallback found nothing, or only the primary face, and answers the primary.
    std::string key = std::to_string(cp) + '|' + font.Families + '|' + std::to_string(font.Weight) +
                      (font.Italic ? 'i' : 'n');
    auto it = fallback_cache_.find(key);
    if (it != fallback_cache_.end()) return it->second ? it->second : font.Primary;
    std::shared_ptr<const THtFontFace> face;
    if (fallback_)
        face = fallback_->FaceFor(cp, font.Families, font.Weight, font.Italic, language_);
    // Same file as a face already in use: keep one identity per face.
    if (face) {
        // A fallback equal to a face already cached is replaced by that cached pointer; one equal
        // to the primary is stored as null. The result is therefore never null and never a second
        // copy of a face.
        for (auto& [k, f] : fallback_cache_)
            if (f && *f == *face) face = f;
        if (*face == *font.Primary) face = nullptr;
    }
    fallback_cache_.emplace(key, face);
    return face ? face : font.Primary;
}

std::vector<THtShapedRun> THtFontEngine::ShapeNow(const THtFontSet& font, std::string_view utf8) {
    std::vector<THtShapedRun> runs;
    // Split into pieces of one covering face; marks, joiners and spaces stay with the
    // piece before them.
    std::size_t at = 0;
    // Example: for `a` + U+0301 + `中`, with the primary face lacking 中, the text splits into the
    // run `a`+mark in the primary face and the run `中` in its fallback. A joiner at the very start
    // still chooses a face by coverage.
    while (at < utf8.size()) {
        std::size_t start = at;
        char32_t cp = NextCodePoint(utf8, at);
        std::shared_ptr<const THtFontFace> face;
        if (!runs.empty() && IsJoiner(cp))
            face = runs.back().Face;
        else
            face = CoveringFace(font, cp, font.SizePx);
        if (runs.empty() || runs.back().Face != face) {
            THtShapedRun run;
            run.Face = face;
            run.Begin = start;
            runs.push_back(std::move(run));
        }
        runs.back().End = at;
    }
    for (auto& run : runs) {
        hb_buffer_clear_contents(buffer_);
        // The whole text goes into the buffer, and only this run's bytes are marked for shaping,
        // so HarfBuzz sees the neighbouring characters as context.
        hb_buffer_add_utf8(buffer_, utf8.data(), int(utf8.size()), unsigned(run.Begin),
                           int(run.End - run.Begin));
        // Direction and script are guessed per run, from the run's own characters.
        hb_buffer_guess_segment_properties(buffer_);
        run.RightToLeft = hb_buffer_get_direction(buffer_) == HB_DIRECTION_RTL;
        hb_font_t* hb_font = FontAt(run.Face, font.SizePx);
        hb_font_extents_t ext{};
        hb_font_get_h_extents(hb_font, &ext);
        // Rounded up, less a 0.01 px tolerance, so an ascender of 12.005 px stays 12 instead of
        // becoming 13.
        run.Ascent = std::ceil(ext.ascender / 64.0 - 0.01);
        run.Descent = std::ceil(-ext.descender / 64.0 - 0.01);
        hb_shape(hb_font, buffer_, nullptr, 0);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &n);
        double x = 0;
        run.Glyphs.reserve(n);
        run.GlyphX.reserve(n);
        // After shaping, `codepoint` holds a glyph id. GlyphX is the pen position plus the glyph's
        // offset. Example: advances of 640 and 512 (in 1/64 px) give GlyphX 0 and 10 and a run
        // width of 18.
        for (unsigned i = 0; i < n; ++i) {
            run.Glyphs.push_back(info[i].codepoint);
            run.GlyphX.push_back(x + pos[i].x_offset / 64.0);
            x += pos[i].x_advance / 64.0;
        }
        run.Width = x;
    }
    return runs;
}

const THtFontEngine::Shaped& THtFontEngine::ShapeCached(const THtFontSet& font,
                                                        std::string_view utf8) {
    // Font sets live as long as the engine, so their address names them.
    const THtFontSet* id = &font;
    // The font set's address serves as its identity, which holds because sets are never freed
    // while the engine lives. `key_` is a reused member buffer, which is one more reason calls on
    // one engine must not overlap.
    key_.assign(reinterpret_cast<const char*>(&id), sizeof id);
    key_.append(utf8);
    auto it = shape_cache_.find(key_);
    if (it != shape_cache_.end()) return it->second;
    // A document of endless distinct words must not grow the cache without bound.
    if (shape_cache_.size() >= kShapeCacheEntries) shape_cache_.clear();
    Shaped shaped;
    shaped.runs = ShapeNow(font, utf8);
    for (const auto& run : shaped.runs)
        shaped.width += run.Width;
    return shape_cache_.emplace(key_, std::move(shaped)).first->second;
}

const std::vector<THtShapedRun>& THtFontEngine::Shape(const THtFontSet& font,
                                                      std::string_view utf8) {
    // Shape and Measure share one cache entry, so measuring a text and then drawing it shapes it
    // only once.
    return ShapeCached(font, utf8).runs;
}

double THtFontEngine::Measure(const THtFontSet& font, std::string_view utf8) {
    return ShapeCached(font, utf8).width;
}

}  // namespace tolvrek
