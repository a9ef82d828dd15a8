// Exact results on the live servers, through the main window as a user takes it: the same
// rows in PostgreSQL and MariaDB (char(n), emoji) compare as equal, real changes are found,
// and each side's script, run by the target's own command-line client, stores exactly the
// other side's characters. Repeated column names get the same names on every kind and pair
// the n-th repeat with the n-th repeat.
#include "ServerClients.h"
#include "WindowTestSupport.h"
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::dialogs::test::MainWindowTest;
using qv::dialogs::test::markers;
using qv::store::test::RawDb;
using qv::store::test::ServerEnv;
using qv::test::exec;
using qv::test::rowsOf;

namespace {

std::vector<std::string> columnNames(const qv::db::MemTable& t)
{
    std::vector<std::string> names;
    for (const auto& c : t.columns())
        names.push_back(c.name);
    return names;
}

class ExactResults : public MainWindowTest {
protected:
    void SetUp() override
    {
        pg = ServerEnv::pg();
        my = ServerEnv::my();
        QV_NEED_SERVER(pg);
        QV_NEED_SERVER(my);
        connect(pgConn, pg);
        connect(myConn, my);

        makeWindow();
        pgId = qv::store::addStoredConnection(*dm,
                                              {"pg", 2, pg.host, pg.port, pg.database, pg.user, pg.password});
        myId = qv::store::addStoredConnection(*dm,
                                              {"my", 4, my.host, my.port, my.database, my.user, my.password});
        liteId = qv::store::addStoredConnection(*dm, {"lite", 5, "", "", dir.path("lite.sqlite"), "", ""});
        showWindow();
    }

    // Runs a script file through the target's own client; the client's output on failure.
    std::string runClient(qv::db::DbKind kind, const std::string& script)
    {
        return qv::test::runClient(kind, script, pg, my, dir.path("script.sql"));
    }

    // A connection of the test's own, with the parameters a stored connection gives.
    static void connect(qv::db::Connection& c, const ServerEnv& e)
    {
        e.fill(c.params());
        c.open();
    }

    ServerEnv pg, my;
    qv::db::Connection pgConn, myConn;
    int64_t pgId = 0, myId = 0, liteId = 0;
};

// char(6) comes back padded from PostgreSQL and stripped from MariaDB; emoji need utf8mb4.
TEST_F(ExactResults, FixedTextAndEmojiCompareEqualAcrossKindsAndScriptsStoreExactCharacters)
{
    const std::string rows = "insert into qv_ex values (1, 'ab', 'smile 😀', 'Жж'), (2, 'c d', 'é', ''), "
                             "(3, 'x', '🎉🎉', 'tail  '), (4, null, null, null)";
    exec(pgConn, "drop table if exists qv_ex");
    exec(pgConn, "create table qv_ex (id int primary key, code char(6), note varchar(40), body text)");
    exec(pgConn, rows);
    exec(myConn, "drop table if exists qv_ex");
    exec(myConn, "create table qv_ex (id int primary key, code char(6), note varchar(40), body text) "
                 "character set utf8mb4");
    exec(myConn, rows);
    const std::string query = "select id, code, note, body from qv_ex order by id";

    load(1, pgId, query);
    load(2, myId, query);
    EXPECT_EQ(dm->FDMemTable1.textAt(dm->FDMemTable1.physAt(0), 1), "ab    ");
    EXPECT_EQ(dm->FDMemTable2.textAt(dm->FDMemTable2.physAt(0), 1), "ab");
    EXPECT_EQ(dm->FDMemTable2.textAt(dm->FDMemTable2.physAt(0), 2), "smile 😀");
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "|||");
    EXPECT_EQ(markers(dm->FDMemTable2), "|||");

    // One real change in each column on the MariaDB side.
    exec(myConn, "update qv_ex set code = 'ab2' where id = 1");
    exec(myConn, "update qv_ex set note = 'é😀' where id = 2");
    exec(myConn, "update qv_ex set body = 'new 🎉' where id = 3");
    const std::string pgBefore = rowsOf(pgConn, "select id, rtrim(code), note, body from qv_ex order by id");
    const std::string myBefore = rowsOf(myConn, query);
    load(2, myId, query);
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "2|3|4|");
    EXPECT_EQ(markers(dm->FDMemTable2), "2|3|4|");

    // Both scripts from this comparison: PostgreSQL takes MariaDB's rows and the other way round.
    const std::string toPg = generate(1, "qv_ex", {"id"});
    const std::string toMy = generate(2, "qv_ex", {"id"});
    EXPECT_NE(toPg.find("'é😀'"), std::string::npos) << toPg;
    EXPECT_EQ(runClient(qv::db::DbKind::PostgreSQL, toPg), "");
    EXPECT_EQ(runClient(qv::db::DbKind::MySQL, toMy), "");
    EXPECT_EQ(rowsOf(pgConn, "select id, rtrim(code), note, body from qv_ex order by id"), myBefore);
    EXPECT_EQ(rowsOf(myConn, query), pgBefore);
}

