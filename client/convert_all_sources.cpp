/*
 * Turns a --convert-all source into a stream of mail items. OpenMailSource chooses by what is on
 * disk: a folder (plain or Maildir) gives a sorted file list, a file IsOutlookStoreHead accepts
 * gives an Outlook source, a .eml, .msg or .emlx file a one-item list, and any other file is read
 * as mbox. Each Next fills a TMailItem with a 0-based index, a 1-based position, a label and the
 * message as bytes, a file path or a store item, or else an error. ReadMailHeaders and HeadersOf
 * pick out subject, sender, identifier and date for names and the manifest.
 */
#include "client/convert_all_sources.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/convert_all_output.h"
#include "platform/sys/text.h"
#include "util/file_util.h"
#include "util/outlook_store.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;

// Lowers ASCII letters only; every other byte, UTF-8 included, is unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The prefix must already be lower case, since only the text is lowered.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty string.
std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// ">From " (any number of quotes) loses one quote, as mboxrd writes it.
void AppendBodyLine(std::string& message, std::string_view line) {
    size_t quotes = 0;
    while (quotes < line.size() && line[quotes] == '>')
        ++quotes;
    // Example: ">>From x" becomes ">From x", while ">Fromage" is kept, since "From " must follow
    // the quotes.
    if (quotes > 0 && line.substr(quotes, 5) == "From ") line.remove_prefix(1);
    message.append(line);
}

// The blank line that separates messages belongs to neither.
void DropSeparatorBlank(std::string& message) {
    // Only the last line break goes: a message ending "\r\n\r\n" keeps the "\r\n" that ends its
    // last line.
    if (message.ends_with("\r\n\r\n"))
        message.resize(message.size() - 2);
    else if (message.ends_with("\n\n"))
        message.pop_back();
}

// The Content-Length of a header block, or -1 when it has none (or a bad one).
long long ContentLength(std::string_view head) {
    // Scans line by line, and the first Content-Length line, matched in any case, decides. After
    // trimming (which also drops a CR), at most 12 digits are allowed, so stoll cannot overflow;
    // any other character, a sign included, gives -1.
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        start = end + 1;
        if (!StartsWithNoCase(line, "content-length:")) continue;
        const std::string value = Trim(line.substr(15));
        if (value.empty() || value.size() > 12 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return std::stoll(value);
    }
    return -1;
}

