#include "engine/html/ht_document.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include <litehtml/render_item.h>
#include <litehtml/work_check.h>

#include "engine/html/ht_container.h"
#include "engine/html/ht_default_css.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

using Clock = std::chrono::steady_clock;

THtRect RectOf(const litehtml::position& p) {
    return THtRect{double(float(p.x)), double(float(p.y)), double(float(p.x) + float(p.width)),
                   double(float(p.y) + float(p.height))};
}

// The break property an element sets itself (the style sheets carry them as custom
// properties, which inherit: a value equal to the parent's is the parent's). Only an
// element that declares one looks at its ancestors, and siblings share that look: a
// tree hundreds of elements deep costs no walk to the root per element.
class TOwnBreakValues {
  public:
    std::string Get(const litehtml::element::ptr& e, const char* name) {
        auto* tag = dynamic_cast<litehtml::html_tag*>(e.get());
        if (!tag) return {};
        const litehtml::string_id id = litehtml::_id(name);
        litehtml::css_token_vector own;
        if (!tag->get_own_custom_property(id, own) || own.empty()) return {};
        std::string value = own.front().ident();
        if (auto* parent = dynamic_cast<litehtml::html_tag*>(e->parent().get()))
            if (Inherited(parent, id) == value) return {};
        return value;
    }

  private:
    const std::string& Inherited(const litehtml::html_tag* parent, litehtml::string_id id) {
        for (const auto& seen : seen_)
            if (seen.parent == parent && seen.id == id) return seen.value;
        litehtml::css_token_vector tokens;
        std::string value;
        if (parent->get_custom_property(id, tokens) && !tokens.empty()) value = tokens.front().ident();
        TSeen& slot = seen_[next_++ % std::size(seen_)];
        slot = TSeen{parent, id, std::move(value)};
        return slot.value;
    }

    struct TSeen {
        const litehtml::html_tag* parent = nullptr;
        litehtml::string_id id{};
        std::string value;
    };
    TSeen seen_[6];  // one parent's six break properties
    std::size_t next_ = 0;
};

// Makes a work bound the layout engine's check on this thread while it lives, and puts
// back the check that was there before.
class TScopedWorkCheck {
  public:
    explicit TScopedWorkCheck(THtWorkBound* bound) : active_(bound != nullptr) {
        if (!active_) return;
        previous_context_ = litehtml::detail::t_work_check_context;
        previous_ = litehtml::set_work_check(&THtWorkBound::CheckThunk, bound);
    }
    ~TScopedWorkCheck() {
        if (active_) litehtml::set_work_check(previous_, previous_context_);
    }
    TScopedWorkCheck(const TScopedWorkCheck&) = delete;
    TScopedWorkCheck& operator=(const TScopedWorkCheck&) = delete;

  private:
    bool active_;
    litehtml::work_check_fn previous_ = nullptr;
    void* previous_context_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------
struct THtDocument::Impl {
    explicit Impl(THtDocument& owner) : doc_owner(owner), container(HtGlyphFallback()) {}
    ~Impl() {
        JoinDropper();
        document.reset();
    }

    THtDocument& doc_owner;
    THtContainer container;
    std::string html;
    litehtml::document::ptr document;
    // Links, anchors, forced breaks and keep-together spans from the element walk.
    std::vector<THtRecord> marks;
    std::vector<int> forced_breaks;
    std::vector<std::pair<int, int>> keep;
    TOwnBreakValues break_values;
    // The walk's placements, kept for one walk: a box's ancestors are summed once.
    litehtml::placement_memo placements;
    // The factor the pages are drawn at (shrink to fit).
    double scale = 1;
    // Frees a dropped element tree while the caller goes on with the pages.
    std::thread dropper;
    // The caller's bound, armed when the text is loaded.
    std::optional<THtWorkBound> bound;

    void JoinDropper() {
        if (dropper.joinable()) dropper.join();
    }

