// The main window when a live server stops answering in the middle of a conversation: a
// loopback relay forwards to the real PostgreSQL or MariaDB server and goes silent once a
// chosen statement has been sent (or at once). For each wait of the window (a connect, a
// pane's query, the key detection, the script dialog's catalog check, a streamed
// comparison) the window keeps answering while it waits (a timer keeps firing), and the
// pane's stop gives control back within the stop's grace; a statement the server never
// finishes is left behind and the pane says that its connection is closed. The catalog
// check also ends by itself after the connect timeout, saying the server did not answer.
#include "MainWindowFixture.h"

#include "ModalDialog.h"
#include "ServerClients.h"
#include "app/ProgramEnd.h"
#include "TcpRelay.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "ui/UiMessages.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <iostream>
#include <memory>
#include <thread>

namespace {

using qv::app::TfrmMain;
using qv::app::test::MainWindowTest;
using qv::script::TfrmUpdateScriptDlg;
using qv::store::TDM;
using qv::test::ServerEnv;
using qv::test::TcpRelay;

// The names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

// Counts the ticks of a timer while it lives: proof that the event loop runs.
struct Ticks {
    int n = 0;
    QTimer timer;
    Ticks()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++n; });
        timer.start(50);
    }
};

// Presses a pane's stop (or Escape in the window in front) once the relay has been frozen
// for a moment, and remembers when.
struct StopWhenFrozen {
    QTimer poll;
    QElapsedTimer frozenFor, sinceStop;
    bool stopped = false;
    StopWhenFrozen(TcpRelay& relay, QAction* stop, bool escape)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, &relay, stop, escape] {
            if (stopped || !relay.frozen())
                return;
            if (!frozenFor.isValid())
                frozenFor.start();
            if (frozenFor.elapsed() < 400)
                return;
            stopped = true;
            sinceStop.start();
            if (!escape) {
                stop->trigger();
                return;
            }
            QWidget* front = QApplication::activeModalWidget();
            QTest::keyClick(front ? front : qobject_cast<QWidget*>(stop->parent()), Qt::Key_Escape);
        });
        poll.start(20);
    }
};

class FrozenServerTest : public MainWindowTest, public testing::WithParamInterface<ServerEnv (*)()> {
public:
    // What the table of cases below reaches.
    TfrmMain& window() { return *win; }
    void runPane(int pane, const QString& name, const QString& sql) { run(pane, name, sql); }
    void execPane(int pane, const QString& sql) { exec(pane, sql, false); }
    void pick(qv::ui::LookupCombo* picker, const QString& name) { choose(picker, name); }
    static bool until(const std::function<bool()>& f, int ms) { return waitUntil(f, ms); }

    ServerEnv env = GetParam()();
    std::unique_ptr<TcpRelay> relay;

    void TearDown() override
    {
        // Statements left behind end once the relay lets them through.
        if (relay)
            relay->release();
        if (win) {
            EXPECT_TRUE(waitUntil([&] { return win->leftBehindCount() == 0; }, 10000));
        }
        MainWindowTest::TearDown();
        relay.reset();
    }

public:
    bool isPg() const { return env.kind() == qv::db::DbKind::PostgreSQL; }

    // A small table on the server, the relay in front of it, and two stored connections:
    // "Frozen" through the relay and "Direct" to the server; a connect timeout of 2 s.
    void startThroughRelay()
    {
        // A fresh store for every start: the relay's port changes.
        QFile::remove(QString::fromStdString(dir.path(TDM::kStoreFileName)));
        qv::db::Connection c;
        env.fill(c.params());
        c.open();
        qv::test::exec(c, "drop table if exists qv_frozen_t");
        qv::test::exec(c, "create table qv_frozen_t (id int primary key, name varchar(20))");
        qv::test::exec(c, "insert into qv_frozen_t values (1, 'a'), (2, 'b'), (3, 'c')");
        relay = std::make_unique<TcpRelay>(env.host, std::stoi(env.port));
        start([&](TDM& d) {
            for (const auto& [name, port] : {std::pair{"Frozen", relay->portText()}, std::pair{"Direct", env.port}}) {
                qv::store::StoredConnection s;
                s.name = name;
                s.kind = isPg() ? 2 : 4;
                s.server = env.host;
                s.port = port;
                s.database = env.database;
                s.user = env.user;
                s.password = env.password;
                addStoredConnection(d, s);
            }
            setSetting(d, "CONNECT_TIMEOUT", "2");
        });
    }

