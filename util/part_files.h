// Part files: a result is written under its final name + ".part" and moved onto the
// final name only when complete, so no reader sees a half-written result.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

// final_name + ".part"; an empty name stays empty.
String PartFileName(StringView final_name);

// Creates the part file of final_name and returns its open descriptor (write only,
// close-on-exec), setting part_name. Normally PartFileName(final_name); where that
// name would be too long for the folder, a short unique name ending in ".part" in the
// same folder. Made exclusively, following no link: whatever already lies at the
// part name is removed as a name and its target never written. Raises EFCreateError.
int CreatePartFile(StringView final_name, String& part_name);

// Moves the part file onto the final name, replacing what is there. A part name that
// is empty or equals the final name (letter case ignored) means the file was written
// in place. A failed move deletes the part file.
bool CommitPartFile(StringView part_name, StringView final_name);

// Deletes the file only when its name ends in ".part" (letter case ignored), is longer
// than the bare suffix, and the file exists.
void DropPartFile(StringView part_name);

// True when the file's ZIP end-of-central-directory record, comment included, ends
// exactly at the end of the file. Any file error gives false.
bool IsCompleteZip(StringView file_name);

}  // namespace tolvrek
