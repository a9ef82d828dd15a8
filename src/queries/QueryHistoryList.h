#pragma once
// TfrmQueryHistoryList: the list of saved query texts ("Сохраненные запросы"). One grid
// over the data module's qGetQueryHistory (the grid's current row is the query's current
// row), tool buttons to add, edit and delete a text through frmEditQueryHistory, "Выбрать"
// (closes with OK: the current row is the choice) and "Закрыть" (also Escape). After every
// change the list is read again and its first row is current.
//
// Store errors escape the handlers to the application's error box; the dialog stays open
// and the list keeps what it showed.
//
// Thread rules: user-interface thread only.

#include <QDialog>
#include <QPointer>

class QAction;
class QPushButton;
class QTableView;
class QToolBar;
class QToolButton;

namespace qv::store {
class TDM;
}

namespace qv::ui {
class GridModel;
}

namespace qv::queries {

class TfrmQueryHistoryList : public QDialog {
    Q_OBJECT

public:
    explicit TfrmQueryHistoryList(QWidget* parent = nullptr);

    // Binds the grid to the data module's qGetQueryHistory (done at the first showing when
    // the data module did not exist yet).
    void bindDataModule();
    // Runs the update handlers (the idle hook runs the same routine).
    void UpdateActions();

    QAction* aInsQuery = nullptr;
    QAction* aUpdQuery = nullptr;
    QAction* aDelQuery = nullptr;
    QAction* aSelectButton = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* Button2 = nullptr; // "Выбрать"
    QPushButton* Button1 = nullptr; // "Закрыть"

    void aInsQueryExecute();
    void aUpdQueryExecute();
    void aDelQueryExecute();
    void aSelectButtonExecute();
    void aDelQueryUpdate();
    void aSelectButtonUpdate();
    void Button1Click() { reject(); }

protected:
    void showEvent(QShowEvent* event) override;
    // A double-click anywhere in the grid picks the current row, even in an empty list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrangeGrid();
    bool hasRows() const;
    // After a change: the list read anew (its first row current) and the actions updated.
    void reread(store::TDM& dm);

    ui::GridModel* model_ = nullptr;
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmQueryHistoryList> frmQueryHistoryList;

} // namespace qv::queries
