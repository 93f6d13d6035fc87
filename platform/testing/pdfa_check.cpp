/*
 * Checks a PDF file against a set of PDF/A-3b rules using qpdf and reports each breach as a line
 * "rule: description". CheckPdfA opens the file and runs a Checker, whose Run calls the checks in
 * a fixed order and returns the collected list; an empty list means no rule failed. CheckObjects
 * walks every object and gathers file specifications into filespecs_, which CheckFiles examines
 * afterwards, so CheckFiles must run after it. The XMP metadata is read by plain string search,
 * not by an XML parser.
 */
#include "platform/testing/pdfa_check.h"

#include "platform/pdfkit/qpdf_headers.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <set>

namespace tolvrek::testing {
namespace {

using Object = QPDFObjectHandle;

// Decodes the five predefined XML entities: "a &lt;b&gt;" becomes "a <b>". Any other entity,
// numeric ones included, is kept as written, and an '&' with no later ';' copies the rest of the
// text unchanged.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        if (end == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else
            out += "&" + entity + ";";
        // Jumps to the ';'; the loop's ++i then moves on to the character after it.
        i = end;
    }
    return out;
}

// The value of an XMP property written as an element (<p>v</p>, or the first rdf:li
// inside it) or as an attribute (p="v"); nullptr-like empty optional as "".
bool XmpValue(const std::string& xmp, const std::string& property, std::string& value) {
    // The attribute form is looked for first, so when a property appears both ways the attribute
    // wins.
    const std::string attribute = property + "=\"";
    if (size_t at = xmp.find(attribute); at != std::string::npos) {
        const size_t begin = at + attribute.size();
        value = Unescaped(xmp.substr(begin, xmp.find('"', begin) - begin));
        return true;
    }
    const size_t open = xmp.find("<" + property);
    if (open == std::string::npos) return false;
    const size_t close = xmp.find("</" + property + ">", open);
    if (close == std::string::npos) return false;
    std::string inner = xmp.substr(open, close - open);
    // Drops the opening tag up to its first '>', leaving the element's content.
    inner = inner.substr(inner.find('>') + 1);
    // For an rdf:Alt, Seq or Bag only the first item counts: <dc:title><rdf:Alt><rdf:li
    // xml:lang="x-default">Report</rdf:li></rdf:Alt></dc:title> yields "Report".
    if (size_t li = inner.find("<rdf:li"); li != std::string::npos) {
        const size_t begin = inner.find('>', li) + 1;
        inner = inner.substr(begin, inner.find("</rdf:li>", begin) - begin);
    }
    value = Unescaped(inner);
    return true;
}

// Both date forms as "YYYYMMDDHHMMSS+HHMM", for comparing.
std::string DigitsOfDate(const std::string& date) {
    // Keeps digits, signs and Z, so the PDF form loses its "D:" prefix and the apostrophes in its
    // offset; the result serves only to compare the two forms for equality.
    std::string out;
    for (char c : date)
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'Z') out += c;
    // The XMP form has '-' between the parts of the day.
    if (out.size() > 10 && out[4] == '-' && out[7] == '-') out.erase(7, 1), out.erase(4, 1);
    return out;
}

// A non-string value reads as empty, which then differs from any non-empty XMP value.
std::string Utf8Of(Object value) {
    return value.isString() ? value.getUTF8Value() : std::string();
}

// /Filter may be one name or an array of names; both forms are searched.
bool HasFilter(Object stream, const char* name) {
    Object filter = stream.getDict().getKey("/Filter");
    if (filter.isNameAndEquals(name)) return true;
    if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems(); ++i)
            if (filter.getArrayItem(i).isNameAndEquals(name)) return true;
    return false;
}

class Checker {
  public:
    explicit Checker(QPDF& pdf) : pdf_(pdf) {}

