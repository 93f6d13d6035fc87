// File names for attachments that a reader may save on any system.
#pragma once

#include <set>
#include <string>

namespace tolvrek::component {

// The name made safe to save under on Windows, macOS and Linux alike: control
// characters and <>:"/\|?* become '_'; bidirectional overrides and isolates are removed
// (so that "invoice\u202Efdp.exe" cannot pass for a PDF); leading blanks and trailing
// blanks and dots go; a Windows device name (CON, NUL, COM1.txt, ...) gets a '_' after
// its stem; the result is cut to 255 bytes of UTF-8, keeping the extension, without
// splitting a character. Never empty: "attachment" stands for a name with nothing left.
std::string SafeAttachmentName(const std::string& name);

// The name again with " (2)", " (3)", ... before its extension until it is not taken,
// still within 255 bytes; letter case does not tell names apart, as on the file systems
// readers save to. The name returned is added to taken.
std::string UniqueAttachmentName(const std::string& name, std::set<std::string>& taken);

}  // namespace tolvrek::component
