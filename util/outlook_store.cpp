/*
 * Reads Outlook data files through libpff, which is loaded on first use and reached only through
 * Pff(). TOutlookStore owns the libpff file handle and hands out TOutlookItem objects, each owning
 * one libpff item held as an opaque std::intptr_t*; their methods read identifiers, names,
 * properties, recipients and attachments. Fail turns each libpff failure into TOutlookError, with
 * text from Reason. TOutlookWalker goes depth-first through the folder tree and returns each
 * message and each failure as a TOutlookEntry, so one bad folder or message does not end the walk.
 */
#include "util/outlook_store.h"

#include <libpff.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sys/lazy_library.h"

namespace tolvrek {
namespace {

// libpff (with libbfio) is opened when the first store is: a start that reads no
// Outlook data file never loads it.
#define TOLVREK_PFF_FUNCTIONS(X)                    \
    X(libpff_attachment_data_read_buffer)           \
    X(libpff_attachment_data_seek_offset)           \
    X(libpff_attachment_get_data_size)              \
    X(libpff_attachment_get_item)                   \
    X(libpff_attachment_get_type)                   \
    X(libpff_error_backtrace_sprint)                \
    X(libpff_error_free)                            \
    X(libpff_file_close)                            \
    X(libpff_file_free)                             \
    X(libpff_file_get_item_by_identifier)           \
    X(libpff_file_get_root_folder)                  \
    X(libpff_file_initialize)                       \
    X(libpff_file_open)                             \
    X(libpff_folder_get_number_of_sub_folders)      \
    X(libpff_folder_get_number_of_sub_messages)     \
    X(libpff_folder_get_sub_folder)                 \
    X(libpff_folder_get_sub_message)                \
    X(libpff_folder_get_utf8_name)                  \
    X(libpff_folder_get_utf8_name_size)             \
    X(libpff_item_free)                             \
    X(libpff_item_get_identifier)                   \
    X(libpff_item_get_number_of_record_sets)        \
    X(libpff_item_get_record_set_by_index)          \
    X(libpff_message_get_attachment)                \
    X(libpff_message_get_number_of_attachments)     \
    X(libpff_message_get_recipients)                \
    X(libpff_name_to_id_map_entry_get_guid)         \
    X(libpff_name_to_id_map_entry_get_number)       \
    X(libpff_name_to_id_map_entry_get_type)         \
    X(libpff_record_entry_free)                     \
    X(libpff_record_entry_get_data)                 \
    X(libpff_record_entry_get_data_size)            \
    X(libpff_record_entry_get_name_to_id_map_entry) \
    X(libpff_record_entry_get_value_type)           \
    X(libpff_record_set_free)                       \
    X(libpff_record_set_get_entry_by_index)         \
    X(libpff_record_set_get_entry_by_type)          \
    X(libpff_record_set_get_number_of_entries)

// The function list is expanded twice, into this struct's slots and inside the loader callback in
// Pff(), so a function added to the list gets both.
struct PffApi : LazyApi {
    TOLVREK_PFF_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

// A function-local static: loading happens once, on the first call, and every later call sees the
// same result, loaded or not, with its error text.
const PffApi& Pff() {
    static const PffApi api = OpenLazyApi<PffApi>(
        TOLVREK_SONAME_PFF,
        [](PffApi& api, LazyLibraryLoader& loader) { TOLVREK_PFF_FUNCTIONS(TOLVREK_LAZY_BIND) });
    return api;
}

// Values and attachments larger than this are not read into memory.
constexpr std::uint64_t kMaxValueSize = 256ull * 1024 * 1024;
// Limits on what Data reads into memory and on how deep TOutlookWalker nests folders.
constexpr std::uint64_t kMaxAttachmentSize = 512ull * 1024 * 1024;
constexpr size_t kMaxFolderDepth = 64;

// The public types hold libpff handles as std::intptr_t*; this casts them back.
libpff_item_t* Handle(std::intptr_t* item) {
    return reinterpret_cast<libpff_item_t*>(item);
}

// libpff's error as one line, freeing it: the step that failed, below the wrappers
// that only say the file could not be opened.
std::string Reason(libpff_error_t*& error) {
    // A null error still yields a text, so every failure message has a reason.
    if (!error) return "unreadable structure";
    char text[8192] = "";
    Pff().libpff_error_backtrace_sprint(error, text, sizeof text);
    Pff().libpff_error_free(&error);
    std::string reason;
    std::string_view rest(text);
    // Keeps the last line that is neither empty nor one of the two open wrappers. rest is cut line
    // by line, and min() covers a last line that has no "\n".
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty() || line.starts_with("libpff_file_open:") ||
            line.starts_with("libpff_file_open_file_io_handle:"))
            continue;
        reason = std::string(line);
    }
    // A kept line such as "libpff_x: bad header." becomes "bad header": first the function prefix
    // is removed, then the trailing dots and spaces.
    const size_t colon = reason.find(": ");  // "libpff_function: text"
    if (colon != std::string::npos && reason.starts_with("lib")) reason = reason.substr(colon + 2);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? "unreadable structure" : reason;
}

// error is passed by reference so that Reason frees it through the caller's own pointer.
[[noreturn]] void Fail(const char* what, libpff_error_t*& error) {
    throw TOutlookError(std::string(what) + ": " + Reason(error));
}

// Frees its handle on scope exit, including when Fail throws partway through a function.
struct RecordSet {
    libpff_record_set_t* set = nullptr;
    ~RecordSet() {
        if (set) Pff().libpff_record_set_free(&set, nullptr);
    }
};

struct RecordEntry {
    libpff_record_entry_t* entry = nullptr;
    ~RecordEntry() {
        if (entry) Pff().libpff_record_entry_free(&entry, nullptr);
    }
};

// Record set `index` of an item; false when the item has no such set.
bool OpenSet(std::intptr_t* item, int index, RecordSet& out) {
    libpff_error_t* error = nullptr;
    int count = 0;
    if (Pff().libpff_item_get_number_of_record_sets(Handle(item), &count, &error) != 1)
        Fail("the item's properties cannot be read", error);
    if (index < 0 || index >= count) return false;
    if (Pff().libpff_item_get_record_set_by_index(Handle(item), index, &out.set, &error) != 1)
        Fail("the item's properties cannot be read", error);
    return true;
}

// The size is checked against kMaxValueSize before the buffer is allocated, and the value type is
// kept in 16 bits.
TOutlookItem::TValue ValueOf(libpff_record_entry_t* entry) {
    libpff_error_t* error = nullptr;
    uint32_t type = 0;
    size_t size = 0;
    if (Pff().libpff_record_entry_get_value_type(entry, &type, &error) != 1 ||
        Pff().libpff_record_entry_get_data_size(entry, &size, &error) != 1)
        Fail("a property cannot be read", error);
    if (size > kMaxValueSize) throw TOutlookError("a property is too large to read");
    TOutlookItem::TValue value;
    value.type = static_cast<std::uint16_t>(type);
    value.bytes.resize(size);
    if (size > 0 && Pff().libpff_record_entry_get_data(
                        entry, reinterpret_cast<uint8_t*>(value.bytes.data()), size, &error) != 1)
        Fail("a property cannot be read", error);
    return value;
}

}  // namespace