    // Both panes loaded from the table and compared on id.
    void loadAndCompare()
    {
        run(1, "Frozen", "select id, name from qv_frozen_t order by id");
        run(2, "Direct", "select id, name from qv_frozen_t where id <> 2 order by id");
        ASSERT_EQ(dm->FDMemTable1.rowCount(), 3);
        compareOn("id");
        ASSERT_TRUE(win->bCompareDone);
    }

    // The script dialog of the first pane with the key id, OK pressed; returns the text of
    // the warning the key check shows (answered No, the dialog then cancelled) and the
    // milliseconds from `since` (when valid) until it showed.
    QString checkKeyInScriptDialog(const QElapsedTimer& since, qint64* shownAfterMs, bool* stayedOpen = nullptr)
    {
        QString warning;
        qv::test::withDialog<TfrmUpdateScriptDlg>([&] { win->aGenerateSQL1Execute(); },
                                                  [&](TfrmUpdateScriptDlg& d) {
                                                      d.Edit1->setText("qv_frozen_t");
                                                      d.ListBox2->clear();
                                                      d.ListBox2->addItems({"id"});
                                                      warning = qv::app::test::answerBox(
                                                          [&] {
                                                              relay->freezeOn(isPg() ? "attname::text"
                                                                                     : "information_schema.columns");
                                                              d.Button2->click();
                                                          },
                                                          QMessageBox::No);
                                                      if (since.isValid())
                                                          *shownAfterMs = since.elapsed();
                                                      if (stayedOpen)
                                                          *stayedOpen = d.isVisible();
                                                  });
        return warning;
    }
};

// Each wait meets the frozen server and is ended by the pane's stop.
struct WaitCase {
    const char* name;
    int pane;    // whose stop ends the wait
    bool escape; // Escape in the window in front instead of the stop button
    // Sets up what comes before the wait (the relay not yet frozen).
    std::function<void(FrozenServerTest&)> prepare;
    // Starts the wait and returns once control is back; `stop` tells when the stop came.
    std::function<qint64(FrozenServerTest&, StopWhenFrozen& stop)> wait;
    // What the pane's state says afterwards (a part of it); "" for nothing.
    const char* state;
};

} // namespace

