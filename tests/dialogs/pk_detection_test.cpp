// Primary-key detection on real SQLite files: the data module's stored statement behind
// the dialogs' detection button, and how each database kind's statement is run.
#include "app/DiffModeDlg.h"
#include "db/Connection.h"
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"
#include "ui/KeyColumnsPicker.h"

#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using qv::store::test::RawDb;
using qv::store::test::StoreDir;

namespace {

QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

TEST(PkDetection, DetectionButtonMovesACompositeKeyOnceInTheListsSpelling)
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
        qv::ui::detectPrimaryKey(dm.qGetKeyValue, dm.qGetPKColumns, 5, table, from, to);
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
                   " where pk > 0 order by pk')");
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
        int kind;
        const char* table;
        QStringList moved;
    };
    const Case cases[] = {
        {2, "public.users", {"public|users"}}, // schema and table split at the first "."
        {2, "a.b.c", {"a|b.c"}},
        {2, "users", {"|users"}}, // no schema: an empty one
        {4, "db.users", {"db.users", "id"}},
        {5, "t", {"b", "a"}},
        {5, "missing_table", {}}, // no rows: nothing moves, nothing is shown
        {7, "t", {}},             // unknown kind: nothing runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.table);
        pk.close();
        QListWidget from;
        QListWidget to;
        qv::ui::detectPrimaryKey(keyValue, pk, c.kind, c.table, &from, &to);
        EXPECT_EQ(items(&to), c.moved);
    }

    // No stored text for the kind: the database layer's error, and nothing moved.
    storeConn.close();
    RawDb(dir.path("store.sqlite")).exec("delete from dbms_commands where dbms_type_id = 4");
    QListWidget from;
    QListWidget to;
    from.addItems({"a", "b"});
    EXPECT_THROW(qv::ui::detectPrimaryKey(keyValue, pk, 4, "t", &from, &to), qv::db::DbError);
    EXPECT_EQ(items(&from), QStringList({"a", "b"}));
    EXPECT_EQ(to.count(), 0);
}

// The stored statements of the server kinds, run by detection on live servers: the key in
// its own column order, the list's spelling kept, a PostgreSQL name without schema finds
// nothing (and says nothing).
TEST(PkDetection, ServerKindsFindTheKeyInKeyOrder)
{
    struct Case {
        const char* prefix;
        int kind;
        const char* driver;
        const char* table;
        QStringList moved;
    };
    const Case cases[] = {
        {"PG", 2, "PG", "public.h7_pk_orders", {"order_no", "REGION"}},
        {"PG", 2, "PG", "h7_pk_orders", {}},
        {"MY", 4, "MySQL", "h7_pk_orders", {"order_no", "REGION"}},
    };
    StoreDir dir;
    qv::store::TDM dm;
    dm.DataModuleCreate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const auto env = qv::store::test::serverEnv(c.prefix);
        if (!env) {
            if (qv::store::test::serversRequired())
                FAIL() << "QV_" << c.prefix << "_HOST is not set but QV_REQUIRE_SERVERS=1";
            GTEST_SKIP() << "QV_" << c.prefix << "_HOST is not set";
        }
        dm.FDConnection1.close();
        qv::db::ParamList& p = dm.FDConnection1.params();
        p.clear();
        p.add("DriverID", c.driver);
        p.add("Server", env->host);
        p.add("Port", env->port);
        p.add("Database", env->database);
        p.add("User_Name", env->user);
        p.add("Password", env->password);
        dm.FDConnection1.open();
        qv::db::Query ddl(&dm.FDConnection1);
        ddl.setSql("drop table if exists h7_pk_orders");
        ddl.execute();
        ddl.setSql("create table h7_pk_orders (region varchar(10), order_no integer, qty integer,"
                   " primary key (order_no, region))");
        ddl.execute();

        QListWidget from;
        QListWidget to;
        from.addItems({"REGION", "order_no", "qty"});
        qv::ui::detectPrimaryKey(dm.qGetKeyValue, dm.qGetPKColumns, c.kind, c.table, &from, &to);
        EXPECT_EQ(items(&to), c.moved);

        ddl.setSql("drop table h7_pk_orders");
        ddl.execute();
    }
}