// A subject whose first byte is 0x01 loses its first two bytes, so "\x01" "AHi" becomes "Hi". Any
// other subject, or a shorter one, passes unchanged.
std::string StoreSubject(std::string subject) {
    if (subject.size() >= 2 && subject[0] == '\x01') subject.erase(0, 2);
    return subject;
}

// file_time counts 100-nanosecond ticks since 1601, so dividing by 10,000,000 gives seconds and
// drops any fraction. For example, 116444736000000000 gives 11644473600 seconds, which is 0 after
// the shift. Times before 1970 or from 4500 on give no value.
std::optional<std::int64_t> FileTimeSeconds(std::uint64_t file_time) {
    constexpr std::uint64_t kEpochDifference = 11644473600ull;  // 1601 to 1970
    constexpr std::uint64_t kYear4500 = 79839129600ull;         // 1970 to 4500
    const std::uint64_t seconds = file_time / 10000000ull;
    if (seconds < kEpochDifference || seconds - kEpochDifference >= kYear4500) return std::nullopt;
    return static_cast<std::int64_t>(seconds - kEpochDifference);
}

// Only the first four bytes are looked at, and anything shorter is never a store.
bool IsOutlookStoreHead(std::string_view first_bytes) {
    return first_bytes.size() >= 4 && first_bytes.substr(0, 4) == "!BDN";
}

