// Moving a page's annotations with its content: when a page is normalised so that its
// crop box starts at the origin, the content moves but the annotation rectangles in
// the page dictionary do not. This moves them by the same offset.
#pragma once

class QPDFObjectHandle;

namespace tolvrek {

class PdfKit;

struct AnnotShiftResult {
    int moved = 0;                // annotations moved
    bool widget_moved = false;    // at least one of them was a form-field widget
    bool forms_reloaded = false;  // the kit re-read its form fields afterwards
};

// Moves every annotation of the kit's selected page by (dx, dy) in the kit's
// measurement units: "Rect", and when present as arrays "QuadPoints", "L",
// "Vertices", "CL" and each path of "InkList" (x at even positions, y at odd ones;
// entries that are no numbers stay). An annotation moves only when its "Rect" holds
// exactly four entries that are not all the number 0. When a widget moved, the kit
// reloads its form-field data. Without a page or an "Annots" array nothing happens;
// malformed annotations are skipped one by one.
AnnotShiftResult ShiftPageAnnotations(PdfKit& pdf, double dx, double dy);

// The same over one page dictionary, offsets in PDF points, without the reload.
AnnotShiftResult ShiftAnnotationsOfPage(QPDFObjectHandle page, double dx_pt, double dy_pt);

}  // namespace tolvrek
