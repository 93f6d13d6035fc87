// PDF output: the message's HTML page made into PDF by the host program's HTML-to-PDF
// service, with the attachments the page lists embedded in the PDF as files.
#pragma once

#include <string>
#include <string_view>

#include "component/convert_params.h"
#include "component/mail_message.h"
#include "contract/host_html_to_pdf.h"

namespace tolvrek::component {

// The host program's service, or nullptr when the process offers none.
THostHtmlToPdf FindHostHtmlToPdf();
inline constexpr char kNoHostPdfService[] =
    "PDF output needs the host program's HTML-to-PDF service, and this program offers none";

// The message file a PDF is made from, kept inside archival PDFs.
struct PdfSource {
    std::string_view bytes;
    std::string file_name;  // UTF-8, without folders
    bool outlook = false;   // an Outlook .msg file rather than MIME
};

// Makes the PDF of message (read with its attachment data kept) into pdf as options
// ask. Returns the problem met as a sentence, empty on success. Temporary files are
// gone afterwards.
std::string RenderPdf(const MailMessage& message, const PdfSource& source,
                      const ConvertParams& options, std::string& pdf);

}  // namespace tolvrek::component