// The explicit destructor call frees this item and nulls item_ before the other's handle is taken,
// which leaves other empty. Self-assignment is skipped so that an item never frees its own handle.
TOutlookItem& TOutlookItem::operator=(TOutlookItem&& other) noexcept {
    if (this != &other) {
        this->~TOutlookItem();
        item_ = std::exchange(other.item_, nullptr);
    }
    return *this;
}

TOutlookItem::~TOutlookItem() {
    if (item_) {
        libpff_item_t* item = Handle(item_);
        Pff().libpff_item_free(&item, nullptr);
        item_ = nullptr;
    }
}

std::uint32_t TOutlookItem::identifier() const {
    libpff_error_t* error = nullptr;
    uint32_t id = 0;
    if (Pff().libpff_item_get_identifier(Handle(item_), &id, &error) != 1)
        Fail("the item's identifier cannot be read", error);
    return id;
}

// found 0 means there is no name. The size counts the terminating zero, so a size of 1 or less is
// also empty, and the result is cut at the first zero byte.
std::string TOutlookItem::FolderName() const {
    libpff_error_t* error = nullptr;
    size_t size = 0;
    const int found = Pff().libpff_folder_get_utf8_name_size(Handle(item_), &size, &error);
    if (found == -1) Fail("the folder's name cannot be read", error);
    if (found == 0 || size <= 1) return {};
    std::string name(size, '\0');
    if (Pff().libpff_folder_get_utf8_name(Handle(item_), reinterpret_cast<uint8_t*>(name.data()),
                                          size, &error) != 1)
        Fail("the folder's name cannot be read", error);
    name.resize(std::strlen(name.c_str()));
    return name;
}

int TOutlookItem::record_sets() const {
    libpff_error_t* error = nullptr;
    int count = 0;
    if (Pff().libpff_item_get_number_of_record_sets(Handle(item_), &count, &error) != 1)
        Fail("the item's properties cannot be read", error);
    return count;
}

// Opens the set again on each call; RecordSet and RecordEntry free both on every exit. A missing
// set or property gives no value, while a read failure throws.
std::optional<TOutlookItem::TValue> TOutlookItem::Property(int set, std::uint16_t id,
                                                           std::uint16_t type) const {
    RecordSet records;
    if (!OpenSet(item_, set, records)) return std::nullopt;
    RecordEntry entry;
    libpff_error_t* error = nullptr;
    // Named properties are matched by the identifier the store gave them, not by name.
    const uint8_t flags = LIBPFF_ENTRY_VALUE_FLAG_IGNORE_NAME_TO_ID_MAP |
                          (type == 0 ? LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE : 0);
    // Passing type 0 matches the identifier with any value type.
    const int found = Pff().libpff_record_set_get_entry_by_type(records.set, id, type, &entry.entry,
                                                                flags, &error);
    if (found == -1) Fail("a property cannot be read", error);
    if (found == 0) return std::nullopt;
    return ValueOf(entry.entry);
}

// Scans every entry of the set for a numeric named property with this GUID and number, and the
// index it returns is meant for PropertyAt. The match checks pass no error pointer, so any failing
// step just makes the entry a non-match.
std::optional<int> TOutlookItem::NamedIndex(int set, const char (&guid)[16],
                                            std::uint32_t number) const {
    RecordSet records;
    if (!OpenSet(item_, set, records)) return std::nullopt;
    libpff_error_t* error = nullptr;
    int count = 0;
    if (Pff().libpff_record_set_get_number_of_entries(records.set, &count, &error) != 1)
        Fail("the item's properties cannot be read", error);
    for (int index = 0; index < count; ++index) {
        RecordEntry entry;
        if (Pff().libpff_record_set_get_entry_by_index(records.set, index, &entry.entry, &error) !=
            1)
            Fail("the item's properties cannot be read", error);
        libpff_name_to_id_map_entry_t* name = nullptr;  // owned by the store's map
        const int named =
            Pff().libpff_record_entry_get_name_to_id_map_entry(entry.entry, &name, &error);
        if (named == -1) {
            Pff().libpff_error_free(&error);  // an unmapped property is only not named
            continue;
        }
        if (named == 0 || !name) continue;
        uint8_t kind = 0;
        uint32_t value = 0;
        uint8_t name_guid[16] = {};
        const bool matches =
            Pff().libpff_name_to_id_map_entry_get_type(name, &kind, nullptr) == 1 &&
            kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_NUMERIC &&
            Pff().libpff_name_to_id_map_entry_get_number(name, &value, nullptr) == 1 &&
            value == number &&
            Pff().libpff_name_to_id_map_entry_get_guid(name, name_guid, sizeof name_guid,
                                                       nullptr) == 1 &&
            std::memcmp(name_guid, guid, 16) == 0;
        if (matches) return index;
    }
    return std::nullopt;
}

