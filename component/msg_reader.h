// Outlook .msg files: OLE2 compound files holding a message's properties as streams.
// Read with libgsf into the same MailMessage as .eml files.
#pragma once

#include <string>
#include <string_view>

#include "component/mail_message.h"

namespace tolvrek::component {

// Reads an Outlook item (mail, appointment, contact, task, ...); prefer_html picks the
// HTML or RTF body over the plain one. Returns the problem met as a sentence, empty on
// success. A compound file whose streams lie past its end is damaged, not shortened.
// With AttachmentData::kKeep an attached Outlook item is kept as a .msg file of its own.
std::string ReadMsgMessage(std::string_view bytes, bool prefer_html, MailMessage& out,
                           AttachmentData keep = AttachmentData::kSizeOnly);

// The first bytes of every OLE2 compound file.
bool IsCompoundFile(std::string_view bytes);

}  // namespace tolvrek::component
