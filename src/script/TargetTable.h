#pragma once
// What the target database's catalog says about the table a script names: its columns as
// the catalog spells them (with their types, generated and identity flags and equality
// rules), the column sets of its primary key and unique constraints, its foreign keys to
// itself and (MySQL) its storage engine.
//
// A script's where clause must find one row: its key columns must hold all columns of one
// of those sets, or an update or delete also changes rows that were never compared (rows
// outside the query's filter, say). The table name is read as the target reads it in a
// statement (PostgreSQL: to_regclass, quotes and case folding included; MySQL and SQLite:
// an optional schema before ".", each part optionally quoted).
//
// Thread rules: uses `connection` from the calling thread, which must own it meanwhile.
#include "db/Connection.h"
#include "script/SqlQuote.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::script {

// What the catalog says about one column.
struct TargetColumn {
    std::string name;
    std::string id;              // PostgreSQL: attribute number; otherwise the name
    std::string type;            // the catalog's type name in lower case ("" when unknown)
    bool isUnsigned = false;     // MySQL integer and decimal columns
    int precision = -1;          // decimal digits of a numeric column (-1: unbounded or unknown)
    int scale = -1;              // digits after the point: numeric, or fractional seconds
    bool generated = false;      // computed from the other columns: never written
    bool identityAlways = false; // PostgreSQL generated always as identity
    bool foldsCase = false;      // its equality ignores letter case (and accents): _ci, citext, nocase
    bool padSpace = false;       // its equality ignores trailing blanks
};

// A foreign key of the table to itself: `columns` reference `referenced` of the same table.
struct SelfReference {
    std::vector<std::string> columns, referenced;
};

struct TargetTable {
    bool found = false;                               // the catalog knows the table
    std::vector<std::string> columns;                 // in table order
    std::vector<std::vector<std::string>> uniqueKeys; // primary key, unique constraints and indexes
    std::vector<TargetColumn> details;                // per column, as `columns`
    std::vector<SelfReference> selfReferences;
    std::string tableId;       // PostgreSQL: the oid; otherwise the table's name
    std::string schema;        // MySQL: the schema; SQLite: the schema given ("" for any)
    std::string engine;        // MySQL: the storage engine
    bool transactional = true; // false when a failed statement cannot be rolled back (MyISAM)

    const TargetColumn* column(const std::string& name) const;
};

// Reads the catalog; a table the catalog does not know (or cannot be asked about) is
// returned with found == false.
TargetTable describeTargetTable(db::Connection& connection, Dialect d, const std::string& tableName);

// The target's spelling of `name`: the same name, else the one column that differs only in
// letter case; "" when the table has no such column.
std::string targetSpelling(const std::vector<std::string>& columns, const std::string& name);

// The result columns of `query` (run on the target) that a script would write into a column
// of `table` that they do not come from: renamed, computed or subquery columns that carry a
// name of the table's columns, and columns of other tables. Only columns named like one of
// the table's columns count (others are left out of the script anyway). The query is
// prepared and described by the client, never run. Nothing when it cannot be described.
std::optional<std::vector<std::string>> misplacedColumns(db::Connection& connection, Dialect d,
                                                         const TargetTable& table, const std::string& query);

// True when `keys` hold every column of one of the table's unique column sets.
bool keyIsUnique(const TargetTable& table, const std::vector<std::string>& keys);

} // namespace qv::script