    // Each failing check adds a line and the run goes on, so one pass reports every problem it
    // finds.
    std::vector<std::string> Run() {
        if (pdf_.isEncrypted()) Fail("encrypted", "the document is encrypted");
        Object id = pdf_.getTrailer().getKey("/ID");
        // Requires an /ID array of exactly two entries; only the first is checked to be a string.
        if (!id.isArray() || id.getArrayNItems() != 2 || !id.getArrayItem(0).isString())
            Fail("id", "the trailer has no /ID of two strings");
        CheckMetadata();
        CheckOutputIntent();
        CheckObjects();
        CheckAnnotations();
        CheckFiles();
        return problems_;
    }

  private:
    // rule is a short tag shared by several checks, such as "action"; what names the object or
    // value that failed.
    void Fail(const std::string& rule, const std::string& what) {
        problems_.push_back(rule + ": " + what);
    }

    void CheckMetadata() {
        Object metadata = pdf_.getRoot().getKey("/Metadata");
        if (!metadata.isStream()) {
            Fail("metadata", "the catalog has no /Metadata stream");
            return;
        }
        Object dict = metadata.getDict();
        if (!dict.getKey("/Type").isNameAndEquals("/Metadata") ||
            !dict.getKey("/Subtype").isNameAndEquals("/XML"))
            Fail("metadata", "the metadata stream is not /Type /Metadata /Subtype /XML");
        if (dict.hasKey("/Filter")) Fail("metadata", "the metadata stream is filtered");
        auto data = metadata.getStreamData(qpdf_dl_generalized);
        const std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        std::string part, conformance;
        // When the property is missing, part stays empty and the message shows "".
        if (!XmpValue(xmp, "pdfaid:part", part) || part != "3")
            Fail("pdfaid", "pdfaid:part is \"" + part + "\", not 3");
        if (!XmpValue(xmp, "pdfaid:conformance", conformance) || conformance != "B")
            Fail("pdfaid", "pdfaid:conformance is \"" + conformance + "\", not B");

        Object info = pdf_.getTrailer().getKey("/Info");
        struct Pair {
            const char* rule;
            const char* info_key;
            const char* property;
            bool date;
        };
        // Each row links an Info key to its XMP property, and rule is the tag reported. The two
        // date rows compare through DigitsOfDate, the rest as exact UTF-8 text.
        const Pair pairs[] = {{"title", "/Title", "dc:title", false},
                              {"creator", "/Author", "dc:creator", false},
                              {"producer", "/Producer", "pdf:Producer", false},
                              {"createdate", "/CreationDate", "xmp:CreateDate", true},
                              {"createdate", "/ModDate", "xmp:ModifyDate", true},
                              {"producer", "/Creator", "xmp:CreatorTool", false}};
        for (const Pair& pair : pairs) {
            const bool in_info = info.isDictionary() && info.hasKey(pair.info_key);
            std::string xmp_value;
            const bool in_xmp = XmpValue(xmp, pair.property, xmp_value);
            // A pair absent from both places passes; present in only one it fails, even when the
            // value found is empty.
            if (!in_info && !in_xmp) continue;
            const std::string info_value = in_info ? Utf8Of(info.getKey(pair.info_key)) : "";
            const bool same = pair.date ? DigitsOfDate(info_value) == DigitsOfDate(xmp_value)
                                        : info_value == xmp_value;
            if (in_info != in_xmp || !same)
                Fail(pair.rule, std::string("Info ") + pair.info_key + " \"" + info_value +
                                    "\" and XMP " + pair.property + " \"" + xmp_value +
                                    "\" disagree");
        }
    }

