#pragma once
// The comparison of two result tables by key columns.
//
// compareTables() marks the rows of both tables in their "cell_list" column and adds
// placeholder rows for rows that exist on one side only:
//   - a row found on the other side with different values gets the list of field
//     numbers that differ ("2,5"); a row without differences keeps its marker;
//   - a row missing on the other side gets "-2", and the other table gets a
//     placeholder row with "-1" that holds the key values (other columns NULL).
// Rows are matched on their key values by the rule of the value comparison (valuesDiffer),
// which is the same whichever table is searched: a row matches in the second walk exactly
// when it matched in the first. NULL matches NULL. The first table's rows are looked up in
// the second (placeholders made so far included), then the second's rows, its placeholders
// included, in the first. A placeholder goes before the second table's current row (the
// last match or placeholder; appended when that row is the last), or after the first
// table's current row; its key columns take the row's key values as its own columns
// convert them. Both tables end with their cursor on the first row. Markers and placeholder
// rows already in a table from an earlier comparison are ordinary rows and values.
//
// The result tables have the layout of db/ResultLayout.h: the query's columns, then "*" and
// "cell_list", found by position. Key columns and compared columns are query columns only.
//
// A comparison that fails throws DbError and leaves both tables unchanged: a key column
// missing on either side; a key that repeats in one table, two of its rows matching the
// same row of the other table or the same placeholder (NULL keys included:
// duplicateKeyMessage); a key value that the other table's key column cannot hold without
// change (the conversion's error, or keyNotHeldMessage).
//
// Runs in time linear in the row counts: each table's keys are indexed once. On large
// tables a second thread compares half of the matched rows' cells while the calling thread
// does the rest; the result is the same.
// Thread rules: the caller owns both tables for the duration of the call.

#include "engine/CompareOptions.h"
#include "db/MemTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::engine {

struct CompareResult {
    int changed = 0; // rows of the first table found in the second with differences
    int only1 = 0;   // rows of the first table missing in the second
    int only2 = 0;   // rows of the second table missing in the first
    // Query columns without a same-named column on the other side, in their table's order:
    // they take no part in the comparison, and the callers report them.
    std::vector<std::string> columnsOnlyFirst, columnsOnlySecond;
};

// With options (engine/CompareOptions.h), cells equal under them are equal and ignored
// columns are not compared.
CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields,
                            const CompareOptions& options = {});

// Takes back what an earlier comparison left in a result table: its placeholder rows ("-1")
// leave the table order and every other marker is emptied, so that a new comparison starts
// from the query's own rows (a table whose other side was run again still holds the
// placeholders and markers of the last comparison). Returns whether the table changed.
bool clearComparison(db::MemTable& t);

// The message refusing a comparison whose key repeats in one table: the table, the key
// values of one repeated row, and how many rows of that table carry that key.
std::string duplicateKeyMessage(bool firstTable, const std::vector<std::string>& keyFields,
                                const std::vector<db::Value>& values, int rows);
// The message refusing a comparison whose placeholder could not hold a row's key unchanged.
std::string keyNotHeldMessage(bool fromFirstTable, const std::vector<std::string>& keyFields,
                              const std::vector<db::Value>& values);

// The message stopping a comparison of streams ordered by key when a side's key arrives
// out of order: `after` came after `before` in that side's stream.
std::string streamOrderMessage(bool firstTable, const std::vector<std::string>& keyFields,
                               const std::vector<db::Value>& before, const std::vector<db::Value>& after);

// Whether two key values match: the value comparison's rule, symmetric (a NULL matches only
// a NULL; a fixed-length text type on either side drops trailing blanks).
bool keyValuesMatch(const db::Value& a, db::FieldType typeA, const db::Value& b, db::FieldType typeB);

// The first row of t2, in table order, whose key matches the key of t1's row at pos1 as the
// comparison matches them, or -1. Throws DbError for a key column either table lacks.
int findCounterpart(const db::MemTable& t1, int pos1, const db::MemTable& t2,
                    const std::vector<std::string>& keyFields);

// The row of a compared table that a row of the other table stands for, by the keys of
// the comparison as it matches them: a changed row's counterpart, or the row a placeholder
// was made for. Only marked rows are searched (those are the ones a comparison pairs
// with a changed row or a placeholder); placeholder rows of the searched table are not rows
// of its database and are passed over. The script names a target row by these rows' own stored values.
// Indexes the searched table once; copies share the index. Throws DbError for a key
// column either table lacks.
class CounterpartFinder {
public:
    CounterpartFinder(const db::MemTable& rows, const db::MemTable& searched,
                      const std::vector<std::string>& keyFields);
    // The physical row of the searched table (the first in table order), or -1.
    int64_t operator()(uint32_t phys) const;

private:
    struct Index;
    std::shared_ptr<const Index> index_;
};

// Whether two cells differ under the comparison's value rules (NULL equals only NULL;
// numbers compare numerically; text against a number as a number, a text that is not a
// number differs; dates and times as date-times; Booleans as Booleans, or as integers
// with true = -1 against an integer; byte strings by bytes; a blob of the first table
// by its text form; a fixed-length text type on either side without trailing blanks).
bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2);

namespace detail {
// Tables of at least this many rows (both together) have their cells compared on two
// threads; tests lower it to run the threaded path on small tables.
size_t parallelFrom();
void setParallelFrom(size_t rows);
} // namespace detail

} // namespace qv::engine
