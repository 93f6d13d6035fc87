/*
 * Tests the part-file workflow and the zip completeness check. CreatePartFile opens a new file
 * beside the final name and reports the name it chose. The caller writes and closes that file, and
 * CommitPartFile then moves it onto the final name. DropPartFile removes leftovers, but only files
 * whose names end in .part. IsCompleteZip accepts a file only if an end-of-central-directory
 * record, with its declared comment, ends exactly at the end of the file.
 */
#include "util/part_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The 22-byte end-of-central-directory record of an empty archive with a comment.
std::string EndRecord(const std::string& comment, std::size_t declared_length) {
    // The layout is the signature, then 16 zero bytes for the disk, count, size and offset fields,
    // then a 2-byte comment length, for 22 bytes. The declared length may differ from the comment
    // so that broken archives can be built.
    std::string r("PK\x05\x06", 4);
    r.append(16, '\0');
    // The comment length is written low byte first: a length of 12 gives the bytes 0x0C, 0x00.
    // Only values up to 65535 fit.
    r.push_back(static_cast<char>(declared_length & 0xFF));
    r.push_back(static_cast<char>(declared_length >> 8));
    return r + comment;
}

TEST(PartFileName, AppendsSuffixUnlessEmpty) {
    EXPECT_EQ(PartFileName(u"C:\\out\\a.zip"), u"C:\\out\\a.zip.part");
    // An empty final name gives no part name at all, rather than a bare ".part".
    EXPECT_EQ(PartFileName(u""), u"");
}

// Writes text through a freshly created part file and commits it.
bool WriteThroughPart(const String& final_name, const std::string& text, String& part) {
    const int fd = CreatePartFile(final_name, part);
    // A short write counts as a failure, just like a failed one.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // The commit runs only after the whole text was written.
    return written && CommitPartFile(part, final_name);
}

