/*
 * Implements litehtml's document container, which litehtml calls to create fonts, measure and
 * split text, order bidirectional text, fetch pictures and their sizes, and paint. Each paint call
 * becomes drawing records appended to Out, and root-layer backgrounds go to PageBackgrounds
 * instead. Text is shaped and measured through fonts_ and merged word by word into longer records,
 * and borders go to HtBorderRecords. Pictures are resolved once per source, from data: addresses,
 * OnImageRequest or local files; JPEG 2000 passes through the engine's "JPX" decoder, and raster
 * formats the exporter does not embed are re-encoded as PNG.
 */
#include "engine/html/ht_container.h"

#include <fribidi.h>
#include <litehtml/el_font.h>
#include <litehtml/el_style.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/document_converter.h"
#include "engine/font_cache.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_borders.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_default_css.h"
#include "engine/html/ht_image_decoder.h"
#include "platform/imaging/image_codecs.h"
#include "platform/sys/hex_digit.h"
#include "platform/sys/text.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

using Clock = std::chrono::steady_clock;

THtColor ColorOf(const litehtml::web_color& c) {
    return HtArgb(c.alpha, c.red, c.green, c.blue);
}

// Every value goes through float, and right and bottom are float sums of position and size, before
// the result is widened to double.
THtRect RectOf(const litehtml::position& p) {
    return THtRect{double(float(p.x)), double(float(p.y)), double(float(p.x) + float(p.width)),
                   double(float(p.y) + float(p.height))};
}

// The result has right at or below left, or bottom at or above top, when the rectangles miss each
// other; callers test Width() and Height() for a value at or below 0.
THtRect Intersect(const THtRect& a, const THtRect& b) {
    return THtRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                   std::min(a.Bottom, b.Bottom)};
}