// The same join on every kind gives the same names; a real column "id_1" keeps its name.
TEST_F(ExactResults, RepeatedColumnNamesAreTheSameOnEveryKind)
{
    const char* create = "create table qv_rep (id int primary key, id_1 int, v varchar(10))";
    const char* fill = "insert into qv_rep values (1, 10, 'a'), (2, 20, 'b')";
    exec(pgConn, "drop table if exists qv_rep");
    exec(pgConn, create);
    exec(pgConn, fill);
    exec(myConn, "drop table if exists qv_rep");
    exec(myConn, create);
    exec(myConn, fill);
    {
        RawDb lite(dir.path("lite.sqlite"));
        lite.exec(create);
        lite.exec(fill);
    }
    const std::string join =
        "select a.id, b.id, a.id_1, a.v, b.v from qv_rep a join qv_rep b on b.id = a.id order by a.id";
    const std::vector<std::string> names = {"id", "id_2", "id_1", "v", "v_1"};
    qv::db::Connection lite;
    lite.params().add("DriverID", "SQLite");
    lite.params().add("Database", dir.path("lite.sqlite"));
    lite.open();
    for (qv::db::Connection* c : {&pgConn, &myConn, &lite}) {
        SCOPED_TRACE(c->driverId());
        qv::db::Query q(c);
        q.setSql(join);
        q.open();
        EXPECT_EQ(columnNames(q.rows()), names);
    }
    // Wrapped by the panes, as SQLite renames a subquery's repeats on its own.
    std::vector<std::string> wrapped = names;
    wrapped.insert(wrapped.end(), {"*", "cell_list"});
    load(1, pgId, join);
    EXPECT_EQ(columnNames(dm->FDMemTable1), wrapped);
    load(2, liteId, join);
    EXPECT_EQ(columnNames(dm->FDMemTable2), wrapped);
    // MariaDB refuses repeated names inside a derived table: its pane runs the text as
    // typed and adds the two columns itself, with the same names as the other kinds.
    load(2, myId, join);
    EXPECT_EQ(columnNames(dm->FDMemTable2), wrapped);
    EXPECT_EQ(dm->FDMemTable2.rowCount(), 2);
    // The two results pair column by column: the same rows compare equal, one change is found.
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "|");
    exec(myConn, "update qv_rep set v = 'c' where id = 2");
    load(2, myId, join);
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable2), "|4,5"); // v and v_1, by their 1-based numbers
    // A query that is not a select is never sent bare: the wrapped statement's error stands.
    QString boxText;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    load(2, myId, "delete from qv_rep where id = 1");
    answer.stop();
    EXPECT_FALSE(boxText.isEmpty());
    EXPECT_EQ(rowsOf(myConn, "select count(*) from qv_rep"), "2\n");
}

// The join on both sides compares identical rows as identical; a change in the real column
// "id_1" is found in that column and the script writes that column.
TEST_F(ExactResults, RepeatedNamesPairTheNthRepeatAndTheScriptWritesTheRealColumn)
{
    for (const char* t : {"qv_rep1", "qv_rep2"}) {
        exec(pgConn, std::string("drop table if exists ") + t);
        exec(pgConn, std::string("create table ") + t + " (id int primary key, id_1 int, v text)");
        exec(pgConn, std::string("insert into ") + t + " values (1, 10, 'a'), (2, 20, 'b')");
    }
    exec(pgConn, "update qv_rep2 set id_1 = 21 where id = 2");
    auto join = [](const char* t) {
        return std::string("select pa.id, pb.id, pa.id_1, pa.v from ") + t + " pa join " + t +
               " pb on pb.id = pa.id order by pa.id";
    };
    load(1, pgId, join("qv_rep1"));
    load(2, pgId, join("qv_rep2"));
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "|3"); // id 1 identical; id 2 differs in id_1 only
    EXPECT_EQ(markers(dm->FDMemTable2), "|3");

    const std::string script = generate(1, "qv_rep1", {"id"});
    EXPECT_EQ(script, "set standard_conforming_strings = on;\r\nset client_encoding = 'UTF8';\r\n\r\n"
                      "begin;\r\n\r\nupdate qv_rep1\r\n   set id_1 = 21\r\n where id = 2;\r\n\r\ncommit;\r\n");
    EXPECT_EQ(runClient(qv::db::DbKind::PostgreSQL, script), "");
    EXPECT_EQ(rowsOf(pgConn, "select * from qv_rep1 order by id"),
              rowsOf(pgConn, "select * from qv_rep2 order by id"));
}

