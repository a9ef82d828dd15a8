#pragma once
// TfrmConnectionList: the list of stored connections ("Список соединений") in their
// display order, with the flows that create, edit, copy, delete and reorder them and the
// export and import of the connection file. Every writing flow runs in one store
// transaction, commits, and reopens the list, which also rebuilds both panes' pickers and
// resets both panes.
//
// Thread rules: user-interface thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>

class QAction;
class QFileDialog;
class QPushButton;
class QTableView;
class QToolBar;

namespace qv::store {
class TDM;
}
namespace qv::ui {
class GridModel;
}

namespace qv::connections {

class TfrmEditConnection;

class TfrmConnectionList : public QDialog {
    Q_OBJECT

public:
    // `editor` is the connection editor the new and edit flows show (frmEditConnection
    // when null).
    explicit TfrmConnectionList(QWidget* parent = nullptr, TfrmEditConnection* editor = nullptr);
    ~TfrmConnectionList() override;

    // Binds the grid to the data module's list qAliases; called once the data module exists
    // (safe to call again or without one).
    void bindDataModule();

    // ---- handlers ----------------------------------------------------------------------
    void aNewConnectionExecute();
    void aEditConnectionExecute(); // also the grid's double click
    void aCopyConnectionExecute();
    void aDeleteConnectionExecute();
    void aMoveUpExecute();
    void aMoveDownExecute();
    void aMoveUpUpdate() {}
    void aMoveDownUpdate() {}
    void aExportExecute();
    void aImportExecute();
    void Button1Click();

    // ---- components --------------------------------------------------------------------
    QToolBar* ToolBar1 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* Button1 = nullptr; // "Закрыть"
    QAction* aNewConnection = nullptr;
    QAction* aEditConnection = nullptr;
    QAction* aDeleteConnection = nullptr;
    QAction* aMoveUp = nullptr;
    QAction* aMoveDown = nullptr;
    QAction* aExport = nullptr;
    QAction* aImport = nullptr;
    QAction* aCopyConnection = nullptr;
    QFileDialog* SaveTextFileDialog1 = nullptr;
    QFileDialog* OpenTextFileDialog1 = nullptr;

private:
    void SetSortOrder(int64_t alias_id, int64_t sort_order);

    store::TDM& dm() const;
    TfrmEditConnection& editor() const;
    // The list has a current connection (edit, copy and delete do nothing without one).
    bool hasCurrent() const;
    // Reopens the list and makes the connection with this id current (0: the first row).
    void reopenAt(int64_t aliasId);
    void moveBy(int step);
    // Shows a file dialog on the current directory with the last chosen name; "" when cancelled.
    static QString chooseFile(QFileDialog* dialog, QString& lastName);
    void arrangeGrid();

    TfrmEditConnection* editor_ = nullptr;
    ui::GridModel* model_ = nullptr;
    QString exportName_;
    QString importName_;
};

// The one instance, created at start-up after the data module and the editor.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmConnectionList> frmConnectionList;

} // namespace qv::connections