    // Draws the whole document into records. When the caller's bound stops the drawing,
    // the element tree is dropped.
    void DrawRecords(std::vector<THtRecord>& all) {
        container.Out = &all;
        container.PageBackgrounds.clear();
        try {
            TScopedWorkCheck work_check(bound ? &*bound : nullptr);
            if (bound) bound->CheckNow();
            document->draw(0, 0, 0, nullptr);
        } catch (const EHtWorkBound&) {
            container.Out = nullptr;
            container.PageBackgrounds.clear();
            document.reset();
            throw;
        }
        container.Out = nullptr;
    }

    // Shrinks what the drawing and the walk recorded to the factor.
    void ScaleRecorded(std::vector<THtRecord>& all, double factor) {
        for (auto& r : all)
            HtScaleRecord(r, factor);
        for (auto& r : marks)
            HtScaleRecord(r, factor);
        for (auto& [top, bottom] : keep) {
            top = int(std::floor(top * factor));
            bottom = int(std::ceil(bottom * factor));
        }
        for (int& y : forced_breaks)
            y = int(std::lround(y * factor));
        for (auto& bg : container.PageBackgrounds)
            bg.Tile = THtRect{bg.Tile.Left * factor, bg.Tile.Top * factor, bg.Tile.Right * factor,
                              bg.Tile.Bottom * factor};
    }

