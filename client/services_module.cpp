// The services' library: the HTML engine with the conversion and PDF services, and the
// HTML-to-PDF entry points the core passes the converter's requests on to.
#include <string>
#include <vector>

#include "client/combine_pdf.h"
#include "convert/convert_duties.h"
#include "pdf/pdf_duties.h"

extern "C" __attribute__((visibility("default"))) void TolvrekServicesPlug() {
    // Their start and stop duties join the run-time's table in their rows.
    tolvrek::PlugConvertDuties();
    tolvrek::PlugPdfDuties();
}

// --combine's joining, over qpdf, which only the services load.
extern "C" __attribute__((visibility("default"))) void TolvrekCombinePdfs(
    const std::vector<std::string>* parts, const std::string* dest, std::string* problem) {
    *problem = tolvrek::CombinePdfs(*parts, *dest);
}
