// The output documents made from a read message.
#pragma once

#include <string>

#include "component/mail_message.h"

namespace tolvrek::component {

// A self-contained UTF-8 HTML document: header table, sanitised body with its pictures
// inlined, and the list of attachments.
std::string RenderHtml(const MailMessage& message);

// Headers, the plain body (HTML bodies turned into text) and the list of attachments.
std::string RenderText(const MailMessage& message);

// The size as both outputs show it: "1 byte", "2048 bytes".
std::string SizeText(std::uint64_t size);

}  // namespace tolvrek::component
