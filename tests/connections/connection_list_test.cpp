// The connection list driven through its actions, the editor and the message and file
// dialogs, with the main window standing by: every flow with the store read back, the
// current row after it, both panes reset by writing flows and left alone by the others,
// the empty list, a locked store, export and import through the file dialogs, the menu item,
// and connections made in the editor for each kind that then connect in a pane.
#include "ConnectionTestSupport.h"
#include "ModalSteps.h"

#include "app/Main.h"
#include "connections/ConnectionFile.h"
#include "connections/dialogs/ConnectionList.h"
#include "connections/dialogs/EditConnection.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace qv::connections;
using namespace qv::connections::test;
using qv::app::TfrmMain;

namespace {

struct Typed {
    QString name;
    int64_t kind;
    QString server, port, database, user, password;
};

// Fills the editor as a user types and confirms it.
Step typeAndConfirm(const Typed& t, QString* caption = nullptr)
{
    return in<TfrmEditConnection>([t, caption](TfrmEditConnection& e) {
        if (caption)
            *caption = e.windowTitle();
        e.Edit0->setText(t.name);
        e.setKindKey(t.kind);
        e.Edit1->setText(t.server);
        e.Edit2->setText(t.port);
        e.Edit3->setText(t.database);
        e.Edit4->setText(t.user);
        e.Edit5->setText(t.password);
        e.Button2->click();
    });
}

void typeFileName(QFileDialog& d, const std::string& name)
{
    auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(name));
    static_cast<QDialog&>(d).accept();
}

class ConnectionList : public testing::Test {
protected:
    void SetUp() override
    {
        win = std::make_unique<TfrmMain>();
        qv::app::frmMain = win.get();
        qv::store::DM = f.dm.get();
        win->bindDataModule();
        frmEditConnection = new TfrmEditConnection(win.get());
        frmEditConnection->FormCreate();
        frmConnectionList = new TfrmConnectionList(win.get());
        list = frmConnectionList;
        RawDb(f.dir.path("a.db")).exec("create table t (x integer); insert into t values (7)");
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }
    void TearDown() override
    {
        win.reset(); // the dialogs are its children
    }

    int64_t add(const std::string& name, int64_t kind = 5)
    {
        const int64_t id =
            qv::store::addStoredConnection(*f.dm, {name, kind, "", "", f.dir.path("a.db"), "", ""});
        f.dm->reopenAliases();
        return id;
    }
    // Names in list order; the current one in brackets.
    std::string rows()
    {
        qv::db::MemTable& t = f.dm->qAliases.rows();
        std::string out;
        for (int pos = 0; pos < t.rowCount(); ++pos) {
            const std::string name = t.textAt(t.physAt(pos), t.fieldByName("alias_name"));
            out += (out.empty() ? "" : " ") + (pos == t.recNo() ? "[" + name + "]" : name);
        }
        return out;
    }
    void select(const std::string& name)
    {
        qv::db::MemTable& t = f.dm->qAliases.rows();
        ASSERT_TRUE(t.locate(std::vector<std::string>{"alias_name"}, {qv::db::Value::fromText(name)}))
            << name;
    }
    // Connects the first pane to the connection of this id.
    void connectPane(int64_t id)
    {
        win->DBLookupComboBox1->setKeyValue(qv::db::Value::fromInt(id));
        win->UpdateActions();
        win->aConnectDB1->trigger();
        ASSERT_TRUE(f.dm->FDConnection1.isOpen());
    }
    // After a writing flow the panes start over: no picker choice, no open connection.
    void expectPanesReset()
    {
        EXPECT_FALSE(f.dm->FDConnection1.isOpen());
        EXPECT_TRUE(win->DBLookupComboBox1->keyValue().isNull());
        EXPECT_TRUE(win->DBLookupComboBox2->keyValue().isNull());
        EXPECT_EQ(win->DBLookupComboBox1->count(), f.dm->qAliases.recordCount());
    }

    // Runs the export or import handler with `file` typed into its file dialog and returns
    // the error it throws (a failure when it throws none).
    std::string errorOf(const std::function<void(TfrmConnectionList&)>& handler, const std::string& file)
    {
        std::string error;
        runModal(
            [&] {
                try {
                    handler(*list);
                    ADD_FAILURE() << "no error for " << file;
                } catch (const qv::db::DbError& e) {
                    error = e.what();
                }
            },
            {in<QFileDialog>([&](QFileDialog& d) { typeFileName(d, file); })});
        return error;
    }

