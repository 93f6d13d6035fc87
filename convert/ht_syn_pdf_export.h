// The engine's "PDF" exporter: recorded pages drawn into a PDF document with the
// engine's PDF writer. Transparency goes through named graphics states, links and
// anchors become link annotations and named destinations, each picture is embedded
// once. The CJK-aware kind holds every page back until the end so that the document's
// CJK hint can be set from the text of all pages first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/exporter_registry.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_records.h"
#include "engine/pdf_writer/pdf_writer.h"

namespace tolvrek {

// Families referred to by name only, never embedded.
const std::vector<std::string>& HtSynPdfIgnoredFonts();

class THtSynPDFExport : public THtExport, public THtPagedExport, protected IHtRecordSink {
  public:
    using TMatrix = std::array<double, 6>;

    THtSynPDFExport();
    ~THtSynPDFExport() override;

    // The class record the registry holds.
    static const THtExportClass& Class();

    virtual String FileFormat() const { return u"PDF"; }
    void BeginDocument() override;
    void EndDocument() override;
    // Draws the page; the answer is the base class's (the export clock).
    bool RenderPage(const std::vector<THtRecord>& records, int width, int height) override;
    // Raises EInvalidOperation "PDF Document not created" before BeginDocument.
    virtual void SavetoStream(std::ostream& out);

    virtual void ApplyPenAndBrush(const THtBrush* brush, THtColor fill_color, double line_width,
                                  THtColor stroke_color, const THtPen* pen);
    virtual void DrawPath(const THtPathRec& rec);
    virtual void DrawImage(const THtImageRec& rec);
    virtual void DrawText(const THtTextRec& rec);
    virtual void DrawTextEx(const THtTextRec& rec);
    virtual void DrawLink(const THtRect& rect, StringView href, bool anchor);
    virtual void DrawFillImage(const THtFillImageRec& rec);

    void DrawRecords(const std::vector<THtRecord>& records);

  protected:
    // The record sink DrawRecords plays the records into.
    void Text(const THtTextRec& r) override;
    void Picture(const THtImageRec& r) override { DrawImage(r); }
    void FillPicture(const THtFillImageRec& r) override { DrawFillImage(r); }
    void Path(const THtPathRec& r) override { DrawPath(r); }
    void Ellipse(const THtEllipseRec& r) override;
    void Shadow(const THtShadowRec&) override {}  // shadows are not drawn
    void Fill(const THtRectRec& r) override;
    void Line(const THtLineRec& r) override;
    void Matrix(const THtMatrixRec& r) override;
    void Save() override;
    void Restore() override;
    void Clip(const THtClipRec& r) override;
    void Link(const THtLinkRec& r) override { DrawLink(r.Rect, r.Href, false); }
    void Anchor(const THtAnchorRec& r) override { DrawLink(r.Rect, r.Name, true); }

  public:

    // Transparency states of the current page.
    std::string AlphaStateName(std::uint8_t fill_alpha, std::uint8_t stroke_alpha);
    void UseAlphaState(std::uint8_t fill_alpha, std::uint8_t stroke_alpha);
    void ResetOpacity();

    TPdfDocument* Document() { return FPDF.get(); }
    std::int32_t GIndex() const { return gindex; }
    std::int32_t ImageCount() const { return FImgCounter; }
    std::int32_t PagesRendered() const { return FPageIndex; }

  protected:
    TPdfCanvas& Canvas() { return FPDF->Canvas(); }
    void DrawTextWith(const THtTextRec& rec, THtColor fill, std::uint8_t alpha);
    void AddGraphicsState(const std::string& name, double fill_alpha, double stroke_alpha);

    std::unique_ptr<TPdfDocument> FPDF;
    TPdfCanvas* FPage = nullptr;
    const THtTextRec* FLastTextRec = nullptr;
    std::int32_t FImgCounter = 0;
    std::vector<std::optional<TMatrix>> FMatrixStack;
    std::optional<TMatrix> FCurrentMatrix;
    struct TImageEntry {
        std::shared_ptr<const THtImage> Image;  // keeps the identity alive
        std::string Name;
    };
    std::map<const THtImage*, TImageEntry> FImageDictionary;
    std::int32_t FPageIndex = 0;
    std::int32_t gindex = 0;
    bool HasGS0 = false;
    std::vector<std::uint16_t> FAlphaKeys;
    std::vector<std::string> FAlphaNames;
    std::int32_t SourceDPI = 96;
};

// One page held back by the CJK-aware exporter. The records belong to the canvas,
// which outlives the export.
struct TxHtSynPdfKeptPage {
    const std::vector<THtRecord>* Meta = nullptr;
    std::int32_t W = 0, H = 0;
};

class TxHtSynPDFExportCJK : public THtSynPDFExport {
  public:
    static const THtExportClass& Class();

    void BeginDocument() override;
    bool RenderPage(const std::vector<THtRecord>& records, int width, int height) override;
    void EndDocument() override;

  protected:
    bool FDeferred = false;
    std::vector<TxHtSynPdfKeptPage> FPages;
    std::int32_t FCount = 0;
};

// Start duty of the exporter's unit: registers THtSynPDFExport for "PDF".
void StartHtSynPdf();

}  // namespace tolvrek
