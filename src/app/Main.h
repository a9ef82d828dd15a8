#pragma once
// TfrmMain: the main window. Two query panes side by side, the comparison tool bar,
// the menus and the status bar.
//
// The window is the hub of many handlers; each one stays short and calls the pieces
// that live in their own files:
//   Main.cpp         layout, actions, menus, the data module binding, start-up (FormShow),
//                    update handlers
//   MainPanes.cpp    connecting a pane, running its query, column auto-width
//   MainRuns.cpp     the window half of a background run: progress, stop, the result swap
//   MainDiffView.cpp marker painting and stepping between differences
//   MainCompare.cpp  the comparison and the key column helpers
//   MainStream.cpp   the streamed comparison: both queries read as streams, only the
//                    differing rows loaded into the panes
//   MainScript.cpp   the script commands
//   MainQueries.cpp  saving a pane's query text and picking a saved one
//   MainDbCompare.cpp "Сравнение баз данных…": its dialog, and a table pair of it opened in
//                    the panes (connected, queried, compared on the pair's key)
//   MainSettings.cpp the common settings dialog
//   PaneWork.cpp     a worker's end told to the window's thread
//   ProgramEnd.cpp   the end of the program once the window has closed
//
// Thread rules: all member functions are called from the user-interface thread only. A
// pane's query runs on a worker thread of its own (load/PaneLoad.h); the window sees
// only its progress counter until the run has ended. Every statement and connect a pane
// sends runs off this thread on the pane's session (session/PaneSession.h: the data
// module's pane connection lent to each piece of work), bounded and stoppable under the one
// stop policy: a statement that has not ended within the policy's grace has its link cut,
// and one still going defaults::kLeaveBehindAfter after the stop is left behind with the
// pane's client, the pane's connection closed.

#include "app/PaneWork.h"
#include "session/PaneSession.h"
#include "engine/CompareOptions.h"
#include "script/TargetTable.h"
#include "load/PaneLoad.h"
#include "stream/StreamCompare.h"
#include "db/DbKind.h"
#include "db/Defaults.h"
#include "db/MemTable.h"
#include "db/Value.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QsciScintilla;

namespace qv::db {
class Connection;
class Query;
} // namespace qv::db

namespace qv::engine {
struct CompareResult;
} // namespace qv::engine

namespace qv::store {
class TDM;
} // namespace qv::store

namespace qv::ui {
class GridModel;
class GridDelegate;
class LookupCombo;
} // namespace qv::ui

namespace qv::app {

class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* kVersion = "2.0.0";

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Binds the window to the data module (store::DM): the grids and pickers to its tables,
    // its callbacks to the window. Called once the data module exists (it is created after
    // the window); safe to call when it does not, and again (a no-op once bound).
    void bindDataModule();
    // The data module the window is bound to, null until bindDataModule() found one. Every
    // part of the window reaches the data module through this accessor (or its checked form
    // boundDataModule()); update handlers leave their action disabled while it is null.
    store::TDM* dataModule() const { return dm_; }

    // Runs every update handler once (the idle hook calls the same routine).
    void UpdateActions();

    // ---- fields -----------------------------------------------------------------------
    bool bCompareDone = false;
    bool bCommonSettingAutoGetPKColumns = false;
    QColor clDeletedRows;
    std::vector<std::string> tsPKFields; // key column names, in key order
    std::string sIDList;                 // the same names joined by ";"
    std::vector<db::Value> VarArray;     // one row's key values, in tsPKFields order
    // What comparisons disregard ("Параметры сравнения"), kept in the store's settings.
    engine::CompareOptions compareOptions;
    // Database kind each pane's result was loaded with (none before a result, or for a stored
    // number that names no kind); the script of a pane is written for it, whatever its picker
    // shows now.
    std::optional<db::DbKind> iResultKind1, iResultKind2;

