// "Сравнение баз данных…" as a user takes it, through the real dialog on two SQLite files:
// the list of tables matched by name with their keys, the name filter, the comparison's
// per-table counts and statuses with "Только отличающиеся", a double click that opens a pair
// in the panes (query, key and comparison as by hand), the combined script of each direction
// applied by the sqlite3 client with foreign keys on and a second run finding every table
// equal, and a stop in the middle of a long run.
#include "MainWindowFixture.h"
#include "ServerClients.h"

#include "app/DbCompareDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <map>

namespace qv::app::test {
namespace {

using qv::test::ServerEnv;

// Two databases a migration left different at every level:
//   parent   (pk id)              name changed for 2, 3 only in a, 4 only in b
//   child    (pk id, FK parent)   5 only in b (its parent 4 only in b too), 3 only in a (parent 3)
//   tree     (pk id, self FK)     a new branch only in b (11 under 10 under 1)
//   same     (pk code text)       equal
//   uniq     (unique not null)    a value changed
//   nokey    (no key)             listed, not compared
//   extra    (pk id)              column note only in a
//   only_a / only_b               one side only
const char* kSchema =
    "pragma foreign_keys = on;"
    "create table parent (id integer primary key, name text not null);"
    "create table child (id integer primary key, parent_id integer not null references parent(id), v text);"
    "create table tree (id integer primary key, up integer references tree(id), label text);"
    "create table same (code text primary key, n integer);"
    "create table uniq (k integer not null unique, v text);"
    "create table nokey (a integer, b text);"
    "insert into same values ('x', 1), ('y', 2);"
    "insert into nokey values (1, 'one');";

void makeDatabases(const std::string& a, const std::string& b)
{
    {
        RawDb db(a);
        db.exec(kSchema);
        db.exec("insert into parent values (1, 'one'), (2, 'two'), (3, 'three');"
                "insert into child values (1, 1, 'c1'), (2, 2, 'c2'), (3, 3, 'c3');"
                "insert into tree values (1, null, 'root'), (2, 1, 'leaf');"
                "insert into uniq values (1, 'u1'), (2, 'u2');"
                "create table extra (id integer primary key, v text, note text);"
                "insert into extra values (1, 'e', 'only here');"
                "create table only_a (id integer primary key);");
    }
    RawDb db(b);
    db.exec(kSchema);
    db.exec("insert into parent values (1, 'one'), (2, 'TWO'), (4, 'four');"
            "insert into child values (1, 1, 'c1'), (2, 2, 'c2'), (5, 4, 'c5');"
            "insert into tree values (1, null, 'root'), (2, 1, 'leaf'), (10, 1, 'branch'), (11, 10, 'twig');"
            "insert into uniq values (1, 'u1'), (2, 'u2 changed');"
            "create table extra (id integer primary key, v text);"
            "insert into extra values (1, 'e');"
            "create table only_b (id integer primary key);");
}

class DbCompareWindowTest : public MainWindowTest {
protected:
    TfrmDbCompareDlg* dlg = nullptr;

    // Starts the window with connections "A" and "B" to a.db and b.db, opens the dialog from
    // the menu "Сравнение", picks both and reads their tables.
    void openAndList()
    {
        start([&](TDM& d) {
            addSqlite(d, "A", dir.path("a.db"));
            addSqlite(d, "B", dir.path("b.db"));
        });
        QMenu* menu = win->menuBar()->findChild<QMenu*>(QStringLiteral("mnuComparison"));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->actions().contains(win->aDbCompare));
        EXPECT_EQ(win->aDbCompare->text(), QStringLiteral("Сравнение баз данных…"));
        ASSERT_TRUE(win->aDbCompare->isEnabled());
        win->aDbCompare->trigger();
        dlg = win->findChild<TfrmDbCompareDlg*>(QStringLiteral("frmDbCompareDlg"));
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(dlg->isVisible());
        dlg->cbConnection1->setCurrentIndex(dlg->cbConnection1->findText(QStringLiteral("A")));
        dlg->cbConnection2->setCurrentIndex(dlg->cbConnection2->findText(QStringLiteral("B")));
        ASSERT_TRUE(dlg->btnList->isEnabled());
        dlg->btnList->click();
        ASSERT_TRUE(waitUntil([&] { return !dlg->busy(); }, 20000));
        ASSERT_GT(dlg->tables()->rowCount(), 0) << dlg->lState->text().toStdString();
    }

