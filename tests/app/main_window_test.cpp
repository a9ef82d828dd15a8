// The main window, built as the program builds it, on the offscreen platform and driven
// through its actions: start-up, the About box, connecting and running a pane's query on
// SQLite and on live PostgreSQL / MariaDB, the grid arrangement and auto-width, failed
// runs, marker painting and stepping between differences.
#include "MainWindowFixture.h"

#include "engine/CompareEngine.h"
#include "ui/GridDelegate.h"
#include "ui/UiMessages.h"
#include "ui/StatusText.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

using qv::app::TfrmDiffModeDlg;
using qv::app::TfrmMain;
using qv::db::Value;
using qv::store::TDM;
using qv::store::test::RawDb;
using qv::store::test::StoreDir;

using qv::app::test::answerBox;
using qv::app::test::MainWindowTest;
using qv::app::test::makeSample;

TEST_F(MainWindowTest, StartUpShowsTheDesignedWindow)
{
    start();
    EXPECT_EQ(win->windowTitle(), "Zembrax Quorvantelis v.2.0.0");
    EXPECT_EQ(win->findChild<QGroupBox*>("GroupBox1")->title(), " Первый запрос");
    EXPECT_EQ(win->findChild<QGroupBox*>("GroupBox2")->title(), " Второй запрос");
    EXPECT_EQ(win->width(), 1156);
    EXPECT_EQ(win->PageControl1->tabText(0), "Результат запроса");
    EXPECT_EQ(win->PageControl2->tabText(1), "SQL скрипт");
    EXPECT_EQ(win->PageControl1->currentIndex(), 0);
    EXPECT_EQ(win->SynEdit3->text(), "select * from table1 order by aircraft_code");
    EXPECT_EQ(win->SynEdit4->text(), "select * from table2 order by aircraft_code");
    EXPECT_EQ(win->findChild<QToolBar*>("ToolBar1")->iconSize(), QSize(24, 24));
    EXPECT_FALSE(win->bCompareDone);
    EXPECT_EQ(win->clDeletedRows, QColor(0xBD, 0xB7, 0x6B));

    // Right after start-up nothing can be compared, stepped or run.
    for (QAction* a : {win->aDoCompare, win->aGoNext, win->aGoPrior, win->aExecSQL1, win->aExecSQL2,
                       win->aConnectDB1, win->aResizeColumnsGrid1, win->aGenerateSQL2})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(win->DBLookupComboBox1->keyValue().isNull());

    // Every action carries its hint and a picture.
    const std::pair<const char*, const char*> hints[] = {
        {"aDoCompare", "Сравнить данные"},
        {"aGoNext", "Перейти к следующему отличию"},
        {"aGoPrior", "Перейти к предыдущему отличию"},
        {"aConnectDB1", "Подключение к БД"},
        {"aConnectDB2", "Подключение к БД"},
        {"aExecSQL1", "Выполнить запрос"},
        {"aExecSQL2", "Выполнить запрос"},
        {"aResizeColumnsGrid1", "Автоподбор ширины столбцов"},
        {"aResizeColumnsGrid2", "Автоподбор ширины столбцов"},
        {"aGenerateSQL1", "Сгенерировать SQL"},
        {"aGenerateSQL2", "Сгенерировать SQL"},
        {"aSaveQueryText1", "Сохранение запроса"},
        {"aSaveQueryText2", "Сохранение запроса"},
    };
    for (const auto& [name, hint] : hints) {
        auto* a = win->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->toolTip(), QString::fromUtf8(hint)) << name;
        EXPECT_FALSE(a->icon().pixmap(16).toImage().isNull()) << name;
    }
    // Menus: the items exist; the connection list, still to come, stays disabled.
    EXPECT_EQ(win->N1->text(), "Соединения с БД");
    EXPECT_EQ(win->N2->text(), "Общие настройки");
    EXPECT_EQ(win->N4->text(), "О программе");
    EXPECT_TRUE(win->N1->isEnabled()); // the connection list
    EXPECT_TRUE(win->N2->isEnabled());
    ASSERT_EQ(win->PopupMenu1->actions().size(), 2);
    EXPECT_EQ(win->PopupMenu1->actions()[0]->text(), "Сохранить");
    EXPECT_EQ(win->PopupMenu1->actions()[1]->text(), "Выбрать...");
}

TEST_F(MainWindowTest, AboutBoxShowsVersionAndMaker)
{
    start();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const QString text = answerBox([&] { win->N4->trigger(); }, QMessageBox::Ok, &icon);
    EXPECT_EQ(text, "Quorvantelis\r\nВерсия 2.0.0\r\n\r\nhttps://quorvantelis.example\r\n"
                    "support@quorvantelis.example\r\n\r\nКоманда разработчиков Quorvantelis");
    EXPECT_EQ(icon, QMessageBox::Information);
}

