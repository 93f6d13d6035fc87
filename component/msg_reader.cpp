/*
 * Reads an Outlook .msg compound file held in memory into a MailMessage by wrapping its storages
 * as message, attachment and recipient property objects and handing the root to ReadMapiMessage.
 * ReadMsgMessage checks the signature and the allocation table, loads libgsf, opens the root,
 * loads the named-property map into a MsgFile and builds the root MsgItem. Every object made from
 * that item keeps a reference to the MsgFile, so the MsgFile must outlive them. Fixed-size
 * properties are read from each storage's property stream once, at construction; variable ones are
 * read from their own streams on each request. Structure that cannot be read is thrown as
 * MapiDamaged and turned into a returned sentence at the top.
 */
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
#include <map>
#include <mutex>
#include <optional>

#include "component/gmime_setup.h"
#include "component/mapi_reader.h"
#include "platform/sys/lazy_library.h"

namespace tolvrek::component {
namespace {

// libgsf (with libxml2 and ICU below it) is opened with the first Outlook message: a
// conversion of MIME mail never loads it. Every use of its functions and type macros
// below goes through this table.
#define ZENTROVA_GSF_FUNCTIONS(X)     \
    X(gsf_infile_get_type)            \
    X(gsf_infile_msole_get_type)      \
    X(gsf_infile_msole_new)           \
    X(gsf_infile_name_by_index)       \
    X(gsf_infile_num_children)        \
    X(gsf_input_get_type)             \
    X(gsf_input_memory_get_type)      \
    X(gsf_input_memory_new)           \
    X(gsf_input_read)                 \
    X(gsf_input_size)                 \
    X(gsf_outfile_get_type)           \
    X(gsf_outfile_msole_get_type)     \
    X(gsf_outfile_msole_new)          \
    X(gsf_outfile_msole_set_class_id) \
    X(gsf_outfile_new_child)          \
    X(gsf_output_close)               \
    X(gsf_output_get_type)            \
    X(gsf_output_memory_get_bytes)    \
    X(gsf_output_memory_get_type)     \
    X(gsf_output_memory_new)          \
    X(gsf_output_size)                \
    X(gsf_output_write)

struct GsfApi : LazyApi {
    ZENTROVA_GSF_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

const GsfApi& Gsf() {
    // Built on the first call only, so the library is opened at most once per process. The loader
    // binds each listed slot, and the loaded and error fields tell ReadMsgMessage whether that
    // worked.
    static const GsfApi api = OpenLazyApi<GsfApi>(
        ZENTROVA_SONAME_GSF,
        [](GsfApi& api, LazyLibraryLoader& loader) { ZENTROVA_GSF_FUNCTIONS(TOLVREK_LAZY_BIND) });
    return api;
}

// Defined only after the table and Gsf(), so that those still see the plain names. From here on,
// every call of these names reads a member of the table.
#define gsf_infile_get_type Gsf().gsf_infile_get_type
#define gsf_infile_msole_get_type Gsf().gsf_infile_msole_get_type
#define gsf_infile_msole_new Gsf().gsf_infile_msole_new
#define gsf_infile_name_by_index Gsf().gsf_infile_name_by_index
#define gsf_infile_num_children Gsf().gsf_infile_num_children
#define gsf_input_get_type Gsf().gsf_input_get_type
#define gsf_input_memory_get_type Gsf().gsf_input_memory_get_type
#define gsf_input_memory_new Gsf().gsf_input_memory_new
#define gsf_input_read Gsf().gsf_input_read
#define gsf_input_size Gsf().gsf_input_size
#define gsf_outfile_get_type Gsf().gsf_outfile_get_type
#define gsf_outfile_msole_get_type Gsf().gsf_outfile_msole_get_type
#define gsf_outfile_msole_new Gsf().gsf_outfile_msole_new
#define gsf_outfile_msole_set_class_id Gsf().gsf_outfile_msole_set_class_id
#define gsf_outfile_new_child Gsf().gsf_outfile_new_child
#define gsf_output_close Gsf().gsf_output_close
#define gsf_output_get_type Gsf().gsf_output_get_type
#define gsf_output_memory_get_bytes Gsf().gsf_output_memory_get_bytes
#define gsf_output_memory_get_type Gsf().gsf_output_memory_get_type
#define gsf_output_memory_new Gsf().gsf_output_memory_new
#define gsf_output_size Gsf().gsf_output_size
#define gsf_output_write Gsf().gsf_output_write

using Damaged = MapiDamaged;

// The message for a child or stream that libgsf cannot open or read; ReadWhole and OpenChild both
// use it.
constexpr const char* kUnreadable = "a part of the file is missing or unreadable";
// How deep the storages of attached messages may nest when one is copied.
constexpr int kMaxNesting = 16;

// Reads four bytes at at as an unsigned little-endian number: bytes 01 02 03 04 give 0x04030201.
// The caller must keep at + 4 within data.
std::uint32_t Le32(std::string_view data, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}
// Two Le32 reads, with the one at at + 4 as the high half, so bytes 01 to 08 give
// 0x0807060504030201.
std::uint64_t Le64(std::string_view data, size_t at) {
    return static_cast<std::uint64_t>(Le32(data, at + 4)) << 32 | Le32(data, at);
}

// Four upper-case hexadecimal digits of the low 16 bits, filled from the right: 0x3701 gives 3701
// and 0x1F gives 001F; higher bits are dropped.
std::string Hex4(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 15];
    return out;
}

// A negative size, or one over 256 MiB, is taken as damage rather than allocated. An empty stream
// gives an empty string without a read.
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
    // A class without a child_by_index entry gives null, which callers treat like a missing child.
    // On an error, any child handed back with it is released before the throw. A returned child
    // belongs to the caller.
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
    // A linear scan by exact, case-sensitive name. The first match is opened by index, so an
    // unreadable match throws while no match gives null.
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        const char* child_name = gsf_infile_name_by_index(storage, i);
        if (child_name && std::strcmp(child_name, name) == 0) return OpenChild(storage, i);
    }
    return nullptr;
}