    void compare()
    {
        ASSERT_TRUE(dlg->btnCompare->isEnabled());
        dlg->btnCompare->click();
        ASSERT_TRUE(waitUntil([&] { return !dlg->busy(); }, 30000));
    }

    // The shown rows of the list: first side's table (or "—") -> the texts of its columns.
    std::map<QString, QStringList> shown() const
    {
        std::map<QString, QStringList> out;
        const QAbstractItemModel* m = dlg->TableList->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            QString name = cells[DbTablesModel::colFirst];
            if (name == QStringLiteral("—"))
                name = cells[DbTablesModel::colSecond];
            out[name] = cells;
        }
        return out;
    }

    // Runs sql through the sqlite3 client on file; "" on success, else its error output.
    static std::string sqlite3(const std::string& file, const QString& sql)
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QString::fromStdString(file)});
        if (!p.waitForStarted())
            return "sqlite3 did not start";
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(30000);
        const std::string err = p.readAllStandardError().toStdString();
        return p.exitCode() == 0 && err.empty() ? std::string() : "exit " + std::to_string(p.exitCode()) + ": " + err;
    }
};

TEST_F(DbCompareWindowTest, ListsFiltersComparesAndOpensAPairInThePanes)
{
    makeDatabases(dir.path("a.db"), dir.path("b.db"));
    openAndList();

    // Matched by name, each with its key or the reason it has none; one-sided tables listed.
    std::map<QString, QStringList> rows = shown();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows["parent"][DbTablesModel::colSecond], QStringLiteral("parent"));
    EXPECT_EQ(rows["parent"][DbTablesModel::colKey], QStringLiteral("id (первичный ключ)"));
    EXPECT_EQ(rows["uniq"][DbTablesModel::colKey], QStringLiteral("k (уникальное ограничение)"));
    EXPECT_EQ(rows["nokey"][DbTablesModel::colKey], QStringLiteral("нет ключа"));
    EXPECT_EQ(rows["nokey"][DbTablesModel::colStatus],
              QStringLiteral("Нет ключа: нет первичного ключа и уникального ограничения из колонок NOT NULL"));
    EXPECT_EQ(rows["only_a"][DbTablesModel::colSecond], QStringLiteral("—"));
    EXPECT_EQ(rows["only_a"][DbTablesModel::colStatus], QStringLiteral("Только в первой базе"));
    EXPECT_EQ(rows["only_b"][DbTablesModel::colFirst], QStringLiteral("—"));
    EXPECT_EQ(rows["only_b"][DbTablesModel::colStatus], QStringLiteral("Только во второй базе"));

    // The filter shows (and compares) only the tables its patterns name.
    dlg->eFilter->setText(QStringLiteral("P*, t?ee"));
    rows = shown();
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows.count("parent") && rows.count("tree"));
    dlg->eExclude->setText(QStringLiteral("tr*"));
    EXPECT_EQ(shown().size(), 1u);
    dlg->eExclude->clear();
    dlg->eFilter->clear();
    ASSERT_EQ(shown().size(), 9u);

    compare();
    rows = shown();
    using M = DbTablesModel;
    const auto counts = [&](const char* table) {
        const QStringList& r = rows[QString::fromLatin1(table)];
        return (r[M::colOnlyFirst] + '/' + r[M::colChanged] + '/' + r[M::colEqual] + '/' + r[M::colOnlySecond] +
                ' ' + r[M::colStatus])
            .toStdString();
    };
    EXPECT_EQ(counts("parent"), "1/1/1/1 Отличается");
    EXPECT_EQ(counts("child"), "1/0/2/1 Отличается");
    EXPECT_EQ(counts("tree"), "0/0/2/2 Отличается");
    EXPECT_EQ(counts("same"), "0/0/2/0 Совпадает");
    EXPECT_EQ(counts("uniq"), "0/1/1/0 Отличается");
    EXPECT_EQ(rows["extra"][M::colColumns], QStringLiteral("в первой: note"));
    EXPECT_EQ(rows["extra"][M::colStatus], QStringLiteral("Отличается"));
    EXPECT_TRUE(rows["nokey"][M::colStatus].startsWith(QStringLiteral("Нет ключа")));
    EXPECT_EQ(rows["only_b"][M::colStatus], QStringLiteral("Только во второй базе"));
    EXPECT_TRUE(dlg->lState->text().contains(QStringLiteral("совпадает: 1")))
        << dlg->lState->text().toStdString();

    // A picture of the dialog after the run, for a reader.
    const std::string out = QV_TEST_OUTPUT_DIR;
    QDir().mkpath(QString::fromStdString(out));
    EXPECT_TRUE(dlg->grab().save(QString::fromStdString(out + "/db-compare-dialog.png")));

    // "Только отличающиеся" hides the equal table only.
    dlg->cbDiffsOnly->setChecked(true);
    rows = shown();
    EXPECT_EQ(rows.size(), 8u);
    EXPECT_FALSE(rows.count("same"));
    dlg->cbDiffsOnly->setChecked(false);

    // A double click on "parent": both panes connected to the pair's databases, its query
    // in each editor, the key set and the comparison run, as by hand.
    QAbstractItemModel* m = dlg->TableList->model();
    int parentRow = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, M::colFirst).data().toString() == QStringLiteral("parent"))
            parentRow = r;
    ASSERT_GE(parentRow, 0);
    const QModelIndex cell = m->index(parentRow, M::colKey);
    dlg->TableList->scrollTo(cell);
    const QRect rect = dlg->TableList->visualRect(cell);
    bool doubleClicked = false;
    QObject::connect(dlg->TableList, &QTableView::doubleClicked, [&] { doubleClicked = true; });
    // A double click as the toolkit gets it: a click, then the second press as a double click.
    QTest::mouseClick(dlg->TableList->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(dlg->TableList->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(doubleClicked);
    ASSERT_TRUE(waitUntil([&] { return win->bCompareDone && !win->anyPaneRunning(); }, 20000))
        << win->RunState1->text().toStdString() << " / " << win->RunState2->text().toStdString();
    EXPECT_EQ(win->DBLookupComboBox1->currentText(), QStringLiteral("A"));
    EXPECT_EQ(win->DBLookupComboBox2->currentText(), QStringLiteral("B"));
    EXPECT_TRUE(dm->FDConnection1.isOpen() && dm->FDConnection2.isOpen());
    EXPECT_EQ(win->SynEdit3->text(), QStringLiteral("select * from \"parent\""));
    EXPECT_EQ(win->SynEdit4->text(), QStringLiteral("select * from \"parent\""));
    EXPECT_EQ(win->tsPKFields, std::vector<std::string>{"id"});
    EXPECT_TRUE(win->DiffSummary->text().startsWith(
        QStringLiteral("Изменено строк: 1, только в первом: 1, только во втором: 1")))
        << win->DiffSummary->text().toStdString();
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 4); // 3 rows and the placeholder of 4
    EXPECT_TRUE(win->aGenerateSQL1->isEnabled());

    // A pair without a key asks for one first; the chosen key is the pair's from then on.
    int nokeyRow = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, M::colFirst).data().toString() == QStringLiteral("nokey"))
            nokeyRow = r;
    ASSERT_GE(nokeyRow, 0);
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* key = qobject_cast<ui::KeyColumnsPicker*>(QApplication::activeModalWidget());
        ASSERT_NE(key, nullptr);
        asked = true;
        EXPECT_EQ(key->ListBox1->count(), 2);
        key->ListBox2->addItem(QStringLiteral("a"));
        key->OkButton->click();
    });
    dlg->TableList->setCurrentIndex(m->index(nokeyRow, 0));
    dlg->btnKey->click();
    EXPECT_TRUE(asked);
    rows = shown();
    EXPECT_EQ(rows["nokey"][M::colKey], QStringLiteral("a (выбран вручную)"));
    EXPECT_EQ(rows["nokey"][M::colStatus], QString());

    // only_a and only_b paired by hand, child left out by its check box: the next run
    // compares the new pair and not child.
    const auto rowOf = [&](const QString& name) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, M::colFirst).data().toString() == name ||
                (m->index(r, M::colFirst).data().toString() == QStringLiteral("—") &&
                 m->index(r, M::colSecond).data().toString() == name))
                return r;
        return -1;
    };
    dlg->TableList->clearSelection();
    for (const char* name : {"only_a", "only_b"})
        dlg->TableList->selectionModel()->select(m->index(rowOf(QString::fromLatin1(name)), 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(dlg->btnPair->isEnabled());
    dlg->btnPair->click();
    ASSERT_TRUE(m->setData(m->index(rowOf(QStringLiteral("child")), M::colFirst), Qt::Unchecked, Qt::CheckStateRole));
    QApplication::processEvents();
    rows = shown();
    EXPECT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows["only_a"][M::colSecond], QStringLiteral("only_b"));
    EXPECT_EQ(rows["only_a"][M::colKey], QStringLiteral("id (первичный ключ)"));
    EXPECT_EQ(rows["child"][M::colStatus], QStringLiteral("Не сравнивается (исключена)"));
    compare();
    rows = shown();
    EXPECT_EQ(rows["only_a"][M::colStatus], QStringLiteral("Совпадает"));
    EXPECT_EQ(rows["child"][M::colChanged], QString());
    EXPECT_EQ(rows["nokey"][M::colStatus], QStringLiteral("Совпадает"));
}

