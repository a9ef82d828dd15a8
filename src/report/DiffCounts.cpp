/*
 * Tallies the markers of one table in a single walk over its rows: a marked row adds one to the
 * total of its kind, and a changed row also adds one to each column its field numbers name.
 */
#include "report/DiffCounts.h"

#include "db/MarkerValues.h"
#include "db/ResultLayout.h"

namespace qv::report {

std::vector<int> markedColumns(std::string_view marker, int queryColumns)
{
    std::vector<int> cols;
    switch (db::markerKind(marker)) {
    case db::MarkerKind::None:
        break;
    case db::MarkerKind::Placeholder:
    case db::MarkerKind::Missing:
        for (int c = 0; c < queryColumns; ++c)
            cols.push_back(c);
        break;
    case db::MarkerKind::Changed:
        db::forEachMarkerItem(marker, [&](std::string_view item) {
            const int field = db::markerFieldNo(item);
            // Field numbers start at 1, indexes at 0: with queryColumns 3, "3" gives index 2,
            // while "0" and "4" are dropped, so a caller can index an array of queryColumns
            // entries with the result.
            if (field >= 1 && field <= queryColumns)
                cols.push_back(field - 1);
        });
        break;
    }
    return cols;
}

DiffCounts countDifferences(const db::MemTable& t1)
{
    DiffCounts out;
    const db::ResultLayout layout = db::resultLayout(t1);
    for (int c = 0; c < layout.queryColumns; ++c)
        out.columns.push_back({t1.column(c).name, c, 0});
    if (layout.marker < 0)
        return out;
    for (int pos = 0; pos < t1.rowCount(); ++pos) {
        const uint32_t phys = t1.physAt(pos);
        if (t1.isNull(phys, layout.marker))
            continue;
        const std::string marker = t1.textAt(phys, layout.marker);
        if (marker.empty())
            continue;
        const db::MarkerKind kind = db::markerKind(marker);
        // Rows on one side only leave the cell counts alone, though markedColumns would name every
        // query column for them.
        if (kind == db::MarkerKind::Placeholder) {
            ++out.only2;
        } else if (kind == db::MarkerKind::Missing) {
            ++out.only1;
        } else {
            ++out.changed;
            for (int c : markedColumns(marker, layout.queryColumns))
                ++out.columns[static_cast<size_t>(c)].cells;
        }
    }
    return out;
}

} // namespace qv::report
