/*
 * Keeps lock-free atomic counters for the HTML engine. Each THtGraphicsObject raises the live
 * graphics-object count when it is constructed or copied, and lowers it when destroyed. The file
 * also keeps a tally of undecoded TIFF pictures and an export clock made of a start tick and a
 * budget.
 */
#include "engine/html/ht_counters.h"

#include <atomic>

#include "platform/sys/clock.h"

namespace tolvrek {
namespace {

std::atomic<std::int64_t> g_graphics_objects{0};
std::atomic<std::int32_t> g_tiff_failures{0};
// Start tick and budget; a budget of 0 means the clock is stopped.
std::atomic<std::uint64_t> g_export_start{0};
std::atomic<std::uint32_t> g_export_budget{0};

}  // namespace

std::int64_t HtGraphicsObjectCount() {
    return g_graphics_objects.load();
}

THtGraphicsObject::THtGraphicsObject() {
    ++g_graphics_objects;
}

THtGraphicsObject::THtGraphicsObject(const THtGraphicsObject&) {
    ++g_graphics_objects;
}

THtGraphicsObject::~THtGraphicsObject() {
    --g_graphics_objects;
}

std::int32_t HtTiffFailureCount() {
    return g_tiff_failures.load();
}

void HtResetTiffFailureCount() {
    g_tiff_failures = 0;
}

void HtNoteTiffFailure() {
    ++g_tiff_failures;
}

void HtStartExportClock(std::uint32_t budget_ms) {
    g_export_start = GetTickCount64();
    g_export_budget = budget_ms;
}

void HtStopExportClock() {
    g_export_budget = 0;
}

bool HtExportClockAllows() {
    std::uint32_t budget = g_export_budget.load();
    if (budget == 0) return true;
    // Elapsed ticks are compared in unsigned arithmetic: started at tick 1000 with a budget of
    // 500, the clock allows at tick 1499 and refuses from tick 1500 on.
    return GetTickCount64() - g_export_start.load() < budget;
}

}  // namespace tolvrek
