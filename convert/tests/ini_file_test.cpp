/*
 * Exercises the INI helpers: ReadIniText looks a key up in text held in memory, while
 * WriteIniString and ReadIniString work on a file, creating it when absent and writing it back
 * with CRLF line ends.
 */
#include "convert/ini_file.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(IniFile, ReadsSectionsAndKeysInAnyLetterCase) {
    const String text =
        u"; comment\r\n[Other]\r\nApp=/wrong\r\n\r\n[ magick ]\r\n  app =  \"/opt/x/magick\" "
        u"\r\nApp=/second\r\n";
    // The App under [Other] is skipped, the blanks around " magick ", "app" and the value are
    // dropped along with the quotes, and the first match wins over "/second".
    EXPECT_EQ(ReadIniText(text, u"Magick", u"App", u"def"), u"/opt/x/magick");
    EXPECT_EQ(ReadIniText(text, u"Magick", u"Missing", u"def"), u"def");
    EXPECT_EQ(ReadIniText(text, u"Nowhere", u"App", u"def"), u"def");
    // A key before any header, or under a header without its closing bracket, belongs to no
    // section, so both give the default.
    EXPECT_EQ(ReadIniText(u"App=/no/section", u"Magick", u"App", u""), u"");
    EXPECT_EQ(ReadIniText(u"[Magick\nApp=x", u"Magick", u"App", u"d"), u"d");
}

TEST(IniFile, WritesIntoTheRightSectionAndKeepsTheRest) {
    TempDir dir;
    const String file = dir.ufile("tool.ini");
    EXPECT_EQ(ReadIniString(file, u"Magick", u"App", u"none"), u"none");
    ASSERT_TRUE(WriteIniString(file, u"Magick", u"App", u"/a/magick"));
    EXPECT_EQ(ReadFile(dir.file("tool.ini")), "[Magick]\r\nApp=/a/magick\r\n");

    WriteFile(dir.file("tool.ini"), "[First]\nx=1\n\n[magick]\nOther=2\n\n[Last]\ny=3\n");
    ASSERT_TRUE(WriteIniString(file, u"Magick", u"App", u"/b/magick"));
    // The new key goes after the section's last entry and ahead of its blank line, and every LF
    // comes back as CRLF.
    EXPECT_EQ(
        ReadFile(dir.file("tool.ini")),
        "[First]\r\nx=1\r\n\r\n[magick]\r\nOther=2\r\nApp=/b/magick\r\n\r\n[Last]\r\ny=3\r\n");
    ASSERT_TRUE(WriteIniString(file, u"MAGICK", u"app", u"/c/magick"));
    // Reads return the first match, so getting "/c/magick" back shows that the existing App was
    // replaced, not joined by a second one.
    EXPECT_EQ(ReadIniString(file, u"Magick", u"App", u""), u"/c/magick");
    EXPECT_EQ(ReadIniString(file, u"Last", u"y", u""), u"3");

    // A folder that is a file: nothing written, no error.
    WriteFile(dir.file("plain"), "x");
    EXPECT_FALSE(WriteIniString(dir.ufile("plain/tool.ini"), u"Magick", u"App", u"x"));
}

}  // namespace
}  // namespace tolvrek
