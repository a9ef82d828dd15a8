// TfrmMain: saving a pane's query text and picking a saved text for a pane; each pane's
// last connection and query text kept in the store's settings for the next start.
#include "app/Main.h"

#include "queries/QueryHistory.h"
#include "queries/QueryHistoryList.h"
#include "store/CommonSettingsStore.h"
#include "store/DataModule.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

namespace qv::app {

namespace {

// The settings that keep a pane's connection and query text.
const char* connectionSetting(int side)
{
    return side == 1 ? store::kPane1Connection : store::kPane2Connection;
}

const char* querySetting(int side)
{
    return side == 1 ? store::kPane1Query : store::kPane2Query;
}

} // namespace

void TfrmMain::rememberPane(int side)
{
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    const Pane p = pane(side);
    const db::Value id = p.picker->keyValue();
    try {
        store::SaveSettingText(*dm, connectionSetting(side), id.isNull() ? std::string() : std::to_string(id.toInt()));
        store::SaveSettingText(*dm, querySetting(side), p.query->text().toStdString());
    } catch (const db::DbError&) {
        // A store that cannot be written (read-only, locked) costs only this convenience.
    }
}

void TfrmMain::restorePanes()
{
    store::TDM* dm = dataModule();
    if (!dm)
        return;
    for (int side : {1, 2}) {
        const Pane p = pane(side);
        const std::string id = dm->GetCommonSetting(connectionSetting(side));
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() < 19)
            p.picker->setKeyValue(db::Value::fromInt(std::stoll(id)));
        const std::string text = dm->GetCommonSetting(querySetting(side));
        if (!text.empty())
            ui::setEditorText(p.query, QString::fromStdString(text));
    }
}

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