namespace {

qint64 untilIdle(FrozenServerTest& t, int pane, StopWhenFrozen& stop)
{
    EXPECT_TRUE(FrozenServerTest::until([&] { return stop.stopped && !t.window().paneRunning(pane); }, 20000));
    return stop.sinceStop.isValid() ? stop.sinceStop.elapsed() : -1;
}

// The key check of the script dialog, stopped: its warning says so, the dialog stays open,
// and nothing is written (the warning is answered No).
qint64 checkCatalog(FrozenServerTest& t, StopWhenFrozen& stop)
{
    qint64 ms = -1;
    bool stayedOpen = false;
    const QString warning = t.checkKeyInScriptDialog(stop.sinceStop, &ms, &stayedOpen);
    EXPECT_TRUE(stayedOpen); // the stop (Escape too) ends the wait, not the dialog
    EXPECT_TRUE(warning.startsWith("Чтение каталога базы данных прервано: нельзя проверить")) << warning.toStdString();
    EXPECT_EQ(t.window().SynEdit1->text(), "");
    return ms;
}

const WaitCase kWaitCases[] = {
    {"connect", 1, false,
     [](FrozenServerTest& f) {
         auto& t = f;
         t.pick(t.window().DBLookupComboBox1, "Frozen");
         t.relay->freezeNow();
     },
     [](FrozenServerTest& f, StopWhenFrozen& stop) {
         auto& t = f;
         t.window().aConnectDB1->trigger();
         return stop.sinceStop.elapsed();
     },
     "Подключение прервано"},
    {"query", 1, false,
     [](FrozenServerTest& f) {
         auto& t = f;
         t.runPane(1, "Frozen", "select id, name from qv_frozen_t");
         t.relay->freezeOn("qv_frozen_marker");
     },
     [](FrozenServerTest& f, StopWhenFrozen& stop) {
         auto& t = f;
         t.execPane(1, "select id, name as qv_frozen_marker from qv_frozen_t");
         return untilIdle(t, 1, stop);
     },
     "соединение закрыто"},
    {"key detection", 1, false,
     [](FrozenServerTest& f) {
         auto& t = f;
         t.runPane(1, "Frozen", "select id, name from qv_frozen_t");
         t.runPane(2, "Direct", "select id, name from qv_frozen_t");
         t.window().bCommonSettingAutoGetPKColumns = true;
         t.relay->freezeOn(t.isPg() ? "current_schema" : "key_column_usage");
     },
     [](FrozenServerTest& f, StopWhenFrozen& stop) {
         auto& t = f;
         qint64 ms = -1;
         int detected = -1;
         qv::test::withDialog<qv::app::TfrmDiffModeDlg>([&] { t.window().aDoCompareExecute(); },
                                                       [&](qv::app::TfrmDiffModeDlg& d) {
                                                           ms = stop.sinceStop.elapsed();
                                                           detected = d.ListBox2->count();
                                                       });
         EXPECT_EQ(detected, 0); // a stopped detection moves nothing
         return ms;
     },
     "соединение закрыто"},
    {"script dialog's catalog check", 1, false, [](FrozenServerTest& f) { f.loadAndCompare(); }, checkCatalog,
     "соединение закрыто"},
    {"script dialog's catalog check, Escape in the dialog", 1, true,
     [](FrozenServerTest& f) { f.loadAndCompare(); }, checkCatalog, "соединение закрыто"},
    {"streamed comparison", 2, false,
     [](FrozenServerTest& f) {
         auto& t = f;
         t.runPane(1, "Direct", "select id, name from qv_frozen_t");
         t.runPane(2, "Frozen", "select id, name from qv_frozen_t");
     },
     [](FrozenServerTest& f, StopWhenFrozen& stop) {
         auto& t = f;
         // The freeze comes once the key is chosen: the columns were read before.
         qv::test::withDialog<qv::app::TfrmDiffModeDlg>([&] { t.window().aStreamCompare->trigger(); },
                                                       [&](qv::app::TfrmDiffModeDlg& d) {
                                                           d.ListBox2->clear();
                                                           d.ListBox2->addItems({"id"});
                                                           t.relay->freezeOn("qv_frozen_t");
                                                           d.OK->click();
                                                       });
         return untilIdle(t, 2, stop);
     },
     "соединение закрыто"},
};

} // namespace

