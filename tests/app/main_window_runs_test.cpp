// The main window's background runs, on the offscreen platform with real SQLite files and
// the live servers of the test run: a running pane shows its progress and can be stopped
// (the stop button, Escape) within a second, even while the server still computes; a
// stopped run keeps the pane as it was; the other pane works meanwhile; closing the window
// mid-run ends cleanly. Then what a comparison leaves: the difference summary in the status
// bar, and the view of the differences only.
#include "MainWindowFixture.h"

#include "app/DiffModeDlg.h"
#include "engine/CompareEngine.h"
#include "ui/UiMessages.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/types.h>
#include <thread>
#include <vector>

using qv::app::TfrmDiffModeDlg;
using qv::app::test::answerBox;
using qv::app::test::MainWindowTest;
using qv::app::test::makeSample;
using qv::store::TDM;
using qv::store::test::RawDb;

namespace {

// Keeps SQLite computing for many seconds before its one row.
const char* const kEndless = "select count(*) as c from (with recursive n(i) as (select 1 union all"
                             " select i + 1 from n where i < 2000000000) select i from n)";

// Answers every message box that shows up while it lives, and keeps their texts.
struct BoxWatch {
    QStringList texts;
    QTimer timer;
    BoxWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start(10);
    }
};

class RunsTest : public MainWindowTest {
protected:
    qv::db::MemTable& table(int pane) { return pane == 1 ? dm->FDMemTable1 : dm->FDMemTable2; }
    qv::ui::GridModel* model(int pane) { return pane == 1 ? win->gridModel1() : win->gridModel2(); }

    // Presses stop (or Escape in the pane's grid) and returns how long the run took to end.
    qint64 stop(int pane, bool escape = false)
    {
        QElapsedTimer clock;
        clock.start();
        if (escape) {
            QTableView* grid = pane == 1 ? win->DBGrid1 : win->DBGrid2;
            QApplication::setActiveWindow(win.get());
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Escape);
        } else {
            (pane == 1 ? win->aStopSQL1 : win->aStopSQL2)->trigger();
        }
        EXPECT_TRUE(waitUntil([&] { return !win->paneRunning(pane); }, 10000));
        return clock.elapsed();
    }

    // Confirms the comparison on key "id" in its dialog.
    void compareOnId() { compareOn(QStringLiteral("id")); }

    // Ids of the rows a grid shows, in order.
    QStringList shownIds(int pane)
    {
        QStringList ids;
        qv::ui::GridModel* m = model(pane);
        const int id = table(pane).fieldByName("id");
        for (int r = 0; r < m->rowCount(); ++r)
            ids << m->index(r, id).data().toString();
        return ids;
    }
    // Ids of the rows of a table that carry a marker, in table order.
    QStringList markedIds(int pane)
    {
        QStringList ids;
        qv::db::MemTable& t = table(pane);
        for (int pos = 0; pos < t.rowCount(); ++pos)
            if (!t.textAt(t.physAt(pos), t.fieldByName("cell_list")).empty())
                ids << QString::fromStdString(t.textAt(t.physAt(pos), t.fieldByName("id")));
        return ids;
    }
};

} // namespace

