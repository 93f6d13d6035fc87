// Outlook data files (.pst and .ost) read with libpff: the folder tree, and each item's
// MAPI properties by their identifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrek {

// A part of a store that cannot be read; what() says why.
struct TOutlookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether a file's first bytes are those of an Outlook data file ("!BDN").
bool IsOutlookStoreHead(std::string_view first_bytes);

// A subject as a store keeps it may begin with U+0001 and the length of its prefix
// ("Re: "); the subject without that mark.
std::string StoreSubject(std::string subject);

// A FILETIME (100 ns since 1601) as seconds since 1970 in UTC; none for a time outside
// the years 1601 to 4499 (Outlook writes 4501-01-01 for "no date").
std::optional<std::int64_t> FileTimeSeconds(std::uint64_t file_time);

// One item of a store: a folder, a message (mail, appointment, contact, task, ...), the
// recipient list of a message, or an attachment. Owns its libpff handle.
class TOutlookItem {
  public:
    struct TValue {
        std::uint16_t type = 0;
        std::string bytes;  // as stored: little-endian numbers, UTF-16LE or 8-bit text
    };

    TOutlookItem() = default;
    explicit TOutlookItem(std::intptr_t* handle) : item_(handle) {}
    TOutlookItem(TOutlookItem&& other) noexcept : item_(other.item_) { other.item_ = nullptr; }
    TOutlookItem& operator=(TOutlookItem&& other) noexcept;
    ~TOutlookItem();
    explicit operator bool() const { return item_ != nullptr; }

    std::uint32_t identifier() const;
    // A folder's name in UTF-8 ("" for the unnamed root).
    std::string FolderName() const;

    // Property id of record set `set` (a message's own properties are set 0; a recipient
    // list has one set per recipient), stored with this type, or with any type for 0.
    std::optional<TValue> Property(int set, std::uint16_t id, std::uint16_t type) const;
    int record_sets() const;
    // The index in record set `set` of the property named by number in a property set
    // (the set's GUID as its 16 bytes lie in a file), and the value at such an index.
    std::optional<int> NamedIndex(int set, const char (&guid)[16], std::uint32_t number) const;
    std::optional<TValue> PropertyAt(int set, int index) const;

    // A message's recipient list (empty when it has none) and attachments.
    TOutlookItem Recipients() const;
    int attachment_count() const;
    TOutlookItem Attachment(int index) const;

    // An attachment: whether it holds an attached item, its data and that data's size.
    bool HoldsItem() const;
    TOutlookItem AttachedItem() const;
    std::uint64_t DataSize() const;
    std::string Data() const;

  private:
    friend class TOutlookWalker;
    std::intptr_t* item_ = nullptr;
};

class TOutlookStore {
  public:
    // Opens the store at path, or one whose bytes are given (they are copied); null
    // with the reason in error.
    static std::unique_ptr<TOutlookStore> Open(const std::string& path, std::string& error);
    static std::unique_ptr<TOutlookStore> OpenMemory(std::string_view bytes, std::string& error);
    ~TOutlookStore();
    TOutlookStore(const TOutlookStore&) = delete;
    TOutlookStore& operator=(const TOutlookStore&) = delete;

    // The item with this identifier; throws TOutlookError when it cannot be read.
    TOutlookItem Item(std::uint32_t identifier) const;
    TOutlookItem RootFolder() const;

  private:
    TOutlookStore() = default;
    std::intptr_t* file_ = nullptr;
};

// One message of a store, as the walk finds it.
struct TOutlookEntry {
    std::vector<std::string> folder;  // folder names from the top, the unnamed root left out
    std::uint64_t position = 0;       // 1-based place among its folder's messages
    std::uint32_t identifier = 0;     // 0 when the message could not be reached
    std::string error;                // why a message or folder could not be read
};

// The messages of a store, depth first: a folder's own messages, then its subfolders.
// A folder or message that cannot be read gives an entry with its error.
class TOutlookWalker {
  public:
    explicit TOutlookWalker(const TOutlookStore& store);
    bool Next(TOutlookEntry& entry);

  private:
    struct TLevel {
        TOutlookItem folder;
        std::vector<std::string> path;
        int messages = 0, next_message = 0;
        int folders = 0, next_folder = 0;
    };
    void Enter(TOutlookItem folder, std::vector<std::string> path);
    std::vector<TLevel> stack_;
    std::vector<TOutlookEntry> pending_;  // errors met while entering a folder
};

}  // namespace tolvrek
