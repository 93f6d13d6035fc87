#include "pdf/pdf_duties.h"

#include "pdf/pdf_to_image.h"
#include "pdf/pdfium_renderer.h"
#include "runtime/unit_duties.h"

namespace tolvrek {

void PlugPdfDuties() {
    PlugUnitDuties(Unit::xPDF, nullptr, PdfiumUnload);
    // The engine wrapper's row: the empty-result writers get the notice PDF and the
    // picture conversion.
    PlugUnitDuties(Unit::xPDF7, InstallPdfEmptyResultServices, nullptr);
}

}  // namespace tolvrek
