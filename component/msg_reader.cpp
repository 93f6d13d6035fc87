#include "component/msg_reader.h"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "component/charset.h"
#include "component/compressed_rtf.h"
#include "component/gmime_setup.h"
#include "component/rtf_html.h"

namespace tolvrek::component {
namespace {

// Property types.
constexpr std::uint16_t kPtLong = 0x0003;
constexpr std::uint16_t kPtDouble = 0x0005;
constexpr std::uint16_t kPtBoolean = 0x000B;
constexpr std::uint16_t kPtSysTime = 0x0040;
constexpr std::uint16_t kPtString8 = 0x001E;
constexpr std::uint16_t kPtUnicode = 0x001F;
constexpr std::uint16_t kPtBinary = 0x0102;

// Property identifiers.
enum : std::uint16_t {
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

constexpr int kAttachByValue = 1;
constexpr int kAttachEmbeddedMessage = 5;
constexpr int kMaxNesting = 16;

// Property sets of named properties, as their GUIDs lie in the file.
constexpr char kPsetAppointment[16] = {0x02,   0x20, 0x06, 0, 0, 0, 0, 0,
                                       '\xC0', 0,    0,    0, 0, 0, 0, 0x46};
constexpr char kPsetTask[16] = {0x03, 0x20, 0x06, 0, 0, 0, 0, 0, '\xC0', 0, 0, 0, 0, 0, 0, 0x46};
constexpr char kPsetAddress[16] = {0x04, 0x20, 0x06, 0, 0, 0, 0, 0, '\xC0', 0, 0, 0, 0, 0, 0, 0x46};

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kUnreadable = "a part of the file is missing or unreadable";

std::uint32_t Le32(std::string_view data, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}
std::uint64_t Le64(std::string_view data, size_t at) {
    return static_cast<std::uint64_t>(Le32(data, at + 4)) << 32 | Le32(data, at);
}

std::string Hex4(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 15];
    return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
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

std::string TrimNuls(std::string text) {
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// FILETIME (100 ns since 1601) as a mail date in UTC.
std::string FormatFileTime(std::uint64_t file_time) {
    constexpr std::uint64_t kEpochDifference = 11644473600ull;
    const std::uint64_t seconds = file_time / 10000000ull;
    // Outlook writes 4501-01-01 for "none".
    if (seconds < kEpochDifference || seconds > kEpochDifference + 253402300799ull) return {};
    const std::time_t t = static_cast<std::time_t>(seconds - kEpochDifference);
    std::tm tm{};
    if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 >= 4500) return {};
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buffer;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

std::string ReadWhole(GsfInput* input) {
    const gsf_off_t size = gsf_input_size(input);
    if (size < 0 || size > 256ll * 1024 * 1024) throw Damaged("stream size out of range");
    std::string out(static_cast<size_t>(size), '\0');
    if (size > 0 &&
        !gsf_input_read(input, static_cast<size_t>(size), reinterpret_cast<guint8*>(out.data())))
        throw Damaged(kUnreadable);
    return out;
}

// libgsf's own child lookups print a warning for every child they cannot open; the
// class's entry reports it to us instead, and a child that cannot be opened is damage.
GsfInput* OpenChild(GsfInfile* storage, int index) {
    auto* klass = GSF_INFILE_CLASS(G_OBJECT_GET_CLASS(storage));
    if (!klass->child_by_index) return nullptr;
    GError* error = nullptr;
    GsfInput* child = klass->child_by_index(storage, index, &error);
    if (error) {
        g_error_free(error);
        if (child) g_object_unref(child);
        throw Damaged(kUnreadable);
    }
    return child;
}

GsfInput* OpenChild(GsfInfile* storage, const char* name) {
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        const char* child_name = gsf_infile_name_by_index(storage, i);
        if (child_name && std::strcmp(child_name, name) == 0) return OpenChild(storage, i);
    }
    return nullptr;
}

bool IsStorage(GsfInput* input) {
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

// The bytes an attached message takes: the sum of its streams.
std::uint64_t StorageSize(GsfInfile* storage, int depth) {
    std::uint64_t total = 0;
    for (int i = 0; i < gsf_infile_num_children(storage) && depth < 32; ++i) {
        GObjectPtr<GsfInput> child(OpenChild(storage, i));
        if (!child) continue;
        if (IsStorage(child.get()))
            total += StorageSize(GSF_INFILE(child.get()), depth + 1);
        else if (gsf_input_size(child.get()) > 0)
            total += static_cast<std::uint64_t>(gsf_input_size(child.get()));
    }
    return total;
}

// Copies the streams and storages of source into target, depth first.
void CopyStorage(GsfInfile* source, GsfOutfile* target, int depth, bool top) {
    if (depth > kMaxNesting * 4) throw Damaged("attached messages nest too deeply");
    for (int i = 0; i < gsf_infile_num_children(source); ++i) {
        const char* name = gsf_infile_name_by_index(source, i);
        GObjectPtr<GsfInput> child(OpenChild(source, i));
        if (!name || !child) continue;
        const bool storage = IsStorage(child.get());
        GObjectPtr<GsfOutput> out(gsf_outfile_new_child(target, name, storage));
        if (!out) throw Damaged("an attached message cannot be copied");
        if (storage) {
            CopyStorage(GSF_INFILE(child.get()), GSF_OUTFILE(out.get()), depth + 1, false);
        } else {
            std::string bytes = ReadWhole(child.get());
            // An attached message's property stream has the short header of an embedded
            // object; a message file of its own has eight reserved bytes more.
            if (top && std::strcmp(name, "__properties_version1.0") == 0 && bytes.size() >= 24)
                bytes.insert(24, 8, '\0');
            if (!bytes.empty() && !gsf_output_write(out.get(), bytes.size(),
                                                    reinterpret_cast<const guint8*>(bytes.data())))
                throw Damaged("an attached message cannot be copied");
        }
        gsf_output_close(out.get());
    }
}

// An attached Outlook item as a .msg file of its own: its storage as the root, with the
// named-property map of the message it came from, which its named properties refer to.
std::string StorageAsMsgFile(GsfInfile* message, GsfInfile* root) {
    GObjectPtr<GsfOutput> sink(gsf_output_memory_new());
    GObjectPtr<GsfOutfile> file(gsf_outfile_msole_new(sink.get()));
    if (!file) throw Damaged("an attached message cannot be copied");
    // The class identifier Outlook gives a message file's root storage.
    static const guint8 kMessageClass[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file.get()), kMessageClass);
    CopyStorage(message, file.get(), 0, true);
    GObjectPtr<GsfInput> name_map(OpenChild(root, "__nameid_version1.0"));
    GObjectPtr<GsfInput> own_map(OpenChild(message, "__nameid_version1.0"));
    if (name_map && !own_map && IsStorage(name_map.get())) {
        GObjectPtr<GsfOutput> out(gsf_outfile_new_child(file.get(), "__nameid_version1.0", TRUE));
        if (!out) throw Damaged("an attached message cannot be copied");
        CopyStorage(GSF_INFILE(name_map.get()), GSF_OUTFILE(out.get()), 1, false);
        gsf_output_close(out.get());
    }
    if (!gsf_output_close(GSF_OUTPUT(file.get())))
        throw Damaged("an attached message cannot be copied");
    GsfOutputMemory* memory = GSF_OUTPUT_MEMORY(sink.get());
    const guint8* bytes = gsf_output_memory_get_bytes(memory);
    const gsf_off_t size = gsf_output_size(sink.get());
    if (!bytes || size <= 0) throw Damaged("an attached message cannot be copied");
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

// Maps (property set, numeric name) to the property identifier this file gave it.
class NamedProperties {
  public:
    void Load(GsfInfile* root);
    std::optional<std::uint16_t> Find(const char (&set)[16], std::uint32_t id) const {
        auto found = ids_.find({std::string(set, 16), id});
        if (found == ids_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::map<std::pair<std::string, std::uint32_t>, std::uint16_t> ids_;
};

std::string ReadChild(GsfInfile* storage, const std::string& name, bool& present) {
    GObjectPtr<GsfInput> child(OpenChild(storage, name.c_str()));
    present = child != nullptr;
    if (!child || IsStorage(child.get())) {
        present = false;
        return {};
    }
    return ReadWhole(child.get());
}

void NamedProperties::Load(GsfInfile* root) {
    GObjectPtr<GsfInput> map(OpenChild(root, "__nameid_version1.0"));
    if (!map || !IsStorage(map.get())) return;
    GsfInfile* storage = GSF_INFILE(map.get());
    bool present = false;
    const std::string guids = ReadChild(storage, "__substg1.0_00020102", present);
    const std::string entries = ReadChild(storage, "__substg1.0_00030102", present);
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const std::uint32_t name = Le32(entries, at);
        const std::uint32_t info = Le32(entries, at + 4);
        if (info & 1) continue;  // named by string: none of the fields shown here
        const std::uint32_t guid_index = (info & 0xFFFF) >> 1;
        const std::uint16_t property = static_cast<std::uint16_t>(0x8000 + (info >> 16));
        if (guid_index < 3) continue;
        const size_t offset = static_cast<size_t>(guid_index - 3) * 16;
        if (offset + 16 > guids.size()) continue;
        ids_[{guids.substr(offset, 16), name}] = property;
    }
}

struct FixedValue {
    std::uint16_t type;
    std::uint64_t value;
};

// One object's properties: the fixed-size ones from its property stream, the others
// from their own streams.
class PropertyBag {
  public:
    PropertyBag(GsfInfile* storage, size_t header_size, int code_page)
        : storage_(storage), code_page_(code_page) {
        bool present = false;
        const std::string stream = ReadChild(storage, "__properties_version1.0", present);
        if (!present) throw Damaged("a property stream is missing");
        for (size_t at = header_size; at + 16 <= stream.size(); at += 16) {
            const std::uint32_t tag = Le32(stream, at);
            fixed_[static_cast<std::uint16_t>(tag >> 16)] =
                FixedValue{static_cast<std::uint16_t>(tag & 0xFFFF), Le64(stream, at + 8)};
        }
    }

    void SetCodePage(int code_page) { code_page_ = code_page; }

    std::optional<std::int32_t> Long(std::uint16_t id) const {
        auto found = fixed_.find(id);
        if (found == fixed_.end() || found->second.type != kPtLong) return std::nullopt;
        return static_cast<std::int32_t>(found->second.value & 0xFFFFFFFF);
    }
    bool Boolean(std::uint16_t id) const {
        auto found = fixed_.find(id);
        return found != fixed_.end() && found->second.type == kPtBoolean &&
               (found->second.value & 0xFFFF) != 0;
    }
    std::optional<double> Double(std::uint16_t id) const {
        auto found = fixed_.find(id);
        if (found == fixed_.end() || found->second.type != kPtDouble) return std::nullopt;
        double value;
        std::memcpy(&value, &found->second.value, sizeof value);
        return value;
    }
    std::string Time(std::uint16_t id) const {
        auto found = fixed_.find(id);
        if (found == fixed_.end() || found->second.type != kPtSysTime) return {};
        return FormatFileTime(found->second.value);
    }

    // A text property, whether stored as UTF-16 or in the message's code page.
    std::string String(std::uint16_t id) const {
        bool present = false;
        std::string bytes = ReadChild(storage_, Stream(id, kPtUnicode), present);
        if (present) return TrimNuls(Utf16LeToUtf8(bytes));
        bytes = ReadChild(storage_, Stream(id, kPtString8), present);
        if (present) return TrimNuls(CodePageToUtf8(TrimNuls(bytes), code_page_));
        return {};
    }

    std::optional<std::string> Binary(std::uint16_t id) const {
        bool present = false;
        std::string bytes = ReadChild(storage_, Stream(id, kPtBinary), present);
        if (!present) return std::nullopt;
        return bytes;
    }

    // The raw bytes of a text or binary property and whether they are UTF-16.
    std::optional<std::string> RawText(std::uint16_t id, bool& utf16) const {
        bool present = false;
        utf16 = true;
        std::string bytes = ReadChild(storage_, Stream(id, kPtUnicode), present);
        if (present) return bytes;
        utf16 = false;
        bytes = ReadChild(storage_, Stream(id, kPtString8), present);
        if (present) return bytes;
        return Binary(id);
    }

    GsfInfile* storage() const { return storage_; }

  private:
    static std::string Stream(std::uint16_t id, std::uint16_t type) {
        return "__substg1.0_" + Hex4(id) + Hex4(type);
    }

    GsfInfile* storage_;
    int code_page_;
    std::map<std::uint16_t, FixedValue> fixed_;
};

std::string Address(const std::string& name, const std::string& email) {
    if (email.empty()) return name;
    if (name.empty() || name == email || name == "'" + email + "'") return email;
    return name + " <" + email + ">";
}

// An SMTP address when the message has one; Exchange's internal names are not.
std::string MailAddress(const PropertyBag& bag, std::uint16_t smtp, std::uint16_t email) {
    std::string address = bag.String(smtp);
    if (address.empty()) address = bag.String(email);
    if (StartsWithNoCase(address, "/o=")) return {};
    return address;
}

std::string GuessMimeType(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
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
                if (!CodePageCharset(internet).empty()) return internet;
        }
    }
    return 0;
}

int StringCodePage(const PropertyBag& bag) {
    if (auto own = bag.Long(kMessageCodePage); own && !CodePageCharset(*own).empty()) return *own;
    if (auto internet = bag.Long(kInternetCodePage); internet && WindowsCodePageOf(*internet) > 0)
        return WindowsCodePageOf(*internet);
    if (auto locale = bag.Long(kMessageLocale)) {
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
    return 1252;
}

class MsgReader {
  public:
    MsgReader(bool prefer_html, AttachmentData keep) : prefer_html_(prefer_html), keep_(keep) {}

    void ReadRoot(GsfInfile* root, MailMessage& out) {
        root_ = root;
        named_.Load(root);
        ReadMessage(root, 32, out, 0);
    }

  private:
    void ReadMessage(GsfInfile* storage, size_t header_size, MailMessage& out, int depth) {
        PropertyBag bag(storage, header_size, 1252);
        const int code_page = CodePageByBody(bag, StringCodePage(bag), out.charset_notes);
        bag.SetCodePage(code_page);

        const std::string message_class = bag.String(kMessageClass);
        out.subject = bag.String(kSubject);
        std::string sender_name = bag.String(kSenderName);
        std::string sender = MailAddress(bag, kSenderSmtp, kSenderEmail);
        if (sender_name.empty() && sender.empty()) {
            sender_name = bag.String(kSentRepresentingName);
            sender = MailAddress(bag, kSentRepresentingSmtp, kSentRepresentingEmail);
        }
        out.from = Address(sender_name, sender);
        out.date = bag.Time(kClientSubmitTime);
        const std::string received = bag.Time(kDeliveryTime);

        std::string bcc;
        ReadRecipients(storage, code_page, out, bcc);
        if (out.to.empty()) out.to = bag.String(kDisplayTo);
        if (out.cc.empty()) out.cc = bag.String(kDisplayCc);
        if (bcc.empty()) bcc = bag.String(kDisplayBcc);
        if (!bcc.empty()) out.fields.push_back({"Bcc", bcc});
        if (!received.empty() && received != out.date) out.fields.push_back({"Received", received});

        ReadItemFields(bag, message_class, out);
        ReadBody(bag, code_page, out);
        std::string signed_content;
        ReadAttachments(storage, code_page, out, depth, signed_content);
        ReadProtection(message_class, std::move(signed_content), out);
    }

    // When the message's code page and its Internet code page disagree, the 8-bit body
    // says which of them its text is in.
    static int CodePageByBody(const PropertyBag& bag, int chosen, std::vector<std::string>& notes) {
        const auto own = bag.Long(kMessageCodePage);
        const auto internet = bag.Long(kInternetCodePage);
        if (!own || !internet) return chosen;
        const int other = chosen == *own ? WindowsCodePageOf(*internet) : *own;
        bool utf16 = false;
        const auto body = bag.RawText(kBody, utf16);
        if (other <= 0 || other == chosen || !body || utf16) return chosen;
        const int picked = ChooseCodePage(TrimNuls(*body), chosen, other);
        if (picked != chosen)
            notes.push_back("The message's code page (" + std::to_string(*own) +
                            ") and its Internet code page (" + std::to_string(*internet) +
                            ") disagree; its text is read in " + CodePageCharset(picked) +
                            ", which its body is written in.");
        return picked;
    }

    void ReadRecipients(GsfInfile* storage, int code_page, MailMessage& out, std::string& bcc) {
        std::string* lists[] = {&out.to, &out.cc, &bcc};
        for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
            const char* name = gsf_infile_name_by_index(storage, i);
            if (!name || std::strncmp(name, "__recip_version1.0_", 19) != 0) continue;
            GObjectPtr<GsfInput> child(OpenChild(storage, i));
            if (!child || !IsStorage(child.get())) continue;
            PropertyBag recipient(GSF_INFILE(child.get()), 8, code_page);
            const int type = recipient.Long(kRecipientType).value_or(1) & 0xF;
            const std::string address =
                Address(recipient.String(kDisplayName),
                        MailAddress(recipient, kSmtpAddress, kEmailAddress));
            if (address.empty()) continue;
            std::string& list = *lists[type == 2 ? 1 : type == 3 ? 2 : 0];
            if (!list.empty()) list += ", ";
            list += address;
        }
    }

    void AddField(MailMessage& out, const char* label, std::string value) {
        if (!value.empty()) out.fields.push_back({label, std::move(value)});
    }

    std::string NamedString(const PropertyBag& bag, const char (&set)[16], std::uint32_t id) {
        auto property = named_.Find(set, id);
        return property ? bag.String(*property) : std::string();
    }
    std::string NamedTime(const PropertyBag& bag, const char (&set)[16], std::uint32_t id) {
        auto property = named_.Find(set, id);
        return property ? bag.Time(*property) : std::string();
    }

    void ReadItemFields(const PropertyBag& bag, const std::string& message_class,
                        MailMessage& out) {
        const std::string kind = Lower(message_class);
        if (StartsWithNoCase(kind, "ipm.appointment") ||
            StartsWithNoCase(kind, "ipm.schedule.meeting")) {
            out.item_kind =
                StartsWithNoCase(kind, "ipm.schedule.meeting") ? "Meeting request" : "Appointment";
            AddField(out, "Location", NamedString(bag, kPsetAppointment, 0x8208));
            std::string start = NamedTime(bag, kPsetAppointment, 0x820D);
            std::string end = NamedTime(bag, kPsetAppointment, 0x820E);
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
            AddField(out, "E-mail", NamedString(bag, kPsetAddress, 0x8083));
            AddField(out, "Business phone", bag.String(kBusinessPhone));
            AddField(out, "Home phone", bag.String(kHomePhone));
            AddField(out, "Mobile phone", bag.String(kMobilePhone));
            AddField(out, "Business address", NamedString(bag, kPsetAddress, 0x801B));
        } else if (StartsWithNoCase(kind, "ipm.task")) {
            out.item_kind = "Task";
            AddField(out, "Start", NamedTime(bag, kPsetTask, 0x8104));
            AddField(out, "Due", NamedTime(bag, kPsetTask, 0x8105));
            if (auto property = named_.Find(kPsetTask, 0x8101)) {
                static const char* kStatus[] = {"Not started", "In progress", "Completed",
                                                "Waiting on someone else", "Deferred"};
                auto status = bag.Long(*property);
                if (status && *status >= 0 && *status < 5)
                    AddField(out, "Status", kStatus[*status]);
            }
            if (auto property = named_.Find(kPsetTask, 0x8102)) {
                if (auto done = bag.Double(*property); done && *done >= 0 && *done <= 1)
                    AddField(out, "Complete",
                             std::to_string(static_cast<int>(*done * 100 + 0.5)) + "%");
            }
            AddField(out, "Owner", NamedString(bag, kPsetTask, 0x811F));
        } else if (StartsWithNoCase(kind, "ipm.stickynote")) {
            out.item_kind = "Note";
        } else if (!kind.empty() && !StartsWithNoCase(kind, "ipm.note") &&
                   !StartsWithNoCase(kind, "ipm.post") && !StartsWithNoCase(kind, "report.")) {
            out.item_kind = message_class;
        }
    }

    void ReadBody(const PropertyBag& bag, int code_page, MailMessage& out) {
        const std::string plain = bag.String(kBody);
        if (!prefer_html_ && !plain.empty()) {
            out.body.push_back({false, NormalizeLineBreaks(plain)});
            return;
        }
        bool utf16 = false;
        if (auto html = bag.RawText(kHtml, utf16); html && !html->empty()) {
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
                if (converted.encapsulated || prefer_html_ || plain.empty()) {
                    for (RtfPicture& picture : converted.pictures)
                        out.resources[picture.content_id] =
                            MailResource{picture.mime_type, std::move(picture.data)};
                    out.body.push_back({true, std::move(converted.html)});
                    return;
                }
            }
        }
        if (!plain.empty()) out.body.push_back({false, NormalizeLineBreaks(plain)});
    }

