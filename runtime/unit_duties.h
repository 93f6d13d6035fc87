// The modules' start and stop duties, in one table. Start duties run once, in table
// order, before the main window; stop duties run once, in exactly the reverse order,
// after the message loop, and only for modules whose start ran. A stop duty never
// raises: whatever escapes one is dropped and the next one runs.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace tolvrek {

// Table order. The engine (a component the library uses) starts first; the rest are
// the library's modules in their start order. The engine and the conversion and PDF
// services sit above this folder and plug their own rows.
enum class Unit {
    HtmlEngine,
    TempStageSweep,
    ImageLibraryAdapter,
    xPDF,  // the PDFium renderer: stop duty only (unload)
    xPDF7,
    htimage,
    ScriptFontLadder,
    htsynpdf,
    ScriptFontLadderHCL,
    LocalReadGuard,
    InvariantFormat,
    BuildIdentity,
    xHCL,
    ChromeTempLegacy,
    TexSymbols,
    xWeb,
    xFileUtil,
};
inline constexpr std::size_t kUnitCount = static_cast<std::size_t>(Unit::xFileUtil) + 1;

using UnitDuty = void (*)();

std::string_view UnitName(Unit unit);

// Modules built above this folder hand in their duties for their row before the run
// starts. A row's own duties, if any, are replaced. nullptr leaves a duty out.
void PlugUnitDuties(Unit unit, UnitDuty start, UnitDuty stop);
// Forgets every plugged duty (tests).
void ClearPluggedUnitDuties();

enum class DutyPhase { Start, Stop };
using DutyObserver = std::function<void(Unit, DutyPhase)>;

// One pass through the table: each start at most once, each stop at most once.
class TUnitDutyRunner {
  public:
    explicit TUnitDutyRunner(DutyObserver observer = {}) : observer_(std::move(observer)) {}
    ~TUnitDutyRunner() { Stop(); }
    TUnitDutyRunner(const TUnitDutyRunner&) = delete;
    TUnitDutyRunner& operator=(const TUnitDutyRunner&) = delete;

    // A start duty that raises ends the start: the modules started so far are
    // stopped (in reverse) and the error passes on.
    void Start();
    void Stop() noexcept;
    // Rows plugged after Start (a module loaded on demand) start now, in table order,
    // unless the run has stopped; their stops run with the others.
    void StartArrivals();

  private:
    void RunStarts();

    DutyObserver observer_;
    bool start_called_ = false;
    bool stop_called_ = false;
    std::array<bool, kUnitCount> started_{};
    std::array<UnitDuty, kUnitCount> start_ran_{};
};

// The program's run: main() calls StartRuntime before creating the window and
// StopRuntime after the message loop (or the command-line conversion) has ended.
// Both act once per process.
void StartRuntime();
void StopRuntime() noexcept;
// A module loaded while the program runs plugs its rows and then calls this: their
// start duties run now (or with StartRuntime, when that is still to come).
void StartRuntimeArrivals();

class RuntimeScope {
  public:
    RuntimeScope() { StartRuntime(); }
    ~RuntimeScope() { StopRuntime(); }
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;
};

}  // namespace tolvrek
