#include "xml/xml_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <istream>

#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "xml/xml_text.h"

namespace tolvrek {

namespace {

constexpr std::size_t kDefaultBufferSize = 16384;

// Bytes that end a word: NUL, TAB, LF, CR, space, "/" and ">".
constexpr bool IsTerminator(unsigned char c) {
    return c == 0 || c == 9 || c == 10 || c == 13 || c == 32 || c == '/' || c == '>';
}

// What a byte of a quoted value is to the scanner that looks for its end.
enum : unsigned char {
    kQuotedPlain = 0,
    kQuotedEnd = 1,
    kQuotedBreak = 2,
    kQuotedAmp = 4,
    kQuotedHigh = 8,
    kQuotedMarkup = 16,  // "<" or ">"
};

struct ByteClasses {
    bool word_special[256] = {};  // ends a run of plain text
    bool name_special[256] = {};  // ends a run of name bytes
    bool attr_special[256] = {};  // ends a run of attribute bytes
    bool quoted_special[256] = {};  // ends a run of a quoted value
    bool name_end[256] = {};        // ends a tag name: a terminator or "?"
    bool separator[256] = {};       // a terminator that is neither "/" nor ">"
    unsigned char quoted[256] = {};  // kQuoted... class of a byte inside a quoted value
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            word_special[c] = b == '<' || b == '/' || b == '>';
            name_special[c] = IsTerminator(b) || b == '?' || b == '-';
            attr_special[c] = IsTerminator(b) || b == '"' || b == '=';
            quoted_special[c] = b == '"' || b == '\r' || b == '\n';
            name_end[c] = IsTerminator(b) || b == '?';
            separator[c] = IsTerminator(b) && b != '/' && b != '>';
            quoted[c] = b == '"'                 ? kQuotedEnd
                        : b == '\r' || b == '\n' ? kQuotedBreak
                        : b == '&'               ? kQuotedAmp
                        : b == '<' || b == '>'   ? kQuotedMarkup
                        : b >= 0x80              ? kQuotedHigh
                                                 : kQuotedPlain;
        }
    }
};
constexpr ByteClasses kClasses;

// The first byte from p on that is "<", "/" or ">", or end.
const unsigned char* ScanText(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<'), slash = _mm_set1_epi8('/'), close = _mm_set1_epi8('>');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, slash)),
                         _mm_cmpeq_epi8(v, close))));
        if (hits) return p + __builtin_ctz(hits);
    }
#endif
    while (p < end && !kClasses.word_special[*p])
        ++p;
    return p;
}

// The closing quote of a value that starts at p, or end; adds the kQuoted... classes of
// the bytes before it to seen.
const unsigned char* ScanQuoted(const unsigned char* p, const unsigned char* end, unsigned& seen) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'),
                  amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        // The bytes before the first quote, or all sixteen.
        const unsigned before = quotes ? (quotes & (0u - quotes)) - 1 : 0xFFFFu;
        const unsigned breaks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        const unsigned amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amp)));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        const unsigned markup = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
        if (markup & before) seen |= kQuotedMarkup;
        if (breaks & before) seen |= kQuotedBreak;
        if (amps & before) seen |= kQuotedAmp;
        if (high & before) seen |= kQuotedHigh;
        if (quotes) return p + __builtin_ctz(quotes);
    }
#endif
    for (;;) {
        while (p < end && kClasses.quoted[*p] == kQuotedPlain)
            ++p;
        if (p == end || *p == '"') return p;
        seen |= kClasses.quoted[*p];
        ++p;
    }
}

