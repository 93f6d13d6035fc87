/*
 * Checks deferred information notes. While the web unit runs, DeferInfoNote queues one note per
 * target, dropping exact repeats, and the stop duty delivers only notes whose target has no usable
 * result. The switch being on, or the unit not running, sends notes straight to the sink.
 * RecordingSink captures deliveries, and HasUsableResult is checked against sizes, twin extensions
 * and complete ZIP siblings.
 */
#include "runtime/info_notes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "runtime/switches.h"
#include "runtime/web_unit.h"

namespace tolvrek {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Guarded by a mutex so that deliveries from any thread can be recorded.
struct RecordingSink : IInfoNoteSink {
    void ForTarget(StringView note, StringView target) override {
        std::lock_guard lock(mutex);
        for_target.emplace_back(note, target);
    }
    void ToFile(StringView note, StringView file) override {
        std::lock_guard lock(mutex);
        to_file.emplace_back(note, file);
    }
    std::mutex mutex;
    std::vector<std::pair<String, String>> for_target;
    std::vector<std::pair<String, String>> to_file;
};

using Notes = std::vector<std::pair<String, String>>;

// A ZIP end record (no entries) preceded by filler, so that the file is a complete ZIP.
std::string CompleteZip(std::size_t filler) {
    // The 4 marker bytes plus 18 zero bytes form a 22-byte record, so CompleteZip(200) is 222
    // bytes long and CompleteZip(50) is 72.
    return std::string(filler, 'z') + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

class InfoNotesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recording sink replaces the current one, which TearDown puts back.
        previous_ = SetInfoNoteSink(&sink);
        StartWebUnit();
    }
    void TearDown() override {
        StopWebUnit();
        SetInfoNoteSink(previous_);
    }

    RecordingSink sink;
    TempDir dir;
    // Clears the switch, so notes are queued rather than delivered at once.
    ScopedEnv switch_off{kNoDeferredNoAppInfo, nullptr};

  private:
    IInfoNoteSink* previous_ = nullptr;
};

TEST_F(InfoNotesTest, SameNoteForSameTargetIsQueuedOnce) {
    const String a = dir.ufile("a.png");
    const String a_upper = dir.upath() + u"/A.PNG";
    DeferInfoNote(u"Sorry, the result could not be saved as PNG.", a);
    DeferInfoNote(u"Sorry, the result could not be saved as PNG.", a);
    DeferInfoNote(u"Sorry, the result could not be saved as PNG.", a);
    // Targets are matched ignoring case, so A.PNG joins the first entry. Note text is compared
    // exactly, so the lowercased note makes a second entry.
    DeferInfoNote(u"Sorry, the result could not be saved as PNG.", a_upper);
    DeferInfoNote(u"sorry, the result could not be saved as png.", a);
    DeferInfoNote(u"Sorry, the result could not be saved as PNG.", dir.ufile("b.png"));
    EXPECT_TRUE(sink.for_target.empty());
    EXPECT_EQ(DeferredInfoNotes().size(), 3u);
    FlushDeferredInfoNotes();
    EXPECT_EQ(sink.for_target,
              (Notes{{u"Sorry, the result could not be saved as PNG.", a},
                     {u"sorry, the result could not be saved as png.", a},
                     {u"Sorry, the result could not be saved as PNG.", dir.ufile("b.png")}}));
    EXPECT_TRUE(DeferredInfoNotes().empty());
    // The first flush emptied the queue, so this one delivers nothing more.
    FlushDeferredInfoNotes();
    EXPECT_EQ(sink.for_target.size(), 3u);
}

TEST_F(InfoNotesTest, SwitchDeliversAtOnce) {
    ScopedEnv on(kNoDeferredNoAppInfo, "1");
    DeferInfoNote(u"note", dir.ufile("a.png"));
    DeferInfoNote(u"note", dir.ufile("a.png"));
    EXPECT_EQ(sink.for_target,
              (Notes{{u"note", dir.ufile("a.png")}, {u"note", dir.ufile("a.png")}}));
    EXPECT_TRUE(DeferredInfoNotes().empty());
}

TEST_F(InfoNotesTest, SwitchNeedsExactlyOne) {
    // Only the exact value "1" turns queuing off, so all four identical notes collapse into one
    // entry.
    for (const char* value : {"1 ", "yes", "true", ""}) {
        ScopedEnv env(kNoDeferredNoAppInfo, value);
        DeferInfoNote(u"note", dir.ufile("a.png"));
    }
    EXPECT_TRUE(sink.for_target.empty());
    EXPECT_EQ(DeferredInfoNotes().size(), 1u);
}

TEST_F(InfoNotesTest, EmptyTargetIsIgnoredWhateverTheSwitch) {
    DeferInfoNote(u"note", u"");
    {
        ScopedEnv on(kNoDeferredNoAppInfo, "1");
        DeferInfoNote(u"note", u"");
    }
    FlushDeferredInfoNotes();
    EXPECT_TRUE(sink.for_target.empty());
}

