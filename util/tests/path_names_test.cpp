/*
 * Tests the path-name helpers. These split off extensions, file names and folders, and escape
 * reserved device names in backslash paths. They also add the long-path prefix past 254
 * characters, fill "?" patterns with the first free counter, and build temporary names in the
 * folder TMPDIR names. The last test covers the image-extension table. The temp-name tests change
 * a global infix and reset it to empty before they end.
 */
#include <gtest/gtest.h>

#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

using testing::TempDir;

TEST(FileNames, ExtensionsAndNames) {
    struct Case {
        String path, ext, name_only, name_with_folder, file_name;
    } cases[] = {
        {u"C:\\Mail\\Report.EML", u"eml", u"Report", u"C:\\Mail\\Report", u"Report.EML"},
        {u"/tmp/dir.d/file", u"", u"file", u"/tmp/dir.d/file", u"file"},
        {u"C:\\dir.x\\file", u"", u"file", u"C:\\dir.x\\file", u"file"},
        {u"c:file.TxT", u"txt", u"c:file", u"c:file", u"c:file.TxT"},
        {u"a.b:stream", u"", u"a.b:stream", u"a.b:stream", u"a.b:stream"},
        {u"archive.tar.GZ", u"gz", u"archive.tar", u"archive.tar", u"archive.tar.GZ"},
        {u"noext", u"", u"noext", u"noext", u"noext"},
        {u"dot.", u"", u"dot", u"dot", u"dot."},
        {u"/a/b/", u"", u"", u"/a/b/", u""},
        {u"\u00C9T\u00C9.\u00C9ML", u"\u00C9ml", u"\u00C9T\u00C9", u"\u00C9T\u00C9",
         u"\u00C9T\u00C9.\u00C9ML"},
    };
    // A dot counts only in the last component and before any colon, so "dir.d/file" and
    // "a.b:stream" have no extension. The last case shows that only ASCII letters are lowered: É
    // stays as it is while "ML" becomes "ml".
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        EXPECT_EQ(LowerExt(c.path), c.ext);
        // false keeps only the file name, while true keeps the folder in front of it.
        EXPECT_EQ(NameWithoutExt(c.path, false), c.name_only);
        EXPECT_EQ(NameWithoutExt(c.path, true), c.name_with_folder);
        EXPECT_EQ(FileNameOf(c.path), c.file_name);
    }
}

// The cases show CON, NUL, AUX and LPTn or COMn with one digit 1 to 9 getting underscores around
// them. A name with an extension, a longer name, COM10 and LPT0 are left as they are.
TEST(ReservedNames, OnlyWholeBackslashComponentsAreEscaped) {
    struct Case {
        String in, out;
    } cases[] = {
        {u"C:\\con\\x", u"C:\\_con_\\x"},
        {u"CON", u"_CON_"},
        {u"a\\LpT9\\nul", u"a\\_LpT9_\\_nul_"},
        {u"a\\con.txt\\CONSOLE\\COM10\\LPT0", u"a\\con.txt\\CONSOLE\\COM10\\LPT0"},
        {u"\\\\\\", u"\\\\\\"},
        {u"/tmp/con", u"/tmp/con"},  // forward slashes do not split components here
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeReservedNames(c.in), c.out) << Utf16ToUtf8(c.in);
}

TEST(LongPathName, PrefixesLongPathsOnly) {
    const String body253(251, u'a');
    // 2 + 251 + 1 gives 254 characters, the longest path left without a prefix.
    const String p254 = u"C:" + body253 + u"\\";  // 254 characters
    ASSERT_EQ(p254.size(), 254u);
    EXPECT_EQ(LongPathName(p254 + u"x").substr(0, 4), u"\\\\?\\");
    EXPECT_EQ(LongPathName(p254), p254);
    // A short path gets no prefix, but its reserved names are still escaped.
    EXPECT_EQ(LongPathName(u"C:\\x\\aux\\y"), u"C:\\x\\_aux_\\y");

    const String unc = u"\\\\server\\share\\" + String(240, u'b');  // 255 characters
    ASSERT_EQ(unc.size(), 255u);
    // A long share path drops its own two leading backslashes and goes after \\?\UNC\.
    EXPECT_EQ(LongPathName(unc), u"\\\\?\\UNC\\server\\share\\" + String(240, u'b'));

    const String already = u"\\\\?\\C:\\" + String(300, u'c');
    EXPECT_EQ(LongPathName(already), already);
    const String url = u"http://" + String(300, u'd');
    EXPECT_EQ(LongPathName(url), url);
    const String upper_url = u"HTTP://" + String(300, u'd');
    EXPECT_EQ(LongPathName(upper_url), u"\\\\?\\" + upper_url);
}

