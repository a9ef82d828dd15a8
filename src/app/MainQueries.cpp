// TfrmMain: saving a pane's query text and picking a saved text for a pane.
#include "app/Main.h"

#include "queries/QueryHistory.h"
#include "queries/QueryHistoryList.h"
#include "store/DataModule.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

namespace qv::app {

void TfrmMain::aSaveQueryText1Execute()
{
    SaveQueryText(DBLookupComboBox1, SynEdit3);
}

void TfrmMain::aSaveQueryText2Execute()
{
    SaveQueryText(DBLookupComboBox2, SynEdit4);
}

void TfrmMain::N7Click()
{
    PickQueryText(SynEdit3);
}

void TfrmMain::N9Click()
{
    PickQueryText(SynEdit4);
}

// The text goes in untrimmed, exactly as the editor holds it, under the connection chosen
// in the pane's picker (NULL while nothing is chosen).
void TfrmMain::SaveQueryText(const ui::LookupCombo* picker, const QsciScintilla* editor)
{
    if (store::TDM* dm = dataModule())
        queries::InsertQueryHistory(*dm, picker->keyValue(), editor->text().toStdString());
}

// Only the editor's text changes; the pane's connection, result and script stay.
void TfrmMain::PickQueryText(QsciScintilla* editor)
{
    store::TDM* dm = dataModule();
    queries::TfrmQueryHistoryList* list = queries::frmQueryHistoryList;
    if (!dm || !list)
        return;
    queries::ReopenQueryHistory(*dm);
    if (list->exec() != QDialog::Accepted)
        return;
    ui::setEditorText(editor, QString::fromStdString(dm->qGetQueryHistory.fieldText("query_text")));
}

} // namespace qv::app
