// "Сравнить потоком" in the main window, as a user takes it: both panes connected, the key
// chosen in the key dialog, both queries read as streams; then each pane holds only its
// side's differing rows, with the counts, markers, stepping and scripts of a normal
// comparison of the same data. On SQLite files and on PostgreSQL against MariaDB, the scripts
// taken from the script pages are applied by the target's own client (SQLite here, psql and
// mariadb for the servers) and a second streamed comparison finds nothing. A stop mid-stream
// leaves the panes as they were, and a key the stream cannot use is reported as an error.
#include "ServerClients.h"
#include "WindowTestSupport.h"
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using qv::dialogs::test::MainWindowTest;
using qv::dialogs::test::markers;
using qv::store::test::RawDb;
using qv::store::test::ServerEnv;
using qv::test::exec;
using qv::test::rowsOf;

namespace {

// The rows of one side of the fixture: ids 1..kRows, every 7th changed on the second side
// (a text, a number or a NULL), every 11th only in the first, every 13th only in the second.
constexpr int kRows = 300;

std::string sideRows(int side)
{
    std::string sql = "insert into t values ";
    bool first = true;
    for (int id = 1; id <= kRows; ++id) {
        if ((side == 1 && id % 13 == 0 && id % 11 != 0) || (side == 2 && id % 11 == 0 && id % 13 != 0))
            continue;
        std::string name = "n";
        name += std::to_string(id % 17);
        name += id % 3 ? "-x" : " Y";
        std::string qty = id % 5 ? std::to_string(id * 3) : "null";
        if (side == 2 && id % 7 == 0) {
            if (id % 21 == 0)
                name += "!";
            else if (id % 35 == 0)
                qty = "null";
            else
                qty = std::to_string(id * 3 + 1);
        }
        sql += first ? "(" : ",(";
        first = false;
        sql += std::to_string(id);
        sql += ",'";
        sql += name;
        sql += "',";
        sql += qty;
        sql += ")";
    }
    return sql;
}

// The marked rows of a table: (key in column 0, marker), in key order.
std::multiset<std::pair<long long, std::string>> markedRows(const qv::db::MemTable& t)
{
    std::multiset<std::pair<long long, std::string>> out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t phys = t.physAt(pos);
        const std::string marker = t.textAt(phys, t.columnCount() - 1);
        if (!marker.empty())
            out.emplace(std::stoll(t.textAt(phys, 0)), marker);
    }
    return out;
}

// The statements of a script, whatever their order (placeholder rows may sit elsewhere in
// a narrowed table than in the whole one, and the statements follow the table's order).
std::multiset<std::string> statements(const std::string& script)
{
    std::multiset<std::string> out;
    size_t from = 0;
    while (from < script.size()) {
        const size_t end = script.find("\r\n\r\n", from);
        out.insert(script.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 4;
    }
    return out;
}

// Runs `action` and answers the error box it opens; returns the box's text.
QString answerError(const std::function<void()>& action)
{
    QString text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    timer.start(10);
    action();
    return text;
}

class StreamCompareWindow : public MainWindowTest {
protected:
    // Connects a pane and puts its query text in, without running it.
    void connectPane(int pane, int64_t aliasId, const std::string& sql)
    {
        (pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2)->setKeyValue(qv::db::Value::fromInt(aliasId));
        win->UpdateActions();
        (pane == 1 ? win->aConnectDB1 : win->aConnectDB2)->trigger();
        (pane == 1 ? win->SynEdit3 : win->SynEdit4)->setText(QString::fromStdString(sql));
        win->UpdateActions();
    }

    // "Сравнить потоком" with these keys chosen in the key dialog, waited for.
    void streamCompare(const QStringList& keys)
    {
        win->UpdateActions();
        ASSERT_TRUE(win->aStreamCompare->isEnabled());
        qv::test::withDialog<qv::app::TfrmDiffModeDlg>([&] { win->aStreamCompare->trigger(); },
                                                       [&](qv::app::TfrmDiffModeDlg& d) {
                                                           d.ListBox2->clear();
                                                           d.ListBox2->addItems(keys);
                                                           d.OK->click();
                                                       });
        win->waitForRuns();
        win->UpdateActions();
    }

    // Steps forward through every difference; the keys (column 0) of both current rows.
    std::vector<std::pair<std::string, std::string>> stepAll()
    {
        std::vector<std::pair<std::string, std::string>> seen;
        win->UpdateActions();
        for (int i = 0; i < 2 * kRows && win->aGoNext->isEnabled(); ++i) {
            const int before = win->DBGrid1->currentIndex().row();
            win->aGoNext->trigger();
            const int r1 = win->DBGrid1->currentIndex().row();
            if (r1 == before && !seen.empty())
                break; // the last difference: stepping does not wrap
            const qv::db::MemTable& t1 = dm->FDMemTable1;
            const qv::db::MemTable& t2 = dm->FDMemTable2;
            seen.emplace_back(t1.textAt(t1.physAt(r1), 0),
                              t2.textAt(t2.physAt(win->DBGrid2->currentIndex().row()), 0));
        }
        return seen;
    }
};

class StreamCompareSqlite : public StreamCompareWindow {
protected:
    void SetUp() override
    {
        for (int side : {1, 2}) {
            const std::string name = "s" + std::to_string(side);
            for (const std::string& file : {name + ".sqlite", name + "-copy.sqlite"}) {
                RawDb db(dir.path(file));
                db.exec("create table t (id integer primary key, name text, qty integer)");
                db.exec(sideRows(side));
            }
        }
        makeWindow();
        for (const char* name : {"s1", "s2", "s1-copy", "s2-copy"})
            ids.push_back(qv::store::addStoredConnection(
                *dm, {name, 5, "", "", dir.path(std::string(name) + ".sqlite"), "", ""}));
        showWindow();
    }

    std::vector<int64_t> ids;
};

const char* const kQuery = "select * from t order by id";
const char* const kAll = "select * from t order by id";

} // namespace

