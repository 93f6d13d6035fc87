/*
 * Reads the bytes of one named section from an ELF file with plain reads, never mapping it. It
 * checks the identification bytes, then the file header, the section header table and the
 * section-name string table, and tests every offset and size against the file size before reading.
 * ElfSection reports the outcome: not ELF, malformed, no such section, found, or a failed read of
 * the section itself.
 */
#include "platform/com/elf_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tolvrek {

namespace {

// SHT_NOBITS sections such as .bss take no bytes in the file.
constexpr std::uint32_t kShtNobits = 8;
// SHN_XINDEX: the real string table index lies in the first entry's sh_link.
constexpr std::uint16_t kShnXindex = 0xFFFF;

class File {
  public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Size of a regular file; false for anything else.
    bool Size(std::uint64_t& size) const {
        struct stat st;
        // Only a regular file has a size the bounds checks can trust.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    bool ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // A zero read means end of file, so a short file fails instead of looping.
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

  private:
    int fd_;
};

// Field reader for one header in the file's byte order.
struct Fields {
    const std::uint8_t* p;
    bool big_endian;
    std::uint64_t Get(std::size_t offset, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Example: the bytes 34 12 read as a 2-byte little-endian field give 0x1234.
            const std::uint8_t b = big_endian ? p[offset + i] : p[offset + width - 1 - i];
            v = (v << 8) | b;
        }
        return v;
    }
};

// Layout of the headers this reader needs, by class.
struct Layout {
    std::size_t ehdr_size, e_shoff, e_shentsize, e_shnum, e_shstrndx;
    std::size_t shdr_size, sh_name, sh_type, sh_link, sh_offset, sh_size, word;
};
// Offsets within the standard ELF32 and ELF64 headers; word is the width of address and offset
// fields, 4 or 8 bytes.
constexpr Layout kElf32{52, 32, 46, 48, 50, 40, 0, 4, 24, 16, 20, 4};
constexpr Layout kElf64{64, 40, 58, 60, 62, 64, 0, 4, 40, 24, 32, 8};

struct SectionHeader {
    std::uint32_t name, type, link;
    std::uint64_t offset, size;
};

bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    // Subtracting after the first test avoids overflowing offset + size.
    return offset <= file_size && size <= file_size - offset;
}

}  // namespace

ElfSection ReadElfSection(const std::string& path, const std::string& name,
                          std::uint64_t max_size) {
    ElfSection result;
    File file(path);
    std::uint64_t file_size = 0;
    // A file that cannot be opened or sized keeps the default status.
    if (!file.ok() || !file.Size(file_size)) return result;

    std::uint8_t ident[16];
    if (file_size < sizeof ident) {
        result.status = ElfSectionStatus::kNotElf;
        return result;
    }
    if (!file.ReadAt(0, ident, sizeof ident)) return result;
    // ident[4] is the class (1 for 32-bit, 2 for 64-bit) and ident[5] the byte order (1 for
    // little-endian, 2 for big-endian).
    if (std::memcmp(ident,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        (ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) {
        result.status = ElfSectionStatus::kNotElf;
        return result;
    }
    const Layout& L = ident[4] == 2 ? kElf64 : kElf32;
    const bool big = ident[5] == 2;
    // From here on, every early return reports the file as malformed.
    result.status = ElfSectionStatus::kMalformed;

    std::uint8_t ehdr[64];
    if (file_size < L.ehdr_size || !file.ReadAt(0, ehdr, L.ehdr_size)) return result;
    const Fields eh{ehdr, big};
    const std::uint64_t shoff = eh.Get(L.e_shoff, L.word);
    const std::uint64_t shentsize = eh.Get(L.e_shentsize, 2);
    std::uint64_t shnum = eh.Get(L.e_shnum, 2);
    std::uint64_t shstrndx = eh.Get(L.e_shstrndx, 2);
    if (shoff == 0) {
        result.status = ElfSectionStatus::kNoSection;
        return result;
    }
    // Entries may be longer than the layout; they are stepped by shentsize, and shorter ones would
    // break the field reads.
    if (shentsize < L.shdr_size) return result;

    std::vector<std::uint8_t> entry(L.shdr_size);
    auto read_header = [&](std::uint64_t index, SectionHeader& out) {
        // index < shnum is checked by callers, and the table was checked to lie in the file.
        if (!file.ReadAt(shoff + index * shentsize, entry.data(), entry.size())) return false;
        const Fields f{entry.data(), big};
        out.name = static_cast<std::uint32_t>(f.Get(L.sh_name, 4));
        out.type = static_cast<std::uint32_t>(f.Get(L.sh_type, 4));
        out.link = static_cast<std::uint32_t>(f.Get(L.sh_link, 4));
        out.offset = f.Get(L.sh_offset, L.word);
        out.size = f.Get(L.sh_size, L.word);
        return true;
    };

    // Large section counts and string table indexes live in the first entry.
    if (!InFile(shoff, shentsize, file_size)) return result;
    SectionHeader first;
    if (!read_header(0, first)) return result;
    // A zero count in the header means the real count lies in the first entry's sh_size.
    if (shnum == 0) shnum = first.size;
    if (shstrndx == kShnXindex) shstrndx = first.link;
    // Capping shnum at file_size / shentsize keeps shnum * shentsize from overflowing: 64-byte
    // entries in a 6400-byte file allow at most 100.
    if (shnum == 0 || shnum > file_size / shentsize || !InFile(shoff, shnum * shentsize, file_size))
        return result;
    // Index 0 is the reserved null section and cannot hold the names.
    if (shstrndx == 0 || shstrndx >= shnum) return result;

    SectionHeader strtab;
    if (!read_header(shstrndx, strtab) || strtab.type == kShtNobits ||
        !InFile(strtab.offset, strtab.size, file_size) || strtab.size > max_size)
        return result;
    std::vector<char> names(static_cast<std::size_t>(strtab.size));
    // With an empty table, any name offset fails the check below.
    if (!names.empty() && !file.ReadAt(strtab.offset, names.data(), names.size())) return result;

    // Entry 0 is reserved, so the search starts at 1.
    for (std::uint64_t i = 1; i < shnum; ++i) {
        SectionHeader sh;
        if (!read_header(i, sh)) return result;
        if (sh.name >= names.size()) return result;
        const char* start = names.data() + sh.name;
        // A name must end with a NUL inside the table, or the file counts as malformed.
        const void* end = std::memchr(start, '\0', names.size() - sh.name);
        if (!end) return result;
        // The first entry with a matching name wins; later duplicates are never examined.
        if (name != std::string(start, static_cast<const char*>(end))) continue;

        // A matching section with no bytes in the file counts as absent.
        if (sh.type == kShtNobits || sh.size == 0) {
            result.status = ElfSectionStatus::kNoSection;
            return result;
        }
        if (!InFile(sh.offset, sh.size, file_size) || sh.size > max_size) return result;
        result.data.resize(static_cast<std::size_t>(sh.size));
        if (!file.ReadAt(sh.offset, result.data.data(), result.data.size())) {
            result.data.clear();
            // Only a read that fails after all bounds checks have passed is reported this way, and
            // it returns empty data.
            result.status = ElfSectionStatus::kCannotOpen;
            return result;
        }
        result.status = ElfSectionStatus::kFound;
        return result;
    }
    result.status = ElfSectionStatus::kNoSection;
    return result;
}

}  // namespace tolvrek
