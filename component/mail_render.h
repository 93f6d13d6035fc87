// The output documents made from a read message.
#pragma once

#include <string>
#include <vector>

#include "component/mail_message.h"

namespace tolvrek::component {

// How the header block speaks: its labels' language ("en", "de", ...; see
// mail_labels.h) and the zone its date is shown in (empty: as the message has it).
struct RenderOptions {
    std::string language = "en";
    std::string time_zone;
};

// A self-contained UTF-8 HTML document: header table, sanitised body with its pictures
// inlined, and the list of attachments. listed, when given, receives the message's own
// attachments that the list names (pictures shown in the body are not listed).
std::string RenderHtml(const MailMessage& message,
                       std::vector<const MailAttachment*>* listed = nullptr,
                       const RenderOptions& options = {});

// Headers, the plain body (HTML bodies turned into text) and the list of attachments.
std::string RenderText(const MailMessage& message, const RenderOptions& options = {});

// The size as both outputs show it: "1 byte", "2048 bytes".
std::string SizeText(std::uint64_t size);

// The language a charset was made for, as a lang attribute names it ("ja", "zh-Hans",
// "zh-Hant", "ko"), so that Han text gets its glyph forms; empty for other charsets.
std::string CharsetLanguage(const std::string& charset);

}  // namespace tolvrek::component