// An index the set does not hold frees the error and gives no value instead of throwing; reading
// the value itself can still throw.
std::optional<TOutlookItem::TValue> TOutlookItem::PropertyAt(int set, int index) const {
    RecordSet records;
    if (!OpenSet(item_, set, records)) return std::nullopt;
    RecordEntry entry;
    libpff_error_t* error = nullptr;
    if (Pff().libpff_record_set_get_entry_by_index(records.set, index, &entry.entry, &error) != 1) {
        Pff().libpff_error_free(&error);
        return std::nullopt;
    }
    return ValueOf(entry.entry);
}

// found 0, meaning no recipients, gives an item with a null handle, whose destructor then does
// nothing.
TOutlookItem TOutlookItem::Recipients() const {
    libpff_error_t* error = nullptr;
    libpff_item_t* recipients = nullptr;
    const int found = Pff().libpff_message_get_recipients(Handle(item_), &recipients, &error);
    if (found == -1) Fail("the recipients cannot be read", error);
    return TOutlookItem(found == 1 ? reinterpret_cast<std::intptr_t*>(recipients) : nullptr);
}

int TOutlookItem::attachment_count() const {
    libpff_error_t* error = nullptr;
    int count = 0;
    if (Pff().libpff_message_get_number_of_attachments(Handle(item_), &count, &error) != 1)
        Fail("the attachments cannot be read", error);
    return count;
}

// Unlike Recipients, a missing attachment throws, so index must be below attachment_count().
TOutlookItem TOutlookItem::Attachment(int index) const {
    libpff_error_t* error = nullptr;
    libpff_item_t* attachment = nullptr;
    if (Pff().libpff_message_get_attachment(Handle(item_), index, &attachment, &error) != 1)
        Fail("an attachment cannot be read", error);
    return TOutlookItem(reinterpret_cast<std::intptr_t*>(attachment));
}

bool TOutlookItem::HoldsItem() const {
    libpff_error_t* error = nullptr;
    int kind = 0;
    if (Pff().libpff_attachment_get_type(Handle(item_), &kind, &error) != 1)
        Fail("an attachment cannot be read", error);
    return kind == LIBPFF_ATTACHMENT_TYPE_ITEM;
}

TOutlookItem TOutlookItem::AttachedItem() const {
    libpff_error_t* error = nullptr;
    libpff_item_t* attached = nullptr;
    if (Pff().libpff_attachment_get_item(Handle(item_), &attached, &error) != 1)
        Fail("an attached item cannot be read", error);
    return TOutlookItem(reinterpret_cast<std::intptr_t*>(attached));
}

// An attachment without data reports 0.
std::uint64_t TOutlookItem::DataSize() const {
    libpff_error_t* error = nullptr;
    size64_t size = 0;
    const int found = Pff().libpff_attachment_get_data_size(Handle(item_), &size, &error);
    if (found == -1) Fail("an attachment's data cannot be read", error);
    return found == 1 ? size : 0;
}

