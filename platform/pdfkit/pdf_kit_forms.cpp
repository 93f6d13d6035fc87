// Raw access to the selected document and page, and its form fields.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace tolvrek {

// A document must be selected, since doc is dereferenced unchecked. Pending drawings are flushed
// first, so the caller sees them as page content.
QPDF& PdfKit::SelectedQPDF() {
    Document* doc = Selected();
    Flush(*doc);
    doc->written.reset();  // the caller may change anything
    return *doc->qpdf;
}

QPDFObjectHandle PdfKit::SelectedPageObject() try {
    QPDF& q = SelectedQPDF();
    auto pages = Pages(q);
    // selected_page_ is 1-based.
    return pages[selected_page_ - 1].getObjectHandle();
} catch (...) {
    return Broken(QPDFObjectHandle::newNull());
}

namespace {

using OH = QPDFObjectHandle;

// qpdf 11.3 attaches a one-shot token filter to regenerated appearance streams:
// only the first writer would see the new text. Taking the data out and putting
// it back makes it plain stream data that every writer writes.
void MaterialiseAppearances(QPDF& q) {
    // Visits every widget annotation on every page, but only its /N (normal) appearance stream.
    QPDFAcroFormDocumentHelper forms(q);
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
        for (auto& widget : forms.getWidgetAnnotationsForPage(page)) {
            OH ap = widget.getAppearanceStream("/N");
            if (!ap.isStream()) continue;
            // The data is fully decoded and stored with null filter and decode parameters, so the
            // stream holds plain data from then on.
            auto data = ap.getStreamData(qpdf_dl_all);
            ap.replaceStreamData(
                std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                OH::newNull(), OH::newNull());
        }
}

}  // namespace

int PdfKit::ReloadFormFields() try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    try {
        QPDFAcroFormDocumentHelper forms(*doc->qpdf);
        // Regeneration only happens when the form asks for new appearances.
        forms.generateAppearancesIfNeeded();
        MaterialiseAppearances(*doc->qpdf);
    } catch (const std::exception&) {
        // Any std::exception from qpdf here is reported as a damaged document.
        return Fail(kPdfErrDamaged);
    }
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::FormFieldCount() try {
    Document* doc = Selected();
    if (!doc) return 0;
    try {
        // A missing document and an unreadable form both give 0, the same as a form without
        // fields.
        return static_cast<int>(QPDFAcroFormDocumentHelper(*doc->qpdf).getFormFields().size());
    } catch (const std::exception&) {
        return 0;
    }
} catch (...) {
    return Broken(0);
}

String PdfKit::GetFormFieldTitle(int index) try {
    Document* doc = Selected();
    if (!doc) return {};
    // The field list is read again on every call, and indexes are 1-based.
    auto fields = QPDFAcroFormDocumentHelper(*doc->qpdf).getFormFields();
    if (index < 1 || index > static_cast<int>(fields.size())) return {};
    // The fully qualified name is the field's name joined with its ancestors' names.
    return Utf8ToUtf16(fields[index - 1].getFullyQualifiedName());
} catch (...) {
    return Broken(String());
}

String PdfKit::GetFormFieldValue(int index) try {
    Document* doc = Selected();
    if (!doc) return {};
    auto fields = QPDFAcroFormDocumentHelper(*doc->qpdf).getFormFields();
    if (index < 1 || index > static_cast<int>(fields.size())) return {};
    return Utf8ToUtf16(fields[index - 1].getValueAsString());
} catch (...) {
    return Broken(String());
}

int PdfKit::SetFormFieldValue(int index, StringView value) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    try {
        QPDFAcroFormDocumentHelper forms(*doc->qpdf);
        auto fields = forms.getFormFields();
        if (index < 1 || index > static_cast<int>(fields.size()))
            return Fail(kPdfErrInvalidArgument);
        // Passing true flags the form as needing appearances, so the next line rebuilds the
        // appearance for the new value.
        fields[index - 1].setV(Utf16ToUtf8(value), true);
        forms.generateAppearancesIfNeeded();
        MaterialiseAppearances(*doc->qpdf);
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

}  // namespace tolvrek
