/*
 * Turns the converter's parameter string into a ConvertParams. SplitWords breaks the string into
 * words, and ParseConvertParams walks them left to right, letting an option take the word after it
 * as its value. An unknown option or a bad value stops the parse with a readable error, and a
 * later occurrence of an option overrides an earlier one. Options that only shape a PDF are
 * remembered and checked against the final format once all words are read.
 */
#include "component/convert_params.h"

#include <vector>

#include "component/charset.h"
#include "component/mail_labels.h"
#include "component/mail_time.h"

namespace tolvrek::component {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits on blanks; "..." groups, a lone quote runs to the end.
std::vector<std::string> SplitWords(std::string_view text) {
    // Quotes are dropped and only switch whether blanks split. Example: a "b c"d yields a and b
    // cd, while "" yields an empty word, which the option checks below treat as missing.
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
    // Resetting out first means defaults hold for anything not named and nothing from an earlier
    // parse leaks through.
    out = ConvertParams{};
    const std::vector<std::string> words = SplitWords(params);
    bool pdf_only_option = false;
    std::string pdf_only_name;
    for (size_t i = 0; i < words.size(); ++i) {
        // Only the option name is lowered for matching; words[i] keeps the caller's spelling for
        // error messages.
        const std::string option = AsciiLower(words[i]);
        if (option == "-pdfa") {
            out.pdfa = true;
            pdf_only_option = true;
            // The last PDF-only option seen is the one the final error cites when the format is
            // not PDF.
            pdf_only_name = words[i];
            continue;
        }
        if (option == "-attachments") {
            // A missing value reads as empty and fails every match; the message then leaves out
            // the ", not ..." part.
            const std::string value = i + 1 < words.size() ? AsciiLower(words[i + 1]) : "";
            if (value == "embed")
                out.attachments = AttachmentMode::kEmbed;
            else if (value == "pages")
                out.attachments = AttachmentMode::kPages;
            else if (value == "list")
                out.attachments = AttachmentMode::kList;
            else
                return "The parameter \"" + words[i] + "\" needs embed, pages or list" +
                       (i + 1 < words.size() ? ", not \"" + words[i + 1] + "\"" : std::string());
            pdf_only_option = true;
            pdf_only_name = words[i];
            ++i;
            continue;
        }
        if (option == "-item") {
            const std::string value = i + 1 < words.size() ? words[i + 1] : "";
            unsigned long long number = 0;
            // At most ten digits keeps stoull from throwing. The range check then admits 1 to
            // 4294967295, so 0, 4294967296 and 12a are all refused.
            const bool digits = !value.empty() && value.size() <= 10 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (digits) number = std::stoull(value);
            if (!digits || number == 0 || number > 0xFFFFFFFFull)
                return "The parameter \"" + words[i] +
                       "\" needs the number of an item of an Outlook data file" +
                       (value.empty() ? std::string() : ", not \"" + value + "\"");
            out.store_item = static_cast<std::uint32_t>(number);
            ++i;
            continue;
        }
        if (option == "-tz" || option == "-lang") {
            const bool zone = option == "-tz";
            const char* accepted = zone ? "local, utc or a zone name such as Europe/Berlin"
                                        : SupportedLanguageList();
            // An empty quoted value counts as missing.
            if (i + 1 >= words.size() || words[i + 1].empty())
                return "The parameter \"" + words[i] + "\" needs a value: " + accepted;
            const std::string& value = words[++i];
            // Zone names keep their case. Language codes are stored lower case once LabelsFor
            // accepts them.
            if (zone ? !IsKnownTimeZone(value) : LabelsFor(value) == nullptr)
                return std::string(zone ? "Unknown time zone" : "Unknown language") + " \"" +
                       value + "\" for the parameter \"" + words[i - 1] + "\"; use " + accepted;
            if (zone)
                out.time_zone = value;
            else
                out.language = AsciiLower(value);
            continue;
        }
        // Any remaining word that is not -c is unknown, including a stray value.
        if (option != "-c")
            return "Unknown option \"" + words[i] + "\" in the parameters \"" +
                   std::string(params) + "\"";
        if (i + 1 >= words.size() || words[i + 1].empty())
            return std::string("Missing output format after \"-c\"; supported formats: ") +
                   SupportedFormatList();
        // The lowered name is also what format_name keeps, so -c HTM stores htm.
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
    // This runs after the loop, so -pdfa passes whether it comes before or after -c pdf.
    if (pdf_only_option && out.format != OutputFormat::kPdf)
        return "The parameter \"" + pdf_only_name + "\" applies to PDF output only; add \"-c pdf\"";
    return {};
}

}  // namespace tolvrek::component
