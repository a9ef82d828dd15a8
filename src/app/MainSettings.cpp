// TfrmMain: the common settings dialog ("Общие настройки").
#include "app/Main.h"

#include "store/dialogs/CommonSettings.h"
#include "store/CommonSettingsStore.h"
#include "store/DataModule.h"

#include <QCheckBox>

namespace qv::app {

// The dialog opens with the stored values every time (not with what a cancelled opening
// left ticked). OK writes both settings; key detection follows at once, the maximised
// start only at the next start.
void TfrmMain::N2Click()
{
    store::TDM* dm = dataModule();
    store::TfrmCommonSettings* dialog = store::frmCommonSettings;
    if (!dm || !dialog)
        return;
    dialog->CheckBox2->setChecked(dm->GetCommonSetting(store::kAutoGetPkColumns) == "1");
    dialog->CheckBox3->setChecked(dm->GetCommonSetting(store::kFullscreenOnStartup) == "1");
    if (dialog->exec() != QDialog::Accepted)
        return;
    const bool autoGetPkColumns = dialog->CheckBox2->isChecked();
    // A store that fails here leaves both settings and the field as they were.
    store::SaveCommonSettings(*dm, autoGetPkColumns, dialog->CheckBox3->isChecked());
    bCommonSettingAutoGetPKColumns = autoGetPkColumns;
}

} // namespace qv::app
