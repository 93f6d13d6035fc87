/*
 * Tests TUnitDutyRunner, which runs the start duties of units in a fixed table order and their
 * stop duties in reverse. Modules add their duties with PlugUnitDuties, and an observer records
 * each unit name as its duty runs. A repeated Start or Stop does nothing, and a failed start stops
 * only the units already started. StartArrivals starts units plugged after the start, and a stop
 * duty that throws does not end the stop. StartRuntime and StopRuntime act at most once per
 * process.
 */
#include "runtime/unit_duties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/image_formats.h"
#include "platform/testing/temp_dir.h"
#include "runtime/runtime.h"
#include "util/file_util.h"

extern char** environ;

namespace tolvrek {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

void Nop() {}
void Fails() {
    throw std::runtime_error("start failed");
}
void StopFails() {
    throw std::runtime_error("stop failed");
}

// The engine sits above this folder and plugs its own row; a stand-in tells whether
// it runs.
bool g_engine_running = false;
void StartEngineStandIn() {
    g_engine_running = true;
}
void StopEngineStandIn() {
    g_engine_running = false;
}

// Stand-ins for the modules that arrive with other parts of the library, plugged in
// at their rows with the duties those modules own.
void PlugLaterModules() {
    PlugUnitDuties(Unit::HtmlEngine, StartEngineStandIn, StopEngineStandIn);
    // A null duty means the unit has nothing to do in that phase. Here xPDF has no start, and
    // htsynpdf and ScriptFontLadderHCL have no stop.
    PlugUnitDuties(Unit::xPDF, nullptr, Nop);
    PlugUnitDuties(Unit::xPDF7, Nop, Nop);
    PlugUnitDuties(Unit::htimage, Nop, Nop);
    PlugUnitDuties(Unit::ScriptFontLadder, Nop, Nop);
    PlugUnitDuties(Unit::htsynpdf, Nop, nullptr);
    PlugUnitDuties(Unit::ScriptFontLadderHCL, Nop, nullptr);
    PlugUnitDuties(Unit::TexSymbols, Nop, Nop);
}

class UnitDutiesTest : public ::testing::Test {
  protected:
    // Plugs are cleared on both sides of each case, so none carries over into another case.
    void SetUp() override { ClearPluggedUnitDuties(); }
    void TearDown() override { ClearPluggedUnitDuties(); }

    // The returned observer adds the unit's name to starts or to stops, according to the phase.
    DutyObserver Recorder() {
        return [this](Unit unit, DutyPhase phase) {
            (phase == DutyPhase::Start ? starts : stops).emplace_back(UnitName(unit));
        };
    }

