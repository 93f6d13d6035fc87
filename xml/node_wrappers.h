// Reference-counted interfaces over TxmlNode trees for code outside the XML package.
// A wrapper never owns its node: the tree's owner keeps it alive, and a wrapper is
// invalid once its node is destroyed. Wide texts are converted to the ANSI code page
// for names, node values and enumeration name lists; attribute values stay wide.
//
// Texts go in as `const OLECHAR*` (a BSTR will do; nullptr reads as empty) and come
// out as BSTRs the caller frees. Every method returns a result code; a failure
// leaves its text ("not implemented", "Wrong method call", "List index out of bounds
// (3)", "Interface not supported", ...) in the thread's error information, so
// OleCheck raises it again on the caller's side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "xml/xml_node.h"

namespace tolvrek {

struct IXMLNode;
struct IAttributeList;
struct INodeList;

// The enumerable pattern: a non-generic enumerator whose current element is a plain
// IUnknown, and the typed one for IXMLNode that extends it.
struct IEnumerator : IUnknown {
    static constexpr IID kIid = MakeGuid("{02BD9431-9662-4709-A43C-50F666875CB3}");
    using Base = IUnknown;
    virtual HRESULT GetCurrent(IUnknown** Value) = 0;
    virtual HRESULT MoveNext(bool* Value) = 0;
    virtual HRESULT Reset() = 0;

  protected:
    ~IEnumerator() = default;
};

struct IXMLNodeEnumerator : IEnumerator {
    static constexpr IID kIid = MakeGuid("{BC5A211D-215B-4A38-8F92-1FB4BF732841}");
    using Base = IEnumerator;
    virtual HRESULT GetGenericCurrent(IXMLNode** Value) = 0;

  protected:
    ~IXMLNodeEnumerator() = default;
};

struct IEnumerable : IUnknown {
    static constexpr IID kIid = MakeGuid("{5C445ABB-6557-44D2-880C-B58EC5C2956A}");
    using Base = IUnknown;
    virtual HRESULT GetEnumerator(IEnumerator** Value) = 0;

  protected:
    ~IEnumerable() = default;
};

struct IXMLNodeEnumerable : IEnumerable {
    static constexpr IID kIid = MakeGuid("{994D0ACE-D926-48E4-8612-35E6187DFA0B}");
    using Base = IEnumerable;
    virtual HRESULT GetGenericEnumerator(IXMLNodeEnumerator** Value) = 0;

