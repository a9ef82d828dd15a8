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
// with date-time columns (in the source or the target) it also sets kUtcSessionZone: MySQL
// reads TIMESTAMP literals in the session's zone, and the script's date-times are meant in
// UTC, the zone the pane connections read TIMESTAMP in and the one in which the comparison
// sets a zoned value against an unzoned one; so no client's own zone moves what the script
// stores.
// With singleTransaction the statements stand between a begin line (after the session
// block) and "commit;", so a script that fails half way leaves the target as it was.
//
// With the target's table (the target pane's result after the comparison) the values are
// written for the target's column types (SqlQuote.h), and where clauses name the target's
// row by its own stored key values (a text key '01' stays '01', whatever the source's
// type). A where clause on a text key adds an exact guard beside the equality, so that a
// collation that ignores case, accents or trailing blanks (MySQL's default ones,
// PostgreSQL citext or a nondeterministic collation, SQLite NOCASE) still matches the one
// row the comparison meant: MySQL `k = 'a' and k = binary 'a'`, PostgreSQL
// `k = 'a' and k::text collate "C" = 'a'`, SQLite `k = 'a' and k = 'a' collate binary`.
// A value the target cannot hold (a NUL in a PostgreSQL text, 2 in a Boolean, NaN in
// MySQL) fails with a DbError naming the row's key values and the column before any line
// is written.
//
// Thread rules: the caller owns the source (and target) table for the duration of the call.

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

using sql::dialectForKind;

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
    // begin ... commit around the statements.
    bool singleTransaction = false;
    // The target pane's result table after the comparison (optional), and the row of it
    // that a source row stands for: a changed row's counterpart, or the target-only row a
    // placeholder stands for (its physical row, or -1). engine::CounterpartFinder gives it.
    const db::MemTable* target = nullptr;
    std::function<int64_t(uint32_t sourcePhys)> targetRow;
    // The target table's columns as its catalog spells them (optional). When given, names
    // are matched to them (exactly, else without regard to letter case) and written in their
    // spelling; a key column missing there fails the script.
    std::vector<std::string> targetColumns;
};

// What a generation left out: source columns the target table does not have.
struct ScriptReport {
    std::vector<std::string> skippedColumns;
};

// The transaction's first line in a dialect ("begin;", MySQL "start transaction;").
const char* beginTransactionLine(Dialect d);
extern const char* const kCommitLine;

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
