// The main window while a server takes its time, on the offscreen platform: connecting a
// pane and the key detection against a loopback listener that accepts and never answers
// time out with a clear message while the window answers input, and the pane's stop
// button or Escape ends the wait at once; Escape in the query editor stops a running pane;
// a reset of the panes clears everything a comparison left; the data module and the
// dialogs outlive the window safely.
#include "MainWindowFixture.h"

#include "SilentListener.h"
#include "app/DiffModeDlg.h"
#include "connections/dialogs/ConnectionList.h"
#include "connections/dialogs/EditConnection.h"
#include "db/ConnectAttempt.h"
#include "queries/EditQueryHistory.h"
#include "queries/QueryHistoryList.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/dialogs/CommonSettings.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <chrono>

using qv::app::TfrmDiffModeDlg;
using qv::app::test::MainWindowTest;
using qv::app::test::makeSample;
using qv::store::TDM;

namespace {

const char* const kEndless = "select count(*) as c from (with recursive n(i) as (select 1 union all"
                             " select i + 1 from n where i < 2000000000) select i from n)";

class WaitsTest : public MainWindowTest {
protected:
    std::unique_ptr<qv::test::SilentListener> listener = std::make_unique<qv::test::SilentListener>();
    qv::test::SilentListener& silent = *listener;

    void TearDown() override
    {
        MainWindowTest::TearDown();
        // Attempts walked away from end once the listener has gone.
        listener.reset();
        EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::seconds(10)));
    }

    // The sample file as "Sample" and the silent listener as the PostgreSQL connection
    // "Silent" (and as the MySQL connection "Silent MySQL"), with a connect timeout of 2 s.
    void startWithSilentServer()
    {
        if (!QFile::exists(QString::fromStdString(dir.path("sample.db"))))
            makeSample(dir.path("sample.db"));
        start([&](TDM& d) {
            addSqlite(d, "Sample", dir.path("sample.db"));
            for (const auto& [name, kind] : {std::pair{"Silent", 2}, std::pair{"Silent MySQL", 4}}) {
                qv::store::StoredConnection c;
                c.name = name;
                c.kind = kind;
                c.server = "127.0.0.1";
                c.port = silent.port();
                c.database = "db";
                c.user = "user";
                c.password = "secret";
                addStoredConnection(d, c);
            }
            setSetting(d, "CONNECT_TIMEOUT", "2");
        });
    }

    // Runs `action` (which throws the handler's error) and returns the error's text.
    static QString errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
};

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

} // namespace

TEST_F(WaitsTest, ConnectingToAServerThatNeverAnswersTimesOutWhileTheWindowAnswers)
{
    for (const char* name : {"Silent", "Silent MySQL"}) {
        SCOPED_TRACE(name);
        startWithSilentServer();
        choose(win->DBLookupComboBox1, name);
        choose(win->DBLookupComboBox2, "Sample");
        Ticks ticks;
        bool busyMeanwhile = false;
        // Meanwhile the other pane connects through its own action.
        QTimer::singleShot(300, [&] {
            busyMeanwhile = win->paneRunning(1) && win->aStopSQL1->isEnabled() &&
                            !win->aConnectDB1->isEnabled() && win->RunState1->text() == "Подключение…";
            win->aConnectDB2->trigger();
        });
        QElapsedTimer clock;
        clock.start();
        const QString error = errorOf([&] { win->aConnectDB1Execute(); });
        const qint64 ms = clock.elapsed();
        EXPECT_TRUE(error.startsWith("Сервер не ответил за 2 с.")) << error.toStdString();
        EXPECT_GE(ms, 1800);
        EXPECT_LT(ms, 8000);
        EXPECT_GE(ticks.n, 20);
        EXPECT_TRUE(busyMeanwhile);
        EXPECT_TRUE(dm->FDConnection2.isOpen()); // the other action ran during the wait
        EXPECT_FALSE(dm->FDConnection1.isOpen());
        EXPECT_FALSE(win->paneRunning(1));
        win->UpdateActions();
        EXPECT_TRUE(win->aConnectDB1->isEnabled());
        win.reset();
        dm.reset();
    }
}

