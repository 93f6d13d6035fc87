/*
 * Tests the XML writer end to end: trees built by hand or parsed from bytes are saved to bytes,
 * streams, string lists and files, and compared byte for byte with expected layouts. Most tests
 * pass explicit options to SaveToBytes, because the defaults add a header and a banner comment.
 * Parsed values written without decoding are checked against decoded ones. Other tests check that
 * saving marks nodes prepared, that failures throw typed errors and leave the target untouched,
 * and that very deep trees are parsed, written, searched, copied and merged without recursion.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"
#include "xml/xml.h"

namespace tolvrek {
namespace {

// Hands over ownership of the parser's root, so the tree outlives the parser.
std::unique_ptr<TxmlNode> ParseText(std::string_view bytes) {
    TxmlParser parser;
    parser.LoadFromBytes(bytes);
    return parser.ReleaseRoot();
}

// Counts overlapping matches too, because each search restarts one byte after the previous hit.
int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Root{Settings[a=1,b=x&y,empty=]{Item(one), Empty}, comment, Last~}
struct SampleTree {
    // The pointers below point into this root's tree and are valid only while this object lives.
    TxmlNode root{"Root"};
    TxmlNode* settings;
    TxmlNode* item;
    TxmlNode* empty;
    TxmlNode* comment;
    TxmlNode* last;
    SampleTree() {
        settings = root.Add("Settings");
        settings->SetValues("a", u"1");
        settings->SetValues("b", u"x&y");
        settings->SetValues("empty", u"");
        item = settings->Add("Item");
        item->SetValue("one");
        // Added without a name and named afterwards, so the writer must use the name set later.
        empty = settings->Add();
        empty->SetName("Empty");
        // A comment is an ordinary child whose type is switched after Add; its value is written
        // trimmed, as " note " becomes note.
        comment = root.Add();
        comment->SetNodeType(xnComment);
        comment->SetValue(" note ");
        last = root.Add("Last");
    }
};

TEST(XmlWriterTest, DefaultLayoutBytes) {
    SampleTree t;
    // The defaults write the header and banner, close Settings and Last, and drop the empty
    // attribute. Each level indents by two spaces, and the root itself is not written.
    EXPECT_EQ(t.root.SaveToBytes(),
              "<?xml version=\"1.0\"?>\r\n"
              "<!-- created by Brantiq XML package -->\r\n"
              "  <Settings a=\"1\" b=\"x&amp;y\" >\r\n"
              "    <Item>one</Item>\r\n"
              "    <Empty />\r\n"
              "  </Settings>\r\n"
              "  <!--note-->\r\n"
              "  <Last />\r\n");
    EXPECT_EQ(t.root.LineNumber(), 0);
    EXPECT_EQ(t.settings->LineNumber(), 2);
    EXPECT_EQ(t.item->LineNumber(), 3);
    EXPECT_EQ(t.empty->LineNumber(), 4);
    EXPECT_EQ(t.comment->LineNumber(), 6);
    EXPECT_EQ(t.last->LineNumber(), 7);

    std::ostringstream stream;
    // The encoding goes into the header line. The rest equals SaveToBytes after its 23-byte header
    // line, and 47 is the length of the longer header.
    t.root.SaveToStream(stream, "windows-1252");
    EXPECT_EQ(stream.str().substr(0, 47), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n");
    EXPECT_EQ(stream.str().substr(stream.str().find("\r\n") + 2), t.root.SaveToBytes().substr(23));
}

TEST(XmlWriterTest, OptionsChangeTheLayout) {
    const struct {
        TWriteXMLOptions options;
        const char* bytes;
    } cases[] = {
        {0,
         "  <Settings a=\"1\" b=\"x&amp;y\" >\r\n    <Item>one</Item>\r\n    <Empty />\r\n"
         "  <!--note-->\r\n  <Last >\r\n"},
        {wxoCloseInvalidTags | wxoWriteEmptyAttributes,
         "  <Settings a=\"1\" b=\"x&amp;y\" empty=\"\" >\r\n    <Item>one</Item>\r\n"
         "    <Empty />\r\n  </Settings>\r\n  <!--note-->\r\n  <Last />\r\n"},
        {wxoWriteXMLHeader,
         "<?xml version=\"1.0\"?>\r\n  <Settings a=\"1\" b=\"x&amp;y\" >\r\n"
         "    <Item>one</Item>\r\n    <Empty />\r\n  <!--note-->\r\n  <Last >\r\n"},
        {wxoWriteSelf | wxoCloseInvalidTags,
         "  <Root>\r\n    <Settings a=\"1\" b=\"x&amp;y\" >\r\n      <Item>one</Item>\r\n"
         "      <Empty />\r\n    </Settings>\r\n    <!--note-->\r\n    <Last />\r\n  </Root>\r\n"},
    };
    // Option 0 writes no header and no banner and leaves Settings and Last unclosed. wxoWriteSelf
    // writes the root too and shifts every child two more spaces.
    for (const auto& c : cases) {
        SampleTree t;
        EXPECT_EQ(t.root.SaveToBytes({}, c.options), c.bytes) << c.options;
    }
}

TEST(XmlWriterTest, ValueBesideChildrenAndEmptyAttributeList) {
    TxmlNode root;
    TxmlNode* a = root.Add("a");
    // A value beside children is escaped onto the opening line, and the children and end tag
    // follow on their own lines.
    a->SetValue("a<b");
    a->Add("c");
    TxmlNode* d = root.Add("d");
    d->SetValues("k", u"");  // a list exists, nothing in it is written
    d->Add("e");
    root.Add();  // nameless and empty: not written, like an empty comment
    TxmlNode* empty_comment = root.Add();
    empty_comment->SetNodeType(xnComment);
    EXPECT_EQ(root.SaveToBytes({}, wxoCloseInvalidTags),
              "  <a>a&lt;b\r\n    <c />\r\n  </a>\r\n  <d >\r\n    <e />\r\n  </d>\r\n");
    // The skipped empty comment is given line -1 instead of a position in the output.
    EXPECT_EQ(empty_comment->LineNumber(), -1);
}

TEST(XmlWriterTest, ProducedFileReadsAndWritesToTheSameBytes) {
    TxmlNode root("Root");
    TxmlNode* key = root.Add("ConvertFile");
    key->SetValues("Source", u"C:\\mail\\in \"quoted\" & <angled>.eml");
    key->SetValues("Param", u"-c html");
    key->SetValues("Blank", u"");
    key->SetValueInt("Count", 42);
    // Passing true creates each missing level of the backslash path; the later lookup finds it
    // with different case.
    TxmlNode* sub = key->GetNode("Sub\\Deeper", true);
    sub->SetValues("x", u"\u00e9t\u00e9");
    // The list is stored as nodes under Recent, and ReadList returns it in order with its special
    // characters intact.
    key->GetNode("Recent", true)->WriteList({u"a & b", u"<c>", u"d"}, 0);
    TxmlNode* note = root.Add();
    note->SetNodeType(xnComment);
    note->SetValue("settings of the test window");
    root.Add("Second")->SetValues("k", u"v");

    // A save and the save of its own parse must match byte for byte. So the reparse must not add a
    // second banner, revive the dropped empty attribute, emit a byte order mark or leave a bare
    // LF.
    const std::string first = root.SaveToBytes();
    auto again = ParseText(first);
    const std::string second = again->SaveToBytes();
    EXPECT_EQ(first, second);
    EXPECT_EQ(Occurrences(second, "created by Brantiq XML package"), 1);
    EXPECT_EQ(second.find("Blank"), std::string::npos);
    EXPECT_EQ(second.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_EQ(Occurrences(second, "\r\n"), Occurrences(second, "\n"));

    TxmlNode* read = again->Find("ConvertFile");
    EXPECT_EQ(read->Values("Source"), u"C:\\mail\\in \"quoted\" & <angled>.eml");
    EXPECT_EQ(read->ValueInt("Count"), 42);
    EXPECT_EQ(read->GetNode("sub\\deeper", false)->Values("x"), u"\u00e9t\u00e9");
    std::vector<String> recent;
    read->Find("Recent")->ReadList(recent);
    EXPECT_EQ(recent, (std::vector<String>{u"a & b", u"<c>", u"d"}));
}

// Values are escaped in steps of sixteen and eight bytes with a byte-wise rest: every
// length, with the characters that need entities at every position, is written as
// EscapeXML gives it.
TEST(XmlWriterTest, ValuesOfEveryLengthAreEscapedAtEveryPosition) {
    // Each value has one special character at every position plus a '<' moved by a stride of 7,
    // which reaches every place within the 16- and 8-byte steps and the rest. For example, length
    // 20 with at 3 puts '<' at 20-1-21%20 = 18.
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char special : std::string_view("\"&<>")) {
                std::string value(length, 'v');
                value[at] = special;
                value[length - 1 - (at * 7) % length] = '<';
                const std::string escaped = EscapeXML(std::string_view(value));
                // The same escaped text is parsed as an attribute and as element text, and both
                // must be written back exactly as escaped.
                auto root = ParseText("<a k=\"" + escaped + "\">" + escaped + "</a>");
                EXPECT_EQ(root->SaveToBytes({}, 0),
                          "  <a k=\"" + escaped + "\">" + escaped + "</a>\r\n")
                    << value;
            }
        }
    }
}

// Reads every value of the tree, so that nothing of it is left to decode.
void ReadEveryValue(TxmlNode& node) {
    (void)node.Value();
    // Reading each attribute record and the element text once leaves nothing in the tree still
    // undecoded.
    if (TStrAttrHash* attr = node.Attr())
        for (int i = 0; i < attr->Count(); ++i)
            (void)attr->GetItem(i)->Value;
    for (const auto& child : node)
        ReadEveryValue(*child);
}

// A parsed document is written from the values as read, without decoding them first;
// that must give what decoding (and trimming) and escaping them gives, for entities the
// writer writes itself, ones it does not, broken ones and values with ends to trim.
TEST(XmlWriterTest, ValuesAsReadAreWrittenAsTheirDecodedTextIs) {
    // Covers entities the writer emits, ones it leaves alone, unterminated and upper-case ones,
    // blanks that get trimmed, control bytes, UTF-8, and text longer than sixteen bytes.
    const std::string_view values[] = {
        "plain",
        "a &amp; b &lt;c&gt; &quot;d&quot;",
        "&amp;lt;",
        "&apos;x&apos;",
        "&#65;&#x42;&#0x43;",
        "&#32;x&#32;",
        "&#32;",
        "&nbsp;",
        "a & b",
        "a &amp b",
        "&AMP;&Lt;",
        "tail &",
        "tail &amp",
        "&quot",
        "&",
        " &amp; ",
        "  ",
        "\t&amp;\t",
        "<",
        "x > y",
        "gr\xC3\xBC\xC3\x9F &amp; \xD0\x9F",
        "\x01&amp;\x02",
        "sixteen bytes &amp; then more than sixteen &lt;&gt; and &quot;",
        "&#128;&#999999999999;",
    };
    for (const std::string_view value : values) {
        // As an attribute, as the text of an element and as text beside children.
        const std::string text = "<a k=\"" + std::string(value) + "\" n=\"1\">" +
                                 std::string(value) + "</a><b k=\"" + std::string(value) +
                                 "\"><c/>" + std::string(value) + "</b><!--" + std::string(value) +
                                 "-->";
        for (const TWriteXMLOptions options :
             {kDefaultWriteXMLOptions, kDefaultWriteXMLOptions | wxoWriteEmptyAttributes}) {
            // Two separate parses: one is written straight from the bytes as read, the other after
            // every value is decoded, and their outputs must match.
            auto as_read = ParseText(text);
            auto decoded = ParseText(text);
            ReadEveryValue(*decoded);
            EXPECT_EQ(as_read->SaveToBytes({}, options), decoded->SaveToBytes({}, options))
                << value;
            std::vector<String> lines, decoded_lines;
            // A fresh parse feeds SaveToStrings, so its undecoded path is compared with the
            // decoded tree's lines.
            ParseText(text)->Nodes(0)->SaveToStrings(lines, 0, options);
            decoded->Nodes(0)->SaveToStrings(decoded_lines, 0, options);
            EXPECT_EQ(lines, decoded_lines) << value;
        }
    }
}

// Writing prepares the nodes it writes even though it decodes nothing: what is read
// afterwards is decoded, what is set afterwards is taken as it is.
TEST(XmlWriterTest, WritingPreparesTheNodes) {
    auto root = ParseText("<a k=\" &lt;k&gt; \" m=\"&amp;\">x &amp; y</a>");
    TxmlNode* a = root->Nodes(0);
    // A parsed node starts unprepared; saving prepares it, and later reads return decoded, trimmed
    // text.
    EXPECT_FALSE(a->Prepared());
    const std::string written = root->SaveToBytes();
    EXPECT_NE(written.find("<a k=\"&lt;k&gt;\" m=\"&amp;\">x &amp; y</a>"), std::string::npos);
    EXPECT_TRUE(a->Prepared());
    EXPECT_EQ(a->Value(), "x & y");
    // Text set after preparing is stored as given, so entity spellings set later are not decoded
    // again.
    a->SetValue("&amp;");
    EXPECT_EQ(a->Value(), "&amp;");
    // Attribute m was read as &amp; and now reads as the decoded ampersand.
    EXPECT_EQ(a->Attr()->GetItem(1)->Value, u"&");
    a->Attr()->Add("n", u"&lt;");
    EXPECT_EQ(a->Values("n"), u"&lt;");
    EXPECT_EQ(a->Values("k"), u"<k>");

    // A node copied after writing is decoded like the original.
    auto again = ParseText("<a k=\"&quot;\">&lt;</a>");
    (void)again->SaveToBytes();
    TxmlNode copy;
    // Assign and CopyNode from a tree that was already written must still give decoded values, and
    // the source keeps its own decoded value.
    copy.Assign(again->Nodes(0));
    EXPECT_EQ(copy.Values("k"), u"\"");
    EXPECT_EQ(copy.Value(), "<");
    TxmlNode tree("Root");
    tree.CopyNode(again.get(), false);
    ASSERT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree.Nodes(0)->Values("k"), u"\"");
    EXPECT_EQ(tree.Nodes(0)->Value(), "<");
    EXPECT_EQ(again->Nodes(0)->Value(), "<");
}

TEST(XmlWriterTest, EmptyAttributesVanishUnlessAsked) {
    TxmlNode root;
    TxmlNode* a = root.Add();
    a->SetName("a");
    // An empty value is dropped on the default write, so the reparse lacks it;
    // wxoWriteEmptyAttributes keeps it as an empty string.
    a->SetValues("gone", u"");
    a->SetValues("kept", u"1");
    auto without = ParseText(root.SaveToBytes());
    EXPECT_FALSE(without->Find("a")->ValueExists("gone"));
    EXPECT_EQ(without->Find("a")->Values("kept"), u"1");
    auto with = ParseText(root.SaveToBytes({}, kDefaultWriteXMLOptions | wxoWriteEmptyAttributes));
    EXPECT_TRUE(with->Find("a")->ValueExists("gone"));
    EXPECT_EQ(with->Find("a")->Values("kept"), u"1");
}

TEST(XmlWriterTest, UnclosedElementIsInvalidAndStillWrittenClosed) {
    // Neither a nor b has an end tag, so both stay invalid.
    auto root = ParseText("<a><b k=\"1\">text");
    TxmlNode* a = root->Nodes(0);
    EXPECT_FALSE(a->Valid());
    EXPECT_FALSE(a->Nodes(0)->Valid());
    // wxoCloseInvalidTags closes both. Without it, b still gets an end tag because it has text,
    // while a, which has only children, is left open.
    EXPECT_EQ(root->SaveToBytes({}, wxoCloseInvalidTags),
              "  <a>\r\n    <b k=\"1\">text</b>\r\n  </a>\r\n");
    EXPECT_EQ(root->SaveToBytes({}, 0), "  <a>\r\n    <b k=\"1\">text</b>\r\n");
}

TEST(XmlWriterTest, SaveToStringsIndentsByFourAndWritesEveryAttribute) {
    SampleTree t;
    std::vector<String> lines{u"before"};
    // The level argument indents four spaces per level, and lines are appended after the existing
    // ones. Unlike the default byte output, the empty attribute is written here.
    t.settings->SaveToStrings(lines, 1);
    EXPECT_EQ(lines, (std::vector<String>{
                         u"before", u"    <Settings a=\"1\" b=\"x&amp;y\" empty=\"\" >",
                         u"        <Item>one</Item>", u"        <Empty />", u"    </Settings>"}));
    // The recorded line is the index in the list, so the line already present counts.
    EXPECT_EQ(t.settings->LineNumber(), 1);
}

TEST(XmlWriterTest, SaveToFileUsesTheDefaultOptionsAndReplacesTheFile) {
    testing::TempDir dir;
    // The old file is longer than the new output, so an exact match shows the file was replaced
    // and no stale tail remains.
    testing::WriteFile(dir.file("out.xml"), std::string(10000, 'x'));
    SampleTree t;
    // The 0 passed here does not take effect: the file equals SaveToBytes with default options.
    t.root.SaveToFile(dir.ufile("out.xml"), {}, 0);
    EXPECT_EQ(testing::ReadFile(dir.file("out.xml")), t.root.SaveToBytes());

    // The parser saves the node it was built on, including children added after it was
    // constructed.
    TxmlParser parser(&t.root);
    t.root.Add("more");
    parser.SaveToFile(dir.ufile("out.xml"));
    EXPECT_EQ(testing::ReadFile(dir.file("out.xml")), t.root.SaveToBytes());
}

TEST(XmlWriterTest, SaveToFileFailuresRaiseAndTouchNothing) {
    testing::TempDir dir;
    testing::WriteFile(dir.file("plain"), "x");
    TxmlNode root;
    root.Add("a");
    // A path below a regular file cannot be created and raises EFCreateError.
    EXPECT_THROW(root.SaveToFile(dir.ufile("plain/out.xml")), EFCreateError);

    // Held by someone else: a sharing violation, and the file keeps its bytes.
    testing::WriteFile(dir.file("held.xml"), "old");
    const int fd = open(dir.file("held.xml").c_str(), O_RDONLY);
    // An exclusive flock held elsewhere makes the save raise, and the file must keep its old bytes
    // afterwards.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_THROW(root.SaveToFile(dir.ufile("held.xml")), EFCreateError);
    close(fd);
    EXPECT_EQ(testing::ReadFile(dir.file("held.xml")), "old");

    std::ostringstream failing;
    // A stream already in a bad state makes SaveToStream raise EInOutError.
    failing.setstate(std::ios::badbit);
    EXPECT_THROW(root.SaveToStream(failing), EInOutError);
}

TEST(XmlWriterTest, DeepDocumentsNeverRecurse) {
    // The nesting is deep enough that every walk over the tree has to run without recursion.
    constexpr int kDepth = 200000;
    std::string doc;
    doc.reserve(kDepth * 8);
    for (int i = 0; i < kDepth; ++i)
        doc += "<n k=\"1\">";
    doc += "leaf";
    // Only half the end tags are given, yet the default write closes every element, so the output
    // has kDepth end tags.
    for (int i = 0; i < kDepth / 2; ++i)
        doc += "</n>";

    auto root = ParseText(doc);
    TxmlNode* deepest = root.get();
    int depth = 0;
    while (deepest->Count() > 0) {
        deepest = deepest->Nodes(0);
        ++depth;
    }
    ASSERT_EQ(depth, kDepth);
    EXPECT_EQ(deepest->Value(), "leaf");

    const std::string written = root->SaveToBytes();
    EXPECT_EQ(Occurrences(written, "</n>"), kDepth);
    EXPECT_EQ(root->FindNode("missing", fnRecursive), nullptr);
    EXPECT_EQ(root->List("n", true)->Count(), kDepth);
    EXPECT_EQ(root->FindNodeByAttrRecursive("n", "k", u"2"), nullptr);

    TxmlNode copy;
    copy.Assign(root.get());
    TxmlNode merged;
    // Merging moves the children out of copy and leaves it empty.
    merged.Merge(&copy, "");
    EXPECT_EQ(copy.Count(), 0);
    TxmlNode copied;
    copied.CopyNode(&merged, false);
    EXPECT_EQ(copied.SaveToBytes(), written);
    // Removing the deep subtree and resetting root tear down both deep trees, which must also run
    // without recursion.
    merged.Nodes(0)->Remove();
    root.reset();
}

}  // namespace
}  // namespace tolvrek
