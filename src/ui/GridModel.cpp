#include "ui/GridModel.h"

#include "db/ResultLayout.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace qv::ui {

GridModel::GridModel(db::MemTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table)
{
    refreshColumns();
    rows_ = table_.rowCount();
    table_.addListener(this);
}

GridModel::~GridModel()
{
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
    if (!index.isValid() || index.row() >= table_.rowCount() || index.column() >= table_.columnCount())
        return {};
    const uint32_t phys = table_.physAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdString(table_.textAt(phys, index.column()));
    case IsNullRole:
        return table_.isNull(phys, index.column());
    case MarkerRole:
        if (markerCol_ < 0)
            return {};
        return QString::fromStdString(table_.textAt(phys, markerCol_));
    default:
        return {};
    }
}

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
    return section == table_.recNo() ? QStringLiteral("▶") : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable; // no editing in place
}

void GridModel::tableReset()
{
    beginResetModel();
    refreshColumns();
    rows_ = table_.rowCount();
    endResetModel();
    syncViewToCursor();
}

void GridModel::rowsChanged()
{
    // Columns stay: tell the view about the new row count without a reset, so that the
    // grid's column arrangement (moved and hidden sections, widths) survives.
    const int now = table_.rowCount();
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
    emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
    syncViewToCursor();
}

void GridModel::cellChanged(int pos, int col)
{
    if (pos < 0 || pos >= rows_ || col < 0 || col >= cols_)
        return;
    if (col == markerCol_) // the marker colours the whole row
        emit dataChanged(index(pos, 0), index(pos, cols_ - 1));
    else
        emit dataChanged(index(pos, col), index(pos, col));
}

void GridModel::cursorMoved(int pos)
{
    Q_UNUSED(pos);
    emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
    syncViewToCursor();
}

void GridModel::syncViewToCursor()
{
    if (!view_ || syncing_ || !view_->selectionModel())
        return;
    const int pos = table_.recNo();
    if (pos < 0 || pos >= rows_)
        return;
    const QModelIndex cur = view_->currentIndex();
    if (cur.isValid() && cur.row() == pos)
        return;
    syncing_ = true;
    int col = cur.isValid() ? cur.column() : -1;
    if (col < 0 || view_->isColumnHidden(col))
        col = view_->horizontalHeader() ? view_->horizontalHeader()->logicalIndex(0) : 0;
    if (col < 0)
        col = 0;
    const QModelIndex target = index(pos, col);
    view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    view_->scrollTo(target);
    syncing_ = false;
}

void GridModel::bindView(QTableView* view)
{
    view_ = view;
    view->setModel(this);
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (syncing_ || !current.isValid() || current.row() >= table_.rowCount())
                    return;
                if (table_.recNo() == current.row())
                    return;
                syncing_ = true;
                table_.setRecNo(current.row());
                syncing_ = false;
                emit headerDataChanged(Qt::Vertical, 0, qMax(0, rows_ - 1));
            });
    syncViewToCursor();
}

} // namespace qv::ui