TEST_F(StreamCompareSqlite, OnlyDifferingRowsWithTheCountsStepsAndScriptsOfANormalComparison)
{
    // The normal comparison of the whole tables is the reference.
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare({"id"});
    const auto marked1 = markedRows(dm->FDMemTable1), marked2 = markedRows(dm->FDMemTable2);
    const QString normalSummary = win->DiffSummary->text();
    const std::string normalScript1 = generate(1, "t", {"id"});
    const std::string normalScript2 = generate(2, "t", {"id"});
    ASSERT_GT(marked1.size(), 20u);
    ASSERT_LT(static_cast<int>(marked1.size()), dm->FDMemTable1.rowCount());

    // The same data streamed: only the marked rows are left, with the same markers.
    win->UpdateActions();
    EXPECT_EQ(win->aStreamCompare->text(), "Сравнить потоком");
    EXPECT_TRUE(win->aStreamCompare->toolTip().contains("только отличающиеся строки"));
    EXPECT_EQ(win->aStreamCompare->statusTip(), win->aStreamCompare->toolTip());
    EXPECT_FALSE(win->aStreamCompare->icon().isNull());
    streamCompare({"id"});
    ASSERT_TRUE(win->bCompareDone);
    EXPECT_EQ(win->tsPKFields, std::vector<std::string>({"id"}));
    EXPECT_EQ(static_cast<size_t>(dm->FDMemTable1.rowCount()), marked1.size());
    EXPECT_EQ(static_cast<size_t>(dm->FDMemTable2.rowCount()), marked2.size());
    EXPECT_EQ(markedRows(dm->FDMemTable1), marked1);
    EXPECT_EQ(markedRows(dm->FDMemTable2), marked2);

    // The status bar: the rows read on each side, then the normal comparison's counts.
    const int read1 = kRows - kRows / 13 + kRows / (11 * 13), read2 = kRows - kRows / 11 + kRows / (11 * 13);
    const QString summary = win->DiffSummary->text();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Прочитано строк: в первом %1, во втором %2. ").arg(read1).arg(read2)))
        << summary.toStdString();
    const auto counts = [](const QString& s) { return s.section(QStringLiteral(" ("), 0, 0).section(". ", -1); };
    EXPECT_EQ(counts(summary), counts(normalSummary)) << summary.toStdString();
    EXPECT_TRUE(win->RunState1->text().startsWith(QStringLiteral("Прочитано строк: %1. ").arg(read1)))
        << win->RunState1->text().toStdString();

    // Stepping pairs the same keys on both grids, once for each differing row after the
    // first one, which is the current row already.
    const auto steps = stepAll();
    EXPECT_EQ(steps.size() + 1, marked1.size());
    for (const auto& [key1, key2] : steps)
        EXPECT_EQ(key1, key2);

    // Equal rows add nothing to a script: both scripts hold the normal comparison's
    // statements, and applied to untouched copies they make each side hold the other's data.
    const std::string script1 = generate(1, "t", {"id"});
    const std::string script2 = generate(2, "t", {"id"});
    EXPECT_EQ(statements(script1), statements(normalScript1));
    EXPECT_EQ(statements(script2), statements(normalScript2));
    RawDb(dir.path("s1-copy.sqlite")).exec(script1);
    RawDb(dir.path("s2-copy.sqlite")).exec(script2);
    EXPECT_EQ(RawDb(dir.path("s1-copy.sqlite")).rows(kAll), RawDb(dir.path("s2.sqlite")).rows(kAll));
    EXPECT_EQ(RawDb(dir.path("s2-copy.sqlite")).rows(kAll), RawDb(dir.path("s1.sqlite")).rows(kAll));

    // The converged copy against the second file, streamed: nothing differs, nothing is loaded.
    connectPane(1, ids[2], kQuery);
    streamCompare({"id"});
    EXPECT_TRUE(win->bCompareDone);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 0);
    EXPECT_EQ(dm->FDMemTable2.rowCount(), 0);
    EXPECT_TRUE(win->DiffSummary->text().contains("Отличий не найдено")) << win->DiffSummary->text().toStdString();
}

