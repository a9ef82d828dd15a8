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
// Qt::ToolTipRole asks the tooltip provider, when one is set, with the cell's table position
// and column; an empty text means no tooltip.
//
// Rows filter: with setMarkedRowsOnly(true) the model shows only the rows that carry a
// marker (the differences of a comparison), in table order; model rows then map to table
// positions through tablePos()/viewRow(). The table itself, its order and its cursor are
// untouched; a cursor on a hidden row leaves the view without a current row.
//
// Thread rules: user-interface thread only.
#include "db/MemTable.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

class QTableView;

namespace qv::ui {

class GridModel : public QAbstractTableModel, private db::MemTableListener {
public:
    enum Roles {
        MarkerRole = Qt::UserRole + 1, // QString: the row's "cell_list" text
        IsNullRole,                    // bool: the cell is NULL
    };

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

    using ToolTipProvider = std::function<QString(int pos, int col)>;
    void setToolTipProvider(ToolTipProvider provider) { toolTips_ = std::move(provider); }

    // Shows only the rows whose marker is not empty, or every row again. Columns, their
    // arrangement in the view and the table's cursor stay.
    void setMarkedRowsOnly(bool on);
    bool markedRowsOnly() const { return markedOnly_; }
    // Table position of a model row, and the model row of a table position (-1: hidden).
    int tablePos(int row) const { return markedOnly_ ? shown_[static_cast<size_t>(row)] : row; }
    int viewRow(int pos) const;

private:
    void tableReset() override;
    void rowsChanged() override;
    void cellChanged(int pos, int col) override;
    void cursorMoved(int pos) override;
    void refreshColumns();
    void syncViewToCursor();
    // Recounts the shown rows (after any change of rows or markers) and tells the view.
    void resizeRows();
    int countRows();

    db::MemTable& table_;
    QTableView* view_ = nullptr;
    int rows_ = 0;
    int cols_ = 0;
    int markerCol_ = -1;
    int rowMarkCol_ = -1;
    bool syncing_ = false;
    bool markedOnly_ = false;
    std::vector<int> shown_; // table positions of the shown rows while markedOnly_
    ToolTipProvider toolTips_;
};

} // namespace qv::ui
