/*
 * Tests of EngineSwitchOn, which reads the environment variable named by the switch. For the three
 * table names only the exact value "1" turns the switch on. QZ_NO_DIHANDLERDEFER is on for any
 * value that begins with '1'. Names outside the table are always off. ScopedEnv sets the variable
 * for one case, or unsets it when given nullptr.
 */
#include "engine/engine_switches.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::ScopedEnv;

TEST(EngineSwitchOn, ExactOneForTableNames) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},     {"1 ", false}, {" 1", false}, {"yes", false},
                 {"true", false}, {"", false},   {"10", false}, {nullptr, false}};
    for (const char* name : {"QZ_NO_RADIALGRAD", "QZ_NO_UNIACTUALTEXT", "QZ_NO_DOCXPCTSTRING"}) {
        for (const auto& c : cases) {
            ScopedEnv env(name, c.value);
            EXPECT_EQ(EngineSwitchOn(name), c.on) << name << "=" << (c.value ? c.value : "(unset)");
        }
    }
}

TEST(EngineSwitchOn, HandlerDeferIsOnWhenValueBeginsWithOne) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},  {"1 ", true},   {"10", true}, {"1yes", true},  {" 1", false},
                 {"0", false}, {"yes", false}, {"", false},  {nullptr, false}};
    for (const auto& c : cases) {
        ScopedEnv env("QZ_NO_DIHANDLERDEFER", c.value);
        EXPECT_EQ(EngineSwitchOn("QZ_NO_DIHANDLERDEFER"), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(EngineSwitchOn, NamesOutsideTheTableAreOffWhateverTheEnvironmentSays) {
    // "QZ_NO_radialgrad" is off although "QZ_NO_RADIALGRAD" is in the table, so names match with
    // letter case.
    for (const char* name : {"QZ_NO_SOMETHINGELSE", "QZ_NO_radialgrad", "QZ_NO_HCLFONTTRIM", ""}) {
        // An empty name cannot be set as a variable, so "QZ_NO_" is set instead while "" is
        // queried.
        ScopedEnv env(name[0] ? name : "QZ_NO_", "1");
        EXPECT_FALSE(EngineSwitchOn(name)) << name;
    }
}

}  // namespace
}  // namespace tolvrek
