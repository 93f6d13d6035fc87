/*
 * Presents an item of an Outlook store to the shared MAPI reader, so that ReadMapiMessage reads it
 * the same way as a .msg file. StoreObject reads the properties of one record set of an item that
 * it shares. StoreMessage adds the recipients, the attachments and the named-property numbers, and
 * StoreAttachment adds attachment data kept outside the record set and attached items.
 * ReadStoreItem turns damage exceptions into a sentence and leaves an empty message behind.
 * ReadStoreItemAt keeps one store open behind a mutex and opens it again when the path or the
 * file's identity, size or modification time changes.
 */
#include "component/pst_reader.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>

#include "component/mapi_reader.h"

namespace tolvrek::component {
namespace {

// Named properties have no fixed identifier in a store: NamedProperty hands out this
// base plus the property's place in the item's record set, which Fixed and Variable
// read back.
constexpr std::uint16_t kNamedBase = 0x8000;

// The types whose value Fixed can assemble from at most eight little-endian bytes; Fixed gives
// nothing for any other type.
bool IsFixedType(std::uint16_t type) {
    switch (type) {
        case kPtShort: case kPtLong: case 0x0004: case kPtDouble: case 0x0006: case 0x0007:
        case kPtBoolean: case kPtLongLong: case kPtSysTime:
            return true;
        default:
            return false;
    }
}

// One record set of an item: a message's own properties, one recipient's or an
// attachment's.
template <class Interface>
class StoreObject : public Interface {
  public:
    StoreObject(std::shared_ptr<const TOutlookItem> item, int set)
        : item_(std::move(item)), set_(set) {}

    // Builds the value from the last byte back to the first, so the bytes 01 02 give 0x0201; bytes
    // past the eighth are ignored.
    std::optional<MapiFixed> Fixed(std::uint16_t id) const override {
        const auto value = Value(id, 0);
        if (!value || !IsFixedType(value->type)) return std::nullopt;
        MapiFixed fixed{value->type, 0};
        for (size_t i = std::min<size_t>(value->bytes.size(), 8); i-- > 0;)
            fixed.value = fixed.value << 8 | static_cast<unsigned char>(value->bytes[i]);
        return fixed;
    }

    // The stored type has to match the requested one exactly; the bytes are moved out of the local
    // copy that Value returned.
    std::optional<std::string> Variable(std::uint16_t id, std::uint16_t type) const override {
        auto value = Value(id, type);
        if (!value || value->type != type) return std::nullopt;
        return std::move(value->bytes);
    }

  protected:
    const TOutlookItem& item() const { return *item_; }
    const std::shared_ptr<const TOutlookItem>& shared_item() const { return item_; }

  private:
    // An id at or above kNamedBase is an index handed out by NamedProperty and is looked up by its
    // place, without a type, so 0x8003 reads place 3; any lower id is looked up by id and type.
    std::optional<TOutlookItem::TValue> Value(std::uint16_t id, std::uint16_t type) const {
        if (id >= kNamedBase) return item_->PropertyAt(set_, id - kNamedBase);
        return item_->Property(set_, id, type);
    }

    // Shared so that every recipient object of one message reads the same recipient list, which
    // lives as long as the last of them.
    std::shared_ptr<const TOutlookItem> item_;
    int set_;
};

class StoreMessage : public StoreObject<IMapiMessage> {
  public:
    explicit StoreMessage(TOutlookItem item)
        : StoreObject(std::make_shared<const TOutlookItem>(std::move(item)), 0) {}

    // The recipient list is one item with a record set per recipient; the list is empty when that
    // item tests false.
    std::vector<std::unique_ptr<IMapiProperties>> Recipients() const override {
        std::vector<std::unique_ptr<IMapiProperties>> recipients;
        auto list = std::make_shared<const TOutlookItem>(item().Recipients());
        if (!*list) return recipients;
        for (int set = 0, count = list->record_sets(); set < count; ++set)
            recipients.push_back(std::make_unique<StoreObject<IMapiProperties>>(list, set));
        return recipients;
    }

    std::vector<std::unique_ptr<IMapiAttachment>> Attachments() const override;

