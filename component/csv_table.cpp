/*
 * Splits CSV text into rows of fields in one pass, using a flag for quoted text; the separator is
 * chosen once from the first line.
 */
#include "component/csv_table.h"

namespace tolvrek::component {

std::vector<std::vector<std::string>> ReadCsvRows(std::string_view text) {
    const size_t first_break = text.find('\n');
    const std::string_view first = text.substr(0, first_break);
    // Example: a;b,c has a comma, so commas split it, while a;b alone splits on semicolons.
    const char separator =
        first.find(',') == std::string::npos && first.find(';') != std::string::npos ? ';' : ',';
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote. A single quote ends the
            // quoting, and any bytes after it join the same field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            rows.back().push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(std::move(field));
            field.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Keeps a last line that has no final LF. After a trailing LF the new row is empty and is
    // dropped, so a,b\n gives one row and empty text gives none.
    if (!field.empty() || !rows.back().empty()) rows.back().push_back(std::move(field));
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace tolvrek::component
