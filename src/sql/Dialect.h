#pragma once
// The SQL dialects the program writes: one per database kind.
//
// Thread rules: plain functions without state; safe from any thread.
#include "db/DbKind.h"

#include <optional>

namespace qv::sql {

enum class Dialect { PostgreSQL, MySQL, SQLite };

// Dialect of a database kind. No kind (a stored number that names none) gets the PostgreSQL
// dialect, whose quoting is the SQL standard's.
constexpr Dialect dialectForKind(std::optional<db::DbKind> kind)
{
    if (!kind)
        return Dialect::PostgreSQL;
    switch (*kind) {
    case db::DbKind::PostgreSQL:
        return Dialect::PostgreSQL;
    case db::DbKind::MySQL:
        return Dialect::MySQL;
    case db::DbKind::SQLite:
        return Dialect::SQLite;
    }
    return Dialect::PostgreSQL;
}

} // namespace qv::sql
