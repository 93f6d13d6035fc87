// The line writer: one element per line, CR LF after every line, no byte-order mark.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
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

// Receives the written lines one by one; Lines() is the index the next one gets.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void Line(std::string_view line) = 0;
    int Lines() const { return lines_; }

  protected:
    int lines_ = 0;
};

// Bytes, flushed to the output in large blocks so that the written document is
// never held twice.
class ByteSink : public LineSink {
  public:
    template <class Out>
    explicit ByteSink(Out out) : out_(std::move(out)) {}
    void Line(std::string_view line) override {
        buffer_ += line;
        buffer_ += "\r\n";
        ++lines_;
        if (buffer_.size() >= kFlushSize) Flush();
    }
    void Flush() {
        if (!buffer_.empty()) out_(std::string_view(buffer_));
        buffer_.clear();
    }

  private:
    std::function<void(std::string_view)> out_;
    std::string buffer_;
};

class StringsSink : public LineSink {
  public:
    explicit StringsSink(std::vector<String>& list) : list_(list) { lines_ = list.size(); }
    void Line(std::string_view line) override {
        list_.push_back(AnsiToWide(line));
        ++lines_;
    }

  private:
    std::vector<String>& list_;
};

std::string_view EntityOf(char32_t c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return {};
    }
}

// Bytes EscapeXML replaces.
struct EscapeTable {
    bool special[256] = {};
    constexpr EscapeTable() {
        special['"'] = special['&'] = special['<'] = special['>'] = true;
    }
};
constexpr EscapeTable kEscape;

void AppendEscaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (run < end && !kEscape.special[static_cast<unsigned char>(*run)])
            ++run;
        out.append(p, run);
        if (run == end) break;
        out += EntityOf(static_cast<unsigned char>(*run));
        p = run + 1;
    }
}

void AppendEscaped(std::string& out, StringView text) {
    for (char16_t c : text) {
        if (c >= 0x80) {
            out += WideToAnsi(EscapeXML(text));
            return;
        }
    }
    out.reserve(out.size() + text.size() + 16);
    for (char16_t c : text) {
        const std::string_view entity = EntityOf(c);
        if (entity.empty()) {
            out += static_cast<char>(c);
        } else {
            out += entity;
        }
    }
}

}  // namespace

class TxmlWriter {
  public:
    TxmlWriter(LineSink& sink, TWriteXMLOptions options, int indent_width, bool all_attributes)
        : sink_(sink),
          close_invalid_((options & wxoCloseInvalidTags) != 0),
          indent_width_(indent_width),
          all_attributes_(all_attributes || (options & wxoWriteEmptyAttributes) != 0) {}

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
                Indent(frame.level);
                line_ += "</";
                line_ += frame.node->FName;
                line_ += '>';
                sink_.Line(line_);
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

    void Indent(int level) {
        line_.assign(
            static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel)) * indent_width_, ' ');
    }

    void Open(TxmlNode* node, int level) {
        const AnsiString& value = node->Value();
        // The default comment of a file read back is not written twice.
        if (value == kDefaultCommentText) return;
        Indent(level);
        line_ += '<';
        line_ += node->FName;
        if (node->FAttr) {
            node->FAttr->ForEach([this](const TStrAttrHash::TAttrView& rec) {
                const bool empty = rec.Wide ? rec.Wide->empty() : rec.Bytes.empty();
                if (empty && !all_attributes_) return;
                line_ += ' ';
                line_ += rec.Name;
                line_ += "=\"";
                // Packed values are ASCII, whose bytes are the same in every code page.
                if (rec.Wide) {
                    AppendEscaped(line_, StringView(*rec.Wide));
                } else {
                    AppendEscaped(line_, rec.Bytes);
                }
                line_ += '"';
            });
        }
        const bool has_children = !node->FNodes.empty();
        if (has_children) {
            line_ += node->FAttr ? " >" : ">";
        } else if (!value.empty()) {
            if (node->FNodeType == xnComment) {
                Indent(level);
                line_ += "<!--";
                line_ += value;
                line_ += "-->";
            } else {
                line_ += '>';
                AppendEscaped(line_, std::string_view(value));
                line_ += "</";
                line_ += node->FName;
                line_ += '>';
            }
        } else {
            line_ += node->FValid || close_invalid_ ? " />" : " >";
        }
        // A nameless, empty, attribute-less node (an empty comment) is not written.
        const bool written = TrimBytes(line_) != "< />";
        if (written) {
            if (has_children && !value.empty()) AppendEscaped(line_, std::string_view(value));
            node->FLineNumber = sink_.Lines();
            sink_.Line(line_);
        }
        if (has_children) stack_.push_back({node, level, 0, written});
    }

    LineSink& sink_;
    bool close_invalid_;
    int indent_width_;
    bool all_attributes_;
    std::vector<Frame> stack_;
    std::string line_;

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
