#include "engine/html/ht_document.h"

#include <litehtml/litehtml.h>
// The element headers need litehtml.h before them.
#include <litehtml/el_font.h>
#include <litehtml/el_style.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/font_cache.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_default_css.h"
#include "engine/html/ht_image_decoder.h"
#include "platform/sys/errors.h"
#include "style/media_query.h"

namespace tolvrek {
namespace {

using Clock = std::chrono::steady_clock;

// Thrown from the container's callbacks to unwind litehtml when the budget is spent.
struct TLayoutAbandoned {};

THtColor ColorOf(const litehtml::web_color& c) {
    return HtArgb(c.alpha, c.red, c.green, c.blue);
}

THtRect RectOf(const litehtml::position& p) {
    return THtRect{double(p.x), double(p.y), double(p.x + p.width), double(p.y + p.height)};
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    if (!ok) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::uint8_t> Base64Decode(std::string_view in) {
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[std::uint8_t(a[i])] = std::int8_t(i);
        t['-'] = 62;
        t['_'] = 63;
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        if (c == '=') break;
        if (table[c] < 0) continue;
        acc = (acc << 6) | std::uint32_t(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::uint8_t> PercentDecode(std::string_view s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(std::uint8_t(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(std::uint8_t(s[i]));
        }
    }
    return out;
}

bool HasScheme(const std::string& s) {
    std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "C:" stays a path
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '+' && s[i] != '-' &&
            s[i] != '.')
            return false;
    return true;
}

// <font face=...>: litehtml's el_font ignores the face.
class TFontElement : public litehtml::el_font {
  public:
    using litehtml::el_font::el_font;
    void parse_attributes() override {
        if (const char* face = get_attr("face"); face && *face)
            m_style.add_property("font-family", face, nullptr, false, this);
        litehtml::el_font::parse_attributes();
    }
};

// <style>: the media attribute and the @media rules are decided by the style module.
class TStyleElement : public litehtml::el_style {
  public:
    // litehtml's el_style keeps no attributes, so the media text comes from the parser.
    TStyleElement(const std::shared_ptr<litehtml::document>& doc, const THtMediaEnv& env,
                  std::string media)
        : litehtml::el_style(doc), env_(env), media_(std::move(media)) {}
    bool appendChild(const ptr& el) override {
        children_.push_back(el);
        return true;
    }
    void parse_attributes() override {
        if (!MediaMatches(media_, env_)) return;
        litehtml::tstring text;
        for (auto& child : children_)
            child->get_text(text);
        get_document()->add_stylesheet(AdaptCssValues(ResolveMediaRules(text, env_)).c_str(),
                                       nullptr, nullptr);
    }

  private:
    THtMediaEnv env_;
    std::string media_;
    litehtml::elements_vector children_;
};

// Parsed default sheets shared between documents, keyed by the full sheet text.
std::mutex g_context_mutex;
std::map<std::string, std::shared_ptr<litehtml::context>> g_contexts;

std::shared_ptr<litehtml::context> ContextFor(const std::string& css, bool shared) {
    if (!shared) {
        auto ctx = std::make_shared<litehtml::context>();
        ctx->load_master_stylesheet(css.c_str());
        return ctx;
    }
    std::lock_guard lock(g_context_mutex);
    auto& slot = g_contexts[css];
    if (!slot) {
        if (g_contexts.size() > 64) {  // documents with odd attribute values: start over
            g_contexts.clear();
            return ContextFor(css, false);
        }
        slot = std::make_shared<litehtml::context>();
        slot->load_master_stylesheet(css.c_str());
    }
    return slot;
}

}  // namespace

// ---------------------------------------------------------------------------------------
struct THtDocument::Impl : public litehtml::document_container {
    struct FontHandle {
        const THtFontSet* Set;
        std::uint32_t Style;
    };

    explicit Impl(THtDocument& owner) : doc_owner(owner), fonts(HtGlyphFallback()) {
        if (HtEngineRunning()) {
            font_cache = &SharedFontCache(FontCacheKind::Gdi);
            font_cache->Acquire();
        }
    }
    ~Impl() {
        JoinDropper();
        document.reset();
        if (font_cache && HtEngineRunning()) font_cache->Release();
    }

    THtDocument& doc_owner;
    THtFontEngine fonts;
    THtFontCache* font_cache = nullptr;
    std::string html;
    std::string base_folder;
    std::shared_ptr<litehtml::context> context;
    litehtml::document::ptr document;
    int layout_width = 0;
    std::optional<Clock::time_point> deadline;
    std::vector<std::unique_ptr<FontHandle>> handles;
    std::map<std::string, std::shared_ptr<const THtImage>> images;  // by source text
    std::vector<THtGraphicsObject> image_objects;
    std::vector<THtRecord>* out = nullptr;
    std::size_t calls = 0;
    // Links, anchors, forced breaks and keep-together spans from the element walk.
    std::vector<THtRecord> marks;
    std::vector<int> forced_breaks;
    std::vector<std::pair<int, int>> keep;
    // Frees a dropped element tree while the caller goes on with the pages.
    std::thread dropper;

    void JoinDropper() {
        if (dropper.joinable()) dropper.join();
    }

    THtMediaEnv MediaEnv() const {
        THtMediaEnv env;
        env.Medium = THtMediaMedium::hmmPrint;
        env.W = layout_width;
        env.H = doc_owner.PageHeight() - doc_owner.PageSettings.MarginTop -
                doc_owner.PageSettings.MarginBottom;
        env.DW = doc_owner.PageWidth();
        env.DH = doc_owner.PageHeight();
        env.Dppx = 1;
        return env;
    }

    // litehtml frees the parser's tree only when building the document returns, so the
    // budget unwinds only from the layout stage; building is checked once afterwards.
    bool building = false;
    void CheckBudget() {
        if (!building && deadline && Clock::now() > *deadline) throw TLayoutAbandoned{};
    }
    void CheckBudgetSometimes() {
        if ((++calls & 31) == 0) CheckBudget();
    }

    // ---- fonts and text -------------------------------------------------------------
    litehtml::uint_ptr create_font(const char* face, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override {
        CheckBudget();
        std::string families = face ? face : "";
        const THtFontSet& set =
            fonts.Get(families, std::max(1, size), weight, italic == litehtml::fontStyleItalic);
        if (font_cache) font_cache->AddFont(Utf8ToUtf16(set.Primary->Family));
        std::uint32_t style = 0;
        if (weight >= 600) style |= fsBold;
        if (italic == litehtml::fontStyleItalic) style |= fsItalic;
        if (decoration & litehtml::font_decoration_underline) style |= fsUnderline;
        if (decoration & litehtml::font_decoration_linethrough) style |= fsStrikeOut;
        if (decoration & litehtml::font_decoration_overline) style |= fsOverline;
        handles.push_back(std::make_unique<FontHandle>(FontHandle{&set, style}));
        if (fm) {
            fm->ascent = int(set.Ascent);
            fm->descent = int(set.Descent);
            fm->height = int(set.Height);
            fm->x_height = int(set.XHeight);
            fm->draw_spaces = decoration != 0;
        }
        return reinterpret_cast<litehtml::uint_ptr>(handles.back().get());
    }
    void delete_font(litehtml::uint_ptr) override {}  // owned by handles

    int text_width(const char* text, litehtml::uint_ptr hf) override {
        CheckBudgetSometimes();
        return int(std::lround(fonts.Measure(*reinterpret_cast<FontHandle*>(hf)->Set, text)));
    }

    THtFont FontRecord(const FontHandle& h, std::shared_ptr<const THtFontFace> face) const {
        THtFont f;
        f.Face = std::move(face);
        f.SizePx = h.Set->SizePx;
        f.Weight = h.Set->Weight;
        f.Style = h.Style;
        f.Ascent = h.Set->Ascent;
        f.Descent = h.Set->Descent;
        return f;
    }

    void EmitText(const std::string& text, const FontHandle& h, THtColor color, double x,
                  double top, double bottom) {
        double baseline = bottom - h.Set->Descent;
        for (const auto& run : fonts.Shape(*h.Set, text)) {
            THtTextRec rec;
            rec.Text = Utf8ToUtf16(std::string_view(text).substr(run.Begin, run.End - run.Begin));
            rec.Font = FontRecord(h, run.Face);
            rec.TextStyle.Color = color;
            rec.Rect = THtRect{x, top, x + run.Width, bottom};
            rec.Baseline = baseline;
            rec.RightToLeft = run.RightToLeft;
            rec.Glyphs = run.Glyphs;
            rec.GlyphX = run.GlyphX;
            x += run.Width;
            if (MergeWithPrevious(rec)) continue;
            out->push_back(std::move(rec));
        }
    }

    // litehtml draws word by word: words on one line in one font become one record.
    bool MergeWithPrevious(THtTextRec& rec) {
        if (out->empty() || rec.RightToLeft) return false;
        auto* prev = std::get_if<THtTextRec>(&out->back());
        if (!prev || prev->RightToLeft || prev->Font.Face != rec.Font.Face ||
            prev->Font.SizePx != rec.Font.SizePx || prev->Font.Style != rec.Font.Style ||
            prev->TextStyle.Color != rec.TextStyle.Color || prev->Baseline != rec.Baseline)
            return false;
        double gap = rec.Rect.Left - prev->Rect.Right;
        if (gap < -0.5 || gap > rec.Font.SizePx) return false;
        bool space_only = rec.Text.find_first_not_of(u" \t\n") == std::u16string::npos;
        if (gap > 0.5 && !space_only) prev->Text += u' ';
        prev->Text += rec.Text;
        double shift = rec.Rect.Left - prev->Rect.Left;
        for (std::size_t i = 0; i < rec.Glyphs.size(); ++i) {
            prev->Glyphs.push_back(rec.Glyphs[i]);
            prev->GlyphX.push_back(rec.GlyphX[i] + shift);
        }
        prev->Rect.Right = rec.Rect.Right;
        prev->Rect.Top = std::min(prev->Rect.Top, rec.Rect.Top);
        prev->Rect.Bottom = std::max(prev->Rect.Bottom, rec.Rect.Bottom);
        return true;
    }

    void draw_text(litehtml::uint_ptr, const char* text, litehtml::uint_ptr hf,
                   litehtml::web_color color, const litehtml::position& pos) override {
        const auto& h = *reinterpret_cast<FontHandle*>(hf);
        bool space_only = text[std::strspn(text, " \t\n")] == 0;
        if (space_only && !(h.Style & (fsUnderline | fsStrikeOut | fsOverline))) return;
        EmitText(text, h, ColorOf(color), pos.x, pos.y, pos.bottom());
    }

    void split_text(const char* text, const std::function<void(const char*)>& on_word,
                    const std::function<void(const char*)>& on_space) override {
        CheckBudgetSometimes();
        litehtml::document_container::split_text(text, on_word, on_space);
    }

    int pt_to_px(int pt) const override { return int(std::lround(pt * 96.0 / 72.0)); }
    int get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "Times New Roman"; }

    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        String u = Utf8ToUtf16(text);
        bool start = true;
        for (char16_t& c : u) {
            if (c < 128) {
                if (tt == litehtml::text_transform_uppercase ||
                    (tt == litehtml::text_transform_capitalize && start))
                    c = char16_t(std::toupper(int(c)));
                else if (tt == litehtml::text_transform_lowercase)
                    c = char16_t(std::tolower(int(c)));
            }
            start = c == u' ' || c == u'\t' || c == u'\n';
        }
        text = Utf16ToUtf8(u);
    }

    // ---- boxes ----------------------------------------------------------------------
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& mk) override {
        THtRect r = RectOf(mk.pos);
        if (!mk.image.empty()) {
            EmitImage(mk.image, r, r, litehtml::background_repeat_no_repeat);
            return;
        }
        THtColor c = ColorOf(mk.color);
        switch (mk.marker_type) {
            case litehtml::list_style_type_circle: {
                THtEllipseRec e{r};
                e.HasPen = true;
                e.Pen.Color = c;
                out->push_back(e);
                break;
            }
            case litehtml::list_style_type_disc: {
                THtEllipseRec e{r};
                e.HasBrush = true;
                e.Brush.Color = c;
                out->push_back(e);
                break;
            }
            case litehtml::list_style_type_square: {
                THtRectRec s{r};
                s.Fill = true;
                s.Brush.Color = c;
                out->push_back(s);
                break;
            }
            default: {
                if (!mk.font) break;
                const auto& h = *reinterpret_cast<FontHandle*>(mk.font);
                std::string t = std::to_string(mk.index) + ".";
                double w = fonts.Measure(*h.Set, t);
                EmitText(t, h, c, r.Right - w, r.Bottom - h.Set->Height, r.Bottom);
            }
        }
    }

