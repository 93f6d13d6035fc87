// Document information: version, info dictionary entries and the PDF/A mode.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <algorithm>
#include <iterator>

namespace tolvrek {
namespace {

using OH = QPDFObjectHandle;

// Maps an info key constant to its entry name in the info dictionary. kInfoVersion and any unknown
// value give nullptr, which GetInformation answers with an empty string and SetInformation with an
// invalid-argument failure.
const char* InfoKey(int key) {
    switch (key) {
        case kInfoAuthor:
            return "/Author";
        case kInfoTitle:
            return "/Title";
        case kInfoSubject:
            return "/Subject";
        case kInfoKeywords:
            return "/Keywords";
        case kInfoCreator:
            return "/Creator";
        case kInfoProducer:
            return "/Producer";
        case kInfoCreationDate:
            return "/CreationDate";
        case kInfoModDate:
            return "/ModDate";
    }
    return nullptr;
}

}  // namespace

// A version forced through SetInformation wins over the one qpdf read from the file. Any other key
// is looked up in the trailer's /Info dictionary, and an empty string comes back when that
// dictionary is missing, the key is unknown, or the value is not a string.
String PdfKit::GetInformation(int key) const try {
    Document* doc = Selected();
    if (!doc) return {};
    if (key == kInfoVersion)
        return Utf8ToUtf16(doc->version.empty() ? doc->qpdf->getPDFVersion() : doc->version);
    const char* name = InfoKey(key);
    if (!name) return {};
    OH info = doc->qpdf->getTrailer().getKey("/Info");
    if (!info.isDictionary()) return {};
    OH value = info.getKey(name);
    return value.isString() ? Utf8ToUtf16(value.getUTF8Value()) : String();
} catch (...) {
    // Broken sets last_error_ from the caught exception, rethrows EAbort, and otherwise hands back
    // the empty fallback.
    return Broken(String());
}

int PdfKit::SetInformation(int key, StringView value) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    if (key == kInfoVersion) {
        // Only "1." followed by one or more digits is accepted. For example, "1.7" and "1.10"
        // pass, while "2.0", "1." and "1.7a" fail.
        const std::string v = Utf16ToUtf8(value);
        if (v.size() < 3 || v[0] != '1' || v[1] != '.' ||
            v.find_first_not_of("0123456789", 2) != std::string::npos)
            return Fail(kPdfErrInvalidArgument);
        // The version is only stored here and is passed to WritePdf on the next write. Dropping
        // the cached write makes the next render use it.
        doc->version = v;
        doc->written.reset();
        return 1;
    }
    const char* name = InfoKey(key);
    if (!name) return Fail(kPdfErrInvalidArgument);
    OH trailer = doc->qpdf->getTrailer();
    OH info = trailer.getKey("/Info");
    // A file without an info dictionary gets a new indirect one in the trailer, so the first value
    // set creates it.
    if (!info.isDictionary()) {
        info = doc->qpdf->makeIndirectObject(OH::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey(name, OH::newUnicodeString(Utf16ToUtf8(value)));
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::SetPDFAMode(int mode) {
    // These are the only accepted mode numbers. Any other value is rejected, and pdfa_mode_ keeps
    // its previous value.
    static const int modes[] = {2, 201, 202, 301, 302, 303};
    if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
        return Fail(kPdfErrInvalidArgument);
    pdfa_mode_ = mode;
    return 1;
}

}  // namespace tolvrek