TEST_F(RunsTest, OtherPaneWorksWhileOneRunsAndAStopKeepsThePane)
{
    startWithSample();
    run(1, "Sample", "select * from t1 order by id");
    win->aResizeColumnsGrid1->trigger();
    qv::ui::setEditorText(win->SynEdit1, "kept script");
    win->PageControl1->setCurrentIndex(1);
    BoxWatch boxes;

    exec(1, kEndless, false);
    ASSERT_TRUE(win->paneRunning(1));
    EXPECT_TRUE(win->aStopSQL1->isEnabled());
    for (QAction* a : {win->aExecSQL1, win->aConnectDB1, win->aResizeColumnsGrid1, win->aStopSQL2})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(win->RunState1->text().startsWith("Выполняется")) << win->RunState1->text().toStdString();

    // The second pane connects, runs and shows its result meanwhile.
    run(2, "Sample", "select * from t2 order by id", false);
    ASSERT_TRUE(waitUntil([&] { return !win->paneRunning(2); }, 10000));
    win->UpdateActions();
    EXPECT_TRUE(win->paneRunning(1));
    EXPECT_EQ(dm->FDMemTable2.rowCount(), 3);
    EXPECT_EQ(shownColumns(win->DBGrid2).first(), "*");
    EXPECT_TRUE(win->aExecSQL2->isEnabled());
    EXPECT_TRUE(win->aResizeColumnsGrid2->isEnabled());
    // Both results exist, but the comparison waits for the running pane.
    EXPECT_FALSE(win->aDoCompare->isEnabled());

    // A stop while SQLite still computes the first row, pressed twice.
    win->aStopSQL1->trigger();
    EXPECT_LT(stop(1), 1000);
    EXPECT_EQ(win->RunState1->text(), "Запрос прерван. В таблице прежний результат (строк: 3)");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
    EXPECT_EQ(width(win->DBGrid1, "*"), 6); // the auto-width arrangement stays
    EXPECT_EQ(win->SynEdit1->text(), "kept script");
    EXPECT_EQ(win->PageControl1->currentIndex(), 1);
    win->UpdateActions();
    EXPECT_TRUE(win->aDoCompare->isEnabled());

    // A stop pressed before the worker even began, then the pane runs as usual.
    exec(1, kEndless, false);
    EXPECT_LT(stop(1), 1000);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
    exec(1, "select id from t1 where id = 2");
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 1);
    EXPECT_EQ(win->RunState1->text().left(9), "Строк: 1,");
    EXPECT_EQ(win->SynEdit1->text(), "");
}

TEST_F(RunsTest, ClosingTheWindowMidRunStopsItAndKeepsOnlyWhatThePanesShow)
{
    startWithSample();
    // The store without the panes' settings, which closing writes: nothing else changes.
    const auto storeRows = [] {
        RawDb store("Quorvantelis.db");
        std::string out;
        for (const char* table : {"db_aliases", "connect_params", "dbms_types", "query_history", "dbms_commands"})
            out += store.rows(std::string("select * from ") + table) + "\n";
        return out + store.rows("select * from settings where param_code not like 'PANE_\\_%' escape '\\'");
    };
    const std::string before = storeRows();
    run(1, "Sample", kEndless, false);
    run(2, "Sample", kEndless, false);
    ASSERT_TRUE(win->paneRunning(1) && win->paneRunning(2));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(win->close());
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(win->anyPaneRunning());
    EXPECT_EQ(storeRows(), before);
    // The stopped runs' texts are kept as the editors hold them, with their connections.
    EXPECT_EQ(dm->GetCommonSetting("PANE1_QUERY_TEXT"), kEndless);
    EXPECT_EQ(dm->GetCommonSetting("PANE2_CONNECTION_ID"), dm->GetCommonSetting("PANE1_CONNECTION_ID"));
    EXPECT_NE(dm->GetCommonSetting("PANE1_CONNECTION_ID"), "");
    QApplication::processEvents(); // the workers' posted calls find nothing to do
    EXPECT_FALSE(dm->FDMemTable1.isActive());
}