    THtMediaEnv MediaEnv(int layout_width) const {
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

    // ---- the walk after layout: links, anchors, breaks ---------------------------------
    THtRect BorderBox(const litehtml::element::ptr& e) {
        litehtml::position p = e->get_placement(&placements);
        if (auto ri = e->get_render_item()) {
            p += ri->get_paddings();
            p += ri->get_borders();
        }
        return RectOf(p);
    }
    static int MarginTop(const litehtml::element::ptr& e) {
        auto ri = e->get_render_item();
        return ri ? int(float(ri->get_margins().top)) : 0;
    }
    static int MarginBottom(const litehtml::element::ptr& e) {
        auto ri = e->get_render_item();
        return ri ? int(float(ri->get_margins().bottom)) : 0;
    }

    void LeafBoxes(const litehtml::element::ptr& e, std::vector<THtRect>& out) {
        if (e->children().empty()) {
            litehtml::position p = e->get_placement(&placements);
            auto ri = e->get_render_item();
            if (const auto* pieces = ri ? ri->text_fragments() : nullptr) {
                // A word broken across lines: a box for each of its pieces.
                const float dx = float(p.x) - float(ri->pos().x), dy = float(p.y) - float(ri->pos().y);
                for (const auto& piece : *pieces)
                    out.push_back(THtRect{float(piece.pos.x) + dx, float(piece.pos.y) + dy,
                                          float(piece.pos.x) + dx + float(piece.pos.width),
                                          float(piece.pos.y) + dy + float(piece.pos.height)});
                return;
            }
            if (float(p.width) > 0 || float(p.height) > 0) out.push_back(RectOf(p));
            return;
        }
        for (const auto& c : e->children())
            if (c && c->css().get_display() != litehtml::display_none) LeafBoxes(c, out);
    }

    void Walk(const litehtml::element::ptr& e, int depth) {
        if (!e || e->css().get_display() == litehtml::display_none || depth > 4000) return;
        const char* tag_c = e->get_tagName();
        std::string tag = tag_c ? tag_c : "";
        if (!tag.empty()) {
            auto prop = [&](const char* name) { return break_values.Get(e, name); };
            THtRect box = BorderBox(e);
            if (prop("--tv-page-break-before") == "always" || prop("--tv-break-before") == "page")
                forced_breaks.push_back(int(box.Top) - MarginTop(e));
            if (prop("--tv-page-break-after") == "always" || prop("--tv-break-after") == "page")
                forced_breaks.push_back(int(box.Bottom) + MarginBottom(e));
            if (tag == "tr" || prop("--tv-page-break-inside") == "avoid" ||
                prop("--tv-break-inside") == "avoid")
                keep.emplace_back(int(box.Top), int(box.Bottom));
            const char* id = e->get_attr("id");
            if (tag == "a" && !(id && *id)) id = e->get_attr("name");
            if (id && *id) marks.push_back(THtAnchorRec{box, Utf8ToUtf16(id)});
            if (doc_owner.OnElementAttribute)
                for (const auto& name : doc_owner.HookedAttributes)
                    if (const char* v = e->get_attr(name.c_str()))
                        doc_owner.OnElementAttribute(
                            name, v,
                            THtRect{box.Left * scale, box.Top * scale, box.Right * scale,
                                    box.Bottom * scale});
            const char* href = tag == "a" ? e->get_attr("href") : nullptr;
            if (href && *href) {
                if (e->css().get_display() != litehtml::display_inline) {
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
        for (const auto& c : e->children())
            Walk(c, depth + 1);
    }
};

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
    std::string html;
    if (!ReadWholeFile(path, html)) throw EFOpenError(path, errno);
    const std::string os_path = OsPath(path);
    std::size_t slash = os_path.rfind('/');
    String folder =
        slash == std::string::npos ? String(u".") : FromOsPath(os_path.substr(0, slash));
    LoadFromString(std::move(html), folder);
}

void THtDocument::LoadFromString(std::string html_utf8, StringView base_folder) {
    d_->JoinDropper();
    d_->document.reset();
    d_->html = AdaptStyleAttributes(html_utf8);
    d_->container.BaseFolder = OsPath(base_folder);
    abandoned_ = false;
    scale_ = 1;
    canvas_.Clear();
    d_->bound.reset();
    if (WorkLimits.MaxMemoryMB > 0 || WorkLimits.MaxMS > 0) d_->bound.emplace(WorkLimits);
}

void THtDocument::Layout(int width) {
    Impl& d = *d_;
    THtContainer& c = d.container;
    c.LayoutWidth =
        width > 0 ? width : PageWidth() - PageSettings.MarginLeft - PageSettings.MarginRight;
    c.LayoutWidth = std::max(1, c.LayoutWidth);
    c.Media = d.MediaEnv(c.LayoutWidth);
    c.OnImageRequest = OnImageRequest;
    abandoned_ = false;
    c.Deadline.reset();
    if (LayoutBudgetMS > 0) c.Deadline = Clock::now() + std::chrono::milliseconds(LayoutBudgetMS);
    TScopedWorkCheck work_check(d.bound ? &*d.bound : nullptr);
    try {
        if (d.bound) d.bound->CheckNow();
        if (!d.document) {
            std::string css(litehtml::master_css);
            css += HtDefaultCss();
            c.Fonts().SetLanguage(HtDocumentLanguage(d.html));
            c.Building = true;
            d.document = litehtml::document::createFromString(
                litehtml::estring(d.html, litehtml::encoding::utf_8), &c, css);
            c.Building = false;
            c.CheckBudget();
        }
        scale_ = 1;
        if (d.document) {
            d.document->render(float(c.LayoutWidth));
            // Wider content: laid out again as wide as it is, so boxes sized by the width
            // (percentages, auto margins) span it, then drawn scaled to the layout width.
            const float wide = float(d.document->width());
            if (ShrinkToFit && wide > float(c.LayoutWidth) + 0.5f) {
                const int relaid = int(std::ceil(wide - 0.001f));
                d.document->render(float(relaid));
                scale_ = double(c.LayoutWidth) / std::max(double(relaid), double(float(d.document->width())));
            }
        }
    } catch (const THtLayoutAbandoned&) {
        // litehtml has no cancel: the half-laid-out document is dropped.
        c.Building = false;
        d.document.reset();
        abandoned_ = true;
    } catch (const EHtWorkBound&) {
        // Past the caller's bound: the half-built tree goes, and so does its memory.
        c.Building = false;
        c.Deadline.reset();
        d.document.reset();
        throw;
    }
    c.Deadline.reset();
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
            d.dropper = std::thread([tree = std::move(tree)]() mutable { tree.reset(); });
            return;
        } catch (const std::system_error&) {
            // No thread to spare: free it here.
        }
    }
    tree.reset();
}

int THtDocument::DocWidth() const {
    return d_->document ? int(std::ceil(float(d_->document->width()) - 0.001f)) : 0;
}

int THtDocument::DocHeight() const {
    return d_->document ? int(std::ceil(float(d_->document->height()) - 0.001f)) : 0;
}

namespace {

// Where each page breaks, in document coordinates.
struct TPageBreaks {
    // Each page's first y: the records from there to the next page's are that page's.
    std::vector<int> Tops;
    // Each page's origin, the y drawn at its top edge: above its first y when glyphs of
    // its first lines (a fallback face's, taller than their line) reach above it.
    std::vector<int> Origins;
};

// The text records' glyph reach beyond their line boxes.
struct TInk {
    int LineTop, Top, Bottom;
    bool operator<(const TInk& o) const { return LineTop < o.LineTop; }
};

// How far above y the glyphs of the lines that start at or below y reach.
int InkAbove(const std::vector<TInk>& ink, int y) {
    // No face reaches a line box's height past it; lines further down cannot reach y.
    constexpr int kReach = 128;
    int above = 0;
    for (auto it = std::lower_bound(ink.begin(), ink.end(), TInk{y, 0, 0});
         it != ink.end() && it->LineTop < y + kReach; ++it)
        above = std::max(above, y - it->Top);
    return above;
}

// Each break at the largest y within the page height that cuts no text line, picture,
// list marker or keep-together box, and leaves the glyphs of the page's lines on it.
TPageBreaks ChooseBreaks(const std::vector<THtRecord>& records,
                         std::vector<std::pair<int, int>> keep, std::vector<int> forced,
                         int doc_height, int page_height, int max_pages) {
    std::vector<int> content_tops;
    std::vector<TInk> ink;
    for (const auto& r : records) {
        const auto* image = std::get_if<THtImageRec>(&r);
        if (std::holds_alternative<THtTextRec>(r) || (image && !image->Background) ||
            std::holds_alternative<THtEllipseRec>(r)) {
            THtRect b = HtRecordBounds(r);
            keep.emplace_back(int(std::floor(b.Top)), int(std::ceil(b.Bottom)));
            content_tops.push_back(int(std::floor(b.Top)));
        }
        if (const auto* text = std::get_if<THtTextRec>(&r)) {
            const int top = int(std::floor(text->Baseline - text->InkAscent));
            const int bottom = int(std::ceil(text->Baseline + text->InkDescent));
            if (top < int(std::floor(text->Rect.Top)) || bottom > int(std::ceil(text->Rect.Bottom)))
                ink.push_back(TInk{int(std::floor(text->Rect.Top)), top, bottom});
        }
    }
    std::sort(keep.begin(), keep.end());
    std::sort(forced.begin(), forced.end());
    std::sort(content_tops.begin(), content_tops.end());
    std::sort(ink.begin(), ink.end());
    auto content_between = [&](int a, int b) {
        auto it = std::lower_bound(content_tops.begin(), content_tops.end(), a);
        return it != content_tops.end() && *it < b;
    };
    const int height = std::max(1, doc_height);
    TPageBreaks out{{0}, {std::min(0, -InkAbove(ink, 0))}};
    int top = 0;
    while (top < height && int(out.Tops.size()) < max_pages) {
        const int origin = out.Origins.back();
        const int end = origin + page_height;
        int y = end;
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
                // A line whose glyphs reach below the page goes to the next one.
                for (auto it = std::lower_bound(ink.begin(), ink.end(), TInk{top + 1, 0, 0});
                     it != ink.end() && it->LineTop < y; ++it)
                    if (it->Bottom > end && it->LineTop > top) best = std::min(best, it->LineTop);
                if (best == y) break;
                y = best;
            }
            if (y - top < page_height / 4) y = end;  // nothing fits: cut
        }
        out.Tops.push_back(y);
        // The next page starts higher by the reach of its first lines' glyphs, as long as
        // a page still moves the document on.
        out.Origins.push_back(y - std::min(InkAbove(ink, y), std::max(0, y - top - 1)));
        top = y;
    }
    return out;
}

// The records a page starts with: the root's backgrounds, which cover every page to its
// edges, then a save and a clip to the page's band of the document. (left, top) is where
// the band's top left corner lands on the page.
void StartPage(THtPage& page, const std::vector<THtPageBackground>& backgrounds, double left,
               double top, int band_height) {
    const THtRect whole{0, 0, double(page.Width), double(page.Height)};
    const double dx = left, dy = top - page.DocTop;
    for (const auto& bg : backgrounds) {
        if (bg.HasColor) {
            THtRectRec fill{whole};
            fill.Fill = true;
            fill.Brush.Color = bg.Color;
            page.Records.push_back(fill);
        } else {
            THtRect tile{bg.Tile.Left + dx, bg.Tile.Top + dy, bg.Tile.Right + dx,
                         bg.Tile.Bottom + dy};
            THtContainer::TilePicture(bg.Image, tile, whole, bg.RepeatX, bg.RepeatY, page.Records);
        }
    }
    page.Records.push_back(THtSaveRec{});
    page.Records.push_back(
        THtClipRec{THtRect{0, top, double(page.Width), top + double(band_height)}});
}

// Hands each record to the pages its bounds fall on, shifted into place there. A save
// or clip record goes to every page of its group, since the records after it read it
// again.
class TPagePlacer {
  public:
    // tops: the document y of each page's top (one more than there are pages when the
    // page count stopped the breaking).
    TPagePlacer(std::vector<THtPage>& pages, const std::vector<int>& tops, double left, double top)
        : pages_(pages),
          tops_(tops),
          count_(int(pages.size())),
          limit_(count_ == 0                 ? 0
                 : count_ < int(tops.size()) ? tops[count_]
                                             : std::numeric_limits<int>::max()),
          left_(left),
          top_(top) {}