    void ReadAttachments(GsfInfile* storage, int code_page, MailMessage& out, int depth,
                         std::string& signed_content) {
        int unnamed = 0;
        for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
            const char* name = gsf_infile_name_by_index(storage, i);
            if (!name || std::strncmp(name, "__attach_version1.0_", 20) != 0) continue;
            GObjectPtr<GsfInput> child(OpenChild(storage, i));
            if (!child || !IsStorage(child.get())) continue;
            GsfInfile* attach_storage = GSF_INFILE(child.get());
            PropertyBag bag(attach_storage, 8, code_page);

            MailAttachment attachment;
            attachment.name = bag.String(kAttachLongFilename);
            if (attachment.name.empty()) attachment.name = bag.String(kAttachFilename);
            if (attachment.name.empty()) attachment.name = bag.String(kDisplayName);
            attachment.mime_type = Lower(bag.String(kAttachMimeTag));
            attachment.content_id = bag.String(kAttachContentId);
            if (attachment.content_id.size() >= 2 && attachment.content_id.front() == '<' &&
                attachment.content_id.back() == '>')
                attachment.content_id =
                    attachment.content_id.substr(1, attachment.content_id.size() - 2);
            const int method = bag.Long(kAttachMethod).value_or(kAttachByValue);

            GObjectPtr<GsfInput> object(OpenChild(attach_storage, "__substg1.0_3701000D"));
            if (method == kAttachEmbeddedMessage && object && IsStorage(object.get())) {
                MailEmbedded embedded;
                if (depth + 1 >= kMaxNesting) throw Damaged("attached messages nest too deeply");
                ReadMessage(GSF_INFILE(object.get()), 24, embedded.message, depth + 1);
                if (attachment.name.empty())
                    attachment.name =
                        (embedded.message.subject.empty() ? "message" : embedded.message.subject) +
                        ".msg";
                embedded.name = attachment.name;
                attachment.mime_type = "application/vnd.ms-outlook";
                if (keep_ == AttachmentData::kKeep) {
                    attachment.data = StorageAsMsgFile(GSF_INFILE(object.get()), root_);
                    attachment.size = attachment.data.size();
                } else {
                    attachment.size = StorageSize(GSF_INFILE(object.get()), 0);
                }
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
            if (IsSignedContainer(attachment)) {
                signed_content = std::move(data);
                continue;
            }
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
        const std::string kind = Lower(message_class);
        if (!signed_content.empty()) {
            EnsureGMime();
            MailMessage inner;
            if (ReadMailMessage(signed_content, prefer_html_, inner, keep_)) {
                if (!inner.body.empty()) out.body = std::move(inner.body);
                for (auto& attachment : inner.attachments)
                    if (attachment.mime_type != "application/pkcs7-signature" &&
                        attachment.mime_type != "application/x-pkcs7-signature")
                        out.attachments.push_back(std::move(attachment));
                out.resources.merge(inner.resources);
            }
            out.notes.push_back(
                "This message is digitally signed (S/MIME); the signature was not checked.");
            return;
        }
        if (kind == "ipm.note.smime" || StartsWithNoCase(kind, "ipm.note.smime.")) {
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
    GsfInfile* root_ = nullptr;
    NamedProperties named_;
};

void IgnoreLogLine(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf registers its object types on first use without a lock. Its warnings about
// damaged files would land on the host's standard error; the damage is reported as
// the conversion's error instead.
void EnsureGsfTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels =
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, levels, IgnoreLogLine, nullptr);
        g_type_ensure(GSF_INPUT_TYPE);
        g_type_ensure(GSF_INFILE_TYPE);
        g_type_ensure(GSF_INPUT_MEMORY_TYPE);
        g_type_ensure(GSF_INFILE_MSOLE_TYPE);
    });
}

// Whether the allocation table marks sectors in use that lie past the end of the file,
// as it does in a file cut short. Only the table sectors listed in the header are read.
bool IsCutShort(std::string_view bytes) {
    if (bytes.size() < 512) return true;
    const unsigned shift = static_cast<unsigned char>(bytes[0x1E]);
    if (shift != 9 && shift != 12) return false;  // not ours to judge; libgsf will say
    const size_t sector = size_t{1} << shift;
    if (bytes.size() < sector) return true;
    // A short last sector still counts: some writers do not pad it.
    const std::uint64_t sectors = (bytes.size() - sector + sector - 1) / sector;
    constexpr std::uint32_t kFree = 0xFFFFFFFF;
    constexpr std::uint32_t kEnd = 0xFFFFFFFE;
    std::uint64_t table_index = 0;
    for (size_t at = 0x4C; at + 4 <= 0x200; at += 4) {
        const std::uint32_t table_sector = Le32(bytes, at);
        if (table_sector == kFree || table_sector == kEnd) break;
        if (table_sector >= sectors) return true;
        const size_t start = sector + static_cast<size_t>(table_sector) * sector;
        if (start + sector > bytes.size()) return true;  // the table itself is cut
        for (size_t entry = 0; entry < sector / 4; ++entry, ++table_index) {
            if (Le32(bytes, start + entry * 4) != kFree && table_index >= sectors) return true;
        }
    }
    return Le32(bytes, 0x30) != kEnd && Le32(bytes, 0x30) >= sectors;
}

}  // namespace

bool IsCompoundFile(std::string_view bytes) {
    static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::string ReadMsgMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                           AttachmentData keep) {
    out = MailMessage{};
    if (!IsCompoundFile(bytes))
        return "The file is not an Outlook message (no compound file header)";
    if (IsCutShort(bytes))
        return "The Outlook message is damaged: the file ends before its last part (it was cut "
               "short)";
    EnsureGsfTypes();
    GObjectPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                    static_cast<gsf_off_t>(bytes.size()), FALSE));
    GError* error = nullptr;
    GObjectPtr<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
    if (!root) {
        std::string reason = error && error->message ? error->message : "unreadable structure";
        if (error) g_error_free(error);
        return "The Outlook message is damaged: " + reason;
    }
    try {
        GObjectPtr<GsfInput> properties(OpenChild(root.get(), "__properties_version1.0"));
        if (!properties)
            return "The compound file is not an Outlook message (it has no message properties)";
        MsgReader reader(prefer_html, keep);
        reader.ReadRoot(root.get(), out);
    } catch (const Damaged& damage) {
        out = MailMessage{};
        return std::string("The Outlook message is damaged: ") + damage.what();
    }
    return {};
}

}  // namespace tolvrek::component
