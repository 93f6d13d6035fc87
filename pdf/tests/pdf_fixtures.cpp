/*
 * Builds small PDF files in memory with QPDF for the tests. Each FixturePage becomes a page with
 * its size, content stream and annotations, all sharing one Helvetica font, and any widget among
 * the annotations is also listed as a form field. ColourPage and TextFieldWidget supply ready-made
 * page content and a text field.
 */
#include "pdf/tests/pdf_fixtures.h"

#include "platform/pdfkit/qpdf_headers.h"

#include <qpdf/QPDFWriter.hh>

#include <fstream>

namespace tolvrek::testing {

std::string MakePdf(const std::vector<FixturePage>& pages) {
    QPDF q;
    q.emptyPDF();
    // One indirect font object serves as /F1 on every page and as /Helv in the form's resources.
    QPDFObjectHandle font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    for (const FixturePage& p : pages) {
        QPDFObjectHandle page = q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(p.width) +
                                    " " + std::to_string(p.height) + "] >>"));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, p.content));
        if (!p.annots.empty()) {
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            for (const std::string& text : p.annots) {
                // Each annotation is its own indirect object pointing back to its page with /P. A
                // widget is appended to /Fields as that same object, so it serves as both widget
                // and field.
                QPDFObjectHandle annot = q.makeIndirectObject(QPDFObjectHandle::parse(text));
                annot.replaceKey("/P", page);
                annots.appendItem(annot);
                if (annot.getKey("/Subtype").isNameAndEquals("/Widget")) fields.appendItem(annot);
            }
            page.replaceKey("/Annots", annots);
        }
        // false appends the page at the end, keeping the vector's order.
        q.addPage(page, false);
    }
    if (fields.getArrayNItems() > 0) {
        // The form is added only when a widget exists; /NeedAppearances asks for appearances to be
        // built, and /DR resolves /Helv in the widgets' /DA.
        QPDFObjectHandle form =
            QPDFObjectHandle::parse("<< /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>");
        QPDFObjectHandle dr_fonts = QPDFObjectHandle::newDictionary();
        dr_fonts.replaceKey("/Helv", font);
        QPDFObjectHandle dr = QPDFObjectHandle::newDictionary();
        dr.replaceKey("/Font", dr_fonts);
        form.replaceKey("/DR", dr);
        form.replaceKey("/Fields", fields);
        q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(form));
    }
    QPDFWriter w(q);
    w.setOutputMemory();
    // A fixed /ID makes equal input give equal bytes.
    w.setStaticID(true);
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void WritePdf(const std::string& path, const std::vector<FixturePage>& pages) {
    std::ofstream(path, std::ios::binary) << MakePdf(pages);
}

FixturePage ColourPage() {
    FixturePage page;
    page.content =
        "1 0 0 rg 72 600 144 144 re f "
        "0 0 1 rg 300 300 200 100 re f "
        "0 g BT /F1 28 Tf 72 200 Td (Tolvrek renders) Tj ET";
    return page;
}

std::string TextFieldWidget() {
    return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Hello) /F 4 "
           "/Rect [100 500 400 540] /DA (/Helv 24 Tf 0 g) /MK << /BC [0 0 0] >> >>";
}

}  // namespace tolvrek::testing
