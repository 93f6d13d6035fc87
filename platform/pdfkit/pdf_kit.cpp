// Documents, pages, boxes, information, outlines, forms and saving over qpdf.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/pdfkit/pdf_kit_internal.h"

namespace tolvrek {
namespace {

using OH = QPDFObjectHandle;

constexpr double kA4Width = 595, kA4Height = 842;

std::shared_ptr<QPDF> BlankQpdf(double width, double height) {
    auto q = std::make_shared<QPDF>();
    q->emptyPDF();
    q->setSuppressWarnings(true);
    OH page = q->makeIndirectObject(OH::parse("<< /Type /Page /Resources << >> >>"));
    page.replaceKey("/MediaBox", OH::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Contents", q->newStream(""));
    QPDFPageDocumentHelper(*q).addPage(QPDFPageObjectHelper(page), false);
    return q;
}

std::vector<QPDFPageObjectHelper> Pages(QPDF& q) {
    return QPDFPageDocumentHelper(q).getAllPages();
}

OH::Rectangle BoxOf(QPDFPageObjectHelper& page, int box_type) {
    OH box;
    switch (box_type) {
        case kBoxMedia:
            box = page.getMediaBox();
            break;
        case kBoxCrop:
            box = page.getCropBox();
            break;
        case kBoxBleed:
            box = page.getBleedBox();
            break;
        case kBoxTrim:
            box = page.getTrimBox();
            break;
        case kBoxArt:
            box = page.getArtBox();
            break;
        default:
            break;
    }
    if (!box.isRectangle()) box = page.getMediaBox();
    if (!box.isRectangle()) return OH::Rectangle(0, 0, kA4Width, kA4Height);
    OH::Rectangle r = box.getArrayAsRectangle();
    // Some writers store the corners the wrong way round.
    return OH::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                         std::max(r.lly, r.ury));
}

const char* BoxKey(int box_type) {
    switch (box_type) {
        case kBoxMedia:
            return "/MediaBox";
        case kBoxCrop:
            return "/CropBox";
        case kBoxBleed:
            return "/BleedBox";
        case kBoxTrim:
            return "/TrimBox";
        case kBoxArt:
            return "/ArtBox";
    }
    return nullptr;
}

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
    if (dest.isName() || dest.isString())
        dest = QPDFOutlineDocumentHelper(q).resolveNamedDest(dest);
    if (dest.isDictionary()) dest = dest.getKey("/D");
    return dest.isArray() ? dest : OH::newNull();
}

void ShiftNumbers(OH array, double dx, double dy) {
    if (!array.isArray()) return;
    const int n = array.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        OH item = array.getArrayItem(i);
        if (item.isArray()) {
            ShiftNumbers(item, dx, dy);  // InkList: paths inside
        } else if (item.isNumber()) {
            array.setArrayItem(i, OH::newReal(item.getNumericValue() + (i % 2 ? dy : dx), 4));
        }
    }
}