// Keys the target's collation matches loosely: the comparison sees 'ABC', 'café' and
// 'abc ' as rows of their own, and the window's script (taken from its page and run by the
// target's client) touches exactly those rows, for MariaDB's case-blind collations, citext
// and an accent-blind nondeterministic collation.
TEST_F(ExactResults, CollationBlindKeysChangeOnlyTheReportedRows)
{
    exec(pgConn, "drop table if exists qv_src");
    exec(pgConn, "create table qv_src (k text, v int)");
    exec(pgConn, "insert into qv_src values ('abc', 1), ('cafe', 2), ('ABC', 5)");
    exec(pgConn, "create extension if not exists citext");
    exec(pgConn, "create collation if not exists qv_blind (provider = icu, locale = 'und-u-ks-level1', "
                 "deterministic = false)");
    const std::string rows = "insert into qv_k values ('abc', 1), ('ABC', 10), ('cafe', 2), ('café', 20), "
                             "('abc ', 30)";
    struct Case {
        qv::db::DbKind kind;
        const char* decl;
    };
    const Case cases[] = {{qv::db::DbKind::MySQL, "varchar(20) collate utf8mb4_general_ci"},
                          {qv::db::DbKind::MySQL, "varchar(20) collate utf8mb4_unicode_ci"},
                          {qv::db::DbKind::PostgreSQL, "citext"},
                          {qv::db::DbKind::PostgreSQL, "text collate qv_blind"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        const bool pgTarget = c.kind == qv::db::DbKind::PostgreSQL;
        qv::db::Connection& target = pgTarget ? pgConn : myConn;
        exec(target, "drop table if exists qv_k");
        exec(target, std::string("create table qv_k (k ") + c.decl + ", v int)");
        exec(target, rows);
        const int64_t id = pgTarget ? pgId : myId;
        load(1, pgId, "select k, v from qv_src order by k");
        load(2, id, "select k, v from qv_k order by v");
        compare({"k"});
        const std::string script = generate(2, "qv_k", {"k"});
        EXPECT_EQ(runClient(c.kind, script), "") << script;
        EXPECT_EQ(rowsOf(target, "select k, v from qv_k order by v"), "abc|1\ncafe|2\nABC|5\n") << script;
    }
}

// A column that one query lacks is named in the status bar, and counts as a difference.
TEST_F(ExactResults, UnpairedColumnsAreNamedInTheStatusBar)
{
    load(1, pgId, "select 1 as id, 2 as n, 3 as b");
    load(2, myId, "select 1 as id, 2 as n, 4 as renamed");
    compare({"id"});
    const QString summary = win->DiffSummary->text();
    EXPECT_TRUE(summary.startsWith("Изменено строк: 0, только в первом: 0, только во втором: 0; "
                                   "колонки только в первом: b; колонки только во втором: renamed"))
        << summary.toStdString();
    load(2, myId, "select 1 as id, 2 as n, 3 as b");
    compare({"id"});
    EXPECT_TRUE(win->DiffSummary->text().startsWith("Отличий не найдено"))
        << win->DiffSummary->text().toStdString();
}

// Booleans against tinyint(1): true is 1, and a script into the Boolean column writes true
// or false; a 2 there is refused, naming the row's key and the column, with nothing written.
TEST_F(ExactResults, BooleansAgainstTinyintAndValuesABooleanCannotHold)
{
    exec(pgConn, "drop table if exists qv_flag");
    exec(pgConn, "create table qv_flag (id int primary key, active boolean)");
    exec(pgConn, "insert into qv_flag values (1, true), (2, false), (3, true)");
    exec(myConn, "drop table if exists qv_flag");
    exec(myConn, "create table qv_flag (id int primary key, active tinyint(1))");
    exec(myConn, "insert into qv_flag values (1, 1), (2, 0), (3, 0)");
    const std::string query = "select id, active from qv_flag order by id";
    load(1, pgId, query);
    load(2, myId, query);
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "||2");
    const std::string script = generate(1, "qv_flag", {"id"});
    EXPECT_NE(script.find("   set active = false\r\n"), std::string::npos) << script;
    EXPECT_EQ(runClient(qv::db::DbKind::PostgreSQL, script), "");
    EXPECT_EQ(rowsOf(pgConn, query), "1|true\n2|false\n3|false\n");

    exec(myConn, "update qv_flag set active = 2 where id = 2");
    load(1, pgId, query);
    load(2, myId, query);
    compare({"id"});
    win->SynEdit1->setText("older script");
    std::string error;
    try {
        generate(1, "qv_flag", {"id"});
    } catch (const qv::db::DbError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Строка с ключом id = 2, колонка \"active\": значение 2 не является логическим "
                     "(true/false, 1/0)");
    EXPECT_EQ(win->SynEdit1->text(), "") << "nothing written";
}