std::vector<std::uint8_t> Base64Decode(std::string_view in) {
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[std::uint8_t(a[i])] = std::int8_t(i);
        // Every byte outside the alphabet maps to −1. Both '+' '/' and the URL-safe '-' '_' map to
        // 62 and 63, so either kind of payload decodes.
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
        // Characters outside the alphabet, line breaks and spaces among them, are skipped, and the
        // first '=' ends the payload.
        if (table[c] < 0) continue;
        // Each accepted character adds 6 bits, and a byte is written once 8 are pending. Four
        // characters give 24 bits and three bytes; three characters before '=' give two bytes and
        // 2 leftover bits, which are dropped. Bits pushed past the top of acc are lost, since the
        // cast reads only the 8 bits just completed.
        acc = (acc << 6) | std::uint32_t(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

std::vector<std::uint8_t> PercentDecode(std::string_view s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded: "%2F" becomes byte 0x2F, while "%G1"
        // or a trailing "%4" is kept as it is. '+' stays '+'.
        if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
            HexDigitValue(s[i + 2]) >= 0) {
            out.push_back(std::uint8_t(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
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

// <style>: the media attribute and the @media rules are decided by the style module,
// which knows the level-4 range syntax.
class TStyleElement : public litehtml::el_style {
  public:
    TStyleElement(const std::shared_ptr<litehtml::document>& doc, const THtMediaEnv& env,
                  std::string media)
        : litehtml::el_style(doc), env_(env), media_(std::move(media)) {}
    // Every child is accepted, but only text children are kept, for parse_attributes to join.
    bool appendChild(const ptr& el) override {
        if (el && el->is_text()) children_.push_back(el);
        return true;
    }
    void parse_attributes() override {
        // When the media attribute does not match env_, no stylesheet is added and the text is
        // dropped.
        if (!MediaMatches(media_, env_)) return;
        std::string text;
        for (auto& child : children_)
            child->get_text(text);
        // The @media blocks are settled against env_ first, then AdaptCssValues rewrites the
        // values, and only that result reaches the document's stylesheet.
        get_document()->add_stylesheet(AdaptCssValues(ResolveMediaRules(text, env_)).c_str(),
                                       nullptr, nullptr);
    }

  private:
    THtMediaEnv env_;
    std::string media_;
    litehtml::elements_list children_;
};

THtBorderSide BorderSideOf(const litehtml::border& b) {
    THtBorderSide s;
    s.Width = float(b.width);
    s.Color = ColorOf(b.color);
    switch (b.style) {
        case litehtml::border_style_solid:
            s.Style = THtBorderStyle::Solid;
            break;
        case litehtml::border_style_double:
            s.Style = THtBorderStyle::Double;
            break;
        case litehtml::border_style_dashed:
            s.Style = THtBorderStyle::Dashed;
            break;
        case litehtml::border_style_dotted:
            s.Style = THtBorderStyle::Dotted;
            break;
        case litehtml::border_style_groove:
            s.Style = THtBorderStyle::Groove;
            break;
        case litehtml::border_style_ridge:
            s.Style = THtBorderStyle::Ridge;
            break;
        case litehtml::border_style_inset:
            s.Style = THtBorderStyle::Inset;
            break;
        case litehtml::border_style_outset:
            s.Style = THtBorderStyle::Outset;
            break;
        // Any other litehtml style, none included, becomes None, which HtBorderRecords treats as
        // invisible.
        default:
            s.Style = THtBorderStyle::None;
    }
    return s;
}

// Only the horizontal radii are tested, so a corner with a vertical radius alone counts as square.
bool HasRadius(const litehtml::border_radiuses& r) {
    return float(r.top_left_x) > 0 || float(r.top_right_x) > 0 || float(r.bottom_left_x) > 0 ||
           float(r.bottom_right_x) > 0;
}

void ApplyRadius(THtRectRec& rec, const litehtml::border_radiuses& r) {
    if (!HasRadius(r)) return;
    rec.Rounded = true;
    // One radius pair serves all four corners, the largest on each axis. For example, horizontal
    // corners of 4, 0, 8 and 0 give Rx 8.
    rec.Rx = std::max({float(r.top_left_x), float(r.top_right_x), float(r.bottom_left_x),
                       float(r.bottom_right_x)});
    rec.Ry = std::max({float(r.top_left_y), float(r.top_right_y), float(r.bottom_left_y),
                       float(r.bottom_right_y)});
}

// What a layer may paint: its clip box inside its border box.
THtRect PaintArea(const litehtml::background_layer& layer) {
    // The result is empty when the clip box misses the border box, and callers then draw nothing.
    return Intersect(RectOf(layer.clip_box), RectOf(layer.border_box));
}

// Formats the PDF exporter embeds as they are; every other picture is handed over as PNG.
bool ExporterDrawsAsIs(THtImageFormat f) {
    // ResolveImage re-encodes every raster format not listed here as PNG.
    return f == THtImageFormat::Png || f == THtImageFormat::Jpeg || f == THtImageFormat::Bmp;
}

}  // namespace

THtContainer::THtContainer(std::shared_ptr<IHtGlyphFallback> fallback)
    : fonts_(std::move(fallback)) {
    // Only a running engine has shared caches; without one, font_cache_ stays null and fonts are
    // recorded in no cache.
    if (HtEngineRunning()) {
        font_cache_ = &SharedFontCache(FontCacheKind::Gdi);
        // Each container counts as one user of the GDI cache until the Release in its destructor,
        // which may then trim the cache.
        font_cache_->Acquire();
    }
}

THtContainer::~THtContainer() {
    // The cache belongs to the engine state that StopHtEngine destroys, so Release is skipped once
    // the engine has stopped.
    if (font_cache_ && HtEngineRunning()) font_cache_->Release();
}

void THtContainer::CheckBudget() {
    // Without a deadline, or during a Building pass, this never throws. Otherwise the first call
    // after Deadline throws THtLayoutAbandoned up through the litehtml call that led here.
    if (!Building && Deadline && Clock::now() > *Deadline) throw THtLayoutAbandoned{};
}

void THtContainer::CheckBudgetSometimes() {
    // The clock is read on every 32nd call only (the 32nd, the 64th, …), so the frequent measuring
    // and splitting callbacks stay cheap.
    if ((++calls_ & 31) == 0) CheckBudget();
}

// ---- fonts and text -------------------------------------------------------------------
litehtml::uint_ptr THtContainer::create_font(const litehtml::font_description& descr,
                                             const litehtml::document*,
                                             litehtml::font_metrics* fm) {
    CheckBudget();
    const bool italic = descr.style == litehtml::font_style_italic;
    // Example: a size of 0 becomes 1, and 10000 becomes 4096.
    const double size = std::clamp(double(descr.size), 1.0, 4096.0);
    const THtFontSet& set = fonts_.Get(descr.family, size, descr.weight, italic);
    // Face names go into the shared cache's name list, whose size decides whether the last Release
    // trims the cache.
    if (font_cache_) font_cache_->AddFont(Utf8ToUtf16(set.Primary->Family));
    std::uint32_t style = 0;
    // Weight 600 and above is bold: 600 is, 500 is not.
    if (descr.weight >= 600) style |= fsBold;
    if (italic) style |= fsItalic;
    if (descr.decoration_line & litehtml::text_decoration_line_underline) style |= fsUnderline;
    if (descr.decoration_line & litehtml::text_decoration_line_line_through) style |= fsStrikeOut;
    if (descr.decoration_line & litehtml::text_decoration_line_overline) style |= fsOverline;
    // A decoration colour of currentColor is left to the text colour, giving colour 0 and
    // own_colour false.
    const bool own_colour = !descr.decoration_color.is_current_color;
    // handles_ owns every handle, with a new one per call even for the same description. The
    // handle's address is the value litehtml passes back to text_width and draw_text, so handles
    // live as long as the container.
    handles_.push_back(std::make_unique<FontHandle>(
        FontHandle{&set, style, own_colour ? ColorOf(descr.decoration_color) : 0, own_colour,
                   double(float(descr.letter_spacing)), double(float(descr.word_spacing))}));
    if (fm) {
        fm->font_size = float(set.SizePx);
        fm->ascent = float(set.Ascent);
        fm->descent = float(set.Descent);
        fm->height = float(set.Height);
        fm->x_height = float(set.XHeight);
        fm->ch_width = float(fonts_.Measure(set, "0"));
        // With any decoration, litehtml is told to draw spaces, and draw_text keeps those
        // space-only words so the lines run under them.
        fm->draw_spaces = descr.decoration_line != 0;
        // Example: a 15-pixel set shifts subscripts by 3 pixels and superscripts by 5.
        fm->sub_shift = float(set.SizePx / 5);
        fm->super_shift = float(set.SizePx / 3);
    }
    return reinterpret_cast<litehtml::uint_ptr>(handles_.back().get());
}

// Characters as letter-spacing counts them: code points less combining marks.
double THtContainer::SpacingOf(const FontHandle& h, std::string_view text) {
    // Without any spacing there is no scan. Example: "ab c" with letter-spacing 1 and word-spacing
    // 2 counts four characters and one space, 4 × 1 + 2 = 6.
    if (h.LetterSpacing == 0 && h.WordSpacing == 0) return 0;
    double room = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) are skipped, so each code point counts once, at its lead
        // byte.
        if ((c & 0xC0) == 0x80) continue;
        // A lead byte 0xCC, or 0xCD followed by a byte below 0xB0, starts a combining mark, which
        // gets no spacing.
        if (c == 0xCC || (c == 0xCD && i + 1 < text.size() &&
                          static_cast<unsigned char>(text[i + 1]) < 0xB0))
            continue;  // U+0300..U+036F
        room += h.LetterSpacing;
        if (c == ' ' || c == '\t') room += h.WordSpacing;
    }
    return room;
}

litehtml::pixel_t THtContainer::text_width(const char* text, litehtml::uint_ptr hf) {
    CheckBudgetSometimes();
    const auto& h = *reinterpret_cast<FontHandle*>(hf);
    // The width is the shaped measure plus the spacing, converted to float.
    return float(fonts_.Measure(*h.Set, text) + SpacingOf(h, text));
}

litehtml::pixel_t THtContainer::pt_to_px(float pt) const {
    // Example: 12 points are 16 pixels at 96 pixels per inch.
    return pt * 96.0f / 72.0f;
}

THtFont THtContainer::FontRecord(const FontHandle& h,
                                 std::shared_ptr<const THtFontFace> face) const {
    THtFont f;
    f.Face = std::move(face);
    f.SizePx = h.Set->SizePx;
    f.Weight = h.Set->Weight;
    f.Style = h.Style;
    f.Ascent = h.Set->Ascent;
    f.Descent = h.Set->Descent;
    return f;
}

void THtContainer::EmitText(const std::string& text, const FontHandle& h, THtColor color,
                            double x, double top, double bottom) {
    // Example: a line box ending at 20 with a descent of 4 puts the baseline at 16; with an ascent
    // of 12, the record's top is 4.
    double baseline = bottom - h.Set->Descent;
    const std::vector<THtShapedRun>& runs = fonts_.Shape(*h.Set, text);
    // The pieces of a right-to-left word drawn in several faces (Hebrew letters and the
    // primary face's comma) follow one another from right to left.
    const bool backwards = runs.size() > 1 && get_text_direction(text) == 1;
    // The first pass moves end to the right edge of all runs, spacing included. Example: runs 10
    // and 6 wide at x = 100 give end = 116, and the loop then places the first run at 106 and the
    // second at 100.
    double end = x;
    if (backwards) {
        for (const auto& run : runs)
            end += run.Width + ((h.LetterSpacing != 0 || h.WordSpacing != 0)
                                    ? SpacingOf(h, std::string_view(text).substr(run.Begin, run.End - run.Begin))
                                    : 0.0);
    }
    for (const auto& run : runs) {
        if (backwards) {
            const double room = (h.LetterSpacing != 0 || h.WordSpacing != 0)
                                    ? SpacingOf(h, std::string_view(text).substr(run.Begin, run.End - run.Begin))
                                    : 0.0;
            end -= run.Width + room;
            x = end;
        }
        THtTextRec rec;
        rec.Text = Utf8ToUtf16(std::string_view(text).substr(run.Begin, run.End - run.Begin));
        rec.Font = FontRecord(h, run.Face);
        rec.TextStyle.Color = color;
        // The exporters write text at its top plus the ascent: keep that on the baseline
        // the glyphs are placed on, whatever fraction of a pixel the line box ends at.
        rec.Rect = THtRect{x, baseline - h.Set->Ascent, x + run.Width, bottom};
        // A fallback face's glyphs may reach past the line box the primary face makes.
        rec.InkAscent = std::max(h.Set->Ascent, run.Ascent);
        // Ink extents take the larger of the set's and the run's values, so they never shrink
        // below the primary face's.
        rec.InkDescent = std::max(h.Set->Descent, run.Descent);
        rec.Baseline = baseline;
        rec.RightToLeft = run.RightToLeft;
        rec.Glyphs = run.Glyphs;
        rec.GlyphX = run.GlyphX;
        // Example: a room of 6 over three glyphs moves them by 0, 2 and 4. The last glyph's share
        // widens the rectangle instead, and x moves on by the room so the next run starts after
        // it.
        if (h.LetterSpacing != 0 || h.WordSpacing != 0) {
            // Each glyph moves by the spacing of the characters before it (one glyph a
            // character: letter-spacing turns ligatures off in browsers too).
            const std::string_view piece = std::string_view(text).substr(run.Begin, run.End - run.Begin);
            const double room = SpacingOf(h, piece);
            const std::size_t n = rec.GlyphX.size();
            for (std::size_t i = 0; i < n; ++i)
                rec.GlyphX[i] += n > 0 ? room * double(i) / double(n) : 0;
            rec.Rect.Right += room;
            x += room;
        }
        x += run.Width;
        // A record merged into the previous one is not appended.
        if (MergeWithPrevious(rec)) continue;
        Out->push_back(std::move(rec));
    }
}

// litehtml draws word by word: words on one line in one font become one record.
bool THtContainer::MergeWithPrevious(THtTextRec& rec) {
    // Right-to-left records never merge in either direction. Merging also needs the same face
    // object, size, style and colour, and baselines within 0.01 of each other.
    if (Out->empty() || rec.RightToLeft) return false;
    auto* prev = std::get_if<THtTextRec>(&Out->back());
    if (!prev || prev->RightToLeft || prev->Font.Face != rec.Font.Face ||
        prev->Font.SizePx != rec.Font.SizePx || prev->Font.Style != rec.Font.Style ||
        prev->TextStyle.Color != rec.TextStyle.Color || std::abs(prev->Baseline - rec.Baseline) > 0.01)
        return false;
    double gap = rec.Rect.Left - prev->Rect.Right;
    // The next word must start at most half a pixel before prev ends and at most one font size
    // after it. With a 16-pixel font, words 4 pixels apart merge and words 20 pixels apart do not.
    if (gap < -0.5 || gap > rec.Font.SizePx) return false;
    bool space_only = rec.Text.find_first_not_of(u" \t\n") == std::u16string::npos;
    // draw_text drops undecorated space-only words, so a gap above half a pixel becomes a space in
    // the text; a whitespace-only word already carries its own.
    if (gap > 0.5 && !space_only) prev->Text += u' ';
    prev->Text += rec.Text;
    // rec's glyph positions are relative to its own left edge, and shift moves them into prev's
    // frame. Example: with prev starting at 100 and rec at 130, each glyph x gains 30. The
    // inserted space has no glyph.
    double shift = rec.Rect.Left - prev->Rect.Left;
    for (std::size_t i = 0; i < rec.Glyphs.size(); ++i) {
        prev->Glyphs.push_back(rec.Glyphs[i]);
        prev->GlyphX.push_back(rec.GlyphX[i] + shift);
    }
    prev->Rect.Right = rec.Rect.Right;
    prev->Rect.Top = std::min(prev->Rect.Top, rec.Rect.Top);
    prev->Rect.Bottom = std::max(prev->Rect.Bottom, rec.Rect.Bottom);
    prev->InkAscent = std::max(prev->InkAscent, rec.InkAscent);
    prev->InkDescent = std::max(prev->InkDescent, rec.InkDescent);
    return true;
}

void THtContainer::draw_text(litehtml::uint_ptr, const char* text, litehtml::uint_ptr hf,
                             litehtml::web_color color, const litehtml::position& pos) {
    const auto& h = *reinterpret_cast<FontHandle*>(hf);
    // strspn finds the first character that is not a space, tab or newline; a NUL there means the
    // word is whitespace only.
    bool space_only = text[std::strspn(text, " \t\n")] == 0;
    // Decorated whitespace is kept so that an underline, overline or strike line runs under the
    // spaces too.
    if (space_only && !(h.Style & (fsUnderline | fsStrikeOut | fsOverline))) return;
    EmitText(text, h, ColorOf(color), float(pos.x), float(pos.y), float(pos.bottom()));
}

void THtContainer::split_text(const char* text, const std::function<void(const char*)>& on_word,
                              const std::function<void(const char*)>& on_space) {
    CheckBudgetSometimes();
    std::string piece;
    // Each part is copied into the one reused buffer piece to give the callback a terminated
    // string, so the pointer is valid only during that call.
    auto as_text = [&piece](const std::function<void(const char*)>& to) {
        return [&piece, &to](std::string_view part) {
            piece.assign(part);
            to(piece.c_str());
        };
    };
    // A null text is split as an empty one.
    line_breaker_.Split(text ? text : "", as_text(on_word), as_text(on_space));
}

// FriBidi orders a line only when it holds a right-to-left character or its paragraph
// runs right to left; every other line stays in logical order at no cost.
bool THtContainer::get_bidi_levels(const std::string& text, bool rtl,
                                   std::vector<unsigned char>& levels) {
    // Right-to-left characters start at U+0590 (UTF-8 lead byte D6): a left-to-right line
    // below that is left alone without decoding.
    if (!rtl && std::none_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0xD6; }))
        return false;
    // A line that passed the byte test but holds no strong right-to-left letter, for instance one
    // that is only CJK with lead bytes above 0xD6, still returns false after decoding.
    std::vector<FriBidiChar> chars;
    std::vector<std::size_t> bytes;  // UTF-8 length of each character
    chars.reserve(text.size());
    bool has_rtl = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t cp = DecodeUtf8Char(text, at);
        chars.push_back(cp);
        bytes.push_back(at - start);
        // Only characters whose FriBidi type is both a letter and right-to-left count.
        has_rtl = has_rtl || FRIBIDI_IS_LETTER(fribidi_get_bidi_type(cp)) &&
                                 FRIBIDI_IS_RTL(fribidi_get_bidi_type(cp));
    }
    // When false is returned, levels is left untouched.
    if ((!has_rtl && !rtl) || chars.empty()) return false;
    const FriBidiStrIndex n = FriBidiStrIndex(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    std::vector<FriBidiLevel> char_levels(chars.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    // base is passed by address and FriBidi may resolve it, but only the levels are read back.
    FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base,
                                             char_levels.data()))
        return false;
    levels.clear();
    levels.reserve(text.size());
    // Levels are per byte, not per character: each character's level is repeated once for each of
    // its UTF-8 bytes, so a two-byte Hebrew letter fills two entries and levels matches text byte
    // for byte.
    for (std::size_t i = 0; i < chars.size(); ++i)
        levels.insert(levels.end(), bytes[i], static_cast<unsigned char>(char_levels[i]));
    return true;
}