TEST(MakeUniqueName, CounterFillsTheFirstQuestionMarkPadded) {
    TempDir dir;
    const std::string base = dir.path() + "/n_";
    const String pattern = FromOsPath(base) + u"???.png";
    EXPECT_EQ(MakeUniqueName(pattern), FromOsPath(base + "000.png"));
    testing::WriteFile(base + "000.png", "");
    EXPECT_EQ(MakeUniqueName(pattern), FromOsPath(base + "001.png"));
    // A folder of that name counts as taken too.
    ASSERT_EQ(mkdir((base + "001.png").c_str(), 0700), 0);
    EXPECT_EQ(MakeUniqueName(pattern), FromOsPath(base + "002.png"));
}

TEST(MakeUniqueName, CounterGrowsPastItsWidthAndKeepsPercentSigns) {
    TempDir dir;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        // "%%" prints one literal percent, giving x00% through x99%.
        std::snprintf(name, sizeof name, "x%02d%%", i);
        testing::WriteFile(dir.file(name), "");
    }
    // Both marks make a two-digit counter: 00..99 taken gives 100.
    EXPECT_EQ(MakeUniqueName(dir.ufile("x??%")), dir.ufile("x100%"));
    // Marks apart: the first gives the place, the others only the width.
    EXPECT_EQ(MakeUniqueName(dir.ufile("y?-?")), dir.ufile("y00-"));
}

TEST(MakeUniqueName, PatternsWithoutMarksOrWithTheLongPrefixOnly) {
    EXPECT_EQ(MakeUniqueName(u"/tmp/plain.txt"), u"/tmp/plain.txt");
    EXPECT_EQ(MakeUniqueName(u""), u"");
    EXPECT_EQ(MakeUniqueName(u"\\\\?\\"), u"\\\\?\\");
    // A folder that does not exist makes every name free, so the counter is 0.
    EXPECT_EQ(MakeUniqueName(u"\\\\?\\C:\\nowhere\\f?.x"), u"\\\\?\\C:\\nowhere\\f0.x");
    // A long drive path is made a long path (and its reserved names escaped).
    const String long_pattern = u"C:\\con\\" + String(260, u'p') + u"?";
    EXPECT_EQ(MakeUniqueName(long_pattern), u"\\\\?\\C:\\_con_\\" + String(260, u'p') + u"0");
}

TEST(TempNames, UniqueTempNameFollowsThePattern) {
    TempDir dir;
    // ScopedEnv points TMPDIR at the test folder for this scope. The temp folder path ends in a
    // slash.
    testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    EXPECT_EQ(TempFolderPath(), dir.upath() + u"/");
    // The infix is global state, so it is cleared first to get the bare <random>_<ticks>_<counter>
    // form.
    SetTempNameInfix(u"");

    struct Case {
        String ext, suffix;
    } cases[] = {{u".stderr", u".stderr"}, {u"png", u".png"}, {u" \t", u""}, {u"", u""}};
    for (const auto& c : cases) {
        const String name = UniqueTempName(c.ext);
        SCOPED_TRACE(Utf16ToUtf8(name));
        ASSERT_EQ(name.rfind(dir.upath() + u"/", 0), 0u);
        const String tail = name.substr(dir.upath().size() + 1);
        // <random>_<ticks>_000<ext>
        const size_t first = tail.find(u'_');
        const size_t second = tail.find(u'_', first + 1);
        ASSERT_NE(second, String::npos);
        EXPECT_EQ(tail.substr(second), u"_000" + c.suffix);
        // The leading random part must not go above 2147483646.
        EXPECT_LE(std::stoll(Utf16ToUtf8(tail.substr(0, first))), 2147483646LL);
        EXPECT_FALSE(PathExists(name));  // only tested, never created
    }
    // The infix goes before the random part. It is reset afterwards so later tests are not
    // affected.
    SetTempNameInfix(u"qz");
    EXPECT_EQ(UniqueTempName(u"x").rfind(dir.upath() + u"/qz", 0), 0u);
    SetTempNameInfix(u"");
}

TEST(TempNames, RandomTempPathIsFreeAndCarriesThePid) {
    TempDir dir;
    testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const String path = RandomTempPath();
    EXPECT_EQ(path.rfind(dir.upath() + u"/", 0), 0u);
    // The process id appears between underscores.
    EXPECT_NE(path.find(u"_" + IntToStr(getpid()) + u"_"), String::npos);
    EXPECT_FALSE(PathExists(path));
}

TEST(ImageExtensions, TableLookupIgnoresCaseAndOneDot) {
    struct Case {
        String ext;
        bool expected;
    } cases[] = {{u".HEIC", true}, {u"png", true}, {u"Jpeg", true}, {u"..png", false},
                 {u"jfif", false}, {u"", false},   {u".", false},   {u"avif", true}};
    // One leading dot is allowed but two are not, and case does not matter. "jfif" is not in the
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(IsImageExtension(c.ext), c.expected) << Utf16ToUtf8(c.ext);
}

}  // namespace
}  // namespace tolvrek
