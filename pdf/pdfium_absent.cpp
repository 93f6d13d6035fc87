// Built only while the PDFium renderer and the annotation shift are not in the tree:
// the behaviour of a machine without "PDFium.dll" (every PDFium route reports false
// and the kit renders), annotations that stay where they are, and the duty rows.
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/annot_shift.h"
#include "pdf/pdf_duties.h"
#include "pdf/pdf_to_image.h"
#include "pdf/pdfium_renderer.h"
#include "runtime/unit_duties.h"

namespace tolvrek {

#ifndef TOLVREK_HAVE_PDFIUM_RENDERER
bool PdfiumLoad() { return false; }
bool PdfiumAvailable() { return false; }
PdfiumCapabilities PdfiumState() { return {true, false, false, false, false, {}}; }
void PdfiumUnload() {}
void PdfiumResetForTests() {}

TPdfiumDocument::~TPdfiumDocument() = default;
bool TPdfiumDocument::Open(StringView) { return false; }
void TPdfiumDocument::Close() {}
bool TPdfiumDocument::RenderPage(int, int, std::unique_ptr<Bitmap>& bmp, bool) {
    bmp.reset();
    return false;
}
bool TPdfiumDocument::PageSizePt(int, double& w, double& h) const {
    w = h = 0;
    return false;
}
std::int32_t TPdfiumDocument::Loads() { return 0; }
std::int32_t TPdfiumDocument::OpenNow() { return 0; }
std::int32_t TPdfiumDocument::Reparses() { return 0; }

bool PdfiumPageToImageFile(TPdfiumDocument*, int, int, StringView, ImageFileFormat) { return false; }
bool PdfiumPagesToFiles(StringView, int, int first_page, TPdfiumDocument*, int& refused_page,
                        StringView, int, int) {
    refused_page = first_page;
    return false;
}
bool PdfiumPagesToTiff(StringView, int, int first_page, TPdfiumDocument*, int& refused_page,
                       StringView, bool, int) {
    refused_page = first_page;
    return false;
}
bool PdfiumPageToStream(StringView, TPdfiumDocument*, int, Bytes& stream, int) {
    stream.clear();
    return false;
}

#endif

#ifndef TOLVREK_HAVE_ANNOT_SHIFT
AnnotShiftResult ShiftPageAnnotations(PdfKit&, double, double) { return {}; }
AnnotShiftResult ShiftAnnotationsOfPage(QPDFObjectHandle, double, double) { return {}; }

#endif

#ifndef TOLVREK_HAVE_PDF_DUTIES
void PlugPdfDuties() {
    PlugUnitDuties(Unit::xPDF7, &InstallPdfEmptyResultServices, nullptr);
}
#endif

}  // namespace tolvrek
