#include "pdf/annot_shift.h"

#include "platform/pdfkit/qpdf_headers.h"

#include "platform/pdfkit/pdf_kit.h"

namespace tolvrek {

namespace {

// Adds dx to the numbers at even positions and dy to those at odd positions; entries
// that are no numbers stay as they are.
void ShiftPairs(QPDFObjectHandle array, double dx, double dy) {
    const int n = array.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isNumber()) continue;
        const double value = item.getNumericValue() + (i % 2 == 0 ? dx : dy);
        array.setArrayItem(i, QPDFObjectHandle::newReal(value, 4, true));
    }
}

// A "Rect" of exactly four entries that are not all the number 0.
bool Qualifies(QPDFObjectHandle rect) {
    if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = rect.getArrayItem(i);
        if (!item.isNumber() || item.getNumericValue() != 0) return true;
    }
    return false;
}

}  // namespace

AnnotShiftResult ShiftAnnotationsOfPage(QPDFObjectHandle page, double dx_pt, double dy_pt) {
    AnnotShiftResult result;
    if (!page.isDictionary()) return result;
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return result;
    const int n = annots.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!annot.isDictionary()) continue;
        QPDFObjectHandle rect = annot.getKey("/Rect");
        if (!Qualifies(rect)) continue;
        ShiftPairs(rect, dx_pt, dy_pt);
        for (const char* key : {"/QuadPoints", "/L", "/Vertices", "/CL"}) {
            QPDFObjectHandle points = annot.getKey(key);
            if (points.isArray()) ShiftPairs(points, dx_pt, dy_pt);
        }
        QPDFObjectHandle ink = annot.getKey("/InkList");
        if (ink.isArray()) {
            const int paths = ink.getArrayNItems();
            for (int p = 0; p < paths; ++p) {
                QPDFObjectHandle path = ink.getArrayItem(p);
                if (path.isArray()) ShiftPairs(path, dx_pt, dy_pt);
            }
        }
        ++result.moved;
        if (annot.getKey("/Subtype").isNameAndEquals("/Widget")) result.widget_moved = true;
    }
    return result;
}

AnnotShiftResult ShiftPageAnnotations(PdfKit& pdf, double dx, double dy) {
    // The kit hands out its selected document's object model and page dictionary
    // directly, so nothing has to be looked up inside it.
    if (pdf.SelectedDocument() == 0) return {};
    QPDFObjectHandle page;
    try {
        page = pdf.SelectedPageObject();
    } catch (const std::exception&) {
        return {};
    }
    const double scale = pdf.MeasurementScale();
    AnnotShiftResult result = ShiftAnnotationsOfPage(page, dx / scale, dy / scale);
    if (result.widget_moved) result.forms_reloaded = pdf.ReloadFormFields() == 1;
    return result;
}

}  // namespace tolvrek
