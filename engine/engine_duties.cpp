/*
 * Registers the HTML engine's start and stop as the HtmlEngine unit's duties in the run-time's
 * duty table.
 */
#include "engine/engine_duties.h"

#include "engine/ht_engine.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

void StopEngine() {
    StopHtEngine();
}

}  // namespace

void PlugEngineDuties() {
    PlugUnitDuties(Unit::HtmlEngine, StartHtEngine, StopEngine);
}

}  // namespace tolvrek
