/*
 * Parses raw message bytes with GMime into a MailMessage: header text decoded to clean UTF-8, body
 * text parts, inline resources, attachments and notes. ReadMailMessage first checks that the input
 * looks like a message and repairs header lines folded without a leading blank. It then parses and
 * decodes From, To, Cc, Date and Subject, using the first body charset as the guess for raw 8-bit
 * header bytes. Finally it drives a MessageWalker: CollectResources must run before Walk, because
 * Walk reads the per-part base URLs and locations it records. AddTnefBody runs last, so a
 * winmail.dat body is used only when no other body was found. Every recursion stops past depth 64.
 */
#include "component/mail_message.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "component/charset.h"
#include "component/gmime_setup.h"
#include "component/rtf_html.h"
#include "component/tnef_reader.h"

namespace tolvrek::component {
namespace {

// A header a message has; a file with none of these is not taken for a message.
constexpr std::array<const char*, 16> kMessageHeaders = {
    "From",         "To",           "Cc",           "Subject", "Date",     "Message-ID",
    "MIME-Version", "Received",     "Return-Path",  "Sender",  "Reply-To", "In-Reply-To",
    "References",   "Delivered-To", "Content-Type", "Bcc"};

// The first line must look like a header field (or an mbox "From " line).
bool StartsWithHeaderField(std::string_view bytes) {
    // An mbox separator line is accepted as it is; ReadMailMessage then parses in mbox format.
    if (bytes.substr(0, 5) == "From ") return true;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Reaching the colon with only printable ASCII before it makes the line header-like,
        // provided the name is not empty, which is checked after the loop.
        if (c == ':') break;
        if (c <= 32 || c >= 127) {
            // Blanks before the colon are tolerated ("Subject :"), nothing else.
            size_t j = i;
            while (j < bytes.size() && (bytes[j] == ' ' || bytes[j] == '\t'))
                ++j;
            // For "Subject : x", i stops at 7 on the blank and j skips to the colon at 8, so the
            // line is accepted. "Subject x" and " : x" are rejected.
            if (j > i && j < bytes.size() && bytes[j] == ':' && i > 0) return true;
            return false;
        }
        ++i;
    }
    // i > 0 rejects a leading colon, and i < size rejects input that has no colon at all.
    return i > 0 && i < bytes.size();
}

// Applies the StartsWithHeaderField test to one header line, without the mbox case.
bool IsFieldLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        // At the first control, blank or non-ASCII byte, the line still counts when everything
        // from there to the colon is blanks. "Subject :" passes; "Sub ject:" fails because letters
        // follow the blank.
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
        // next includes the line's '\n'; the last line may lack one.
        size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(start, next - start);
        // The line ending is cut off so that CRLF and LF lines are tested alike.
        std::string_view content = line.substr(0, line.find_first_of("\r\n"));
        // The first empty line ends the header block, and it and the whole body are copied
        // unchanged.
        if (content.empty()) {
            out.append(bytes.substr(start));
            return out;
        }
        const bool continuation = content[0] == ' ' || content[0] == '\t';
        // A line that is neither a continuation nor a field gets a leading blank, which turns it
        // into a continuation. For example, "To: a@x,\nb@y\n" becomes "To: a@x,\n b@y\n". The
        // first line is never prefixed.
        if (!first && !continuation && !IsFieldLine(content)) out += ' ';
        out.append(line);
        first = false;
        start = next;
    }
    return out;
}

