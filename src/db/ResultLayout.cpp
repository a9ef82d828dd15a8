/*
 * Tells the query's own columns from the wrapper's trailing ones and settles the names of a loaded
 * result. Field lookup stops at the layout's queryColumns, and uniqueColumnNames uses the layout
 * to choose which names may change. makeColumnNamesUnique then applies that list to the table.
 */
#include "db/ResultLayout.h"

#include <map>

namespace qv::db {

ResultLayout resultLayout(const std::vector<ColumnDef>& columns)
{
    ResultLayout l;
    const int n = static_cast<int>(columns.size());
    l.queryColumns = n;
    if (n == 0 || !sameFieldName(columns[static_cast<size_t>(n - 1)].name, kMarkerColumn))
        return l;
    l.marker = n - 1;
    l.queryColumns = n - 1;
    // Looked for only once the marker is found, and by exact comparison, so a final "*" alone
    // stays a query column.
    if (n >= 2 && columns[static_cast<size_t>(n - 2)].name == kRowMarkColumn) {
        l.rowMark = n - 2;
        l.queryColumns = n - 2;
    }
    return l;
}

int findQueryField(const MemTable& t, const ResultLayout& layout, std::string_view name)
{
    for (int c = 0; c < layout.queryColumns; ++c)
        if (sameFieldName(t.column(c).name, name))
            return c;
    return -1;
}

int queryFieldByName(const MemTable& t, const ResultLayout& layout, std::string_view name)
{
    const int c = findQueryField(t, layout, name);
    if (c < 0)
        throw DbError("Field '" + std::string(name) + "' not found");
    return c;
}

std::vector<std::string> uniqueColumnNames(const std::vector<ColumnDef>& columns)
{
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const ColumnDef& c : columns)
        names.push_back(c.name);
    // Only the wrapper's own pair keeps its names whatever comes before it.
    const ResultLayout layout = resultLayout(columns);
    // Without a row mark the marker is renamed like any other repeat; with one, the pair is left
    // out of renaming but taken() still checks against it.
    const size_t ruled = layout.rowMark >= 0 ? static_cast<size_t>(layout.queryColumns) : names.size();
    auto taken = [&](std::string_view name, size_t except) {
        for (size_t i = 0; i < names.size(); ++i)
            if (i != except && sameFieldName(names[i], name))
                return true;
        return false;
    };
    std::map<std::string, int> nextSuffix; // where the search for a free suffix goes on
    for (size_t c = 1; c < ruled; ++c) {
        bool repeat = false;
        for (size_t i = 0; i < c && !repeat; ++i)
            repeat = sameFieldName(names[i], names[c]);
        if (!repeat)
            continue;
        // The candidate must differ from every other name, the later original ones included.
        const std::string base = names[c];
        // For a, a, a_1 the second column tries a_1, finds it in the third and becomes a_2. The
        // counter lives in the map, so a further a would go on at a_3.
        for (int& n = nextSuffix[base];;) {
            ++n;
            std::string candidate = base + "_" + std::to_string(n);
            if (!taken(candidate, c)) {
                names[c] = std::move(candidate);
                break;
            }
        }
    }
    return names;
}

void makeColumnNamesUnique(MemTable& t)
{
    if (!t.isActive())
        return;
    const std::vector<std::string> names = uniqueColumnNames(t.columns());
    // Each new name was checked against the earlier final names and the later original ones, so
    // renaming in this order gives no column a name another still holds.
    for (int c = 0; c < t.columnCount(); ++c)
        if (names[static_cast<size_t>(c)] != t.column(c).name)
            t.renameColumn(c, names[static_cast<size_t>(c)]);
}

} // namespace qv::db
