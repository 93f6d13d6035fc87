/*
 * Keeps one table of per-module start and stop duties and runs it through TUnitDutyRunner, with
 * starts going forward and stops going backward. Rows plugged at run time override the table
 * through StartOf and StopOf, which every run step reads. The runner remembers which start
 * function each row last ran, so StartArrivals runs only rows whose start has changed. One
 * process-wide runner behind StartRuntime, StopRuntime and StartRuntimeArrivals ties the table to
 * the program's life.
 */
#include "runtime/unit_duties.h"

#include <memory>

#include "runtime/file_util_unit.h"
#include "runtime/hcl_unit.h"
#include "runtime/library_units.h"
#include "runtime/profile_cleanup.h"
#include "runtime/temp_stages.h"
#include "runtime/web_unit.h"

namespace tolvrek {
namespace {

struct UnitRow {
    Unit unit;
    std::string_view name;
    UnitDuty start;
    UnitDuty stop;
};

// The one table. A module that arrives later fills its row here, or through
// PlugUnitDuties when it sits above this folder.
constexpr std::array<UnitRow, kUnitCount> kUnits{{
    {Unit::HtmlEngine, "HtmlEngine", nullptr, nullptr},
    {Unit::TempStageSweep, "TempStageSweep", StartTempStageSweep, StopTempStageSweep},
    {Unit::ImageLibraryAdapter, "ImageLibraryAdapter", StartImageLibraryAdapter, nullptr},
    {Unit::xPDF, "xPDF", nullptr, nullptr},
    {Unit::xPDF7, "xPDF7", nullptr, nullptr},
    {Unit::htimage, "htimage", nullptr, nullptr},
    {Unit::ScriptFontLadder, "ScriptFontLadder", nullptr, nullptr},
    {Unit::htsynpdf, "htsynpdf", nullptr, nullptr},
    {Unit::ScriptFontLadderHCL, "ScriptFontLadderHCL", nullptr, nullptr},
    {Unit::LocalReadGuard, "LocalReadGuard", StartLocalReadGuard, StopLocalReadGuard},
    {Unit::InvariantFormat, "InvariantFormat", StartInvariantFormat, nullptr},
    {Unit::BuildIdentity, "BuildIdentity", StartBuildIdentity, StopBuildIdentity},
    {Unit::xHCL, "xHCL", StartHclUnit, StopHclUnit},
    {Unit::ChromeTempLegacy, "ChromeTempLegacy", StartChromeTempLegacy, StopChromeTempLegacy},
    {Unit::TexSymbols, "TexSymbols", nullptr, nullptr},
    {Unit::xWeb, "xWeb", StartWebUnit, StopWebUnit},
    {Unit::xFileUtil, "xFileUtil", StartFileUtilUnit, StopFileUtilUnit},
}};

// Rows are found by position, and each Unit is cast to that position. A row out of place would
// pair a unit with another unit's name and duties, so the static_assert fails the build instead.
constexpr bool RowsInEnumOrder() {
    for (std::size_t i = 0; i < kUnits.size(); ++i)
        if (static_cast<std::size_t>(kUnits[i].unit) != i) return false;
    return true;
}
static_assert(RowsInEnumOrder());

struct Plug {
    bool plugged = false;
    UnitDuty start = nullptr;
    UnitDuty stop = nullptr;
};
std::array<Plug, kUnitCount> g_plugs;

UnitDuty StartOf(std::size_t i) {
    return g_plugs[i].plugged ? g_plugs[i].start : kUnits[i].start;
}
UnitDuty StopOf(std::size_t i) {
    return g_plugs[i].plugged ? g_plugs[i].stop : kUnits[i].stop;
}

std::unique_ptr<TUnitDutyRunner> g_program_run;

}  // namespace

std::string_view UnitName(Unit unit) {
    return kUnits[static_cast<std::size_t>(unit)].name;
}

void PlugUnitDuties(Unit unit, UnitDuty start, UnitDuty stop) {
    // A plug with two nullptr duties still overrides the table row, which leaves that row with no
    // duties at all.
    g_plugs[static_cast<std::size_t>(unit)] = Plug{true, start, stop};
}

void ClearPluggedUnitDuties() {
    g_plugs = {};
}

void TUnitDutyRunner::Start() {
    if (start_called_) return;
    start_called_ = true;
    RunStarts();
}

void TUnitDutyRunner::StartArrivals() {
    if (!start_called_ || stop_called_) return;
    RunStarts();
}

void TUnitDutyRunner::RunStarts() {
    for (std::size_t i = 0; i < kUnitCount; ++i) {
        UnitDuty start = StartOf(i);
        // A row re-plugged with a different start function runs that function on the next pass. A
        // row whose current start has already run is skipped.
        if (start != nullptr && start != start_ran_[i]) {
            if (observer_) observer_(kUnits[i].unit, DutyPhase::Start);
            try {
                start();
            } catch (...) {
                // The rows started so far are stopped in reverse, and the run is marked stopped so
                // later StartArrivals calls do nothing. The failing row is not marked started.
                Stop();
                throw;
            }
            start_ran_[i] = start;
        }
        // This is set for rows without a start duty too, so a stop duty on its own still runs.
        started_[i] = true;
    }
}

void TUnitDutyRunner::Stop() noexcept {
    if (stop_called_ || !start_called_) return;
    stop_called_ = true;
    // The post-decrement in the test walks from kUnitCount-1 down to 0 without wrapping the
    // unsigned index.
    for (std::size_t i = kUnitCount; i-- > 0;) {
        if (!started_[i]) continue;
        UnitDuty stop = StopOf(i);
        if (!stop) continue;
        try {
            if (observer_) observer_(kUnits[i].unit, DutyPhase::Stop);
            stop();
        } catch (...) {
            // Stop duties never raise; the remaining ones must still run.
        }
    }
}

void StartRuntime() {
    // The runner is kept after StopRuntime, so a later call does not start a new run.
    if (g_program_run) return;
    g_program_run = std::make_unique<TUnitDutyRunner>();
    g_program_run->Start();
}

void StopRuntime() noexcept {
    if (g_program_run) g_program_run->Stop();
}

void StartRuntimeArrivals() {
    if (g_program_run) g_program_run->StartArrivals();
}

}  // namespace tolvrek
