#include "report/DiffCounts.h"

#include "db/ResultLayout.h"

namespace qv::report {

std::vector<int> markedColumns(std::string_view marker, int queryColumns)
{
    std::vector<int> cols;
    if (marker.empty())
        return cols;
    if (marker == "-1" || marker == "-2") {
        for (int c = 0; c < queryColumns; ++c)
            cols.push_back(c);
        return cols;
    }
    size_t start = 0;
    while (start <= marker.size()) {
        size_t end = marker.find(',', start);
        if (end == std::string_view::npos)
            end = marker.size();
        int field = 0;
        bool digits = end > start && end - start < 10;
        for (size_t i = start; i < end && digits; ++i) {
            digits = marker[i] >= '0' && marker[i] <= '9';
            field = field * 10 + (marker[i] - '0');
        }
        if (digits && field >= 1 && field <= queryColumns)
            cols.push_back(field - 1);
        start = end + 1;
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
        if (marker == "-1") {
            ++out.only2;
        } else if (marker == "-2") {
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
