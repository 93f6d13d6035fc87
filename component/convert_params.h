// The converter's parameter string: "-c <format>" picks the output format
// (html, htm, txt, eml or pdf; html when not given).
#pragma once

#include <string>
#include <string_view>

namespace tolvrek::component {

enum class OutputFormat { kHtml, kText, kEml, kPdf };

struct ConvertParams {
    OutputFormat format = OutputFormat::kHtml;
    std::string format_name = "html";
};

// Parses params into out; returns an error text, empty on success. Words are separated
// by blanks; double quotes group a word. Option names and formats ignore case.
std::string ParseConvertParams(std::string_view params, ConvertParams& out);

// "html, htm, txt, eml, pdf"
const char* SupportedFormatList();

}  // namespace tolvrek::component
