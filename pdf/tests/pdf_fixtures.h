// Small PDF files made by the tests themselves through qpdf.
#pragma once

#include <string>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek::testing {

struct FixturePage {
    double width = 595;
    double height = 842;
    // Content stream; the font /F1 (Helvetica) is in the resources.
    std::string content;
    // Annotation dictionaries in PDF syntax; each becomes an indirect object with /P set.
    // Widgets also become form fields.
    std::vector<std::string> annots;
};

// The document's bytes; with any widget an AcroForm that asks for new appearances.
std::string MakePdf(const std::vector<FixturePage>& pages);
void WritePdf(const std::string& path, const std::vector<FixturePage>& pages);

// The usual test page: a red and a blue square and a line of text on A4.
FixturePage ColourPage();
// A text field "name" with the value Hello and no appearance stream, at
// (100, 500)-(400, 540) in points.
std::string TextFieldWidget();

}  // namespace tolvrek::testing
