// The PDF kit's open on arbitrary bytes, then what callers read first: pages,
// boxes, outlines and form fields. Only the kit's error codes may come out.
#include <cstddef>
#include <cstdint>

#include "platform/pdfkit/pdf_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvrek::PdfKit kit;
    if (kit.LoadFromStream(tolvrek::Bytes(data, data + size), u"") != 1) return 0;
    const int pages = kit.PageCount();
    for (int p = 1; p <= pages && p <= 3; ++p) {
        kit.SelectPage(p);
        kit.GetPageBox(tolvrek::kBoxCrop, tolvrek::kDimWidth);
        kit.PageRotation();
    }
    int seen = 0;
    for (int id = kit.GetFirstOutline(); id && seen < 50; id = kit.GetNextOutline(id), ++seen) {
        kit.OutlineTitle(id);
        kit.GetOutlinePage(id);
        kit.GetFirstChildOutline(id);
    }
    for (int f = 1; f <= kit.FormFieldCount() && f <= 5; ++f)
        kit.GetFormFieldValue(f);
    tolvrek::Bytes saved;
    kit.SaveToStream(saved);
    return 0;
}
