/*
 * Checks how the GDI-style graphics-object quota is derived. GraphicsObjectQuotaOf turns optional
 * text into a number and falls back to 10000 unless the text parses to a value from 256 to 65536.
 * GraphicsObjectQuota takes that text from a registry file redirected into a temp folder.
 */
#include <gtest/gtest.h>

#include "convert/gdi_quota.h"
#include "platform/testing/temp_dir.h"
#include "registry/registry.h"

namespace tolvrek {
namespace {

// Spaces around the number, a 0x prefix and a dword: prefix with hex digits are all accepted.
// Out-of-range, signed, partly numeric, empty and overflowing text all fall back to 10000.
TEST(GraphicsObjectQuota, OnlyANumberFrom256To65536IsTaken) {
    struct Case {
        std::optional<String> text;
        std::int32_t quota;
    } cases[] = {
        {std::nullopt, 10000},
        {u"100", 10000},
        {u"100000", 10000},
        {u"256", 256},
        {u"65536", 65536},
        {u"4096", 4096},
        {u" 4096 ", 4096},
        {u"0x1000", 4096},
        {u"dword:00001000", 4096},
        {u"abc", 10000},
        {u"12abc", 10000},
        {u"-500", 10000},
        {u"", 10000},
        {u"99999999999999999999", 10000},
    };
    // The streamed text names the failing case, with "(none)" standing for the absent value.
    for (const auto& c : cases)
        EXPECT_EQ(GraphicsObjectQuotaOf(c.text), c.quota)
            << (c.text ? Utf16ToUtf8(*c.text) : "(none)");
}

TEST(GraphicsObjectQuota, IsReadFromTheRegistryFile) {
    testing::TempDir dir;
    SetRegistryFileForTesting(dir.ufile("registry.xml"));
    const StringView key =
        u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    EXPECT_EQ(GraphicsObjectQuota(), 10000);
    ASSERT_TRUE(RegWriteString(key, u"GDIProcessHandleQuota", u"3000"));
    EXPECT_EQ(GraphicsObjectQuota(), 3000);
    ASSERT_TRUE(RegWriteString(key, u"GDIProcessHandleQuota", u"100"));
    // 100 is below the 256 floor, so the stored value is dropped and the default returns, just
    // like the u"100" case in the table.
    EXPECT_EQ(GraphicsObjectQuota(), 10000);
    SetRegistryFileForTesting(u"");
}

}  // namespace
}  // namespace tolvrek
