// The streamed comparison of the main window: the key is asked as for a comparison, then
// both panes' queries are read as streams on a worker and only the rows that differ are
// kept. MainRuns.cpp holds its window half (progress, stop, the swap and the comparison
// of the narrowed tables).
#include "app/Main.h"

#include "db/ResultLayout.h"
#include "store/DataModule.h"

#include <QAction>
#include <QMetaObject>

#include <Qsci/qsciscintilla.h>

namespace qv::app {

std::optional<QStringList> TfrmMain::firstPaneColumns()
{
    store::TDM& dm = boundDataModule();
    PaneData p = paneData(dm, 1);
    const std::optional<db::DbKind> kind = db::dbKindFromId(p.list.fieldInt("dbms_type_id"));
    if (!kind)
        throw db::DbError("The first pane's connection names no known database kind");
    // The pane's own statement limited to no rows: the server reports the columns without
    // reading the table.
    p.query.close();
    p.query.setSql({});
    p.query.setSql(load::wrapPaneQuery(SynEdit3->text().toStdString(), kind) + "\nlimit 0");
    if (!runOnFirstPane(p.query, QStringLiteral("Чтение колонок запроса…")))
        return std::nullopt;
    const db::MemTable& result = detect_.result();
    QStringList names;
    const int queryColumns = db::resultLayout(result).queryColumns;
    for (int c = 0; c < queryColumns; ++c)
        names.append(QString::fromStdString(result.column(c).name));
    detect_.result().close();
    return names;
}

void TfrmMain::aStreamCompareExecute()
{
    store::TDM& dm = boundDataModule();
    if (anyPaneRunning())
        return;
    const std::optional<QStringList> columns = firstPaneColumns();
    if (!columns)
        return;
    const std::optional<std::vector<std::string>> keys = askCompareKeys(
        *columns, [&dm] { return dm.FDConnection1.isOpen() && dm.FDConnection2.isOpen(); });
    if (!keys)
        return;
    // The key becomes the comparison's only when the run has succeeded: until then the
    // panes, their markers and their key stay as they were.
    stream_.keys = *keys;
    for (int side : {1, 2}) {
        PaneData p = paneData(dm, side);
        stream_.kinds[side - 1] = db::dbKindFromId(p.list.fieldInt("dbms_type_id"));
        if (!p.connection.isOpen())
            p.connection.open();
        p.query.close();
        p.query.setSql({});
        p.query.setSql(pane(side).query->text().toStdString()); // the run wraps and orders it
    }
    // The worker's last act posts the window half to this thread, as a pane's run does.
    stream_.compare.start(dm.FDQuery1, dm.FDQuery2, stream_.keys, compareOptions, [this] {
        QMetaObject::invokeMethod(
            this, [this] { finishStream(); }, Qt::QueuedConnection);
    });
    stream_.clock.start();
    stream_.lastCancelMs = 0;
    startRunTimer();
}

} // namespace qv::app
