// `tolvrek --convert-all`: a folder or an mbox file through the stand-in converter
// beside a private program folder, one converter object per worker thread.
#include "client/convert_all.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "client/command_line.h"
#include "client/convert_all_output.h"
#include "client/convert_all_report.h"
#include "client/convert_all_sources.h"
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
    // The scripted converter copies each message, or crashes, hangs, runs out of
    // memory or cancels the run when the message asks for it.
    void PlaceScriptedConverter() {
        fs::copy_file(SCRIPTED_CONVERTER_PATH, program_ + "/Zentrova.dll");
        script_ = std::make_unique<tolvrek::testing::ScopedEnv>("SCRIPTED_CONVERTER", "copy");
    }
    int Run(std::vector<String> args) {
        out_.str("");
        err_.str("");
        return RunConvertAllCommand(args, out_, err_);
    }

    tolvrek::testing::TempDir dir_;
    std::string program_ = dir_.file("program");
    std::ostringstream out_, err_;
    std::unique_ptr<tolvrek::testing::ScopedEnv> script_;
};

// An mbox of messages with the given subjects; a subject may carry a trigger word.
std::string Mbox(const std::vector<std::string>& subjects) {
    std::string mbox;
    for (size_t i = 0; i < subjects.size(); ++i)
        mbox += "From sender@example.org Mon Jan  1 00:00:00 2024\n" +
                Message(subjects[i], "Body " + std::to_string(i + 1)) + "\n";
    return mbox;
}

std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    return files;
}

// Nine files count as messages and notes.txt is not mail, so one failure gives
// kExitConverterProblem while the other eight outputs are still written.
TEST_F(ConvertAllTest, FolderWithOneBrokenFileConvertsTheOthersAndNamesIt) {
    PlaceConverter();
    const std::string in = dir_.file("in");
    fs::create_directory(in);
    // The six files get subjects and bodies numbered 1 to 6, so each output can be matched to the
    // file it came from.
    for (int i = 1; i <= 6; ++i)
        WriteFile(in + "/mail" + std::to_string(i) + ".eml",
                  Message("Subject " + std::to_string(i), "Body number " + std::to_string(i)));
    // The same name with another extension, an Outlook file and files that are no mail.
    WriteFile(in + "/mail1.EML", Message("Upper case", "Another message"));
    fs::copy_file(std::string(CORPUS_DIR) + "/msgreader-js__attachAndInline.msg",
                  in + "/outlook.msg");
    // A .msg name over content the converter rejects as a damaged message. It is the only failure
    // this test expects.
    WriteFile(in + "/broken.msg",
              std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\x01'));
    WriteFile(in + "/notes.txt", "not a message");
    const std::string out = dir_.file("out");

    // Names sort byte by byte, so 'E' comes before 'e'. That gives broken.msg 1, mail1.EML 2,
    // mail1.eml 3 and so on up to mail6.eml 8. notes.txt takes no number, which leaves outlook.msg
    // at 9.
    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c", u"txt"}), kExitConverterProblem);
    // Numbered by their place in the folder (name order), named by their subject; an
    // Outlook file's subject is its name.
    const std::set<std::string> expected = {
        "00002 Upper case.txt", "00003 Subject 1.txt", "00004 Subject 2.txt", "00005 Subject 3.txt",
        "00006 Subject 4.txt",  "00007 Subject 5.txt", "00008 Subject 6.txt", "00009 outlook.txt"};
    EXPECT_EQ(FilesIn(out), expected);
    EXPECT_NE(ReadFile(out + "/00006 Subject 4.txt").find("Body number 4"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/00009 outlook.txt").find("Subject: Attach and inline"),
              std::string::npos);
    const std::string summary = out_.str();
    // The count of 9 includes the failed file but not notes.txt, so only files recognised as mail
    // enter the total.
    EXPECT_NE(summary.find("Converted 8 of 9 messages into " + out), std::string::npos) << summary;
    EXPECT_NE(summary.find("1 message failed:\n  " + in +
                           "/broken.msg: The Outlook message is "
                           "damaged"),
              std::string::npos)
        << summary;
    // Files that are not mail appear nowhere in the summary, not even as failures.
    EXPECT_EQ(summary.find("notes.txt"), std::string::npos);

    // A second run into the same folder keeps every output of the first: the names move on.
    const std::string before = ReadFile(out + "/00004 Subject 2.txt");
    // The parameters arrive here as the single argument "-c txt" rather than as two, and the
    // outputs still get the txt extension.
    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c txt"}), kExitConverterProblem);
    // The first run left 8 files and the second adds 8 more, making 16. Each clashing name takes "
    // (2)" before its extension, and no first-run file is overwritten.
    EXPECT_EQ(FilesIn(out).size(), 16u);
    EXPECT_EQ(ReadFile(out + "/00004 Subject 2.txt"), before);
    EXPECT_EQ(ReadFile(out + "/00004 Subject 2 (2).txt"), before);
}

// Files whose names are not UTF-8 (Latin-1 "café") can be opened and converted.
TEST_F(ConvertAllTest, FileNamesThatAreNotUtf8) {
    PlaceConverter();
    const std::string in = dir_.file("in");
    fs::create_directory(in);
    // The byte \xE9 on its own is not valid UTF-8 in the file name, while the body is UTF-8. The
    // output is still named from the subject.
    WriteFile(in + "/caf\xE9.eml", Message("Latin-1 name", "Body of the caf\xC3\xA9"));
    const std::string out = dir_.file("out");
    EXPECT_EQ(Run({FromOsPath(in), FromOsPath(out), u"-c", u"txt"}), kExitComplete) << out_.str();
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"00001 Latin-1 name.txt"});
    EXPECT_NE(ReadFile(out + "/00001 Latin-1 name.txt").find("Body of the caf"), std::string::npos);
}

