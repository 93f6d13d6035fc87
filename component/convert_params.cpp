#include "component/convert_params.h"

#include <vector>

#include "component/charset.h"

namespace tolvrek::component {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits on blanks; "..." groups, a lone quote runs to the end.
std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i >= text.size()) break;
        std::string word;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsBlank(text[i]))) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
            ++i;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

const char* SupportedFormatList() {
    return "html, htm, txt, eml, pdf";
}

std::string ParseConvertParams(std::string_view params, ConvertParams& out) {
    out = ConvertParams{};
    const std::vector<std::string> words = SplitWords(params);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string option = AsciiLower(words[i]);
        if (option != "-c")
            return "Unknown option \"" + words[i] + "\" in the parameters \"" +
                   std::string(params) + "\"";
        if (i + 1 >= words.size() || words[i + 1].empty())
            return std::string("Missing output format after \"-c\"; supported formats: ") +
                   SupportedFormatList();
        const std::string format = AsciiLower(words[++i]);
        if (format == "html" || format == "htm")
            out.format = OutputFormat::kHtml;
        else if (format == "txt")
            out.format = OutputFormat::kText;
        else if (format == "eml")
            out.format = OutputFormat::kEml;
        else if (format == "pdf")
            out.format = OutputFormat::kPdf;
        else
            return "Unknown output format \"" + words[i] +
                   "\"; supported formats: " + SupportedFormatList();
        out.format_name = format;
    }
    return {};
}

}  // namespace tolvrek::component
