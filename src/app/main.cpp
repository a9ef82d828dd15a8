// The program: the application object, the main window, the data module and the dialogs,
// each created once and kept until the main window closes.
#include "app/Main.h"
#include "app/DiffModeDlg.h"
#include "app/ProgramEnd.h"

#include "connections/dialogs/ConnectionList.h"
#include "connections/dialogs/EditConnection.h"
#include "queries/EditQueryHistory.h"
#include "queries/QueryHistoryList.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/dialogs/CommonSettings.h"
#include "store/DataModule.h"
#include "ui/ActionUpdates.h"
#include "ui/Application.h"

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    qv::ui::Application app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    qv::ui::installRussianQtTexts(app); // Qt's own dialogs and buttons speak the window's language

    auto frmMain = std::make_unique<qv::app::TfrmMain>();
    qv::app::frmMain = frmMain.get();

    // The data module opens the local store; a store that cannot be opened is reported
    // and the program goes on (every later store statement reports its own failure).
    auto DM = std::make_unique<qv::store::TDM>();
    try {
        DM->DataModuleCreate();
    } catch (...) {
        qv::ui::reportException(std::current_exception());
    }
    frmMain->bindDataModule();

    // ---- dialogs, in start-up order --------------------------------------------------
    // frmEditConnection, frmUpdateScriptDlg, frmDiffModeDlg, frmConnectionList,
    // frmCommonSettings, frmQueryHistoryList, frmEditQueryHistory: each created once, here,
    // in this order.
    qv::connections::frmEditConnection = new qv::connections::TfrmEditConnection(frmMain.get());
    try {
        qv::connections::frmEditConnection->FormCreate(); // reads the kinds from the store
    } catch (...) {
        qv::ui::reportException(std::current_exception());
    }
    qv::script::frmUpdateScriptDlg = new qv::script::TfrmUpdateScriptDlg(frmMain.get());
    qv::app::frmDiffModeDlg = new qv::app::TfrmDiffModeDlg(frmMain.get());
    qv::connections::frmConnectionList = new qv::connections::TfrmConnectionList(frmMain.get());
    qv::store::frmCommonSettings = new qv::store::TfrmCommonSettings(frmMain.get());
    qv::queries::frmQueryHistoryList = new qv::queries::TfrmQueryHistoryList(frmMain.get());
    qv::queries::frmEditQueryHistory = new qv::queries::TfrmEditQueryHistory(frmMain.get());
    // ------------------------------------------------------------------------------------

    qv::ui::installIdleActionUpdates();
    frmMain->show();
    const int rc = app.exec();

    // The waits of the window have ended with it; what a server still keeps makes the
    // program end at once instead of tearing down under it.
    return qv::app::endProgram(std::move(frmMain), std::move(DM), rc);
}
