/*
 * Produces what a --convert-all run records and shows: SHA-256 digests, one flat JSON object per
 * message for the manifest, the manifest file itself, the progress line and the closing summary.
 * ManifestLine builds each line from a TMessageRecord, and TManifest::Write appends it with a
 * single write. On resume, TManifest::ReadDone reads the file back through ParseManifestLine and,
 * for a message left at "committing", compares the output file's size and FileSha256 against the
 * recorded values. TProgress and TRunSummary keep their own counters and only write text.
 */
#include "client/convert_all_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <ostream>

namespace tolvrek {
namespace {

using Clock = std::chrono::steady_clock;

// ---- SHA-256 (FIPS 180-4) --------------------------------------------------------------

class TSha256 {
  public:
    // Copies bytes into the 64-byte block and compresses each block as it fills; length_ counts
    // every byte so HexDigest can append the total. Example: 100 bytes fill one block, which is
    // compressed, and leave 36 in block_ with used_ = 36.
    void Update(const unsigned char* data, size_t size) {
        length_ += size;
        while (size > 0) {
            const size_t take = std::min(size, 64 - used_);
            std::memcpy(block_.data() + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == 64) {
                Compress();
                used_ = 0;
            }
        }
    }
    // Pads the state in place and reads the result, so the object is finished after it; the bit
    // count is taken first, before the padding's own Update calls raise length_.
    std::string HexDigest() {
        const std::uint64_t bits = length_ * 8;
        const unsigned char one = 0x80, zero = 0;
        Update(&one, 1);
        // Zeros go in until 56 bytes of the block are used, leaving 8 for the length; when the
        // 0x80 lands past byte 56, the zeros wrap into a new block. Example: a 55-byte input needs
        // one block, a 56-byte input two.
        while (used_ != 56)
            Update(&zero, 1);
        // The length in bits goes in big-endian, most significant byte first, which brings used_
        // to 64 and triggers the last Compress.
        unsigned char tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        Update(tail, 8);
        std::string hex;
        char digits[9];
        // Each of the eight state words gives 8 hex digits, 64 in all.
        for (std::uint32_t word : state_) {
            std::snprintf(digits, sizeof digits, "%08x", word);
            hex += digits;
        }
        return hex;
    }

  private:
    // Rotates right by n; every call here passes n between 2 and 25, so neither shift reaches 32.
    static std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress() {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        // The block's 16 words are read big-endian, then extended to 64 words, each built from
        // four earlier ones.
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | block_[4 * i + 1] << 16 |
                   block_[4 * i + 2] << 8 | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // v holds the eight working words; each round shifts them down one place, putting t1 + t2
        // first and the old fourth word plus t1 fifth.
        std::array<std::uint32_t, 8> v = state_;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const std::uint32_t t2 = s0 + maj;
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        // The block's result is added word by word onto the running state, wrapping at 32 bits.
        for (int i = 0; i < 8; ++i)
            state_[i] += v[i];
    }

