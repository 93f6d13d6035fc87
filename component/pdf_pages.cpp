/*
 * Turns a message's attachments into pages appended to the target document, then writes an outline
 * that points at them. Append hands each attachment to AppendOne, where KindOf picks the route.
 * Pictures, text, CSV, HTML and notices become HTML pages that AppendHtml makes into PDF through
 * make_pdf_ and copies across. PDFs are copied directly, TIFF frames become BMP data URIs, Office
 * files go through LibreOffice, and messages are rendered with render_message_ and then recursed
 * into. Copied pages still read from their source QPDFs and buffers, kept in sources_ and
 * buffers_, so an AttachmentPages must outlive the target's writing, and WriteOutline runs only
 * after Append.
 */
#include "component/pdf_pages.h"

#include <glib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "component/charset.h"
#include "component/csv_table.h"
#include "component/html_sanitizer.h"
#include "component/html_tokenizer.h"
#include "component/msg_reader.h"
#ifdef ZENTROVA_HAVE_PROCESS_RUNNER
#include "util/process_runner.h"
#endif

namespace tolvrek::component {
namespace {

using Object = QPDFObjectHandle;

// Attached messages inside attached messages are shown this deep, no deeper.
constexpr int kMaxDepth = 8;
// LibreOffice gets this long per document.
constexpr int kOfficeTimeLimitMs = 120000;

// Styles for the zx- classes the pages below use; pictures are capped at the page's width and at
// 960px high so a tall image is scaled rather than cut.
constexpr const char* kPageStyle =
    "body{font-family:sans-serif;margin:1em;}"
    ".zx-file{font-weight:bold;border-bottom:1px solid #aaa;margin-bottom:0.5em;}"
    ".zx-text{white-space:pre-wrap;font-family:monospace;}"
    "table.zx-csv{border-collapse:collapse;}"
    "table.zx-csv td{border:1px solid #999;padding:2px 6px;vertical-align:top;}"
    ".zx-picture{text-align:center;}"
    ".zx-picture img{max-width:100%;max-height:960px;}"
    ".zx-caption{margin-top:0.5em;}"
    ".zx-notice{border:1px solid #c90;background:#fff8e0;padding:4px 8px;}";

// Lets the page fetch nothing except data: pictures and fonts and inline style, so attached HTML
// cannot reach the network or files; this is why pictures are embedded as data URIs.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

// Wraps body in a full document; the title is escaped here, but body goes in as given, so callers
// escape or sanitize it first.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
           std::string(kContentPolicy) + "\">\n<title>" + EscapeHtml(title) +
           "</title>\n<style>" + kPageStyle + "</style>\n</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

// The text after the last dot, lowercased: "Report.PDF" gives "pdf", "a.tar.gz" gives "gz", and a
// name with no dot gives empty.
std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : AsciiLower(name.substr(dot + 1));
}

// How an attachment is shown; kOther gets no pages and no outline entry.
enum class Kind { kPicture, kTiff, kPdf, kText, kCsv, kHtml, kMessage, kOffice, kOther };

// The first matching test wins, with MIME type and extension each enough on its own; TIFF comes
// before the generic image/ test, which would otherwise take image/tiff, and SVG types are kept
// out of pictures.
Kind KindOf(const MailAttachment& attachment) {
    const std::string& type = attachment.mime_type;
    const std::string extension = Extension(attachment.name);
    if (type == "image/tiff" || extension == "tif" || extension == "tiff") return Kind::kTiff;
    if ((type.rfind("image/", 0) == 0 && type.find("svg") == std::string::npos) ||
        extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
        extension == "bmp" || extension == "webp")
        return Kind::kPicture;
    if (type == "application/pdf" || extension == "pdf") return Kind::kPdf;
    if (type == "message/rfc822" || type == "application/vnd.ms-outlook" || extension == "eml" ||
        extension == "msg")
        return Kind::kMessage;
    if (type == "text/csv" || extension == "csv") return Kind::kCsv;
    if (type == "text/html" || extension == "html" || extension == "htm") return Kind::kHtml;
    if (type == "text/plain" || extension == "txt" || extension == "log") return Kind::kText;
    // Office documents by extension, checked before the MIME types below.
    static const char* const kOffice[] = {"doc", "docx", "xls", "xlsx", "ppt", "pptx",
                                          "odt", "ods", "odp", "rtf", "pps", "ppsx"};
    for (const char* office : kOffice)
        if (extension == office) return Kind::kOffice;
    if (type == "application/msword" || type == "application/rtf" ||
        type.rfind("application/vnd.openxmlformats-officedocument.", 0) == 0 ||
        type.rfind("application/vnd.oasis.opendocument.", 0) == 0 ||
        type == "application/vnd.ms-excel" || type == "application/vnd.ms-powerpoint")
        return Kind::kOffice;
    return Kind::kOther;
}

// Decodes with no charset named.
std::string Utf8Text(const std::string& bytes) {
    return DecodeToUtf8(bytes, "");
}

// The rows of a CSV file as an HTML table.
std::string CsvTable(const std::string& data) {
    // Line breaks are normalized before the rows are split; every cell is escaped, so a CSV can
    // add no markup.
    std::string table = "<table class=\"zx-csv\">\n";
    for (const auto& row : ReadCsvRows(NormalizeLineBreaks(Utf8Text(data)))) {
        table += "<tr>";
        for (const std::string& cell : row)
            table += "<td>" + EscapeHtml(cell) + "</td>";
        table += "</tr>\n";
    }
    table += "</table>\n";
    return table;
}

// g_base64_encode returns a newly allocated string that must be released with g_free, done once it
// is copied; 3 input bytes give 4 encoded characters.
std::string DataUri(const std::string& mime_type, const std::string& bytes) {
    gchar* encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string uri = "data:" + mime_type + ";base64," + encoded;
    g_free(encoded);
    return uri;
}

// A single picture centred with its escaped name as a caption.
std::string PicturePage(const std::string& name, const std::string& uri) {
    return Page(name, "<div class=\"zx-picture\"><img src=\"" + uri +
                          "\"><div class=\"zx-caption\">" + EscapeHtml(name) + "</div></div>\n");
}

// Appends value's low bytes first (little-endian): PutLe(out, 54, 4) adds 0x36, 0, 0, 0.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A frame as a 24-bit BMP over white, a picture format every page writer draws.
std::string BmpOf(const std::vector<std::uint32_t>& raster, std::uint32_t width,
                  std::uint32_t height) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const std::uint32_t row = (width * 3 + 3) & ~3u;
    const std::uint32_t data_size = row * height;
    std::string out = "BM";
    // File size: the 14-byte file header plus the 40-byte info header (54) plus the pixel data.
    PutLe(out, 54 + data_size, 4);
    PutLe(out, 0, 4);
    // Offset of the pixel data, right after the two headers.
    PutLe(out, 54, 4);
    // Info header size 40, then width and height.
    PutLe(out, 40, 4);
    PutLe(out, width, 4);
    PutLe(out, height, 4);  // positive: rows bottom-up
    // One plane, 24 bits per pixel, no compression.
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    PutLe(out, 0, 4);
    PutLe(out, data_size, 4);
    // 2835 pixels per metre horizontally and vertically, about 72 dpi.
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    out.reserve(out.size() + data_size);
    // The raster was read top-left first, so rows are written from the last to the first to match
    // the bottom-up height; y-- > 0 stops after row 0 without wrapping the unsigned counter.
    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint32_t* line = raster.data() + std::size_t(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            // libtiff hands premultiplied ABGR; over white that is colour + (255 - alpha).
            const std::uint32_t p = line[x];
            // Alpha 0 gives white 255, so every channel saturates to white; alpha 255 adds nothing
            // and leaves the colour as it is.
            const int white = 255 - static_cast<int>(TIFFGetA(p));
            out += static_cast<char>(std::min(255, static_cast<int>(TIFFGetB(p)) + white));
            out += static_cast<char>(std::min(255, static_cast<int>(TIFFGetG(p)) + white));
            out += static_cast<char>(std::min(255, static_cast<int>(TIFFGetR(p)) + white));
        }
        // Pads each row to its 4-byte length with zeros.
        out.append(row - width * 3, '\0');
    }
    return out;
}

