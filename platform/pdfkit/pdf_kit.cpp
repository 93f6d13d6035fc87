// The kit's facade over qpdf: documents, direct access, page copy and deletion,
// saving, and the helpers the concerns share. Pages and boxes, information,
// outlines and forms live in files of their own.
#include "platform/pdfkit/pdf_kit_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace tolvrek {
namespace {

using OH = QPDFObjectHandle;

// Builds an empty qpdf document with one page of the given size, empty resources and an empty
// content stream. Passing false to addPage appends the page at the end.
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

// The data goes to a sibling temporary file that is then renamed over the target. The target
// therefore changes only when every byte was written and the file closed without error.
bool WriteFileAtomically(const Bytes& data, const std::string& path) {
    const std::string temp = path + ".kit~";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal is retried without counting as a failure.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, so the loop cannot spin forever.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // A failed close also fails the save, since buffered data may not have reached the file.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed, and the target is left as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::vector<QPDFPageObjectHelper> Pages(QPDF& q) {
    return QPDFPageDocumentHelper(q).getAllPages();
}

// Writes the whole document to memory, without encryption. A non-empty version string forces that
// PDF version in the header. The writer's buffer is copied into a new Bytes.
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
    // Using <= lets the part after the last comma, or the whole text when there is no comma, be
    // read. Empty parts such as in "1,,2" are skipped.
    while (start <= text.size()) {
        std::size_t end = text.find(u',', start);
        if (end == String::npos) end = text.size();
        const String part = Trim(StringView(text).substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        // Reads a side of a range. An empty side takes the fallback, so "-5" starts at 1 and "5-"
        // ends at the page count. A non-digit gives -1. Stopping above 1e9 keeps the value from
        // overflowing an int.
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
            // With no dash, the part must be a number, so a stray word yields -1 and is rejected
            // by the next check.
            first = last = number(part, -1);
        } else {
            first = number(StringView(part).substr(0, dash), 1);
            last = number(StringView(part).substr(dash + 1), page_count);
        }
        // One bad part empties the whole result. For example, "1,99" on a 10-page document gives
        // nothing, not page 1.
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
    // A fresh kit always has one selected document, so Selected() finds it from the start.
    NewDocument();
}

PdfKit::~PdfKit() = default;

// Returning 0 lets callers write return Fail(code) as their failure result.
int PdfKit::Fail(int code) {
    last_error_ = code;
    return 0;
}

int PdfKit::FailMissing(const std::string& reason) {
    missing_library_ = reason;
    return Fail(kPdfErrLibraryMissing);
}

PdfKit::Document* PdfKit::Find(int id) const {
    for (const auto& d : documents_)
        if (d->id == id) return d.get();
    return nullptr;
}

PdfKit::Document* PdfKit::Selected() const {
    return Find(selected_document_);
}

// IDs come from a counter that only grows, so a removed document's ID is never given to another.
// Adding a document selects it at page 1.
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
    // The bytes are kept in the document next to the qpdf object, which parses them from memory by
    // pointer.
    doc->source = std::make_shared<Bytes>(data.begin(), data.end());
    doc->qpdf = std::make_shared<QPDF>();
    doc->qpdf->setSuppressWarnings(true);
    try {
        const std::string pw = Utf16ToUtf8(password);
        doc->qpdf->processMemoryFile("document", reinterpret_cast<const char*>(doc->source->data()),
                                     doc->source->size(), pw.empty() ? nullptr : pw.c_str());
        // A file that parses but has no pages counts as damaged (409).
        if (Pages(*doc->qpdf).empty()) return Fail(kPdfErrDamaged);
    } catch (const QPDFExc& e) {
        doc.reset();
        // qpdf's password error maps to 404. Any other parse error maps to 409.
        return Fail(e.getErrorCode() == qpdf_e_password ? kPdfErrInvalidPassword : kPdfErrDamaged);
    } catch (const std::exception&) {
        doc.reset();
        return Fail(kPdfErrDamaged);
    }
    return 1;
}

