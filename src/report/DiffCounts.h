#pragma once
// What a comparison left in the first table's markers, counted: rows per kind of
// difference, and changed cells per query column.
//
// Only the first table is read: the comparison marks both tables in pairs, so its markers
// tell every difference (a list on a changed row, "-2" on a row missing in the second table,
// "-1" on the placeholder of a row missing in the first).
//
// Thread rules: the caller owns the table for the duration of the call.
#include "db/MemTable.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::report {

struct ColumnCount {
    std::string name; // the first table's query column
    int column = 0;   // its column index in the first table
    int64_t cells = 0;
};

struct DiffCounts {
    int64_t changed = 0, only1 = 0, only2 = 0;
    std::vector<ColumnCount> columns; // every query column, in table order
};

// One pass over the table's markers.
DiffCounts countDifferences(const db::MemTable& t1);

// The query columns (column indexes) that a row's marker colours: the listed field numbers
// of a changed row (the query's columns count from 1), every query column of a "-1" or
// "-2" row, none for an empty marker. queryColumns bounds the numbers.
std::vector<int> markedColumns(std::string_view marker, int queryColumns);

} // namespace qv::report