TEST_P(FrozenServerTest, EveryWaitStaysResponsiveAndTheStopGivesControlBack)
{
    QV_NEED_SERVER(env);
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.name);
        startThroughRelay();
        c.prepare(*this);
        if (HasFatalFailure())
            return;
        Ticks ticks;
        StopWhenFrozen stop(*relay, c.pane == 1 ? win->aStopSQL1 : win->aStopSQL2, c.escape);
        QElapsedTimer clock;
        clock.start();
        const qint64 back = c.wait(*this, stop);
        const qint64 total = clock.elapsed();
        EXPECT_TRUE(stop.stopped);
        EXPECT_GE(back, 0);
        EXPECT_LT(back, TfrmMain::kLeaveBehindMs + 800); // the cut at the grace or the leave-behind, and a tick
        EXPECT_GE(ticks.n, total / 50 / 2);            // the timer kept firing throughout
        EXPECT_FALSE(win->paneRunning(c.pane));
        EXPECT_TRUE(win->pane(c.pane).runState->text().contains(c.state)) << win->pane(c.pane).runState->text().toStdString();
        win->UpdateActions();
        EXPECT_TRUE(win->pane(c.pane).connect->isEnabled()); // the user may connect again
        // The server comes back: what was left behind ends, and the pane works again.
        relay->release();
        EXPECT_TRUE(waitUntil([&] { return win->leftBehindCount() == 0; }, 10000));
        run(c.pane, "Frozen", "select id, name from qv_frozen_t");
        EXPECT_EQ((c.pane == 1 ? dm->FDMemTable1 : dm->FDMemTable2).rowCount(), 3);
        TearDown();
        relay.reset();
    }
}

// A pane's stop during a statement the server never finishes: the result it showed stays,
// the pane is told its connection closed, and running needs a new connect.
TEST_P(FrozenServerTest, StoppingAFrozenQueryClosesThePaneConnection)
{
    QV_NEED_SERVER(env);
    startThroughRelay();
    run(1, "Frozen", "select id, name from qv_frozen_t");
    relay->freezeOn("qv_frozen_marker");
    exec(1, "select id, name as qv_frozen_marker from qv_frozen_t", false);
    ASSERT_TRUE(relay->waitFrozen(5000));
    QTest::qWait(300);
    EXPECT_TRUE(win->RunState1->text().startsWith("Выполняется…")) << win->RunState1->text().toStdString();
    QElapsedTimer clock;
    clock.start();
    win->aStopSQL1->trigger();
    EXPECT_TRUE(win->RunState1->text().startsWith("Остановка…")) << win->RunState1->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !win->paneRunning(1); }, 10000));
    EXPECT_LT(clock.elapsed(), TfrmMain::kLeaveBehindMs + 800);
    EXPECT_EQ(win->RunState1->text(), "Запрос прерван. " + qv::ui::connectionLeftText() +
                                          ". В таблице прежний результат (строк: 3)");
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
    EXPECT_FALSE(dm->FDConnection1.isOpen());
    // The statement's link cut at the stop's grace, or the run left behind: whichever came first.
    EXPECT_LE(win->leftBehindCount(), 1);
    win->UpdateActions();
    EXPECT_FALSE(win->aExecSQL1->isEnabled());
    EXPECT_TRUE(win->aConnectDB1->isEnabled());
}

// The panes are reset (a change in the connection list) while the key detection waits on
// the first pane's connection: the detection stops, no dialog opens, and the connection the
// reset closed stays closed when the statement ends afterwards.
TEST_P(FrozenServerTest, ResetDuringTheKeyDetectionKeepsThePaneConnectionClosed)
{
    QV_NEED_SERVER(env);
    startThroughRelay();
    run(1, "Frozen", "select id, name from qv_frozen_t");
    run(2, "Direct", "select id, name from qv_frozen_t");
    win->bCommonSettingAutoGetPKColumns = true;
    relay->freezeOn(isPg() ? "current_schema" : "key_column_usage");
    bool reset = false, dialogShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (qobject_cast<qv::app::TfrmDiffModeDlg*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            QApplication::activeModalWidget()->close();
        }
        if (!reset && relay->frozen()) {
            reset = true;
            dm->reopenAliases(); // what the connection list does after a change
            QTimer::singleShot(200, [&] { relay->release(); }); // the statement ends within the grace
        }
    });
    watch.start(20);
    win->aDoCompareExecute();
    EXPECT_TRUE(reset);
    EXPECT_FALSE(dialogShown);
    EXPECT_FALSE(win->paneRunning(1));
    EXPECT_EQ(win->leftBehindCount(), 0);
    EXPECT_FALSE(dm->FDConnection1.isOpen());
    EXPECT_FALSE(dm->FDMemTable1.isActive());
}

