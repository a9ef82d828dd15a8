// Painting the markers of a comparison in both grids, and stepping between differences.
#include "app/Main.h"

#include "app/engine/CompareEngine.h"
#include "db/ResultLayout.h"
#include "store/DataModule.h"
#include "ui/GridDelegate.h"
#include "ui/GridModel.h"

#include <QTableView>

namespace qv::app {

void TfrmMain::setUpGridPainting()
{
    // One delegate paints both grids; the colour of rows missing on the other side is a
    // field of this window, read once per paint.
    delegate_ = new ui::GridDelegate(this);
    delegate_->setColorsProvider([this] {
        ui::MarkerColors colors;
        if (clDeletedRows.isValid())
            colors.deletedRows = clDeletedRows;
        return colors;
    });
    delegate_->attach(DBGrid1);
    delegate_->attach(DBGrid2);
}

void TfrmMain::GoToDifference(const QString& direction)
{
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    db::MemTable& t1 = dm->FDMemTable1;
    db::MemTable& t2 = dm->FDMemTable2;
    const int markerCol = db::resultLayout(t1).marker;
    if (markerCol < 0 || t1.isEmpty())
        return;
    const bool forward = direction == QLatin1String("Forward");
    const int step = forward ? 1 : -1;
    // The marker column is a text column in every result; read it in place while scanning.
    const bool asBytes = db::storageOf(t1.column(markerCol).type) == db::Storage::Bytes;
    int found = -1;
    for (int pos = t1.recNo() + step; pos >= 0 && pos < t1.rowCount(); pos += step) {
        const uint32_t phys = t1.physAt(pos);
        if (!t1.isNull(phys, markerCol) &&
            (asBytes ? !t1.bytesAt(phys, markerCol).empty() : !t1.textAt(phys, markerCol).empty())) {
            found = pos;
            break;
        }
    }
    if (found < 0)
        return;
    t1.setRecNo(found);
    const db::ResultLayout layout1 = db::resultLayout(t1);
    VarArray.assign(tsPKFields.size(), db::Value());
    for (size_t i = 0; i < tsPKFields.size(); ++i)
        VarArray[i] = t1.value(db::queryFieldByName(t1, layout1, tsPKFields[i]));
    // The counterpart is found as the comparison matched it, whatever the key types.
    const int counterpart = engine::findCounterpart(t1, found, t2, tsPKFields);
    if (counterpart >= 0)
        t2.setRecNo(counterpart);
}

void TfrmMain::aGoNextExecute()
{
    GoToDifference(QStringLiteral("Forward"));
}

void TfrmMain::aGoPriorExecute()
{
    GoToDifference(QStringLiteral("Backward"));
}

} // namespace qv::app
