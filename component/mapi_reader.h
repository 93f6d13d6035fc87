// An Outlook item's MAPI properties, wherever they are kept: the streams of an .msg file
// or the records of a PST/OST store. Each store gives them through these interfaces and
// one reader turns them into a MailMessage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/mail_message.h"

namespace tolvrek::component {

// Property types.
constexpr std::uint16_t kPtShort = 0x0002;
constexpr std::uint16_t kPtLong = 0x0003;
constexpr std::uint16_t kPtDouble = 0x0005;
constexpr std::uint16_t kPtBoolean = 0x000B;
constexpr std::uint16_t kPtLongLong = 0x0014;
constexpr std::uint16_t kPtString8 = 0x001E;
constexpr std::uint16_t kPtUnicode = 0x001F;
constexpr std::uint16_t kPtSysTime = 0x0040;
constexpr std::uint16_t kPtBinary = 0x0102;

// A fixed-size value as stored: its type and its little-endian bits.
struct MapiFixed {
    std::uint16_t type = 0;
    std::uint64_t value = 0;
};

// Structure a store cannot read; the reader reports it as damage.
struct MapiDamaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The properties of one object: a message, a recipient or an attachment.
class IMapiProperties {
  public:
    virtual ~IMapiProperties() = default;
    // A fixed-size property (long, double, boolean, time, ...), whatever its type.
    virtual std::optional<MapiFixed> Fixed(std::uint16_t id) const = 0;
    // The bytes of a variable-size property stored with exactly this type (kPtUnicode
    // as UTF-16LE, kPtString8 in the item's code page, kPtBinary as it is).
    virtual std::optional<std::string> Variable(std::uint16_t id, std::uint16_t type) const = 0;
};

class IMapiMessage;

class IMapiAttachment : public IMapiProperties {
  public:
    // The attached Outlook item of an attachment by embedded message, else null.
    virtual std::unique_ptr<IMapiMessage> EmbeddedMessage() const = 0;
    // That item as an .msg file of its own; empty when the store cannot give one.
    virtual std::string EmbeddedAsMsgFile() const = 0;
    // The bytes the attached item takes in its store.
    virtual std::uint64_t EmbeddedSize() const = 0;
};

class IMapiMessage : public IMapiProperties {
  public:
    virtual std::vector<std::unique_ptr<IMapiProperties>> Recipients() const = 0;
    virtual std::vector<std::unique_ptr<IMapiAttachment>> Attachments() const = 0;
    // The identifier this store gave a property named by number in a property set
    // (the set's GUID as its 16 bytes lie in a file).
    virtual std::optional<std::uint16_t> NamedProperty(const char (&set)[16],
                                                       std::uint32_t number) const = 0;
};

// Reads an item into out; prefer_html picks the HTML or RTF body over the plain one.
// Throws MapiDamaged where the store cannot read a part of it.
void ReadMapiMessage(const IMapiMessage& item, bool prefer_html, MailMessage& out,
                     AttachmentData keep);

// UTF-16LE (surrogate pairs joined) as UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);

// A FILETIME (100 ns since 1601) as a mail date in UTC; empty for none.
std::string FormatFileTime(std::uint64_t file_time);

}  // namespace tolvrek::component