bool IsStorage(GsfInput* input) {
    // An infile whose child count is negative is taken as a stream, not a storage, so both tests
    // are needed.
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

// The bytes an attached message takes: the sum of its streams.
std::uint64_t StorageSize(GsfInfile* storage, int depth) {
    // Recurses into child storages and adds only streams with a positive size; children that open
    // as null are skipped. Because depth is tested in the loop condition, a storage 32 levels down
    // counts as zero instead of recursing further.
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
    // kMaxNesting * 4 is 64, and each storage level counts one, so recursion stops there however
    // the storages nest.
    if (depth > kMaxNesting * 4) throw Damaged("attached messages nest too deeply");
    // Children without a name, or that open as null, are left out. Each output is created as a
    // storage or a stream to match its source, filled, and closed before the next child is copied.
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
            // Inserting eight zeros at offset 24 turns the 24-byte header into 32 bytes. The
            // 16-byte property entries that began at 24 then begin at 32, the header size the root
            // MsgItem reads with. Only the top storage's stream is widened.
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
    // The class identifier is set on the new root. The attached message's storages are copied
    // under it with top set, so its property header is widened. The outer file's named-property
    // map is then added if the attached message has none.
    GObjectPtr<GsfOutput> sink(gsf_output_memory_new());
    GObjectPtr<GsfOutfile> file(gsf_outfile_msole_new(sink.get()));
    if (!file) throw Damaged("an attached message cannot be copied");
    // The class identifier Outlook gives a message file's root storage.
    static const guint8 kMessageClass[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file.get()), kMessageClass);
    CopyStorage(message, file.get(), 0, true);
    // root is the outer file's root. Its map is copied at depth 1 because it sits one level below
    // the new root. An attached message that carries its own map keeps only that one, copied with
    // the rest.
    GObjectPtr<GsfInput> name_map(OpenChild(root, "__nameid_version1.0"));
    GObjectPtr<GsfInput> own_map(OpenChild(message, "__nameid_version1.0"));
    if (name_map && !own_map && IsStorage(name_map.get())) {
        GObjectPtr<GsfOutput> out(gsf_outfile_new_child(file.get(), "__nameid_version1.0", TRUE));
        if (!out) throw Damaged("an attached message cannot be copied");
        CopyStorage(GSF_INFILE(name_map.get()), GSF_OUTFILE(out.get()), 1, false);
        gsf_output_close(out.get());
    }
    // The compound file is complete only once closed, so the sink's bytes are read after this
    // close. An empty result counts as damage, and the bytes are copied into the string before
    // sink is released.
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
    // The set is compared as its 16 raw bytes, in the order the GUID stream stores them. An
    // unknown pair gives nullopt.
    std::optional<std::uint16_t> Find(const char (&set)[16], std::uint32_t id) const {
        auto found = ids_.find({std::string(set, 16), id});
        if (found == ids_.end()) return std::nullopt;
        return found->second;
    }

  private:
    // Keyed by the 16 GUID bytes and the numeric name; each value is a property identifier from
    // 0x8000 upward.
    std::map<std::pair<std::string, std::uint32_t>, std::uint16_t> ids_;
};

