// An HTML document of the engine: loaded from a file or text, laid out by litehtml
// through our container, recorded into drawing records and cut into print pages on a
// recording (meta) canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/html/ht_counters.h"
#include "engine/html/ht_fonts.h"
#include "engine/html/ht_records.h"
#include "engine/html/ht_work_bound.h"
#include "platform/sys/text.h"

namespace tolvrek {

// The two recording canvases. They record the same kinds; the DirectWrite kind is the
// one chosen for right-to-left documents.
enum class THtCanvasKind { GdiMeta, DirectWriteMeta };

class THtPagedExport;

// The recorded pages of a document. Each page holds one graphics object (its surface).
class THtMetaCanvas {
  public:
    explicit THtMetaCanvas(THtCanvasKind kind) : kind_(kind) {}
    THtCanvasKind Kind() const { return kind_; }

    std::vector<THtPage>& Pages() { return pages_; }
    const std::vector<THtPage>& Pages() const { return pages_; }
    void AddPage(THtPage page);
    void Clear();

    // Hands every page that is not disabled to the exporter, in order, until the
    // exporter asks to stop; returns whether it went through.
    bool ExportTo(THtPagedExport& exporter) const;

  private:
    THtCanvasKind kind_;
    std::vector<THtPage> pages_;
    std::vector<THtGraphicsObject> surfaces_;
};

struct THtPageSettings {
    int Width = 794;  // A4 at 96 pixels per inch
    int Height = 1123;
    int MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    bool Landscape = false;  // swaps width and height
};

class THtDocument {
  public:
    explicit THtDocument(THtCanvasKind kind = THtCanvasKind::GdiMeta);
    ~THtDocument();
    THtDocument(const THtDocument&) = delete;
    THtDocument& operator=(const THtDocument&) = delete;

    // Whether parsed default style sheets are shared with other documents.
    bool UseSharedStyleCache = true;
    THtPageSettings PageSettings;
    // Content wider than the layout width is laid out again at its own width and then
    // scaled down to the page, as browsers print: one factor for the whole document.
    // Off, wide content runs past the page's right edge.
    bool ShrinkToFit = true;
    // Layout time budget in milliseconds (0: none). A layout that runs past it is
    // abandoned and LayoutAbandoned() says so.
    std::uint32_t LayoutBudgetMS = 0;
    // Pagination stops after this many pages: a document that claims a height of
    // millions of pixels would otherwise make millions of pages.
    int MaxPages = 10000;
    // The caller's bound on the memory and the time this document may take (0: none),
    // counted from LoadFromFile or LoadFromString through Layout and GeneratePrintPages.
    // Once a bound is passed, the step at work raises EHtWorkBound and the document is
    // left with neither layout nor pages.
    THtWorkLimits WorkLimits;
    // Asked before each page (page index from 0); false stops the pagination.
    std::function<bool(THtDocument& sender, int page_index)> OnNewPage;
    // When set, answers every picture address that is not a data URL (local files are
    // then never read); empty bytes mean no picture.
    std::function<std::vector<std::uint8_t>(const std::string& address)> OnImageRequest;
    // Elements carrying one of these attributes are reported while pages are
    // generated, in document order, with their border box in document pixels.
    std::vector<std::string> HookedAttributes;
    std::function<void(const std::string& name, const std::string& value, const THtRect& box)>
        OnElementAttribute;

    // Reads the file; pictures are looked up relative to its folder. Raises
    // EFOpenError when it cannot be read.
    void LoadFromFile(StringView path);
    // base_folder: where relative picture and style sheet paths point (may be empty).
    void LoadFromString(std::string html_utf8, StringView base_folder);

    // Lays the document out at a width in pixels (0: the page's content width).
    void Layout(int width = 0);
    bool LayoutAbandoned() const { return abandoned_; }
    // Frees the laid-out tree once pages are generated (on a second core when there is
    // one); the pages stay. DocWidth and DocHeight answer 0 afterwards, and the next
    // Layout parses the text again.
    void DropLayout();
    int DocWidth() const;
    int DocHeight() const;
    // The factor pages are drawn at: below 1 when the content was shrunk to fit.
    double Scale() const { return scale_; }

    // Raises EHtWorkBound when the caller's bound is passed by now: for the steps
    // after the pages (export, saving), which the document does not see.
    void CheckWorkBound();

    // Records the laid-out document and cuts it into pages on the canvas.
    // fit_in_one_page makes one page as tall as the document.
    void GeneratePrintPages(bool fit_in_one_page = false, int top_offset = 0);

    THtMetaCanvas& Canvas() { return canvas_; }
    const THtMetaCanvas& Canvas() const { return canvas_; }
    std::vector<THtPage>& Pages() { return canvas_.Pages(); }

    // Page size in pixels after orientation.
    int PageWidth() const;
    int PageHeight() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> d_;
    THtMetaCanvas canvas_;
    bool abandoned_ = false;
    double scale_ = 1;
};

// The base of exporters that take recorded pages: a page counter, the current page's
// size, and the export clock consulted before each page.
class THtPagedExport {
  public:
    virtual ~THtPagedExport() = default;
    virtual void BeginDocument() { page_counter_ = -1; }
    // false asks the canvas to stop.
    virtual bool RenderPage(const std::vector<THtRecord>& records, int width, int height) {
        ++page_counter_;
        page_width_ = width;
        page_height_ = height;
        return HtExportClockAllows();
    }
    virtual void EndDocument() {}
    int PageCounter() const { return page_counter_; }

  protected:
    int page_counter_ = -1;
    int page_width_ = 0, page_height_ = 0;
};

}  // namespace tolvrek
