#pragma once
// The comparison report, written as a stream while the first table is walked once:
//   - HTML: one self-contained page (styles inline, no script, nothing fetched): the
//     summary, the options in force, the changed cells per column as a table and a bar
//     chart, and every difference with its key and both values, the changed cells marked
//     (a changed value's trailing spaces and tabs shown as "·" and "→", as the grid shows them);
//   - CSV: a header line, then one line per differing cell: the key columns, the column,
//     the first value, the second value, the kind ("changed", "only_first",
//     "only_second") and "trailing_blanks". A row on one side only gives a line for each of
//     its query columns, the missing side's value empty. The values are exact; a changed
//     cell whose value ends in spaces or tabs says how many on each side in the last
//     field ("first:1,second:0", empty otherwise), the one that was added last so that the
//     fields before it keep their places.
// Texts are written safely: HTML markup escaped; in CSV every value quoted (quotes doubled,
// line breaks kept inside the quotes) and a NULL written as an empty unquoted field, so a
// NULL and an empty text stay apart. Byte strings are written as \x and their hex digits
// (as the command line's JSON writes them). A NUL character is written as "␀" (U+2400) and bytes
// that are not UTF-8 as U+FFFD in both formats, other control characters of a page as their
// pictures (U+2401...), so every reader takes the file.
//
// The differences are read from the markers of a finished comparison (report/DiffCounts.h)
// and the counterparts found as the comparison matched them; nothing is copied.
//
// Thread rules: the caller owns both tables for the duration of the call.
#include "db/MemTable.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qv::report {

enum class Format { Html, Csv };

// CSV for a name ending in ".csv" (any letter case), HTML otherwise.
Format formatForPath(const std::string& path);

struct ReportInfo {
    std::string first, second; // how each side is named (connection, query)
    std::vector<std::string> keys;
    std::vector<std::string> columnsOnlyFirst, columnsOnlySecond;
    // The comparison's options in force, as name and value texts.
    std::vector<std::pair<std::string, std::string>> options;
};

// Writes the report of t1 against t2, compared on info.keys. Throws DbError for a key column
// either table lacks; the stream's own failures are the caller's to check.
void writeReport(std::ostream& out, Format format, const db::MemTable& t1, const db::MemTable& t2,
                 const ReportInfo& info);

// The text of a value for a report: UTF-8 with NUL and non-UTF-8 bytes replaced (see above).
std::string cleanText(std::string_view text);

} // namespace qv::report
