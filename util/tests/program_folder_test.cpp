/*
 * Tests for the program-folder and path helpers: the running program's folder and its override,
 * adding and removing one trailing delimiter, wording of system error codes, and parsing of true
 * text. Each table-driven test streams the input through Utf16ToUtf8, so a failing case names
 * itself in the output.
 */
#include "util/program_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace tolvrek {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
    const String folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    const std::string exe_path(exe, static_cast<size_t>(n));
    // rfind at position 0 matches only a prefix, so the folder must begin the executable's link
    // target; the next check allows no further '/', so the folder is the executable's own
    // directory and not an ancestor of it.
    EXPECT_EQ(exe_path.rfind(Utf16ToUtf8(folder), 0), 0u);
    EXPECT_EQ(exe_path.find('/', folder.size()), std::string::npos);

    SetProgramFolderOverride(u"/srv/app");
    EXPECT_EQ(ProgramFolder(), u"/srv/app/");
    // An empty override drops the override, so the folder found at the start comes back.
    SetProgramFolderOverride(u"");
    EXPECT_EQ(ProgramFolder(), folder);
}

// A single letter becomes a drive root ("C" gives "C:\\"), but a digit does not ("7" gives "7\\").
// A path that contains a '/' anywhere, such as "C:\\a/b", gets '/', and a bare name gets a
// backslash.
TEST(PathDelimiter, AddFollowsTheKindOfDelimiterThePathUses) {
    struct Case {
        String in, out;
    } cases[] = {
        {u"", u""},
        {u"C", u"C:\\"},
        {u"z", u"z:\\"},
        {u"7", u"7\\"},
        {u"C:\\Temp", u"C:\\Temp\\"},
        {u"C:\\Temp\\", u"C:\\Temp\\"},
        {u"/tmp/x", u"/tmp/x/"},
        {u"/tmp/x/", u"/tmp/x/"},
        {u"C:\\a/b", u"C:\\a/b/"},
        {u"C:\\a/", u"C:\\a/"},
        {u"name", u"name\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddPathDelimiter(c.in), c.out) << Utf16ToUtf8(c.in);
}

// Only one trailing delimiter is removed ("C:\\a\\\\" keeps one). A letter drive root stays whole,
// while "1:\\" is not treated as a drive and loses its backslash.
TEST(PathDelimiter, RemoveTakesOneDelimiterAndKeepsDriveRoots) {
    struct Case {
        String in, out;
    } cases[] = {
        {u"", u""},          {u"\\", u"\\"},   {u"/", u"/"},           {u"C:\\", u"C:\\"},
        {u"C:/", u"C:/"},    {u"1:\\", u"1:"}, {u"C:\\a\\", u"C:\\a"}, {u"C:\\a\\\\", u"C:\\a\\"},
        {u"/tmp/", u"/tmp"}, {u"ab", u"ab"},   {u"a/", u"a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemovePathDelimiter(c.in), c.out) << Utf16ToUtf8(c.in);
}

TEST(SystemErrorText, WordsKnownCodesAndIsEmptyForUnknownOnes) {
    EXPECT_EQ(SystemErrorText(ENOENT), u"No such file or directory");
    EXPECT_EQ(SystemErrorText(123456), u"");
    // With code 0 the text comes from errno, set here to EACCES.
    errno = EACCES;
    EXPECT_EQ(SystemErrorText(0), u"Permission denied");
}

TEST(IsTrueText, AcceptsOneAndTrueInAnyCaseOnly) {
    struct Case {
        String text;
        bool expected;
    } cases[] = {
        {u"1", true},   {u"true", true}, {u"TRUE", true},   {u"tRuE", true},
        {u"", false},   {u"yes", false}, {u" true", false}, {u"true ", false},
        {u"01", false}, {u"1 ", false},  {u"0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTrueText(c.text), c.expected) << Utf16ToUtf8(c.text);
}

}  // namespace
}  // namespace tolvrek
