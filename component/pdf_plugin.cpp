// The PDF plug-in's entry point (libzentrova_pdf.so).
#include "component/pdf_plugin.h"

// Exported with C linkage and default visibility so the converter's dlsym lookup by
// kPdfPluginEntry finds it; RenderPdf's answer goes into *problem.
extern "C" __attribute__((visibility("default"))) void ZentrovaRenderPdf(
    const tolvrek::component::MailMessage* message, const tolvrek::component::PdfSource* source,
    const tolvrek::component::ConvertParams* options, std::string* pdf, std::string* problem) {
    *problem = tolvrek::component::RenderPdf(*message, *source, *options, *pdf);
}