    void Place(std::vector<THtRecord>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            THtRecord& r = list[i];
            int p0 = 0, p1 = -1;
            if (std::holds_alternative<THtSaveRec>(r)) {
                if (i + 1 < list.size() && std::holds_alternative<THtClipRec>(list[i + 1])) {
                    THtRect b = HtRecordBounds(list[i + 1]);
                    if (b.Top < limit_) PageRange(b, p0, p1);
                } else {
                    p0 = 0;
                    p1 = count_ - 1;
                }
                groups_.emplace_back(p0, p1);
            } else if (std::holds_alternative<THtRestoreRec>(r) ||
                       std::holds_alternative<THtClipRec>(r)) {
                if (groups_.empty()) continue;
                std::tie(p0, p1) = groups_.back();
                if (std::holds_alternative<THtRestoreRec>(r)) groups_.pop_back();
            } else {
                THtRect b = HtRecordBounds(r);
                if (b.Top >= limit_) continue;
                PageRange(b, p0, p1);
            }
            CopyToPages(r, p0, p1);
        }
    }

  private:
    void PageRange(const THtRect& b, int& p0, int& p1) const {
        int y0 = int(std::floor(b.Top)), y1 = std::max(y0, int(std::ceil(b.Bottom)) - 1);
        p0 = int(std::upper_bound(tops_.begin(), tops_.begin() + count_, y0) - tops_.begin()) - 1;
        p1 = int(std::upper_bound(tops_.begin(), tops_.begin() + count_, y1) - tops_.begin()) - 1;
        p0 = std::max(p0, 0);
        p1 = std::min(p1, count_ - 1);
    }

