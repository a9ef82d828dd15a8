// The script commands of the main window.
#include "app/Main.h"

#include "db/Value.h"

#include <QAction>

namespace qv::app {

void TfrmMain::aGenerateSQL1Execute()
{
    throw db::DbError("not available yet");
}

void TfrmMain::aGenerateSQL2Execute()
{
    throw db::DbError("not available yet");
}

void TfrmMain::aGenerateSQL1Update()
{
    aGenerateSQL1->setEnabled(false);
}

void TfrmMain::aGenerateSQL2Update()
{
    aGenerateSQL2->setEnabled(false);
}

void TfrmMain::GenerateUpdateScript(QsciScintilla* /*scriptEditor*/, db::MemTable& /*source*/,
                                    QTabWidget* /*pageControl*/, bool /*quoteColumnNames*/)
{
    throw db::DbError("not available yet");
}

} // namespace qv::app