  protected:
    ~IXMLNodeEnumerable() = default;
};

// One element. Slots in this order; do not reorder.
struct IXMLNode : IUnknown {
    static constexpr IID kIid = MakeGuid("{1381287E-7361-406C-91D9-01AB77EC8C91}");
    using Base = IUnknown;
    virtual HRESULT GetPath(BSTR* Value) = 0;
    // None (nullptr) when Index is beyond the last child.
    virtual HRESULT GetNode(std::int32_t Index, IXMLNode** Value) = 0;
    virtual HRESULT GetName(BSTR* Value) = 0;
    virtual HRESULT SetName(const OLECHAR* Value) = 0;
    virtual HRESULT GetValues(const OLECHAR* Name, BSTR* Value) = 0;
    virtual HRESULT SetValues(const OLECHAR* Name, const OLECHAR* Value) = 0;
    // True for "1" or "true" in any letter case.
    virtual HRESULT GetValueBool(const OLECHAR* Name, bool* Value) = 0;
    // Writes "True" or "False".
    virtual HRESULT SetValueBool(const OLECHAR* Name, bool Value) = 0;
    virtual HRESULT GetValueInt(const OLECHAR* Name, std::int32_t* Value) = 0;
    virtual HRESULT SetValueInt(const OLECHAR* Name, std::int32_t Value) = 0;
    virtual HRESULT GetValue(BSTR* Value) = 0;
    virtual HRESULT SetValue(const OLECHAR* Value) = 0;
    // The same list object on every call to one wrapper.
    virtual HRESULT GetAttr(IAttributeList** Value) = 0;
    virtual HRESULT GetParent(IXMLNode** Value) = 0;
    // None takes the node out of its tree; the wrapper keeps it until it is given a
    // parent again.
    virtual HRESULT SetParent(IXMLNode* Value) = 0;
    virtual HRESULT GetValueDate(const OLECHAR* Name, double* Value) = 0;
    virtual HRESULT SetValueDate(const OLECHAR* Name, double Value) = 0;
    virtual HRESULT ValueExists(const OLECHAR* Attr, bool* Value) = 0;
    virtual HRESULT Count(std::int32_t* Value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Insert(std::int32_t Index, IXMLNode** Value) = 0;
    virtual HRESULT Delete(std::int32_t Index) = 0;
    virtual HRESULT Delete(const OLECHAR* Name) = 0;
    // Destroys the node; the wrapper must not be used afterwards.
    virtual HRESULT Remove() = 0;
    // Exchanges the positions of two children of one parent.
    virtual HRESULT Swap(IXMLNode* Node) = 0;
    // NodeName is a backslash path.
    virtual HRESULT FindNode(const OLECHAR* NodeName, bool bCreate, IXMLNode** Value) = 0;
    virtual HRESULT FindNodeByAttr(const OLECHAR* NodeName, const OLECHAR* Attr,
                                   const OLECHAR* Value, bool bCreate, IXMLNode** Node) = 0;
    virtual HRESULT FindNodeByAttrRecursive(const OLECHAR* NodeName, const OLECHAR* Attr,
                                            const OLECHAR* Value, IXMLNode** Node) = 0;
    virtual HRESULT GetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                 std::uint64_t Default, std::uint64_t* Value) = 0;
    virtual HRESULT SetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                 std::uint64_t Value) = 0;
    virtual HRESULT GetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                std::uint32_t Default, std::uint32_t* Value) = 0;
    virtual HRESULT SetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                std::uint32_t Value) = 0;
    virtual HRESULT Add(IXMLNode** Value) = 0;
    virtual HRESULT Add(const OLECHAR* Name, IXMLNode** Value) = 0;
    virtual HRESULT CopyNode(IXMLNode* Node, bool AddNode) = 0;
    virtual HRESULT AddFile(const OLECHAR* FileName, const OLECHAR* AttrName) = 0;
    // Writes the node's children (not the node) with the default options.
    virtual HRESULT SaveToFile(const OLECHAR* FileName) = 0;
    virtual HRESULT LoadFromFile(const OLECHAR* FileName) = 0;
    virtual HRESULT IsName(const OLECHAR* Name, bool* Value) = 0;
    virtual HRESULT List(const OLECHAR* Name, INodeList** Value) = 0;
    virtual HRESULT Assign(IXMLNode* Node) = 0;
    virtual HRESULT Sort(const OLECHAR* AttrName, bool Desc) = 0;

  protected:
    ~IXMLNode() = default;
};

// The way from an interface back to the node it wraps.
struct INativeXMLNode : IUnknown {
    static constexpr IID kIid = MakeGuid("{FF422980-01DB-11D6-8646-A7424049E443}");
    using Base = IUnknown;
    virtual HRESULT Get_TXMLNode(TxmlNode** Value) = 0;
    // The wrapper then wraps Value's node (none: no node).
    virtual HRESULT Set_TXMLNode(IXMLNode* Value) = 0;

  protected:
    ~INativeXMLNode() = default;
};

struct IAttributeList : IUnknown {
    static constexpr IID kIid = MakeGuid("{50C4D488-85A1-40A3-83DC-E993559A3C6F}");
    using Base = IUnknown;
    // Lines name=value; attributes not named keep their values.
    virtual HRESULT SetText(const OLECHAR* Value) = 0;
    // name="escaped value" joined by spaces.
    virtual HRESULT GetText(BSTR* Value) = 0;
    virtual HRESULT GetValue(const OLECHAR* Name, BSTR* Value) = 0;
    virtual HRESULT SetValue(const OLECHAR* Name, const OLECHAR* Value) = 0;
    // "name=value" of the attribute at Index.
    virtual HRESULT GetItem(std::int32_t Index, BSTR* Value) = 0;
    virtual HRESULT GetName(std::int32_t Index, BSTR* Value) = 0;
    virtual HRESULT Count(std::int32_t* Value) = 0;
    virtual HRESULT IsEmpty(bool* Value) = 0;
    virtual HRESULT Clear() = 0;

