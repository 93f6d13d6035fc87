/*
 * Prepares a document opened with qpdf for PDF/A-3 archiving. MakeArchival first checks that every
 * font carries its program. It then removes the actions listed below, makes annotations print,
 * adds an sRGB output intent, rewrites the Info dictionary with a matching XMP packet, and sets or
 * removes the catalog's /AF list. MarkAssociatedFile readies each embedded file's specification
 * for that list, and SetArchivalWriting sets up the writer that saves the result. The sRGB profile
 * is read from disk once per process and shared by every document.
 */
#include "component/pdf_archive.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

using Object = QPDFObjectHandle;

// Where Debian's packages put an sRGB profile: icc-profiles-free, then colord-data.
constexpr const char* kSrgbProfilePaths[] = {
    "/usr/share/color/icc/sRGB.icc",
    "/usr/share/color/icc/colord/sRGB.icc",
};

// XML 1.0 admits no control characters but tab, CR and LF; the Info dictionary gets the
// same text so that the two agree.
std::string MetadataText(const std::string& text) {
    // Each byte under 0x20 (tab, CR and LF among them) and DEL becomes a space. Bytes from 0x80 up
    // pass unchanged, so UTF-8 text stays whole: a subject holding a tab comes out with a space
    // there.
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    return out;
}

std::string InfoText(Object info, const char* key) {
    // Any value that is not a string, including a missing key, gives empty text.
    Object value = info.getKey(key);
    return value.isString() ? value.getUTF8Value() : std::string();
}

std::string XmpPacket(const std::string& title, const std::string& author,
                      const std::string& producer, const std::string& creator_tool,
                      const std::optional<MailTime>& created, const MailTime& modified) {
    // The four texts must already have passed MetadataText; they are escaped with EscapeHtml here
    // and left out when empty. ModifyDate and MetadataDate both take modified, and CreateDate
    // appears only when created is set, matching the Info dictionary MakeArchival writes.
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\"\n"
        " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "<pdfaid:part>3</pdfaid:part>\n"
        "<pdfaid:conformance>B</pdfaid:conformance>\n"
        "<dc:format>application/pdf</dc:format>\n";
    if (!title.empty())
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + EscapeHtml(title) +
             "</rdf:li></rdf:Alt></dc:title>\n";
    if (!author.empty())
        x += "<dc:creator><rdf:Seq><rdf:li>" + EscapeHtml(author) +
             "</rdf:li></rdf:Seq></dc:creator>\n";
    if (created) x += "<xmp:CreateDate>" + XmpDate(*created) + "</xmp:CreateDate>\n";
    x += "<xmp:ModifyDate>" + XmpDate(modified) + "</xmp:ModifyDate>\n";
    x += "<xmp:MetadataDate>" + XmpDate(modified) + "</xmp:MetadataDate>\n";
    if (!creator_tool.empty())
        x += "<xmp:CreatorTool>" + EscapeHtml(creator_tool) + "</xmp:CreatorTool>\n";
    if (!producer.empty()) x += "<pdf:Producer>" + EscapeHtml(producer) + "</pdf:Producer>\n";
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
    // Room for an editor to change the packet in place, as XMP asks.
    x += std::string(20, ' ') + "\n<?xpacket end=\"w\"?>";
    return x;
}

bool IsAction(Object action, const char* kind) {
    // False for anything that is not a dictionary, so a missing /A or /OpenAction is never removed
    // by this test.
    return action.isDictionary() && action.getKey("/S").isNameAndEquals(kind);
}

// Scripts and launches go; the rest of an action stays.
bool IsForbiddenAction(Object action) {
    // Only the twelve kinds named here go; a URI or GoTo action, for instance, is kept.
    return IsAction(action, "/JavaScript") || IsAction(action, "/Launch") ||
           IsAction(action, "/GoToR") || IsAction(action, "/ImportData") ||
           IsAction(action, "/ResetForm") || IsAction(action, "/Sound") ||
           IsAction(action, "/Movie") || IsAction(action, "/Rendition") ||
           IsAction(action, "/SetOCGState") || IsAction(action, "/GoTo3DView") ||
           IsAction(action, "/Trans") || IsAction(action, "/Hide");
}

std::string FontName(Object font) {
    Object name = font.getKey("/BaseFont");
    // The name's leading slash is dropped, and a font without a /BaseFont name is reported as
    // (unnamed).
    return name.isName() ? name.getName().substr(1) : std::string("(unnamed)");
}

