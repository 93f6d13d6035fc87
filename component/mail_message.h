// What a converter needs of a message: its main headers, the body parts a reader would
// show, the pictures its HTML refers to, and the list of attachments.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvrek::component {

struct MailBodyPart {
    MailBodyPart(bool is_html = false, std::string body_text = {}, std::string text_base = {})
        : html(is_html), text(std::move(body_text)), base(std::move(text_base)) {}
    bool html = false;
    std::string text;  // UTF-8
    // What relative references in the text resolve against (Content-Base, or the part's
    // own absolute Content-Location); empty when nothing is known.
    std::string base;
    // The charset the text was read in, lower case; empty when not known.
    std::string charset;
};

struct MailMessage;

struct MailAttachment {
    std::string name;        // UTF-8, never empty
    std::string mime_type;   // lower case, "type/subtype"
    std::uint64_t size = 0;  // decoded bytes
    std::string content_id;  // empty when the part has none
    // The part's Content-Location, resolved as far as its bases allow; empty when none.
    std::string content_location;
    // The attachment's bytes, kept only when the reader is asked to (an attached
    // message: its whole file, .eml or .msg).
    std::string data;
    // An attached item of an Outlook data file, which has no file form: the item as read
    // (kept when data is; shown as pages in its place).
    std::shared_ptr<const MailMessage> item;
};

struct MailResource {
    std::string mime_type;
    std::string data;  // decoded bytes
};

// A header row beyond the usual ones ("Bcc", "Location", "Due"), in showing order.
struct MailField {
    std::string label, value;  // UTF-8
};

struct MailEmbedded;

struct MailMessage {
    // Decoded, unfolded UTF-8; empty when the message lacks the header.
    std::string from, to, cc, date, subject;
    // What the item is when it is not a plain mail ("Appointment", "Contact", "Task").
    std::string item_kind;
    std::vector<MailField> fields;
    // What a reader must know that the body cannot say (unreadable encrypted content).
    std::vector<std::string> notes;
    std::vector<MailBodyPart> body;
    std::vector<MailAttachment> attachments;
    std::map<std::string, MailResource> resources;  // by content ID, every part that has one
    // By resolved Content-Location, every part that has one.
    std::map<std::string, MailResource> locations;
    // Why text was read in another charset than its label says (one sentence each).
    std::vector<std::string> charset_notes;
    std::vector<MailEmbedded> embedded;  // attached messages, shown in place
};

struct MailEmbedded {
    std::string name;  // the attachment's name
    MailMessage message;
};

// Whether a reader keeps the bytes of each attachment (for outputs that carry them).
enum class AttachmentData { kSizeOnly, kKeep };

// Reads a message; alternatives are chosen by prefer_html. Returns false when the
// bytes do not start with a header block of a mail message. Damaged structure
// (missing boundaries, bad encoded words, wrong charsets) is read as far as it goes.
bool ReadMailMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                     AttachmentData keep = AttachmentData::kSizeOnly);

// A reference resolved against a base URL (RFC 3986, without dot-segment removal): an
// absolute reference or an empty base gives the reference itself.
std::string ResolveMailUrl(std::string_view base, std::string_view reference);

// Undoes format=flowed line wrapping (RFC 3676).
std::string UnwrapFlowedText(std::string_view text, bool delete_space);

}  // namespace tolvrek::component