int THtContainer::get_text_direction(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const FriBidiCharType type = fribidi_get_bidi_type(DecodeUtf8Char(text, at));
        // The first strong character decides. "123 abc" gives 0, because digits and spaces are not
        // strong; text with no strong character, empty text included, gives −1.
        if (type == FRIBIDI_TYPE_LTR) return 0;
        if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return 1;
    }
    return -1;
}

void THtContainer::transform_text(std::string& text, litehtml::text_transform tt) {
    String u = Utf8ToUtf16(text);
    bool start = true;
    for (char16_t& c : u) {
        // Only ASCII letters change, so "élan" capitalised keeps its é.
        if (c < 128) {
            if (tt == litehtml::text_transform_uppercase ||
                (tt == litehtml::text_transform_capitalize && start))
                c = char16_t(std::toupper(int(c)));
            else if (tt == litehtml::text_transform_lowercase)
                c = char16_t(std::tolower(int(c)));
        }
        // A word starts only after a space, tab or newline, so "re-do" capitalises to "Re-do".
        start = c == u' ' || c == u'\t' || c == u'\n';
    }
    text = Utf16ToUtf8(u);
}

// ---- boxes ----------------------------------------------------------------------------
void THtContainer::draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& mk) {
    THtRect r = RectOf(mk.pos);
    // A picture marker that does not resolve draws nothing, with no fallback to a shape.
    if (!mk.image.empty()) {
        if (auto image = ResolveImage(mk.image, mk.baseurl ? mk.baseurl : ""))
            Out->push_back(THtImageRec{image, r, r});
        return;
    }
    THtColor c = ColorOf(mk.color);
    // circle is an outline in the marker colour, disc a filled ellipse and square a filled
    // rectangle.
    switch (mk.marker_type) {
        case litehtml::list_style_type_circle: {
            THtEllipseRec e{r};
            e.HasPen = true;
            e.Pen.Color = c;
            Out->push_back(e);
            break;
        }
        case litehtml::list_style_type_disc: {
            THtEllipseRec e{r};
            e.HasBrush = true;
            e.Brush.Color = c;
            Out->push_back(e);
            break;
        }
        case litehtml::list_style_type_square: {
            THtRectRec s{r};
            s.Fill = true;
            s.Brush.Color = c;
            Out->push_back(s);
            break;
        }
        default:
            break;  // numbered markers come as text
    }
}

