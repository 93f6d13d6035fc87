// The conversion behind the converter component, free of COM: one message file in,
// one document out.
#pragma once

#include <string>
#include <string_view>

namespace tolvrek::component {

// Converts the message file source (UTF-8 path) into dest as params direct ("-c html",
// "-c txt", "-c eml", "-c pdf"; html by default). PDF output needs the host program's
// HTML-to-PDF service (see contract/host_html_to_pdf.h). Returns the problem met as a sentence, or an
// empty text on success. The result is written under dest + ".part" and renamed, so a
// failed conversion never leaves a partial or changed dest behind. Never throws.
std::string ConvertMessage(const std::string& source, const std::string& dest,
                           std::string_view params);

}  // namespace tolvrek::component
