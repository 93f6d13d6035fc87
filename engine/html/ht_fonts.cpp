#include "engine/html/ht_fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <mutex>

#include "engine/engine_hooks.h"
#include "engine/font_cache.h"
#include "engine/ht_engine.h"
#include "platform/sys/errors.h"

namespace tolvrek {

namespace {

constexpr std::size_t kShapeCacheEntries = 1 << 16;

// Decodes one UTF-8 character at at; malformed bytes come out as U+FFFD, one at a time.
char32_t NextCodePoint(std::string_view s, std::size_t& at) {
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
    char32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char n = static_cast<unsigned char>(s[at + i]);
        if ((n & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    at += extra + 1;
    return cp;
}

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

// The pattern for a CSS family list; the browser default (serif) goes last, since
// fontconfig on its own falls back to sans.
FcPattern* FamilyPattern(const std::string& css, int weight, bool italic) {
    FcPattern* p = FcPatternCreate();
    bool generic = false;
    for (std::string family : SplitFamilies(css)) {
        if (family == "system-ui" || family == "-apple-system" || family == "BlinkMacSystemFont")
            family = "sans-serif";
        if (family == "serif" || family == "sans-serif" || family == "monospace" ||
            family == "cursive" || family == "fantasy")
            generic = true;
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    }
    if (!generic) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("serif"));
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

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

std::mutex g_fc_mutex;  // fontconfig's default configuration is not thread-safe to build

// While the script font ladder runs, the faces it names for the character's script
// come before the document's own families; fontconfig then picks the first installed
// one that has the glyph.
std::string WithLadderFamilies(char32_t cp, const std::string& families) {
    if (!HtEngineRunning()) return families;
    const TScriptFallbackHook hook = HtEngineHooks().ScriptFallbackHook;
    if (hook == nullptr) return families;
    std::vector<String> css;
    for (const std::string& family : SplitFamilies(families))
        css.push_back(Utf8ToUtf16(family));
    std::string ordered;
    for (const String& name : hook(cp, css))
        ordered += Utf16ToUtf8(name) + ',';
    return ordered + families;
}

class TFontconfigFallback final : public IHtGlyphFallback {
  public:
    ~TFontconfigFallback() override {
        for (auto& [key, set] : sorted_)
            if (set) FcFontSetDestroy(set);
    }

    std::shared_ptr<const THtFontFace> FaceFor(char32_t cp, const std::string& css_families,
                                               int weight, bool italic) override {
        const std::string families = WithLadderFamilies(cp, css_families);
        std::lock_guard lock(g_fc_mutex);
        std::string key = families + '|' + std::to_string(weight) + (italic ? 'i' : 'n');
        auto it = sorted_.find(key);
        if (it == sorted_.end()) {
            // Documents name any families they like: keep the cache bounded.
            if (sorted_.size() >= 64) {
                for (auto& [k, set] : sorted_)
                    if (set) FcFontSetDestroy(set);
                sorted_.clear();
            }
            FcPattern* p = FamilyPattern(families, weight, italic);
            FcResult result;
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
std::shared_ptr<IHtGlyphFallback> g_fallback;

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
    if (!g_fallback) g_fallback = MakeFontconfigGlyphFallback();
    return g_fallback;
}

void SetHtGlyphFallback(std::shared_ptr<IHtGlyphFallback> fallback) {
    std::lock_guard lock(g_fallback_mutex);
    g_fallback = std::move(fallback);
}

THtFontFace MatchFontFace(const std::string& families, int weight, bool italic) {
    std::lock_guard lock(g_fc_mutex);
    FcPattern* p = FamilyPattern(families, weight, italic);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    THtFontFace out;
    if (m) {
        out = FaceOfPattern(m);
        FcPatternDestroy(m);
    }
    if (out.File.empty())
        throw EInvalidOperation(u"No installed font for \"" + Utf8ToUtf16(families) + u"\"");
    return out;
}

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

THtFontEngine::THtFontEngine(std::shared_ptr<IHtGlyphFallback> fallback)
    : fallback_(std::move(fallback)), buffer_(hb_buffer_create()) {}

THtFontEngine::~THtFontEngine() {
    hb_buffer_destroy(buffer_);
}

THtFontEngine::Face& THtFontEngine::FaceOf(const std::shared_ptr<const THtFontFace>& face) {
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
    THtFontFace face = MatchFontFace(families, weight, italic);
    // Faces are shared between sizes and styles so that records can compare by pointer.
    for (auto& [k, s] : sets_)
        if (s && *s->Primary == face) set->Primary = s->Primary;
    if (!set->Primary) set->Primary = std::make_shared<const THtFontFace>(std::move(face));
    hb_font_t* font = FontAt(set->Primary, size_px);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(font, &ext);
    auto px = [](hb_position_t v) { return v / 64.0; };
    set->Ascent = std::round(px(ext.ascender));
    set->Descent = std::round(-px(ext.descender));
    set->Height = set->Ascent + set->Descent + std::max(0.0, std::round(px(ext.line_gap)));
    hb_position_t v = 0;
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
    if (hb_font_get_nominal_glyph(FontAt(font.Primary, size_px), cp, &glyph) && glyph)
        return font.Primary;
    std::string key = std::to_string(cp) + '|' + font.Families + '|' + std::to_string(font.Weight) +
                      (font.Italic ? 'i' : 'n');
    auto it = fallback_cache_.find(key);
    if (it != fallback_cache_.end()) return it->second ? it->second : font.Primary;
    std::shared_ptr<const THtFontFace> face;
    if (fallback_) face = fallback_->FaceFor(cp, font.Families, font.Weight, font.Italic);
    // Same file as a face already in use: keep one identity per face.
    if (face) {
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
        hb_buffer_add_utf8(buffer_, utf8.data(), int(utf8.size()), unsigned(run.Begin),
                           int(run.End - run.Begin));
        hb_buffer_guess_segment_properties(buffer_);
        run.RightToLeft = hb_buffer_get_direction(buffer_) == HB_DIRECTION_RTL;
        hb_shape(FontAt(run.Face, font.SizePx), buffer_, nullptr, 0);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &n);
        double x = 0;
        run.Glyphs.reserve(n);
        run.GlyphX.reserve(n);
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
    return ShapeCached(font, utf8).runs;
}

double THtFontEngine::Measure(const THtFontSet& font, std::string_view utf8) {
    return ShapeCached(font, utf8).width;
}

}  // namespace tolvrek