int PdfKit::LoadFromFile(StringView file_name, StringView password) try {
    const std::string path = OsPath(file_name);
    // Checking existence first separates "not found" (411) from "cannot read" (401).
    if (::access(path.c_str(), F_OK) != 0) return Fail(kPdfErrFileNotFound);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(kPdfErrCannotOpenInput);
    const Bytes data{std::istreambuf_iterator<char>(in), {}};
    // bad() catches a read error midway. Reaching end of file is the normal way the loop stops.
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
    // Selecting another document resets the page to 1. Reselecting the current one keeps its page.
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
            // NewDocument also selects the document it makes, so a selection always exists.
            NewDocument();
        } else {
            // Otherwise the first remaining document in load order becomes selected, at page 1.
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
    // It opens the file the same way as DAOpenFile.
    return DAOpenFile(file_name, password);
}

int PdfKit::DAOpenFromStream(const Bytes& data, StringView password) try {
    std::unique_ptr<Document> doc;
    if (!Load(doc, data, password)) return 0;
    // Handles come from a counter separate from document IDs, so handle 1 and document 1 can
    // coexist.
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
    // Pages come in list order, with repeats kept, checked against the source's count. The list is
    // parsed after flushing, so any pages the flush adds are counted.
    const auto wanted = ParsePdfPageRanges(range_list, static_cast<int>(src_pages.size()));
    if (wanted.empty()) return Fail(kPdfErrInvalidPageRange);
    try {
        QPDFPageDocumentHelper dst_pages(*dst->qpdf);
        QPDFAcroFormDocumentHelper dst_forms(*dst->qpdf);
        QPDFAcroFormDocumentHelper src_forms(*src->qpdf);
        for (int p : wanted) {
            // Range numbers are 1-based, and the parser guarantees 1 ≤ p ≤ count.
            QPDFPageObjectHelper page = src_pages[p - 1];
            if (src == dst) {
                // A page of the same document goes in as a copy of its dictionary.
                OH copy = dst->qpdf->makeIndirectObject(page.getObjectHandle().shallowCopy());
                dst_pages.addPage(QPDFPageObjectHelper(copy), false);
                continue;
            }
            // Adding a page from another qpdf copies its objects into the destination.
            dst_pages.addPage(page, false);
            // Appending (false) puts the new page last, so it is the last page here.
            OH added = dst_pages.getAllPages().back().getObjectHandle();
            // Widgets become fields of the new document; links and others stay.
            dst_forms.fixCopiedAnnotations(added, page.getObjectHandle(), src_forms);
        }
    } catch (const std::exception&) {
        return Fail(kPdfErrDamaged);
    }
    if (src != dst) {
        // The destination holds the source's qpdf, its bytes and everything the source held
        // itself. This keeps all of them alive as long as the destination, even if the source
        // document is removed later.
        dst->keep_alive.push_back(src->qpdf);
        dst->keep_alive.push_back(src->source);
        dst->keep_alive.insert(dst->keep_alive.end(), src->keep_alive.begin(),
                               src->keep_alive.end());
    }
    // The cached written output is dropped after any change to the document.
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
    // The end is clipped to the last page. For example, 10 pages with start 8 and count 5 deletes
    // pages 8 to 10 and leaves 7.
    const int end = std::min(total, start_page + page_count - 1);
    // Deleting every page is refused.
    if (end - start_page + 1 >= total) return Fail(kPdfErrInvalidPage);  // a document keeps a page
    QPDFPageDocumentHelper helper(*doc->qpdf);
    // Removing from the back keeps the earlier entries of the pages snapshot pointing at the same
    // pages. Each page's drawings entry, keyed by object ID, goes with it.
    for (int p = end; p >= start_page; --p) {
        doc->drawings.erase(pages[p - 1].getObjectHandle().getObjGen());
        helper.removePage(pages[p - 1]);
    }
    doc->written.reset();
    const int left = total - (end - start_page + 1);
    // The selected page is clamped so it stays within the remaining pages.
    if (selected_page_ > left) selected_page_ = left;
    return left;
} catch (...) {
    return Broken(0);
}

// --- saving -------------------------------------------------------------------------

int PdfKit::SaveToStream(Bytes& out) try {
    Document* doc = Selected();
    if (!doc) return Fail(kPdfErrInvalidDocument);
    try {
        // Flushing comes before writing, so content added through the kit is part of the output.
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
    // The document may have serialised correctly, yet the save still fails with 403 when the file
    // cannot be replaced.
    if (!WriteFileAtomically(data, OsPath(file_name))) return Fail(kPdfErrCannotOpenOutput);
    return 1;
}

}  // namespace tolvrek