// The frames of a TIFF file (read from a copy in folder), each as a BMP picture; empty
// when the file cannot be read.
std::vector<std::string> TiffFrames(const std::string& bytes, const std::string& folder) {
    // libtiff is given a path, so the bytes are first written to a file in the caller's folder,
    // which is removed on every path after it is written.
    std::vector<std::string> frames;
    const std::string whole = folder + "/whole.tif";
    {
        std::ofstream out(whole, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return frames;
    }
    // Null handlers keep libtiff from printing its warnings and errors.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* in = TIFFOpen(whole.c_str(), "r");
    if (!in) {
        ::unlink(whole.c_str());
        return frames;
    }
    // Caps a many-page TIFF at 500 frames.
    constexpr size_t kMaxFrames = 500;
    // A continue inside this do-while still runs the condition, so a skipped frame still moves on
    // to the next directory.
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        // Frames beyond a sane size (64 megapixels) are left out.
        if (width == 0 || height == 0 || std::uint64_t(width) * height > (64u << 20)) continue;
        std::vector<std::uint32_t> raster(std::size_t(width) * height);
        if (!TIFFReadRGBAImageOriented(in, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
            continue;
        frames.push_back(BmpOf(raster, width, height));
    } while (frames.size() < kMaxFrames && TIFFReadDirectory(in));
    TIFFClose(in);
    ::unlink(whole.c_str());
    return frames;
}

// False when any /Type /Font dictionary other than Type3 or Type0 lacks a descriptor with an
// embedded font file; Type3 glyphs are drawn in the file itself, and a Type0 font's descendant
// fonts are font dictionaries checked on their own.
bool FontsAllEmbedded(QPDF& pdf) {
    for (Object object : pdf.getAllObjects()) {
        if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font")) continue;
        Object subtype = object.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Type3") || subtype.isNameAndEquals("/Type0")) continue;
        Object descriptor = object.getKey("/FontDescriptor");
        if (!descriptor.isDictionary() ||
            !(descriptor.getKey("/FontFile").isStream() ||
              descriptor.getKey("/FontFile2").isStream() ||
              descriptor.getKey("/FontFile3").isStream()))
            return false;
    }
    return true;
}

// soffice on the search path, or empty.
std::string FindOffice() {
    // Without PATH, /usr/bin and /bin are searched.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    // Going up to and including size lets the last folder, which has no ':' after it, be checked;
    // empty entries are skipped rather than meaning the current folder.
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        if (!folder.empty()) {
            const std::string candidate = folder + "/soffice";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        begin = end + 1;
    }
    return {};
}

}  // namespace

// target is held by reference and must outlive this object; make_pdf and render_message are kept
// for every later append.
AttachmentPages::AttachmentPages(QPDF& target, HtmlPdfMaker make_pdf,
                                 MessageRenderer render_message, std::string work_folder,
                                 bool archival)
    : target_(target),
      make_pdf_(std::move(make_pdf)),
      render_message_(std::move(render_message)),
      work_folder_(std::move(work_folder)),
      archival_(archival) {}

// Releasing sources_ and buffers_ here is why the target must be written before this object goes.
AttachmentPages::~AttachmentPages() = default;

// Counted afresh each time, so it reflects every page appended so far; AppendOne uses it for
// outline positions.
int AttachmentPages::PageCount() const {
    return static_cast<int>(QPDFPageDocumentHelper(target_).getAllPages().size());
}

void AttachmentPages::Append(const std::vector<const MailAttachment*>& attachments,
                             std::vector<OutlineNode>& outline) {
    for (const MailAttachment* attachment : attachments)
        AppendOne(*attachment, 0, outline);
}

// False when make_pdf fails or its PDF cannot be read; pages go to the end of target_, and their
// source is kept in sources_ because the copies still read from it.
bool AttachmentPages::AppendHtml(const std::string& html) {
    std::string path;
    if (!make_pdf_(html, path).empty()) return false;
    auto source = std::make_shared<QPDF>();
    source->setSuppressWarnings(true);
    try {
        source->processFile(path.c_str());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages())
            QPDFPageDocumentHelper(target_).addPage(page, false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    sources_.push_back(std::move(source));
    return true;
}

// Draws text as a highlighted page; whether that page was made is not checked.
void AttachmentPages::AppendNotice(const std::string& text) {
    AppendHtml(Page(text, "<div class=\"zx-notice\">" + EscapeHtml(text) + "</div>\n"));
}

// Returns false only for a PDF with no pages; encrypted, unembedded-font or unreadable PDFs
// produce a notice page and count as shown. from_office only changes the notice's wording.
bool AttachmentPages::AppendPdfBytes(const std::string& name, const std::string& bytes,
                                     bool from_office) {
    // The bytes are copied into a buffer held in buffers_ next to the QPDF that reads from it, so
    // both stay alive together.
    auto buffer = std::make_shared<std::string>(bytes);
    auto source = std::make_shared<QPDF>();
    source->setSuppressWarnings(true);
    try {
        source->processMemoryFile(name.c_str(), buffer->data(), buffer->size());
        // An encrypted PDF is not copied; a notice page stands in for it.
        if (source->isEncrypted()) {
            AppendNotice(name + ": this PDF is encrypted; it is attached to this document as a file.");
            return true;
        }
        // Only archival output refuses PDFs with fonts they do not carry.
        if (archival_ && !FontsAllEmbedded(*source)) {
            AppendNotice(name + ": this PDF uses fonts it does not carry, so its pages cannot be "
                                "part of an archival PDF; it is attached to this document as a file.");
            return true;
        }
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*source).getAllPages();
        if (pages.empty()) return false;
        for (QPDFPageObjectHelper& page : pages)
            QPDFPageDocumentHelper(target_).addPage(page, false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const QPDFExc& error) {
        // A PDF that opens only with a password is as encrypted as one that opens.
        AppendNotice(name + (error.getErrorCode() == qpdf_e_password
                                 ? ": this PDF is encrypted; it is attached to this document as a file."
                                 : from_office ? ": LibreOffice made no readable PDF of this document."
                                               : ": this PDF is damaged and cannot be shown; it is "
                                                 "attached to this document as a file."));
        return true;
    } catch (const std::exception&) {
        AppendNotice(name + (from_office ? ": LibreOffice made no readable PDF of this document."
                                         : ": this PDF is damaged and cannot be shown; it is "
                                           "attached to this document as a file."));
        return true;
    }
    sources_.push_back(std::move(source));
    buffers_.push_back(std::move(buffer));
    return true;
}

bool AttachmentPages::AppendMessage(const MailAttachment& attachment, int depth,
                                    OutlineNode& node) {
    // The message comes from an Outlook item already read, a compound (.msg) file, or MIME, with
    // attachment data kept so its own attachments can be shown.
    MailMessage inner;
    const std::string& bytes = attachment.data;
    bool read = false;
    if (attachment.item) {
        inner = *attachment.item;  // an attached item of an Outlook data file
        read = true;
    } else if (IsCompoundFile(bytes))
        read = ReadMsgMessage(bytes, true, inner, AttachmentData::kKeep).empty();
    else
        read = ReadMailMessage(bytes, true, inner, AttachmentData::kKeep);
    if (!read) {
        AppendNotice(attachment.name + ": this attached message cannot be read.");
        return true;
    }
    std::vector<const MailAttachment*> listed;
    // False only when the rendered message gives no pages; the caller then drops its outline
    // entry.
    if (!AppendHtml(render_message_(inner, listed))) return false;
    // Top-level attachments are depth 0, so children are added down to depth 7 and the rest are
    // left out; they go under this message's outline node.
    if (depth + 1 < kMaxDepth)
        for (const MailAttachment* child : listed)
            AppendOne(*child, depth + 1, node.children);
    return true;
}

bool AttachmentPages::AppendTiff(const std::string& name, const std::string& data) {
    // converted_ gives each conversion a folder name no other one uses.
    const std::string folder = work_folder_ + "/tiff" + std::to_string(converted_++);
    if (::mkdir(folder.c_str(), 0700) != 0) return false;
    // Returns true in every case once the folder exists, since a notice is shown when no frame is.
    bool shown = false;
    for (const std::string& frame : TiffFrames(data, folder))
        shown = AppendHtml(PicturePage(name, DataUri("image/bmp", frame))) || shown;
    ::rmdir(folder.c_str());
    if (!shown) AppendNotice(name + ": this picture cannot be read.");
    return true;
}

#ifdef ZENTROVA_HAVE_PROCESS_RUNNER
// The document as PDF, made by LibreOffice in a folder of its own under a name of our
// making; empty when it could not be converted.
std::string AttachmentPages::OfficeToPdf(const std::string& office, const std::string& name,
                                         const std::string& data) {
    // The input is always named document.<ext>, so the attachment's own name never reaches the
    // command line and LibreOffice's output is document.pdf.
    const std::string folder = work_folder_ + "/office" + std::to_string(converted_++);
    const std::string input = folder + "/document." + Extension(name);
    std::string made;
    if (::mkdir(folder.c_str(), 0700) != 0) return made;
    {
        std::ofstream out(input, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    try {
        // HOME points at the work folder for the run, and it is limited to kOfficeTimeLimitMs; any
        // non-zero code or exception leaves made empty.
        const std::int32_t code =
            xWinExec(Utf8ToUtf16(office),
                     Utf8ToUtf16("--headless --norestore --convert-to pdf --outdir \"" + folder +
                                 "\" \"" + input + "\""),
                     Utf8ToUtf16(folder), 0, true, kOfficeTimeLimitMs, nullptr, nullptr, 0,
                     Utf8ToUtf16("HOME=" + folder));
        if (code == 0) {
            std::ifstream in(folder + "/document.pdf", std::ios::binary);
            made.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    // The folder and everything LibreOffice left in it are removed whatever the outcome.
    std::filesystem::remove_all(folder, ignored);
    return made;
}
#endif

// Returns true in every case; when LibreOffice is missing or fails, a notice page stands in for
// the document.
bool AttachmentPages::AppendOffice(const std::string& name, const std::string& data) {
    const std::string office = FindOffice();
#ifdef ZENTROVA_HAVE_PROCESS_RUNNER
    if (!office.empty()) {
        const std::string made = OfficeToPdf(office, name, data);
        if (!made.empty()) return AppendPdfBytes(name, made, true);
        AppendNotice(name + ": LibreOffice could not convert this document.");
        return true;
    }
#endif
    (void)office;
    (void)data;
    AppendNotice(name + ": Office documents are shown as pages when LibreOffice is installed.");
    return true;
}

// Appends one attachment's pages and adds its outline entry only when pages were added.
void AttachmentPages::AppendOne(const MailAttachment& attachment, int depth,
                                std::vector<OutlineNode>& outline) {
    // The entry points at the first page this attachment will add, which is the current page
    // count.
    OutlineNode node{attachment.name, PageCount(), {}};
    const std::string& name = attachment.name;
    bool shown = false;
    switch (KindOf(attachment)) {
        case Kind::kPicture:
            // An attachment taken as a picture by its extension alone is labelled
            // application/octet-stream rather than with its non-image type.
            shown = AppendHtml(PicturePage(name, DataUri(attachment.mime_type.rfind("image/", 0) == 0
                                                             ? attachment.mime_type
                                                             : "application/octet-stream",
                                                         attachment.data)));
            break;
        case Kind::kTiff:
            shown = AppendTiff(name, attachment.data);
            break;
        case Kind::kPdf:
            shown = AppendPdfBytes(name, attachment.data, false);
            break;
        case Kind::kText:
            shown = AppendHtml(Page(name, "<div class=\"zx-file\">" + EscapeHtml(name) +
                                              "</div>\n<div class=\"zx-text\">" +
                                              EscapeHtml(Utf8Text(attachment.data)) + "</div>\n"));
            break;
        case Kind::kCsv:
            shown = AppendHtml(Page(name, "<div class=\"zx-file\">" + EscapeHtml(name) +
                                              "</div>\n" + CsvTable(attachment.data)));
            break;
        case Kind::kHtml:
            // The callback returns std::nullopt for every string it is given.
            shown = AppendHtml(
                Page(name, "<div class=\"zx-file\">" + EscapeHtml(name) + "</div>\n" +
                               SanitizeHtml(Utf8Text(attachment.data),
                                            [](std::string_view) { return std::nullopt; })));
            break;
        case Kind::kMessage:
            shown = AppendMessage(attachment, depth, node);
            break;
        case Kind::kOffice:
            shown = AppendOffice(name, attachment.data);
            break;
        case Kind::kOther:
            break;
    }
    // A notice counts as shown; the entry is kept only if a page was added, e.g. page 3 kept once
    // the count reaches 4.
    if (shown && node.page < PageCount()) outline.push_back(std::move(node));
}

namespace {

// Writes entries as the children of parent; returns the number of visible descendants.
int WriteEntries(QPDF& pdf, Object parent, const std::vector<OutlineNode>& entries,
                 const std::vector<QPDFPageObjectHelper>& pages) {
    // Entries pointing outside the document's pages are skipped along with their children; the
    // count includes every descendant written.
    std::vector<Object> items;
    int count = 0;
    for (const OutlineNode& entry : entries) {
        if (entry.page < 0 || entry.page >= static_cast<int>(pages.size())) continue;
        Object item = pdf.makeIndirectObject(Object::newDictionary());
        item.replaceKey("/Title", Object::newUnicodeString(entry.title));
        item.replaceKey("/Parent", parent);
        item.replaceKey("/Dest", Object::newArray(std::vector<Object>{
                                     pages[entry.page].getObjectHandle(), Object::newName("/Fit")}));
        // A positive /Count marks the entry open: for two entries, the first with 2 children, this
        // returns 1 + 2 + 1 = 4.
        int children = WriteEntries(pdf, item, entry.children, pages);
        if (children > 0) item.replaceKey("/Count", Object::newInteger(children));
        count += 1 + children;
        items.push_back(item);
    }
    // Links siblings in order through /Prev and /Next.
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
        if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
    }
    if (!items.empty()) {
        parent.replaceKey("/First", items.front());
        parent.replaceKey("/Last", items.back());
    }
    return count;
}

}  // namespace

void WriteOutline(QPDF& pdf, const std::vector<OutlineNode>& entries) {
    // Page positions are taken once, so pages added after this call cannot be outline targets.
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    Object outlines = pdf.makeIndirectObject(Object::newDictionary());
    outlines.replaceKey("/Type", Object::newName("/Outlines"));
    const int count = WriteEntries(pdf, outlines, entries, pages);
    outlines.replaceKey("/Count", Object::newInteger(count));
    pdf.getRoot().replaceKey("/Outlines", outlines);
}

// Puts a "Message" entry at page 0, where the message's own pages come, ahead of the attachments'
// entries.
std::vector<OutlineNode> MessageOutline(std::vector<OutlineNode> attachments) {
    std::vector<OutlineNode> outline;
    outline.push_back({"Message", 0, {}});
    for (OutlineNode& node : attachments)
        outline.push_back(std::move(node));
    return outline;
}

}  // namespace tolvrek::component