// present is set only for an existing child that is a stream. A missing child, or a storage of
// that name, gives an empty string with present false; a stream that cannot be read throws.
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
    // A file without a map, or with a stream of that name, leaves the map empty, so every
    // NamedProperty lookup gives nullopt.
    GObjectPtr<GsfInput> map(OpenChild(root, "__nameid_version1.0"));
    if (!map || !IsStorage(map.get())) return;
    GsfInfile* storage = GSF_INFILE(map.get());
    bool present = false;
    // present is not consulted here. A missing GUID or entry stream reads as empty, so either the
    // loop runs zero times or every GUID offset check fails.
    const std::string guids = ReadChild(storage, "__substg1.0_00020102", present);
    const std::string entries = ReadChild(storage, "__substg1.0_00030102", present);
    // Each entry is 8 bytes: the numeric name, then a word whose bit 0 marks a string name, bits 1
    // to 15 the GUID index and bits 16 to 31 the property index. For info 0x0005000A, guid_index
    // is 5, property is 0x8005 and the GUID is bytes 32 to 47 of the GUID stream. A trailing part
    // shorter than 8 bytes is ignored.
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const std::uint32_t name = Le32(entries, at);
        const std::uint32_t info = Le32(entries, at + 4);
        if (info & 1) continue;  // named by string: none of the fields shown here
        const std::uint32_t guid_index = (info & 0xFFFF) >> 1;
        const std::uint16_t property = static_cast<std::uint16_t>(0x8000 + (info >> 16));
        // Indexes below 3 have no place in the GUID stream and are skipped, as are indexes past
        // its end. A repeated (GUID, name) pair keeps the last entry's identifier.
        if (guid_index < 3) continue;
        const size_t offset = static_cast<size_t>(guid_index - 3) * 16;
        if (offset + 16 > guids.size()) continue;
        ids_[{guids.substr(offset, 16), name}] = property;
    }
}

// The properties of one storage: the fixed-size ones from its property stream (after a
// header of header_size bytes), the others from streams of their own.
template <class Interface>
class StorageObject : public Interface {
  public:
    // header_size is 32 for the root, 24 for an attached message and 8 for recipients and
    // attachments. After the header, each 16-byte entry holds the tag at 0 (type in the low 16
    // bits, identifier in the high 16) and the value's eight bytes at 8; bytes 4 to 7 are not
    // read. A later entry for the same identifier replaces an earlier one, and a trailing part
    // under 16 bytes is ignored.
    StorageObject(GObjectPtr<GsfInput> owner, GsfInfile* storage, size_t header_size)
        : owner_(std::move(owner)), storage_(storage) {
        bool present = false;
        const std::string stream = ReadChild(storage, "__properties_version1.0", present);
        if (!present) throw Damaged("a property stream is missing");
        for (size_t at = header_size; at + 16 <= stream.size(); at += 16) {
            const std::uint32_t tag = Le32(stream, at);
            fixed_[static_cast<std::uint16_t>(tag >> 16)] =
                MapiFixed{static_cast<std::uint16_t>(tag & 0xFFFF), Le64(stream, at + 8)};
        }
    }

    // Looks up the table the constructor built. The stored type comes back with the value, so a
    // caller asking for a long may get another type and must check it.
    std::optional<MapiFixed> Fixed(std::uint16_t id) const override {
        auto found = fixed_.find(id);
        if (found == fixed_.end()) return std::nullopt;
        return found->second;
    }

    // Reads the stream anew on each call, named from the identifier and type: id 0x0037 with
    // kPtUnicode gives __substg1.0_0037001F. The type must match the stored one exactly, or
    // nothing is found.
    std::optional<std::string> Variable(std::uint16_t id, std::uint16_t type) const override {
        bool present = false;
        std::string bytes = ReadChild(storage_, "__substg1.0_" + Hex4(id) + Hex4(type), present);
        if (!present) return std::nullopt;
        return bytes;
    }

  protected:
    // Lets subclasses list child storages. The pointer lives as long as owner_ or, for the root,
    // ReadMsgMessage's root handle.
    GsfInfile* storage() const { return storage_; }

