#include "component/mail_message.h"

#include <algorithm>
#include <array>
#include <memory>

#include "component/charset.h"
#include "component/gmime_setup.h"

namespace tolvrek::component {
namespace {

// A header a message has; a file with none of these is not taken for a message.
constexpr std::array<const char*, 16> kMessageHeaders = {
    "From",         "To",           "Cc",           "Subject", "Date",     "Message-ID",
    "MIME-Version", "Received",     "Return-Path",  "Sender",  "Reply-To", "In-Reply-To",
    "References",   "Delivered-To", "Content-Type", "Bcc"};

// The first line must look like a header field (or an mbox "From " line).
bool StartsWithHeaderField(std::string_view bytes) {
    if (bytes.substr(0, 5) == "From ") return true;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == ':') break;
        if (c <= 32 || c >= 127) {
            // Blanks before the colon are tolerated ("Subject :"), nothing else.
            size_t j = i;
            while (j < bytes.size() && (bytes[j] == ' ' || bytes[j] == '\t'))
                ++j;
            if (j > i && j < bytes.size() && bytes[j] == ':' && i > 0) return true;
            return false;
        }
        ++i;
    }
    return i > 0 && i < bytes.size();
}

bool IsFieldLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126)
            return line.substr(i, colon - i).find_first_not_of(" \t") == std::string_view::npos;
    }
    return true;
}

// Some mailers fold long headers without the leading blank; readers take such lines as
// continuations instead of ending the header block there.
std::string RepairHeaderFolding(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 64);
    size_t start = 0;
    bool first = true;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(start, next - start);
        std::string_view content = line.substr(0, line.find_first_of("\r\n"));
        if (content.empty()) {
            out.append(bytes.substr(start));
            return out;
        }
        const bool continuation = content[0] == ' ' || content[0] == '\t';
        if (!first && !continuation && !IsFieldLine(content)) out += ' ';
        out.append(line);
        first = false;
        start = next;
    }
    return out;
}

// Header text as a reader shows it: valid UTF-8 on one line.
std::string CleanHeaderText(std::string_view text) {
    std::string valid = IsValidUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string DecodedHeader(GMimeObject* object, const char* name) {
    const char* raw = g_mime_object_get_header(object, name);
    if (!raw) return {};
    GCharPtr decoded(g_mime_utils_header_decode_text(ParserOptions(), raw));
    return CleanHeaderText(decoded ? decoded.get() : raw);
}

std::string AddressHeader(GMimeMessage* message, GMimeAddressType type, const char* name) {
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    if (list && internet_address_list_length(list) > 0) {
        GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
        if (text && *text) return CleanHeaderText(text.get());
    }
    // Unparsable addresses are still shown as written.
    return DecodedHeader(GMIME_OBJECT(message), name);
}

std::string MimeType(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type) return "application/octet-stream";
    GCharPtr text(g_mime_content_type_get_mime_type(type));
    return text ? AsciiLower(text.get()) : "application/octet-stream";
}

std::string DecodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                 : std::string();
}

bool IsAttachmentDisposition(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && AsciiLower(disposition) == "attachment";
}

// The kind of text a part (or the first text inside it) holds: "html", "plain" or "".
std::string TextKind(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            std::string kind = TextKind(g_mime_multipart_get_part(multipart, i));
            if (!kind.empty()) return kind;
        }
        return {};
    }
    if (!GMIME_IS_PART(object) || IsAttachmentDisposition(object)) return {};
    std::string type = MimeType(object);
    if (type == "text/html") return "html";
    if (type == "text/plain") return "plain";
    return {};
}

class MessageWalker {
  public:
    MessageWalker(bool prefer_html, AttachmentData keep, bool crlf, MailMessage& out)
        : prefer_html_(prefer_html), keep_(keep), crlf_(crlf), out_(out) {}

    void Walk(GMimeObject* object, int depth) {
        // Hostile nesting must not exhaust the stack.
        if (!object || depth > 64) return;
        if (GMIME_IS_MESSAGE_PART(object)) return AddMessageAttachment(object);
        if (GMIME_IS_MULTIPART(object)) return WalkMultipart(GMIME_MULTIPART(object), depth);
        if (GMIME_IS_PART(object)) return AddPart(GMIME_PART(object));
    }

