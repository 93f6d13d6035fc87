// A small ZIP archive writer over zlib, standing in for the run-time library's archive
// writer. Entries are stored or deflated, names are UTF-8 (flag bit 11), and the
// archive stays within the classic format (no ZIP64: below 4 GiB and 65,535 entries).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

enum class TZipCompression { Stored, Deflate };

class TZipWriter {
  public:
    // Creates or truncates the archive file. Raises EFCreateError.
    explicit TZipWriter(StringView file_name);
    // Writes into a file already open for writing, which it takes over (and closes).
    explicit TZipWriter(int fd);
    // Closes the file. An archive that was never closed with Close() has no central
    // directory, which readers (and IsCompleteZip) see as incomplete.
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Appends one entry holding data. Raises EInOutError when writing fails and
    // EInvalidOperation after Close() or beyond the format's limits.
    void Add(std::string_view data, StringView entry_name, TZipCompression compression);

    // Writes the central directory and the end record, then closes the file. After a
    // failure it may be called again: the directory is written at the same place.
    // Once it has succeeded, further calls do nothing.
    void Close();
    bool closed() const noexcept { return fd_ < 0; }

  private:
    struct Entry {
        std::string name;  // UTF-8
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed_size = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    void WriteAt(const std::string& bytes, std::uint64_t offset);

    int fd_ = -1;
    std::uint64_t end_ = 0;  // where the next entry (or the directory) starts
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace tolvrek
