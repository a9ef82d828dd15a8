// The script page of the main window: the script is written for the kind of database the
// target pane's result came from, the page holds the whole script (values with line
// breaks and NUL included), and that text, saved and run by sqlite3, reproduces the source.
#include "ModalDialog.h"
#include "ScriptTestSupport.h"

#include "app/DiffModeDlg.h"
#include "app/Main.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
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

// A main window over two SQLite files (one.sqlite and two.sqlite, made from `setup1` and
// `setup2`), each pane connected to its file with its query run, compared on `key`. The
// store, Quorvantelis.db, is made in the current folder; it also holds a MySQL connection.
struct TwoPanes {
    QTemporaryDir tmp;
    std::unique_ptr<TfrmMain> win;
    std::unique_ptr<qv::store::TDM> dm;
    int64_t mysql = 0;

    std::string path(const char* name) const { return (tmp.path() + "/" + name).toStdString(); }

    TwoPanes(const std::vector<std::string>& setup1, const std::vector<std::string>& setup2,
             const std::string& query1, const std::string& query2, const QString& key)
    {
        EXPECT_TRUE(tmp.isValid() && QDir::setCurrent(tmp.path()));
        {
            qv::db::Connection one, two;
            openFile(one, path("one.sqlite"));
            openFile(two, path("two.sqlite"));
            for (const std::string& sql : setup1)
                exec(one, sql);
            for (const std::string& sql : setup2)
                exec(two, sql);
        }
        win = std::make_unique<TfrmMain>();
        qv::app::frmMain = win.get();
        dm = std::make_unique<qv::store::TDM>();
        qv::store::DM = dm.get();
        dm->DataModuleCreate();
        const int64_t one = qv::store::addStoredConnection(*dm, {"one", 5, "", "", path("one.sqlite"), "", ""});
        const int64_t two = qv::store::addStoredConnection(*dm, {"two", 5, "", "", path("two.sqlite"), "", ""});
        mysql = qv::store::addStoredConnection(*dm, {"elsewhere", 4, "127.0.0.1", "1", "x", "u", ""});
        win->bindDataModule();
        qv::script::frmUpdateScriptDlg = new TfrmUpdateScriptDlg(win.get());
        qv::app::frmDiffModeDlg = new TfrmDiffModeDlg(win.get());
        win->show();
        for (int pane : {1, 2}) {
            (pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2)
                ->setKeyValue(qv::db::Value::fromInt(pane == 1 ? one : two));
            win->UpdateActions();
            (pane == 1 ? win->aConnectDB1 : win->aConnectDB2)->trigger();
            (pane == 1 ? win->SynEdit3 : win->SynEdit4)->setText(QString::fromStdString(pane == 1 ? query1 : query2));
            win->UpdateActions();
            (pane == 1 ? win->aExecSQL1 : win->aExecSQL2)->trigger();
            win->waitForRuns();
        }
        win->UpdateActions();
        withDialog<TfrmDiffModeDlg>([&] { win->aDoCompare->trigger(); },
                                    [&](TfrmDiffModeDlg& d) {
                                        chooseKey(d, key);
                                        d.OK->click();
                                    });
        EXPECT_TRUE(win->bCompareDone);
        win->UpdateActions();
    }

    ~TwoPanes()
    {
        win.reset();
        dm.reset();
    }
};

} // namespace

TEST(ScriptPage, WrittenForTheLoadedKindHoldingTheWholeScriptThatSqliteRuns)
{
    TwoPanes t({"create table t (id integer primary key, name text)",
                "insert into t values (1, 'a' || char(10) || 'b'), (2, 'x' || char(0) || 'y' || char(13)),"
                " (3, 'same'), (5, 'new' || char(13, 10))"},
               {"create table t (id integer primary key, name text)",
                "insert into t values (1, 'old'), (2, 'old'), (3, 'same'), (4, 'gone')"},
               "select * from t order by id", "select * from t order by id", "id");
    TfrmMain* win = t.win.get();
    auto path = [&](const char* name) { return t.path(name); };
    const int64_t mysql = t.mysql;

    // The second pane's picker now shows a MySQL connection; its result still came from SQLite.
    // Picking closed the pane's connection, so the catalog of the result's database cannot be
    // read: the dialog says so and asks; Yes writes the script for the kind the result came from.
    win->DBLookupComboBox2->setKeyValue(qv::db::Value::fromInt(mysql));
    win->UpdateActions();
    ASSERT_TRUE(win->aGenerateSQL2->isEnabled());
    QString asked;
    QTimer yes;
    QObject::connect(&yes, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            if (QAbstractButton* b = box->button(QMessageBox::Yes)) {
                asked = box->text();
                b->click();
            }
    });
    yes.start(10);
    withDialog<TfrmUpdateScriptDlg>([&] { win->aGenerateSQL2->trigger(); },
                                    [&](TfrmUpdateScriptDlg& d) {
                                        d.cbColumnNameQuotas->setChecked(true);
                                        chooseKey(d, "id");
                                        d.Button2->click();
                                    });
    yes.stop();
    EXPECT_TRUE(asked.contains(QStringLiteral("Соединение панели закрыто"))) << asked.toStdString();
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
    t.dm->FDConnection2.close();
    const std::string file = path("page.sql");
    qv::test::writeFile(file, page);
    qv::test::ClientTarget target{qv::script::Dialect::SQLite, path("two.sqlite"), {}};
    ASSERT_EQ(qv::test::runClient(target, file, path("page.log")), 0) << qv::test::readFile(path("page.log"));
    EXPECT_EQ(rowsOf(path("two.sqlite")), rowsOf(path("one.sqlite")));
}

