/*
 * Serves a MemTable to a QTableView cell by cell and keeps the view's row count and current row in
 * step with the table. Row changes go through resizeRows(), which recounts with countRows() and
 * announces the difference; a table reset also rebuilds the column data. While the marked-rows
 * filter is on, shown_ maps model rows to table positions, and tablePos() and viewRow() translate
 * through it in the two directions. Both directions of cursor following share syncing_, so a move
 * made by one side does not come back from the other.
 */
#include "ui/GridModel.h"

#include "db/ResultLayout.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

namespace qv::ui {

GridModel::GridModel(db::MemTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table)
{
    // Columns come first, because countRows() reads the markerCol_ set here.
    refreshColumns();
    rows_ = countRows();
    table_.addListener(this);
}

GridModel::~GridModel()
{
    // Pairs with addListener() in the constructor. table_ is a reference, so the table must
    // outlive the model.
    table_.removeListener(this);
}

void GridModel::refreshColumns()
{
    cols_ = table_.isActive() ? table_.columnCount() : 0;
    // The wrapper's columns are the last two; a query column of the same name is data.
    const db::ResultLayout layout = cols_ ? db::resultLayout(table_) : db::ResultLayout{};
    markerCol_ = layout.marker;
    rowMarkCol_ = layout.rowMark;
}

// Rebuilds shown_ and returns the number of rows to show. With markers at positions 1 and 4 of
// five rows, shown_ becomes {1, 4} and the result is 2. With the filter on and no marker column
// the result is 0, not the whole table.
int GridModel::countRows()
{
    shown_.clear();
    if (!markedOnly_ || markerCol_ < 0)
        return markedOnly_ ? 0 : table_.rowCount();
    // The marker column is a text column in every result: read it in place.
    const bool asBytes = db::storageOf(table_.column(markerCol_).type) == db::Storage::Bytes;
    const int n = table_.rowCount();
    // Ascending positions keep shown_ sorted, which the binary search in viewRow() depends on.
    for (int pos = 0; pos < n; ++pos) {
        const uint32_t phys = table_.physAt(pos);
        if (!table_.isNull(phys, markerCol_) &&
            (asBytes ? !table_.bytesAt(phys, markerCol_).empty() : !table_.textAt(phys, markerCol_).empty()))
            shown_.push_back(pos);
    }
    return static_cast<int>(shown_.size());
}

int GridModel::viewRow(int pos) const
{
    if (pos < 0 || pos >= table_.rowCount())
        return -1;
    if (!markedOnly_)
        return pos;
    // With shown_ = {1, 4}, position 4 gives row 1; position 3 stops at the entry 4, which
    // differs, and gives -1.
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), pos);
    return it != shown_.end() && *it == pos ? static_cast<int>(it - shown_.begin()) : -1;
}

void GridModel::setMarkedRowsOnly(bool on)
{
    if (on == markedOnly_)
        return;
    markedOnly_ = on;
    resizeRows();
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cols_;
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    // The row test must precede tablePos(), which indexes shown_ without a check of its own.
    if (!index.isValid() || index.row() >= rows_ || index.column() >= table_.columnCount())
        return {};
    const int pos = tablePos(index.row());
    if (pos >= table_.rowCount())
        return {};
    const uint32_t phys = table_.physAt(pos);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdString(table_.textAt(phys, index.column()));
    case IsNullRole:
        return table_.isNull(phys, index.column());
    case MarkerRole:
        if (markerCol_ < 0)
            return {};
        // The cell's own column plays no part here: each cell of a row answers with the same
        // marker.
        return QString::fromStdString(table_.textAt(phys, markerCol_));
    case Qt::ToolTipRole: {
        if (!toolTips_)
            return {};
        const QString tip = toolTips_(pos, index.column());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default:
        return {};
    }
}

