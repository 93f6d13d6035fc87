// TempStageSweep: private temporary folders ("stages") for the external image tool.
// Every request of the image tool bridge gets its own folder under
// <temp>/qz_magick/, handed to the tool as MAGICK_TMPDIR and deleted when the request
// ends. Stages left by crashed runs are swept later: at most once per two minutes
// across processes (a stamp file) and once per ten minutes within one, only when 30
// minutes old and their owner is gone, looking at no more than 4096 folders and
// spending no more than 200 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

struct TStageSweepCounts {
    std::uint32_t checked = 0;
    std::uint32_t deleted = 0;
    std::uint32_t kept = 0;
};

// The three numbers of a stage folder name: process id, tick count, counter.
struct TStageName {
    std::int64_t pid = 0;
    std::int64_t tick = 0;
    std::int64_t counter = 0;
};

inline constexpr std::size_t kMaxSweepCandidates = 4096;
inline constexpr std::uint64_t kSweepBudgetMs = 200;

// "<temp>/qz_magick/", or empty when the system names no usable temporary folder.
String TempStageRoot();

// Gives the thread a fresh stage and returns the stage it had before (hand it back
// to CloseTempStage). With QZ_NO_MAGICKTEMPDIR on, or while the module is not
// running, nothing is made and the current stage stays.
String OpenTempStage();
// Deletes the thread's current stage (unless it is the previous one) and makes the
// previous one current again.
void CloseTempStage(StringView previous);
// The thread's current stage with its trailing delimiter, or empty.
String CurrentTempStage();
// "MAGICK_TMPDIR=" + the current stage without its trailing delimiter, or empty.
String TempStageEnvEntry();

// Sweeps old stages when due; true when the sweep ran. Never raises.
bool SweepTempStages(TStageSweepCounts& counts);

// The sweep itself on a root, without throttles. clock_shift_ms moves "now" forward
// for the age rules only (tests make stages look old this way). budget_clock gives
// the millisecond ticks that the 200 ms budget is measured in; empty: the system's.
void SweepStageRoot(StringView root, TStageSweepCounts& counts, std::int64_t clock_shift_ms = 0,
                    const std::function<std::uint64_t()>& budget_clock = {});

// Deletes a stage: its files, and its subfolders down to depth levels. Symbolic
// links are never entered: a link to a folder is left alone (so the stage stays),
// any other link is removed as a link. True when the folder itself was removed.
bool DeleteStageTree(StringView folder, int depth);

// "pid_tick_counter": three decimal numbers of 1 to 20 digits, pid 1 to 4294967295.
// A number too large for 64 bits comes out negative.
bool ParseStageName(StringView name, TStageName& out);

// The stages this process made and has not deleted yet, in creation order.
std::vector<String> OwnedTempStages();

// Start: an empty list, stages and sweeps allowed. Stop: empties the list and deletes
// every stage it held; afterwards no stage is made and no sweep runs. Requests still
// running on other threads during the stop are safe: the state is never freed.
void StartTempStageSweep();
void StopTempStageSweep();

}  // namespace tolvrek
