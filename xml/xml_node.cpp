/*
 * Implements the XML node tree: TxmlNode keeps its children in TxmlChildList and its attributes in
 * TStrAttrHash, and TxmlNodeList and the enumerators walk the results. Attributes from the parser
 * go into one packed byte block per list (a four-byte header, the name bytes, then the value
 * bytes) while they fit; an edit, a long value or bytes that are not well-formed UTF-8 turn the
 * list into wide records. Decoding is deferred: Prepare marks the node value raw and hands the
 * attribute list to DeferPrepare, and SettleValue and the list's Settle decode on first access.
 * Deep trees are destroyed, copied, searched and merged with explicit stacks, and nodes placed in
 * a TxmlArena return there through a destroying delete.
 */
#include "xml/xml_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "xml/xml_arena.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"

namespace tolvrek {

namespace {

// Splits at backslashes and drops empty parts: "\A\\B\" gives {"A", "B"}, and an empty path or one
// made only of backslashes gives no parts.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        // A missing backslash is clamped to the size, so the last part is still taken and i moves
        // one past the end, which ends the loop.
        const std::size_t j = std::min(path.find('\\', i), path.size());
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Splits at every separator; empty entries are kept unless skip_empty.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separators,
                                      bool skip_empty) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            // Example: "a,,b" gives "a", "", "b" when empty entries are kept and "a", "b" when
            // they are skipped; an empty text gives one empty entry unless skip_empty is set.
            if (!skip_empty || i > start) parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// One line of an attribute filter. The name is narrowed to AnsiString because attribute names are
// stored as bytes, while the value stays wide for comparison.
struct AttrPair {
    AnsiString name;
    String value;
};

// Each line becomes a pair, split at its first "=": "a=1" gives a and "1", "a=b=c" gives a and
// "b=c", and a line without "=" gives a name with an empty value.
std::vector<AttrPair> ParsePairs(StringView text) {
    std::vector<AttrPair> pairs;
    for (const String& line : SplitLines(text)) {
        const std::size_t eq = line.find(u'=');
        if (eq == String::npos) {
            pairs.push_back({WideToAnsi(line), String()});
        } else {
            pairs.push_back({WideToAnsi(StringView(line).substr(0, eq)), line.substr(eq + 1)});
        }
    }
    return pairs;
}

// Ampersands are removed from both sides before comparing, so "&Open" and "Open" count as the same
// text.
bool SameStripped(StringView a, StringView b) {
    return SameTextPlain(StringView(StripAmpersands(a)), StringView(StripAmpersands(b)));
}

// True when the node has every named value (compared without ampersands).
bool HasValues(TxmlNode& node, const std::vector<AttrPair>& pairs) {
    // A missing attribute reads as an empty text, so a pair with an empty value also matches a
    // node that lacks that attribute. An empty pair list matches every node.
    for (const AttrPair& pair : pairs)
        if (!SameStripped(node.Values(pair.name), pair.value)) return false;
    return true;
}

// Only the last two digits are written: 2024 gives "24" and 7 gives "07".
String TwoDigits(int value) {
    String s;
    s += static_cast<char16_t>(u'0' + value / 10 % 10);
    s += static_cast<char16_t>(u'0' + value % 10);
    return s;
}

// Reads the last six characters as MMDDYY. For "031524", month 3, day 15 and year 24 give 15 March
// 2024. A shorter text, a non-numeric field or an impossible date falls back to today, the
// whole-day part of Now.
double ReadDatePart(StringView text) {
    const double today = std::floor(Now());
    if (text.size() < 6) return today;
    const StringView tail = text.substr(text.size() - 6);
    const auto month = TextToInt(tail.substr(0, 2), false);
    const auto day = TextToInt(tail.substr(2, 2), false);
    const auto year = TextToInt(tail.substr(4, 2), false);
    if (!month || !day || !year || *year < 0) return today;
    // Two digits only: 00-49 are this century, 50-99 the last one.
    const int full_year = *year < 50 ? 2000 + *year : 1900 + *year;
    return EncodeDate(full_year, *month, *day).value_or(today);
}

// Reads up to three colon-separated fields as hours, minutes and seconds. Missing or non-numeric
// fields count as 0, so "12:30" gives 12, 30 and 0. A time that EncodeTime rejects gives 0.0.
double ReadTimePart(StringView text) {
    int fields[3] = {0, 0, 0};
    std::size_t start = 0;
    // After the last field start passes the size, so the loop ends even when fewer than three
    // fields are present.
    for (int k = 0; k < 3 && start <= text.size(); ++k) {
        std::size_t colon = text.find(u':', start);
        if (colon == StringView::npos) colon = text.size();
        fields[k] = TextToInt(text.substr(start, colon - start), false).value_or(0);
        start = colon + 1;
    }
    return EncodeTime(fields[0], fields[1], fields[2], 0).value_or(0.0);
}

}  // namespace

// ---------------------------------------------------------------- TStrAttrHash

