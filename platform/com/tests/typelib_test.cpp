/*
 * Tests the type library reader end to end. It covers fixture libraries of several builds,
 * handmade ELF images of both classes and byte orders, damaged or truncated files, and the raw
 * section parser. Libraries are inspected only through ITypeLib and ITypeInfo, so out-of-range
 * indexes, GUID lookup and lifetime are covered too. MakeElf records its header offsets in
 * ElfImage, so each damage case rewrites one field before the file is written and loaded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/com/com.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kFixtures = COM_FIXTURE_DIR;

// Keeps the result code next to the library so a test can check that a failure leaves no object
// behind.
struct Loaded {
    HRESULT hr;
    ComPtr<ITypeLib> lib;
};
Loaded Load(const std::string& path) {
    Loaded r;
    r.hr = LoadTypeLibFromFile(FromOsPath(path), r.lib.Put());
    return r;
}

std::string Str(BSTR b) {
    return Utf16ToUtf8(BstrToString(b));
}

// Names, kinds and GUIDs through the interfaces, as "Name:kind:{guid}" lines.
std::vector<std::string> Describe(ITypeLib* lib) {
    std::vector<std::string> out;
    // Walks every index and checks that the library's name for a type agrees with the type info's
    // own MEMBERID_NIL name. The kind is printed as its number, so 5 is a coclass and 4 a dispatch
    // interface.
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        Bstr name;
        EXPECT_EQ(lib->GetDocumentation(static_cast<int>(i), name.out(), nullptr, nullptr, nullptr),
                  S_OK);
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(lib->GetTypeInfo(i, info.Put()), S_OK);
        TYPEATTR* attr = nullptr;
        EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
        Bstr own_name;
        info->GetDocumentation(MEMBERID_NIL, own_name.out(), nullptr, nullptr, nullptr);
        EXPECT_EQ(own_name.str(), name.str());
        out.push_back(Str(name.get()) + ":" + std::to_string(attr->typekind) + ":" +
                      GuidToUtf8(attr->guid));
        info->ReleaseTypeAttr(attr);
    }
    return out;
}

const std::vector<std::string> kFixtureTypes = {
    "Alpha:5:{11111111-2222-3333-4455-66778899AABB}",
    "IZentrovaX:4:{BAA74924-C273-45DF-8A0E-D02A6C8BA0B9}",
    "ZentrovaX:5:{1EA8EE18-48CB-49B6-9525-CF08BD600175}",
};

TEST(TypeLib, ReadsTheEmbeddedLibraryOfEveryBuild) {
    // Three builds of the same fixture must yield identical types, library name and library GUID.
    for (const char* file : {"typelib64.dll", "typelib32.dll", "typelib_cxx.dll"}) {
        SCOPED_TRACE(file);
        Loaded r = Load(kFixtures + "/" + file);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(Describe(r.lib.Get()), kFixtureTypes);
        Bstr name;
        EXPECT_EQ(r.lib->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(name.str(), u"Fixture");
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(r.lib->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(GuidToUtf8(attr->guid), "{A1B2C3D4-0102-0304-0506-0708090A0B0C}");
        r.lib->ReleaseTLibAttr(attr);
    }
}

TEST(TypeLib, IndexesOutOfRangeAndLookupByGuid) {
    Loaded r = Load(kFixtures + "/typelib64.dll");
    ASSERT_EQ(r.hr, S_OK);
    ComPtr<ITypeInfo> info;
    // Index 3 equals the type count, the first index past the end; the out pointer must still be
    // cleared.
    EXPECT_EQ(r.lib->GetTypeInfo(3, info.Put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(info);
    Bstr name;
    EXPECT_EQ(r.lib->GetDocumentation(3, name.out(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(r.lib->GetDocumentation(-2, name.out(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
    ASSERT_EQ(
        r.lib->GetTypeInfoOfGuid(MakeGuid("{1EA8EE18-48CB-49B6-9525-CF08BD600175}"), info.Put()),
        S_OK);
    UINT index = 99;
    ComPtr<ITypeLib> owner;
    info->GetContainingTypeLib(owner.Put(), &index);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(owner.Get(), r.lib.Get());
    // A type info keeps its library alive.
    r.lib.Reset();
    owner.Reset();
    Bstr still;
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, still.out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(still.str(), u"ZentrovaX");
}

TEST(TypeLib, FilesWithoutALibraryFailCleanly) {
    TempDir dir;
    WriteFile(dir.file("garbage.dll"), std::string(4096, 'x'));
    WriteFile(dir.file("empty.dll"), "");
    WriteFile(dir.file("short.dll"),
              "\x7F"
              "ELF");
    mkdir(dir.file("folder.dll").c_str(), 0755);
    // Every case must report the same code and produce no library: missing, unreadable, not a
    // library, an ELF file without a .typelib section, or an empty path.
    const std::pair<std::string, HRESULT> cases[] = {
        {dir.file("missing.dll"), TYPE_E_CANTLOADLIBRARY},
        {dir.file("garbage.dll"), TYPE_E_CANTLOADLIBRARY},
        {dir.file("empty.dll"), TYPE_E_CANTLOADLIBRARY},
        {dir.file("short.dll"), TYPE_E_CANTLOADLIBRARY},
        {dir.file("folder.dll"), TYPE_E_CANTLOADLIBRARY},
        {kFixtures + "/plain64.dll", TYPE_E_CANTLOADLIBRARY},
        {"", TYPE_E_CANTLOADLIBRARY},
    };
    for (const auto& [path, code] : cases) {
        Loaded r = Load(path);
        EXPECT_EQ(r.hr, code) << path;
        EXPECT_FALSE(r.lib) << path;
    }
}

TEST(TypeLib, TruncatedLibraryFilesFailCleanly) {
    TempDir dir;
    for (const char* file : {"typelib64.dll", "typelib32.dll"}) {
        const std::string whole = ReadFile(kFixtures + "/" + file);
        ASSERT_GT(whole.size(), 1000u);
        // The section table sits at the end, so every cut loses part of it.
        for (std::size_t n = 0; n < whole.size(); n += whole.size() / 97 + 1) {
            WriteFile(dir.file("cut.dll"), whole.substr(0, n));
            Loaded r = Load(dir.file("cut.dll"));
            EXPECT_TRUE(FAILED(r.hr)) << file << " cut at " << n;
            EXPECT_FALSE(r.lib);
        }
    }
}

// A minimal ELF file of either class and byte order: a null section, the section
// name table and a ".typelib" section.
struct ElfImage {
    std::string bytes;
    std::size_t shoff_field, shentsize_field, shstrndx_field;   // offsets in the header
    std::size_t typelib_header;                                 // offset of its section header
    std::size_t sh_offset_field, sh_size_field, sh_name_field;  // within a section header
    bool is64, big;

    // Writes the low width bytes of v from offset at, in the image's byte order: 0x0102 with width
    // 2 becomes 01 02 when big and 02 01 otherwise.
    void Put(std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = big ? 8 * (width - 1 - i) : 8 * i;
            bytes[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
};

// Lays out the ELF header, the section name table, the type library bytes and, last, three section
// headers. A 64-bit image with a 100-byte type library has its names at 64, the type library at 84
// and the table at 184, for 376 bytes in all.
ElfImage MakeElf(bool is64, bool big, const std::vector<std::uint8_t>& typelib) {
    ElfImage e;
    e.is64 = is64;
    e.big = big;
    const std::size_t ehsize = is64 ? 64 : 52, shsize = is64 ? 64 : 40, word = is64 ? 8 : 4;
    // The two names sit at offsets 1 and 11 of this table, the sh_name values given to sections 1
    // and 2.
    const std::string names("\0.shstrtab\0.typelib\0", 20);
    const std::size_t names_at = ehsize, tl_at = names_at + names.size();
    const std::size_t shoff = tl_at + typelib.size();
    e.bytes.assign(shoff + 3 * shsize, '\0');
    e.bytes.replace(0, 4,
                    "\x7F"
                    "ELF");
    // Identification bytes 4 to 6 hold the class (1 for 32-bit, 2 for 64-bit), the byte order (1
    // little, 2 big) and version 1.
    e.bytes[4] = is64 ? 2 : 1;
    e.bytes[5] = big ? 2 : 1;
    e.bytes[6] = 1;
    e.bytes.replace(names_at, names.size(), names);
    std::copy(typelib.begin(), typelib.end(), e.bytes.begin() + tl_at);
    // These are the standard ELF positions of e_shoff, e_shentsize and e_shstrndx in the header,
    // and of sh_offset and sh_size within a section header, for each class.
    e.shoff_field = is64 ? 40 : 32;
    e.shentsize_field = is64 ? 58 : 46;
    e.shstrndx_field = is64 ? 62 : 50;
    e.sh_offset_field = is64 ? 24 : 16;
    e.sh_size_field = is64 ? 32 : 20;
    e.sh_name_field = 0;
    e.Put(16, 3, 2);  // ET_DYN
    e.Put(e.shoff_field, shoff, word);
    e.Put(e.shentsize_field, shsize, 2);
    e.Put(e.shentsize_field + 2, 3, 2);
    e.Put(e.shstrndx_field, 1, 2);
    auto section = [&](int index, std::uint32_t name, std::size_t at, std::size_t size) {
        const std::size_t h = shoff + index * shsize;
        e.Put(h + e.sh_name_field, name, 4);
        e.Put(h + 4, index == 1 ? 3 : 1, 4);  // SHT_STRTAB, SHT_PROGBITS
        e.Put(h + e.sh_offset_field, at, word);
        e.Put(h + e.sh_size_field, size, word);
    };
    section(1, 1, names_at, names.size());
    section(2, 11, tl_at, typelib.size());
    e.typelib_header = shoff + 2 * shsize;
    return e;
}

// Lists the coclass first, the opposite order to the fixture, so Describe also checks that the
// order is kept.
TypeLibData SampleLib() {
    TypeLibData lib;
    lib.name = "Sample";
    lib.guid = MakeGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    lib.types = {
        {"ZentrovaX", TKIND_COCLASS, MakeGuid("{1EA8EE18-48CB-49B6-9525-CF08BD600175}")},
        {"IZentrovaX", TKIND_DISPATCH, MakeGuid("{BAA74924-C273-45DF-8A0E-D02A6C8BA0B9}")}};
    return lib;
}

TEST(TypeLib, ReadsBothClassesAndByteOrders) {
    TempDir dir;
    for (bool is64 : {false, true})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "ELF64" : "ELF32") + (big ? " BE" : " LE"));
            // Only the ELF wrapper changes with class and byte order; the SerializeTypeLib payload
            // is little-endian in every case.
            WriteFile(dir.file("made.dll"),
                      MakeElf(is64, big, SerializeTypeLib(SampleLib())).bytes);
            Loaded r = Load(dir.file("made.dll"));
            ASSERT_EQ(r.hr, S_OK);
            EXPECT_EQ(
                Describe(r.lib.Get()),
                (std::vector<std::string>{"ZentrovaX:5:{1EA8EE18-48CB-49B6-9525-CF08BD600175}",
                                          "IZentrovaX:4:{BAA74924-C273-45DF-8A0E-D02A6C8BA0B9}"}));
        }
}

TEST(TypeLib, DamagedSectionTablesFailCleanly) {
    TempDir dir;
    const auto tl = SerializeTypeLib(SampleLib());
    struct Damage {
        const char* what;
        void (*apply)(ElfImage&);
    };
    // Each damage is applied to a 64-bit little-endian image, so word fields are 8 bytes wide. An
    // offset of 2^64 - 11 cannot hold a 192-byte table, an entry size of 8 is below the 64-byte
    // header, and index 7 is past the three sections.
    const Damage damages[] = {
        {"table beyond the end", [](ElfImage& e) { e.Put(e.shoff_field, e.bytes.size(), 8); }},
        {"table overflowing", [](ElfImage& e) { e.Put(e.shoff_field, ~std::uint64_t{0} - 10, 8); }},
        {"entries too small", [](ElfImage& e) { e.Put(e.shentsize_field, 8, 2); }},
        {"name table index out of range", [](ElfImage& e) { e.Put(e.shstrndx_field, 7, 2); }},
        {"section beyond the end",
         [](ElfImage& e) { e.Put(e.typelib_header + e.sh_offset_field, e.bytes.size() - 2, 8); }},
        {"section size overflowing",
         [](ElfImage& e) { e.Put(e.typelib_header + e.sh_size_field, ~std::uint64_t{0}, 8); }},
        {"name outside the name table",
         [](ElfImage& e) { e.Put(e.typelib_header + e.sh_name_field, 5000, 4); }},
    };
    for (const auto& d : damages) {
        ElfImage e = MakeElf(true, false, tl);
        d.apply(e);
        WriteFile(dir.file("bad.dll"), e.bytes);
        EXPECT_EQ(Load(dir.file("bad.dll")).hr, TYPE_E_INVDATAREAD) << d.what;
    }
    // Every single-byte change of the headers either loads or fails with a code.
    const ElfImage good = MakeElf(false, true, tl);
    for (std::size_t i = 0; i < good.bytes.size(); ++i) {
        ElfImage e = good;
        e.bytes[i] = static_cast<char>(e.bytes[i] ^ 0xFF);
        WriteFile(dir.file("flip.dll"), e.bytes);
        Loaded r = Load(dir.file("flip.dll"));
        EXPECT_EQ(SUCCEEDED(r.hr), static_cast<bool>(r.lib)) << i;
    }
}

TEST(TypeLib, ParserRejectsDamagedLibraries) {
    // The serialized SampleLib holds the magic, the version, the 6-byte name "Sample", a GUID and
    // a count, followed by two type infos of 30 and 31 bytes.
    const auto good = SerializeTypeLib(SampleLib());
    TypeLibData out;
    ASSERT_EQ(ParseTypeLib(good.data(), good.size(), out), S_OK);
    EXPECT_EQ(out.name, "Sample");
    // Every proper prefix is truncated.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(ParseTypeLib(good.data(), n, out), TYPE_E_INVDATAREAD) << n;

    auto changed = [&](std::size_t at, std::uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    // Layout: magic 4, version 2, name 2+6+1, guid 16, count 4, then the first type info.
    const std::size_t count_at = 4 + 2 + 9 + 16, first_kind = count_at + 4 + 2 + 9 + 1;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        HRESULT hr;
    };
    auto trailing = good;
    trailing.push_back(0);
    auto trailing_junk = good;
    trailing_junk.push_back(1);
    // Offset 14 is the NUL after "Sample", and a high count byte of 0x7F asks for billions of
    // types. A count of 3 needs at least 63 bytes but only 61 remain, and kind 8 is TKIND_MAX.
    const Case cases[] = {
        {"magic", changed(0, 'X'), TYPE_E_INVDATAREAD},
        {"version", changed(4, 2), TYPE_E_UNSUPFORMAT},
        {"name without NUL", changed(14, 'x'), TYPE_E_INVDATAREAD},
        {"hostile count", changed(count_at + 3, 0x7F), TYPE_E_INVDATAREAD},
        {"count too large", changed(count_at, 3), TYPE_E_INVDATAREAD},
        {"unknown kind", changed(first_kind, 8), TYPE_E_INVDATAREAD},
        {"zero padding", trailing, S_OK},
        {"trailing data", trailing_junk, TYPE_E_INVDATAREAD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTypeLib(c.bytes.data(), c.bytes.size(), out), c.hr) << c.what;
}

TEST(TypeLib, LoadsABareTypeLibraryFile) {
    TempDir dir;
    // A file with no ELF header that starts with the format's magic loads as a type library by
    // itself.
    const auto bytes = SerializeTypeLib(SampleLib());
    WriteFile(dir.file("sample.tlb"), std::string(bytes.begin(), bytes.end()));
    Loaded r = Load(dir.file("sample.tlb"));
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.lib->GetTypeInfoCount(), 2u);
}

}  // namespace
}  // namespace tolvrek
