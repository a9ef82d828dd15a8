#pragma once
// Primary-key detection: the stored "GET_PK_COLUMNS" statement of a database kind, run on
// the compared database. The key columns dialogs move the names it finds into their key list.
//
// Thread rules: as the two queries' connections (the store's and the compared database's).

#include "db/Connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::store {

// Reads the stored statement of the kind through `keyValue` (the store query with the
// parameters dbms_type_id and command_code, result column sql_text) and runs it through
// `pkColumns` on the compared database; returns the column_name values in the order the
// statement gives them (the key's own order). How the statement runs depends on the kind:
//   PostgreSQL: schema_name and table_name, split at the first "." of `tableName`; a name
//               without "." takes the schema in which the connection's search path finds
//               it (the current schema when it finds none);
//   MySQL:      table_name as given;
//   SQLite:     table_name as given, the stored select run into a temporary table by a
//               batch that ends with one plain select of column_name.
// The stored statement is read for every dbms_type_id; any number other than the three
// kinds runs nothing more and finds no columns. Errors of the database layer propagate
// (a kind without stored statement fails on its empty text).
std::vector<std::string> primaryKeyColumns(db::Query& keyValue, db::Query& pkColumns, int64_t dbmsTypeId,
                                           const std::string& tableName);

// primaryKeyColumns in two halves, for running the statement elsewhere (on a worker):
// reads the stored statement and sets up `pkColumns` (false: a kind that runs nothing; for
// PostgreSQL and an unqualified name it looks up the schema on the compared database first),
// and reads the column names from the rows the statement returned.
bool preparePrimaryKeyQuery(db::Query& keyValue, db::Query& pkColumns, int64_t dbmsTypeId,
                            const std::string& tableName);
std::vector<std::string> primaryKeyColumnNames(db::MemTable& rows);
// preparePrimaryKeyQuery in two halves again, so that everything sent to the compared
// database can run on a worker while the store stays on its own thread: the stored
// statement of the kind, then the set-up of `pkColumns` with it.
std::string storedPrimaryKeyStatement(db::Query& keyValue, int64_t dbmsTypeId);
bool preparePrimaryKeyQuery(const std::string& stored, db::Query& pkColumns, int64_t dbmsTypeId,
                            const std::string& tableName);

} // namespace qv::store