    void load_image(const char* src, const char* baseurl, bool) override {
        ResolveImage(src, baseurl);
    }

    void get_image_size(const char* src, const char* baseurl, litehtml::size& sz) override {
        CheckBudget();
        if (auto im = ResolveImage(src, baseurl)) {
            sz.width = im->Width;
            sz.height = im->Height;
        } else {
            sz.width = sz.height = 0;
        }
    }

    void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
        THtRect clip = RectOf(bg.clip_box);
        if (!bg.image.empty()) {
            THtRect dest{double(bg.position_x), double(bg.position_y),
                         double(bg.position_x + bg.image_size.width),
                         double(bg.position_y + bg.image_size.height)};
            EmitImage(bg.image, dest, clip, bg.repeat);
            return;
        }
        if (bg.color.alpha == 0 || clip.Width() <= 0 || clip.Height() <= 0) return;
        THtRectRec rec{clip};
        rec.Fill = true;
        rec.Brush.Color = ColorOf(bg.color);
        const auto& br = bg.border_radius;
        if (br.top_left_x || br.top_right_x || br.bottom_left_x || br.bottom_right_x) {
            rec.Rounded = true;
            rec.Rx = std::max({br.top_left_x, br.top_right_x, br.bottom_left_x, br.bottom_right_x});
            rec.Ry = std::max({br.top_left_y, br.top_right_y, br.bottom_left_y, br.bottom_right_y});
        }
        out->push_back(rec);
    }

