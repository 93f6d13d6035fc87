// Test support: a checker of the rules an archival PDF (PDF/A-3b) made by the converter
// must keep. It reads the file with qpdf and names every rule broken; the tests run it
// on every archival PDF they make.
#pragma once

#include <string>
#include <vector>

namespace tolvrek::testing {

// Each problem begins with the rule's key word, then says what was found:
// "open", "encrypted", "id", "metadata", "pdfaid", "title", "creator", "producer",
// "createdate", "outputintent", "font", "action", "lzw", "external", "annotation",
// "filespec", "af", "source". Empty when the file keeps every rule.
std::vector<std::string> CheckPdfA(const std::string& pdf_path);

// The problems on one line each, for a test's failure message.
std::string JoinProblems(const std::vector<std::string>& problems);

}  // namespace tolvrek::testing
