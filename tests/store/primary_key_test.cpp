// Primary-key detection without windows, on real databases: the stored statement of each
// kind, run on its own (key columns in the key's order, restricted to the named table) and
// through primaryKeyColumns (each kind's way of running it, the key in its own column order,
// PostgreSQL's search path). SQLite stands in for every server where only the way of running
// matters. The detection button of the key dialogs is in tests/app/key_dialogs_test.
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/DataModule.h"
#include "store/PrimaryKey.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::store::primaryKeyColumns;
using qv::store::TDM;
using qv::store::test::RawDb;
using qv::store::test::ServerEnv;
using qv::store::test::StoreDir;
using Names = std::vector<std::string>;

namespace {

void exec(qv::db::Connection& conn, const std::string& sql)
{
    qv::db::Query q(&conn);
    q.setSql(sql);
    q.execute();
}

std::string storedStatement(int64_t kind)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    dm.qGetKeyValue.close();
    dm.qGetKeyValue.setParamInt("dbms_type_id", kind);
    dm.qGetKeyValue.setParamText("command_code", "GET_PK_COLUMNS");
    dm.qGetKeyValue.open();
    return dm.qGetKeyValue.fieldText("sql_text");
}

std::string keyColumns(qv::db::Connection& conn, const std::string& sql, const std::string& schema,
                       const std::string& table)
{
    qv::db::Query q(&conn);
    q.setSql(sql);
    if (!schema.empty())
        q.setParamText("schema_name", schema);
    q.setParamText("table_name", table);
    q.open();
    std::string out;
    for (q.first(); !q.eof(); q.next()) {
        if (!out.empty())
            out += ',';
        out += q.fieldText("column_name");
    }
    return out;
}

struct Case {
    std::string schema, table, expected;
};

void runSetup(qv::db::Connection& conn, const std::vector<std::string>& statements)
{
    for (const std::string& sql : statements)
        exec(conn, sql);
}

// Opens `conn` on the test server with another database than the test's.
void openServer(qv::db::Connection& conn, const ServerEnv& env, const std::string& database)
{
    env.fill(conn.params(), env.user, env.password, database);
    conn.open();
}

} // namespace

TEST(PkColumns, SqliteStatementInsideTheTemporaryTableBatch)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    RawDb(dir.path("cmp.db"))
        .exec("create table t1 (a integer, b text, c integer, d text, primary key (c, a));"
              "create table t2 (id integer primary key, v text);"
              "create table t3 (v text, w text unique);"
              "create table \"Mixed Name\" (x int, \"the key\" text primary key, y int);"
              "create table t5 (z int, y int, x int, primary key (x, z, y)) without rowid;"
              "create view v1 as select * from t1;");
    qv::db::Connection conn;
    conn.params().add("DriverID", "SQLite");
    conn.params().add("Database", dir.path("cmp.db"));
    conn.open();
    const Case cases[] = {
        {"", "t1", "c,a"},
        {"", "T1", "c,a"},
        {"", "t2", "id"},
        {"", "t3", ""},
        {"", "Mixed Name", "the key"},
        {"", "t5", "x,z,y"},
        {"", "v1", ""},
        {"", "missing", ""},
        {"", "t1", "c,a"}, // the batch runs again on the same connection
    };
    qv::db::Query pk(&conn);
    for (const Case& c : cases) {
        std::string found;
        for (const std::string& name : primaryKeyColumns(dm.qGetKeyValue, pk, 5, c.table))
            found += (found.empty() ? "" : ",") + name;
        EXPECT_EQ(found, c.expected) << c.table;
    }
}

TEST(PkColumns, PostgresCatalogStatement)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    const std::string sql = storedStatement(2);
    qv::db::Connection conn;
    openServer(conn, env, env.database);
    runSetup(conn, {
                       "drop schema if exists qv_pk_a cascade",
                       "drop schema if exists qv_pk_b cascade",
                       "create schema qv_pk_a",
                       "create schema qv_pk_b",
                       "create table qv_pk_a.t (a int, b int, c int, d int, primary key (c, a))",
                       "create table qv_pk_b.t (a int, b int primary key)",
                       "create table qv_pk_a.\"Mixed Case\" (x int, \"Key Col\" int primary key)",
                       "create table qv_pk_a.nopk (a int unique, b int)",
                       "create table qv_pk_a.dropped (a int, b int, c int, primary key (c, b))",
                       "alter table qv_pk_a.dropped drop column a",
                       "create view qv_pk_a.v as select * from qv_pk_a.t",
                   });
    const Case cases[] = {
        {"qv_pk_a", "t", "c,a"},    {"qv_pk_b", "t", "b"},         {"qv_pk_a", "Mixed Case", "Key Col"},
        {"qv_pk_a", "nopk", ""},    {"qv_pk_a", "dropped", "c,b"}, {"qv_pk_a", "v", ""},
        {"qv_pk_a", "missing", ""}, {"public", "t", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyColumns(conn, sql, c.schema, c.table), c.expected) << c.schema << "." << c.table;
    runSetup(conn, {"drop schema qv_pk_a cascade", "drop schema qv_pk_b cascade"});
}