    static THtPenStyle PenStyleOf(litehtml::border_style s) {
        switch (s) {
            case litehtml::border_style_dotted:
                return THtPenStyle::Dot;
            case litehtml::border_style_dashed:
                return THtPenStyle::Dash;
            default:
                return THtPenStyle::Solid;
        }
    }

    void draw_borders(litehtml::uint_ptr, const litehtml::borders& b, const litehtml::position& p,
                      bool) override {
        auto visible = [](const litehtml::border& s) {
            return s.width > 0 && s.style > litehtml::border_style_hidden && s.color.alpha;
        };
        auto same = [](const litehtml::border& a, const litehtml::border& c) {
            return a.width == c.width && a.style == c.style && a.color.red == c.color.red &&
                   a.color.green == c.color.green && a.color.blue == c.color.blue &&
                   a.color.alpha == c.color.alpha;
        };
        THtRect r = RectOf(p);
        if (visible(b.top) && same(b.top, b.left) && same(b.top, b.right) &&
            same(b.top, b.bottom)) {
            THtRectRec rec{r};
            rec.Stroke = true;
            rec.Pen.Color = ColorOf(b.top.color);
            rec.Pen.Width = b.top.width;
            rec.Pen.Style = PenStyleOf(b.top.style);
            if (b.radius.top_left_x) {
                rec.Rounded = true;
                rec.Rx = b.radius.top_left_x;
                rec.Ry = b.radius.top_left_y;
            }
            out->push_back(rec);
            return;
        }
        auto side = [&](const litehtml::border& s, THtRect area) {
            if (!visible(s)) return;
            THtRectRec rec{area};
            rec.Fill = true;
            rec.Brush.Color = ColorOf(s.color);
            out->push_back(rec);
        };
        side(b.top, {r.Left, r.Top, r.Right, r.Top + b.top.width});
        side(b.bottom, {r.Left, r.Bottom - b.bottom.width, r.Right, r.Bottom});
        side(b.left, {r.Left, r.Top, r.Left + b.left.width, r.Bottom});
        side(b.right, {r.Right - b.right.width, r.Top, r.Right, r.Bottom});
    }

