/*
 * Converts an HTML file or HTML text into a PDF file. ConvertLoadedToPDF builds a document, lays
 * it out, makes print pages, disables trailing blank pages and hands the canvas to the registered
 * PDF exporter, whose output is built in memory before it is written. An optional THclPdfBudget
 * splits the time: layout runs to the hard deadline, paging stops at a reserve before the working
 * deadline, and export gets what is left through the export clock. A failure raised while the
 * graphics object count is near its quota becomes a refusal: a note is written and an empty result
 * made instead of rethrowing. The per-thread refusal flag is cleared as each conversion starts and
 * read back through HclQuotaRefused.
 */
#include "convert/html_to_pdf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include <cxxabi.h>

#include "convert/empty_result.h"
#include "convert/gdi_quota.h"
#include "convert/ht_syn_pdf_export.h"
#include "engine/engine_hooks.h"
#include "engine/exporter_registry.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_image_decoder.h"
#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "runtime/info_notes.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

// Set only when this thread's latest conversion ended in a quota refusal; cleared at the start of
// each conversion.
thread_local bool t_quota_refused = false;
// When set through SetGdiQuotaSources, these replace the engine's object count and the platform
// quota in GdiQuotaReached and GdiObjectQuota.
TGdiCountSource g_count_source = nullptr;
TGdiQuotaSource g_quota_source = nullptr;

std::uint64_t TickNow() {
    return GetTickCount64();
}

// The exception's class name as the program spells it ("EFOpenError").
String ClassNameOf(const std::exception& e) {
    int status = 0;
    // A non-zero status means demangling failed, and the raw type name is used instead; the last
    // "::" is then cut off, so "tolvrek::EFOpenError" gives "EFOpenError".
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(e).name();
    std::free(demangled);
    auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return Utf8ToUtf16(name);
}

String FileNameOnly(StringView path) {
    // Both separators are accepted, so "C:\out/a.pdf" gives "a.pdf".
    auto slash = path.find_last_of(u"/\\");
    return String(slash == StringView::npos ? path : path.substr(slash + 1));
}

// The PDF exporter the registry holds, created; nullptr when none is registered or
// it does not take recorded pages.
std::unique_ptr<THtSynPDFExport> CreatePdfExporter() {
    const THtExportClass* cls = HtExporters().ClassFor(u"PDF");
    if (!cls || !cls->create) return nullptr;
    // The exporter stays owned by made until the cast succeeds; on failure it is destroyed on
    // return, and release runs only once pdf is known to be non-null.
    std::unique_ptr<THtExport> made = cls->create();
    auto* pdf = dynamic_cast<THtSynPDFExport*>(made.get());
    if (!pdf) return nullptr;
    made.release();
    return std::unique_ptr<THtSynPDFExport>(pdf);
}

// Saves the exporter's document to the path: built in memory first, so a failed
// export never leaves half a file, nor does one that passes the document's work bound.
void SaveExporterToFile(THtSynPDFExport& exporter, THtDocument& doc, StringView pdf_path) {
    std::ostringstream buffer;
    exporter.SavetoStream(buffer);
    std::string bytes = std::move(buffer).str();
    // The bound is checked after the document is built and before the file is opened, so passing
    // the bound leaves any existing file untouched.
    doc.CheckWorkBound();
    std::ofstream out(OsPath(pdf_path), std::ios::binary | std::ios::trunc);
    if (!out) throw EFCreateError(pdf_path, errno);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Closing flushes the stream, and a failed write may only show after it, hence the second
    // check.
    if (!out) throw EFCreateError(pdf_path, errno);
}

// The canvas saving itself as PDF through the registered exporter.
int SaveCanvasAsPdf(THtDocument& doc, StringView pdf_path) {
    const THtMetaCanvas& canvas = doc.Canvas();
    auto exporter = CreatePdfExporter();
    if (!exporter) throw EInvalidOperation(u"No PDF exporter is registered");
    exporter->BeginDocument();
    canvas.ExportTo(*exporter);
    exporter->EndDocument();
    SaveExporterToFile(*exporter, doc, pdf_path);
    return exporter->PageCounter();
}

}  // namespace

