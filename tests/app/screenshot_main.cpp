// Builds the main window on the demo data, as a user would leave it after a comparison,
// and saves its picture: qv_screenshot <out.png> <demo.sql>. Runs in a temporary folder
// (the program keeps its store in the current directory).
#include "app/Main.h"

#include "engine/CompareEngine.h"
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QTableView>

#include <cstdio>
#include <memory>

// Both panes load the same demo database through the window's own connect and run actions. The
// comparison is then called directly, with its key set in code, so no modal dialog has to be
// answered. Exit codes: 0 saved, 1 picture not written, 2 wrong arguments.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_screenshot <out.png> <demo.sql>\n");
        return 2;
    }
    // Both arguments are resolved before StoreDir exists, because relative paths would no longer
    // match once the folder changes.
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const std::string demoSql = qv::store::test::readFile(argv[2]);
    // Must precede QApplication, whose constructor picks the platform plugin; a value already set
    // wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    qv::store::test::StoreDir dir;
    qv::store::test::RawDb(dir.path("demo.db")).exec(demoSql);

    auto win = std::make_unique<qv::app::TfrmMain>();
    auto dm = std::make_unique<qv::store::TDM>();
    dm->DataModuleCreate();
    qv::store::StoredConnection c;
    c.name = "Демо SQLite";
    c.kind = 5;
    c.database = dir.path("demo.db");
    qv::store::addStoredConnection(*dm, c);
    win->bindDataModule();
    win->show();
    win->DBLookupComboBox1->setCurrentIndex(0);
    win->DBLookupComboBox2->setCurrentIndex(0);
    win->aConnectDB1Execute();
    win->aConnectDB2Execute();
    win->aExecSQL1Execute();
    win->aExecSQL2Execute();
    // The runs may still be going when the execute calls return; the comparison needs both
    // complete results.
    win->waitForRuns();

    win->tsPKFields = {"aircraft_code"};
    win->sIDList = "aircraft_code";
    qv::engine::compareTables(dm->FDMemTable1, dm->FDMemTable2, win->tsPKFields);
    // The direct engine call bypasses the window's compare action, so the flag is set here before
    // UpdateActions.
    win->bCompareDone = true;
    win->aResizeColumnsGrid1Execute();
    win->aResizeColumnsGrid2Execute();
    win->aGoNextExecute();
    win->UpdateActions();
    QApplication::processEvents();

    const bool ok = win->grab().save(out);
    // Left to scope exit, dm would be destroyed first, being declared later; this makes the window
    // go first.
    win.reset();
    dm.reset();
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
