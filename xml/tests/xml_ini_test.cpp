/*
 * Tests for IXMLIni, a settings store that keeps keys as XML elements and values as their
 * attributes on top of a TxmlNode tree. Most tests build a store over a file in a temporary
 * folder, open a key with OpenKey or FindKey, and read or write typed values relative to that open
 * key. They then check either the values returned or the exact bytes Flush wrote. The helpers wrap
 * the common calls and report the failing name on error. Later groups check that a flush that
 * cannot write leaves the old file intact, and cover stores built over a stream, another store or
 * a caller's tree.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/sys/share_lock.h"
#include "platform/testing/temp_dir.h"
#include "xml/xml.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The two lines Flush writes before the first key; the expected file contents are built from them.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\"?>\r\n"
    "<!-- created by Brantiq XML package -->\r\n";

// Returns OpenKey's found flag so a test can assert whether the key opened; index -1 opens the
// first match.
bool Open(IXMLIni* ini, const char16_t* key, bool create = false, int index = -1) {
    bool found = false;
    EXPECT_EQ(ini->OpenKey(key, create, index, &found), S_OK) << Utf16ToUtf8(key);
    return found;
}

// def is what comes back when the value is missing.
String Read(IXMLIni* ini, const char16_t* name, const char16_t* def = u"") {
    Bstr value;
    EXPECT_EQ(ini->ReadString(name, def, value.out()), S_OK) << Utf16ToUtf8(name);
    return value.str();
}

// done starts true, so a test expecting a refused flush passes only if Flush itself sets it to
// false.
bool Flush(IXMLIni* ini) {
    bool done = true;
    EXPECT_EQ(ini->Flush(&done), S_OK);
    return done;
}

String KeyName(IXMLIni* ini) {
    ComPtr<IXMLNode> key;
    EXPECT_EQ(ini->GetKeyNode(key.Put()), S_OK);
    if (!key) return u"<none>";
    Bstr name;
    EXPECT_EQ(key->GetName(name.out()), S_OK);
    return name.str();
}

// The entries are sorted so the comparison does not depend on directory order; tests use this to
// show no temporary file was left behind.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members initialize in declaration order, so the folder exists before file and ini are built;
// settings.xml does not exist yet, so the store starts empty.
class XMLIniTest : public ::testing::Test {
  protected:
    TempDir dir;
    String file = dir.ufile("settings.xml");
    ComPtr<IXMLIni> ini = CreateXMLIni(file);
};

// ---------------------------------------------------------------- file layout

TEST_F(XMLIniTest, FileBytesOfTwoKeysWithSubkeysAndList) {
    // With create true the missing ConvertFile key is made.
    ASSERT_TRUE(Open(ini.Get(), u"ConvertFile", true));
    EXPECT_EQ(ini->WriteString(u"Source", u"old.eml"), S_OK);
    EXPECT_EQ(ini->WriteString(u"Dest", u"b.html"), S_OK);
    // An empty value is not stored, so Empty never appears in the file.
    EXPECT_EQ(ini->WriteString(u"Empty", u""), S_OK);
    EXPECT_EQ(ini->WriteString(u"Param", u"-c \"html\" & <more>"), S_OK);
    // Rewriting keeps the value's first place.
    EXPECT_EQ(ini->WriteString(u"Source", u"a.eml"), S_OK);
    // create true makes both Window and Main; reopening Window with create false then finds the
    // existing key.
    ASSERT_TRUE(Open(ini.Get(), u"Window\\Main", true));
    EXPECT_EQ(ini->WriteRect(u"Bounds", TIniRect{1, 2, 300, 400}), S_OK);
    ASSERT_TRUE(Open(ini.Get(), u"Window", false));
    EXPECT_EQ(ini->WriteInteger(u"State", 2), S_OK);
    // The list becomes a Recent child element with one Item per line, while plain values stay
    // attributes of Window.
    EXPECT_EQ(ini->WriteList(u"Recent", u"one\r\ntwo", 0), S_OK);
    ASSERT_TRUE(Flush(ini.Get()));

    // Attribute values are escaped, an element with children gets a space before '>', and each end
    // tag lines up with its start tag.
    EXPECT_EQ(ReadFile(dir.file("settings.xml")),
              std::string(kHeader) +
                  "  <ConvertFile Source=\"a.eml\" Dest=\"b.html\" "
                  "Param=\"-c &quot;html&quot; &amp; &lt;more&gt;\" />\r\n"
                  "  <Window State=\"2\" >\r\n"
                  "    <Main Bounds=\"[1,2,300,400]\" />\r\n"
                  "    <Recent>\r\n"
                  "      <Item>one</Item>\r\n"
                  "      <Item>two</Item>\r\n"
                  "    </Recent>\r\n"
                  "  </Window>\r\n");

    // And it reads back the same; the empty value was not kept.
    ComPtr<IXMLIni> again = CreateXMLIni(file);
    // Key names match without regard to case on lookup.
    ASSERT_TRUE(Open(again.Get(), u"convertfile"));
    EXPECT_EQ(Read(again.Get(), u"Param"), u"-c \"html\" & <more>");
    EXPECT_EQ(Read(again.Get(), u"Empty", u"default"), u"default");
    bool exists = true;
    ComPtr<IXMLNode> key;
    ASSERT_EQ(again->GetKeyNode(key.Put()), S_OK);
    ASSERT_EQ(key->ValueExists(u"Empty", &exists), S_OK);
    EXPECT_FALSE(exists);
    ASSERT_TRUE(Open(again.Get(), u"Window"));
    Bstr list;
    ASSERT_EQ(again->ReadList(u"Recent", list.out()), S_OK);
    EXPECT_EQ(list.str(), u"one\r\ntwo");
}

TEST_F(XMLIniTest, FileWithTwoTopLevelElementsRoundTrips) {
    const std::string text = std::string(kHeader) +
                             "  <First a=\"1\" />\r\n"
                             "  <Second b=\"2\" >\r\n"
                             "    <Inner c=\"3\" />\r\n"
                             "  </Second>\r\n";
    // The file is already in the exact form Flush writes, so flushing without changes must
    // reproduce it byte for byte.
    WriteFile(dir.file("two.xml"), text);
    ComPtr<IXMLIni> two = CreateXMLIni(dir.ufile("two.xml"));
    ASSERT_TRUE(Open(two.Get(), u"First"));
    EXPECT_EQ(Read(two.Get(), u"a"), u"1");
    ASSERT_TRUE(Open(two.Get(), u"Second\\Inner"));
    EXPECT_EQ(Read(two.Get(), u"c"), u"3");
    ASSERT_TRUE(Flush(two.Get()));
    EXPECT_EQ(ReadFile(dir.file("two.xml")), text);
}

TEST_F(XMLIniTest, KeysAddedByHandSurviveAFlush) {
    // A file with no header and two top-level elements on one line is accepted; the unrelated Mine
    // key survives the flush, rewritten in the writer's layout.
    WriteFile(dir.file("settings.xml"), "<Mine keep=\"yes\"/><ConvertFile Source=\"x\"/>");
    ini = CreateXMLIni(file);
    ASSERT_TRUE(Open(ini.Get(), u"ConvertFile", true));
    EXPECT_EQ(ini->WriteString(u"Source", u"y"), S_OK);
    ASSERT_TRUE(Flush(ini.Get()));
    EXPECT_EQ(ReadFile(dir.file("settings.xml")), std::string(kHeader) +
                                                      "  <Mine keep=\"yes\" />\r\n"
                                                      "  <ConvertFile Source=\"y\" />\r\n");
}

// ---------------------------------------------------------------- open key and failures

TEST_F(XMLIniTest, ValuesNeedAnOpenKey) {
    // A stale description must not be mistaken for the store's failure.
    ReportError(E_FAIL, u"stale");
    Bstr value;
    // With no key open the read fails with E_UNEXPECTED, and GetErrorInfo returning S_FALSE shows
    // no error info is pending, so the earlier "stale" description cannot be read as this
    // failure's.
    EXPECT_EQ(ini->ReadString(u"Source", u"d", value.out()), E_UNEXPECTED);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);

    // The empty path opens the root position, yet values there are refused: reads, writes,
    // SectionClear and SectionDelete give E_UNEXPECTED, while SectionCount reports 0.
    EXPECT_TRUE(Open(ini.Get(), u""));
    EXPECT_EQ(ini->ReadString(u"Source", u"d", value.out()), E_UNEXPECTED);
    EXPECT_EQ(ini->WriteString(u"Source", u"x"), E_UNEXPECTED);
    TIniPoint point;
    EXPECT_EQ(ini->WritePoint(u"P", point), E_UNEXPECTED);
    EXPECT_EQ(ini->WriteOrdValues(u"O", u"a,b", 1), E_UNEXPECTED);
    EXPECT_EQ(ini->SectionClear(), E_UNEXPECTED);
    EXPECT_EQ(ini->SectionDelete(), E_UNEXPECTED);
    std::int32_t count = -1;
    EXPECT_EQ(ini->SectionCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // A key relative to the open key, with none open.
    bool found = true;
    // A leading backslash makes the path relative to the open key, and that is refused from the
    // root position.
    EXPECT_EQ(ini->OpenKey(u"\\Sub", true, -1, &found), E_UNEXPECTED);

    // A failed OpenKey leaves no key open, so even the list reads fail.
    EXPECT_FALSE(Open(ini.Get(), u"Missing"));
    EXPECT_EQ(ini->ReadList(u"L", value.out()), E_UNEXPECTED);
    EXPECT_EQ(KeyName(ini.Get()), u"<none>");

    // AddItem is refused with no key open, while Sort returns S_OK.
    EXPECT_EQ(ini->AddItem(u"x"), E_UNEXPECTED);
    EXPECT_EQ(ini->Sort(u"x"), S_OK);
    EXPECT_EQ(IniException().message(), u"Open key before writing");
}

TEST_F(XMLIniTest, OpenKeyWithIndexOpensTheNextSameNamedKey) {
    // Entry is the first and third child of List; Other between them is skipped when matching.
    WriteFile(dir.file("settings.xml"), "<List><Entry n=\"1\"/><Other/><Entry n=\"2\"/></List>");
    ini = CreateXMLIni(file);
    ASSERT_TRUE(Open(ini.Get(), u"List\\Entry", false, -1));
    EXPECT_EQ(Read(ini.Get(), u"n"), u"1");
    // index is the position of the Entry opened before, and the search starts after it: after 0 it
    // finds the Entry at position 2, and after 2 there is none.
    ASSERT_TRUE(Open(ini.Get(), u"List\\Entry", false, 0));  // after the first at 0
    EXPECT_EQ(Read(ini.Get(), u"n"), u"2");
    EXPECT_FALSE(Open(ini.Get(), u"List\\Entry", false, 2));
    // With CanCreate, a third one is added.
    ASSERT_TRUE(Open(ini.Get(), u"List\\Entry", true, 2));
    EXPECT_EQ(Read(ini.Get(), u"n", u"new"), u"new");
    std::int32_t count = 0;
    ComPtr<IXMLNode> parent, key;
    ASSERT_EQ(ini->GetKeyNode(key.Put()), S_OK);
    ASSERT_EQ(key->GetParent(parent.Put()), S_OK);
    ASSERT_EQ(parent->Count(&count), S_OK);
    EXPECT_EQ(count, 4);
}

TEST_F(XMLIniTest, KeyPathsFromRootAndFromTheOpenKey) {
    // Empty parts between or after backslashes are ignored, so this opens A\B.
    ASSERT_TRUE(Open(ini.Get(), u"A\\\\B\\", true));  // empty parts skipped
    EXPECT_EQ(ini->WriteString(u"v", u"ab"), S_OK);
    ASSERT_TRUE(Open(ini.Get(), u"a"));
    // The relative path steps from the open A down to B, matching without regard to case.
    ASSERT_TRUE(Open(ini.Get(), u"\\b"));  // relative to A
    EXPECT_EQ(Read(ini.Get(), u"v"), u"ab");
    // The path shows the tree's top node, Root, above A.
    ASSERT_TRUE(Open(ini.Get(), u"\\C", true));
    ComPtr<IXMLNode> key;
    ASSERT_EQ(ini->GetKeyNode(key.Put()), S_OK);
    Bstr path;
    ASSERT_EQ(key->GetPath(path.out()), S_OK);
    EXPECT_EQ(path.str(), u"Root\\A\\B\\C");

    // FindKey: the deepest existing key stays open.
    bool found = true;
    // FindKey opens each part while it exists and stops at the first missing one, leaving B open
    // and found false.
    ASSERT_EQ(ini->FindKey(u"A\\B\\Nope\\Deeper", &found), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(KeyName(ini.Get()), u"B");
    ASSERT_EQ(ini->FindKey(u"A\\B\\C", &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(KeyName(ini.Get()), u"C");
}

TEST_F(XMLIniTest, OpenKeyByAttributes) {
    WriteFile(dir.file("settings.xml"),
              "<Fonts><Font Name=\"A\" Size=\"9\"/><Font Name=\"B\" Size=\"10\"/></Fonts>");
    ini = CreateXMLIni(file);
    bool found = false;
    // The attribute text holds CRLF-separated name=value pairs, and a Font must match all of them;
    // no Font has both Name=B and Size=9, so nothing opens and no key is left open.
    ASSERT_EQ(ini->OpenKey(u"Fonts\\Font", u"Name=B", false, &found), S_OK);
    ASSERT_TRUE(found);
    EXPECT_EQ(Read(ini.Get(), u"Size"), u"10");
    ASSERT_EQ(ini->OpenKey(u"Fonts\\Font", u"Name=B\r\nSize=9", false, &found), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(KeyName(ini.Get()), u"<none>");

    // With create true a missing match adds a Font carrying only the given pair, so it holds one
    // value, Name.
    ASSERT_EQ(ini->OpenKey(u"Fonts\\Font", u"Name=C", true, &found), S_OK);
    ASSERT_TRUE(found);
    std::int32_t count = 0;
    ASSERT_EQ(ini->SectionCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Read(ini.Get(), u"Name"), u"C");
    // The parent path is created too; a trailing backslash names no key.
    ASSERT_EQ(ini->OpenKey(u"New\\Sub\\Item", u"Id=7", true, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(Read(ini.Get(), u"Id"), u"7");
    // "Other\" ends in an empty name, so nothing is created and found is false.
    ASSERT_EQ(ini->OpenKey(u"Other\\", u"Id=7", true, &found), S_OK);
    EXPECT_FALSE(found);
}

TEST_F(XMLIniTest, SectionsAndBookmarks) {
    ASSERT_TRUE(Open(ini.Get(), u"A\\B", true));
    EXPECT_EQ(ini->WriteString(u"x", u"1"), S_OK);
    EXPECT_EQ(ini->WriteString(u"y", u"2"), S_OK);
    // The bookmark captures the open key A\B, which holds two values, so it can be reopened
    // without its path.
    TIniBookmark mark = nullptr;
    ASSERT_EQ(ini->GetBookmark(&mark), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(ini->SectionCount(&count), S_OK);
    EXPECT_EQ(count, 2);

    ASSERT_TRUE(Open(ini.Get(), u"A"));
    // With A open, SetBookmark switches back to B.
    ASSERT_EQ(ini->SetBookmark(mark), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"y"), u"2");

    ASSERT_TRUE(Open(ini.Get(), u"A"));
    // SectionClear on A removes its values and its children, so B disappears.
    ASSERT_EQ(ini->SectionClear(), S_OK);
    ASSERT_EQ(ini->SectionCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Open(ini.Get(), u"A\\B"));
    // The bookmarked key is gone: its handle is refused, not followed.
    EXPECT_EQ(ini->SetBookmark(mark), E_UNEXPECTED);

    ASSERT_TRUE(Open(ini.Get(), u"A"));
    // SectionDelete removes A itself and leaves no key open.
    ASSERT_EQ(ini->SectionDelete(), S_OK);
    EXPECT_EQ(KeyName(ini.Get()), u"<none>");
    EXPECT_FALSE(Open(ini.Get(), u"A"));
}

TEST_F(XMLIniTest, MoveKeyExchangesNames) {
    ASSERT_TRUE(Open(ini.Get(), u"Src", true));
    EXPECT_EQ(ini->WriteString(u"v", u"src"), S_OK);
    ASSERT_TRUE(Open(ini.Get(), u"Group\\Dest", true));
    EXPECT_EQ(ini->WriteString(u"v", u"dest"), S_OK);
    ComPtr<IXMLNode> moved;
    // The source's content takes the destination's name in the source's place. The old destination
    // is emptied, given the source's name and put beside it. That emptied node is both the
    // returned one and the new open key.
    ASSERT_EQ(ini->MoveKey(u"Src", u"Group\\Dest", moved.Put()), S_OK);
    Bstr name, path;
    ASSERT_EQ(moved->GetPath(path.out()), S_OK);
    EXPECT_EQ(path.str(), u"Root\\Src");  // emptied, beside the source, with its name
    EXPECT_EQ(KeyName(ini.Get()), u"Src");
    EXPECT_EQ(Read(ini.Get(), u"v", u"empty"), u"empty");
    ASSERT_TRUE(Open(ini.Get(), u"Dest"));  // the source under the destination's name
    EXPECT_EQ(Read(ini.Get(), u"v"), u"src");
    bool found = true;
    ASSERT_EQ(ini->FindKey(u"Group\\Dest", &found), S_OK);
    EXPECT_FALSE(found);

    // Emptying a parent of the source would destroy the source: refused.
    EXPECT_EQ(ini->MoveKey(u"Dest\\Child", u"Dest", moved.Put()), E_UNEXPECTED);
}

TEST_F(XMLIniTest, ListsAndOrdinalValues) {
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    // ReadList then returns a, b and c joined by CRLF, and a missing list reads as empty.
    EXPECT_EQ(ini->WriteList(u"L", u"a\r\nb\r\nc\r\nd\r\ne", 2), S_OK);  // Count + 1 lines
    Bstr text;
    ASSERT_EQ(ini->ReadList(u"L", text.out()), S_OK);
    EXPECT_EQ(text.str(), u"a\r\nb\r\nc");
    ASSERT_EQ(ini->ReadList(u"None", text.out()), S_OK);
    EXPECT_EQ(text.str(), u"");

    // The value is stored as the chosen entry's text, not as its number.
    EXPECT_EQ(ini->WriteOrdValues(u"Mode", u"low,,high", 1), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"Mode"), u"high");
    std::uint32_t ord = 0;
    ASSERT_EQ(ini->ReadOrdValue(u"Mode", u"low,,high", 9, &ord), S_OK);
    EXPECT_EQ(ord, 2u);
    ASSERT_EQ(ini->ReadOrdValue(u"Missing", u"low,high", 9, &ord), S_OK);
    EXPECT_EQ(ord, 9u);

    // With the root as open position a list goes directly under the root.
    EXPECT_TRUE(Open(ini.Get(), u""));
    EXPECT_EQ(ini->WriteList(u"Top", u"x", 0), S_OK);
    ASSERT_EQ(ini->ReadList(u"Top", text.out()), S_OK);
    EXPECT_EQ(text.str(), u"x");
}

// ---------------------------------------------------------------- typed values

TEST_F(XMLIniTest, ReadRectTable) {
    // ReadRect accepts [], () or {} brackets, spaces and $-hex, and each of the four fields falls
    // back to the same field of def when it is missing or not a number. For example, "(5,6)" keeps
    // 30 and 40 from def, and in the case with five numbers the fourth field takes the rest of the
    // text, "4,5".
    const TIniRect def{10, 20, 30, 40};
    struct Case {
        const char16_t* text;
        TIniRect want;
    } cases[] = {
        {u"[1,2,3,4]", {1, 2, 3, 4}},
        {u"(5,6)", {5, 6, 30, 40}},
        {u"{ 7 , x ,9,  $A }", {7, 20, 9, 10}},
        {u"8", {8, 20, 30, 40}},
        {u"[1,2,3,4,5]", {1, 2, 3, 40}},                  // the rest "4,5" is no number
        {u"[12345678901,2,3,4]", {1234567890, 2, 3, 4}},  // cut to ten characters
        {u"[", {10, 20, 30, 40}},
    };
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        ASSERT_EQ(ini->WriteString(u"R", c.text), S_OK);
        TIniRect got;
        ASSERT_EQ(ini->ReadRect(u"R", def, &got), S_OK);
        EXPECT_EQ(got, c.want);
    }
    TIniRect got;
    ASSERT_EQ(ini->ReadRect(u"Missing", def, &got), S_OK);
    EXPECT_EQ(got, def);
    // WriteRect writes the bracketed, comma-separated form with negatives kept, and it reads back
    // unchanged.
    ASSERT_EQ(ini->WriteRect(u"W", TIniRect{-1, 0, 2, -3}), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"W"), u"[-1,0,2,-3]");
    ASSERT_EQ(ini->ReadRect(u"W", def, &got), S_OK);
    EXPECT_EQ(got, (TIniRect{-1, 0, 2, -3}));
}

TEST_F(XMLIniTest, ReadBoolIntegerAndPointTables) {
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    // Only "1" and "true" in any case read as true. "-1", "yes" and "0" read false even with def
    // true. A missing value, written as empty so that nothing is stored, returns def.
    struct BoolCase {
        const char16_t* text;  // nullptr: missing
        bool def;
        bool want;
    } bools[] = {
        {u"TRUE", false, true}, {u"true", false, true},  {u"1", false, true},
        {u"yes", true, false},  {u"0", true, false},     {u"-1", true, false},
        {nullptr, true, true},  {nullptr, false, false},
    };
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text ? Utf16ToUtf8(c.text) : "missing");
        ASSERT_EQ(ini->WriteString(u"B", c.text ? c.text : u""), S_OK);
        // got starts opposite the wanted value, so a call that leaves it untouched fails the
        // check.
        bool got = !c.want;
        ASSERT_EQ(ini->ReadBool(u"B", c.def, &got), S_OK);
        EXPECT_EQ(got, c.want);
    }
    // WriteBool writes the words True and False rather than digits.
    ASSERT_EQ(ini->WriteBool(u"B", true), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"B"), u"True");
    ASSERT_EQ(ini->WriteBool(u"B", false), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"B"), u"False");

    // ReadInteger takes decimal, $-hex and 0x-hex; text that is not a number, or a missing value,
    // gives def 99.
    struct IntCase {
        const char16_t* text;
        std::int32_t want;
    } ints[] = {{u"12", 12}, {u"-7", -7}, {u"$1F", 31}, {u"0x10", 16}, {u"abc", 99}, {u"", 99}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        ASSERT_EQ(ini->WriteString(u"I", c.text), S_OK);
        std::int32_t got = 0;
        ASSERT_EQ(ini->ReadInteger(u"I", 99, &got), S_OK);
        EXPECT_EQ(got, c.want);
    }

    // ReadPoint takes a bare "7" as x and keeps y 2, while "[7]" gives the whole default and
    // "[a,9]" keeps only x from def.
    struct PointCase {
        const char16_t* text;
        TIniPoint want;
    } points[] = {
        {u"[5,6]", {5, 6}}, {u"7", {7, 2}}, {u"[7]", {1, 2}}, {u"[a,9]", {1, 9}}, {u"", {1, 2}}};
    for (const PointCase& c : points) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        ASSERT_EQ(ini->WriteString(u"P", c.text), S_OK);
        TIniPoint got;
        ASSERT_EQ(ini->ReadPoint(u"P", TIniPoint{1, 2}, &got), S_OK);
        EXPECT_EQ(got, c.want);
    }
    ASSERT_EQ(ini->WritePoint(u"P", TIniPoint{-3, 4}), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"P"), u"[-3,4]");
}

// ---------------------------------------------------------------- persistence

TEST_F(XMLIniTest, FlushCreatesMissingFolders) {
    // Flush creates a/b/c before writing, and afterwards the folder holds only the file, so no
    // temporary file is left.
    const String deep = dir.ufile("a/b/c/settings.xml");
    ComPtr<IXMLIni> store = CreateXMLIni(deep);
    ASSERT_TRUE(Open(store.Get(), u"K", true));
    EXPECT_EQ(store->WriteString(u"v", u"1"), S_OK);
    EXPECT_TRUE(Flush(store.Get()));
    EXPECT_EQ(ReadFile(dir.file("a/b/c/settings.xml")),
              std::string(kHeader) + "  <K v=\"1\" />\r\n");
    EXPECT_EQ(FolderEntries(dir.file("a/b/c")), std::vector<std::string>{"settings.xml"});
}

TEST_F(XMLIniTest, FlushWithoutTargetOrReadOnlyWritesNothing) {
    // A store over a caller's tree has no file, so Flush reports false.
    TxmlNode root("Root");
    ComPtr<IXMLIni> over_tree = MakeComObject<TXMLIni>(&root);
    EXPECT_FALSE(Flush(over_tree.Get()));

    WriteFile(dir.file("settings.xml"), "<K v=\"1\"/>");
    ini = CreateXMLIni(file);
    // In read-only mode writes still succeed in memory, but Flush reports false and the file keeps
    // its bytes.
    ASSERT_EQ(ini->SetReadOnly(true), S_OK);
    ASSERT_TRUE(Open(ini.Get(), u"K"));
    EXPECT_EQ(ini->WriteString(u"v", u"2"), S_OK);
    EXPECT_FALSE(Flush(ini.Get()));
    EXPECT_EQ(ReadFile(dir.file("settings.xml")), "<K v=\"1\"/>");
}

TEST_F(XMLIniTest, FlushKeepsPermissionsAndSymbolicLinks) {
    WriteFile(dir.file("real.xml"), "<K v=\"1\"/>");
    ASSERT_EQ(chmod(dir.file("real.xml").c_str(), 0640), 0);
    // The store is opened through a relative symlink. After Flush the link must still be a link,
    // the target must keep mode 0640 and hold the new content, and no extra file may remain.
    ASSERT_EQ(symlink("real.xml", dir.file("link.xml").c_str()), 0);
    ComPtr<IXMLIni> store = CreateXMLIni(dir.ufile("link.xml"));
    ASSERT_TRUE(Open(store.Get(), u"K"));
    EXPECT_EQ(store->WriteString(u"v", u"2"), S_OK);
    ASSERT_TRUE(Flush(store.Get()));

    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("real.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir.file("real.xml")), std::string(kHeader) + "  <K v=\"2\" />\r\n");
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"link.xml", "real.xml"}));
}

// Makes a folder immutable (chattr +i) for the lifetime of the object.
class ImmutableFolder {
  public:
    // If the folder cannot be opened or its flags read, set_ stays false and the destructor only
    // closes what was opened.
    explicit ImmutableFolder(const std::string& folder) {
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Clears just the immutable bit and keeps any other flags, so the temporary folder can be
    // written and removed afterwards.
    ~ImmutableFolder() {
        int flags = 0;
        if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) close(fd_);
    }
    // Setting FS_IMMUTABLE_FL needs privilege and file system support, so tests skip when set_ is
    // false.
    bool set() const { return set_; }

  private:
    int fd_ = -1;
    bool set_ = false;
};

// SetUp writes and flushes a short file and keeps its bytes, then changes Source in memory only,
// so each test's flush fails with a known old file on disk.
class XMLIniFlushFailureTest : public XMLIniTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Open(ini.Get(), u"ConvertFile", true));
        ASSERT_EQ(ini->WriteString(u"Source", u"old"), S_OK);
        ASSERT_TRUE(Flush(ini.Get()));
        old_bytes = ReadFile(dir.file("settings.xml"));
        // 4000 characters push the output well past the 100-byte size limit used by
        // WriteFailsHalfway.
        ASSERT_EQ(ini->WriteString(u"Source", std::u16string(4000, u'n').c_str()), S_OK);
    }
    // The failed flush left the old file and no stray temporary file, and the store
    // still holds the new value.
    void ExpectOldFileKept() {
        EXPECT_EQ(ReadFile(dir.file("settings.xml")), old_bytes);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"settings.xml"});
        EXPECT_EQ(Read(ini.Get(), u"Source").size(), 4000u);
    }
    std::string old_bytes;
};

// The immutable folder blocks creating any entry in it, so Flush must fail without touching
// settings.xml.
TEST_F(XMLIniFlushFailureTest, ImmutableFolder) {
    ImmutableFolder immutable(dir.path());
    if (!immutable.set()) GTEST_SKIP() << "the file system refuses the immutable attribute";
    EXPECT_FALSE(Flush(ini.Get()));
    ExpectOldFileKept();
}

TEST_F(XMLIniFlushFailureTest, WriteFailsHalfway) {
    // The file size limit stops the write after 100 bytes, as a full disk would.
    struct Limit {
        // handler is initialized before the constructor body runs, so SIGXFSZ is ignored before
        // the limit drops; writes past the limit then fail with an error instead of ending the
        // test process.
        rlimit old{};
        sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        Limit() {
            getrlimit(RLIMIT_FSIZE, &old);
            // Only the soft limit is lowered, so the destructor can raise it back to the saved
            // value.
            rlimit low = old;
            low.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, handler);
        }
    };
    {
        // The inner scope lifts the limit before ExpectOldFileKept reads the files.
        Limit limit;
        EXPECT_FALSE(Flush(ini.Get()));
    }
    ExpectOldFileKept();
}

TEST_F(XMLIniFlushFailureTest, FileLockedByAnotherOpen) {
    // Holding an exclusive share lock on the file makes the store's Flush fail; the lock is
    // released before the checks read the file.
    ShareLock lock = ShareLock::TryExclusive(file, false);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(Flush(ini.Get()));
    lock.Release();
    ExpectOldFileKept();
}

TEST_F(XMLIniTest, FlushThroughARegularFileFails) {
    WriteFile(dir.file("blocker"), "plain file");
    // blocker is a regular file, so the folders below it cannot be created. Flush fails, blocker
    // keeps its text and the value stays in memory.
    ComPtr<IXMLIni> store = CreateXMLIni(dir.ufile("blocker/sub/settings.xml"));
    ASSERT_TRUE(Open(store.Get(), u"K", true));
    EXPECT_EQ(store->WriteString(u"v", u"1"), S_OK);
    EXPECT_FALSE(Flush(store.Get()));
    EXPECT_EQ(ReadFile(dir.file("blocker")), "plain file");
    EXPECT_EQ(Read(store.Get(), u"v"), u"1");
}

TEST_F(XMLIniTest, SetFileNameFlushesTheOldFileAndLoadsTheNew) {
    WriteFile(dir.file("other.xml"), "<Other v=\"o\"/>");
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    EXPECT_EQ(ini->WriteString(u"v", u"1"), S_OK);
    // SetFileName first flushes the pending K into settings.xml, then loads other.xml and leaves
    // the root open.
    ASSERT_EQ(ini->SetFileName(dir.ufile("other.xml").c_str()), S_OK);
    EXPECT_EQ(ReadFile(dir.file("settings.xml")), std::string(kHeader) + "  <K v=\"1\" />\r\n");
    EXPECT_EQ(KeyName(ini.Get()), u"Root");
    EXPECT_FALSE(Open(ini.Get(), u"K"));
    ASSERT_TRUE(Open(ini.Get(), u"Other"));
    EXPECT_EQ(Read(ini.Get(), u"v"), u"o");
    Bstr name;
    ASSERT_EQ(ini->GetFileName(name.out()), S_OK);
    EXPECT_EQ(name.str(), dir.ufile("other.xml"));

    // Reload drops what was not flushed.
    EXPECT_EQ(ini->WriteString(u"v", u"changed"), S_OK);
    // Reload rereads the file, drops the unflushed "changed" and returns to the root.
    ASSERT_EQ(ini->Reload(), S_OK);
    EXPECT_EQ(KeyName(ini.Get()), u"Root");
    ASSERT_TRUE(Open(ini.Get(), u"Other"));
    EXPECT_EQ(Read(ini.Get(), u"v"), u"o");
    // MergeFileName changes nothing.
    EXPECT_EQ(ini->MergeFileName(dir.ufile("settings.xml").c_str()), S_OK);
    EXPECT_FALSE(Open(ini.Get(), u"K"));
}

TEST_F(XMLIniTest, AFolderInPlaceOfTheFile) {
    // A folder under the file's name loads as an empty tree, so K is not found. Flush then fails
    // and leaves the folder empty, with no temporary file inside.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder.xml")));
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    EXPECT_EQ(ini->WriteString(u"v", u"1"), S_OK);
    // Read as a missing file; writing cannot replace the folder.
    ASSERT_EQ(ini->SetFileName(dir.ufile("folder.xml").c_str()), S_OK);
    EXPECT_FALSE(Open(ini.Get(), u"K"));
    ASSERT_TRUE(Open(ini.Get(), u"K", true));
    EXPECT_FALSE(Flush(ini.Get()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.xml")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder.xml")));
}

TEST(XMLIniStreamTest, ReadsFromAndFlushesIntoTheStream) {
    // The store reads the initial text, and on Flush the stream's content is replaced by the full
    // output, header included.
    std::stringstream stream("<K v=\"1\"/>");
    ComPtr<IXMLIni> ini = MakeComObject<TXMLIni>(stream);
    ASSERT_TRUE(Open(ini.Get(), u"K"));
    EXPECT_EQ(Read(ini.Get(), u"v"), u"1");
    EXPECT_EQ(ini->WriteString(u"v", u"2"), S_OK);
    ASSERT_TRUE(Flush(ini.Get()));
    EXPECT_EQ(stream.str(), std::string(kHeader) + "  <K v=\"2\" />\r\n");
}

TEST(XMLIniViewTest, SecondViewSharesTreeKeyAndFileName) {
    TempDir dir;
    ComPtr<IXMLIni> first = CreateXMLIni(dir.ufile("s.xml"));
    ASSERT_TRUE(Open(first.Get(), u"K", true));
    // Built from another IXMLIni, the view shares its tree, its open key K and its file name;
    // after first is released the view still writes and flushes to s.xml.
    ComPtr<IXMLIni> view = MakeComObject<TXMLIni>(first.Get());
    first.Reset();  // the view keeps the tree alive
    EXPECT_EQ(view->WriteString(u"v", u"1"), S_OK);
    Bstr name;
    ASSERT_EQ(view->GetFileName(name.out()), S_OK);
    EXPECT_EQ(name.str(), dir.ufile("s.xml"));
    ASSERT_TRUE(Flush(view.Get()));
    EXPECT_EQ(ReadFile(dir.file("s.xml")), std::string(kHeader) + "  <K v=\"1\" />\r\n");

    // A store over a tree of its caller, who owns and keeps it.
    TxmlNode root("Root");
    root.Add("Existing")->SetValues("a", u"x");
    ComPtr<IXMLIni> over = MakeComObject<TXMLIni>(&root);
    EXPECT_EQ(KeyName(over.Get()), u"Root");
    ASSERT_TRUE(Open(over.Get(), u"Existing"));
    EXPECT_EQ(Read(over.Get(), u"a"), u"x");
    EXPECT_EQ(over->WriteString(u"b", u"y"), S_OK);
    over.Reset();
    EXPECT_EQ(root.Find("Existing")->Values("b"), u"y");
}

TEST(XMLIniRootTest, SetRootAndKeyNode) {
    TxmlNode other("Other");
    other.Add("Inside")->SetValues("v", u"in");
    // With an empty file name the store has no file; SetRoot swaps in other's tree, whose top node
    // becomes the base for key paths.
    ComPtr<IXMLIni> ini = CreateXMLIni(u"");
    ComPtr<IXMLNode> wrap = TXMLNodeWrap::Wrap(&other);
    ASSERT_EQ(ini->SetRoot(wrap.Get()), S_OK);
    ASSERT_TRUE(Open(ini.Get(), u"Inside"));
    EXPECT_EQ(Read(ini.Get(), u"v"), u"in");
    // SetKeyNode(nullptr) leaves no key open. Passing the node that GetNodeByName found by a name
    // in other case opens that node directly, without a path.
    ASSERT_EQ(ini->SetKeyNode(nullptr), S_OK);
    EXPECT_EQ(KeyName(ini.Get()), u"<none>");
    ComPtr<IXMLNode> inside = TXMLNodeWrap::GetNodeByName(&other, u"inside");
    ASSERT_EQ(ini->SetKeyNode(inside.Get()), S_OK);
    EXPECT_EQ(Read(ini.Get(), u"v"), u"in");
    bool ok = false;
    ASSERT_EQ(ini->Check(&ok), S_OK);
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace tolvrek