// The waits with a deadline (the catalog check, the key detection) end by themselves after
// the connect timeout without a stop, and say that the server did not answer.
TEST_P(FrozenServerTest, CatalogChecksEndAfterTheConnectTimeout)
{
    QV_NEED_SERVER(env);
    struct Case {
        const char* name;
        // Meets the frozen server; returns what the window said about it.
        std::function<QString(FrozenServerTest&, const QElapsedTimer&, qint64*)> meet;
        const char* says;
    };
    const Case cases[] = {
        {"script dialog's catalog check",
         [](FrozenServerTest& t, const QElapsedTimer& clock, qint64* ms) {
             return t.checkKeyInScriptDialog(clock, ms);
         },
         "Сервер не ответил за 2 с. Каталог базы данных не прочитан: нельзя проверить, что ключ (id) определяет "
         "одну строку таблицы qv_frozen_t.\n\nВсё равно сформировать скрипт?"},
        {"key detection",
         [](FrozenServerTest& t, const QElapsedTimer& clock, qint64* ms) {
             t.window().bCommonSettingAutoGetPKColumns = true;
             t.window().bCompareDone = false;
             t.relay->freezeOn(t.isPg() ? "current_schema" : "key_column_usage");
             // The message comes first, then the key dialog opens for a key chosen by hand.
             QString said;
             bool dialogAfter = false;
             QTimer watch;
             QObject::connect(&watch, &QTimer::timeout, [&] {
                 QWidget* modal = QApplication::activeModalWidget();
                 if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                     if (said.isEmpty())
                         *ms = clock.elapsed();
                     said = box->text();
                     box->button(QMessageBox::Ok)->click();
                 } else if (auto* d = qobject_cast<qv::app::TfrmDiffModeDlg*>(modal)) {
                     dialogAfter = !said.isEmpty() && d->ListBox2->count() == 0;
                     d->reject();
                 }
             });
             watch.start(10);
             t.window().aDoCompareExecute();
             EXPECT_TRUE(dialogAfter);
             return said;
         },
         "Сервер не ответил за 2 с. Первичный ключ таблицы qv_frozen_t не определён."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startThroughRelay();
        loadAndCompare();
        if (HasFatalFailure())
            return;
        Ticks ticks;
        QElapsedTimer clock;
        clock.start();
        qint64 ms = -1;
        EXPECT_EQ(c.meet(*this, clock, &ms).toStdString(), c.says);
        EXPECT_GE(ms, 2000);
        EXPECT_LT(ms, 2000 + TfrmMain::kStopGraceMs + 1500);
        EXPECT_GE(ticks.n, 30);
        EXPECT_TRUE(win->RunState1->text().contains("соединение закрыто")) << win->RunState1->text().toStdString();
        TearDown();
    }
}

// Closing the window while it waits on a frozen server (a connect, a pane's query, a
// streamed comparison) or on one busy with a long query. The program (this test run again
// as a child doing one stage, then what main() does after the window closed) ends within the
// window's bound, with every thread of its own ended and joined.
TEST_P(FrozenServerTest, ClosingTheWindowDuringWorkEndsTheProgramWithinTheBound)
{
    QV_NEED_SERVER(env);
    const QString self = QCoreApplication::applicationFilePath();
    const QString name = isPg() ? "PostgreSQL" : "MariaDB";
    for (const char* stage : {"connect", "query", "stream", "slow query"}) {
        SCOPED_TRACE(stage);
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QV_CLOSE_STAGE", stage);
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer sinceClose;
        QString out;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            out += QString::fromUtf8(child.readAllStandardOutput());
            if (!sinceClose.isValid() && out.contains("closing the window"))
                sinceClose.start();
        });
        child.start(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=Servers/FrozenServerTest.DISABLED_CloseChild/" + name});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000)) << out.toStdString();
        out += QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_TRUE(sinceClose.isValid()) << out.toStdString();
        const qint64 ms = sinceClose.elapsed();
        std::cout << name.toStdString() << ", " << stage << ": ended " << ms << " ms after the close" << std::endl;
        EXPECT_LT(ms, 2 * TfrmMain::kCloseWaitMs + 1500) << out.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // Even a frozen server let every thread end: its link was cut at the stop's grace, so
        // the window and the data module were torn down and no thread of the program was left.
        EXPECT_TRUE(out.contains("the program ended normally")) << out.toStdString();
        EXPECT_TRUE(out.contains("threads left: 0")) << out.toStdString();
    }
}