    // ---- components -------------------------------------------------------------------
    QAction* aDoCompare = nullptr;
    QAction* aGoNext = nullptr;
    QAction* aGoPrior = nullptr;
    QAction* aConnectDB1 = nullptr;
    QAction* aConnectDB2 = nullptr;
    QAction* aExecSQL1 = nullptr;
    QAction* aExecSQL2 = nullptr;
    QAction* aResizeColumnsGrid1 = nullptr;
    QAction* aResizeColumnsGrid2 = nullptr;
    QAction* aGenerateSQL1 = nullptr;
    QAction* aGenerateSQL2 = nullptr;
    QAction* aSaveQueryText1 = nullptr;
    QAction* aSaveQueryText2 = nullptr;
    QAction* aStopSQL1 = nullptr;      // stops the first pane's running query (Escape in the pane)
    QAction* aStopSQL2 = nullptr;      // the same for the second pane
    QAction* aShowDiffsOnly = nullptr; // "Только отличия": only marked rows in both grids
    QAction* aSyncScroll = nullptr;    // "Синхронная прокрутка": the grids scroll together
    QAction* aShowSummary = nullptr;   // "Сводка сравнения…" (main menu, status-bar summary)
    QAction* aSaveReport = nullptr;    // "Сохранить отчёт…"
    QAction* aStreamCompare = nullptr; // "Сравнить потоком": only the differing rows are loaded
    QAction* aDbCompare = nullptr;     // "Сравнение баз данных…": two databases table by table

    QAction* N1 = nullptr; // "Соединения с БД"
    QAction* N2 = nullptr; // "Общие настройки"
    QAction* N4 = nullptr; // "О программе"
    QAction* N6 = nullptr; // first pane "Сохранить" (follows aSaveQueryText1)
    QAction* N7 = nullptr; // first pane "Выбрать..."
    QAction* N8 = nullptr; // second pane "Сохранить" (follows aSaveQueryText2)
    QAction* N9 = nullptr; // second pane "Выбрать..."
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QToolButton* ToolButton9 = nullptr;
    QToolButton* ToolButton11 = nullptr;

    ui::LookupCombo* DBLookupComboBox1 = nullptr;
    ui::LookupCombo* DBLookupComboBox2 = nullptr;
    QsciScintilla* SynEdit1 = nullptr; // first pane's script
    QsciScintilla* SynEdit2 = nullptr; // second pane's script
    QsciScintilla* SynEdit3 = nullptr; // first pane's query
    QsciScintilla* SynEdit4 = nullptr; // second pane's query
    QTableView* DBGrid1 = nullptr;
    QTableView* DBGrid2 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QTabWidget* PageControl2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* RunState1 = nullptr; // a pane's run: rows fetched and time, or how it ended
    QLabel* RunState2 = nullptr;
    QLabel* DiffSummary = nullptr; // permanent part of the status bar: the last comparison's counts

    // ---- one pane's parts --------------------------------------------------------------
    // The fields above that belong to one pane (side 1 is the left pane, 2 the right one),
    // so that code names a pane's part once, pane(side).grid, instead of choosing between
    // DBGrid1 and DBGrid2. The references are the window's own fields.
    struct Pane {
        QAction*& connect;                      // aConnectDB1 / aConnectDB2
        QAction*& exec;                         // aExecSQL1 / aExecSQL2
        QAction*& stop;                         // aStopSQL1 / aStopSQL2
        QAction*& resizeColumns;                // aResizeColumnsGrid1 / aResizeColumnsGrid2
        QAction*& generate;                     // aGenerateSQL1 / aGenerateSQL2
        QAction*& saveQuery;                    // aSaveQueryText1 / aSaveQueryText2
        QAction*& saveItem;                     // N6 / N8
        QAction*& pickItem;                     // N7 / N9
        QMenu*& queryMenu;                      // PopupMenu1 / PopupMenu2
        QToolButton*& queryMenuButton;          // ToolButton9 / ToolButton11
        ui::LookupCombo*& picker;               // DBLookupComboBox1 / DBLookupComboBox2
        QsciScintilla*& query;                  // SynEdit3 / SynEdit4
        QsciScintilla*& script;                 // SynEdit1 / SynEdit2
        QTableView*& grid;                      // DBGrid1 / DBGrid2
        QTabWidget*& pages;                     // PageControl1 / PageControl2
        QLabel*& runState;                      // RunState1 / RunState2
        std::optional<db::DbKind>& resultKind;  // iResultKind1 / iResultKind2
        ui::GridModel*& model;                  // gridModel1() / gridModel2()
    };
    Pane pane(int side);