  private:
    GObjectPtr<GsfInput> owner_;  // keeps a child storage open; empty for the root
    // Not owned here: borrowed from owner_ or from the root that ReadMsgMessage holds.
    GsfInfile* storage_;
    // Filled once by the constructor and not changed afterwards.
    std::map<std::uint16_t, MapiFixed> fixed_;
};

// What every object of one file shares: its root and its named-property map.
struct MsgFile {
    // Borrowed from ReadMsgMessage's root handle; used when an attached message is written out as
    // a file of its own.
    GsfInfile* root = nullptr;
    // Loaded once from the root's map. Attached messages share it, since their named properties
    // refer to the outer file's map.
    NamedProperties named;
};

// The storages of a storage's children whose names start with prefix.
std::vector<std::pair<GObjectPtr<GsfInput>, GsfInfile*>> ChildStorages(GsfInfile* storage,
                                                                      const char* prefix) {
    // Matches names by prefix and keeps the file's child order. Streams and children that open as
    // null are left out. Each pair holds the owning reference together with the storage view of
    // the same object.
    std::vector<std::pair<GObjectPtr<GsfInput>, GsfInfile*>> found;
    const size_t length = std::strlen(prefix);
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        const char* name = gsf_infile_name_by_index(storage, i);
        if (!name || std::strncmp(name, prefix, length) != 0) continue;
        GObjectPtr<GsfInput> child(OpenChild(storage, i));
        if (!child || !IsStorage(child.get())) continue;
        GsfInfile* as_storage = GSF_INFILE(child.get());
        found.emplace_back(std::move(child), as_storage);
    }
    return found;
}

class MsgItem : public StorageObject<IMapiMessage> {
  public:
    // file is held by reference, not copied.
    MsgItem(GObjectPtr<GsfInput> owner, GsfInfile* storage, size_t header_size, const MsgFile& file)
        : StorageObject(std::move(owner), storage, header_size), file_(file) {}

    // Each recipient is a plain property object over its own storage, with an 8-byte header, and
    // takes over that storage's reference. A new list is built on every call.
    std::vector<std::unique_ptr<IMapiProperties>> Recipients() const override {
        std::vector<std::unique_ptr<IMapiProperties>> recipients;
        for (auto& [owner, storage] : ChildStorages(this->storage(), "__recip_version1.0_"))
            recipients.push_back(
                std::make_unique<StorageObject<IMapiProperties>>(std::move(owner), storage, 8));
        return recipients;
    }

    std::vector<std::unique_ptr<IMapiAttachment>> Attachments() const override;

    std::optional<std::uint16_t> NamedProperty(const char (&set)[16],
                                               std::uint32_t number) const override {
        return file_.named.Find(set, number);
    }

  private:
    // Refers to the MsgFile made in ReadMsgMessage, which must outlive this item and everything
    // made from it.
    const MsgFile& file_;
};

class MsgAttachment : public StorageObject<IMapiAttachment> {
  public:
    MsgAttachment(GObjectPtr<GsfInput> owner, GsfInfile* storage, const MsgFile& file)
        : StorageObject(std::move(owner), storage, 8), file_(file) {
        object_.reset(OpenChild(storage, "__substg1.0_3701000D"));
        if (object_ && !IsStorage(object_.get())) object_.reset();
    }

    std::unique_ptr<IMapiMessage> EmbeddedMessage() const override {
        // Each call makes a new item over the same storage, with the 24-byte header of an embedded
        // message. The extra reference taken here is the one the new item's owner releases, so
        // object_ keeps its own.
        if (!object_) return nullptr;
        g_object_ref(object_.get());
        return std::make_unique<MsgItem>(GObjectPtr<GsfInput>(object_.get()),
                                         GSF_INFILE(object_.get()), 24, file_);
    }
    // Empty without an attached storage. Otherwise the whole copy is built anew on each call, and
    // any copy failure throws MapiDamaged.
    std::string EmbeddedAsMsgFile() const override {
        return object_ ? StorageAsMsgFile(GSF_INFILE(object_.get()), file_.root) : std::string();
    }
    // Sums the attached storage's stream sizes afresh on each call; 0 when there is none.
    std::uint64_t EmbeddedSize() const override {
        return object_ ? StorageSize(GSF_INFILE(object_.get()), 0) : 0;
    }

  private:
    const MsgFile& file_;
    GObjectPtr<GsfInput> object_;  // the attached message's storage, if it has one
};