    std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The block being filled; used_ is how many of its bytes hold data (0 to 63 between calls) and
    // length_ is the byte total so far.
    std::array<unsigned char, 64> block_{};
    size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// ---- JSON of the manifest's flat objects --------------------------------------------------

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Reads one string or unsigned number at line[at]; false when neither stands there.
bool ReadJsonValue(const std::string& line, size_t& at, std::string& value) {
    // Reads a quoted string with its escapes, or else a run of decimal digits, leaving at just
    // past what was read; signs, decimals, true, false and null are not read, so a line holding
    // them fails to parse.
    value.clear();
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size(); ++at) {
            char c = line[at];
            if (c == '"') {
                ++at;
                return true;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at >= line.size()) return false;
            c = line[at];
            if (c == 'u') {
                unsigned code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const char h = at + i < line.size() ? line[at + i] : 'x';
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) return false;
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                at += 4;
                if (code < 0x80) {
                    value += static_cast<char>(code);
                } else if (code < 0x800) {
                    value += static_cast<char>(0xC0 | (code >> 6));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    value += static_cast<char>(0xE0 | (code >> 12));
                    value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                }
            } else {
                // \n, \t and \r become their control characters; any other escaped character, such
                // as \" or \\, stands for itself.
                value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
        }
        // A string with no closing quote fails.
        return false;
    }
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        value += line[at++];
    return !value.empty();
}

// A count of the manifest; 0 for anything else (a text where a count belongs).
std::uint64_t Number(const std::string& text) {
    std::uint64_t value = 0;
    // Up to 19 digits always fit in 64 bits (9999999999999999999 is below 2^64), so longer text
    // gives 0 and cannot overflow.
    if (text.size() > 19) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    TSha256 hash;
    hash.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hash.HexDigest();
}

std::string FileSha256(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link at path fail to open, so it hashes as empty, the same as a
    // missing file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    TSha256 hash;
    unsigned char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        hash.Update(buffer, static_cast<size_t>(n));
    ::close(fd);
    // A read error leaves n negative and gives an empty result, not the hash of part of the file.
    return n < 0 ? std::string() : hash.HexDigest();
}

// Writes the fields in a fixed order, each text JSON-escaped; the result carries no newline.
std::string ManifestLine(const TMessageRecord& r) {
    std::string line = "{";
    auto field = [&](const char* name, std::string_view value) {
        if (line.size() > 1) line += ',';
        AppendJsonString(line, name);
        line += ':';
        AppendJsonString(line, value);
    };
    // number adds its comma without checking, so it relies on a text field coming first; "source"
    // always does.
    auto number = [&](const char* name, std::uint64_t value) {
        line += ',';
        AppendJsonString(line, name);
        line += ':' + std::to_string(value);
    };
    field("source", r.source);
    field("folder", r.folder);
    number("index", r.index);
    number("position", r.position);
    field("message_id", r.message_id);
    field("date", r.date);
    field("from", r.from);
    field("subject", r.subject);
    field("output", r.output);
    number("bytes", r.bytes);
    field("sha256", r.sha256);
    field("status", r.status);
    field("error", r.error);
    return line + "}";
}

bool ParseManifestLine(const std::string& line, TMessageRecord& r) {
    // Parsing starts after the first '{' and needs a '}' somewhere in the line; a line cut off by
    // a kill usually lacks one and is rejected.
    size_t at = line.find('{');
    if (at == std::string::npos || line.find_last_of('}') == std::string::npos) return false;
    ++at;
    std::string name, value;
    const std::map<std::string, std::string*> texts = {
        {"source", &r.source},   {"folder", &r.folder},   {"message_id", &r.message_id},
        {"date", &r.date},       {"from", &r.from},       {"subject", &r.subject},
        {"output", &r.output},   {"sha256", &r.sha256},   {"status", &r.status},
        {"error", &r.error}};
    // Commas and spaces between pairs are skipped; each pair is a quoted name, a colon and a
    // value, and any break in that pattern rejects the line.
    while (at < line.size() && line[at] != '}') {
        if (line[at] == ',' || line[at] == ' ') {
            ++at;
            continue;
        }
        if (!ReadJsonValue(line, at, name) || at >= line.size() || line[at++] != ':' ||
            !ReadJsonValue(line, at, value))
            return false;
        // Text fields are set through the map and counts through Number, so a count given as
        // non-digit text becomes 0; unknown names are ignored.
        if (auto it = texts.find(name); it != texts.end())
            *it->second = value;
        else if (name == "index")
            r.index = Number(value);
        else if (name == "position")
            r.position = Number(value);
        else if (name == "bytes")
            r.bytes = Number(value);
    }
    // The line counts only when parsing stopped on its closing '}' and it named a status; the
    // record is not cleared first, so callers pass a fresh one.
    return at < line.size() && !r.status.empty();
}

TManifest::~TManifest() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TManifest::Open(const std::string& path) {
    // O_APPEND puts each write at the current end of the file; the 0666 mode is narrowed by the
    // process umask when the file is created.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return std::strerror(errno);
    // A line cut off by a kill ends here, so the next one starts on its own line.
    struct stat info {};
    char last = '\n';
    // fd_ is write-only, so the last byte is read through a second descriptor; an empty file or a
    // failed read counts as ending in a newline. Example: a file ending in a cut line gets a
    // newline before the next record.
    if (::fstat(fd_, &info) == 0 && info.st_size > 0) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) != 1) last = '\n';
            ::close(reader);
        }
    }
    if (last != '\n' && ::write(fd_, "\n", 1) != 1) return std::strerror(errno);
    return {};
}

void TManifest::Write(const TMessageRecord& record) {
    // Without a successful Open nothing is written; a failed or short write is not reported.
    if (fd_ < 0) return;
    const std::string line = ManifestLine(record) + "\n";
    // One write of a whole line: appends by several runs do not interleave within a line.
    [[maybe_unused]] const ssize_t written = ::write(fd_, line.data(), line.size());
}