void THtContainer::load_image(const char* src, const char* baseurl, bool) {
    // Only warms the cache: the picture is resolved and kept in images_, and the result is
    // dropped.
    ResolveImage(src ? src : "", baseurl ? baseurl : "");
}

void THtContainer::get_image_size(const char* src_c, const char* baseurl, litehtml::size& sz) {
    CheckBudget();
    std::string src = src_c ? src_c : "";
    if (auto im = ResolveImage(src, baseurl ? baseurl : "")) {
        sz.width = float(im->Width);
        sz.height = float(im->Height);
        return;
    }
    // A missing picture takes the size of its alt text in a frame, as browsers show it.
    sz.width = sz.height = 0;
    // Without a picture the size is 0 × 0, unless create_element recorded a non-empty alt text for
    // exactly this src.
    auto alt = alt_texts_.find(src);
    if (alt == alt_texts_.end() || alt->second.empty()) return;
    const THtFontSet& set = fonts_.Get("sans-serif", 13, 400, false);
    // Example: alt text measuring 40.2 in 13-pixel sans-serif gives ceil(40.2) + 6 = 47 wide, and
    // a set height of 15.1 gives 20 high, room for the 3- and 2-pixel insets EmitAltFrame draws
    // with.
    sz.width = float(std::ceil(fonts_.Measure(set, alt->second)) + 6);
    sz.height = float(std::ceil(set.Height) + 4);
}