TEST_F(MainWindowTest, StartUpSettingsCountOnlyWhenExactlyOne)
{
    struct Case {
        const char* value; // nullptr: no row
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {nullptr, false}, {" 1", false}, {"true", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<none>");
        start([&](TDM& d) {
            if (c.value) {
                setSetting(d, "FULLSCREEN_ON_STARTUP", c.value);
                setSetting(d, "AUTO_GET_PK_COLUMNS", c.value);
            }
        });
        EXPECT_EQ(bool(win->windowState() & Qt::WindowMaximized), c.on);
        EXPECT_EQ(win->bCommonSettingAutoGetPKColumns, c.on);
        TearDown();
        std::remove("Quorvantelis.db");
    }
}

TEST_F(MainWindowTest, SqliteRunArrangesGridAndShowsValues)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    ASSERT_EQ(win->DBLookupComboBox1->count(), 1);

    run(1, "Sample", "select * from t1\norder by id");
    EXPECT_EQ(win->aConnectDB1->property("imageIndex").toInt(), 5); // the open-connection image
    TDM& d = *dm;
    ASSERT_EQ(d.FDMemTable1.rowCount(), 3);
    EXPECT_EQ(shownColumns(win->DBGrid1),
              QStringList({"*", "id", "name", "amount", "day", "price", "flag", "note"}));
    EXPECT_EQ(win->DBGrid1->horizontalHeader()->count(), 9); // cell_list is there, hidden
    EXPECT_EQ(width(win->DBGrid1, "*"), 7);
    EXPECT_EQ(win->DBGrid1->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    EXPECT_EQ(cell(win->DBGrid1, 0, "name"), "Альфа");
    EXPECT_EQ(cell(win->DBGrid1, 0, "amount"), "12345.125");
    EXPECT_EQ(cell(win->DBGrid1, 0, "day"), "2024-01-31");
    EXPECT_EQ(cell(win->DBGrid1, 0, "price"), "2.5");
    EXPECT_EQ(cell(win->DBGrid1, 0, "flag"), "true");
    EXPECT_EQ(cell(win->DBGrid1, 1, "flag"), "false");
    EXPECT_EQ(cell(win->DBGrid1, 2, "price"), "1e+20");
    auto* m = static_cast<qv::ui::GridModel*>(win->DBGrid1->model());
    EXPECT_TRUE(m->index(1, m->table().findField("name")).data(qv::ui::GridModel::IsNullRole).toBool());
    EXPECT_EQ(win->DBGrid1->currentIndex().row(), 0);

    // Auto-width: never below characters x 6 (trimmed values, header names count), and wide
    // enough for the text as the grid's font draws it; the row mark gets 6.
    EXPECT_TRUE(win->aResizeColumnsGrid1->isEnabled());
    EXPECT_FALSE(win->aResizeColumnsGrid2->isEnabled());
    win->aResizeColumnsGrid1->trigger();
    const QFontMetrics font(win->DBGrid1->font());
    EXPECT_EQ(width(win->DBGrid1, "*"), 6);
    EXPECT_GE(width(win->DBGrid1, "name"), 21 * 6); // "Gamma wide text value"
    EXPECT_GT(width(win->DBGrid1, "name"), font.horizontalAdvance("Gamma wide text value"));
    EXPECT_GE(width(win->DBGrid1, "note"), 6 * 6); // "padded" trimmed; "first" is 5, "note" 4
    EXPECT_GT(width(win->DBGrid1, "note"), font.horizontalAdvance("padded"));
    EXPECT_LT(width(win->DBGrid1, "note"), font.horizontalAdvance("  padded  ") + 12);
    EXPECT_GE(width(win->DBGrid1, "id"), 2 * 6);
    EXPECT_GE(width(win->DBGrid1, "amount"), 9 * 6);

    // A second run restores the arrangement, the script page is emptied.
    qv::ui::setEditorText(win->SynEdit1, "old script");
    win->PageControl1->setCurrentIndex(1);
    win->bCompareDone = true;
    win->aExecSQL1->trigger();
    win->waitForRuns();
    EXPECT_EQ(width(win->DBGrid1, "*"), 7);
    EXPECT_EQ(shownColumns(win->DBGrid1).first(), "*");
    EXPECT_FALSE(shownColumns(win->DBGrid1).contains("cell_list"));
    EXPECT_EQ(win->SynEdit1->text(), "");
    EXPECT_EQ(win->PageControl1->currentIndex(), 0);
    EXPECT_FALSE(win->bCompareDone);

    // Empty result: the full layout, no auto-width.
    qv::ui::setEditorText(win->SynEdit3, "select * from t1 where id < 0");
    win->aExecSQL1->trigger();
    win->waitForRuns();
    win->UpdateActions();
    EXPECT_EQ(d.FDMemTable1.rowCount(), 0);
    EXPECT_EQ(shownColumns(win->DBGrid1).size(), 8);
    EXPECT_FALSE(win->aResizeColumnsGrid1->isEnabled());
    EXPECT_FALSE(win->aDoCompare->isEnabled());

    // Connecting again closes the result table.
    win->bCompareDone = true;
    win->aConnectDB1->trigger();
    EXPECT_FALSE(d.FDMemTable1.isActive());
    EXPECT_EQ(win->DBGrid1->model()->columnCount(), 0);
    EXPECT_FALSE(win->bCompareDone);
}

TEST_F(MainWindowTest, RejectedQueryKeepsThePreviousResult)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    run(1, "Sample", "select * from t1");
    win->aResizeColumnsGrid1->trigger();
    qv::ui::setEditorText(win->SynEdit1, "kept script");
    win->bCompareDone = true;

    // A syntax error, and a missing table.
    for (const char* sql : {"select * from t1 where", "select * from nosuch"}) {
        SCOPED_TRACE(sql);
        qv::ui::setEditorText(win->SynEdit3, sql);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const QString text = answerBox(
            [&] {
                win->aExecSQL1->trigger();
                win->waitForRuns();
            },
            QMessageBox::Ok, &icon);
        EXPECT_FALSE(text.isEmpty()); // the database's own text, in the error box
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
        EXPECT_EQ(width(win->DBGrid1, "*"), 6); // arrangement untouched
        EXPECT_EQ(shownColumns(win->DBGrid1).first(), "*");
        EXPECT_EQ(win->SynEdit1->text(), "kept script");
        EXPECT_TRUE(win->bCompareDone);
        // The pane says the grid is the earlier result, not the failed query's.
        EXPECT_EQ(win->RunState1->text(), "Ошибка запроса. В таблице прежний результат (строк: 3)");
    }
}

