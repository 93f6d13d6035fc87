// The xHCL and xWeb duties as this folder runs them: the run-time's parts (the
// temporary file registry, the note queue and the locks) plus the wiring into the
// engine that needs both the engine and this folder's services.
#pragma once

namespace tolvrek {

// The run-time's xHCL start, then: the HTML-to-PDF driver as the engine's hook; the
// CJK-aware exporter for "PDF" when exactly THtSynPDFExport is registered there; and,
// unless "QZ_NO_HCLFONTTRIM" is on, the "QZ_HCLFONTTRIM_MAX" limit in both shared font
// caches (created if need be).
void StartHclDuty();
void StopHclDuty();

// The run-time's xWeb start, then the image tool bridge as the engine's external
// image-conversion hook.
void StartWebDuty();
void StopWebDuty();

}  // namespace tolvrek
