// The XML node tree: elements and comments with a name, one text value, ordered
// attributes and owned children.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

class TxmlArena;
class TxmlNode;
class TxmlParser;

enum TxmlNodeType : std::uint8_t { xnText, xnComment };

// Options of FindNode (NodeName, Options).
enum TFindNodeOptions : unsigned { fnNone = 0, fnRecursive = 1u << 0 };

// Options of the writer.
enum TWriteXMLOptionType : unsigned {
    wxoUseDefComment = 1u << 0,
    wxoWriteXMLHeader = 1u << 1,
    wxoWriteEmptyAttributes = 1u << 2,
    wxoCloseInvalidTags = 1u << 3,
    wxoWriteSelf = 1u << 4,
};
using TWriteXMLOptions = unsigned;
inline constexpr TWriteXMLOptions kDefaultWriteXMLOptions =
    wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags;

// The text of the comment the writer puts after the header.
inline constexpr std::string_view kDefaultCommentText = "created by Brantiq XML package";

struct TAttrRec {
    AnsiString Name;
    String Value;
};

// The attribute list: despite its name an ordered list with linear lookup.
//
// A list filled by the parser keeps its records packed in one block of bytes as long
// as every value is shorter than 16 KiB and either ASCII or, while the code page is UTF-8,
// well-formed UTF-8 (the usual cases): ASCII bytes widen to the same UTF-16 text in every
// code page, and well-formed UTF-8 decodes to the text the code page gave it when it was read
// (the record remembers it was UTF-8), so nothing is lost, and a document does not pay two
// strings and a conversion per attribute. The first call that hands out a record or changes the list turns it
// into ordinary TAttrRec records; reads by name, the writer and Prepare work on either form.
class TStrAttrHash {
  public:
    TStrAttrHash() = default;
    TStrAttrHash(const TStrAttrHash& other) { Assign(other); }
    TStrAttrHash& operator=(const TStrAttrHash& other) {
        Assign(other);
        return *this;
    }
    TStrAttrHash(TStrAttrHash&& other);
    TStrAttrHash& operator=(TStrAttrHash&& other);
    ~TStrAttrHash();

    // A list that TakeRecords makes lies in one allocation with its packed block.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }

    int Count() const { return FCount; }
    int Capacity() const { return FPacked ? FCount : FCapacity; }

    // Appends without looking for an existing record of that name.
    void Add(std::string_view key, String value);
    // Replaces the value of the first record of that name, or appends.
    void Put(std::string_view key, String value);
    // The value of the first record of that name, or an empty text.
    String Get(std::string_view key) const;
    TAttrRec* GetAttr(std::string_view key);
    const TAttrRec* GetAttr(std::string_view key) const;
    // The record at a position of the array; nullptr outside it.
    TAttrRec* GetItem(int index);
    const TAttrRec* GetItem(int index) const;
    void Clear();
    void Assign(const TStrAttrHash& other);
    // Moves the records into a new list of exactly their number and empties this one,
    // which keeps its storage for the next records.
    std::unique_ptr<TStrAttrHash> TakeRecords();

  private:
    friend class TxmlNode;
    friend class TxmlParser;
    friend class TxmlWriter;

    // One record as the writer reads it: the value is either bytes (packed: ASCII, or
    // UTF-8 when Utf8 is set) or the wide text of an unpacked record. Raw: the value is
    // still as read and owes its trim and decoding (see FRaw). Verbatim: the bytes are
    // the value's written form.
    struct TAttrView {
        std::string_view Name;
        std::string_view Bytes;
        const String* Wide;
        bool Utf8 = false;
        bool Raw = false;
        bool Verbatim = false;
    };

