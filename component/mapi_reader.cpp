/*
 * Turns an Outlook MAPI message into a MailMessage. ReadMapiMessage builds a MapiReader, whose
 * ReadMessage reads header fields, recipients, item fields, body, attachments and S/MIME state in
 * that order. Every property read goes through a PropertyBag, which types the raw values of
 * IMapiProperties and decodes 8-bit text in one code page. ReadMessage settles that code page
 * first and passes it to the bags for recipients and attachments. Embedded messages recurse into
 * ReadMessage one level deeper each time, and a clear-signed message's MIME attachment is reparsed
 * to replace the body.
 */
#include "component/mapi_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "component/charset.h"
#include "component/compressed_rtf.h"
#include "component/gmime_setup.h"
#include "component/rtf_html.h"
#include "util/outlook_store.h"

namespace tolvrek::component {
namespace {

// Property identifiers.
enum : std::uint16_t {
    // Each identifier is the id half of a property; each PropertyBag accessor checks the type half
    // on its own.
    kMessageClass = 0x001A,
    kSubject = 0x0037,
    kClientSubmitTime = 0x0039,
    kSentRepresentingName = 0x0042,
    kStartDate = 0x0060,
    kEndDate = 0x0061,
    kSentRepresentingEmail = 0x0065,
    kSenderName = 0x0C1A,
    kSenderEmail = 0x0C1F,
    kRecipientType = 0x0C15,
    kDisplayBcc = 0x0E02,
    kDisplayCc = 0x0E03,
    kDisplayTo = 0x0E04,
    kDeliveryTime = 0x0E06,
    kBody = 0x1000,
    kRtfCompressed = 0x1009,
    kHtml = 0x1013,
    kDisplayName = 0x3001,
    kEmailAddress = 0x3003,
    kAttachData = 0x3701,
    kAttachExtension = 0x3703,
    kAttachFilename = 0x3704,
    kAttachMethod = 0x3705,
    kAttachLongFilename = 0x3707,
    kAttachMimeTag = 0x370E,
    kAttachContentId = 0x3712,
    kSmtpAddress = 0x39FE,
    kBusinessPhone = 0x3A08,
    kHomePhone = 0x3A09,
    kGivenName = 0x3A06,
    kSurname = 0x3A11,
    kCompanyName = 0x3A16,
    kTitle = 0x3A17,
    kDepartment = 0x3A18,
    kMobilePhone = 0x3A1C,
    kInternetCodePage = 0x3FDE,
    kMessageCodePage = 0x3FFD,
    kMessageLocale = 0x3FF1,
    kSenderSmtp = 0x5D01,
    kSentRepresentingSmtp = 0x5D02,
};

// Values of kAttachMethod; an attachment with no method is read as by value.
constexpr int kAttachByValue = 1;
constexpr int kAttachEmbeddedMessage = 5;
// ReadAttachments throws before recursing from depth 15, so at most 16 levels, the top one
// included, are read.
constexpr int kMaxNesting = 16;

// Property sets of named properties, as their GUIDs lie in the file.
constexpr char kPsetAppointment[16] = {0x02,   0x20, 0x06, 0, 0, 0, 0, 0,
                                       '\xC0', 0,    0,    0, 0, 0, 0, 0x46};
constexpr char kPsetTask[16] = {0x03, 0x20, 0x06, 0, 0, 0, 0, 0, '\xC0', 0, 0, 0, 0, 0, 0, 0x46};
constexpr char kPsetAddress[16] = {0x04, 0x20, 0x06, 0, 0, 0, 0, 0, '\xC0', 0, 0, 0, 0, 0, 0, 0x46};

// Strips only trailing NUL bytes, such as a stored terminator, leaving inner ones in place; an
// all-NUL input becomes empty.
std::string TrimNuls(std::string text) {
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // prefix must already be lower case, since only text is folded.
    return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// One object's properties, read as the reader needs them.
class PropertyBag {
  public:
    // Keeps a reference to source, so the bag must not outlive the object it reads; code_page
    // affects only 8-bit strings.
    PropertyBag(const IMapiProperties& source, int code_page)
        : source_(source), code_page_(code_page) {}

    void SetCodePage(int code_page) { code_page_ = code_page; }

    std::optional<std::int32_t> Long(std::uint16_t id) const {
        const auto found = source_.Fixed(id);
        if (!found || found->type != kPtLong) return std::nullopt;
        // Fixed values share a 64-bit slot: a long uses its low 32 bits, a boolean its low 16, and
        // a double all 64 bits copied bitwise.
        return static_cast<std::int32_t>(found->value & 0xFFFFFFFF);
    }
    bool Boolean(std::uint16_t id) const {
        const auto found = source_.Fixed(id);
        return found && found->type == kPtBoolean && (found->value & 0xFFFF) != 0;
    }
    std::optional<double> Double(std::uint16_t id) const {
        const auto found = source_.Fixed(id);
        if (!found || found->type != kPtDouble) return std::nullopt;
        double value;
        std::memcpy(&value, &found->value, sizeof value);
        return value;
    }
    std::string Time(std::uint16_t id) const {
        const auto found = source_.Fixed(id);
        // Empty when the property is absent, of another type, or a FILETIME that FormatFileTime
        // cannot render.
        if (!found || found->type != kPtSysTime) return {};
        return FormatFileTime(found->value);
    }

    // A text property, whether stored as UTF-16 or in the message's code page.
    std::string String(std::uint16_t id) const {
        // UTF-16 is tried first, so a property stored both ways reads as Unicode; 8-bit bytes are
        // trimmed before conversion so a terminator is not decoded.
        if (auto bytes = source_.Variable(id, kPtUnicode)) return TrimNuls(Utf16LeToUtf8(*bytes));
        if (auto bytes = source_.Variable(id, kPtString8))
            return TrimNuls(CodePageToUtf8(TrimNuls(*bytes), code_page_));
        return {};
    }

    std::optional<std::string> Binary(std::uint16_t id) const {
        return source_.Variable(id, kPtBinary);
    }

    // The raw bytes of a text or binary property and whether they are UTF-16.
    std::optional<std::string> RawText(std::uint16_t id, bool& utf16) const {
        // utf16 is set before each attempt, so it describes whichever lookup succeeds; binary data
        // reports false.
        utf16 = true;
        if (auto bytes = source_.Variable(id, kPtUnicode)) return bytes;
        utf16 = false;
        if (auto bytes = source_.Variable(id, kPtString8)) return bytes;
        return Binary(id);
    }

  private:
    const IMapiProperties& source_;
    int code_page_;
};

// ("Ann", "a@x") gives "Ann <a@x>"; ("'a@x'", "a@x") gives "a@x"; ("Ann", "") gives "Ann".
std::string Address(const std::string& name, const std::string& email) {
    if (email.empty()) return name;
    if (name.empty() || name == email || name == "'" + email + "'") return email;
    return name + " <" + email + ">";
}

// An SMTP address when the message has one; Exchange's internal names are not.
std::string MailAddress(const PropertyBag& bag, std::uint16_t smtp, std::uint16_t email) {
    std::string address = bag.String(smtp);
    if (address.empty()) address = bag.String(email);
    // An empty result lets Address show the display name alone.
    if (StartsWithNoCase(address, "/o=")) return {};
    return address;
}

std::string GuessMimeType(const std::string& name) {
    const size_t dot = name.rfind('.');
    // Only the text after the last dot is matched, without case; a name with no dot or an unlisted
    // extension gets application/octet-stream.
    const std::string extension = dot == std::string::npos ? "" : AsciiLower(name.substr(dot + 1));
    static const std::map<std::string, std::string> kTypes = {
        {"png", "image/png"},      {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},    {"gif", "image/gif"},
        {"bmp", "image/bmp"},      {"pdf", "application/pdf"},
        {"txt", "text/plain"},     {"htm", "text/html"},
        {"html", "text/html"},     {"msg", "application/vnd.ms-outlook"},
        {"eml", "message/rfc822"}, {"zip", "application/zip"},
        {"ics", "text/calendar"},  {"vcf", "text/vcard"}};
    auto found = kTypes.find(extension);
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// The Windows code page of the 8-bit text properties: the message's own, else the
// Windows relative of its Internet code page (Outlook keeps Japanese text in 932
// when it sends ISO-2022-JP), else the one of its locale.
// The Windows code page that holds the text of an Internet code page; 0 for none known.
int WindowsCodePageOf(int internet) {
    {
        switch (internet) {
            case 50220:
            case 50221:
            case 50222:
            case 51932:
                return 932;
            case 20936:
            case 52936:
            case 54936:
            case 51936:
                return 936;
            case 51949:
            case 50225:
                return 949;
            case 28591:
            case 20127:
                return 1252;
            case 28592:
                return 1250;
            case 28595:
            case 20866:
            case 21866:
                return 1251;
            case 28597:
                return 1253;
            case 28599:
                return 1254;
            case 28598:
            case 38598:
                return 1255;
            case 28596:
                return 1256;
            case 28594:
            case 28603:
                return 1257;
            default:
                // Any other code page is returned unchanged when CodePageCharset can name it, and
                // 0 otherwise.
                if (!CodePageCharset(internet).empty()) return internet;
        }
    }
    return 0;
}

int StringCodePage(const PropertyBag& bag) {
    // The message's own code page counts only when CodePageCharset names it; a usable Internet
    // code page is next, then the locale.
    if (auto own = bag.Long(kMessageCodePage); own && !CodePageCharset(*own).empty()) return *own;
    if (auto internet = bag.Long(kInternetCodePage); internet && WindowsCodePageOf(*internet) > 0)
        return WindowsCodePageOf(*internet);
    if (auto locale = bag.Long(kMessageLocale)) {
        // Only the low 10 bits of the locale decide, except for 0x04, where three full values
        // choose 950 and every other one 936.
        switch (*locale & 0x3FF) {
            case 0x11:
                return 932;  // Japanese
            case 0x12:
                return 949;  // Korean
            case 0x04:
                return (*locale == 0x0404 || *locale == 0x0C04 || *locale == 0x1404) ? 950 : 936;
            case 0x1E:
                return 874;  // Thai
            case 0x2A:
                return 1258;  // Vietnamese
            case 0x19:
            case 0x22:
            case 0x23:
            case 0x02:
            case 0x2F:
                return 1251;
            case 0x05:
            case 0x15:
            case 0x0E:
            case 0x1B:
            case 0x24:
            case 0x1A:
            case 0x18:
                return 1250;
            case 0x08:
                return 1253;
            case 0x1F:
                return 1254;
            case 0x0D:
                return 1255;
            case 0x01:
            case 0x29:
            case 0x20:
                return 1256;
            case 0x25:
            case 0x26:
            case 0x27:
                return 1257;
            default:
                break;
        }
    }
    // With no usable code page and no listed locale, 8-bit text is read as 1252.
    return 1252;
}
class MapiReader {
  public:
    // prefer_html decides which body form wins; keep decides whether attachment bytes are
    // retained.
    MapiReader(bool prefer_html, AttachmentData keep) : prefer_html_(prefer_html), keep_(keep) {}

    void ReadMessage(const IMapiMessage& item, MailMessage& out, int depth) {
        // 1252 is only a placeholder. StringCodePage and CodePageByBody read numbers alone, and
        // SetCodePage fixes the code page before any 8-bit string is read.
        PropertyBag bag(item, 1252);
        const int code_page = CodePageByBody(bag, StringCodePage(bag), out.charset_notes);
        bag.SetCodePage(code_page);

        const std::string message_class = bag.String(kMessageClass);
        out.subject = StoreSubject(bag.String(kSubject));
        std::string sender_name = bag.String(kSenderName);
        std::string sender = MailAddress(bag, kSenderSmtp, kSenderEmail);
        // The sent-representing fields are used only when the sender has neither a name nor a
        // usable address.
        if (sender_name.empty() && sender.empty()) {
            sender_name = bag.String(kSentRepresentingName);
            sender = MailAddress(bag, kSentRepresentingSmtp, kSentRepresentingEmail);
        }
        out.from = Address(sender_name, sender);
        out.date = bag.Time(kClientSubmitTime);
        // Both times are formatted strings, so Received is added only when its text differs from
        // the submit date.
        const std::string received = bag.Time(kDeliveryTime);

        std::string bcc;
        ReadRecipients(item, code_page, out, bcc);
        // Each display list fills in only when no recipient row of that type produced an address.
        if (out.to.empty()) out.to = bag.String(kDisplayTo);
        if (out.cc.empty()) out.cc = bag.String(kDisplayCc);
        if (bcc.empty()) bcc = bag.String(kDisplayBcc);
        if (!bcc.empty()) out.fields.push_back({"Bcc", bcc});
        if (!received.empty() && received != out.date) out.fields.push_back({"Received", received});

        ReadItemFields(item, bag, message_class, out);
        ReadBody(bag, code_page, out);
        std::string signed_content;
        // ReadAttachments fills signed_content and ReadProtection consumes it, so protection must
        // come last; its parsed body may replace the one ReadBody set.
        ReadAttachments(item, code_page, out, depth, signed_content);
        ReadProtection(message_class, std::move(signed_content), out);
    }

  private:
    // When the message's code page and its Internet code page disagree, the 8-bit body
    // says which of them its text is in.
    static int CodePageByBody(const PropertyBag& bag, int chosen, std::vector<std::string>& notes) {
        const auto own = bag.Long(kMessageCodePage);
        const auto internet = bag.Long(kInternetCodePage);
        if (!own || !internet) return chosen;
        // The rival is whichever candidate was not chosen. For example, with own 1252 and Internet
        // 50220, 1252 is chosen, the rival is 932, and ChooseCodePage weighs the 8-bit body
        // between them.
        const int other = chosen == *own ? WindowsCodePageOf(*internet) : *own;
        bool utf16 = false;
        const auto body = bag.RawText(kBody, utf16);
        // A UTF-16 body gives no code-page evidence, and without a distinct rival or a body there
        // is nothing to compare.
        if (other <= 0 || other == chosen || !body || utf16) return chosen;
        const int picked = ChooseCodePage(TrimNuls(*body), chosen, other);
        if (picked != chosen)
            notes.push_back("The message's code page (" + std::to_string(*own) +
                            ") and its Internet code page (" + std::to_string(*internet) +
                            ") disagree; its text is read in " + CodePageCharset(picked) +
                            ", which its body is written in.");
        return picked;
    }

    void ReadRecipients(const IMapiMessage& item, int code_page, MailMessage& out,
                        std::string& bcc) {
        std::string* lists[] = {&out.to, &out.cc, &bcc};
        for (const auto& source : item.Recipients()) {
            PropertyBag recipient(*source, code_page);
            // A missing type counts as 1 and only the low 4 bits are used; 2 goes to cc, 3 to bcc,
            // and every other value to to.
            const int type = recipient.Long(kRecipientType).value_or(1) & 0xF;
            const std::string address =
                Address(recipient.String(kDisplayName),
                        MailAddress(recipient, kSmtpAddress, kEmailAddress));
            // A recipient with neither a name nor a usable address is skipped.
            if (address.empty()) continue;
            std::string& list = *lists[type == 2 ? 1 : type == 3 ? 2 : 0];
            if (!list.empty()) list += ", ";
            list += address;
        }
    }

    void AddField(MailMessage& out, const char* label, std::string value) {
        // Empty values are dropped, so callers can pass lookups that may come back empty.
        if (!value.empty()) out.fields.push_back({label, std::move(value)});
    }

    static std::string NamedString(const IMapiMessage& item, const PropertyBag& bag,
                                   const char (&set)[16], std::uint32_t id) {
        // Empty when the file maps no id for that named property or it holds no text.
        auto property = item.NamedProperty(set, id);
        return property ? bag.String(*property) : std::string();
    }
    static std::string NamedTime(const IMapiMessage& item, const PropertyBag& bag,
                                 const char (&set)[16], std::uint32_t id) {
        auto property = item.NamedProperty(set, id);
        return property ? bag.Time(*property) : std::string();
    }

    void ReadItemFields(const IMapiMessage& item, const PropertyBag& bag,
                        const std::string& message_class, MailMessage& out) {
        const std::string kind = AsciiLower(message_class);
        // Meetings are checked together with appointments and told apart by prefix; contact groups
        // are handled the same way with contacts.
        if (StartsWithNoCase(kind, "ipm.appointment") ||
            StartsWithNoCase(kind, "ipm.schedule.meeting")) {
            out.item_kind =
                StartsWithNoCase(kind, "ipm.schedule.meeting") ? "Meeting request" : "Appointment";
            AddField(out, "Location", NamedString(item, bag, kPsetAppointment, 0x8208));
            std::string start = NamedTime(item, bag, kPsetAppointment, 0x820D);
            std::string end = NamedTime(item, bag, kPsetAppointment, 0x820E);
            // The named start and end win; the plain date properties are used only when a named
            // one is empty.
            AddField(out, "Start", start.empty() ? bag.Time(kStartDate) : start);
            AddField(out, "End", end.empty() ? bag.Time(kEndDate) : end);
        } else if (StartsWithNoCase(kind, "ipm.contact") ||
                   StartsWithNoCase(kind, "ipm.distlist")) {
            out.item_kind = StartsWithNoCase(kind, "ipm.distlist") ? "Contact group" : "Contact";
            AddField(out, "Name", bag.String(kDisplayName));
            AddField(out, "Given name", bag.String(kGivenName));
            AddField(out, "Surname", bag.String(kSurname));
            AddField(out, "Job title", bag.String(kTitle));
            AddField(out, "Company", bag.String(kCompanyName));
            AddField(out, "Department", bag.String(kDepartment));
            AddField(out, "E-mail", NamedString(item, bag, kPsetAddress, 0x8083));
            AddField(out, "Business phone", bag.String(kBusinessPhone));
            AddField(out, "Home phone", bag.String(kHomePhone));
            AddField(out, "Mobile phone", bag.String(kMobilePhone));
            AddField(out, "Business address", NamedString(item, bag, kPsetAddress, 0x801B));
        } else if (StartsWithNoCase(kind, "ipm.task")) {
            out.item_kind = "Task";
            AddField(out, "Start", NamedTime(item, bag, kPsetTask, 0x8104));
            AddField(out, "Due", NamedTime(item, bag, kPsetTask, 0x8105));
            if (auto property = item.NamedProperty(kPsetTask, 0x8101)) {
                static const char* kStatus[] = {"Not started", "In progress", "Completed",
                                                "Waiting on someone else", "Deferred"};
                auto status = bag.Long(*property);
                // Stored values 0 to 4 index the labels; any other value adds no Status field.
                if (status && *status >= 0 && *status < 5)
                    AddField(out, "Status", kStatus[*status]);
            }
            if (auto property = item.NamedProperty(kPsetTask, 0x8102)) {
                // A fraction from 0 to 1 rounded to a whole percent, e.g. 0.375 gives "38%";
                // values outside that range are skipped.
                if (auto done = bag.Double(*property); done && *done >= 0 && *done <= 1)
                    AddField(out, "Complete",
                             std::to_string(static_cast<int>(*done * 100 + 0.5)) + "%");
            }
            AddField(out, "Owner", NamedString(item, bag, kPsetTask, 0x811F));
        } else if (StartsWithNoCase(kind, "ipm.stickynote")) {
            out.item_kind = "Note";
        } else if (!kind.empty() && !StartsWithNoCase(kind, "ipm.note") &&
                   !StartsWithNoCase(kind, "ipm.post") && !StartsWithNoCase(kind, "report.")) {
            out.item_kind = message_class;
        }
    }

    void ReadBody(const PropertyBag& bag, int code_page, MailMessage& out) {
        const std::string plain = bag.String(kBody);
        // Plain text wins outright unless HTML is preferred.
        if (!prefer_html_ && !plain.empty()) {
            out.body.push_back({false, NormalizeLineBreaks(plain)});
            return;
        }
        bool utf16 = false;
        if (auto html = bag.RawText(kHtml, utf16); html && !html->empty()) {
            // 8-bit HTML starts from the Internet code page, else the message's; ChooseCodePage
            // then picks between that and the message code page from the bytes themselves.
            int html_code_page = bag.Long(kInternetCodePage).value_or(code_page);
            std::string text;
            if (utf16) {
                text = Utf16LeToUtf8(*html);
            } else {
                const std::string bytes = TrimNuls(*html);
                html_code_page = ChooseCodePage(bytes, html_code_page, code_page);
                DecodedText decoded = DecodeBodyText(bytes, CodePageCharset(html_code_page), true);
                if (!decoded.note.empty()) out.charset_notes.push_back(decoded.note);
                text = std::move(decoded.text);
            }
            out.body.push_back({true, TrimNuls(std::move(text))});
            return;
        }
        if (auto compressed = bag.Binary(kRtfCompressed)) {
            if (auto rtf = DecompressRtf(*compressed)) {
                // RTF that only restates the plain body adds nothing but fonts.
                RtfHtml converted = RtfToHtml(*rtf, code_page);
                // Converted RTF is used when it wraps HTML, when HTML is preferred, or when there
                // is no plain body; only then are its pictures registered under their content ids.
                if (converted.encapsulated || prefer_html_ || plain.empty()) {
                    for (RtfPicture& picture : converted.pictures)
                        out.resources[picture.content_id] =
                            MailResource{picture.mime_type, std::move(picture.data)};
                    out.body.push_back({true, std::move(converted.html)});
                    return;
                }
            }
        }
        // Also reached when RTF is missing, fails to decompress, or only restates the plain text;
        // with no plain text either, the body stays empty.
        if (!plain.empty()) out.body.push_back({false, NormalizeLineBreaks(plain)});
    }

    void ReadAttachments(const IMapiMessage& item, int code_page, MailMessage& out, int depth,
                         std::string& signed_content) {
        // Numbers nameless by-value attachments as attachment1, attachment2 and so on, each
        // followed by its stored extension.
        int unnamed = 0;
        for (const auto& source : item.Attachments()) {
            PropertyBag bag(*source, code_page);

            MailAttachment attachment;
            attachment.name = bag.String(kAttachLongFilename);
            if (attachment.name.empty()) attachment.name = bag.String(kAttachFilename);
            if (attachment.name.empty()) attachment.name = bag.String(kDisplayName);
            attachment.mime_type = AsciiLower(bag.String(kAttachMimeTag));
            attachment.content_id = bag.String(kAttachContentId);
            // "<img1@x>" becomes "img1@x", so ids stored with or without brackets key
            // out.resources alike.
            if (attachment.content_id.size() >= 2 && attachment.content_id.front() == '<' &&
                attachment.content_id.back() == '>')
                attachment.content_id =
                    attachment.content_id.substr(1, attachment.content_id.size() - 2);
            const int method = bag.Long(kAttachMethod).value_or(kAttachByValue);

            std::unique_ptr<IMapiMessage> attached;
            // Only method 5 asks for an embedded message; if none comes back, the attachment is
            // read as by value.
            if (method == kAttachEmbeddedMessage) attached = source->EmbeddedMessage();
            if (attached) {
                MailEmbedded embedded;
                // The depth check runs before recursing, so an overly deep chain fails the whole
                // read instead of being cut short.
                if (depth + 1 >= kMaxNesting) throw MapiDamaged("attached messages nest too deeply");
                ReadMessage(*attached, embedded.message, depth + 1);
                if (attachment.name.empty())
                    attachment.name =
                        (embedded.message.subject.empty() ? "message" : embedded.message.subject) +
                        ".msg";
                embedded.name = attachment.name;
                attachment.mime_type = "application/vnd.ms-outlook";
                if (keep_ == AttachmentData::kKeep) {
                    // With data kept, the embedded message is exported as .msg bytes; only when
                    // that export is empty is the parsed message kept instead.
                    attachment.data = source->EmbeddedAsMsgFile();
                    if (attachment.data.empty())
                        attachment.item = std::make_shared<const MailMessage>(embedded.message);
                }
                // The stored size is the fallback when no exported bytes are held.
                attachment.size =
                    attachment.data.empty() ? source->EmbeddedSize() : attachment.data.size();
                out.attachments.push_back(attachment);
                out.embedded.push_back(std::move(embedded));
                continue;
            }
            std::string data = bag.Binary(kAttachData).value_or(std::string());
            if (attachment.name.empty())
                attachment.name =
                    "attachment" + std::to_string(++unnamed) + bag.String(kAttachExtension);
            if (attachment.mime_type.empty() || attachment.mime_type.find('/') == std::string::npos)
                attachment.mime_type = GuessMimeType(attachment.name);
            attachment.size = data.size();
            // The clear-signed MIME form is not listed as an attachment; if several appear, the
            // last one wins.
            if (IsSignedContainer(attachment)) {
                signed_content = std::move(data);
                continue;
            }
            // An attachment with a content id becomes an inline resource unless that id is already
            // taken, e.g. by an RTF picture; its bytes are copied there even when keep_ discards
            // them.
            if (!attachment.content_id.empty() && !out.resources.count(attachment.content_id))
                out.resources[attachment.content_id] = MailResource{attachment.mime_type, data};
            if (keep_ == AttachmentData::kKeep) attachment.data = std::move(data);
            out.attachments.push_back(std::move(attachment));
        }
    }

    static bool IsSignedContainer(const MailAttachment& attachment) {
        return attachment.mime_type == "multipart/signed";
    }

    // S/MIME: a clear-signed message carries its MIME form as an attachment; an
    // encrypted one carries only the encrypted blob.
    void ReadProtection(const std::string& message_class, std::string signed_content,
                        MailMessage& out) {
        const std::string kind = AsciiLower(message_class);
        if (!signed_content.empty()) {
            EnsureGMime();
            MailMessage inner;
            // Parsed with the same preferences. A non-empty inner body replaces the MAPI one,
            // inner attachments other than the signature part are appended, and merge keeps
            // existing entries on duplicate ids.
            if (ReadMailMessage(signed_content, prefer_html_, inner, keep_)) {
                if (!inner.body.empty()) out.body = std::move(inner.body);
                for (auto& attachment : inner.attachments)
                    if (attachment.mime_type != "application/pkcs7-signature" &&
                        attachment.mime_type != "application/x-pkcs7-signature")
                        out.attachments.push_back(std::move(attachment));
                out.resources.merge(inner.resources);
            }
            // The note is added even when the signed content fails to parse.
            out.notes.push_back(
                "This message is digitally signed (S/MIME); the signature was not checked.");
            return;
        }
        if (kind == "ipm.note.smime" || StartsWithNoCase(kind, "ipm.note.smime.")) {
            // Without signed content only the class tells: a multipartsigned class means the
            // signed part was absent.
            if (kind.find("multipartsigned") != std::string::npos) {
                out.notes.push_back("This message is signed, but its signed content is missing.");
            } else {
                out.notes.push_back(
                    "This message is encrypted or opaque-signed (S/MIME); its content cannot be "
                    "read without the recipient's key and is not shown.");
            }
        } else if (StartsWithNoCase(kind, "ipm.note.rpmsg") ||
                   kind.find(".rpmsg") != std::string::npos) {
            out.notes.push_back(
                "This message is protected by rights management; its content cannot be read here.");
        }
    }

    bool prefer_html_;
    AttachmentData keep_;
};

}  // namespace

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Reads little-endian 16-bit units and drops an odd trailing byte. A high surrogate followed
    // by a low one combines, e.g. D83D DE00 gives 0x1F600; a lone surrogate is passed to
    // AppendUtf8 as it stands.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                << 8;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                                 static_cast<unsigned char>(bytes[i + 3]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string FormatFileTime(std::uint64_t file_time) {
    // Empty when FileTimeSeconds or gmtime_r cannot map the value.
    const std::optional<std::int64_t> seconds = FileTimeSeconds(file_time);
    if (!seconds) return {};
    const std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    // Indexed by tm_wday, which starts at Sunday, unlike the Monday-first table in mail_time.cpp.
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    // Always printed in UTC with a +0000 zone, in the form a Date header uses.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buffer;
}


void ReadMapiMessage(const IMapiMessage& item, bool prefer_html, MailMessage& out,
                     AttachmentData keep) {
    // Each call uses a fresh reader starting at depth 0.
    MapiReader(prefer_html, keep).ReadMessage(item, out, 0);
}

}  // namespace tolvrek::component
