// Reads ZIP packages back with libzip, a reader independent of the writer under test.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvrek::testing {

// One archive member as libzip reports it: method is the recorded compression method, and data is
// the decompressed content.
struct ZipEntry {
    std::string name;
    std::uint16_t method;
    std::string data;
};

inline std::vector<ZipEntry> ReadZip(const std::string& path) {
    int error = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks when it opens the archive;
    // zip_discard closes it without writing anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
    if (!archive) throw std::runtime_error("libzip cannot open " + path);
    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_STRICT, &st) != 0)
            throw std::runtime_error("libzip cannot stat an entry");
        std::string data(st.size, '\0');
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive.get(), i, 0), &zip_fclose);
        // The buffer was sized from the uncompressed size in the stat, so a read that returns
        // fewer bytes counts as a failure.
        if (!file ||
            zip_fread(file.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("libzip cannot read an entry");
        entries.push_back({st.name, st.comp_method, data});
    }
    return entries;
}

// Gives the member names in archive order, so a whole member list can be compared in one check.
inline std::vector<std::string> ZipNames(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> names;
    for (const ZipEntry& e : entries)
        names.push_back(e.name);
    return names;
}

}  // namespace tolvrek::testing