    void CheckOutputIntent() {
        Object intents = pdf_.getRoot().getKey("/OutputIntents");
        bool found = false;
        // isArray() is tested in the loop condition, so a missing or non-array /OutputIntents runs
        // no iteration and reports only the missing intent.
        for (int i = 0; intents.isArray() && i < intents.getArrayNItems(); ++i) {
            Object intent = intents.getArrayItem(i);
            if (!intent.getKey("/S").isNameAndEquals("/GTS_PDFA1")) continue;
            // found is set before the profile is examined, so a bad profile gets its own message
            // rather than "no /GTS_PDFA1 output intent".
            found = true;
            Object profile = intent.getKey("/DestOutputProfile");
            if (!profile.isStream()) {
                Fail("outputintent", "the GTS_PDFA1 intent has no profile stream");
                continue;
            }
            auto data = profile.getStreamData(qpdf_dl_generalized);
            const std::string bytes(reinterpret_cast<const char*>(data->getBuffer()),
                                    data->getSize());
            // An ICC header is 128 bytes; bytes 36 to 39 hold the signature "acsp" and bytes 16 to
            // 19 the colour space, "RGB " with a trailing space.
            if (bytes.size() < 128 || bytes.compare(36, 4, "acsp") != 0 ||
                bytes.compare(16, 4, "RGB ") != 0)
                Fail("outputintent", "the profile is not an RGB ICC profile");
            // /N is the number of colour components, 3 for RGB.
            if (!profile.getDict().getKey("/N").isInteger() ||
                profile.getDict().getKey("/N").getIntValue() != 3)
                Fail("outputintent", "the profile's /N is not 3");
        }
        if (!found) Fail("outputintent", "no /GTS_PDFA1 output intent");
    }

    void CheckObjects() {
        Object names = pdf_.getRoot().getKey("/Names");
        if (names.isDictionary() && names.hasKey("/JavaScript"))
            Fail("action", "the catalog names JavaScript");
        // Walks every object qpdf finds in the file, not only those reachable from the pages.
        for (Object object : pdf_.getAllObjects()) {
            if (object.isStream()) {
                if (HasFilter(object, "/LZWDecode"))
                    Fail("lzw", "stream " + object.unparse() + " is LZW-compressed");
                if (object.getDict().hasKey("/F") || object.getDict().hasKey("/FFilter"))
                    Fail("external", "stream " + object.unparse() + " has its data in a file");
                Object subtype = object.getDict().getKey("/Subtype");
                if (subtype.isNameAndEquals("/PS") ||
                    object.getDict().getKey("/Subtype2").isNameAndEquals("/PS"))
                    Fail("external", "PostScript XObject " + object.unparse());
                // Streams get only the stream checks above; their dictionaries are not examined by
                // the dictionary checks below.
                continue;
            }
            if (!object.isDictionary()) continue;
            CheckAction(object.getKey("/A"), object);
            CheckAction(object.getKey("/OpenAction"), object);
            // /AA on annotations and widgets is not reported here; CheckAnnotations reports it for
            // annotations listed in a page's /Annots.
            if (object.hasKey("/AA") && !object.getKey("/Type").isNameAndEquals("/Annot") &&
                !object.getKey("/Subtype").isNameAndEquals("/Widget"))
                Fail("action", "additional actions (/AA) on " + object.unparse());
            if (object.hasKey("/JS")) Fail("action", "JavaScript in " + object.unparse());
            if (object.getKey("/Type").isNameAndEquals("/Font")) CheckFont(object);
            // Anything with /EF counts as a file specification even without /Type /Filespec, so
            // such embedded files are still examined in CheckFiles.
            if (object.getKey("/Type").isNameAndEquals("/Filespec") || object.hasKey("/EF"))
                filespecs_.push_back(object);
        }
    }

    void CheckAction(Object action, Object owner) {
        if (!action.isDictionary()) return;
        // An action dictionary without /S matches none of these kinds and passes.
        for (const char* kind :
             {"/JavaScript", "/Launch", "/GoToR", "/ImportData", "/Movie", "/Sound", "/ResetForm",
              "/Hide", "/SetOCGState", "/Rendition", "/Trans", "/GoTo3DView"})
            if (action.getKey("/S").isNameAndEquals(kind))
                Fail("action", std::string(kind).substr(1) + " action in " + owner.unparse());
    }

    void CheckFont(Object font) {
        Object subtype = font.getKey("/Subtype");
        // Type3 glyphs are drawn by content streams, and a Type0 font holds its glyphs in a
        // descendant font, which is checked separately when it is an object of its own.
        if (subtype.isNameAndEquals("/Type3") || subtype.isNameAndEquals("/Type0")) return;
        Object descriptor = font.getKey("/FontDescriptor");
        // FontFile, FontFile2 and FontFile3 hold Type 1, TrueType and compact or OpenType font
        // data; any one of them counts as embedded.
        const bool embedded =
            descriptor.isDictionary() && (descriptor.getKey("/FontFile").isStream() ||
                                          descriptor.getKey("/FontFile2").isStream() ||
                                          descriptor.getKey("/FontFile3").isStream());
        if (!embedded) {
            Object name = font.getKey("/BaseFont");
            Fail("font", (name.isName() ? name.getName() : font.unparse()) + " is not embedded");
        }
    }

