// The window half of a pane's background run: progress in the pane, the stop command,
// the swap of the result once the worker reports success; and what a comparison leaves
// to see: the difference summary in the status bar and the differences-only view.
#include "app/Main.h"

#include "app/DiffSummaryDlg.h"
#include "db/ResultLayout.h"
#include "engine/CompareEngine.h"
#include "store/DataModule.h"
#include "ui/CountText.h"
#include "ui/GridModel.h"
#include "ui/Messages.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <chrono>

namespace qv::app {

namespace {

constexpr int kProgressMs = 250;    // how often a running pane shows its count
constexpr qint64 kAskAgainMs = 500; // a stop request not answered by then is sent again

QString secondsText(double seconds, int decimals)
{
    return QString::number(seconds, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

bool TfrmMain::paneRunning(int pane) const
{
    return paneRun(pane).load.active() || paneWait(pane).active || stream_.compare.active();
}

void TfrmMain::startRun(int pane, db::Query& query, std::optional<db::DbKind> kind)
{
    PaneRun& run = paneRun(pane);
    // The worker's last act posts the window half to this thread; a window already gone
    // has waited for the worker, and the posted call dies with it.
    run.load.start(query, [this, pane] {
        QMetaObject::invokeMethod(
            this, [this, pane] { finishRun(pane); }, Qt::QueuedConnection);
    });
    run.clock.start();
    run.lastCancelMs = 0;
    run.kind = kind;
    startRunTimer();
}

void TfrmMain::startRunTimer()
{
    if (!runTimer_) {
        runTimer_ = new QTimer(this);
        runTimer_->setInterval(kProgressMs);
        QObject::connect(runTimer_, &QTimer::timeout, this, [this] { showRunProgress(); });
    }
    runTimer_->start();
    showRunProgress();
    UpdateActions();
}

void TfrmMain::showRunProgress()
{
    showStreamProgress();
    for (int side : {1, 2}) {
        PaneRun& run = paneRun(side);
        if (!run.load.active())
            continue;
        const qint64 ms = run.clock.elapsed();
        const QString rows = ui::countText(run.load.rowsFetched());
        pane(side).runState->setText((run.load.cancelRequested() ? QStringLiteral("Остановка… строк: %1, %2 с")
                                                                 : QStringLiteral("Выполняется… строк: %1, %2 с"))
                                         .arg(rows, secondsText(ms / 1000.0, 1)));
        if (run.load.cancelRequested() && !run.load.done() && ms - run.lastCancelMs >= kAskAgainMs) {
            run.load.cancel();
            run.lastCancelMs = ms;
        }
    }
    if (!anyPaneRunning() && runTimer_)
        runTimer_->stop();
}

void TfrmMain::finishRun(int side)
{
    PaneRun& run = paneRun(side);
    // A posted call may be late: its run already collected (waitForRuns), and the pane
    // running the next one. Only a worker that has ended is collected.
    if (!run.load.active() || !run.load.done())
        return;
    const load::PaneLoad::Outcome outcome = run.load.finish();
    const double seconds = run.clock.elapsed() / 1000.0;
    const Pane p = pane(side);
    QLabel* state = p.runState;
    if (!anyPaneRunning() && runTimer_)
        runTimer_->stop();

    if (outcome == load::PaneLoad::Outcome::Failed) {
        state->clear();
        UpdateActions();
        ui::showError(QString::fromStdString(run.load.error()), this);
        return;
    }
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    db::MemTable& table = paneData(*dm, side).result;
    if (outcome == load::PaneLoad::Outcome::Cancelled) {
        // The grid keeps what it showed before the run: say so, or the old rows pass for
        // the stopped query's.
        state->setText(table.isActive()
                           ? QStringLiteral("Запрос прерван. В таблице прежний результат (строк: %1)")
                                 .arg(ui::countText(table.rowCount()))
                           : QStringLiteral("Запрос прерван. Результата нет"));
        UpdateActions();
        return;
    }
    setDiffsOnly(false);
    table.close();
    table.takeFrom(std::move(run.load.result()));
    p.resultKind = run.kind;
    table.first();
    arrangeGrid(p.grid);
    p.pages->setCurrentIndex(0);
    bCompareDone = false;
    clearDiffSummary();
    p.script->clear();
    state->setText(
        QStringLiteral("Строк: %1, %2 с").arg(ui::countText(table.rowCount()), secondsText(seconds, 1)));
    UpdateActions();
    rememberPane(side); // the next start comes back to this connection and query
}

void TfrmMain::showStreamProgress()
{
    stream::StreamCompare& run = stream_.compare;
    if (!run.active())
        return;
    const qint64 ms = stream_.clock.elapsed();
    for (int side : {1, 2})
        pane(side).runState->setText(
            (run.cancelRequested() ? QStringLiteral("Остановка… прочитано строк: %1, отличающихся: %2, %3 с")
                                   : QStringLiteral("Сравнение потоком… прочитано строк: %1, отличающихся: %2, %3 с"))
                .arg(ui::countText(run.rowsRead(side - 1)), ui::countText(run.rowsKept(side - 1)),
                     secondsText(ms / 1000.0, 1)));
    if (run.cancelRequested() && !run.done() && ms - stream_.lastCancelMs >= kAskAgainMs) {
        run.cancel();
        stream_.lastCancelMs = ms;
    }
}

void TfrmMain::finishStream()
{
    stream::StreamCompare& run = stream_.compare;
    // As finishRun: a posted call may come after the run was collected.
    if (!run.active() || !run.done())
        return;
    const stream::StreamCompare::Outcome outcome = run.finish();
    const double seconds = stream_.clock.elapsed() / 1000.0;
    if (!anyPaneRunning() && runTimer_)
        runTimer_->stop();
    store::TDM* dm = dataModule();
    if (outcome == stream::StreamCompare::Outcome::Failed || !dm) {
        for (int side : {1, 2})
            pane(side).runState->clear();
        UpdateActions();
        // A database's message names the query it is about; the comparison's own refusals
        // (a key out of order or repeated) name their side themselves.
        const int side = run.failedSide();
        const QString where = side == 0   ? QStringLiteral("Первый запрос: ")
                              : side == 1 ? QStringLiteral("Второй запрос: ")
                                          : QString();
        if (dm)
            ui::showError(where + QString::fromStdString(run.error()), this);
        return;
    }
    if (outcome == stream::StreamCompare::Outcome::Cancelled) {
        // Both panes keep what they showed before, and their comparison.
        for (int side : {1, 2}) {
            const db::MemTable& table = paneResult(*dm, side);
            pane(side).runState->setText(
                table.isActive() ? QStringLiteral("Сравнение прервано. В таблице прежний результат (строк: %1)")
                                       .arg(ui::countText(table.rowCount()))
                                 : QStringLiteral("Сравнение прервано. Результата нет"));
        }
        UpdateActions();
        return;
    }
    // Each pane gets its side's differing rows as a run would give it its result, and the
    // two are compared as the comparison command compares them.
    const int64_t read[2] = {run.rowsRead(0), run.rowsRead(1)};
    setDiffsOnly(false);
    bCompareDone = false;
    clearDiffSummary();
    for (int side : {1, 2}) {
        const Pane p = pane(side);
        db::MemTable& table = paneData(*dm, side).result;
        table.close();
        table.takeFrom(std::move(run.table(side - 1)));
        p.resultKind = stream_.kinds[side - 1];
        table.first();
        arrangeGrid(p.grid);
        p.pages->setCurrentIndex(0);
        p.script->clear();
        p.runState->clear();
    }
    useCompareKeys(stream_.keys);
    const engine::CompareResult found = compareResults();
    showDiffSummary(found.changed, found.only1, found.only2, seconds, found.columnsOnlyFirst,
                    found.columnsOnlySecond);
    DiffSummary->setText(QStringLiteral("Прочитано строк: в первом %1, во втором %2. ")
                             .arg(ui::countText(read[0]), ui::countText(read[1])) +
                         DiffSummary->text());
    showRowCounts();
    for (int side : {1, 2}) {
        QLabel* state = pane(side).runState;
        state->setText(QStringLiteral("Прочитано строк: %1. ").arg(ui::countText(read[side - 1])) + state->text());
    }
    showComparedGrids();
    UpdateActions();
    for (int side : {1, 2})
        rememberPane(side);
}

void TfrmMain::stopPane(int pane)
{
    if (paneWait(pane).active) {
        paneWait(pane).stop = true; // the waiting handler walks away or asks its worker to stop
        return;
    }
    if (stream_.compare.active()) {
        // Either pane's stop ends the streamed comparison, which runs on both.
        if (!stream_.compare.done()) {
            stream_.compare.cancel();
            stream_.lastCancelMs = stream_.clock.elapsed();
            showRunProgress();
        }
        return;
    }
    PaneRun& run = paneRun(pane);
    if (!run.load.active() || run.load.done())
        return;
    run.load.cancel();
    run.lastCancelMs = run.clock.elapsed();
    showRunProgress();
}

void TfrmMain::waitForRuns()
{
    for (int pane : {1, 2}) {
        while (paneRunning(pane)) {
            if (stream_.compare.active()) {
                if (stream_.compare.done())
                    finishStream();
                else
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            } else if (paneRun(pane).load.done())
                finishRun(pane);
            else // the worker's posted call, or the progress timer, wakes this up
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}

bool TfrmMain::abandonRuns(int boundMs)
{
    for (PaneWait& wait : waits_)
        wait.stop = wait.active;
    // The stop requests of all of them go out before any waiting.
    for (load::PaneLoad* load : {&runs_[0].load, &runs_[1].load, &detect_})
        load->cancel();
    stream_.compare.cancel();
    bool ended = true;
    if (boundMs < 0) {
        for (load::PaneLoad* load : {&runs_[0].load, &runs_[1].load, &detect_})
            load->abandon();
        stream_.compare.abandon();
    } else {
        QElapsedTimer clock;
        clock.start();
        for (load::PaneLoad* load : {&runs_[0].load, &runs_[1].load, &detect_})
            ended =
                load->abandon(std::chrono::milliseconds(std::max<qint64>(0, boundMs - clock.elapsed()))) &&
                ended;
        // The streamed comparison has no bounded wait of its own: it is waited for only
        // once it has ended, or left behind with the rest.
        if (stream_.compare.active()) {
            while (!stream_.compare.done() && clock.elapsed() < boundMs)
                QThread::msleep(10);
            if (stream_.compare.done())
                stream_.compare.abandon();
            else
                ended = false;
        }
    }
    if (runTimer_ && !anyPaneRunning())
        runTimer_->stop();
    return ended;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A server that answers nothing must not keep the window: after the bound the program
    // leaves what still runs behind (main() then ends without tearing it down).
    closing_ = true;
    if (!abandonRuns(kCloseWaitMs))
        workLeftBehind_ = true;
    QMainWindow::closeEvent(event);
}

void TfrmMain::aStopSQL1Execute()
{
    stopPane(1);
}

void TfrmMain::aStopSQL2Execute()
{
    stopPane(2);
}

void TfrmMain::aStopSQL1Update()
{
    aStopSQL1->setEnabled(paneRunning(1));
}

void TfrmMain::aStopSQL2Update()
{
    aStopSQL2->setEnabled(paneRunning(2));
}

// ---- difference summary and the differences-only view ----------------------------------

void TfrmMain::showDiffSummary(int changed, int only1, int only2, double seconds,
                               const std::vector<std::string>& columnsOnly1,
                               const std::vector<std::string>& columnsOnly2)
{
    auto names = [](const std::vector<std::string>& list) {
        QStringList out;
        for (const std::string& n : list)
            out << QString::fromStdString(n);
        return out.join(QStringLiteral(", "));
    };
    QString counts =
        changed == 0 && only1 == 0 && only2 == 0 && columnsOnly1.empty() && columnsOnly2.empty()
            ? QStringLiteral("Отличий не найдено")
            : QStringLiteral("Изменено строк: %1, только в первом: %2, только во втором: %3")
                  .arg(ui::countText(changed), ui::countText(only1), ui::countText(only2));
    // A column that one query lacks (dropped or renamed) was not compared: say so.
    if (!columnsOnly1.empty())
        counts += QStringLiteral("; колонки только в первом: %1").arg(names(columnsOnly1));
    if (!columnsOnly2.empty())
        counts += QStringLiteral("; колонки только во втором: %1").arg(names(columnsOnly2));
    DiffSummary->setText(counts + QStringLiteral(" (%1 с)").arg(secondsText(seconds, 2)));
}

void TfrmMain::showRowCounts()
{
    const store::TDM* dm = dataModule();
    if (!dm)
        return;
    for (int side : {1, 2}) {
        const db::MemTable& t = paneResult(*dm, side);
        const int markerCol = db::resultLayout(t).marker;
        int placeholders = 0;
        if (markerCol >= 0)
            for (int pos = 0; pos < t.rowCount(); ++pos) {
                const uint32_t phys = t.physAt(pos);
                placeholders += !t.isNull(phys, markerCol) && t.textAt(phys, markerCol) == "-1";
            }
        pane(side).runState->setText(QStringLiteral("Строк: %1 (из запроса: %2, добавлено для сравнения: %3)")
                                         .arg(ui::countText(t.rowCount()), ui::countText(t.rowCount() - placeholders),
                                              ui::countText(placeholders)));
    }
}

void TfrmMain::clearDiffSummary()
{
    DiffSummary->clear();
    if (summaryDlg_)
        summaryDlg_->hide(); // its counts belonged to the comparison that went
}

void TfrmMain::setDiffsOnly(bool on)
{
    if (aShowDiffsOnly->isChecked() != on)
        aShowDiffsOnly->setChecked(on);
    for (int side : {1, 2})
        if (ui::GridModel* model = pane(side).model)
            model->setMarkedRowsOnly(on);
}

void TfrmMain::aShowDiffsOnlyExecute()
{
    setDiffsOnly(aShowDiffsOnly->isChecked());
}

void TfrmMain::aShowDiffsOnlyUpdate()
{
    aShowDiffsOnly->setEnabled(bCompareDone || aShowDiffsOnly->isChecked());
}

} // namespace qv::app
