// PDF output: the message's HTML page made into PDF by the host program's HTML-to-PDF
// service, with the attachments the page lists embedded in the PDF as files.
#pragma once

#include <string>

#include "component/mail_message.h"
#include "contract/host_html_to_pdf.h"

namespace tolvrek::component {

// The host program's service, or nullptr when the process offers none.
THostHtmlToPdf FindHostHtmlToPdf();

// Makes the PDF of message (read with its attachment data kept) into pdf. Returns the
// problem met as a sentence, empty on success. Temporary files are gone afterwards.
std::string RenderPdf(const MailMessage& message, std::string& pdf);

}  // namespace tolvrek::component