TEST(PkColumns, MariaDbInformationSchemaStatement)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    const std::string sql = storedStatement(4);
    {
        qv::db::Connection admin;
        openServer(admin, env, env.database);
        runSetup(admin, {
                            "drop database if exists qv_pk_a",
                            "drop database if exists qv_pk_b",
                            "create database qv_pk_a",
                            "create database qv_pk_b",
                            "create table qv_pk_a.t (a int, b int, c int, d int, primary key (c, a))",
                            "create table qv_pk_b.t (a int, b int primary key)",
                            "create table qv_pk_a.nopk (a int, b int, unique key (a))",
                            "create table qv_pk_a.`Mixed Case` (x int, `Key Col` int primary key)",
                        });
    }
    // The statement looks in the connection's current database only.
    qv::db::Connection conn;
    openServer(conn, env, "qv_pk_a");
    const Case cases[] = {
        {"", "t", "c,a"},
        {"", "nopk", ""},
        {"", "Mixed Case", "Key Col"},
        {"", "missing", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyColumns(conn, sql, "", c.table), c.expected) << c.table;
    runSetup(conn, {"drop database qv_pk_a", "drop database qv_pk_b"});
}

// Each kind runs its stored text its own way; SQLite stands in for every server here, so
// the statements echo the parameters they were given.
TEST(PkDetection, EachKindRunsItsStoredStatementWithItsParameters)
{
    StoreDir dir;
    {
        RawDb store(dir.path("store.sqlite"));
        store.exec("create table dbms_commands (dbms_type_id integer, command_code text, sql_text text)");
        store.exec("insert into dbms_commands values"
                   " (2, 'GET_PK_COLUMNS', 'select :schema_name || ''|'' || :table_name as column_name'),"
                   " (4, 'GET_PK_COLUMNS', 'select :table_name as column_name union all select ''id'''),"
                   " (5, 'GET_PK_COLUMNS', 'select name as column_name from pragma_table_info(:table_name)"
                   " where pk > 0 order by pk'),"
                   " (7, 'GET_PK_COLUMNS', 'select ''x'' as column_name')");
        RawDb(dir.path("data.sqlite")).exec("create table t (a integer, b text, primary key (b, a))");
    }
    qv::db::Connection storeConn;
    storeConn.params().add("DriverID", "SQLite");
    storeConn.params().add("Database", dir.path("store.sqlite"));
    qv::db::Connection data;
    data.params().add("DriverID", "SQLite");
    data.params().add("Database", dir.path("data.sqlite"));
    qv::db::Query keyValue(&storeConn);
    keyValue.setSql("select sql_text from dbms_commands"
                    " where dbms_type_id = :dbms_type_id and command_code = :command_code");
    qv::db::Query pk(&data);

    struct Case {
        int64_t kind;
        const char* table;
        Names found;
    };
    const Case cases[] = {
        {2, "public.users", {"public|users"}}, // schema and table split at the first "."
        {2, "a.b.c", {"a|b.c"}},
        {4, "db.users", {"db.users", "id"}},
        {5, "t", {"b", "a"}},
        {5, "missing_table", {}}, // no rows
        {7, "t", {}},             // not a kind: its stored text is never run
        {8, "t", {}},             // not a kind, nothing stored either: no error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.table);
        EXPECT_EQ(primaryKeyColumns(keyValue, pk, c.kind, c.table), c.found);
    }
    // Not a kind right after a run that found columns: nothing found again.
    EXPECT_EQ(primaryKeyColumns(keyValue, pk, 5, "t"), Names({"b", "a"}));
    EXPECT_EQ(primaryKeyColumns(keyValue, pk, 7, "t"), Names());

    // No stored text for the kind: the database layer's error.
    storeConn.close();
    RawDb(dir.path("store.sqlite")).exec("delete from dbms_commands where dbms_type_id = 4");
    EXPECT_THROW(primaryKeyColumns(keyValue, pk, 4, "t"), qv::db::DbError);
}

