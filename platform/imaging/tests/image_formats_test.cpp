/*
 * Tests the lookup from file extension to image format and the registry of extensions behind it.
 * Each test restores the default table before and after it runs, so an extension that one test
 * adds cannot change the result of another.
 */
#include "platform/imaging/image_formats.h"

#include <gtest/gtest.h>

namespace tolvrek {
namespace {

class ImageFormatsTest : public ::testing::Test {
  protected:
    // Restoring in both SetUp and TearDown means each test starts from the defaults, whatever ran
    // before it.
    void SetUp() override { RestoreDefaultImageFormats(); }
    void TearDown() override { RestoreDefaultImageFormats(); }
};

TEST_F(ImageFormatsTest, ExtensionsSelectFormats) {
    struct Case {
        StringView extension;
        std::optional<ImageFileFormat> format;
    } cases[] = {
        {u"jpg", ImageFileFormat::Jpeg},
        {u".JPEG", ImageFileFormat::Jpeg},
        {u"jfif", ImageFileFormat::Jpeg},
        {u"TIF", ImageFileFormat::Tiff},
        {u"png", ImageFileFormat::Png},
        {u"thm", std::nullopt},
        {u"", std::nullopt},
        {u".", std::nullopt},
        {u"jp", std::nullopt},
        {u"jpg;png", std::nullopt},
    };
    // Taken together, the cases show that the lookup ignores case and a leading dot. Only a single
    // whole extension matches, so a prefix ("jp"), a list, an empty string and a lone dot give no
    // format.
    for (const auto& c : cases)
        EXPECT_EQ(ImageFormatOfExtension(c.extension), c.format) << Utf16ToUtf8(c.extension);
}

TEST_F(ImageFormatsTest, AddedExtensionIsAppendedOnce) {
    const String before = ImageFormatExtensions(ImageFileFormat::Jpeg);
    AddImageFormatExtension(ImageFileFormat::Jpeg, u"thm");
    // This differs from the previous call only in case, so it must not append again: the list
    // grows by exactly ";thm".
    AddImageFormatExtension(ImageFileFormat::Jpeg, u"THM");
    EXPECT_EQ(ImageFormatExtensions(ImageFileFormat::Jpeg), before + u";thm");
    EXPECT_EQ(ImageFormatOfExtension(u".Thm"), ImageFileFormat::Jpeg);
    EXPECT_EQ(ImageFormatExtensions(ImageFileFormat::Png), u"png");
}

}  // namespace
}  // namespace tolvrek
