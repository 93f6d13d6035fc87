#include "component/pdf_output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "component/charset.h"
#include "component/mail_render.h"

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
        std::string pattern = base + "zentrova-XXXXXX";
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

// A name a reader can save the file under: no folders, no control characters.
std::string SafeFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    const size_t begin = out.find_first_not_of(' ');
    const size_t end = out.find_last_not_of(' ');
    out = begin == std::string::npos ? std::string() : out.substr(begin, end - begin + 1);
    if (out.empty() || out == "." || out == "..") return "attachment";
    return out;
}

// The name again with " (2)", " (3)", ... before its extension until it is not taken;
// letter case does not tell names apart, as on the file systems readers save to.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    const size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 2; taken.count(AsciiLower(candidate)); ++n)
        candidate = stem + " (" + std::to_string(n) + ")" + extension;
    taken.insert(AsciiLower(candidate));
    return candidate;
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

bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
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
};

// The page PDF at pdf_path made into the document handed out, in memory: the message's
// subject as its title, and files embedded as document attachments (the catalog's
// EmbeddedFiles name tree) under names safe to save under and unique. Throws
// std::exception when the PDF cannot be read or written.
std::string CompletePdf(const std::string& pdf_path, const std::string& title,
                        const std::vector<PdfFileAttachment>& files) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(pdf_path.c_str());
    if (WriterLeavesHashInNames()) {
        for (QPDFObjectHandle& object : pdf.getAllObjects())
            PreEscapeNames(object, 0);
        PreEscapeNames(pdf.getTrailer(), 0);
    }
    if (!title.empty()) {
        QPDFObjectHandle trailer = pdf.getTrailer();
        if (!trailer.getKey("/Info").isDictionary())
            trailer.replaceKey("/Info", pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
        trailer.getKey("/Info").replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    }
    if (!files.empty()) {
        QPDFEmbeddedFileDocumentHelper embedded(pdf);
        std::set<std::string> taken;
        for (const PdfFileAttachment& file : files) {
            const std::string name = UniqueName(SafeFileName(file.name), taken);
            auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, std::string(file.data));
            if (!file.mime_type.empty()) stream.setSubtype(file.mime_type);
            auto filespec = QPDFFileSpecObjectHelper::createFileSpec(pdf, name, stream);
            filespec.setFilename(name, AsciiFileName(name));
            embedded.replaceEmbeddedFile(name, filespec);
        }
        // Viewers open their attachment panel for such a document.
        pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseAttachments"));
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

THostHtmlToPdf FindHostHtmlToPdf() {
    return reinterpret_cast<THostHtmlToPdf>(::dlsym(RTLD_DEFAULT, kHostHtmlToPdfSymbol));
}

std::string RenderPdf(const MailMessage& message, std::string& pdf) {
    const THostHtmlToPdf service = FindHostHtmlToPdf();
    if (!service)
        return "PDF output needs the host program's HTML-to-PDF service, and this program "
               "offers none";
    std::vector<const MailAttachment*> listed;
    const std::string html = RenderHtml(message, &listed);

    PrivateTempFolder folder;
    if (!folder.ok())
        return std::string("Cannot create a temporary folder for the PDF: ") +
               std::strerror(folder.error());
    // The page lies alone in its folder, so nothing else can be reached through it.
    const std::string html_path = folder.file("message.html");
    const std::string pdf_path = folder.file("message.pdf");
    if (std::string error = WriteFile(html_path, html); !error.empty())
        return "Cannot write the temporary page for the PDF: " + error;
    char reason[1024] = "";
    if (service(html_path.c_str(), pdf_path.c_str(), reason, sizeof reason) != 1)
        return std::string("The PDF could not be made: ") +
               (*reason ? reason : "the HTML-to-PDF service failed");

    std::vector<PdfFileAttachment> files;
    for (const MailAttachment* attachment : listed)
        files.push_back({AttachmentFileName(*attachment), attachment->mime_type, attachment->data});
    try {
        pdf = CompletePdf(pdf_path, message.subject, files);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return std::string("The PDF could not be made: the attachments could not be embedded: ") +
               error.what();
    }
    return {};
}

}  // namespace tolvrek::component