// One stage of the test above, run in a child process only (disabled in a normal run).
TEST_P(FrozenServerTest, DISABLED_CloseChild)
{
    const QByteArray stage = qgetenv("QV_CLOSE_STAGE");
    if (stage.isEmpty())
        GTEST_SKIP() << "a stage of ClosingTheWindowDuringWorkEndsTheProgramWithinTheBound";
    QV_NEED_SERVER(env);
    // A first thread started and ended: a runtime that starts a helper thread of its own with
    // the program's first one (the thread sanitizer's) has it counted before.
    std::thread([] {}).join();
    const QStringList threadsBefore = threadNames();
    startThroughRelay();
    setSetting(*dm, "CONNECT_TIMEOUT", "30"); // a connect attempt outlives the window's bound
    // The user closes the window once the server has gone silent (or, for the slow query,
    // while the server is busy with it).
    const bool slow = stage == "slow query";
    QElapsedTimer running;
    bool closed = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (slow && !running.isValid() && win->paneRunning(1))
            running.start();
        if (closed || (slow ? !running.isValid() || running.elapsed() < 500 : !relay->frozen()))
            return;
        closed = true;
        std::cout << "closing the window" << std::endl;
        win->close();
    });
    closer.start(200);
    if (stage == "connect") {
        choose(win->DBLookupComboBox1, "Frozen");
        relay->freezeNow();
        win->aConnectDB1->trigger();
    } else if (stage == "query") {
        run(1, "Frozen", "select id, name from qv_frozen_t");
        relay->freezeOn("qv_frozen_marker");
        exec(1, "select id, name as qv_frozen_marker from qv_frozen_t", false);
    } else if (slow) {
        run(1, "Direct", "select id, name from qv_frozen_t");
        exec(1, isPg() ? "select pg_sleep(30)" : "select sleep(30)", false);
    } else {
        run(1, "Direct", "select id, name from qv_frozen_t");
        run(2, "Frozen", "select id, name from qv_frozen_t");
        qv::test::withDialog<qv::app::TfrmDiffModeDlg>([&] { win->aStreamCompare->trigger(); },
                                                      [&](qv::app::TfrmDiffModeDlg& d) {
                                                          d.ListBox2->clear();
                                                          d.ListBox2->addItems({"id"});
                                                          relay->freezeOn("qv_frozen_t");
                                                          d.OK->click();
                                                      });
    }
    ASSERT_TRUE(waitUntil([&] { return closed && !win->isVisible(); }, 20000));
    // What main() does once the window has closed; a failure above is the exit status.
    qv::app::endProgram(std::move(win), std::move(dm), HasFailure() ? 1 : 0);
    std::cout << "the program ended normally" << std::endl;
    // The test's own relay goes too; Qt's pool threads (Qt's own, started by Qt as it pleases)
    // are not counted. What is left then is the program's.
    relay->release();
    relay.reset();
    QStringList left = threadNames();
    left.removeAll(QStringLiteral("Thread (pooled)"));
    for (const QString& name : threadsBefore)
        left.removeOne(name);
    std::cout << "threads left: " << left.size() << " (" << left.join(", ").toStdString() << ")" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServerTest, testing::Values(&ServerEnv::pg, &ServerEnv::my),
                         [](const auto& info) { return info.index == 0 ? "PostgreSQL" : "MariaDB"; });
