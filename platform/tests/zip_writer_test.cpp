/*
 * Writes archives with TZipWriter and checks them with libzip, and with unzip when it is
 * installed, as independent readers. It covers stored and deflated entries, a UTF-8 name, the
 * fixed offset of the first stored entry and the bare end record of an empty archive. It also
 * covers the missing directory when Close is never called, a second Close, Add after Close, a
 * creation error and the replacement of an existing file.
 */
#include "platform/sys/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::TempDir;

// What libzip, an independent reader, finds in an archive.
struct ReadEntry {
    std::string name;
    // This is the compression method as libzip reports it, such as ZIP_CM_STORE or ZIP_CM_DEFLATE.
    std::uint16_t method;
    std::string data;
};

std::vector<ReadEntry> ReadWithLibzip(const std::string& path) {
    int error = 0;
    // zip_discard closes the archive without writing, so reading never changes the file.
    // ZIP_CHECKCONS makes libzip check the archive's consistency while opening it.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
    if (!archive) throw std::runtime_error("libzip cannot open: error " + std::to_string(error));
    std::vector<ReadEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // With ZIP_FL_ENC_STRICT, libzip takes a name as UTF-8 only when the entry is marked so,
        // so the UTF-8 name checked below also tests that marking.
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_STRICT, &st) != 0)
            throw std::runtime_error("stat failed");
        std::string data(st.size, '\0');
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive.get(), i, 0), &zip_fclose);
        if (!file) throw std::runtime_error("open entry failed");
        // A short count means the entry holds less data than its recorded size.
        if (zip_fread(file.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("short read");
        entries.push_back({st.name, st.comp_method, data});
    }
    return entries;
}

TEST(ZipWriter, StoredAndDeflatedEntriesReadBackWithLibzipAndUnzip) {
    TempDir dir;
    const std::string big(20000, 'x');
    {
        TZipWriter zip(dir.ufile("a.zip"));
        // The mimetype entry is stored uncompressed and added first, because OpenDocument readers
        // expect it there.
        zip.Add("application/vnd.oasis.opendocument.text", u"mimetype", TZipCompression::Stored);
        zip.Add(big, u"folder/\u00FCber.xml", TZipCompression::Deflate);
        zip.Add("", u"empty.txt", TZipCompression::Deflate);
        zip.Close();
        EXPECT_TRUE(zip.closed());
    }
    const auto entries = ReadWithLibzip(dir.file("a.zip"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].data, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(entries[1].name,
              "folder/\xC3\xBC"
              "ber.xml");  // strict UTF-8 name read back
    EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[1].data, big);
    EXPECT_EQ(entries[2].name, "empty.txt");
    EXPECT_EQ(entries[2].data, "");

    // The first entry's name and stored bytes sit where OpenDocument readers look.
    const std::string bytes = testing::ReadFile(dir.file("a.zip"));
    // A local file header is 30 bytes, so the first name starts at offset 30. With no extra field,
    // the 39 data bytes follow at 30 + 8 = 38.
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    EXPECT_EQ(bytes.substr(38, 39), "application/vnd.oasis.opendocument.text");
    EXPECT_LT(bytes.size(), 2000u);  // the 20,000 bytes were deflated

    // `command -v` exits 0 only when unzip is found, so the check is skipped where it is missing.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        // -t tests each entry's data and CRC; -qq silences the output, so only the exit status
        // counts.
        const std::string command = "unzip -tqq '" + dir.file("a.zip") + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord) {
    TempDir dir;
    TZipWriter zip(dir.ufile("e.zip"));
    zip.Close();
    // The end record is the 4-byte signature followed by 18 bytes of entry counts, sizes, offset
    // and comment length, all zero: 22 bytes in all.
    EXPECT_EQ(testing::ReadFile(dir.file("e.zip")),
              std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(ReadWithLibzip(dir.file("e.zip")).empty());
}

TEST(ZipWriter, ArchiveLeftUnclosedHasNoDirectory) {
    TempDir dir;
    {
        TZipWriter zip(dir.ufile("u.zip"));
        zip.Add("data", u"a.txt", TZipCompression::Deflate);
    }
    // Without Close the file has entry data but no central directory, so libzip cannot open it and
    // ReadWithLibzip throws.
    EXPECT_THROW(ReadWithLibzip(dir.file("u.zip")), std::runtime_error);
}

TEST(ZipWriter, ClosingTwiceIsHarmlessAndAddingAfterCloseIsRefused) {
    TempDir dir;
    TZipWriter zip(dir.ufile("c.zip"));
    zip.Add("one", u"1.txt", TZipCompression::Stored);
    zip.Close();
    const std::string first = testing::ReadFile(dir.file("c.zip"));
    zip.Close();
    // The second Close leaves the file byte for byte as the first Close wrote it.
    EXPECT_EQ(testing::ReadFile(dir.file("c.zip")), first);
    EXPECT_THROW(zip.Add("two", u"2.txt", TZipCompression::Stored), EInvalidOperation);
}

TEST(ZipWriter, UncreatableFileRaisesCreateError) {
    TempDir dir;
    testing::WriteFile(dir.file("plain"), "not a folder");
    // A path that goes through a plain file cannot be created, and the constructor raises
    // EFCreateError.
    EXPECT_THROW(TZipWriter(dir.ufile("plain/x.zip")), EFCreateError);
}

TEST(ZipWriter, ReplacesAnExistingFile) {
    TempDir dir;
    // The old content is 5000 bytes, far longer than the archive that replaces it.
    testing::WriteFile(dir.file("r.zip"), std::string(5000, 'z'));
    TZipWriter zip(dir.ufile("r.zip"));
    zip.Add("x", u"x", TZipCompression::Stored);
    zip.Close();
    ASSERT_EQ(ReadWithLibzip(dir.file("r.zip")).size(), 1u);
}

}  // namespace
}  // namespace tolvrek
