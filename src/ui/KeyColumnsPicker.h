#pragma once
// The two-list key column picker shared by the comparison's key columns dialog and the
// script dialog: the available columns on the left (ListBox1), the chosen key columns on
// the right (ListBox2, in key order), the four move actions, the primary-key detection
// button and the OK check. Each dialog adds its own controls around it and decides which
// double clicks move items.
//
// Also home of the helpers behind the detection button: the grid's column names, and moving
// the detected key columns (found by store::primaryKeyColumns) between the lists.
//
// Thread rules: user-interface thread only.

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QListWidget;
class QPushButton;
class QTableView;
class QToolButton;
class QWidget;

namespace qv::db {
class MemTable;
} // namespace qv::db

namespace qv::ui {

// The names of the query columns a result grid shows, in display order: every shown
// column after the first (the row-mark column); hidden columns (the marker) are left out.
// The grid's model columns are the table's columns.
QStringList gridColumnNames(const QTableView* grid, const db::MemTable& table);

// Moves the detected column c from `from` to the end of `to` (spelled as `from` spells
// it; names compared without regard to letter case). A column in neither list is
// appended as detected; a column already in `to` is left alone.
void moveDetectedColumn(QListWidget* from, QListWidget* to, const QString& c);

// Moves each detected column, in the order given, with moveDetectedColumn.
void moveDetectedColumns(QListWidget* from, QListWidget* to, const std::vector<std::string>& columns);

class KeyColumnsPicker : public QDialog {
    Q_OBJECT

public:
    // What runs behind the detection button: (take from, fill, table name).
    using PkDetector = std::function<void(QListWidget*, QListWidget*, const QString&)>;

    struct Design {
        QString caption;
        QSize clientSize;
        QString detectCaption; // the detection button's letter
        QString okName;        // objectName of the OK button
        bool rightDoubleClickMovesBack = false;
    };

    KeyColumnsPicker(const Design& design, QWidget* parent);
    ~KeyColumnsPicker() override;

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton5 = nullptr;
    QPushButton* OkButton = nullptr; // "OK" / "Button2" by design
    QPushButton* Button1 = nullptr;

    QAction* aSelectOneCol = nullptr;
    QAction* aSelectAll = nullptr;
    QAction* aDeleteOneCol = nullptr;
    QAction* aDeleteAll = nullptr;

    void setPkDetector(PkDetector detector) { detector_ = std::move(detector); }

    // Fills the dialog for a showing: both lists emptied, the left one gets `columns`.
    void resetColumns(const QStringList& columns);
    // Items of the right list, in order.
    QStringList keyColumns() const;

    void aSelectOneColExecute();
    void aSelectOneColUpdate();
    void aSelectAllExecute();
    void aSelectAllUpdate();
    void aDeleteOneColExecute();
    void aDeleteOneColUpdate();
    void aDeleteAllExecute();
    void aDeleteAllUpdate();
    void SpeedButton5Click();
    void Button1Click();
    // Runs every update handler (also run whenever the event loop goes idle).
    void updateActions();

protected:
    // The table name the detection button hands to the detector.
    virtual QString detectionTableName() const = 0;
    // OK: accept only with at least one key column and when mayAccept() agrees.
    void confirm();
    // A subclass's own checks before OK closes the dialog (it shows its own message).
    virtual bool mayAccept() { return true; }
    // The bottom strip with OK and "Отмена", for the subclass's layout.
    QWidget* buttonPanel() const { return buttonPanel_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void moveItem(QListWidget* from, QListWidget* to);
    static void moveAll(QListWidget* from, QListWidget* to);

    Design design_;
    QWidget* buttonPanel_ = nullptr;
    PkDetector detector_;
};

} // namespace qv::ui