    void CollectResources(GMimeObject* object, int depth) {
        if (!object || depth > 64) return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
                CollectResources(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        const char* id = g_mime_object_get_content_id(object);
        if (!id || !*id || out_.resources.count(id)) return;
        out_.resources[id] = MailResource{MimeType(object), DecodedContent(GMIME_PART(object))};
    }

  private:
    void WalkMultipart(GMimeMultipart* multipart, int depth) {
        const int count = g_mime_multipart_get_count(multipart);
        if (count == 0) return;
        GMimeObject* object = GMIME_OBJECT(multipart);
        const std::string type = MimeType(object);
        if (type == "multipart/alternative") {
            GMimeObject* chosen = nullptr;
            GMimeObject* any_text = nullptr;
            const std::string wanted = prefer_html_ ? "html" : "plain";
            for (int i = 0; i < count; ++i) {
                GMimeObject* part = g_mime_multipart_get_part(multipart, i);
                std::string kind = TextKind(part);
                if (kind == wanted) chosen = part;
                if (!kind.empty()) any_text = part;
            }
            if (!chosen) chosen = any_text;
            if (!chosen) chosen = g_mime_multipart_get_part(multipart, count - 1);
            return Walk(chosen, depth + 1);
        }
        if (type == "multipart/signed") {
            Note("This message is digitally signed; the signature was not checked.");
            return Walk(g_mime_multipart_get_part(multipart, 0), depth + 1);
        }
        if (type == "multipart/encrypted") {
            Note(
                "This message is encrypted; its content cannot be read without the "
                "recipient's key and is not shown.");
            return;
        }
        if (type == "multipart/related") {
            const char* start = g_mime_object_get_content_type_parameter(object, "start");
            int root = 0;
            if (start) {
                std::string wanted(start);
                if (wanted.size() >= 2 && wanted.front() == '<' && wanted.back() == '>')
                    wanted = wanted.substr(1, wanted.size() - 2);
                for (int i = 0; i < count; ++i) {
                    const char* id =
                        g_mime_object_get_content_id(g_mime_multipart_get_part(multipart, i));
                    if (id && wanted == id) root = i;
                }
            }
            Walk(g_mime_multipart_get_part(multipart, root), depth + 1);
            for (int i = 0; i < count; ++i) {
                GMimeObject* part = g_mime_multipart_get_part(multipart, i);
                if (i == root) continue;
                if (GMIME_IS_PART(part))
                    AddAttachment(GMIME_PART(part));
                else
                    Walk(part, depth + 1);
            }
            return;
        }
        for (int i = 0; i < count; ++i)
            Walk(g_mime_multipart_get_part(multipart, i), depth + 1);
    }

    void AddPart(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        const std::string type = MimeType(object);
        const bool body_type = type == "text/plain" || type == "text/html" ||
                               type == "text/enriched" || type == "text/rfc822-headers";
        if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime")
            Note(
                "This message is encrypted or opaque-signed (S/MIME); its content cannot be "
                "read without the recipient's key and is not shown.");
        if (!body_type || IsAttachmentDisposition(object)) return AddAttachment(part);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        std::string text =
            NormalizeLineBreaks(DecodeToUtf8(DecodedContent(part), charset ? charset : ""));
        if (type == "text/plain") {
            const char* format = g_mime_object_get_content_type_parameter(object, "format");
            if (format && AsciiLower(format) == "flowed") {
                const char* delsp = g_mime_object_get_content_type_parameter(object, "delsp");
                text = UnwrapFlowedText(text, delsp && AsciiLower(delsp) == "yes");
            }
        }
        out_.body.push_back(MailBodyPart{type == "text/html", std::move(text)});
    }

    void AddAttachment(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        MailAttachment attachment;
        attachment.mime_type = MimeType(object);
        const char* name = g_mime_part_get_filename(part);
        attachment.name = name && *name ? CleanHeaderText(name) : UnnamedPart(attachment.mime_type);
        std::string data = DecodedContent(part);
        attachment.size = data.size();
        if (keep_ == AttachmentData::kKeep) attachment.data = std::move(data);
        const char* id = g_mime_object_get_content_id(object);
        if (id) attachment.content_id = id;
        out_.attachments.push_back(std::move(attachment));
    }

    void AddMessageAttachment(GMimeObject* object) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        MailAttachment attachment;
        attachment.mime_type = MimeType(object);
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (name && *name) {
            attachment.name = CleanHeaderText(name);
        } else if (inner && g_mime_message_get_subject(inner) &&
                   *g_mime_message_get_subject(inner)) {
            attachment.name = CleanHeaderText(g_mime_message_get_subject(inner)) + ".eml";
        } else {
            attachment.name = UnnamedPart(attachment.mime_type);
        }
        if (inner) {
            // Written back with the line breaks of the file it came from, which gives a
            // well-formed message its own bytes again.
            std::unique_ptr<GMimeFormatOptions, void (*)(GMimeFormatOptions*)> format(
                g_mime_format_options_new(), g_mime_format_options_free);
            g_mime_format_options_set_newline_format(
                format.get(), crlf_ ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
            const bool keep = keep_ == AttachmentData::kKeep;
            GObjectPtr<GMimeStream> stream(keep ? g_mime_stream_mem_new()
                                                : g_mime_stream_null_new());
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), format.get(), stream.get());
            if (keep) {
                GByteArray* bytes =
                    g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
                if (bytes)
                    attachment.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
                attachment.size = attachment.data.size();
            } else {
                attachment.size = GMIME_STREAM_NULL(stream.get())->written;
            }
        }
        out_.attachments.push_back(std::move(attachment));
    }

    void Note(const std::string& note) {
        if (std::find(out_.notes.begin(), out_.notes.end(), note) == out_.notes.end())
            out_.notes.push_back(note);
    }

    std::string UnnamedPart(const std::string& mime_type) {
        ++unnamed_;
        std::string extension;
        if (mime_type == "message/rfc822")
            extension = ".eml";
        else if (mime_type.rfind("image/", 0) == 0 && mime_type.find('+') == std::string::npos)
            extension =
                "." + (mime_type == "image/jpeg" ? std::string("jpg") : mime_type.substr(6));
        else if (mime_type == "text/plain")
            extension = ".txt";
        return "part" + std::to_string(unnamed_) + extension;
    }

    bool prefer_html_;
    AttachmentData keep_;
    bool crlf_;
    MailMessage& out_;
    int unnamed_ = 0;
};

}  // namespace