TEST_F(ConvertAllTest, MboxWithThreeMessagesGivesThreeOutputs) {
    PlaceConverter();
    const std::string mbox = dir_.file("Inbox.mbox");
    // The first body holds a ">From" line, which the split unquotes to "From".
    WriteFile(mbox, "From alice@example.org Mon Jan  1 00:00:00 2024\n" +
                        Message("First", "one\n>From the quoted line") +
                        "\nFrom bob@example.org Mon Jan  1 00:01:00 2024\n" +
                        Message("Second", "two") +
                        "\nFrom carol@example.org Mon Jan  1 00:02:00 2024\n" +
                        Message("Third", "three"));
    const std::string out = dir_.file("out");
    const std::string temp = dir_.file("temp");
    fs::create_directory(temp);
    // TMPDIR points at a fresh empty folder. After the run, is_empty shows that the messages cut
    // out of the mbox into temporary files were removed.
    tolvrek::testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
    // With no converter parameters the outputs take the html extension.
    EXPECT_EQ(Run({FromOsPath(mbox), FromOsPath(out)}), kExitComplete) << out_.str();
    EXPECT_TRUE(fs::is_empty(temp)) << "the cut-out messages are removed";
    EXPECT_EQ(FilesIn(out),
              (std::set<std::string>{"00001 First.html", "00002 Second.html", "00003 Third.html"}));
    const std::string first = ReadFile(out + "/00001 First.html");
    EXPECT_NE(first.find("First"), std::string::npos);
    EXPECT_NE(first.find("From the quoted line"), std::string::npos);
    // The unquoted line must not keep its quote, which would show up escaped in the HTML.
    EXPECT_EQ(first.find("&gt;From"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/00003 Third.html").find("three"), std::string::npos);
    EXPECT_NE(out_.str().find("Converted 3 of 3 messages"), std::string::npos);

    // A lone message file is not an mbox: it is converted as it is.
    WriteFile(dir_.file("lone.eml"), Message("Lone", "alone"));
    // A different source starts its numbering at 00001 again, next to the earlier outputs in the
    // same folder.
    EXPECT_EQ(Run({dir_.ufile("lone.eml"), FromOsPath(out), u"-c txt"}), kExitComplete);
    EXPECT_NE(ReadFile(out + "/00001 Lone.txt").find("Subject: Lone"), std::string::npos);
}

TEST_F(ConvertAllTest, NothingToConvertNoConverterAndBadUsage) {
    const std::string empty = dir_.file("empty");
    fs::create_directory(empty);
    // No converter has been placed yet, but the empty folder still ends with "No messages found".
    // So the search for messages comes before any converter is activated.
    EXPECT_EQ(Run({FromOsPath(empty), dir_.ufile("out")}), kExitConverterProblem);
    EXPECT_NE(out_.str().find("No messages found"), std::string::npos);

    WriteFile(empty + "/a.eml", Message("A", "a"));
    // With one message present, activation is tried, and it fails because the program folder holds
    // no converter.
    EXPECT_EQ(Run({FromOsPath(empty), dir_.ufile("out")}), kExitActivationError);
    EXPECT_NE(err_.str().find("No converter could be activated: Class not registered"),
              std::string::npos)
        << err_.str();

    // A missing source counts as a converter problem, not a usage error.
    EXPECT_EQ(Run({dir_.ufile("missing"), dir_.ufile("out")}), kExitConverterProblem);
    EXPECT_NE(err_.str().find("The source does not exist"), std::string::npos);
    // A single argument, with no destination folder, is a usage error, and the usage line is
    // printed to err_.
    EXPECT_EQ(Run({u"only-one"}), kExitUsage);
    EXPECT_NE(err_.str().find("--convert-all [OPTIONS] SOURCE DESTFOLDER [PARAMS]"),
              std::string::npos);
}

TEST(ConvertAllText, MboxSplitting) {
    // An empty text, or one with no "From " separator line, yields no messages at all.
    EXPECT_EQ(SplitMbox(""), std::vector<std::string>{});
    EXPECT_EQ(SplitMbox("no separator\n"), std::vector<std::string>{});
    // The CRLF separator is accepted too. The blank line before each following separator is
    // dropped from the message before it. The final "From c" line with nothing after it still
    // counts as a third, empty message.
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
    // Path and wildcard characters, and the tab, become underscores. Leading and trailing spaces
    // and dots are trimmed. A name left empty becomes "message". The format characters in the two
    // cases after the Cyrillic one are dropped and their letters kept.
    const Case cases[] = {
        {"Report 2024", "Report 2024"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there", "tab_here"},
        {" .hidden. ", "hidden"},
        {"...", "message"},
        {"", "message"},
        {"Привет", "Привет"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u2066a\u2069\u200Fb\u061C", "ab"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"LPT9.tar.gz", "_LPT9.tar.gz"},
        {"COM10", "COM10"},
        {"Console", "Console"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadableFileName(c.text), c.name) << c.text;
    const std::string long_name = std::string(99, 'x') + "\xC3\xA9\xC3\xA9";
    // The name is cut at a byte limit on a character boundary. Here the first two-byte é would
    // cross that limit, so it is dropped whole and no half character is left behind.
    EXPECT_EQ(ReadableFileName(long_name), std::string(99, 'x'));

    // The extension comes from the "-c" parameter. It is html when there are no parameters, lower
    // case otherwise, stripped of quotes, and "out" when the value looks like a path.
    EXPECT_EQ(OutputExtension(""), "html");
    EXPECT_EQ(OutputExtension("-c TXT"), "txt");
    EXPECT_EQ(OutputExtension("-c \"htm\""), "htm");
    EXPECT_EQ(OutputExtension("-c ../x"), "out");
}

bool WorkFolderLeft(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(kWorkFolderPrefix, 0) == 0) return true;
    return false;
}

TEST_F(ConvertAllTest, NeverFollowsALinkNorReplacesAFileItDidNotWrite) {
    PlaceScriptedConverter();
    const std::string out = dir_.file("out");
    fs::create_directory(out);
    const std::string victim = dir_.file("victim.txt");
    WriteFile(victim, "precious");
    // Links planted at the first message's final and temporary names, and a file the
    // user wrote where the second message's output goes.
    fs::create_symlink(victim, out + "/00001 First.html");
    fs::create_symlink(victim, out + "/00001 First.html.part");
    WriteFile(out + "/00002 Second.html", "mine");
    const std::string mbox = dir_.file("in.mbox");
    // The third message's conversion writes a file at its own output name meanwhile.
    WriteFile(mbox, Mbox({"First", "Second"}) + "From c Mon Jan  1 00:00:00 2024\n" +
                        Message("Third", "Body 3 PLANT:" + out + "/00003 Third.html;"));

    // Taken names are not errors, so the run is still complete. Every message goes to a " (2)"
    // name instead of replacing what was there.
    EXPECT_EQ(Run({FromOsPath(mbox), FromOsPath(out)}), kExitComplete) << out_.str();
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(out + "/00001 First.html"));
    EXPECT_TRUE(fs::is_symlink(out + "/00001 First.html.part"));
    EXPECT_EQ(ReadFile(out + "/00002 Second.html"), "mine");
    EXPECT_EQ(ReadFile(out + "/00003 Third.html"), "planted");
    EXPECT_NE(ReadFile(out + "/00001 First (2).html").find("Body 1"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/00002 Second (2).html").find("Body 2"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/00003 Third (2).html").find("Body 3"), std::string::npos);
    // No work folder may remain after the outputs are committed.
    EXPECT_FALSE(WorkFolderLeft(out));
}

TEST_F(ConvertAllTest, CrashingHangingAndGreedyMessagesFailAloneWithTheirReasons) {
    PlaceScriptedConverter();
    // Each trigger subject makes its own worker crash, hang, or grow past the memory limit. The
    // other subjects convert normally.
    std::vector<std::string> subjects = {"A", "CRASH-ME", "B", "HANG-ME", "C"};
#if !defined(__SANITIZE_ADDRESS__)
    // The address-space limit cannot work under the sanitizer's shadow memory.
    subjects.push_back("EAT-MEMORY");
#endif
    subjects.push_back("D");
    const std::string mbox = dir_.file("in.mbox");
    WriteFile(mbox, Mbox(subjects));
    const std::string out = dir_.file("out");
    const std::string manifest = dir_.file("run.jsonl");

    // Two workers, a 2-second limit per message and 1024 MB of memory per worker. The three
    // failures must not take the neighbouring messages with them.
    EXPECT_EQ(Run({u"--time-limit", u"2", u"--memory-limit", u"1024", u"--workers", u"2",
                   u"--manifest", FromOsPath(manifest), FromOsPath(mbox), FromOsPath(out)}),
              kExitConverterProblem);
    // n is "6" under the address sanitizer and "7" otherwise. Either way it is a single digit, so
    // "0000" + n forms the five-digit number of D.
    const std::string n = std::to_string(subjects.size());
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"00001 A.html", "00003 B.html", "00005 C.html",
                                                   "0000" + n + " D.html"}));
    const std::string summary = out_.str();
    EXPECT_NE(summary.find("Converted 4 of " + n + " messages"), std::string::npos) << summary;
    // The crash is reported with the signal number and name. Message numbers in the summary count
    // from 1.
    EXPECT_NE(
        summary.find(mbox + " message 2: The worker converting it crashed: signal 6 (SIGABRT)"),
        std::string::npos)
        << summary;
    EXPECT_NE(summary.find(mbox + " message 4: The message took longer than the time limit of 2 s"),
              std::string::npos)
        << summary;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(summary.find(mbox + " message 6: The worker ran out of its memory limit of 1024 MB"),
              std::string::npos)
        << summary;
#endif
    std::map<std::uint64_t, std::string> statuses;
    std::istringstream lines(ReadFile(manifest));
    for (std::string line; std::getline(lines, line);) {
        TMessageRecord record;
        ASSERT_TRUE(ParseManifestLine(line, record)) << line;
        // Indexes in the manifest count from 0, so 1 is added to match the message numbers. A
        // later record for the same message overwrites an earlier one, and "committing" records
        // are skipped so only outcomes are kept.
        if (record.status != "committing") statuses[record.index + 1] = record.status;
    }
    EXPECT_EQ(statuses[1], "converted");
    EXPECT_EQ(statuses[2], "crashed");
    EXPECT_EQ(statuses[4], "time limit");
    // One outcome per subject shows that every message, failed or not, got a final record.
    EXPECT_EQ(statuses.size(), subjects.size());
}