    StoreFixture f;
    std::unique_ptr<TfrmMain> win;
    TfrmConnectionList* list = nullptr;
};

} // namespace

TEST_F(ConnectionList, DesignActionsAndGrid)
{
    add("one");
    EXPECT_EQ(list->windowTitle(), "Список соединений");
    EXPECT_EQ(list->size(), QSize(450, 293));
    EXPECT_EQ(list->ToolBar1->height(), 29);
    const struct {
        const char* button;
        QAction* action;
        const char* hint;
    } buttons[] = {
        {"ToolButton1", list->aNewConnection, "Новое соединение"},
        {"ToolButton2", list->aEditConnection, "Редактирование соединения"},
        {"ToolButton3", list->aDeleteConnection, "Удаление соединения"},
        {"ToolButton5", list->aMoveUp, "Переместить вверх"},
        {"ToolButton6", list->aMoveDown, "Переместить вниз"},
        {"ToolButton8", list->aExport, "Экспортировать данные о соединениях"},
        {"ToolButton9", list->aImport, "Импортировать данные о соединениях"},
        {"ToolButton11", list->aCopyConnection, "Создание копии соединения"},
    };
    for (const auto& b : buttons) {
        auto* button = list->findChild<QToolButton*>(b.button);
        ASSERT_NE(button, nullptr) << b.button;
        EXPECT_EQ(button->defaultAction(), b.action) << b.button;
        EXPECT_EQ(b.action->toolTip(), b.hint);
        EXPECT_FALSE(b.action->icon().isNull()) << b.button;
        EXPECT_TRUE(b.action->isEnabled());
    }
    // Two columns shown, under their own titles.
    QStringList shown;
    const QHeaderView* header = list->DBGrid1->horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            shown << list->DBGrid1->model()->headerData(c, Qt::Horizontal).toString() + "=" +
                         list->DBGrid1->model()->index(0, c).data().toString();
    EXPECT_EQ(shown, QStringList({"Имя соединения=one", "СУБД=SQLite"}));
    EXPECT_EQ(list->DBGrid1->columnWidth(f.dm->qAliases.rows().fieldByName("alias_name")), 315);
    EXPECT_EQ(list->Button1->text(), "Закрыть");

    // The main window's menu item opens the list; "Закрыть" closes it.
    ASSERT_TRUE(win->N1->isEnabled());
    runModal([&] { win->N1->trigger(); },
             {in<TfrmConnectionList>([](TfrmConnectionList& l) { l.Button1->click(); })});
    EXPECT_FALSE(list->isVisible());
}

TEST_F(ConnectionList, NewConnectionsStoreTheirKindsParametersAndResetThePanes)
{
    const int64_t first = add("first");
    connectPane(first);
    QString caption;
    runModal([&] { list->aNewConnection->trigger(); },
             {typeAndConfirm({"lite", 5, "srv", "1", QString::fromStdString(f.dir.path("a.db")), "u", "p"},
                             &caption)});
    EXPECT_EQ(caption, "Новое соединение");
    // SQLite: the database only, whatever the other fields hold.
    EXPECT_EQ(paramsOf(f.storePath(), 2), "DATABASE=" + f.dir.path("a.db"));
    EXPECT_EQ(rows(), "[first] lite");
    expectPanesReset();

    const QString password = "q\"u'o=te;s\\ Ёжик";
    runModal([&] { list->aNewConnection->trigger(); },
             {typeAndConfirm({"pg", 2, "h", "5433", "db", "user", password})});
    RawDb raw(f.storePath());
    EXPECT_EQ(raw.rows("select param_code from connect_params where alias_id = 3 order by rowid"),
              "DATABASE\nSERVER\nPORT\nUSERNAME\nPASSWORD");
    EXPECT_EQ(raw.rows("select alias_name, sort_order, dbms_type_id from db_aliases where id = 3"), "pg|3|2");
    const std::string stored = raw.rows("select param_value from connect_params where alias_id = 3 and "
                                        "param_code = 'PASSWORD'");
    EXPECT_EQ(stored.find("Ёжик"), std::string::npos);
    EXPECT_EQ(qv::store::unscramblePassword(stored), password.toStdString());
    EXPECT_EQ(rows(), "[first] lite pg");

    // The editor opens empty for a new connection, the port too; cancelling writes nothing.
    const std::string before = f.connections();
    runModal([&] { list->aNewConnection->trigger(); }, {in<TfrmEditConnection>([](TfrmEditConnection& e) {
                 for (QLineEdit* edit : {e.Edit0, e.Edit1, e.Edit2, e.Edit3, e.Edit4, e.Edit5})
                     EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
                 EXPECT_EQ(e.kindKey(), -1);
                 QTest::keyClick(&e, Qt::Key_Escape);
             })});
    EXPECT_EQ(f.connections(), before);
}

