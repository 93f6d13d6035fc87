// PDF output (qpdf, libtiff) lives in a private library beside the converter, loaded
// with the first PDF: a conversion to text or HTML never loads the PDF libraries. The
// converter stays one library for its users; the plug-in only has to lie beside it.
#pragma once

#include <string>

#include "component/pdf_output.h"

namespace tolvrek::component {

inline constexpr char kPdfPluginFile[] = "libzentrova_pdf.so";

// The plug-in's one export: RenderPdf, with the answer in *problem.
inline constexpr char kPdfPluginEntry[] = "ZentrovaRenderPdf";
using TPdfPluginEntry = void (*)(const MailMessage* message, const PdfSource* source,
                                 const ConvertParams* options, std::string* pdf,
                                 std::string* problem);

}  // namespace tolvrek::component