    // Deletes a list that may lie in a TxmlArena (a node's own list).
    struct TDeleter {
        TDeleter() = default;
        TDeleter(std::default_delete<TStrAttrHash>) {}
        void operator()(TStrAttrHash* list) const;
    };
    using TOwned = std::unique_ptr<TStrAttrHash, TDeleter>;
    // TakeRecords, with a packed list put in the arena.
    TOwned TakeRecords(TxmlArena& arena);
    // Appends a value read from a document (ANSI bytes, undecoded). utf8_code_page says
    // whether the code page is UTF-8 now (the parser asks once per document).
    void AddParsed(std::string_view key, std::string_view bytes, bool utf8_code_page);
    // The same for a value whose bytes the caller has looked at already: whether one is
    // 0x80 or above, whether one is "&", and whether one is "<", ">" or a double quote.
    void AddParsed(std::string_view key, std::string_view bytes, bool utf8_code_page,
                   bool non_ascii, bool has_amp, bool markup);
    // The text of a packed value.
    static String Widen(const TAttrView& view);
    // Empties the list but keeps its storage (the parser's list between tokens).
    void Reset();
    // Decodes and trims every value (the attribute half of TxmlNode::Prepare).
    void PrepareValues() const;
    // Owes every value its PrepareValues: paid when a value is first read or changed,
    // so that writing a prepared list needs no decoding.
    void DeferPrepare() { FRaw = FCount > 0; }
    // Pays what DeferPrepare left owing.
    void Settle() const {
        if (FRaw) {
            FRaw = false;
            PrepareValues();
        }
    }
    // Position of the first record of that name, or -1; does not unpack.
    int IndexOf(std::string_view key) const;
    // Calls f (TAttrView) for every record in order; does not unpack.
    template <class F>
    void ForEach(F&& f) const {
        if (FPacked) {
            const char* p = FPacked.get();
            for (int i = 0; i < FCount; ++i) {
                TAttrView view;
                p = ReadPacked(p, view);
                view.Raw &= FRaw;
                f(view);
            }
        } else {
            for (int i = 0; i < FCount; ++i)
                f(TAttrView{FList[i].Name, {}, &FList[i].Value, false, FRaw});
        }
    }
    static const char* ReadPacked(const char* p, TAttrView& view);
    // Turns the packed block into records (the form every record accessor hands out).
    void Unpack() const;
    void Grow();
    // FPacked lies right behind this list, in its allocation, and is not freed on its
    // own. FCapacity, unused while the records are packed, says so.
    static constexpr int kInlineBlock = -1;
    bool InlineBlock() const { return FPacked && FCapacity == kInlineBlock; }
    void FreePacked() const;

    // Either FList (FCapacity records, the first FCount used) or FPacked (FCount
    // records of: a small header with the lengths, name bytes, value bytes; see
    // xml_node.cpp) is in use, never both.
    // Changing the form does not change the list's content.
    mutable std::unique_ptr<TAttrRec[]> FList;
    mutable std::unique_ptr<char[]> FPacked;
    mutable std::uint32_t FPackedSize = 0;      // bytes of FPacked used
    mutable std::uint32_t FPackedCapacity = 0;  // bytes of FPacked allocated
    int FCount = 0;
    mutable int FCapacity : 30 = 0;
    // The values are as read and owe their PrepareValues (DeferPrepare).
    mutable bool FRaw : 1 = false;
    bool FInArena : 1 = false;  // this list (and its block) lies in a TxmlArena
};

// A snapshot of node references (not owned), shared by whoever holds it.
class TxmlNodeList;
using IxmlNodeList = std::shared_ptr<TxmlNodeList>;

class TxmlNodeListEnumerator {
  public:
    explicit TxmlNodeListEnumerator(IxmlNodeList list) : FList(std::move(list)) {}
    bool MoveNext();
    TxmlNode* Current() const;

  private:
    IxmlNodeList FList;
    int FIndex = -1;
};

class TxmlNodeList {
  public:
    explicit TxmlNodeList(std::vector<TxmlNode*> nodes) : FNodes(std::move(nodes)) {}
    int Count() const { return static_cast<int>(FNodes.size()); }
    // Raises EListError outside 0..Count-1.
    TxmlNode* GetNode(int index) const;
    TxmlNodeListEnumerator GetEnumerator(const IxmlNodeList& self) const {
        return TxmlNodeListEnumerator(self);
    }

  private:
    std::vector<TxmlNode*> FNodes;
};

class TxmlNodeEnumerator {
  public:
    explicit TxmlNodeEnumerator(const TxmlNode* node) : FNode(node) {}
    bool MoveNext();
    TxmlNode* Current() const;

  private:
    const TxmlNode* FNode;
    int FIndex = -1;
};

// The owned children of a node: an array like std::vector, in 16 bytes instead of 24
// (a document holds many nodes, most of them without children).
class TxmlChildList {
  public:
    using value_type = std::unique_ptr<TxmlNode>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    TxmlChildList() = default;
    TxmlChildList(const TxmlChildList&) = delete;
    TxmlChildList& operator=(const TxmlChildList&) = delete;
    ~TxmlChildList();

    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    value_type& operator[](std::size_t index) { return FData[index]; }
    const value_type& operator[](std::size_t index) const { return FData[index]; }
    value_type& back() { return FData[FSize - 1]; }
    iterator begin() { return FData; }
    iterator end() { return FData + FSize; }
    const_iterator begin() const { return FData; }
    const_iterator end() const { return FData + FSize; }

