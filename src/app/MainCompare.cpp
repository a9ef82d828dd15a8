// The comparison command and the key column helpers of the main window.
#include "app/Main.h"

#include "app/CompareOptionsDlg.h"
#include "app/DiffModeDlg.h"
#include "engine/CompareEngine.h"
#include "script/TableName.h"
#include "store/DataModule.h"
#include "store/PrimaryKey.h"
#include "ui/KeyColumnsPicker.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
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
    const std::optional<std::vector<std::string>> keys =
        askCompareKeys(ui::gridColumnNames(DBGrid1, dm.FDMemTable1), [&dm] { return dm.FDMemTable1.isActive(); });
    if (!keys)
        return;
    compareOnKeys(*keys);
}

void TfrmMain::compareOnKeys(const std::vector<std::string>& keys)
{
    useCompareKeys(keys);
    // A failure leaves both tables as they were and bCompareDone false, so the comparison
    // can be started again once the cause is fixed.
    QElapsedTimer clock;
    clock.start();
    const engine::CompareResult found = compareResults();
    showDiffSummary(found.changed, found.only1, found.only2, clock.nsecsElapsed() / 1e9, found.columnsOnlyFirst,
                    found.columnsOnlySecond);
    showRowCounts();
    showComparedGrids();
}

std::optional<std::vector<std::string>> TfrmMain::askCompareKeys(const QStringList& columns,
                                                                 const std::function<bool()>& stillWanted)
{
    TfrmDiffModeDlg* dlg = diffModeDlg(this);
    dlg->setPkDetector(
        [this](QListWidget* from, QListWidget* to, const QString& table) { GetPkColums(from, to, table); });
    dlg->onOptions = [this] { EditCompareOptions(); };

    dlg->resetColumns(columns);
    dlg->lTableName = ExtractTableName(SynEdit3->text());
    if (bCommonSettingAutoGetPKColumns) {
        std::optional<QString> failure;
        try {
            GetPkColums(dlg->ListBox1, dlg->ListBox2, dlg->lTableName);
        } catch (const db::DbError& e) {
            failure = QString::fromStdString(e.what());
        }
        if (closing_ || !stillWanted())
            return std::nullopt; // the window closed, or the panes were reset, while the key was looked up
        // Detection only offers a key: when it failed (a server that did not answer in
        // time, a refused login) the user is told why and chooses the key in the dialog.
        if (failure)
            ui::showError(*failure, this);
    }
    if (dlg->exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::string> keys;
    for (const QString& k : dlg->keyColumns())
        keys.push_back(k.toStdString());
    return keys;
}

void TfrmMain::useCompareKeys(const std::vector<std::string>& keys)
{
    tsPKFields = keys;
    sIDList.clear();
    for (const std::string& k : keys)
        sIDList += (sIDList.empty() ? "" : ";") + k;
    VarArray.assign(tsPKFields.size(), db::Value::null());
}

engine::CompareResult TfrmMain::compareResults()
{
    store::TDM& dm = boundDataModule();
    // A comparison starts from the queries' own rows: a pane not run again since the last
    // comparison still holds that comparison's placeholder rows and markers, which would
    // otherwise pass for rows of its query.
    engine::clearComparison(dm.FDMemTable1);
    engine::clearComparison(dm.FDMemTable2);
    engine::CompareResult found = engine::compareTables(dm.FDMemTable1, dm.FDMemTable2, tsPKFields, compareOptions);
    bCompareDone = true;
    comparedWith_ = compareOptions;
    columnsOnly1_ = found.columnsOnlyFirst;
    columnsOnly2_ = found.columnsOnlySecond;
    return found;
}

void TfrmMain::showComparedGrids()
{
    // The two grids now line up row for row: they scroll together until the user says not.
    aSyncScroll->setChecked(true);
    aSyncScrollExecute();
    refreshSummaryDialog();
}

void TfrmMain::EditCompareOptions()
{
    store::TDM& dm = boundDataModule();
    auto* dlg = findChild<TfrmCompareOptionsDlg*>(QStringLiteral("frmCompareOptionsDlg"));
    if (!dlg)
        dlg = new TfrmCompareOptionsDlg(this);
    if (dlg->edit(compareOptions))
        saveCompareOptions(dm, compareOptions);
}

void TfrmMain::aDoCompareUpdate()
{
    const store::TDM* dm = dataModule();
    aDoCompare->setEnabled(dm && dm->FDMemTable1.rowCount() > 0 && dm->FDMemTable2.rowCount() > 0 &&
                           !bCompareDone && !anyPaneRunning());
}

void TfrmMain::GetPkColums(QListWidget* from, QListWidget* to, const QString& tableName)
{
    // Always the first pane's kind and connection, whichever pane asks. Opening the
    // connection and every statement on it happen off this thread, bounded by the connect
    // timeout, the first pane's stop command ending the wait; a stopped detection moves
    // nothing.
    store::TDM& dm = boundDataModule();
    if (paneRunning(1))
        return; // the first pane's connection is busy
    if (const db::Connection& first = *paneConnection(1); !first.isOpen() && first.params().empty())
        return; // never connected: nothing to ask
    const int64_t kind = dm.mtConnectionList1.fieldInt("dbms_type_id");
    const std::string stored = store::storedPrimaryKeyStatement(dm.qGetKeyValue, kind);
    // The work owns what it uses: work left behind may end long after this handler.
    auto columns = std::make_shared<std::vector<std::string>>();
    const QString notFound = QStringLiteral("Первичный ключ таблицы %1 не определён.").arg(tableName);
    CallEnd end = CallEnd::Done;
    try {
        end = callOnPane(
            1, QStringLiteral("Определение ключа…"),
            [stored, columns, kind, name = tableName.toStdString()](db::Connection& c) {
                db::Query q(&c);
                if (!store::preparePrimaryKeyQuery(stored, q, kind, name))
                    return;
                q.open();
                *columns = store::primaryKeyColumnNames(q.rows());
            },
            dm.ConnectTimeoutSeconds());
    } catch (const db::DbError& e) {
        // The connect or the statement failed: what the detection could not do is said too.
        throw db::DbError((QString::fromStdString(e.what()) + QLatin1Char('\n') + notFound).toStdString());
    }
    if (end == CallEnd::NoAnswer)
        throw db::DbError(
            (ui::noAnswerText(dm.ConnectTimeoutSeconds()) + QLatin1Char(' ') + notFound).toStdString());
    if (end == CallEnd::Done)
        ui::moveDetectedColumns(from, to, *columns);
}

QString TfrmMain::ExtractTableName(const QString& queryText)
{
    return QString::fromStdString(script::extractTableName(queryText.toStdString()));
}

} // namespace qv::app