// Attachment storages come in child order, each sharing this item's MsgFile. An attachment storage
// without a property stream throws from the StorageObject constructor.
std::vector<std::unique_ptr<IMapiAttachment>> MsgItem::Attachments() const {
    std::vector<std::unique_ptr<IMapiAttachment>> attachments;
    for (auto& [owner, storage] : ChildStorages(this->storage(), "__attach_version1.0_"))
        attachments.push_back(std::make_unique<MsgAttachment>(std::move(owner), storage, file_));
    return attachments;
}

// A log handler that drops every line passed to it.
void IgnoreLogLine(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf registers its object types on first use without a lock. Its warnings about
// damaged files would land on the host's standard error; the damage is reported as
// the conversion's error instead.
void EnsureGsfTypes() {
    // Runs once per process even with concurrent callers. Error-level logs are not among the
    // silenced levels, so they keep GLib's default handling.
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
    // Under 512 bytes there is not even a whole header, so the file counts as cut. Byte 0x1E holds
    // the sector size as a power of two: 9 for 512-byte sectors, 12 for 4096.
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
    // The header lists up to 109 table sectors in 4-byte slots from 0x4C to 0x200, and a free or
    // end marker ends the list. Sector n starts at (n + 1) * sector bytes, just after the header
    // sector.
    for (size_t at = 0x4C; at + 4 <= 0x200; at += 4) {
        const std::uint32_t table_sector = Le32(bytes, at);
        if (table_sector == kFree || table_sector == kEnd) break;
        if (table_sector >= sectors) return true;
        const size_t start = sector + static_cast<size_t>(table_sector) * sector;
        if (start + sector > bytes.size()) return true;  // the table itself is cut
        // table_index runs on across table sectors, so it is the number of the sector each entry
        // describes. Any entry that is not free, for a sector at or past sectors, means the file
        // lost its tail.
        for (size_t entry = 0; entry < sector / 4; ++entry, ++table_index) {
            if (Le32(bytes, start + entry * 4) != kFree && table_index >= sectors) return true;
        }
    }
    // The directory's first sector, stored at 0x30, must also lie inside the file unless it is the
    // end marker.
    return Le32(bytes, 0x30) != kEnd && Le32(bytes, 0x30) >= sectors;
}

}  // namespace

// Compares only the eight-byte signature; input shorter than 8 bytes is not a compound file.
bool IsCompoundFile(std::string_view bytes) {
    static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::string ReadMsgMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                           AttachmentData keep) {
    // Cleared first so that every early return leaves out empty.
    out = MailMessage{};
    if (!IsCompoundFile(bytes))
        return "The file is not an Outlook message (no compound file header)";
    if (IsCutShort(bytes))
        return "The Outlook message is damaged: the file ends before its last part (it was cut "
               "short)";
    // The cheap checks above run before this, so a file that fails them never triggers the load.
    // When the load failed, the loader's error is passed on.
    if (!Gsf().loaded) return "Outlook messages cannot be read here: " + Gsf().error;
    EnsureGsfTypes();
    // FALSE makes the input borrow bytes without taking ownership, so bytes must stay valid until
    // root and input are released at the end of this call.
    GObjectPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                    static_cast<gsf_off_t>(bytes.size()), FALSE));
    GError* error = nullptr;
    GObjectPtr<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
    if (!root) {
        // The library's own message is used when it gives one.
        std::string reason = error && error->message ? error->message : "unreadable structure";
        if (error) g_error_free(error);
        return "The Outlook message is damaged: " + reason;
    }
    try {
        // Without a root property stream, the file is some other compound file; this is a refusal,
        // not damage.
        GObjectPtr<GsfInput> properties(OpenChild(root.get(), "__properties_version1.0"));
        if (!properties)
            return "The compound file is not an Outlook message (it has no message properties)";
        // file is declared before item inside the try, so it outlives item and whatever
        // ReadMapiMessage gets from it. The root item has no owner, because root already holds the
        // root, and its header is 32 bytes.
        MsgFile file;
        file.root = root.get();
        file.named.Load(root.get());
        const MsgItem item(GObjectPtr<GsfInput>(), root.get(), 32, file);
        ReadMapiMessage(item, prefer_html, out, keep);
    } catch (const Damaged& damage) {
        // A partly filled message is dropped, so damage never returns half a result. Exceptions
        // other than MapiDamaged pass to the caller.
        out = MailMessage{};
        return std::string("The Outlook message is damaged: ") + damage.what();
    }
    return {};
}

}  // namespace tolvrek::component
