/*
 * Exposes TxmlNode trees through reference-counted interfaces. Every interface method runs its
 * body through Wrapped, which turns exceptions into result codes plus error text. A body checks
 * its out pointer, gets its node through Node_ (which raises once no node is wrapped), converts
 * the text arguments and forwards the call to TxmlNode. TXMLNodeWrap keeps one TAttributeList per
 * wrapper and can own a node it took out of the tree. When that node goes away or is replaced, the
 * wrapper clears the list's node so that the list raises instead of touching it. TNodeListWrap
 * fetches its named children once, lazily, while its TEnumerator walks the live tree by index.
 */
#include "xml/node_wrappers.h"

#include <vector>

#include "util/program_folder.h"
#include "xml/interface_args.h"
#include "xml/xml_text.h"

namespace tolvrek {

namespace {

using interface_args::AnsiArg;
using interface_args::Arg;

// A failure keeps its text in the thread's error information, so the caller's
// OleCheck raises it again with the same message.
template <typename F>
HRESULT Wrapped(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const EAbort&) {
        // Rethrown rather than reported, so an abort still unwinds the caller as an exception
        // instead of becoming a result code.
        throw;
    } catch (const EIntfCastError& e) {
        // Placed ahead of the general Exception handler, so a failed interface cast keeps
        // E_NOINTERFACE instead of falling to E_UNEXPECTED.
        return ReportError(E_NOINTERFACE, e.message());
    } catch (const EOleSysError& e) {
        return ReportError(e.error_code(), e.message());
    } catch (const Exception& e) {
        return ReportError(E_UNEXPECTED, e.message());
    } catch (const std::exception& e) {
        // Standard exceptions carry UTF-8 text, which is widened so the error information is wide
        // like every other message.
        return ReportError(E_UNEXPECTED, Utf8ToUtf16(e.what()));
    }
}

template <typename T>
void CheckOut(T* out) {
    // Raises instead of writing through a null out pointer.
    if (!out) throw EInvalidOperation(u"Missing out parameter");
}

// Used where a node argument may not be none (CopyNode, Assign). A null interface gives nullptr
// from NodeOf and is refused here.
TxmlNode* RequiredNode(IXMLNode* node) {
    TxmlNode* result = NodeOf(node);
    if (!result) throw EInvalidOperation(u"A node is required");
    return result;
}

// Climbs from node through its parents. For example, with ancestor A and node A/B/C, the walk goes
// C, B, A and returns true at A. SetParent uses this to refuse a parent that is the node itself or
// lies below it.
bool IsAncestorOrSelf(const TxmlNode* ancestor, const TxmlNode* node) {
    for (; node; node = node->Parent())
        if (node == ancestor) return true;
    return false;
}

}  // namespace

// A null interface maps to nullptr without a cast. Otherwise the node is read back through
// INativeXMLNode, which only the wrappers here implement.
TxmlNode* NodeOf(IXMLNode* node) {
    if (!node) return nullptr;
    ComPtr<INativeXMLNode> native = ComCast<INativeXMLNode>(ComPtr<IXMLNode>(node));
    TxmlNode* result = nullptr;
    OleCheck(native->Get_TXMLNode(&result));
    return result;
}

// ---------------------------------------------------------------- TXMLNodeWrap

ComPtr<IXMLNode> TXMLNodeWrap::Wrap(TxmlNode* node) {
    // Each call makes a new wrapper, so two wrappers of one node are separate objects with their
    // own attribute lists and detached slots.
    if (!node) return nullptr;
    return MakeComObject<TXMLNodeWrap>(node);
}

ComPtr<IXMLNode> TXMLNodeWrap::GetNodeByName(TxmlNode* node, StringView Name) {
    if (!node) return nullptr;
    // Passes false for the create flag that FindNode forwards from bCreate, so a missing path
    // gives none rather than a new node.
    return Wrap(node->GetNode(WideToAnsi(Name), false));
}

// The list can outlive this wrapper because GetAttr gave callers their own reference. An attached
// node lives on in its tree, so in that case the list is left pointing at it.
TXMLNodeWrap::~TXMLNodeWrap() {
    // A detached node dies with this wrapper; its attribute list must not outlive it.
    if (FAttr && FDetached && FDetached.get() == FNode) FAttr->SetNode(nullptr);
}