// The vertical part compares table positions, so the section goes through tablePos() before it
// meets recNo().
QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= cols_)
            return {};
        return QString::fromStdString(table_.column(section).name);
    }
    // Row indicator: a mark on the current row only (no row numbers).
    return section >= 0 && section < rows_ && tablePos(section) == table_.recNo() ? QStringLiteral("▶")
                                                                                  : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable; // no editing in place
}

// The columns may differ after this, so the model is reset as a whole. A reset drops the view's
// current index, hence the sync at the end.
void GridModel::tableReset()
{
    beginResetModel();
    refreshColumns();
    rows_ = countRows();
    endResetModel();
    syncViewToCursor();
}

void GridModel::rowsChanged()
{
    resizeRows();
}

void GridModel::resizeRows()
{
    // Columns stay: tell the view about the new row count without a reset, so that the
    // grid's column arrangement (moved and hidden sections, widths) survives.
    const int now = countRows();
    // The difference is reported at the end, wherever the rows really changed: from 10 to 13 rows
    // announces 10 to 12 as inserted. The dataChanged below then makes the view reread the other
    // rows.
    if (now > rows_) {
        beginInsertRows({}, rows_, now - 1);
        rows_ = now;
        endInsertRows();
    } else if (now < rows_) {
        beginRemoveRows({}, now, rows_ - 1);
        rows_ = now;
        endRemoveRows();
    }
    if (rows_ > 0 && cols_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1));
    // qMax keeps the last section from becoming -1 when no row is left.
    emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
    syncViewToCursor();
}

void GridModel::cellChanged(int pos, int col)
{
    if (col < 0 || col >= cols_)
        return;
    if (markedOnly_ && col == markerCol_) { // the row may join or leave the shown rows
        resizeRows();
        return;
    }
    const int row = viewRow(pos);
    // A row hidden by the filter has nothing to repaint.
    if (row < 0 || row >= rows_)
        return;
    if (col == markerCol_) // the marker colours the whole row
        emit dataChanged(index(row, 0), index(row, cols_ - 1));
    else
        emit dataChanged(index(row, col), index(row, col));
}

void GridModel::cursorMoved(int pos)
{
    Q_UNUSED(pos);
    // The previous position is not passed in, so the whole vertical header is repainted to move
    // the mark.
    emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
    syncViewToCursor();
}

void GridModel::syncViewToCursor()
{
    if (!view_ || syncing_ || !view_->selectionModel())
        return;
    const int pos = viewRow(table_.recNo());
    const QModelIndex cur = view_->currentIndex();
    if (pos < 0 || pos >= rows_) {
        if (cur.isValid()) { // the cursor stands on a hidden row
            syncing_ = true;
            view_->selectionModel()->clear();
            syncing_ = false;
        }
        return;
    }
    // On the right row already: the user's column and selection stay as they are.
    if (cur.isValid() && cur.row() == pos)
        return;
    syncing_ = true;
    int col = cur.isValid() ? cur.column() : -1;
    if (col < 0 || view_->isColumnHidden(col))
        col = view_->horizontalHeader() ? view_->horizontalHeader()->logicalIndex(0) : 0;
    // A header without sections answers -1 for its first logical index.
    if (col < 0)
        col = 0;
    const QModelIndex target = index(pos, col);
    view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    view_->scrollTo(target);
    syncing_ = false;
}

// setModel() gives the view a new selection model, so the connection has to come after it.
void GridModel::bindView(QTableView* view)
{
    view_ = view;
    view->setModel(this);
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (syncing_ || !current.isValid() || current.row() >= rows_)
                    return;
                const int pos = tablePos(current.row());
                if (pos >= table_.rowCount() || table_.recNo() == pos)
                    return;
                // If setRecNo() calls back into cursorMoved(), the flag makes syncViewToCursor()
                // return at once.
                syncing_ = true;
                table_.setRecNo(pos);
                syncing_ = false;
                emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
            });
    syncViewToCursor();
}

} // namespace qv::ui
