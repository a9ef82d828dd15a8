// "Сравнение баз данных…": the dialog that compares two databases table by table, and a
// pair of its tables opened in the panes as the user would open it by hand: each pane's
// connection picked and connected, the pair's query run, and the comparison on the pair's
// key once both results have loaded.
#include "app/Main.h"

#include "app/DbCompareDlg.h"
#include "store/DataModule.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"
#include "ui/UiMessages.h"

#include <QAction>

namespace qv::app {

void TfrmMain::aDbCompareExecute()
{
    if (!dbCompareDlg_)
        dbCompareDlg_ = new TfrmDbCompareDlg(this);
    dbCompareDlg_->show();
    dbCompareDlg_->raise();
    dbCompareDlg_->activateWindow();
}

void TfrmMain::aDbCompareUpdate()
{
    aDbCompare->setEnabled(dataModule() != nullptr);
}

bool TfrmMain::openTablePair(const TablePairView& pair)
{
    if (anyPaneRunning()) {
        ui::showMessage(QStringLiteral("Панели заняты: дождитесь окончания запроса или остановите его"), this);
        return false;
    }
    pairCompare_.reset();
    for (int side : {1, 2}) {
        const Pane p = pane(side);
        const int64_t alias = pair.aliasId[side - 1];
        p.picker->setKeyValue(db::Value::fromInt(alias)); // a connection opened for another entry closes
        if (p.picker->keyValue().isNull()) {
            ui::showMessage(QStringLiteral("Соединения этой пары таблиц больше нет в списке соединений"), this);
            return false;
        }
        // A pane already connected to the pair's database keeps its connection.
        const db::Connection& connection = paneSession(side)->connection();
        if (!(paneAlias_[side - 1] == alias && connection.isOpen())) {
            connectPane(side);
            if (!paneSession(side)->connection().isOpen())
                return false; // stopped, or a kind without a connection
        }
        ui::setEditorText(p.query, pair.query[side - 1]);
    }
    UpdateActions();
    if (pair.stream) {
        // Past the memory limit: only the differing rows are loaded, as "Сравнить потоком".
        startStreamCompare(pair.keys);
        return true;
    }
    pairCompare_ = PairCompare{pair.keys};
    try {
        execPane(1);
        execPane(2);
    } catch (...) {
        pairCompare_.reset(); // a run already going ends without the comparison
        throw;
    }
    return true;
}

void TfrmMain::pairRunEnded(int side, bool ok)
{
    if (!pairCompare_)
        return;
    PairCompare& pending = *pairCompare_;
    pending.ended[side - 1] = true;
    pending.failed = pending.failed || !ok;
    if (!pending.ended[0] || !pending.ended[1])
        return;
    const PairCompare done = std::move(pending);
    pairCompare_.reset();
    // A pane run again meanwhile holds no result of the pair yet.
    if (done.failed || anyPaneRunning())
        return;
    compareOnKeys(done.keys);
    UpdateActions();
}

} // namespace qv::app