  protected:
    ~IAttributeList() = default;
};

// The children of one node with one name. Count and GetNode use a snapshot taken on
// their first call; IsEmpty and the enumerators look at the live tree.
struct INodeList : IXMLNodeEnumerable {
    static constexpr IID kIid = MakeGuid("{9760C982-1B4B-4BC0-9A49-098429227FAE}");
    using Base = IXMLNodeEnumerable;
    virtual HRESULT GetNode(std::int32_t Index, IXMLNode** Value) = 0;
    virtual HRESULT Count(std::int32_t* Value) = 0;
    virtual HRESULT IsEmpty(bool* Value) = 0;

  protected:
    ~INodeList() = default;
};

class TAttributeList;

class TXMLNodeWrap final : public ComObject<IXMLNode, INativeXMLNode> {
  public:
    explicit TXMLNodeWrap(TxmlNode* node) : FNode(node) {}

    // A new wrapper of node, or none for none.
    static ComPtr<IXMLNode> Wrap(TxmlNode* node);
    // The wrapper of the node's descendant at the backslash path, or none.
    static ComPtr<IXMLNode> GetNodeByName(TxmlNode* node, StringView Name);

    TxmlNode* Node() const { return FNode; }

    // IXMLNode
    HRESULT GetPath(BSTR* Value) override;
    HRESULT GetNode(std::int32_t Index, IXMLNode** Value) override;
    HRESULT GetName(BSTR* Value) override;
    HRESULT SetName(const OLECHAR* Value) override;
    HRESULT GetValues(const OLECHAR* Name, BSTR* Value) override;
    HRESULT SetValues(const OLECHAR* Name, const OLECHAR* Value) override;
    HRESULT GetValueBool(const OLECHAR* Name, bool* Value) override;
    HRESULT SetValueBool(const OLECHAR* Name, bool Value) override;
    HRESULT GetValueInt(const OLECHAR* Name, std::int32_t* Value) override;
    HRESULT SetValueInt(const OLECHAR* Name, std::int32_t Value) override;
    HRESULT GetValue(BSTR* Value) override;
    HRESULT SetValue(const OLECHAR* Value) override;
    HRESULT GetAttr(IAttributeList** Value) override;
    HRESULT GetParent(IXMLNode** Value) override;
    HRESULT SetParent(IXMLNode* Value) override;
    HRESULT GetValueDate(const OLECHAR* Name, double* Value) override;
    HRESULT SetValueDate(const OLECHAR* Name, double Value) override;
    HRESULT ValueExists(const OLECHAR* Attr, bool* Value) override;
    HRESULT Count(std::int32_t* Value) override;
    HRESULT Clear() override;
    HRESULT Insert(std::int32_t Index, IXMLNode** Value) override;
    HRESULT Delete(std::int32_t Index) override;
    HRESULT Delete(const OLECHAR* Name) override;
    HRESULT Remove() override;
    HRESULT Swap(IXMLNode* Node) override;
    HRESULT FindNode(const OLECHAR* NodeName, bool bCreate, IXMLNode** Value) override;
    HRESULT FindNodeByAttr(const OLECHAR* NodeName, const OLECHAR* Attr, const OLECHAR* Value,
                           bool bCreate, IXMLNode** Node) override;
    HRESULT FindNodeByAttrRecursive(const OLECHAR* NodeName, const OLECHAR* Attr,
                                    const OLECHAR* Value, IXMLNode** Node) override;
    HRESULT GetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames, std::uint64_t Default,
                         std::uint64_t* Value) override;
    HRESULT SetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                         std::uint64_t Value) override;
    HRESULT GetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames, std::uint32_t Default,
                        std::uint32_t* Value) override;
    HRESULT SetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                        std::uint32_t Value) override;
    HRESULT Add(IXMLNode** Value) override;
    HRESULT Add(const OLECHAR* Name, IXMLNode** Value) override;
    HRESULT CopyNode(IXMLNode* Node, bool AddNode) override;
    HRESULT AddFile(const OLECHAR* FileName, const OLECHAR* AttrName) override;
    HRESULT SaveToFile(const OLECHAR* FileName) override;
    HRESULT LoadFromFile(const OLECHAR* FileName) override;
    HRESULT IsName(const OLECHAR* Name, bool* Value) override;
    HRESULT List(const OLECHAR* Name, INodeList** Value) override;
    HRESULT Assign(IXMLNode* Node) override;
    HRESULT Sort(const OLECHAR* AttrName, bool Desc) override;

    // INativeXMLNode
    HRESULT Get_TXMLNode(TxmlNode** Value) override;
    HRESULT Set_TXMLNode(IXMLNode* Value) override;

  private:
    ~TXMLNodeWrap() override;
    // The wrapped node; raises when the wrapper wraps none.
    TxmlNode& Node_();

    TxmlNode* FNode;
    ComPtr<TAttributeList> FAttr;
    // A node taken out of its tree with SetParent (none) lives here until it gets a
    // parent again, so it is neither lost nor destroyed under its callers.
    std::unique_ptr<TxmlNode> FDetached;
};

