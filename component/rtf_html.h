// RTF bodies of Outlook messages as HTML: HTML that Outlook wrapped in RTF
// (\fromhtml1) is unwrapped to the original markup; any other RTF becomes simple HTML
// with its paragraphs, bold, italic and underline, simple tables and PNG/JPEG pictures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvrek::component {

struct RtfPicture {
    std::string content_id;  // what the HTML refers to as cid:<content_id>
    std::string mime_type;
    std::string data;
};

struct RtfHtml {
    bool encapsulated = false;  // html is the unwrapped original markup
    std::string html;           // UTF-8
    std::vector<RtfPicture> pictures;
};

// Bytes written as \'hh are read in the code page of the current font's character
// set, else the document's \ansicpg, else default_code_page. Never fails: damaged RTF
// is read as far as it goes.
RtfHtml RtfToHtml(std::string_view rtf, int default_code_page);

// Whether the RTF is a wrapper around HTML (\fromhtml1 in its header).
bool IsEncapsulatedHtml(std::string_view rtf);

}  // namespace tolvrek::component