TEST_F(ConnectionList, EditFillsTheEditorAndStoresEveryFieldAndTheChosenKind)
{
    add("zero");
    const int64_t id = qv::store::addStoredConnection(*f.dm, {"pg", 2, "h", "5432", "db", "u", "pa=ss;"});
    f.dm->reopenAliases();
    select("pg");
    connectPane(1);
    runModal([&] { list->aEditConnection->trigger(); }, {in<TfrmEditConnection>([](TfrmEditConnection& e) {
                 EXPECT_EQ(e.windowTitle(), "Редактирование соединения");
                 EXPECT_EQ(e.Edit0->text(), "pg");
                 EXPECT_EQ(e.Edit1->text(), "h");
                 EXPECT_EQ(e.Edit2->text(), "5432");
                 EXPECT_EQ(e.Edit3->text(), "db");
                 EXPECT_EQ(e.Edit4->text(), "u");
                 EXPECT_EQ(e.Edit5->text(), "pa=ss;");
                 EXPECT_EQ(e.kindKey(), 2);
                 e.Edit0->setText("renamed");
                 e.Edit2->setText("6543");
                 // The kind chosen here is the one stored.
                 e.DBLookupComboBox1->setCurrentIndex(e.DBLookupComboBox1->findText("MySQL"));
                 e.Button2->click();
             })});
    RawDb raw(f.storePath());
    EXPECT_EQ(raw.rows("select alias_name, sort_order, dbms_type_id from db_aliases where id = " +
                       std::to_string(id)),
              "renamed|2|4");
    EXPECT_EQ(paramsOf(f.storePath(), id), "DATABASE=db\nPASSWORD=" + qv::store::scramblePassword("pa=ss;") +
                                               "\nPORT=6543\nSERVER=h\nUSERNAME=u");
    EXPECT_EQ(rows(), "zero [renamed]");
    expectPanesReset();
    const int col = f.dm->qAliases.rows().fieldByName("dbms_name");
    EXPECT_EQ(list->DBGrid1->model()->index(1, col).data().toString(), "MySQL");

    // Editing an SQLite connection adds the four codes it lacks once, then updates them.
    select("zero");
    for (int i = 0; i < 2; ++i)
        runModal([&] { list->aEditConnection->trigger(); },
                 {in<TfrmEditConnection>([](TfrmEditConnection& e) { e.Button2->click(); })});
    EXPECT_EQ(paramsOf(f.storePath(), 1),
              "DATABASE=" + f.dir.path("a.db") + "\nPASSWORD=\nPORT=\nSERVER=\nUSERNAME=");
    EXPECT_EQ(rows(), "[zero] renamed");

    // A cancelled edit writes nothing and leaves the panes alone; so does a double click
    // that is cancelled.
    connectPane(1);
    const std::string before = f.connections();
    runModal([&] { list->aEditConnection->trigger(); },
             {in<TfrmEditConnection>([](TfrmEditConnection& e) { e.Button1->click(); })});
    list->show();
    const QModelIndex cell =
        list->DBGrid1->model()->index(1, f.dm->qAliases.rows().fieldByName("alias_name"));
    const QPoint at = list->DBGrid1->visualRect(cell).center();
    QTest::mouseClick(list->DBGrid1->viewport(), Qt::LeftButton, {}, at);
    runModal([&] { QTest::mouseDClick(list->DBGrid1->viewport(), Qt::LeftButton, {}, at); },
             {in<TfrmEditConnection>([](TfrmEditConnection& e) {
                 EXPECT_EQ(e.Edit0->text(), "renamed");
                 e.reject();
             })});
    EXPECT_EQ(f.connections(), before);
    EXPECT_TRUE(f.dm->FDConnection1.isOpen());
}