// Header text as a reader shows it: valid UTF-8 on one line.
std::string CleanHeaderText(std::string_view text) {
    // Text that is not valid UTF-8 is read as windows-1252, so the loop below works on UTF-8.
    std::string valid = IsValidUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        // Line breaks and tabs become blanks, runs of blanks collapse to one, and leading blanks
        // are dropped. For example, "Re:\r\n\t hi " gives "Re: hi" once the trailing blank is
        // trimmed.
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A header's value as it was written, with raw 8-bit text made UTF-8: kept when it is
// valid UTF-8, else read in the message's charset (encoded words are ASCII and stay).
// Returns false when the object lacks the header.
bool RawHeaderUtf8(GMimeObject* object, const char* name, const std::string& charset,
                   std::string& out, std::vector<std::string>& notes) {
    // The raw value is read instead of GMime's decoded text, so that the charset choice made here
    // decides how the 8-bit bytes are read.
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    // A missing header list or header leaves out untouched and returns false.
    if (!raw) return false;
    out = raw;
    if (IsValidUtf8(out)) return true;
    std::string converted;
    // The message charset is used only when DecodeCleanly succeeds with it; with no charset, or on
    // failure, windows-1252 is used. Each conversion adds one note naming the header.
    if (!charset.empty() && DecodeCleanly(out, charset, converted)) {
        out = std::move(converted);
        notes.push_back("The " + std::string(name) +
                        " header holds raw 8-bit text that is not UTF-8; read as " + charset +
                        ", the message's charset.");
    } else {
        out = Windows1252ToUtf8(out);
        notes.push_back("The " + std::string(name) +
                        " header holds raw 8-bit text that is not UTF-8; read as windows-1252.");
    }
    return true;
}

std::string DecodedHeader(GMimeObject* object, const char* name, const std::string& charset,
                          std::vector<std::string>& notes) {
    std::string raw;
    if (!RawHeaderUtf8(object, name, charset, raw, notes)) return {};
    // Encoded words are decoded after the 8-bit repair. When decoding yields null, the repaired
    // raw text is shown.
    GCharPtr decoded(g_mime_utils_header_decode_text(ParserOptions(), raw.c_str()));
    return CleanHeaderText(decoded ? decoded.get() : raw);
}

std::string AddressHeader(GMimeMessage* message, GMimeAddressType type, const char* name,
                          const std::string& charset, std::vector<std::string>& notes) {
    GMimeObject* object = GMIME_OBJECT(message);
    std::string raw;
    // An absent header gives an empty string before GMime's address list is consulted.
    if (!RawHeaderUtf8(object, name, charset, raw, notes)) return {};
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    GObjectPtr<InternetAddressList> reparsed;
    // The header is looked up again because raw now holds converted text. The list is parsed anew
    // only when the original bytes were not UTF-8.
    if (!IsValidUtf8(g_mime_header_get_raw_value(
            g_mime_header_list_get_header(g_mime_object_get_header_list(object), name)))) {
        // The parser read the raw bytes in its own fallback charset; read them again as
        // made UTF-8 above.
        reparsed.reset(internet_address_list_parse(ParserOptions(), raw.c_str()));
        // When reparsing fails, the parser's own list is kept.
        if (reparsed) list = reparsed.get();
    }
    // A non-empty list that formats to non-empty text is preferred. FALSE asks for display text
    // rather than re-encoded words.
    if (list && internet_address_list_length(list) > 0) {
        GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
        if (text && *text) return CleanHeaderText(text.get());
    }
    // Unparsable addresses are still shown as written.
    GCharPtr decoded(g_mime_utils_header_decode_text(ParserOptions(), raw.c_str()));
    return CleanHeaderText(decoded ? decoded.get() : raw);
}

// A header value without blanks around it and without the quotes some mailers add.
std::string HeaderValue(GMimeObject* object, const char* name) {
    const char* raw = g_mime_object_get_header(object, name);
    if (!raw) return {};
    std::string value = raw;
    const size_t begin = value.find_first_not_of(" \t\r\n\"<");
    if (begin == std::string::npos) return {};
    const size_t end = value.find_last_not_of(" \t\r\n\">");
    value = value.substr(begin, end - begin + 1);
    // Folded long locations carry the folding blanks inside.
    std::string out;
    // Breaks and tabs are removed, not replaced by blanks, so a location folded across lines is
    // joined back together.
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\t') out += c;
    return out;
}

bool IsAbsoluteUrl(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// The first text charset label in the message: what its raw 8-bit headers most likely
// are in.
std::string MessageCharset(GMimeObject* object, int depth) {
    // Depth is capped at 64, as in the walker, so deep nesting cannot exhaust the stack.
    if (!object || depth > 64) return {};
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        // Parts are searched in order, and the first non-empty label wins.
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            std::string charset =
                MessageCharset(g_mime_multipart_get_part(multipart, i), depth + 1);
            if (!charset.empty()) return charset;
        }
        return {};
    }
    if (!GMIME_IS_PART(object)) return {};
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    if (!charset || !*charset) return {};
    std::string label = AsciiLower(charset);
    // us-ascii and utf-8 give empty, so the search moves on to later parts for a label that can
    // explain raw 8-bit bytes. Labels are lower-cased.
    return label == "us-ascii" || label == "utf-8" ? std::string() : label;
}

