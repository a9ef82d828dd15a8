// Painting the markers of a comparison in both grids, stepping between differences (the
// grids scrolled to the difference's cells and those cells selected), the tooltips of
// coloured cells, and the two grids scrolling together.
#include "app/Main.h"

#include "engine/CompareEngine.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "report/DiffCounts.h"
#include "store/DataModule.h"
#include "ui/GridDelegate.h"
#include "ui/GridModel.h"

#include <QAction>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>

namespace qv::app {

namespace {

// How long the status bar keeps the note that no difference lies further on.
constexpr int kNoteMs = 5000;

// The marker of the row at table position pos ("" without a marker column).
std::string markerAt(const db::MemTable& t, int pos)
{
    const int markerCol = db::resultLayout(t).marker;
    // An out-of-range position also gives "", so callers can pass any position and treat the row
    // as unmarked.
    if (markerCol < 0 || pos < 0 || pos >= t.rowCount())
        return {};
    // Positions follow the table's current order, while isNull and textAt take physical row
    // numbers, so pos has to be translated first.
    const uint32_t phys = t.physAt(pos);
    return t.isNull(phys, markerCol) ? std::string() : t.textAt(phys, markerCol);
}

// The query columns a row's marker colours.
std::vector<int> markedColumns(const db::MemTable& t, const std::string& marker)
{
    return report::markedColumns(marker, db::resultLayout(t).queryColumns);
}

} // namespace

// Both grids and both models must exist before this runs. Each tooltip callback carries its pane
// number, which tells differenceToolTip whose result is its own.
void TfrmMain::setUpGridPainting()
{
    // One delegate paints both grids; the colour of rows missing on the other side is a
    // field of this window, read once per paint.
    delegate_ = new ui::GridDelegate(this);
    delegate_->setColorsProvider([this] {
        ui::MarkerColors colors;
        // Without a valid colour, the default that MarkerColors starts with stays in force.
        if (clDeletedRows.isValid())
            colors.deletedRows = clDeletedRows;
        return colors;
    });
    delegate_->attach(DBGrid1);
    delegate_->attach(DBGrid2);
    model1_->setToolTipProvider([this](int pos, int col) { return differenceToolTip(1, pos, col); });
    model2_->setToolTipProvider([this](int pos, int col) { return differenceToolTip(2, pos, col); });
}

// The connections are made once for both axes and both directions, and the action's state is
// tested at each move. Calling this twice would connect every bar twice.
void TfrmMain::setUpScrollSync()
{
    const auto follow = [this](QScrollBar* from, QScrollBar* to) {
        QObject::connect(from, &QScrollBar::valueChanged, this, [this, to](int value) {
            if (!aSyncScroll->isChecked() || scrollSyncing_)
                return;
            // setValue makes the other bar emit valueChanged in turn. With ranges of 100 and 80
            // rows, moving the first bar to 95 puts the second at 80; without the flag, that 80
            // would come back and pull the first bar up from 95.
            scrollSyncing_ = true;
            to->setValue(value);
            scrollSyncing_ = false;
        });
    };
    follow(DBGrid1->verticalScrollBar(), DBGrid2->verticalScrollBar());
    follow(DBGrid2->verticalScrollBar(), DBGrid1->verticalScrollBar());
    follow(DBGrid1->horizontalScrollBar(), DBGrid2->horizontalScrollBar());
    follow(DBGrid2->horizontalScrollBar(), DBGrid1->horizontalScrollBar());
}

void TfrmMain::aSyncScrollExecute()
{
    if (!aSyncScroll->isChecked())
        return;
    // Switched on: the second grid takes the first one's place at once.
    scrollSyncing_ = true;
    DBGrid2->verticalScrollBar()->setValue(DBGrid1->verticalScrollBar()->value());
    DBGrid2->horizontalScrollBar()->setValue(DBGrid1->horizontalScrollBar()->value());
    scrollSyncing_ = false;
}

// Gives the value the other pane holds for a coloured cell, or an empty text when there is nothing
// to tell. The other row is found by the key fields and the other column by name, since neither
// need sit at the same place in both results.
QString TfrmMain::differenceToolTip(int pane, int pos, int col) const
{
    const store::TDM* dm = dataModule();
    if (!dm || !bCompareDone)
        return {};
    const db::MemTable& own = paneResult(*dm, pane);
    // Panes are numbered 1 and 2, so 3 - pane is the opposite one: 3 - 1 = 2, 3 - 2 = 1.
    const db::MemTable& other = paneResult(*dm, 3 - pane);
    const db::ResultLayout layout = db::resultLayout(own);
    if (col < 0 || col >= layout.queryColumns)
        return {};
    const std::string marker = markerAt(own, pos);
    const std::vector<int> coloured = markedColumns(own, marker);
    if (std::find(coloured.begin(), coloured.end(), col) == coloured.end())
        return {};
    const QString side = pane == 1 ? QStringLiteral("Второй запрос: ") : QStringLiteral("Первый запрос: ");
    // The marker alone settles this case, so no counterpart is looked up.
    if (db::markerKind(marker) == db::MarkerKind::Missing)
        return side + QStringLiteral("нет строки");
    const db::ResultLayout otherLayout = db::resultLayout(other);
    const int otherCol = db::findQueryField(other, otherLayout, own.column(col).name);
    if (otherCol < 0)
        return {};
    int counterpart = -1;
    try {
        counterpart = engine::findCounterpart(own, pos, other, tsPKFields);
    } catch (const db::DbError&) {
        return {}; // the key columns are gone (another result was loaded)
    }
    if (counterpart < 0)
        return side + QStringLiteral("нет строки");
    const uint32_t phys = other.physAt(counterpart);
    // NULL is tested before the text is read, so that it is told apart from an empty string.
    if (other.isNull(phys, otherCol))
        return side + QStringLiteral("NULL");
    QString text = QString::fromStdString(other.textAt(phys, otherCol));
    // The ellipsis comes on top of the limit: a cut text is kMaxDrawnChars + 1 characters long.
    if (text.size() > ui::GridDelegate::kMaxDrawnChars)
        text = text.left(ui::GridDelegate::kMaxDrawnChars) + QStringLiteral("…");
    return side + ui::visibleTrailingBlanks(text);
}

void TfrmMain::showDifferenceCells(QTableView* grid, int pos, const std::string& firstColumnName)
{
    // The cast is unchecked, so a grid passed here must carry a GridModel or no model at all.
    auto* model = static_cast<ui::GridModel*>(grid->model());
    if (!model)
        return;
    const db::MemTable& t = model->table();
    const int row = model->viewRow(pos);
    // A row the view does not show leaves the grid's selection and scroll position as they were.
    if (row < 0)
        return;
    const std::vector<int> cols = markedColumns(t, markerAt(t, pos));
    int first = cols.empty() ? -1 : cols.front();
    if (!firstColumnName.empty()) {
        const int named = db::findQueryField(t, db::resultLayout(t), firstColumnName);
        // The named column is taken only if this row marks it. With columns 2 and 5 marked, a name
        // found at 5 makes 5 the target, while one found at 3 leaves it at 2.
        if (named >= 0 && std::find(cols.begin(), cols.end(), named) != cols.end())
            first = named;
    }
    if (first < 0)
        return;
    QItemSelection cells;
    // Cells are added one at a time because the marked columns need not be adjacent.
    for (int c : cols)
        cells.select(model->index(row, c), model->index(row, c));
    const QModelIndex target = model->index(row, first);
    QItemSelectionModel* selection = grid->selectionModel();
    // NoUpdate moves the current cell without touching the selection, which the next call then
    // replaces as a whole.
    selection->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    selection->select(cells, QItemSelectionModel::ClearAndSelect);
    grid->scrollTo(target);
}

void TfrmMain::GoToDifference(const QString& direction)
{
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    db::MemTable& t1 = dm->FDMemTable1;
    const int markerCol = db::resultLayout(t1).marker;
    if (markerCol < 0 || t1.isEmpty())
        return;
    const bool forward = direction == QLatin1String("Forward");
    const int step = forward ? 1 : -1;
    // The marker column is a text column in every result; read it in place while scanning.
    const bool asBytes = db::storageOf(t1.column(markerCol).type) == db::Storage::Bytes;
    int found = -1;
    // The scan starts beside the current row, so the difference already shown is not found again,
    // and it does not wrap. Going back from row 4, it tries 3, 2, 1, 0 and stops at -1.
    for (int pos = t1.recNo() + step; pos >= 0 && pos < t1.rowCount(); pos += step) {
        const uint32_t phys = t1.physAt(pos);
        if (!t1.isNull(phys, markerCol) &&
            (asBytes ? !t1.bytesAt(phys, markerCol).empty() : !t1.textAt(phys, markerCol).empty())) {
            found = pos;
            break;
        }
    }
    if (found < 0) {
        StatusBar1->showMessage(
            forward ? QStringLiteral("Дальше отличий нет") : QStringLiteral("Выше отличий нет"), kNoteMs);
        return;
    }
    showDifferenceAt(found, -1);
}

// Makes pos1 the current record of the first table, copies its key values to VarArray, then shows
// the row and its counterpart. A firstColumn that is -1 or not marked in this row gives way to the
// row's first marked column.
void TfrmMain::showDifferenceAt(int pos1, int firstColumn)
{
    store::TDM& dm = boundDataModule();
    db::MemTable& t1 = dm.FDMemTable1;
    db::MemTable& t2 = dm.FDMemTable2;
    StatusBar1->clearMessage();
    // The grids are placed one by one below; neither drags the other meanwhile.
    const QScopedValueRollback<bool> placing(scrollSyncing_, true);
    // GoToDifference starts from this record number, so the next step continues from the row shown
    // here.
    t1.setRecNo(pos1);
    const db::ResultLayout layout1 = db::resultLayout(t1);
    VarArray.assign(tsPKFields.size(), db::Value());
    // VarArray runs parallel to tsPKFields: element i is the value of key field i.
    for (size_t i = 0; i < tsPKFields.size(); ++i)
        VarArray[i] = t1.value(db::queryFieldByName(t1, layout1, tsPKFields[i]));
    const std::vector<int> cols1 = markedColumns(t1, markerAt(t1, pos1));
    if (firstColumn < 0 || std::find(cols1.begin(), cols1.end(), firstColumn) == cols1.end())
        firstColumn = cols1.empty() ? -1 : cols1.front();
    // The column travels by name because its index in the second result may differ.
    const std::string firstName = firstColumn < 0 ? std::string() : t1.column(firstColumn).name;
    showDifferenceCells(DBGrid1, pos1, firstName);
    // The counterpart is found as the comparison matched it, whatever the key types.
    const int counterpart = engine::findCounterpart(t1, pos1, t2, tsPKFields);
    // With no counterpart, the second grid and its current record stay where they were.
    if (counterpart >= 0) {
        t2.setRecNo(counterpart);
        showDifferenceCells(DBGrid2, counterpart, firstName);
    }
}

// The search runs from the top whatever the current row is, so repeated calls land on the same
// first row. The column is an index in the first result.
void TfrmMain::GoToColumnDifference(int column)
{
    store::TDM* dm = dataModule();
    if (!dm || !bCompareDone)
        return;
    const db::MemTable& t1 = dm->FDMemTable1;
    for (int pos = 0; pos < t1.rowCount(); ++pos) {
        const std::string marker = markerAt(t1, pos);
        // Only changed rows count: a row missing on the other side says nothing about this
        // particular column.
        if (db::markerKind(marker) != db::MarkerKind::Changed)
            continue;
        const std::vector<int> cols = markedColumns(t1, marker);
        if (std::find(cols.begin(), cols.end(), column) != cols.end()) {
            showDifferenceAt(pos, column);
            return;
        }
    }
}

void TfrmMain::aGoNextExecute()
{
    GoToDifference(QStringLiteral("Forward"));
}

void TfrmMain::aGoPriorExecute()
{
    // GoToDifference tests only for "Forward"; any other word, this one included, steps by -1.
    GoToDifference(QStringLiteral("Backward"));
}

} // namespace qv::app