TEST_F(WaitsTest, StopButtonAndEscapeEndTheConnectWaitAtOnce)
{
    startWithSilentServer();
    run(1, "Sample", "select * from t1");
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 3);
    choose(win->DBLookupComboBox1, "Silent");
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape in the query editor" : "stop button");
        QTimer::singleShot(300, [&] {
            if (escape) {
                QApplication::setActiveWindow(win.get());
                win->SynEdit3->setFocus();
                QTest::keyClick(win->SynEdit3, Qt::Key_Escape);
            } else {
                win->aStopSQL1->trigger();
            }
        });
        QElapsedTimer clock;
        clock.start();
        const QString error = errorOf([&] { win->aConnectDB1Execute(); });
        EXPECT_LT(clock.elapsed(), 1300);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(win->RunState1->text(), "Подключение прервано");
        EXPECT_FALSE(win->paneRunning(1));
        EXPECT_FALSE(dm->FDConnection1.isOpen());
        EXPECT_EQ(dm->FDMemTable1.rowCount(), 3); // the pane as a failed connect leaves it
    }
}

TEST_F(WaitsTest, KeyDetectionTimesOutAndStopsLikeARun)
{
    startWithSilentServer();
    run(1, "Sample", "select * from t1");
    run(2, "Sample", "select * from t2");
    // The first pane's connection now points at the silent server and is closed; its
    // result stays. Detection opens that connection first.
    choose(win->DBLookupComboBox1, "Silent");
    errorOf([&] { win->aConnectDB1Execute(); });
    ASSERT_FALSE(dm->FDConnection1.isOpen());
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 3);
    win->bCommonSettingAutoGetPKColumns = true;
    win->UpdateActions();
    ASSERT_TRUE(win->aDoCompare->isEnabled());

    Ticks ticks;
    bool dialogShown = false;
    int detectedKeys = -1;
    QStringList boxes; // the message boxes' texts, before the dialog
    QTimer dialogWatch;
    QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<TfrmDiffModeDlg*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            detectedKeys = d->ListBox2->count();
            d->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!dialogShown)
                boxes << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    dialogWatch.start(10);
    QElapsedTimer clock;
    clock.start();
    // The connect runs out of time: the pane says why, and the key is chosen in the dialog.
    const QString error = errorOf([&] { win->aDoCompareExecute(); });
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Сервер не ответил за 2 с.")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith("\nПервичный ключ таблицы t1 не определён.")) << boxes[0].toStdString();
    EXPECT_GE(clock.elapsed(), 1800);
    EXPECT_GE(ticks.n, 20);
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(detectedKeys, 0);
    EXPECT_FALSE(win->bCompareDone);

    // The pane's stop button ends the wait; the dialog then opens without detected columns,
    // and without a message.
    boxes.clear();
    dialogShown = false;
    QTimer::singleShot(300, [&] { win->aStopSQL1->trigger(); });
    clock.restart();
    const QString stopped = errorOf([&] { win->aDoCompareExecute(); });
    EXPECT_LT(clock.elapsed(), 1300);
    EXPECT_TRUE(stopped.isEmpty()) << stopped.toStdString();
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    EXPECT_FALSE(win->bCompareDone);

    // The detection button of the open dialog: Escape ends the wait, and only the wait.
    dialogWatch.stop();
    win->bCommonSettingAutoGetPKColumns = false;
    qint64 detectMs = -1;
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmDiffModeDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        QTimer::singleShot(300, [d] { QTest::keyClick(d, Qt::Key_Escape); });
        QElapsedTimer detect;
        detect.start();
        d->SpeedButton5->click();
        detectMs = detect.elapsed();
        stillOpen = d->isVisible();
        d->reject();
    });
    errorOf([&] { win->aDoCompareExecute(); });
    EXPECT_GE(detectMs, 0);
    EXPECT_LT(detectMs, 1300);
    EXPECT_TRUE(stillOpen);
}

TEST_F(WaitsTest, EscapeInTheQueryEditorStopsTheRunUnlessItsPopupIsOpen)
{
    startWithSample();
    // A stop before any result: the pane says that the grid holds none.
    choose(win->DBLookupComboBox1, "Sample");
    win->aConnectDB1->trigger();
    exec(1, kEndless, false);
    win->aStopSQL1->trigger();
    ASSERT_TRUE(waitUntil([&] { return !win->paneRunning(1); }, 5000));
    EXPECT_EQ(win->RunState1->text(), "Запрос прерван. Результата нет");

    run(1, "Sample", "select * from t1");
    exec(1, kEndless, false);
    ASSERT_TRUE(win->paneRunning(1));
    QApplication::setActiveWindow(win.get());
    win->SynEdit3->setFocus();

    // A pop-up of the editor takes the first Escape.
    win->move(0, 0);
    win->resize(600, 400); // the pop-up is placed on the screen under the caret
    win->SynEdit3->showUserList(1, QStringList{"alpha", "beta"});
    ASSERT_TRUE(win->SynEdit3->isListActive());
    QTest::keyClick(win->SynEdit3, Qt::Key_Escape);
    EXPECT_FALSE(win->SynEdit3->isListActive());
    QTest::qWait(100);
    EXPECT_TRUE(win->paneRunning(1));

    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(win->SynEdit3, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !win->paneRunning(1); }, 5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(win->RunState1->text().startsWith("Запрос прерван")) << win->RunState1->text().toStdString();
    // Escape in an idle pane's editor is the editor's own again: nothing to stop.
    QTest::keyClick(win->SynEdit3, Qt::Key_Escape);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
}