namespace {

// Index of the first byte of 0x80 or above, or the size.
std::size_t AsciiPrefix(std::string_view bytes) {
    // Tests eight bytes at once against the high bit of each byte. The byte loop below then finds
    // the exact byte inside the word that stopped the scan, and it also covers a tail shorter than
    // eight bytes.
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

// Well-formed UTF-8 as Utf8ToUtf16 reads it (no overlong forms, surrogates or code points
// above U+10FFFF): exactly the byte strings that decode without U+FFFD and encode back to
// themselves.
bool IsWellFormedUtf8(std::string_view bytes, std::size_t from) {
    // Scanning starts at from. Callers pass the length of the ASCII prefix, so those bytes are not
    // scanned again.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = from;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp, min;
        // The lead byte fixes the sequence length and the smallest code point that length may
        // encode. Lone continuation bytes and leads of 0xF8 or above fail here.
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the bytes is rejected before its continuation bytes are
        // read.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms fail the minimum test. For example, C0 80 decodes to 0, which is below
        // 0x80, and ED A0 80 decodes to U+D800, which lies in the surrogate range.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Header of a packed record, stored unaligned in four bytes before its name and value
// bytes: the name's length in the low 15 bits with kEscaped above it, then the value's
// length in the low 14 bits with the other flags above them. Decoding shortens values in
// place and closes the gaps (PrepareValues).
struct PackedHeader {
    // The unpacked header. flags gathers kNeedsDecoding and kUtf8 from the second word and
    // kEscaped from the top bit of the first word.
    std::uint16_t name_size;
    std::uint16_t value_size;
    std::uint16_t flags;
};
constexpr std::size_t kPackedHeader = 4;
// The value has an "&" or a space or control character at an end; decoding any
// other value leaves it as it is, so only these are looked at.
constexpr std::uint16_t kNeedsDecoding = 1;
// The value is UTF-8 (read while the code page was UTF-8) rather than ASCII.
constexpr std::uint16_t kUtf8 = 2;
// The value is written as its bytes are: it has no markup character, no "&" and no
// space or control character at an end, so neither escaping nor decoding and trimming
// change it (WrittenAsIs). Values with entities are left to the writer's own check.
constexpr std::uint16_t kEscaped = 4;
// Longer names and values are kept as ordinary records.
constexpr std::size_t kMaxPackedName = 0x7FFF;
// Fourteen bits leave the top two bits of the second word for kNeedsDecoding and kUtf8 shifted by
// kFlagShift. kEscaped takes the top bit of the first word, which leaves 15 bits for the name.
constexpr std::size_t kMaxPackedValue = 0x3FFF;
constexpr unsigned kFlagShift = 14;
constexpr unsigned kNameFlagShift = 15;

// Example: the words 0x8005 and 0x4003 give a name of 5 bytes, a value of 3 bytes, and flags 1
// (from 0x4003 >> 14) with kEscaped from the first word's top bit, so flags equals 5.
PackedHeader LoadHeader(const char* p) {
    std::uint16_t words[2];
    std::memcpy(words, p, sizeof words);
    return {static_cast<std::uint16_t>(words[0] & kMaxPackedName),
            static_cast<std::uint16_t>(words[1] & kMaxPackedValue),
            static_cast<std::uint16_t>(words[1] >> kFlagShift |
                                       (words[0] >> kNameFlagShift ? kEscaped : 0))};
}

// The inverse of LoadHeader. Sizes must already fit their fields or they would run into the flag
// bits. AddParsed ensures this by storing larger records as wide ones, and PrepareValues only
// shrinks values.
void StoreHeader(char* p, const PackedHeader& h) {
    const std::uint16_t words[2] = {
        static_cast<std::uint16_t>(h.name_size | (h.flags & kEscaped ? 1u << kNameFlagShift : 0)),
        static_cast<std::uint16_t>(h.value_size | (h.flags & (kNeedsDecoding | kUtf8))
                                                      << kFlagShift)};
    std::memcpy(p, words, sizeof words);
}

// See kEscaped; markup: "<", ">" or a double quote is among the bytes.
bool WrittenAsIs(std::string_view bytes, bool has_amp, bool markup) {
    // Examples: "abc" qualifies, while " abc", "a&b" and "a<b" do not. An empty value never
    // qualifies, so the writer checks it itself.
    return !has_amp && !markup && !bytes.empty() &&
           static_cast<unsigned char>(bytes.front()) > 32 &&
           static_cast<unsigned char>(bytes.back()) > 32;
}

// Examples: "x " and "a&b" need decoding because trimming or unescaping would change them, "abc"
// does not, and an empty value never does.
bool NeedsDecoding(std::string_view bytes, bool has_amp) {
    return !bytes.empty() && (has_amp || static_cast<unsigned char>(bytes.front()) <= 32 ||
                              static_cast<unsigned char>(bytes.back()) <= 32);
}

}  // namespace

// FreePacked knows how to handle a block that lives inside this object's own allocation, so the
// destructor goes through it and does not simply drop FPacked.
TStrAttrHash::~TStrAttrHash() {
    FreePacked();
}

// Built on the move assignment below.
TStrAttrHash::TStrAttrHash(TStrAttrHash&& other) {
    *this = std::move(other);
}

TStrAttrHash& TStrAttrHash::operator=(TStrAttrHash&& other) {
    if (&other == this) return *this;
    // An inline block shares one allocation with the other list object (see TakeRecords), so it
    // cannot be handed over. Assign copies its bytes into a fresh block of this list's own.
    if (other.InlineBlock()) {
        // The block stays with the other list's allocation.
        Assign(other);
        other.Clear();
        return *this;
    }
    Clear();
    // The ordinary case takes over the record array, the block and all the counters. Clearing the
    // other list afterwards leaves it empty but usable.
    FList = std::move(other.FList);
    FPacked = std::move(other.FPacked);
    FPackedSize = other.FPackedSize;
    FPackedCapacity = other.FPackedCapacity;
    FCount = other.FCount;
    FCapacity = other.FCapacity;
    FRaw = other.FRaw;
    other.Clear();
    return *this;
}

// TakeRecords marks an inline block by setting FCapacity to kInlineBlock.
void TStrAttrHash::FreePacked() const {
    if (InlineBlock()) {
        (void)FPacked.release();
        // Reset so that the inline mark does not outlive the block it marked.
        FCapacity = 0;
    }
    FPacked.reset();
    FPackedSize = FPackedCapacity = 0;
}

// Reads one record without copying. Name and Bytes point into the block, so the view is only good
// while the block is unchanged. Returns the address of the next record.
const char* TStrAttrHash::ReadPacked(const char* p, TAttrView& view) {
    const PackedHeader h = LoadHeader(p);
    p += kPackedHeader;
    view.Name = std::string_view(p, h.name_size);
    view.Bytes = std::string_view(p + h.name_size, h.value_size);
    view.Wide = nullptr;
    view.Utf8 = (h.flags & kUtf8) != 0;
    view.Raw = (h.flags & kNeedsDecoding) != 0;
    view.Verbatim = (h.flags & kEscaped) != 0;
    return p + h.name_size + h.value_size;
}

// Packed records are either pure ASCII, which is widened byte by byte, or flagged kUtf8. AddParsed
// stores any other non-ASCII bytes as wide records.
String TStrAttrHash::Widen(const TAttrView& view) {
    if (view.Utf8) return Utf8ToUtf16(view.Bytes);
    return String(view.Bytes.begin(), view.Bytes.end());
}

// Growth steps: up to a capacity of 8 add 4, up to 64 add 16, above that add a quarter. From empty
// this gives 4, 8, 12, 28, 44, 60, 76, 95.
void TStrAttrHash::Grow() {
    const int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
    auto list = std::make_unique<TAttrRec[]>(FCapacity + delta);
    for (int i = 0; i < FCount; ++i)
        list[i] = std::move(FList[i]);
    FList = std::move(list);
    FCapacity += delta;
}

// Turns the block into wide records, with the array sized exactly to FCount. After this every edit
// works on FList, and the records stay in block order, so indexes from IndexOf still hold.
void TStrAttrHash::Unpack() const {
    if (!FPacked) return;
    auto list = std::make_unique<TAttrRec[]>(FCount);
    int i = 0;
    ForEach([&](const TAttrView& view) {
        list[i].Name = view.Name;
        list[i].Value = Widen(view);
        ++i;
    });
    // The block is freed only after every view into it has been widened.
    FreePacked();
    FList = std::move(list);
    FCapacity = FCount;
}

// Runs the scans for the other overload: non-ASCII bytes, an "&", and the markup characters "<",
// ">" and the double quote.
void TStrAttrHash::AddParsed(std::string_view key, std::string_view bytes, bool utf8_code_page) {
    AddParsed(key, bytes, utf8_code_page, AsciiPrefix(bytes) < bytes.size(),
              bytes.find('&') != std::string_view::npos,
              bytes.find_first_of("<>\"") != std::string_view::npos);
}

void TStrAttrHash::AddParsed(std::string_view key, std::string_view bytes, bool utf8_code_page,
                             bool non_ascii, bool has_amp, bool markup) {
    const std::size_t needed = FPackedSize + kPackedHeader + key.size() + bytes.size();
    const bool utf8 = non_ascii;
    const std::size_t ascii = utf8 ? AsciiPrefix(bytes) : bytes.size();
    // A record falls back to a wide record when the list is already unpacked, when the name or
    // value is too long for its header field, when the block would pass the 32-bit FPackedSize, or
    // when non-ASCII bytes are not well-formed UTF-8 read under a UTF-8 code page. AnsiToWide then
    // converts them.
    if (FList || key.size() > kMaxPackedName || bytes.size() > kMaxPackedValue ||
        needed > std::numeric_limits<std::uint32_t>::max() ||
        (utf8 && (!utf8_code_page || !IsWellFormedUtf8(bytes, ascii)))) {
        Add(key, AnsiToWide(bytes));
        return;
    }
    // The block at least doubles and is capped at the 32-bit maximum. For example, a capacity of
    // 100 that needs 130 becomes 200.
    if (needed > FPackedCapacity) {
        const std::size_t capacity =
            std::min<std::size_t>(std::max<std::size_t>(needed, 2 * std::size_t{FPackedCapacity}),
                                  std::numeric_limits<std::uint32_t>::max());
        auto block = std::make_unique_for_overwrite<char[]>(capacity);
        // Saved here because FreePacked resets FPackedSize to zero. FreePacked also clears a
        // leftover inline mark before the new block is set.
        const std::uint32_t size = FPackedSize;
        if (size > 0) std::memcpy(block.get(), FPacked.get(), size);
        FreePacked();
        FPacked = std::move(block);
        FPackedSize = size;
        FPackedCapacity = static_cast<std::uint32_t>(capacity);
    }
    char* p = FPacked.get() + FPackedSize;
    // The flags are taken from the bytes exactly as parsed. PrepareValues later decodes only the
    // records flagged kNeedsDecoding.
    StoreHeader(p,
                {static_cast<std::uint16_t>(key.size()), static_cast<std::uint16_t>(bytes.size()),
                 static_cast<std::uint16_t>((NeedsDecoding(bytes, has_amp) ? kNeedsDecoding : 0) |
                                            (utf8 ? kUtf8 : 0) |
                                            (WrittenAsIs(bytes, has_amp, markup) ? kEscaped : 0))});
    p += kPackedHeader;
    key.copy(p, key.size());
    bytes.copy(p + key.size(), bytes.size());
    FPackedSize = static_cast<std::uint32_t>(needed);
    ++FCount;
}

void TStrAttrHash::Add(std::string_view key, String value) {
    // Settle runs before Unpack, so the records are widened from their settled bytes. Add never
    // looks for an existing name; a duplicate name gets a second record, and lookups find the
    // first.
    Settle();
    Unpack();
    if (FCount == FCapacity) Grow();
    FList[FCount].Name = key;
    FList[FCount].Value = std::move(value);
    ++FCount;
}

void TStrAttrHash::Put(std::string_view key, String value) {
    // Settle runs before the record changes, so any decoding still owed applies to the parsed
    // values and not to the value written now.
    Settle();
    if (TAttrRec* rec = GetAttr(key)) {
        rec->Value = std::move(value);
    } else {
        Add(key, std::move(value));
    }
}

int TStrAttrHash::IndexOf(std::string_view key) const {
    int index = 0, found = -1;
    // ForEach visits every record, so found is set only on the first match. No Settle is needed
    // here, because decoding changes values only and never names.
    if (FPacked) {
        ForEach([&](const TAttrView& view) {
            if (found < 0 && SameTextLocale(view.Name, key)) found = index;
            ++index;
        });
        return found;
    }
    for (int i = 0; i < FCount; ++i)
        if (SameTextLocale(std::string_view(FList[i].Name), key)) return i;
    return -1;
}

String TStrAttrHash::Get(std::string_view key) const {
    const int index = IndexOf(key);
    if (index < 0) return String();
    // For a packed list only the wanted value is widened, so reading leaves the list in its
    // compact form.
    Settle();
    if (!FPacked) return FList[index].Value;
    String value;
    int i = 0;
    ForEach([&](const TAttrView& view) {
        if (i++ == index) value = Widen(view);
    });
    return value;
}

// The pointer goes into FList. It is invalid after a later Add that grows the array, and after
// Clear or Assign.
TAttrRec* TStrAttrHash::GetAttr(std::string_view key) {
    const int index = IndexOf(key);
    if (index < 0) return nullptr;
    Settle();
    Unpack();
    return &FList[index];
}

const TAttrRec* TStrAttrHash::GetAttr(std::string_view key) const {
    const int index = IndexOf(key);
    if (index < 0) return nullptr;
    Settle();
    Unpack();
    return &FList[index];
}

TAttrRec* TStrAttrHash::GetItem(int index) {
    Settle();
    // Unpacking first means the index addresses FList whatever form the list was in. Negative
    // indexes give null.
    Unpack();
    if (index < 0 || index >= FCapacity) return nullptr;
    return &FList[index];
}

const TAttrRec* TStrAttrHash::GetItem(int index) const {
    Settle();
    Unpack();
    if (index < 0 || index >= FCapacity) return nullptr;
    return &FList[index];
}

// A list placed in an arena is destroyed in place and its memory handed back to the arena. Any
// other list is deleted normally.
void TStrAttrHash::TDeleter::operator()(TStrAttrHash* list) const {
    if (!list->FInArena) {
        delete list;
        return;
    }
    list->~TStrAttrHash();
    TxmlArena::Release(list);
}

// Moves the records into a new list and leaves this one empty. In the packed case Reset keeps this
// list's block, so later records packed into it reuse the allocation.
std::unique_ptr<TStrAttrHash> TStrAttrHash::TakeRecords() {
    Settle();
    if (FPacked) {
        // One allocation: the list, then its block.
        void* memory = ::operator new(sizeof(TStrAttrHash) + FPackedSize);
        // A plain delete later frees the object and its block in one step, because the destructor
        // releases the inline block instead of deleting it.
        std::unique_ptr<TStrAttrHash> taken(::new (memory) TStrAttrHash);
        char* block = static_cast<char*>(memory) + sizeof(TStrAttrHash);
        std::memcpy(block, FPacked.get(), FPackedSize);
        taken->FPacked.reset(block);
        taken->FCapacity = kInlineBlock;
        taken->FPackedSize = taken->FPackedCapacity = FPackedSize;
        taken->FCount = FCount;
        Reset();
        return taken;
    }
    // For wide records the new array is sized exactly to FCount, and Clear drops this list's
    // array.
    auto taken = std::make_unique<TStrAttrHash>();
    taken->FList = std::make_unique<TAttrRec[]>(FCount);
    for (int i = 0; i < FCount; ++i)
        taken->FList[i] = std::move(FList[i]);
    taken->FCount = taken->FCapacity = FCount;
    Clear();
    return taken;
}

TStrAttrHash::TOwned TStrAttrHash::TakeRecords(TxmlArena& arena) {
    static_assert(alignof(TStrAttrHash) <= TxmlArena::kAlign);
    // Only a packed list without FRaw set goes into the arena. Any other list, or an arena that
    // cannot allocate, uses the heap overload.
    void* memory = FPacked && !FRaw ? arena.Allocate(sizeof(TStrAttrHash) + FPackedSize) : nullptr;
    if (!memory) return TakeRecords();
    // Nothing below throws.
    TOwned taken(::new (memory) TStrAttrHash);
    // Makes TDeleter destroy the list in place and hand its memory back to the arena, instead of
    // deleting it.
    taken->FInArena = true;
    char* block = static_cast<char*>(memory) + sizeof(TStrAttrHash);
    std::memcpy(block, FPacked.get(), FPackedSize);
    taken->FPacked.reset(block);
    taken->FCapacity = kInlineBlock;
    taken->FPackedSize = taken->FPackedCapacity = FPackedSize;
    taken->FCount = FCount;
    Reset();
    return taken;
}

// A wide list is cleared completely. A packed list keeps its block and capacity and is only
// emptied.
void TStrAttrHash::Reset() {
    if (FList) {
        Clear();
        return;
    }
    FCount = 0;
    FPackedSize = 0;
    FRaw = false;
}

void TStrAttrHash::Clear() {
    FList.reset();
    FreePacked();
    FCount = 0;
    FCapacity = 0;
    FRaw = false;
}

void TStrAttrHash::Assign(const TStrAttrHash& other) {
    if (&other == this) return;
    Clear();
    FCount = other.FCount;
    FRaw = other.FRaw;
    // A packed source gives this list an exact-size heap block of its own, even when the source
    // block is inline. FCapacity stays 0, so the copy is never marked inline.
    if (other.FPacked) {
        FPacked = std::make_unique_for_overwrite<char[]>(other.FPackedSize);
        std::memcpy(FPacked.get(), other.FPacked.get(), other.FPackedSize);
        FPackedSize = FPackedCapacity = other.FPackedSize;
        return;
    }
    FCapacity = other.FCapacity;
    if (FCapacity > 0) FList = std::make_unique<TAttrRec[]>(FCapacity);
    for (int i = 0; i < FCount; ++i)
        FList[i] = other.FList[i];
}

void TStrAttrHash::PrepareValues() const {
    if (!FPacked) {
        // Each wide value is trimmed of characters up to the space, then unescaped if an "&"
        // remains. For example, "  a &amp; b\n" becomes "a & b".
        for (int i = 0; i < FCount; ++i) {
            String& value = FList[i].Value;
            std::size_t b = 0, e = value.size();
            while (b < e && value[b] <= 32)
                ++b;
            while (e > b && value[e - 1] <= 32)
                --e;
            if (b > 0 || e < value.size()) value = value.substr(b, e - b);
            if (value.find(u'&') != String::npos) value = UnescapeXML(StringView(value));
        }
        return;
    }
    // Records move forward over the bytes that decoding freed before them.
    const char* read = FPacked.get();
    // write trails read by the bytes freed so far. Each record moves back by that gap and is then
    // decoded in place, so the block stays contiguous.
    char* write = FPacked.get();
    for (int i = 0; i < FCount; ++i) {
        PackedHeader h = LoadHeader(read);
        const std::size_t record = kPackedHeader + h.name_size + h.value_size;
        if (write != read) {
            // Short records are copied byte by byte and longer ones with memmove. Copying forward
            // is correct for the overlap because write never lies after read.
            if (record < 32) {
                for (std::size_t k = 0; k < record; ++k)
                    write[k] = read[k];
            } else {
                std::memmove(write, read, record);
            }
        }
        // read moves on by the record's size before decoding, because the next record still sits
        // at its old place.
        read += record;
        char* const value = write + kPackedHeader + h.name_size;
        if (h.flags & kNeedsDecoding) {
            std::size_t begin = 0, size = h.value_size;
            while (begin < size && static_cast<unsigned char>(value[begin]) <= 32)
                ++begin;
            while (size > begin && static_cast<unsigned char>(value[size - 1]) <= 32)
                --size;
            size -= begin;
            if (begin > 0) std::memmove(value, value + begin, size);
            bool kept_ampersand = false;
            // Example: " &amp;x" (7 bytes) is trimmed to "&amp;x" and unescaped to "&x" (2 bytes),
            // so every later record moves back 5 more bytes.
            size = UnescapeXMLInPlace(value, size, kept_ampersand);
            h.value_size = static_cast<std::uint16_t>(size);
            // Kept exact, so that a list decoded a second time still behaves like
            // wide records ("&amp;lt;" gives "&lt;", then "<").
            // Decoding only drops ASCII bytes and makes ASCII ones, so UTF-8 stays UTF-8.
            h.flags = static_cast<std::uint16_t>(
                (h.flags & kUtf8) |
                (NeedsDecoding(std::string_view(value, size), kept_ampersand) ? kNeedsDecoding
                                                                               : 0));
            StoreHeader(write, h);
        }
        write = value + h.value_size;
    }
    // The block is now shorter by every byte that decoding freed.
    FPackedSize = static_cast<std::uint32_t>(write - FPacked.get());
}

// ---------------------------------------------------------------- lists and enumerators

TxmlNode* TxmlNodeList::GetNode(int index) const {
    // Unlike TxmlNode::Nodes, an index past the end raises EListError here instead of giving null.
    if (index < 0 || index >= Count()) throw EListError(index);
    return FNodes[index];
}

bool TxmlNodeListEnumerator::MoveNext() {
    // Returns false without moving once FIndex has reached the last index, so Current then still
    // gives the last item.
    if (FIndex >= FList->Count() - 1) return false;
    ++FIndex;
    return true;
}

TxmlNode* TxmlNodeListEnumerator::Current() const {
    return FList->GetNode(FIndex);
}

bool TxmlNodeEnumerator::MoveNext() {
    if (FIndex >= FNode->Count() - 1) return false;
    ++FIndex;
    return true;
}

TxmlNode* TxmlNodeEnumerator::Current() const {
    return FNode->Nodes(FIndex);
}

// ---------------------------------------------------------------- child list

TxmlChildList::~TxmlChildList() {
    // Elements are destroyed first, then the raw storage is freed with the operator delete that
    // matches the operator new in Grow.
    clear();
    ::operator delete(FData);
}

void TxmlChildList::Grow() {
    // Capacities run 4, 8, 16 and so on. Doubling past 2^31 wraps to 0, which the check below
    // catches before any storage is touched.
    const std::uint32_t capacity = FCapacity == 0 ? 4 : FCapacity * 2;
    if (capacity <= FCapacity) throw std::length_error("too many child nodes");
    auto* data = static_cast<value_type*>(::operator new(capacity * sizeof(value_type)));
    // Each element is moved into the new storage and the moved-from one destroyed. If the
    // allocation above throws, the list is left unchanged.
    for (std::uint32_t i = 0; i < FSize; ++i) {
        new (data + i) value_type(std::move(FData[i]));
        FData[i].~value_type();
    }
    ::operator delete(FData);
    FData = data;
    FCapacity = capacity;
}

void TxmlChildList::push_back(value_type node) {
    if (FSize == FCapacity) Grow();
    new (FData + FSize) value_type(std::move(node));
    ++FSize;
}

void TxmlChildList::insert(const_iterator position, value_type node) {
    // The index is taken before push_back, because Grow may move the storage and invalidate
    // position. The rotate then brings the new last element to that index: [a,b,c] with x inserted
    // at 1 becomes [a,b,c,x] and then [a,x,b,c].
    const std::size_t index = position - FData;
    push_back(std::move(node));
    std::rotate(FData + index, FData + FSize - 1, FData + FSize);
}

void TxmlChildList::erase(const_iterator position) {
    const std::size_t index = position - FData;
    // The following elements shift down one place, and the moved-from last slot is destroyed.
    std::move(FData + index + 1, FData + FSize, FData + index);
    --FSize;
    FData[FSize].~value_type();
}

void TxmlChildList::clear() {
    // Destroyed last to first, as std::vector does not promise otherwise either.
    while (FSize > 0) {
        --FSize;
        FData[FSize].~value_type();
    }
}

// ---------------------------------------------------------------- construction

TxmlNode::TxmlNode() = default;

TxmlNode::TxmlNode(std::string_view name) : FName(name) {}

// FValid is set only for a node built without a parent.
TxmlNode::TxmlNode(TxmlNode* parent) : FParent(parent), FValid(parent == nullptr) {}

TxmlNode::TxmlNode(TxmlNode* parent, std::string_view name)
    : FName(name), FParent(parent), FValid(parent == nullptr) {}

TxmlNode::~TxmlNode() {
    // Goes through DestroyAll, so a deep tree is torn down without recursion.
    DestroyAll(FNodes);
}

void TxmlNode::DestroyAll(TxmlChildList& nodes) {
    // Children are taken out before their parent dies, so destroying a deep tree
    // never recurses.
    if (nodes.empty()) return;
    // Every node popped from pending has its children moved out before it is destroyed at the end
    // of the iteration, so each destructor finds an empty child list.
    std::vector<std::unique_ptr<TxmlNode>> pending;
    pending.reserve(nodes.size());
    for (auto& node : nodes)
        pending.push_back(std::move(node));
    nodes.clear();
    while (!pending.empty()) {
        std::unique_ptr<TxmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->FNodes)
            pending.push_back(std::move(child));
        node->FNodes.clear();
    }
}

void TxmlNode::operator delete(TxmlNode* node, std::destroying_delete_t) {
    // FInArena is read before the destructor runs, because the object may not be read afterwards.
    // Every deletion through unique_ptr<TxmlNode> passes here.
    const bool in_arena = node->FInArena;
    node->~TxmlNode();
    if (in_arena) {
        TxmlArena::Release(node);
    } else {
        ::operator delete(node);
    }
}

TxmlNode* TxmlNode::NewChild(std::string_view name, bool valid, TxmlArena& arena) {
    static_assert(alignof(TxmlNode) <= TxmlArena::kAlign);
    void* memory = arena.Allocate(sizeof(TxmlNode));
    TxmlNode* node;
    // If the constructor throws, for example while copying the name, the arena memory is given
    // back at once.
    try {
        node = ::new (memory) TxmlNode(this, name);
    } catch (...) {
        TxmlArena::Release(memory);
        throw;
    }
    // FInArena is set before the node is wrapped. If push_back then throws, the destroying delete
    // returns the node to the arena and not to the global heap.
    node->FInArena = true;
    node->FValid = valid;
    // Deleted through the pointer if the list cannot grow.
    FNodes.push_back(std::unique_ptr<TxmlNode>(node));
    return node;
}

TxmlNode* TxmlNode::NewChild(std::string_view name, bool valid) {
    FNodes.push_back(std::unique_ptr<TxmlNode>(new TxmlNode(this, name)));
    TxmlNode* child = FNodes.back().get();
    child->FValid = valid;
    return child;
}

TStrAttrHash& TxmlNode::EnsureAttr() {
    // Created on first need, so nodes without attributes carry no list.
    if (!FAttr) FAttr = std::make_unique<TStrAttrHash>();
    return *FAttr;
}

void TxmlNode::Prepare() {
    // Runs only once per node. A non-empty value is marked raw for SettleValue, and attribute
    // decoding is deferred to the list itself.
    if (FPrepared) return;
    FPrepared = true;
    FValueRaw = !FValue.empty();
    if (FAttr) FAttr->DeferPrepare();
}

void TxmlNode::SettleValue() {
    if (!FValueRaw) return;
    FValueRaw = false;
    // Unescaping is done in place before trimming. For example, "\r\n  a &amp; b\r\n" becomes
    // "\r\n  a & b\r\n" and then "a & b".
    if (FValue.find('&') != AnsiString::npos)
        FValue.resize(UnescapeXMLInPlace(FValue.data(), FValue.size()));
    const std::string_view trimmed = TrimBytes(FValue);
    if (trimmed.size() != FValue.size()) {
        if (trimmed.empty()) {
            // Usually the line break and indentation between two elements.
            AnsiString().swap(FValue);
        } else {
            FValue = AnsiString(trimmed);
        }
    }
}

void TxmlNode::Settle() {
    SettleValue();
    if (FAttr) FAttr->Settle();
}

const AnsiString& TxmlNode::Value() {
    // The returned reference stays valid until the node's value changes.
    Prepare();
    SettleValue();
    return FValue;
}

// ---------------------------------------------------------------- properties

AnsiString TxmlNode::Path() const {
    // The names from the root down, joined by backslashes. For a root named R with the chain A and
    // B this gives "R\A\B"; an unnamed root gives "\A\B".
    std::vector<const TxmlNode*> chain;
    for (const TxmlNode* n = this; n; n = n->FParent)
        chain.push_back(n);
    AnsiString path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() || it != chain.rbegin()) path += '\\';
        path += (*it)->FName;
    }
    return path;
}

