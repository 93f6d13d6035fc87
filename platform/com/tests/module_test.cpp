/*
 * Exercises LoadModule, GetProcAddress and ModuleErrorText against fixture libraries and temporary
 * files. The tests check that a failed lookup or load leaves the loader's text only in the calling
 * thread. They also check that a bare module name is resolved in the current folder rather than
 * through the library search path.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/com/com.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

const std::string kFixtures = COM_FIXTURE_DIR;

TEST(Module, LoadsByPathAndFindsExports) {
    HMODULE m = LoadModule(FromOsPath(kFixtures + "/typelib64.dll"));
    ASSERT_NE(m, nullptr) << Utf16ToUtf8(ModuleErrorText());
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "FixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // The fixture exports no DllGetClassObject, so the lookup fails and its reason becomes the
    // thread's error text.
    EXPECT_EQ(GetProcAddress(m, "DllGetClassObject"), nullptr);
    EXPECT_NE(ModuleErrorText().find(u"undefined symbol: DllGetClassObject"), String::npos)
        << Utf16ToUtf8(ModuleErrorText());
}

TEST(Module, KeepsTheLoadersTextPerThread) {
    testing::TempDir dir;
    testing::WriteFile(dir.file("garbage.dll"), std::string(4096, 'x'));
    testing::WriteFile(dir.file("tiny.dll"), "x");
    const std::pair<std::string, std::u16string> cases[] = {
        {kFixtures + "/typelib32.dll", u"wrong ELF class: ELFCLASS32"},
        {dir.file("garbage.dll"), u"invalid ELF header"},
        {dir.file("tiny.dll"), u"file too short"},
        {dir.file("missing.dll"), u"cannot open shared object file: No such file or directory"},
    };
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(LoadModule(FromOsPath(path)), nullptr) << path;
        EXPECT_EQ(ModuleErrorText(), text) << path;
    }
    std::u16string other;
    // A fresh thread has had no failure yet, so its text is empty, while this thread still holds
    // the text of the last case, the missing file.
    std::thread([&] { other = ModuleErrorText(); }).join();
    EXPECT_EQ(other, u"");
    EXPECT_EQ(ModuleErrorText(), cases[3].second);
}

TEST(Module, NeverSearchesTheLibraryPath) {
    // "libc.so.6" is found by the search path but not in the current folder.
    testing::TempDir dir;
    const std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(LoadModule(u"libc.so.6"), nullptr);
    EXPECT_EQ(LoadModule(u""), nullptr);
    // The text here comes from the empty name, the most recent failed load.
    EXPECT_EQ(ModuleErrorText(), u"The specified module could not be found.");
    // A bare name is found in the current folder.
    std::filesystem::copy_file(kFixtures + "/plain64.dll", dir.file("plain.dll"));
    EXPECT_NE(LoadModule(u"plain.dll"), nullptr) << Utf16ToUtf8(ModuleErrorText());
    std::filesystem::current_path(old);
}

}  // namespace
}  // namespace tolvrek
