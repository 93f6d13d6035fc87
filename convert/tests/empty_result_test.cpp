/*
 * Checks the empty-result module from two sides. MakeEmptyResult, in this program, only records
 * the target and the notice in slots private to the calling thread and writes nothing.
 * WriteEmptyResult is the dispatch that picks a writer from the target's extension. The dispatch
 * tests write into throwaway folders and compare file names, leading bytes or zip entries. PDF and
 * picture targets go through a replaceable pair of PDF services: the PdfBranches fixture installs
 * a recording double and restores the previous pair afterwards, while the last test runs the PDF
 * module's own services and checks their output with outside tools.
 */
#include "convert/empty_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/tests/zip_reader.h"
#include "platform/imaging/image_codecs.h"
#include "platform/imaging/image_formats.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ReadZip;
using testing::TempDir;
using testing::WriteFile;
using testing::ZipNames;

// Two lines joined by CRLF, so line handling and the byte-exact text copies below can all be
// checked against one notice.
const String kNotice = u"Conversion refused\r\nsecond line";

// Every entry below a folder with its content, for "nothing changed" checks.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keyed by full path, so a file that is created, removed or rewritten anywhere below the
    // folder changes the map; folders count only by being present.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
    return files;
}

// Sorted, because directory_iterator gives no order and the tests compare against fixed lists.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every extension the WriteEmptyResult tests below give a route for, pictures, PDF and drawing
// types included, so the first test covers them all with writing off.
const std::vector<std::string> kEveryListedExtension = {
    "pdf",   "txt",   "csv",  "vcf",  "md",   "tsv", "tab", "xlsx", "xls", "xml",  "svg",
    "xhtml", "xhtm",  "htm",  "html", "docx", "doc", "rtf", "odt",  "ods", "json", "sql",
    "tex",   "latex", "mht",  "jpg",  "png",  "bmp", "tif", "tiff", "gif", "webp", "ico",
    "jpeg",  "jpe",   "jfif", "jp2",  "j2k",  "tga", "pxm", "mp3",  "dxf", "dwg",  "hpgl",
    "plt",   "cgm",   "eps",  "ps",   "emf",  "wmf", "stl"};

TEST(MakeEmptyResult, WritingIsOffInThisProgramAndOnlyTheThreadSlotsChange) {
    // A compile-time check: with EmptyResultWriting on, the snapshot comparison below could not
    // hold, so the test stops the build rather than failing on files.
    static_assert(!EmptyResultWriting);
    TempDir dir;
    fs::create_directory(dir.file("sub"));
    WriteFile(dir.file("sub/existing.docx"), "old docx");
    WriteFile(dir.file("Drawing.dwg"), "old drawing");
    // Taken after the existing files are made, so a call that touched them, or that created
    // siblings such as the .txt and .zip of a drawing target, would show in the comparison.
    const auto before = Snapshot(dir.path());
    for (const std::string& ext : kEveryListedExtension) {
        const String target = dir.ufile("out." + ext);
        MakeEmptyResult(target, kNotice);
        // Each call overwrites both slots, so after a call they hold that call's target and
        // notice.
        EXPECT_EQ(EmptyResultTarget(), target);
        EXPECT_EQ(EmptyResultText(), kNotice);
    }
    // An existing target, a drawing target and a name without an extension, which the dispatch
    // would replace, split into two files or skip; here none of them may change the folder.
    MakeEmptyResult(dir.ufile("sub/existing.docx"), u"");
    MakeEmptyResult(dir.ufile("Drawing.dwg"), u"x");
    MakeEmptyResult(dir.ufile("noextension"), u"x");
    EXPECT_EQ(Snapshot(dir.path()), before);

    // An empty notice is stored as the default text, so the text slot is not empty after this
    // call.
    MakeEmptyResult(dir.ufile("sub/existing.docx"), u"");
    EXPECT_EQ(EmptyResultText(), u"This is empty file");
    EXPECT_EQ(EmptyResultTarget(), dir.ufile("sub/existing.docx"));

    // The slots belong to the calling thread.
    String other_text = u"unset";
    String other_target = u"unset";
    // A new thread starts with an empty text slot, and its own call leaves the main thread's slots
    // alone, which is checked after join.
    std::thread([&] {
        other_text = EmptyResultText();
        MakeEmptyResult(u"/elsewhere/t.pdf", u"other");
        other_target = EmptyResultTarget();
    }).join();
    EXPECT_EQ(other_text, u"");
    EXPECT_EQ(other_target, u"/elsewhere/t.pdf");
    EXPECT_EQ(EmptyResultText(), u"This is empty file");
}

