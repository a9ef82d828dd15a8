#pragma once
// What a comparison may be told to disregard. Under these options two cells that the value
// rules call different count as equal when:
//   - their column is ignored (matched by name, letter case aside; key columns never are);
//   - both are numbers (integers, floating point, exact decimals) within the absolute
//     tolerance |a - b| <= tolerance, or within the relative one
//     |a - b| <= relativeTolerance * max(|a|, |b|);
//   - both are texts equal without regard to letter case (ignoreCase), or equal once their
//     trailing blanks (spaces and tabs) are dropped (ignoreTrailingBlanks), or both.
// A NULL is never equal to a value under any option. A row whose cells are all equal under
// the options is an equal row: no marker, not counted, no statement in a script.
#include "db/MemTable.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::engine {

struct CompareOptions {
    std::vector<std::string> ignoredColumns;
    double tolerance = 0;
    double relativeTolerance = 0;
    bool ignoreCase = false;
    bool ignoreTrailingBlanks = false;

    // Whether any option relaxes the value rules (ignored columns aside).
    bool relaxesValues() const
    {
        return tolerance > 0 || relativeTolerance > 0 || ignoreCase || ignoreTrailingBlanks;
    }
    bool ignores(const std::string& column) const;
    // The options in force as name and value texts, for summaries and reports (empty when
    // none is).
    std::vector<std::pair<std::string, std::string>> describe() const;
};

// Whether two cells that the value rules call different are equal under the options.
bool equalUnderOptions(const CompareOptions& options, const db::MemTable& t1, uint32_t p1, int c1,
                       const db::MemTable& t2, uint32_t p2, int c2);

} // namespace qv::engine