TxmlNode& TXMLNodeWrap::Node_() {
    // After Remove, or after Set_TXMLNode with none, FNode is null and every method fails here
    // instead of dereferencing it.
    if (!FNode) throw EInvalidOperation(u"The wrapper has no node");
    return *FNode;
}

HRESULT TXMLNodeWrap::GetPath(BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(AnsiToWide(Node_().Path()));
    });
}

HRESULT TXMLNodeWrap::GetNode(std::int32_t Index, IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().Nodes(Index)).Detach();
    });
}

HRESULT TXMLNodeWrap::GetName(BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(AnsiToWide(Node_().Name()));
    });
}

HRESULT TXMLNodeWrap::SetName(const OLECHAR* Value) {
    return Wrapped([&] { Node_().SetName(AnsiArg(Value)); });
}

HRESULT TXMLNodeWrap::GetValues(const OLECHAR* Name, BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(Node_().Values(AnsiArg(Name)));
    });
}

HRESULT TXMLNodeWrap::SetValues(const OLECHAR* Name, const OLECHAR* Value) {
    return Wrapped([&] { Node_().SetValues(AnsiArg(Name), Arg(Value)); });
}

HRESULT TXMLNodeWrap::GetValueBool(const OLECHAR* Name, bool* Value) {
    return Wrapped([&] {
        // Reads back what SetValueBool writes: "True" counts as true, while "False" or a missing
        // attribute counts as false.
        CheckOut(Value);
        *Value = IsTrueText(Node_().Values(AnsiArg(Name)));
    });
}

HRESULT TXMLNodeWrap::SetValueBool(const OLECHAR* Name, bool Value) {
    return Wrapped([&] { Node_().SetValues(AnsiArg(Name), Value ? u"True" : u"False"); });
}

HRESULT TXMLNodeWrap::GetValueInt(const OLECHAR* Name, std::int32_t* Value) {
    return Wrapped([&] {
        // A missing or unparseable value reads as 0 through value_or.
        CheckOut(Value);
        *Value = TextToInt(Node_().Values(AnsiArg(Name)), false).value_or(0);
    });
}

HRESULT TXMLNodeWrap::SetValueInt(const OLECHAR* Name, std::int32_t Value) {
    return Wrapped([&] { Node_().SetValues(AnsiArg(Name), IntToStr(Value)); });
}

HRESULT TXMLNodeWrap::GetValue(BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(AnsiToWide(Node_().Value()));
    });
}

HRESULT TXMLNodeWrap::SetValue(const OLECHAR* Value) {
    return Wrapped([&] { Node_().SetValue(AnsiArg(Value)); });
}

HRESULT TXMLNodeWrap::GetAttr(IAttributeList** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        // Made on the first call and then kept, so every later call returns the same object. The
        // AddRef gives the caller a reference of its own, while FAttr keeps the wrapper's.
        if (!FAttr) FAttr = MakeComObject<TAttributeList>(&Node_());
        FAttr->AddRef();
        *Value = FAttr.Get();
    });
}

HRESULT TXMLNodeWrap::GetParent(IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().Parent()).Detach();
    });
}

HRESULT TXMLNodeWrap::SetParent(IXMLNode* Value) {
    return Wrapped([&] {
        TxmlNode& node = Node_();
        TxmlNode* parent = NodeOf(Value);
        if (!parent) {
            // A node without a parent is left as it is. An attached node is taken out of its tree,
            // and FDetached takes ownership of it.
            if (node.Parent()) FDetached = node.Detach();
            return;
        }
        // Only a node this wrapper detached is owned here. It is moved into the new parent, which
        // takes ownership and leaves FDetached empty.
        if (FDetached.get() == &node) {
            // Without this check, attaching the node under itself or one of its descendants would
            // make a cycle.
            if (IsAncestorOrSelf(&node, parent))
                throw EInvalidOperation(u"A node cannot contain itself");
            parent->Add(std::move(FDetached));
            return;
        }
        // A node still in a tree is moved by the node itself.
        node.SetParent(parent);
    });
}

HRESULT TXMLNodeWrap::GetValueDate(const OLECHAR* Name, double* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().ValueDate(AnsiArg(Name));
    });
}

HRESULT TXMLNodeWrap::SetValueDate(const OLECHAR* Name, double Value) {
    return Wrapped([&] { Node_().SetValueDate(AnsiArg(Name), Value); });
}

