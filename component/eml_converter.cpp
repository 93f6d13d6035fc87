/*
 * Runs one conversion from a source mail file to a destination file. ConvertMessage wraps Convert
 * so that standard exceptions become error texts. Convert parses the parameters, decides from the
 * file's head and bytes whether the source is an Outlook data file item, an Outlook compound file
 * or a MIME message, reads it into a MailMessage and renders the chosen format. Failures come back
 * as sentences, most naming the file, and an empty string means success. Output reaches the
 * destination only through WriteDestination, which writes a part file and renames it into place.
 */
#include "component/eml_converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "component/convert_params.h"
#include "component/gmime_setup.h"
#include "component/mail_message.h"
#include "component/mail_render.h"
#include "component/msg_reader.h"
#include "component/pdf_output.h"
#include "component/pst_reader.h"
#include "platform/sys/part_create.h"

namespace tolvrek::component {
namespace {

// Larger files are not mail a reader would open whole.
constexpr std::uint64_t kMaxSourceSize = 512ull * 1024 * 1024;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The source's file name without its folders, with the extension its kind has.
std::string SourceFileName(const std::string& path, bool outlook) {
    // Example: /in/Mail.EML stays Mail.EML, since the extension check ignores case; /in/note
    // becomes note.eml; a path ending in a slash gives message.eml or message.msg.
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = "message";
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const char* extension = outlook ? ".msg" : ".eml";
    if (!lower.ends_with(extension)) name += extension;
    return name;
}

std::string ReadSource(const std::string& path, std::string& bytes) {
    struct stat info {};
    // Calling stat first lets folders, pipes and oversized files be refused before anything is
    // opened.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "Source file not found: " + Quoted(path);
        return "Cannot read the source file " + Quoted(path) + ": " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) return "The source is a folder, not a mail file: " + Quoted(path);
    // Opening a pipe or device could block or never end.
    if (!S_ISREG(info.st_mode)) return "The source is not a regular file: " + Quoted(path);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSourceSize)
        return "The source file is too large to be a mail message: " + Quoted(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "Cannot read the source file " + Quoted(path) + ": " + std::strerror(errno);
    bytes.clear();
    char buffer[65536];
    // Reads to end of file rather than trusting st_size, and checks the limit again as bytes
    // arrive, since the file may grow after stat.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return "Cannot read the source file " + Quoted(path) + ": " + std::strerror(error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > kMaxSourceSize) {
            ::close(fd);
            return "The source file is too large to be a mail message: " + Quoted(path);
        }
    }
    ::close(fd);
    // An empty file is refused here rather than handed to a reader.
    if (bytes.empty()) return "The source file is empty: " + Quoted(path);
    return {};
}

std::string WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // Loops because write may store fewer bytes than asked. It returns the errno text of the first
    // failure, or empty when every byte is written.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        done += static_cast<size_t>(n);
    }
    return {};
}

