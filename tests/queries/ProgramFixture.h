#pragma once
// The program as main() builds it, in a temporary current directory that holds the store:
// the main window, the data module and every dialog, then the window shown. Plus helpers
// that drive modal dialogs from a timer and read the store behind the data module.

#include "ModalDialog.h"
#include "app/DiffModeDlg.h"
#include "app/Main.h"
#include "queries/EditQueryHistory.h"
#include "queries/QueryHistoryList.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/dialogs/CommonSettings.h"
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv::test {

// The texts of a list's items, in order.
inline QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Runs `trigger` and answers the message box it opens; returns the box's text.
inline QString answerBox(const std::function<void()>& trigger, QMessageBox::StandardButton button)
{
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(button)->click();
    });
    trigger();
    return text;
}

class Program {
public:
    store::test::StoreDir dir;
    std::unique_ptr<app::TfrmMain> win;
    std::unique_ptr<store::TDM> dm;

    ~Program() { stop(); }

    // Start-up in the program's order; `beforeShow` may write to the store first.
    void start(const std::function<void(store::TDM&)>& beforeShow = {})
    {
        win = std::make_unique<app::TfrmMain>();
        app::frmMain = win.get();
        dm = std::make_unique<store::TDM>();
        store::DM = dm.get();
        // A locked store fails at once instead of after the usual wait.
        dm->FDConnection3.params().add("BusyTimeout", "50");
        dm->DataModuleCreate();
        if (beforeShow)
            beforeShow(*dm);
        win->bindDataModule();
        script::frmUpdateScriptDlg = new script::TfrmUpdateScriptDlg(win.get());
        app::frmDiffModeDlg = new app::TfrmDiffModeDlg(win.get());
        store::frmCommonSettings = new store::TfrmCommonSettings(win.get());
        queries::frmQueryHistoryList = new queries::TfrmQueryHistoryList(win.get());
        queries::frmEditQueryHistory = new queries::TfrmEditQueryHistory(win.get());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        win->UpdateActions();
    }

    // The end of the program: the window (and with it every dialog) goes before the data module.
    void stop()
    {
        win.reset();
        dm.reset();
    }

    // The store file, read past the data module.
    std::string storeRows(const std::string& sql)
    {
        return store::test::RawDb(dir.path("Quorvantelis.db")).rows(sql);
    }

    // Runs one statement on the data module's own store connection.
    void storeExec(const std::string& sql)
    {
        db::Query q(&dm->FDConnection3);
        q.setSql(sql);
        q.execute();
    }
};

} // namespace qv::test