TEST_F(StreamCompareSqlite, EnabledWhenBothPanesAreConnectedAndHaveQueryText)
{
    win->UpdateActions();
    EXPECT_FALSE(win->aStreamCompare->isEnabled());
    connectPane(1, ids[0], kQuery);
    EXPECT_FALSE(win->aStreamCompare->isEnabled());
    connectPane(2, ids[1], " \n ");
    EXPECT_FALSE(win->aStreamCompare->isEnabled());
    win->SynEdit4->setText(kQuery);
    win->UpdateActions();
    EXPECT_TRUE(win->aStreamCompare->isEnabled()); // no result needs to be loaded first
}

TEST_F(StreamCompareSqlite, AStopMidStreamLeavesThePanesAsTheyWere)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare({"id"});
    const std::string before1 = markers(dm->FDMemTable1), before2 = markers(dm->FDMemTable2);
    const QString summary = win->DiffSummary->text();

    // Rows enough to outlast the stop: a counter that the stream reads for a long time.
    const std::string endless = "with recursive c(id) as (select 1 union all select id + 1 from c"
                                " where id < 200000000) select id, 'x' as name, id as qty from c";
    win->SynEdit3->setText(QString::fromStdString(endless));
    win->SynEdit4->setText(QString::fromStdString(endless));
    bool stopped = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!stopped && win->paneRunning(2) && win->RunState2->text().startsWith("Сравнение потоком")) {
            win->UpdateActions();
            EXPECT_TRUE(win->aStopSQL2->isEnabled());
            EXPECT_FALSE(win->aExecSQL1->isEnabled());
            EXPECT_FALSE(win->aStreamCompare->isEnabled());
            stopped = true;
            win->aStopSQL2->trigger();
        }
    });
    stopper.start(50);
    streamCompare({"id"});
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(win->anyPaneRunning());
    EXPECT_TRUE(win->bCompareDone);
    EXPECT_EQ(markers(dm->FDMemTable1), before1);
    EXPECT_EQ(markers(dm->FDMemTable2), before2);
    EXPECT_EQ(win->DiffSummary->text(), summary);
    EXPECT_EQ(win->RunState1->text(),
              QStringLiteral("Сравнение прервано. В таблице прежний результат (строк: %1)")
                  .arg(dm->FDMemTable1.rowCount()));
    // Both connections are free again: a pane runs its query.
    win->SynEdit3->setText(kQuery);
    load(1, ids[0], kQuery);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), kRows - kRows / 13 + kRows / (11 * 13));
}

TEST_F(StreamCompareSqlite, AKeyTheStreamCannotUseIsAnErrorAndChangesNothing)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare({"id"});
    const std::string before1 = markers(dm->FDMemTable1);
    struct Case {
        const char* second;
        const char* expected;
        const char* start; // a database's message is told about the pane whose query it is
    };
    const Case cases[] = {
        // A key repeated on one side (a text key against a number key streams: it is
        // partitioned rather than ordered by the servers).
        {"select id, name, qty from t union all select id, name, qty from t where id = 2", "встречается в", ""},
        {"select id as ident, name, qty from t", "id", ""},
        {"select * from no_such_table", "no_such_table", "Второй запрос: "},
    };
    for (const Case& c : cases) {
        win->SynEdit4->setText(c.second);
        const QString error = answerError([&] { streamCompare({"id"}); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << c.second << ": " << error.toStdString();
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.start))) << c.second << ": " << error.toStdString();
        EXPECT_TRUE(win->bCompareDone) << c.second;
        EXPECT_EQ(markers(dm->FDMemTable1), before1) << c.second;
        EXPECT_EQ(win->tsPKFields, std::vector<std::string>({"id"}));
        EXPECT_FALSE(win->anyPaneRunning());
    }
}

// ---- PostgreSQL against MariaDB --------------------------------------------------------