// A semicolon followed by a comment ends a SQLite pane's query as it ends the server kinds'
// (the live tests below); a literal holding ";" and "--" keeps them.
TEST_F(MainWindowTest, SemicolonAndCommentEndTheQuery)
{
    startWithSample();
    run(1, "Sample", "select 1 as a");
    for (const char* ending : {"; -- c", "; /* c */", ";\r\n-- c", ";\r\n/* c */\r\n-- d;\r\n"}) {
        SCOPED_TRACE(ending);
        exec(1, QStringLiteral("select id, 'x; -- y /* z' as v from t1 order by id") + QString::fromUtf8(ending));
        ASSERT_EQ(dm->FDMemTable1.rowCount(), 3);
        EXPECT_EQ(cell(win->DBGrid1, 2, "v"), "x; -- y /* z");
    }
}

// A connected SQLite pane holds no lock between runs, and each run reads the file as it is
// then: another program's update and a table it created show at the next run.
TEST_F(MainWindowTest, SqlitePaneReadsTheFileAsItIsAtEachRun)
{
    const char* modes[] = {"delete", "wal"}; // the journal modes other programs may leave a file in
    for (const char* mode : modes) {
        makeSample(dir.path(std::string(mode) + ".db"));
        ASSERT_EQ(QProcess::execute("sqlite3", {QString::fromStdString(dir.path(std::string(mode) + ".db")),
                                                QString("pragma journal_mode=") + mode}),
                  0);
    }
    start([&](TDM& d) {
        for (const char* mode : modes)
            addSqlite(d, mode, dir.path(std::string(mode) + ".db"));
    });
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        const QString file = QString::fromStdString(dir.path(std::string(mode) + ".db"));
        const auto sqlite3 = [&](const QString& sql) { return QProcess::execute("sqlite3", {file, sql}); };
        run(1, mode, "select name from t1 where id = 1");
        ASSERT_EQ(cell(win->DBGrid1, 0, "name"), "Альфа");
        ASSERT_EQ(sqlite3("update t1 set name = 'newer' where id = 1"), 0);
        exec(1, "select name from t1 where id = 1");
        EXPECT_EQ(cell(win->DBGrid1, 0, "name"), "newer");
        ASSERT_EQ(sqlite3("create table fresh (x integer); insert into fresh values (7)"), 0);
        exec(1, "select x from fresh");
        ASSERT_EQ(dm->FDMemTable1.rowCount(), 1);
        EXPECT_EQ(cell(win->DBGrid1, 0, "x"), "7");
        ASSERT_EQ(sqlite3("drop table fresh"), 0);
        EXPECT_TRUE(dm->FDConnection1.isOpen());
    }
}

// A difference made only of trailing blanks can be seen: the differing cells show their
// trailing blanks, and so does the tooltip with the other side's value.
TEST_F(MainWindowTest, TrailingBlanksOfADifferenceAreShown)
{
    RawDb(dir.path("blanks.db"))
        .exec("create table a (id integer primary key, v text); create table b (id integer primary key, v text);"
              "insert into a values (1, 'Theta '), (2, 'same');"
              "insert into b values (1, 'Theta'), (2, 'same');");
    start([&](TDM& d) { addSqlite(d, "Blanks", dir.path("blanks.db")); });
    run(1, "Blanks", "select * from a order by id");
    run(2, "Blanks", "select * from b order by id");
    compareOn("id");
    ASSERT_TRUE(win->bCompareDone);
    auto* m1 = static_cast<qv::ui::GridModel*>(win->DBGrid1->model());
    auto* m2 = static_cast<qv::ui::GridModel*>(win->DBGrid2->model());
    const int v1 = dm->FDMemTable1.findField("v"), v2 = dm->FDMemTable2.findField("v");
    EXPECT_EQ(m1->index(0, v1).data(Qt::ToolTipRole).toString(), "Второй запрос: Theta");
    EXPECT_EQ(m2->index(0, v2).data(Qt::ToolTipRole).toString(), QString("Первый запрос: Theta") + QChar(0xB7));

    // Both cells are painted alike but for the shown blank; equal cells with a blank are not marked.
    for (QTableView* g : {win->DBGrid1, win->DBGrid2}) {
        g->setColumnWidth(g == win->DBGrid1 ? v1 : v2, 120);
        g->setCurrentIndex(QModelIndex());
        g->clearSelection();
    }
    win->DBGrid1->setCurrentIndex(m1->index(1, 0));
    win->DBGrid2->setCurrentIndex(m2->index(1, 0));
    QApplication::processEvents();
    const auto cellImage = [](QTableView* g, const QModelIndex& i) {
        return g->viewport()->grab(g->visualRect(i)).toImage();
    };
    const QImage c1 = cellImage(win->DBGrid1, m1->index(0, v1));
    const QImage c2 = cellImage(win->DBGrid2, m2->index(0, v2));
    ASSERT_EQ(c1.size(), c2.size());
    EXPECT_NE(c1, c2) << "\"Theta \" and \"Theta\" look the same";
    EXPECT_EQ(qv::ui::visibleTrailingBlanks("a b \t"), QString("a b") + QChar(0xB7) + QChar(0x2192));
    EXPECT_EQ(qv::ui::visibleTrailingBlanks(" a"), " a");
}