// NaN equals NaN and is shown by name; -0 written into PostgreSQL stays -0; a MariaDB
// double cannot hold NaN, and its script says so, naming the row's key and the column.
TEST_F(ExactResults, NaNInfinitiesAndMinusZero)
{
    exec(pgConn, "drop table if exists qv_nan1");
    exec(pgConn, "drop table if exists qv_nan2");
    exec(pgConn, "create table qv_nan1 (id int primary key, d double precision)");
    exec(pgConn, "create table qv_nan2 (id int primary key, d double precision)");
    exec(pgConn, "insert into qv_nan1 values (1, 'NaN'), (2, 'Infinity'), (3, '-Infinity')");
    exec(pgConn, "insert into qv_nan2 values (1, 'NaN'), (2, 'Infinity'), (3, '-Infinity'), (4, '-0')");
    load(1, pgId, "select id, d from qv_nan1 order by id");
    load(2, pgId, "select id, d from qv_nan2 order by id");
    compare({"id"});
    EXPECT_EQ(markers(dm->FDMemTable1), "|||-1");
    EXPECT_EQ(dm->FDMemTable1.textAt(dm->FDMemTable1.physAt(0), 1), "NaN");
    EXPECT_EQ(dm->FDMemTable1.textAt(dm->FDMemTable1.physAt(2), 1), "-Infinity");
    const std::string script = generate(1, "qv_nan1", {"id"});
    EXPECT_NE(script.find("values (4, '-0');"), std::string::npos) << script;
    EXPECT_EQ(runClient(qv::db::DbKind::PostgreSQL, script), "");
    EXPECT_EQ(rowsOf(pgConn, "select id, d::text from qv_nan1 order by id"),
              "1|NaN\n2|Infinity\n3|-Infinity\n4|-0\n");

    exec(myConn, "drop table if exists qv_nan");
    exec(myConn, "create table qv_nan (id int primary key, d double)");
    exec(myConn, "insert into qv_nan values (1, 0)");
    load(2, myId, "select id, d from qv_nan order by id");
    compare({"id"});
    std::string error;
    try {
        generate(2, "qv_nan", {"id"});
    } catch (const qv::db::DbError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Строка с ключом id = 1, колонка \"d\": MySQL не хранит значение NaN");
    EXPECT_EQ(win->SynEdit2->text(), "");
}

} // namespace

// A MyISAM table keeps what a failing script did before the failure: the window's script
// says so in its first lines and the status bar names the table, and the script still
// applies through mariadb.
TEST_F(ExactResults, NonTransactionalTargetIsWarnedInTheScriptAndTheStatusBar)
{
    exec(pgConn, "drop table if exists qv_myisam");
    exec(pgConn, "create table qv_myisam (id int primary key, v varchar(20))");
    exec(pgConn, "insert into qv_myisam values (1, 'a'), (2, 'b')");
    exec(myConn, "drop table if exists qv_myisam");
    exec(myConn, "create table qv_myisam (id int primary key, v varchar(20)) engine=MyISAM");
    exec(myConn, "insert into qv_myisam values (1, 'x'), (3, 'gone')");
    const std::string query = "select * from qv_myisam order by id";
    load(1, pgId, query);
    load(2, myId, query);
    compare({"id"});
    const std::string script = generate(2, "qv_myisam", {"id"});
    EXPECT_TRUE(script.starts_with("-- Внимание: Таблица qv_myisam (MyISAM) не поддерживает транзакции"))
        << script;
    EXPECT_TRUE(
        win->StatusBar1->currentMessage().contains("Таблица qv_myisam (MyISAM) не поддерживает транзакции"))
        << win->StatusBar1->currentMessage().toStdString();
    EXPECT_EQ(runClient(qv::db::DbKind::MySQL, script), "");
    EXPECT_EQ(rowsOf(myConn, query), rowsOf(pgConn, query));
}
