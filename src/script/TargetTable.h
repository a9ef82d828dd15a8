#pragma once
// What the target database's catalog says about the table a script names: its columns as
// the catalog spells them, and the column sets of its primary key and unique constraints.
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

#include <string>
#include <vector>

namespace qv::script {

struct TargetTable {
    bool found = false;                               // the catalog knows the table
    std::vector<std::string> columns;                 // in table order
    std::vector<std::vector<std::string>> uniqueKeys; // primary key, unique constraints and indexes
};

// Reads the catalog; a table the catalog does not know (or cannot be asked about) is
// returned with found == false.
TargetTable describeTargetTable(db::Connection& connection, Dialect d, const std::string& tableName);

// The target's spelling of `name`: the same name, else the one column that differs only in
// letter case; "" when the table has no such column.
std::string targetSpelling(const std::vector<std::string>& columns, const std::string& name);

// True when `keys` hold every column of one of the table's unique column sets.
bool keyIsUnique(const TargetTable& table, const std::vector<std::string>& keys);

} // namespace qv::script