// The script dialog proposes the table after the top-level FROM, refuses an empty name, and
// warns when the key is no primary key or unique constraint of that table: "No" keeps the
// dialog open, "Yes" writes the script. A column the target table lacks is not written.
TEST(ScriptPage, EmptyTableRefusedNonUniqueKeyWarnedSourceOnlyColumnReported)
{
    TwoPanes t({"create table prices (sku text, region text, price int, primary key (sku, region))",
                "insert into prices values ('A', 'EU', 10), ('A', 'US', 10)"},
               {"create table prices (sku text, region text, price int, note text)",
                "insert into prices values ('A', 'EU', 11, 'n')"},
               "SELECT sku, price\nFROM prices WHERE region = 'EU'",
               "select sku, price, note from prices where region = 'EU'", "sku");
    TfrmMain* win = t.win.get();

    std::vector<QString> boxes;
    auto answer = [&](QMessageBox::StandardButton button) {
        return [&, button](QMessageBox& box) {
            boxes.push_back(box.text());
            if (QAbstractButton* b = box.button(button))
                b->click();
            else
                box.accept();
        };
    };
    bool stillOpen[3] = {};
    withDialog<TfrmUpdateScriptDlg>([&] { win->aGenerateSQL1->trigger(); },
                                    [&](TfrmUpdateScriptDlg& d) {
                                        EXPECT_EQ(d.Edit1->text(), "prices");
                                        chooseKey(d, "sku");
                                        d.Edit1->setText("  ");
                                        withDialog<QMessageBox>([&] { d.Button2->click(); },
                                                                answer(QMessageBox::Ok));
                                        stillOpen[0] = d.isVisible();
                                        d.Edit1->setText("prices");
                                        withDialog<QMessageBox>([&] { d.Button2->click(); },
                                                                answer(QMessageBox::No));
                                        stillOpen[1] = d.isVisible();
                                        withDialog<QMessageBox>([&] { d.Button2->click(); },
                                                                answer(QMessageBox::Yes));
                                        stillOpen[2] = d.isVisible();
                                    });
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "Необходимо указать таблицу");
    EXPECT_TRUE(boxes[1].contains("не является первичным ключом или уникальным ограничением таблицы prices"))
        << boxes[1].toStdString();
    EXPECT_TRUE(stillOpen[0]);
    EXPECT_TRUE(stillOpen[1]);
    EXPECT_FALSE(stillOpen[2]);
    EXPECT_EQ(win->SynEdit1->text().toStdString(),
              "begin;\r\n\r\nupdate prices\r\n   set price = 11\r\n where sku = 'A' and sku = 'A' collate binary;\r\n"
              "\r\ncommit;\r\n");
    EXPECT_TRUE(win->StatusBar1->currentMessage().contains("note")) << win->StatusBar1->currentMessage().toStdString();
}

// A column of the target pane's query that carries a name of the table's columns without
// being that column (here `code as id`) is named in a warning before anything is written:
// "No" keeps the dialog open and the page empty, "Yes" writes the script as asked.
TEST(ScriptPage, RenamedColumnsAreWarnedBeforeWriting)
{
    const std::vector<std::string> setup = {
        "create table al (id integer primary key, code int unique, v text)",
        "insert into al values (10, 20, 'a'), (20, 10, 'b')"};
    {
        TwoPanes t(setup, {setup[0], "insert into al values (10, 20, 'a')"}, "select code as id, v from al",
                   "select id, v from al", "id");
        TfrmMain* win = t.win.get();
        std::vector<QString> boxes;
        bool stillOpen[2] = {};
        withDialog<TfrmUpdateScriptDlg>(
            [&] { win->aGenerateSQL1->trigger(); },
            [&](TfrmUpdateScriptDlg& d) {
                EXPECT_EQ(d.Edit1->text(), "al");
                chooseKey(d, "id");
                for (int i = 0; i < 2; ++i) {
                    withDialog<QMessageBox>(
                        [&] { d.Button2->click(); },
                        [&, i](QMessageBox& box) {
                            boxes.push_back(box.text());
                            box.button(i == 0 ? QMessageBox::No : QMessageBox::Yes)->click();
                        });
                    stillOpen[i] = d.isVisible();
                    if (i == 0) {
                        EXPECT_TRUE(win->SynEdit1->text().isEmpty());
                    }
                }
            });
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(
            boxes[0].contains("Колонки запроса id не являются колонками таблицы al с теми же именами"))
            << boxes[0].toStdString();
        EXPECT_TRUE(stillOpen[0]);
        EXPECT_FALSE(stillOpen[1]);
        EXPECT_FALSE(win->SynEdit1->text().isEmpty());
    }

    // The table's own columns raise no warning.
    TwoPanes plain(setup, {setup[0], "insert into al values (10, 20, 'x')"}, "select id, v from al",
                   "select * from al", "id");
    bool warned = false;
    withDialog<TfrmUpdateScriptDlg>(
        [&] { plain.win->aGenerateSQL1->trigger(); },
        [&](TfrmUpdateScriptDlg& d) {
            chooseKey(d, "id");
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    warned = true;
                    box->button(QMessageBox::Yes)->click();
                }
            });
            d.Button2->click();
        });
    EXPECT_FALSE(warned);
    EXPECT_TRUE(plain.win->SynEdit1->text().contains("update al\r\n   set v = 'x'"))
        << plain.win->SynEdit1->text().toStdString();
}