bool WriteFileAtomically(const Bytes& data, const std::string& path) {
    const std::string temp = path + ".kit~";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::shared_ptr<Bytes> WritePdf(QPDF& qpdf, const std::string& version) {
    QPDFWriter w(qpdf);
    w.setOutputMemory();
    w.setPreserveEncryption(false);
    if (!version.empty()) w.forcePDFVersion(version);
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return std::make_shared<Bytes>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

std::vector<int> ParsePdfPageRanges(StringView list, int page_count) {
    std::vector<int> pages;
    std::size_t start = 0;
    const String text(list);
    while (start <= text.size()) {
        std::size_t end = text.find(u',', start);
        if (end == String::npos) end = text.size();
        const String part = Trim(StringView(text).substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        auto number = [&](StringView s, int fallback) -> int {
            const String t = Trim(s);
            if (t.empty()) return fallback;
            long v = 0;
            for (char16_t c : t) {
                if (c < u'0' || c > u'9') return -1;
                v = v * 10 + (c - u'0');
                if (v > 1000000000) return -1;
            }
            return static_cast<int>(v);
        };
        const std::size_t dash = part.find(u'-');
        int first, last;
        if (dash == String::npos) {
            first = last = number(part, -1);
        } else {
            first = number(StringView(part).substr(0, dash), 1);
            last = number(StringView(part).substr(dash + 1), page_count);
        }
        if (first < 1 || last < 1 || first > page_count || last > page_count) return {};
        if (first <= last) {
            for (int p = first; p <= last; ++p)
                pages.push_back(p);
        } else {
            for (int p = first; p >= last; --p)
                pages.push_back(p);
        }
    }
    return pages;
}

// --- life and documents ----------------------------------------------------------

PdfKit::PdfKit() {
    NewDocument();
}

PdfKit::~PdfKit() = default;

int PdfKit::Fail(int code) {
    last_error_ = code;
    return 0;
}

PdfKit::Document* PdfKit::Find(int id) const {
    for (const auto& d : documents_)
        if (d->id == id) return d.get();
    return nullptr;
}

PdfKit::Document* PdfKit::Selected() const {
    return Find(selected_document_);
}

int PdfKit::AddDocument(std::unique_ptr<Document> doc) {
    doc->id = next_document_id_++;
    const int id = doc->id;
    documents_.push_back(std::move(doc));
    selected_document_ = id;
    selected_page_ = 1;
    return id;
}

int PdfKit::Load(std::unique_ptr<Document>& doc, const Bytes& data, StringView password) {
    doc = std::make_unique<Document>();
    doc->source = std::make_shared<Bytes>(data.begin(), data.end());
    doc->qpdf = std::make_shared<QPDF>();
    doc->qpdf->setSuppressWarnings(true);
    try {
        const std::string pw = Utf16ToUtf8(password);
        doc->qpdf->processMemoryFile("document", reinterpret_cast<const char*>(doc->source->data()),
                                     doc->source->size(), pw.empty() ? nullptr : pw.c_str());
        if (Pages(*doc->qpdf).empty()) return Fail(kPdfErrDamaged);
    } catch (const QPDFExc& e) {
        doc.reset();
        return Fail(e.getErrorCode() == qpdf_e_password ? kPdfErrInvalidPassword : kPdfErrDamaged);
    } catch (const std::exception&) {
        doc.reset();
        return Fail(kPdfErrDamaged);
    }
    return 1;
}

int PdfKit::LoadFromFile(StringView file_name, StringView password) try {
    const std::string path = OsPath(file_name);
    if (::access(path.c_str(), F_OK) != 0) return Fail(kPdfErrFileNotFound);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(kPdfErrCannotOpenInput);
    const Bytes data{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return Fail(kPdfErrCannotOpenInput);
    return LoadFromStream(data, password);
} catch (...) {
    return Broken(0);
}

int PdfKit::LoadFromStream(const Bytes& data, StringView password) try {
    std::unique_ptr<Document> doc;
    if (!Load(doc, data, password)) return 0;
    AddDocument(std::move(doc));
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::SelectedDocument() const {
    return selected_document_;
}

int PdfKit::SelectDocument(int document_id) {
    if (!Find(document_id)) return Fail(kPdfErrInvalidDocument);
    if (document_id != selected_document_) selected_page_ = 1;
    selected_document_ = document_id;
    return 1;
}

int PdfKit::NewDocument() try {
    auto doc = std::make_unique<Document>();
    doc->qpdf = BlankQpdf(kA4Width, kA4Height);
    return AddDocument(std::move(doc));
} catch (...) {
    return Broken(0);
}

int PdfKit::RemoveDocument(int document_id) try {
    auto it = std::find_if(documents_.begin(), documents_.end(),
                           [&](auto& d) { return d->id == document_id; });
    if (it == documents_.end()) return Fail(kPdfErrInvalidDocument);
    documents_.erase(it);
    if (selected_document_ == document_id) {
        if (documents_.empty()) {
            NewDocument();
        } else {
            selected_document_ = documents_.front()->id;
            selected_page_ = 1;
        }
    }
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::DocumentCount() const {
    return static_cast<int>(documents_.size());
}

// --- direct access ---------------------------------------------------------------

int PdfKit::DAOpenFile(StringView file_name, StringView password) try {
    const std::string path = OsPath(file_name);
    if (::access(path.c_str(), F_OK) != 0) return Fail(kPdfErrFileNotFound);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(kPdfErrCannotOpenInput);
    const Bytes data{std::istreambuf_iterator<char>(in), {}};
    return DAOpenFromStream(data, password);
} catch (...) {
    return Broken(0);
}

int PdfKit::DAOpenFileReadOnly(StringView file_name, StringView password) {
    return DAOpenFile(file_name, password);
}

int PdfKit::DAOpenFromStream(const Bytes& data, StringView password) try {
    std::unique_ptr<Document> doc;
    if (!Load(doc, data, password)) return 0;
    const int handle = next_handle_++;
    direct_.emplace_back(handle, std::move(doc));
    return handle;
} catch (...) {
    return Broken(0);
}

int PdfKit::DACloseFile(int handle) {
    auto it =
        std::find_if(direct_.begin(), direct_.end(), [&](auto& e) { return e.first == handle; });
    if (it == direct_.end()) return Fail(kPdfErrInvalidHandle);
    direct_.erase(it);
    return 1;
}

int PdfKit::DAGetPageCount(int handle) try {
    for (auto& [h, doc] : direct_)
        if (h == handle) return static_cast<int>(Pages(*doc->qpdf).size());
    return Fail(kPdfErrInvalidHandle);
} catch (...) {
    return Broken(0);
}

// --- page copy and deletion ------------------------------------------------------

int PdfKit::CopyPageRanges(int source_document_id, StringView range_list) try {
    Document* src = Find(source_document_id);
    Document* dst = Selected();
    if (!src || !dst) return Fail(kPdfErrInvalidDocument);
    Flush(*src);
    Flush(*dst);
    const auto src_pages = Pages(*src->qpdf);
    const auto wanted = ParsePdfPageRanges(range_list, static_cast<int>(src_pages.size()));
    if (wanted.empty()) return Fail(kPdfErrInvalidPageRange);
    try {
        QPDFPageDocumentHelper dst_pages(*dst->qpdf);
        QPDFAcroFormDocumentHelper dst_forms(*dst->qpdf);
        QPDFAcroFormDocumentHelper src_forms(*src->qpdf);
        for (int p : wanted) {
            QPDFPageObjectHelper page = src_pages[p - 1];
            if (src == dst) {
                // A page of the same document goes in as a copy of its dictionary.
                OH copy = dst->qpdf->makeIndirectObject(page.getObjectHandle().shallowCopy());
                dst_pages.addPage(QPDFPageObjectHelper(copy), false);
                continue;
            }
            dst_pages.addPage(page, false);
            OH added = dst_pages.getAllPages().back().getObjectHandle();
            // Widgets become fields of the new document; links and others stay.
            dst_forms.fixCopiedAnnotations(added, page.getObjectHandle(), src_forms);
        }
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    if (src != dst) {
        dst->keep_alive.push_back(src->qpdf);
        dst->keep_alive.push_back(src->source);
        dst->keep_alive.insert(dst->keep_alive.end(), src->keep_alive.begin(),
                               src->keep_alive.end());
    }
    dst->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::DeletePages(int start_page, int page_count) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    auto pages = Pages(*doc->qpdf);
    const int total = static_cast<int>(pages.size());
    if (start_page < 1 || start_page > total || page_count < 1) return Fail(kPdfErrInvalidPage);
    const int end = std::min(total, start_page + page_count - 1);
    if (end - start_page + 1 >= total) return Fail(kPdfErrInvalidPage);  // a document keeps a page
    QPDFPageDocumentHelper helper(*doc->qpdf);
    for (int p = end; p >= start_page; --p) {
        doc->drawings.erase(pages[p - 1].getObjectHandle().getObjGen());
        helper.removePage(pages[p - 1]);
    }
    doc->written.reset();
    const int left = total - (end - start_page + 1);
    if (selected_page_ > left) selected_page_ = left;
    return left;
} catch (...) {
    return Broken(0);
}

// --- pages -------------------------------------------------------------------------

int PdfKit::PageCount() const try {
    Document* doc = Selected();
    return doc ? static_cast<int>(Pages(*doc->qpdf).size()) : 0;
} catch (...) {
    return Broken(0);
}

int PdfKit::SelectPage(int page_number) try {
    if (page_number < 1 || page_number > PageCount()) return Fail(kPdfErrInvalidPage);
    selected_page_ = page_number;
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::NewPage() try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    const double w = PageWidth(), h = PageHeight();
    OH page = doc->qpdf->makeIndirectObject(OH::parse("<< /Type /Page /Resources << >> >>"));
    page.replaceKey("/MediaBox", OH::newArray(OH::Rectangle(0, 0, ToPoints(w), ToPoints(h))));
    page.replaceKey("/Contents", doc->qpdf->newStream(""));
    QPDFPageDocumentHelper(*doc->qpdf).addPage(QPDFPageObjectHelper(page), false);
    doc->written.reset();
    selected_page_ = PageCount();
    return selected_page_;
} catch (...) {
    return Broken(0);
}

double PdfKit::PageWidth() const {
    return GetPageBox(kBoxCrop, kDimWidth);
}

double PdfKit::PageHeight() const {
    return GetPageBox(kBoxCrop, kDimHeight);
}

int PdfKit::SetPageDimensions(double width, double height) try {
    Document* doc = Selected();
    if (!doc || width <= 0 || height <= 0) return Fail(kPdfErrInvalidArgument);
    auto pages = Pages(*doc->qpdf);
    OH page = pages[selected_page_ - 1].getObjectHandle();
    page.replaceKey("/MediaBox",
                    OH::newArray(OH::Rectangle(0, 0, ToPoints(width), ToPoints(height))));
    for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
        page.removeKey(key);
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::SetOrigin(int origin) {
    if (origin < 0 || origin > 3) return Fail(kPdfErrInvalidArgument);
    origin_ = origin;
    return 1;
}

int PdfKit::SetMeasurementUnits(int units) {
    if (units < 0 || units > 2) return Fail(kPdfErrInvalidArgument);
    units_ = units;
    return 1;
}

double PdfKit::MeasurementScale() const {
    return units_ == 1 ? 25.4 / 72.0 : units_ == 2 ? 1.0 / 72.0 : 1.0;
}

double PdfKit::ToUnits(double points) const {
    return points * MeasurementScale();
}

double PdfKit::ToPoints(double units) const {
    return units / MeasurementScale();
}

// Kit coordinates are measured from the chosen corner of the media box; origin 0
// is PDF's own user space.
double PdfKit::ToPdfX(double kit_x) const {
    if (origin_ == 0 || origin_ == 1) return ToPoints(kit_x);
    Document* doc = Selected();
    auto pages = Pages(*doc->qpdf);
    return BoxOf(pages[selected_page_ - 1], kBoxMedia).urx - ToPoints(kit_x);
}

double PdfKit::FromPdfX(double pdf_x) const {
    if (origin_ == 0 || origin_ == 1) return ToUnits(pdf_x);
    Document* doc = Selected();
    auto pages = Pages(*doc->qpdf);
    return ToUnits(BoxOf(pages[selected_page_ - 1], kBoxMedia).urx - pdf_x);
}

double PdfKit::ToPdfY(double kit_y) const {
    if (origin_ == 0 || origin_ == 3) return ToPoints(kit_y);
    Document* doc = Selected();
    auto pages = Pages(*doc->qpdf);
    return BoxOf(pages[selected_page_ - 1], kBoxMedia).ury - ToPoints(kit_y);
}

double PdfKit::FromPdfY(double pdf_y) const {
    if (origin_ == 0 || origin_ == 3) return ToUnits(pdf_y);
    Document* doc = Selected();
    auto pages = Pages(*doc->qpdf);
    return ToUnits(BoxOf(pages[selected_page_ - 1], kBoxMedia).ury - pdf_y);
}

double PdfKit::GetPageBox(int box_type, int dimension) const try {
    Document* doc = Selected();
    if (!doc || box_type < kBoxMedia || box_type > kBoxArt) return 0;
    auto pages = Pages(*doc->qpdf);
    if (selected_page_ < 1 || selected_page_ > static_cast<int>(pages.size())) return 0;
    const OH::Rectangle r = BoxOf(pages[selected_page_ - 1], box_type);
    switch (dimension) {
        case kDimLeft:
            return origin_ == 2 || origin_ == 3 ? FromPdfX(r.urx) : FromPdfX(r.llx);
        case kDimRight:
            return origin_ == 2 || origin_ == 3 ? FromPdfX(r.llx) : FromPdfX(r.urx);
        case kDimTop:
            return FromPdfY(r.ury);
        case kDimBottom:
            return FromPdfY(r.lly);
        case kDimWidth:
            return ToUnits(r.urx - r.llx);
        case kDimHeight:
            return ToUnits(r.ury - r.lly);
    }
    return 0;
} catch (...) {
    return Broken(0.0);
}

int PdfKit::SetPageBox(int box_type, double left, double top, double width, double height) try {
    Document* doc = Selected();
    const char* key = BoxKey(box_type);
    if (!doc || !key || width <= 0 || height <= 0) return Fail(kPdfErrInvalidArgument);
    const double x1 = ToPdfX(left), y1 = ToPdfY(top);
    const double x2 = origin_ == 2 || origin_ == 3 ? x1 - ToPoints(width) : x1 + ToPoints(width);
    const double y2 = origin_ == 0 || origin_ == 3 ? y1 - ToPoints(height) : y1 + ToPoints(height);
    auto pages = Pages(*doc->qpdf);
    pages[selected_page_ - 1].getObjectHandle().replaceKey(
        key, OH::newArray(OH::Rectangle(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2),
                                        std::max(y1, y2))));
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::PageRotation() const try {
    Document* doc = Selected();
    if (!doc) return 0;
    auto pages = Pages(*doc->qpdf);
    OH rotate = pages[selected_page_ - 1].getAttribute("/Rotate", false);
    const int r = rotate.isInteger() ? rotate.getIntValueAsInt() : 0;
    return ((r % 360) + 360) % 360;
} catch (...) {
    return Broken(0);
}

int PdfKit::RotatePage(int degrees) try {
    Document* doc = Selected();
    if (!doc || degrees % 90 != 0) return Fail(kPdfErrInvalidArgument);
    auto pages = Pages(*doc->qpdf);
    pages[selected_page_ - 1].getObjectHandle().replaceKey(
        "/Rotate", OH::newInteger(((degrees % 360) + 360) % 360));
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::NormalizePage(int options) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    Flush(*doc);
    auto pages = Pages(*doc->qpdf);
    QPDFPageObjectHelper page = pages[selected_page_ - 1];
    const OH::Rectangle crop = BoxOf(page, kBoxCrop);
    const double dx = -crop.llx, dy = -crop.lly;
    const double w = crop.urx - crop.llx, h = crop.ury - crop.lly;
    if (w <= 0 || h <= 0) return Fail(kPdfErrInvalidPage);
    try {
        OH dict = page.getObjectHandle();
        // Inherited resources and boxes become the page's own before it changes.
        dict.replaceKey("/Resources", page.getAttribute("/Resources", true).isDictionary()
                                          ? page.getAttribute("/Resources", true)
                                          : OH::newDictionary());
        if (dx != 0 || dy != 0) {
            char matrix[96];
            std::snprintf(matrix, sizeof matrix, "q 1 0 0 1 %.4f %.4f cm\n", dx, dy);
            page.addPageContents(doc->qpdf->newStream(matrix), true);
            page.addPageContents(doc->qpdf->newStream("\nQ\n"), false);
        }
        dict.replaceKey("/MediaBox", OH::newArray(OH::Rectangle(0, 0, w, h)));
        for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
            dict.removeKey(key);
        if ((options & kNormalizeMoveAnnotations) && (dx != 0 || dy != 0)) {
            OH annots = dict.getKey("/Annots");
            for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
                OH a = annots.getArrayItem(i);
                if (!a.isDictionary()) continue;
                for (const char* key :
                     {"/Rect", "/QuadPoints", "/L", "/Vertices", "/CL", "/InkList"})
                    ShiftNumbers(a.getKey(key), dx, dy);
            }
        }
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    doc->written.reset();
    return 1;
} catch (...) {
    return Broken(0);
}

// --- information ----------------------------------------------------------------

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
    return Broken(String());
}

int PdfKit::SetInformation(int key, StringView value) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    if (key == kInfoVersion) {
        const std::string v = Utf16ToUtf8(value);
        if (v.size() < 3 || v[0] != '1' || v[1] != '.' ||
            v.find_first_not_of("0123456789", 2) != std::string::npos)
            return Fail(kPdfErrInvalidArgument);
        doc->version = v;
        doc->written.reset();
        return 1;
    }
    const char* name = InfoKey(key);
    if (!name) return Fail(kPdfErrInvalidArgument);
    OH trailer = doc->qpdf->getTrailer();
    OH info = trailer.getKey("/Info");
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
    static const int modes[] = {2, 201, 202, 301, 302, 303};
    if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
        return Fail(kPdfErrInvalidArgument);
    pdfa_mode_ = mode;
    return 1;
}

// --- outlines --------------------------------------------------------------------

namespace {

int OutlineId(std::vector<OH>& list, OH item) {
    if (!item.isDictionary()) return 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].getObjGen() == item.getObjGen() && item.isIndirect())
            return static_cast<int>(i) + 1;
    list.push_back(item);
    return static_cast<int>(list.size());
}

}  // namespace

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

int PdfKit::GetOutlineCount() try {
    int count = 0;
    std::vector<int> stack;
    for (int id = GetFirstOutline(); id; id = GetNextOutline(id))
        stack.push_back(id);
    // Depth-first over children; a visited limit guards against cycles.
    while (!stack.empty() && count < 100000) {
        const int id = stack.back();
        stack.pop_back();
        ++count;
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
    out.zoom_is_null = !zoom.isNumber() || zoom.getNumericValue() == 0;
    if (!out.left_is_null) out.left = ToUnits(left.getNumericValue());
    if (!out.top_is_null) out.top = ToUnits(top.getNumericValue());
    if (!out.zoom_is_null) out.zoom = zoom.getNumericValue();
    return 1;
} catch (...) {
    return Broken(0);
}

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
        p.replaceKey("/Count", OH::newInteger(c < 0 ? c - 1 : c + 1));
        if (c < 0) break;  // closed item: its ancestors do not see the new one
        p = p.getKey("/Parent");
    }
    doc->written.reset();
    return OutlineId(doc->outlines, item);
} catch (...) {
    return Broken(0);
}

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

// --- raw objects and forms -------------------------------------------------------

QPDF& PdfKit::SelectedQPDF() {
    Document* doc = Selected();
    Flush(*doc);
    doc->written.reset();  // the caller may change anything
    return *doc->qpdf;
}

QPDFObjectHandle PdfKit::SelectedPageObject() try {
    QPDF& q = SelectedQPDF();
    auto pages = Pages(q);
    return pages[selected_page_ - 1].getObjectHandle();
} catch (...) {
    return Broken(QPDFObjectHandle::newNull());
}

namespace {

// qpdf 11.3 attaches a one-shot token filter to regenerated appearance streams:
// only the first writer would see the new text. Taking the data out and putting
// it back makes it plain stream data that every writer writes.
void MaterialiseAppearances(QPDF& q) {
    QPDFAcroFormDocumentHelper forms(q);
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
        for (auto& widget : forms.getWidgetAnnotationsForPage(page)) {
            OH ap = widget.getAppearanceStream("/N");
            if (!ap.isStream()) continue;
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

int PdfKit::FormFieldCount() try {
    Document* doc = Selected();
    if (!doc) return 0;
    try {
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
    auto fields = QPDFAcroFormDocumentHelper(*doc->qpdf).getFormFields();
    if (index < 1 || index > static_cast<int>(fields.size())) return {};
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

// --- saving -------------------------------------------------------------------------

int PdfKit::SaveToStream(Bytes& out) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    try {
        Flush(*doc);
        out = *WritePdf(*doc->qpdf, doc->version);
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    return 1;
} catch (...) {
    return Broken(0);
}

int PdfKit::SaveToFile(StringView file_name) {
    Bytes data;
    if (!SaveToStream(data)) return 0;
    if (!WriteFileAtomically(data, OsPath(file_name))) return Fail(kPdfErrCannotOpenOutput);
    return 1;
}

}  // namespace tolvrek
