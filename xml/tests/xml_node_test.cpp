/*
 * Exercises the TxmlNode tree through its public calls: validity flags, lazy decoding of values,
 * path and attribute lookups, typed attribute values, text lists, structural edits, deep copies
 * and merges. Most tests build trees with ParseText, which runs a TxmlParser over bytes and keeps
 * its root, so the document's top-level elements are that root's children. Tests that depend on
 * decimal or time separators pin them with ScopedFormat, whose destructor clears the override
 * again.
 */
#include "xml/xml_node.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"

namespace tolvrek {
namespace {

// Loads the bytes and takes ownership of the parser's root; callers reach the first top-level
// element as root->Nodes(0).
std::unique_ptr<TxmlNode> ParseText(std::string_view bytes) {
    TxmlParser parser;
    parser.LoadFromBytes(bytes);
    return parser.ReleaseRoot();
}

// Only direct children are listed, in their stored order, through the node's range iteration.
std::vector<AnsiString> ChildNames(const TxmlNode& node) {
    std::vector<AnsiString> names;
    for (const auto& child : node)
        names.push_back(child->Name());
    return names;
}

// Pins the separators for one test.
class ScopedFormat {
  public:
    // Installs a global override of the user format settings, so every value written or read in
    // the test uses these separators.
    ScopedFormat(char16_t decimal, char16_t time) {
        SetUserFormatSettings(TxmlFormatSettings{decimal, time});
    }
    // Clearing the override on scope exit keeps a pinned separator from leaking into later tests.
    ~ScopedFormat() { SetUserFormatSettings(std::nullopt); }
};

TEST(XmlNodeTest, ConstructionMarksValidity) {
    TxmlNode root;
    EXPECT_TRUE(root.Valid());
    // A node built in code, not by the parser, reports -1 as its line.
    EXPECT_EQ(root.LineNumber(), -1);
    EXPECT_TRUE(root.Add()->Valid());
    EXPECT_FALSE(root.Add("a")->Valid());
    EXPECT_FALSE(root.AddNode("b")->Valid());
    // No child "c" exists yet, so OpenNode creates one; that is why the count reaches five.
    EXPECT_FALSE(root.OpenNode("c")->Valid());
    EXPECT_TRUE(root.Insert(0)->Valid());
    EXPECT_EQ(root.Nodes(1)->Parent(), &root);
    EXPECT_EQ(root.Count(), 5);
}

TEST(XmlNodeTest, PrepareDecodesAndTrimsOnceOnly) {
    TxmlNode node;
    node.SetValue("  &lt;x&gt;  ");
    // The first read prepares the node: entities are decoded and outer spaces trimmed, so "
    // &lt;x&gt;  " becomes "<x>".
    EXPECT_EQ(node.Value(), "<x>");
    // Prepared now: later texts are stored as given.
    node.SetValue("  &amp; ");
    EXPECT_EQ(node.Value(), "  &amp; ");

    // An attribute write prepares the node first, so its own value is kept as written
    // while the node's earlier value is decoded.
    TxmlNode other;
    other.SetValue(" a&amp;b ");
    other.SetValues("k", u" &lt; ");
    EXPECT_EQ(other.Values("k"), u" &lt; ");
    EXPECT_EQ(other.Value(), "a&b");

    // Parsed attribute values are trimmed, then decoded.
    auto root = ParseText("<a k=\"  &#65;&amp;  \">\r\n  text &quot;q&quot;\r\n</a>");
    TxmlNode* a = root->Nodes(0);
    EXPECT_FALSE(a->Prepared());
    // Attribute names match without case, so "K" finds k; "  &#65;&amp;  " is trimmed to
    // "&#65;&amp;" and decoded to "A&".
    EXPECT_EQ(a->Values("K"), u"A&");
    EXPECT_EQ(a->Value(), "text \"q\"");
}

TEST(XmlNodeTest, PathsAndLookups) {
    TxmlNode root("Root");
    // An empty path with fnNone returns the node itself, while GetNode refuses an empty path even
    // when asked to create.
    EXPECT_EQ(root.FindNode("", fnNone), &root);
    EXPECT_EQ(root.GetNode("", true), nullptr);
    // With create set, GetNode builds the missing A and then B below it, and Path joins names from
    // the top with backslashes.
    TxmlNode* b = root.GetNode("A\\B", true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Valid());
    EXPECT_EQ(b->Path(), "Root\\A\\B");
    // Empty segments from doubled, leading or trailing backslashes are skipped and names compare
    // without case.
    EXPECT_EQ(root.GetNode("\\\\a\\\\b\\", false), b);
    // Without create a miss returns null and adds nothing, so root still has only A.
    EXPECT_EQ(root.GetNode("A\\C", false), nullptr);
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(root.OpenNode("a"), root.Nodes(0));
    // Find looks only at direct children; FindNode with fnRecursive also searches below them.
    EXPECT_EQ(root.Find("b"), nullptr);
    EXPECT_EQ(root.FindNode("b", fnRecursive), b);
    EXPECT_TRUE(b->IsName("b"));

    // The index form starts after the given index and stores the match's position; children are
    // A(0), X(1), x(2), so -1 finds 1, then 2, then a miss leaves 2.
    int index = -1;
    root.Add("X");
    root.Add("x");
    EXPECT_EQ(root.FindNode("X", index), root.Nodes(1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(root.FindNode("X", index), root.Nodes(2));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(root.FindNode("X", index), nullptr);
    EXPECT_EQ(index, 2);
}

TEST(XmlNodeTest, RecursiveFindSearchesEachLevelBeforeGoingDeeper) {
    // a/{x/{t#1}, t#2}: t#2 is a direct child of a, so it wins from the root too,
    // because the search looks at a's children before x's.
    auto root = ParseText("<a><x><t n=\"1\"/></x><t n=\"2\"/></a><t n=\"3\"/>");
    // t#3 is a direct child of the root, so it is found before t#1 and t#2, although they come
    // first in the document.
    EXPECT_EQ(root->FindNode("t", fnRecursive)->Values("n"), u"3");
    EXPECT_EQ(root->Nodes(0)->FindNode("t", fnRecursive)->Values("n"), u"2");
    // Removing t#3 leaves a as the only root child, and a's own t#2 is checked before x's t#1.
    root->Delete(1);
    EXPECT_EQ(root->FindNode("t", fnRecursive)->Values("n"), u"2");
}

TEST(XmlNodeTest, AttributeSearches) {
    auto root = ParseText(
        "<Item Name=\"&amp;File\" Kind=\"a\"/><Item Name=\"Edit\" Kind=\"B\"/>"
        "<Other Name=\"Edit\"/><Deep><Item Name=\"Z\"/></Deep>");
    TxmlNode* file = root->Nodes(0);
    TxmlNode* edit = root->Nodes(1);
    // Ampersands are stripped on both sides; names and values compare without ASCII case.
    EXPECT_EQ(root->FindNodeByAttr("item", "Name", u"File"), file);
    EXPECT_EQ(root->FindNodeByAttr("Item", "name", u"&edit"), edit);
    // An empty node name matches any element, and the first match in order, Nodes(1), wins over
    // Other.
    EXPECT_EQ(root->FindNodeByAttr("", "Name", u"Edit"), edit);
    // A missing attribute compares as empty text, so the first Item matches an empty value.
    EXPECT_EQ(root->FindNodeByAttr("Item", "Missing", u""), file);
    // Each Name=Value line must match, with CRLF or LF between lines; Kind "B" equals "b" without
    // case.
    EXPECT_EQ(root->FindNode("Item", StringView(u"Name=Edit\r\nKind=b")), edit);
    EXPECT_EQ(root->FindNode("Item", StringView(u"Name=Edit\nKind=a")), nullptr);
    // An empty condition list matches the first node with the given name.
    EXPECT_EQ(root->FindNode("Item", StringView(u"")), file);
    EXPECT_EQ(root->FindNodeByAttr2("", "Name", u"Edit"), edit);
    EXPECT_EQ(root->FindNodeByAttr2("Other", "Name", u"Edit"), root->Nodes(2));
    EXPECT_EQ(root->FindNodeByAttrRecursive("Item", "Name", u"Z"), root->Nodes(3)->Nodes(0));
    // GetNodeAttr compares values exactly apart from ASCII case, without stripping.
    EXPECT_EQ(root->GetNodeAttr("Item", "Name", u"File"), nullptr);
    EXPECT_EQ(root->GetNodeAttr("Item", "Name", u"&FILE"), file);
    // GetNodeAttr follows the leading segments as a path and uses the last one as the node name.
    EXPECT_EQ(root->GetNodeAttr("Deep\\Item", "Name", u"z"), root->Nodes(3)->Nodes(0));
    EXPECT_EQ(root->GetNodeAttr("", "Name", u"Edit"), edit);
    EXPECT_EQ(root->GetNodeAttr("Nope\\Item", "Name", u"Z"), nullptr);
}

TEST(XmlNodeTest, SameAttributesRules) {
    TxmlNode root;
    TxmlNode* a = root.Add("n");
    TxmlNode* b = root.Add("n");
    EXPECT_TRUE(TxmlNode::SameAttributes(a, b, ""));  // neither has a list
    // Stored as "&1", the value later compares equal to "1" because ampersands are stripped on
    // both sides.
    a->SetValues("x", u"&1");
    EXPECT_FALSE(TxmlNode::SameAttributes(a, b, ""));
    // Naming one attribute limits the check to it; absent on both nodes counts as the same.
    EXPECT_TRUE(TxmlNode::SameAttributes(a, b, "y"));  // both absent
    b->SetValues("X", u"1");
    // Names "x" and "X" match without case, so the single pair is equal.
    EXPECT_TRUE(TxmlNode::SameAttributes(a, b, ""));
    EXPECT_TRUE(TxmlNode::SameAttributes(a, b, "x"));
    b->SetValues("z", u"");
    EXPECT_FALSE(TxmlNode::SameAttributes(a, b, ""));  // counts differ
}

TEST(XmlNodeTest, AttributeListGrowsByTheRule) {
    TStrAttrHash attrs;
    std::vector<int> capacities;
    for (int i = 0; i < 96; ++i) {
        attrs.Add("k" + std::to_string(i), u"v");
        if (capacities.empty() || capacities.back() != attrs.Capacity())
            capacities.push_back(attrs.Capacity());
    }
    // The sequence grows by 4 while capacity is at most 8, by 16 while at most 64, then by a
    // quarter: 76 + 19 = 95 and 95 + 23 = 118.
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    EXPECT_EQ(attrs.Count(), 96);
    // Add keeps duplicates, even when names differ only in case; lookups return the first entry.
    attrs.Add("K0", u"second");
    EXPECT_EQ(attrs.Get("k0"), u"v");  // first match wins
    // Put overwrites the first match in place, so slot 0 changes and the duplicate at 96 stays.
    attrs.Put("k0", u"new");
    EXPECT_EQ(attrs.GetItem(0)->Value, u"new");
    EXPECT_EQ(attrs.GetItem(96)->Value, u"second");
    // Slots at or beyond Count give null, although 118 is the current capacity.
    EXPECT_EQ(attrs.GetItem(118), nullptr);
    TStrAttrHash copy;
    // Assign copies every entry, duplicates included, giving 97.
    copy.Assign(attrs);
    EXPECT_EQ(copy.Count(), 97);
    EXPECT_EQ(copy.GetItem(50)->Name, "k50");
    attrs.Clear();
    EXPECT_EQ(attrs.Count(), 0);
    EXPECT_EQ(attrs.GetAttr("k1"), nullptr);
}

TEST(XmlNodeTest, TypedValues) {
    // A comma decimal separator makes the written and parsed doubles differ from the C locale.
    ScopedFormat format(u',', u':');
    TxmlNode node;
    node.SetValueInt("i", -12);
    EXPECT_EQ(node.Values("i"), u"-12");
    EXPECT_EQ(node.ValueInt("i"), -12);
    node.SetValues("i", u"12abc");
    // Text that is not a whole integer reads as 0, not as its leading digits.
    EXPECT_EQ(node.ValueInt("i"), 0);
    node.SetValueBool("b", true);
    EXPECT_EQ(node.Values("b"), u"1");
    node.SetValueDouble("d", 2.5);
    // Doubles are written with the pinned separator, so 2.5 becomes "2,5".
    EXPECT_EQ(node.Values("d"), u"2,5");
    EXPECT_EQ(node.ValueDouble("d"), 2.5);
    node.SetValues("d", u"3.25");  // read again with "." when the locale gives 0
    EXPECT_EQ(node.ValueDouble("d"), 3.25);
    node.SetValues("d", u"x");
    EXPECT_EQ(node.ValueDouble("d"), 0.0);

    const struct {
        const char16_t* text;
        bool value;
    } bools[] = {{u"1", true},    {u"0", false},     {u"256", true},  {u"True", true},
                 {u"tRUE", true}, {u"False", false}, {u"yes", false}, {u"", false},
                 {u"0,5", true},  {u"-1", true}};
    for (const auto& c : bools) {
        node.SetValues("b", c.text);
        EXPECT_EQ(node.ValueBool("b"), c.value) << Utf16ToUtf8(c.text);
    }
    // ValueExists matches the attribute name without case.
    EXPECT_TRUE(node.ValueExists("B"));
    EXPECT_FALSE(node.ValueExists("none"));
    EXPECT_EQ(node.Values("none"), u"");
}

TEST(XmlNodeTest, EnumAndOrdinalValues) {
    TxmlNode node;
    // Bits 0 and 2 map to the first and third names, written comma-separated inside brackets.
    node.SetEnumValue("e", "a,b,c", 0b101);
    EXPECT_EQ(node.Values("e"), u"[a,c]");
    node.SetEnumValue("e", "a,b,c", 0);
    EXPECT_EQ(node.Values("e"), u"[]");
    node.SetEnumValue("e", "a,b", 0b100);  // bits beyond the names are dropped
    EXPECT_EQ(node.Values("e"), u"[]");

    const struct {
        const char16_t* text;
        std::uint64_t bits;
    } reads[] = {
        {u"{a; C}", 0b101},  // braces, semicolon and spaces; case ignored
        {u"[x]", 0},         // an unknown word gives the empty set, not the default
        {u"(b", 0b010},     {u"a,,b", 0b011}, {u"", 0xFF},  // empty: the default
    };
    for (const auto& r : reads) {
        node.SetValues("e", r.text);
        EXPECT_EQ(node.GetEnumValue("e", "a,b;c", 0xFF), r.bits) << Utf16ToUtf8(r.text);
    }
    // Empty names count as positions for reading but are skipped for writing.
    node.SetOrdValue("o", "a,,b", 1);
    // Position 1 among the non-empty names is b, but reading counts the empty name too, so b reads
    // back as 2.
    EXPECT_EQ(node.Values("o"), u"b");
    EXPECT_EQ(node.GetOrdValue("o", "a,,b", 9), 2u);
    node.SetOrdValue("o", "a,,b", 5);
    // An ordinal beyond the names writes empty text.
    EXPECT_EQ(node.Values("o"), u"");
    node.SetValues("o", u"zz");
    // Text that matches no name gives the default 9.
    EXPECT_EQ(node.GetOrdValue("o", "a,,b", 9), 9u);
}

TEST(XmlNodeTest, DateValuesRoundTripAndFallBack) {
    ScopedFormat format(u'.', u':');
    TxmlNode node;
    const double when = *EncodeDate(2023, 7, 15) + *EncodeTime(10, 20, 30, 0);
    node.SetValueDate("d", when);
    // Dates are written as month, day and two-digit year, then the time with the pinned separator.
    EXPECT_EQ(node.Values("d"), u"071523 10:20:30");
    EXPECT_DOUBLE_EQ(node.ValueDate("d"), when);
    node.SetValueDate("d", *EncodeDate(2023, 7, 15));
    // A whole-day value drops the time part, and a value below one day drops the date part.
    EXPECT_EQ(node.Values("d"), u"071523");
    node.SetValueDate("d", *EncodeTime(1, 2, 3, 0));
    EXPECT_EQ(node.Values("d"), u"01:02:03");

    // Unreadable dates fall back to the start of today.
    const double today = std::floor(Now());
    const struct {
        const char16_t* text;
        double value;
    } reads[] = {
        {u"123199", *EncodeDate(1999, 12, 31)},
        {u"x010249", *EncodeDate(2049, 1, 2)},  // the last six characters
        {u"10:20", *EncodeTime(10, 20, 0, 0)},
        {u"10:xx:30", *EncodeTime(10, 0, 30, 0)},
        {u"25:00:00", 0.0},  // no such time
        {u"131523", today},  // no such date
        {u"abc", today},
        {u"071523 24:00:00", *EncodeDate(2023, 7, 15)},
    };
    for (const auto& r : reads) {
        node.SetValues("d", r.text);
        EXPECT_DOUBLE_EQ(node.ValueDate("d"), r.value) << Utf16ToUtf8(r.text);
    }

    // This override replaces the one above for the rest of the test, so times are written with
    // dots.
    ScopedFormat dotted(u'.', u'.');
    node.SetValueDate("d", when);
    EXPECT_EQ(node.Values("d"), u"071523 10.20.30");
}

TEST(XmlNodeTest, AttrTextEscapesValues) {
    TxmlNode node;
    EXPECT_EQ(node.AttrText(), u"");
    node.SetValues("a", u"1");
    node.SetValues("b", u"x\"<&>");
    // Attributes are joined by single spaces, each value quoted with ", <, & and > escaped as
    // entities.
    EXPECT_EQ(node.AttrText(), u"a=\"1\" b=\"x&quot;&lt;&amp;&gt;\"");
}

TEST(XmlNodeTest, ListsOfTexts) {
    const std::vector<String> five{u"a", u"b", u"c", u"d", u"e"};
    const struct {
        int count;
        int items;
    } cases[] = {{2, 3}, {0, 5}, {-1, 5}, {4, 5}, {10, 5}, {1, 2}};
    for (const auto& c : cases) {
        TxmlNode node;
        node.Add("old");
        node.WriteList(five, c.count);
        // The earlier child "old" is gone, so WriteList replaces the children rather than
        // appending.
        ASSERT_EQ(node.Count(), c.items) << c.count;
        EXPECT_EQ(node.Nodes(0)->Name(), "Item");
        EXPECT_TRUE(node.Nodes(0)->Valid());
        std::vector<String> back;
        node.ReadList(back);
        EXPECT_EQ(back, std::vector<String>(five.begin(), five.begin() + c.items));
    }
    // Items are not prepared when written, so they are decoded on reading.
    TxmlNode node;
    node.WriteList({u" &amp; "}, 0);
    std::vector<String> back;
    node.ReadList(back);
    EXPECT_EQ(back, std::vector<String>{u"&"});
}

TEST(XmlNodeTest, IndexAndSiblings) {
    TxmlNode root;
    TxmlNode* a1 = root.Add("a");
    TxmlNode* b = root.Add("b");
    TxmlNode* a2 = root.Add("A");
    TxmlNode* a3 = root.Add("a");
    EXPECT_EQ(root.Index(false), -1);
    EXPECT_EQ(root.Index(true), -1);
    // Index(true) counts only siblings of the same name, without case, so a3 follows a1 and A at
    // 2.
    EXPECT_EQ(a3->Index(true), 2);
    EXPECT_EQ(a3->Index(false), 3);
    // b is the only child named b, so its same-name index is 0.
    EXPECT_EQ(b->Index(true), 0);
    EXPECT_EQ(a1->GetNextSibling(), b);
    EXPECT_EQ(a2->GetPrevSibling(), b);
    EXPECT_EQ(a1->GetPrevSibling(), nullptr);
    EXPECT_EQ(a3->GetNextSibling(), nullptr);
    EXPECT_EQ(root.GetNextSibling(), nullptr);
}

TEST(XmlNodeTest, ListIndexErrors) {
    TxmlNode root;
    root.Add("a");
    root.Add("b");
    // Reading one past the end gives null, but the other calls below throw EListError for
    // out-of-range indexes.
    EXPECT_EQ(root.Nodes(2), nullptr);
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const EListError& e) {
            return Utf16ToUtf8(e.message());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { root.Nodes(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(message([&] { root.Insert(3); }), "List index out of bounds (3)");
    EXPECT_EQ(message([&] { root.Delete(2); }), "List index out of bounds (2)");
    EXPECT_EQ(message([&] { root.Move(0, 2); }), "List index out of bounds (2)");
    // List("a") holds one node, so index 1 is past its end.
    EXPECT_EQ(message([&] { root.List("a")->GetNode(1); }), "List index out of bounds (1)");
    // The failed calls leave the children as they were.
    EXPECT_EQ(root.Count(), 2);
}

TEST(XmlNodeTest, StructureOperations) {
    auto root = ParseText("<a/><b/><c/><d/>");
    root->Move(0, 2);
    // Moving a from 0 to 2 shifts b and c up one place.
    EXPECT_EQ(ChildNames(*root), (std::vector<AnsiString>{"b", "c", "a", "d"}));
    root->Insert(1)->SetName("i");
    root->Delete("C");
    root->Delete(root->Nodes(0));
    root->Delete(std::string_view("zz"));
    // After Insert: b,i,c,a,d; deleting "C" by name ignores case, then b goes by pointer, and an
    // unknown name does nothing.
    EXPECT_EQ(ChildNames(*root), (std::vector<AnsiString>{"i", "a", "d"}));
    root->Nodes(1)->Remove();
    EXPECT_EQ(ChildNames(*root), (std::vector<AnsiString>{"i", "d"}));
    root->Remove();  // a root is its creator's; nothing happens
    EXPECT_EQ(root->Count(), 2);

    // SetParent moves to the end of the new parent; a node never goes below itself.
    TxmlNode* i = root->Nodes(0);
    TxmlNode* d = root->Nodes(1);
    TxmlNode* child = i->Add("x");
    d->SetParent(i);
    EXPECT_EQ(ChildNames(*i), (std::vector<AnsiString>{"x", "d"}));
    EXPECT_EQ(d->Parent(), i);
    EXPECT_THROW(i->SetParent(d), EInvalidOperation);
    EXPECT_THROW(i->SetParent(i), EInvalidOperation);
    // Adding a node that already has a parent moves it to the end of root and returns the same
    // pointer.
    EXPECT_EQ(root->Add(child), child);
    EXPECT_EQ(ChildNames(*root), (std::vector<AnsiString>{"i", "x"}));

    // Detach gives the caller ownership and clears the parent link.
    std::unique_ptr<TxmlNode> detached = child->Detach();
    EXPECT_EQ(detached->Parent(), nullptr);
    EXPECT_EQ(root->Count(), 1);
    EXPECT_EQ(root->Add(std::move(detached))->Parent(), root.get());

    root->SetValue("v");
    root->SetValues("k", u"1");
    // Clear drops only the children; value and attributes stay.
    root->Clear();
    EXPECT_EQ(root->Count(), 0);
    EXPECT_EQ(root->Value(), "v");
    EXPECT_EQ(root->Values("k"), u"1");
}

TEST(XmlNodeTest, ListIsASnapshotInDocumentOrder) {
    auto root =
        ParseText("<k n=\"1\"><k n=\"2\"><k n=\"3\"/></k></k><x><k n=\"4\"/></x><K n=\"5\"/>");
    const auto values = [](const IxmlNodeList& list) {
        std::vector<String> out;
        TxmlNodeListEnumerator e = list->GetEnumerator(list);
        while (e.MoveNext())
            out.push_back(e.Current()->Values("n"));
        return out;
    };
    // A plain List holds direct children whose name matches without case, so K counts and the
    // nested ones do not.
    EXPECT_EQ(values(root->List("k")), (std::vector<String>{u"1", u"5"}));
    // The recursive list is in document order: each node comes before its descendants.
    EXPECT_EQ(values(root->List("k", true)), (std::vector<String>{u"1", u"2", u"3", u"4", u"5"}));
    IxmlNodeList list = root->List("k");
    root->Add("k");
    // The list was filled when made, so a child added later is not in it.
    EXPECT_EQ(list->Count(), 2);

    std::vector<AnsiString> names;
    // The node enumerator visits direct children in order, including the one just added.
    TxmlNodeEnumerator e = root->GetEnumerator();
    while (e.MoveNext())
        names.push_back(e.Current()->Name());
    EXPECT_EQ(names, (std::vector<AnsiString>{"k", "x", "K", "k"}));
}

TEST(XmlNodeTest, AssignMakesADeepCopy) {
    auto source = ParseText("<s a=\"1\">&amp;v<c b=\"2\"><g/></c><!--note--></s>");
    TxmlNode target("old");
    target.Add("gone");
    target.SetValues("keep", u"1");
    // Assign takes the name, decoded value, attributes and a deep copy of all children, comments
    // included, dropping the target's own.
    target.Assign(source->Nodes(0));
    EXPECT_EQ(target.Name(), "s");
    EXPECT_EQ(target.Value(), "&v");
    EXPECT_EQ(target.Values("a"), u"1");
    EXPECT_FALSE(target.ValueExists("keep"));
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Nodes(0)->Values("b"), u"2");
    EXPECT_EQ(target.Nodes(0)->Nodes(0)->Name(), "g");
    EXPECT_EQ(target.Nodes(1)->NodeType(), xnComment);
    // Children are fresh copies, parented to the target.
    EXPECT_NE(target.Nodes(0), source->Nodes(0)->Nodes(0));
    EXPECT_EQ(target.Nodes(0)->Parent(), &target);

    // A source without attributes leaves the target's attributes alone.
    TxmlNode plain("p");
    target.Assign(&plain);
    EXPECT_EQ(target.Values("a"), u"1");
    // The children are still replaced, leaving none.
    EXPECT_EQ(target.Count(), 0);

    // Assigning from a node below the target copies before clearing.
    auto tree = ParseText("<r><x v=\"1\"><y/></x></r>");
    TxmlNode* r = tree->Nodes(0);
    r->Assign(r->Nodes(0));
    EXPECT_EQ(r->Name(), "x");
    EXPECT_EQ(r->Values("v"), u"1");
    EXPECT_EQ(ChildNames(*r), (std::vector<AnsiString>{"y"}));
}

TEST(XmlNodeTest, CopyNodeMergesSameNamedChildrenByTheirNameAttribute) {
    auto target = ParseText("<Menu Name=\"File\" old=\"1\"><Item Name=\"Open\"/></Menu>");
    auto source = ParseText(
        "<Menu Name=\"&amp;File\" new=\"2\"><Item Name=\"Open\" k=\"v\"/><Item "
        "Name=\"Save\"/></Menu>"
        "<Menu Name=\"Edit\"/>");
    // Source children matched by element name and a Name attribute, ampersands stripped, are
    // merged in place with their attributes replaced; unmatched ones are added as copies.
    target->CopyNode(source.get(), false);
    ASSERT_EQ(target->Count(), 2);
    TxmlNode* file = target->Nodes(0);
    EXPECT_EQ(file->Values("new"), u"2");
    EXPECT_FALSE(file->ValueExists("old"));  // attributes are replaced by a copy
    EXPECT_EQ(file->Count(), 2);
    EXPECT_EQ(file->Nodes(0)->Values("k"), u"v");
    EXPECT_EQ(file->Nodes(1)->Values("Name"), u"Save");
    EXPECT_EQ(target->Nodes(1)->Values("Name"), u"Edit");
    EXPECT_EQ(source->Count(), 2);  // the source is untouched

    TxmlNode box;
    // With true the given node itself, not just its children, is copied into box.
    box.CopyNode(source->Nodes(1), true);
    EXPECT_EQ(box.Nodes(0)->Values("Name"), u"Edit");

    // Copying a tree into its own child ends.
    TxmlNode* edit = source->Nodes(1);
    edit->CopyNode(source.get(), false);
    // edit ends with copies of the two top-level menus and goes no further.
    EXPECT_EQ(edit->Count(), 2);
}

TEST(XmlNodeTest, MergeMovesUnmatchedNodes) {
    auto target = ParseText("<a k=\"1\"><x/></a>");
    auto source = ParseText("<a k=\"1\"><x><deep/></x><y/></a><b/><a k=\"2\"/>");
    TxmlNode* y = source->Nodes(0)->Nodes(1);
    TxmlNode* b = source->Nodes(1);
    // An empty attribute name matches on all attributes: a k=1 merges with its x, while b, y and a
    // k=2 are moved across.
    target->Merge(source.get(), "");
    EXPECT_EQ(ChildNames(*target), (std::vector<AnsiString>{"a", "b", "a"}));
    EXPECT_EQ(target->Nodes(1), b);
    EXPECT_EQ(target->Nodes(0)->Nodes(1), y);
    EXPECT_EQ(target->Nodes(0)->Nodes(0)->Nodes(0)->Name(), "deep");
    EXPECT_EQ(target->Nodes(2)->Values("k"), u"2");
    // Moved, so no longer in the source tree.
    EXPECT_EQ(ChildNames(*source), (std::vector<AnsiString>{"a"}));
    EXPECT_EQ(ChildNames(*source->Nodes(0)), (std::vector<AnsiString>{"x"}));
    EXPECT_EQ(source->Nodes(0)->Nodes(0)->Count(), 0);

    // By one attribute only.
    auto t2 = ParseText("<a k=\"1\" z=\"1\"/>");
    auto s2 = ParseText("<a k=\"&amp;1\" z=\"2\"><c/></a>");
    // Only k is compared; "&1" equals "1" once ampersands are stripped, and z is ignored.
    t2->Merge(s2.get(), "k");
    EXPECT_EQ(t2->Count(), 1);
    EXPECT_EQ(t2->Nodes(0)->Count(), 1);

    // Merging a tree into a node of its own never moves a node below itself.
    auto t3 = ParseText("<a><b/></a>");
    t3->Nodes(0)->Merge(t3.get(), "");
    EXPECT_EQ(t3->Count(), 1);
    // A null source leaves the target unchanged.
    target->Merge(nullptr, "");
}

TEST(XmlNodeTest, AddFileMergesAFile) {
    testing::TempDir dir;
    testing::WriteFile(dir.file("add.xml"), "<a k=\"1\"><n/></a><b/>");
    auto tree = ParseText("<a k=\"1\"><o/></a>");
    // The file's tree is merged like Merge; a missing file below changes nothing and throws
    // nothing.
    tree->AddFile(dir.ufile("add.xml"), "");
    tree->AddFile(dir.ufile("missing.xml"), "");
    EXPECT_EQ(ChildNames(*tree), (std::vector<AnsiString>{"a", "b"}));
    EXPECT_EQ(ChildNames(*tree->Nodes(0)), (std::vector<AnsiString>{"o", "n"}));
}

TEST(XmlNodeTest, OutDentValue) {
    TxmlNode node;
    node.Value();  // prepared: the assigned text keeps its layout
    node.SetValue("\r\n    line 1\r\n      line 2\nline3\r\n\r\n");
    // Outer blank lines are dropped and line ends become CRLF; the first line's four leading
    // characters are cut from each line, so "line3" becomes "3".
    EXPECT_EQ(node.OutDentValue(), "line 1\r\n  line 2\r\n3\r\n");
    node.SetValue("\r\n\n");
    // Text of only line breaks gives an empty result.
    EXPECT_EQ(node.OutDentValue(), "");
    EXPECT_TRUE(node.Check());
}

}  // namespace
}  // namespace tolvrek
