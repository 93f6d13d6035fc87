// File system rules shared by the whole library: extensions, temporary names, long
// and reserved paths, folder deletion, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sys/text.h"

namespace tolvrek {

// Extension without its dot, letters A-Z lower-cased; the extension starts at the
// last "." after the last "\" and ":". Empty when there is none.
String LowerExt(StringView file_name);
// Text after the last "\" or "/".
String FileNameOf(StringView path);
// Cuts the extension (dot included) and, unless keep_folder, the folder part.
String NameWithoutExt(StringView file_name, bool keep_folder);

// The system's temporary folder with a trailing delimiter ($TMPDIR, else /tmp).
String TempFolderPath();
// The process-wide text placed between the temporary folder and the random number.
String TempNameInfix();
void SetTempNameInfix(StringView infix);

String UniqueTempName(StringView extension);
String RandomTempPath();
String MakeUniqueName(StringView pattern);
String LongPathName(StringView path);
String EscapeReservedNames(StringView path);

// Size of the first entry matching the name (wildcards allowed); -1 when none.
std::int64_t FileSize64(StringView file_name);

// Deletes the files of a folder (and its subfolders when recursive), then the
// folder itself when asked. Symbolic links are removed as links, never entered.
bool DeleteFolder(StringView folder, bool remove_itself, bool recursive);

// Creates every missing folder of path; true when the folder exists afterwards.
bool ForceDirectories(StringView folder);

// A read-only stream that owns one descriptor opened without updating the file's
// last-access time where the system allows it.
class TNoAtimeFileStream {
  public:
    explicit TNoAtimeFileStream(int fd) : fd_(fd) {}
    ~TNoAtimeFileStream();
    TNoAtimeFileStream(TNoAtimeFileStream&& other) noexcept;
    TNoAtimeFileStream& operator=(TNoAtimeFileStream&&) = delete;
    TNoAtimeFileStream(const TNoAtimeFileStream&) = delete;
    TNoAtimeFileStream& operator=(const TNoAtimeFileStream&) = delete;

    std::int64_t Size() const;
    // Reads up to count bytes; returns how many were read (0 at the end).
    std::size_t Read(void* buffer, std::size_t count);
    int handle() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

// Opens an existing file for reading without touching its last-access time
// (O_NOATIME, then a plain read-only open). Raises EFOpenError when both fail.
TNoAtimeFileStream OpenNoAtime(StringView file_name);

// The first min(size, limit) bytes (limit -1: all); empty for an empty name or a
// missing file.
Bytes ReadFileBytes(StringView file_name, std::int64_t limit = -1);
// The whole of a regular file, read without touching its last-access time where the
// system allows it; what data held before is replaced. False, with data empty and errno
// saying why, when the file cannot be opened or read, is not a regular file (a device
// or pipe might never end; EINVAL), or holds more than max_size bytes (EFBIG). Never
// raises.
bool ReadWholeFile(StringView file_name, Bytes& data, std::uint64_t max_size = UINT64_MAX);
bool ReadWholeFile(StringView file_name, std::string& data, std::uint64_t max_size = UINT64_MAX);
// Creates or truncates the file and writes every byte. Raises on failure.
void WriteFileBytes(const Bytes& data, StringView file_name);
// Writes text in the ANSI code page (or UTF-8 with its byte-order mark), creating
// missing folders first.
void WriteTextFile(StringView text, StringView file_name, bool utf8);

bool IsImageExtension(StringView extension);

// Absolute form of a path (relative to the current folder), without touching disk.
String ExpandFileName(StringView path);

}  // namespace tolvrek
