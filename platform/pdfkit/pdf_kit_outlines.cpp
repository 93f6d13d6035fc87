// Outlines: walking, reading and writing the bookmark tree with /XYZ destinations.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <vector>

namespace tolvrek {

namespace {

using OH = QPDFObjectHandle;

// Turns the page entry of a destination into a 1-based page number. An integer is taken as a
// 0-based page number, so 0 gives 1. A page dictionary is matched by object ID against the page
// list. Anything else, or a page that is not in the document, gives 0.
int PageIndexOf(QPDF& q, OH page) {
    if (page.isInteger()) return page.getIntValueAsInt() + 1;  // a page number (remote style)
    if (!page.isDictionary()) return 0;
    const auto pages = Pages(q);
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].getObjectHandle().getObjGen() == page.getObjGen())
            return static_cast<int>(i) + 1;
    return 0;
}

// The destination array of an outline item (direct, through a GoTo action, or by name).
OH DestOf(QPDF& q, OH item) {
    OH dest = item.getKey("/Dest");
    if (dest.isNull()) {
        OH action = item.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
    }
    // A name or string is a named destination and is looked up through qpdf's outline helper. The
    // result may be a dictionary whose /D entry holds the array; the next line unwraps it.
    if (dest.isName() || dest.isString())
        dest = QPDFOutlineDocumentHelper(q).resolveNamedDest(dest);
    if (dest.isDictionary()) dest = dest.getKey("/D");
    // Anything still not an array, such as a name that did not resolve, becomes null, so callers
    // only have to test isArray.
    return dest.isArray() ? dest : OH::newNull();
}

// Outline IDs are 1-based positions in doc->outlines. An indirect item already in the list keeps
// its ID; any other dictionary is appended and gets the next number. A non-dictionary, which is
// the end of a /First or /Next chain, gives 0.
int OutlineId(std::vector<OH>& list, OH item) {
    if (!item.isDictionary()) return 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].getObjGen() == item.getObjGen() && item.isIndirect())
            return static_cast<int>(i) + 1;
    list.push_back(item);
    return static_cast<int>(list.size());
}

}  // namespace

// Child and sibling lookups accept only IDs already in doc->outlines, so on a freshly loaded
// document the walk has to start here.
int PdfKit::GetFirstOutline() try {
    Document* doc = Selected();
    if (!doc) return 0;
    OH root = doc->qpdf->getRoot().getKey("/Outlines");
    return root.isDictionary() ? OutlineId(doc->outlines, root.getKey("/First")) : 0;
} catch (...) {
    return Broken(0);
}

int PdfKit::GetFirstChildOutline(int outline_id) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size())) return 0;
    return OutlineId(doc->outlines, doc->outlines[outline_id - 1].getKey("/First"));
} catch (...) {
    return Broken(0);
}

int PdfKit::GetNextOutline(int outline_id) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size())) return 0;
    return OutlineId(doc->outlines, doc->outlines[outline_id - 1].getKey("/Next"));
} catch (...) {
    return Broken(0);
}

// The whole tree is walked through the public walkers, so every item visited also receives an ID
// in doc->outlines as a side effect.
int PdfKit::GetOutlineCount() try {
    int count = 0;
    std::vector<int> stack;
    for (int id = GetFirstOutline(); id; id = GetNextOutline(id))
        stack.push_back(id);
    // Depth-first over children; a visited limit guards against cycles.
    while (!stack.empty() && count < 100000) {
        // Items are counted as they are popped, and the loop stops once the count reaches 100000.
        const int id = stack.back();
        stack.pop_back();
        ++count;
        // Children are pushed in sibling order and popped in reverse. The order does not matter
        // for the count, and the stack is capped at 100000 entries.
        for (int c = GetFirstChildOutline(id); c && stack.size() < 100000; c = GetNextOutline(c))
            stack.push_back(c);
    }
    return count;
} catch (...) {
    return Broken(0);
}

String PdfKit::OutlineTitle(int outline_id) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size())) return {};
    OH title = doc->outlines[outline_id - 1].getKey("/Title");
    return title.isString() ? Utf8ToUtf16(title.getUTF8Value()) : String();
} catch (...) {
    return Broken(String());
}

// The inner catch turns a failure while resolving the destination, such as a damaged name lookup,
// into page 0 without setting last_error_.
int PdfKit::GetOutlinePage(int outline_id) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size())) return 0;
    try {
        OH dest = DestOf(*doc->qpdf, doc->outlines[outline_id - 1]);
        return dest.isArray() && dest.getArrayNItems() > 0
                   ? PageIndexOf(*doc->qpdf, dest.getArrayItem(0))
                   : 0;
    } catch (const std::exception&) {
        return 0;
    }
} catch (...) {
    return Broken(0);
}

