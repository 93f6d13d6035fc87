// Fonts of one document: families matched through fontconfig, shaping and measuring
// through HarfBuzz, and per-glyph fallback for characters the chosen face lacks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/html/ht_counters.h"
#include "engine/html/ht_records.h"

struct hb_font_t;
struct hb_face_t;
struct hb_buffer_t;

namespace tolvrek {

// Finds a face for a character that the text's own font lacks. The default asks
// fontconfig for the installed face nearest to the families that covers it; the
// script font ladder plugs in here.
class IHtGlyphFallback {
  public:
    virtual ~IHtGlyphFallback() = default;
    // families: the CSS family list as written; language: the document's CJK language
    // ("ja-jp", "ko-kr", "zh-cn", "zh-tw") or empty. nullptr when no face has the glyph.
    virtual std::shared_ptr<const THtFontFace> FaceFor(char32_t code_point,
                                                       const std::string& families, int weight,
                                                       bool italic,
                                                       const std::string& language) = 0;
};

std::shared_ptr<IHtGlyphFallback> MakeFontconfigGlyphFallback();

// The fallback new documents get; nullptr restores the fontconfig one.
std::shared_ptr<IHtGlyphFallback> HtGlyphFallback();
void SetHtGlyphFallback(std::shared_ptr<IHtGlyphFallback> fallback);

// A CSS family list with every family as this machine has it: an installed family stays,
// a missing one becomes the script font ladder's substitute (while it runs) or else
// fontconfig's configured alias (Helvetica: Liberation Sans), or is left out. Generic
// names stay. Answers are kept for the process.
std::string ResolveFontFamilies(const std::string& css);

// The language that picks the glyph forms of the document's CJK text: "ja-jp", "ko-kr",
// "zh-cn", "zh-tw", or empty when the document has no CJK text or no answer. A lang
// attribute naming one of them decides; else a Japanese or Korean charset; else the
// script font ladder's reading of the text (while it runs).
std::string HtDocumentLanguage(std::string_view html);

// The UTF-8 character at at, which moves past it; malformed bytes come out as U+FFFD,
// one at a time.
char32_t DecodeUtf8Char(std::string_view utf8, std::size_t& at);

// The installed face fontconfig picks for a CSS family list (generic names included).
THtFontFace MatchFontFace(const std::string& families, int weight, bool italic);

class THtFontEngine;

// A font as the layout asks for it: the primary face at a size, plus its metrics.
struct THtFontSet {
    std::string Families;
    int Weight = 400;
    bool Italic = false;
    double SizePx = 16;
    std::shared_ptr<const THtFontFace> Primary;
    double Ascent = 0, Descent = 0, Height = 0, XHeight = 0;
    double UnderlinePos = 0, UnderlineThickness = 1;
};

// A piece of text in one face, shaped: glyphs in visual order.
struct THtShapedRun {
    std::shared_ptr<const THtFontFace> Face;
    std::size_t Begin = 0, End = 0;  // UTF-8 byte range of the text
    bool RightToLeft = false;
    std::vector<std::uint32_t> Glyphs;
    std::vector<double> GlyphX;  // pen position of each glyph from the run's start
    double Width = 0;
    // The face's own extent above and below the baseline, in pixels: a fallback face's
    // glyphs may reach past the line box, which the primary face's metrics make.
    double Ascent = 0, Descent = 0;
};

class THtFontEngine {
  public:
    explicit THtFontEngine(std::shared_ptr<IHtGlyphFallback> fallback);
    ~THtFontEngine();
    THtFontEngine(const THtFontEngine&) = delete;
    THtFontEngine& operator=(const THtFontEngine&) = delete;

    const THtFontSet& Get(const std::string& families, double size_px, int weight, bool italic);
    // Splits the text where the covering face changes and shapes each piece. Layout
    // measures every word and drawing shapes it again, and documents repeat their words,
    // so results are kept per font and text; the reference lasts until the next call.
    const std::vector<THtShapedRun>& Shape(const THtFontSet& font, std::string_view utf8);
    double Measure(const THtFontSet& font, std::string_view utf8);

    std::size_t FontCount() const { return sets_.size(); }

    // The document's CJK language (see HtDocumentLanguage); set before layout.
    void SetLanguage(std::string language);
    const std::string& Language() const { return language_; }

  private:
    struct Sized;
    struct Face;
    Face& FaceOf(const std::shared_ptr<const THtFontFace>& face);
    hb_font_t* FontAt(const std::shared_ptr<const THtFontFace>& face, double size_px);
    std::shared_ptr<const THtFontFace> CoveringFace(const THtFontSet& font, char32_t cp,
                                                    double size_px);

    std::shared_ptr<IHtGlyphFallback> fallback_;
    std::string language_;
    hb_buffer_t* buffer_ = nullptr;
    std::map<std::string, std::unique_ptr<Face>> faces_;  // file|index
    std::map<std::string, std::unique_ptr<THtFontSet>> sets_;
    std::map<std::string, std::shared_ptr<const THtFontFace>> fallback_cache_;
    struct Shaped {
        std::vector<THtShapedRun> runs;
        double width = 0;
    };
    const Shaped& ShapeCached(const THtFontSet& font, std::string_view utf8);
    std::vector<THtShapedRun> ShapeNow(const THtFontSet& font, std::string_view utf8);
    std::unordered_map<std::string, Shaped> shape_cache_;  // font address + text
    std::string key_;                                      // reused look-up key
    std::vector<THtGraphicsObject> objects_;               // one per font set, as GDI counts fonts
};

}  // namespace tolvrek
