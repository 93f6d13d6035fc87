// winmail.dat: the TNEF stream in which Outlook wraps a message's attachments and its
// RTF body when it sends to other mail programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "component/mail_message.h"

namespace tolvrek::component {

struct TnefContent {
    std::vector<MailAttachment> attachments;  // with their data
    std::string rtf;                          // the RTF body, decompressed; may be empty
    std::string html;                         // the HTML body as UTF-8; may be empty
    std::string plain;                        // the plain body as UTF-8; may be empty
};

// Whether an attachment is a TNEF stream, by its type or its usual name.
bool IsTnefAttachment(std::string_view mime_type, std::string_view name);

// Reads a TNEF stream (through libytnef). Returns false when the bytes are not TNEF or
// are damaged before anything could be read; a damaged stream yields what was read
// before the damage.
bool ReadTnef(std::string_view data, TnefContent& out);

}  // namespace tolvrek::component