// A pair the run read as streams (past the memory limit; here every pair) opens in the panes
// as "Сравнить потоком" leaves them: only the differing rows, compared on the pair's key.
TEST_F(DbCompareWindowTest, AStreamedPairOpensInThePanesAsAStreamedComparison)
{
    makeDatabases(dir.path("a.db"), dir.path("b.db"));
    openAndList();
    dlg->compareMode = session::CompareMode::Stream;
    compare();
    QAbstractItemModel* m = dlg->TableList->model();
    int parentRow = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, DbTablesModel::colFirst).data().toString() == QStringLiteral("parent"))
            parentRow = r;
    ASSERT_GE(parentRow, 0);
    EXPECT_EQ(m->index(parentRow, DbTablesModel::colStatus).data().toString(), QStringLiteral("Отличается"));
    emit dlg->TableList->doubleClicked(m->index(parentRow, DbTablesModel::colFirst));
    ASSERT_TRUE(waitUntil([&] { return win->bCompareDone && !win->anyPaneRunning(); }, 20000));
    EXPECT_TRUE(win->DiffSummary->text().startsWith(
        QStringLiteral("Прочитано строк: в первом 3, во втором 3. Изменено строк: 1, только в первом: 1, "
                       "только во втором: 1")))
        << win->DiffSummary->text().toStdString();
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 3); // rows 2, 3 and the placeholder of 4: the equal row 1 is not loaded
    EXPECT_EQ(win->tsPKFields, std::vector<std::string>{"id"});
}

