/*
 * Registers PDFium's unload as the PDF unit's stop duty, with no start duty.
 */
#include "pdf/pdf_duties.h"

#include "pdf/pdfium_renderer.h"
#include "runtime/unit_duties.h"

namespace tolvrek {

void PlugPdfDuties() {
    PlugUnitDuties(Unit::xPDF, nullptr, PdfiumUnload);
}

}  // namespace tolvrek