void THtContainer::EmitAltFrame(const std::string& src, const THtRect& box) {
    // Frames under 2 pixels in either direction add nothing.
    if (box.Width() < 2 || box.Height() < 2) return;
    // The save, clip and restore around the frame keep the alt text inside the box.
    Out->push_back(THtSaveRec{});
    Out->push_back(THtClipRec{box});
    THtRectRec frame{box};
    frame.Stroke = true;
    frame.Pen.Color = 0xFFA0A0A0;
    frame.Pen.Width = 1;
    Out->push_back(frame);
    auto alt = alt_texts_.find(src);
    if (alt != alt_texts_.end() && !alt->second.empty()) {
        const THtFontSet& set = fonts_.Get("sans-serif", 13, 400, false);
        // EmitText needs a FontHandle, so each frame adds one to handles_ with no style, spacing
        // or decoration colour.
        handles_.push_back(std::make_unique<FontHandle>(FontHandle{&set, 0, 0, false}));
        double top = box.Top + 2;
        EmitText(alt->second, *handles_.back(), 0xFF000000, box.Left + 3, top, top + set.Height);
    }
    Out->push_back(THtRestoreRec{});
}

void THtContainer::TilePicture(const std::shared_ptr<const THtImage>& image, const THtRect& tile,
                               const THtRect& area, bool repeat_x, bool repeat_y,
                               std::vector<THtRecord>& out, bool background) {
    const double tw = tile.Width(), th = tile.Height();
    if (!image || tw <= 0 || th <= 0 || area.Width() <= 0 || area.Height() <= 0) return;
    double x0 = tile.Left, y0 = tile.Top;
    // The first tile moves back by whole tiles until it starts at or left of the area. Example: a
    // tile at 50, an area from 0 and a width of 30 give ceil(50 / 30) = 2, so x0 = −10; a tile at
    // −70 gives ceil(−2.33) = −2 and also x0 = −10.
    if (repeat_x) x0 -= std::ceil((x0 - area.Left) / tw) * tw;
    if (repeat_y) y0 -= std::ceil((y0 - area.Top) / th) * th;
    // Without repeat, only the one tile is drawn, cut at the area.
    const double x1 = repeat_x ? area.Right : std::min(area.Right, tile.Right);
    const double y1 = repeat_y ? area.Bottom : std::min(area.Bottom, tile.Bottom);
    // A tiny tile over a big area would make millions of records: past this many the
    // area keeps the tiles it has.
    constexpr long kMaxTiles = 4096;
    // tiles counts across both loops, so the cap holds for the whole area, not per row.
    long tiles = 0;
    for (double y = y0; y < y1 && tiles < kMaxTiles; y += th) {
        if (y + th <= area.Top) continue;
        for (double x = x0; x < x1 && tiles < kMaxTiles; x += tw) {
            if (x + tw <= area.Left) continue;
            THtRect dest{x, y, x + tw, y + th};
            THtRect clip = Intersect(dest, area);
            if (clip.Width() <= 0 || clip.Height() <= 0) continue;
            // dest is the whole tile and clip the part of it inside the area, so edge tiles are
            // drawn full size and cut.
            out.push_back(THtImageRec{image, dest, clip, 1, background});
            ++tiles;
        }
    }
}

