#include "xml/xml_parser.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"
#include "xml/xml_text.h"

namespace tolvrek {
namespace {

std::unique_ptr<TxmlNode> ParseText(std::string_view bytes) {
    TxmlParser parser;
    parser.LoadFromBytes(bytes);
    return parser.ReleaseRoot();
}

// A compact picture of a tree: name[attr=value,...](value){children}; comments as
// !(text); invalid elements marked with "~".
std::string Shape(TxmlNode* node) {
    std::string out;
    for (const auto& child : *node) {
        if (!out.empty()) out += ' ';
        TxmlNode* c = child.get();
        if (c->NodeType() == xnComment) {
            out += "!(" + c->Value() + ")";
            continue;
        }
        out += c->Name();
        if (!c->Valid()) out += '~';
        if (c->Attr() && c->Attr()->Count() > 0) {
            out += '[';
            for (int i = 0; i < c->Attr()->Count(); ++i) {
                if (i) out += ',';
                out += c->Attr()->GetItem(i)->Name + "=" +
                       Utf16ToUtf8(c->Values(c->Attr()->GetItem(i)->Name));
            }
            out += ']';
        }
        if (!c->Value().empty()) out += "(" + c->Value() + ")";
        if (c->Count() > 0) out += "{" + Shape(c) + "}";
    }
    return out;
}

struct ShapeCase {
    const char* input;
    const char* shape;
};

TEST(XmlParserTest, ForgivingParserCases) {
    const ShapeCase cases[] = {
        // Well-formed input as the writer produces it.
        {"<a x=\"1\"><b>t</b><c /></a>", "a[x=1]{b(t) c}"},
        // Mixed content keeps the last run of text.
        {"<a>first<b/>second<c/>last</a>", "a(last){b c}"},
        // A stray end tag makes the root current again.
        {"<a><b></zz><c/></b></a>", "a~{b~} c"},
        // An empty comment ends the parse.
        {"<a/><!----><b/>", "a !()"},
        {"<!-- x --><a/>", "!(x) a"},
        // An end tag without a name ends it too.
        {"<a></><b/>", "a~"},
        // A missing end tag leaves the element invalid.
        {"<a><b/>", "a~{b}"},
        // Unquoted, spaced and quoted attributes; a name without "=" is dropped.
        {"<a k=v l = \"w x\" m=\"y\" flag n=/p/q/>", "a[k=v,l=w x,m=y,n=/p/q]"},
        {"<a k=v>", "a~[k=v]"},
        // An unquoted value that the input cuts off may be missing its tail: dropped.
        {"<a b=1", "a~"},
        {"<r><a b=1/", "r~{a~}"},
        {"<a b=1 ", "a~[b=1]"},
        {"<a k=\"line\r\nbreak\"/>", "a[k=line  break]"},
        // An unterminated quoted value or comment runs to the end.
        {"<a k=\"open/><b/>", "a~[k=open/><b/>]"},
        {"<a/><!-- never closed <b/>", "a !(never closed <b/>)"},
        // Declarations and doctypes are skipped; their attributes stay theirs.
        {"<?xml version=\"1.0\"?><!DOCTYPE x><a/>", "a"},
        // Whitespace with line breaks becomes a value that Prepare trims away.
        {"<a>\r\n  <b/>\r\n</a>", "a{b}"},
        // End tags compare names without case; "/>" closes the current element.
        {"<A><B></b></a>", "A{B}"},
        // Non-ASCII names: an end tag finds its element among the ancestors.
        {"<R\xC3\xA9glage><x></R\xC3\xA9glage><y/>", "R\xC3\xA9glage{x~} y"},
        {"<\xC3\xA9><\xC3\xA8></\xC3\xA8></\xC3\xA9>", "\xC3\xA9{\xC3\xA8}"},
        // Text before any element belongs to the root; a lone ">" is text.
        {"> <a/>", "a"},
        {"", ""},
        {"<", "~"},
        {"plain text", ""},
    };
    for (const auto& c : cases) {
        auto root = ParseText(c.input);
        EXPECT_EQ(Shape(root.get()), c.shape) << c.input;
    }
}

// Everything the parser decides about a tree: kinds, names, validity, attributes as
// read (undecoded) and values.
std::string Dump(TxmlNode* node) {
    std::string out;
    for (const auto& child : *node) {
        TxmlNode* c = child.get();
        out += c->NodeType() == xnComment ? "!" : "<";
        out += c->Name();
        out += c->Valid() ? "" : "~";
        if (TStrAttrHash* attr = c->Attr()) {
            for (int i = 0; i < attr->Count(); ++i)
                out += " " + attr->GetItem(i)->Name + "=" + Utf16ToUtf8(attr->GetItem(i)->Value);
        }
        out += "|" + c->Value() + "|";
        if (c->Count() > 0) out += "{" + Dump(c) + "}";
    }
    return out;
}

std::string DumpParsed(std::string_view bytes, bool quick) {
    TxmlParser parser;
    parser.SetQuickScan(quick);
    parser.LoadFromBytes(bytes);
    return Dump(parser.Root()) + " encoding=" + parser.Encoding();
}

// Well-formed tags and text are taken in one go; everything else byte by byte. Both
// must build the same tree for every input, in particular where the input ends in the
// middle of a tag, a name or a quoted value, and where a plain-looking tag turns out to
// need the byte-by-byte rules halfway through.
TEST(XmlParserTest, QuickScanBuildsTheSameTreeAsByteScan) {
    using namespace std::string_view_literals;
    const std::string_view cases[] = {
        "<?xml version=\"1.0\" encoding=\"cp1252\"?>\r\n<!-- c -->\r\n  <Settings V=\"3\" >\r\n"
        "    <Key Name=\"K1\" Value=\"v &quot;1&quot; &lt;t&gt;\" Left=\"10\" />\r\n"
        "    <Item>D:\\mail\\item &amp; co.msg</Item>\r\n  </Settings>\r\n"sv,
        "<a b=\"1\"c=\"2\"\t\r\n\0d=\"x\r\ny\"/><e/>text</a>"sv,
        "<a b = \"1\" c=d e f=\"\" g=\"\xC3\xA9\" h=\"\xE9\"></A ><b></b x=\"1\"></zz>"sv,
        "<a/b=\"1\"><c/ ><d / ><e/x></e></c>"sv,
        "<a \"b\"=\"1\" =\"2\" c==\"3\" d=\"4\"\"><f<g>h</f<g>"sv,
        "</!x><a-b--c>t</a-b--c><!--x-->--><a?b/><?x a=\"1\"?><!DOCTYPE y [z]>"sv,
        "<a>x/y</a><b>x>y</b><c>></c><d>/></d></a>< a/><<a/>"sv,
        "<a><b>t1<c/>t2</b>  \r\n </a>   <z"sv,
        // Values and text longer than the scanners' 16-byte steps.
        "<Key Name=\"0123456789abcdef\r\n0123456789&amp;\xC3\xA9 tail &quot;end\" "
        "Long=\"0123456789abcdef0123456789abcdef0123456789\"/>\r\n      <Item>"
        "D:\\mail\\item 0123456789 &amp; co.msg</Item>\r\n                    </Key>"sv,
    };
    // Non-ASCII values are kept differently in a UTF-8 code page.
    for (const char* code_page : {"UTF-8", "WINDOWS-1252"}) {
        ASSERT_TRUE(SetAnsiCodePage(code_page));
        for (const std::string_view text : cases) {
            // Every prefix: the input may end anywhere.
            for (std::size_t n = 0; n <= text.size(); ++n) {
                const std::string_view prefix = text.substr(0, n);
                EXPECT_EQ(DumpParsed(prefix, true), DumpParsed(prefix, false)) << prefix;
            }
            // Every position with a byte that the quick scanner has to stop at.
            for (const char special : "<>/\"=? \r!-&\0\xE9"sv) {
                for (std::size_t at = 0; at < text.size(); ++at) {
                    std::string changed(text);
                    changed[at] = special;
                    EXPECT_EQ(DumpParsed(changed, true), DumpParsed(changed, false)) << changed;
                }
            }
        }
    }
    SetAnsiCodePage("");
}

TEST(XmlParserTest, RootKeepsItsOwnNameValueAndAttributes) {
    TxmlNode root("Settings");
    root.SetValues("k", u"1");
    root.Add("old");
    TxmlParser parser(&root);
    parser.LoadFromBytes("text<a/>");
    EXPECT_EQ(root.Name(), "Settings");
    EXPECT_EQ(root.Values("k"), u"1");
    EXPECT_EQ(Shape(&root), "a");
    EXPECT_EQ(parser.Root(), &root);

    auto top = ParseText("");
    EXPECT_EQ(top->Name(), "Root");
    EXPECT_TRUE(top->Valid());
}

TEST(XmlParserTest, DocumentStaysInsideTheNodeItIsLoadedInto) {
    TxmlNode root("Root");
    TxmlNode* inner = root.Add("inner");
    TxmlParser parser(inner);
    parser.LoadFromBytes("<a/>/></inner></Root><b/>");
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(Shape(inner), "a b");
}

TEST(XmlParserTest, EncodingIsRecordedButBytesStayAnsi) {
    TxmlParser parser;
    parser.LoadFromBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a k=\"\xE9\">\xE9</a>");
    EXPECT_EQ(parser.Encoding(), "UTF-8");
    TxmlNode* a = parser.Root()->Nodes(0);
    EXPECT_EQ(a->Value(), "\xE9");  // the byte as read, not decoded from UTF-8
    EXPECT_FALSE(a->ValueExists("version"));
    EXPECT_FALSE(a->ValueExists("encoding"));

    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    TxmlParser ansi;
    ansi.LoadFromBytes("<?xml version=\"1.0\" encoding=\"utf-8\"?><a k=\"\xE9\"/>");
    const String value = ansi.Root()->Nodes(0)->Values("k");
    SetAnsiCodePage("");
    EXPECT_EQ(value, u"\u00e9");
}

TEST(XmlParserTest, CharacterReferencesInValues) {
    auto root = ParseText("<a k=\"&#65;&#300;&apos;\">&#x42;&#300;&apos;&#;</a>");
    TxmlNode* a = root->Nodes(0);
    EXPECT_EQ(a->Values("k"), u"A&#300;&apos;");
    EXPECT_EQ(a->Value(), "B&#300;&apos;&#;");
}

// Parsed attribute lists are kept compactly until a record is handed out or the list
// changes; every way of reading them must give the same texts in the same order.
TEST(XmlParserTest, ParsedAttributesReadAlikeThroughEveryAccessor) {
    const std::string_view doc =
        "<a n=\" &amp;lt; 2 \" e=\"\" m=\"&#65;\"/>"
        "<b n=\"x\" w=\"\xC3\xA9 &amp; y\" m=\" z \"/>";
    const std::string written =
        "  <a n=\"&amp;lt; 2\" m=\"A\" />\r\n"
        "  <b n=\"x\" w=\"\xC3\xA9 &amp; y\" m=\"z\" />\r\n";
    const std::vector<std::pair<std::string, String>> expected_a = {
        {"n", u"&lt; 2"}, {"e", u""}, {"m", u"A"}};
    const std::vector<std::pair<std::string, String>> expected_b = {
        {"n", u"x"}, {"w", u"\u00e9 & y"}, {"m", u"z"}};
    auto records = [](TxmlNode* node) {
        std::vector<std::pair<std::string, String>> out;
        node->Value();
        for (int i = 0; i < node->Attr()->Count(); ++i)
            out.emplace_back(node->Attr()->GetItem(i)->Name, node->Attr()->GetItem(i)->Value);
        return out;
    };

    // Written first (decoded in the compact form), then read record by record: the
    // values are decoded exactly once.
    auto root = ParseText(doc);
    EXPECT_EQ(root->SaveToBytes({}, 0), written);
    EXPECT_TRUE(root->Nodes(0)->ValueExists("E"));
    EXPECT_FALSE(root->Nodes(0)->ValueExists("w"));
    EXPECT_EQ(root->Nodes(0)->Values("N"), u"&lt; 2");
    EXPECT_EQ(records(root->Nodes(0)), expected_a);
    EXPECT_EQ(records(root->Nodes(1)), expected_b);
    EXPECT_EQ(root->Nodes(0)->Attr()->Capacity(), 3);
    EXPECT_EQ(root->SaveToBytes({}, 0), written);

    // Read record by record first, then copied, changed and written.
    root = ParseText(doc);
    EXPECT_EQ(records(root->Nodes(0)), expected_a);
    TxmlNode copy("copy");
    copy.Assign(root->Nodes(0));
    EXPECT_EQ(records(&copy), expected_a);
    root->Nodes(0)->Attr()->GetAttr("m")->Value = u"B";
    root->Nodes(1)->SetValues("n", u"\"q\"");
    root->Nodes(1)->Attr()->Add("k", u"v");
    EXPECT_EQ(root->SaveToBytes({}, 0),
              "  <a n=\"&amp;lt; 2\" m=\"B\" />\r\n"
              "  <b n=\"&quot;q&quot;\" w=\"\xC3\xA9 &amp; y\" m=\"z\" k=\"v\" />\r\n");

    // Values too long for the compact form read alike too.
    const std::string long_value(70000, 'y');
    root = ParseText("<a x=\"" + long_value + "\" c=\" &amp; \"/>");
    EXPECT_EQ(root->Nodes(0)->Values("x"), String(long_value.begin(), long_value.end()));
    EXPECT_EQ(root->Nodes(0)->Values("c"), u"&");

    // Copies of a list never read share nothing with it.
    root = ParseText(doc);
    TStrAttrHash list(*root->Nodes(0)->Attr());
    root.reset();
    EXPECT_EQ(list.Get("n"), u" &amp;lt; 2 ");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItem(2)->Value, u"&#65;");
}