    // ---- document-level -------------------------------------------------------------
    void set_caption(const char*) override {}
    void set_base_url(const char* url) override {
        // <base href> may point at the network; only a local folder is taken.
        if (url && *url && !HasScheme(url)) base_folder = url;
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void set_cursor(const char*) override {}

    void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                    litehtml::tstring&) override {
        std::string path = LocalPath(url, "");
        if (path.empty()) return;
        bool ok = false;
        text = AdaptCssValues(ResolveMediaRules(ReadWholeFile(path, ok), MediaEnv()));
    }

    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool,
                  bool) override {
        out->push_back(THtSaveRec{});
        out->push_back(THtClipRec{RectOf(pos)});
    }
    void del_clip() override { out->push_back(THtRestoreRec{}); }

    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, layout_width, MediaEnv().H);
    }

    std::shared_ptr<litehtml::element> create_element(
        const char* tag, const litehtml::string_map& attributes,
        const std::shared_ptr<litehtml::document>& doc) override {
        CheckBudgetSometimes();
        if (!std::strcmp(tag, "font")) return std::make_shared<TFontElement>(doc);
        if (!std::strcmp(tag, "style")) {
            auto media = attributes.find("media");
            return std::make_shared<TStyleElement>(
                doc, MediaEnv(), media == attributes.end() ? std::string() : media->second);
        }
        return nullptr;
    }

    void get_media_features(litehtml::media_features& m) const override {
        THtMediaEnv env = MediaEnv();
        m.type = litehtml::media_type_print;
        m.width = env.W;
        m.height = env.H;
        m.device_width = env.DW;
        m.device_height = env.DH;
        m.color = 8;
        m.color_index = 256;
        m.monochrome = 0;
        m.resolution = 96;
    }

    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }

    // ---- pictures ---------------------------------------------------------------------
    // A path on this machine for a source, or empty: pictures and sheets are never
    // fetched from the network.
    std::string LocalPath(const std::string& src, const std::string& base) const {
        std::string s = src;
        if (s.rfind("file://", 0) == 0)
            s = s.substr(7);
        else if (HasScheme(s))
            return {};
        if (s.empty()) return {};
        if (std::size_t q = s.find_first_of("?#"); q != std::string::npos) s.resize(q);
        if (s.empty() || s[0] == '/') return s;
        std::string b = !base.empty() && !HasScheme(base) ? base : base_folder;
        if (b.rfind("file://", 0) == 0) b = b.substr(7);
        if (b.empty()) return {};
        if (b.back() != '/') b += '/';
        return b + s;
    }

    std::shared_ptr<const THtImage> ResolveImage(const char* src_c, const char* baseurl) {
        std::string src = src_c ? src_c : "";
        if (auto it = images.find(src); it != images.end()) return it->second;
        auto& slot = images[src];
        std::vector<std::uint8_t> bytes;
        if (src.rfind("data:", 0) == 0) {
            std::size_t comma = src.find(',');
            if (comma == std::string::npos) return nullptr;
            std::string_view meta(src.data() + 5, comma - 5);
            std::string_view payload(src.data() + comma + 1, src.size() - comma - 1);
            bytes = meta.find(";base64") != std::string_view::npos ? Base64Decode(payload)
                                                                   : PercentDecode(payload);
        } else if (doc_owner.OnImageRequest) {
            bytes = doc_owner.OnImageRequest(src);
        } else if (std::string path = LocalPath(src, baseurl ? baseurl : ""); !path.empty()) {
            bool ok = false;
            std::string s = ReadWholeFile(path, ok);
            bytes.assign(s.begin(), s.end());
        }
        if (bytes.empty()) return nullptr;
        auto image = std::make_shared<THtImage>();
        if (!HtImageDecoder()->Probe(bytes, *image)) {
            if (SniffImageFormat(bytes) == THtImageFormat::Tiff) HtNoteTiffFailure();
            return nullptr;
        }
        image->Data = std::move(bytes);
        image_objects.emplace_back();
        slot = std::move(image);
        return slot;
    }

    void EmitImage(const std::string& src, THtRect dest, THtRect clip,
                   litehtml::background_repeat repeat) {
        auto it = images.find(src);
        if (it == images.end() || !it->second) return;
        if (repeat == litehtml::background_repeat_no_repeat) {
            out->push_back(THtImageRec{it->second, dest, clip});
            return;
        }
        THtFillImageRec rec{it->second, dest, clip};
        rec.RepeatX = repeat == litehtml::background_repeat_repeat ||
                      repeat == litehtml::background_repeat_repeat_x;
        rec.RepeatY = repeat == litehtml::background_repeat_repeat ||
                      repeat == litehtml::background_repeat_repeat_y;
        out->push_back(rec);
    }

    // ---- the walk after layout: links, anchors, breaks ---------------------------------
    static THtRect BorderBox(const litehtml::element::ptr& e) {
        litehtml::position p = e->get_placement();
        return THtRect{double(p.x - e->padding_left() - e->border_left()),
                       double(p.y - e->padding_top() - e->border_top()),
                       double(p.x + p.width + e->padding_right() + e->border_right()),
                       double(p.y + p.height + e->padding_bottom() + e->border_bottom())};
    }

    static void LeafBoxes(const litehtml::element::ptr& e, std::vector<THtRect>& out) {
        std::size_t n = e->get_children_count();
        if (n == 0) {
            litehtml::position p = e->get_placement();
            if (p.width > 0 || p.height > 0) out.push_back(RectOf(p));
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            auto c = e->get_child(int(i));
            if (c && c->get_display() != litehtml::display_none) LeafBoxes(c, out);
        }
    }

    void Walk(const litehtml::element::ptr& e, int depth) {
        if (!e || e->get_display() == litehtml::display_none || depth > 4000) return;
        const char* tag_c = e->get_tagName();
        std::string tag = tag_c ? tag_c : "";
        if (!tag.empty()) {
            auto prop = [&](const char* name) {
                const char* v = e->get_style_property(name, false, nullptr);
                return std::string(v ? v : "");
            };
            THtRect box = BorderBox(e);
            if (prop("page-break-before") == "always" || prop("break-before") == "page")
                forced_breaks.push_back(int(box.Top) - e->margin_top());
            if (prop("page-break-after") == "always" || prop("break-after") == "page")
                forced_breaks.push_back(int(box.Bottom) + e->margin_bottom());
            if (prop("page-break-inside") == "avoid" || prop("break-inside") == "avoid" ||
                tag == "tr")
                keep.emplace_back(int(box.Top), int(box.Bottom));
            const char* id = e->get_attr("id");
            if (tag == "a" && !(id && *id)) id = e->get_attr("name");
            if (id && *id) marks.push_back(THtAnchorRec{box, Utf8ToUtf16(id)});
            if (doc_owner.OnElementAttribute)
                for (const auto& name : doc_owner.HookedAttributes)
                    if (const char* v = e->get_attr(name.c_str()))
                        doc_owner.OnElementAttribute(name, v, box);
            const char* href = tag == "a" ? e->get_attr("href") : nullptr;
            if (href && *href) {
                if (e->get_display() != litehtml::display_inline) {
                    marks.push_back(THtLinkRec{box, Utf8ToUtf16(href)});
                } else {
                    std::vector<THtRect> boxes;
                    LeafBoxes(e, boxes);
                    std::vector<THtRect> lines;  // boxes of one line joined
                    for (const auto& b : boxes) {
                        if (!lines.empty() && b.Top < lines.back().Bottom &&
                            b.Bottom > lines.back().Top && b.Left >= lines.back().Left) {
                            THtRect& l = lines.back();
                            l.Right = std::max(l.Right, b.Right);
                            l.Top = std::min(l.Top, b.Top);
                            l.Bottom = std::max(l.Bottom, b.Bottom);
                        } else {
                            lines.push_back(b);
                        }
                    }
                    String h = Utf8ToUtf16(href);
                    for (const auto& l : lines)
                        marks.push_back(THtLinkRec{l, h});
                }
            }
        }
        std::size_t n = e->get_children_count();
        for (std::size_t i = 0; i < n; ++i)
            Walk(e->get_child(int(i)), depth + 1);
    }
};