TxmlNode* TxmlNode::Nodes(int index) const {
    // A negative index raises, while an index past the end gives null, which GetNextSibling relies
    // on for the last child.
    if (index < 0) throw EListError(index);
    if (index >= Count()) return nullptr;
    return FNodes[index].get();
}

String TxmlNode::Values(std::string_view name) {
    // Prepare runs first so the list's deferred decoding is in place before Get settles the value.
    // A missing attribute, or no list at all, gives an empty text, the same as an empty value.
    Prepare();
    return FAttr ? FAttr->Get(name) : String();
}

void TxmlNode::SetValues(std::string_view name, StringView value) {
    EnsureAttr();
    Prepare();
    // Replaces the first value of that name or appends a new one. The text is stored as given, in
    // wide form.
    FAttr->Put(name, String(value));
}

bool TxmlNode::ValueExists(std::string_view name) const {
    // Prepare is not needed, since names are never decoded. An attribute with an empty value still
    // exists.
    return FAttr && FAttr->IndexOf(name) >= 0;
}

bool TxmlNode::ValueBool(std::string_view name) {
    const String text = Values(name);
    // A number is true when its low byte is non-zero: "1" and "257" are true, while "256" and "0"
    // are left to TextToBool.
    if (auto number = TextToInt(text, false); number && (*number & 0xFF) != 0) return true;
    return TextToBool(text).value_or(false);
}

