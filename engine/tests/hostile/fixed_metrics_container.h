// A document container with fixed font metrics and no output, for running the
// vendored litehtml on its own (hostile-input tests, fuzzing): every glyph is 8 px
// wide, every line 16 px high, pictures have the size their URL gives ("100x50").
#pragma once

#include <litehtml.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvrek::testing {

class FixedMetricsContainer : public litehtml::document_container {
  public:
    // Viewport and media size in px; the tests also render at page_width.
    int page_width = 794;
    int page_height = 1123;
    // Incremented by every drawing callback (text, list markers, images, fills, gradients,
    // borders), so a test can check that something was painted.
    long draw_calls = 0;

    // The font handle is the pixel size itself, which text_width reads back. Sizes outside 1..1000
    // become 16. For example, size 20 gives ascent 15, descent 5, x_height 10 and ch_width 10.
    litehtml::uint_ptr create_font(const litehtml::font_description& descr, const litehtml::document*,
                                   litehtml::font_metrics* fm) override {
        int size = static_cast<int>(descr.size.value());
        if (size <= 0 || size > 1000) size = 16;
        if (fm) {
            fm->font_size = size;
            fm->ascent = size * 3 / 4;
            fm->descent = size / 4;
            fm->height = size;
            fm->x_height = size / 2;
            fm->ch_width = size / 2;
            fm->draw_spaces = true;
            fm->sub_shift = size / 5;
            fm->super_shift = size / 3;
        }
        return static_cast<litehtml::uint_ptr>(size);
    }
    void delete_font(litehtml::uint_ptr) override {}
    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); each code point is half
    // the font size wide, so "héllo" at size 16 is 5 × 8 = 40 px.
    litehtml::pixel_t text_width(const char* text, litehtml::uint_ptr font) override {
        long chars = 0;
        for (const char* p = text; *p; ++p)
            if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++chars;
        // The division is done on integers before the conversion to float: 3 characters at size 15
        // give 45 / 2 = 22.
        return static_cast<float>(chars * static_cast<long>(font) / 2);
    }
    void draw_text(litehtml::uint_ptr, const char*, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position&) override {
        ++draw_calls;
    }
    // 72 pt becomes 96 px.
    litehtml::pixel_t pt_to_px(float pt) const override { return pt * 96.0f / 72.0f; }
    litehtml::pixel_t get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "serif"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override { ++draw_calls; }
    void load_image(const char*, const char*, bool) override {}
    void get_image_size(const char* src, const char*, litehtml::size& sz) override {
        // "WxH" in the URL gives the size; anything else is 0x0 (not loaded).
        sz.width = sz.height = 0;
        if (!src) return;
        const char* x = std::strchr(src, 'x');
        if (!x) return;
        // atoi reads only leading digits: "100x50.png" gives 100 by 50. The first 'x' is used, so
        // "box100x50" gives width 0 and height 0.
        sz.width = std::atoi(src);
        sz.height = std::atoi(x + 1);
    }
    void draw_image(litehtml::uint_ptr, const litehtml::background_layer&, const std::string&,
                    const std::string&) override {
        ++draw_calls;
    }
    void draw_solid_fill(litehtml::uint_ptr, const litehtml::background_layer&,
                         const litehtml::web_color&) override {
        ++draw_calls;
    }
    void draw_linear_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::linear_gradient&) override {
        ++draw_calls;
    }
    void draw_radial_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                              const litehtml::background_layer::radial_gradient&) override {
        ++draw_calls;
    }
    void draw_conic_gradient(litehtml::uint_ptr, const litehtml::background_layer&,
                             const litehtml::background_layer::conic_gradient&) override {
        ++draw_calls;
    }
    void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {
        ++draw_calls;
    }
    // The remaining callbacks do nothing; set_clip is ignored, so drawing is never clipped.
    void set_caption(const char*) override {}
    void set_base_url(const char*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void on_mouse_event(const litehtml::element::ptr&, litehtml::mouse_event) override {}
    void set_cursor(const char*) override {}
    void transform_text(std::string&, litehtml::text_transform) override {}
    void import_css(std::string&, const std::string&, std::string&) override {}
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&) override {}
    void del_clip() override {}
    void get_viewport(litehtml::position& viewport) const override {
        viewport = litehtml::position(0, 0, page_width, page_height);
    }
    litehtml::element::ptr create_element(const char*, const litehtml::string_map&,
                                          const std::shared_ptr<litehtml::document>&) override {
        // No custom elements: litehtml creates its own for every tag.
        return nullptr;
    }
    // Print media with the page's dimensions, so @media print rules and width queries see the
    // page.
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_print;
        media.width = media.device_width = page_width;
        media.height = media.device_height = page_height;
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    // Culture is left empty; only the language is reported.
    void get_language(std::string& language, std::string& culture) const override {
        language = "en";
        culture.clear();
    }
};

}  // namespace tolvrek::testing
