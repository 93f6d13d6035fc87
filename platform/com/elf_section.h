// Reads one named section from an ELF file (32 or 64 bit, either byte order) without
// loading it. Every offset and size in the file is checked against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvrek {

enum class ElfSectionStatus {
    kFound,
    kCannotOpen,  // the file cannot be opened or read
    kNotElf,      // no ELF identification (too short or wrong magic/class/encoding)
    kMalformed,   // ELF headers or the section table point outside the file
    kNoSection,   // a sound ELF file without that section (or with an empty one)
};

struct ElfSection {
    ElfSectionStatus status = ElfSectionStatus::kCannotOpen;
    std::vector<std::uint8_t> data;
};

// Sections larger than max_size are treated as malformed.
ElfSection ReadElfSection(const std::string& path, const std::string& name,
                          std::uint64_t max_size = 16u << 20);

}  // namespace tolvrek
