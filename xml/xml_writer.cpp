// The line writer: one element per line, CR LF after every line, no byte-order mark.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/sys/errors.h"
#include "xml/xml_node.h"
#include "xml/xml_text.h"

namespace tolvrek {

namespace {

constexpr std::size_t kFlushSize = 1 << 20;
// Indentation stops growing at this depth. Indenting every level would make the
// output of a deeply nested document grow with the square of its depth; readers
// drop the indentation anyway.
constexpr int kMaxIndentLevel = 100;

// Receives the written lines one by one; Lines() is the index the next one gets. The
// writer puts each line straight into the sink's buffer: Begin gives room for the
// line's longest possible form, Commit ends it there.
class LineSink {
  public:
    virtual ~LineSink() = default;
    // Room for a line of up to n bytes; valid until the next Begin. A line that is
    // never committed is dropped.
    char* Begin(std::size_t n) {
        // Two more for the line end.
        if (capacity_ - size_ < n + 2) {
            const std::size_t capacity =
                std::max(size_ + n + 2, std::min(2 * capacity_, kFlushSize + 4096));
            auto data = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
            data_ = std::move(data);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    // Adds the line that Begin's room holds up to end.
    virtual void Commit(char* end) = 0;
    void Line(std::string_view line) {
        char* p = Begin(line.size());
        line.copy(p, line.size());
        Commit(p + line.size());
    }
    int Lines() const { return lines_; }

  protected:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    int lines_ = 0;
};

// Bytes, flushed to the output in large blocks so that the written document is
// never held twice.
class ByteSink : public LineSink {
  public:
    template <class Out>
    explicit ByteSink(Out out) : out_(std::move(out)) {
        // Grows up to the flush size: a small document does not pay for a large buffer.
        Begin(4096);
    }
    void Commit(char* end) override {
        *end++ = '\r';
        *end++ = '\n';
        size_ = static_cast<std::size_t>(end - data_.get());
        ++lines_;
        if (size_ >= kFlushSize) Flush();
    }
    void Flush() {
        if (size_ > 0) out_(std::string_view(data_.get(), size_));
        size_ = 0;
    }

  private:
    std::function<void(std::string_view)> out_;
};

class StringsSink : public LineSink {
  public:
    explicit StringsSink(std::vector<String>& list) : list_(list) { lines_ = list.size(); }
    void Commit(char* end) override {
        list_.push_back(AnsiToWide(std::string_view(data_.get(), end - data_.get())));
        ++lines_;
    }

  private:
    std::vector<String>& list_;
};

// Copies without a call for the short texts a line is made of (names, punctuation).
char* Put(char* out, std::string_view text) {
    const char* src = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
        std::memcpy(out, src, 8);
        std::memcpy(out + n - 8, src + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, src, 4);
        std::memcpy(out + n - 4, src + n - 4, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = src[i];
    } else {
        std::memcpy(out, src, n);
    }
    return out + n;
}

bool IsAsciiText(StringView text) {
    for (char16_t c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

class TxmlWriter {
  public:
    TxmlWriter(LineSink& sink, TWriteXMLOptions options, int indent_width, bool all_attributes)
        : sink_(sink),
          close_invalid_((options & wxoCloseInvalidTags) != 0),
          indent_width_(indent_width),
          all_attributes_(all_attributes || (options & wxoWriteEmptyAttributes) != 0),
          utf8_code_page_(AnsiCodePageIsUtf8()) {}

    // Writes the node and its subtree with an explicit stack: deep trees do not recurse.
    void WriteNode(TxmlNode* node, int level) {
        Open(node, level);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next < frame.node->FNodes.size()) {
                TxmlNode* child = frame.node->FNodes[frame.next++].get();
                const int child_level = frame.level + 1;
                Open(child, child_level);
                continue;
            }
            if (frame.line_written && (frame.node->FValid || close_invalid_)) {
                const std::string_view name = frame.node->FName;
                char* p = sink_.Begin(IndentSize(frame.level) + name.size() + 3);
                p = Indent(p, frame.level);
                p = Put(p, "</");
                p = Put(p, name);
                *p++ = '>';
                sink_.Commit(p);
            }
            stack_.pop_back();
        }
    }

  private:
    struct Frame {
        TxmlNode* node;
        int level;
        std::size_t next;
        bool line_written;
    };

    std::size_t IndentSize(int level) const {
        return static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel)) * indent_width_;
    }

    char* Indent(char* p, int level) const {
        const std::size_t n = IndentSize(level);
        if (n <= 16) return Put(p, std::string_view("                ", n));
        std::memset(p, ' ', n);
        return p + n;
    }

    bool Writes(const TStrAttrHash::TAttrView& rec) const {
        return all_attributes_ || (rec.Wide ? !rec.Wide->empty() : !rec.Bytes.empty());
    }