TEST(CreatePartFile, WhatLiesAtThePartNameIsNeverWrittenThrough) {
    TempDir dir;
    TempDir outside;
    WriteFile(outside.file("precious"), "keep me");
    struct Case {
        const char* what;
        int (*plant)(const char* target, const char* at);
    };
    // symlink and link share one signature, so either can plant a name at the part path that leads
    // to the outside file.
    const Case cases[] = {{"symbolic link", symlink}, {"hard link", link}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(outside.file("precious").c_str(), dir.file("out.zip.part").c_str()), 0);
        String part;
        ASSERT_TRUE(WriteThroughPart(dir.ufile("out.zip"), "result", part));
        // The part name stays the plain .part name: whatever was planted there is replaced, not
        // followed.
        EXPECT_EQ(part, dir.ufile("out.zip.part"));
        EXPECT_EQ(ReadFile(outside.file("precious")), "keep me");
        EXPECT_EQ(ReadFile(dir.file("out.zip")), "result");
        struct stat st {};
        ASSERT_EQ(lstat(dir.file("out.zip").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A link count of 1 shows the result is a fresh file, not a second name for the outside
        // file.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_FALSE(PathExists(dir.ufile("out.zip.part")));
    }
    // A stale part file of an earlier run is replaced too.
    WriteFile(dir.file("out.zip.part"), "stale half");
    String part;
    ASSERT_TRUE(WriteThroughPart(dir.ufile("out.zip"), "fresh", part));
    EXPECT_EQ(ReadFile(dir.file("out.zip")), "fresh");
}

TEST(CreatePartFile, LongestLegalNameGetsAShortUniquePartName) {
    TempDir dir;
    const std::string name(251, 'n');
    // Adding ".part" to this 255-byte name would pass the usual per-name limit, so a shorter part
    // name is expected.
    const std::string final_name = dir.file(name + ".zip");  // 255 bytes: the most allowed
    String first, second;
    ASSERT_TRUE(WriteThroughPart(FromOsPath(final_name), "one", first));
    EXPECT_EQ(ReadFile(final_name), "one");
    // The first part was already committed, yet a second one must still get a name of its own.
    const int fd = CreatePartFile(FromOsPath(final_name), second);
    close(fd);
    EXPECT_NE(second, first) << "each part file gets a name of its own";
    const String short_name = FileNameOf(second);
    EXPECT_LT(short_name.size(), 255u);
    EXPECT_EQ(OsPath(second), dir.path() + "/" + OsPath(short_name)) << "in the same folder";
    EXPECT_EQ(short_name.substr(short_name.size() - 5), u".part");
    EXPECT_TRUE(PathExists(second));
    // DropPartFile accepts the short name because it still ends in ".part".
    DropPartFile(second);
    EXPECT_FALSE(PathExists(second));
}

TEST(CommitPartFile, MovesOntoFinalNameReplacingOldFile) {
    TempDir dir;
    WriteFile(dir.file("a.zip.part"), "new");
    WriteFile(dir.file("a.zip"), "old contents");
    // The move replaces an existing final file.
    EXPECT_TRUE(CommitPartFile(dir.ufile("a.zip.part"), dir.ufile("a.zip")));
    EXPECT_EQ(ReadFile(dir.file("a.zip")), "new");
    EXPECT_FALSE(PathExists(dir.ufile("a.zip.part")));
}

TEST(CommitPartFile, WrittenInPlaceTouchesNothing) {
    TempDir dir;
    WriteFile(dir.file("Report.PDF"), "x");
    // Same name in another letter case: the file was written in place.
    EXPECT_TRUE(CommitPartFile(dir.ufile("report.pdf"), dir.ufile("Report.PDF")));
    // An empty part name also means the file was written in place. It succeeds even if the final
    // file is missing, but not when the final name is empty too.
    EXPECT_TRUE(CommitPartFile(u"", dir.ufile("missing.pdf")));
    EXPECT_FALSE(CommitPartFile(u"", u""));
    EXPECT_EQ(ReadFile(dir.file("Report.PDF")), "x");
}

TEST(CommitPartFile, MissingPartFails) {
    TempDir dir;
    EXPECT_FALSE(CommitPartFile(dir.ufile("a.zip.part"), dir.ufile("a.zip")));
    EXPECT_FALSE(PathExists(dir.ufile("a.zip")));
}

TEST(CommitPartFile, FailedMoveLeavesNoPartFile) {
    TempDir dir;
    WriteFile(dir.file("a.zip.part"), "data");
    // The final name is a folder that is not empty: the move cannot replace it.
    mkdir(dir.file("a.zip").c_str(), 0755);
    WriteFile(dir.file("a.zip/inside"), "keep");
    EXPECT_FALSE(CommitPartFile(dir.ufile("a.zip.part"), dir.ufile("a.zip")));
    // Even when the move fails, the part file is removed.
    EXPECT_FALSE(PathExists(dir.ufile("a.zip.part")));
    EXPECT_EQ(ReadFile(dir.file("a.zip/inside")), "keep");
}

TEST(DropPartFile, DeletesOnlyPartFiles) {
    TempDir dir;
    // ".part" is only the bare suffix, and "apart" ends in "part" without a dot.
    for (const char* name : {"a.PART", "b.zip.part", "report.pdf", ".part", "apart"})
        WriteFile(dir.file(name), "x");
    mkdir(dir.file("folder.part").c_str(), 0755);
    for (const char* name :
         {"a.PART", "b.zip.part", "report.pdf", ".part", "apart", "folder.part", "missing.part"})
        DropPartFile(dir.ufile(name));
    // The suffix is matched in any letter case.
    EXPECT_FALSE(PathExists(dir.ufile("a.PART")));
    EXPECT_FALSE(PathExists(dir.ufile("b.zip.part")));
    EXPECT_TRUE(FileExists(dir.ufile("report.pdf")));
    EXPECT_TRUE(FileExists(dir.ufile("apart")));
    EXPECT_TRUE(DirectoryExists(dir.ufile("folder.part")));
    // The bare suffix relative to the current folder is never a part file.
    DropPartFile(u".part");
}

TEST(IsCompleteZip, EndRecordMustReachEndOfFile) {
    TempDir dir;
    const std::string entries(300, 'e');
    const std::string comment = "made by hand";
    // This is a 30-byte run: a signature followed by 26 zeros. Read as a record, its comment
    // length is 0.
    const std::string fake_record = std::string("PK\x05\x06") + std::string(26, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool complete;
    } cases[] = {
        {"plain.zip", entries + EndRecord("", 0), true},
        {"comment.zip", entries + EndRecord(comment, comment.size()), true},
        {"trailing.zip", entries + EndRecord("", 0) + "junk", false},
        {"short_comment.zip", entries + EndRecord(comment, comment.size() - 1), false},
        {"long_comment.zip", entries + EndRecord(comment, comment.size() + 1), false},
        {"record_only.zip", EndRecord("", 0), true},
        {"tiny.zip", EndRecord("", 0).substr(0, 21), false},
        {"no_record.zip", entries, false},
        {"empty.zip", "", false},
        // A comment that looks like a record of its own does not hide the real one.
        {"sig_in_comment.zip", entries + EndRecord(fake_record, fake_record.size()), true},
    };
    // Tracing sig_in_comment.zip: a record found at the fake signature declares 0 comment bytes
    // but is followed by 8 more, so it does not reach the end. The real record, whose 30-byte
    // comment ends at the file end, must still be found.
    for (const auto& c : cases) {
        WriteFile(dir.file(c.name), c.bytes);
        EXPECT_EQ(IsCompleteZip(dir.ufile(c.name)), c.complete) << c.name;
    }
    EXPECT_FALSE(IsCompleteZip(dir.ufile("missing.zip")));
    // A folder and an empty name are both reported as incomplete, not as errors.
    EXPECT_FALSE(IsCompleteZip(dir.upath()));
    EXPECT_FALSE(IsCompleteZip(u""));
}

TEST(IsCompleteZip, LongestCommentIsFound) {
    TempDir dir;
    // 65535 is the largest comment the 2-byte length allows, so the search must reach 22 + 65535
    // bytes back from the end.
    const std::string comment(65535, 'c');
    WriteFile(dir.file("big.zip"), std::string(1000, 'e') + EndRecord(comment, comment.size()));
    EXPECT_TRUE(IsCompleteZip(dir.ufile("big.zip")));
    // Here one byte more follows than the declared 65535, so the record falls short of the end.
    WriteFile(dir.file("over.zip"), std::string(1000, 'e') + EndRecord(comment + "x", 65535));
    EXPECT_FALSE(IsCompleteZip(dir.ufile("over.zip")));
}

}  // namespace
}  // namespace tolvrek
