/*
 * Hands the run-time's table the start and stop duties of each conversion unit. The engine's own
 * duties are plugged first, so every unit listed here has its duties in place before the run
 * starts.
 */
#include "convert/convert_duties.h"

#include "convert/hcl_duties.h"
#include "convert/ht_image_converter.h"
#include "convert/ht_syn_pdf_export.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "convert/tex_symbols.h"
#include "engine/engine_duties.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

void StartLadder() {
    StartScriptFontLadder();
}

}  // namespace

void PlugConvertDuties() {
    // The services plug into the engine, so its row comes with theirs.
    PlugEngineDuties();
    PlugUnitDuties(Unit::htimage, StartHtImage, StopHtImage);
    PlugUnitDuties(Unit::ScriptFontLadder, StartLadder, StopScriptFontLadder);
    // htsynpdf gets a start duty only.
    PlugUnitDuties(Unit::htsynpdf, StartHtSynPdf, nullptr);
    PlugUnitDuties(Unit::ScriptFontLadderHCL, StartScriptFontLadderHCL, StopScriptFontLadderHCL);
    PlugUnitDuties(Unit::xHCL, StartHclDuty, StopHclDuty);
    PlugUnitDuties(Unit::TexSymbols, StartTexSymbols, StopTexSymbols);
    PlugUnitDuties(Unit::xWeb, StartWebDuty, StopWebDuty);
}

}  // namespace tolvrek