    void CopyToPages(THtRecord& r, int p0, int p1) {
        // Text, pictures and markers that run on past a page's break (a picture taller
        // than a page) are cut at the break, so no part of them is drawn twice.
        const auto* image = std::get_if<THtImageRec>(&r);
        const bool content = std::holds_alternative<THtTextRec>(r) ||
                             (image && !image->Background) ||
                             std::holds_alternative<THtEllipseRec>(r);
        for (int p = p0; p <= p1; ++p) {
            // Save and clip records are read again by the records after them.
            bool last = p == p1 && !std::holds_alternative<THtSaveRec>(r) &&
                        !std::holds_alternative<THtClipRec>(r);
            THtRecord copy = last ? std::move(r) : r;
            HtShiftRecord(copy, left_, top_ - pages_[p].DocTop);
            const bool cut = content && p < p1;
            if (cut) {
                pages_[p].Records.push_back(THtSaveRec{});
                pages_[p].Records.push_back(THtClipRec{THtRect{
                    0, top_, double(pages_[p].Width), top_ + double(tops_[p + 1] - pages_[p].DocTop)}});
            }
            pages_[p].Records.push_back(std::move(copy));
            if (cut) pages_[p].Records.push_back(THtRestoreRec{});
        }
    }

    std::vector<THtPage>& pages_;
    const std::vector<int>& tops_;
    const int count_;
    const int limit_;
    const double left_, top_;
    std::vector<std::pair<int, int>> groups_;  // page range of each open save
};

}  // namespace