std::string WriteDestination(const std::string& dest, const std::string& bytes) {
    std::string part;
    // Each failure after the part file exists removes that file, so no partial output is left
    // behind.
    auto failed = [&](const std::string& reason) {
        ::unlink(part.c_str());
        return "Cannot write the destination file " + Quoted(dest) + ": " + reason;
    };
    struct stat info {};
    if (::stat(dest.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "The destination is a folder: " + Quoted(dest);
    // CreatePartFileAt returns a descriptor and sets part to the path of the file it created. The
    // rename below moves that file onto dest only when writing and closing both succeeded, so dest
    // receives the whole output or is left untouched.
    const int fd = CreatePartFileAt(dest, part);
    if (fd < 0)
        return "Cannot write the destination file " + Quoted(dest) + ": " + std::strerror(errno);
    std::string error = WriteAll(fd, bytes);
    // A close failure is reported only when writing itself succeeded; otherwise the write error is
    // kept.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) return failed(error);
    if (::rename(part.c_str(), dest.c_str()) != 0) return failed(std::strerror(errno));
    return {};
}

// Whether the file at path is an Outlook data file (.pst, .ost); unreadable files are
// left to the reader, which says why.
bool IsOutlookStore(const std::string& path) {
    // O_NONBLOCK keeps opening a FIFO from hanging. fstat then rules out anything but a regular
    // file, and a file shorter than four bytes is not taken as a store.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    char head[4] = {};
    const bool store = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       ::read(fd, head, sizeof head) == sizeof head &&
                       IsOutlookStoreHead(std::string_view(head, sizeof head));
    ::close(fd);
    return store;
}

RenderOptions Rendering(const ConvertParams& options) {
    return {options.language, options.time_zone};
}

std::string Convert(const std::string& source, const std::string& dest, std::string_view params) {
    ConvertParams options;
    // Parameters are checked before the source is touched, so a bad option fails without reading
    // anything.
    if (std::string error = ParseConvertParams(params, options); !error.empty()) return error;
    if (source.empty()) return "No source file given";
    if (dest.empty()) return "No destination file given";

    EnsureGMime();
    MailMessage message;
    // Every format but plain text asks the readers to prefer HTML.
    const bool prefer_html = options.format != OutputFormat::kText;
    // Only a PDF carries the attachments themselves.
    const AttachmentData keep =
        options.format == OutputFormat::kPdf ? AttachmentData::kKeep : AttachmentData::kSizeOnly;
    // An item of an Outlook data file is read in place; the store is never read whole.
    const bool store = IsOutlookStore(source);
    // A store needs -item, and -item needs a store; each mismatch gets its own error.
    if (store && options.store_item == 0)
        return "The source is an Outlook data file (.pst, .ost) holding many items: convert it "
               "with --convert-all, or name one item with \"-item N\": " +
               Quoted(source);
    if (!store && options.store_item != 0)
        return "The parameter \"-item\" names an item of an Outlook data file (.pst, .ost), "
               "and the source is not one: " +
               Quoted(source);
    std::string bytes;
    // For a store, bytes stays empty, because only the named item is read.
    if (store) {
        if (std::string error =
                ReadStoreItemAt(source, options.store_item, prefer_html, message, keep);
            !error.empty())
            return error + ": " + Quoted(source);
    } else if (std::string error = ReadSource(source, bytes); !error.empty()) {
        return error;
    } else if (IsCompoundFile(bytes)) {
        if (std::string error = ReadMsgMessage(bytes, prefer_html, message, keep); !error.empty())
            return error + ": " + Quoted(source);
    } else if (!ReadMailMessage(bytes, prefer_html, message, keep)) {
        return "The source file is not a mail message: " + Quoted(source);
    }

    switch (options.format) {
        case OutputFormat::kHtml:
            return WriteDestination(dest, RenderHtml(message, nullptr, Rendering(options)));
        case OutputFormat::kText:
            return WriteDestination(dest, RenderText(message, Rendering(options)));
        case OutputFormat::kEml:
            // An Outlook message has no MIME form to copy.
            if (store || IsCompoundFile(bytes))
                return "Outlook messages cannot be converted to eml; use html or txt: " +
                       Quoted(source);
            return WriteDestination(dest, bytes);
        case OutputFormat::kPdf: {
            std::string pdf;
            // An item of a store is no file of its own: an archival PDF then holds no source.
            const PdfSource original{bytes, SourceFileName(source, store || IsCompoundFile(bytes)),
                                     store || IsCompoundFile(bytes)};
            if (std::string error = RenderPdf(message, original, options, pdf); !error.empty())
                return error;
            return WriteDestination(dest, pdf);
        }
    }
    // Reached only if OutputFormat has a value that the switch does not handle.
    return "Unknown output format";
}

}  // namespace

std::string ConvertMessage(const std::string& source, const std::string& dest,
                           std::string_view params) {
    // The outermost boundary. Standard exceptions become error texts, and running out of memory
    // gets its own message naming the source.
    try {
        return Convert(source, dest, params);
    } catch (const std::bad_alloc&) {
        return "Not enough memory to convert " + Quoted(source);
    } catch (const std::exception& error) {
        return std::string("Conversion failed: ") + error.what();
    }
}

}  // namespace tolvrek::component