TEST_F(MainWindowTest, APaneRunsOnlyOnTheConnectionItsPickerShowsAndComesBackAsItWasLeft)
{
    makeSample(dir.path("sample.db"));
    RawDb(dir.path("other.db")).exec("create table t1 (id integer primary key, name text);"
                                     "insert into t1 values (7, 'other');");
    start([&](TDM& d) {
        addSqlite(d, "Sample", dir.path("sample.db"));
        addSqlite(d, "Other", dir.path("other.db"));
        qv::store::StoredConnection my;
        my.name = "Elsewhere";
        my.kind = 4;
        my.server = "127.0.0.1";
        my.port = "1";
        my.database = "none";
        my.user = "nobody";
        addStoredConnection(d, my);
    });
    run(1, "Sample", "select id, name from t1");
    EXPECT_EQ(dm->FDQuery1.sql(),
              "select e8z9fc77.*, '' as \"*\", '' as cell_list from (select id, name from t1\n) e8z9fc77");
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 3);
    ASSERT_TRUE(dm->FDConnection1.isOpen());

    // Picking another entry closes the connection the pane had, as connecting anew would:
    // the indicator shows it closed and the run command waits for a connect.
    for (const char* other : {"Elsewhere", "Other"}) {
        SCOPED_TRACE(other);
        run(1, "Sample", "select id, name from t1");
        ASSERT_TRUE(dm->FDConnection1.isOpen());
        choose(win->DBLookupComboBox1, other);
        EXPECT_FALSE(dm->FDConnection1.isOpen());
        EXPECT_EQ(win->aConnectDB1->property("imageIndex").toInt(), 4);
        EXPECT_FALSE(win->aExecSQL1->isEnabled());
        EXPECT_TRUE(win->aConnectDB1->isEnabled());
        // Even the run's handler called as it stands sends nothing to the file the pane had.
        EXPECT_THROW(win->aExecSQL1Execute(), qv::db::DbError);
        win->waitForRuns();
        EXPECT_EQ(dm->FDMemTable1.rowCount(), 3); // the grid keeps the earlier result
    }
    // The key detection asks nothing of the closed connection either: the dialog opens
    // without detected columns.
    run(2, "Sample", "select id, name from t2");
    win->bCommonSettingAutoGetPKColumns = true;
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmDiffModeDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        asked = true;
        EXPECT_EQ(d->ListBox2->count(), 0);
        d->reject();
    });
    win->aDoCompare->trigger();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(dm->FDConnection1.isOpen());

    // Connected to the entry picked now, the pane runs there.
    win->aConnectDB1->trigger();
    win->UpdateActions();
    exec(1, "select id, name from t1");
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 1);
    EXPECT_EQ(cell(win->DBGrid1, 0, "name"), "other");

    // What each pane shows when the window closes comes back at the next start: the entry
    // picked without a connect and the text typed without a run.
    choose(win->DBLookupComboBox1, "Elsewhere");
    qv::ui::setEditorText(win->SynEdit3, "select 'typed, never run'");
    choose(win->DBLookupComboBox2, "Other");
    qv::ui::setEditorText(win->SynEdit4, "select 2\r\nfrom t1");
    win->close();
    TearDown();
    start();
    EXPECT_EQ(win->DBLookupComboBox1->currentText(), "Elsewhere");
    EXPECT_EQ(win->DBLookupComboBox2->currentText(), "Other");
    EXPECT_EQ(win->SynEdit3->text(), "select 'typed, never run'");
    EXPECT_EQ(win->SynEdit4->text(), "select 2\r\nfrom t1");
    EXPECT_FALSE(dm->FDConnection1.isOpen());
    EXPECT_FALSE(win->aExecSQL1->isEnabled());

    // The templates for the three kinds, and none for any other. Trailing semicolons,
    // comments and blanks go; the wrapper closes on a line of its own.
    const std::string head = "select e8z9fc77.*, '' as \"*\", '' as cell_list from (";
    const struct {
        const char* text;
        const char* body;
    } endings[] = {
        {"select 1\r\nfrom x", "select 1\r\nfrom x"},
        {"select 1;", "select 1"},
        {"select 1 ; ;\r\n;\t \r\n", "select 1"},
        {"select 1 -- one", "select 1"},
        {"select 1\r\n-- the end;\r\n", "select 1"},
        {"select 1 -- one\r\nfrom x", "select 1 -- one\r\nfrom x"},
        {"select ';'", "select ';'"},
        {" ;\r\n", ""},
    };
    for (const auto& e : endings)
        EXPECT_EQ(qv::load::wrapPaneQuery(e.text, qv::db::DbKind::PostgreSQL), head + e.body + "\n) e8z9fc77")
            << e.text;
    EXPECT_EQ(qv::load::wrapPaneQuery("q", qv::db::dbKindFromId(3)), "");
}

TEST_F(MainWindowTest, CtrlDeleteRemovesTheCurrentRowAfterConfirmation)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    run(1, "Sample", "select * from t1 order by id");
    win->activateWindow();
    win->DBGrid1->setFocus();
    dm->FDMemTable1.setRecNo(1);

    answerBox([&] { QTest::keyClick(win->DBGrid1, Qt::Key_Delete, Qt::ControlModifier); },
              QMessageBox::Cancel);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3);
    const QString text = answerBox(
        [&] { QTest::keyClick(win->DBGrid1, Qt::Key_Delete, Qt::ControlModifier); }, QMessageBox::Ok);
    EXPECT_EQ(text, "Delete record?");
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 2);
    EXPECT_EQ(cell(win->DBGrid1, 1, "id"), "3");
}