    void Open(TxmlNode* node, int level) {
        const AnsiString& value = node->Value();
        // The default comment of a file read back is not written twice.
        if (value == kDefaultCommentText) return;
        const std::string_view name = node->FName;
        const bool has_children = !node->FNodes.empty();

        // Room for the longest form of the line. Wide values outside ASCII go through
        // the code page first, so their length is known only once converted.
        wide_values_.clear();
        std::size_t room =
            IndentSize(level) + 2 * name.size() + MarkupEscaper::kMaxGrowth * value.size() + 16;
        if (const TStrAttrHash* attr = node->FAttr.get(); attr && attr->FPacked && utf8_code_page_) {
            // The block holds every name and value, none of which needs converting: a
            // bound without walking it.
            room += MarkupEscaper::kMaxGrowth * attr->FPackedSize +
                    4 * static_cast<std::size_t>(attr->FCount);
        } else if (attr) {
            attr->ForEach([&](const TStrAttrHash::TAttrView& rec) {
                if (!Writes(rec)) return;
                room += rec.Name.size() + 4;
                if (!rec.Wide && (!rec.Utf8 || utf8_code_page_)) {
                    room += MarkupEscaper::kMaxGrowth * rec.Bytes.size();
                } else if (!rec.Wide) {
                    wide_values_.push_back(
                        WideToAnsi(EscapeXML(StringView(TStrAttrHash::Widen(rec)))));
                    room += wide_values_.back().size();
                } else if (IsAsciiText(*rec.Wide)) {
                    room += MarkupEscaper::kMaxGrowth * rec.Wide->size();
                } else {
                    wide_values_.push_back(WideToAnsi(EscapeXML(StringView(*rec.Wide))));
                    room += wide_values_.back().size();
                }
            });
        }

        char* const start = sink_.Begin(room);
        char* p = Indent(start, level);
        *p++ = '<';
        p = Put(p, name);
        if (node->FAttr) {
            std::size_t converted = 0;
            node->FAttr->ForEach([&](const TStrAttrHash::TAttrView& rec) {
                if (!Writes(rec)) return;
                *p++ = ' ';
                p = Put(p, rec.Name);
                p = Put(p, "=\"");
                if (!rec.Wide && (!rec.Utf8 || utf8_code_page_)) {
                    // ASCII bytes are the same in every code page, UTF-8 ones in UTF-8.
                    p = kXmlEscaper.Put(p, rec.Bytes);
                } else if (!rec.Wide) {
                    p = Put(p, wide_values_[converted++]);
                } else if (IsAsciiText(*rec.Wide)) {
                    p = kXmlEscaper.PutAscii(p, *rec.Wide);
                } else {
                    p = Put(p, wide_values_[converted++]);
                }
                *p++ = '"';
            });
        }
        if (has_children) {
            p = Put(p, node->FAttr ? " >" : ">");
        } else if (!value.empty()) {
            if (node->FNodeType == xnComment) {
                p = Indent(start, level);
                p = Put(p, "<!--");
                p = Put(p, value);
                p = Put(p, "-->");
            } else {
                *p++ = '>';
                p = kXmlEscaper.Put(p, value);
                p = Put(p, "</");
                p = Put(p, name);
                *p++ = '>';
            }
        } else {
            p = Put(p, node->FValid || close_invalid_ ? " />" : " >");
        }
        // A nameless, empty, attribute-less node (an empty comment) is not written.
        // (The line ends with ">" and its indentation is all the trim could remove.)
        const std::size_t indent = IndentSize(level);
        const bool written = static_cast<std::size_t>(p - start) != indent + 4 ||
                             std::memcmp(start + indent, "< />", 4) != 0;
        if (written) {
            if (has_children && !value.empty()) p = kXmlEscaper.Put(p, value);
            node->FLineNumber = sink_.Lines();
            sink_.Commit(p);
        }
        if (has_children) stack_.push_back({node, level, 0, written});
    }

    LineSink& sink_;
    bool close_invalid_;
    int indent_width_;
    bool all_attributes_;
    // Packed UTF-8 values are their own bytes in a UTF-8 code page; in another one they
    // go through the text like wide values.
    bool utf8_code_page_;
    std::vector<Frame> stack_;
    std::vector<AnsiString> wide_values_;  // converted values of the current line

    friend class TxmlNode;

  public:
    static void WriteDocument(TxmlNode* root, LineSink& sink, std::string_view encoding,
                              TWriteXMLOptions options) {
        root->FLineNumber = 0;
        if (options & wxoWriteXMLHeader) {
            std::string header = "<?xml version=\"1.0\"";
            if (!encoding.empty()) {
                header += " encoding=\"";
                header += encoding;
                header += '"';
            }
            header += "?>";
            sink.Line(header);
        }
        if (options & wxoUseDefComment) {
            sink.Line("<!-- " + std::string(kDefaultCommentText) + " -->");
        }
        TxmlWriter writer(sink, options, 2, false);
        if (options & wxoWriteSelf) {
            writer.WriteNode(root, 1);
        } else {
            for (std::size_t i = 0; i < root->FNodes.size(); ++i)
                writer.WriteNode(root->FNodes[i].get(), 1);
        }
    }
};

void TxmlNode::SaveToStream(std::ostream& stream, std::string_view encoding,
                            TWriteXMLOptions options) {
    ByteSink sink([&stream](std::string_view bytes) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream) throw EInOutError(EIO);
    });
    TxmlWriter::WriteDocument(this, sink, encoding, options);
    sink.Flush();
}

std::string TxmlNode::SaveToBytes(std::string_view encoding, TWriteXMLOptions options) {
    std::string out;
    ByteSink sink([&out](std::string_view bytes) { out += bytes; });
    TxmlWriter::WriteDocument(this, sink, encoding, options);
    sink.Flush();
    return out;
}

void TxmlNode::SaveToFile(StringView file_name, std::string_view encoding,
                          TWriteXMLOptions options) {
    const int fd = ::open(OsPath(file_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(file_name, errno);
    // Opened exclusively: a file someone else holds locked is not truncated.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw EFCreateError(file_name, error);
    }
    try {
        ByteSink sink([fd](std::string_view bytes) {
            while (!bytes.empty()) {
                const ssize_t n = ::write(fd, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw EInOutError(errno);
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        TxmlWriter::WriteDocument(this, sink, encoding, kDefaultWriteXMLOptions);
        sink.Flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw EInOutError(errno);
}

void TxmlNode::SaveToStrings(std::vector<String>& list, int level, TWriteXMLOptions options) {
    StringsSink sink(list);
    TxmlWriter writer(sink, options, 4, true);
    writer.WriteNode(this, level);
}

}  // namespace tolvrek
