// The services' library: the HTML engine with the conversion and PDF services, and the
// HTML-to-PDF entry points the core passes the converter's requests on to.
#include "convert/convert_duties.h"
#include "pdf/pdf_duties.h"

extern "C" __attribute__((visibility("default"))) void TolvrekServicesPlug() {
    // Their start and stop duties join the run-time's table in their rows.
    tolvrek::PlugConvertDuties();
    tolvrek::PlugPdfDuties();
}