    std::vector<std::string> starts;
    std::vector<std::string> stops;
    TempDir tmp;
    // The run's temporary files land in tmp, which the case that converts nothing lists
    // afterwards.
    ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
};

TEST_F(UnitDutiesTest, StartAndStopFollowTheWrittenOrder) {
    PlugLaterModules();
    {
        TUnitDutyRunner run(Recorder());
        run.Start();
        // Each unit appears once in the lists below, so the second Start and the second Stop add
        // nothing.
        run.Start();
        run.Stop();
        run.Stop();
    }
    const std::vector<std::string> written_starts = {"HtmlEngine",
                                                     "TempStageSweep",
                                                     "ImageLibraryAdapter",
                                                     "xPDF7",
                                                     "htimage",
                                                     "ScriptFontLadder",
                                                     "htsynpdf",
                                                     "ScriptFontLadderHCL",
                                                     "LocalReadGuard",
                                                     "InvariantFormat",
                                                     "BuildIdentity",
                                                     "xHCL",
                                                     "ChromeTempLegacy",
                                                     "TexSymbols",
                                                     "xWeb",
                                                     "xFileUtil"};
    // Stops run in the reverse of the table and skip units without a stop duty. xPDF has only a
    // stop, so it shows up here alone.
    const std::vector<std::string> written_stops = {
        "xFileUtil",     "xWeb",           "TexSymbols",       "ChromeTempLegacy", "xHCL",
        "BuildIdentity", "LocalReadGuard", "ScriptFontLadder", "htimage",          "xPDF7",
        "xPDF",          "TempStageSweep", "HtmlEngine"};
    EXPECT_EQ(starts, written_starts);
    EXPECT_EQ(stops, written_stops);
}

TEST_F(UnitDutiesTest, FailedStartStopsOnlyTheModulesThatStarted) {
    PlugLaterModules();
    PlugUnitDuties(Unit::TexSymbols, Fails, Nop);
    TUnitDutyRunner run(Recorder());
    // The failing start is still recorded, which makes TexSymbols the last start. The units before
    // it are then stopped in reverse order, but TexSymbols itself is not.
    EXPECT_THROW(run.Start(), std::runtime_error);
    EXPECT_EQ(starts.back(), "TexSymbols");
    const std::vector<std::string> expected_stops = {
        "ChromeTempLegacy", "xHCL",  "BuildIdentity", "LocalReadGuard", "ScriptFontLadder",
        "htimage",          "xPDF7", "xPDF",          "TempStageSweep", "HtmlEngine"};
    EXPECT_EQ(stops, expected_stops);
    // The cleanup already ran when the start failed, so a later Stop adds nothing.
    run.Stop();
    EXPECT_EQ(stops, expected_stops);
    EXPECT_FALSE(g_engine_running);
}

TEST_F(UnitDutiesTest, AModuleLoadedAfterTheStartStartsOnceAndStopsInTableOrder) {
    TUnitDutyRunner run(Recorder());
    run.Start();
    const std::vector<std::string> base_starts = starts;
    ASSERT_EQ(std::count(starts.begin(), starts.end(), "HtmlEngine"), 0);

    // The engine and the image tool arrive with a module loaded on demand.
    PlugUnitDuties(Unit::HtmlEngine, StartEngineStandIn, StopEngineStandIn);
    PlugUnitDuties(Unit::htimage, Nop, Nop);
    // Only the newly plugged units start, in table order. The second call finds nothing new.
    run.StartArrivals();
    run.StartArrivals();
    std::vector<std::string> expected = base_starts;
    expected.insert(expected.end(), {"HtmlEngine", "htimage"});
    EXPECT_EQ(starts, expected);
    EXPECT_TRUE(g_engine_running);

    run.Stop();
    const auto image = std::find(stops.begin(), stops.end(), "htimage");
    const auto sweep = std::find(stops.begin(), stops.end(), "TempStageSweep");
    // The stop follows the table, not the order in which units started, so the late htimage stops
    // before TempStageSweep.
    EXPECT_TRUE(image < sweep && sweep != stops.end()) << "stops out of table order";
    EXPECT_EQ(stops.back(), "HtmlEngine");
    EXPECT_FALSE(g_engine_running);

    // Nothing starts once the run has stopped.
    PlugUnitDuties(Unit::TexSymbols, Nop, Nop);
    run.StartArrivals();
    EXPECT_EQ(starts, expected);
}

// A stop before any start records nothing and does not block a later start.
TEST_F(UnitDutiesTest, StopWithoutStartDoesNothing) {
    TUnitDutyRunner run(Recorder());
    run.Stop();
    run.Start();
    EXPECT_FALSE(starts.empty());
    EXPECT_TRUE(stops.empty());
}

TEST_F(UnitDutiesTest, AStopDutyThatRaisesDoesNotEndTheStop) {
    PlugUnitDuties(Unit::HtmlEngine, StartEngineStandIn, StopEngineStandIn);
    PlugUnitDuties(Unit::TexSymbols, Nop, StopFails);
    TUnitDutyRunner run(Recorder());
    run.Start();
    // TexSymbols' stop throws, but the stop goes on to the engine, which still stops last.
    EXPECT_NO_THROW(run.Stop());
    EXPECT_EQ(stops.back(), "HtmlEngine");
    EXPECT_FALSE(g_engine_running);
}

// Scans the process environment for a substring.
bool EnvironmentMentions(const std::string& text) {
    for (char** e = environ; *e; ++e)
        if (std::string(*e).find(text) != std::string::npos) return true;
    return false;
}

TEST_F(UnitDutiesTest, RunThatConvertsNothingDoesEveryDutyAndDeletesNothing) {
    std::filesystem::create_directory(tmp.file("keep"));
    testing::WriteFile(tmp.file("keep/a.info"), "x");
    testing::WriteFile(tmp.file("b.part"), "x");
    // A leftover infix and files already in TMPDIR are set up, so the run can be seen to reset the
    // infix and leave existing files alone.
    SetTempNameInfix(u"left_over_");
    RestoreDefaultImageFormats();
    {
        TUnitDutyRunner run(Recorder());
        run.Start();
        EXPECT_EQ(BuildIdentityTexts(),
                  (std::vector<String>{u"QZ_BUILD=DESKTOP", u"QZ_CONFIG=RELEASE"}));
        EXPECT_FALSE(EnvironmentMentions("QZ_BUILD"));
        EXPECT_FALSE(EnvironmentMentions("QZ_CONFIG"));
        // The identity texts stay out of both this process's environment and that of a child
        // command.
        EXPECT_EQ(testing::CommandOutput("env").find("QZ_"), std::string::npos);
        EXPECT_EQ(TempNameInfix(), u"");
        ASSERT_NE(ChildProcessJob(), nullptr);
        EXPECT_EQ(InvariantFormat().DecimalSeparator, u'.');
        EXPECT_EQ(ImageFormatOfExtension(u"thm"), ImageFileFormat::Jpeg);
        EXPECT_TRUE(TempFileRegistryPaths().empty());
        EXPECT_TRUE(ProfileFolders().empty());
        EXPECT_TRUE(DeferredInfoNotes().empty());
        EXPECT_TRUE(OwnedTempStages().empty());
        run.Stop();
    }
    // Only this folder's own modules have duties without plugs.
    EXPECT_EQ(starts,
              (std::vector<std::string>{"TempStageSweep", "ImageLibraryAdapter",
                                        "LocalReadGuard", "InvariantFormat", "BuildIdentity",
                                        "xHCL", "ChromeTempLegacy", "xWeb", "xFileUtil"}));
    EXPECT_EQ(stops, (std::vector<std::string>{"xFileUtil", "xWeb", "ChromeTempLegacy", "xHCL",
                                               "BuildIdentity", "LocalReadGuard", "TempStageSweep"}));
    // The stop clears the identity texts, while the child-process job stays open.
    EXPECT_TRUE(BuildIdentityTexts().empty());
    EXPECT_NE(ChildProcessJob(), nullptr);  // closes only when the process ends
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        left.push_back(entry.path().lexically_relative(tmp.path()).string());
    std::sort(left.begin(), left.end());
    // Only the entries created before the run remain: the run left nothing new and deleted
    // nothing.
    EXPECT_EQ(left, (std::vector<std::string>{"b.part", "keep", "keep/a.info"}));
    RestoreDefaultImageFormats();
}

// Exit code of a fresh process that walks through the program's run.
int ProgramRunCheck() {
    // Each nonzero return marks a failing step: 1 if the engine did not start, 2 if it still ran
    // after the stop, 3 if a start after the stop restarted it, 4 if a RuntimeScope restarted it.
    PlugUnitDuties(Unit::HtmlEngine, StartEngineStandIn, StopEngineStandIn);
    StartRuntime();
    if (!g_engine_running) return 1;
    StartRuntime();
    StopRuntime();
    if (g_engine_running) return 2;
    StartRuntime();  // the run is over for this process
    if (g_engine_running) return 3;
    { RuntimeScope scope; }
    return g_engine_running ? 4 : 0;
}

TEST_F(UnitDutiesTest, ProgramRunActsOncePerProcess) {
    // A fresh process, so that earlier cases of this program leave no trace.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ProgramRunCheck()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvrek
