#pragma once
// GridModel: a table model over one MemTable, for the result grids.
//
// The model never copies the table: every call reads the cell it is asked for. Columns
// are the table's columns in the table's own order (the view moves and hides sections).
// The current row of the view follows the table's cursor and the other way round
// (bindView). Changes reach the model through MemTableListener.
//
// Roles: Qt::DisplayRole and Qt::EditRole give the value's text form (NULL gives the
// empty text; long texts in full); IsNullRole tells a NULL cell; MarkerRole gives the
// row's marker, the text of its "cell_list" column (the last column, db/ResultLayout.h), or
// an invalid QVariant when the table has no such column. Readers of the markers use only MarkerRole.
//
// Thread rules: user-interface thread only.
#include "db/MemTable.h"

#include <QAbstractTableModel>

class QTableView;

namespace qv::ui {

class GridModel : public QAbstractTableModel, private db::MemTableListener {
public:
    enum Roles {
        MarkerRole = Qt::UserRole + 1, // QString: the row's "cell_list" text
        IsNullRole,                    // bool: the cell is NULL
    };
    static constexpr const char* kMarkerColumn = "cell_list";
    static constexpr const char* kRowMarkColumn = "*";

    explicit GridModel(db::MemTable& table, QObject* parent = nullptr);
    ~GridModel() override;

    db::MemTable& table() const { return table_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Column index of "cell_list" / "*" (the last two columns of a pane's result), or -1.
    int markerColumn() const { return markerCol_; }
    int rowMarkColumn() const { return rowMarkCol_; }

    // Makes the view's current row follow the table's cursor and moves the cursor when
    // the user selects another row.
    void bindView(QTableView* view);

private:
    void tableReset() override;
    void rowsChanged() override;
    void cellChanged(int pos, int col) override;
    void cursorMoved(int pos) override;
    void refreshColumns();
    void syncViewToCursor();

    db::MemTable& table_;
    QTableView* view_ = nullptr;
    int rows_ = 0;
    int cols_ = 0;
    int markerCol_ = -1;
    int rowMarkCol_ = -1;
    bool syncing_ = false;
};

} // namespace qv::ui