// Returns 0 for any destination that is not /XYZ, for example [page /Fit]. For /XYZ, out is reset
// first, then left and top are converted from points to the kit's units. An entry that is missing
// or not a number is reported as null.
int PdfKit::GetOutlineDestinationXYZ(int outline_id, OutlineXYZ& out) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size())) return 0;
    OH dest = DestOf(*doc->qpdf, doc->outlines[outline_id - 1]);
    if (!dest.isArray() || dest.getArrayNItems() < 2 ||
        !dest.getArrayItem(1).isNameAndEquals("/XYZ"))
        return 0;
    out = OutlineXYZ{};
    out.page = PageIndexOf(*doc->qpdf, dest.getArrayItem(0));
    auto item = [&](int i) {
        return i < dest.getArrayNItems() ? dest.getArrayItem(i) : OH::newNull();
    };
    OH left = item(2), top = item(3), zoom = item(4);
    out.left_is_null = !left.isNumber();
    out.top_is_null = !top.isNumber();
    // A zoom of 0 is reported the same way as a missing zoom.
    out.zoom_is_null = !zoom.isNumber() || zoom.getNumericValue() == 0;
    if (!out.left_is_null) out.left = ToUnits(left.getNumericValue());
    if (!out.top_is_null) out.top = ToUnits(top.getNumericValue());
    if (!out.zoom_is_null) out.zoom = zoom.getNumericValue();
    return 1;
} catch (...) {
    return Broken(0);
}

// parent_id 0 adds a top-level item and creates /Outlines if the catalog has none. The new item
// becomes the parent's last child. Its destination is [page /XYZ null top null], where top is
// dest_position converted to PDF y.
int PdfKit::NewOutline(int parent_id, StringView title, int dest_page, double dest_position) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    auto pages = Pages(*doc->qpdf);
    if (dest_page < 1 || dest_page > static_cast<int>(pages.size()))
        return Fail(kPdfErrInvalidPage);
    if (parent_id < 0 || parent_id > static_cast<int>(doc->outlines.size()))
        return Fail(kPdfErrInvalidArgument);
    QPDF& q = *doc->qpdf;
    OH parent;
    if (parent_id == 0) {
        parent = q.getRoot().getKey("/Outlines");
        if (!parent.isDictionary()) {
            parent = q.makeIndirectObject(OH::parse("<< /Type /Outlines /Count 0 >>"));
            q.getRoot().replaceKey("/Outlines", parent);
        }
    } else {
        parent = doc->outlines[parent_id - 1];
    }
    OH item = q.makeIndirectObject(OH::newDictionary());
    item.replaceKey("/Title", OH::newUnicodeString(Utf16ToUtf8(title)));
    item.replaceKey("/Parent", parent);
    // The position is a kit y on the first page's coordinates; it becomes the top.
    const int saved = selected_page_;
    selected_page_ = dest_page;
    const double top = ToPdfY(dest_position);
    selected_page_ = saved;
    OH dest = OH::newArray();
    dest.appendItem(pages[dest_page - 1].getObjectHandle());
    dest.appendItem(OH::newName("/XYZ"));
    dest.appendItem(OH::newNull());
    dest.appendItem(OH::newReal(top, 2));
    dest.appendItem(OH::newNull());
    item.replaceKey("/Dest", dest);
    OH last = parent.getKey("/Last");
    // If the parent already has a last child, that child links forward to the new item and the new
    // item links back to it. Otherwise the new item also becomes the first child.
    if (last.isDictionary()) {
        last.replaceKey("/Next", item);
        item.replaceKey("/Prev", last);
    } else {
        parent.replaceKey("/First", item);
    }
    parent.replaceKey("/Last", item);
    // Count the open descendants up the chain, as readers expect.
    for (OH p = parent; p.isDictionary();) {
        OH count = p.getKey("/Count");
        const int c = count.isInteger() ? count.getIntValueAsInt() : 0;
        // Worked example: a parent /Count of 2 becomes 3 and the walk moves up to its parent. A
        // /Count of -2 (closed) becomes -3 and the walk stops. A missing count is read as 0 and
        // becomes 1. The root /Outlines has no /Parent, which ends the loop.
        p.replaceKey("/Count", OH::newInteger(c < 0 ? c - 1 : c + 1));
        if (c < 0) break;  // closed item: its ancestors do not see the new one
        p = p.getKey("/Parent");
    }
    doc->written.reset();
    // The new item is indirect and not yet listed, so it is appended and receives the next ID.
    return OutlineId(doc->outlines, item);
} catch (...) {
    return Broken(0);
}

// Replaces the item's destination with an explicit /XYZ array. Any /A action is removed so that
// DestOf reads the new /Dest. Left and top are converted from kit units to points, written with 2
// decimals; zoom is written with 4.
int PdfKit::SetOutlineDestinationXYZ(int outline_id, const OutlineXYZ& xyz) try {
    Document* doc = Selected();
    if (!doc || outline_id < 1 || outline_id > static_cast<int>(doc->outlines.size()))
        return Fail(kPdfErrInvalidArgument);
    auto pages = Pages(*doc->qpdf);
    if (xyz.page < 1 || xyz.page > static_cast<int>(pages.size())) return Fail(kPdfErrInvalidPage);
    OH dest = OH::newArray();
    dest.appendItem(pages[xyz.page - 1].getObjectHandle());
    dest.appendItem(OH::newName("/XYZ"));
    dest.appendItem(xyz.left_is_null ? OH::newNull() : OH::newReal(ToPoints(xyz.left), 2));
    dest.appendItem(xyz.top_is_null ? OH::newNull() : OH::newReal(ToPoints(xyz.top), 2));
    dest.appendItem(xyz.zoom_is_null ? OH::newNull() : OH::newReal(xyz.zoom, 4));
    OH item = doc->outlines[outline_id - 1];
    item.removeKey("/A");
    item.replaceKey("/Dest", dest);
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

}  // namespace tolvrek