void THtContainer::draw_image(litehtml::uint_ptr, const litehtml::background_layer& layer,
                              const std::string& url, const std::string& base_url) {
    auto image = ResolveImage(url, base_url);
    const THtRect origin = RectOf(layer.origin_box);
    if (!image) {
        // Only pictures of their own (not backgrounds) show what is missing.
        if (layer.repeat == litehtml::background_repeat_no_repeat &&
            alt_texts_.count(url) != 0)
            EmitAltFrame(url, origin);
        return;
    }
    // repeat sets both axes, repeat-x and repeat-y one each, and no-repeat neither.
    const bool rx = layer.repeat == litehtml::background_repeat_repeat ||
                    layer.repeat == litehtml::background_repeat_repeat_x;
    const bool ry = layer.repeat == litehtml::background_repeat_repeat ||
                    layer.repeat == litehtml::background_repeat_repeat_y;
    // The root element's layer goes to PageBackgrounds with its origin box as the tile and adds
    // nothing to Out.
    if (layer.is_root) {
        THtPageBackground bg;
        bg.Image = image;
        bg.Tile = origin;
        bg.RepeatX = rx;
        bg.RepeatY = ry;
        PageBackgrounds.push_back(std::move(bg));
        return;
    }
    // (an <img> is drawn as a layer of its own that repeats not, under its source, with
    // no base)
    const bool own_picture = layer.repeat == litehtml::background_repeat_no_repeat &&
                             base_url.empty() && alt_texts_.count(url) != 0;
    // A layer that looks like an <img> is recorded with background false; every other layer is
    // marked as background.
    TilePicture(image, origin, PaintArea(layer), rx, ry, *Out, !own_picture);
}

void THtContainer::draw_solid_fill(litehtml::uint_ptr, const litehtml::background_layer& layer,
                                   const litehtml::web_color& color) {
    // A fully transparent colour adds nothing, at the root too.
    if (color.alpha == 0) return;
    if (layer.is_root) {
        THtPageBackground bg;
        bg.HasColor = true;
        bg.Color = ColorOf(color);
        PageBackgrounds.push_back(std::move(bg));
        return;
    }
    THtRect area = PaintArea(layer);
    if (area.Width() <= 0 || area.Height() <= 0) return;
    THtRectRec rec{area};
    rec.Fill = true;
    rec.Brush.Color = ColorOf(color);
    ApplyRadius(rec, layer.border_radius);
    Out->push_back(rec);
}