HRESULT TXMLNodeWrap::ValueExists(const OLECHAR* Attr, bool* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().ValueExists(AnsiArg(Attr));
    });
}

HRESULT TXMLNodeWrap::Count(std::int32_t* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().Count();
    });
}

HRESULT TXMLNodeWrap::Clear() {
    return Wrapped([&] { Node_().Clear(); });
}

HRESULT TXMLNodeWrap::Insert(std::int32_t Index, IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().Insert(Index)).Detach();
    });
}

HRESULT TXMLNodeWrap::Delete(std::int32_t Index) {
    // The cast picks the index overload of TxmlNode::Delete; the name overload below is picked
    // through std::string_view.
    return Wrapped([&] { Node_().Delete(static_cast<int>(Index)); });
}

HRESULT TXMLNodeWrap::Delete(const OLECHAR* Name) {
    return Wrapped([&] { Node_().Delete(std::string_view(AnsiArg(Name))); });
}

HRESULT TXMLNodeWrap::Remove() {
    return Wrapped([&] {
        TxmlNode& node = Node_();
        // A node held in FDetached is destroyed by releasing it; a node in a tree removes itself.
        if (FDetached.get() == &node)
            FDetached.reset();
        else
            node.Remove();
        // Clearing FNode and the list's node makes later calls on either one raise instead of
        // reaching the destroyed node.
        FNode = nullptr;
        if (FAttr) FAttr->SetNode(nullptr);
    });
}

HRESULT TXMLNodeWrap::Swap(IXMLNode* Node) {
    return Wrapped([&] {
        TxmlNode& node = Node_();
        TxmlNode* other = NodeOf(Node);
        TxmlNode* parent = node.Parent();
        // Both nodes must share one parent; otherwise the call fails with EListError(-1).
        if (!parent || !other || other->Parent() != parent) throw EListError(-1);
        int a = node.Index();
        int b = other->Index();
        // Equal indexes mean the same child, so there is nothing to move.
        if (a == b) return;
        if (a > b) std::swap(a, b);
        // This assumes Move takes the item at its first index to its second. Take children P,N,Q,O
        // with N at 1 and O at 3: Move(3,1) gives P,O,N,Q, then Move(2,3) gives P,O,Q,N. N and O
        // trade places and Q stays where it was.
        parent->Move(b, a);
        parent->Move(a + 1, b);
    });
}

HRESULT TXMLNodeWrap::FindNode(const OLECHAR* NodeName, bool bCreate, IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().GetNode(AnsiArg(NodeName), bCreate)).Detach();
    });
}

HRESULT TXMLNodeWrap::FindNodeByAttr(const OLECHAR* NodeName, const OLECHAR* Attr,
                                     const OLECHAR* Value, bool bCreate, IXMLNode** Node) {
    return Wrapped([&] {
        CheckOut(Node);
        *Node = nullptr;
        const AnsiString name = AnsiArg(NodeName);
        const AnsiString attr = AnsiArg(Attr);
        const String value = Arg(Value);
        TxmlNode* found = Node_().GetNodeAttr(name, attr, value);
        if (!found && bCreate) {
            // Creation supports only a plain child name; a backslash path fails with "not
            // implemented".
            if (name.find('\\') != AnsiString::npos) throw Exception(u"not implemented");
            // The new child gets the searched attribute set to the searched value, so a later
            // search with the same arguments finds it.
            found = Node_().Add(name);
            found->SetValues(attr, value);
        }
        *Node = Wrap(found).Detach();
    });
}

HRESULT TXMLNodeWrap::FindNodeByAttrRecursive(const OLECHAR* NodeName, const OLECHAR* Attr,
                                              const OLECHAR* Value, IXMLNode** Node) {
    return Wrapped([&] {
        CheckOut(Node);
        *Node = Wrap(Node_().FindNodeByAttrRecursive(AnsiArg(NodeName), AnsiArg(Attr), Arg(Value)))
                    .Detach();
    });
}

HRESULT TXMLNodeWrap::GetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                   std::uint64_t Default, std::uint64_t* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().GetEnumValue(AnsiArg(Name), AnsiArg(EnumNames), Default);
    });
}

HRESULT TXMLNodeWrap::SetEnumValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                   std::uint64_t Value) {
    return Wrapped([&] { Node_().SetEnumValue(AnsiArg(Name), AnsiArg(EnumNames), Value); });
}

