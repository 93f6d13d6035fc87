#include "convert/convert_duties.h"

#include "convert/ht_image_converter.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "convert/tex_symbols.h"
#include "runtime/unit_duties.h"

namespace tolvrek {
namespace {

void StartLadder() {
    StartScriptFontLadder();
}

}  // namespace

void PlugConvertDuties() {
    PlugUnitDuties(Unit::htimage, StartHtImage, StopHtImage);
    PlugUnitDuties(Unit::ScriptFontLadder, StartLadder, StopScriptFontLadder);
    PlugUnitDuties(Unit::ScriptFontLadderHCL, StartScriptFontLadderHCL, StopScriptFontLadderHCL);
    PlugUnitDuties(Unit::TexSymbols, StartTexSymbols, StopTexSymbols);
}

}  // namespace tolvrek
