// The engine's PDF writer: pages with content streams, graphics states, embedded and
// subset fonts with Unicode maps, pictures, named destinations, links and URI actions,
// written through qpdf's object model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/pdfkit/qpdf_headers.h"

#include "engine/pdf_writer/jpeg_info.h"
#include "platform/sys/text.h"

namespace tolvrek {

enum class TPdfLineJoin { Miter = 0, Round = 1, Bevel = 2 };
enum class TPdfLineCap { Butt = 0, Round = 1, Square = 2 };
enum class TPdfCJKHint { None, Chinese, Japanese, Korean };
enum class TPdfPageMode { UseNone, UseOutlines, UseThumbs };

// A font face on disk (fontconfig's answer) and its family name.
struct TPdfFontFace {
    std::string File;
    int Index = 0;
    std::string Family;
};

// Style bits of SetFont (as the GDI kind numbers them).
enum : std::uint32_t { pdfBold = 1, pdfItalic = 2, pdfUnderline = 4, pdfStrikeOut = 8 };

// Shaped glyphs of one run in visual order, each with its pen position from the run's x.
struct TPdfGlyphRun {
    std::span<const std::uint32_t> Glyphs;
    std::span<const double> X;
    bool RightToLeft = false;
};

// Pixels of a picture: 0xAARRGGBB, rows top-down.
struct TPdfBitmap {
    int Width = 0, Height = 0;
    std::span<const std::uint32_t> Pixels;
};

struct TPdfDocumentOptions {
    bool Outlines = true;
    int CodePage = 0;  // 0: the writer's default
    bool PdfA = false;
    bool Encrypt = false;
};

class TPdfDocument;

// The drawing surface of one page. Numbers are written in the current user space;
// "none" colours make the painting operators end the path without painting.
class TPdfCanvas {
  public:
    void GSave();
    void GRestore();
    void ConcatToCTM(double a, double b, double c, double d, double e, double f);
    void NewPath();
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveToC(double x1, double y1, double x2, double y2, double x3, double y3);
    void CurveToV(double x2, double y2, double x3, double y3);
    void Rectangle(double x, double y, double w, double h);
    // Corners (x1, y1) and (x2, y2), corner ellipse width w and height h (GDI style).
    void RoundRect(double x1, double y1, double x2, double y2, double w, double h);
    void Ellipse(double x, double y, double w, double h);
    void ClosePath();
    void Fill();
    void EoFill();
    void Stroke();
    void Clip();
    void EoClip();
    void SetFillColor(std::uint32_t rgb);
    void SetFillNone();
    void SetStrokeColor(std::uint32_t rgb);
    void SetStrokeNone();
    void SetLineWidth(double w);
    void SetLineJoin(TPdfLineJoin join);
    void SetLineCap(TPdfLineCap cap);
    void SetDash(std::span<const double> dashes, double phase);
    // size in user-space units.
    void SetFont(const TPdfFontFace& face, std::uint32_t style, double size);
    // Forces the next text output to select its font again.
    void SetFontSize(double size) { font_size_ = size; }
    // Text at the baseline origin (x, y). Without a glyph run the characters are
    // looked up in the font's character map and set with its advances.
    void TextOut(double x, double y, StringView text, const TPdfGlyphRun* run = nullptr);
    void DrawXObject(double x, double y, double w, double h, const std::string& name);
    void AppendRaw(std::string_view bytes) { content_ += bytes; }

    bool FillNone() const { return fill_none_; }
    bool StrokeNone() const { return stroke_none_; }
    const std::string& Content() const { return content_; }

  private:
    friend class TPdfDocument;
    TPdfCanvas(TPdfDocument& doc, std::size_t page) : doc_(&doc), page_(page) {}
    void Num(double v);
    void Op(const char* op);
    void EndPaint(const char* op);

    TPdfDocument* doc_;
    std::size_t page_;
    std::string content_;
    bool fill_none_ = false, stroke_none_ = false;
    int font_ = -1;            // font resource selected in the content
    int wanted_font_ = -1;     // font asked by SetFont
    double font_size_ = 0;     // size selected in the content
    double wanted_size_ = 12;  // size asked by SetFont
};

class TPdfDocument {
  public:
    explicit TPdfDocument(const TPdfDocumentOptions& options = {});
    ~TPdfDocument();
    TPdfDocument(const TPdfDocument&) = delete;
    TPdfDocument& operator=(const TPdfDocument&) = delete;