// ---------------------------------------------------------------------------------------
namespace {

bool IsRtlRecord(const THtTextRec& t) {
    return t.RightToLeft;
}

bool IsNeutralText(const std::u16string& s) {
    for (char16_t c : s)
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
            c > 0x2FF)
            return false;
    return true;
}

// Right-to-left words of one line were placed left to right by litehtml: mirror each
// run of them inside the span it covers, so the first word in reading order is the
// rightmost.
void ReorderRightToLeftRuns(std::vector<THtRecord>& records) {
    std::size_t i = 0;
    while (i < records.size()) {
        auto* first = std::get_if<THtTextRec>(&records[i]);
        if (!first || !IsRtlRecord(*first)) {
            ++i;
            continue;
        }
        // Collect the run: RTL records (and neutral ones between them) on one baseline.
        std::vector<std::size_t> run{i};
        std::size_t last_rtl = 0;
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            auto* t = std::get_if<THtTextRec>(&records[j]);
            if (!t) continue;
            if (t->Baseline != first->Baseline) break;
            if (!IsRtlRecord(*t) && !IsNeutralText(t->Text)) break;
            run.push_back(j);
            if (IsRtlRecord(*t)) last_rtl = run.size() - 1;
        }
        run.resize(last_rtl + 1);
        double left = 1e300, right = -1e300;
        for (std::size_t k : run) {
            const auto& t = std::get<THtTextRec>(records[k]);
            left = std::min(left, t.Rect.Left);
            right = std::max(right, t.Rect.Right);
        }
        for (std::size_t k : run) {
            auto& t = std::get<THtTextRec>(records[k]);
            double shift = left + (right - t.Rect.Right) - t.Rect.Left;
            t.Rect.Left += shift;
            t.Rect.Right += shift;
        }
        i = run.back() + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
void THtMetaCanvas::AddPage(THtPage page) {
    pages_.push_back(std::move(page));
    surfaces_.emplace_back();
}

void THtMetaCanvas::Clear() {
    pages_.clear();
    surfaces_.clear();
}

bool THtMetaCanvas::ExportTo(THtPagedExport& exporter) const {
    for (const auto& page : pages_) {
        if (page.Disabled) continue;
        if (!exporter.RenderPage(page.Records, page.Width, page.Height)) return false;
    }
    return true;
}

THtDocument::THtDocument(THtCanvasKind kind) : d_(std::make_unique<Impl>(*this)), canvas_(kind) {}

THtDocument::~THtDocument() = default;

int THtDocument::PageWidth() const {
    return PageSettings.Landscape ? PageSettings.Height : PageSettings.Width;
}

int THtDocument::PageHeight() const {
    return PageSettings.Landscape ? PageSettings.Width : PageSettings.Height;
}

void THtDocument::LoadFromFile(StringView path) {
    std::string os_path = OsPath(path);
    bool ok = false;
    std::string html = ReadWholeFile(os_path, ok);
    if (!ok) throw EFOpenError(path, errno);
    std::size_t slash = os_path.rfind('/');
    String folder =
        slash == std::string::npos ? String(u".") : FromOsPath(os_path.substr(0, slash));
    LoadFromString(std::move(html), folder);
}

void THtDocument::LoadFromString(std::string html_utf8, StringView base_folder) {
    d_->JoinDropper();
    d_->document.reset();
    d_->html = AdaptStyleAttributes(html_utf8);
    d_->base_folder = OsPath(base_folder);
    abandoned_ = false;
    canvas_.Clear();
}

void THtDocument::Layout(int width) {
    Impl& d = *d_;
    d.layout_width =
        width > 0 ? width : PageWidth() - PageSettings.MarginLeft - PageSettings.MarginRight;
    d.layout_width = std::max(1, d.layout_width);
    abandoned_ = false;
    d.deadline.reset();
    if (LayoutBudgetMS > 0) d.deadline = Clock::now() + std::chrono::milliseconds(LayoutBudgetMS);
    try {
        if (!d.document) {
            std::string css(HtDefaultCss());
            css += HtPresentationalCss(d.html);
            d.context = ContextFor(css, UseSharedStyleCache);
            d.building = true;
            d.document = litehtml::document::createFromUTF8(d.html.c_str(), &d, d.context.get());
            d.building = false;
            d.CheckBudget();
        }
        if (d.document) d.document->render(d.layout_width);
    } catch (const TLayoutAbandoned&) {
        // litehtml has no cancel: the half-laid-out document is dropped.
        d.document.reset();
        abandoned_ = true;
    }
    d.deadline.reset();
}

void THtDocument::DropLayout() {
    Impl& d = *d_;
    d.JoinDropper();
    if (!d.document) return;
    // The tree of a long document takes a good part of a conversion to free; a second
    // core does it while the pages are exported. The tree calls back into this
    // container only to delete fonts, which it owns and leaves alone.
    auto tree = std::move(d.document);
    d.document.reset();
    if (std::thread::hardware_concurrency() > 1) {
        try {
            d.dropper = std::thread([tree = std::move(tree), context = d.context]() mutable {
                tree.reset();
                context.reset();
            });
            return;
        } catch (const std::system_error&) {
            // No thread to spare: free it here.
        }
    }
    tree.reset();
}

int THtDocument::DocWidth() const {
    return d_->document ? d_->document->width() : 0;
}

int THtDocument::DocHeight() const {
    return d_->document ? d_->document->height() : 0;
}

namespace {

// Page tops in document coordinates: each break at the largest y within the page
// height that cuts no text line, picture, list marker or keep-together box.
std::vector<int> ChooseBreaks(const std::vector<THtRecord>& records,
                              std::vector<std::pair<int, int>> keep, std::vector<int> forced,
                              int doc_height, int page_height, int max_pages) {
    std::vector<int> content_tops;
    for (const auto& r : records) {
        if (std::holds_alternative<THtTextRec>(r) || std::holds_alternative<THtImageRec>(r) ||
            std::holds_alternative<THtEllipseRec>(r)) {
            THtRect b = HtRecordBounds(r);
            keep.emplace_back(int(std::floor(b.Top)), int(std::ceil(b.Bottom)));
            content_tops.push_back(int(std::floor(b.Top)));
        }
    }
    std::sort(keep.begin(), keep.end());
    std::sort(forced.begin(), forced.end());
    std::sort(content_tops.begin(), content_tops.end());
    auto content_between = [&](int a, int b) {
        auto it = std::lower_bound(content_tops.begin(), content_tops.end(), a);
        return it != content_tops.end() && *it < b;
    };
    const int height = std::max(1, doc_height);
    std::vector<int> tops{0};
    int top = 0;
    while (top < height && int(tops.size()) < max_pages) {
        int y = top + page_height;
        auto f = std::upper_bound(forced.begin(), forced.end(), top);
        // A break with nothing printable before it on the page, or nothing after it in
        // the document, makes no page.
        while (f != forced.end() && *f < std::min(y, height) &&
               (!content_between(top, *f) || !content_between(*f, height)))
            ++f;
        if (f != forced.end() && *f < std::min(y, height)) {
            y = *f;
        } else {
            if (y >= height) break;
            for (int round = 0; round < 64; ++round) {
                int best = y;
                auto lo =
                    std::upper_bound(keep.begin(), keep.end(), std::make_pair(top, INT32_MAX));
                for (auto it = lo; it != keep.end() && it->first < y; ++it)
                    if (it->second > y && it->second - it->first <= page_height)
                        best = std::min(best, it->first);
                if (best == y) break;
                y = best;
            }
            if (y - top < page_height / 4) y = top + page_height;  // nothing fits: cut
        }
        tops.push_back(y);
        top = y;
    }
    return tops;
}

}  // namespace

void THtDocument::GeneratePrintPages(bool fit_in_one_page, int top_offset) {
    canvas_.Clear();
    Impl& d = *d_;
    if (!d.document || abandoned_) return;
    std::vector<THtRecord> all;
    d.out = &all;
    d.document->draw(0, 0, 0, nullptr);
    d.out = nullptr;
    ReorderRightToLeftRuns(all);
    d.marks.clear();
    d.forced_breaks.clear();
    d.keep.clear();
    d.Walk(d.document->root(), 0);

    const THtPageSettings& ps = PageSettings;
    const int doc_height = std::max(1, DocHeight());
    const int content_height =
        fit_in_one_page ? doc_height + top_offset
                        : std::max(16, PageHeight() - ps.MarginTop - ps.MarginBottom - top_offset);
    std::vector<int> tops = fit_in_one_page ? std::vector<int>{0}
                                            : ChooseBreaks(all, d.keep, d.forced_breaks, doc_height,
                                                           content_height, std::max(1, MaxPages));
    std::vector<THtPage> pages;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (OnNewPage && !OnNewPage(*this, int(i))) break;
        THtPage page;
        page.Width = std::max(PageWidth(), fit_in_one_page ? DocWidth() : 0);
        page.Height = fit_in_one_page ? doc_height + ps.MarginTop + ps.MarginBottom + top_offset
                                      : PageHeight();
        page.DocTop = tops[i];
        int bottom = i + 1 < tops.size() ? tops[i + 1] : doc_height;
        page.Records.push_back(THtSaveRec{});
        page.Records.push_back(
            THtClipRec{THtRect{0, double(ps.MarginTop + top_offset), double(page.Width),
                               double(ps.MarginTop + top_offset + (bottom - tops[i]))}});
        pages.push_back(std::move(page));
    }
    const int count = int(pages.size());
    auto page_range = [&](const THtRect& b, int& p0, int& p1) {
        int y0 = int(std::floor(b.Top)), y1 = std::max(y0, int(std::ceil(b.Bottom)) - 1);
        p0 = int(std::upper_bound(tops.begin(), tops.begin() + count, y0) - tops.begin()) - 1;
        p1 = int(std::upper_bound(tops.begin(), tops.begin() + count, y1) - tops.begin()) - 1;
        p0 = std::max(p0, 0);
        p1 = std::min(p1, count - 1);
    };
    const int limit = count == 0                 ? 0
                      : count < int(tops.size()) ? tops[count]
                                                 : std::numeric_limits<int>::max();
    std::vector<std::pair<int, int>> groups;  // page range of each open save
    auto place = [&](std::vector<THtRecord>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            THtRecord& r = list[i];
            int p0 = 0, p1 = -1;
            if (std::holds_alternative<THtSaveRec>(r)) {
                if (i + 1 < list.size() && std::holds_alternative<THtClipRec>(list[i + 1])) {
                    THtRect b = HtRecordBounds(list[i + 1]);
                    if (b.Top < limit) page_range(b, p0, p1);
                } else {
                    p0 = 0;
                    p1 = count - 1;
                }
                groups.emplace_back(p0, p1);
            } else if (std::holds_alternative<THtRestoreRec>(r) ||
                       std::holds_alternative<THtClipRec>(r)) {
                if (groups.empty()) continue;
                std::tie(p0, p1) = groups.back();
                if (std::holds_alternative<THtRestoreRec>(r)) groups.pop_back();
            } else {
                THtRect b = HtRecordBounds(r);
                if (b.Top >= limit) continue;
                page_range(b, p0, p1);
            }
            for (int p = p0; p <= p1; ++p) {
                // Save and clip records are read again by the records after them.
                bool last = p == p1 && !std::holds_alternative<THtSaveRec>(r) &&
                            !std::holds_alternative<THtClipRec>(r);
                THtRecord copy = last ? std::move(r) : r;
                HtShiftRecord(copy, ps.MarginLeft, ps.MarginTop + top_offset - pages[p].DocTop);
                pages[p].Records.push_back(std::move(copy));
            }
        }
    };
    place(all);
    place(d.marks);
    for (auto& page : pages) {
        page.Records.push_back(THtRestoreRec{});
        canvas_.AddPage(std::move(page));
    }
}

}  // namespace tolvrek
