// The line writer: one element per line, CR LF after every line, no byte-order mark.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether text as read, decoded (and trimmed) and escaped again, gives itself: its ends
// are neither spaces nor control characters, and every "&" starts one of the entities the
// escaper writes. The value of a node (decoded, then trimmed) and of an attribute
// (trimmed, then decoded) alike, since such a text has nothing to trim either way.
bool EscapesToItself(std::string_view text) {
    if (text.empty() || static_cast<unsigned char>(text.front()) <= 32 ||
        static_cast<unsigned char>(text.back()) <= 32)
        return false;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
         amp = text.find('&', amp + 1)) {
        const std::string_view rest = text.substr(amp + 1);
        if (!rest.starts_with("amp;") && !rest.starts_with("lt;") && !rest.starts_with("gt;") &&
            !rest.starts_with("quot;"))
            return false;
    }
    return true;
}

// Writes a text as read the way decoding (and trimming) and escaping it would: the
// entities the escaper writes as they are, the markup characters escaped, everything else
// copied. Nullptr, with the room written to, when that needs the decoding: for a text
// for which EscapesToItself does not hold. Needs the escaper's room.
char* PutEscaped(char* out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    if (p == end || *p <= 32 || end[-1] <= 32) return nullptr;
    // Whether an entity the escaper writes starts at p ("&"); its length, or 0.
    const auto entity = [&end](const unsigned char* at) -> std::size_t {
        const std::string_view rest(reinterpret_cast<const char*>(at), end - at);
        if (rest.starts_with("&amp;")) return 5;
        if (rest.starts_with("&lt;") || rest.starts_with("&gt;")) return 4;
        if (rest.starts_with("&quot;")) return 6;
        return 0;
    };
    for (;;) {
#if defined(__SSE2__)
        // Sixteen bytes at a time, as the escaper does: all are stored, out moves past
        // those before the first markup character.
        const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                      quote = _mm_set1_epi8('"');
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quote)))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            if (hits == 0) {
                p += 16;
                out += 16;
                continue;
            }
            const unsigned plain = static_cast<unsigned>(__builtin_ctz(hits));
            p += plain;
            out += plain;
            break;
        }
#endif
        while (p < end && *p != '&' && *p != '<' && *p != '>' && *p != '"')
            *out++ = static_cast<char>(*p++);
        if (p == end) return out;
        if (*p == '&') {
            const std::size_t n = entity(p);
            if (n == 0) return nullptr;
            std::memcpy(out, p, n);
            out += n;
            p += n;
        } else {
            out = kXmlEscaper.Put(out, std::string_view(reinterpret_cast<const char*>(p), 1));
            ++p;
        }
    }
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

    // Whether the record is written. A raw value, once trimmed and decoded, is empty
    // exactly when it is all spaces and control characters.
    bool Writes(const TStrAttrHash::TAttrView& rec) const {
        if (all_attributes_) return true;
        if (rec.Wide) return !rec.Wide->empty();
        return !(rec.Raw ? TrimBytes(rec.Bytes) : rec.Bytes).empty();
    }

    // The value bytes of a packed record as prepared: a raw value trimmed and decoded
    // in a buffer of the writer's.
    std::string_view PreparedBytes(const TStrAttrHash::TAttrView& rec) {
        if (!rec.Raw) return rec.Bytes;
        decoded_.assign(TrimBytes(rec.Bytes));
        decoded_.resize(UnescapeXMLInPlace(decoded_.data(), decoded_.size()));
        return decoded_;
    }

    char* PutAttrValue(char* p, const TStrAttrHash::TAttrView& rec) {
        if (rec.Verbatim) return Put(p, rec.Bytes);
        if (!rec.Raw) return kXmlEscaper.Put(p, rec.Bytes);
        if (char* end = PutEscaped(p, rec.Bytes)) return end;
        return kXmlEscaper.Put(p, PreparedBytes(rec));
    }

    void Open(TxmlNode* node, int level) {
        // Writing prepares the node but takes the values as read wherever that gives the
        // same bytes: decoding a document only to write it would cost as much again.
        node->Prepare();
        std::string_view value = node->FValue;
        bool value_raw = false;
        if (node->FValueRaw) {
            if (node->FNodeType != xnComment && EscapesToItself(value)) {
                value_raw = true;
            } else {
                node->SettleValue();
                value = node->FValue;
            }
        }
        // The default comment of a file read back is not written twice. (A raw value
        // that escapes to itself reads as that text only when it is that text.)
        if (value == kDefaultCommentText) return;
        const std::string_view name = node->FName;
        const bool has_children = !node->FNodes.empty();
        // Wide records are decoded where they are: rare, and seldom raw.
        if (TStrAttrHash* attr = node->FAttr.get(); attr && attr->FRaw && !attr->FPacked)
            attr->Settle();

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
                    TStrAttrHash::TAttrView prepared = rec;
                    prepared.Bytes = PreparedBytes(rec);
                    wide_values_.push_back(
                        WideToAnsi(EscapeXML(StringView(TStrAttrHash::Widen(prepared)))));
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
                    p = PutAttrValue(p, rec);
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
                p = PutValue(p, value, value_raw);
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
            if (has_children && !value.empty()) p = PutValue(p, value, value_raw);
            node->FLineNumber = sink_.Lines();
            sink_.Commit(p);
        }
        if (has_children) stack_.push_back({node, level, 0, written});
    }

    static char* PutValue(char* p, std::string_view value, bool raw) {
        return raw ? PutEscaped(p, value) : kXmlEscaper.Put(p, value);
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
    std::string decoded_;                  // see PreparedBytes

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
