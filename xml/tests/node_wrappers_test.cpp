/*
 * Tests for the wrappers that expose a TxmlNode tree through IXMLNode, IAttributeList, INodeList
 * and the enumerators. Each test starts from the fixture's Root with a Keys child holding A, B, A.
 * It wraps nodes through TXMLNodeWrap::Wrap, calls interface methods that return HRESULTs, and
 * then checks the effect directly on the TxmlNode tree. FailureText turns a failing call into its
 * message text, so the tests can compare the exact error strings the wrappers report. The last
 * test passes in an IXMLNode of another kind to check that wrappers refuse nodes they cannot
 * unwrap.
 */
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "xml/xml.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The text a failing call leaves for its caller, as OleCheck raises it.
String FailureText(HRESULT hr) {
    // A success falls through to the "<succeeded>" marker, so a test can assert either an exact
    // error text or just that the call did not succeed.
    try {
        OleCheck(hr);
    } catch (const EOleSysError& e) {
        return e.message();
    }
    return u"<succeeded>";
}

// Root{Keys{A, B, A}}
class NodeWrapTest : public ::testing::Test {
  protected:
    // The two A children carry n="1" and n="2" so later tests can tell them apart by attribute; B
    // at index 1 starts with no attributes.
    NodeWrapTest() {
        keys = root.Add("Keys");
        keys->Add("A")->SetValues("n", u"1");
        keys->Add("B");
        keys->Add("A")->SetValues("n", u"2");
    }
    // root owns every child, so keys stays valid as long as root lives and no test deletes Keys
    // itself.
    TxmlNode root{"Root"};
    TxmlNode* keys = nullptr;
    // Each call builds a new wrapper; the first test relies on two calls giving two different
    // interface pointers over the same node.
    ComPtr<IXMLNode> Keys() { return TXMLNodeWrap::Wrap(keys); }
};

