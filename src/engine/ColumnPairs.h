#pragma once
// The columns a comparison works on: the key columns of both tables, their marker columns,
// and the same-named query columns paired with the rule each pair compares by.
#include "db/MemTable.h"
#include "db/ResultLayout.h"
#include "engine/CompareOptions.h"
#include "engine/ValueRules.h"

#include <string>
#include <vector>

namespace qv::engine::detail {

struct ColumnPair {
    int c1;
    int c2;
    CellCompare how;
    bool matchedKey; // a key column: rows found by key never differ in it
};

struct Columns {
    std::vector<int> keys1, keys2;
    int star1 = -1, star2 = -1;
    int marker1 = -1, marker2 = -1;
    std::vector<ColumnPair> pairs;
};

// The key columns of a table among its query's own columns (throws DbError for one missing).
std::vector<int> keyColumns(const db::MemTable& t, const db::ResultLayout& layout,
                            const std::vector<std::string>& keyFields);

// Refuses, in this order: no key columns, a table without its marker column, a key column
// missing in the first table, then in the second. Ignored columns are left out.
Columns resolveColumns(const db::MemTable& t1, const db::MemTable& t2,
                       const std::vector<std::string>& keyFields, const CompareOptions& options);

// Whether two rows matched by key differ in a compared column, under the value rules and
// the options.
inline bool rowsDiffer(const std::vector<ColumnPair>& pairs, const CompareOptions& options,
                       const db::MemTable& t1, uint32_t p1, const db::MemTable& t2, uint32_t p2)
{
    for (const ColumnPair& cp : pairs)
        if (!cp.matchedKey && cellsDiffer(cp.how, t1, p1, cp.c1, t2, p2, cp.c2) &&
            !equalUnderOptions(options, t1, p1, cp.c1, t2, p2, cp.c2))
            return true;
    return false;
}

} // namespace qv::engine::detail
