/*
 * Tests for the runtime switches and integer parsing. SwitchOn is true only when the variable is
 * exactly "1", and it reads the variable again at each call. TryStrToInt accepts decimal or hex
 * (with a "$", "x" or "0x" prefix) text as a 32-bit integer, and ReadFontTrimMax falls back to
 * 256.
 */
#include "runtime/switches.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::ScopedEnv;

TEST(SwitchOn, OnlyExactlyOneTurnsASwitchOn) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},   {"1 ", false}, {" 1", false}, {"yes", false},  {"true", false},
                 {"01", false}, {"", false},   {"0", false},  {nullptr, false}};
    for (const auto& c : cases) {
        // Each ScopedEnv restores the variable when its iteration ends, so every case starts from
        // the same environment.
        ScopedEnv env(kNoChromeProfileLeak, c.value);
        EXPECT_EQ(SwitchOn(kNoChromeProfileLeak), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(SwitchOn, IsReadAtEveryCall) {
    ScopedEnv env(kNoDeferredNoAppInfo, "1");
    EXPECT_TRUE(SwitchOn(kNoDeferredNoAppInfo));
    // The inner ScopedEnv overrides the outer one, so a cached value would make this check fail.
    ScopedEnv off(kNoDeferredNoAppInfo, "0");
    EXPECT_FALSE(SwitchOn(kNoDeferredNoAppInfo));
}

TEST(TryStrToInt, RunTimeIntegerConversion) {
    struct Case {
        StringView text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {u"1000", 1000},
        {u"   42", 42},
        {u"-5", -5},
        {u"+7", 7},
        {u"0", 0},
        {u"$1F", 31},
        {u"x10", 16},
        {u"X10", 16},
        {u"0x10", 16},
        {u"0XfF", 255},
        {u"-$10", -16},
        {u"$FFFFFFFF", -1},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"2147483648", std::nullopt},
        {u"$100000000", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
        {u"-", std::nullopt},
        {u"$", std::nullopt},
        {u"0x", std::nullopt},
        {u"abc", std::nullopt},
        {u"12 ", std::nullopt},
        {u"1e3", std::nullopt},
        {u"\t5", std::nullopt},
        {u"- 5", std::nullopt},
        {u"١٢", std::nullopt},  // Arabic-Indic digits are not digits here
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryStrToInt(c.text), c.value) << Utf16ToUtf8(c.text);
    // StrToIntDef returns the given default when parsing fails.
    EXPECT_EQ(StrToIntDef(u"junk", 256), 256);
}

TEST(ReadFontTrimMax, DefaultsTo256) {
    struct Case {
        const char* value;
        std::int32_t limit;
    } cases[] = {{"1000", 1000}, {"letters", 256}, {"", 256},   {nullptr, 256},
                 {"-5", -5},     {"0", 0},         {"$20", 32}, {"0x20", 32}};
    for (const auto& c : cases) {
        ScopedEnv env(kHclFontTrimMax, c.value);
        EXPECT_EQ(ReadFontTrimMax(), c.limit) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tolvrek