// Each direction's combined script, as the script window holds it, applied to its target by
// the sqlite3 client with foreign keys on: the next comparison finds every table on both
// sides equal.
TEST_F(DbCompareWindowTest, CombinedScriptAppliedBySqlite3MakesTheNextRunEqual)
{
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        const std::string suffix = std::to_string(target);
        makeDatabases(dir.path("a.db"), dir.path("b.db"));
        openAndList();
        compare();
        QPushButton* button = target == 0 ? dlg->btnScript1 : dlg->btnScript2;
        ASSERT_TRUE(button->isEnabled());
        button->click();
        TfrmDbScriptDlg* view = dlg->scriptDialog();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isVisible());
        const QString script = view->ScriptText->text();
        EXPECT_TRUE(script.contains(QStringLiteral("begin"), Qt::CaseInsensitive)) << script.toStdString();
        const std::string file = dir.path(target == 0 ? "a.db" : "b.db");
        EXPECT_EQ(sqlite3(file, QStringLiteral("pragma foreign_keys = on;\n") + script), "") << script.toStdString();
        // Saved to a file too, as the button writes it.
        view->saveTo(QString::fromStdString(dir.path("script" + suffix + ".sql")));
        QFile saved(QString::fromStdString(dir.path("script" + suffix + ".sql")));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), script);

        compare();
        for (const auto& [name, cells] : shown()) {
            const QString status = cells[DbTablesModel::colStatus];
            if (name == QStringLiteral("only_a") || name == QStringLiteral("only_b"))
                EXPECT_TRUE(status.startsWith(QStringLiteral("Только"))) << name.toStdString();
            else if (name == QStringLiteral("nokey"))
                EXPECT_TRUE(status.startsWith(QStringLiteral("Нет ключа"))) << name.toStdString();
            else if (name == QStringLiteral("extra"))
                EXPECT_EQ(cells[DbTablesModel::colColumns], QStringLiteral("в первой: note")); // columns stay
            else
                EXPECT_EQ(status, QStringLiteral("Совпадает")) << name.toStdString();
        }
        // The script touched nothing the comparison did not report.
        EXPECT_EQ(RawDb(file).rows("select * from same order by code"), "x|1\ny|2");
        view->close();
        dlg->close();
        win.reset();
        dm.reset();
        QFile::remove(QString::fromStdString(dir.path("a.db")));
        QFile::remove(QString::fromStdString(dir.path("b.db")));
        QFile::remove(QString::fromLatin1(TDM::kStoreFileName));
    }
}