void TxmlNode::SetValueBool(std::string_view name, bool value) {
    SetValues(name, value ? u"1" : u"0");
}

std::int32_t TxmlNode::ValueInt(std::string_view name) {
    return TextToInt(Values(name), false).value_or(0);
}

void TxmlNode::SetValueInt(std::string_view name, std::int32_t value) {
    SetValues(name, IntToStr(value));
}

double TxmlNode::ValueDouble(std::string_view name) {
    const String text = Values(name);
    // The user's decimal separator is tried first. A result of 0, which includes a failed parse,
    // is retried with ".", so text written with a dot can still be read.
    const double local = TextToFloat(text, UserFormatSettings().DecimalSeparator).value_or(0.0);
    if (local != 0) return local;
    return TextToFloat(text, u'.').value_or(0.0);
}

void TxmlNode::SetValueDouble(std::string_view name, double value) {
    SetValues(name, FloatToText(value, UserFormatSettings().DecimalSeparator));
}

// "MMDDYY hh:mm:ss" gives a date part plus a time part, a text with a colon gives the time only,
// and any other text gives the date only. For example, "031524 12:30:00" gives 15 March 2024 plus
// 12:30.
double TxmlNode::ValueDate(std::string_view name) {
    const String text = Values(name);
    const std::size_t space = text.find(u' ');
    if (space != String::npos) {
        return ReadDatePart(StringView(text).substr(0, space)) +
               ReadTimePart(StringView(text).substr(space + 1));
    }
    if (text.find(u':') != String::npos) return ReadTimePart(text);
    return ReadDatePart(text);
}

