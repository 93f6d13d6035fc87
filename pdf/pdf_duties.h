// The PDF services' run-time duties, handed to the duty table before the run starts.
#pragma once

namespace tolvrek {

// Plugs the PDF rows of the duty table (the PDFium library is unloaded at stop).
// The program calls this before StartRuntime.
void PlugPdfDuties();

}  // namespace tolvrek