    void push_back(value_type node);
    void insert(const_iterator position, value_type node);
    void erase(const_iterator position);
    void clear();

  private:
    void Grow();

    value_type* FData = nullptr;
    std::uint32_t FSize = 0;
    std::uint32_t FCapacity = 0;
};

class TxmlNode {
  public:
    // A root: no parent, valid.
    TxmlNode();
    explicit TxmlNode(std::string_view name);
    ~TxmlNode();
    TxmlNode(const TxmlNode&) = delete;
    TxmlNode& operator=(const TxmlNode&) = delete;

    // The parser puts nodes in its arena; deleting one gives the memory back to
    // wherever it came from.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }
    static void operator delete(TxmlNode* node, std::destroying_delete_t);

    // Properties.
    const AnsiString& Name() const { return FName; }
    void SetName(std::string_view name) { FName = name; }
    // Decodes and trims once (see Prepare), then the text.
    const AnsiString& Value();
    // Stored as given; a node not yet prepared decodes it later.
    void SetValue(std::string_view value) {
        FValue = value;
        FValueRaw = false;
    }
    TxmlNodeType NodeType() const { return FNodeType; }
    void SetNodeType(TxmlNodeType type) { FNodeType = type; }
    TxmlNode* Parent() const { return FParent; }
    // Moves a node that has a parent to the end of another node's children. Moving a
    // node below itself is refused with EInvalidOperation; so is moving a root, which
    // belongs to its creator (hand it over with Add (std::unique_ptr)).
    void SetParent(TxmlNode* value);
    bool Valid() const { return FValid; }
    int LineNumber() const { return FLineNumber; }
    bool Prepared() const { return FPrepared; }
    // Names from the top-most ancestor down, joined by backslashes.
    AnsiString Path() const;
    // The child at index; nullptr from Count on; EListError for a negative index.
    TxmlNode* Nodes(int index) const;
    int Count() const { return static_cast<int>(FNodes.size()); }
    // The attribute list, nullptr until the first attribute is written or parsed.
    TStrAttrHash* Attr() const { return FAttr.get(); }

    // Attribute values (an absent attribute reads as an empty text).
    String Values(std::string_view name);
    void SetValues(std::string_view name, StringView value);
    bool ValueExists(std::string_view name) const;
    bool ValueBool(std::string_view name);
    void SetValueBool(std::string_view name, bool value);
    std::int32_t ValueInt(std::string_view name);
    void SetValueInt(std::string_view name, std::int32_t value);
    double ValueDouble(std::string_view name);
    void SetValueDouble(std::string_view name, double value);
    double ValueDate(std::string_view name);
    void SetValueDate(std::string_view name, double value);
    std::uint64_t GetEnumValue(std::string_view name, std::string_view enum_names,
                               std::uint64_t default_value);
    void SetEnumValue(std::string_view name, std::string_view enum_names, std::uint64_t value);
    std::uint32_t GetOrdValue(std::string_view name, std::string_view enum_names,
                              std::uint32_t default_value);
    void SetOrdValue(std::string_view name, std::string_view enum_names, std::uint32_t value);
    // name="value" for every attribute, values escaped, joined by spaces.
    String AttrText();

    // Search.
    TxmlNode* FindNode(std::string_view node_name, int& index) const;
    TxmlNode* FindNode(std::string_view node_name, TFindNodeOptions options);
    TxmlNode* Find(std::string_view node_name) { return FindNode(node_name, TFindNodeOptions{}); }
    // Attr is a text of lines name=value that the child must all carry.
    TxmlNode* FindNode(std::string_view node_name, StringView attr);
    // The child named like node whose attributes match (see SameAttributes).
    TxmlNode* FindNode(TxmlNode* node, std::string_view attr_name);
    TxmlNode* GetNode(std::string_view node_path, bool create);
    TxmlNode* OpenNode(std::string_view node_name);
    TxmlNode* GetNodeAttr(std::string_view node_path, std::string_view attr, StringView value);
    TxmlNode* FindNodeByAttr(std::string_view node_name, std::string_view attr, StringView value);
    TxmlNode* FindNodeByAttr2(std::string_view node_name, std::string_view attr, StringView value);
    TxmlNode* FindNodeByAttrRecursive(std::string_view node_name, std::string_view attr,
                                      StringView value);
    static bool SameAttributes(TxmlNode* a, TxmlNode* b, std::string_view attr_name);
    bool IsName(std::string_view name) const;
    IxmlNodeList List(std::string_view name, bool recurse = false) const;

