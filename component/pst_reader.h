// Items of Outlook data files (.pst, .ost), read through the same MAPI reader as .msg
// files: the store is one more source of an item's properties.
#pragma once

#include <cstdint>
#include <string>

#include "component/mail_message.h"
#include "util/outlook_store.h"

namespace tolvrek::component {

// Reads the item with this identifier from store. Returns the problem met as a
// sentence, empty on success.
std::string ReadStoreItem(const TOutlookStore& store, std::uint32_t identifier, bool prefer_html,
                          MailMessage& out, AttachmentData keep = AttachmentData::kSizeOnly);

// The same for the store at path, which stays open for the next item of the same file.
std::string ReadStoreItemAt(const std::string& path, std::uint32_t identifier, bool prefer_html,
                            MailMessage& out, AttachmentData keep = AttachmentData::kSizeOnly);

}  // namespace tolvrek::component
