// `tolvrek --convert-all`: a folder or an mbox file through the stand-in converter
// beside a private program folder, one converter object per worker thread.
#include "client/convert_all.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "client/command_line.h"
#include "platform/testing/temp_dir.h"
#include "registry/registry.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

std::string Message(const std::string& subject, const std::string& body) {
    return "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class ConvertAllTest : public ::testing::Test {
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
    void PlaceConverter() { fs::copy_file(ZENTROVA_COMPONENT_PATH, program_ + "/Zentrova.dll"); }
    int Run(std::vector<String> args) {
        out_.str("");
        err_.str("");
        return RunConvertAllCommand(args, out_, err_);
    }

    tolvrek::testing::TempDir dir_;
    std::string program_ = dir_.file("program");
    std::ostringstream out_, err_;
};

TEST_F(ConvertAllTest, FolderWithOneBrokenFileConvertsTheOthersAndNamesIt) {
    PlaceConverter();
    const std::string in = dir_.file("in");
    fs::create_directory(in);
    for (int i = 1; i <= 6; ++i)
        WriteFile(in + "/mail" + std::to_string(i) + ".eml",
                  Message("Subject " + std::to_string(i), "Body number " + std::to_string(i)));
    // The same name with another extension, an Outlook file and files that are no mail.
    WriteFile(in + "/mail1.EML", Message("Upper case", "Another message"));
    fs::copy_file(std::string(CORPUS_DIR) + "/msgreader-js__attachAndInline.msg",
                  in + "/outlook.msg");
    WriteFile(in + "/broken.msg",
              std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\x01'));
    WriteFile(in + "/notes.txt", "not a message");
    const std::string out = dir_.file("out");

    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c", u"txt"}), kExitConverterProblem);
    const std::set<std::string> expected = {"mail1.txt", "mail1 (2).txt", "mail2.txt",
                                            "mail3.txt", "mail4.txt",     "mail5.txt",
                                            "mail6.txt", "outlook.txt"};
    EXPECT_EQ(FilesIn(out), expected);
    EXPECT_NE(ReadFile(out + "/mail4.txt").find("Body number 4"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/outlook.txt").find("Subject: Attach and inline"), std::string::npos);
    const std::string summary = out_.str();
    EXPECT_NE(summary.find("Converted 8 of 9 messages into " + out), std::string::npos) << summary;
    EXPECT_NE(summary.find("1 message failed:\n  " + in +
                           "/broken.msg: The Outlook message is "
                           "damaged"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("notes.txt"), std::string::npos);

    // A second run never overwrites: the names move on.
    fs::remove(in + "/broken.msg");
    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c txt"}), kExitComplete) << out_.str();
    EXPECT_TRUE(fs::exists(out + "/mail2 (2).txt"));
    EXPECT_NE(out_.str().find("Converted 8 of 8 messages"), std::string::npos);
}

// Files whose names are not UTF-8 (Latin-1 "café") are converted and named after
// themselves, byte for byte.
TEST_F(ConvertAllTest, FileNamesThatAreNotUtf8) {
    PlaceConverter();
    const std::string in = dir_.file("in");
    fs::create_directory(in);
    WriteFile(in + "/caf\xE9.eml", Message("Latin-1 name", "Body of the caf\xC3\xA9"));
    const std::string out = dir_.file("out");
    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c", u"txt"}), kExitComplete) << out_.str();
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"caf\xE9.txt"});
    EXPECT_NE(ReadFile(out + "/caf\xE9.txt").find("Latin-1 name"), std::string::npos);
}

// A temporary copy of an mbox message that cannot be written is reported with the
// system's reason. Files may grow to 1 KiB only, so the 4 KiB message's copy fails.
TEST_F(ConvertAllTest, UnwritableTemporaryCopyNamesTheReason) {
    PlaceConverter();
    const std::string mbox = dir_.file("Big.mbox");
    WriteFile(mbox, "From alice@example.org Mon Jan  1 00:00:00 2024\n" +
                        Message("Big", std::string(4096, 'x')));
    const std::string out = dir_.file("out");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int code = Run({FromOsPath(mbox), FromOsPath(out)});
        const std::string want = "Cannot write a temporary copy of the message: " +
                                 std::string(std::strerror(EFBIG));
        ::_exit(code == kExitConverterProblem && out_.str().find(want) != std::string::npos ? 0
                                                                                            : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConvertAllTest, MboxWithThreeMessagesGivesThreeOutputs) {
    PlaceConverter();
    const std::string mbox = dir_.file("Inbox.mbox");
    WriteFile(mbox, "From alice@example.org Mon Jan  1 00:00:00 2024\n" +
                        Message("First", "one\n>From the quoted line") +
                        "\nFrom bob@example.org Mon Jan  1 00:01:00 2024\n" +
                        Message("Second", "two") +
                        "\nFrom carol@example.org Mon Jan  1 00:02:00 2024\n" +
                        Message("Third", "three"));
    const std::string out = dir_.file("out");
    const std::string temp = dir_.file("temp");
    fs::create_directory(temp);
    tolvrek::testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
    EXPECT_EQ(Run({FromOsPath(mbox), FromOsPath(out)}), kExitComplete) << out_.str();
    EXPECT_TRUE(fs::is_empty(temp)) << "the cut-out messages are removed";
    EXPECT_EQ(FilesIn(out),
              (std::set<std::string>{"Inbox-0001.html", "Inbox-0002.html", "Inbox-0003.html"}));
    const std::string first = ReadFile(out + "/Inbox-0001.html");
    EXPECT_NE(first.find("First"), std::string::npos);
    EXPECT_NE(first.find("From the quoted line"), std::string::npos);
    EXPECT_EQ(first.find("&gt;From"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/Inbox-0003.html").find("three"), std::string::npos);
    EXPECT_NE(out_.str().find("Converted 3 of 3 messages"), std::string::npos);

    // A lone message file is not an mbox: it is converted as it is.
    WriteFile(dir_.file("lone.eml"), Message("Lone", "alone"));
    EXPECT_EQ(Run({dir_.ufile("lone.eml"), FromOsPath(out), u"-c txt"}), kExitComplete);
    EXPECT_NE(ReadFile(out + "/lone.txt").find("Subject: Lone"), std::string::npos);
}

TEST_F(ConvertAllTest, NothingToConvertNoConverterAndBadUsage) {
    const std::string empty = dir_.file("empty");
    fs::create_directory(empty);
    EXPECT_EQ(Run({FromOsPath(empty), dir_.ufile("out")}), kExitConverterProblem);
    EXPECT_NE(out_.str().find("No messages found"), std::string::npos);

    WriteFile(empty + "/a.eml", Message("A", "a"));
    EXPECT_EQ(Run({FromOsPath(empty), dir_.ufile("out")}), kExitActivationError);
    EXPECT_NE(err_.str().find("No converter could be activated: Class not registered"),
              std::string::npos)
        << err_.str();

    EXPECT_EQ(Run({dir_.ufile("missing"), dir_.ufile("out")}), kExitConverterProblem);
    EXPECT_NE(err_.str().find("The source does not exist"), std::string::npos);
    EXPECT_EQ(Run({u"only-one"}), kExitUsage);
    EXPECT_NE(err_.str().find("--convert-all SOURCE DESTFOLDER [PARAMS]"), std::string::npos);
}

TEST(ConvertAllText, MboxSplitting) {
    EXPECT_EQ(SplitMbox(""), std::vector<std::string>{});
    EXPECT_EQ(SplitMbox("no separator\n"), std::vector<std::string>{});
    EXPECT_EQ(SplitMbox("From a\nX: 1\n\nbody\n\nFrom b\r\nX: 2\r\n\r\nb\r\n\r\nFrom c\n"),
              (std::vector<std::string>{"X: 1\n\nbody\n", "X: 2\r\n\r\nb\r\n", ""}));
    // mboxrd: one quote level comes off; other quoted lines stay.
    EXPECT_EQ(SplitMbox("From a\n\n>From x\n>>From y\n> From z\n"),
              (std::vector<std::string>{"\nFrom x\n>From y\n> From z\n"}));
}

TEST(ConvertAllText, ReadableNamesAndExtensions) {
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"Report 2024", "Report 2024"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there", "tab_here"},
        {" .hidden. ", "hidden"},
        {"...", "message"},
        {"", "message"},
        {"Привет", "Привет"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadableFileName(c.text), c.name) << c.text;
    const std::string long_name = std::string(99, 'x') + "\xC3\xA9\xC3\xA9";
    EXPECT_EQ(ReadableFileName(long_name), std::string(99, 'x'));

    EXPECT_EQ(OutputExtension(""), "html");
    EXPECT_EQ(OutputExtension("-c TXT"), "txt");
    EXPECT_EQ(OutputExtension("-c \"htm\""), "htm");
    EXPECT_EQ(OutputExtension("-c ../x"), "out");
}

}  // namespace
}  // namespace tolvrek
