// The sources of --convert-all's jobs: a folder of message files, a Maildir, an mbox
// file or a single message, read one message at a time so that a mailbox of any size
// is never held whole in memory.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrek {

// The header fields a run's names and manifest need, read from a message's head.
struct TMailHeaders {
    std::string subject;     // decoded (RFC 2047 words in UTF-8, ASCII or Latin-1)
    std::string from;
    std::string message_id;  // without the angle brackets
    std::string date;        // ISO 8601 in UTC ("2024-01-01T00:00:00Z"), empty if unreadable
};
// One message of a source, in the order the source gives them.
struct TMailItem {
    std::string folder;          // subfolder of the destination ("" for its top)
    std::uint64_t position = 0;  // 1-based place in that folder: the output's number
    std::uint64_t index = 0;     // 0-based place in the whole source: shards share by it
    std::string label;           // how the summary names the message
    std::string file;            // a file the converter reads as it is, or empty
    std::string bytes;           // the message itself when there is no such file
    std::string error;           // why the message could not be read (then not converted)
    // An item of an Outlook data file: file is the store, this the item's identifier.
    std::uint32_t store_item = 0;
    std::optional<TMailHeaders> headers;  // when the source read them already
};

TMailHeaders ReadMailHeaders(std::string_view head);

// The header fields of an item: from its bytes or the first bytes of its file; for an
// Outlook .msg file, whose fields are not plain text, the subject is the file's name.
TMailHeaders HeadersOf(const TMailItem& item);

class IMailSource {
  public:
    virtual ~IMailSource() = default;
    // The next message; false at the end (or on a read error, then error() says it).
    virtual bool Next(TMailItem& item) = 0;
    virtual std::string error() const { return {}; }
};

// The source for a path: a folder (a Maildir with cur/ and new/, else its .eml, .msg
// and .emlx files), an Outlook data file (.pst, .ost: its folder tree becomes
// subfolders), a single message file, or else an mbox file. Empty with the
// reason in error when it cannot be opened.
std::unique_ptr<IMailSource> OpenMailSource(const std::string& path, std::string& error);

// The messages of an mbox stream one by one: mboxo and mboxrd (">From " lines lose one
// quote), and mboxcl2 when a message carries Content-Length (its body is taken by that
// count, so a "From " line inside it stays). Each message comes without its separator.
class TMboxReader {
  public:
    explicit TMboxReader(std::istream& in) : in_(in) {}
    // The next message into message; false at the end of the stream.
    bool Next(std::string& message);
    // Messages longer than this are cut off and reported as too large.
    static constexpr size_t kMaxMessageSize = 512u * 1024 * 1024;
    bool last_too_large() const { return too_large_; }

  private:
    bool ReadLine(std::string& line);
    void Unread(std::string bytes);
    bool TakeCountedBody(size_t length, std::string& message);
    std::istream& in_;
    std::string carry_;  // bytes read ahead and given back, served before the stream
    size_t carry_pos_ = 0;
    std::string pending_;  // a separator line read ahead
    bool have_pending_ = false;
    bool too_large_ = false;
};

// The message of an Apple Mail .emlx file: the byte count on the first line, then that
// many bytes of message (the property list after them is not part of it). False when
// the file is not of that form.
bool ReadEmlx(std::string_view bytes, std::string& message);

}  // namespace tolvrek
