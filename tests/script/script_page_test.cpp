// The script page of the main window: the script is written for the kind of database the
// target pane's result came from, the page holds the whole script (values with line
// breaks and NUL included), and that text, saved and run by sqlite3, reproduces the source.
#include "ModalDialog.h"
#include "ScriptTestSupport.h"

#include "app/DiffModeDlg.h"
#include "app/Main.h"
#include "script/UpdateScriptDlg.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <memory>

using qv::app::TfrmDiffModeDlg;
using qv::app::TfrmMain;
using qv::script::TfrmUpdateScriptDlg;

namespace {

using qv::test::withDialog;

// Moves every column named in keys to the key list.
template <class D> void chooseKey(D& d, const QString& key)
{
    for (int i = 0; i < d.ListBox1->count(); ++i)
        if (d.ListBox1->item(i)->text() == key)
            d.ListBox1->setCurrentRow(i);
    d.aSelectOneCol->trigger();
}

void openFile(qv::db::Connection& c, const std::string& file)
{
    if (!std::filesystem::exists(file))
        qv::test::writeFile(file, "");
    c.params().add("DriverID", "SQLite");
    c.params().add("Database", file);
    c.params().add("LockingMode", "Normal");
    c.open();
}

void exec(qv::db::Connection& c, const std::string& sql)
{
    qv::db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

std::vector<std::pair<std::string, std::string>> rowsOf(const std::string& file)
{
    qv::db::Connection c;
    openFile(c, file);
    qv::db::MemTable t =
        qv::test::loadPane(c, qv::script::Dialect::SQLite, "select id, name from t order by id");
    std::vector<std::pair<std::string, std::string>> out;
    for (int pos = 0; pos < t.rowCount(); ++pos)
        out.emplace_back(t.textAt(t.physAt(pos), 0), t.textAt(t.physAt(pos), 1));
    return out;
}

} // namespace

TEST(ScriptPage, WrittenForTheLoadedKindHoldingTheWholeScriptThatSqliteRuns)
{
    // The store, Quorvantelis.db, is made in the current folder.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid() && QDir::setCurrent(tmp.path()));
    auto path = [&](const char* name) { return (tmp.path() + "/" + name).toStdString(); };
    {
        qv::db::Connection one, two;
        openFile(one, path("one.sqlite"));
        openFile(two, path("two.sqlite"));
        exec(one, "create table t (id integer primary key, name text)");
        exec(one, "insert into t values (1, 'a' || char(10) || 'b'), (2, 'x' || char(0) || 'y' || char(13)),"
                  " (3, 'same'), (5, 'new' || char(13, 10))");
        exec(two, "create table t (id integer primary key, name text)");
        exec(two, "insert into t values (1, 'old'), (2, 'old'), (3, 'same'), (4, 'gone')");
    }
    auto win = std::make_unique<TfrmMain>();
    qv::app::frmMain = win.get();
    auto dm = std::make_unique<qv::store::TDM>();
    qv::store::DM = dm.get();
    dm->DataModuleCreate();
    const int64_t one = qv::store::addStoredConnection(*dm, {"one", 5, "", "", path("one.sqlite"), "", ""});
    const int64_t two = qv::store::addStoredConnection(*dm, {"two", 5, "", "", path("two.sqlite"), "", ""});
    const int64_t mysql =
        qv::store::addStoredConnection(*dm, {"elsewhere", 4, "127.0.0.1", "1", "x", "u", ""});
    win->bindDataModule();
    qv::script::frmUpdateScriptDlg = new TfrmUpdateScriptDlg(win.get());
    qv::app::frmDiffModeDlg = new TfrmDiffModeDlg(win.get());
    win->show();

    for (int pane : {1, 2}) {
        (pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2)
            ->setKeyValue(qv::db::Value::fromInt(pane == 1 ? one : two));
        win->UpdateActions();
        (pane == 1 ? win->aConnectDB1 : win->aConnectDB2)->trigger();
        (pane == 1 ? win->SynEdit3 : win->SynEdit4)->setText("select * from t order by id");
        win->UpdateActions();
        (pane == 1 ? win->aExecSQL1 : win->aExecSQL2)->trigger();
        win->waitForRuns();
    }
    win->UpdateActions();
    withDialog<TfrmDiffModeDlg>([&] { win->aDoCompare->trigger(); },
                                [&](TfrmDiffModeDlg& d) {
                                    chooseKey(d, "id");
                                    d.OK->click();
                                });
    ASSERT_TRUE(win->bCompareDone);

    // The second pane's picker now shows a MySQL connection; its result still came from SQLite.
    win->DBLookupComboBox2->setKeyValue(qv::db::Value::fromInt(mysql));
    win->UpdateActions();
    ASSERT_TRUE(win->aGenerateSQL2->isEnabled());
    withDialog<TfrmUpdateScriptDlg>([&] { win->aGenerateSQL2->trigger(); },
                                    [&](TfrmUpdateScriptDlg& d) {
                                        d.cbColumnNameQuotas->setChecked(true);
                                        chooseKey(d, "id");
                                        d.Button2->click();
                                    });
    const std::string page = win->SynEdit2->text().toStdString();
    EXPECT_EQ(page, "begin;\r\n"
                    "\r\n"
                    "update t\r\n"
                    "   set \"name\" = 'a' || char(10) || 'b'\r\n"
                    " where \"id\" = 1;\r\n"
                    "\r\n"
                    "update t\r\n"
                    "   set \"name\" = 'x' || char(0) || 'y' || char(13)\r\n"
                    " where \"id\" = 2;\r\n"
                    "\r\n"
                    "delete from t\r\n"
                    " where \"id\" = 4;\r\n"
                    "\r\n"
                    "insert into t(\"id\", \"name\")\r\n"
                    "values (5, 'new' || char(13, 10));\r\n"
                    "\r\n"
                    "commit;\r\n");
    EXPECT_EQ(win->PageControl2->currentIndex(), 1);

    // The user copies the page into a file and runs it; the pane must let go of the file first.
    dm->FDConnection2.close();
    const std::string file = path("page.sql");
    qv::test::writeFile(file, page);
    qv::test::ClientTarget target{qv::script::Dialect::SQLite, path("two.sqlite"), {}};
    ASSERT_EQ(qv::test::runClient(target, file, path("page.log")), 0) << qv::test::readFile(path("page.log"));
    EXPECT_EQ(rowsOf(path("two.sqlite")), rowsOf(path("one.sqlite")));

    win.reset();
    qv::app::frmMain = nullptr;
    qv::app::frmDiffModeDlg = nullptr;
    qv::script::frmUpdateScriptDlg = nullptr;
    dm.reset();
    qv::store::DM = nullptr;
}