namespace {

// Both panes loaded with t1 / t2 and markers written as a comparison on key "id" leaves
// them: id 2 differs in name (field 2), id 3 only in t1, id 4 only in t2.
void markLikeAComparison(TDM& d, TfrmMain& w)
{
    qv::db::MemTable& t1 = d.FDMemTable1;
    qv::db::MemTable& t2 = d.FDMemTable2;
    const int m1 = t1.fieldByName("cell_list");
    const int m2 = t2.fieldByName("cell_list");
    // t1: 1, 2, 3, [4 placeholder]; t2: 1, 2, [3 placeholder], 4
    t1.setTextAt(t1.physAt(1), m1, "2");
    t1.setTextAt(t1.physAt(2), m1, "-2");
    t1.append();
    t1.setValue(t1.fieldByName("id"), Value::fromInt(4));
    t1.setText(t1.fieldByName("*"), "");
    t1.setText(m1, "-1");
    t1.post();
    t2.setTextAt(t2.physAt(1), m2, "2");
    t2.setRecNo(2);
    t2.insert();
    t2.setValue(t2.fieldByName("id"), Value::fromInt(3));
    t2.setText(t2.fieldByName("*"), "");
    t2.setText(m2, "-1");
    t2.post();
    t2.setTextAt(t2.physAt(3), m2, "-2");
    t1.first();
    t2.first();
    w.tsPKFields = {"id"};
    w.sIDList = "id";
    w.bCompareDone = true;
}

} // namespace

TEST_F(MainWindowTest, StepsBetweenDifferencesOnBothGridsWithoutWrapping)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    run(1, "Sample", "select * from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    win->UpdateActions();
    EXPECT_FALSE(win->aGoNext->isEnabled());
    markLikeAComparison(*dm, *win);
    win->UpdateActions();
    ASSERT_TRUE(win->aGoNext->isEnabled());
    ASSERT_TRUE(win->aGoPrior->isEnabled());

    qv::db::MemTable& t1 = dm->FDMemTable1;
    qv::db::MemTable& t2 = dm->FDMemTable2;
    auto id2 = [&] { return t2.fieldText("id"); };

    // Backward from the first row: nothing moves.
    win->aGoPrior->trigger();
    EXPECT_EQ(t1.recNo(), 0);
    EXPECT_EQ(t2.recNo(), 0);

    struct Step {
        QAction* action;
        int row1;
        const char* key2;
    } steps[] = {
        {win->aGoNext, 1, "2"},  // a changed row and its counterpart
        {win->aGoNext, 2, "3"},  // "-2" in t1: the second grid stands on its placeholder
        {win->aGoNext, 3, "4"},  // the placeholder in t1: the "-2" row of t2
        {win->aGoNext, 3, "4"},  // the last marked row: no wrap
        {win->aGoPrior, 2, "3"}, //
        {win->aGoPrior, 1, "2"}, //
        {win->aGoPrior, 1, "2"}, // row 0 carries no marker
    };
    for (const Step& s : steps) {
        s.action->trigger();
        EXPECT_EQ(t1.recNo(), s.row1);
        EXPECT_EQ(id2(), s.key2);
        EXPECT_EQ(win->DBGrid1->currentIndex().row(), t1.recNo());
        EXPECT_EQ(win->DBGrid2->currentIndex().row(), t2.recNo());
    }
    EXPECT_EQ(t2.fieldText("cell_list"), "2");
    EXPECT_EQ(win->VarArray.size(), 1u);

    // A key missing from the second table leaves it where it was.
    t2.setRecNo(0);
    t1.setTextAt(t1.physAt(0), t1.fieldByName("id"), "99");
    t1.setTextAt(t1.physAt(0), t1.fieldByName("cell_list"), "1");
    win->aGoPrior->trigger();
    EXPECT_EQ(t1.recNo(), 0);
    EXPECT_EQ(t2.recNo(), 0);

    // Running a query ends the comparison state.
    win->aExecSQL2->trigger();
    win->waitForRuns();
    win->UpdateActions();
    EXPECT_FALSE(win->aGoNext->isEnabled());
    EXPECT_FALSE(win->aGoPrior->isEnabled());
}

TEST_F(MainWindowTest, GridsPaintTheMarkersOfAComparison)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    run(1, "Sample", "select id, name, day, price, note from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    qv::db::MemTable& t1 = dm->FDMemTable1;
    const int m1 = t1.fieldByName("cell_list");
    t1.setTextAt(t1.physAt(0), m1, "3"); // five query columns, column 3 (day) differs
    t1.setTextAt(t1.physAt(1), m1, "-1");
    t1.setTextAt(t1.physAt(2), m1, "-2");
    for (int c = 0; c < 7; ++c)
        win->DBGrid1->setColumnWidth(c, 60);
    t1.setRecNo(2);
    win->DBGrid1->clearSelection();
    QApplication::processEvents();

    const QImage img = win->DBGrid1->viewport()->grab().toImage();
    auto* m = static_cast<qv::ui::GridModel*>(win->DBGrid1->model());
    auto px = [&](int row, const char* column) {
        const QRect r = win->DBGrid1->visualRect(m->index(row, t1.findField(column)));
        return img.pixelColor(r.right() - 3, r.top() + 3);
    };
    const QColor yellow(0xFF, 0xFF, 0x00), aqua(0x00, 0xFF, 0xFF), olive(0xBD, 0xB7, 0x6B);
    EXPECT_EQ(px(0, "*"), yellow);
    EXPECT_EQ(px(0, "day"), yellow);
    for (const char* c : {"id", "name", "price", "note"})
        EXPECT_NE(px(0, c), yellow) << c;
    for (const char* c : {"*", "id", "name", "day", "price", "note"}) {
        EXPECT_EQ(px(1, c), aqua) << c;
        // Row 2 holds the grid's current cell, which the style may frame: skip that one.
        if (win->DBGrid1->currentIndex().column() != t1.findField(c)) {
            EXPECT_EQ(px(2, c), olive) << c;
        }
    }
}