    // ---- handlers ---------------------------------------------------------------------
    void FormShow();
    void N1Click();
    void N4Click();

    void aConnectDB1Execute();
    void aConnectDB2Execute();
    void aConnectDB1Update();
    void aConnectDB2Update();
    void aExecSQL1Execute();
    void aExecSQL2Execute();
    void aExecSQL1Update();
    void aExecSQL2Update();
    void aResizeColumnsGrid1Execute();
    void aResizeColumnsGrid2Execute();
    void aResizeColumnsGrid1Update();
    void aResizeColumnsGrid2Update();
    void aSaveQueryText1Update();
    void aSaveQueryText2Update();

    void aGoNextExecute();
    void aGoPriorExecute();
    void aGoNextUpdate();
    void aGoPriorUpdate();

    // MainDiffView.cpp
    void aSyncScrollExecute();
    // The tooltip of a cell of a pane's grid (table position, column): for a cell its
    // row's marker colours, the other side's value ("NULL", or "нет строки" when the other
    // side has no such row); empty for any other cell.
    QString differenceToolTip(int pane, int pos, int col) const;
    // Steps both grids to the first changed row of a query column of the first table.
    void GoToColumnDifference(int column);

    // MainReport.cpp
    void aShowSummaryExecute();
    void aShowSummaryUpdate();
    void aSaveReportExecute();
    void aSaveReportUpdate();
    // Writes the last comparison's report to path (CSV for a ".csv" name, else HTML).
    // Throws DbError when the file cannot be written; nothing is left of a failed write.
    void SaveReport(const QString& path);
    // The summary dialog, once it was opened (null before).
    class TfrmDiffSummaryDlg* summaryDialog() const { return summaryDlg_; }

    // MainRuns.cpp
    void aStopSQL1Execute();
    void aStopSQL2Execute();
    void aStopSQL1Update();
    void aStopSQL2Update();
    void aShowDiffsOnlyExecute();
    void aShowDiffsOnlyUpdate();
    // Whether a pane is busy in the background: its query running on its worker (until the
    // window half has run), or its connection being opened, or the key detection running on
    // it (the first pane).
    bool paneRunning(int pane) const;
    bool anyPaneRunning() const { return paneRunning(1) || paneRunning(2); }
    // Waits until every running query has ended and its window half has run (tests, tools).
    void waitForRuns();
    // Closing the window left background work that did not end in time (a server that
    // answers nothing): the program ends without tearing down what that work still uses.
    bool workLeftBehind() { return workLeftBehind_ || leftBehindCount() > 0; }
    // How long closing the window waits for background work to end.
    static constexpr int kCloseWaitMs = static_cast<int>(defaults::kCloseWait.count());
    // How long a stopped statement may take to end before the stop policy cuts its link (its
    // pane's connection then closed); one that still goes on is left behind at
    // kLeaveBehindMs.
    static constexpr int kStopGraceMs = static_cast<int>(defaults::kStopGrace.count());
    static constexpr int kLeaveBehindMs = static_cast<int>(defaults::kLeaveBehindAfter.count());
    // Statements left behind (see kLeaveBehindMs) that have not ended yet.
    int leftBehindCount();
    // The difference summary after a comparison; cleared with clearDiffSummary().
    // Columns only one query returns are named after the counts: they were not compared.
    void showDiffSummary(int changed, int only1, int only2, double seconds,
                         const std::vector<std::string>& columnsOnly1 = {},
                         const std::vector<std::string>& columnsOnly2 = {});
    void clearDiffSummary();

    // MainCompare.cpp
    void aDoCompareExecute();
    // Opens "Параметры сравнения" over the key dialog; stores what was confirmed.
    void EditCompareOptions();
    void aDoCompareUpdate();
    // Moves the detected primary-key columns of tableName from `from` to `to`.
    void GetPkColums(QListWidget* from, QListWidget* to, const QString& tableName);

    // MainStream.cpp
    // Asks for the key columns (the key dialog, as the comparison does), then reads both
    // panes' queries as streams in the background; when they have ended, each pane holds
    // only its side's differing rows, compared as after a normal comparison.
    void aStreamCompareExecute();
    void aStreamCompareUpdate();