std::string MimeType(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // Missing or unformattable types fall back to application/octet-stream. The result is lower
    // case, so callers compare it with lower-case literals.
    if (!type) return "application/octet-stream";
    GCharPtr text(g_mime_content_type_get_mime_type(type));
    return text ? AsciiLower(text.get()) : "application/octet-stream";
}

std::string DecodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    // Writing the data wrapper decodes the transfer encoding into a memory stream. The bytes are
    // copied out before the stream is released; a part without content yields empty.
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                 : std::string();
}

bool IsAttachmentDisposition(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    // Only an explicit "attachment", in any letter case, counts; "inline" or no disposition does
    // not.
    return disposition && AsciiLower(disposition) == "attachment";
}

// The kind of text a part (or the first text inside it) holds: "html", "plain" or "".
std::string TextKind(GMimeObject* object) {
    // A multipart gives the kind of its first descendant with text, so a multipart/related
    // wrapping HTML counts as "html".
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            std::string kind = TextKind(g_mime_multipart_get_part(multipart, i));
            if (!kind.empty()) return kind;
        }
        return {};
    }
    // Parts marked as attachments never count as text.
    if (!GMIME_IS_PART(object) || IsAttachmentDisposition(object)) return {};
    std::string type = MimeType(object);
    if (type == "text/html") return "html";
    if (type == "text/plain") return "plain";
    return {};
}

// Turns the MIME tree into out_'s body parts, attachments, resources and notes. It keeps maps
// keyed by part pointer, so one walker serves one parsed message.
class MessageWalker {
  public:
    MessageWalker(bool prefer_html, AttachmentData keep, bool crlf, MailMessage& out)
        : prefer_html_(prefer_html), keep_(keep), crlf_(crlf), out_(out) {}

    void Walk(GMimeObject* object, int depth) {
        // Hostile nesting must not exhaust the stack.
        if (!object || depth > 64) return;
        // An embedded message becomes a single attachment and is not descended into, so its parts
        // never join this message's body.
        if (GMIME_IS_MESSAGE_PART(object)) return AddMessageAttachment(object);
        if (GMIME_IS_MULTIPART(object)) return WalkMultipart(GMIME_MULTIPART(object), depth);
        if (GMIME_IS_PART(object)) return AddPart(GMIME_PART(object));
    }

    // Records every part with a content ID or a location, and the base URL each part's
    // relative references resolve against.
    void CollectResources(GMimeObject* object, int depth, const std::string& inherited_base) {
        if (!object || depth > 64) return;
        // A Content-Base header replaces the inherited base and is resolved against it when
        // relative.
        std::string base = inherited_base;
        if (std::string own = HeaderValue(object, "Content-Base"); !own.empty())
            base = ResolveMailUrl(inherited_base, own);
        // The location is already resolved against this part's own base.
        const std::string location = LocationOf(object, base);
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            std::string children_base = base;
            // An absolute Content-Location on a multipart becomes the base of its children.
            if (IsAbsoluteUrl(location)) children_base = location;
            if (MimeType(object) == "multipart/related" &&
                g_mime_multipart_get_count(multipart) > 0) {
                // The other parts are named relative to where the root document lives.
                GMimeObject* root = g_mime_multipart_get_part(multipart, RelatedRoot(multipart));
                std::string root_base = children_base;
                if (std::string own = HeaderValue(root, "Content-Base"); !own.empty())
                    root_base = ResolveMailUrl(children_base, own);
                const std::string root_location = LocationOf(root, root_base);
                if (IsAbsoluteUrl(root_location))
                    children_base = root_location;
                else if (root_base != children_base)
                    children_base = root_base;
            }
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
                CollectResources(g_mime_multipart_get_part(multipart, i), depth + 1, children_base);
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        // A text document resolves its references against its own location.
        base_of_[object] = IsAbsoluteUrl(location) ? location : base;
        // Resolved locations are remembered so that AddAttachment can report them.
        if (!location.empty()) location_of_[object] = location;
        const char* id = g_mime_object_get_content_id(object);
        // The first part with a given content ID or location keeps it; later duplicates are not
        // stored.
        const bool want_id = id && *id && !out_.resources.count(id);
        const bool want_location = !location.empty() && !out_.locations.count(location);
        if (!want_id && !want_location) return;
        // The content is decoded once, copied into the location map and moved into the ID map. A
        // part reachable both ways is therefore stored twice.
        MailResource resource{MimeType(object), DecodedContent(GMIME_PART(object))};
        if (want_location) out_.locations[location] = resource;
        if (want_id) out_.resources[id] = std::move(resource);
    }