namespace {

// A live server of a kind: a table with several types and NULLs, a stored connection to
// it, one pane run against it.
struct LiveCase {
    const char* label;
    int64_t kind;
    qv::store::test::ServerEnv env;
    const char* ddl;
    const char* query;
    // expected display texts of row 0 and 1 by column
    std::vector<std::pair<const char*, const char*>> row0;
    std::vector<const char*> nullColumns1;
};

} // namespace

class LiveMainWindowTest : public MainWindowTest {
public:
    void runCase(const LiveCase& c)
    {
        start([&](TDM& d) {
            qv::store::StoredConnection sc;
            sc.name = c.label;
            sc.kind = c.kind;
            sc.server = c.env.host;
            sc.port = c.env.port;
            sc.database = c.env.database;
            sc.user = c.env.user;
            sc.password = c.env.password;
            addStoredConnection(d, sc);
        });
        choose(win->DBLookupComboBox1, c.label);
        win->aConnectDB1->trigger();
        ASSERT_TRUE(dm->FDConnection1.isOpen());
        for (const std::string& stmt : split(c.ddl)) {
            qv::db::Query q(&dm->FDConnection1);
            q.setSql(stmt);
            q.execute();
        }
        win->UpdateActions();
        // The server takes the text with a trailing semicolon (several, between blanks), a
        // trailing comment, or both, as its own client would.
        for (const char* ending : {";", " ;\r\n; \r\n", " -- by id", "\r\n-- ordered;\r\n", "; -- c", "; /* c */",
                                   ";\r\n-- c"}) {
            qv::ui::setEditorText(win->SynEdit3, QString::fromUtf8(c.query) + QString::fromUtf8(ending));
            win->UpdateActions();
            win->aExecSQL1->trigger();
            win->waitForRuns();
            EXPECT_EQ(dm->FDMemTable1.rowCount(), 2) << ending;
        }
        qv::ui::setEditorText(win->SynEdit3, c.query);
        win->UpdateActions();
        ASSERT_TRUE(win->aExecSQL1->isEnabled());
        win->aExecSQL1->trigger();
        win->waitForRuns();
        ASSERT_EQ(dm->FDMemTable1.rowCount(), 2);
        EXPECT_EQ(shownColumns(win->DBGrid1).first(), "*");
        EXPECT_FALSE(shownColumns(win->DBGrid1).contains("cell_list"));
        EXPECT_EQ(width(win->DBGrid1, "*"), 7);
        for (const auto& [col, text] : c.row0)
            EXPECT_EQ(cell(win->DBGrid1, 0, col), QString::fromUtf8(text)) << col;
        EXPECT_EQ(cell(win->DBGrid1, 0, "note"), QString(5000, u'x')); // long text in full
        auto* m = static_cast<qv::ui::GridModel*>(win->DBGrid1->model());
        for (const char* col : c.nullColumns1)
            EXPECT_TRUE(m->index(1, m->table().findField(col)).data(qv::ui::GridModel::IsNullRole).toBool())
                << col;
        // The marker column is writable with a list for later comparisons.
        dm->FDMemTable1.setTextAt(dm->FDMemTable1.physAt(0), dm->FDMemTable1.fieldByName("cell_list"),
                                  "1,2,3");
        EXPECT_EQ(m->index(0, 0).data(qv::ui::GridModel::MarkerRole).toString(), "1,2,3");
        win->UpdateActions();
        win->aResizeColumnsGrid1->trigger();
        EXPECT_EQ(width(win->DBGrid1, "*"), 6);
    }

    static std::vector<std::string> split(const std::string& s)
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t p; (p = s.find(";;", start)) != std::string::npos; start = p + 2)
            out.push_back(s.substr(start, p - start));
        out.push_back(s.substr(start));
        return out;
    }
};

TEST_F(LiveMainWindowTest, PostgreSqlPaneShowsTypesAndNulls)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    runCase({"PG live",
             2,
             env,
             "drop table if exists qv_main_pane;;"
             "create table qv_main_pane (id int4 primary key, name varchar(20), amount numeric(30,4),"
             " day date, at timestamp, flag bool, note text, price float8);;"
             "insert into qv_main_pane values (1, 'Ёлка', 123456789012345678.5, '2024-02-29',"
             " '2024-02-29 13:05:00.25', true, repeat('x', 5000), 0.1),"
             " (2, null, null, null, null, null, null, null)",
             "select * from qv_main_pane\r\norder by id",
             {{"id", "1"},
              {"name", "Ёлка"},
              {"amount", "123456789012345678.5"},
              {"day", "2024-02-29"},
              {"at", "2024-02-29 13:05:00.250000"},
              {"flag", "true"},
              {"price", "0.1"}},
             {"name", "amount", "day", "at", "flag", "note", "price"}});
}