void THtDocument::CheckWorkBound() {
    if (d_->bound) d_->bound->CheckNow();
}

void THtDocument::GeneratePrintPages(bool fit_in_one_page, int top_offset) {
    canvas_.Clear();
    Impl& d = *d_;
    if (!d.document || abandoned_) return;
    std::vector<THtRecord> all;
    d.DrawRecords(all);
    d.marks.clear();
    d.forced_breaks.clear();
    d.keep.clear();
    const double scale = fit_in_one_page ? 1.0 : scale_;
    d.scale = scale;
    d.break_values = {};
    d.placements = {};
    d.Walk(d.document->root(), 0);
    if (scale < 1) d.ScaleRecorded(all, scale);

    const THtPageSettings& ps = PageSettings;
    const int doc_height = std::max(1, int(std::ceil(DocHeight() * scale - 0.001)));
    const int content_height =
        fit_in_one_page ? doc_height + top_offset
                        : std::max(16, PageHeight() - ps.MarginTop - ps.MarginBottom - top_offset);
    const TPageBreaks breaks =
        fit_in_one_page ? TPageBreaks{{0}, {0}}
                        : ChooseBreaks(all, d.keep, d.forced_breaks, doc_height, content_height,
                                       std::max(1, MaxPages));
    const std::vector<int>& tops = breaks.Tops;
    // The last page shows the document to its end, and the glyphs of its last line whole.
    int ink_bottom = doc_height;
    for (const auto& r : all)
        if (const auto* text = std::get_if<THtTextRec>(&r))
            ink_bottom = std::max(ink_bottom, int(std::ceil(text->Baseline + text->InkDescent)));
    const double left = ps.MarginLeft, top = ps.MarginTop + top_offset;
    std::vector<THtPage> pages;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (OnNewPage && !OnNewPage(*this, int(i))) break;
        THtPage page;
        page.Width = std::max(PageWidth(), fit_in_one_page ? DocWidth() : 0);
        page.Height = fit_in_one_page ? doc_height + ps.MarginTop + ps.MarginBottom + top_offset
                                      : PageHeight();
        page.DocTop = breaks.Origins[i];
        const int bottom = i + 1 < tops.size() ? tops[i + 1] : ink_bottom;
        // A page that breaks early (before a row or line that would not fit) shows, below
        // the break, the backgrounds and borders of the boxes that go on to the next page,
        // as browsers draw a box's part on every page it crosses; its content stops at the
        // break (see TPagePlacer).
        const int shown =
            i + 1 < tops.size() && !fit_in_one_page ? content_height
            : fit_in_one_page                       ? doc_height - page.DocTop
                                                    : std::min(content_height, bottom - page.DocTop);
        StartPage(page, d.container.PageBackgrounds, left, top, shown);
        pages.push_back(std::move(page));
    }
    TPagePlacer placer(pages, tops, left, top);
    placer.Place(all);
    placer.Place(d.marks);
    for (auto& page : pages) {
        page.Records.push_back(THtRestoreRec{});
        canvas_.AddPage(std::move(page));
    }
}

}  // namespace tolvrek