namespace {

class StreamCompareServers : public StreamCompareWindow {
protected:
    void SetUp() override
    {
        pg = ServerEnv::pg();
        my = ServerEnv::my();
        QV_NEED_SERVER(pg);
        QV_NEED_SERVER(my);
        open(pgConn, pg);
        open(myConn, my);
        makeWindow();
        pgId = qv::store::addStoredConnection(*dm, {"pg", 2, pg.host, pg.port, pg.database, pg.user, pg.password});
        myId = qv::store::addStoredConnection(*dm, {"my", 4, my.host, my.port, my.database, my.user, my.password});
        showWindow();
    }

    static void open(qv::db::Connection& c, const ServerEnv& e)
    {
        e.fill(c.params());
        c.open();
    }

    std::string runClient(qv::db::DbKind kind, const std::string& script)
    {
        return qv::test::runClient(kind, script, pg, my, dir.path("script.sql"));
    }

    ServerEnv pg, my;
    qv::db::Connection pgConn, myConn;
    int64_t pgId = 0, myId = 0;
};

} // namespace

// A composite key of a text and a number; texts that sort differently under the servers'
// collations (case, hyphens, trailing blanks, non-ASCII) meet in one byte order.
TEST_F(StreamCompareServers, PostgresAgainstMariaDbConvergeThroughTheirOwnClients)
{
    const auto fill = [this] {
        const char* create = "create table qv_stream_w (code varchar(20) not null, n int not null, note varchar(40),"
                             " amount numeric(12,2), primary key (code, n))";
        const std::string common = "('a-b', 1, 'x', 1.50), ('ab', 1, 'y', 2.00), ('Zeta', 2, null, 3.25), "
                                   "('ёлка', 1, 'ü', 4.00), ('b ', 3, 'blank', 5.00), ('b-', 3, 'h', 6.00)";
        exec(pgConn, "drop table if exists qv_stream_w");
        exec(pgConn, create);
        exec(pgConn,
             "insert into qv_stream_w values " + common + ", ('only-pg', 1, 'p', 7.00), ('Mix', 5, 'old', 8.00)");
        exec(myConn, "drop table if exists qv_stream_w");
        // A binary collation: the keys that differ only in case are different keys here too.
        exec(myConn, std::string(create) + " character set utf8mb4 collate utf8mb4_bin");
        exec(myConn,
             "insert into qv_stream_w values " + common + ", ('only-my', 9, 'm', 9.00), ('Mix', 5, 'new', 8.00)");
        exec(myConn, "update qv_stream_w set amount = 1.75 where code = 'a-b'");
    };
    fill();
    const std::string query = "select code, n, note, amount from qv_stream_w";

    // The reference: a normal comparison of the whole tables.
    load(1, pgId, query);
    load(2, myId, query);
    compare({"code", "n"});
    const QString normalSummary = win->DiffSummary->text();

    streamCompare({"code", "n"});
    ASSERT_TRUE(win->bCompareDone);
    const QString summary = win->DiffSummary->text();
    EXPECT_TRUE(summary.startsWith("Прочитано строк: в первом 8, во втором 8. ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Изменено строк: 2, только в первом: 1, только во втором: 1"))
        << summary.toStdString();
    EXPECT_TRUE(normalSummary.contains("Изменено строк: 2, только в первом: 1, только во втором: 1"))
        << normalSummary.toStdString();
    std::set<std::string> keys1;
    for (int pos = 0; pos < dm->FDMemTable1.rowCount(); ++pos)
        keys1.insert(dm->FDMemTable1.textAt(dm->FDMemTable1.physAt(pos), 0));
    EXPECT_EQ(keys1, (std::set<std::string>{"a-b", "Mix", "only-pg", "only-my"}));

    // Each script from the script page, run by its target's own client on the original
    // tables, leaves nothing for a second streamed comparison.
    const std::string toPg = generate(1, "qv_stream_w", {"code", "n"});
    const std::string toMy = generate(2, "qv_stream_w", {"code", "n"});
    for (const auto& [kind, script] : {std::pair{qv::db::DbKind::PostgreSQL, toPg}, std::pair{qv::db::DbKind::MySQL, toMy}}) {
        fill();
        EXPECT_EQ(runClient(kind, script), "") << script;
        streamCompare({"code", "n"});
        EXPECT_TRUE(win->DiffSummary->text().contains("Отличий не найдено")) << win->DiffSummary->text().toStdString();
        EXPECT_EQ(dm->FDMemTable1.rowCount(), 0);
        EXPECT_EQ(dm->FDMemTable2.rowCount(), 0);
    }
}
