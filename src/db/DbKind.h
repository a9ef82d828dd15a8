#pragma once
// The kinds of database a connection can be. The store numbers them (dbms_types.id, the
// connections' dbms_type_id, the connection file's "dbms_type_id"): that number stays at the
// storage boundary (store columns, named query parameters, the connection file, item data of
// the kind combo), and code that decides by kind converts it once with dbKindFromId. A number
// that names no kind converts to nothing; each caller keeps its own answer for that case.

#include <cstdint>
#include <optional>

namespace qv::db {

enum class DbKind : int { PostgreSQL = 2, MySQL = 4, SQLite = 5 };

// The stored number of a kind.
constexpr int64_t dbKindId(DbKind kind)
{
    return static_cast<int64_t>(kind);
}

// The kind a stored number names; nothing for any other number.
constexpr std::optional<DbKind> dbKindFromId(int64_t id)
{
    switch (id) {
    case dbKindId(DbKind::PostgreSQL):
        return DbKind::PostgreSQL;
    case dbKindId(DbKind::MySQL):
        return DbKind::MySQL;
    case dbKindId(DbKind::SQLite):
        return DbKind::SQLite;
    default:
        return std::nullopt;
    }
}

// A server kind opens with a server, port, user and password; SQLite opens only a file.
constexpr bool isServer(DbKind kind)
{
    return kind == DbKind::PostgreSQL || kind == DbKind::MySQL;
}

// False for no kind.
constexpr bool isServer(std::optional<DbKind> kind)
{
    return kind && isServer(*kind);
}

// The DriverID parameter that opens a connection of the kind.
constexpr const char* driverIdFor(DbKind kind)
{
    switch (kind) {
    case DbKind::PostgreSQL:
        return "PG";
    case DbKind::MySQL:
        return "MySQL";
    case DbKind::SQLite:
        return "SQLite";
    }
    return "";
}

} // namespace qv::db