TEST_F(LiveMainWindowTest, MariaDbPaneShowsTypesAndNulls)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    runCase({"MySQL live",
             4,
             env,
             "drop table if exists qv_main_pane;;"
             "create table qv_main_pane (id int primary key, name varchar(20), amount decimal(30,4),"
             " day date, at datetime(6), note text, price double);;"
             "insert into qv_main_pane values (1, 'Ёлка', 123456789012345678.5, '2024-02-29',"
             " '2024-02-29 13:05:00.25', repeat('x', 5000), 0.1),"
             " (2, null, null, null, null, null, null)",
             "select * from qv_main_pane\r\norder by id",
             {{"id", "1"},
              {"name", "Ёлка"},
              {"amount", "123456789012345678.5"},
              {"day", "2024-02-29"},
              {"at", "2024-02-29 13:05:00.250000"},
              {"price", "0.1"}},
             {"name", "amount", "day", "at", "note", "price"}});
}

TEST_F(MainWindowTest, MillionRowResultCostsTheViewNothingPerRow)
{
    {
        RawDb db(dir.path("big.db"));
        db.exec("create table big (id integer primary key, name text, amount real);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000)"
                " insert into big select i, 'name ' || i, i * 0.5 from n;");
    }
    start([&](TDM& d) { addSqlite(d, "Big", dir.path("big.db")); });
    QElapsedTimer timer;
    timer.start();
    run(1, "Big", "select * from big order by id");
    const qint64 loadMs = timer.restart();
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 1000000);
    ASSERT_EQ(win->DBGrid1->model()->rowCount(), 1000000);
    const QImage shown = win->DBGrid1->viewport()->grab().toImage(); // one full paint
    const qint64 paintMs = timer.restart();
    dm->FDMemTable1.setRecNo(999999); // the grid follows to the last row
    QApplication::processEvents();
    const qint64 jumpMs = timer.restart();
    EXPECT_EQ(win->DBGrid1->currentIndex().row(), 999999);
    win->aResizeColumnsGrid1->trigger();
    const qint64 autoWidthMs = timer.elapsed();
    EXPECT_GE(width(win->DBGrid1, "name"), 12 * 6); // "name 1000000"
    EXPECT_GT(width(win->DBGrid1, "name"), QFontMetrics(win->DBGrid1->font()).horizontalAdvance("name 1000000"));
    EXPECT_FALSE(shown.isNull());
    // Painting and moving must not depend on the row count; generous bounds for a busy machine.
    EXPECT_LT(paintMs, 1000);
    EXPECT_LT(jumpMs, 1000);
    std::printf("1M rows: load %lld ms, first paint %lld ms, jump to last %lld ms, auto-width %lld ms\n",
                static_cast<long long>(loadMs), static_cast<long long>(paintMs),
                static_cast<long long>(jumpMs), static_cast<long long>(autoWidthMs));
}

TEST_F(MainWindowTest, StepsReachEveryMarkedRowOfBothTablesAfterTheEngine)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    run(1, "Sample", "select * from t1 order by id");
    run(2, "Sample", "select * from t2 order by id");
    win->tsPKFields = {"id"};
    win->sIDList = "id";
    qv::engine::compareTables(dm->FDMemTable1, dm->FDMemTable2, win->tsPKFields);
    win->bCompareDone = true;
    win->UpdateActions();

    qv::db::MemTable& t1 = dm->FDMemTable1;
    qv::db::MemTable& t2 = dm->FDMemTable2;
    QStringList visited;
    for (int guard = 0; guard < 10; ++guard) {
        const int before = t1.recNo();
        win->aGoNext->trigger();
        if (t1.recNo() == before)
            break;
        EXPECT_EQ(t1.fieldText("id"), t2.fieldText("id")); // both grids on the same key
        visited << QString::fromStdString(t1.fieldText("id") + ":" + t1.fieldText("cell_list") + "/" +
                                          t2.fieldText("cell_list"));
    }
    // id 2 differs in name (field 2), id 3 is missing in t2, id 4 missing in t1; the
    // engine puts the placeholder for 4 after the counterpart of 2, before 3.
    EXPECT_EQ(visited, QStringList({"2:2/2", "4:-1/-2", "3:-2/-1"}));
}

// A 10 MB text and a 10 MB blob load whole into the result table and the grid paints them
// (it may draw a shortened text, never hold one).
TEST_F(MainWindowTest, HugeCellsLoadWholeAndPaint)
{
    {
        RawDb db(dir.path("huge.db"));
        db.exec("create table huge (id integer primary key, body text, data blob);"
                "insert into huge values (1, replace(hex(zeroblob(5000000)), '00', 'жx'),"
                " zeroblob(10000000));"
                "insert into huge values (2, 'short', x'00ff');");
    }
    start([&](TDM& d) { addSqlite(d, "Huge", dir.path("huge.db")); });
    run(1, "Huge", "select * from huge order by id");
    qv::db::MemTable& t = dm->FDMemTable1;
    ASSERT_EQ(t.rowCount(), 2);
    const uint32_t first = t.physAt(0);
    EXPECT_EQ(t.bytesAt(first, t.fieldByName("body")).size(), 15000000u); // 5M x ("ж" 2 bytes + "x")
    EXPECT_EQ(t.bytesAt(first, t.fieldByName("data")).size(), 10000000u);
    EXPECT_EQ(cell(win->DBGrid1, 0, "body").size(), 10000000); // UTF-16 units: the whole text
    const QImage shown = win->DBGrid1->viewport()->grab().toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(cell(win->DBGrid1, 1, "body"), "short");
}