    std::optional<std::uint16_t> NamedProperty(const char (&set)[16],
                                               std::uint32_t number) const override {
        const auto index = item().NamedIndex(0, set, number);
        // An index of 0x8000 or more would not fit in a 16-bit id once kNamedBase is added, so it
        // counts as not found.
        if (!index || *index >= 0x8000) return std::nullopt;
        return static_cast<std::uint16_t>(kNamedBase + *index);
    }
};

class StoreAttachment : public StoreObject<IMapiAttachment> {
  public:
    explicit StoreAttachment(TOutlookItem attachment)
        : StoreObject(std::make_shared<const TOutlookItem>(std::move(attachment)), 0) {}

    std::optional<std::string> Variable(std::uint16_t id, std::uint16_t type) const override {
        // The data of a large attachment lies outside its record set.
        constexpr std::uint16_t kAttachData = 0x3701;
        // Only the binary data property of an attachment that does not hold an item is read from
        // Data(); a size of zero falls back to the record set.
        if (id == kAttachData && type == kPtBinary && !item().HoldsItem()) {
            if (item().DataSize() == 0) return StoreObject::Variable(id, type);
            return item().Data();
        }
        return StoreObject::Variable(id, type);
    }

    std::unique_ptr<IMapiMessage> EmbeddedMessage() const override {
        // An attached item is given its own StoreMessage, so its properties, recipients and
        // attachments are read through the same path as the outer message.
        if (!item().HoldsItem()) return nullptr;
        return std::make_unique<StoreMessage>(item().AttachedItem());
    }
    // A store keeps an attached item as records, not as a file of its own.
    std::string EmbeddedAsMsgFile() const override { return {}; }
    // For a store the embedded size is the attachment's DataSize, whether it holds data or an
    // item.
    std::uint64_t EmbeddedSize() const override { return item().DataSize(); }
};

std::vector<std::unique_ptr<IMapiAttachment>> StoreMessage::Attachments() const {
    std::vector<std::unique_ptr<IMapiAttachment>> attachments;
    // Each attachment object owns its own TOutlookItem, taken by index from the message.
    for (int i = 0, count = item().attachment_count(); i < count; ++i)
        attachments.push_back(std::make_unique<StoreAttachment>(item().Attachment(i)));
    return attachments;
}

}  // namespace

std::string ReadStoreItem(const TOutlookStore& store, std::uint32_t identifier, bool prefer_html,
                          MailMessage& out, AttachmentData keep) {
    // Cleared first and again on failure, so the caller never receives a message that was only
    // partly read.
    out = MailMessage{};
    try {
        const StoreMessage item(store.Item(identifier));
        ReadMapiMessage(item, prefer_html, out, keep);
    } catch (const TOutlookError& damage) {
        out = MailMessage{};
        return std::string("The Outlook item is damaged: ") + damage.what();
    } catch (const MapiDamaged& damage) {
        out = MailMessage{};
        return std::string("The Outlook item is damaged: ") + damage.what();
    }
    return {};
}

std::string ReadStoreItemAt(const std::string& path, std::uint32_t identifier, bool prefer_html,
                            MailMessage& out, AttachmentData keep) {
    // A run converts a store's items one after another: opening it once spares reading
    // its indexes for every item. A file changed since is opened again.
    static std::mutex lock;
    // The open store, its path and its stat data are kept across calls and used only while the
    // mutex is held.
    static std::unique_ptr<TOutlookStore> store;
    static std::string open_path;
    static struct stat open_info {};
    std::lock_guard<std::mutex> hold(lock);
    struct stat info {};
    // A missing file also drops the store that is kept open, so the next call opens it again.
    if (::stat(path.c_str(), &info) != 0) {
        store.reset();
        return "Source file not found: \"" + path + "\"";
    }
    // Inode, device, size and modification time in nanoseconds together tell whether the file at
    // the same path is still the one that was opened.
    if (!store || open_path != path || info.st_ino != open_info.st_ino ||
        info.st_dev != open_info.st_dev || info.st_size != open_info.st_size ||
        info.st_mtim.tv_sec != open_info.st_mtim.tv_sec ||
        info.st_mtim.tv_nsec != open_info.st_mtim.tv_nsec) {
        // The old store is released before the new one is opened; when opening fails store stays
        // null, which forces another attempt on the next call.
        store.reset();
        std::string error;
        store = TOutlookStore::Open(path, error);
        if (!store) return error;
        open_path = path;
        open_info = info;
    }
    // Reading stays under the lock, since every call shares the one store.
    return ReadStoreItem(*store, identifier, prefer_html, out, keep);
}

}  // namespace tolvrek::component