    // MainDbCompare.cpp
    void aDbCompareExecute();
    void aDbCompareUpdate();
    // The database comparison's dialog, once it was opened (null before).
    class TfrmDbCompareDlg* dbCompareDialog() const { return dbCompareDlg_; }
    // One table pair to see in the panes: each side's stored connection and query, the key
    // the pair was compared on, and whether the rows are read as streams (a table past the
    // memory limit) instead of loaded whole.
    struct TablePairView {
        int64_t aliasId[2] = {0, 0};
        QString query[2];
        std::vector<std::string> keys;
        bool stream = false;
    };
    // Picks each side's connection in its pane's picker and connects it (unless the pane
    // is connected to it already), puts the queries into the editors and runs them; once
    // both have loaded, the panes are compared on the keys (a streamed pair: compared as
    // "Сравнить потоком" does). The runs go on in the background: false when nothing was
    // started (a pane busy, a connection gone or not opened).
    bool openTablePair(const TablePairView& pair);

    // MainScript.cpp
    void aGenerateSQL1Execute();
    void aGenerateSQL2Execute();
    void aGenerateSQL1Update();
    void aGenerateSQL2Update();

    // MainQueries.cpp
    void aSaveQueryText1Execute();
    void aSaveQueryText2Execute();
    void N7Click();
    void N9Click();

    // MainSettings.cpp
    void N2Click();

