// Primary-key detection: the store's run of each database kind's stored statement on real
// databases, and the dialogs' detection button moving the columns it finds.
#include "app/DiffModeDlg.h"
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/DataModule.h"
#include "store/PrimaryKey.h"
#include "store/StoreTestSupport.h"
#include "ui/KeyColumnsPicker.h"

#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::store::primaryKeyColumns;
using qv::store::test::RawDb;
using qv::store::test::StoreDir;
using Names = std::vector<std::string>;

namespace {

QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void exec(qv::db::Connection& conn, const std::string& sql)
{
    qv::db::Query q(&conn);
    q.setSql(sql);
    q.execute();
}

} // namespace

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
    qv::db::ParamList& p = conn.params();
    p.clear();
    p.add("DriverID", qv::db::driverIdFor(kind));
    p.add("Server", env.host);
    p.add("Port", env.port);
    p.add("Database", env.database);
    p.add("User_Name", env.user);
    p.add("Password", env.password);
    conn.open();
}

void checkKeyOrder(qv::store::TDM& dm, const KeyOrderCase& c)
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
    qv::store::TDM dm;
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
    struct Case {
        const char* prefix;
        KeyOrderCase check;
    };
    using qv::db::DbKind;
    const Case cases[] = {
        {"PG", {DbKind::PostgreSQL, "public.h7_pk_orders", {"order_no", "region"}}},
        {"PG", {DbKind::PostgreSQL, "h7_pk_orders", {"order_no", "region"}}},
        {"MY", {DbKind::MySQL, "h7_pk_orders", {"order_no", "region"}}},
    };
    StoreDir dir;
    qv::store::TDM dm;
    dm.DataModuleCreate();
    std::string skipped;
    for (const Case& c : cases) {
        const auto env = qv::store::test::serverEnv(c.prefix);
        if (!env) {
            if (qv::store::test::serversRequired())
                ADD_FAILURE() << "QV_" << c.prefix << "_HOST is not set but QV_REQUIRE_SERVERS=1";
            else if (skipped.find(c.prefix) == std::string::npos)
                skipped += std::string(" QV_") + c.prefix + "_HOST";
            continue;
        }
        openOnServer(dm.FDConnection1, c.check.kind, *env);
        checkKeyOrder(dm, c.check);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not set:" << skipped;
}

TEST(PkDetection, DetectionButtonMovesWhatTheStoreFindsOnceInTheListsSpelling)
{
    StoreDir dir;
    RawDb(dir.path("data.sqlite"))
        .exec("create table orders (region text, Order_No integer, qty integer, note text,"
              " primary key (region, order_no))");
    qv::store::TDM dm;
    dm.DataModuleCreate();
    dm.FDConnection1.params().add("DriverID", "SQLite");
    dm.FDConnection1.params().add("Database", dir.path("data.sqlite"));
    dm.FDConnection1.open();

    qv::app::TfrmDiffModeDlg dlg;
    dlg.setPkDetector([&](QListWidget* from, QListWidget* to, const QString& table) {
        qv::ui::moveDetectedColumns(from, to,
                                    primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns,
                                                      qv::db::dbKindId(qv::db::DbKind::SQLite),
                                                      table.toStdString()));
    });
    // The query spells one key column in another letter case than the table does.
    dlg.resetColumns({"note", "ORDER_NO", "qty", "region"});
    dlg.lTableName = "orders";

    QTest::mouseClick(dlg.SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(items(dlg.ListBox2), QStringList({"region", "ORDER_NO"})); // key order, the list's spelling
    EXPECT_EQ(items(dlg.ListBox1), QStringList({"note", "qty"}));

    // A second run finds both on the right already and adds nothing.
    QTest::mouseClick(dlg.SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(items(dlg.ListBox2), QStringList({"region", "ORDER_NO"}));
    EXPECT_EQ(items(dlg.ListBox1), QStringList({"note", "qty"}));
}

// An unqualified PostgreSQL name takes the schema in which the search path finds it: the
// first schema of the path that has the name, the current schema for a name it lacks.
TEST(PkDetection, AnUnqualifiedPostgresNameFollowsTheSearchPath)
{
    const auto env = qv::store::test::serverEnv("PG");
    if (!env) {
        if (qv::store::test::serversRequired())
            FAIL() << "QV_PG_HOST is not set but QV_REQUIRE_SERVERS=1";
        GTEST_SKIP() << "not set: QV_PG_HOST";
    }
    StoreDir dir;
    qv::store::TDM dm;
    dm.DataModuleCreate();
    openOnServer(dm.FDConnection1, qv::db::DbKind::PostgreSQL, *env);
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