TEST_F(ConvertAllTest, ACancelledConversionEndsTheRunAndKeepsWhatWasFinished) {
    PlaceScriptedConverter();
    const std::string mbox = dir_.file("in.mbox");
    WriteFile(mbox, Mbox({"A", "B", "CANCEL-RUN", "C", "D"}));
    const std::string out = dir_.file("out");
    // With a single worker the messages are converted strictly in order. A and B are finished
    // before the cancel, and C and D never start.
    EXPECT_EQ(Run({u"--workers", u"1", FromOsPath(mbox), FromOsPath(out)}), kExitConverterProblem);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"00001 A.html", "00002 B.html"}));
    EXPECT_NE(out_.str().find("The run was cancelled: a conversion was cancelled"),
              std::string::npos)
        << out_.str();
    // The cancelled message is named with its own reason, apart from the run-wide cancellation
    // line.
    EXPECT_NE(out_.str().find("message 3: The conversion was cancelled"), std::string::npos)
        << out_.str();
}

TEST_F(ConvertAllTest, ManifestLinesDescribeEachMessageAndItsOutput) {
    PlaceConverter();
    const std::string mbox = dir_.file("in.mbox");
    // The From and Subject headers are MIME encoded words and the Date carries an offset, so the
    // manifest must show the decoded and normalised values.
    WriteFile(mbox,
              "From a Mon Jan  1 00:00:00 2024\n"
              "From: =?utf-8?q?Ren=C3=A9?= <rene@example.org>\nSubject: =?utf-8?b?w4k=?=t\xC3\xA9"
              "\nMessage-ID: <m1@example.org>\nDate: Mon, 1 Jan 2024 10:00:00 +0200\n\nbody\n");
    const std::string out = dir_.file("out");
    const std::string manifest = dir_.file("run.jsonl");
    EXPECT_EQ(Run({u"--manifest", FromOsPath(manifest), FromOsPath(mbox), FromOsPath(out), u"-c",
                   u"txt"}),
              kExitComplete)
        << out_.str();
    std::istringstream lines(ReadFile(manifest));
    std::vector<TMessageRecord> records;
    for (std::string line; std::getline(lines, line);)
        ASSERT_TRUE(ParseManifestLine(line, records.emplace_back())) << line;
    // Each message writes two records. The first, with status "committing", is written before the
    // output name is taken.
    ASSERT_EQ(records.size(), 2u);  // the name about to be taken, then the outcome
    EXPECT_EQ(records[0].status, "committing");
    const TMessageRecord& r = records[1];
    EXPECT_EQ(r.status, "converted");
    EXPECT_EQ(r.source, mbox);
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(r.message_id, "m1@example.org");
    // The +0200 offset is taken away, so 10:00 local becomes 08:00 in UTC.
    EXPECT_EQ(r.date, "2024-01-01T08:00:00Z");
    EXPECT_EQ(r.from, "Ren\xC3\xA9 <rene@example.org>");
    EXPECT_EQ(r.subject, "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(r.output, out + "/00001 \xC3\x89t\xC3\xA9.txt");
    const std::string output = ReadFile(r.output);
    // The manifest records the byte count and SHA-256 of the file actually written, so the output
    // can be checked against it later.
    EXPECT_EQ(r.bytes, output.size());
    EXPECT_EQ(r.sha256, Sha256Hex(output));
}

// An Outlook data file: its folder tree becomes subfolders, each item converted from the
// store in place; names and manifest lines come from the items' properties. A store cut
// short is refused with libpff's reason, and nothing is written.
TEST_F(ConvertAllTest, OutlookStoreMirrorsItsFoldersAndNamesItsItems) {
    PlaceConverter();
    const std::string store = std::string(CORPUS_DIR) + "/tika__testPST.pst";
    const std::string out = dir_.file("out");
    const std::string manifest = dir_.file("run.jsonl");
    ASSERT_EQ(Run({u"--manifest", FromOsPath(manifest), FromOsPath(store), FromOsPath(out), u"-c",
                   u"txt"}),
              kExitComplete)
        << out_.str() << err_.str();
    // The store's single top-level folder becomes a subfolder of the destination under its UTF-8
    // name.
    const std::string folder = "D\xC3\xA9" "but du fichier de donn\xC3\xA9" "es Outlook";
    const std::set<std::string> expected = {
        "00001 Re_ Feature Generators.txt",
        "00002 Re_ init tokenizer fails_ _Bad type in putfield_putstatic_.txt",
        "00003 Feature Generators.txt",
        "00004 [jira] [Resolved] (TIKA-1249) Vcard files detection.txt",
        "00005 [jira] [Commented] (TIKA-1250) Process loops infintely processing a CHM file.txt",
        "00006 [WEBINAR] - _Introducing Couchbase Server 2.5_.txt"};
    EXPECT_EQ(FilesIn(out), std::set<std::string>{folder});
    EXPECT_EQ(FilesIn(out + "/" + folder), expected);
    EXPECT_NE(ReadFile(out + "/" + folder + "/00001 Re_ Feature Generators.txt")
                  .find("the PreviousMapFeatureGenerator remebers the last outcome"),
              std::string::npos);

    std::istringstream lines(ReadFile(manifest));
    std::map<std::uint64_t, TMessageRecord> done;
    for (std::string line; std::getline(lines, line);) {
        TMessageRecord record;
        ASSERT_TRUE(ParseManifestLine(line, record)) << line;
        // These records are keyed by position, which for store items starts at 1, as done[1] being
        // the first converted item shows.
        if (record.status == "converted") done[record.position] = record;
    }
    ASSERT_EQ(done.size(), 6u);
    EXPECT_EQ(done[1].folder, folder);
    EXPECT_EQ(done[1].subject, "Re: Feature Generators");
    EXPECT_EQ(done[1].from, "J\xC3\xB6rn Kottmann <kottmann@gmail.com>");
    EXPECT_EQ(done[1].date, "2014-02-26T07:50:04Z");
    EXPECT_FALSE(done[1].message_id.empty());

    const std::string cut = dir_.file("cut.pst");
    // The first 100000 bytes of the store are read as text and rewritten as a shortened copy,
    // which libpff cannot open.
    WriteFile(cut, ReadFile(store).substr(0, 100000));
    const std::string cut_out = dir_.file("cut-out");
    EXPECT_NE(Run({FromOsPath(cut), FromOsPath(cut_out), u"-c", u"txt"}), kExitComplete);
    EXPECT_NE(err_.str().find("Cannot read the Outlook data file"), std::string::npos)
        << err_.str();
    // Either the destination was never created or it holds nothing.
    EXPECT_FALSE(fs::exists(cut_out) && !FilesIn(cut_out).empty());
}

TEST_F(ConvertAllTest, ShardsTogetherGiveTheSingleRunsOutputs) {
    PlaceConverter();
    std::vector<std::string> subjects;
    for (int i = 1; i <= 10; ++i)
        subjects.push_back("Message " + std::to_string(i));
    const std::string mbox = dir_.file("in.mbox");
    WriteFile(mbox, Mbox(subjects));
    const std::string single = dir_.file("single"), shared = dir_.file("shared");
    // A single unsharded run gives the reference outputs.
    ASSERT_EQ(Run({FromOsPath(mbox), FromOsPath(single), u"-c txt"}), kExitComplete);
    for (const char16_t* shard : {u"1/3", u"2/3", u"3/3"}) {
        ASSERT_EQ(Run({u"--shard", shard, FromOsPath(mbox), FromOsPath(shared), u"-c txt"}),
                  kExitComplete);
        // The ten messages split into shards of 4, 3 and 3, with the first shard taking the extra
        // one.
        EXPECT_NE(out_.str().find(std::u16string(shard) == u"1/3" ? "Converted 4 of 4"
                                                                  : "Converted 3 of 3"),
                  std::string::npos)
            << out_.str();
    }
    // All three shards write into one folder and together match the single run byte for byte. So
    // numbering follows each message's place in the whole mbox, not its place within a shard.
    EXPECT_EQ(Contents(shared), Contents(single));
    // A shard number above the shard count is a usage error.
    EXPECT_EQ(Run({u"--shard", u"4/3", FromOsPath(mbox), FromOsPath(shared)}), kExitUsage);
}

// ---- the program itself, killed and started again ------------------------------------

pid_t StartProgram(const std::vector<std::string>& args, const std::string& log) {
    // texts owns the strings and is not changed after this point, so the char pointers taken from
    // it stay valid through execv. argv ends with the null pointer execv requires.
    std::vector<std::string> texts{TOLVREK_PROGRAM};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : texts)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, stdout and stderr both go to the log file, so a test can read the summary
        // and errors in one place.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

size_t LinesIn(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("\"status\":\"converted\"") != std::string::npos;
    return count;
}

// Starts a run and stops it with the signal once the manifest holds `after` lines.
int RunUntil(const std::vector<std::string>& args, const std::string& manifest, size_t after,
             int signal, const std::string& log) {
    const pid_t pid = StartProgram(args, log);
    // After 120 seconds the loop stops waiting and the signal is sent regardless.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (LinesIn(manifest) < after && std::chrono::steady_clock::now() < give_up) {
        // Returns -1 if the program ended on its own before the manifest reached the count. The
        // caller's status checks then fail.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;  // ended before the moment
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class ConvertAllProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> subjects;
        for (int i = 1; i <= 120; ++i)
            subjects.push_back("Message " + std::to_string(i));
        WriteFile(mbox_, Mbox(subjects));
    }
    std::vector<std::string> Args(const std::string& out, const std::string& manifest,
                                  bool resume = false) {
        std::vector<std::string> args{
            "--convert-all", "--manifest", manifest, mbox_, out, "-c", "txt"};
        // The flag goes right after "--convert-all" and before the other options.
        if (resume) args.insert(args.begin() + 1, "--resume");
        return args;
    }
    tolvrek::testing::TempDir dir_;
    std::string mbox_ = dir_.file("in.mbox");
};