std::string UnwrapFlowedText(std::string_view text, bool delete_space) {
    std::string out;
    std::string paragraph;
    size_t paragraph_depth = 0;
    bool open = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '>')
            ++depth;
        std::string content(line.substr(depth));
        if (!content.empty() && content[0] == ' ') content.erase(0, 1);
        const bool soft = !content.empty() && content.back() == ' ' && content != "-- ";
        if (soft && delete_space) content.pop_back();
        if (open && depth != paragraph_depth) {
            out += paragraph + '\n';
            open = false;
        }
        if (!open) {
            paragraph = depth > 0 ? std::string(depth, '>') + ' ' : std::string();
            paragraph_depth = depth;
            open = true;
        }
        paragraph += content;
        if (!soft) {
            out += paragraph + '\n';
            open = false;
        }
    }
    if (open) out += paragraph + '\n';
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

bool ReadMailMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                     AttachmentData keep) {
    out = MailMessage{};
    if (!StartsWithHeaderField(bytes)) return false;
    const std::string repaired = RepairHeaderFolding(bytes);
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(repaired.data(), repaired.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(
        parser.get(), bytes.substr(0, 5) == "From " ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), ParserOptions()));
    if (!message) return false;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    bool known = false;
    for (const char* name : kMessageHeaders)
        known = known || g_mime_header_list_contains(headers, name);
    if (!known) return false;

    GMimeMessage* m = message.get();
    out.from = AddressHeader(m, GMIME_ADDRESS_TYPE_FROM, "From");
    out.to = AddressHeader(m, GMIME_ADDRESS_TYPE_TO, "To");
    out.cc = AddressHeader(m, GMIME_ADDRESS_TYPE_CC, "Cc");
    out.date = DecodedHeader(GMIME_OBJECT(m), "Date");
    const char* subject = g_mime_message_get_subject(m);
    out.subject = subject ? CleanHeaderText(subject) : std::string();

    const size_t first_break = bytes.find('\n');
    const bool crlf =
        first_break != std::string_view::npos && first_break > 0 && bytes[first_break - 1] == '\r';
    MessageWalker walker(prefer_html, keep, crlf, out);
    GMimeObject* body = g_mime_message_get_mime_part(m);
    walker.CollectResources(body, 0);
    walker.Walk(body, 0);
    return true;
}

}  // namespace tolvrek::component