// A differing table whose box is cleared after the run is left out of the script without a
// new run: the script, applied, mends every other table and leaves that one as it was.
TEST_F(DbCompareWindowTest, ATableUntickedAfterTheRunIsLeftOutOfTheScript)
{
    using M = DbTablesModel;
    makeDatabases(dir.path("a.db"), dir.path("b.db"));
    openAndList();
    compare();
    QAbstractItemModel* m = dlg->TableList->model();
    int uniqRow = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, M::colFirst).data().toString() == QStringLiteral("uniq"))
            uniqRow = r;
    ASSERT_GE(uniqRow, 0);
    const std::string file = dir.path("a.db");
    const std::string before = RawDb(file).rows("select * from uniq order by k");
    ASSERT_TRUE(m->setData(m->index(uniqRow, M::colFirst), Qt::Unchecked, Qt::CheckStateRole));
    QApplication::processEvents();
    ASSERT_TRUE(dlg->btnScript1->isEnabled());
    dlg->btnScript1->click();
    TfrmDbScriptDlg* view = dlg->scriptDialog();
    ASSERT_NE(view, nullptr);
    const QString script = view->ScriptText->text();
    EXPECT_TRUE(script.contains(QStringLiteral("-- Table uniq was left out of this script by choice.")))
        << script.toStdString();
    EXPECT_EQ(sqlite3(file, QStringLiteral("pragma foreign_keys = on;\n") + script), "") << script.toStdString();
    EXPECT_EQ(RawDb(file).rows("select * from uniq order by k"), before);
    view->close();

    // Ticked again and compared: only uniq still differs among the pairs with a key.
    ASSERT_TRUE(m->setData(m->index(uniqRow, M::colFirst), Qt::Checked, Qt::CheckStateRole));
    QApplication::processEvents();
    compare();
    for (const auto& [name, cells] : shown()) {
        if (name == QStringLiteral("uniq")) {
            EXPECT_EQ(cells[M::colStatus], QStringLiteral("Отличается"));
        } else if (name == QStringLiteral("parent") || name == QStringLiteral("child") ||
                   name == QStringLiteral("tree")) {
            EXPECT_EQ(cells[M::colStatus], QStringLiteral("Совпадает")) << name.toStdString();
        }
    }
}