TEST_F(RunsTest, SummaryCountsTheComparisonAndClearsWhenThePanesChange)
{
    startWithSample();
    EXPECT_EQ(win->DiffSummary->text(), "");
    run(1, "Sample", "select * from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    compareOnId();
    ASSERT_TRUE(win->bCompareDone);
    const QRegularExpression counted(
        "^Изменено строк: 1, только в первом: 1, только во втором: 1 \\(\\d+,\\d\\d с\\)$");
    EXPECT_TRUE(counted.match(win->DiffSummary->text()).hasMatch()) << win->DiffSummary->text().toStdString();

    // A tool button's hint in the status bar leaves the summary where it is.
    QStatusTipEvent tip(win->aGoNext->statusTip());
    QApplication::sendEvent(win.get(), &tip);
    EXPECT_EQ(win->StatusBar1->currentMessage(), win->aGoNext->statusTip());
    EXPECT_TRUE(counted.match(win->DiffSummary->text()).hasMatch());
    EXPECT_TRUE(win->DiffSummary->isVisible());

    // A rerun clears it; identical results report that nothing differs.
    exec(2, "select * from t1 order by id");
    EXPECT_EQ(win->DiffSummary->text(), "");
    exec(1, "select * from t1 order by id");
    compareOnId();
    EXPECT_TRUE(QRegularExpression("^Отличий не найдено \\(\\d+,\\d\\d с\\)$")
                    .match(win->DiffSummary->text())
                    .hasMatch())
        << win->DiffSummary->text().toStdString();

    // So does the connection list starting the panes over, and the panes' run reports go.
    EXPECT_FALSE(win->RunState1->text().isEmpty());
    dm->reopenAliases();
    EXPECT_EQ(win->DiffSummary->text(), "");
    EXPECT_EQ(win->RunState1->text(), "");
}

TEST_F(RunsTest, DifferencesOnlyShowsTheMarkedRowsAndSteppingReachesThemAll)
{
    startWithSample();
    run(1, "Sample", "select * from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    EXPECT_FALSE(win->aShowDiffsOnly->isEnabled()); // nothing compared yet
    EXPECT_EQ(win->aShowDiffsOnly->text(), "Только отличия");
    EXPECT_FALSE(win->aShowDiffsOnly->toolTip().isEmpty());
    EXPECT_FALSE(win->aShowDiffsOnly->icon().isNull());
    compareOnId();
    ASSERT_TRUE(win->aShowDiffsOnly->isEnabled());

    win->aShowDiffsOnly->trigger();
    ASSERT_TRUE(win->aShowDiffsOnly->isChecked());
    for (int pane : {1, 2}) {
        SCOPED_TRACE(pane);
        EXPECT_EQ(shownIds(pane), markedIds(pane));
        EXPECT_EQ(model(pane)->rowCount(), 3); // one changed, one missing, one placeholder
        QTableView* grid = pane == 1 ? win->DBGrid1 : win->DBGrid2;
        EXPECT_EQ(shownColumns(grid).first(), "*");
        EXPECT_FALSE(shownColumns(grid).contains("cell_list"));
    }
    // The first shown row is the changed one: its row mark and its name cell are yellow.
    for (int c = 0; c < model(1)->columnCount(); ++c)
        win->DBGrid1->setColumnWidth(c, 60);
    QApplication::processEvents();
    const QImage img = win->DBGrid1->viewport()->grab().toImage();
    for (const char* column : {"*", "name"}) {
        const QRect r = win->DBGrid1->visualRect(model(1)->index(0, table(1).fieldByName(column)));
        EXPECT_EQ(img.pixelColor(r.right() - 3, r.top() + 3), QColor(0xFF, 0xFF, 0x00)) << column;
    }

    // Stepping reaches every difference, both grids on the same key, as without the view.
    qv::db::MemTable& t1 = table(1);
    qv::db::MemTable& t2 = table(2);
    t1.first();
    QStringList visited;
    for (int guard = 0; guard < 10; ++guard) {
        const int before = t1.recNo();
        win->aGoNext->trigger();
        if (t1.recNo() == before)
            break;
        EXPECT_EQ(t1.fieldText("id"), t2.fieldText("id"));
        EXPECT_EQ(win->DBGrid1->currentIndex().row(), model(1)->viewRow(t1.recNo()));
        EXPECT_EQ(win->DBGrid2->currentIndex().row(), model(2)->viewRow(t2.recNo()));
        visited << QString::fromStdString(t1.fieldText("id"));
    }
    EXPECT_EQ(visited, QStringList({"2", "4", "3"}));
    // Selecting a shown row moves the table's cursor to that row.
    win->DBGrid1->setCurrentIndex(model(1)->index(0, 1));
    EXPECT_EQ(t1.fieldText("id"), "2");

    // Off again: every row, the cursor where it was.
    win->aShowDiffsOnly->trigger();
    EXPECT_EQ(model(1)->rowCount(), t1.rowCount());
    EXPECT_EQ(win->DBGrid1->currentIndex().row(), t1.recNo());

    // On, then a pane runs its query again: the view turns off by itself.
    win->aShowDiffsOnly->trigger();
    exec(2, "select * from t2 order by id");
    EXPECT_FALSE(win->aShowDiffsOnly->isChecked());
    EXPECT_FALSE(win->aShowDiffsOnly->isEnabled());
    EXPECT_EQ(model(1)->rowCount(), t1.rowCount());
    EXPECT_EQ(model(2)->rowCount(), 3);
}

TEST_F(RunsTest, DifferencesOnlySwitchesFastOnAMillionRows)
{
    {
        RawDb db(dir.path("big.db"));
        db.exec("create table a (id integer primary key, name text, amount real);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000)"
                " insert into a select i, 'name ' || i, i * 0.5 from n;"
                "create table b as select * from a;"
                "update b set name = 'changed' where id % 100 = 0;");
    }
    start([&](TDM& d) { addSqlite(d, "Big", dir.path("big.db")); });
    run(1, "Big", "select * from a order by id", false);
    run(2, "Big", "select * from b order by id", false); // both panes load at once
    win->waitForRuns();
    ASSERT_EQ(table(1).rowCount(), 1000000);
    ASSERT_EQ(table(2).rowCount(), 1000000);
    win->tsPKFields = {"id"};
    win->sIDList = "id";
    qv::engine::compareTables(table(1), table(2), win->tsPKFields);
    win->bCompareDone = true;
    win->UpdateActions();

    QElapsedTimer clock;
    clock.start();
    win->aShowDiffsOnly->trigger();
    QApplication::processEvents();
    const qint64 onMs = clock.restart();
    EXPECT_EQ(model(1)->rowCount(), 10000);
    EXPECT_EQ(model(2)->rowCount(), 10000);
    win->aShowDiffsOnly->trigger();
    QApplication::processEvents();
    const qint64 offMs = clock.elapsed();
    EXPECT_EQ(model(1)->rowCount(), 1000000);
    EXPECT_LT(onMs, 1000);
    EXPECT_LT(offMs, 1000);
    std::printf("1M rows, 1%% differences: differences-only on %lld ms, off %lld ms\n",
                static_cast<long long>(onMs), static_cast<long long>(offMs));
}

namespace {

// A live server's sleeping statement, and how to see it among the server's running ones.
struct SleepCase {
    const char* label;
    int64_t kind;
    const char* sleep;
    const char* running; // counts the sleeping statement on the server (column n)
    bool escape;         // stopped with Escape rather than the button
};

const SleepCase kPgSleep{"PG live",
                         2,
                         "select pg_sleep(30) as s",
                         "select count(*) as n from pg_stat_activity where state = 'active'"
                         " and query like '%pg_sleep(30)%' and pid <> pg_backend_pid()",
                         false};
const SleepCase kMySleep{"MySQL live",
                         4,
                         "select sleep(30) as s",
                         "select count(*) as n from information_schema.processlist"
                         " where info like '%sleep(30)%' and id <> connection_id()",
                         true};

class LiveRunsTest : public RunsTest {
protected:
    std::unique_ptr<qv::db::Connection> monitor;

    void startLive(const SleepCase& c, const qv::store::test::ServerEnv& env)
    {
        start([&](TDM& d) {
            qv::store::StoredConnection sc;
            sc.name = c.label;
            sc.kind = c.kind;
            sc.server = env.host;
            sc.port = env.port;
            sc.database = env.database;
            sc.user = env.user;
            sc.password = env.password;
            addStoredConnection(d, sc);
        });
        monitor = std::make_unique<qv::db::Connection>();
        env.fill(monitor->params());
        monitor->open();
    }

    int64_t count(const char* sql)
    {
        qv::db::Query q(monitor.get());
        q.setSql(sql);
        q.open();
        return q.fieldInt("n");
    }

    // Runs a statement in the first pane, then leaves its sleep running on the server.
    void sleepInFirstPane(const SleepCase& c)
    {
        run(1, c.label, "select 1 as a");
        exec(1, c.sleep, false);
        ASSERT_TRUE(waitUntil([&] { return count(c.running) == 1; }, 10000)) << "the statement never started";
    }

    void stopSleeping(const SleepCase& c)
    {
        run(1, c.label, "select 1 as a");
        ASSERT_EQ(dm->FDMemTable1.rowCount(), 1);
        win->aResizeColumnsGrid1->trigger();
        win->bCompareDone = true; // a comparison state the stop must keep
        BoxWatch boxes;

        exec(1, c.sleep, false);
        ASSERT_TRUE(win->paneRunning(1));
        ASSERT_TRUE(waitUntil([&] { return count(c.running) == 1; }, 10000)) << "the statement never started";
        QTest::qWait(100); // the window stays responsive meanwhile
        EXPECT_TRUE(win->RunState1->text().startsWith("Выполняется"));

        EXPECT_LT(stop(1, c.escape), 1000);
        EXPECT_TRUE(waitUntil([&] { return count(c.running) == 0; }, 1000)) << "still running on the server";
        EXPECT_EQ(win->RunState1->text(), "Запрос прерван. В таблице прежний результат (строк: 1)");
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
        EXPECT_EQ(cell(win->DBGrid1, 0, "a"), "1");
        EXPECT_EQ(width(win->DBGrid1, "*"), 6);
        EXPECT_TRUE(win->bCompareDone);

        // The same connection runs the next statement.
        exec(1, "select 2 as a");
        EXPECT_EQ(cell(win->DBGrid1, 0, "a"), "2");
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
};

} // namespace

TEST_F(LiveRunsTest, PostgreSqlSleepStopsWithinASecond)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    startLive(kPgSleep, env);
    stopSleeping(kPgSleep);
}

TEST_F(LiveRunsTest, MariaDbSleepStopsWithinASecondOnEscape)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    startLive(kMySleep, env);
    stopSleeping(kMySleep);
}

// The server ends the pane's session in the middle of a run: an error box, the pane as it
// was, and after connecting again the pane runs.
TEST_F(LiveRunsTest, ServerGoingAwayMidRunReportsAndKeepsThePane)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    startLive(kPgSleep, env);
    ASSERT_NO_FATAL_FAILURE(sleepInFirstPane(kPgSleep));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const QString text = answerBox(
        [&] {
            count("select count(pg_terminate_backend(pid)) as n from pg_stat_activity"
                  " where query like '%pg_sleep(30)%' and pid <> pg_backend_pid()");
            win->waitForRuns();
        },
        QMessageBox::Ok, &icon);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(cell(win->DBGrid1, 0, "a"), "1");
    run(1, kPgSleep.label, "select 3 as a"); // connects again, then runs
    EXPECT_EQ(cell(win->DBGrid1, 0, "a"), "3");
}