TEST_F(NodeWrapTest, WrappersAreDistinctButTheirAttributeListIsCached) {
    ComPtr<IXMLNode> a = Keys();
    ComPtr<IXMLNode> b = Keys();
    // Wrap makes a new object each time, yet NodeOf unwraps both to the same TxmlNode, and
    // NodeOf(nullptr) returns nullptr instead of failing.
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(NodeOf(a), NodeOf(b));
    EXPECT_EQ(NodeOf(a), keys);
    EXPECT_EQ(NodeOf(nullptr), nullptr);

    ComPtr<IAttributeList> first, second, other;
    // Repeated GetAttr on one wrapper returns the same list object, while a second wrapper over
    // the same node builds its own, so the cache belongs to the wrapper, not the node.
    ASSERT_EQ(a->GetAttr(first.Put()), S_OK);
    ASSERT_EQ(a->GetAttr(second.Put()), S_OK);
    ASSERT_EQ(b->GetAttr(other.Put()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_NE(first.Get(), other.Get());
    // The list outlives its wrapper and still reaches the node.
    a.Reset();
    // After wrapper a is released, a write through its cached list still reaches keys, so the list
    // does not depend on the wrapper staying alive.
    ASSERT_EQ(first->SetValue(u"k", u"v"), S_OK);
    EXPECT_EQ(keys->Values("k"), u"v");
}

TEST_F(NodeWrapTest, NodeListSnapshotAndLiveEnumerator) {
    ComPtr<INodeList> list, empty_list;
    // List matches names without regard to case ("a" finds both A children), and a name with no
    // matches still returns S_OK with an empty list.
    ASSERT_EQ(Keys()->List(u"a", list.Put()), S_OK);
    ASSERT_EQ(Keys()->List(u"C", empty_list.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(list->Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    bool empty = false;
    ASSERT_EQ(empty_list->Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // A third A and a C are added after both lists were taken; Count keeps reporting the
    // snapshots, 2 and 0.
    keys->Add("A")->SetValues("n", u"3");
    keys->Add("C");
    ASSERT_EQ(list->Count(&count), S_OK);
    EXPECT_EQ(count, 2);  // the snapshot of the first call
    ASSERT_EQ(empty_list->Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    // IsEmpty, unlike Count, looks at the live tree: once C exists the "C" list is no longer
    // empty, though its Count stays 0.
    ASSERT_EQ(empty_list->IsEmpty(&empty), S_OK);
    EXPECT_FALSE(empty);  // the live tree
    ComPtr<IXMLNode> item;
    // With a snapshot of 2, index 2 is one past the end, and the message carries the index.
    EXPECT_EQ(FailureText(list->GetNode(2, item.Put())), u"List index out of bounds (2)");

    ComPtr<IXMLNodeEnumerator> it;
    ASSERT_EQ(list->GetGenericEnumerator(it.Put()), S_OK);
    // A new enumerator stands before the first item, so the current item is null until the first
    // MoveNext.
    ASSERT_EQ(it->GetGenericCurrent(item.Put()), S_OK);
    EXPECT_EQ(item, nullptr);
    std::vector<String> seen;
    bool more = false;
    // Unlike Count, the enumerator sees the A added after the snapshot, so it yields the n values
    // 1, 2 and 3.
    while (it->MoveNext(&more) == S_OK && more) {
        ASSERT_EQ(it->GetGenericCurrent(item.Put()), S_OK);
        Bstr n;
        ASSERT_EQ(item->GetValues(u"n", n.out()), S_OK);
        seen.push_back(n.str());
    }
    EXPECT_EQ(seen, (std::vector<String>{u"1", u"2", u"3"}));
    // Reset goes back to before the first item, so one MoveNext finds an item again.
    ASSERT_EQ(it->Reset(), S_OK);
    ASSERT_EQ(it->MoveNext(&more), S_OK);
    EXPECT_TRUE(more);

    ComPtr<IEnumerator> plain;
    ASSERT_EQ(list->GetEnumerator(plain.Put()), S_OK);
    ComPtr<IUnknown> current;
    // The untyped GetCurrent is refused; items are reached through the typed interface.
    EXPECT_EQ(FailureText(plain->GetCurrent(current.Put())), u"Wrong method call");
    // The plain enumerator is the typed one as well.
    ComPtr<IXMLNodeEnumerator> typed = ComCast<IXMLNodeEnumerator>(plain);
    ASSERT_EQ(typed->MoveNext(&more), S_OK);
    EXPECT_TRUE(more);
}

TEST_F(NodeWrapTest, FindNodeByAttrCreatesOneChild) {
    ComPtr<IXMLNode> found;
    // The search picks the child named A whose n is "2", which sits at index 2; with no match and
    // create false it returns S_OK and a null node.
    ASSERT_EQ(Keys()->FindNodeByAttr(u"A", u"n", u"2", false, found.Put()), S_OK);
    EXPECT_EQ(NodeOf(found), keys->Nodes(2));
    ASSERT_EQ(Keys()->FindNodeByAttr(u"A", u"n", u"9", false, found.Put()), S_OK);
    EXPECT_EQ(found, nullptr);

    // With create true, a missing match appends one A child at the end carrying only n="9"; the
    // repeated call finds that child, so the count stays 4.
    ASSERT_EQ(Keys()->FindNodeByAttr(u"A", u"n", u"9", true, found.Put()), S_OK);
    ASSERT_EQ(keys->Count(), 4);
    TxmlNode* added = keys->Nodes(3);
    EXPECT_EQ(NodeOf(found), added);
    EXPECT_EQ(added->Name(), "A");
    ASSERT_NE(added->Attr(), nullptr);
    EXPECT_EQ(added->Attr()->Count(), 1);
    EXPECT_EQ(added->Values("n"), u"9");
    ASSERT_EQ(Keys()->FindNodeByAttr(u"A", u"n", u"9", true, found.Put()), S_OK);
    EXPECT_EQ(keys->Count(), 4);

    // Paths are searched but never created.
    ComPtr<IXMLNode> top = TXMLNodeWrap::Wrap(&root);
    // A backslash path is walked from Root, Keys then A, to find n="1". When nothing matches,
    // create true on a path fails with "not implemented" and adds nothing.
    ASSERT_EQ(top->FindNodeByAttr(u"Keys\\A", u"n", u"1", true, found.Put()), S_OK);
    EXPECT_EQ(NodeOf(found), keys->Nodes(0));
    EXPECT_EQ(FailureText(top->FindNodeByAttr(u"Keys\\A", u"n", u"7", true, found.Put())),
              u"not implemented");
    EXPECT_EQ(keys->Count(), 4);
}

TEST_F(NodeWrapTest, ValueConversions) {
    ComPtr<IXMLNode> k = Keys();
    struct Case {
        const char16_t* text;
        bool want;
    } cases[] = {{u"1", true},      {u"0", false},   {u"True", true},
                 {u"FALSE", false}, {u"yes", false}, {u"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        keys->SetValues("b", c.text);
        // got starts opposite the wanted value, so a call that leaves it untouched fails the
        // check.
        bool got = !c.want;
        ASSERT_EQ(k->GetValueBool(u"b", &got), S_OK);
        EXPECT_EQ(got, c.want);
    }
    // The node's own SetValueBool writes "1", while the wrapper's SetValueBool writes the words
    // "True" and "False"; GetValueBool reads both forms.
    keys->SetValueBool("own", true);  // the node itself writes "1"
    bool got = false;
    ASSERT_EQ(k->GetValueBool(u"own", &got), S_OK);
    EXPECT_TRUE(got);
    ASSERT_EQ(k->SetValueBool(u"b", true), S_OK);
    EXPECT_EQ(keys->Values("b"), u"True");
    ASSERT_EQ(k->SetValueBool(u"b", false), S_OK);
    EXPECT_EQ(keys->Values("b"), u"False");

    std::int32_t number = -1;
    // "$10" is not taken as a number by GetValueInt, which yields 0; the written -42 reads back
    // unchanged.
    keys->SetValues("i", u"$10");
    ASSERT_EQ(k->GetValueInt(u"i", &number), S_OK);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(k->SetValueInt(u"i", -42), S_OK);
    ASSERT_EQ(k->GetValueInt(u"i", &number), S_OK);
    EXPECT_EQ(number, -42);

    // Names and node values go through the ANSI code page, attribute values do not.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    ASSERT_EQ(k->SetValues(u"w", u"\u20AC\u4E2D"), S_OK);
    ASSERT_EQ(k->SetValue(u"\u20AC\u4E2D"), S_OK);
    SetAnsiCodePage("");
    EXPECT_EQ(keys->Values("w"), u"\u20AC\u4E2D");
    EXPECT_EQ(keys->Value(), "\x80?");

    std::uint64_t bits = 0;
    // Enum values are bit sets over the comma list: 5 has bits 0 and 2 set, so it is written as
    // "[a,c]" and reads back as 5, leaving the default 99 unused.
    ASSERT_EQ(k->SetEnumValue(u"e", u"a,b,c", 5), S_OK);
    EXPECT_EQ(keys->Values("e"), u"[a,c]");
    ASSERT_EQ(k->GetEnumValue(u"e", u"a,b,c", 99, &bits), S_OK);
    EXPECT_EQ(bits, 5u);
    std::uint32_t ord = 0;
    // Ordinal 1 over the list "x;y" round-trips, so the default 7 is not used.
    ASSERT_EQ(k->SetOrdValue(u"o", u"x;y", 1), S_OK);
    ASSERT_EQ(k->GetOrdValue(u"o", u"x;y", 7, &ord), S_OK);
    EXPECT_EQ(ord, 1u);
}

TEST_F(NodeWrapTest, AttributeListForms) {
    ComPtr<IAttributeList> attr;
    // B has no attributes yet, so its list reports empty.
    ComPtr<IXMLNode> b = TXMLNodeWrap::Wrap(keys->Nodes(1));
    ASSERT_EQ(b->GetAttr(attr.Put()), S_OK);
    bool empty = false;
    ASSERT_EQ(attr->IsEmpty(&empty), S_OK);
    EXPECT_TRUE(empty);
    // SetText takes CRLF-separated name=value lines; the line without '=' is dropped, and only the
    // first '=' splits, so y gets "p=q".
    ASSERT_EQ(attr->SetText(u"x=1\r\nq=a\"b<c\r\nnoequals\r\ny=p=q"), S_OK);
    // SetText merges into the list: x is overwritten in its place, and q and y remain.
    ASSERT_EQ(attr->SetText(u"x=2"), S_OK);  // the others stay
    Bstr text;
    ASSERT_EQ(attr->GetText(text.out()), S_OK);
    // GetText renders the list as XML attributes, quoted and with '"' and '<' escaped, while
    // GetItem returns the raw name=value form.
    EXPECT_EQ(text.str(), u"x=\"2\" q=\"a&quot;b&lt;c\" y=\"p=q\"");
    std::int32_t count = 0;
    ASSERT_EQ(attr->Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(attr->GetItem(1, text.out()), S_OK);
    EXPECT_EQ(text.str(), u"q=a\"b<c");
    ASSERT_EQ(attr->GetName(2, text.out()), S_OK);
    EXPECT_EQ(text.str(), u"y");
    // GetItem and GetName both check the index range, including negative indexes.
    EXPECT_EQ(FailureText(attr->GetItem(3, text.out())), u"List index out of bounds (3)");
    EXPECT_EQ(FailureText(attr->GetName(-1, text.out())), u"List index out of bounds (-1)");
    ASSERT_EQ(attr->Clear(), S_OK);
    ASSERT_EQ(attr->Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(NodeWrapTest, StructureOperations) {
    ComPtr<IXMLNode> k = Keys();
    ComPtr<IXMLNode> first, last, node;
    // Index 3, one past the last child, returns S_OK with a null node, while a negative index
    // fails.
    ASSERT_EQ(k->GetNode(0, first.Put()), S_OK);
    ASSERT_EQ(k->GetNode(2, last.Put()), S_OK);
    ASSERT_EQ(k->GetNode(3, node.Put()), S_OK);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(FailureText(k->GetNode(-1, node.Put())), u"List index out of bounds (-1)");

    TxmlNode* a1 = keys->Nodes(0);
    TxmlNode* a2 = keys->Nodes(2);
    // Swap exchanges the two siblings in their parent's child list, so the node objects at 0 and 2
    // trade places.
    ASSERT_EQ(first->Swap(last.Get()), S_OK);
    EXPECT_EQ(keys->Nodes(0), a2);
    EXPECT_EQ(keys->Nodes(2), a1);
    ComPtr<IXMLNode> top = TXMLNodeWrap::Wrap(&root);
    // k is Keys, not a sibling of first, and the swap fails with index -1 in its message.
    EXPECT_EQ(FailureText(first->Swap(k.Get())), u"List index out of bounds (-1)");

    // Insert creates a new child at position 1 and returns its wrapper; the Delete by name that
    // follows matches "mid" without regard to case.
    ASSERT_EQ(k->Insert(1, node.Put()), S_OK);
    ASSERT_EQ(node->SetName(u"Mid"), S_OK);
    EXPECT_EQ(keys->Nodes(1)->Name(), "Mid");
    ASSERT_EQ(k->Delete(u"mid"), S_OK);
    // Trace: after the swap the children are a2, B, a1; Insert gives a2, Mid, B, a1; deleting Mid
    // and then index 0 leaves B and a1.
    ASSERT_EQ(k->Delete(0), S_OK);  // a2
    EXPECT_EQ(keys->Count(), 2);
    EXPECT_EQ(FailureText(k->Delete(5)), u"List index out of bounds (5)");

    // Taken out of the tree, kept by the wrapper, and put back elsewhere.
    ComPtr<IXMLNode> b;
    ASSERT_EQ(k->FindNode(u"B", false, b.Put()), S_OK);
    // SetParent(nullptr) detaches B from Keys while its wrapper keeps the node alive with no
    // parent; making b its own parent fails, and re-parenting to Root appends it as Root's second
    // child.
    ASSERT_EQ(b->SetParent(nullptr), S_OK);
    EXPECT_EQ(keys->Count(), 1);
    ComPtr<IXMLNode> parent;
    ASSERT_EQ(b->GetParent(parent.Put()), S_OK);
    EXPECT_EQ(parent, nullptr);
    EXPECT_NE(FailureText(b->SetParent(b.Get())), u"<succeeded>");
    ASSERT_EQ(b->SetParent(top.Get()), S_OK);
    EXPECT_EQ(root.Count(), 2);
    EXPECT_EQ(root.Nodes(1)->Name(), "B");

    // With create true, FindNode builds the whole X\Y path under Keys; GetPath joins the names
    // from the top node with backslashes.
    ASSERT_EQ(k->FindNode(u"X\\Y", true, node.Put()), S_OK);
    Bstr path;
    ASSERT_EQ(node->GetPath(path.out()), S_OK);
    EXPECT_EQ(path.str(), u"Root\\Keys\\X\\Y");
    // Remove deletes Y from X, after which the same wrapper reports failure when used.
    ASSERT_EQ(node->Remove(), S_OK);
    EXPECT_EQ(keys->Find("X")->Count(), 0);
    // A removed wrapper fails instead of touching freed memory.
    EXPECT_NE(FailureText(node->GetName(path.out())), u"<succeeded>");
}

TEST_F(NodeWrapTest, CopyAssignAndFiles) {
    TempDir dir;
    ComPtr<IXMLNode> k = Keys();
    // SaveToFile writes the node's children but not the node's own element, indented by two
    // spaces, with CRLF line ends and self-closing empty elements.
    ASSERT_EQ(k->SaveToFile(dir.ufile("keys.xml").c_str()), S_OK);
    const std::string text = ReadFile(dir.file("keys.xml"));
    EXPECT_EQ(text.find("Keys"), std::string::npos);  // the children only
    EXPECT_NE(text.find("  <A n=\"1\" />\r\n"), std::string::npos);

    TxmlNode other("Other");
    ComPtr<IXMLNode> o = TXMLNodeWrap::Wrap(&other);
    // LoadFromFile adds the file's top-level nodes, the comment included, as children of Other.
    ASSERT_EQ(o->LoadFromFile(dir.ufile("keys.xml").c_str()), S_OK);
    ASSERT_EQ(other.Count(), 4);  // the writer's comment, then A, B, A
    EXPECT_EQ(other.Nodes(0)->NodeType(), xnComment);
    EXPECT_EQ(other.Nodes(3)->Values("n"), u"2");
    // Clear empties Other; Assign then copies Keys' name and its three children.
    ASSERT_EQ(o->Clear(), S_OK);
    ASSERT_EQ(o->Assign(k.Get()), S_OK);
    EXPECT_EQ(other.Name(), "Keys");
    EXPECT_EQ(other.Count(), 3);
    // Assign(nullptr) fails with the same text as CopyNode(nullptr, true), and that text is not
    // the success marker.
    EXPECT_EQ(FailureText(o->Assign(nullptr)), FailureText(o->CopyNode(nullptr, true)));
    EXPECT_NE(FailureText(o->Assign(nullptr)), u"<succeeded>");
    bool is = false;
    // IsName compares names without regard to case.
    ASSERT_EQ(o->IsName(u"KEYS", &is), S_OK);
    EXPECT_TRUE(is);
}

// An IXMLNode from somewhere else: every method refuses.
class ForeignNode final : public ComObject<IXMLNode> {
  public:
    HRESULT GetPath(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetNode(std::int32_t, IXMLNode**) override { return E_NOTIMPL; }
    HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetName(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT GetValues(const OLECHAR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetValues(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT GetValueBool(const OLECHAR*, bool*) override { return E_NOTIMPL; }
    HRESULT SetValueBool(const OLECHAR*, bool) override { return E_NOTIMPL; }
    HRESULT GetValueInt(const OLECHAR*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT SetValueInt(const OLECHAR*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT GetValue(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetValue(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT GetAttr(IAttributeList**) override { return E_NOTIMPL; }
    HRESULT GetParent(IXMLNode**) override { return E_NOTIMPL; }
    HRESULT SetParent(IXMLNode*) override { return E_NOTIMPL; }
    HRESULT GetValueDate(const OLECHAR*, double*) override { return E_NOTIMPL; }
    HRESULT SetValueDate(const OLECHAR*, double) override { return E_NOTIMPL; }
    HRESULT ValueExists(const OLECHAR*, bool*) override { return E_NOTIMPL; }
    HRESULT Count(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }
    HRESULT Insert(std::int32_t, IXMLNode**) override { return E_NOTIMPL; }
    HRESULT Delete(std::int32_t) override { return E_NOTIMPL; }
    HRESULT Delete(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT Remove() override { return E_NOTIMPL; }
    HRESULT Swap(IXMLNode*) override { return E_NOTIMPL; }
    HRESULT FindNode(const OLECHAR*, bool, IXMLNode**) override { return E_NOTIMPL; }
    HRESULT FindNodeByAttr(const OLECHAR*, const OLECHAR*, const OLECHAR*, bool,
                           IXMLNode**) override {
        return E_NOTIMPL;
    }
    HRESULT FindNodeByAttrRecursive(const OLECHAR*, const OLECHAR*, const OLECHAR*,
                                    IXMLNode**) override {
        return E_NOTIMPL;
    }
    HRESULT GetEnumValue(const OLECHAR*, const OLECHAR*, std::uint64_t, std::uint64_t*) override {
        return E_NOTIMPL;
    }
    HRESULT SetEnumValue(const OLECHAR*, const OLECHAR*, std::uint64_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetOrdValue(const OLECHAR*, const OLECHAR*, std::uint32_t, std::uint32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT SetOrdValue(const OLECHAR*, const OLECHAR*, std::uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT Add(IXMLNode**) override { return E_NOTIMPL; }
    HRESULT Add(const OLECHAR*, IXMLNode**) override { return E_NOTIMPL; }
    HRESULT CopyNode(IXMLNode*, bool) override { return E_NOTIMPL; }
    HRESULT AddFile(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT SaveToFile(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT LoadFromFile(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT IsName(const OLECHAR*, bool*) override { return E_NOTIMPL; }
    HRESULT List(const OLECHAR*, INodeList**) override { return E_NOTIMPL; }
    HRESULT Assign(IXMLNode*) override { return E_NOTIMPL; }
    HRESULT Sort(const OLECHAR*, bool) override { return E_NOTIMPL; }
};

TEST_F(NodeWrapTest, ForeignNodesAreRefused) {
    ComPtr<IXMLNode> foreign = MakeComObject<ForeignNode>();
    // NodeOf throws EIntfCastError for an object that is not a TXMLNodeWrap; Assign and
    // Set_TXMLNode turn that case into "Interface not supported".
    EXPECT_THROW(NodeOf(foreign), EIntfCastError);
    EXPECT_EQ(FailureText(Keys()->Assign(foreign.Get())), u"Interface not supported");
    ComPtr<INativeXMLNode> native = ComCast<INativeXMLNode>(Keys());
    EXPECT_EQ(FailureText(native->Set_TXMLNode(foreign.Get())), u"Interface not supported");

    // Set_TXMLNode retargets the wrapper.
    ComPtr<IXMLNode> b = TXMLNodeWrap::Wrap(keys->Nodes(1));
    // Set_TXMLNode repoints the Keys wrapper at B's node, which Get_TXMLNode then returns.
    ASSERT_EQ(native->Set_TXMLNode(b.Get()), S_OK);
    TxmlNode* node = nullptr;
    ASSERT_EQ(native->Get_TXMLNode(&node), S_OK);
    EXPECT_EQ(node, keys->Nodes(1));
}

}  // namespace
}  // namespace tolvrek
