/*
 * Writes a classic ZIP archive straight to a file descriptor. Add stores or deflates each entry,
 * writes its local header and data at end_ with positioned writes, and keeps a record of the
 * entry. Close then appends the central directory and end record built from those records,
 * truncates the file there and closes it. end_ is the only write position, so entries lie back to
 * back in call order. Every entry gets the same DOS time and date, taken once at construction, and
 * every multi-byte field is little-endian.
 */
#include "platform/sys/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// Record signatures; written through Put32 they appear on disk as 'PK' followed by two more bytes.
constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014B50;
constexpr std::uint32_t kEndRecordSig = 0x06054B50;
constexpr std::uint16_t kVersionNeeded = 20;      // 2.0: deflate
constexpr std::uint16_t kVersionMadeBy = 0x031E;  // Unix, 3.0: the attributes are mode bits
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
// Unix mode 0100644 (regular file, rw-r--r--) goes in the high 16 bits of the external attributes,
// which readers honour because the made-by host is Unix.
constexpr std::uint32_t kRegularFileMode = 0100644u << 16;
// Largest value a 32-bit size or offset field holds; the archive must end at or below it.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// Appends the low 16 bits, least significant byte first: 0x0800 becomes the bytes 0x00, 0x08.
void Put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so the whole 32-bit value comes out little-endian.
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string Deflate(std::string_view data) {
    z_stream stream{};
    // Raw deflate (negative window bits): the archive carries its own CRC and sizes.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw EInvalidOperation(u"Cannot start deflate compression");
    // deflateBound gives room for the whole output, so a single Z_FINISH call can finish the
    // stream; the buffer is cut to total_out afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    // zlib's state is released before either throw, so a failed compression leaks nothing.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw EInvalidOperation(u"Deflate compression failed");
    out.resize(produced);
    return out;
}

// Truncating means a reused file name never keeps bytes of an older, longer archive; mode 0666 is
// reduced by the process umask.
int OpenForWriting(StringView file_name) {
    const int fd = open(OsPath(file_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(file_name, errno);
    return fd;
}

}  // namespace

TZipWriter::TZipWriter(StringView file_name) : TZipWriter(OpenForWriting(file_name)) {}

// Takes ownership of fd. Writes go through pwrite at explicit offsets starting from 0, so the
// descriptor's current position does not matter.
TZipWriter::TZipWriter(int fd) : fd_(fd) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // DOS dates cover 1980 to 2107; a clock outside that still gives a valid stamp.
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    // A DOS date packs years since 1980 in bits 9 to 15, the month 1 to 12 in bits 5 to 8 and the
    // day in bits 0 to 4.
    dos_date_ = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                           local.tm_mday);
    // A DOS time keeps seconds halved: 13:45:30 gives (13<<11)|(45<<5)|15 = 28079.
    dos_time_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                           (local.tm_sec / 2));
}

TZipWriter::~TZipWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops until every byte is written, since pwrite may write fewer bytes than asked; EINTR is
// retried and any other error raises EInOutError. An empty string writes nothing.
void TZipWriter::WriteAt(const std::string& bytes, std::uint64_t offset) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = pwrite(fd_, p, left, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void TZipWriter::Add(std::string_view data, StringView entry_name, TZipCompression compression) {
    if (closed()) throw EInvalidOperation(u"The ZIP archive is closed");
    // The entry count fields of the end record are 16 bits wide.
    if (entries_.size() >= 0xFFFF) throw EInvalidOperation(u"Too many entries for a ZIP archive");
    Entry entry;
    entry.name = Utf16ToUtf8(entry_name);
    // The name length field is 16 bits and the size fields 32 bits; this is checked before any
    // compression work.
    if (entry.name.size() > 0xFFFF || data.size() > kMaxOffset)
        throw EInvalidOperation(u"ZIP entry too large");
    const std::string packed =
        compression == TZipCompression::Deflate ? Deflate(data) : std::string(data);
    entry.method = compression == TZipCompression::Deflate ? 8 : 0;
    // The CRC covers the uncompressed data, whichever method is used.
    entry.crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                                 reinterpret_cast<const Bytef*>(data.data()),
                                                 static_cast<uInt>(data.size())));
    entry.size = static_cast<std::uint32_t>(data.size());
    entry.compressed_size = static_cast<std::uint32_t>(packed.size());
    // end_ never exceeds kMaxOffset, because the size check below runs before each write.
    entry.offset = static_cast<std::uint32_t>(end_);

    std::string header;
    Put32(header, kLocalHeaderSig);
    Put16(header, kVersionNeeded);
    Put16(header, kUtf8NamesFlag);
    Put16(header, entry.method);
    Put16(header, dos_time_);
    Put16(header, dos_date_);
    Put32(header, entry.crc);
    Put32(header, entry.compressed_size);
    Put32(header, entry.size);
    Put16(header, static_cast<std::uint32_t>(entry.name.size()));
    Put16(header, 0);  // no extra field
    header += entry.name;
    // The local header is 30 fixed bytes plus the name, so a 5-byte name makes 35. The check
    // throws before anything is written, leaving end_ and entries_ unchanged.
    if (end_ + header.size() + packed.size() > kMaxOffset)
        throw EInvalidOperation(u"ZIP archive too large");
    WriteAt(header, end_);
    WriteAt(packed, end_ + header.size());
    // end_ advances only after both writes succeed; when a write throws it stays put, so the next
    // Add writes over the partial entry.
    end_ += header.size() + packed.size();
    entries_.push_back(std::move(entry));
}

void TZipWriter::Close() {
    if (closed()) return;
    std::string directory;
    // One 46-byte central record plus name per entry, in the order the entries were added, each
    // pointing back at its local header through entry.offset.
    for (const Entry& entry : entries_) {
        Put32(directory, kCentralHeaderSig);
        Put16(directory, kVersionMadeBy);
        Put16(directory, kVersionNeeded);
        Put16(directory, kUtf8NamesFlag);
        Put16(directory, entry.method);
        Put16(directory, dos_time_);
        Put16(directory, dos_date_);
        Put32(directory, entry.crc);
        Put32(directory, entry.compressed_size);
        Put32(directory, entry.size);
        Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        Put16(directory, 0);  // extra field
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, kRegularFileMode);
        Put32(directory, entry.offset);
        directory += entry.name;
    }
    if (end_ + directory.size() > kMaxOffset) throw EInvalidOperation(u"ZIP archive too large");
    // The 22-byte end record gives the entry count twice (this disk and in total), the directory's
    // size and its start, which is end_.
    std::string record;
    Put32(record, kEndRecordSig);
    Put16(record, 0);  // this disk
    Put16(record, 0);  // disk with the directory
    Put16(record, static_cast<std::uint32_t>(entries_.size()));
    Put16(record, static_cast<std::uint32_t>(entries_.size()));
    Put32(record, static_cast<std::uint32_t>(directory.size()));
    Put32(record, static_cast<std::uint32_t>(end_));
    Put16(record, 0);  // comment
    // Close never moves end_, so a repeated call after a failure writes the same bytes at the same
    // place.
    WriteAt(directory + record, end_);
    // A retry after a failed close must not leave stale bytes behind the record.
    if (ftruncate(fd_, static_cast<off_t>(end_ + directory.size() + record.size())) != 0)
        throw EInOutError(errno);
    // fd_ is cleared before close, so even when close reports an error the archive counts as
    // closed, and neither Close nor the destructor closes this descriptor again.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EInOutError(errno);
}

}  // namespace tolvrek
