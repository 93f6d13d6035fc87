/*
 * Reads and writes the little-endian "TLIB" type library format and serves a parsed library
 * through ITypeLib and ITypeInfo. LoadTypeLibFromFile takes the bytes from a file's .typelib ELF
 * section, or from the whole file when it is not ELF. It passes them to ParseTypeLib and wraps the
 * resulting TypeLibData in a TypeLib. Each TypeInfo views one entry of that data by index and
 * holds a reference to its library, so the data outlives every type info handed out.
 */
#include "platform/com/typelib.h"

#include <cstring>
#include <fstream>
#include <memory>

#include "platform/com/com_object.h"
#include "platform/com/elf_section.h"

namespace tolvrek {

namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'L', 'I', 'B'};
constexpr std::uint16_t kVersion = 1;
// Caps both the section read and a bare file at 16 MiB.
constexpr std::size_t kMaxSize = 16u << 20;

// A bounds-checked little-endian cursor. The first failed read clears ok_ for good and every later
// read returns zero or empty, so a caller reads a group of fields and checks ok() once.
class Reader {
  public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return n_ - pos_; }
    const std::uint8_t* rest() const { return p_ + pos_; }

    std::uint64_t Uint(std::size_t width) {
        if (!Need(width)) return 0;
        std::uint64_t v = 0;
        // Builds the value from the last byte down, so the bytes 01 02 read as 0x0201.
        for (std::size_t i = width; i-- > 0;)
            v = (v << 8) | p_[pos_ + i];
        pos_ += width;
        return v;
    }
    GUID Guid() {
        GUID g;
        g.Data1 = static_cast<std::uint32_t>(Uint(4));
        g.Data2 = static_cast<std::uint16_t>(Uint(2));
        g.Data3 = static_cast<std::uint16_t>(Uint(2));
        if (Need(8)) {
            std::memcpy(g.Data4, p_ + pos_, 8);
            pos_ += 8;
        }
        return g;
    }
    // u16 length, the bytes, a NUL.
    std::string Name() {
        const std::size_t n = static_cast<std::size_t>(Uint(2));
        // Needs the n name bytes plus the NUL; a NUL inside the name is also rejected.
        if (!Need(n + 1)) return {};
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        if (p_[pos_ + n] != 0 || s.find('\0') != std::string::npos) ok_ = false;
        pos_ += n + 1;
        return s;
    }

  private:
    bool Need(std::size_t width) {
        // Comparing with the bytes left, instead of adding width to pos_, cannot overflow, since
        // pos_ never passes n_.
        if (!ok_ || width > n_ - pos_) ok_ = false;
        return ok_;
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Shared by both interfaces. The format stores only a name, so doc and help file come back null
// and the context zero; each out pointer is optional.
HRESULT Documentation(const std::string& name, BSTR* out_name, BSTR* doc, DWORD* context,
                      BSTR* help_file) {
    if (out_name && !(*out_name = AllocBstr(Utf8ToUtf16(name)))) return E_OUTOFMEMORY;
    if (doc) *doc = nullptr;
    if (context) *context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
}

class TypeLib;

class TypeInfo final : public ComObject<ITypeInfo> {
  public:
    TypeInfo(TypeLib* lib, UINT index);
    HRESULT GetTypeAttr(TYPEATTR** attr) override;
    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                             BSTR* help_file) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  private:
    const TypeLibData::Type& type() const;
    // lib_ holds the counted reference and impl_ the same object as its concrete type for reading
    // data. index_ was range-checked by the library, whose data_ is set only in its constructor.
    ComPtr<ITypeLib> lib_;  // keeps the library's data alive
    TypeLib* impl_;
    UINT index_;
};

class TypeLib final : public ComObject<ITypeLib> {
  public:
    explicit TypeLib(TypeLibData data) : data_(std::move(data)) {}
    const TypeLibData& data() const { return data_; }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(data_.types.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // The out pointer was cleared above, so an index at or past the count leaves nullptr.
        if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = MakeComObject<TypeInfo>(this, index).Detach();
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = data_.types[index].kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // A linear search; the first type with the GUID wins if several share it.
        for (UINT i = 0; i < data_.types.size(); ++i)
            if (data_.types[i].guid == guid) return GetTypeInfo(i, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The attributes are allocated per call, carry only the GUID with zero locale and version, and
    // are freed by ReleaseTLibAttr.
    HRESULT GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new TLIBATTR{data_.guid, 0, 0, 0};
        return S_OK;
    }
    HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* doc, DWORD* help_context,
                             BSTR* help_file) override {
        // -1 is the library itself; any other negative or past-the-end index is not found.
        if (index == -1) return Documentation(data_.name, name, doc, help_context, help_file);
        if (index < 0 || static_cast<std::size_t>(index) >= data_.types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        return Documentation(data_.types[static_cast<std::size_t>(index)].name, name, doc,
                             help_context, help_file);
    }
    void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  private:
    TypeLibData data_;
};

TypeInfo::TypeInfo(TypeLib* lib, UINT index) : lib_(lib), impl_(lib), index_(index) {}

const TypeLibData::Type& TypeInfo::type() const {
    return impl_->data().types[index_];
}

// Only the GUID and kind are filled; the caller frees the result with ReleaseTypeAttr.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) {
    if (!attr) return E_INVALIDARG;
    *attr = new TYPEATTR{type().guid, 0, type().kind};
    return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                                   BSTR* help_file) {
    // The format carries no members, so only the type itself is documented.
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    return Documentation(type().name, name, doc, help_context, help_file);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (lib) *lib = ComPtr<ITypeLib>(lib_).Detach();
    if (index) *index = index_;
    return S_OK;
}