std::map<std::pair<std::string, std::uint64_t>, TMessageRecord> TManifest::ReadDone(
    const std::string& path) {
    std::map<std::pair<std::string, std::uint64_t>, TMessageRecord> done;
    std::ifstream in(path, std::ios::binary);
    std::map<std::pair<std::string, std::uint64_t>, TMessageRecord> committing;
    // Later lines replace earlier ones for the same (source, index) key; lines that fail to parse
    // and any other status are skipped.
    for (std::string line; std::getline(in, line);) {
        TMessageRecord record;
        if (!ParseManifestLine(line, record)) continue;
        const auto key = std::make_pair(record.source, record.index);
        if (record.status == "converted")
            done[key] = record;
        else if (record.status == "committing")
            committing[key] = record;
    }
    // A committing line counts only if no converted line exists for its key and its output is a
    // regular file (lstat, so a link does not count) with exactly the recorded size and SHA-256;
    // it is then returned as converted. A missing file fails lstat and is not counted.
    for (auto& [key, record] : committing) {
        if (done.count(key)) continue;
        struct stat info {};
        if (::lstat(record.output.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) == record.bytes &&
            FileSha256(record.output) == record.sha256) {
            record.status = "converted";
            done[key] = record;
        }
    }
    return done;
}

std::string FormatDuration(double seconds) {
    // Rounds to whole seconds, showing hours only from one hour up. Example: 65.4 gives "1:05" and
    // 3725 gives "1:02:05".
    const long total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

// Drawing is enabled only when the stream is std::cerr itself and standard error is a terminal, so
// redirected output gets no control codes; last_ starts at the start time, so the first 100 ms
// show nothing.
TProgress::TProgress(std::ostream& err)
    : err_(err), enabled_(&err == &std::cerr && ::isatty(STDERR_FILENO)),
      started_(Clock::now()), last_(started_) {}

TProgress::~TProgress() {
    // Returns to the start of the line and erases it, so later output does not run into the
    // progress text.
    if (shown_) err_ << "\r\x1b[K" << std::flush;
}

void TProgress::Show(std::uint64_t finished, std::uint64_t total_known, bool total_final) {
    const auto now = Clock::now();
    // Redraws at most every 100 ms; skipped calls leave last_ unchanged.
    if (!enabled_ || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0 ? finished / elapsed : 0;
    // The time left is the remaining count over the average rate so far, shown only once the total
    // is final. Example: 50 done in 10 s is 5.0/s; with 200 in all, 150 / 5 = 30 s, shown as
    // "0:30".
    const std::string left =
        total_final && rate > 0 ? FormatDuration((total_known - finished) / rate) : "?";
    char line[160];
    // A "+" after the total marks a total that may still grow; the leading \r and the trailing
    // erase code redraw the same line in place.
    std::snprintf(line, sizeof line, "\r%llu/%llu%s messages, %.1f/s, %s left\x1b[K",
                  static_cast<unsigned long long>(finished),
                  static_cast<unsigned long long>(total_known), total_final ? "" : "+", rate,
                  left.c_str());
    err_ << line << std::flush;
    shown_ = true;
}

void TRunSummary::Failed(const std::string& label, const std::string& reason) {
    failures_.emplace_back(label, reason);
}

void TRunSummary::Print(std::ostream& out, const std::string& dest, double seconds,
                        unsigned workers) const {
    const std::uint64_t total = this->total();
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.1f s", seconds);
    // Messages skipped as done by an earlier run count as converted in the first line, and total
    // adds the failures. Example: 8 converted, 2 skipped and 1 failed print "Converted 10 of 11
    // messages".
    out << "Converted " << converted_ + skipped_ << " of " << total
        << (total == 1 ? " message" : " messages") << " into " << dest << " in " << timing << " ("
        << workers << (workers == 1 ? " worker" : " workers") << ")." << std::endl;
    if (skipped_ > 0)
        out << skipped_ << (skipped_ == 1 ? " message was" : " messages were")
            << " already converted by an earlier run." << std::endl;
    if (!cancelled_.empty())
        out << "The run was cancelled: " << cancelled_
            << ". The messages finished before are kept; the rest were not converted." << std::endl;
    for (const std::string& note : notes_)
        out << note << std::endl;
    // The failure list comes last, one indented line per message.
    if (failures_.empty()) return;
    out << failures_.size() << (failures_.size() == 1 ? " message" : " messages")
        << " failed:" << std::endl;
    for (const auto& [label, reason] : failures_)
        out << "  " << label << ": " << reason << std::endl;
}

}  // namespace tolvrek