bool DescriptorHasFile(Object font) {
    // Any one of the three font-file streams counts, and a missing descriptor counts as no file.
    Object descriptor = font.getKey("/FontDescriptor");
    return descriptor.isDictionary() &&
           (descriptor.getKey("/FontFile").isStream() ||
            descriptor.getKey("/FontFile2").isStream() ||
            descriptor.getKey("/FontFile3").isStream());
}

void RequireEmbeddedFonts(QPDF& pdf) {
    // Every object in the file is checked, including fonts no page uses. A Helvetica font without
    // a descriptor fails with the message that the font Helvetica is not embedded.
    for (Object object : pdf.getAllObjects()) {
        if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font")) continue;
        Object subtype = object.getKey("/Subtype");
        // Type 3 glyphs are content streams inside the document; a composite font's
        // program sits in its descendant, which is checked on its own.
        if (subtype.isNameAndEquals("/Type3") || subtype.isNameAndEquals("/Type0")) continue;
        if (!DescriptorHasFile(object))
            throw std::runtime_error("the font " + FontName(object) + " is not embedded");
    }
}

void CleanActions(QPDF& pdf) {
    // Document-level additional actions always go. /OpenAction goes only when it is a forbidden
    // kind, so a plain opening destination stays. The named JavaScript tree goes too.
    Object root = pdf.getRoot();
    root.removeKey("/AA");
    if (IsForbiddenAction(root.getKey("/OpenAction"))) root.removeKey("/OpenAction");
    if (root.getKey("/Names").isDictionary()) root.getKey("/Names").removeKey("/JavaScript");
    // Every dictionary is checked for /A, so link annotations and outline items alike lose
    // forbidden actions. A page's /AA goes whole.
    for (Object object : pdf.getAllObjects()) {
        if (!object.isDictionary()) continue;
        if (object.getKey("/Type").isNameAndEquals("/Page")) object.removeKey("/AA");
        if (IsForbiddenAction(object.getKey("/A"))) object.removeKey("/A");
    }
    // Images may not ask the viewer to smooth them.
    for (Object object : pdf.getAllObjects())
        if (object.isStream() && object.getDict().getKey("/Interpolate").isBool())
            object.getDict().removeKey("/Interpolate");
}

// Every annotation prints, and none hides.
void MakeAnnotationsPrint(QPDF& pdf) {
    // Only annotations reached through a page's /Annots array are changed, and each also loses its
    // /AA.
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        Object annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            Object annot = annots.getArrayItem(i);
            if (!annot.isDictionary()) continue;
            annot.removeKey("/AA");
            // A missing /F counts as 0. With /F 2 (Hidden), the result is 2 | 4 = 6, then 6 with
            // bits 1, 2 and 32 cleared, which is 4.
            long long flags = annot.getKey("/F").isInteger() ? annot.getKey("/F").getIntValue() : 0;
            flags |= 4;                    // Print
            flags &= ~(1LL | 2LL | 32LL);  // Invisible, Hidden, NoView
            annot.replaceKey("/F", Object::newInteger(flags));
        }
    }
}

void AddOutputIntent(QPDF& pdf) {
    // Throws before touching the document when no profile was found.
    const std::string& profile = SrgbProfile();
    if (profile.empty())
        throw std::runtime_error(
            "no sRGB colour profile was found (install icc-profiles-free or colord-data)");
    // The profile becomes a stream with /N 3, one component each for red, green and blue. The
    // intent is made indirect and becomes the only entry of /OutputIntents, replacing any that
    // were there.
    Object stream = Object::newStream(&pdf, profile);
    stream.getDict().replaceKey("/N", Object::newInteger(3));
    Object intent = Object::newDictionary();
    intent.replaceKey("/Type", Object::newName("/OutputIntent"));
    intent.replaceKey("/S", Object::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", Object::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", Object::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/RegistryName", Object::newString("http://www.color.org"));
    intent.replaceKey("/DestOutputProfile", stream);
    pdf.getRoot().replaceKey("/OutputIntents",
                             Object::newArray(std::vector<Object>{pdf.makeIndirectObject(intent)}));
}

}  // namespace

const std::string& SrgbProfile() {
    // Read on the first call only, and empty when neither path gives a profile. A missing file
    // reads as empty and the next path is tried; a file of 128 bytes or fewer is rejected before
    // its signature is checked.
    static const std::string profile = [] {
        for (const char* path : kSrgbProfilePaths) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An ICC profile carries its signature "acsp" at byte 36.
            if (bytes.size() > 128 && bytes.compare(36, 4, "acsp") == 0) return bytes;
        }
        return std::string();
    }();
    return profile;
}