TEST_F(ConvertAllProgramTest, ResumeAfterKillMinus9GivesExactlyTheUninterruptedOutputs) {
    const std::string reference = dir_.file("reference");
    // The uninterrupted reference run, whose 120 outputs each interrupted run must reproduce
    // exactly.
    ASSERT_EQ(StartProgram(Args(reference, dir_.file("reference.jsonl")), dir_.file("ref.log")) > 0,
              true);
    ::wait(nullptr);
    const std::map<std::string, std::string> expected = Contents(reference);
    ASSERT_EQ(expected.size(), 120u) << ReadFile(dir_.file("ref.log"));
    // The run is killed after 1, 45 and 100 converted messages: near the start, in the middle and
    // close to the end.
    for (size_t moment : {1, 45, 100}) {
        const std::string out = dir_.file("out" + std::to_string(moment));
        const std::string manifest = out + ".jsonl";
        // SIGKILL cannot be caught, so whatever was half-written at that moment stays on disk for
        // the resumed run to deal with.
        const int status = RunUntil(Args(out, manifest), manifest, moment, SIGKILL, out + ".log");
        EXPECT_TRUE(WIFSIGNALED(status)) << "moment " << moment << ": the run ended before";
        const pid_t again = StartProgram(Args(out, manifest, true), out + ".resume.log");
        int resumed = 0;
        ::waitpid(again, &resumed, 0);
        EXPECT_EQ(WEXITSTATUS(resumed), 0) << ReadFile(out + ".resume.log");
        // The resumed run must leave the same file names and bytes as the reference: no
        // duplicates, no " (2)" names and nothing missing.
        EXPECT_EQ(Contents(out), expected) << "moment " << moment;
        EXPECT_FALSE(WorkFolderLeft(out));
        // The resumed run reports the messages it skipped because an earlier run had already
        // converted them.
        EXPECT_NE(ReadFile(out + ".resume.log").find("already converted by an earlier run"),
                  std::string::npos);
    }
}

