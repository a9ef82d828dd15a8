// Connecting a pane, running its query into the result table, and column auto-width.
// The statement runs and its rows are fetched on a worker (MainRuns.cpp holds the window
// half that swaps the result in).
#include "app/Main.h"

#include "db/AsciiText.h"
#include "db/Connection.h"
#include "db/ResultLayout.h"
#include "store/DataModule.h"
#include "ui/GridDelegate.h"
#include "ui/GridModel.h"
#include "ui/LookupCombo.h"
#include "ui/UiMessages.h"
#include "ui/ResponsiveWait.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <Qsci/qsciscintilla.h>

#include <chrono>
#include <exception>
#include <string_view>

namespace qv::app {

namespace {

// Length in UTF-16 code units of a UTF-8 text without its leading and trailing blanks and
// control characters, counted without building a string.
int trimmedUtf16Length(std::string_view s)
{
    int n = 0;
    for (const char ch : db::text::trimmedBlanks(s)) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1; // four-byte sequences need a surrogate pair
    }
    return n;
}

} // namespace

TfrmMain::PaneData TfrmMain::paneData(store::TDM& dm, int side)
{
    if (side == 1)
        return {dm.mtConnectionList1, dm.FDQuery1, dm.FDMemTable1};
    return {dm.mtConnectionList2, dm.FDQuery2, dm.FDMemTable2};
}

const db::MemTable& TfrmMain::paneResult(const store::TDM& dm, int side)
{
    return side == 1 ? dm.FDMemTable1 : dm.FDMemTable2;
}

void TfrmMain::connectPane(int side)
{
    store::TDM& dm = boundDataModule();
    PaneData p = paneData(dm, side);
    const int64_t aliasId = p.list.fieldInt("id");
    // Opening may take long (a server far away, or one that answers nothing): it runs off
    // this thread, and a stopped attempt leaves the pane as a failed one does.
    const bool opens = dm.PrepareConnectionParams(*paneConnection(side), aliasId);
    paneAlias_[side - 1] = aliasId; // the parameters are this entry's now
    if (opens && !openPaneConnection(side))
        return;
    setDiffsOnly(false);
    p.result.close();
    bCompareDone = false;
    clearDiffSummary();
    pane(side).runState->clear(); // the last run's report went with its result
}

void TfrmMain::pickerChanged(int side)
{
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    const db::Value key = pane(side).picker->keyValue();
    std::optional<int64_t>& alias = paneAlias_[side - 1];
    if (alias && !key.isNull() && key.toInt() == *alias)
        return;
    // A busy pane's connection is lent to its work; its picker is disabled meanwhile.
    if (paneRunning(side))
        return;
    db::Connection& connection = *paneConnection(side);
    connection.close();
    connection.params().clear();
    alias.reset();
    UpdateActions();
}

bool TfrmMain::openPaneConnection(int side, bool escapeAnywhere)
{
    store::TDM& dm = boundDataModule();
    session::PaneSession& session = *paneSession(side);
    db::ParamList params = session.connection().params();
    dm.AddConnectTimeout(params);
    // The whole attempt, the statements after the login included, gets the connect timeout.
    const int timeout = static_cast<int>(db::connectTimeoutSeconds(params));
    PaneWait& wait = paneWait(side);
    QLabel* state = pane(side).runState;
    wait = {true, false};
    state->setText(QStringLiteral("Подключение…"));
    UpdateActions();
    bool opened = false;
    try {
        QElapsedTimer clock;
        clock.start();
        session.startConnect(params, std::chrono::seconds(timeout));
        std::function<void()> onEscape;
        if (escapeAnywhere)
            onEscape = [&wait] { wait.stop = true; };
        ui::waitResponsively([&session] { return session.connectDone(); }, [&wait] { return wait.stop; }, onEscape);
        if (wait.stop || !session.connectDone()) {
            session.stopConnect(); // stopped, or the application is quitting
        } else if (session.connectOutOfTime()) {
            session.stopConnect();
            throw db::DbError(ui::noAnswerText(timeout).toStdString());
        } else {
            try {
                session.finishConnect();
            } catch (const db::DbError& e) {
                // libpq and the MySQL client word a timeout each their own way: say it plainly.
                if (timeout > 0 && clock.elapsed() + 250 >= timeout * 1000LL)
                    throw db::DbError(ui::noAnswerText(timeout).toStdString() + "\n" + e.what());
                throw;
            }
            opened = true;
        }
    } catch (...) {
        wait = {};
        state->clear();
        UpdateActions();
        throw;
    }
    wait = {};
    state->setText(opened ? QString() : QStringLiteral("Подключение прервано"));
    UpdateActions();
    return opened;
}

