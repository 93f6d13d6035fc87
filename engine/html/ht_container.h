// The document container: what litehtml calls back into while it builds, lays out and
// draws a document. It measures and shapes text through the document's fonts, finds
// and probes pictures, and turns every draw call into drawing records.
#pragma once

#include <litehtml.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/html/ht_fonts.h"
#include "engine/html/ht_line_breaks.h"
#include "engine/html/ht_records.h"
#include "style/media_query.h"

namespace tolvrek {

class THtFontCache;

// Thrown from the callbacks to unwind litehtml when the layout budget is spent.
struct THtLayoutAbandoned {};

// A background layer of the root element: painted on every page as a whole, not
// where the document's content happens to end.
struct THtPageBackground {
    bool HasColor = false;
    THtColor Color = 0;
    std::shared_ptr<const THtImage> Image;
    THtRect Tile;  // first tile in document pixels
    bool RepeatX = false, RepeatY = false;
};

class THtContainer : public litehtml::document_container {
  public:
    explicit THtContainer(std::shared_ptr<IHtGlyphFallback> fallback);
    ~THtContainer() override;

    // Set by the document before each stage.
    int LayoutWidth = 0;
    THtMediaEnv Media;
    std::string BaseFolder;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
    // litehtml frees the parser's tree only when building returns, so the budget
    // unwinds only from the layout stage.
    bool Building = false;
    std::function<std::vector<std::uint8_t>(const std::string& address)> OnImageRequest;
    // Where draw calls go while the document draws.
    std::vector<THtRecord>* Out = nullptr;
    // Root backgrounds met while drawing, back to front.
    std::vector<THtPageBackground> PageBackgrounds;

    THtFontEngine& Fonts() { return fonts_; }
    void CheckBudget();

    // ---- litehtml::document_container -----------------------------------------------
    litehtml::uint_ptr create_font(const litehtml::font_description& descr,
                                   const litehtml::document* doc,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr) override {}
    litehtml::pixel_t text_width(const char* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr, const char* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    void split_text(const char* text, const std::function<void(const char*)>& on_word,
                    const std::function<void(const char*)>& on_space) override;
    bool get_bidi_levels(const std::string& text, bool rtl,
                         std::vector<unsigned char>& levels) override;
    int get_text_direction(const std::string& text) override;
    litehtml::pixel_t pt_to_px(float pt) const override;
    litehtml::pixel_t get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "Times New Roman"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) override;
    void load_image(const char* src, const char* baseurl, bool) override;
    void get_image_size(const char* src, const char* baseurl, litehtml::size& sz) override;
    void draw_image(litehtml::uint_ptr, const litehtml::background_layer& layer,
                    const std::string& url, const std::string& base_url) override;
    void draw_solid_fill(litehtml::uint_ptr, const litehtml::background_layer& layer,
                         const litehtml::web_color& color) override;
    void draw_linear_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                              const litehtml::background_layer::linear_gradient& g) override;
    void draw_radial_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                              const litehtml::background_layer::radial_gradient& g) override;
    void draw_conic_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                             const litehtml::background_layer::conic_gradient& g) override;
    void draw_borders(litehtml::uint_ptr, const litehtml::borders& borders,
                      const litehtml::position& draw_pos, bool root) override;
    void set_caption(const char*) override {}
    void set_base_url(const char* base_url) override;
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {
    }
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void on_mouse_event(const litehtml::element::ptr&, litehtml::mouse_event) override {}
    void set_cursor(const char*) override {}
    void transform_text(std::string& text, litehtml::text_transform tt) override;
    void import_css(std::string& text, const std::string& url, std::string& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius) override;
    void del_clip() override;
    void get_viewport(litehtml::position& viewport) const override;
    litehtml::element::ptr create_element(const char* tag, const litehtml::string_map& attributes,
                                          const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(std::string& language, std::string& culture) const override;

    // The picture a source names (resolved once per document), or nullptr.
    std::shared_ptr<const THtImage> ResolveImage(const std::string& src, const std::string& base);
    // A path on this machine for a source, or empty: nothing is fetched from the network.
    std::string LocalPath(const std::string& src, const std::string& base) const;

    // The records of a picture drawn over an area: one record per tile.
    static void TilePicture(const std::shared_ptr<const THtImage>& image, const THtRect& tile,
                            const THtRect& area, bool repeat_x, bool repeat_y,
                            std::vector<THtRecord>& out, bool background = true);

  private:
    struct FontHandle {
        const THtFontSet* Set;
        std::uint32_t Style;
        THtColor DecorationColor;
        bool OwnDecorationColor;
        double LetterSpacing = 0;  // after every character
        double WordSpacing = 0;    // added to every space
    };
    // The room letter-spacing and word-spacing add to a text.
    static double SpacingOf(const FontHandle& h, std::string_view text);
    THtFont FontRecord(const FontHandle& h, std::shared_ptr<const THtFontFace> face) const;
    void EmitText(const std::string& text, const FontHandle& h, THtColor color, double x,
                  double top, double bottom);
    bool MergeWithPrevious(THtTextRec& rec);
    void CheckBudgetSometimes();
    void EmitAltFrame(const std::string& src, const THtRect& box);
    void EmitGradient(const litehtml::background_layer& layer, THtBrushKind kind,
                      const std::vector<litehtml::background_layer::color_point>& points);

    THtFontEngine fonts_;
    THtLineBreaker line_breaker_;
    THtFontCache* font_cache_ = nullptr;
    std::vector<std::unique_ptr<FontHandle>> handles_;
    // Pictures by source text; nullptr marks one that could not be had.
    std::map<std::string, std::shared_ptr<const THtImage>> images_;
    std::vector<THtGraphicsObject> image_objects_;
    // The alt text of pictures by source, for the frame of one that is missing.
    std::map<std::string, std::string> alt_texts_;
    std::size_t calls_ = 0;
};

}  // namespace tolvrek