// A little-endian writer matching Reader::Uint: 0x0201 with width 2 appends 01, then 02.
void PutUint(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutGuid(std::vector<std::uint8_t>& out, const GUID& g) {
    PutUint(out, g.Data1, 4);
    PutUint(out, g.Data2, 2);
    PutUint(out, g.Data3, 2);
    out.insert(out.end(), g.Data4, g.Data4 + 8);
}
void PutName(std::vector<std::uint8_t>& out, const std::string& s) {
    PutUint(out, s.size(), 2);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

}  // namespace

HRESULT ParseTypeLib(const std::uint8_t* data, std::size_t size, TypeLibData& out) {
    // out is cleared first and the parsed result moves into it only on success, so any failure
    // leaves it empty.
    out = {};
    if (size < 6 || std::memcmp(data, kMagic, 4) != 0) return TYPE_E_INVDATAREAD;
    Reader r(data + 4, size - 4);
    if (r.Uint(2) != kVersion) return TYPE_E_UNSUPFORMAT;
    TypeLibData lib;
    lib.name = r.Name();
    lib.guid = r.Guid();
    // A minimal entry has 2 + 0 + 1 name bytes, 2 kind bytes and 16 GUID bytes. A name, GUID or
    // count cut short also shows up in ok() below.
    const std::uint64_t count = r.Uint(4);
    // Each type info takes at least 21 bytes, which bounds a hostile count.
    if (!r.ok() || count > r.left() / 21) return TYPE_E_INVDATAREAD;
    for (std::uint64_t i = 0; i < count; ++i) {
        TypeLibData::Type t;
        t.name = r.Name();
        const std::uint64_t kind = r.Uint(2);
        t.guid = r.Guid();
        // The kind is read as 16 bits, so any value from TKIND_MAX upward is refused.
        if (!r.ok() || kind >= TKIND_MAX) return TYPE_E_INVDATAREAD;
        t.kind = static_cast<TYPEKIND>(kind);
        lib.types.push_back(std::move(t));
    }
    // Leftover bytes are accepted only if every one is zero.
    for (std::size_t i = 0; i < r.left(); ++i)
        if (r.rest()[i] != 0) return TYPE_E_INVDATAREAD;
    out = std::move(lib);
    return S_OK;
}

std::vector<std::uint8_t> SerializeTypeLib(const TypeLibData& lib) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 4);
    PutUint(out, kVersion, 2);
    PutName(out, lib.name);
    PutGuid(out, lib.guid);
    PutUint(out, lib.types.size(), 4);
    for (const auto& t : lib.types) {
        PutName(out, t.name);
        PutUint(out, static_cast<std::uint64_t>(t.kind), 2);
        PutGuid(out, t.guid);
    }
    return out;
}

HRESULT LoadTypeLibFromFile(StringView path, ITypeLib** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
    const std::string os_path = OsPath(path);
    // Its status decides the outcome below: found, malformed, cannot open, not ELF, or no such
    // section.
    ElfSection section = ReadElfSection(os_path, ".typelib", kMaxSize);
    if (section.status == ElfSectionStatus::kNotElf) {
        // Not a shared library: perhaps a type library file of its own.
        std::ifstream in(os_path, std::ios::binary);
        char head[4] = {};
        // A file shorter than four bytes or without the magic is not a type library.
        if (!in.read(head, 4) || std::memcmp(head, kMagic, 4) != 0) return TYPE_E_CANTLOADLIBRARY;
        // The magic already read is put back so ParseTypeLib sees the whole file.
        std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
        char buf[4096];
        // Reads in 4096-byte chunks, including a final short one. The size check after each chunk
        // stops a large file after at most kMaxSize + 4096 bytes.
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            bytes.insert(bytes.end(), buf, buf + in.gcount());
            if (bytes.size() > kMaxSize) return TYPE_E_INVDATAREAD;
        }
        section.data = std::move(bytes);
        section.status = ElfSectionStatus::kFound;
    }
    switch (section.status) {
        case ElfSectionStatus::kFound:
            break;
        // Damaged ELF headers count as damaged data, while a file that is missing, not a library
        // or lacking the section counts as no library.
        case ElfSectionStatus::kMalformed:
            return TYPE_E_INVDATAREAD;
        case ElfSectionStatus::kCannotOpen:
        case ElfSectionStatus::kNotElf:
        case ElfSectionStatus::kNoSection:
            return TYPE_E_CANTLOADLIBRARY;
    }
    TypeLibData data;
    const HRESULT hr = ParseTypeLib(section.data.data(), section.data.size(), data);
    if (FAILED(hr)) return hr;
    *out = MakeComObject<TypeLib>(std::move(data)).Detach();
    return S_OK;
}

}  // namespace tolvrek