    // Structure.
    TxmlNode* Add();
    TxmlNode* Add(std::string_view name);
    TxmlNode* AddNode(std::string_view name) { return Add(name); }
    // Moves a node of another tree here (SetParent).
    TxmlNode* Add(TxmlNode* node);
    // Takes over a root.
    TxmlNode* Add(std::unique_ptr<TxmlNode> node);
    TxmlNode* Insert(int index);
    void Delete(int index);
    void Delete(TxmlNode* node);
    void Delete(std::string_view name);
    // Detaches this node and destroys it; the caller must not use it afterwards.
    // A root (no parent) belongs to its creator and is left alone.
    void Remove();
    // Detaches this node and hands it to the caller.
    std::unique_ptr<TxmlNode> Detach();
    void Clear();
    void Move(int from, int to);
    // Exchanges two children; EListError for an index outside 0..Count-1.
    void Exchange(int index1, int index2);
    TxmlNode* GetNextSibling() const;
    TxmlNode* GetPrevSibling() const;
    int Index(bool same_name = false) const;

    // Copy and merge.
    void Assign(TxmlNode* node);
    void CopyNode(TxmlNode* node, bool add_node);
    void Merge(TxmlNode* node, std::string_view attr_name);
    void AddFile(StringView file_name, std::string_view attr_name);

    // Lists of texts.
    void ReadList(std::vector<String>& strings);
    void WriteList(const std::vector<String>& strings, int count);

    AnsiString OutDentValue();
    bool Check() const;
    void Sort(std::string_view attr_name, bool desc) {}
    TxmlNodeEnumerator GetEnumerator() const { return TxmlNodeEnumerator(this); }
    TxmlChildList::const_iterator begin() const { return FNodes.begin(); }
    TxmlChildList::const_iterator end() const { return FNodes.end(); }

    // Text form.
    void LoadFromFile(StringView file_name, std::string_view encoding = {});
    void SaveToStream(std::ostream& stream, std::string_view encoding = {},
                      TWriteXMLOptions options = kDefaultWriteXMLOptions);
    // Always writes with the default options (the argument is accepted and ignored).
    void SaveToFile(StringView file_name, std::string_view encoding = {},
                    TWriteXMLOptions options = kDefaultWriteXMLOptions);
    void SaveToStrings(std::vector<String>& list, int level,
                       TWriteXMLOptions options = kDefaultWriteXMLOptions);
    // The bytes SaveToStream writes.
    std::string SaveToBytes(std::string_view encoding = {},
                            TWriteXMLOptions options = kDefaultWriteXMLOptions);

  private:
    friend class TxmlParser;
    friend class TxmlWriter;

    explicit TxmlNode(TxmlNode* parent);
    TxmlNode(TxmlNode* parent, std::string_view name);
    TxmlNode* NewChild(std::string_view name, bool valid);
    // The same in the arena.
    TxmlNode* NewChild(std::string_view name, bool valid, TxmlArena& arena);
    // Marks the node prepared; the decoding itself waits for the first read of a value
    // (Settle), which writing does not need.
    void Prepare();
    // Decodes what Prepare left owing: the value, or the value and the attributes.
    void SettleValue();
    void Settle();
    TStrAttrHash& EnsureAttr();
    int IndexOfChild(const TxmlNode* child) const;
    bool IsAncestorOrSelf(const TxmlNode* node) const;
    std::unique_ptr<TxmlNode> TakeChild(int index);
    void AppendCopiesOf(const TxmlNode* source);
    static void DestroyAll(TxmlChildList& nodes);

    // Ordered for size: a document holds many nodes.
    AnsiString FValue;
    AnsiString FName;
    TxmlNode* FParent = nullptr;
    TxmlChildList FNodes;
    TStrAttrHash::TOwned FAttr;           // created on the first attribute
    int FLineNumber = -1;                 // line in the last written output
    TxmlNodeType FNodeType = xnText;
    bool FPrepared : 1 = false;  // values are decoded, or owe it (see Prepare)
    bool FValid : 1 = true;      // properly closed
    // Prepared, but FValue is still the text as read: it owes its decoding and trim.
    bool FValueRaw : 1 = false;
    bool FInArena : 1 = false;  // this node lies in a TxmlArena
};

}  // namespace tolvrek
