#pragma once
// The update script of a compared pair of result tables: insert, update and delete
// statements that make the target table hold the source table's data.
//
// The source is a pane's result table after a comparison: its query's columns (field
// numbers 1..N), then the row-mark column "*" and the marker column "cell_list". For each
// row in table order the marker decides the statement:
//   empty -> nothing;  "-2" -> insert;  "-1" -> delete;  "n1,n2,..." -> update of those columns.
// Each statement is followed by one empty line. The table name is written verbatim;
// values and column names are written for the target's dialect (see SqlQuote.h).
// Column names: when the target table's columns are known (ScriptOptions::targetColumns),
// every name is written as the target spells it, and a source column the target lacks is
// left out of inserts and updates and reported (ScriptReport); otherwise a name is written
// as the source (for keys: the key list) spells it.
// A script that holds any statement starts with the session block (sessionSettings()) and
// an empty line: the settings its literals rely on, whatever session runs it. For MySQL
// with date-time columns it also sets kUtcSessionZone: MySQL reads TIMESTAMP literals in the
// session's zone, and the script's date-times are meant in UTC, the zone the pane
// connections read in.
// A value the target cannot hold (a NUL in a PostgreSQL text) fails with a DbError naming
// the source row (its place in table order, from 1) and the column.
//
// Thread rules: the caller owns the source table for the duration of the call.

#include "db/DbKind.h"
#include "db/MemTable.h"
#include "script/SqlQuote.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::script {

// Dialect of a database kind. No kind (a stored number that names none) gets the PostgreSQL
// dialect, whose quoting is the SQL standard's.
Dialect dialectForKind(std::optional<db::DbKind> kind);

extern const char* const kUtcSessionZone;

// The settings a script of dialect `d` starts with, one statement a line (none for SQLite):
// PostgreSQL reads '...' without backslash escapes and the script's bytes as UTF-8; MySQL
// reads the bytes as utf8mb4 and reads backslash escapes (the mode NO_BACKSLASH_ESCAPES is
// taken out of the session's sql_mode).
std::vector<std::string> sessionSettings(Dialect d, bool dateTimes);

struct ScriptOptions {
    std::string tableName;               // written into every statement as it stands
    std::vector<std::string> keyColumns; // where-clause columns, in this order (at least one)
    bool quoteColumnNames = false;
    Dialect dialect = Dialect::PostgreSQL; // of the target database
    // Key columns of the comparison that wrote the markers (optional). A placeholder row
    // holds values only in these columns; when they are given, a delete whose where clause
    // would need another column fails instead of matching the wrong rows on its NULL.
    std::vector<std::string> comparisonKeys;
    // The target table's columns as its catalog spells them (optional). When given, names
    // are matched to them (exactly, else without regard to letter case) and written in their
    // spelling; a key column missing there fails the script.
    std::vector<std::string> targetColumns;
};

// What a generation left out: source columns the target table does not have.
struct ScriptReport {
    std::vector<std::string> skippedColumns;
};

// Receives each line of the script, without a line terminator. A quoted value may itself
// hold line breaks.
using ScriptLineSink = std::function<void(std::string_view line)>;

// Appends the script's lines (no line terminators) for every marked row of `source` in
// table order. On failure (DbError, e.g. "Field 'x' not found" for a key the source lacks)
// the lines written so far stay in `lines`. Leaves the source's cursor on its last row
// (on failure: on the row that failed).
ScriptReport GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt,
                                  std::vector<std::string>& lines);

// The same lines, streamed: to a callback, or to a stream with "\n" after each line
// (for scripts too large to hold as a list of lines).
ScriptReport GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt, const ScriptLineSink& sink);
ScriptReport GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt, std::ostream& out);

} // namespace qv::script
