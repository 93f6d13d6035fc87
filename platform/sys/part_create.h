// Creating a part file ("NAME.part", written first and renamed onto NAME when
// complete) so that nothing already lying at that name is written through: the file
// is made exclusively and no link is followed. Header-only, since the converter
// component (which links none of the program's libraries) writes part files too.
#pragma once

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvrek {

namespace part_create_detail {

inline int CreateExclusive(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

inline std::string RandomHex() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        static std::uint64_t fallback = 0x9E3779B97F4A7C15ULL;
        fallback = fallback * 6364136223846793005ULL + static_cast<std::uint64_t>(getpid());
        value = fallback;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace part_create_detail

// Creates the part file of final_path and returns its descriptor (write only,
// close-on-exec), with part_path set to its name; -1 with errno set when none can be
// made. The name is final_path + ".part"; whatever already lies there (a stale part
// file, a symbolic or hard link planted there) is removed as a name, never opened, so
// its target stays untouched. Where that name would be too long for the folder, or
// keeps being taken, the part file gets a short unique name ending in ".part" in the
// same folder.
inline int CreatePartFileAt(const std::string& final_path, std::string& part_path) {
    using namespace part_create_detail;
    part_path.clear();
    if (final_path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const size_t slash = final_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;

    if (base.size() + 5 <= static_cast<size_t>(name_max)) {
        const std::string part = final_path + ".part";
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = CreateExclusive(part);
            if (fd >= 0) {
                part_path = part;
                return fd;
            }
            if (errno != EEXIST) return -1;
            // Something is there already: take its name away, never its content.
            struct stat st {};
            if (::lstat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
            if (::unlink(part.c_str()) != 0 && errno != ENOENT) break;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string part = folder + "~" + RandomHex() + ".part";
        const int fd = CreateExclusive(part);
        if (fd >= 0) {
            part_path = part;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace tolvrek
