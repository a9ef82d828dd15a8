// The streamed comparison of the main window: the key is asked as for a comparison, then
// both panes' queries are read as streams on a worker and only the rows that differ are
// kept. MainRuns.cpp holds its window half (progress, stop, the swap and the comparison
// of the narrowed tables).
#include "app/Main.h"

#include "db/ResultLayout.h"
#include "store/DataModule.h"

#include <QAction>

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
    // reading the table. The work owns what it uses (it may be left behind).
    auto names = std::make_shared<QStringList>();
    const std::string sql = load::wrapPaneQuery(SynEdit3->text().toStdString(), kind) + "\nlimit 0";
    const CallEnd end = callOnPane(
        1, QStringLiteral("Чтение колонок запроса…"),
        [sql, names](db::Connection& c) {
            db::Query q(&c);
            q.setSql(sql);
            try {
                q.open();
            } catch (const std::exception& e) {
                throw db::DbError(load::userQueryError(e.what(), sql));
            }
            const db::MemTable& result = q.rows();
            const int queryColumns = db::resultLayout(result).queryColumns;
            for (int c = 0; c < queryColumns; ++c)
                names->append(QString::fromStdString(result.column(c).name));
        },
        0);
    if (end != CallEnd::Done)
        return std::nullopt;
    return *names;
}

void TfrmMain::aStreamCompareExecute()
{
    if (anyPaneRunning())
        return;
    const std::optional<QStringList> columns = firstPaneColumns();
    if (!columns)
        return;
    const std::optional<std::vector<std::string>> keys = askCompareKeys(
        *columns, [this] { return paneSession(1)->connection().isOpen() && paneSession(2)->connection().isOpen(); });
    if (!keys)
        return;
    startStreamCompare(*keys);
}

void TfrmMain::startStreamCompare(const std::vector<std::string>& keys)
{
    store::TDM& dm = boundDataModule();
    // A closed connection is opened as connecting opens it: off this thread, stoppable.
    for (int side : {1, 2})
        if (!ensurePaneOpen(side, false))
            return;
    // The key becomes the comparison's only when the run has succeeded: until then the
    // panes, their markers and their key stay as they were.
    stream_.keys = keys;
    // Both statements run on the panes' clients, lent to the run.
    auto work = std::make_unique<session::PaneStream>(paneSession(1)->connection(), paneSession(2)->connection());
    for (int side : {1, 2}) {
        PaneData p = paneData(dm, side);
        stream_.kinds[side - 1] = db::dbKindFromId(p.list.fieldInt("dbms_type_id"));
        // The run wraps and orders it.
        work->side(side - 1).query().setSql(pane(side).query->text().toStdString());
    }
    // The worker's last act posts the window half to this thread, as a pane's run does.
    auto notice = std::make_shared<DoneNotice>(this, [this] { finishStream(); });
    try {
        work->compare.start(work->first.query(), work->second.query(), stream_.keys, compareOptions,
                            [notice] { notice->post(); });
    } catch (...) {
        work->first.giveBack();
        work->second.giveBack();
        throw;
    }
    stream_.work = std::move(work);
    stream_.notice = std::move(notice);
    stream_.clock.start();
    startRunTimer();
}

} // namespace qv::app
