// The window half of a pane's background run: progress in the pane, the stop command,
// the swap of the result once the worker reports success; and what a comparison leaves
// to see: the difference summary in the status bar and the differences-only view.
#include "app/Main.h"

#include "app/DbCompareDlg.h"
#include "app/DiffSummaryDlg.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "engine/CompareEngine.h"
#include "store/DataModule.h"
#include "ui/CountText.h"
#include "ui/GridModel.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <chrono>

namespace qv::app {

namespace {

constexpr int kProgressMs = 250;    // how often a running pane shows its count

QString secondsText(double seconds, int decimals)
{
    return QString::number(seconds, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

// A pane's report after a run that brought no new rows: how it ended, then what the grid
// still holds, so that the old rows never pass for the new query's.
QString keptResultText(const QString& how, const db::MemTable* table)
{
    return how + (table && table->isActive()
                      ? QStringLiteral("В таблице прежний результат (строк: %1)").arg(ui::countText(table->rowCount()))
                      : QStringLiteral("Результата нет"));
}

} // namespace

session::PaneRun* TfrmMain::paneWork(int pane) const
{
    session::PaneSession* session = paneSession(pane);
    return session ? session->run() : nullptr;
}

bool TfrmMain::paneRunning(int pane) const
{
    return runActive(pane) || paneWait(pane).active || stream_.active();
}

void TfrmMain::startRun(int pane, const std::string& sql, std::optional<db::DbKind> kind,
                        const std::string& bareSql)
{
    boundDataModule();
    PaneRun& run = paneRun(pane);
    // The worker's last act posts the window half to this thread, unless the run was left
    // behind or the window has gone meanwhile.
    auto notice = std::make_shared<DoneNotice>(this, [this, pane] { finishRun(pane); });
    // The statement runs on the pane's client lent to the run (the connection is open).
    paneSession(pane)->startRun(sql, bareSql, [notice] { notice->post(); });
    run.notice = std::move(notice);
    run.clock.start();
    run.kind = kind;
    startRunTimer();
}

void TfrmMain::leaveBehind(int pane, std::unique_ptr<session::PaneWork> work)
{
    paneSession(pane)->leaveBehind(std::move(work));
    startRunTimer(); // its ticks collect it once it has ended
}

int TfrmMain::leftBehindCount()
{
    int n = 0;
    for (int side : {1, 2})
        if (session::PaneSession* session = paneSession(side))
            n += session->leftBehind();
    return n;
}

void TfrmMain::leaveRunBehind(int side)
{
    PaneRun& run = paneRun(side);
    if (run.notice)
        run.notice->cut();
    run.notice.reset();
    paneSession(side)->leaveRunBehind();
    const store::TDM* dm = dataModule();
    const db::MemTable* table = dm ? &paneResult(*dm, side) : nullptr;
    pane(side).runState->setText(
        keptResultText(QStringLiteral("Запрос прерван. ") + ui::connectionLeftText() + QStringLiteral(". "), table));
    UpdateActions();
    pairRunEnded(side, false);
}

void TfrmMain::leaveStreamBehind()
{
    stream_.notice->cut();
    stream_.notice.reset();
    leaveBehind(1, std::move(stream_.work));
    const store::TDM* dm = dataModule();
    for (int side : {1, 2}) {
        const db::MemTable* table = dm ? &paneResult(*dm, side) : nullptr;
        pane(side).runState->setText(keptResultText(
            QStringLiteral("Сравнение прервано. ") + ui::connectionLeftText() + QStringLiteral(". "), table));
    }
    UpdateActions();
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
        session::PaneRun* work = paneWork(side);
        if (!work)
            continue;
        const load::PaneLoad& load = work->side.load();
        const qint64 ms = paneRun(side).clock.elapsed();
        if (work->overdue()) {
            // Neither the stop nor the cut of its link ended the statement: control comes back.
            leaveRunBehind(side);
            continue;
        }
        const QString rows = ui::countText(load.rowsFetched());
        pane(side).runState->setText((load.cancelRequested() ? QStringLiteral("Остановка… строк: %1, %2 с")
                                                             : QStringLiteral("Выполняется… строк: %1, %2 с"))
                                         .arg(rows, secondsText(ms / 1000.0, 1)));
    }
    if (!anyPaneRunning() && leftBehindCount() == 0 && runTimer_)
        runTimer_->stop();
}

void TfrmMain::finishRun(int side)
{
    PaneRun& run = paneRun(side);
    // A posted call may be late: its run already collected (waitForRuns), and the pane
    // running the next one. Only a worker that has ended is collected.
    if (!runActive(side) || !paneWork(side)->side.load().done())
        return;
    // A statement whose server did not answer the stop had its link cut: that client goes
    // with the run, and the pane's connection stays closed until connected again.
    load::PaneLoad::Outcome outcome = load::PaneLoad::Outcome::Failed;
    const std::unique_ptr<session::PaneRun> work = paneSession(side)->finishRun(&outcome);
    run.notice.reset();
    load::PaneLoad& load = work->side.load();
    const bool cut = load.linkCut();
    const double seconds = run.clock.elapsed() / 1000.0;
    const Pane p = pane(side);
    QLabel* state = p.runState;
    if (!anyPaneRunning() && runTimer_)
        runTimer_->stop();

    store::TDM* dm = dataModule();
    if (outcome == load::PaneLoad::Outcome::Failed) {
        // The grid keeps what it showed before the run: say so, as a stopped run does.
        const db::MemTable* kept = dm ? &paneData(*dm, side).result : nullptr;
        state->setText(keptResultText(QStringLiteral("Ошибка запроса. "), kept));
        UpdateActions();
        pairRunEnded(side, false);
        ui::showError(QString::fromStdString(load.error()), this);
        return;
    }
    if (!dm) {
        pairRunEnded(side, false);
        return;
    }
    db::MemTable& table = paneData(*dm, side).result;
    if (outcome == load::PaneLoad::Outcome::Cancelled) {
        // The grid keeps what it showed before the run: say so, or the old rows pass for
        // the stopped query's.
        const QString stopped =
            cut ? QStringLiteral("Запрос прерван. ") + ui::connectionLeftText() + QStringLiteral(". ")
                : QStringLiteral("Запрос прерван. ");
        state->setText(keptResultText(stopped, &table));
        UpdateActions();
        pairRunEnded(side, false);
        return;
    }
    setDiffsOnly(false);
    table.close();
    table.takeFrom(std::move(load.result()));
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
    pairRunEnded(side, true);
}

void TfrmMain::showStreamProgress()
{
    if (!stream_.active())
        return;
    stream::StreamCompare& run = stream_.work->compare;
    const qint64 ms = stream_.clock.elapsed();
    if (stream_.work->overdue()) {
        leaveStreamBehind();
        return;
    }
    for (int side : {1, 2})
        pane(side).runState->setText(
            (run.cancelRequested() ? QStringLiteral("Остановка… прочитано строк: %1, отличающихся: %2, %3 с")
                                   : QStringLiteral("Сравнение потоком… прочитано строк: %1, отличающихся: %2, %3 с"))
                .arg(ui::countText(run.rowsRead(side - 1)), ui::countText(run.rowsKept(side - 1)),
                     secondsText(ms / 1000.0, 1)));
}

void TfrmMain::finishStream()
{
    // As finishRun: a posted call may come after the run was collected.
    if (!stream_.active() || !stream_.work->compare.done())
        return;
    const std::unique_ptr<session::PaneStream> work = std::move(stream_.work);
    stream_.notice.reset();
    stream::StreamCompare& run = work->compare;
    const stream::StreamCompare::Outcome outcome = run.finish();
    // As after a pane's run: a side whose statement had its link cut at the stop's grace
    // keeps its client with the work, and its pane's connection stays closed.
    const bool cut[2] = {run.linkCut(0), run.linkCut(1)};
    for (int i = 0; i < 2; ++i)
        if (!cut[i])
            work->side(i).giveBack();
    const auto stopped = [&cut](int side, const QString& how) {
        return cut[side - 1] ? how + ui::connectionLeftText() + QStringLiteral(". ") : how;
    };
    const double seconds = stream_.clock.elapsed() / 1000.0;
    if (!anyPaneRunning() && runTimer_)
        runTimer_->stop();
    store::TDM* dm = dataModule();
    if (outcome == stream::StreamCompare::Outcome::Failed || !dm) {
        for (int side : {1, 2})
            pane(side).runState->setText(cut[side - 1] ? ui::connectionLeftText() : QString());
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
            pane(side).runState->setText(keptResultText(stopped(side, QStringLiteral("Сравнение прервано. ")), &table));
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
    if (stream_.active()) {
        // Either pane's stop ends the streamed comparison, which runs on both.
        if (!stream_.work->compare.done()) {
            // The stop policy asks again by itself until the statements end.
            stream_.work->stop();
            showRunProgress();
        }
        return;
    }
    session::PaneRun* work = paneWork(pane);
    if (!work || work->side.load().done())
        return;
    work->stop(); // asked again by the stop policy until the statement ends
    showRunProgress();
}

void TfrmMain::waitForRuns()
{
    for (int pane : {1, 2}) {
        while (paneRunning(pane)) {
            if (stream_.active()) {
                if (stream_.work->compare.done())
                    finishStream();
                else
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            } else if (runActive(pane) && paneWork(pane)->side.load().done())
                finishRun(pane);
            else // the worker's posted call, or the progress timer, wakes this up
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}

bool TfrmMain::abandonRuns(int boundMs)
{
    // A wait in progress (a connect, a call on a pane's connection) ends in its own handler
    // once it sees the stop, leaving its work behind when that has not ended.
    for (PaneWait& wait : waits_)
        wait.stop = wait.active;
    pairCompare_.reset(); // a pair's runs end without their comparison
    // The stop requests of all of them go out before any waiting.
    for (int side : {1, 2})
        if (session::PaneRun* work = paneWork(side))
            work->stop();
    if (stream_.active())
        stream_.work->stop();
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] {
        return boundMs < 0 ? std::chrono::milliseconds::max()
                           : std::chrono::milliseconds(std::max<qint64>(0, boundMs - clock.elapsed()));
    };
    // What ends in time is collected without its result, its client back in its pane; the
    // rest is left behind with its client (its pane's connection closed).
    for (int side : {1, 2}) {
        if (!runActive(side))
            continue;
        if (PaneRun& run = paneRun(side); run.notice) {
            run.notice->cut();
            run.notice.reset();
        }
        paneSession(side)->abandonRun(left());
    }
    if (stream_.active()) {
        stream_.notice->cut();
        stream_.notice.reset();
        if (stream_.work->compare.abandon(left()))
            for (int i = 0; i < 2; ++i)
                if (!stream_.work->compare.linkCut(i))
                    stream_.work->side(i).giveBack();
        leaveBehind(1, std::move(stream_.work));
    }
    // Closing waits for what was left behind earlier too (its threads must not outlive the
    // program); a reset of the panes does not.
    if (closing_)
        for (int side : {1, 2})
            if (session::PaneSession* session = paneSession(side))
                session->waitLeftBehind(left());
    const bool ended = leftBehindCount() == 0;
    if (runTimer_ && !anyPaneRunning() && ended)
        runTimer_->stop();
    return ended || !closing_;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A server that answers nothing must not keep the window: after the bound the program
    // leaves what still runs behind (main() then ends without tearing it down).
    closing_ = true;
    // The next start comes back to what each pane shows now: its picked connection and its
    // query text, run or not.
    for (int side : {1, 2})
        rememberPane(side);
    // The database comparison's workers are asked to stop first and share the same bound.
    QElapsedTimer closeClock;
    closeClock.start();
    if (dbCompareDlg_)
        dbCompareDlg_->stopWork();
    if (!abandonRuns(kCloseWaitMs))
        workLeftBehind_ = true;
    // Work that did not end keeps running threads: the program then ends without teardown.
    if (dbCompareDlg_ &&
        !dbCompareDlg_->abandonWork(static_cast<int>(std::max<qint64>(0, kCloseWaitMs - closeClock.elapsed()))))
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
    updatePaneAction(1, PaneAction::Stop);
}

void TfrmMain::aStopSQL2Update()
{
    updatePaneAction(2, PaneAction::Stop);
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
                placeholders += !t.isNull(phys, markerCol) &&
                                db::markerKind(t.textAt(phys, markerCol)) == db::MarkerKind::Placeholder;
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