bool TfrmMain::ensurePaneOpen(int side, bool escapeAnywhere)
{
    boundDataModule();
    db::Connection& connection = *paneConnection(side);
    if (connection.isOpen())
        return true;
    if (connection.params().empty())
        connection.open(); // never connected: fails at once with the database layer's words
    return openPaneConnection(side, escapeAnywhere);
}

TfrmMain::CallEnd TfrmMain::callOnPane(int side, const QString& stateText,
                                       std::function<void(db::Connection&)> work, int deadlineSeconds)
{
    if (paneRunning(side))
        throw db::DbError("The pane's connection is busy");
    if (!ensurePaneOpen(side, true))
        return CallEnd::Stopped;
    // The call has its deadline (the connect timeout) and the stop policy of its own: a stop,
    // or the deadline, asks the statement to end until it does, and cuts its link after the
    // grace. One that has not ended by then is left behind.
    const std::chrono::milliseconds limit =
        deadlineSeconds > 0 ? std::chrono::milliseconds(deadlineSeconds * 1000LL) : session::PaneCall::kNoLimit;
    std::unique_ptr<session::PaneCall> call = paneSession(side)->startCall(std::move(work), limit);
    QElapsedTimer clock;
    clock.start();
    const int resets = panesResets_;
    PaneWait& wait = paneWait(side);
    QLabel* state = pane(side).runState;
    wait = {true, false};
    const QString paneState = state->text(); // the pane's last run report, shown again after
    state->setText(stateText);
    UpdateActions();
    bool noAnswer = false;
    const auto stopIfAsked = [&] {
        if (!call->stopAsked() && wait.stop)
            call->stop();
    };
    ui::waitResponsively([&call] { return call->done(); },
                         [&] {
                             stopIfAsked();
                             if (!call->stopAsked() && deadlineSeconds > 0 &&
                                 clock.elapsed() >= deadlineSeconds * 1000LL) {
                                 noAnswer = true; // the call stops itself at its limit
                                 call->stop();
                             }
                             return call->overdue();
                         },
                         [&wait] { wait.stop = true; });
    stopIfAsked(); // the window is closing, or the panes were reset
    wait = {};
    CallEnd end = !call->stopAsked() ? CallEnd::Done : noAnswer ? CallEnd::NoAnswer : CallEnd::Stopped;
    if (!call->done()) {
        leaveBehind(side, std::move(call));
        state->setText(ui::connectionLeftText());
        UpdateActions();
        return end == CallEnd::Done ? CallEnd::Stopped : end; // the application is quitting
    }
    session::ServerCall::Outcome outcome = session::ServerCall::Outcome::Done;
    std::exception_ptr error;
    try {
        // The panes reset meanwhile closed their connections: the client is not given back.
        outcome = call->finish(panesResets_ == resets);
    } catch (...) {
        error = std::current_exception();
    }
    // The call's own clock may pass its limit a moment before the window's.
    if (outcome == session::ServerCall::Outcome::TimedOut && end == CallEnd::Done)
        end = CallEnd::NoAnswer;
    else if (outcome == session::ServerCall::Outcome::Stopped && end == CallEnd::Done)
        end = CallEnd::Stopped;
    // A statement whose link the stop's grace cut went with its client: the pane's connection
    // stays closed, and says so. The panes reset meanwhile took their reports with them.
    state->setText(call->linkCut() ? ui::connectionLeftText() : panesResets_ == resets ? paneState : QString());
    UpdateActions();
    if (error && end == CallEnd::Done)
        std::rethrow_exception(error);
    // A stopped statement's error is the stop's own.
    return end;
}

void TfrmMain::execPane(int side)
{
    PaneData p = paneData(boundDataModule(), side);
    const std::optional<db::DbKind> kind = db::dbKindFromId(p.list.fieldInt("dbms_type_id"));
    LoadQueryResult(side, *paneConnection(side), p.query, kind);
    // The script page is emptied when the result arrives (finishRun).
}

void TfrmMain::aConnectDB1Execute()
{
    connectPane(1);
}

void TfrmMain::aConnectDB2Execute()
{
    connectPane(2);
}

void TfrmMain::aExecSQL1Execute()
{
    execPane(1);
}

void TfrmMain::aExecSQL2Execute()
{
    execPane(2);
}

