#pragma once
// The update script of a compared pair of result tables: insert, update and delete
// statements that make the target table hold the source table's data.
//
// The source is a pane's result table after a comparison: its query's columns (field
// numbers 1..N), then the row-mark column "*" and the marker column "cell_list". For each
// row in table order the marker decides the statement:
//   empty -> nothing;  "-2" -> insert;  "-1" -> delete;  "n1,n2,..." -> update of those columns.
// Each statement is followed by one empty line. The table name is written verbatim;
// values and column names are written for the target's dialect (see SqlQuote.h); a where
// clause names each key as the key list spells it.
// A script for MySQL whose source has date-time columns starts with the statement
// kUtcSessionZone and an empty line: MySQL reads TIMESTAMP literals in the session's zone,
// and the script's date-times are meant in UTC, the zone the pane connections read in.
// With singleTransaction the statements stand between a begin line (after any leading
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
void GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt, std::vector<std::string>& lines);

// The same lines, streamed: to a callback, or to a stream with "\n" after each line
// (for scripts too large to hold as a list of lines).
void GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt, const ScriptLineSink& sink);
void GenerateUpdateScript(db::MemTable& source, const ScriptOptions& opt, std::ostream& out);

} // namespace qv::script
