#pragma once
// TfrmDbCompareDlg: "Сравнение баз данных", two stored connections compared table by table
// (session::DatabaseCompare). The user picks both connections (and for PostgreSQL a schema
// on each side), reads the tables of both, adjusts the list (a filter by name, tables left
// out, tables paired by hand, a key chosen for a pair that has none), compares, and sees per
// table the rows only in the first, changed, equal and only in the second, the columns on
// one side only and the table's status. A double click opens a pair in the main window's
// panes; the script buttons show one script per direction for the chosen tables.
//
// Not modal: the panes behind it are used while it stays open. Every server wait (the
// listing, the run) is the comparison's own worker's; the dialog polls it with a timer and
// never waits on a server itself.
//
// Thread rules: user-interface thread only.
#include "session/DatabaseCompare.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QsciScintilla;

namespace qv::app {

class TfrmMain;

// The list of table pairs: one row per pair of the comparison, its counts and status.
class DbTablesModel : public QAbstractTableModel {
public:
    enum Column {
        colFirst,       // the first side's table, with the check box that leaves a pair out
        colSecond,      // the second side's table
        colKey,         // the key and where it comes from, or why there is none
        colOnlyFirst,   // rows only in the first
        colChanged,     // rows changed
        colEqual,       // rows equal
        colOnlySecond,  // rows only in the second
        colColumns,     // columns on one side only
        colStatus,      // the table's status (and an error's message)
        colCount
    };
    // Qt::UserRole of a count column: the count as a number (-1 before a result), for sorting.
    static constexpr int kSortRole = Qt::UserRole;

    struct Row {
        session::TablePair pair;
        std::optional<session::TableResult> result;
        QString query[2]; // the pair's query on each side, as the panes take it
    };

    explicit DbTablesModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setRows(std::vector<Row> rows);
    // The results as they stand, in the order of the selected pairs (see tableProgress()).
    void setResults(const std::vector<session::TableResult>& results);
    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(int i) const { return rows_[static_cast<size_t>(i)]; }
    // Whether the check boxes may be changed (not while a run goes).
    void setEditable(bool editable) { editable_ = editable; }
    // Called when the user ticks or clears a pair's check box (index into rows()).
    std::function<void(int row, bool included)> onIncludeChanged;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts the list shows (tests read them through data() too).
    static QString statusText(const Row& row);
    static QString keyText(const session::TablePair& pair);

private:
    std::vector<Row> rows_;
    bool editable_ = true;
};

// The rows the list shows: inside the name filter, and with "Только отличающиеся" only
// those not found equal.
class DbTablesFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setDiffsOnly(bool on);
    bool diffsOnly() const { return diffsOnly_; }
    void refresh() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool diffsOnly_ = false;
};

// A combined script shown for reading and saving: "SQL скрипт".
class TfrmDbScriptDlg : public QDialog {
public:
    explicit TfrmDbScriptDlg(QWidget* parent = nullptr);
    void showScript(const QString& caption, const QString& text, const QString& fileName);

    QsciScintilla* ScriptText = nullptr;
    QPushButton* btnSave = nullptr; // "Сохранить в файл…"
    QLabel* lInfo = nullptr;

    // Writes the script to path whole or not at all; throws db::DbError.
    void saveTo(const QString& path);

private:
    QString fileName_;
};

class TfrmDbCompareDlg : public QDialog {
public:
    explicit TfrmDbCompareDlg(TfrmMain* window);
    ~TfrmDbCompareDlg() override;

    // The store's connections in both pickers (again at each showing: the list may change).
    void refreshConnections();

    // ---- controls -----------------------------------------------------------------------
    QComboBox* cbConnection1 = nullptr;
    QComboBox* cbConnection2 = nullptr;
    QComboBox* cbSchema1 = nullptr; // PostgreSQL only; empty: the connection's current schema
    QComboBox* cbSchema2 = nullptr;
    QPushButton* btnList = nullptr;  // "Прочитать таблицы"
    QLineEdit* eFilter = nullptr;    // patterns, separated by commas ("*" any run, "?" one)
    QLineEdit* eExclude = nullptr;   // one pattern of tables left out
    QCheckBox* cbDiffsOnly = nullptr; // "Только отличающиеся"
    QCheckBox* cbSnapshot = nullptr;  // "Согласованный снимок": every table of a side as of one moment
    QTableView* TableList = nullptr;
    QPushButton* btnPair = nullptr;  // "Сопоставить": two selected one-sided tables
    QPushButton* btnKey = nullptr;   // "Ключ…": the key of the current pair
    QPushButton* btnCompare = nullptr; // "Сравнить"
    QPushButton* btnStop = nullptr;    // "Остановить"
    QPushButton* btnScript1 = nullptr; // the script that makes the first database hold the second's data
    QPushButton* btnScript2 = nullptr; // and the other way round
    QCheckBox* cbQuoteNames = nullptr;  // "Наименование колонок в кавычках"
    QCheckBox* cbDeferChecks = nullptr; // the target's own switch for a cycle of NOT NULL references
    QProgressBar* pbTables = nullptr;  // tables done out of those to compare
    QLabel* lState = nullptr;          // what is going on, or the totals
    TfrmDbScriptDlg* scriptDialog() const { return scriptDlg_; }

    // How the next run reads its pairs: Auto streams the tables past the memory limit and
    // loads the rest (Stream reads every pair as streams: tests of the streamed road).
    session::CompareMode compareMode = session::CompareMode::Auto;

    DbTablesModel* tables() const { return model_; }
    DbTablesFilter* shownTables() const { return filter_; }

    // ---- commands (the buttons) ---------------------------------------------------------
    void listTables();
    void compareTables();
    void stopWork();
    void pairSelected();
    void chooseKey();
    // Shows the script that makes side `target`'s (0 or 1) database hold the other's data,
    // for every table the last run compared.
    void showScript(int target);
    // A double click: the pair (row of tables()) opened in the main window's panes.
    void openPair(int row);

    // Whether the listing or a run is going.
    bool busy() const;
    // The window closes: a listing or run is stopped and waited for at most boundMs; work
    // that does not end by then is kept for good (its threads still use it): false then.
    bool abandonWork(int boundMs);

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Work { None, Listing, Running, Scripting };
    void poll();
    void finishListing();
    void finishRun();
    // The pairs of the comparison into the list (between runs), results kept.
    void rebuildRows();
    void applyFilter();
    void updateControls();
    void showTotals();
    void sidesChanged();
    // The source rows of the selected list rows (all shown rows when none is selected).
    std::vector<int> chosenRows(bool allWhenNone) const;
    int currentRow() const;
    // Asks the user for a key of the pair in `row` (columns on both sides); true when set.
    bool askKey(int row);
    void dropCompare();

    TfrmMain* window_;
    std::unique_ptr<session::DatabaseCompare> compare_;
    Work work_ = Work::None;
    int64_t listedAlias_[2] = {0, 0}; // the stored connections the list was read from
    QString listedSchema_[2];         // and the PostgreSQL schemas (as the boxes show them)
    DbTablesModel* model_ = nullptr;
    DbTablesFilter* filter_ = nullptr;
    QTimer* poll_ = nullptr;
    TfrmDbScriptDlg* scriptDlg_ = nullptr;
    bool ran_ = false; // a run has ended since the listing: the scripts may be asked for
};

} // namespace qv::app
