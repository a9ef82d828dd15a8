// The comparison command and the key column helpers of the main window.
#include "app/Main.h"

#include "app/DiffModeDlg.h"
#include "app/engine/CompareEngine.h"
#include "script/TableName.h"
#include "store/DataModule.h"
#include "store/PrimaryKey.h"
#include "ui/KeyColumnsPicker.h"

#include <QAction>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTableView>

#include <Qsci/qsciscintilla.h>

namespace qv::app {

namespace {

// The dialog is created at start-up; a window built without it (a test, say) gets it here.
TfrmDiffModeDlg* diffModeDlg(TfrmMain* owner)
{
    if (!frmDiffModeDlg)
        frmDiffModeDlg = new TfrmDiffModeDlg(owner);
    return frmDiffModeDlg;
}

} // namespace

void TfrmMain::aDoCompareExecute()
{
    store::TDM& dm = boundDataModule();
    TfrmDiffModeDlg* dlg = diffModeDlg(this);
    dlg->setPkDetector(
        [this](QListWidget* from, QListWidget* to, const QString& table) { GetPkColums(from, to, table); });

    dlg->resetColumns(ui::gridColumnNames(DBGrid1, dm.FDMemTable1));
    dlg->lTableName = ExtractTableName(SynEdit3->text());
    if (bCommonSettingAutoGetPKColumns)
        GetPkColums(dlg->ListBox1, dlg->ListBox2, dlg->lTableName);
    if (dlg->exec() != QDialog::Accepted)
        return;

    const QStringList keys = dlg->keyColumns();
    tsPKFields.clear();
    for (const QString& k : keys)
        tsPKFields.push_back(k.toStdString());
    sIDList = keys.join(QLatin1Char(';')).toStdString();
    VarArray.assign(tsPKFields.size(), db::Value::null());

    // A failure leaves both tables as they were and bCompareDone false, so the comparison
    // can be started again once the cause is fixed.
    QElapsedTimer clock;
    clock.start();
    const engine::CompareResult found = engine::compareTables(dm.FDMemTable1, dm.FDMemTable2, tsPKFields);
    bCompareDone = true;
    showDiffSummary(found.changed, found.only1, found.only2, clock.nsecsElapsed() / 1e9, found.columnsOnlyFirst,
                    found.columnsOnlySecond);
}

void TfrmMain::aDoCompareUpdate()
{
    const store::TDM* dm = dataModule();
    aDoCompare->setEnabled(dm && dm->FDMemTable1.rowCount() > 0 && dm->FDMemTable2.rowCount() > 0 &&
                           !bCompareDone && !anyPaneRunning());
}

void TfrmMain::GetPkColums(QListWidget* from, QListWidget* to, const QString& tableName)
{
    // Always the first pane's kind and connection, whichever pane asks.
    store::TDM& dm = boundDataModule();
    const int64_t kind = dm.mtConnectionList1.fieldInt("dbms_type_id");
    ui::moveDetectedColumns(
        from, to, store::primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns, kind, tableName.toStdString()));
}

QString TfrmMain::ExtractTableName(const QString& queryText)
{
    return QString::fromStdString(script::extractTableName(queryText.toStdString()));
}

} // namespace qv::app