// Non-ASCII attribute values read while the code page is UTF-8 are kept as their bytes; they
// must read, decode and write exactly as if they had been converted when they were read,
// also when the code page changes afterwards, and ill-formed bytes keep their replacement.
TEST(XmlParserTest, NonAsciiValuesReadAsTheCodePageGaveThem) {
    ASSERT_TRUE(SetAnsiCodePage("UTF-8"));
    ASSERT_TRUE(AnsiCodePageIsUtf8());
    struct Case {
        const char* bytes;
        std::u16string text;  // as the value reads
        const char* written;  // the value as written in the UTF-8 code page
    };
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80 \xE2\x82\xAC", u"\U0001F600 \u20ac", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
        // Entities and the trim work on the bytes around the UTF-8.
        {" Gr\xC3\xBC\xC3\x9F &amp; &lt;\xD0\x9F&gt; ", u"Gr\u00fc\u00df & <\u041f>",
         "Gr\xC3\xBC\xC3\x9F &amp; &lt;\xD0\x9F&gt;"},
        // Ill-formed: a lone continuation byte, an overlong form, a surrogate, a cut-off
        // sequence at the end.
        {"a\x80" "b", u"a\uFFFDb", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"x\xE2\x82", u"x\uFFFD\uFFFD", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string doc = std::string("<a k=\"") + c.bytes + "\" n=\"1\"/>";
        auto root = ParseText(doc);
        EXPECT_EQ(root->SaveToBytes({}, 0), std::string("  <a k=\"") + c.written + "\" n=\"1\" />\r\n")
            << c.bytes;
        EXPECT_EQ(root->Nodes(0)->Values("k"), c.text) << c.bytes;

        // Read in UTF-8, then the code page changes: the value keeps its text, and the
        // writer converts it to the code page of the moment.
        root = ParseText(doc);
        ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
        const std::string in_1252 = root->SaveToBytes({}, 0);
        const String text = root->Nodes(0)->Values("k");
        SetAnsiCodePage("UTF-8");
        EXPECT_EQ(text, c.text) << c.bytes;
        ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
        const std::string expected_1252 =
            "  <a k=\"" + WideToAnsi(EscapeXML(StringView(c.text))) + "\" n=\"1\" />\r\n";
        SetAnsiCodePage("UTF-8");
        EXPECT_EQ(in_1252, expected_1252) << c.bytes;
    }

    // Read while the code page is not UTF-8, the same bytes are that code page's.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    auto root = ParseText("<a k=\"\xC3\xA9\"/>");
    const String text = root->Nodes(0)->Values("k");
    SetAnsiCodePage("");
    EXPECT_EQ(text, u"\u00c3\u00a9");
}