void TfrmMain::LoadQueryResult(int side, db::Connection& connection, db::Query& query,
                               std::optional<db::DbKind> kind)
{
    // A closed connection is opened as connecting opens it: off this thread, stoppable.
    if (!connection.isOpen() && !ensurePaneOpen(side, false))
        return;
    query.close();
    query.setSql({});
    const std::string text = pane(side).query->text().toStdString();
    query.setSql(load::wrapPaneQuery(text, kind));
    // The new rows land in a table of the run first: a rejected or stopped statement leaves
    // the result table, the grid and the flags as they were. The rest of the load (the
    // swap, the grid arrangement, the page and the flag) is finishRun's, on this thread.
    // The statement runs on the pane's client, lent to the run.
    startRun(side, query.sql(), kind, load::paneBareQuery(text, kind));
}

void TfrmMain::arrangeGrid(QTableView* grid)
{
    QHeaderView* header = grid->horizontalHeader();
    const int count = header->count();
    if (count < 2)
        return;
    const int rowMark = header->logicalIndex(count - 2);
    header->resizeSection(rowMark, 7);
    header->moveSection(header->visualIndex(rowMark), 0);
    grid->setColumnHidden(header->logicalIndex(count - 1), true);
}

void TfrmMain::AutoSizeGridColumns(QTableView* grid)
{
    auto* model = static_cast<ui::GridModel*>(grid->model());
    if (!model)
        return;
    db::MemTable& table = model->table();
    QHeaderView* header = grid->horizontalHeader();
    table.first();
    // A column is never narrower than six pixels a character of its longest text, nor than
    // its long texts as the grid's font draws them (wide letters, another script), with the
    // cell's margins; nor than its header as the header's font draws it.
    const QFontMetrics cellFont(grid->font());
    const QFontMetrics headerFont(header->font());
    const int cellMargin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 2;
    const int headerMargin = 2 * grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
    const int widestChar = std::max(1, cellFont.maxWidth());
    const int rowMark = db::resultLayout(table).rowMark; // stays narrow, as the formula makes it
    // Shown columns in display order, with their widths in characters and in pixels.
    std::vector<int> cols;
    std::vector<int> chars;
    std::vector<int> pixels;
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (header->isSectionHidden(logical))
            continue;
        const QString name = QString::fromStdString(table.column(logical).name);
        cols.push_back(logical);
        chars.push_back(static_cast<int>(name.size()));
        pixels.push_back(logical == rowMark ? 0 : headerFont.horizontalAdvance(name) + headerMargin);
    }
    const int rows = table.rowCount();
    // Texts near the longest of their column are measured: a sample of each length, within a
    // budget per column, so a table of millions of rows costs a few thousand measurements.
    constexpr int kSamplesPerLength = 32;
    constexpr int kMeasuresPerColumn = 4096;
    std::vector<std::vector<int>> sampled(cols.size());
    std::vector<int> measured(cols.size(), 0);
    std::string text;
    for (int pos = 0; pos < rows; ++pos) {
        const uint32_t phys = table.physAt(pos);
        for (size_t i = 0; i < cols.size(); ++i) {
            if (table.isNull(phys, cols[i]))
                continue; // a NULL reads as the empty text
            text = table.textAt(phys, cols[i]);
            const int length = trimmedUtf16Length(text);
            chars[i] = std::max(chars[i], length);
            if (cols[i] == rowMark || measured[i] >= kMeasuresPerColumn || length * 5 < chars[i] * 3 ||
                length * widestChar + cellMargin <= pixels[i])
                continue;
            const size_t bucket = static_cast<size_t>(std::min(length, ui::GridDelegate::kMaxDrawnChars));
            std::vector<int>& perLength = sampled[i];
            if (perLength.size() <= bucket)
                perLength.resize(bucket + 1, 0);
            if (perLength[bucket] >= kSamplesPerLength)
                continue;
            ++perLength[bucket];
            ++measured[i];
            const QString shown = QString::fromStdString(text).trimmed().left(ui::GridDelegate::kMaxDrawnChars);
            pixels[i] = std::max(pixels[i], cellFont.horizontalAdvance(shown) + cellMargin);
        }
    }
    for (size_t i = 0; i < cols.size(); ++i)
        header->resizeSection(cols[i], std::max(chars[i] * 6, pixels[i]));
    table.first();
}

void TfrmMain::aResizeColumnsGrid1Execute()
{
    AutoSizeGridColumns(DBGrid1);
}

void TfrmMain::aResizeColumnsGrid2Execute()
{
    AutoSizeGridColumns(DBGrid2);
}

void TfrmMain::deleteCurrentRow(QTableView* grid)
{
    auto* model = static_cast<ui::GridModel*>(grid->model());
    if (!model || model->table().rowCount() == 0 || runActive(grid == DBGrid1 ? 1 : 2))
        return;
    if (!ui::confirmDeleteRecord(this))
        return;
    model->table().deleteCurrent();
}

} // namespace qv::app