class TAttributeList final : public ComObject<IAttributeList> {
  public:
    explicit TAttributeList(TxmlNode* node) : FNode(node) {}
    void SetNode(TxmlNode* node) { FNode = node; }

    HRESULT SetText(const OLECHAR* Value) override;
    HRESULT GetText(BSTR* Value) override;
    HRESULT GetValue(const OLECHAR* Name, BSTR* Value) override;
    HRESULT SetValue(const OLECHAR* Name, const OLECHAR* Value) override;
    HRESULT GetItem(std::int32_t Index, BSTR* Value) override;
    HRESULT GetName(std::int32_t Index, BSTR* Value) override;
    HRESULT Count(std::int32_t* Value) override;
    HRESULT IsEmpty(bool* Value) override;
    HRESULT Clear() override;

  private:
    TxmlNode& Node_();
    const TAttrRec& Item(std::int32_t index);

    TxmlNode* FNode;
};

class TNodeListWrap final : public ComObject<INodeList> {
  public:
    TNodeListWrap(TxmlNode* root, AnsiString name) : FRoot(root), FName(std::move(name)) {}

    HRESULT GetEnumerator(IEnumerator** Value) override;
    HRESULT GetGenericEnumerator(IXMLNodeEnumerator** Value) override;
    HRESULT GetNode(std::int32_t Index, IXMLNode** Value) override;
    HRESULT Count(std::int32_t* Value) override;
    HRESULT IsEmpty(bool* Value) override;

    // Walks the live tree: children of the root with the list's name.
    class TEnumerator final : public ComObject<IXMLNodeEnumerator> {
      public:
        TEnumerator(TxmlNode* root, AnsiString name) : FRoot(root), FName(std::move(name)) {}
        // Always fails with "Wrong method call"; use GetGenericCurrent.
        HRESULT GetCurrent(IUnknown** Value) override;
        HRESULT MoveNext(bool* Value) override;
        HRESULT Reset() override;
        HRESULT GetGenericCurrent(IXMLNode** Value) override;

      private:
        TxmlNode* FRoot;
        std::int32_t FCurrentIndex = -1;
        AnsiString FName;
    };

  private:
    const TxmlNodeList& List_();

    TxmlNode* FRoot;
    AnsiString FName;
    IxmlNodeList FList;
};

// The node behind an interface; nullptr for none. Raises EIntfCastError
// ("Interface not supported") for an IXMLNode that is not one of these wrappers.
TxmlNode* NodeOf(IXMLNode* node);
inline TxmlNode* NodeOf(const ComPtr<IXMLNode>& node) {
    return NodeOf(node.Get());
}

}  // namespace tolvrek