    // The models behind DBGrid1 / DBGrid2 (views over FDMemTable1 / FDMemTable2).
    ui::GridModel* gridModel1() const { return model1_; }
    ui::GridModel* gridModel2() const { return model2_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Stops running queries and waits for them before the window goes.
    void closeEvent(QCloseEvent* event) override;
    // Ctrl+Delete in a result grid.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // dataModule() for a command that cannot run without it: throws DbError while unbound.
    store::TDM& boundDataModule() const;

    // The data module's parts of one pane: its connection list, query and result table (its
    // connection is reached through the pane's session: paneConnection()).
    struct PaneData {
        db::MemTable& list;
        db::Query& query;
        db::MemTable& result;
    };
    static PaneData paneData(store::TDM& dm, int side);
    static const db::MemTable& paneResult(const store::TDM& dm, int side);

    // MainPanes.cpp
    void LoadQueryResult(int side, db::Connection& connection, db::Query& query, std::optional<db::DbKind> kind);
    void AutoSizeGridColumns(QTableView* grid);
    void arrangeGrid(QTableView* grid);
    void connectPane(int pane);
    // The user picked another entry in a pane's picker: a connection opened for another
    // stored connection is closed and its parameters forgotten, as connecting anew would,
    // so that nothing runs on a connection the picker does not show.
    void pickerChanged(int pane);
    // Opens a pane's connection (its parameter list filled) on its session, off this thread,
    // with the connect timeout; the pane's stop command ends the wait. false when it was stopped.
    // With escapeAnywhere, Escape in any window stops it (a wait started from a dialog).
    bool openPaneConnection(int pane, bool escapeAnywhere = false);
    void execPane(int pane);
    void deleteCurrentRow(QTableView* grid);

    // MainRuns.cpp
    // The window's half of a pane's run; the run itself is the pane session's.
    struct PaneRun {
        QElapsedTimer clock;
        std::optional<db::DbKind> kind; // the database kind the statement was wrapped for
        std::shared_ptr<DoneNotice> notice;
    };
    // The pane's session (null before bindDataModule() found the data module), and its run
    // going or still to be collected (null when none).
    session::PaneSession* paneSession(int pane) const { return sessions_[pane - 1].get(); }
    session::PaneRun* paneWork(int pane) const;
    // The pane's connection, reached through its session (null before binding).
    db::Connection* paneConnection(int pane) const
    {
        return sessions_[pane - 1] ? &sessions_[pane - 1]->connection() : nullptr;
    }
    bool runActive(int pane) const { return paneWork(pane) != nullptr; }
    // A pane waiting for its connection to open, or for the key detection's statement.
    struct PaneWait {
        bool active = false;
        bool stop = false; // the pane's stop command, or a reset / closing of the window
    };
    PaneWait& paneWait(int pane) { return waits_[pane - 1]; }
    const PaneWait& paneWait(int pane) const { return waits_[pane - 1]; }
    PaneRun& paneRun(int pane) { return runs_[pane - 1]; }
    const PaneRun& paneRun(int pane) const { return runs_[pane - 1]; }
    // bareSql: the statement for a MySQL text the wrapper cannot hold (load::paneBareQuery).
    void startRun(int pane, const std::string& sql, std::optional<db::DbKind> kind, const std::string& bareSql = {});
    // A stopped run or stream past kLeaveBehindMs: left behind, its panes told.
    void leaveRunBehind(int pane);
    void leaveStreamBehind();
    void startRunTimer();
    // The window half of the streamed comparison: its progress in both panes, and once it
    // has ended the narrowed tables swapped in and compared (or the error, or the stop).
    void showStreamProgress();
    void finishStream();
    void finishRun(int pane);
    void showRunProgress();
    void stopPane(int pane);
    // Stops every run, wait and detection; waits for the workers at most boundMs (forever
    // when negative). false when one is still going.
    bool abandonRuns(int boundMs = -1);
    void setDiffsOnly(bool on);

    // MainDiffView.cpp
    void setUpGridPainting();
    void setUpScrollSync();
    void GoToDifference(const QString& direction);
    // Selects the cells a row's marker colours and scrolls the grid to the first of them
    // (to the column named firstColumnName when it is one of them).
    void showDifferenceCells(QTableView* grid, int pos, const std::string& firstColumnName);
    // Makes a marked row of the first table and its counterpart the current rows, their
    // cells shown (from the first table's column firstColumn when the marker lists it).
    void showDifferenceAt(int pos1, int firstColumn);
    // Fills the summary dialog from the first table's markers, when it is open.
    void refreshSummaryDialog();
    // The panes' row counts after a comparison: the query's rows and the placeholders.
    void showRowCounts();

    // MainCompare.cpp
    QString ExtractTableName(const QString& queryText);
    // The key dialog over `columns`: the chosen key columns, in key order. None when it was
    // cancelled, or when stillWanted() turned false while the key was detected (the panes
    // were reset meanwhile).
    std::optional<std::vector<std::string>> askCompareKeys(const QStringList& columns,
                                                           const std::function<bool()>& stillWanted);
    // Makes keys the comparison's key (tsPKFields, sIDList, VarArray).
    void useCompareKeys(const std::vector<std::string>& keys);
    // Compares the panes on keys and shows the outcome (summary, row counts, grids), as the
    // comparison command does after its key dialog.
    void compareOnKeys(const std::vector<std::string>& keys);
    // Compares the panes' tables on tsPKFields, after taking back what an earlier comparison
    // left in them; the comparison's state is the window's.
    engine::CompareResult compareResults();
    // After a comparison: the grids scroll together, the summary dialog is refreshed.
    void showComparedGrids();
    // How a call on a pane's connection ended (callOnPane).
    // NotConnected: the pane has no connection to the database its result came from (its
    // picker was changed since: the connection was closed and forgotten), so nothing was sent.
    enum class CallEnd { Done, Stopped, NoAnswer, NotConnected };
    // Runs work on the pane's connection (opened first when closed) on a thread of its own,
    // the pane showing stateText; the window stays responsive. The pane's stop command, or
    // Escape in any window, stops it; so does the deadline when deadlineSeconds > 0 (then
    // NoAnswer). The call runs under the stop policy (session::ServerCall): a statement the
    // stop's grace cut off, or one that has not ended within kLeaveBehindMs and is left behind,
    // keeps the pane's client, whose connection stays closed (the pane says so). Done
    // rethrows what the work threw.
    CallEnd callOnPane(int side, const QString& stateText, std::function<void(db::Connection&)> work,
                       int deadlineSeconds);
    // Opens a pane's closed connection as connecting does (off this thread, stoppable);
    // false when it was stopped.
    bool ensurePaneOpen(int side, bool escapeAnywhere);
    // Keeps work that did not end in time (in the pane's session) until it has.
    void leaveBehind(int pane, std::unique_ptr<session::PaneWork> work);
    // The target table's catalog for a pane's script, read on the pane's connection with
    // the connect timeout as its bound; none when the server did not answer or it was
    // stopped (`why` then says which).
    // With `misplaced`, also the result columns of `query` that are not the table's own under
    // their names (script::misplacedColumns), read in the same call.
    std::optional<script::TargetTable> describeTarget(int side, const std::string& tableName, CallEnd* why,
                                                      const std::string& query = {},
                                                      std::optional<std::vector<std::string>>* misplaced = nullptr);

    // MainStream.cpp
    // The comparison of two streams, while it runs and until its window half has run.
    struct StreamRun {
        std::unique_ptr<session::PaneStream> work; // both statements on the panes' lent clients
        std::shared_ptr<DoneNotice> notice;
        QElapsedTimer clock;
        std::optional<db::DbKind> kinds[2]; // the database kinds of the two sides
        std::vector<std::string> keys;      // the comparison's key once the run has succeeded
        bool active() const { return work && work->compare.active(); }
    };
    // The query columns of the first pane's query as it is typed now, from a statement that
    // returns no rows; none when it was stopped.
    std::optional<QStringList> firstPaneColumns();
    // Starts the streamed comparison of the panes' queries on keys (both panes connected).
    void startStreamCompare(const std::vector<std::string>& keys);

    // MainDbCompare.cpp
    // A pair opened in the panes, compared once both runs have loaded.
    struct PairCompare {
        std::vector<std::string> keys;
        bool ended[2] = {false, false};
        bool failed = false; // a run failed or was stopped: nothing is compared
    };
    // finishRun's word on a pane's run: ok when its result was swapped in.
    void pairRunEnded(int side, bool ok);

    // MainScript.cpp
    // Writes the script that makes the target pane's table (side) hold the other pane's data.
    void GenerateUpdateScript(int side, bool quoteColumnNames);
    void generateScript(int side);

    // MainQueries.cpp
    void SaveQueryText(const ui::LookupCombo* picker, const QsciScintilla* editor);
    // Keeps a pane's picked connection and query text in the store's settings; restorePanes()
    // brings both panes' back (a connection that is gone is left unpicked).
    void rememberPane(int pane);
    void restorePanes();
    void PickQueryText(QsciScintilla* editor);

    // Main.cpp
    // The update handler of one pane's action; the twins aConnectDB1Update / aConnectDB2Update
    // and the like only name their pane.
    enum class PaneAction { Connect, Exec, ResizeColumns, SaveQuery, Stop, Generate };
    void updatePaneAction(int side, PaneAction which);
    void createActions();
    void createLayout();
    void createMenus();
    QWidget* createPane(int pane, QWidget* parent);

    store::TDM* dm_ = nullptr; // set once, by bindDataModule()
    ui::GridModel* model1_ = nullptr;
    ui::GridModel* model2_ = nullptr;
    ui::GridDelegate* delegate_ = nullptr;
    bool shownOnce_ = false;
    PaneRun runs_[2];   // by side - 1
    // The stored connection whose parameters each pane's connection holds (by side - 1),
    // none before a connect or once the picker named another.
    std::optional<int64_t> paneAlias_[2];
    PaneWait waits_[2]; // by side - 1
    // Each pane's work on its connection, and the stopped work a server never let end.
    std::unique_ptr<session::PaneSession> sessions_[2]; // by side - 1
    // The catalog read by the script dialog's key check, for the script written after it.
    struct CheckedTarget {
        int side = 0;
        std::string name;
        script::TargetTable table;
    };
    std::optional<CheckedTarget> checkedTarget_;
    StreamRun stream_;
    bool workLeftBehind_ = false;
    bool closing_ = false; // from closeEvent on
    int panesResets_ = 0;  // how often the data module reset the panes
    class TfrmDiffSummaryDlg* summaryDlg_ = nullptr;
    class TfrmDbCompareDlg* dbCompareDlg_ = nullptr;
    std::optional<PairCompare> pairCompare_;
    // The last comparison's columns that only one query returns.
    std::vector<std::string> columnsOnly1_, columnsOnly2_;
    engine::CompareOptions comparedWith_; // the options of the last comparison
    bool scrollSyncing_ = false; // one grid is being moved to the other's place, or by a step
    QTimer* runTimer_ = nullptr;
};

extern QPointer<TfrmMain> frmMain;

} // namespace qv::app