std::string TOutlookItem::Data() const {
    // The size is checked before anything is allocated, so data larger than kMaxAttachmentSize is
    // never read.
    const std::uint64_t size = DataSize();
    if (size > kMaxAttachmentSize) throw TOutlookError("an attachment is too large to read");
    std::string data(static_cast<size_t>(size), '\0');
    libpff_error_t* error = nullptr;
    // Seeks to the start each time, so a second call reads the same bytes again.
    if (size > 0 &&
        Pff().libpff_attachment_data_seek_offset(Handle(item_), 0, SEEK_SET, &error) == -1)
        Fail("an attachment's data cannot be read", error);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = Pff().libpff_attachment_data_read_buffer(
            Handle(item_), reinterpret_cast<uint8_t*>(data.data()) + done, data.size() - done,
            &error);
        if (n < 0) Fail("an attachment's data cannot be read", error);
        // A zero-byte read before the reported size is reached would repeat forever, so it throws
        // instead.
        if (n == 0) throw TOutlookError("an attachment's data ends early");
        done += static_cast<size_t>(n);
    }
    return data;
}

std::unique_ptr<TOutlookStore> TOutlookStore::Open(const std::string& path, std::string& error) {
    // The first Open is where the library gets loaded. If loading failed, every Open reports the
    // loader's error.
    if (!Pff().loaded) {
        error = "Cannot read the Outlook data file: " + Pff().error;
        return nullptr;
    }
    std::unique_ptr<TOutlookStore> store(new TOutlookStore);
    libpff_error_t* failure = nullptr;
    libpff_file_t* file = nullptr;
    if (Pff().libpff_file_initialize(&file, &failure) != 1) {
        error = "Cannot read the Outlook data file: " + Reason(failure);
        return nullptr;
    }
    // file_ is set before opening so that the store's destructor releases the handle when the open
    // fails and store goes out of scope.
    store->file_ = reinterpret_cast<std::intptr_t*>(file);
    if (Pff().libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, &failure) != 1) {
        error = "Cannot read the Outlook data file " + path + ": " + Reason(failure);
        return nullptr;
    }
    return store;
}

std::unique_ptr<TOutlookStore> TOutlookStore::OpenMemory(std::string_view bytes,
                                                        std::string& error) {
    // libbfio's memory range reads past the end of a buffer shorter than what is asked
    // of it, so the bytes are given to libpff as a file that lives in memory.
    const int fd = ::memfd_create("tolvrek-outlook-store", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("Cannot hold the Outlook data file in memory: ") + std::strerror(errno);
        return nullptr;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("Cannot hold the Outlook data file in memory: ") +
                    std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(n);
    }
    // The /proc path lets libpff open the memory file by name.
    auto store = Open("/proc/self/fd/" + std::to_string(fd), error);
    ::close(fd);  // libpff keeps a descriptor of its own
    // Open's message names the /proc path, so everything before its first ':' is replaced. "Cannot
    // read the Outlook data file /proc/self/fd/7: x" becomes "Cannot read the Outlook data file:
    // x".
    if (!store) error = "Cannot read the Outlook data file" + error.substr(error.find(':'));
    return store;
}

// Close and free run only when a handle was made, and their errors are ignored.
TOutlookStore::~TOutlookStore() {
    if (file_) {
        libpff_file_t* file = reinterpret_cast<libpff_file_t*>(file_);
        Pff().libpff_file_close(file, nullptr);
        Pff().libpff_file_free(&file, nullptr);
    }
}

// The identifier goes into the failure text to say which item could not be read.
TOutlookItem TOutlookStore::Item(std::uint32_t identifier) const {
    libpff_error_t* error = nullptr;
    libpff_item_t* item = nullptr;
    if (Pff().libpff_file_get_item_by_identifier(reinterpret_cast<libpff_file_t*>(file_),
                                                 identifier, &item, &error) != 1)
        Fail(("item " + std::to_string(identifier) + " cannot be read").c_str(), error);
    return TOutlookItem(reinterpret_cast<std::intptr_t*>(item));
}

TOutlookItem TOutlookStore::RootFolder() const {
    libpff_error_t* error = nullptr;
    libpff_item_t* root = nullptr;
    const int found =
        Pff().libpff_file_get_root_folder(reinterpret_cast<libpff_file_t*>(file_), &root, &error);
    if (found == -1) Fail("the folder tree cannot be read", error);
    // A store without a root folder is reported as a failure, not as an empty tree.
    if (found == 0) throw TOutlookError("the store has no folders");
    return TOutlookItem(reinterpret_cast<std::intptr_t*>(root));
}

