// `tolvrek --convert`: the Convert button's request on the command line, with the
// stand-in converter beside a private program folder.
#include "client/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "client/settings_binding.h"
#include "platform/testing/temp_dir.h"
#include "registry/registry.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The program folder override makes both the converter library and Tolvrek.xml be looked up in
// program_, and the registry file is private to the test. TearDown clears both with empty strings.
// program_ is built from dir_, which is declared before it.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(program_);
        SetProgramFolderOverride(FromOsPath(program_));
        SetRegistryFileForTesting(dir_.ufile("registry.xml"));
    }
    void TearDown() override {
        SetProgramFolderOverride(u"");
        SetRegistryFileForTesting(u"");
    }
    int Run(std::vector<String> args) {
        // The captured streams are cleared before each run, so checks see only that run's output.
        out_.str("");
        err_.str("");
        return RunConvertCommand(args, out_, err_);
    }

    tolvrek::testing::TempDir dir_;
    std::string program_ = dir_.file("program");
    std::ostringstream out_, err_;
};

TEST_F(CommandLineTest, ConvertsWithTheStandInAndReportsLikeTheWindow) {
    // The library is copied under the name derived from the converter's ProgID.
    fs::copy_file(ZENTROVA_COMPONENT_PATH, program_ + "/Zentrova.dll");
    const String source = FromOsPath(std::string(SAMPLES_DIR) + "/plain.eml");
    const String dest = dir_.ufile("out.html");

    EXPECT_EQ(Run({source, dest}), kExitComplete);
    EXPECT_EQ(out_.str(), "Convert complete!\n");
    EXPECT_NE(ReadFile(dir_.file("out.html")).find("<html"), std::string::npos);
    // The texts were saved as the button saves them, with the saved parameters.
    const std::string settings = ReadFile(program_ + "/Tolvrek.xml");
    EXPECT_NE(settings.find("Param=\"-c html\""), std::string::npos) << settings;

    // With a source that does not exist, the run returns the converter-problem code, reports on
    // stdout rather than stderr, and writes no destination file.
    EXPECT_EQ(Run({dir_.ufile("missing.eml"), dir_.ufile("x.txt"), u"-c txt"}),
              kExitConverterProblem);
    EXPECT_FALSE(out_.str().empty());
    EXPECT_FALSE(fs::exists(dir_.file("x.txt")));
}

// A file name that is not UTF-8 (Latin-1 "café") is opened, converted and named.
TEST_F(CommandLineTest, FileNamesThatAreNotUtf8) {
    fs::copy_file(ZENTROVA_COMPONENT_PATH, program_ + "/Zentrova.dll");
    // The byte \xE9 makes these names invalid UTF-8, so FromOsPath must carry the raw bytes
    // through String and back to the file system.
    const std::string source = dir_.file("caf\xE9.eml");
    fs::copy_file(std::string(SAMPLES_DIR) + "/plain.eml", source);
    const std::string dest = dir_.file("r\xE9sum\xE9.html");
    EXPECT_EQ(Run({FromOsPath(source), FromOsPath(dest)}), kExitComplete) << out_.str();
    EXPECT_EQ(out_.str(), "Convert complete!\n");
    EXPECT_NE(ReadFile(dest).find("<html"), std::string::npos);
}

TEST_F(CommandLineTest, NoConverterIsAnActivationError) {
    // With no library in the program folder, creation fails with the class-not-registered message
    // on stderr.
    EXPECT_EQ(Run({u"a.eml", u"b.html"}), kExitActivationError);
    EXPECT_EQ(err_.str(),
              "Class not registered, ClassID: {1EA8EE18-48CB-49B6-9525-CF08BD600175}\n");

    fs::copy_file(std::string(ACTIVATION_FIXTURE_DIR) + "/OtherNames.dll",
                  program_ + "/Zentrova.dll");
    // A library whose coclasses have other names gives the same exit code, but the message goes to
    // stdout.
    EXPECT_EQ(Run({u"a.eml", u"b.html"}), kExitActivationError);
    EXPECT_EQ(out_.str(), "ActiveX ZentrovaX not found\n");
}

TEST_F(CommandLineTest, WrongArgumentCountsShowTheUsage) {
    // Too few or too many arguments give the usage exit and text. No settings file is written, so
    // saving happens only after the argument count is checked.
    EXPECT_EQ(Run({}), kExitUsage);
    EXPECT_EQ(Run({u"only-one"}), kExitUsage);
    EXPECT_EQ(Run({u"a", u"b", u"c", u"d"}), kExitUsage);
    EXPECT_NE(err_.str().find("--convert SOURCE DEST [PARAMS]"), std::string::npos);
    EXPECT_FALSE(fs::exists(program_ + "/Tolvrek.xml"));
}

}  // namespace
}  // namespace tolvrek