void TxmlNode::SetValueDate(std::string_view name, double value) {
    const char16_t sep = UserFormatSettings().TimeSeparator;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    const String time = TwoDigits(hour) + sep + TwoDigits(minute) + sep + TwoDigits(second);
    const String date = TwoDigits(month) + TwoDigits(day) + TwoDigits(year % 100);
    String text;
    // The form follows the value: a zero whole-day part writes the time only, a fraction writes
    // the date and the time, and a whole number writes the date only. The year is cut to two
    // digits, matching the window in ReadDatePart.
    if (std::trunc(value) == 0) {
        text = time;
    } else if (value != std::trunc(value)) {
        text = date + u' ' + time;
    } else {
        text = date;
    }
    SetValues(name, text);
}

std::uint64_t TxmlNode::GetEnumValue(std::string_view name, std::string_view enum_names,
                                     std::uint64_t default_value) {
    // A missing or empty value gives the default, while "[]" gives 0.
    const String value = Values(name);
    if (value.empty()) return default_value;
    AnsiString text = WideToAnsi(value);
    std::string_view view(text);
    if (!view.empty() && std::string_view("([{").find(view.front()) != std::string_view::npos)
        view.remove_prefix(1);
    if (!view.empty() && std::string_view(")]}").find(view.back()) != std::string_view::npos)
        view.remove_suffix(1);
    // Empty entries are kept, so positions follow enum_names as written. With "a,b;c", the value
    // "[a,c]" sets bits 0 and 2, giving 5. Unknown words are ignored, and positions from 64 on set
    // no bit.
    const auto names = SplitAt(enum_names, ",;", false);
    std::uint64_t result = 0;
    for (std::string_view word : SplitAt(view, " ,;", true)) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (SameTextLocale(names[i], word)) {
                if (i < 64) result |= std::uint64_t{1} << i;
                break;
            }
        }
    }
    return result;
}

