/*
 * Turns a TNEF byte stream into a TnefContent. ReadTnef checks the signature and cuts the stream
 * after its last attribute whose level, length and checksum hold. It parses that copy with
 * libytnef, then copies attachments and bodies out of the library's structure. Every string_view
 * taken through Bytes points into memory the library owns, so all of them are copied into the
 * result before TNEFFree runs. Text comes out as UTF-8, decoded either from UTF-16 properties or
 * from the stream's code page.
 */
#include "component/tnef_reader.h"

extern "C" {
#include <ytnef.h>
}

#include <cstdint>
#include <cstring>

#include "component/charset.h"
#include "component/compressed_rtf.h"

namespace tolvrek::component {
namespace {

// Compared with the first four bytes of the stream, read in host byte order.
constexpr std::uint32_t kTnefSignature = 0x223E9F78;
// Larger streams are not a mail attachment a reader would open.
constexpr size_t kMaxTnefSize = 256u * 1024 * 1024;

// Views a library value as bytes. A null pointer, the MAPI_UNDEFINED marker, a null buffer or a
// size of zero or below all give an empty view, so callers only need to test empty().
std::string_view Bytes(const variableLength* value) {
    if (!value || value == MAPI_UNDEFINED || !value->data || value->size <= 0) return {};
    return {reinterpret_cast<const char*>(value->data), static_cast<size_t>(value->size)};
}

// Drops only trailing NULs; a NUL inside the text stays.
std::string TrimNuls(std::string_view text) {
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return std::string(text);
}

std::string Utf16ToUtf8(std::string_view bytes) {
    std::string text;
    // An odd final byte cannot form a UTF-16 unit and is dropped. Text that does not decode
    // cleanly gives an empty string, which callers treat like a missing property.
    if (bytes.size() % 2) bytes.remove_suffix(1);
    if (!DecodeCleanly(bytes, "utf-16le", text)) return {};
    return TrimNuls(text);
}

// A string property, in Unicode or in the stream's code page.
std::string StringProperty(MAPIProps* props, unsigned id, int code_page) {
    // The Unicode form wins when present. The 8-bit form is trimmed of NULs before conversion and
    // again after it. A property missing in both forms gives an empty string.
    std::string_view wide = Bytes(MAPIFindProperty(props, PROP_TAG(PT_UNICODE, id)));
    if (!wide.empty()) return Utf16ToUtf8(wide);
    std::string_view narrow = Bytes(MAPIFindProperty(props, PROP_TAG(PT_STRING8, id)));
    return TrimNuls(CodePageToUtf8(TrimNuls(narrow), code_page));
}

// Little-endian read of four bytes starting at at; the caller must ensure at + 4 does not pass the
// end.
std::uint32_t Le32(std::string_view data, size_t at) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    return value;
}

// The length of the stream up to the end of its last well-formed attribute (level,
// identifier, length within the stream, checksum right). libytnef trusts the lengths it
// reads and reports damage on the console, so it is only given what holds together.
size_t WellFormedLength(std::string_view data) {
    // Each attribute takes 11 bytes beyond its data: level (1), identifier (4) and length (4)
    // before the data, and a 2-byte checksum after it. For example, an attribute at offset 6 with
    // length 3 has its data at 15 to 17 and its checksum at 18 and 19, and the next attribute
    // starts at 20. The loop stops at the first attribute that breaks a rule and returns the
    // offset where it begins.
    size_t at = 6;  // signature and key
    while (data.size() - at >= 11) {
        const auto level = static_cast<unsigned char>(data[at]);
        if (level != 1 && level != 2) break;
        const std::uint32_t length = Le32(data, at + 5);
        // The length is compared against what is left after the 11 fixed bytes, so a length that
        // runs past the end stops the scan instead of indexing beyond the data.
        if (length > data.size() - at - 11) break;
        std::uint32_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += static_cast<unsigned char>(data[at + 9 + i]);
        const size_t check = at + 9 + length;
        const std::uint32_t stored =
            static_cast<unsigned char>(data[check]) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(data[check + 1])) << 8;
        // The checksum is the sum of the data bytes kept to 16 bits, stored little-endian.
        if ((sum & 0xFFFF) != stored) break;
        at = check + 2;
    }
    return at;
}

}  // namespace

// Letter case is ignored for both the type and the name.
bool IsTnefAttachment(std::string_view mime_type, std::string_view name) {
    const std::string type = AsciiLower(mime_type);
    return type == "application/ms-tnef" || type == "application/vnd.ms-tnef" ||
           AsciiLower(name) == "winmail.dat";
}