TEST_F(ConnectionList, CopyDeleteAndMoveKeepTheRowsInOrder)
{
    add("Prod");
    add("Test");
    add("Dev");
    RawDb(f.storePath()).exec("update connect_params set param_value = 'x' where alias_id = 1");

    select("Prod");
    list->aCopyConnection->trigger();
    list->aCopyConnection->trigger(); // the copy is current: its copy gains the suffix twice
    EXPECT_EQ(rows(), "Prod Test Dev Prod (copy) [Prod (copy) (copy)]");
    EXPECT_EQ(RawDb(f.storePath()).rows("select id, sort_order, dbms_type_id from db_aliases where id > 3"),
              "4|4|5\n5|5|5");
    EXPECT_EQ(paramsOf(f.storePath(), 4), paramsOf(f.storePath(), 1));
    EXPECT_EQ(paramsOf(f.storePath(), 5), "DATABASE=x");
    expectPanesReset();

    // Moves swap the sort orders of two neighbours; at an edge nothing happens at all.
    select("Test");
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "[Test] Prod Dev Prod (copy) Prod (copy) (copy)");
    EXPECT_EQ(RawDb(f.storePath()).rows("select id || ':' || sort_order from db_aliases order by id"),
              "1:2\n2:1\n3:3\n4:4\n5:5");
    connectPane(2);
    const std::string before = f.connections();
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "[Test] Prod Dev Prod (copy) Prod (copy) (copy)");
    EXPECT_EQ(f.connections(), before);
    EXPECT_TRUE(f.dm->FDConnection1.isOpen()); // not reopened
    list->aMoveDown->trigger();
    EXPECT_EQ(rows(), "Prod [Test] Dev Prod (copy) Prod (copy) (copy)");
    EXPECT_EQ(RawDb(f.storePath()).rows("select id || ':' || sort_order from db_aliases order by id"),
              "1:1\n2:2\n3:3\n4:4\n5:5");
    select("Prod (copy) (copy)");
    connectPane(2);
    list->aMoveDown->trigger();
    EXPECT_TRUE(f.dm->FDConnection1.isOpen());

    // Delete asks first; No keeps everything, Yes removes the row and its parameters.
    select("Dev");
    QString question;
    runModal([&] { list->aDeleteConnection->trigger(); }, {answer(&question, QMessageBox::No)});
    EXPECT_EQ(question, "Удалить?");
    EXPECT_EQ(RawDb(f.storePath()).rows("select count(*) from db_aliases"), "5");
    runModal([&] { list->aDeleteConnection->trigger(); }, {answer(nullptr, QMessageBox::Yes)});
    EXPECT_EQ(rows(), "[Prod] Test Prod (copy) Prod (copy) (copy)");
    EXPECT_EQ(RawDb(f.storePath()).rows("select count(*) from connect_params where alias_id = 3"), "0");
    EXPECT_EQ(RawDb(f.storePath()).rows("select id || ':' || sort_order from db_aliases order by id"),
              "1:1\n2:2\n4:4\n5:5");
    expectPanesReset();
}

TEST_F(ConnectionList, AnEmptyListLetsEditCopyDeleteAndMoveDoNothing)
{
    for (QAction* a : {list->aEditConnection, list->aCopyConnection, list->aDeleteConnection, list->aMoveUp,
                       list->aMoveDown}) {
        runModal([&] { a->trigger(); }, {}); // no editor, no question
        EXPECT_EQ(f.connections(), "\n--\n") << a->objectName().toStdString();
    }
}

TEST_F(ConnectionList, ALockedStoreShowsItsErrorAndWritesNothing)
{
    add("one");
    const std::string before = f.connections();
    RawDb other(f.storePath()); // stands for another process
    other.exec("begin exclusive");
    const auto failsLocked = [](const std::function<void()>& flow) {
        try {
            flow();
            ADD_FAILURE() << "no error";
        } catch (const qv::db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
        }
    };
    runModal([&] { failsLocked([&] { list->aNewConnectionExecute(); }); },
             {typeAndConfirm({"two", 5, "", "", "b.db", "", ""})});
    failsLocked([&] { list->aCopyConnectionExecute(); });
    other.exec("rollback");
    EXPECT_EQ(f.connections(), before);
    // The list still shows its rows and works.
    EXPECT_EQ(rows(), "[one]");
    list->aCopyConnection->trigger();
    EXPECT_EQ(rows(), "one [one (copy)]");
}