HRESULT TXMLNodeWrap::GetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                  std::uint32_t Default, std::uint32_t* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().GetOrdValue(AnsiArg(Name), AnsiArg(EnumNames), Default);
    });
}

HRESULT TXMLNodeWrap::SetOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                  std::uint32_t Value) {
    return Wrapped([&] { Node_().SetOrdValue(AnsiArg(Name), AnsiArg(EnumNames), Value); });
}

HRESULT TXMLNodeWrap::Add(IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().Add()).Detach();
    });
}

HRESULT TXMLNodeWrap::Add(const OLECHAR* Name, IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Wrap(Node_().Add(std::string_view(AnsiArg(Name)))).Detach();
    });
}

HRESULT TXMLNodeWrap::CopyNode(IXMLNode* Node, bool AddNode) {
    return Wrapped([&] { Node_().CopyNode(RequiredNode(Node), AddNode); });
}

HRESULT TXMLNodeWrap::AddFile(const OLECHAR* FileName, const OLECHAR* AttrName) {
    return Wrapped([&] { Node_().AddFile(Arg(FileName), AnsiArg(AttrName)); });
}

HRESULT TXMLNodeWrap::SaveToFile(const OLECHAR* FileName) {
    return Wrapped([&] { Node_().SaveToFile(Arg(FileName)); });
}

HRESULT TXMLNodeWrap::LoadFromFile(const OLECHAR* FileName) {
    return Wrapped([&] { Node_().LoadFromFile(Arg(FileName)); });
}

HRESULT TXMLNodeWrap::IsName(const OLECHAR* Name, bool* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = Node_().IsName(AnsiArg(Name));
    });
}

HRESULT TXMLNodeWrap::List(const OLECHAR* Name, INodeList** Value) {
    // The list wrapper keeps only the node pointer and the name; the children are looked up on the
    // first Count or GetNode.
    return Wrapped([&] {
        CheckOut(Value);
        *Value = MakeComObject<TNodeListWrap>(&Node_(), AnsiArg(Name)).Detach();
    });
}

HRESULT TXMLNodeWrap::Assign(IXMLNode* Node) {
    return Wrapped([&] { Node_().Assign(RequiredNode(Node)); });
}

HRESULT TXMLNodeWrap::Sort(const OLECHAR* AttrName, bool Desc) {
    return Wrapped([&] { Node_().Sort(AnsiArg(AttrName), Desc); });
}

HRESULT TXMLNodeWrap::Get_TXMLNode(TxmlNode** Value) {
    // Returns FNode even when it is null, so NodeOf on a wrapper whose node was removed yields
    // nullptr.
    return Wrapped([&] {
        CheckOut(Value);
        *Value = FNode;
    });
}

HRESULT TXMLNodeWrap::Set_TXMLNode(IXMLNode* Value) {
    return Wrapped([&] {
        TxmlNode* node = NodeOf(Value);
        // Setting the node already wrapped keeps the cached attribute list.
        if (node == FNode) return;
        FNode = node;
        // The cached list belongs to the old node; the next GetAttr makes one for this.
        if (FAttr) FAttr->SetNode(nullptr);
        FAttr.Reset();
    });
}

// ---------------------------------------------------------------- TAttributeList

TxmlNode& TAttributeList::Node_() {
    if (!FNode) throw EInvalidOperation(u"The attribute list has no node");
    return *FNode;
}

const TAttrRec& TAttributeList::Item(std::int32_t index) {
    TxmlNode& node = Node_();
    node.Value();  // decodes the attribute values once, as every read does
    const TStrAttrHash* attr = node.Attr();
    // A node with no attribute table counts as empty, so any index then raises EListError carrying
    // that index.
    if (!attr || index < 0 || index >= attr->Count()) throw EListError(index);
    return *attr->GetItem(index);
}

HRESULT TAttributeList::SetText(const OLECHAR* Value) {
    return Wrapped([&] {
        TxmlNode& node = Node_();
        // Each line is split at its first '=', so "a=b=c" sets a to "b=c". Lines without '=' are
        // skipped.
        for (const String& line : SplitLines(StringView(Arg(Value)))) {
            const std::size_t eq = line.find(u'=');
            if (eq == String::npos) continue;
            node.SetValues(WideToAnsi(StringView(line).substr(0, eq)),
                           StringView(line).substr(eq + 1));
        }
    });
}