TEST_F(WaitsTest, ResetAfterAChangeInTheConnectionListClearsTheComparison)
{
    startWithSample();
    run(1, "Sample", "select * from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmDiffModeDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->ListBox1->setCurrentRow(0);
        d->aSelectOneCol->trigger();
        d->OK->click();
        answered = true;
    });
    win->aDoCompare->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(win->bCompareDone);
    win->UpdateActions();
    win->aShowDiffsOnly->trigger();
    qv::ui::setEditorText(win->SynEdit1, "update t1 set name = 'x';");
    qv::ui::setEditorText(win->SynEdit2, "update t2 set name = 'y';");
    win->PageControl1->setCurrentIndex(1);
    win->UpdateActions();
    ASSERT_TRUE(win->aGoNext->isEnabled());
    ASSERT_TRUE(win->aGenerateSQL1->isEnabled());
    ASSERT_TRUE(win->aShowDiffsOnly->isChecked());

    // A change in the real connection list: a copy of the stored connection.
    qv::connections::frmConnectionList = new qv::connections::TfrmConnectionList(win.get());
    QTimer::singleShot(0, [&] {
        auto* list = qobject_cast<qv::connections::TfrmConnectionList*>(QApplication::activeModalWidget());
        ASSERT_NE(list, nullptr);
        list->aCopyConnectionExecute();
        list->reject();
    });
    win->N1->trigger();
    EXPECT_EQ(win->DBLookupComboBox1->count(), 2); // the copy is there: the panes were reset

    win->UpdateActions();
    EXPECT_FALSE(win->bCompareDone);
    for (QAction* a : {win->aGoNext, win->aGoPrior, win->aGenerateSQL1, win->aGenerateSQL2,
                       win->aShowDiffsOnly, win->aDoCompare})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(win->aShowDiffsOnly->isChecked());
    EXPECT_EQ(win->SynEdit1->text(), "");
    EXPECT_EQ(win->SynEdit2->text(), "");
    EXPECT_EQ(win->PageControl1->currentIndex(), 0);
    EXPECT_EQ(win->DiffSummary->text(), "");
    EXPECT_FALSE(win->iResultKind1.has_value());
}

// The data module outlives a window that goes first: its callbacks must not reach it.
// (Under the address sanitizer the old callbacks were a use after free.)
TEST_F(WaitsTest, DataModuleOutlivesTheWindow)
{
    startWithSample();
    win.reset();
    EXPECT_FALSE(dm->onPanesReset);
    EXPECT_FALSE(dm->onClearPickers);
    EXPECT_FALSE(dm->onResultTableOpened);
    dm->reopenAliases(); // what the connection list does after a change
    EXPECT_FALSE(dm->FDConnection1.isOpen());
}

// The dialogs' global pointers follow their dialogs when the parent deletes them.
TEST(DialogGlobals, ClearedWhenTheParentDeletesTheDialogs)
{
    qv::store::test::StoreDir dir;
    auto dm = std::make_unique<TDM>();
    dm->DataModuleCreate();
    auto* parent = new QWidget;
    qv::connections::frmEditConnection = new qv::connections::TfrmEditConnection(parent);
    qv::script::frmUpdateScriptDlg = new qv::script::TfrmUpdateScriptDlg(parent);
    qv::app::frmDiffModeDlg = new qv::app::TfrmDiffModeDlg(parent);
    qv::connections::frmConnectionList = new qv::connections::TfrmConnectionList(parent);
    qv::store::frmCommonSettings = new qv::store::TfrmCommonSettings(parent);
    qv::queries::frmQueryHistoryList = new qv::queries::TfrmQueryHistoryList(parent);
    qv::queries::frmEditQueryHistory = new qv::queries::TfrmEditQueryHistory(parent);
    delete parent;
    EXPECT_FALSE(qv::connections::frmEditConnection);
    EXPECT_FALSE(qv::script::frmUpdateScriptDlg);
    EXPECT_FALSE(qv::app::frmDiffModeDlg);
    EXPECT_FALSE(qv::connections::frmConnectionList);
    EXPECT_FALSE(qv::store::frmCommonSettings);
    EXPECT_FALSE(qv::queries::frmQueryHistoryList);
    EXPECT_FALSE(qv::queries::frmEditQueryHistory);
}