// Long texts in the panes' strips and the status bar (a comparison naming many columns only
// one query returns, a failed run, the longest report a stopped run leaves) at the default
// size: the window keeps its size, every button of the panes' tool bars is drawn whole in
// the window's picture and no bar shows its "»" overflow button; every action that a bar or
// menu can list has a Russian text.
TEST_F(MainWindowTest, LongStatusTextsKeepThePaneToolBarsWholeAndTheWindowsSize)
{
    makeSample(dir.path("sample.db"));
    start([&](TDM& d) { addSqlite(d, "Образец с длинным именем соединения", dir.path("sample.db")); });
    QApplication::processEvents();
    const QSize size = win->size();
    ASSERT_EQ(size.width(), 1156);

    const QString name = "Образец с длинным именем соединения";
    run(1, name,
        "select id, name as first_only_column_with_a_long_name, amount as another_first_only_column,"
        " day as yet_another_column_of_the_first_query, note as and_one_more_first_only_column from t1");
    run(2, name, "select id from t2");
    compareOn("id");
    ASSERT_TRUE(win->bCompareDone);
    const QString failed = answerBox([&] { exec(2, "select * from a_table_that_does_not_exist_anywhere_here"); });
    EXPECT_FALSE(failed.isEmpty());
    // The longest report a pane writes: a stop the server did not answer.
    win->RunState1->setText("Запрос прерван. " + qv::ui::connectionLeftText() +
                            ". В таблице прежний результат (строк: 1" + QChar(0xA0) + "000" + QChar(0xA0) + "000)");
    QApplication::processEvents();
    win->UpdateActions();
    QApplication::processEvents();

    EXPECT_EQ(win->size(), size);
    EXPECT_TRUE(win->DiffSummary->text().contains("and_one_more_first_only_column"));
    EXPECT_TRUE(win->RunState2->text().startsWith("Ошибка запроса. ")) << win->RunState2->text().toStdString();
    for (QLabel* label : {win->RunState1, win->RunState2, win->DiffSummary}) {
        auto* status = qobject_cast<qv::ui::StatusText*>(label);
        ASSERT_NE(status, nullptr) << label->objectName().toStdString();
        EXPECT_TRUE(status->isVisible());
        if (status != win->RunState2) { // long enough to be cut
            EXPECT_TRUE(status->shownText().endsWith(QChar(0x2026))) << status->shownText().toStdString();
        }
    }

    const QImage picture = win->grab().toImage();
    const std::string out = QV_TEST_OUTPUT_DIR;
    QDir().mkpath(QString::fromStdString(out));
    EXPECT_TRUE(picture.save(QString::fromStdString(out + "/main-window-long-status.png")));
    // A button drawn whole: inside its bar, shown, and its icon's pixels in the picture.
    const auto drawnWhole = [&](QWidget* button) {
        const QRect inWindow(button->mapTo(win.get(), QPoint(0, 0)), button->size());
        if (!button->isVisible() || !QRect(QPoint(0, 0), button->parentWidget()->size()).contains(button->geometry()) ||
            !QRect(QPoint(0, 0), picture.size()).contains(inWindow))
            return false;
        const QColor background = picture.pixelColor(inWindow.topLeft());
        int inked = 0;
        for (int y = inWindow.top(); y <= inWindow.bottom(); ++y)
            for (int x = inWindow.left(); x <= inWindow.right(); ++x)
                inked += picture.pixelColor(x, y) != background;
        return inked > 20;
    };
    for (int side : {1, 2}) {
        SCOPED_TRACE(side);
        const TfrmMain::Pane p = win->pane(side);
        auto* box = win->findChild<QGroupBox*>(side == 1 ? "GroupBox1" : "GroupBox2");
        for (QToolBar* bar : box->findChildren<QToolBar*>()) {
            auto* extension = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
            EXPECT_TRUE(!extension || !extension->isVisible()) << "the bar lists some of its buttons under »";
        }
        for (QAction* a : {p.connect, p.exec, p.stop, p.resizeColumns, p.generate}) {
            QWidget* button = nullptr;
            for (QToolBar* bar : box->findChildren<QToolBar*>())
                if (QWidget* w = bar->widgetForAction(a))
                    button = w;
            ASSERT_NE(button, nullptr) << a->objectName().toStdString();
            EXPECT_TRUE(drawnWhole(button)) << a->objectName().toStdString();
        }
        EXPECT_TRUE(drawnWhole(p.queryMenuButton));
        EXPECT_TRUE(p.picker->isVisible());
    }

    // Texts: Russian wherever a bar that lacks room or a menu lists an action (the window's
    // own actions and its bars' and menus'; the key dialog's arrow buttons are the dialog's).
    for (QAction* a : win->findChildren<QAction*>()) {
        const auto* menu = qobject_cast<QMenu*>(a->parent());
        if (a->isSeparator() || qobject_cast<QWidgetAction*>(a) || qobject_cast<QDialog*>(a->parent()) ||
            (menu && a == menu->menuAction() && menu->title().isEmpty())) // a pop-up's own handle
            continue;
        const QString text = a->text();
        bool cyrillic = false;
        for (const QChar c : text)
            cyrillic = cyrillic || (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF);
        EXPECT_TRUE(cyrillic) << a->objectName().toStdString() << ": " << text.toStdString() << " in "
                              << a->parent()->metaObject()->className();
    }
}