HRESULT TAttributeList::GetText(BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(Node_().AttrText());
    });
}

HRESULT TAttributeList::GetValue(const OLECHAR* Name, BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(Node_().Values(AnsiArg(Name)));
    });
}

HRESULT TAttributeList::SetValue(const OLECHAR* Name, const OLECHAR* Value) {
    return Wrapped([&] { Node_().SetValues(AnsiArg(Name), Arg(Value)); });
}

HRESULT TAttributeList::GetItem(std::int32_t Index, BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        const TAttrRec& rec = Item(Index);
        *Value = AllocBstr(AnsiToWide(rec.Name) + u"=" + rec.Value);
    });
}

HRESULT TAttributeList::GetName(std::int32_t Index, BSTR* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = AllocBstr(AnsiToWide(Item(Index).Name));
    });
}

HRESULT TAttributeList::Count(std::int32_t* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        // A node with no attribute table reports 0 here, and IsEmpty reports true for it.
        const TStrAttrHash* attr = Node_().Attr();
        *Value = attr ? attr->Count() : 0;
    });
}

HRESULT TAttributeList::IsEmpty(bool* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        const TStrAttrHash* attr = Node_().Attr();
        *Value = !attr || attr->Count() == 0;
    });
}

HRESULT TAttributeList::Clear() {
    return Wrapped([&] {
        // With no attribute table there is nothing to clear, and the call still succeeds.
        if (TStrAttrHash* attr = Node_().Attr()) attr->Clear();
    });
}

// ---------------------------------------------------------------- TNodeListWrap

const TxmlNodeList& TNodeListWrap::List_() {
    if (!FRoot) throw EInvalidOperation(u"The list has no node");
    // The null check makes the lookup happen once per list object, so later changes to the tree
    // are not seen through FList.
    if (!FList) FList = FRoot->List(FName, false);
    return *FList;
}

HRESULT TNodeListWrap::GetEnumerator(IEnumerator** Value) {
    return Wrapped([&] {
        // Each call makes a fresh enumerator that starts before the first child and does not
        // depend on the cached list.
        CheckOut(Value);
        *Value = MakeComObject<TEnumerator>(FRoot, FName).Detach();
    });
}

HRESULT TNodeListWrap::GetGenericEnumerator(IXMLNodeEnumerator** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = MakeComObject<TEnumerator>(FRoot, FName).Detach();
    });
}

HRESULT TNodeListWrap::GetNode(std::int32_t Index, IXMLNode** Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = TXMLNodeWrap::Wrap(List_().GetNode(Index)).Detach();
    });
}

HRESULT TNodeListWrap::Count(std::int32_t* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = List_().Count();
    });
}

HRESULT TNodeListWrap::IsEmpty(bool* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        *Value = !FRoot || FRoot->Find(FName) == nullptr;
    });
}

HRESULT TNodeListWrap::TEnumerator::GetCurrent(IUnknown** Value) {
    return Wrapped([&] {
        // Cleared before failing, so the caller never reads an unset pointer.
        if (Value) *Value = nullptr;
        throw Exception(u"Wrong method call");
    });
}

HRESULT TNodeListWrap::TEnumerator::MoveNext(bool* Value) {
    return Wrapped([&] {
        CheckOut(Value);
        // FindNode works on a copy, and FCurrentIndex moves only when a child is found. Past the
        // end, it keeps the last child found.
        int index = FCurrentIndex;
        *Value = FRoot && FRoot->FindNode(FName, index) != nullptr;
        if (*Value) FCurrentIndex = index;
    });
}

HRESULT TNodeListWrap::TEnumerator::Reset() {
    // Moves back to before the first child, so GetGenericCurrent gives none until MoveNext
    // succeeds again.
    FCurrentIndex = -1;
    return S_OK;
}

HRESULT TNodeListWrap::TEnumerator::GetGenericCurrent(IXMLNode** Value) {
    return Wrapped([&] {
        // Gives none before the first successful MoveNext or when there is no root. Otherwise it
        // returns a new wrapper of the child at the current index.
        CheckOut(Value);
        *Value = FRoot && FCurrentIndex >= 0
                     ? TXMLNodeWrap::Wrap(FRoot->Nodes(FCurrentIndex)).Detach()
                     : nullptr;
    });
}

}  // namespace tolvrek
