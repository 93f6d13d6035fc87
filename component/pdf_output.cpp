#include "component/pdf_output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "component/charset.h"
#include "component/mail_render.h"
#include "component/pdf_archive.h"
#include "contract/host_html_to_pdf.h"
#include "component/pdf_pages.h"
#include "component/safe_name.h"

namespace tolvrek::component {
namespace {

// A folder of this conversion's own under the system's temporary folder, removed with
// everything in it when the conversion ends.
class PrivateTempFolder {
  public:
    PrivateTempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        if (base.back() != '/') base += '/';
        std::string pattern =
            base + kConverterTempPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        else
            error_ = errno;
    }
    ~PrivateTempFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    int error() const { return error_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    int error_ = 0;
};

std::string WriteFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    size_t done = 0;
    std::string error;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    return error;
}

// The file name for readers that know no Unicode names: one '_' per non-ASCII character.
std::string AsciiFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            out += c;
        else if (u >= 0xC0)
            out += '_';
    }
    return out;
}

// (This file is built as C++17 under clang, which lacks std::string::ends_with.)
bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// An attached message is saved as a message file, whatever the item's title says.
std::string AttachmentFileName(const MailAttachment& attachment) {
    if (attachment.mime_type == "application/vnd.ms-outlook" &&
        !EndsWith(AsciiLower(attachment.name), ".msg"))
        return attachment.name + ".msg";
    if (attachment.mime_type == "message/rfc822" && !EndsWith(AsciiLower(attachment.name), ".eml"))
        return attachment.name + ".eml";
    return attachment.name;
}

// qpdf 11.3 writes a '#' inside a name as it stands, which readers take for the start
// of an escape ("/x#y"); the page's writer therefore spells such names pre-escaped
// ("/x#23y"). Read back and written again, they need the same treatment, but only from a
// qpdf with that fault: a mended one would escape the escape.
bool WriterLeavesHashInNames() {
    return QPDFObjectHandle::newName("/a#b").unparse() == "/a#b";
}

std::string PreEscapedName(const std::string& name) {
    std::string out;
    for (char c : name)
        out += c == '#' ? std::string("#23") : std::string(1, c);
    return out;
}

bool HasHash(const std::string& name) {
    return name.find('#') != std::string::npos;
}

// Every name with a '#' in the object and the direct objects inside it, pre-escaped.
void PreEscapeNames(QPDFObjectHandle object, int depth) {
    if (depth > 64) return;
    auto fixed = [&](QPDFObjectHandle value) {
        if (value.isName() && HasHash(value.getName()))
            return QPDFObjectHandle::newName(PreEscapedName(value.getName()));
        if (!value.isIndirect()) PreEscapeNames(value, depth + 1);
        return value;
    };
    if (object.isStream()) {
        PreEscapeNames(object.getDict(), depth + 1);
    } else if (object.isDictionary()) {
        for (const std::string& key : object.getKeys()) {
            QPDFObjectHandle value = fixed(object.getKey(key));
            if (HasHash(key)) {
                object.removeKey(key);
                object.replaceKey(PreEscapedName(key), value);
            } else {
                object.replaceKey(key, value);
            }
        }
    } else if (object.isArray()) {
        for (int i = 0; i < object.getArrayNItems(); ++i)
            object.setArrayItem(i, fixed(object.getArrayItem(i)));
    }
}

struct PdfFileAttachment {
    std::string name;       // UTF-8
    std::string mime_type;  // empty when unknown
    std::string_view data;
    FileRelationship relationship = FileRelationship::kData;
};

struct PdfFinish {
    std::string title;
    // Adds pages (and an outline) to the document before it is completed.
    std::function<void(QPDF&)> add_pages;
    std::vector<PdfFileAttachment> files;
    bool archival = false;
    ArchiveFacts facts;
};

// The page PDF at pdf_path made into the document handed out, in memory: the message's
// subject as its title, and files embedded as document attachments (the catalog's
// EmbeddedFiles name tree) under names safe to save under and unique; archival
// documents also get their metadata and associated files. Throws std::exception when
// the PDF cannot be read or written.
std::string CompletePdf(const std::string& pdf_path, const PdfFinish& finish) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(pdf_path.c_str());
    if (WriterLeavesHashInNames()) {
        for (QPDFObjectHandle& object : pdf.getAllObjects())
            PreEscapeNames(object, 0);
        PreEscapeNames(pdf.getTrailer(), 0);
    }
    // Subject, sender and date, for readers' document properties and for joining
    // PDFs of many messages in date order.
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!trailer.getKey("/Info").isDictionary())
        trailer.replaceKey("/Info", pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!finish.title.empty())
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(finish.title));
    if (!finish.facts.author.empty())
        info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(finish.facts.author));
    if (finish.facts.created)
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDate(*finish.facts.created)));
    if (finish.add_pages) finish.add_pages(pdf);
    std::vector<QPDFObjectHandle> associated;
    if (!finish.files.empty()) {
        QPDFEmbeddedFileDocumentHelper embedded(pdf);
        std::set<std::string> taken;
        for (const PdfFileAttachment& file : finish.files) {
            const std::string name = UniqueAttachmentName(SafeAttachmentName(file.name), taken);
            auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, std::string(file.data));
            if (!file.mime_type.empty()) stream.setSubtype(file.mime_type);
            auto filespec = QPDFFileSpecObjectHelper::createFileSpec(pdf, name, stream);
            filespec.setFilename(name, AsciiFileName(name));
            if (finish.archival) {
                MarkAssociatedFile(filespec.getObjectHandle(), file.relationship, file.data.size(),
                                   finish.facts.created.value_or(finish.facts.modified));
                associated.push_back(filespec.getObjectHandle());
            }
            embedded.replaceEmbeddedFile(name, filespec);
        }
        // Viewers open their attachment panel for such a document, unless it has pages
        // to lead to.
        if (!pdf.getRoot().hasKey("/PageMode"))
            pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseAttachments"));
    }
    if (finish.archival) MakeArchival(pdf, finish.facts, associated);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    if (finish.archival) SetArchivalWriting(writer);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