TEST_F(ConvertAllProgramTest, SigtermEndsTheRunCleanlyWithItsSummary) {
    const std::string out = dir_.file("out");
    const std::string manifest = dir_.file("run.jsonl");
    const std::string log = dir_.file("run.log");
    // SIGTERM arrives after 10 converted messages.
    const int status = RunUntil(Args(out, manifest), manifest, 10, SIGTERM, log);
    // SIGTERM is caught, so the process exits with a status of its own instead of dying by the
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(log);
    EXPECT_EQ(WEXITSTATUS(status), kExitConverterProblem);
    EXPECT_NE(ReadFile(log).find("The run was cancelled: stopped by SIGTERM"), std::string::npos)
        << ReadFile(log);
    EXPECT_FALSE(WorkFolderLeft(out));
    // Every file in the output folder has a matching "converted" record, so nothing was written
    // without being recorded.
    EXPECT_EQ(Contents(out).size(), LinesIn(manifest));
}

TEST_F(ConvertAllProgramTest, NothingOfTheMailStaysInTheTemporaryFolderAfterAKill) {
    const std::string temp = dir_.file("temp");
    fs::create_directory(temp);
    tolvrek::testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
    const std::string out = dir_.file("out");
    const std::string manifest = dir_.file("run.jsonl");
    std::vector<std::string> args = Args(out, manifest);
    // The last argument, "txt", becomes "pdf", so the kill falls in the middle of a PDF
    // conversion.
    args.back() = "pdf";
    // In the middle of a PDF conversion: killed outright, then stopped by SIGTERM.
    const int killed = RunUntil(args, manifest, 2, SIGKILL, dir_.file("kill.log"));
    EXPECT_TRUE(WIFSIGNALED(killed));
    // The same folder and manifest are used again, so this run starts where the killed one left
    // off and is stopped after 4 converted messages.
    const int stopped = RunUntil(args, manifest, 4, SIGTERM, dir_.file("term.log"));
    EXPECT_TRUE(WIFEXITED(stopped)) << ReadFile(dir_.file("term.log"));
    // On failure, the first leftover path is printed.
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
}

