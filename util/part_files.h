// Part files: a result is written under its final name + ".part" and moved onto the
// final name only when complete, so no reader sees a half-written result.
#pragma once

#include "platform/sys/text.h"

namespace tolvrek {

// final_name + ".part"; an empty name stays empty.
String PartFileName(StringView final_name);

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