namespace {

// The data module's own statements on real databases: the key in its own column order (not
// the table's), spelled as the database spells it, on a table made for the case.
struct KeyOrderCase {
    qv::db::DbKind kind;
    const char* table;
    Names found;
};

// (Re)opens `conn` on the test server of the kind.
void openOnServer(qv::db::Connection& conn, qv::db::DbKind kind, const qv::test::ServerEnv& env)
{
    conn.close();
    EXPECT_EQ(env.kind(), kind);
    env.fill(conn.params());
    conn.open();
}

void checkKeyOrder(TDM& dm, const KeyOrderCase& c)
{
    SCOPED_TRACE(c.table);
    exec(dm.FDConnection1, "drop table if exists h7_pk_orders");
    exec(dm.FDConnection1, "create table h7_pk_orders (region varchar(10), order_no integer, qty integer,"
                           " primary key (order_no, region))");
    const int64_t id = qv::db::dbKindId(c.kind);
    EXPECT_EQ(primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns, id, c.table), c.found);
    // Again on the same connection (SQLite's batch drops its temporary table first).
    EXPECT_EQ(primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns, id, c.table), c.found);
    EXPECT_EQ(primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns, id, "h7_pk_none"), Names());
    exec(dm.FDConnection1, "drop table h7_pk_orders");
}

} // namespace

TEST(PkDetection, SqliteStatementFindsTheKeyInKeyOrder)
{
    StoreDir dir;
    RawDb(dir.path("data.sqlite")).exec("create table other (a integer)");
    TDM dm;
    dm.DataModuleCreate();
    dm.FDConnection1.params().add("DriverID", "SQLite");
    dm.FDConnection1.params().add("Database", dir.path("data.sqlite"));
    dm.FDConnection1.open();
    for (const char* table : {"h7_pk_orders", "H7_PK_ORDERS"})
        checkKeyOrder(dm, {qv::db::DbKind::SQLite, table, {"order_no", "region"}});
}

// A PostgreSQL name without schema is looked up where the connection's search path finds it.
TEST(PkDetection, ServerStatementsFindTheKeyInKeyOrder)
{
    const auto pg = ServerEnv::pg();
    QV_NEED_SERVER(pg);
    const auto my = ServerEnv::my();
    QV_NEED_SERVER(my);
    using qv::db::DbKind;
    const struct {
        const ServerEnv& env;
        KeyOrderCase check;
    } cases[] = {
        {pg, {DbKind::PostgreSQL, "public.h7_pk_orders", {"order_no", "region"}}},
        {pg, {DbKind::PostgreSQL, "h7_pk_orders", {"order_no", "region"}}},
        {my, {DbKind::MySQL, "h7_pk_orders", {"order_no", "region"}}},
    };
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    for (const auto& c : cases) {
        openOnServer(dm.FDConnection1, c.check.kind, c.env);
        checkKeyOrder(dm, c.check);
    }
}

// An unqualified PostgreSQL name takes the schema in which the search path finds it: the
// first schema of the path that has the name, the current schema for a name it lacks.
TEST(PkDetection, AnUnqualifiedPostgresNameFollowsTheSearchPath)
{
    const auto env = ServerEnv::pg();
    QV_NEED_SERVER(env);
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    openOnServer(dm.FDConnection1, qv::db::DbKind::PostgreSQL, env);
    for (const char* sql :
         {"drop schema if exists h12_first cascade", "drop schema if exists h12_second cascade",
          "create schema h12_first", "create schema h12_second",
          "create table h12_first.items (a int, b int primary key)",
          "create table h12_second.items (a int primary key, b int)",
          "create table h12_second.only_here (c int, d int, primary key (d, c))",
          "create table h12_second.\"Mixed Items\" (\"Key\" int primary key)"})
        exec(dm.FDConnection1, sql);
    const struct {
        const char* searchPath;
        const char* table;
        Names found;
    } cases[] = {
        {"h12_first, h12_second", "items", {"b"}},
        {"h12_second, h12_first", "items", {"a"}},
        {"h12_first, h12_second", "only_here", {"d", "c"}}, // found in the path's second schema
        {"h12_first, h12_second", "Mixed Items", {"Key"}},  // the name as the query spells it
        {"h12_first, h12_second", "missing", {}},
        {"h12_first", "only_here", {}}, // not on the path: the current schema has no such table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.searchPath) + " / " + c.table);
        exec(dm.FDConnection1, std::string("set search_path to ") + c.searchPath);
        EXPECT_EQ(primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns, 2, c.table), c.found);
    }
    exec(dm.FDConnection1, "reset search_path");
    exec(dm.FDConnection1, "drop schema h12_first cascade");
    exec(dm.FDConnection1, "drop schema h12_second cascade");
}
