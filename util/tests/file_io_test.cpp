/*
 * Tests the file helpers on real files in a temporary folder: sizes with wildcards, and folder
 * deletion with read-only files, links and the current folder. It covers bounded and whole-file
 * reads with their errno results, keeping the access time, and the byte and text writers with
 * their exceptions. A second group checks that each path routine treats a name holding NUL as
 * missing, instead of acting on the shorter name before the NUL. Each test owns its TempDir, and
 * the text-file fixture resets the code page after every test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(FileSize64, SizesWildcardsAndMissingFiles) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), std::string(1234, 'x'));
    EXPECT_EQ(FileSize64(dir.ufile("a.bin")), 1234);
    // A wildcard sizes the matching file. No match gives -1, just as a missing file or an empty
    // name does.
    EXPECT_EQ(FileSize64(dir.ufile("*.bin")), 1234);
    EXPECT_EQ(FileSize64(dir.ufile("missing")), -1);
    EXPECT_EQ(FileSize64(dir.ufile("*.none")), -1);
    EXPECT_EQ(FileSize64(u""), -1);
}

TEST(DeleteFolder, RemovesTreeWithReadOnlyFiles) {
    TempDir dir;
    const std::string root = dir.file("tree");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    WriteFile(root + "/a", "1");
    WriteFile(root + "/sub/b", "2");
    // A read-only file must still be removed together with its folder.
    chmod((root + "/sub/b").c_str(), 0444);
    // With true, true the folder itself and everything under it goes.
    EXPECT_TRUE(DeleteFolder(FromOsPath(root), true, true));
    EXPECT_FALSE(PathExists(FromOsPath(root)));
}

TEST(DeleteFolder, KeepsTheFolderUnlessAsked) {
    TempDir dir;
    const std::string root = dir.file("tree");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    WriteFile(root + "/a", "1");
    // With the second argument false only the content goes. A trailing slash on the folder name is
    // accepted.
    EXPECT_TRUE(DeleteFolder(FromOsPath(root + "/"), false, true));
    EXPECT_TRUE(DirectoryExists(FromOsPath(root)));
    EXPECT_FALSE(PathExists(FromOsPath(root + "/a")));
}

TEST(DeleteFolder, NonRecursiveLeavesSubfoldersAndCannotRemoveItself) {
    TempDir dir;
    const std::string root = dir.file("tree");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    WriteFile(root + "/a", "1");
    WriteFile(root + "/sub/b", "2");
    // Non-recursive: the top-level file goes while sub and its file stay, so the folder cannot be
    // removed and the result is false.
    EXPECT_FALSE(DeleteFolder(FromOsPath(root), true, false));
    EXPECT_FALSE(PathExists(FromOsPath(root + "/a")));
    EXPECT_TRUE(FileExists(FromOsPath(root + "/sub/b")));
}

TEST(DeleteFolder, NeverFollowsSymbolicLinksOutOfTheFolder) {
    TempDir dir;
    const std::string outside = dir.file("outside");
    const std::string root = dir.file("tree");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep.txt", "precious");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (root + "/file-link").c_str()), 0);

    // Links are removed as entries, and neither the linked folder nor the linked file is touched.
    EXPECT_TRUE(DeleteFolder(FromOsPath(root), true, true));
    EXPECT_FALSE(PathExists(FromOsPath(root)));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "precious");

    // The folder argument itself being a link: the link goes, the target stays.
    ASSERT_EQ(symlink(outside.c_str(), dir.file("alias").c_str()), 0);
    // Asked to keep the folder, a link given as the folder yields false; asked to remove it, only
    // the link goes.
    EXPECT_FALSE(DeleteFolder(dir.ufile("alias"), false, true));
    EXPECT_TRUE(DeleteFolder(dir.ufile("alias"), true, true));
    EXPECT_FALSE(PathExists(dir.ufile("alias")));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "precious");
}

TEST(DeleteFolder, RefusalsAreResultsNotErrors) {
    TempDir dir;
    WriteFile(dir.file("file"), "x");
    // Empty and blank names, a missing name and a plain file all give false without raising, and
    // the plain file is left.
    EXPECT_FALSE(DeleteFolder(u"", true, true));
    EXPECT_FALSE(DeleteFolder(u" \t", true, true));
    EXPECT_FALSE(DeleteFolder(dir.ufile("missing"), true, true));
    EXPECT_FALSE(DeleteFolder(dir.ufile("file"), true, true));
    EXPECT_TRUE(FileExists(dir.ufile("file")));
}

TEST(DeleteFolder, RemovesTheCurrentFolder) {
    TempDir dir;
    const std::string root = dir.file("cwd");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    // The result is kept and the old folder restored before any check, so a failing check does not
    // leave the process inside a removed folder.
    const bool removed = DeleteFolder(FromOsPath(root), true, true);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(PathExists(FromOsPath(root)));
}

TEST(ReadFileBytes, LimitsAndMissingFiles) {
    TempDir dir;
    WriteFile(dir.file("four"), "abcd");
    EXPECT_EQ(ReadFileBytes(dir.ufile("four"), 10), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(ReadFileBytes(dir.ufile("four"), 2), (Bytes{'a', 'b'}));
    // A limit of 0 reads nothing, and with no limit the whole file is read.
    EXPECT_EQ(ReadFileBytes(dir.ufile("four"), 0), Bytes{});
    EXPECT_EQ(ReadFileBytes(dir.ufile("four")).size(), 4u);
    EXPECT_TRUE(ReadFileBytes(dir.ufile("missing")).empty());
    EXPECT_TRUE(ReadFileBytes(u"").empty());
}

TEST(ReadFileBytes, LeavesTheLastAccessTimeAlone) {
    TempDir dir;
    const std::string probe = dir.file("probe"), target = dir.file("target");
    WriteFile(probe, "data");
    WriteFile(target, "data");
    // An access time older than the write time: relatime would update it on a read.
    const timespec old_times[2] = {{1000000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, probe.c_str(), old_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old_times, 0), 0);
    (void)ReadFile(probe);
    struct stat st {};
    ASSERT_EQ(stat(probe.c_str(), &st), 0);
    if (st.st_atim.tv_sec == 1000000000) GTEST_SKIP() << "this mount never updates access times";

    EXPECT_EQ(ReadFileBytes(FromOsPath(target)).size(), 4u);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // ReadFileBytes must leave the access time where it was set.
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// The reads of documents, style sheets, pictures, mail files and PDFs all go through
// ReadWholeFile: every byte as written, or false with errno and nothing half-read.
TEST(ReadWholeFile, ReadsEveryByteIntoBytesOrText) {
    TempDir dir;
    // Holds a NUL, a CR LF and a high byte, so a C-string cut or any text conversion would show.
    const std::string content("a\0b\r\n\xFF", 6);
    WriteFile(dir.file("f"), content);
    // The old content must be replaced, not appended to.
    Bytes bytes{'o', 'l', 'd'};
    ASSERT_TRUE(ReadWholeFile(dir.ufile("f"), bytes));
    EXPECT_EQ(bytes, Bytes(content.begin(), content.end()));
    std::string text = "old";
    ASSERT_TRUE(ReadWholeFile(dir.ufile("f"), text));
    EXPECT_EQ(text, content);

    WriteFile(dir.file("empty"), "");
    EXPECT_TRUE(ReadWholeFile(dir.ufile("empty"), text));
    EXPECT_TRUE(text.empty());

    // Larger than one read's room.
    const std::string big(200000, 'x');
    WriteFile(dir.file("big"), big);
    ASSERT_TRUE(ReadWholeFile(dir.ufile("big"), text));
    EXPECT_EQ(text, big);
}

TEST(ReadWholeFile, SizeLimitIsTheLargestFileRead) {
    TempDir dir;
    WriteFile(dir.file("four"), "abcd");
    std::string text;
    // The limit is inclusive: a 4-byte file passes a limit of 4 but fails a limit of 3 with EFBIG,
    // and the target is left empty.
    EXPECT_TRUE(ReadWholeFile(dir.ufile("four"), text, 4));
    EXPECT_EQ(text, "abcd");
    errno = 0;
    EXPECT_FALSE(ReadWholeFile(dir.ufile("four"), text, 3));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(text.empty());
    Bytes bytes;
    // A limit of 0 refuses any non-empty file.
    EXPECT_FALSE(ReadWholeFile(dir.ufile("four"), bytes, 0));
    EXPECT_TRUE(bytes.empty());
}

TEST(ReadWholeFile, FailsWithTheReasonOnWhatIsNoRegularFile) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    struct Case {
        String name;
        int error;
    };
    const Case cases[] = {
        {dir.ufile("missing"), ENOENT},
        {dir.ufile("folder"), EISDIR},
        // A pipe without a writer would block the open, a device might never end.
        {dir.ufile("pipe"), EINVAL},
        {u"/dev/zero", EINVAL},
        {u"", ENOENT},
    };
    for (const Case& c : cases) {
        std::string text = "old";
        errno = 0;
        EXPECT_FALSE(ReadWholeFile(c.name, text)) << Utf16ToUtf8(c.name);
        EXPECT_EQ(errno, c.error) << Utf16ToUtf8(c.name);
        // Every failure clears the target, so "old" never survives.
        EXPECT_TRUE(text.empty()) << Utf16ToUtf8(c.name);
    }
}

TEST(OpenNoAtime, MissingFileRaisesWithTheExpandedName) {
    TempDir dir;
    try {
        OpenNoAtime(dir.ufile("missing"));
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        // The message quotes the name as given and appends the system's error text.
        EXPECT_EQ(e.message(),
                  u"Cannot open file \"" + dir.ufile("missing") + u"\". No such file or directory");
    }
}

TEST(WriteFileBytes, WritesTruncatesAndRaises) {
    TempDir dir;
    WriteFile(dir.file("f"), "old content that is long");
    WriteFileBytes(Bytes{'n', 'e', 'w'}, dir.ufile("f"));
    EXPECT_EQ(ReadFile(dir.file("f")), "new");
    // An empty write truncates the file to nothing.
    WriteFileBytes(Bytes{}, dir.ufile("f"));
    EXPECT_EQ(ReadFile(dir.file("f")), "");
    // A path under a plain file cannot be created and raises EFCreateError.
    EXPECT_THROW(WriteFileBytes(Bytes{'x'}, dir.ufile("f/under-a-file")), EFCreateError);
}

class WriteTextFileTest : public ::testing::Test {
  protected:
    // Runs after each test, so a code page set here is not left in place for later tests.
    void TearDown() override { SetAnsiCodePage(""); }
    TempDir dir;
};

TEST_F(WriteTextFileTest, WritesExactlyTheCharactersInTheCodePage) {
    // The accented letter and the euro sign are encoded differently by the two code pages, while
    // CR LF must pass through unchanged.
    const String text = u"caf\u00E9 \u20AC\r\nline";
    struct Case {
        const char* code_page;
        std::string bytes;
    } cases[] = {
        {"WINDOWS-1252", "caf\xE9 \x80\r\nline"},
        {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC\r\nline"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetAnsiCodePage(c.code_page));
        WriteTextFile(text, dir.ufile("t.txt"), false);
        EXPECT_EQ(ReadFile(dir.file("t.txt")), c.bytes) << c.code_page;
    }
    // A character the code page cannot hold is written as "?".
    SetAnsiCodePage("WINDOWS-1252");
    WriteTextFile(u"\u4E2D", dir.ufile("q.txt"), false);
    EXPECT_EQ(ReadFile(dir.file("q.txt")), "?");
}

TEST_F(WriteTextFileTest, Utf8GetsItsByteOrderMarkAndFoldersAreCreated) {
    WriteTextFile(u"\u00E9", dir.ufile("new/deeper/u.txt"), true);
    // With true, the UTF-8 byte-order mark comes before the text, and the missing folders new and
    // deeper are created first.
    EXPECT_EQ(ReadFile(dir.file("new/deeper/u.txt")), "\xEF\xBB\xBF\xC3\xA9");
}

TEST_F(WriteTextFileTest, CreationFailureNamesTheFile) {
    WriteFile(dir.file("plain"), "x");
    const String target = dir.ufile("plain/sub/t.txt");
    try {
        WriteTextFile(u"text", target, false);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        // The message is the system text followed by the target in brackets. The plain file in the
        // way stays untouched.
        EXPECT_EQ(e.message(), u"Not a directory [" + target + u"]");
    }
    EXPECT_EQ(ReadFile(dir.file("plain")), "x");
}

}  // namespace
}  // namespace tolvrek

namespace tolvrek {
namespace {

// A path holding NUL would name a shorter path if it reached the system cut at the
// NUL; every routine must treat it as a name that cannot exist instead.
TEST(PathsHoldingNul, NeverReachTheSystemCutShort) {
    TempDir dir;
    const String folder = dir.ufile("d");
    ASSERT_TRUE(ForceDirectories(folder));
    WriteFile(dir.file("d/a"), "kept");
    const String nul(1, u'\0');

    // The cut-off names exist, so a routine that looked at them would loop or act there.
    for (const String& pattern : {u"/tmp" + nul + u"?", u"." + nul + u"?", folder + nul + u"??"}) {
        // The result must keep the NUL instead of becoming a unique name built from the existing
        // short prefix.
        const String unique = MakeUniqueName(pattern);
        EXPECT_NE(unique.find(u'\0'), String::npos);
    }
    EXPECT_FALSE(PathExists(folder + nul + u"x"));
    EXPECT_FALSE(FileExists(folder + u"/a" + nul));
    EXPECT_TRUE(ReadFileBytes(folder + u"/a" + nul + u"b", -1).empty());

    EXPECT_FALSE(DeleteFolder(folder + nul + u"/sub", true, true));
    EXPECT_THROW(WriteFileBytes(Bytes{'x'}, folder + u"/a" + nul + u".new"), EFCreateError);
    EXPECT_THROW(WriteTextFile(u"x", folder + u"/b" + nul, false), EInOutError);
    EXPECT_THROW(OpenNoAtime(folder + u"/a" + nul), EFOpenError);
    // ForceDirectories must fail without creating the folder e named before the NUL.
    EXPECT_FALSE(ForceDirectories(folder + u"/e" + nul + u"/f"));

    // Nothing was written, truncated or removed under the short names.
    EXPECT_EQ(ReadFile(dir.file("d/a")), "kept");
    EXPECT_FALSE(PathExists(folder + u"/b"));
    EXPECT_FALSE(PathExists(folder + u"/e"));
}

}  // namespace
}  // namespace tolvrek