// ---------------------------------------------------------------------------------------
THclPdfBudget::THclPdfBudget(std::int32_t working_budget_ms) {
    FStart = TickNow();
    FBudgetMS = working_budget_ms;
    // A negative budget is clamped to zero, making the deadline the start time; the hard deadline
    // equals the working one unless CreateHclPdfBudget moves it, and Rendered stays -1 until an
    // export runs.
    FDeadline = FStart + std::uint64_t(std::max(0, working_budget_ms));
    FHardDeadline = FDeadline;
    Rendered = -1;
}

void THclPdfBudget::ArmLayout(THtDocument& doc) {
    std::int64_t remaining = std::int64_t(FHardDeadline) - std::int64_t(TickNow());
    // Layout gets whatever is left before the hard deadline, but never less than one second, even
    // once that deadline has passed.
    doc.LayoutBudgetMS = std::uint32_t(std::max<std::int64_t>(remaining, 1000));
    // The callback captures this, so the budget must outlive the document's paging; in
    // ConvertLoadedToPDF the document is destroyed first.
    doc.OnNewPage = [this](THtDocument& sender, int page) { return DocNewPage(sender, page); };
}

bool THclPdfBudget::LayoutAlive(const THtDocument& doc) {
    if (doc.LayoutAbandoned()) {
        LayoutGaveUp = true;
        return false;
    }
    return true;
}

bool THclPdfBudget::DocNewPage(THtDocument& sender, int page_index) {
    if (sender.LayoutAbandoned()) {
        // An abandon seen at the first page means nothing usable was laid out; later abandons only
        // cut paging.
        if (page_index == 0) LayoutGaveUp = true;
        PagingCut = true;
        return false;
    }
    std::uint64_t now = TickNow();
    auto remaining_hard = std::int64_t(FHardDeadline) - std::int64_t(now);
    if (page_index == 0) {
        FTPage0 = now;
        // In raster mode, less than five seconds left before the hard deadline at the first page
        // counts as a layout failure.
        if (RasterMode && remaining_hard < 5000) {
            LayoutGaveUp = true;
            PagingCut = true;
            return false;
        }
        // A quarter of the time left before the working deadline, at least 1.5 s, is held back for
        // export: with 20000 ms left paging stops 15000 ms from now; with 4000 ms left it stops
        // after 2500 ms.
        std::int64_t reserve =
            std::max<std::int64_t>((std::int64_t(FDeadline) - std::int64_t(now)) / 4, 1500);
        FPagingStop = std::uint64_t(std::int64_t(FDeadline) - reserve);
        return true;
    }
    // In raster mode, pages 1 and 2 are granted even past the paging stop while five seconds
    // remain before the hard deadline.
    if (RasterMode && page_index <= 2 && remaining_hard >= 5000) return true;
    if (now < FPagingStop) return true;
    PagingCut = true;
    return false;
}

bool THclPdfBudget::Report(StringView, bool delivered) const {
    return delivered && !LayoutGaveUp;
}

std::unique_ptr<THclPdfBudget> CreateHclPdfBudget(bool raster_mode, std::int32_t budget_ms) {
    // A non-positive budget means no budget at all, and the conversion runs unbounded.
    if (budget_ms <= 0) return nullptr;
    std::int32_t working = budget_ms;
    // Raster mode works to 60% of the budget: 10000 ms gives a working deadline at 6000 ms while
    // the hard deadline stays at 10000 ms; the max keeps at least 1 ms.
    if (raster_mode) working = std::max(1, budget_ms - budget_ms * 40 / 100);
    auto budget = std::make_unique<THclPdfBudget>(working);
    budget->RasterMode = raster_mode;
    budget->FHardDeadline = budget->FStart + std::uint64_t(budget_ms);
    return budget;
}

bool HclQuotaRefused() {
    return t_quota_refused;
}