namespace {

// The parent of a process (the PostgreSQL server of a backend), from /proc.
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Stops processes with SIGSTOP and lets them go on (SIGCONT) when it goes, whatever the
// test's outcome, and after 8 s at the latest, so that a window that hangs on the stopped
// server fails the test instead of hanging it: other tests share the server.
struct Frozen {
    std::vector<pid_t> pids;
    std::thread watchdog;
    std::atomic<bool> thawed{false};
    explicit Frozen(std::vector<pid_t> p) : pids(std::move(p))
    {
        for (const pid_t pid : pids)
            ::kill(pid, SIGSTOP);
        watchdog = std::thread([this] {
            for (int i = 0; i < 800 && !thawed.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            thaw();
        });
    }
    void thaw()
    {
        if (thawed.exchange(true))
            return;
        for (const pid_t pid : pids)
            ::kill(pid, SIGCONT);
    }
    ~Frozen()
    {
        thaw();
        watchdog.join();
    }
};

} // namespace

// The server stops answering while a pane runs (its processes stopped, the one that takes
// stop requests included): the stop button still returns at once and the window answers;
// after the stop's grace the statement's link is cut, so closing the window leaves nothing
// behind.
TEST_F(LiveRunsTest, StopAndCloseReturnWhileTheServerIsStopped)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    startLive(kPgSleep, env);
    ASSERT_NO_FATAL_FAILURE(sleepInFirstPane(kPgSleep));
    const pid_t backend = static_cast<pid_t>(count("select pid as n from pg_stat_activity where query like"
                                                   " '%pg_sleep(30)%' and pid <> pg_backend_pid()"));
    const pid_t server = parentOf(backend);
    ASSERT_GT(backend, 0);
    ASSERT_GT(server, 1);
    {
        Frozen frozen({server, backend});
        QElapsedTimer clock;
        clock.start();
        win->aStopSQL1->trigger();
        win->aStopSQL1->trigger(); // asked again while the first request hangs: nothing more
        EXPECT_LT(clock.elapsed(), 1000);
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(20);
        QTest::qWait(600);
        EXPECT_GE(ticks, 10); // the window answers meanwhile
        EXPECT_TRUE(win->paneRunning(1));

        clock.restart();
        win->close();
        EXPECT_LT(clock.elapsed(), qv::app::TfrmMain::kCloseWaitMs + 1000);
        // The stop's grace ended within the close's wait: the statement's link was cut (or the
        // run left behind, whichever came first).
        EXPECT_FALSE(win->paneRunning(1));
    }
    // The server goes on. Its own statement knows nothing of a cut until it next talks to the
    // client (pg_sleep never does): the test ends it.
    win->waitForRuns();
    EXPECT_TRUE(waitUntil([&] { return win->leftBehindCount() == 0; }, 10000));
    count("select count(pg_terminate_backend(pid)) as n from pg_stat_activity where query like"
          " '%pg_sleep(30)%' and pid <> pg_backend_pid()");
    EXPECT_TRUE(waitUntil([&] { return count(kPgSleep.running) == 0; }, 10000));
}