bool ReadTnef(std::string_view data, TnefContent& out) {
    // The result is reset first, so a false return leaves it empty.
    out = TnefContent{};
    // Fewer than six bytes cannot hold the signature and key.
    if (data.size() < 6 || data.size() > kMaxTnefSize) return false;
    std::uint32_t signature = 0;
    std::memcpy(&signature, data.data(), 4);
    if (signature != kTnefSignature) return false;
    const size_t length = WellFormedLength(data);
    // A length of 6 means not even the first attribute held, so nothing is parsed.
    if (length <= 6) return false;
    // The library reads from a buffer it may not change, but its interface is not const.
    std::string buffer(data.substr(0, length));
    TNEFStruct tnef;
    TNEFInitialize(&tnef);
    // Set to 0 after TNEFInitialize, which comes first.
    tnef.Debug = 0;
    // A nonzero status alone does not fail the call; whatever was parsed before the damage is
    // still taken.
    const int status = TNEFParseMemory(reinterpret_cast<BYTE*>(buffer.data()),
                                       static_cast<long>(buffer.size()), &tnef);
    // Code page 1252 is kept unless the stream names one that CodePageCharset knows.
    int code_page = 1252;
    std::string_view code_pages = Bytes(&tnef.CodePage);
    if (code_pages.size() >= 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, code_pages.data(), 4);
        if (!CodePageCharset(static_cast<int>(value)).empty()) code_page = static_cast<int>(value);
    }
    // Counts only attachments that get a made-up name, so the first nameless one is "attachment1"
    // even when it is the third attachment.
    int unnamed = 0;
    for (Attachment* attachment = tnef.starting_attach.next; attachment;
         attachment = attachment->next) {
        MAPIProps* props = &attachment->MAPI;
        MailAttachment file;
        // Name order: long file name, then the attachment title, then the display name.
        file.name = StringProperty(props, PR_ATTACH_LONG_FILENAME, code_page);
        if (file.name.empty())
            file.name = TrimNuls(CodePageToUtf8(TrimNuls(Bytes(&attachment->Title)), code_page));
        if (file.name.empty()) file.name = StringProperty(props, PR_DISPLAY_NAME, code_page);
        file.mime_type = AsciiLower(StringProperty(props, PR_ATTACH_MIME_TAG, code_page));
        // A type with no slash, an empty one included, becomes application/octet-stream.
        if (file.mime_type.find('/') == std::string::npos)
            file.mime_type = "application/octet-stream";
        file.content_id = StringProperty(props, PR_ATTACH_CONTENT_ID, code_page);
        // Data order: the file data, then the binary data object, then an embedded object with its
        // 16-byte interface ID cut off. An object of 16 bytes or fewer gives no data.
        std::string_view bytes = Bytes(&attachment->FileData);
        if (bytes.empty())
            bytes = Bytes(MAPIFindProperty(props, PROP_TAG(PT_BINARY, PR_ATTACH_DATA_OBJ)));
        if (bytes.empty()) {
            // An embedded object starts with the 16-byte interface ID it is read through.
            std::string_view object =
                Bytes(MAPIFindProperty(props, PROP_TAG(PT_OBJECT, PR_ATTACH_DATA_OBJ)));
            if (object.size() > 16) bytes = object.substr(16);
        }
        if (file.name.empty()) file.name = "attachment" + std::to_string(++unnamed);
        // The size is the byte count actually kept, which is zero when no data source held
        // anything.
        file.size = bytes.size();
        file.data.assign(bytes);
        out.attachments.push_back(std::move(file));
    }
    MAPIProps* message = &tnef.MapiProperties;
    std::string_view compressed =
        Bytes(MAPIFindProperty(message, PROP_TAG(PT_BINARY, PR_RTF_COMPRESSED)));
    // A compressed RTF body that fails to decompress leaves rtf empty without failing the call.
    if (!compressed.empty()) {
        if (auto rtf = DecompressRtf(compressed)) out.rtf = std::move(*rtf);
    }
    // The HTML body may be stored as binary or as 8-bit text; binary is tried first.
    std::string_view html = Bytes(MAPIFindProperty(message, PROP_TAG(PT_BINARY, PR_BODY_HTML)));
    if (html.empty()) html = Bytes(MAPIFindProperty(message, PROP_TAG(PT_STRING8, PR_BODY_HTML)));
    if (!html.empty()) {
        // PR_INTERNET_CPID, when present and known to CodePageCharset, overrides the stream's code
        // page for the HTML body alone.
        int html_code_page = code_page;
        std::string_view cpid =
            Bytes(MAPIFindProperty(message, PROP_TAG(PT_LONG, PR_INTERNET_CPID)));
        if (cpid.size() >= 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, cpid.data(), 4);
            if (!CodePageCharset(static_cast<int>(value)).empty())
                html_code_page = static_cast<int>(value);
        }
        out.html = TrimNuls(CodePageToUtf8(TrimNuls(html), html_code_page));
    }
    // The plain body falls back to the library's body attribute when PR_BODY is missing in both
    // forms.
    out.plain = StringProperty(message, PR_BODY, code_page);
    if (out.plain.empty())
        out.plain = TrimNuls(CodePageToUtf8(TrimNuls(Bytes(&tnef.body)), code_page));
    const bool any =
        !out.attachments.empty() || !out.rtf.empty() || !out.html.empty() || !out.plain.empty();
    // Freed only after all content has been copied, since the views above point into the library's
    // structure.
    TNEFFree(&tnef);
    // True when parsing succeeded or when anything at all was extracted; a stream that parsed
    // cleanly but held nothing still returns true.
    return status == 0 || any;
}

}  // namespace tolvrek::component