// Two tables that reference each other through NOT NULL columns: the script for them is
// refused with a message naming both, until "Отложить проверку внешних ключей" lets the
// database check the references at the commit; that script, applied with foreign keys on,
// leaves nothing to find.
TEST_F(DbCompareWindowTest, NotNullCycleIsRefusedUntilTheChecksAreDeferred)
{
    for (const char* name : {"a.db", "b.db"}) {
        RawDb db(dir.path(name));
        db.exec("create table ring_a (id integer primary key, b_id integer not null references ring_b(id));"
                "create table ring_b (id integer primary key, a_id integer not null references ring_a(id));");
        if (std::string(name) == "b.db")
            db.exec("insert into ring_a values (1, 1); insert into ring_b values (1, 1);");
    }
    openAndList();
    compare();
    const QString refusal = answerBox([&] { dlg->btnScript1->click(); });
    EXPECT_TRUE(refusal.contains(QStringLiteral("ring_a")) && refusal.contains(QStringLiteral("ring_b")))
        << refusal.toStdString();
    EXPECT_TRUE(dlg->scriptDialog() == nullptr || !dlg->scriptDialog()->isVisible());

    dlg->cbDeferChecks->setChecked(true);
    dlg->btnScript1->click();
    ASSERT_NE(dlg->scriptDialog(), nullptr);
    const QString script = dlg->scriptDialog()->ScriptText->text();
    EXPECT_TRUE(script.contains(QStringLiteral("defer_foreign_keys"))) << script.toStdString();
    EXPECT_EQ(sqlite3(dir.path("a.db"), QStringLiteral("pragma foreign_keys = on;\n") + script), "")
        << script.toStdString();
    compare();
    for (const auto& [name, cells] : shown())
        EXPECT_EQ(cells[DbTablesModel::colStatus], QStringLiteral("Совпадает")) << name.toStdString();
}

// A stop in the middle of a run of large tables: the dialog answers all along, the run ends
// soon after the stop, unfinished tables say so, and nothing is offered as a script.
TEST_F(DbCompareWindowTest, StopMidRunEndsSoonAndTheDialogAnswersMeanwhile)
{
    for (const char* name : {"a.db", "b.db"}) {
        RawDb db(dir.path(name));
        std::string sql;
        for (int t = 1; t <= 6; ++t) {
            const std::string table = "big" + std::to_string(t);
            sql += "create table " + table + " (id integer primary key, a text, b integer, c real);"
                   "with recursive s(n) as (select 1 union all select n + 1 from s where n < 300000)"
                   " insert into " + table + " select n, printf('row %08d text', n), n * 7, n / 3.0 from s;";
        }
        db.exec(sql);
    }
    openAndList();
    ASSERT_EQ(dlg->tables()->rowCount(), 6);
    // The event loop's longest pause while the run goes.
    QElapsedTimer tick;
    tick.start();
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.restart());
    });
    beat.start(10);
    dlg->btnCompare->click();
    ASSERT_TRUE(dlg->busy());
    ASSERT_TRUE(waitUntil(
        [&] {
            return dlg->tables()->rowCount() > 0 &&
                   dlg->tables()->index(0, DbTablesModel::colStatus).data().toString().startsWith(
                       QStringLiteral("Сравнивается"));
        },
        20000));
    ASSERT_TRUE(dlg->btnStop->isEnabled());
    QElapsedTimer stopClock;
    stopClock.start();
    dlg->btnStop->click();
    ASSERT_TRUE(waitUntil([&] { return !dlg->busy(); }, 10000));
    EXPECT_LT(stopClock.elapsed(), 5000);
    beat.stop();
    EXPECT_LT(longest, 1000) << "the window did not answer for " << longest << " ms";
    EXPECT_TRUE(dlg->lState->text().startsWith(QStringLiteral("Сравнение остановлено")))
        << dlg->lState->text().toStdString();
    int stopped = 0;
    for (const auto& [name, cells] : shown())
        stopped += cells[DbTablesModel::colStatus] == QStringLiteral("Остановлено");
    EXPECT_GT(stopped, 0);
    EXPECT_FALSE(dlg->btnScript1->isEnabled());
    EXPECT_TRUE(dlg->btnCompare->isEnabled());

    // Closing the window mid-run stops the run within the window's bound.
    dlg->btnCompare->click();
    ASSERT_TRUE(dlg->busy());
    QElapsedTimer closeClock;
    closeClock.start();
    win->close();
    EXPECT_LT(closeClock.elapsed(), TfrmMain::kCloseWaitMs + 1000);
    EXPECT_FALSE(dlg->busy());
    EXPECT_FALSE(win->workLeftBehind()); // SQLite stops at once: nothing left running
}