// Gradients are recorded as a fill whose brush carries the colour stops: each canvas
// paints what it can of them (at least the first colour).
void THtContainer::EmitGradient(const litehtml::background_layer& layer, THtBrushKind kind,
                                const std::vector<litehtml::background_layer::color_point>& points) {
    // Stop positions, angles and radii are not recorded, only the colours in order; a gradient
    // with no stops adds nothing.
    if (points.empty()) return;
    THtRect area = PaintArea(layer);
    if (area.Width() <= 0 || area.Height() <= 0) return;
    THtRectRec rec{area};
    rec.Fill = true;
    rec.Brush.Kind = kind;
    for (const auto& p : points)
        rec.Brush.GradientColors.push_back(ColorOf(p.color));
    rec.Brush.Color = rec.Brush.GradientColors.front();
    ApplyRadius(rec, layer.border_radius);
    Out->push_back(rec);
}

void THtContainer::draw_linear_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                                        const litehtml::background_layer::linear_gradient& g) {
    EmitGradient(layer, THtBrushKind::LinearGradient, g.color_points);
}

void THtContainer::draw_radial_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                                        const litehtml::background_layer::radial_gradient& g) {
    EmitGradient(layer, THtBrushKind::RadialGradient, g.color_points);
}

void THtContainer::draw_conic_gradient(litehtml::uint_ptr, const litehtml::background_layer& layer,
                                       const litehtml::background_layer::conic_gradient& g) {
    // A conic gradient is recorded with the radial brush kind.
    EmitGradient(layer, THtBrushKind::RadialGradient, g.color_points);
}

void THtContainer::draw_borders(litehtml::uint_ptr, const litehtml::borders& b,
                                const litehtml::position& p, bool) {
    THtBorders borders;
    borders.Top = BorderSideOf(b.top);
    borders.Right = BorderSideOf(b.right);
    borders.Bottom = BorderSideOf(b.bottom);
    borders.Left = BorderSideOf(b.left);
    // The top-left corner's radius stands for the whole border, and HtBorderRecords uses it only
    // for a uniform solid border.
    borders.Rx = float(b.radius.top_left_x);
    borders.Ry = float(b.radius.top_left_y);
    HtBorderRecords(borders, RectOf(p), *Out);
}

// ---- document-level -------------------------------------------------------------------
void THtContainer::set_base_url(const char* url) {
    // <base href> may point at the network; only a local folder is taken.
    if (url && *url && !HasScheme(url)) BaseFolder = url;
}

void THtContainer::import_css(std::string& text, const std::string& url, std::string&) {
    std::string path = LocalPath(url, "");
    if (path.empty()) return;
    std::string css;
    ReadWholeFile(FromOsPath(path), css);  // a sheet that cannot be read is an empty one
    // The sheet's @media blocks are settled against Media before AdaptCssValues runs, as in
    // TStyleElement.
    text = AdaptCssValues(ResolveMediaRules(css, Media));
}

void THtContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&) {
    // Each clip is a save plus a clip record, undone by the restore that del_clip adds, so the two
    // must pair; the corner radii are not applied.
    Out->push_back(THtSaveRec{});
    Out->push_back(THtClipRec{RectOf(pos)});
}

void THtContainer::del_clip() {
    Out->push_back(THtRestoreRec{});
}

void THtContainer::get_viewport(litehtml::position& viewport) const {
    // The viewport is LayoutWidth wide and as tall as the media height.
    viewport = litehtml::position(0, 0, float(LayoutWidth), float(Media.H));
}

litehtml::element::ptr THtContainer::create_element(const char* tag,
                                                    const litehtml::string_map& attributes,
                                                    const std::shared_ptr<litehtml::document>& doc) {
    CheckBudgetSometimes();
    // The style element captures Media as it stands when the element is made.
    if (!std::strcmp(tag, "style")) {
        auto media = attributes.find("media");
        return std::make_shared<TStyleElement>(
            doc, Media, media == attributes.end() ? std::string() : media->second);
    }
    if (!std::strcmp(tag, "img")) {
        auto src = attributes.find("src");
        auto alt = attributes.find("alt");
        // src maps to its alt text. An <img> without alt records an empty one, which still marks
        // its src as a picture of its own in draw_image. A src seen again keeps its first alt,
        // because emplace does not overwrite.
        if (src != attributes.end())
            alt_texts_.emplace(src->second, alt == attributes.end() ? std::string() : alt->second);
    }
    // nullptr lets litehtml make the element itself.
    return nullptr;
}

void THtContainer::get_media_features(litehtml::media_features& m) const {
    // Queries are answered for print at 96 dpi with 8 bits per colour channel, sized from Media.
    m.type = litehtml::media_type_print;
    m.width = float(Media.W);
    m.height = float(Media.H);
    m.device_width = float(Media.DW);
    m.device_height = float(Media.DH);
    m.color = 8;
    m.color_index = 256;
    m.monochrome = 0;
    m.resolution = 96;
}

void THtContainer::get_language(std::string& language, std::string& culture) const {
    // The language is fixed at "en" with an empty culture, whatever the document declares.
    language = "en";
    culture.clear();
}