// A root that cannot be read becomes one pending error entry, so the first Next returns it and the
// second returns false.
TOutlookWalker::TOutlookWalker(const TOutlookStore& store) {
    try {
        Enter(store.RootFolder(), {});
    } catch (const TOutlookError& failure) {
        pending_.push_back({{}, 0, 0, failure.what()});
    }
}

// Each folder becomes one TLevel on stack_. A failed count is queued as an error and set to 0, so
// the folder is still pushed and simply yields nothing.
void TOutlookWalker::Enter(TOutlookItem folder, std::vector<std::string> path) {
    // A damaged store can make a folder its own descendant.
    if (stack_.size() >= kMaxFolderDepth) {
        // At kMaxFolderDepth open levels the folder becomes a pending error entry instead of a
        // level, so a tree that loops ends there.
        pending_.push_back({path, 0, 0, "The folders nest too deeply; this one is left out"});
        return;
    }
    TLevel level;
    libpff_error_t* error = nullptr;
    if (Pff().libpff_folder_get_number_of_sub_messages(Handle(folder.item_), &level.messages,
                                                       &error) != 1) {
        pending_.push_back({path, 0, 0, "The messages of this folder cannot be listed: " +
                                            Reason(error)});
        level.messages = 0;
    }
    if (Pff().libpff_folder_get_number_of_sub_folders(Handle(folder.item_), &level.folders,
                                                      &error) != 1) {
        pending_.push_back({path, 0, 0, "The subfolders of this folder cannot be listed: " +
                                            Reason(error)});
        level.folders = 0;
    }
    level.folder = std::move(folder);
    level.path = std::move(path);
    stack_.push_back(std::move(level));
}

// Queued entries come first, oldest first. Then come the top folder's messages, then its
// subfolders, each entered before its later siblings, so the walk is depth-first. Returns false
// only when both the queue and the stack are empty.
bool TOutlookWalker::Next(TOutlookEntry& entry) {
    for (;;) {
        if (!pending_.empty()) {
            entry = std::move(pending_.front());
            pending_.erase(pending_.begin());
            return true;
        }
        if (stack_.empty()) return false;
        TLevel& level = stack_.back();
        libpff_item_t* folder = Handle(level.folder.item_);
        libpff_error_t* error = nullptr;
        if (level.next_message < level.messages) {
            const int index = level.next_message++;
            // Message numbers start at 1 within their folder, and the identifier stays 0 when it
            // cannot be read. A message that fails is still returned, with its error set.
            entry = TOutlookEntry{level.path, static_cast<std::uint64_t>(index) + 1, 0, {}};
            libpff_item_t* message = nullptr;
            if (Pff().libpff_folder_get_sub_message(folder, index, &message, &error) != 1) {
                entry.error = "The message cannot be read: " + Reason(error);
                return true;
            }
            // The message item is freed when this scope ends; only its identifier is kept.
            TOutlookItem item(reinterpret_cast<std::intptr_t*>(message));
            try {
                entry.identifier = item.identifier();
            } catch (const TOutlookError& failure) {
                entry.error = std::string("The message cannot be read: ") + failure.what();
            }
            return true;
        }
        if (level.next_folder < level.folders) {
            const int index = level.next_folder++;
            libpff_item_t* sub = nullptr;
            // A subfolder failure is queued and the loop goes round again, so the next pass
            // returns it.
            if (Pff().libpff_folder_get_sub_folder(folder, index, &sub, &error) != 1) {
                pending_.push_back({level.path, 0, 0,
                                    "A subfolder cannot be read: " + Reason(error)});
                continue;
            }
            TOutlookItem child(reinterpret_cast<std::intptr_t*>(sub));
            std::vector<std::string> path = level.path;
            try {
                path.push_back(child.FolderName());
            } catch (const TOutlookError& failure) {
                pending_.push_back({level.path, 0, 0, failure.what()});
                continue;
            }
            // A nameless folder is named by its 1-based position, so the third becomes "Folder 3".
            if (path.back().empty()) path.back() = "Folder " + std::to_string(index + 1);
            // Enter pushes onto stack_, which may move its elements and leave level dangling, so
            // the loop restarts instead of using level again.
            Enter(std::move(child), std::move(path));
            continue;
        }
        // Both counters are used up, so this folder is finished and its parent resumes.
        stack_.pop_back();
    }
}

}  // namespace tolvrek