TEST_F(ConnectionList, ExportAndImportThroughTheFileDialogs)
{
    add("one");
    add("two");
    select("one");
    connectPane(1);
    runModal([&] { list->aExport->trigger(); }, {in<QFileDialog>([&](QFileDialog& d) {
                 EXPECT_EQ(d.objectName(), "SaveTextFileDialog1");
                 EXPECT_EQ(d.directory().absolutePath().toStdString(), f.dir.path());
                 EXPECT_EQ(d.defaultSuffix(), "json");
                 EXPECT_EQ(d.findChild<QLineEdit*>("fileNameEdit")->text(), "Quorvantelis.json");
                 typeFileName(d, f.dir.path("list.json"));
             })});
    EXPECT_EQ(qv::store::test::readFile(f.dir.path("list.json")), connectionFileText(*f.dm));
    EXPECT_EQ(rows(), "one [two]"); // left on the last row, not reopened
    EXPECT_TRUE(f.dm->FDConnection1.isOpen());

    // Cancelling the file dialog does nothing.
    const std::string before = f.connections();
    runModal([&] { list->aImport->trigger(); }, {in<QFileDialog>([](QFileDialog& d) { d.reject(); })});
    EXPECT_EQ(f.connections(), before);

    runModal([&] { list->aImport->trigger(); }, {in<QFileDialog>([&](QFileDialog& d) {
                 EXPECT_EQ(d.objectName(), "OpenTextFileDialog1");
                 typeFileName(d, "list.json"); // relative to the current folder
             })});
    EXPECT_EQ(rows(), "[one] two one(Копия3) two(Копия4)");
    expectPanesReset();

    // A bad file: the reader's error, nothing stored, the list as it was.
    qv::store::test::writeFile(f.dir.path("bad.json"), "{\"connections\":[{\"dbms_type_id\":5},{}]}");
    const std::string stored = f.connections();
    runModal(
        [&] {
            try {
                list->aImportExecute();
                ADD_FAILURE() << "no error";
            } catch (const qv::db::DbError& e) {
                EXPECT_NE(std::string(e.what()).find("элемент 2"), std::string::npos) << e.what();
            }
        },
        {in<QFileDialog>([&](QFileDialog& d) {
            // The dialog remembers the last name chosen.
            EXPECT_EQ(d.findChild<QLineEdit*>("fileNameEdit")->text(), "list.json");
            typeFileName(d, "bad.json");
        })});
    EXPECT_EQ(f.connections(), stored);
    EXPECT_EQ(rows(), "[one] two one(Копия3) two(Копия4)");
}

// A connection made in the editor for each kind connects in a pane and runs a query there.
TEST_F(ConnectionList, ConnectionsMadeInTheEditorOpenInAPane)
{
    const auto pg = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(pg);
    const auto my = qv::test::ServerEnv::my();
    QV_NEED_SERVER(my);
    // Users whose passwords hold quotes, '=', ';', a backslash and Cyrillic.
    const std::string password = "q\"u'o=te;s\\ Ёжик";
    const auto runAsAdmin = [](const qv::store::test::ServerEnv& env, const std::vector<std::string>& statements) {
        qv::db::Connection admin;
        env.fill(admin.params());
        admin.open();
        qv::db::Query q(&admin);
        for (const std::string& sql : statements) {
            q.setSql(sql);
            q.execute();
        }
    };
    // The password as each server's string literal spells it.
    runAsAdmin(
        pg,
        {"drop role if exists qv_hostile", "create role qv_hostile login password 'q\"u''o=te;s\\ Ёжик'"});
    runAsAdmin(my,
               {"drop user if exists 'qv_hostile'@'127.0.0.1'",
                "create user 'qv_hostile'@'127.0.0.1' identified by 'q\"u''o=te;s\\\\ Ёжик'",
                "grant select on " + my.database + ".* to 'qv_hostile'@'127.0.0.1'"});
    const QString pw = QString::fromStdString(password);
    const Typed made[] = {
        {"file", 5, "", "", QString::fromStdString(f.dir.path("a.db")), "", ""},
        {"pg", 2, QString::fromStdString(pg.host), QString::fromStdString(pg.port),
         QString::fromStdString(pg.database), "qv_hostile", pw},
        {"my", 4, QString::fromStdString(my.host), QString::fromStdString(my.port),
         QString::fromStdString(my.database), "qv_hostile", pw},
    };
    for (const Typed& t : made)
        runModal([&] { list->aNewConnection->trigger(); }, {typeAndConfirm(t)});
    ASSERT_EQ(rows(), "[file] pg my");
    const struct {
        int64_t id;
        const char* sql;
        const char* expected;
    } runs[] = {{1, "select x from t", "7"},
                {2, "select current_user as x", "qv_hostile"},
                {3, "select substring_index(current_user(), '@', 1) as x", "qv_hostile"}};
    for (const auto& r : runs) {
        connectPane(r.id);
        qv::db::Query q(&f.dm->FDConnection1);
        q.setSql(r.sql);
        q.open();
        EXPECT_EQ(q.fieldText("x"), r.expected) << r.id;
    }
}