TEST(XmlParserTest, LoadsFilesAndStreams) {
    testing::TempDir dir;
    testing::WriteFile(dir.file("a.xml"), "<a/><b/>");
    TxmlNode root("Root");
    root.Add("keep");
    TxmlParser parser(&root);
    parser.LoadFromFile(dir.ufile("missing.xml"));
    EXPECT_EQ(Shape(&root), "keep~");
    parser.LoadFromFile(dir.ufile("a.xml"));
    EXPECT_EQ(Shape(&root), "a b");

    std::unique_ptr<TxmlNode> tree = LoadXMLTree(dir.ufile("a.xml"));
    EXPECT_EQ(tree->Name(), "Root");
    EXPECT_EQ(Shape(tree.get()), "a b");
    EXPECT_EQ(LoadXMLTree(dir.ufile("missing.xml"))->Count(), 0);

    std::istringstream stream("skip<c/>");
    stream.seekg(4);
    parser.LoadFromStream(stream);
    EXPECT_EQ(Shape(&root), "c");

    TxmlNode node;
    node.LoadFromFile(dir.ufile("a.xml"));
    EXPECT_EQ(Shape(&node), "a b");
}

TEST(XmlParserTest, FileThatCannotBeOpenedRaises) {
    testing::TempDir dir;
    // A socket exists and is not a folder, yet open() refuses it (ENXIO), even to root.
    const std::string path = dir.file("sock");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    TxmlParser parser;
    EXPECT_THROW(parser.LoadFromFile(dir.ufile("sock")), EFOpenError);
    close(fd);
}

