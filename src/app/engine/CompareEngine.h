#pragma once
// The comparison of two result tables by key columns.
//
// compareTables() marks the rows of both tables in their "cell_list" column and adds
// placeholder rows for rows that exist on one side only:
//   - a row found on the other side with different values gets the list of field
//     numbers that differ ("2,5"); a row without differences keeps its marker;
//   - a row missing on the other side gets "-2", and the other table gets a
//     placeholder row with "-1" that holds the key values (other columns NULL).
// Rows are matched as a lookup by key values does it: each value converted to the other
// table's column type, NULL matching NULL, the first matching row in table order. The
// first table's rows are looked up in the second (placeholders made so far included),
// then the second's rows, its placeholders included, in the first. A placeholder goes
// before the second table's current row (the last match or placeholder; appended when that
// row is the last), or after the first table's current row. Both tables end with
// their cursor on the first row. Markers and placeholder rows already in a table from an
// earlier comparison are ordinary rows and values.
//
// A comparison that fails (a key column missing on either side, a key value that the
// other side's column cannot hold) throws DbError and leaves both tables unchanged.
//
// Runs in time linear in the row counts: each table's keys are indexed once.
// Thread rules: the caller owns both tables for the duration of the call.

#include "db/MemTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine {

struct CompareResult {
    int changed = 0; // rows of the first table found in the second with differences
    int only1 = 0;   // rows of the first table missing in the second
    int only2 = 0;   // rows of the second table missing in the first
};

CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields);

// Whether two cells differ under the comparison's value rules (NULL equals only NULL;
// numbers compare numerically; text against a number as a number, a text that is not a
// number differs; dates and times as date-times; Booleans as Booleans, or as integers
// with true = -1 against an integer; byte strings by bytes; a blob of the first table
// by its text form).
bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2);

} // namespace qv::engine