// A password the store's code page cannot keep is refused by "Ок" and by "Тест", naming
// its characters, and the editor stays open; once changed, the typed password is stored
// and is what the stored connection opens with.
TEST_F(ConnectionList, APasswordTheStoreCannotKeepIsRefusedAtOkAndAtTest)
{
    const std::string before = f.connections();
    QString atOk, atTest;
    bool openAfterOk = false, openAfterTest = false;
    runModal([&] { list->aNewConnection->trigger(); },
             {in<TfrmEditConnection>([&](TfrmEditConnection& e) {
                  e.Edit0->setText("pg");
                  e.setKindKey(2);
                  e.Edit1->setText("127.0.0.1");
                  e.Edit2->setText("1");
                  e.Edit3->setText("db");
                  e.Edit4->setText("u");
                  e.Edit5->setText("Müller-ß ☕");
                  e.Button2->click(); // the box comes up and is answered by the next step
                  openAfterOk = e.isVisible();
                  e.Button3->click();
                  openAfterTest = e.isVisible();
                  e.Edit5->setText("Мюллер-€ ok");
                  e.Button2->click();
              }),
              answer(&atOk), answer(&atTest)});
    const QString named = "«ü» (U+00FC), «ß» (U+00DF), «☕» (U+2615)";
    EXPECT_TRUE(atOk.startsWith("Пароль содержит символы, которые нельзя сохранить")) << atOk.toStdString();
    EXPECT_TRUE(atOk.contains(named)) << atOk.toStdString();
    EXPECT_EQ(atTest, atOk); // "Тест" tries nothing the store would not keep
    EXPECT_TRUE(openAfterOk);
    EXPECT_TRUE(openAfterTest);
    EXPECT_NE(f.connections(), before);
    const std::string stored =
        RawDb(f.storePath()).rows("select param_value from connect_params where param_code = 'PASSWORD'");
    EXPECT_EQ(qv::store::unscramblePassword(stored), "Мюллер-€ ok");
    // The stored connection logs in with exactly what was typed (port 1 refuses it, after the
    // parameters were built).
    EXPECT_THROW(f.dm->SetConnectionParams(f.dm->FDConnection2, 1), qv::db::DbError);
    EXPECT_EQ(f.dm->FDConnection2.params().value("Password"), "Мюллер-€ ok");
}

// The export refuses the program's own store and any other SQLite database as its file,
// says why in Russian, and leaves both as they were.
TEST_F(ConnectionList, ExportRefusesTheStoreAndSqliteFiles)
{
    add("one");
    add("two");
    const std::string before = f.connections();
    const std::string aDb = qv::store::test::readFile(f.dir.path("a.db"));
    std::filesystem::create_symlink(f.storePath(), f.dir.path("link-to-store.json"));
    const struct {
        std::string typed;
        const char* message;
    } targets[] = {
        {"Quorvantelis.db", "— это хранилище программы"},
        {f.storePath(), "— это хранилище программы"},
        {"link-to-store.json", "— это хранилище программы"},
        {"a.db", "— база данных SQLite"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.typed);
        const std::string error = errorOf([](TfrmConnectionList& l) { l.aExportExecute(); }, t.typed);
        EXPECT_NE(error.find(t.message), std::string::npos) << error;
        EXPECT_NE(error.find("Выберите для файла соединений другое имя."), std::string::npos) << error;
    }
    // The store is whole and goes on working; the other database is untouched.
    EXPECT_EQ(f.connections(), before);
    EXPECT_EQ(qv::store::test::readFile(f.dir.path("a.db")), aDb);
    list->aCopyConnection->trigger();
    EXPECT_EQ(rows(), "one two [one (copy)]");
    // An ordinary file is written as before, over an existing one too.
    qv::store::test::writeFile(f.dir.path("old.json"), "old");
    runModal([&] { list->aExport->trigger(); },
             {in<QFileDialog>([&](QFileDialog& d) { typeFileName(d, "old.json"); })});
    EXPECT_EQ(qv::store::test::readFile(f.dir.path("old.json")), connectionFileText(*f.dm));
}

