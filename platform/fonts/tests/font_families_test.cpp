/*
 * Checks the fontconfig source against the families the test machine is set up with, and the fixed
 * source against its own lists, its name matching and its call counts.
 */
#include "platform/fonts/font_families.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvrek {
namespace {

bool Has(const std::vector<String>& families, StringView name) {
    return std::find(families.begin(), families.end(), name) != families.end();
}

// The fonts scripts/setup installs: DejaVu and the Liberation families.
TEST(SystemFontFamiliesTest, ListsInstalledFamiliesAndSelectsFaces) {
    auto source = MakeSystemFontFamilySource();
    const std::vector<String> families = source->InstalledFamilies();
    EXPECT_TRUE(Has(families, u"DejaVu Sans"));
    EXPECT_TRUE(Has(families, u"Liberation Sans"));
    EXPECT_FALSE(Has(families, u"__qz_no_such_family__"));

    EXPECT_EQ(source->SelectedFace(u"DejaVu Sans"), u"DejaVu Sans");
    EXPECT_EQ(source->SelectedFace(u"Liberation Mono"), u"Liberation Mono");
    // Some face always comes back, never the unknown name itself.
    const String fallback = source->SelectedFace(u"__qz_no_such_family__");
    EXPECT_FALSE(fallback.empty());
    EXPECT_NE(fallback, u"__qz_no_such_family__");
    // The fallback must be one of the installed families, not an invented name.
    EXPECT_TRUE(Has(families, fallback));
}

TEST(FixedFontFamiliesTest, AnswersFromItsLists) {
    TFixedFontFamilySource source({u"Arial", u"@MS Gothic"}, u"Arial", {{u"ＭＳ Gothic", u"X"}});
    EXPECT_EQ(source.InstalledFamilies(), (std::vector<String>{u"Arial", u"@MS Gothic"}));
    // Only ASCII letters fold: the full-width letters stay as they are and "GOTHIC" becomes
    // "gothic". This matches the key built from the constructor's entry.
    EXPECT_EQ(source.SelectedFace(u"ＭＳ GOTHIC"), u"X");
    EXPECT_EQ(source.SelectedFace(u"Other"), u"Arial");
    // Each call adds one to its own counter.
    EXPECT_EQ(source.family_list_calls(), 1);
    EXPECT_EQ(source.selected_face_calls(), 2);
}

}  // namespace
}  // namespace tolvrek