std::string DecodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    // Characters outside the alphabet, '=' padding and line breaks included, are skipped; each 6
    // bits join the buffer and each full 8 are emitted. Example: "QQ==" gives Q = 16 twice, 12
    // bits, one byte 65 ('A'), and the 4 left-over bits are dropped.
    int bits = 0, buffer = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string DecodeQ(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(c | 0x20);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // '_' is a space and "=XX" a byte from two hex digits of either case; an '=' without two
        // hex digits after it is kept as written. Example: "caf=E9" gives the bytes c, a, f, 0xE9.
        if (text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 &&
                   hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each byte is taken as the code point of the same value, so bytes 0x80 to 0xFF become two UTF-8
// bytes: 0xE9 gives 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// RFC 2047 encoded words in UTF-8, ASCII or Latin-1 decoded; others kept as written.
std::string DecodeWords(std::string_view text) {
    std::string out;
    size_t i = 0;
    bool last_was_word = false;
    while (i < text.size()) {
        const size_t start = text.find("=?", i);
        if (start == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const size_t q1 = text.find('?', start + 2);
        const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
        const size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
        // A word must read "=?charset?X?text?=" with a one-letter encoding between the second and
        // third '?'; anything else ends decoding and the rest is copied as written. Example:
        // "=?utf-8?Q?a_b?=" gives "a b".
        if (end == std::string_view::npos || q2 != q1 + 2) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view between = text.substr(i, start - i);
        // White space between two encoded words is not part of the text.
        if (!(last_was_word && between.find_first_not_of(" \t\r\n") == std::string_view::npos))
            out.append(between);
        // Charset names compare lower-cased, so "UTF-8" matches "utf-8"; any encoding letter other
        // than B, in either case, is decoded as Q.
        const std::string charset = Lower(text.substr(start + 2, q1 - start - 2));
        const char encoding = static_cast<char>(text[q1 + 1] | 0x20);
        const std::string_view payload = text.substr(q2 + 1, end - q2 - 1);
        const std::string raw = encoding == 'b' ? DecodeBase64(payload) : DecodeQ(payload);
        if (charset.starts_with("utf-8") || charset == "us-ascii")
            out += raw;
        else if (charset.starts_with("iso-8859-1") || charset == "windows-1252" ||
                 charset == "latin1")
            out += Latin1ToUtf8(raw);
        else
            out.append(text.substr(start, end + 2 - start));
        // A word in an unlisted charset, kept as written, still counts as a word for the
        // white-space rule.
        last_was_word = true;
        i = end + 2;
    }
    return out;
}

// Matches the first three letters in any case and returns 0 for January through 11; "September"
// and "Sep" both give 8.
int MonthNumber(std::string_view name) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (Lower(name.substr(0, 3)) == kMonths[i]) return i;
    return -1;
}

// "Mon, 1 Jan 2024 10:00:00 +0200" -> "2024-01-01T08:00:00Z"; empty when unreadable.
std::string IsoDateUtc(std::string_view text) {
    std::string value = Trim(text);
    // A leading weekday up to the comma is dropped; the rest is read as day, month name, year,
    // time and zone.
    if (const size_t comma = value.find(','); comma != std::string::npos)
        value.erase(0, comma + 1);
    char month[16] = {};
    char zone[16] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const int got = std::sscanf(value.c_str(), " %d %15s %d %d:%d:%d %15s", &day, month, &year,
                                &hour, &minute, &second, zone);
    if (got < 5) {
        second = 0;
        if (std::sscanf(value.c_str(), " %d %15s %d %d:%d %15s", &day, month, &year, &hour,
                        &minute, zone) < 5)
            return {};
    }
    const int month_index = MonthNumber(month);
    if (month_index < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || year < 0 || year > 9999)
        return {};
    // Two-digit years below 50 become 20xx and other years below 1000 become 19xx: "24" gives
    // 2024, "99" gives 1999.
    if (year < 50)
        year += 2000;
    else if (year < 1000)
        year += 1900;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month_index;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm takes the fields as UTC, and a "+hhmm" or "-hhmm" zone is then subtracted or added.
    // Example: "+0200" is 7200 s, so 10:00 becomes 08:00; a named zone such as "GMT" leaves the
    // time as read.
    time_t seconds = ::timegm(&parts);
    const std::string_view z = zone;
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') &&
        std::all_of(z.begin() + 1, z.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int offset = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[3] - '0') * 10 + (z[4] - '0')) * 60;
        seconds += z[0] == '+' ? -offset : offset;
    }
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

bool IsMessageFile(const fs::path& path) {
    // The extension is compared in any case, so ".EML" counts.
    const std::string extension = Lower(path.extension().string());
    return extension == ".eml" || extension == ".msg" || extension == ".emlx";
}

// Files given one by one, in name order, each a folder's next message. A Maildir's
// messages (cur/ and new/) count as one folder.
class TFileListSource final : public IMailSource {
  public:
    explicit TFileListSource(std::vector<fs::path> files) : files_(std::move(files)) {}
    // Index counts from 0 and position from 1 over the list, so one folder's files get positions
    // 1, 2, 3 and so on.
    bool Next(TMailItem& item) override {
        if (next_ >= files_.size()) return false;
        const fs::path& file = files_[next_];
        item = TMailItem{};
        item.index = next_;
        item.position = ++next_;
        item.label = file.string();
        // .emlx files are read now, with TMboxReader::kMaxMessageSize passed as the limit, and
        // unwrapped into bytes; other files are passed by path for the converter to read.
        if (Lower(file.extension().string()) == ".emlx") {
            std::string bytes;
            if (!ReadWholeFile(FromOsPath(file.string()), bytes, TMboxReader::kMaxMessageSize))
                item.error = "Cannot read the file";
            else if (!ReadEmlx(bytes, item.bytes))
                item.error = "Not an Apple Mail .emlx file (no byte count on its first line)";
        } else {
            item.file = file.string();
        }
        return true;
    }

  private:
    std::vector<fs::path> files_;
    size_t next_ = 0;
};

class TMboxSource final : public IMailSource {
  public:
    explicit TMboxSource(const std::string& path)
        : path_(path), in_(path, std::ios::binary), reader_(in_) {}
    bool ok() const { return static_cast<bool>(in_); }
    // A message over the size limit still becomes an item, counted so later indices stay in order,
    // with no bytes and an error. The read error is recorded only when the stream is bad at the
    // end, so a plain end of file just ends the source.
    bool Next(TMailItem& item) override {
        item = TMailItem{};
        if (!reader_.Next(item.bytes)) {
            if (in_.bad()) error_ = "Cannot read the mbox file " + path_;
            return false;
        }
        item.index = count_;
        item.position = ++count_;
        item.label = path_ + " message " + std::to_string(count_);
        if (reader_.last_too_large()) {
            item.bytes.clear();
            item.error = "The message is too large";
        }
        return true;
    }
    std::string error() const override { return error_; }

  private:
    std::string path_;
    std::ifstream in_;
    TMboxReader reader_;
    std::uint64_t count_ = 0;
    std::string error_;
};

// The items of an Outlook data file, folder by folder; each is converted in place from
// the store by its identifier.
class TOutlookSource final : public IMailSource {
  public:
    // walker_ is built from *store_, so store_ must stay declared before it: members are built in
    // declaration order.
    TOutlookSource(std::string path, std::unique_ptr<TOutlookStore> store)
        : path_(std::move(path)), store_(std::move(store)), walker_(*store_) {}

    // index counts every entry the walker yields, failed ones too; folder names become file-safe
    // names joined with '/', and a name that gives nothing usable becomes "folder".
    bool Next(TMailItem& item) override {
        TOutlookEntry entry;
        if (!walker_.Next(entry)) return false;
        item = TMailItem{};
        item.index = count_++;
        item.position = entry.position;
        for (const std::string& name : entry.folder) {
            std::string safe = ReadableFileName(name);
            if (safe.empty()) safe = "folder";
            item.folder += (item.folder.empty() ? "" : "/") + safe;
        }
        item.label = path_ + ": " + (item.folder.empty() ? "(top)" : item.folder) +
                     (entry.position ? " item " + std::to_string(entry.position) : "");
        // The item carries the store's path and the entry's identifier instead of bytes, so it is
        // converted from the store; headers are read now for naming, and a read failure becomes
        // the item's error.
        item.file = path_;
        item.store_item = entry.identifier;
        item.error = entry.error;
        if (item.error.empty()) {
            try {
                item.headers = HeadersOfItem(store_->Item(entry.identifier));
            } catch (const TOutlookError& failure) {
                item.error = std::string("The item cannot be read: ") + failure.what();
            }
        }
        return true;
    }

  private:
    // Prefers the 16-bit form, read as little-endian byte pairs (an odd last byte is ignored),
    // with trailing NULs removed; otherwise the 8-bit form up to its first NUL; otherwise empty.
    static std::string Text(const TOutlookItem& item, std::uint16_t id) {
        if (auto value = item.Property(0, id, 0x001F)) {
            String units(value->bytes.size() / 2, u'\0');
            for (size_t i = 0; i < units.size(); ++i)
                units[i] = static_cast<char16_t>(static_cast<unsigned char>(value->bytes[2 * i]) |
                                                 static_cast<unsigned char>(value->bytes[2 * i + 1])
                                                     << 8);
            std::string text = Utf16ToUtf8(units);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return text;
        }
        // 8-bit text is Latin-1 here: only the names and the manifest read it.
        if (auto value = item.Property(0, id, 0x001E)) {
            std::string text;
            for (unsigned char c : value->bytes) {
                if (c == 0) break;
                if (c < 0x80) {
                    text += static_cast<char>(c);
                } else {
                    // Bytes from 0x80 up are taken as Latin-1 code points, two UTF-8 bytes each.
                    text += static_cast<char>(0xC0 | c >> 6);
                    text += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return text;
        }
        return {};
    }

    static TMailHeaders HeadersOfItem(const TOutlookItem& item) {
        TMailHeaders headers;
        headers.subject = StoreSubject(Text(item, 0x0037));
        const std::string name = Text(item, 0x0C1A);
        std::string address = Text(item, 0x5D01);
        if (address.empty()) address = Text(item, 0x0C1F);
        // An address starting "/o=" or "/O=" is dropped, so the display name is used alone.
        if (address.starts_with("/o=") || address.starts_with("/O=")) address.clear();
        // Gives "name <address>" when both are known and differ, otherwise whichever is not empty.
        headers.from = address.empty() ? name
                       : name.empty() || name == address ? address
                                                         : name + " <" + address + ">";
        headers.message_id = Text(item, 0x1035);
        // One pair of angle brackets around the identifier is removed, as ReadMailHeaders does for
        // mail files.
        if (headers.message_id.starts_with('<') && headers.message_id.ends_with('>'))
            headers.message_id = headers.message_id.substr(1, headers.message_id.size() - 2);
        // The sent time must be exactly 8 bytes and is assembled least significant byte first.
        if (auto sent = item.Property(0, 0x0039, 0x0040); sent && sent->bytes.size() == 8) {
            std::uint64_t file_time = 0;
            for (int i = 7; i >= 0; --i)
                file_time = file_time << 8 | static_cast<unsigned char>(sent->bytes[i]);
            headers.date = IsoFileTime(file_time);
        }
        return headers;
    }

    // A FILETIME (100 ns since 1601) as ISO 8601 in UTC; empty when out of range.
    static std::string IsoFileTime(std::uint64_t file_time) {
        const std::optional<std::int64_t> seconds = FileTimeSeconds(file_time);
        if (!seconds) return {};
        const std::time_t t = static_cast<std::time_t>(*seconds);
        std::tm tm{};
        if (!gmtime_r(&t, &tm)) return {};
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return text;
    }

    std::string path_;
    std::unique_ptr<TOutlookStore> store_;
    TOutlookWalker walker_;
    std::uint64_t count_ = 0;
};

// A Maildir takes every regular file in cur/ and new/ whose name does not start with '.'; a plain
// folder takes only .eml, .msg and .emlx files, not subfolders. A missing cur/ or other error is
// kept in error and yields no files. Sorting by full path puts cur/ before new/, each in name
// order.
std::vector<fs::path> MessageFiles(const fs::path& folder, bool maildir) {
    std::vector<fs::path> files;
    std::error_code error;
    auto add = [&](const fs::path& dir, bool any_name) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
            if (entry.is_regular_file(error) &&
                (any_name ? entry.path().filename().string()[0] != '.' : IsMessageFile(entry.path())))
                files.push_back(entry.path());
    };
    if (maildir) {
        add(folder / "cur", true);
        add(folder / "new", true);
    } else {
        add(folder, false);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Serves lines pushed back by Unread before the stream; each line keeps its '\n', and only a
// file's last line, when the file has no final newline, comes back without one. Returns false only
// when both are used up.
bool TMboxReader::ReadLine(std::string& line) {
    if (carry_pos_ < carry_.size()) {
        size_t end = carry_.find('\n', carry_pos_);
        end = end == std::string::npos ? carry_.size() : end + 1;
        line.assign(carry_, carry_pos_, end - carry_pos_);
        carry_pos_ = end;
        if (carry_pos_ == carry_.size()) {
            carry_.clear();
            carry_pos_ = 0;
        }
        // A line cut by the end of the carried bytes goes on in the stream.
        if (line.back() != '\n' && carry_.empty()) {
            std::string rest;
            // getline drops the newline, so it is added back unless the stream ended.
            if (std::getline(in_, rest)) line += rest + (in_.eof() ? "" : "\n");
        }
        return true;
    }
    if (!std::getline(in_, line)) return false;
    if (!in_.eof()) line += '\n';
    return true;
}

// Pushed-back bytes go before any carried bytes not yet read, so the next ReadLine returns them
// first.
void TMboxReader::Unread(std::string bytes) {
    carry_ = bytes + carry_.substr(carry_pos_);
    carry_pos_ = 0;
}

// mboxcl2: a body of exactly Content-Length bytes, believed only when the next line is
// a separator (or the end): a stale count in an mboxo file is not followed.
bool TMboxReader::TakeCountedBody(size_t length, std::string& message) {
    std::string body(length, '\0');
    size_t got = 0;
    // Carried bytes come first.
    const size_t from_carry = std::min(length, carry_.size() - carry_pos_);
    body.replace(0, from_carry, carry_, carry_pos_, from_carry);
    carry_pos_ += from_carry;
    got = from_carry;
    // The rest comes from the stream; a short read leaves got below length.
    if (got < length) {
        in_.read(body.data() + got, static_cast<std::streamsize>(length - got));
        got += static_cast<size_t>(in_.gcount());
    }
    body.resize(got);
    std::string next;
    // The count is believed only when all of it was read and ends at a line end; then the next
    // line, after at most one blank line, must be a "From " separator, or the input must end
    // there. Example: Content-Length 3 over "Hi\n" followed by a "From " line is taken whole.
    bool fits = got == length && (body.empty() || body.back() == '\n');
    std::string looked;
    if (fits && ReadLine(next)) {
        looked = next;
        if (next == "\n" || next == "\r\n") {
            if (ReadLine(next)) looked += next, fits = next.starts_with("From ");
        } else {
            fits = next.starts_with("From ");
        }
    }
    // A short read sets failbit and eofbit; they are cleared so the pushed-back bytes and the rest
    // of the stream can still be read line by line.
    if (!fits) {
        in_.clear(in_.rdstate() & ~std::ios::failbit & ~std::ios::eofbit);
        Unread(body + looked);
        return false;
    }
    message += body;
    // The lines read ahead go back so Next meets the blank line and the separator itself and ends
    // the message there.
    if (!looked.empty()) Unread(looked);
    return true;
}

bool TMboxReader::Next(std::string& message) {
    // Returns false only when no separator remains; a separator with nothing after it gives true
    // and an empty message.
    message.clear();
    too_large_ = false;
    std::string line;
    // Up to the first separator: whatever stands before it is no message.
    if (!have_pending_) {
        for (;;) {
            if (!ReadLine(line)) return false;
            if (line.starts_with("From ")) break;
        }
    }
    // have_pending_ means the previous call already consumed this message's separator line, which
    // is never part of a message.
    have_pending_ = false;
    bool in_head = true;
    while (ReadLine(line)) {
        if (line.starts_with("From ")) {
            have_pending_ = true;
            break;
        }
        // Once too large, the message is emptied and its remaining lines are only consumed, up to
        // the next separator, so the next call starts in the right place; too_large_ stays set
        // until then.
        if (too_large_) continue;
        // Header lines are kept as read; only body lines lose a ">From" quote.
        if (in_head) message += line; else AppendBodyLine(message, line);
        if (message.size() > kMaxMessageSize) {
            too_large_ = true;
            message.clear();
        }
        // At the blank line that ends the header, a believable Content-Length takes the body in
        // one piece; when TakeCountedBody refuses, everything it read was pushed back and is read
        // line by line instead.
        if (in_head && (line == "\n" || line == "\r\n")) {
            in_head = false;
            const long long length = ContentLength(message);
            if (length >= 0 && static_cast<size_t>(length) <= kMaxMessageSize &&
                TakeCountedBody(static_cast<size_t>(length), message) && !have_pending_) {
                // The separator after the counted body comes next.
            }
        }
    }
    DropSeparatorBlank(message);
    return true;
}

// The first line holds the message's byte count: 1 to 20 characters, decimal after trimming, at
// most 12 digits. Example: "5\nHello world" gives "Hello"; a count larger than what follows fails.
bool ReadEmlx(std::string_view bytes, std::string& message) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos || end == 0 || end > 20) return false;
    const std::string count = Trim(bytes.substr(0, end));
    if (count.empty() || count.size() > 12 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t length = static_cast<size_t>(std::stoull(count));
    // end is a position inside bytes, so this subtraction cannot wrap.
    if (length > bytes.size() - end - 1) return false;
    message.assign(bytes.substr(end + 1, length));
    return true;
}

TMailHeaders ReadMailHeaders(std::string_view head) {
    TMailHeaders headers;
    // Unfold: a line starting with white space continues the one before.
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first empty line ends the header; a CR before each LF is dropped.
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty())
            fields.back() += std::string(line);
        else
            fields.emplace_back(line);
    }
    // Only the first occurrence of each field is used, and names match in any case. Subject and
    // sender have encoded words decoded, the identifier loses one pair of angle brackets, and the
    // date becomes UTC ISO 8601 or empty.
    for (const std::string& field : fields) {
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(field.substr(0, colon)));
        const std::string value = Trim(field.substr(colon + 1));
        if (name == "subject" && headers.subject.empty())
            headers.subject = DecodeWords(value);
        else if (name == "from" && headers.from.empty())
            headers.from = DecodeWords(value);
        else if (name == "message-id" && headers.message_id.empty())
            headers.message_id = Trim(std::string_view(value).substr(
                value.starts_with('<') ? 1 : 0,
                value.size() - (value.starts_with('<') ? 1 : 0) - (value.ends_with('>') ? 1 : 0)));
        else if (name == "date" && headers.date.empty())
            headers.date = IsoDateUtc(value);
    }
    return headers;
}