void MarkAssociatedFile(QPDFObjectHandle filespec, FileRelationship relationship,
                        std::size_t size, const MailTime& modified) {
    // Files that are not the source are marked /Data and get a generic description.
    filespec.replaceKey("/AFRelationship", Object::newName(relationship == FileRelationship::kSource
                                                               ? "/Source"
                                                               : "/Data"));
    filespec.replaceKey("/Desc", Object::newUnicodeString(relationship == FileRelationship::kSource
                                                              ? "The original message"
                                                              : "An attachment of the message"));
    Object stream = filespec.getKey("/EF").getKey("/F");
    // Without an embedded stream under /EF /F, only the relationship and description are set.
    if (!stream.isStream()) return;
    Object dict = stream.getDict();
    // An existing /Subtype name is kept; only a missing or non-name one becomes the generic
    // octet-stream type. /Params is made when absent, and its /Size and /ModDate are always
    // replaced.
    if (!dict.getKey("/Subtype").isName())
        dict.replaceKey("/Subtype", Object::newName("/application/octet-stream"));
    Object params = dict.getKey("/Params");
    if (!params.isDictionary()) {
        params = Object::newDictionary();
        dict.replaceKey("/Params", params);
    }
    params.replaceKey("/Size", Object::newInteger(static_cast<long long>(size)));
    params.replaceKey("/ModDate", Object::newString(PdfDate(modified)));
}

void MakeArchival(QPDF& pdf, const ArchiveFacts& facts,
                  const std::vector<QPDFObjectHandle>& associated) {
    // The font check comes first and throws before any step below alters the document, so a
    // refused file is left as it came.
    RequireEmbeddedFonts(pdf);
    CleanActions(pdf);
    MakeAnnotationsPrint(pdf);
    AddOutputIntent(pdf);

    Object trailer = pdf.getTrailer();
    // An indirect Info dictionary is made when the trailer has none, so the keys below always have
    // somewhere to go.
    if (!trailer.getKey("/Info").isDictionary())
        trailer.replaceKey("/Info", pdf.makeIndirectObject(Object::newDictionary()));
    Object info = trailer.getKey("/Info");
    const std::string title = MetadataText(facts.title);
    const std::string author = MetadataText(facts.author);
    // What the Info dictionary says the XMP packet must say too; keys without a
    // counterpart written below go.
    for (const char* key : {"/Subject", "/Keywords", "/Trapped"})
        info.removeKey(key);
    if (title.empty())
        info.removeKey("/Title");
    else
        info.replaceKey("/Title", Object::newUnicodeString(title));
    if (author.empty())
        info.removeKey("/Author");
    else
        info.replaceKey("/Author", Object::newUnicodeString(author));
    if (facts.created)
        info.replaceKey("/CreationDate", Object::newString(PdfDate(*facts.created)));
    else
        info.removeKey("/CreationDate");
    info.replaceKey("/ModDate", Object::newString(PdfDate(facts.modified)));
    // Producer and Creator are kept from the existing Info but rewritten as cleaned Unicode
    // strings, and the same cleaned text goes into the XMP packet.
    const std::string producer = MetadataText(InfoText(info, "/Producer"));
    const std::string creator_tool = MetadataText(InfoText(info, "/Creator"));
    if (!producer.empty()) info.replaceKey("/Producer", Object::newUnicodeString(producer));
    if (!creator_tool.empty()) info.replaceKey("/Creator", Object::newUnicodeString(creator_tool));

    // The packet becomes a new /Metadata stream, replacing any the catalog had.
    Object metadata = Object::newStream(
        &pdf, XmpPacket(title, author, producer, creator_tool, facts.created, facts.modified));
    metadata.getDict().replaceKey("/Type", Object::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", Object::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", metadata);

    // An empty list removes /AF, so a list the document already had is not left behind.
    if (!associated.empty()) pdf.getRoot().replaceKey("/AF", Object::newArray(associated));
    else pdf.getRoot().removeKey("/AF");
}

void SetArchivalWriting(QPDFWriter& writer) {
    // Encryption is dropped, so the written file is unencrypted, and the version is raised to at
    // least 1.7.
    writer.setMinimumPDFVersion("1.7");
    writer.setPreserveEncryption(false);
    // A stream in a filter the standard does not allow (LZW, from a copied page) is
    // decoded and written again with Flate; Flate streams pass through untouched, and
    // the metadata stream is never compressed.
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_generalized);
}

}  // namespace tolvrek::component