    // Families (compared without regard to letter case) that are referred to by name
    // only, never embedded.
    void SetEmbeddedTrueTypeFonts(bool on, std::vector<std::string> ignore_list);
    void SetScreenResolution(int dpi) { screen_dpi_ = dpi; }
    int ScreenResolution() const { return screen_dpi_; }
    void SetPageMode(TPdfPageMode mode) { page_mode_ = mode; }
    void SetCompression(bool on) { compress_ = on; }
    void SetComplexScriptShaping(bool on) { shaping_ = on; }
    void SetCJKHint(TPdfCJKHint hint) { cjk_hint_ = hint; }
    TPdfCJKHint CJKHint() const { return cjk_hint_; }

    // Size in points of pages added from now on; landscape makes the longer side the
    // width.
    void SetDefaultPage(double width_pt, double height_pt, bool landscape);
    TPdfCanvas& AddPage();
    // The current page's canvas; raises EInvalidOperation "GetPage" without a page.
    TPdfCanvas& Canvas();
    bool HasPage() const { return !pages_.empty(); }
    std::size_t PageCount() const { return pages_.size(); }
    double PageHeight() const;

    // The current page's Resources dictionary (the page object owns it).
    QPDFObjectHandle PageResources();
    // An indirect object of this document.
    QPDFObjectHandle MakeIndirect(QPDFObjectHandle object);

    // Picture XObjects, registered under a name for every page that draws them.
    void CreateImageJpeg(const std::string& name, std::span<const std::uint8_t> jpeg);
    void CreateImageBitmap(const std::string& name, const TPdfBitmap& bitmap);
    bool HasImage(const std::string& name) const { return images_.count(name) != 0; }

    // A named destination at a height (points from the bottom) of the current page.
    void CreateBookMark(double top, const std::string& name);
    // A link over a rectangle (points) of the current page to a named destination;
    // returns the annotation so that an action can be added.
    QPDFObjectHandle CreateLink(double left, double bottom, double right, double top,
                                const std::string& bookmark);
    QPDFObjectHandle CreateUriAction(const std::string& uri);

    void SaveToStream(std::ostream& out);

    struct Font;

  private:
    friend class TPdfCanvas;
    int FontFor(const TPdfFontFace& face, std::uint32_t style);
    void RegisterXObjectOnPage(const std::string& name);
    void FinishFonts();
    void SubsetFont(Font& f, QPDFObjectHandle& desc, bool is_cff, std::string keep_as);
    void FinishPages();
    // A stream whose data is deflated at save time, together with the others, on all
    // cores; qpdf then copies it as it stands. The deflated data of one with a keep_as
    // key is kept for later documents under that key.
    QPDFObjectHandle NewDeferredStream(std::string data, std::string keep_as = {});
    void CompressDeferredStreams();

    struct Page {
        QPDFObjectHandle Object;
        std::unique_ptr<TPdfCanvas> Canvas;
        double Width = 0, Height = 0;
        struct Link {
            QPDFObjectHandle Annot;
            std::string Bookmark;
        };
        std::vector<Link> Links;
    };

    QPDF pdf_;
    TPdfDocumentOptions options_;
    std::vector<Page> pages_;
    double default_width_ = 595.28, default_height_ = 841.89;
    bool embed_ = true;
    std::vector<std::string> ignore_list_;
    int screen_dpi_ = 96;
    TPdfPageMode page_mode_ = TPdfPageMode::UseNone;
    bool compress_ = true;
    bool shaping_ = true;
    TPdfCJKHint cjk_hint_ = TPdfCJKHint::None;
    std::vector<std::unique_ptr<Font>> fonts_;
    struct Deferred {
        QPDFObjectHandle Stream;
        std::string Data;
        std::string KeepAs;
    };
    std::vector<Deferred> deferred_;
    std::map<std::string, int> font_index_;  // file|index|style
    std::map<std::string, QPDFObjectHandle> images_;
    struct Destination {
        std::size_t Page = 0;
        double Top = 0;
    };
    std::map<std::string, Destination> bookmarks_;
    bool saved_ = false;
};

// A number as the writer puts it into content: at most `decimals` decimals, trailing
// zeros and a trailing point removed.
std::string PdfNumber(double v, int decimals = 4);

}  // namespace tolvrek