// The dispatch as it runs when writing is on.
TEST(WriteEmptyResult, PicksTheWriterByExtension) {
    // Some targets are mixed-case, which shows that the extension is matched without regard to
    // case.
    struct Case {
        std::string file;
        std::string starts_with;  // of the file's bytes; "zip:" + first entry for packages
    };
    const std::string notice_bytes = "Conversion refused\r\nsecond line";
    // The UTF-8 byte order mark: the XML and SVG writers put it first, the XHTML writer does not.
    const std::string bom = "\xEF\xBB\xBF";
    // With XlsEmptyWriterHook unset, .xls gets the plain notice bytes like the text types, and
    // .doc gets the RTF writer.
    const std::vector<Case> cases = {
        {"a.txt", notice_bytes},
        {"a.CSV", notice_bytes},
        {"a.vcf", notice_bytes},
        {"a.md", notice_bytes},
        {"a.tsv", notice_bytes},
        {"a.Tab", notice_bytes},
        {"a.xls", notice_bytes},
        {"a.xlsx", "zip:xl/workbook.xml"},
        {"a.xml", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Info>"},
        {"a.svg", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<svg "},
        {"a.xhtml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE html PUBLIC"},
        {"a.XHTM", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE html PUBLIC"},
        {"a.htm", "<html><head><meta charset=\"utf-8\">"},
        {"a.html", "<html><head><meta charset=\"utf-8\">"},
        {"a.docx", "zip:word/document.xml"},
        {"a.doc", "{\\rtf1\\ansi"},
        {"a.rtf", "{\\rtf1\\ansi"},
        {"a.odt", "zip:mimetype"},
        {"a.ods", "zip:mimetype"},
        {"a.json", "{\n  \"Info\": \"Conversion refused\\r\\nsecond line\"\n}\n"},
        {"a.sql", "-- Conversion refused\r\n-- second line\r\n"},
        {"a.tex", "\\documentclass[a4paper]{article}"},
        {"a.LaTeX", "\\documentclass[a4paper]{article}"},
        {"a.mht", "MIME-Version: 1.0\r\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteEmptyResult(dir.ufile(c.file), kNotice);
        ASSERT_TRUE(FileExists(dir.ufile(c.file)));
        // Packages are checked by entry name only, because their bytes are compressed; the ODF
        // ones must also list mimetype first.
        if (c.starts_with.rfind("zip:", 0) == 0) {
            const auto names = ZipNames(ReadZip(dir.file(c.file)));
            EXPECT_NE(std::find(names.begin(), names.end(), c.starts_with.substr(4)), names.end());
            if (c.file == "a.odt" || c.file == "a.ods") EXPECT_EQ(names.front(), "mimetype");
        } else {
            // rfind from position 0 can only match at the start, so this asserts a prefix.
            EXPECT_EQ(ReadFile(dir.file(c.file)).rfind(c.starts_with, 0), 0u);
        }
    }
    EXPECT_EQ(ZipNames(ReadZip(dir.file("a.odt")))[0], "mimetype");
    // The mimetype entry holds exactly the ODF media type, which is what tells the text package
    // from the spreadsheet package.
    EXPECT_EQ(ReadZip(dir.file("a.odt"))[0].data, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(ReadZip(dir.file("a.ods"))[0].data, "application/vnd.oasis.opendocument.spreadsheet");
}

TEST(WriteEmptyResult, UnlistedOrMissingExtensionWritesNothing) {
    TempDir dir;
    // A dot with nothing after it, a double extension whose last part is unlisted, and .zip all
    // fall outside the table, and none of them leaves a file.
    for (const char* name : {"a.unknown", "noextension", "a.", "a.pdf.bak", "a.zip"})
        WriteEmptyResult(dir.ufile(name), kNotice);
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(WriteEmptyResult, EmptyNoticeGetsTheDefaultText) {
    TempDir dir;
    WriteEmptyResult(dir.ufile("a.txt"), u"");
    // The file holds only the default text, with no line break added.
    EXPECT_EQ(ReadFile(dir.file("a.txt")), "This is empty file");
}

TEST(WriteEmptyResult, XlsGoesToTheHostsWriterWhenOneIsSet) {
    // A captureless lambda can reach only static data, so the calls go into a static vector that
    // is cleared first.
    static std::vector<std::pair<String, String>> calls;
    calls.clear();
    XlsEmptyWriterHook = [](StringView target, StringView notice) {
        calls.emplace_back(target, notice);
    };
    TempDir dir;
    WriteEmptyResult(dir.ufile("Book.XLS"), u"");
    // Reset before the assertions, so a failing ASSERT cannot leave the hook set for later tests.
    XlsEmptyWriterHook = nullptr;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, dir.ufile("Book.XLS"));
    // The hook receives the default text in place of the empty notice, and the dispatch writes
    // nothing itself.
    EXPECT_EQ(calls[0].second, u"This is empty file");
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(WriteEmptyResult, DrawingTargetsBecomeTextAndZip) {
    TempDir dir;
    WriteFile(dir.file("Drawing.dwg"), "old drawing");
    WriteFile(dir.file("Drawing.zip"), "old archive");
    // The drawing target is not written. The folder ends with Drawing.txt holding the plain notice
    // and Drawing.zip with that text as its one deflated entry; the old drawing is gone and the
    // old archive is replaced.
    WriteEmptyResult(dir.ufile("Drawing.dwg"), kNotice);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"Drawing.txt", "Drawing.zip"}));
    EXPECT_EQ(ReadFile(dir.file("Drawing.txt")), "Conversion refused\r\nsecond line");
    const auto entries = ReadZip(dir.file("Drawing.zip"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Drawing.txt");
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[0].data, "Conversion refused\r\nsecond line");

    // Each of these extensions takes the same text-and-zip route, and each gets its own folder so
    // that the name list stays exact.
    for (const char* ext : {"mp3", "dxf", "hpgl", "plt", "cgm", "eps", "ps", "emf", "wmf", "stl"}) {
        SCOPED_TRACE(ext);
        TempDir other;
        const std::string target = other.file(std::string("x.") + ext);
        WriteFile(target, "old");
        WriteEmptyResult(FromOsPath(target), u"n");
        EXPECT_EQ(FolderNames(other.path()), (std::vector<std::string>{"x.txt", "x.zip"}));
    }
}

TEST(WriteEmptyResult, FileErrorsReachTheCaller) {
    TempDir dir;
    WriteFile(dir.file("plain"), "x");
    // plain is a regular file, so no file can be created below it; the XML, SVG and drawing routes
    // let that error out as an Exception.
    EXPECT_THROW(WriteEmptyResult(dir.ufile("plain/a.xml"), u"n"), Exception);
    EXPECT_THROW(WriteEmptyResult(dir.ufile("plain/a.svg"), u"n"), Exception);
    EXPECT_THROW(WriteEmptyResult(dir.ufile("plain/a.dwg"), u"n"), Exception);
    // The writers that report a result do not raise.
    EXPECT_NO_THROW(WriteEmptyResult(dir.ufile("plain/a.html"), u"n"));
}

// TEST DOUBLE of the PDF services: records the calls the dispatch makes and writes a
// placeholder file where a PDF or an image would be, so that the dispatch's handling
// of the temporary notice PDF can be observed. It renders nothing.
struct PdfServicesDouble {
    // Arguments of one MakeEmptyPDF call, kept so the fixture's tests can inspect them.
    struct MakeCall {
        String file_name, text, font_name;
        bool append;
    };
    struct ConvertCall {
        String source, dest;
        bool delete_source;
        int max_pages, dpi;
    };
    // Static inline, so the plain functions handed to SetEmptyResultPdfServices can record without
    // an object.
    static inline std::vector<MakeCall> make_calls;
    static inline std::vector<ConvertCall> convert_calls;
    // When set, MakeEmptyPDF throws after its placeholder is already on disk, leaving a file for
    // the dispatch to clean up.
    static inline bool make_fails = false;

    static void MakeEmptyPDF(StringView file_name, StringView text, bool append,
                             StringView font_name) {
        make_calls.push_back({String(file_name), String(text), String(font_name), append});
        WriteFile(OsPath(file_name), "placeholder written by the test double");
        if (make_fails) throw EInOutError(28);
    }
    static bool Convert_PDF_to_Image(StringView source, StringView dest, bool delete_source,
                                     int max_pages, int dpi) {
        convert_calls.push_back({String(source), String(dest), delete_source, max_pages, dpi});
        WriteFile(OsPath(dest), "placeholder image written by the test double");
        // The source is removed only when the caller asks, so a leftover temporary PDF in the
        // folder would show that the dispatch did not ask.
        if (delete_source) fs::remove(OsPath(source));
        return true;
    }
};

class PdfBranches : public ::testing::Test {
  protected:
    void SetUp() override {
        PdfServicesDouble::make_calls.clear();
        PdfServicesDouble::convert_calls.clear();
        PdfServicesDouble::make_fails = false;
        // Keeps the pair that was in force, so TearDown can put it back and tests outside this
        // fixture are not affected.
        previous_ = SetEmptyResultPdfServices(
            {&PdfServicesDouble::MakeEmptyPDF, &PdfServicesDouble::Convert_PDF_to_Image});
    }
    void TearDown() override { SetEmptyResultPdfServices(previous_); }

    TEmptyResultPdfServices previous_;
};

TEST_F(PdfBranches, PdfTargetGetsTheNoticePdf) {
    TempDir dir;
    WriteEmptyResult(dir.ufile("Report.PDF"), u"");
    ASSERT_EQ(PdfServicesDouble::make_calls.size(), 1u);
    const auto& call = PdfServicesDouble::make_calls[0];
    EXPECT_EQ(call.file_name, dir.ufile("Report.PDF"));
    EXPECT_EQ(call.text, u"This is empty file");
    // The notice PDF is written straight to the target, not appended, with an empty font name, and
    // no conversion follows.
    EXPECT_FALSE(call.append);
    EXPECT_EQ(call.font_name, u"");
    EXPECT_TRUE(PdfServicesDouble::convert_calls.empty());
}

TEST_F(PdfBranches, PictureIsRenderedFromATemporaryPdfThatIsRemoved) {
    TempDir dir;
    WriteEmptyResult(dir.ufile("Photo.png"), kNotice);
    ASSERT_EQ(PdfServicesDouble::make_calls.size(), 1u);
    // The temporary PDF name is the full target name with _.pdf appended, so Photo.png gives
    // Photo.png_.pdf in the same folder.
    EXPECT_EQ(PdfServicesDouble::make_calls[0].file_name, dir.ufile("Photo.png_.pdf"));
    EXPECT_EQ(PdfServicesDouble::make_calls[0].text, kNotice);
    ASSERT_EQ(PdfServicesDouble::convert_calls.size(), 1u);
    const auto& convert = PdfServicesDouble::convert_calls[0];
    EXPECT_EQ(convert.source, dir.ufile("Photo.png_.pdf"));
    EXPECT_EQ(convert.dest, dir.ufile("Photo.png"));
    EXPECT_TRUE(convert.delete_source);
    // The dispatch passes max_pages -1 and 96 dpi, and because it asks for the source to be
    // deleted, only the picture remains.
    EXPECT_EQ(convert.max_pages, -1);
    EXPECT_EQ(convert.dpi, 96);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"Photo.png"}));
}

TEST_F(PdfBranches, EveryPictureExtensionTakesThePictureRoute) {
    TempDir dir;
    const std::vector<std::string> pictures = {"jpg",  "png",  "bmp", "tif",  "tiff",
                                               "gif",  "webp", "ico", "JPEG", "jpe",
                                               "jfif", "jp2",  "j2k", "tga",  "pxm"};
    for (const std::string& ext : pictures)
        WriteEmptyResult(dir.ufile("p." + ext), u"n");
    // One conversion per extension, in call order, so index i pairs each extension with its own
    // temporary PDF; JPEG shows that the upper-case form also qualifies.
    ASSERT_EQ(PdfServicesDouble::convert_calls.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(PdfServicesDouble::convert_calls[i].source,
                  dir.ufile("p." + pictures[i] + "_.pdf"));
}

TEST_F(PdfBranches, AFailedNoticePdfLeavesNoTemporaryFile) {
    TempDir dir;
    PdfServicesDouble::make_fails = true;
    // The error from the notice PDF reaches the caller, no conversion is tried, and the
    // placeholder the double wrote is removed, which leaves the folder empty.
    EXPECT_THROW(WriteEmptyResult(dir.ufile("Photo.png"), u"n"), EInOutError);
    EXPECT_TRUE(PdfServicesDouble::convert_calls.empty());
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

// The PDF module's own services: a real notice PDF, and a picture rendered from it
// at 96 dpi whose temporary PDF is gone afterwards.
TEST(PdfBranchesWithThePdfModule, WriteTheNoticePdfAndRenderThePicture) {
    TempDir dir;
    // An empty services value puts the PDF module's own pair in place of any double.
    SetEmptyResultPdfServices({});
    WriteEmptyResult(dir.ufile("notice.pdf"), u"The mail held no printable part");
    WriteEmptyResult(dir.ufile("notice.png"), u"No picture");
    // With - as its output, pdftotext prints the extracted text to standard output, where the
    // notice must appear.
    EXPECT_NE(testing::CommandOutput("pdftotext " + dir.file("notice.pdf") + " -")
                  .find("The mail held no printable part"),
              std::string::npos);
    EXPECT_EQ(DetectImageFileFormat(dir.ufile("notice.png")), ImageFileFormat::Png);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"notice.pdf", "notice.png"}));
    const Bitmap picture = LoadImageFile(dir.ufile("notice.png"));
    // The width follows from rendering at 96 dpi: 595 * 96 / 72 = 793 in integer arithmetic, with
    // one pixel of tolerance.
    EXPECT_NEAR(picture.width, 595 * 96 / 72, 1);
}

}  // namespace
}  // namespace tolvrek