// ---- pictures -------------------------------------------------------------------------
std::string THtContainer::LocalPath(const std::string& src, const std::string& base) const {
    std::string s = src;
    if (s.rfind("file://", 0) == 0)
        s = s.substr(7);
    else if (HasScheme(s))
        return {};
    if (s.empty()) return {};
    // Query and fragment are cut off, so "a.png?v=2#x" becomes "a.png".
    if (std::size_t q = s.find_first_of("?#"); q != std::string::npos) s.resize(q);
    // A path starting with '/' is used as it is; a relative one is joined to the base.
    if (s.empty() || s[0] == '/') return s;
    // A base that is empty or has a scheme falls back to BaseFolder.
    std::string b = !base.empty() && !HasScheme(base) ? base : BaseFolder;
    if (b.rfind("file://", 0) == 0) b = b.substr(7);
    if (b.empty()) return {};
    // Example: base "/docs" and src "img/a.png" give "/docs/img/a.png".
    if (b.back() != '/') b += '/';
    return b + s;
}

namespace {

// A JP2 file (its signature box) or a bare JPEG 2000 codestream (SOC then SIZ).
bool IsJpeg2000(const std::vector<std::uint8_t>& b) {
    static constexpr std::uint8_t kJp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (b.size() >= sizeof kJp2 && std::equal(kJp2, kJp2 + sizeof kJp2, b.begin())) return true;
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
}

}  // namespace

std::shared_ptr<const THtImage> THtContainer::ResolveImage(const std::string& src,
                                                           const std::string& base) {
    // The slot is made before any reading and stays empty on every failure path, so a src that
    // failed once returns nullptr at once from then on, without another read.
    if (auto it = images_.find(src); it != images_.end()) return it->second;
    auto& slot = images_[src];
    std::vector<std::uint8_t> bytes;
    if (src.rfind("data:", 0) == 0) {
        std::size_t comma = src.find(',');
        if (comma == std::string::npos) return nullptr;
        // Example: "data:image/png;base64,…" gives meta "image/png;base64". ";base64" anywhere in
        // meta chooses Base64; otherwise the payload is percent-decoded.
        std::string_view meta(src.data() + 5, comma - 5);
        std::string_view payload(src.data() + comma + 1, src.size() - comma - 1);
        bytes = meta.find(";base64") != std::string_view::npos ? Base64Decode(payload)
                                                               : PercentDecode(payload);
    } else if (OnImageRequest) {
        // When set, OnImageRequest answers every non-data src as written, not resolved against any
        // base, and local files are not read.
        bytes = OnImageRequest(src);
    } else if (std::string path = LocalPath(src, base); !path.empty()) {
        ReadWholeFile(FromOsPath(path), bytes);
    }
    if (bytes.empty()) return nullptr;
    // JPEG 2000 is read by the decoder the image services register under "JPX" with the
    // running engine, which hands back the same picture as PNG.
    if (IsJpeg2000(bytes)) {
        // With no running engine, no "JPX" decoder, or a decoder that declines, the picture is
        // dropped. On success, bytes hold the decoder's output for Probe below.
        const THtBytesDecoder jpx = HtEngineRunning() ? HtDocumentConverter().Decoder("JPX")
                                                      : THtBytesDecoder();
        if (!jpx || !jpx(bytes)) return nullptr;
    }
    auto image = std::make_shared<THtImage>();
    // Probe fills the THtImage from the bytes; when it fails on bytes sniffed as TIFF, the failure
    // is also reported through HtNoteTiffFailure.
    if (!HtImageDecoder()->Probe(bytes, *image)) {
        if (SniffImageFormat(bytes) == THtImageFormat::Tiff) HtNoteTiffFailure();
        return nullptr;
    }
    // Vector pictures, PNG, JPEG and BMP keep their bytes as they are.
    if (!ExporterDrawsAsIs(image->Format) && !image->Vector) {
        // GIF (first frame), TIFF (first page), WebP: decoded once here and kept as PNG
        // with its alpha, so that every canvas and the PDF draw the same picture.
        THtBitmap32 decoded;
        if (!HtImageDecoder()->Decode(bytes, decoded) || decoded.Width <= 0) {
            if (image->Format == THtImageFormat::Tiff) HtNoteTiffFailure();
            return nullptr;
        }
        // Any EImageError while building or encoding the bitmap drops the picture.
        try {
            // decoded.Pixels is read row by row, Width pixels to a row.
            Bitmap bitmap = Bitmap::Create(decoded.Width, decoded.Height);
            for (int y = 0; y < decoded.Height; ++y)
                for (int x = 0; x < decoded.Width; ++x)
                    bitmap.SetPixel(x, y, decoded.Pixels[std::size_t(y) * decoded.Width + x]);
            Bytes png = EncodeImage(bitmap, ImageFileFormat::Png);
            bytes.assign(png.begin(), png.end());
        } catch (const EImageError&) {
            return nullptr;
        }
        // The image now describes the PNG bytes, a single still frame.
        image->Format = THtImageFormat::Png;
        image->Animated = false;
    }
    image->Data = std::move(bytes);
    image_objects_.emplace_back();
    // Only a successful picture fills the slot, which every later call for this src then shares.
    slot = std::move(image);
    return slot;
}

}  // namespace tolvrek
