#include "convert/convert_duties.h"

#include "convert/ht_syn_pdf_export.h"
#include "convert/html_to_pdf.h"
#include "convert/image_tool_bridge.h"
#include "convert/ht_image_converter.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "convert/tex_symbols.h"
#include "runtime/hcl_unit.h"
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
    PlugUnitDuties(Unit::htsynpdf, StartHtSynPdf, nullptr);
    SetHclDriverParts({&HtmlToPdfHook, &THtSynPDFExport::Class(), &TxHtSynPDFExportCJK::Class()});
    PlugUnitDuties(Unit::ScriptFontLadderHCL, StartScriptFontLadderHCL, StopScriptFontLadderHCL);
    PlugUnitDuties(Unit::TexSymbols, StartTexSymbols, StopTexSymbols);
    // xWeb installs the image tool hook at start; it has to be handed in first.
    InstallImageToolBridge();
}

}  // namespace tolvrek
