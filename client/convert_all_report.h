// What --convert-all tells: the progress line, the summary, and the manifest (one JSON
// line per message, written as the message finishes, read back by --resume).
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace tolvrek {

// One message's outcome as the manifest records it.
struct TMessageRecord {
    std::string source;
    std::string folder;
    std::uint64_t index = 0;     // in the whole source
    std::uint64_t position = 0;  // in its folder
    std::string message_id, date, from, subject;
    std::string output;  // the committed file
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string status;  // "converted", "committing", or the failure ("failed", "crashed", ...)
    std::string error;
};

// The manifest file, appended to line by line; each line reaches the file before the
// next message is reported, so a killed run loses no finished line.
class TManifest {
  public:
    ~TManifest();
    // Opens (creating) the file for appending; the reason when it cannot.
    std::string Open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    void Write(const TMessageRecord& record);

    // The outputs recorded as done in a manifest file, by source and index. A name
    // recorded as being committed counts when the file there is exactly the one
    // recorded (size and SHA-256): the run was killed between the two lines.
    static std::map<std::pair<std::string, std::uint64_t>, TMessageRecord> ReadDone(
        const std::string& path);

  private:
    int fd_ = -1;
};

std::string ManifestLine(const TMessageRecord& record);
bool ParseManifestLine(const std::string& line, TMessageRecord& record);

// SHA-256 of a file as 64 hex digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);
std::string Sha256Hex(std::string_view bytes);

// The terminal's progress line: count, rate and time left.
class TProgress {
  public:
    explicit TProgress(std::ostream& err);
    ~TProgress();
    void Show(std::uint64_t finished, std::uint64_t total_known, bool total_final);

  private:
    std::ostream& err_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_, last_;
};

// The failures and counts of a run, printed at its end.
class TRunSummary {
  public:
    void Converted() { ++converted_; }
    void Skipped() { ++skipped_; }
    void Failed(const std::string& label, const std::string& reason);
    void Cancelled(const std::string& why) { cancelled_ = why; }
    void SetNotes(std::vector<std::string> notes) { notes_ = std::move(notes); }
    bool all_good() const { return failures_.empty() && cancelled_.empty(); }
    std::uint64_t total() const { return converted_ + skipped_ + failures_.size(); }
    void Print(std::ostream& out, const std::string& dest, double seconds, unsigned workers) const;

  private:
    std::uint64_t converted_ = 0, skipped_ = 0;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::string> notes_;
    std::string cancelled_;
};

std::string FormatDuration(double seconds);

}  // namespace tolvrek
