#include "engine/ColumnPairs.h"

#include <algorithm>

namespace qv::engine::detail {

using db::DbError;
using db::FieldType;
using db::MemTable;

// The key columns of a table among its query's own columns.
std::vector<int> keyColumns(const MemTable& t, const db::ResultLayout& layout,
                            const std::vector<std::string>& keyFields)
{
    std::vector<int> cols;
    for (const std::string& name : keyFields)
        cols.push_back(db::queryFieldByName(t, layout, name));
    return cols;
}

Columns resolveColumns(const MemTable& t1, const MemTable& t2, const std::vector<std::string>& keyFields,
                       const CompareOptions& options)
{
    if (keyFields.empty())
        throw DbError("No key columns");
    const db::ResultLayout layout1 = db::resultLayout(t1), layout2 = db::resultLayout(t2);
    if (layout1.marker < 0 || layout2.marker < 0)
        throw DbError("Field '" + std::string(db::kMarkerColumn) + "' not found");
    Columns cols;
    // A missing key column names the side that lacks it.
    auto keysOf = [&keyFields](const MemTable& t, const db::ResultLayout& layout, const char* side) {
        for (const std::string& name : keyFields)
            if (db::findQueryField(t, layout, name) < 0)
                throw DbError("Field '" + name + "' not found in the " + side + " query");
        return keyColumns(t, layout, keyFields);
    };
    cols.keys1 = keysOf(t1, layout1, "first");
    cols.keys2 = keysOf(t2, layout2, "second");
    cols.marker1 = layout1.marker;
    cols.marker2 = layout2.marker;
    cols.star1 = layout1.rowMark;
    cols.star2 = layout2.rowMark;

    // The query's columns of the first table against their same-named second-table columns.
    for (int c1 = 0; c1 < layout1.queryColumns; ++c1) {
        const int c2 = db::findQueryField(t2, layout2, t1.column(c1).name);
        if (c2 < 0)
            continue;
        const bool isKey = std::find(cols.keys1.begin(), cols.keys1.end(), c1) != cols.keys1.end();
        if (!isKey && options.ignores(t1.column(c1).name))
            continue; // an ignored column is not compared
        const CellCompare how = chooseCompare(t1.column(c1), t2.column(c2));
        // Keys match by the value comparison's own rule, so matched rows never differ in
        // them (a blob of the first table compares by its text form, which is another rule).
        bool matchedKey = false;
        for (size_t k = 0; k < cols.keys1.size(); ++k)
            matchedKey = matchedKey || (cols.keys1[k] == c1 && cols.keys2[k] == c2 &&
                                        t1.column(c1).type != FieldType::ftBlob);
        cols.pairs.push_back({c1, c2, how, matchedKey});
    }
    return cols;
}

} // namespace qv::engine::detail