void TxmlNode::SetEnumValue(std::string_view name, std::string_view enum_names,
                            std::uint64_t value) {
    // The inverse of GetEnumValue: 5 with "a,b;c" writes "[a,c]", and 0 writes "[]".
    const auto names = SplitAt(enum_names, ",;", false);
    AnsiString text = "[";
    bool first = true;
    for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
        if (!(value & (std::uint64_t{1} << i))) continue;
        if (!first) text += ',';
        text += names[i];
        first = false;
    }
    text += ']';
    SetValues(name, AnsiToWide(text));
}

std::uint32_t TxmlNode::GetOrdValue(std::string_view name, std::string_view enum_names,
                                    std::uint32_t default_value) {
    // The whole value is compared with each name, counting empty entries. "c" with "a,b;c" gives
    // 2, and a missing value matches an empty entry if there is one.
    const AnsiString value = WideToAnsi(Values(name));
    const auto names = SplitAt(enum_names, ",;", false);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameTextLocale(names[i], std::string_view(value))) return static_cast<std::uint32_t>(i);
    return default_value;
}

void TxmlNode::SetOrdValue(std::string_view name, std::string_view enum_names,
                           std::uint32_t value) {
    // Empty entries are skipped: for "a,,b", 1 writes "b". A value past the last name writes an
    // empty text.
    const auto words = SplitAt(enum_names, ",;", true);
    SetValues(name, value < words.size() ? AnsiToWide(words[value]) : String());
}

String TxmlNode::AttrText() {
    Prepare();
    String text;
    if (!FAttr) return text;
    // Builds name="value" pairs separated by a space, such as a="1" b="2", with each value escaped
    // by EscapeXML. GetItem unpacks the list on the first read.
    for (int i = 0; i < FAttr->Count(); ++i) {
        const TAttrRec* rec = FAttr->GetItem(i);
        if (i > 0) text += u' ';
        text += AnsiToWide(rec->Name);
        text += u"=\"";
        text += EscapeXML(StringView(rec->Value));
        text += u'"';
    }
    return text;
}

// ---------------------------------------------------------------- search