    // Content found in a winmail.dat when the message has no body of its own.
    void AddTnefBody() {
        // Does nothing when Walk found a body or no winmail.dat body was kept. HTML is preferred
        // over RTF, and RTF over plain text.
        if (!out_.body.empty() || !tnef_body_) return;
        TnefContent& tnef = *tnef_body_;
        if (!tnef.html.empty()) {
            out_.body.push_back(MailBodyPart{true, std::move(tnef.html), {}});
        } else if (!tnef.rtf.empty()) {
            // RTF is converted with code page 1252. Embedded pictures become resources under their
            // content IDs, replacing any entry already under the same ID.
            RtfHtml converted = RtfToHtml(tnef.rtf, 1252);
            for (RtfPicture& picture : converted.pictures)
                out_.resources[picture.content_id] =
                    MailResource{picture.mime_type, std::move(picture.data)};
            out_.body.push_back(MailBodyPart{true, std::move(converted.html), {}});
        } else if (!tnef.plain.empty()) {
            out_.body.push_back(MailBodyPart{false, NormalizeLineBreaks(tnef.plain), {}});
        }
    }

  private:
    void WalkMultipart(GMimeMultipart* multipart, int depth) {
        const int count = g_mime_multipart_get_count(multipart);
        // An empty multipart contributes nothing.
        if (count == 0) return;
        GMimeObject* object = GMIME_OBJECT(multipart);
        const std::string type = MimeType(object);
        // Only one alternative is walked: the last part of the wanted kind, else the last part
        // with any text, else the last part. With text/plain then text/html, prefer_html picks the
        // HTML part, and otherwise the plain part is picked.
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
        // Only part 0, the signed content, is walked; the signature part is neither shown nor
        // listed.
        if (type == "multipart/signed") {
            Note("This message is digitally signed; the signature was not checked.");
            return Walk(g_mime_multipart_get_part(multipart, 0), depth + 1);
        }
        // Nothing inside is walked, so no body or attachment comes from it.
        if (type == "multipart/encrypted") {
            Note(
                "This message is encrypted; its content cannot be read without the "
                "recipient's key and is not shown.");
            return;
        }
        // The root becomes body even when it is marked as an attachment; a root that is not a body
        // part is walked normally. Every other leaf is listed as an attachment, and its content is
        // also in the resource maps from CollectResources.
        if (type == "multipart/related") {
            const int root = RelatedRoot(multipart);
            GMimeObject* root_part = g_mime_multipart_get_part(multipart, root);
            // The root is the document, whatever its disposition says.
            if (GMIME_IS_PART(root_part) && IsBodyType(MimeType(root_part)))
                AddPart(GMIME_PART(root_part), true);
            else
                Walk(root_part, depth + 1);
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
        // Other multipart kinds walk all their parts in order, so several text parts give several
        // body entries.
        for (int i = 0; i < count; ++i)
            Walk(g_mime_multipart_get_part(multipart, i), depth + 1);
    }

    // The root of a multipart/related (RFC 2387): the part its start parameter names,
    // else the first part of the type its type parameter names, else the first part.
    static int RelatedRoot(GMimeMultipart* multipart) {
        GMimeObject* object = GMIME_OBJECT(multipart);
        const int count = g_mime_multipart_get_count(multipart);
        // The angle brackets around start are stripped before comparing with content IDs. For
        // example, start="<r@x>" matches a part whose ID is "r@x".
        if (const char* start = g_mime_object_get_content_type_parameter(object, "start")) {
            std::string wanted(start);
            if (wanted.size() >= 2 && wanted.front() == '<' && wanted.back() == '>')
                wanted = wanted.substr(1, wanted.size() - 2);
            for (int i = 0; i < count; ++i) {
                const char* id =
                    g_mime_object_get_content_id(g_mime_multipart_get_part(multipart, i));
                if (id && wanted == id) return i;
            }
        }
        // The lower-cased type parameter is compared with each part's type, and the first match
        // wins.
        if (const char* type = g_mime_object_get_content_type_parameter(object, "type")) {
            const std::string wanted = AsciiLower(type);
            for (int i = 0; i < count; ++i)
                if (MimeType(g_mime_multipart_get_part(multipart, i)) == wanted) return i;
        }
        // When neither parameter matches any part, part 0 is the root.
        return 0;
    }

    // Only these types become body text; anything else, images included, becomes an attachment.
    static bool IsBodyType(const std::string& type) {
        return type == "text/plain" || type == "text/html" || type == "text/enriched" ||
               type == "text/rfc822-headers";
    }

    // Empty when there is no Content-Location. Otherwise the location is resolved against base,
    // which leaves it unchanged when it is absolute or base is not.
    static std::string LocationOf(GMimeObject* object, const std::string& base) {
        const std::string location = HeaderValue(object, "Content-Location");
        return location.empty() ? location : ResolveMailUrl(base, location);
    }

    void AddPart(GMimePart* part, bool is_root = false) {
        GMimeObject* object = GMIME_OBJECT(part);
        const std::string type = MimeType(object);
        // The note is recorded, and the part then falls through to be listed as an attachment,
        // since its type is not a body type.
        if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime")
            Note(
                "This message is encrypted or opaque-signed (S/MIME); its content cannot be "
                "read without the recipient's key and is not shown.");
        // A text part marked as an attachment is listed as one unless it is the related root.
        if (!IsBodyType(type) || (IsAttachmentDisposition(object) && !is_root))
            return AddAttachment(part);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        DecodedText decoded =
            DecodeBodyText(DecodedContent(part), charset ? charset : "", type == "text/html");
        // Each distinct charset note is kept once across all parts.
        if (!decoded.note.empty() && std::find(out_.charset_notes.begin(), out_.charset_notes.end(),
                                               decoded.note) == out_.charset_notes.end())
            out_.charset_notes.push_back(decoded.note);
        std::string text = NormalizeLineBreaks(decoded.text);
        if (type == "text/plain") {
            const char* format = g_mime_object_get_content_type_parameter(object, "format");
            // Soft breaks are found by a trailing blank before '\n', so unwrapping runs on the
            // normalised text. delsp=yes also drops that blank.
            if (format && AsciiLower(format) == "flowed") {
                const char* delsp = g_mime_object_get_content_type_parameter(object, "delsp");
                text = UnwrapFlowedText(text, delsp && AsciiLower(delsp) == "yes");
            }
        }
        // A part that CollectResources did not see gets an empty base.
        auto base = base_of_.find(object);
        out_.body.push_back(MailBodyPart{type == "text/html", std::move(text),
                                         base == base_of_.end() ? std::string() : base->second});
        out_.body.back().charset = decoded.charset;
    }

    void AddAttachment(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        MailAttachment attachment;
        attachment.mime_type = MimeType(object);
        const char* name = g_mime_part_get_filename(part);
        std::string data = DecodedContent(part);
        // A winmail.dat that ReadTnef reads is replaced by the files inside it and is not listed
        // itself. One that fails to read stays an ordinary attachment.
        if (IsTnefAttachment(attachment.mime_type, name ? name : "")) {
            // The files inside stand for the winmail.dat, which no reader can open.
            auto tnef = std::make_unique<TnefContent>();
            if (ReadTnef(data, *tnef)) return AddTnef(std::move(tnef));
        }
        // Names are cleaned like header text; unnamed parts get generated names such as
        // "part1.png".
        attachment.name = name && *name ? CleanHeaderText(name) : UnnamedPart(attachment.mime_type);
        // The size is the decoded size and is set even when the data is dropped.
        attachment.size = data.size();
        if (keep_ == AttachmentData::kKeep) attachment.data = std::move(data);
        const char* id = g_mime_object_get_content_id(object);
        if (id) attachment.content_id = id;
        if (auto location = location_of_.find(object); location != location_of_.end())
            attachment.content_location = location->second;
        out_.attachments.push_back(std::move(attachment));
    }

    void AddTnef(std::unique_ptr<TnefContent> tnef) {
        for (MailAttachment& file : tnef->attachments) {
            // Files the winmail.dat typed only generically are retyped by their extension.
            if (file.mime_type == "application/octet-stream")
                file.mime_type = GuessedType(file.name);
            // Files with content IDs feed the resource map before their data may be dropped; the
            // first holder of an ID wins.
            if (!file.content_id.empty() && !out_.resources.count(file.content_id))
                out_.resources[file.content_id] = MailResource{file.mime_type, file.data};
            // Swapping with an empty string releases the buffer rather than only emptying it.
            if (keep_ != AttachmentData::kKeep) std::string().swap(file.data);
            out_.attachments.push_back(std::move(file));
        }
        tnef->attachments.clear();
        // Only the first winmail.dat with body text is kept for AddTnefBody; later ones contribute
        // only files.
        if (!tnef_body_ && (!tnef->rtf.empty() || !tnef->html.empty() || !tnef->plain.empty()))
            tnef_body_ = std::move(tnef);
    }

    // The type of a file that a winmail.dat did not label, by its extension.
    static std::string GuessedType(const std::string& name) {
        static const std::map<std::string, std::string> kTypes = {
            {"pdf", "application/pdf"},
            {"txt", "text/plain"},
            {"htm", "text/html"},
            {"html", "text/html"},
            {"png", "image/png"},
            {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},
            {"gif", "image/gif"},
            {"zip", "application/zip"},
            {"doc", "application/msword"},
            {"xls", "application/vnd.ms-excel"},
            {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
            {"eml", "message/rfc822"},
            {"msg", "application/vnd.ms-outlook"}};
        // The text after the last dot is lower-cased and looked up. "Report.PDF" gives
        // application/pdf; "archive.tar.gz" and "README" give application/octet-stream.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return "application/octet-stream";
        auto found = kTypes.find(AsciiLower(name.substr(dot + 1)));
        return found == kTypes.end() ? "application/octet-stream" : found->second;
    }

    void AddMessageAttachment(GMimeObject* object) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        MailAttachment attachment;
        attachment.mime_type = MimeType(object);
        // The name comes from the disposition filename, else from the inner subject plus ".eml",
        // else from a generated name.
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (name && *name) {
            attachment.name = CleanHeaderText(name);
        } else if (inner && g_mime_message_get_subject(inner) &&
                   *g_mime_message_get_subject(inner)) {
            attachment.name = CleanHeaderText(g_mime_message_get_subject(inner)) + ".eml";
        } else {
            attachment.name = UnnamedPart(attachment.mime_type);
        }
        // Without an inner message, the attachment gets a name but no data.
        if (inner) {
            // Written back with the line breaks of the file it came from, which gives a
            // well-formed message its own bytes again.
            std::unique_ptr<GMimeFormatOptions, void (*)(GMimeFormatOptions*)> format(
                g_mime_format_options_new(), g_mime_format_options_free);
            g_mime_format_options_set_newline_format(
                format.get(), crlf_ ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
            // When data is not kept, the message is written to a null stream only to count its
            // bytes, so the size is right without holding a copy.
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

    // Duplicate notes are dropped, so each note appears once however many parts trigger it.
    void Note(const std::string& note) {
        if (std::find(out_.notes.begin(), out_.notes.end(), note) == out_.notes.end())
            out_.notes.push_back(note);
    }

    // The counter is shared by all unnamed parts of the message, so generated names differ:
    // part1.txt, part2.jpg, and so on.
    std::string UnnamedPart(const std::string& mime_type) {
        ++unnamed_;
        std::string extension;
        // image/jpeg gives ".jpg" and other images their subtype, so image/png gives ".png".
        // Subtypes with '+', such as image/svg+xml, get no extension.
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
    // Keyed by part pointer and filled by CollectResources; the keys stay valid only while the
    // parsed message lives.
    std::map<GMimeObject*, std::string> base_of_;
    std::map<GMimeObject*, std::string> location_of_;
    // The first winmail.dat that had body text, held for AddTnefBody.
    std::unique_ptr<TnefContent> tnef_body_;
};

}  // namespace

std::string ResolveMailUrl(std::string_view base, std::string_view reference) {
    // An empty input, an absolute reference or a base without a scheme returns the reference
    // unchanged.
    if (base.empty() || reference.empty() || IsAbsoluteUrl(reference) || !IsAbsoluteUrl(base))
        return std::string(reference);
    const size_t colon = base.find(':');
    const std::string_view scheme = base.substr(0, colon + 1);
    if (reference.substr(0, 2) == "//") return std::string(scheme) + std::string(reference);
    // Authority: "//host" after the scheme, when present.
    size_t path_start = colon + 1;
    if (base.substr(path_start, 2) == "//") {
        path_start = base.find('/', path_start + 2);
        if (path_start == std::string_view::npos) path_start = base.size();
    }
    const std::string_view origin = base.substr(0, path_start);
    // A reference starting with '/' replaces the whole path.
    if (reference[0] == '/') return std::string(origin) + std::string(reference);
    std::string_view path = base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    // A query or fragment reference keeps the base path, with the base's own query and fragment
    // removed.
    if (reference[0] == '?' || reference[0] == '#')
        return std::string(origin) + std::string(path) + std::string(reference);
    const size_t slash = path.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
    std::string_view rest = reference;
    while (rest.substr(0, 2) == "./")
        rest.remove_prefix(2);
    return std::string(origin) + std::string(directory) + std::string(rest);
}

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
        // The quote depth is the count of leading '>'; one space-stuffing blank after them is
        // removed.
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '>')
            ++depth;
        std::string content(line.substr(depth));
        if (!content.empty() && content[0] == ' ') content.erase(0, 1);
        // The signature separator "-- " is a hard break despite its trailing blank.
        const bool soft = !content.empty() && content.back() == ' ' && content != "-- ";
        if (soft && delete_space) content.pop_back();
        // A change of quote depth ends an open paragraph, even after a soft break.
        if (open && depth != paragraph_depth) {
            out += paragraph + '\n';
            open = false;
        }
        if (!open) {
            // A quoted paragraph is written with its '>' marks and one blank, as in ">> text".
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
    // The output ends with '\n' only when the input did. "a \nb" gives "a b", or "ab" with
    // delete_space.
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

bool ReadMailMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                     AttachmentData keep) {
    // out is reset first, so a false return leaves it default-constructed.
    out = MailMessage{};
    // Input whose first line is not header-like is refused before parsing.
    if (!StartsWithHeaderField(bytes)) return false;
    const std::string repaired = RepairHeaderFolding(bytes);
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(repaired.data(), repaired.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // A leading "From " line selects mbox parsing, so that line is not read as a header.
    g_mime_parser_set_format(
        parser.get(), bytes.substr(0, 5) == "From " ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), ParserOptions()));
    if (!message) return false;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    // A message is accepted only when at least one of the listed headers is present.
    bool known = false;
    for (const char* name : kMessageHeaders)
        known = known || g_mime_header_list_contains(headers, name);
    if (!known) return false;

    GMimeMessage* m = message.get();
    GMimeObject* body = g_mime_message_get_mime_part(m);
    // The first body charset that is not us-ascii or utf-8 is the guess for raw 8-bit header text.
    const std::string charset = MessageCharset(body, 0);
    // Header conversion notes go into charset_notes, next to the notes on the body's charsets.
    std::vector<std::string>& notes = out.charset_notes;
    out.from = AddressHeader(m, GMIME_ADDRESS_TYPE_FROM, "From", charset, notes);
    out.to = AddressHeader(m, GMIME_ADDRESS_TYPE_TO, "To", charset, notes);
    out.cc = AddressHeader(m, GMIME_ADDRESS_TYPE_CC, "Cc", charset, notes);
    out.date = DecodedHeader(GMIME_OBJECT(m), "Date", charset, notes);
    out.subject = DecodedHeader(GMIME_OBJECT(m), "Subject", charset, notes);

    // CRLF is judged from the first line of the original bytes; it decides the line breaks used
    // when attached messages are written back.
    const size_t first_break = bytes.find('\n');
    const bool crlf =
        first_break != std::string_view::npos && first_break > 0 && bytes[first_break - 1] == '\r';
    MessageWalker walker(prefer_html, keep, crlf, out);
    // The message's top-level Content-Base is the starting base for every part.
    walker.CollectResources(body, 0, HeaderValue(GMIME_OBJECT(m), "Content-Base"));
    walker.Walk(body, 0);
    walker.AddTnefBody();
    return true;
}

}  // namespace tolvrek::component