// ---------------------------------------------------------------------------------------
bool HtmlHasRtlText(StringView path) {
    Bytes bytes;
    try {
        // EAbort passes through; any other read failure counts as no right-to-left text.
        bytes = ReadFileBytes(path);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
    return HtmlHasRtlBytes(bytes);
}

// ---------------------------------------------------------------------------------------
bool IsInvisiblePixelImage(const THtImageRec& rec) {
    if (!rec.Image) return false;
    const THtImage& image = *rec.Image;
    const auto& d = image.Data;
    // Only small still images qualify; 29 bytes cover every header byte read below, up to the PNG
    // colour type at offset 25.
    if (image.Animated || d.empty() || d.size() > 8192) return false;
    if (d.size() < 29) return false;
    bool png = d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G';
    bool gif = d[0] == 'G' && d[1] == 'I' && d[2] == 'F';
    if (png) {
        auto be32 = [&](std::size_t o) {
            return (std::uint32_t(d[o]) << 24) | (std::uint32_t(d[o + 1]) << 16) |
                   (std::uint32_t(d[o + 2]) << 8) | d[o + 3];
        };
        // The PNG header's big-endian width and height must both be 1, and its colour type must be
        // palette, grey with alpha or RGBA, the types that can carry transparency.
        if (be32(16) != 1 || be32(20) != 1) return false;
        if (d[25] != 3 && d[25] != 4 && d[25] != 6) return false;
    } else if (gif) {
        // The GIF logical screen width and height are little-endian at offsets 6 and 8.
        if ((d[6] | (d[7] << 8)) != 1 || (d[8] | (d[9] << 8)) != 1) return false;
    } else {
        return false;
    }
    try {
        THtBitmap32 bmp;
        if (!HtImageDecoder()->Decode(d, bmp)) return false;
        if (bmp.Width != 1 || bmp.Height != 1 || bmp.Pixels.size() != 1) return false;
        // The top byte of the single pixel is taken as alpha; zero means fully transparent. Decode
        // failures count as visible.
        return (bmp.Pixels[0] >> 24) == 0;
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool PageHasVisibleContent(const THtPage& page) {
    for (const auto& r : page.Records) {
        if (auto* t = std::get_if<THtTextRec>(&r)) {
            // Text counts only if it holds a character above space.
            if (std::any_of(t->Text.begin(), t->Text.end(), [](char16_t c) { return c > u' '; }))
                return true;
        } else if (auto* i = std::get_if<THtImageRec>(&r)) {
            if (!IsInvisiblePixelImage(*i)) return true;
        } else if (std::holds_alternative<THtPathRec>(r) ||
                   std::holds_alternative<THtEllipseRec>(r) ||
                   std::holds_alternative<THtShadowRec>(r)) {
            return true;
        } else if (auto* rect = std::get_if<THtRectRec>(&r)) {
            // Rectangles count only when stroked; records of any kind not tested here, lines
            // included, never make a page visible.
            if (rect->Stroke) return true;
        }
    }
    return false;
}

void DisableTrailingBlankPages(THtDocument& doc) {
    auto& pages = doc.Pages();
    std::size_t blank = 0;
    // Counts blank pages from the end, stopping at the last page with content.
    for (std::size_t i = pages.size(); i-- > 0;) {
        if (PageHasVisibleContent(pages[i])) break;
        ++blank;
    }
    // When every page is blank none is disabled.
    if (blank == 0 || blank == pages.size()) return;
    for (std::size_t i = pages.size() - blank; i < pages.size(); ++i)
        pages[i].Disabled = true;
}

// ---------------------------------------------------------------------------------------
void ExportHtmlToPdf(THtDocument& doc, StringView pdf_path, THclPdfBudget* budget) {
    // The export clock is stopped on every exit, early returns and exceptions included.
    struct ClockStop {
        ~ClockStop() { HtStopExportClock(); }
    } clock_stop;
    doc.CheckWorkBound();
    if (!budget) {
        SaveCanvasAsPdf(doc, pdf_path);
        return;
    }
    // An abandoned layout still exports its pages but is reported as cut.
    if (doc.LayoutAbandoned()) budget->PagingCut = true;
    auto& pages = doc.Pages();
    std::int32_t enabled = 0;
    for (auto& page : pages) {
        if (page.Disabled) continue;
        ++enabled;
        // In raster mode only the first 77 enabled pages go out; the rest are disabled but still
        // counted in LaidOut.
        if (budget->RasterMode && enabled > 77) page.Disabled = true;
    }
    budget->LaidOut = enabled;
    budget->FTExport = TickNow();
    std::int64_t e = std::int64_t(budget->FDeadline) - std::int64_t(budget->FTExport);
    // Export gets the time up to the working deadline, at least 1500 ms in raster mode and 500 ms
    // otherwise.
    e = std::max<std::int64_t>(e, budget->RasterMode ? 1500 : 500);
    HtStartExportClock(std::uint32_t(e));
    auto exporter = CreatePdfExporter();
    if (!exporter) {
        // SaveCanvasAsPdf looks the exporter up again, so this path raises "No PDF exporter is
        // registered".
        SaveCanvasAsPdf(doc, pdf_path);
        return;
    }
    exporter->BeginDocument();
    doc.Canvas().ExportTo(*exporter);
    exporter->EndDocument();
    // Rendered is set before saving, so it holds even when the save throws; FTDone is set only
    // after a successful save.
    budget->Rendered = exporter->PageCounter() + 1;
    SaveExporterToFile(*exporter, doc, pdf_path);
    budget->FTDone = TickNow();
}

// ---------------------------------------------------------------------------------------
std::int32_t GdiObjectQuota() {
    return g_quota_source ? g_quota_source() : GraphicsObjectQuota();
}

bool GdiQuotaReached(std::int64_t& current, std::int32_t& quota) {
    current = g_count_source ? g_count_source() : HtGraphicsObjectCount();
    quota = GdiObjectQuota();
    // The quota is cut to 90% after rounding down to tens: 10000 gives 9000, 15 gives 9, and any
    // quota under 10 gives 0, so every count reaches it.
    return current >= std::int64_t(quota / 10 * 9);
}

void SetGdiQuotaSources(TGdiCountSource count, TGdiQuotaSource quota) {
    g_count_source = count;
    g_quota_source = quota;
}

void NoteUnreadableTiff(StringView pdf_path) {
    // A notice is added only when the engine counted a TIFF failure since the reset at the
    // conversion's start.
    if (HtTiffFailureCount() > 0) InfoNoteForTarget(kHclTiffNotice, pdf_path);
}

// ---------------------------------------------------------------------------------------
namespace {

// The conversion, from a page that load puts into the document; rtl says whether the
// page holds right-to-left text.
bool ConvertLoadedToPDF(const std::function<void(THtDocument&)>& load, bool rtl,
                        StringView pdf_path, const THtmlToPdfOptions& options) {
    const bool fit_in_one_page = options.fit_in_one_page;
    const bool landscape = options.landscape;
    const THtCanvasChoice& canvas = options.canvas;
    const bool raster_mode = options.raster_mode;
    t_quota_refused = false;
    HtResetTiffFailureCount();
    // An explicit canvas choice wins; otherwise right-to-left text picks DirectWriteMeta and
    // everything else GdiMeta.
    THtCanvasKind kind = canvas ? *canvas
                         : rtl  ? THtCanvasKind::DirectWriteMeta
                                : THtCanvasKind::GdiMeta;
    std::unique_ptr<THclPdfBudget> budget = CreateHclPdfBudget(raster_mode);
    bool refused = false;
    {
        // The document lives only in this block, so it is destroyed before a refusal result is
        // written or the output file measured.
        auto doc = std::make_unique<THtDocument>(kind);
        doc->UseSharedStyleCache = false;
        doc->WorkLimits = options.limits;
        // One page as large as the content needs no shrinking.
        doc->ShrinkToFit = !fit_in_one_page;
        try {
            load(*doc);
            if (budget) budget->ArmLayout(*doc);
            doc->Layout(794);
            doc->DocWidth();
            doc->DocHeight();
            if (landscape) doc->PageSettings.Landscape = true;
            // Without a budget pages are always made; with one, an abandoned layout skips paging
            // and export.
            if (!budget || budget->LayoutAlive(*doc)) {
                doc->GeneratePrintPages(fit_in_one_page, 0);
                DisableTrailingBlankPages(*doc);
                doc->DropLayout();
                // DocNewPage may set LayoutGaveUp during GeneratePrintPages, which then skips the
                // export.
                if (!budget || !budget->LayoutGaveUp) ExportHtmlToPdf(*doc, pdf_path, budget.get());
            }
        } catch (const EAbort&) {
            throw;
        } catch (const EHtWorkBound&) {
            throw;  // the caller's own bound, never a quota refusal
        } catch (const std::exception& e) {
            std::int64_t current = 0;
            std::int32_t quota = 0;
            // Other failures are rethrown unless the object count has reached the quota; then a
            // note such as "... (9500 of 10000) - EFOpenError: message: out.pdf" goes to the info
            // file.
            if (!GdiQuotaReached(current, quota)) throw;
            char head[160];
            std::snprintf(head, sizeof head,
                          "xHCL.ConvertHTMLToPDF: GDI object quota reached (%lld of %d) - ",
                          static_cast<long long>(current), quota);
            // The program's own exceptions supply message(); others supply what(), read as UTF-8.
            const auto* ours = dynamic_cast<const Exception*>(&e);
            String note = Utf8ToUtf16(head) + ClassNameOf(e) + u": " +
                          (ours ? ours->message() : Utf8ToUtf16(e.what())) + u": " +
                          FileNameOnly(pdf_path);
            InfoNoteToFile(note, u"!Info.txt");
            refused = true;
        }
    }
    if (refused) {
        t_quota_refused = true;
        MakeEmptyResult(pdf_path, kHclRefusalNotice);
        // After a refusal, success only means the empty result file has some bytes.
        return FileSize64(pdf_path) > 0;
    }
    // A normal result needs more than 1024 bytes; Report can then still turn success into failure
    // when layout gave up.
    bool result = FileSize64(pdf_path) > 1024;
    if (result) NoteUnreadableTiff(pdf_path);
    if (budget) result = budget->Report(pdf_path, result);
    return result;
}

}  // namespace

bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, const THtmlToPdfOptions& options) {
    return ConvertLoadedToPDF([&](THtDocument& doc) { doc.LoadFromFile(html_path); },
                              HtmlHasRtlText(html_path), pdf_path, options);
}

bool ConvertHTMLTextToPDF(std::string html_utf8, StringView pdf_path,
                          const THtmlToPdfOptions& options) {
    // Right-to-left text is detected on the raw bytes before the string is moved into the loader,
    // which runs once.
    const bool rtl = HtmlHasRtlBytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(html_utf8.data()), html_utf8.size()));
    // No folder: a relative reference in the page reaches no file.
    return ConvertLoadedToPDF(
        [&](THtDocument& doc) { doc.LoadFromString(std::move(html_utf8), u""); }, rtl, pdf_path,
        options);
}

bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, bool fit_in_one_page,
                      bool landscape, THtCanvasChoice canvas, bool raster_mode) {
    // Raster mode is passed on; the work limits stay default.
    return ConvertHTMLToPDF(html_path, pdf_path,
                            THtmlToPdfOptions{fit_in_one_page, landscape, canvas, raster_mode, {}});
}

bool ConvertHTMLToPDF(StringView html_path, StringView pdf_path, bool fit_in_one_page,
                      bool landscape, THtCanvasChoice canvas) {
    // Raster mode is off and the work limits stay default.
    return ConvertHTMLToPDF(html_path, pdf_path,
                            THtmlToPdfOptions{fit_in_one_page, landscape, canvas, false, {}});
}

bool HtmlToPdfServiceRunning() {
    // True only while the engine runs and an HTML-to-PDF hook is registered.
    return HtEngineRunning() && HtEngineHooks().HtmlToPdfHook != nullptr;
}

bool HtmlToPdfHook(StringView html_path, StringView pdf_path) {
    // Every failure but EAbort is reported as false.
    try {
        return ConvertHTMLToPDF(html_path, pdf_path, THtmlToPdfOptions{});
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace tolvrek