TxmlNode* TxmlNode::FindNode(std::string_view node_name, int& index) const {
    // The search starts after index, or at the first child when index is negative. A hit updates
    // index, so calling again finds the next child of the same name: with children A, B, A, index
    // -1 finds the first A at 0, and the next call finds the A at 2.
    for (int i = std::max(index + 1, 0); i < Count(); ++i) {
        if (SameTextLocale(std::string_view(FNodes[i]->FName), node_name)) {
            index = i;
            return FNodes[i].get();
        }
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(std::string_view node_name, TFindNodeOptions options) {
    // An empty name gives the node itself. The direct children are searched first, so one of them
    // wins over any deeper match.
    if (node_name.empty()) return this;
    int index = -1;
    if (TxmlNode* hit = FindNode(node_name, index)) return hit;
    if (!(options & fnRecursive)) return nullptr;
    // Each node's direct children are searched before its subtrees, child by child.
    std::vector<std::pair<const TxmlNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->FNodes.size()) {
            stack.pop_back();
            continue;
        }
        const TxmlNode* child = node->FNodes[next++].get();
        int k = -1;
        if (TxmlNode* hit = child->FindNode(node_name, k)) return hit;
        stack.emplace_back(child, 0);
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(std::string_view node_name, StringView attr) {
    // Only direct children are looked at. Every line of attr must match, so "Name=Open" on one
    // line and "Kind=menu" on the next must both hold.
    const auto pairs = ParsePairs(attr);
    for (auto& child : FNodes) {
        if (!SameTextPlain(std::string_view(child->FName), node_name)) continue;
        if (HasValues(*child, pairs)) return child.get();
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(TxmlNode* node, std::string_view attr_name) {
    // Ampersands are ignored in the names. The attributes are compared by SameAttributes, which
    // Merge uses to find the counterpart of a source node.
    const AnsiString name = StripAmpersands(std::string_view(node->FName));
    for (auto& child : FNodes) {
        if (SameTextPlain(std::string_view(StripAmpersands(std::string_view(child->FName))),
                          std::string_view(name)) &&
            SameAttributes(node, child.get(), attr_name))
            return child.get();
    }
    return nullptr;
}

bool TxmlNode::SameAttributes(TxmlNode* a, TxmlNode* b, std::string_view attr_name) {
    // The same list object, which includes both being absent, counts as equal. With attr_name set,
    // only that one value is compared, without ampersands.
    if (a->FAttr.get() == b->FAttr.get()) return true;
    if (!attr_name.empty()) return SameStripped(a->Values(attr_name), b->Values(attr_name));
    a->Prepare();
    b->Prepare();
    // Otherwise the counts must agree, and each value of a must equal the value of the same name
    // in b. A node without attributes matches only another node without them.
    if (!a->FAttr || !b->FAttr || a->FAttr->Count() != b->FAttr->Count()) return false;
    for (int i = 0; i < a->FAttr->Count(); ++i) {
        const TAttrRec* rec = a->FAttr->GetItem(i);
        const TAttrRec* other = b->FAttr->GetAttr(rec->Name);
        if (!other || !SameStripped(rec->Value, other->Value)) return false;
    }
    return true;
}

TxmlNode* TxmlNode::GetNode(std::string_view node_path, bool create) {
    const auto parts = SplitPath(node_path);
    // An empty path gives null, not this node. With create set, missing parts are added as unnamed
    // children and then named.
    if (parts.empty()) return nullptr;
    TxmlNode* node = this;
    for (std::string_view part : parts) {
        TxmlNode* next = node->Find(part);
        if (!next) {
            if (!create) return nullptr;
            next = node->Add();
            next->FName = part;
        }
        node = next;
    }
    return node;
}

TxmlNode* TxmlNode::OpenNode(std::string_view node_name) {
    if (TxmlNode* hit = Find(node_name)) return hit;
    // Unlike GetNode, a created child comes from Add with a name, which leaves it not valid.
    return Add(node_name);
}

TxmlNode* TxmlNode::GetNodeAttr(std::string_view node_path, std::string_view attr,
                                StringView value) {
    const auto parts = SplitPath(node_path);
    TxmlNode* node = this;
    // Every part but the last is walked with Find. Among the children of the node reached, the
    // first one named like the last part whose attribute equals value is returned; an empty path
    // accepts children of any name.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        node = node->Find(parts[i]);
        if (!node) return nullptr;
    }
    for (auto& child : node->FNodes) {
        if (!parts.empty() && !SameTextLocale(std::string_view(child->FName), parts.back()))
            continue;
        if (SameTextPlain(StringView(child->Values(attr)), value)) return child.get();
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr(std::string_view node_name, std::string_view attr,
                                   StringView value) {
    // An empty node_name accepts children of any name. Ampersands are dropped on both sides, so
    // the value "Open" finds "&Open", and a missing attribute matches an empty value.
    const String wanted = StripAmpersands(value);
    for (auto& child : FNodes) {
        if (!node_name.empty() && !SameTextPlain(std::string_view(child->FName), node_name))
            continue;
        if (SameTextPlain(StringView(StripAmpersands(StringView(child->Values(attr)))),
                          StringView(wanted)))
            return child.get();
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr2(std::string_view node_name, std::string_view attr,
                                    StringView value) {
    // Matches the same way as FindNodeByAttr, but through the single pair attr=value and
    // HasValues.
    const auto pairs = ParsePairs(AnsiToWide(attr) + u"=" + String(value));
    for (auto& child : FNodes) {
        if (!node_name.empty() && !SameTextPlain(std::string_view(child->FName), node_name))
            continue;
        if (HasValues(*child, pairs)) return child.get();
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttrRecursive(std::string_view node_name, std::string_view attr,
                                            StringView value) {
    // The children of this node are checked first, then each subtree depth first; the first hit in
    // that order is returned.
    if (TxmlNode* hit = FindNodeByAttr2(node_name, attr, value)) return hit;
    std::vector<std::pair<TxmlNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->FNodes.size()) {
            stack.pop_back();
            continue;
        }
        TxmlNode* child = node->FNodes[next++].get();
        if (TxmlNode* hit = child->FindNodeByAttr2(node_name, attr, value)) return hit;
        stack.emplace_back(child, 0);
    }
    return nullptr;
}

bool TxmlNode::IsName(std::string_view name) const {
    return SameTextLocale(std::string_view(FName), name);
}

// Collects matching children in document order, and the node itself is never included. Without
// recurse only direct children are looked at. The list holds plain pointers that stay valid only
// while those nodes exist.
IxmlNodeList TxmlNode::List(std::string_view name, bool recurse) const {
    std::vector<TxmlNode*> found;
    std::vector<std::pair<const TxmlNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->FNodes.size()) {
            stack.pop_back();
            continue;
        }
        TxmlNode* child = node->FNodes[next++].get();
        if (SameTextLocale(std::string_view(child->FName), name)) found.push_back(child);
        if (recurse) stack.emplace_back(child, 0);
    }
    return std::make_shared<TxmlNodeList>(std::move(found));
}

// ---------------------------------------------------------------- structure

TxmlNode* TxmlNode::Add() {
    // An unnamed child, valid, which GetNode names afterwards.
    return NewChild({}, true);
}

TxmlNode* TxmlNode::Add(std::string_view name) {
    return NewChild(name, false);
}

TxmlNode* TxmlNode::Add(TxmlNode* node) {
    // Moves a node that already sits in a tree to the end of this node's children, under the rules
    // of SetParent.
    node->SetParent(this);
    return node;
}

TxmlNode* TxmlNode::Add(std::unique_ptr<TxmlNode> node) {
    if (!node) return nullptr;
    // Adding a detached subtree below one of its own descendants would make a cycle, so that case
    // raises.
    if (node->IsAncestorOrSelf(this)) throw EInvalidOperation(u"A node cannot contain itself");
    node->FParent = this;
    FNodes.push_back(std::move(node));
    return FNodes.back().get();
}

TxmlNode* TxmlNode::Insert(int index) {
    if (index < 0 || index > Count()) throw EListError(index);
    // The node is built without a parent, so it is valid, and is then attached. An index equal to
    // Count appends.
    auto node = std::unique_ptr<TxmlNode>(new TxmlNode(nullptr));
    node->FParent = this;
    FNodes.insert(FNodes.begin() + index, std::move(node));
    return FNodes[index].get();
}

int TxmlNode::IndexOfChild(const TxmlNode* child) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].get() == child) return static_cast<int>(i);
    return -1;
}

bool TxmlNode::IsAncestorOrSelf(const TxmlNode* node) const {
    // Walks up from node through its parents, so the answer is true when this node is node or one
    // of its ancestors.
    for (; node; node = node->FParent)
        if (node == this) return true;
    return false;
}

std::unique_ptr<TxmlNode> TxmlNode::TakeChild(int index) {
    // No bounds check: callers pass an index they have already checked or found. The caller owns
    // the child afterwards, and its parent is cleared.
    std::unique_ptr<TxmlNode> child = std::move(FNodes[index]);
    FNodes.erase(FNodes.begin() + index);
    child->FParent = nullptr;
    return child;
}

void TxmlNode::SetParent(TxmlNode* value) {
    if (value == FParent) return;
    // A root is held by its owner outside any child list, so it cannot be moved by SetParent.
    if (!FParent) throw EInvalidOperation(u"A root node belongs to its creator");
    if (!value) throw EInvalidOperation(u"Use Detach to take a node out of its tree");
    if (IsAncestorOrSelf(value)) throw EInvalidOperation(u"A node cannot contain itself");
    // The node is taken out of its old parent first and then appended at the end of the new one.
    std::unique_ptr<TxmlNode> self = FParent->TakeChild(FParent->IndexOfChild(this));
    value->FNodes.push_back(std::move(self));
    FParent = value;
}

void TxmlNode::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError(index);
    TakeChild(index).reset();
}

void TxmlNode::Delete(TxmlNode* node) {
    const int index = IndexOfChild(node);
    if (index >= 0) Delete(index);
}

void TxmlNode::Delete(std::string_view name) {
    // Only the first child of that name is deleted.
    for (int i = 0; i < Count(); ++i) {
        if (SameTextLocale(std::string_view(FNodes[i]->FName), name)) {
            Delete(i);
            return;
        }
    }
}

void TxmlNode::Remove() {
    if (FParent) FParent->Delete(this);
}

std::unique_ptr<TxmlNode> TxmlNode::Detach() {
    // A root gives null rather than itself, since its owner keeps it.
    if (!FParent) return nullptr;
    return FParent->TakeChild(FParent->IndexOfChild(this));
}

void TxmlNode::Clear() {
    // Only the children are removed; the node's own value and attributes stay. Parent links are
    // cut before destruction.
    for (auto& child : FNodes)
        child->FParent = nullptr;
    DestroyAll(FNodes);
}

void TxmlNode::Move(int from, int to) {
    if (from == to) return;
    if (to < 0 || to >= Count()) throw EListError(to);
    if (from < 0 || from >= Count()) throw EListError(from);
    // The node is erased first and then inserted at to in the shortened list, so it ends at index
    // to: [a,b,c,d] with Move (0, 2) becomes [b,c,a,d].
    std::unique_ptr<TxmlNode> node = std::move(FNodes[from]);
    FNodes.erase(FNodes.begin() + from);
    FNodes.insert(FNodes.begin() + to, std::move(node));
}

void TxmlNode::Exchange(int index1, int index2) {
    if (index1 < 0 || index1 >= Count()) throw EListError(index1);
    if (index2 < 0 || index2 >= Count()) throw EListError(index2);
    std::swap(FNodes[index1], FNodes[index2]);
}

TxmlNode* TxmlNode::GetNextSibling() const {
    if (!FParent) return nullptr;
    // Nodes gives null for the index past the last child, so the last child has no next sibling.
    return FParent->Nodes(FParent->IndexOfChild(this) + 1);
}

TxmlNode* TxmlNode::GetPrevSibling() const {
    if (!FParent) return nullptr;
    const int index = FParent->IndexOfChild(this);
    return index > 0 ? FParent->FNodes[index - 1].get() : nullptr;
}

int TxmlNode::Index(bool same_name) const {
    if (!FParent) return -1;
    if (!same_name) return FParent->IndexOfChild(this);
    // With same_name, counts the earlier siblings of the same name: for children A, B, A, the
    // second A gives 1.
    int count = 0;
    for (auto& sibling : FParent->FNodes) {
        if (sibling.get() == this) break;
        if (SameTextPlain(std::string_view(sibling->FName), std::string_view(FName))) ++count;
    }
    return count;
}

// ---------------------------------------------------------------- copy and merge

void TxmlNode::AppendCopiesOf(const TxmlNode* source) {
    // Breadth per node, depth through an explicit stack: deep trees do not recurse.
    std::vector<std::pair<const TxmlNode*, TxmlNode*>> stack{{source, this}};
    // Copies the children of source, not source itself. The value and FPrepared are copied in
    // their raw state, so the copy decodes lazily just like the source. Copies are not valid, and
    // the sibling order under each parent is kept.
    while (!stack.empty()) {
        auto [from, to] = stack.back();
        stack.pop_back();
        for (auto& child : from->FNodes) {
            TxmlNode* copy = to->NewChild(child->FName, false);
            copy->FNodeType = child->FNodeType;
            copy->FPrepared = child->FPrepared;
            if (child->FAttr) copy->FAttr = std::make_unique<TStrAttrHash>(*child->FAttr);
            copy->FValue = child->FValue;
            copy->FValueRaw = child->FValueRaw;
            if (!child->FNodes.empty()) stack.emplace_back(child.get(), copy);
        }
    }
}

void TxmlNode::Assign(TxmlNode* node) {
    if (!node) return;
    // Copy first: the source may be this node or lie below it, and Clear destroys it.
    TxmlNode copies;
    copies.AppendCopiesOf(node);
    // Value settles the source's value, so the copy stores decoded text with FValueRaw false.
    AnsiString value = node->Value();
    AnsiString name = node->FName;
    const bool prepared = node->FPrepared;
    const TxmlNodeType type = node->FNodeType;
    std::unique_ptr<TStrAttrHash> attr;
    if (node->FAttr) attr = std::make_unique<TStrAttrHash>(*node->FAttr);
    Clear();
    FName = std::move(name);
    FValue = std::move(value);
    FValueRaw = false;
    FPrepared = prepared;
    FNodeType = type;
    if (attr) FAttr = std::move(attr);
    // The copied children move from the temporary node to this one, and clearing the moved-from
    // entries leaves nothing for the temporary's destructor.
    for (auto& child : copies.FNodes) {
        child->FParent = this;
        FNodes.push_back(std::move(child));
    }
    copies.FNodes.clear();
}

void TxmlNode::CopyNode(TxmlNode* node, bool add_node) {
    if (!node) return;
    // Each job is "target_parent.CopyNode (source, true)". Children are listed before
    // any is copied so that copying a tree into itself ends.
    std::vector<std::pair<TxmlNode*, TxmlNode*>> jobs;
    // Children are pushed in reverse, so the last-in-first-out job list handles them in document
    // order.
    auto push_children = [&jobs](TxmlNode* target, const std::vector<TxmlNode*>& children) {
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            jobs.emplace_back(target, *it);
    };
    auto children_of = [](const TxmlNode* source) {
        std::vector<TxmlNode*> children;
        for (auto& child : source->FNodes)
            children.push_back(child.get());
        return children;
    };
    // With add_node, the node itself is copied under this one; otherwise only its children are.
    if (add_node) {
        jobs.emplace_back(this, node);
    } else {
        push_children(this, children_of(node));
    }
    while (!jobs.empty()) {
        auto [parent, source] = jobs.back();
        jobs.pop_back();
        const std::vector<TxmlNode*> children = children_of(source);
        const String name_value = source->Values("Name");
        // A source node matches an existing child of the same name whose "Name" attribute is
        // equal, ignoring ampersands. A matched child keeps its own children that the source
        // lacks, and only unmatched nodes are created.
        TxmlNode* target = parent->FindNodeByAttr(source->FName, "Name", name_value);
        if (!target) {
            target = parent->NewChild(source->FName, false);
            target->FNodeType = source->FNodeType;
        }
        // The target is the source itself when a tree is copied into itself and the match finds
        // the original, so there is nothing to copy.
        if (target != source) {
            // What the target keeps of its own is decoded as far as its old state says.
            target->Settle();
            // When the source has no attributes, the target keeps its own.
            if (source->FAttr) target->FAttr = std::make_unique<TStrAttrHash>(*source->FAttr);
            target->FValue = source->FValue;
            target->FValueRaw = source->FValueRaw;
        }
        target->FPrepared = source->FPrepared;
        push_children(target, children);
    }
}

void TxmlNode::Merge(TxmlNode* node, std::string_view attr_name) {
    if (!node) return;
    struct Job {
        TxmlNode* target;
        TxmlNode* source;
        int position;
    };
    // Moves nodes rather than copying them. A source child that matches a target child by name and
    // attributes is merged into it, and any other child is moved under the target.
    std::vector<Job> jobs{{this, node, 0}};
    while (!jobs.empty()) {
        Job& job = jobs.back();
        if (job.position >= job.source->Count()) {
            jobs.pop_back();
            continue;
        }
        TxmlNode* child = job.source->FNodes[job.position].get();
        TxmlNode* target = job.target;
        if (TxmlNode* match = target->FindNode(child, attr_name)) {
            // The position advances before push_back, because push_back may reallocate jobs and
            // invalidate job.
            ++job.position;
            if (match != child) jobs.push_back({match, child, 0});
        } else if (child->FParent == target || child->IsAncestorOrSelf(target)) {
            // Already there, or moving it would put a node below itself.
            ++job.position;
        } else {
            // The position stays, because SetParent takes the child out of the source and the next
            // child slides into this place.
            child->SetParent(target);
        }
    }
}

void TxmlNode::AddFile(StringView file_name, std::string_view attr_name) {
    // Nodes that find no match are moved into this tree; the rest of the loaded tree is destroyed
    // when tree goes out of scope.
    std::unique_ptr<TxmlNode> tree = LoadXMLTree(file_name);
    Merge(tree.get(), attr_name);
}

// ---------------------------------------------------------------- lists and other

void TxmlNode::ReadList(std::vector<String>& strings) {
    // Appends the value of every child whatever its name; strings is not cleared first.
    for (auto& child : FNodes)
        strings.push_back(AnsiToWide(child->Value()));
}

void TxmlNode::WriteList(const std::vector<String>& strings, int count) {
    Clear();
    std::size_t n = strings.size();
    // With count above 0, at most count + 1 lines are written: 3 keeps up to 4 lines. Existing
    // children are removed first.
    if (count > 0) n = std::min(n, static_cast<std::size_t>(count) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        TxmlNode* item = Add();
        item->FName = "Item";
        item->FValue = WideToAnsi(strings[i]);
    }
}

AnsiString TxmlNode::OutDentValue() {
    // Line breaks at both ends are dropped. The first line's count of leading spaces is then cut
    // from the start of every line, at most the line's length, and each line ends with "\r\n".
    std::string_view value(Value());
    while (!value.empty() && (value.front() == '\r' || value.front() == '\n'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    if (value.empty()) return {};
    const auto lines = SplitLines(value);
    std::size_t indent = 0;
    while (indent < lines[0].size() && lines[0][indent] == ' ')
        ++indent;
    AnsiString out;
    for (const AnsiString& line : lines) {
        out += std::string_view(line).substr(std::min(indent, line.size()));
        out += "\r\n";
    }
    return out;
}

bool TxmlNode::Check() const {
    std::vector<const TxmlNode*> stack{this};
    while (!stack.empty()) {
        const TxmlNode* node = stack.back();
        stack.pop_back();
        for (auto& child : node->FNodes)
            stack.push_back(child.get());
    }
    return true;
}

void TxmlNode::LoadFromFile(StringView file_name, std::string_view encoding) {
    // Parses the file into this node through TxmlParser.
    TxmlParser parser(this);
    parser.LoadFromFile(file_name);
}

}  // namespace tolvrek
