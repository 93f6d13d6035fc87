// Comma-separated values as a table, for attachments shown as pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvrek::component {

// Rows of comma- (or, when the first line has none but has semicolons, semicolon-)
// separated values; quoted fields may hold separators, doubled quotes and line breaks.
// Line breaks are LF; a CR outside quotes is dropped.
std::vector<std::vector<std::string>> ReadCsvRows(std::string_view text);

}  // namespace tolvrek::component
