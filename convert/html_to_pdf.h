// The HTML-to-PDF driver: one HTML file into one PDF file through the engine, with the
// right canvas for right-to-left documents, trailing blank pages dropped, an optional
// time budget, and a clean refusal when the process runs out of graphics objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/html/ht_document.h"
#include "platform/sys/text.h"

namespace tolvrek {

// Full time budget of every conversion in milliseconds; 0 or less: none. This program
// gives none.
inline constexpr std::int32_t HtmlPdfBudgetMS = 0;

// Texts of the driver.
inline constexpr char16_t kHclRefusalNotice[] =
    u"Document was not converted: it needs more graphics objects at once (pictures, drawing "
    u"shapes, clipped frames) than Windows allows a single process to hold.";
inline constexpr char16_t kHclTiffNotice[] =
    u"Some pictures of this document are stored in the TIFF format in a variant that could not "
    u"be read, and are left out of the result.";

// The time budget of one conversion.
class THclPdfBudget {
  public:
    explicit THclPdfBudget(std::int32_t working_budget_ms);

    std::uint64_t FStart = 0;
    std::uint64_t FDeadline = 0;
    std::uint64_t FHardDeadline = 0;
    std::int32_t FBudgetMS = 0;
    std::uint64_t FPagingStop = 0;
    std::uint64_t FTPage0 = 0;
    std::uint64_t FTExport = 0;
    std::uint64_t FTDone = 0;
    bool PagingCut = false;
    bool LayoutGaveUp = false;
    std::int32_t LaidOut = 0;
    std::int32_t Rendered = -1;
    bool RasterMode = false;

    // Gives the document the rest of the hard deadline (at least 1 s) as its layout
    // budget and makes DocNewPage its new-page event.
    void ArmLayout(THtDocument& doc);
    bool LayoutAlive(const THtDocument& doc);
    bool DocNewPage(THtDocument& sender, int page_index);
    bool Report(StringView dest, bool delivered) const;
};

// With a budget setting of budget_ms (0 or less: none) a budget, else nullptr.
std::unique_ptr<THclPdfBudget> CreateHclPdfBudget(bool raster_mode,
                                                  std::int32_t budget_ms = HtmlPdfBudgetMS);

// Whether the conversion on this thread was refused for the graphics-object quota.
bool HclQuotaRefused();

// Which canvas a conversion asks for; nullopt lets the driver choose.
using THtCanvasChoice = std::optional<THtCanvasKind>;

// How one conversion is asked for; the defaults are what the hook asks: portrait, no
// fitting, the canvas the document needs, no raster mode, no bound.
struct THtmlToPdfOptions {
    bool fit_in_one_page = false;
    bool landscape = false;
    THtCanvasChoice canvas = std::nullopt;
    bool raster_mode = false;
    // The memory and time the conversion may take, from reading the HTML to writing
    // the PDF (0: no bound). A conversion that passes one stops with EHtWorkBound and
    // writes no file.
    THtWorkLimits limits;
};

// True when a usable PDF (over 1024 bytes, or the refusal notice) was delivered.
// Errors other than the quota refusal pass to the caller (EHtWorkBound among them).
bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, const THtmlToPdfOptions& options);
// The same from the page itself (UTF-8), which never lies in a file. With no folder of
// its own, it reaches pictures and style sheets only through data: and absolute paths.
bool ConvertHTMLTextToPDF(std::string html_utf8, StringView pdf_path,
                          const THtmlToPdfOptions& options);
// The library's two positional forms, for callers that have them; the second passes
// no raster mode.
bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, bool fit_in_one_page,
                      bool landscape, THtCanvasChoice canvas, bool raster_mode);
bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, bool fit_in_one_page,
                      bool landscape, THtCanvasChoice canvas);

// Whether the service is up: the engine runs and xHCL has installed the hook.
bool HtmlToPdfServiceRunning();

// The routine installed as the engine's HTML-to-PDF hook: portrait, no fitting, automatic
// canvas, no raster mode; any error gives false.
bool HtmlToPdfHook(StringView html_path, StringView pdf_path);

bool IsRtlCodePoint(char32_t code_point);
bool HtmlHasRtlText(StringView path);
bool HtmlHasRtlBytes(std::span<const std::uint8_t> bytes);

bool PageHasVisibleContent(const THtPage& page);
bool IsInvisiblePixelImage(const THtImageRec& rec);
void DisableTrailingBlankPages(THtDocument& doc);
void ExportHtmlToPdf(THtDocument& doc, StringView pdf_path, THclPdfBudget* budget);

std::int32_t GdiObjectQuota();
bool GdiQuotaReached(std::int64_t& current, std::int32_t& quota);
void NoteUnreadableTiff(StringView pdf_path);

// Test seams: the graphics-object count and quota the quota check reads (nullptr: the
// engine's own).
using TGdiCountSource = std::int64_t (*)();
using TGdiQuotaSource = std::int32_t (*)();
void SetGdiQuotaSources(TGdiCountSource count, TGdiQuotaSource quota);

}  // namespace tolvrek
