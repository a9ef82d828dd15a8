// The database kinds and the stored numbers that name them.
#include "db/DbKind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using qv::db::DbKind;

TEST(DbKind, StoredNumbersNameTheThreeKindsAndNothingElse)
{
    struct Case {
        int64_t id;
        std::optional<DbKind> kind;
    };
    const Case cases[] = {
        {2, DbKind::PostgreSQL}, {4, DbKind::MySQL},
        {5, DbKind::SQLite},     {0, std::nullopt}, // a connection without parameter rows reads as 0
        {-1, std::nullopt},                         // the kind combo's "nothing selected"
        {1, std::nullopt},       {3, std::nullopt},
        {6, std::nullopt},       {(int64_t{1} << 32) + 2, std::nullopt}, // not cut down to an int on the way
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qv::db::dbKindFromId(c.id), c.kind) << c.id;
        if (c.kind) {
            EXPECT_EQ(qv::db::dbKindId(*c.kind), c.id);
        }
    }
}

TEST(DbKind, ServerKindsAndDrivers)
{
    struct Case {
        DbKind kind;
        bool server;
        std::string driverId;
    };
    const Case cases[] = {
        {DbKind::PostgreSQL, true, "PG"},
        {DbKind::MySQL, true, "MySQL"},
        {DbKind::SQLite, false, "SQLite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qv::db::isServer(c.kind), c.server) << c.driverId;
        EXPECT_EQ(qv::db::isServer(std::optional<DbKind>(c.kind)), c.server) << c.driverId;
        EXPECT_EQ(qv::db::driverIdFor(c.kind), c.driverId);
    }
    EXPECT_FALSE(qv::db::isServer(std::optional<DbKind>()));
}