bool OnlySpaces(std::string_view word) {
    for (char c : word)
        if (c != ' ') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TBufferedString

TBufferedString::TBufferedString(std::size_t buffer_size)
    : FBuffer(buffer_size == 0 ? kDefaultBufferSize : buffer_size) {
    FString.resize(FBuffer);
}

void TBufferedString::Reserve(std::size_t needed) {
    // Grows by the step, but at least doubles, so that one huge word still costs
    // linear time.
    std::size_t size = std::max(needed + FBuffer, FString.size() * 2);
    FString.resize(size);
}

void TBufferedString::WriteString(std::string_view text) {
    if (FPosition + text.size() > FString.size()) Reserve(FPosition + text.size());
    text.copy(FString.data() + FPosition, text.size());
    FPosition += text.size();
}

// ---------------------------------------------------------------- TxmlParser

TxmlParser::TxmlParser(TxmlNode* root) {
    if (!root) {
        FOwnedRoot = std::make_unique<TxmlNode>("Root");
        root = FOwnedRoot.get();
    }
    FRoot = root;
}

TxmlParser::~TxmlParser() = default;

void TxmlParser::LoadFromFile(StringView file_name) {
    if (!FileExists(file_name)) return;
    const int fd = ::open(OsPath(file_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(file_name, errno);
    std::string data;
    struct stat st {};
    // A file of known size is read in one go, with one byte more to see its end: the
    // buffer grows (and is cleared) only by what the file holds.
    std::size_t expected = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        expected = static_cast<std::size_t>(st.st_size) + 1;
        data.reserve(expected);
    }
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        const std::size_t old = data.size();
        const std::size_t chunk = old < expected ? expected - old : kChunk;
        data.resize(old + chunk);
        const ssize_t n = ::read(fd, data.data() + old, chunk);
        if (n < 0 && errno == EINTR) {
            data.resize(old);
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw EFOpenError(file_name, error);
        }
        data.resize(old + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    ::close(fd);
    LoadFromBytes(data);
}

void TxmlParser::LoadFromStream(std::istream& stream) {
    std::string data;
    char chunk[65536];
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0)
        data.append(chunk, static_cast<std::size_t>(stream.gcount()));
    LoadFromBytes(data);
}

void TxmlParser::LoadFromBytes(std::string_view bytes) {
    FCur = reinterpret_cast<const unsigned char*>(bytes.data());
    FEnd = FCur + bytes.size();
    FEOF = false;
    FPrevWord.clear();
    FUtf8CodePage = AnsiCodePageIsUtf8();
    ReadChar();
    Parse();
    FCur = FEnd = nullptr;
    FEOF = true;
}

void TxmlParser::SaveToFile(StringView file_name) {
    FRoot->SaveToFile(file_name);
}

// When FEOF is set the current byte has been dealt with already; every step below
// reads before it looks, or checks FEOF first.

void TxmlParser::ReadWord() {
    TBufferedString& word = FStrings[kWord];
    word.Clear();
    word.WriteString(FPrevWord);
    FPrevWord.clear();
    for (;;) {
        const unsigned char c = FLastChar;
        if (c == '<') {
            if (word.IsEmpty()) {
                word.WriteChar('<');
                if (ReadChar()) {
                    if (FLastChar == '/') {
                        word.WriteChar('/');
                    } else {
                        FPrevWord.assign(1, static_cast<char>(FLastChar));
                    }
                }
            }
            return;
        }
        if (c == '/') {
            if (!ReadChar()) {
                word.WriteChar('/');
                return;
            }
            if (FLastChar == '>') {
                FPrevWord = "/";
                return;
            }
            word.WriteChar('/');
            word.WriteChar(static_cast<char>(FLastChar));
        } else if (c == '>') {
            if (word.IsChar('/')) {
                word.WriteChar('>');
                ReadChar();
            } else if (word.IsEmpty()) {
                word.WriteChar('>');
            }
            return;
        } else {
            word.WriteChar(static_cast<char>(c));
            const unsigned char* run = FCur;
            while (run < FEnd && !kClasses.word_special[*run])
                ++run;
            if (run > FCur) {
                word.WriteString(std::string_view(reinterpret_cast<const char*>(FCur), run - FCur));
                FLastChar = run[-1];
                FCur = run;
            }
        }
        if (!ReadChar()) return;
    }
}

void TxmlParser::ReadName() {
    TBufferedString& name = FStrings[kTagName];
    name.Clear();
    name.WriteString(FPrevWord);
    FPrevWord.clear();
    while (ReadChar()) {
        const unsigned char c = FLastChar;
        if (c == '?') {
            // A declaration, whatever came before the "?".
            name.Clear();
            name.WriteChar('?');
            return;
        }
        if (c == '-') {
            name.WriteChar('-');
            if (name.IsString("!--")) return;
            continue;
        }
        if (IsTerminator(c) || name.IsChar('?') || name.IsChar('!')) return;
        name.WriteChar(static_cast<char>(c));
        if (name.IsChar('!')) continue;
        const unsigned char* run = FCur;
        while (run < FEnd && !kClasses.name_special[*run])
            ++run;
        if (run > FCur) {
            name.WriteString(std::string_view(reinterpret_cast<const char*>(FCur), run - FCur));
            FLastChar = run[-1];
            FCur = run;
        }
    }
}

std::string_view TxmlParser::ReadQuoted() {
    if (FEOF) return {};
    const unsigned char* const start = FCur;
    // One pass to the closing quote that notes line breaks on the way (values are short:
    // a table beats calls to memchr).
    const unsigned char* end = start;
    bool breaks = false;
    for (;;) {
        while (end < FEnd && !kClasses.quoted_special[*end])
            ++end;
        if (end == FEnd || *end == '"') break;
        breaks = true;
        ++end;
    }
    const unsigned char* const quote = end < FEnd ? end : nullptr;
    if (quote) {
        FLastChar = '"';
        FCur = quote + 1;
    } else {
        // An unterminated value runs to the end of the input.
        if (end > start) FLastChar = end[-1];
        FCur = FEnd;
        FEOF = true;
    }
    const std::string_view run(reinterpret_cast<const char*>(start), end - start);
    if (!breaks) return run;
    TBufferedString& quoted = FStrings[kQuoted];
    quoted.Clear();
    for (const char c : run)
        quoted.WriteChar(c == '\r' || c == '\n' ? ' ' : c);
    return quoted.Data();
}

void TxmlParser::ReadAttributes(TStrAttrHash* attr) {
    if (FEOF) return;
    TBufferedString& word = FStrings[kAttrText];
    TBufferedString& key = FStrings[kAttrName];
    word.Clear();
    key.Clear();
    bool in_value = false;       // after "="
    bool value_started = false;  // an unquoted value is being read
    bool after_separator = false;
    auto end_unquoted = [&] {
        if (!in_value || !value_started) return;
        if (attr) attr->AddParsed(key.Data(), word.Data(), FUtf8CodePage);
        word.Clear();
        in_value = false;
        value_started = false;
    };
    for (;;) {
        const unsigned char c = FLastChar;
        if (c == '"' && in_value) {
            const std::string_view quoted = ReadQuoted();
            if (attr) attr->AddParsed(word.Data(), quoted, FUtf8CodePage);
            word.Clear();
            in_value = false;
            value_started = false;
        } else if (IsTerminator(c)) {
            if (c == '/') {
                if (!ReadChar()) break;
                if (FLastChar == '>') {
                    // The ">" stays current so that the next word is "/>".
                    end_unquoted();
                    FPrevWord = "/";
                    return;
                }
                if (after_separator) word.Clear();
                word.WriteChar('/');
                word.WriteChar(static_cast<char>(FLastChar));
                if (after_separator && in_value) value_started = true;
                after_separator = false;
            } else if (c == '>') {
                end_unquoted();
                ReadChar();
                return;
            } else {
                if (!after_separator) end_unquoted();
                after_separator = true;
            }
        } else if (c == '=' && !in_value) {
            key.Clear();
            key.CopyBuf(word);
            in_value = true;
            value_started = false;
            after_separator = true;  // the value is a word of its own
        } else {
            if (after_separator) {
                word.Clear();
                after_separator = false;
                if (in_value) value_started = true;
            }
            word.WriteChar(static_cast<char>(c));
            const unsigned char* run = FCur;
            while (run < FEnd && !kClasses.attr_special[*run])
                ++run;
            if (run > FCur) {
                word.WriteString(std::string_view(reinterpret_cast<const char*>(FCur), run - FCur));
                FLastChar = run[-1];
                FCur = run;
            }
        }
        // An unquoted value that the input cuts off is dropped: only a terminator ends
        // one, and a cut-off value may be missing its tail.
        if (!ReadChar()) break;
    }
}

void TxmlParser::ReadComment() {
    TBufferedString& text = FStrings[kWord];
    text.Clear();
    while (ReadChar()) {
        const unsigned char c = FLastChar;
        if (c == '-') {
            const bool has_first = ReadChar();
            const unsigned char first = FLastChar;
            const bool has_second = has_first && ReadChar();
            const unsigned char second = FLastChar;
            if (has_second && first == '-' && second == '>') {
                ReadChar();
                return;
            }
            text.WriteChar('-');
            if (has_first) text.WriteChar(static_cast<char>(first));
            if (has_second) text.WriteChar(static_cast<char>(second));
            continue;
        }
        text.WriteChar(static_cast<char>(c));
        const unsigned char* run = FCur;
        while (run < FEnd && *run != '-')
            ++run;
        if (run > FCur) {
            text.WriteString(std::string_view(reinterpret_cast<const char*>(FCur), run - FCur));
            FLastChar = run[-1];
            FCur = run;
        }
    }
}

void TxmlParser::GetToken(TxmlToken& token) {
    token.TokenType = xtNone;
    token.Value = {};
    if (!FCurAttrHash) FCurAttrHash = std::make_unique<TStrAttrHash>();
    FCurAttrHash->Reset();
    while (!FEOF && token.TokenType == xtNone) {
        ReadWord();
        const std::string_view word = FStrings[kWord].Data();
        if (word == "<") {
            ReadName();
            const std::string_view name = FStrings[kTagName].Data();
            if (name == "?" || name == "!") {
                ReadAttributes(FCurAttrHash.get());
                if (const TAttrRec* rec = FCurAttrHash->GetAttr("encoding"))
                    FEncoding = WideToAnsi(rec->Value);
                // The declaration's own attributes must not reach the next element.
                FCurAttrHash->Clear();
            } else if (name != "!--") {
                token.TokenType = xtTag;
                token.Value = name;
                ReadAttributes(FCurAttrHash.get());
            } else {
                token.TokenType = xtComment;
                ReadComment();
                token.Value = FStrings[kWord].Data();
            }
        } else if (word == "/>") {
            token.TokenType = xtEndTag;
            token.Value = "/>";
        } else if (word == "</") {
            token.TokenType = xtEndTag;
            ReadName();
            token.Value = FStrings[kTagName].Data();
            ReadAttributes(nullptr);
        } else if (OnlySpaces(word)) {
            continue;
        } else {
            token.TokenType = xtText;
            token.Value = word;
            if (word == ">") ReadChar();
        }
    }
}

bool TxmlParser::QuickStep(TxmlNode*& current) {
    // Only from a plain state: input left, nothing pushed back.
    if (FEOF || !FPrevWord.empty() || FCur[-1] != FLastChar) return false;
    const unsigned char* const end = FEnd;
    const unsigned char* const start = FCur - 1;  // the current byte
    const auto view = [](const unsigned char* from, const unsigned char* to) {
        return std::string_view(reinterpret_cast<const char*>(from), to - from);
    };

    if (*start != '<') {
        // Text up to the next "<"; a "/" or ">" on the way needs the word rules.
        const unsigned char* const p = ScanText(start, end);
        if (p == end || *p != '<') return false;
        const std::string_view word = view(start, p);
        ReadAt(p);
        bool spaces = true, blank = true;  // only " "; only bytes up to 32
        for (const unsigned char c : word) {
            spaces &= c == ' ';
            blank &= c <= 32;
        }
        if (spaces) return true;
        // Text read into a node that is prepared already stays as it is.
        current->FValueRaw = false;
        if (blank && !current->FPrepared) {
            // The line break and indentation between two elements: a value that reads
            // as empty once prepared, as an empty one does.
            current->FValue.clear();
        } else {
            current->FValue.assign(word);
        }
        return true;
    }

    const unsigned char* const open = start + 1;
    if (open == end) return false;
    if (*open == '/') {
        // "</name>": a name that starts with "!" or holds "?" is left to ReadName.
        const unsigned char* const name = open + 1;
        if (name == end || *name == '!') return false;
        const unsigned char* p = name;
        while (p < end && !kClasses.name_end[*p])
            ++p;
        if (p == name || p == end || *p != '>') return false;
        CloseElement(current, view(name, p));
        ReadAt(p + 1);
        return true;
    }

    // "<name": declarations, comments and names that start with a terminator are left
    // to the byte-by-byte rules.
    if (kClasses.name_end[*open] || *open == '!') return false;
    const unsigned char* p = open + 1;
    while (p < end && !kClasses.name_end[*p])
        ++p;
    if (p == end || *p == '?') return false;
    const std::string_view name = view(open, p);

    // Attributes name="value" separated by terminators, up to ">" or "/>".
    TStrAttrHash& attr = *FCurAttrHash;
    attr.Reset();
    bool closed = false, self_closed = false;
    for (;;) {
        const unsigned char c = *p;
        if (kClasses.separator[c]) {
            ++p;
            while (p < end && kClasses.separator[*p])
                ++p;
            if (p == end) break;
            continue;
        }
        if (c == '>') {
            ++p;
            closed = true;
            break;
        }
        if (c == '/') {
            if (end - p < 2 || p[1] != '>') break;
            p += 2;
            closed = self_closed = true;
            break;
        }
        if (c == '"' || c == '=') break;
        const unsigned char* const key = p;
        const unsigned char* k = p + 1;
        while (k < end && !kClasses.attr_special[*k])
            ++k;
        if (end - k < 2 || k[0] != '=' || k[1] != '"') break;
        const unsigned char* const value = k + 2;
        unsigned seen = 0;
        const unsigned char* const q = ScanQuoted(value, end, seen);
        if (q == end) break;
        std::string_view bytes = view(value, q);
        if (seen & kQuotedBreak) {
            TBufferedString& quoted = FStrings[kQuoted];
            quoted.Clear();
            for (const char b : bytes)
                quoted.WriteChar(b == '\r' || b == '\n' ? ' ' : b);
            bytes = quoted.Data();
        }
        attr.AddParsed(view(key, k), bytes, FUtf8CodePage, (seen & kQuotedHigh) != 0,
                       (seen & kQuotedAmp) != 0, (seen & kQuotedMarkup) != 0);
        p = q + 1;
        if (p == end) break;
    }
    if (!closed) {
        // Cut short by something the byte-by-byte rules must decide.
        attr.Reset();
        return false;
    }

    TxmlNode* child = current->NewChild(name, false, FArena);
    child->FNodeType = xnText;
    if (attr.Count() > 0) child->FAttr = attr.TakeRecords(FArena);
    if (self_closed) {
        child->FValid = true;
    } else {
        current = child;
    }
    ReadAt(p);
    return true;
}

void TxmlParser::CloseElement(TxmlNode*& current, std::string_view name) {
    // The walk up stops at the root: a document never climbs out of the node it is
    // loaded into.
    TxmlNode* match = nullptr;
    for (TxmlNode* node = current;; node = node->FParent) {
        if (SameTextLocale(std::string_view(node->FName), name)) {
            match = node;
            break;
        }
        if (node == FRoot || !node->FParent) break;
    }
    if (match) {
        match->FValid = true;
        current = match == FRoot ? FRoot : match->FParent;
    } else {
        current = FRoot;
    }
    if (!current) current = FRoot;
}

void TxmlParser::Parse() {
    FRoot->Clear();
    TxmlNode* current = FRoot;
    TxmlToken token;
    if (!FCurAttrHash) FCurAttrHash = std::make_unique<TStrAttrHash>();
    for (;;) {
        if (FQuickScan && QuickStep(current)) continue;
        GetToken(token);
        switch (token.TokenType) {
            case xtTag: {
                TxmlNode* child = current->NewChild(token.Value, false, FArena);
                child->FNodeType = xnText;
                if (FCurAttrHash->Count() > 0) child->FAttr = FCurAttrHash->TakeRecords(FArena);
                current = child;
                break;
            }
            case xtEndTag:
                if (token.Value == "/>") {
                    current->FValid = true;
                    if (current != FRoot) current = current->FParent;
                    if (!current) current = FRoot;
                } else {
                    CloseElement(current, token.Value);
                }
                break;
            case xtComment: {
                TxmlNode* comment = current->NewChild({}, true, FArena);
                comment->FNodeType = xnComment;
                comment->FValue = token.Value;
                break;
            }
            case xtText:
                // Mixed content keeps the last run of text.
                current->FValue = token.Value;
                current->FValueRaw = false;
                break;
            case xtNone:
                break;
        }
        if (token.TokenType == xtNone || token.Value.empty()) break;
    }
    FCurAttrHash.reset();
    FArena.Close();
}

std::unique_ptr<TxmlNode> LoadXMLTree(StringView file_name) {
    auto root = std::make_unique<TxmlNode>("Root");
    TxmlParser parser(root.get());
    parser.LoadFromFile(file_name);
    return root;
}

}  // namespace tolvrek