// The parser puts nodes and attribute lists in chunks of memory that live as long as
// something in them does: a document destroyed gives them back, and a node moved into
// another document takes its memory along.
TEST(XmlParserTest, DocumentsGiveTheirMemoryBackAndMovedNodesOutliveThem) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "<Key Name=\"Key" + std::to_string(i) + "\" Value=\"v &amp; " + std::to_string(i) +
                "\">text " + std::to_string(i) + "</Key>\r\n";
    text += "<Long Value=\"" + std::string(20000, 'x') + "\"/>";
    const std::size_t before = TxmlArena::ChunksInUse();

    auto first = ParseText("<Doc>" + text + "</Doc>");
    const std::size_t one_document = TxmlArena::ChunksInUse() - before;
    EXPECT_GT(one_document, 8u);

    // One parser, two documents, the parser gone before them.
    std::unique_ptr<TxmlNode> second, third;
    {
        TxmlParser parser;
        parser.LoadFromBytes("<Doc>" + text + "</Doc>");
        second = parser.ReleaseRoot();
        TxmlNode* into = second->Add("Third");
        TxmlParser(into).LoadFromBytes(text);
        third = std::make_unique<TxmlNode>("Root");
        TxmlParser(third.get()).LoadFromBytes(text);
    }
    EXPECT_GE(TxmlArena::ChunksInUse() - before, 3 * one_document);

    // Nodes taken from each document in every way the tree offers.
    TxmlNode* doc = first->Nodes(0);
    std::unique_ptr<TxmlNode> detached = doc->Nodes(7)->Detach();
    second->Nodes(0)->FindNodeByAttr("Key", "Name", u"Key11")->SetParent(third->Nodes(5));
    third->Add(second->Nodes(0)->FindNodeByAttr("Key", "Name", u"Key12"));
    TxmlNode* long_node = doc->Find("Long");
    third->Add(long_node->Detach());
    first.reset();
    second.reset();
    EXPECT_LT(TxmlArena::ChunksInUse() - before, 2 * one_document);

    third->Add(std::move(detached));
    const std::string written = third->SaveToBytes({}, 0);
    EXPECT_NE(written.find("    <Key Name=\"Key11\" Value=\"v &amp; 11\">text 11</Key>\r\n"),
              std::string::npos);
    EXPECT_NE(written.find("  <Key Name=\"Key12\" Value=\"v &amp; 12\">text 12</Key>\r\n"),
              std::string::npos);
    EXPECT_NE(written.find("  <Long Value=\"" + std::string(20000, 'x') + "\" />\r\n"),
              std::string::npos);
    EXPECT_TRUE(written.ends_with("  <Key Name=\"Key7\" Value=\"v &amp; 7\">text 7</Key>\r\n"));
    EXPECT_EQ(third->Nodes(third->Count() - 1)->Values("value"), u"v & 7");

    third.reset();
    EXPECT_EQ(TxmlArena::ChunksInUse(), before);
}

TEST(XmlParserTest, BufferedStringKeepsStorageAndGrows) {
    TBufferedString buffer;
    EXPECT_EQ(buffer.Buffer(), 16384u);
    EXPECT_TRUE(buffer.IsEmpty());
    buffer.WriteChar('/');
    EXPECT_TRUE(buffer.IsChar('/'));
    buffer.WriteString("x");
    EXPECT_TRUE(buffer.IsString("/x"));
    TBufferedString other(4);
    EXPECT_EQ(other.Buffer(), 4u);
    const std::string big(100000, 'z');
    other.WriteString(big);
    other.CopyBuf(buffer);
    EXPECT_EQ(other.Data(), big + "/x");
    other.Clear();
    EXPECT_TRUE(other.IsEmpty());
}

}  // namespace
}  // namespace tolvrek
