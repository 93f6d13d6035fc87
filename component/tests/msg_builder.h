// Builds small Outlook .msg files for tests: property streams and storages written
// with libgsf's compound file writer, the layout Outlook itself writes.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tolvrek::component::testing {

class MsgStorage {
  public:
    // Text as UTF-16 (the Unicode property type).
    MsgStorage& Unicode(std::uint16_t id, const std::u16string& text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return Stream(Name(id, 0x001F), bytes + std::string(2, '\0'));
    }
    // Text as bytes of the message's code page (the 8-bit property type).
    MsgStorage& String8(std::uint16_t id, const std::string& bytes) {
        return Stream(Name(id, 0x001E), bytes + std::string(1, '\0'));
    }
    MsgStorage& Binary(std::uint16_t id, const std::string& bytes) {
        return Stream(Name(id, 0x0102), bytes);
    }
    MsgStorage& Long(std::uint16_t id, std::uint32_t value) { return Fixed(id, 0x0003, value); }
    MsgStorage& Time(std::uint16_t id, std::uint64_t file_time) {
        return Fixed(id, 0x0040, file_time);
    }
    MsgStorage& Double(std::uint16_t id, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return Fixed(id, 0x0005, bits);
    }

    // The named-property map: the n-th (property set GUID as stored, numeric name)
    // gets the identifier 0x8000 + n.
    static MsgStorage NameMap(const std::vector<std::pair<std::string, std::uint32_t>>& names) {
        std::string guids, entries;
        for (size_t i = 0; i < names.size(); ++i) {
            size_t index = guids.find(names[i].first);
            if (index == std::string::npos) {
                index = guids.size();
                guids += names[i].first;
            }
            const std::uint32_t info = static_cast<std::uint32_t>(i) << 16 |
                                       static_cast<std::uint32_t>(index / 16 + 3) << 1;
            for (std::uint32_t value : {names[i].second, info})
                for (int b = 0; b < 4; ++b)
                    entries += static_cast<char>((value >> (8 * b)) & 0xFF);
        }
        MsgStorage map;
        map.WithoutProperties()
            .Stream("__substg1.0_00020102", guids)
            .Stream("__substg1.0_00030102", entries)
            .Stream("__substg1.0_00040102", "");
        return map;
    }
    MsgStorage& Stream(const std::string& name, const std::string& bytes) {
        streams_.emplace_back(name, bytes);
        return *this;
    }
    // A child storage: a recipient or attachment (8-byte header), or an attached
    // message (24-byte header).
    MsgStorage& Child(const std::string& name, MsgStorage child, size_t header_size) {
        child.header_size_ = header_size;
        children_.emplace_back(name, std::move(child));
        return *this;
    }

    // A compound file of another kind: no message property stream.
    MsgStorage& WithoutProperties() {
        with_properties_ = false;
        return *this;
    }

    // The compound file of this storage as the root of a message (32-byte header).
    std::string Build() const {
        GsfOutput* memory = gsf_output_memory_new();
        GsfOutfile* root = gsf_outfile_msole_new(memory);
        Write(root, 32);
        gsf_output_close(GSF_OUTPUT(root));
        g_object_unref(root);
        std::string bytes(
            reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
            static_cast<size_t>(gsf_output_size(memory)));
        g_object_unref(memory);
        return bytes;
    }

  private:
    static std::string Name(std::uint16_t id, std::uint16_t type) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X%04X", id, type);
        return name;
    }

    MsgStorage& Fixed(std::uint16_t id, std::uint16_t type, std::uint64_t value) {
        std::string entry;
        const std::uint32_t tag = static_cast<std::uint32_t>(id) << 16 | type;
        for (int i = 0; i < 4; ++i)
            entry += static_cast<char>((tag >> (8 * i)) & 0xFF);
        entry += std::string("\x06\0\0\0", 4);  // readable and writable
        for (int i = 0; i < 8; ++i)
            entry += static_cast<char>((value >> (8 * i)) & 0xFF);
        properties_ += entry;
        return *this;
    }

    static void WriteStream(GsfOutfile* parent, const std::string& name, const std::string& bytes) {
        GsfOutput* stream = gsf_outfile_new_child(parent, name.c_str(), FALSE);
        gsf_output_write(stream, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        gsf_output_close(stream);
        g_object_unref(stream);
    }

    void Write(GsfOutfile* storage, size_t header_size) const {
        std::string header(header_size, '\0');
        if (header_size >= 24) {
            // Recipient and attachment counts, as Outlook fills them in.
            size_t recipients = 0, attachments = 0;
            for (const auto& [name, child] : children_) {
                recipients += name.rfind("__recip", 0) == 0;
                attachments += name.rfind("__attach", 0) == 0;
            }
            header[8] = header[16] = static_cast<char>(recipients);
            header[12] = header[20] = static_cast<char>(attachments);
        }
        if (with_properties_) WriteStream(storage, "__properties_version1.0", header + properties_);
        for (const auto& [name, bytes] : streams_)
            WriteStream(storage, name, bytes);
        for (const auto& [name, child] : children_) {
            GsfOutput* sub = gsf_outfile_new_child(storage, name.c_str(), TRUE);
            child.Write(GSF_OUTFILE(sub), child.header_size_);
            gsf_output_close(sub);
            g_object_unref(sub);
        }
    }

    std::string properties_;
    std::vector<std::pair<std::string, std::string>> streams_;
    std::vector<std::pair<std::string, MsgStorage>> children_;
    size_t header_size_ = 32;
    bool with_properties_ = true;
};

}  // namespace tolvrek::component::testing
