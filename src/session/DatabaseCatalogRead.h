#pragma once
// Reads one database's catalog for a whole-database comparison (see DatabaseCompare.h):
// PostgreSQL a schema (empty: current_schema()), MySQL the connection's database, SQLite
// "main". Throws db::DbError.
//
// Thread rules: uses `connection` from the calling thread, which must own it meanwhile.
#include "session/DatabaseCompare.h"

namespace qv::session {

Catalog readCatalog(db::Connection& connection, db::DbKind kind, const std::string& schema);

} // namespace qv::session