// Import errors reach the window in Russian and readable: a file with a byte-order mark, a
// kind no connection can use (named with its element); nothing is stored.
TEST_F(ConnectionList, ImportErrorsNameWhatIsWrongInRussian)
{
    add("one");
    const std::string before = f.connections();
    qv::store::test::writeFile(f.dir.path("bom.json"), "\xEF\xBB\xBF{\"connections\":[]}\r\n");
    qv::store::test::writeFile(
        f.dir.path("kind.json"),
        R"({"connections":[{"connection_name":"a","dbms_type_id":"5"},{"connection_name":"b","dbms_type_id":"99"}]})");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"bom.json", "Файл соединений начинается с метки порядка байтов UTF-8 (BOM), а его кодировка — "
                     "Windows-1251 без такой метки. Сохраните файл в Windows-1251 без BOM."},
        {"kind.json", "Файл соединений, элемент 2, член «dbms_type_id»: СУБД с кодом 99 не поддерживается"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf([](TfrmConnectionList& l) { l.aImportExecute(); }, c.file);
        EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message);
        EXPECT_EQ(QString::fromUtf8(error).toUtf8().toStdString(), error) << "whole UTF-8 characters";
        EXPECT_EQ(f.connections(), before);
    }
}

// Moving always moves: a connection made after a delete never shares its sort order with
// another (the store reuses the deleted one's id).
TEST_F(ConnectionList, MovingAlwaysMovesAfterADelete)
{
    for (const char* name : {"A", "B", "C"})
        runModal([&] { list->aNewConnection->trigger(); },
                 {typeAndConfirm({name, 5, "", "", QString::fromStdString(f.dir.path("a.db")), "", ""})});
    select("C");
    list->aMoveUp->trigger();
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "[C] A B");
    runModal([&] { list->aDeleteConnection->trigger(); }, {answer(nullptr, QMessageBox::Yes)});
    runModal([&] { list->aNewConnection->trigger(); },
             {typeAndConfirm({"D", 5, "", "", QString::fromStdString(f.dir.path("a.db")), "", ""})});
    EXPECT_EQ(rows(), "[A] B D");
    EXPECT_EQ(RawDb(f.storePath())
                  .rows("select alias_name || ':' || id || ':' || sort_order from db_aliases "
                        "order by sort_order"),
              "A:1:2\nB:2:3\nD:3:4"); // D took C's id, not B's sort order
    select("D");
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "A [D] B");
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "[D] A B");
    // A copy and an import after the delete sort last as well.
    list->aCopyConnection->trigger();
    EXPECT_EQ(rows(), "D A B [D (copy)]");
    EXPECT_EQ(RawDb(f.storePath()).rows("select count(distinct sort_order) = count(*) from db_aliases"), "1");
}

// Sort orders that a store already holds twice are made distinct along the list by the
// first move that needs it; the list keeps its order otherwise.
TEST_F(ConnectionList, EqualSortOrdersInAStoreStillMove)
{
    for (const char* name : {"P", "Q", "R", "S"})
        add(name);
    RawDb(f.storePath()).exec("update db_aliases set sort_order = 2 where id = 3"); // Q and R
    f.dm->reopenAliases();
    ASSERT_EQ(rows(), "[P] Q R S");
    select("R");
    list->aMoveUp->trigger();
    EXPECT_EQ(rows(), "P [R] Q S");
    list->aMoveDown->trigger();
    EXPECT_EQ(rows(), "P Q [R] S");
    EXPECT_EQ(RawDb(f.storePath()).rows("select id || ':' || sort_order from db_aliases order by id"),
              "1:1\n2:2\n3:3\n4:4"); // R was raised to 3; S, above it already, kept 4
}
