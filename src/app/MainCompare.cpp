// The comparison command and the key column helpers of the main window.
#include "app/Main.h"

#include "db/Value.h"

#include <QAction>

namespace qv::app {

void TfrmMain::aDoCompareExecute()
{
    throw db::DbError("not available yet");
}

void TfrmMain::aDoCompareUpdate()
{
    aDoCompare->setEnabled(false);
}

void TfrmMain::GetPkColums(QListWidget* /*from*/, QListWidget* /*to*/, const QString& /*tableName*/)
{
    throw db::DbError("not available yet");
}

QString TfrmMain::ExtractTableName(const QString& /*queryText*/)
{
    throw db::DbError("not available yet");
}

} // namespace qv::app
