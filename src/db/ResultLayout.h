#pragma once
// The shape of a pane's result and the names its columns take when a result is loaded.
//
// A pane wraps its query so that the result ends with two columns of its own: the
// row-mark column "*" and the marker column "cell_list". They are found by position, as
// the last two columns; a query column of the same name is an ordinary column.
//
// Column names of a loaded result are made unique (uniqueColumnNames): the first
// occurrence of a name keeps it, each repeat gets "_1", "_2", ... added to its own spelling,
// skipping any name another column has (names compared as the field lookup compares them).
// The same query therefore gives the same names on every kind of database, and pairing two
// results by name pairs the n-th repeat on one side with the n-th repeat on the other.
// A result ending in the two wrapper columns keeps them as they are.

#include "db/MarkerColumns.h"
#include "db/MemTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

struct ResultLayout {
    int queryColumns = 0; // the query's own columns are 0 .. queryColumns - 1
    int rowMark = -1;     // "*", or -1
    int marker = -1;      // "cell_list", or -1 when the result has no marker column
};

// The marker column is the last column when it is named "cell_list"; the row-mark column
// is the one before it when that is named "*".
ResultLayout resultLayout(const std::vector<ColumnDef>& columns);
inline ResultLayout resultLayout(const MemTable& t)
{
    return resultLayout(t.columns());
}

// The first query column of this name (as findField compares), or -1; the wrapper's
// columns are never found.
int findQueryField(const MemTable& t, const ResultLayout& layout, std::string_view name);
// As findQueryField, but throws DbError "Field 'name' not found".
int queryFieldByName(const MemTable& t, const ResultLayout& layout, std::string_view name);

// The names the columns of a loaded result take (see above), in column order.
std::vector<std::string> uniqueColumnNames(const std::vector<ColumnDef>& columns);
// Renames the columns of t by uniqueColumnNames.
void makeColumnNamesUnique(MemTable& t);

} // namespace qv::db