    void CheckAnnotations() {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf_).getAllPages()) {
            Object annots = page.getObjectHandle().getKey("/Annots");
            for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
                Object annot = annots.getArrayItem(i);
                const long long flags =
                    annot.getKey("/F").isInteger() ? annot.getKey("/F").getIntValue() : 0;
                // Bit 4 is Print; 1, 2 and 32 are Invisible, Hidden and NoView. A missing /F reads
                // as 0 and fails; flags 4 pass, flags 6 fail because Hidden is set.
                if (!(flags & 4) || (flags & (1 | 2 | 32)))
                    Fail("annotation",
                         annot.unparse() + " does not print (flags " + std::to_string(flags) + ")");
                if (annot.hasKey("/AA")) Fail("action", "additional actions on " + annot.unparse());
            }
        }
    }

    void CheckFiles() {
        std::set<std::string> listed;
        Object af = pdf_.getRoot().getKey("/AF");
        // /AF entries are compared by their unparsed text, which for an indirect object is its
        // reference such as "12 0 R"; filespecs_ come from the object walk, so they unparse the
        // same way when /AF refers to them.
        for (int i = 0; af.isArray() && i < af.getArrayNItems(); ++i)
            listed.insert(af.getArrayItem(i).unparse());
        bool source = false;
        for (Object filespec : filespecs_) {
            const std::string id = filespec.unparse();
            // Without an /EF /F stream the remaining checks have nothing to read, so the filespec
            // gets this one failure and is skipped.
            if (!filespec.getKey("/EF").isDictionary() ||
                !filespec.getKey("/EF").getKey("/F").isStream()) {
                Fail("external", "filespec " + id + " embeds nothing");
                continue;
            }
            Object relationship = filespec.getKey("/AFRelationship");
            if (!relationship.isName())
                Fail("filespec", id + " has no /AFRelationship");
            else if (relationship.getName() == "/Source")
                source = true;
            if (!filespec.getKey("/F").isString() || !filespec.getKey("/UF").isString())
                Fail("filespec", id + " lacks /F or /UF");
            // The embedded stream's dictionary, where /Subtype carries the MIME type and /Params
            // the file's size and dates.
            Object stream = filespec.getKey("/EF").getKey("/F").getDict();
            if (!stream.getKey("/Subtype").isName())
                Fail("filespec", id + "'s embedded stream has no /Subtype");
            Object params = stream.getKey("/Params");
            if (!params.isDictionary() || !params.getKey("/Size").isInteger() ||
                !params.getKey("/ModDate").isString())
                Fail("filespec", id + "'s embedded stream lacks /Params /Size and /ModDate");
            // A filespec found by the walk but missing from the catalog's /AF fails here.
            if (!listed.count(id)) Fail("af", id + " is not listed in the catalog's /AF");
        }
        if (!source) Fail("source", "no embedded file is the document's /Source");
    }

    QPDF& pdf_;
    std::vector<Object> filespecs_;
    std::vector<std::string> problems_;
};

}  // namespace

// processFile and the checks may throw; any std::exception becomes the single line "open: " plus
// its message, so a caller always gets a list. Warnings are suppressed so repaired damage prints
// nothing.
std::vector<std::string> CheckPdfA(const std::string& pdf_path) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(pdf_path.c_str());
        return Checker(pdf).Run();
    } catch (const std::exception& error) {
        return {std::string("open: ") + error.what()};
    }
}

// Each problem ends with a newline; an empty list gives an empty string.
std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string out;
    for (const std::string& problem : problems)
        out += problem + "\n";
    return out;
}

}  // namespace tolvrek::testing
