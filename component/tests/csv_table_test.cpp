/*
 * Tests ReadCsvRows: quotes group commas, newlines and doubled quotes; CRLF ends a row like LF; a
 * final newline adds no empty row; only commas split, so ';' stays in a field; an unclosed quote
 * runs to the end.
 */
#include "component/csv_table.h"

#include <gtest/gtest.h>

namespace tolvrek::component {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvTable, FieldsQuotesAndSeparators) {
    struct Case {
        const char* text;
        Rows rows;
    };
    const Case cases[] = {
        {"", {}},
        {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
        {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
        {"a;b\n1;2,5\n", {{"a", "b"}, {"1", "2,5"}}},
        {",,\n", {{"", "", ""}}},
        {"\"open quote,runs\n to the end", {{"open quote,runs\n to the end"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadCsvRows(c.text), c.rows) << c.text;
}

}  // namespace
}  // namespace tolvrek::component