// Real mail that has crashed (25 000 nested elements) or hung (a 20-step descendant
// selector over 40 nested elements) the HTML engine: whatever the engine does with
// them, the messages around them convert, and each of the two either converts too or is
// named with the reason its worker gave up.
TEST_F(ConvertAllProgramTest, EngineCrashAndHangInTheMiddleLeaveTheOthersConverted) {
    // Each message is HTML with its own mbox separator line and ends with a blank line before the
    // next one.
    auto html = [](const std::string& subject, const std::string& body) {
        return "From x Mon Jan  1 00:00:00 2024\nFrom: a@example.org\nSubject: " + subject +
               "\nContent-Type: text/html; charset=utf-8\n\n" + body + "\n\n";
    };
    std::string deep, selector = "x";
    // 25000 nested div elements around one word.
    for (int i = 0; i < 25000; ++i)
        deep += "<div>";
    deep += "deep";
    for (int i = 0; i < 25000; ++i)
        deep += "</div>";
    // The selector becomes "x" followed by twenty " div" steps. It is applied over 40 nested
    // elements.
    for (int i = 0; i < 20; ++i)
        selector += " div";
    std::string nested;
    for (int i = 0; i < 40; ++i)
        nested += "<div>";
    nested += "slow";
    for (int i = 0; i < 40; ++i)
        nested += "</div>";
    WriteFile(mbox_, html("A", "<p>first</p>") + html("Deep", deep) + html("B", "<p>second</p>") +
                         html("Slow", "<style>" + selector + "{color:red}</style>" + nested) +
                         html("C", "<p>third</p>"));
    const std::string out = dir_.file("out");
    const std::string log = dir_.file("run.log");
    // The 15-second limit bounds how long the slow message can hold up its worker.
    const pid_t pid =
        StartProgram({"--convert-all", "--time-limit", "15", mbox_, out, "-c", "pdf"}, log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string summary = ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << summary;
    for (const char* name : {"00001 A.pdf", "00003 B.pdf", "00005 C.pdf"})
        EXPECT_TRUE(fs::exists(out + "/" + name)) << name << "\n" << summary;
    bool any_failed = false;
    // Both hard messages may either convert or fail. Each one that fails must be named in the
    // summary with its message number and a reason.
    for (const auto& [name, message] : {std::pair{"00002 Deep.pdf", "message 2: The "},
                                        std::pair{"00004 Slow.pdf", "message 4: The "}}) {
        const bool failed = !fs::exists(out + "/" + name);
        any_failed |= failed;
        if (failed) EXPECT_NE(summary.find(message), std::string::npos) << summary;
    }
    // The exit code depends only on whether either hard message failed.
    EXPECT_EQ(WEXITSTATUS(status), any_failed ? kExitConverterProblem : kExitComplete) << summary;
    // The summary is printed so the log shows what the engine did with the two messages.
    std::printf("engine crash and hang: %s", summary.substr(summary.find("Converted")).c_str());
}

TEST_F(ConvertAllProgramTest, TwoRunsAtOnceIntoOneFolderKeepEveryOutput) {
    const std::string out = dir_.file("out");
    // Both runs start at once and write into one folder, each with its own manifest.
    const pid_t first = StartProgram(Args(out, dir_.file("a.jsonl")), dir_.file("a.log"));
    const pid_t second = StartProgram(Args(out, dir_.file("b.jsonl")), dir_.file("b.log"));
    int a = 0, b = 0;
    ::waitpid(first, &a, 0);
    ::waitpid(second, &b, 0);
    EXPECT_EQ(WEXITSTATUS(a), 0) << ReadFile(dir_.file("a.log"));
    EXPECT_EQ(WEXITSTATUS(b), 0) << ReadFile(dir_.file("b.log"));
    // 120 messages in each of two runs give 240 files. Clashing names were resolved without either
    // run losing or overwriting an output of the other.
    EXPECT_EQ(Contents(out).size(), 240u);
    // Each run recorded exactly the files it wrote, since the two manifests together count all
    // 240.
    EXPECT_EQ(LinesIn(dir_.file("a.jsonl")) + LinesIn(dir_.file("b.jsonl")), 240u);
}

// ---- mailbox forms and the texts of a run --------------------------------------------

TEST(ConvertAllText, MboxVariants) {
    // mboxcl2: the body is taken by Content-Length, a "From " line inside it stays.
    EXPECT_EQ(
        SplitMbox("From a\nContent-Length: 17\n\nline\nFrom inside\n\nFrom b\nX: 2\n\nb\n"),
        (std::vector<std::string>{"Content-Length: 17\n\nline\nFrom inside\n", "X: 2\n\nb\n"}));
    // A stale count that does not end at a separator is not believed.
    EXPECT_EQ(SplitMbox("From a\nContent-Length: 3\n\nlonger body\n\nFrom b\nX: 2\n\nb\n"),
              (std::vector<std::string>{"Content-Length: 3\n\nlonger body\n", "X: 2\n\nb\n"}));
    // A count running past the end of the file is not believed either.
    EXPECT_EQ(SplitMbox("From a\nContent-Length: 999\n\nbody\n"),
              (std::vector<std::string>{"Content-Length: 999\n\nbody\n"}));

    // 12 is the length of "Subject: x\n\n", which is 10 plus 2 newlines. Exactly that much is
    // taken as the message, and the plist after it is left out.
    std::string message;
    EXPECT_TRUE(ReadEmlx("12\nSubject: x\n\n<?xml version=\"1.0\"?><plist/>", message));
    EXPECT_EQ(message, "Subject: x\n\n");
    // A count longer than the rest of the file, or no count line at all, is refused.
    EXPECT_FALSE(ReadEmlx("99\nshort", message));
    EXPECT_FALSE(ReadEmlx("Subject: x\n", message));
}

TEST(ConvertAllText, MaildirAndEmlxSources) {
    tolvrek::testing::TempDir dir;
    const std::string maildir = dir.file("Maildir");
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(maildir + "/" + sub);
    // Files in cur and new are read, while the one in tmp has not finished delivery and is
    // skipped. Positions count from 1, with cur read before new.
    WriteFile(maildir + "/cur/1700000000.1.host:2,S", Message("Seen", "one"));
    WriteFile(maildir + "/new/1700000001.2.host", Message("New", "two"));
    WriteFile(maildir + "/tmp/1700000002.3.host", Message("Half-delivered", "three"));
    std::string error;
    auto source = OpenMailSource(maildir, error);
    ASSERT_TRUE(source) << error;
    std::vector<std::string> subjects;
    for (TMailItem item; source->Next(item);)
        subjects.push_back(HeadersOf(item).subject + "@" + std::to_string(item.position));
    EXPECT_EQ(subjects, (std::vector<std::string>{"Seen@1", "New@2"}));

    const std::string emlx = dir.file("12.emlx");
    const std::string body = Message("Apple", "mail");
    // The count is the exact body length, so the item's bytes equal the body and stop before the
    // plist.
    WriteFile(emlx, std::to_string(body.size()) + "\n" + body + "<?xml?><plist></plist>");
    source = OpenMailSource(emlx, error);
    TMailItem item;
    ASSERT_TRUE(source && source->Next(item));
    EXPECT_EQ(item.bytes, body);
    EXPECT_EQ(HeadersOf(item).subject, "Apple");
}

TEST(ConvertAllText, HeadersNamesAndChecksums) {
    // Two adjacent encoded words are decoded and joined without the space between them. The folded
    // continuation line is added with a single space. The "Subject" in the body, after the blank
    // line, is ignored.
    const TMailHeaders h = ReadMailHeaders(
        "Subject: =?ISO-8859-1?Q?Caf=E9?= =?utf-8?b?IG5vaXI=?=\r\n and more\r\n"
        "Date: Tue, 31 Dec 2024 23:30:00 -0100\r\nMessage-ID: <a@b>\r\n\r\nSubject: body\r\n");
    EXPECT_EQ(h.subject, "Caf\xC3\xA9 noir and more");
    // Adding the hour for the -0100 offset to 23:30 crosses midnight and rolls the date into the
    // next day, month and year.
    EXPECT_EQ(h.date, "2025-01-01T00:30:00Z");
    EXPECT_EQ(h.message_id, "a@b");
    EXPECT_EQ(ReadMailHeaders("Date: not a date\n\n").date, "");

    // Numbers are padded to five digits and followed by a space and the readable name. A wider
    // number keeps all its digits, and an empty name leaves the number alone.
    EXPECT_EQ(StableStem(7, "Re: a/b"), "00007 Re_ a_b");
    EXPECT_EQ(StableStem(123456, ""), "123456");
    // As with ReadableFileName, the name is cut on a character boundary. One é still fits and the
    // second does not.
    EXPECT_EQ(StableStem(1, std::string(79, 'x') + "\xC3\xA9\xC3\xA9zz"),
              "00001 " + std::string(79, 'x') + "\xC3\xA9");

    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
    TMessageRecord record;
    record.subject = "quote \" back \\ tab\t";
    record.status = "converted";
    record.bytes = 42;
    TMessageRecord back;
    // Quote, backslash and tab in the subject survive a round trip through ManifestLine.
    ASSERT_TRUE(ParseManifestLine(ManifestLine(record), back));
    EXPECT_EQ(back.subject, record.subject);
    EXPECT_EQ(back.bytes, 42u);
    // A line cut off inside a string does not parse.
    EXPECT_FALSE(ParseManifestLine("{\"source\":\"cut off", back));
    // A text where a count belongs reads as no count.
    ASSERT_TRUE(ParseManifestLine("{\"index\":\":\",\"status\":\"failed\"}", back));
    EXPECT_EQ(back.index, 0u);
}

}  // namespace
}  // namespace tolvrek