std::string RenderPdf(const MailMessage& message, const PdfSource& source,
                      const ConvertParams& options, std::string& pdf) {
    const THostHtmlToPdf service = FindHostHtmlToPdf();
    const auto buffer_service = reinterpret_cast<THostHtmlBufferToPdf>(
        ::dlsym(RTLD_DEFAULT, kHostHtmlBufferToPdfSymbol));
    if (!service) return kNoHostPdfService;
    std::vector<const MailAttachment*> listed;
    const RenderOptions rendering{options.language, options.time_zone};
    const std::string html = RenderHtml(message, &listed, rendering);

    PrivateTempFolder folder;
    if (!folder.ok())
        return std::string("Cannot create a temporary folder for the PDF: ") +
               std::strerror(folder.error());
    // Each page lies alone in a folder of its own, so nothing else can be reached
    // through it.
    int parts = 0;
    auto make_pdf = [&](const std::string& page, std::string& pdf_path) -> std::string {
        const std::string part = folder.file(("part" + std::to_string(parts++)).c_str());
        if (::mkdir(part.c_str(), 0700) != 0)
            return std::string("Cannot write the temporary page for the PDF: ") +
                   std::strerror(errno);
        pdf_path = part + "/message.pdf";
        char reason[1024] = "";
        // The page goes to a host that takes it in memory as it is: the mail never lies
        // in a file. An older host reads it from a file of its own folder.
        int made = 0;
        if (buffer_service) {
            made = buffer_service(page.data(), page.size(), pdf_path.c_str(), reason, sizeof reason);
        } else {
            const std::string html_path = part + "/message.html";
            if (std::string error = WriteFile(html_path, page); !error.empty())
                return "Cannot write the temporary page for the PDF: " + error;
            made = service(html_path.c_str(), pdf_path.c_str(), reason, sizeof reason);
        }
        if (made != 1)
            return std::string("The PDF could not be made: ") +
                   (*reason ? reason : "the HTML-to-PDF service failed");
        return {};
    };
    std::string pdf_path;
    if (std::string error = make_pdf(html, pdf_path); !error.empty()) return error;

    // The documents whose pages are copied are read until the PDF is written.
    std::optional<AttachmentPages> pages;
    PdfFinish finish;
    finish.title = message.subject;
    finish.archival = options.pdfa;
    finish.facts = {message.subject, message.from, ParseMailDate(message.date), TimeNow()};
    if (options.pdfa && !source.bytes.empty()) {
        // The message itself comes first, as the document's source.
        finish.files.push_back({source.file_name,
                                source.outlook ? "application/vnd.ms-outlook" : "message/rfc822",
                                source.bytes, FileRelationship::kSource});
    }
    if (options.attachments != AttachmentMode::kList) {
        for (const MailAttachment* attachment : listed) {
            // An item attached inside an Outlook data file has no file form to embed;
            // it is shown in place (and as pages) with the message.
            if (attachment->item) continue;
            finish.files.push_back(
                {AttachmentFileName(*attachment), attachment->mime_type, attachment->data});
        }
    }
    if (options.attachments == AttachmentMode::kPages && !listed.empty()) {
        finish.add_pages = [&](QPDF& document) {
            auto render = [&](const MailMessage& inner, std::vector<const MailAttachment*>& inner_listed) {
                return RenderHtml(inner, &inner_listed, rendering);
            };
            const std::string work = folder.file("work");
            ::mkdir(work.c_str(), 0700);
            pages.emplace(document, make_pdf, render, work, options.pdfa);
            std::vector<OutlineNode> entries;
            pages->Append(listed, entries);
            WriteOutline(document, MessageOutline(std::move(entries)));
            document.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        };
    }
    try {
        pdf = CompletePdf(pdf_path, finish);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return std::string(options.pdfa ? "The archival PDF could not be made: "
                                        : "The PDF could not be made: the attachments could not "
                                          "be embedded: ") +
               error.what();
    }
    return {};
}

}  // namespace tolvrek::component
