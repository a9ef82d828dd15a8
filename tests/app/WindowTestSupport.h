#pragma once
// The main window with its data module and dialogs on a test store, and the steps a user
// takes in it: connect and run a pane, compare with chosen keys, make a script.
#include "ModalDialog.h"
#include "app/DiffModeDlg.h"
#include "app/Main.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv::dialogs::test {

using qv::test::withDialog;

// The markers of a result table (its last column) in table order, joined by '|'.
inline std::string markers(const db::MemTable& t)
{
    std::string out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        if (pos)
            out += '|';
        out += t.textAt(t.physAt(pos), t.columnCount() - 1);
    }
    return out;
}

class MainWindowTest : public testing::Test {
protected:
    // Call first in SetUp; stored connections may be added before showWindow().
    void makeWindow()
    {
        win = std::make_unique<app::TfrmMain>();
        app::frmMain = win.get();
        dm = std::make_unique<store::TDM>();
        store::DM = dm.get();
        dm->DataModuleCreate();
    }

    void showWindow()
    {
        win->bindDataModule();
        script::frmUpdateScriptDlg = new script::TfrmUpdateScriptDlg(win.get());
        app::frmDiffModeDlg = new app::TfrmDiffModeDlg(win.get());
        win->show();
        win->bCommonSettingAutoGetPKColumns = false;
    }

    void TearDown() override
    {
        // The window's views listen to the data module's tables: the window goes first.
        win.reset();
        dm.reset();
    }

    // Connects a pane to a stored connection and runs its query (errors reach the caller).
    void load(int pane, int64_t aliasId, const std::string& sql)
    {
        auto* picker = pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2;
        picker->setKeyValue(db::Value::fromInt(aliasId));
        win->UpdateActions();
        (pane == 1 ? win->aConnectDB1 : win->aConnectDB2)->trigger();
        (pane == 1 ? win->SynEdit3 : win->SynEdit4)->setText(QString::fromStdString(sql));
        win->UpdateActions();
        pane == 1 ? win->aExecSQL1Execute() : win->aExecSQL2Execute();
        win->waitForRuns();
        win->UpdateActions();
    }

    // Compares with these key columns, as chosen in the key columns dialog.
    void compare(const QStringList& keys)
    {
        withDialog<app::TfrmDiffModeDlg>([&] { win->aDoCompareExecute(); },
                                         [&](app::TfrmDiffModeDlg& d) {
                                             d.ListBox2->clear();
                                             d.ListBox2->addItems(keys);
                                             d.OK->click();
                                         });
        ASSERT_TRUE(win->bCompareDone);
        win->UpdateActions();
    }

    // Makes a pane's script through the script dialog; returns the script text.
    std::string generate(int pane, const QString& table, const QStringList& keys, bool quoted = false)
    {
        withDialog<script::TfrmUpdateScriptDlg>(
            [&] { pane == 1 ? win->aGenerateSQL1Execute() : win->aGenerateSQL2Execute(); },
            [&](script::TfrmUpdateScriptDlg& d) {
                d.Edit1->setText(table);
                d.ListBox2->clear();
                d.ListBox2->addItems(keys);
                d.cbColumnNameQuotas->setChecked(quoted);
                qv::test::answeringYes([&] { d.Button2->click(); });
            });
        return (pane == 1 ? win->SynEdit1 : win->SynEdit2)->text().toStdString();
    }

    store::test::StoreDir dir;
    std::unique_ptr<store::TDM> dm;
    std::unique_ptr<app::TfrmMain> win;
};

} // namespace qv::dialogs::test