// PostgreSQL (a schema that is not the connection's current one) against MariaDB: the
// schema picker, the name filter among the database's other tables, a pair opened in the
// panes with its schema-qualified query, and each direction's script applied by psql and by
// mariadb, foreign keys checked, leaving both equal.
TEST_F(DbCompareWindowTest, PostgresSchemaAgainstMariaDbThroughTheirOwnClients)
{
    const ServerEnv pg = ServerEnv::pg();
    const ServerEnv my = ServerEnv::my();
    QV_NEED_SERVER(pg);
    QV_NEED_SERVER(my);
    db::Connection pgConn, myConn;
    pg.fill(pgConn.params());
    my.fill(myConn.params());
    pgConn.open();
    myConn.open();
    using qv::test::exec;
    const auto fill = [&] {
        exec(pgConn, "drop schema if exists qv_dbw cascade");
        exec(pgConn, "create schema qv_dbw");
        exec(pgConn, "create table qv_dbw.dbw_parent (id int primary key, name varchar(20) not null)");
        exec(pgConn, "create table qv_dbw.dbw_child (id int primary key, parent_id int not null references "
                     "qv_dbw.dbw_parent(id), v varchar(20))");
        exec(pgConn, "insert into qv_dbw.dbw_parent values (1, 'one'), (2, 'two'), (3, 'three')");
        exec(pgConn, "insert into qv_dbw.dbw_child values (1, 1, 'c1'), (3, 3, 'c3')");
        exec(myConn, "drop table if exists dbw_child");
        exec(myConn, "drop table if exists dbw_parent");
        exec(myConn, "create table dbw_parent (id int primary key, name varchar(20) not null) engine=InnoDB");
        exec(myConn, "create table dbw_child (id int primary key, parent_id int not null, v varchar(20),"
                     " foreign key (parent_id) references dbw_parent(id)) engine=InnoDB");
        exec(myConn, "insert into dbw_parent values (1, 'one'), (2, 'TWO'), (4, 'four')");
        exec(myConn, "insert into dbw_child values (1, 1, 'c1 changed'), (4, 4, 'c4')");
    };
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        fill();
        start([&](TDM& d) {
            qv::store::addStoredConnection(d, {"pg", 2, pg.host, pg.port, pg.database, pg.user, pg.password});
            qv::store::addStoredConnection(d, {"my", 4, my.host, my.port, my.database, my.user, my.password});
        });
        win->aDbCompare->trigger();
        dlg = win->findChild<TfrmDbCompareDlg*>(QStringLiteral("frmDbCompareDlg"));
        ASSERT_NE(dlg, nullptr);
        dlg->cbConnection1->setCurrentIndex(dlg->cbConnection1->findText(QStringLiteral("pg")));
        dlg->cbConnection2->setCurrentIndex(dlg->cbConnection2->findText(QStringLiteral("my")));
        EXPECT_TRUE(dlg->cbSchema1->isEnabled());
        EXPECT_FALSE(dlg->cbSchema2->isEnabled()); // MySQL: the connection's database
        dlg->eFilter->setText(QStringLiteral("dbw_*"));
        if (target == 0) {
            // No schema named: the connection's current one is read, and the box shows it.
            dlg->btnList->click();
            ASSERT_TRUE(waitUntil([&] { return !dlg->busy(); }, 30000));
            EXPECT_EQ(dlg->cbSchema1->currentText(), QStringLiteral("public"));
        }
        dlg->cbSchema1->setEditText(QStringLiteral("qv_dbw"));
        dlg->btnList->click();
        ASSERT_TRUE(waitUntil([&] { return !dlg->busy(); }, 30000));
        EXPECT_EQ(dlg->cbSchema1->currentText(), QStringLiteral("qv_dbw"));
        // The database's schemas are offered to pick from, the system's are not.
        EXPECT_GE(dlg->cbSchema1->findText(QStringLiteral("public")), 0);
        EXPECT_GE(dlg->cbSchema1->findText(QStringLiteral("qv_dbw")), 0);
        EXPECT_LT(dlg->cbSchema1->findText(QStringLiteral("pg_catalog")), 0);
        EXPECT_LT(dlg->cbSchema1->findText(QStringLiteral("information_schema")), 0);
        std::map<QString, QStringList> rows = shown();
        ASSERT_EQ(rows.size(), 2u) << dlg->lState->text().toStdString();
        // The second time each side is read as of one moment, and the summary says how.
        dlg->cbSnapshot->setChecked(target == 1);
        compare();
        const QString state = dlg->lState->text();
        EXPECT_EQ(state.contains(QStringLiteral("Чтение: первая база — один снимок для всех таблиц, вторая база — "
                                                "каждая таблица согласована отдельно")),
                  target == 1)
            << state.toStdString();
        rows = shown();
        using M = DbTablesModel;
        const auto counts = [&](const char* table) {
            const QStringList& r = rows[QString::fromLatin1(table)];
            return (r[M::colOnlyFirst] + '/' + r[M::colChanged] + '/' + r[M::colEqual] + '/' + r[M::colOnlySecond] +
                    ' ' + r[M::colStatus])
                .toStdString();
        };
        EXPECT_EQ(counts("dbw_parent"), "1/1/1/1 Отличается");
        EXPECT_EQ(counts("dbw_child"), "1/1/0/1 Отличается");

        if (target == 0) {
            // The pair in the panes: the schema named in the first pane's query.
            QAbstractItemModel* m = dlg->TableList->model();
            int parentRow = -1;
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, M::colFirst).data().toString() == QStringLiteral("dbw_parent"))
                    parentRow = r;
            ASSERT_GE(parentRow, 0);
            emit dlg->TableList->doubleClicked(m->index(parentRow, M::colFirst));
            ASSERT_TRUE(waitUntil([&] { return win->bCompareDone && !win->anyPaneRunning(); }, 30000));
            EXPECT_EQ(win->SynEdit3->text(), QStringLiteral("select * from \"qv_dbw\".\"dbw_parent\""));
            EXPECT_TRUE(win->SynEdit4->text().contains(QStringLiteral("dbw_parent")));
            EXPECT_TRUE(win->DiffSummary->text().startsWith(
                QStringLiteral("Изменено строк: 1, только в первом: 1, только во втором: 1")))
                << win->DiffSummary->text().toStdString();
        }

        (target == 0 ? dlg->btnScript1 : dlg->btnScript2)->click();
        ASSERT_NE(dlg->scriptDialog(), nullptr);
        const std::string script = dlg->scriptDialog()->ScriptText->text().toStdString();
        EXPECT_EQ(qv::test::runClient(target == 0 ? db::DbKind::PostgreSQL : db::DbKind::MySQL, script, pg, my,
                                      dir.path("script.sql")),
                  "")
            << script;
        compare();
        for (const auto& [name, cells] : shown())
            EXPECT_EQ(cells[M::colStatus], QStringLiteral("Совпадает")) << name.toStdString();
        win.reset();
        dm.reset();
        QFile::remove(QString::fromLatin1(TDM::kStoreFileName));
    }
    exec(pgConn, "drop schema qv_dbw cascade");
    exec(myConn, "drop table dbw_child");
    exec(myConn, "drop table dbw_parent");
}

} // namespace
} // namespace qv::app::test