// Headers already read, as for Outlook items, come first, then bytes in memory, then the file on
// disk, and only the first 64 KiB is examined. A .msg file is not parsed: its name without the
// extension stands as the subject.
TMailHeaders HeadersOf(const TMailItem& item) {
    if (item.headers) return *item.headers;
    if (!item.bytes.empty()) return ReadMailHeaders(std::string_view(item.bytes).substr(0, 1 << 16));
    if (item.file.empty()) return {};
    const fs::path path(item.file);
    if (Lower(path.extension().string()) == ".msg") {
        TMailHeaders headers;
        headers.subject = path.stem().string();
        return headers;
    }
    // A file that cannot be read gives zero bytes and so empty headers.
    std::ifstream in(path, std::ios::binary);
    std::string head(1 << 16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return ReadMailHeaders(head);
}

// Only the first 4 bytes decide; a shorter file is not a store.
static bool IsOutlookStoreFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    return in.read(head, sizeof head) && IsOutlookStoreHead(std::string_view(head, sizeof head));
}

std::unique_ptr<IMailSource> OpenMailSource(const std::string& path, std::string& error) {
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    // A failed status call also reads as not existing.
    if (!fs::exists(status)) {
        error = "The source does not exist: " + path;
        return nullptr;
    }
    if (fs::is_directory(status)) {
        // A folder holding cur/ or new/ is taken as a Maildir.
        const bool maildir = fs::is_directory(fs::path(path) / "cur", failure) ||
                             fs::is_directory(fs::path(path) / "new", failure);
        return std::make_unique<TFileListSource>(MessageFiles(path, maildir));
    }
    // The content check comes before the extension check, so a store is recognised whatever its
    // name.
    if (IsOutlookStoreFile(path)) {
        auto store = TOutlookStore::Open(path, error);
        if (!store) return nullptr;
        return std::make_unique<TOutlookSource>(path, std::move(store));
    }
    if (IsMessageFile(path)) return std::make_unique<TFileListSource>(std::vector<fs::path>{path});
    // Any other file, whatever its extension, is read as mbox; only a failure to open it is
    // reported here.
    auto mbox = std::make_unique<TMboxSource>(path);
    if (!mbox->ok()) {
        error = "Cannot read the mbox file " + path;
        return nullptr;
    }
    return mbox;
}

}  // namespace tolvrek