TEST_F(InfoNotesTest, StopDeliversOnlyNotesWhoseTargetHasNoUsableResult) {
    // 101 bytes count as a usable result and 100 do not, so done.png's note is dropped and
    // small.png's is delivered. report.docx is covered by its report.doc twin.
    WriteFile(dir.file("done.png"), std::string(101, 'x'));
    WriteFile(dir.file("small.png"), std::string(100, 'x'));
    WriteFile(dir.file("report.doc"), std::string(5000, 'x'));
    DeferInfoNote(u"n1", dir.ufile("done.png"));
    DeferInfoNote(u"n2", dir.ufile("small.png"));
    DeferInfoNote(u"n3", dir.ufile("report.docx"));
    DeferInfoNote(u"n4", dir.ufile("missing.png"));
    // The result may still arrive after the note was queued.
    WriteFile(dir.file("late.png"), std::string(500, 'x'));
    DeferInfoNote(u"n5", dir.ufile("late.png"));
    StopWebUnit();
    EXPECT_EQ(sink.for_target,
              (Notes{{u"n2", dir.ufile("small.png")}, {u"n4", dir.ufile("missing.png")}}));
    // Restarted so that TearDown's stop finds a running unit.
    StartWebUnit();
}

TEST_F(InfoNotesTest, ThreadsQueuingTheSameNoteLeaveOneEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                DeferInfoNote(u"same", dir.ufile("t.png"));
        });
    for (auto& t : threads)
        t.join();
    // 800 identical calls from four threads are expected to leave exactly one entry.
    EXPECT_EQ(DeferredInfoNotes().size(), 1u);
}

TEST(InfoNotes, WithoutTheQueueANoteGoesOutAtOnce) {
    RecordingSink sink;
    IInfoNoteSink* previous = SetInfoNoteSink(&sink);
    // This test skips the fixture, so the web unit is not running and nothing is queued.
    ScopedEnv off(kNoDeferredNoAppInfo, nullptr);
    DeferInfoNote(u"note", u"/nowhere/a.png");
    InfoNoteToFile(u"to file", u"!Info.txt");
    SetInfoNoteSink(previous);
    EXPECT_EQ(sink.for_target, (Notes{{u"note", u"/nowhere/a.png"}}));
    EXPECT_EQ(sink.to_file, (Notes{{u"to file", u"!Info.txt"}}));
    // The program's own sink keeps nothing and is the one in place again.
    EXPECT_EQ(SetInfoNoteSink(nullptr), nullptr);
    // The recording sink is no longer installed, so this note does not reach it.
    InfoNoteForTarget(u"dropped", u"x");
    EXPECT_EQ(sink.for_target.size(), 1u);
}

TEST(HasUsableResult, TargetAndSiblings) {
    TempDir dir;
    struct File {
        const char* name;
        std::string bytes;
    } files[] = {
        {"big.pdf", std::string(101, 'x')}, {"edge.pdf", std::string(100, 'x')},
        {"a.docx", std::string(50, 'x')},   {"a.doc", std::string(5000, 'x')},
        {"b.zip", std::string(200, 'x')},   {"c.zip", CompleteZip(200)},
        {"d.zip", CompleteZip(50)},         {"e.zip", CompleteZip(200) + "tail"},
        {"f.xls", std::string(300, 'x')},   {"g.htm", std::string(300, 'x')},
        {"h.html", std::string(300, 'x')},  {"i.doc", std::string(300, 'x')},
        {"j.xlsx", std::string(300, 'x')},  {"k.doc", std::string(101, 'x')},
        {"m.docx", std::string(100, 'x')},
    };
    for (const auto& f : files)
        WriteFile(dir.file(f.name), f.bytes);
    // A target is expected to be usable when it, or a twin (.doc/.docx, .xls/.xlsx, .htm/.html,
    // ignoring case), exceeds 100 bytes, or when a .zip sibling is a complete ZIP over 100 bytes.
    // b.zip has no end record, d.zip is only 72 bytes and e.zip has bytes after the record.
    struct Case {
        const char* target;
        bool usable;
    } cases[] = {
        {"big.pdf", true}, {"edge.pdf", false}, {"a.docx", true}, {"b.pdf", false},
        {"c.pdf", true},   {"d.pdf", false},    {"e.pdf", false}, {"f.xlsx", true},
        {"g.html", true},  {"h.htm", true},     {"i.docx", true}, {"j.xls", true},
        {"k.txt", false},  {"k.DOCX", true},    {"m.doc", false}, {"missing.png", false},
        {"c", true},  // no extension: the ".zip" twin still counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasUsableResult(dir.ufile(c.target)), c.usable) << c.target;
}

}  // namespace
}  // namespace tolvrek