// Only the pane's backend is stopped (kill -STOP): the stop request reaches the server, yet
// the statement cannot end. The stop gives control back after the grace; the pane says that
// its connection is closed, keeps its result, and runs again once connected again.
TEST_F(LiveRunsTest, StopWhileTheBackendIsStoppedGivesControlBackAfterTheGrace)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    startLive(kPgSleep, env);
    // The pane's own backend: the other sleeping tests may run on the same server meanwhile.
    run(1, kPgSleep.label, "select pg_backend_pid() as a");
    const QString pid = cell(win->DBGrid1, 0, "a");
    const pid_t backend = static_cast<pid_t>(pid.toLongLong());
    ASSERT_GT(backend, 0);
    const std::string sleeping =
        "select count(*) as n from pg_stat_activity where state = 'active' and pid = " + pid.toStdString();
    exec(1, kPgSleep.sleep, false);
    ASSERT_TRUE(waitUntil([&] { return count(sleeping.c_str()) == 1; }, 10000)) << "the statement never started";
    {
        Frozen frozen({backend});
        QElapsedTimer clock;
        clock.start();
        win->aStopSQL1->trigger();
        ASSERT_TRUE(waitUntil([&] { return !win->paneRunning(1); }, 5000));
        EXPECT_GE(clock.elapsed(), qv::app::TfrmMain::kStopGraceMs - 100);
        EXPECT_LT(clock.elapsed(), qv::app::TfrmMain::kLeaveBehindMs + 800);
        EXPECT_EQ(win->RunState1->text(), "Запрос прерван. " + qv::ui::connectionLeftText() +
                                              ". В таблице прежний результат (строк: 1)");
        EXPECT_EQ(cell(win->DBGrid1, 0, "a"), pid);
        EXPECT_FALSE(dm->FDConnection1.isOpen());
        win->UpdateActions();
        EXPECT_FALSE(win->aExecSQL1->isEnabled());
        EXPECT_TRUE(win->aConnectDB1->isEnabled());
        // The link was cut at the grace's end (or the run left behind, whichever came first).
        EXPECT_LE(win->leftBehindCount(), 1);
    }
    // The backend goes on: the stop request it took while stopped ends its statement, and the
    // pane runs again.
    EXPECT_TRUE(waitUntil([&] { return win->leftBehindCount() == 0; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return count(sleeping.c_str()) == 0; }, 5000));
    run(1, kPgSleep.label, "select 4 as a");
    EXPECT_EQ(cell(win->DBGrid1, 0, "a"), "4");
}
