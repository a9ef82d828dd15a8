// The stored primary-key statements of the three kinds, run on real databases: key columns
// in the key's order, restricted to the named table. SQLite's runs through the detection's
// own batch (store::primaryKeyColumns).
#include "StoreTestSupport.h"

#include "store/DataModule.h"
#include "store/PrimaryKey.h"

#include <gtest/gtest.h>

using namespace qv::store;
using namespace qv::store::test;

namespace {

// Reads the statement text from a store made just for this call. The text is returned as a string
// of its own, so it can be run on another connection after the store is gone.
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

// Runs a stored statement directly and joins the names in row order, so a key (c, a) gives "c,a"
// and never "a,c". No rows give an empty string, which is how the cases express "no key".
std::string keyColumns(qv::db::Connection& conn, const std::string& sql, const std::string& schema,
                       const std::string& table)
{
    qv::db::Query q(&conn);
    q.setSql(sql);
    // The MariaDB cases pass an empty schema, and schema_name is then left unset, as their
    // statement goes by the current database.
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

// The expected text is the key's columns joined by commas, in key order. The schema is used by the
// PostgreSQL cases and left empty in the others.
struct Case {
    std::string schema, table, expected;
};

// Order matters: schemas and databases must exist before their tables, and the drops at the front
// clear what an interrupted run left behind.
void runSetup(qv::db::Connection& conn, const std::vector<std::string>& statements)
{
    for (const std::string& sql : statements) {
        qv::db::Query q(&conn);
        q.setSql(sql);
        q.execute();
    }
}

// The database is a separate argument because the MariaDB test first connects to the configured
// one and then to one it has created itself.
void openServer(qv::db::Connection& conn, const char* driver, const ServerEnv& env,
                const std::string& database)
{
    conn.params().add("DriverID", driver);
    conn.params().add("Server", env.host);
    conn.params().add("Port", env.port);
    conn.params().add("Database", database);
    conn.params().add("User_Name", env.user);
    conn.params().add("Password", env.password);
    conn.open();
}

} // namespace

TEST(PkColumns, SqliteStatementInsideTheTemporaryTableBatch)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    // The key of t1 is declared as (c, a) while the table has a before c, so table order would
    // give "a,c" and fail. The unique column of t3 and the view v1 must not pass for keys.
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
    // "T1" finds t1 because SQLite compares table names without regard to ASCII case.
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
    // One query object serves all cases, so each run also has to cope with what the previous one
    // left on the connection.
    qv::db::Query pk(&conn);
    for (const Case& c : cases) {
        std::string found;
        // Kind 5 is SQLite. The function fetches the stored text itself through qGetKeyValue, so
        // storedStatement is not needed here.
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
    openServer(conn, "PG", env, env.database);
    // Both schemas have a table t with different keys, so ignoring the schema would mix "c,a" with
    // "b". In the table named dropped, b and c keep their column numbers 2 and 3 after a is
    // removed; a statement that counted positions among the remaining columns would name the wrong
    // ones.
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
    // The "public" case expects nothing although both test schemas have a t; it needs a server
    // whose public schema has no t with a key.
    const Case cases[] = {
        {"qv_pk_a", "t", "c,a"},    {"qv_pk_b", "t", "b"},         {"qv_pk_a", "Mixed Case", "Key Col"},
        {"qv_pk_a", "nopk", ""},    {"qv_pk_a", "dropped", "c,b"}, {"qv_pk_a", "v", ""},
        {"qv_pk_a", "missing", ""}, {"public", "t", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyColumns(conn, sql, c.schema, c.table), c.expected) << c.schema << "." << c.table;
    // Cascade removes the tables and the view together with their schemas.
    runSetup(conn, {"drop schema qv_pk_a cascade", "drop schema qv_pk_b cascade"});
}

TEST(PkColumns, MariaDbInformationSchemaStatement)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    const std::string sql = storedStatement(4);
    {
        // The databases have to exist before one of them can be opened as the current database, so
        // a first connection, limited to this block, creates them.
        qv::db::Connection admin;
        openServer(admin, "MySQL", env, env.database);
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
    openServer(conn, "MySQL", env, "qv_pk_a");
    // The t of qv_pk_b has the key b, so a statement that looked beyond the current database would
    // return more than "c,a". The unique key of nopk must not count as a primary key.
    const Case cases[] = {
        {"", "t", "c,a"},
        {"", "nopk", ""},
        {"", "Mixed Case", "Key Col"},
        {"", "missing", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyColumns(conn, sql, "", c.table), c.expected) << c.table;
    // The server allows dropping the database the connection is currently using, so no admin
    // connection is needed for this.
    runSetup(conn, {"drop database qv_pk_a", "drop database qv_pk_b"});
}
