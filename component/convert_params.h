// The converter's parameter string: "-c <format>" picks the output format
// (html, htm, txt, eml or pdf; html when not given); further words shape the output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvrek::component {

enum class OutputFormat { kHtml, kText, kEml, kPdf };

// What a PDF does with the attachments its page lists: embeds them as files (embed),
// embeds them and also shows them as pages after the message's own (pages), or only
// lists them (list).
enum class AttachmentMode { kEmbed, kPages, kList };

struct ConvertParams {
    OutputFormat format = OutputFormat::kHtml;
    std::string format_name = "html";
    bool pdfa = false;  // -pdfa: an archival PDF (PDF/A-3b) with the source message inside
    AttachmentMode attachments = AttachmentMode::kEmbed;
    // -tz: "local", "utc" or an IANA zone name; empty shows dates as the message has them.
    std::string time_zone;
    std::string language = "en";  // -lang: header labels and the attachments heading
    // -item: which item of an Outlook data file (.pst, .ost) to convert, by its identifier
    std::uint32_t store_item = 0;
};

// Parses params into out; returns an error text, empty on success. Words are separated
// by blanks; double quotes group a word. Option names and their values ignore case
// (zone names are matched as the zone database spells them).
std::string ParseConvertParams(std::string_view params, ConvertParams& out);

// "html, htm, txt, eml, pdf"
const char* SupportedFormatList();

}  // namespace tolvrek::component
