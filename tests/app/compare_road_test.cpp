// The whole road on real SQLite files, through the main window as a user takes it: two
// stored connections, both panes connected and run, the comparison confirmed in its
// dialog, the markers, their colours in the grids, stepping between differences, both
// scripts made through the script dialog, applied to copies of the databases, and a
// second comparison that finds nothing left to change.
#include "WindowTestSupport.h"
#include "app/DiffModeDlg.h"
#include "app/Main.h"
#include "db/Connection.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using qv::app::TfrmDiffModeDlg;
using qv::app::TfrmMain;
using qv::dialogs::test::withDialog;
using qv::script::TfrmUpdateScriptDlg;
using qv::store::test::RawDb;
using qv::store::test::StoreDir;

namespace {

const char* const kSchema = "create table t (id integer primary key, name text, qty integer, price real)";
// Row 2 differs in name, row 3 in qty, 4 exists only in the second file, 5 only in the first.
const char* const kRows1 =
    "insert into t values (1,'a',10,1.5),(2,'b',20,2.5),(3,'c',30,3.5),(5,'it''s',50,5.5)";
const char* const kRows2 =
    "insert into t values (1,'a',10,1.5),(2,'B',20,2.5),(3,'c',null,3.5),(4,'d',40,4.5)";
const char* const kQuery = "select * from t order by id";
const char* const kAllRows = "select * from t order by id";

QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// (id, cell_list) of every row in table order.
std::vector<std::pair<std::string, std::string>> markers(qv::db::MemTable& t)
{
    std::vector<std::pair<std::string, std::string>> out;
    const int id = t.fieldByName("id");
    const int marker = t.fieldByName("cell_list");
    for (int pos = 0; pos < t.rowCount(); ++pos)
        out.emplace_back(t.textAt(t.physAt(pos), id), t.textAt(t.physAt(pos), marker));
    return out;
}

QColor cellColor(QTableView* grid, int row, const char* column, const qv::db::MemTable& table)
{
    const QModelIndex index = grid->model()->index(row, table.fieldByName(column));
    const QRect r = grid->visualRect(index);
    const QImage image = grid->viewport()->grab().toImage();
    // The cell's lower right corner: background, clear of the text and the grid lines.
    return image.pixelColor(r.right() - 2, r.bottom() - 2);
}

class CompareRoad : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        for (const char* name : {"one.sqlite", "two.sqlite"}) {
            RawDb db(dir.path(name));
            db.exec(kSchema);
            db.exec(name[1] == 'n' ? kRows1 : kRows2);
        }
        // Untouched copies for applying the scripts.
        QFile::copy(QString::fromStdString(dir.path("one.sqlite")),
                    QString::fromStdString(dir.path("one-copy.sqlite")));
        QFile::copy(QString::fromStdString(dir.path("two.sqlite")),
                    QString::fromStdString(dir.path("two-copy.sqlite")));

        win = std::make_unique<TfrmMain>();
        qv::app::frmMain = win.get();
        dm = std::make_unique<qv::store::TDM>();
        qv::store::DM = dm.get();
        dm->DataModuleCreate();
        for (const char* name : {"one", "two", "one-copy"})
            ids.push_back(qv::store::addStoredConnection(
                *dm, {name, 5, "", "", dir.path(std::string(name) + ".sqlite"), "", ""}));
        dm->qSetCommonSetting.close();
        dm->qSetCommonSetting.setParamText("param_code", "AUTO_GET_PK_COLUMNS");
        dm->qSetCommonSetting.setParamText("param_value", GetParam() ? "1" : "0");
        dm->qSetCommonSetting.execute();

        win->bindDataModule();
        qv::script::frmUpdateScriptDlg = new TfrmUpdateScriptDlg(win.get());
        qv::app::frmDiffModeDlg = new TfrmDiffModeDlg(win.get());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        ASSERT_EQ(win->bCommonSettingAutoGetPKColumns, GetParam());
    }

    void TearDown() override
    {
        // The window's views listen to the data module's tables: the window goes first.
        win.reset();
        dm.reset();
    }

    void load(int pane, int64_t aliasId, const char* sql)
    {
        auto* picker = pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2;
        picker->setKeyValue(qv::db::Value::fromInt(aliasId));
        win->UpdateActions();
        (pane == 1 ? win->aConnectDB1 : win->aConnectDB2)->trigger();
        (pane == 1 ? win->SynEdit3 : win->SynEdit4)->setText(sql);
        win->UpdateActions();
        (pane == 1 ? win->aExecSQL1 : win->aExecSQL2)->trigger();
        win->waitForRuns();
        win->UpdateActions();
    }

    // Presses the comparison button and confirms the key "id" in the dialog.
    void compare()
    {
        withDialog<TfrmDiffModeDlg>(
            [&] { win->aDoCompare->trigger(); },
            [&](TfrmDiffModeDlg& d) {
                EXPECT_EQ(d.lTableName, "t");
                if (GetParam()) {
                    EXPECT_EQ(items(d.ListBox2), QStringList({"id"}));
                    EXPECT_EQ(items(d.ListBox1), QStringList({"name", "qty", "price"}));
                } else {
                    EXPECT_EQ(items(d.ListBox2), QStringList());
                    EXPECT_EQ(items(d.ListBox1), QStringList({"id", "name", "qty", "price"}));
                    d.ListBox1->setCurrentRow(0);
                    d.aSelectOneCol->trigger();
                }
                d.OK->click();
            });
        win->UpdateActions();
    }

    // Makes a pane's script through the script dialog; returns the script text.
    QString generate(int pane)
    {
        withDialog<TfrmUpdateScriptDlg>(
            [&] { (pane == 1 ? win->aGenerateSQL1 : win->aGenerateSQL2)->trigger(); },
            [&](TfrmUpdateScriptDlg& d) {
                EXPECT_EQ(d.Edit1->text(), "t");
                // The quoting choice is never reset: ticked once, it stays for later scripts.
                EXPECT_EQ(d.cbColumnNameQuotas->isChecked(), quotesTicked);
                d.cbColumnNameQuotas->setChecked(true);
                quotesTicked = true;
                if (!GetParam()) {
                    EXPECT_EQ(items(d.ListBox2), QStringList());
                    d.ListBox1->setCurrentRow(0);
                    d.aSelectOneCol->trigger();
                }
                EXPECT_EQ(items(d.ListBox2), QStringList({"id"}));
                qv::test::answeringYes([&] { d.Button2->click(); });
            });
        EXPECT_EQ((pane == 1 ? win->PageControl1 : win->PageControl2)->currentIndex(), 1);
        return (pane == 1 ? win->SynEdit1 : win->SynEdit2)->text();
    }

    StoreDir dir;
    std::unique_ptr<qv::store::TDM> dm;
    std::unique_ptr<TfrmMain> win;
    std::vector<int64_t> ids;
    bool quotesTicked = false;
};

using Markers = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST_P(CompareRoad, CompareShowStepGenerateApplyAndCompareAgain)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    ASSERT_EQ(dm->FDMemTable1.rowCount(), 4);
    ASSERT_EQ(dm->FDMemTable2.rowCount(), 4);
    ASSERT_TRUE(win->aDoCompare->isEnabled());
    EXPECT_FALSE(win->aGenerateSQL1->isEnabled());

    compare();
    EXPECT_TRUE(win->bCompareDone);
    EXPECT_EQ(win->tsPKFields, std::vector<std::string>({"id"}));
    EXPECT_EQ(win->sIDList, "id");
    EXPECT_FALSE(win->aDoCompare->isEnabled());
    EXPECT_TRUE(win->aGenerateSQL1->isEnabled());
    EXPECT_TRUE(win->aGenerateSQL2->isEnabled());
    // Field numbers: id 1, name 2, qty 3, price 4.
    EXPECT_EQ(markers(dm->FDMemTable1),
              (Markers{{"1", ""}, {"2", "2"}, {"3", "3"}, {"4", "-1"}, {"5", "-2"}}));
    EXPECT_EQ(markers(dm->FDMemTable2),
              (Markers{{"1", ""}, {"2", "2"}, {"5", "-1"}, {"3", "3"}, {"4", "-2"}}));

    // Colours as the grid paints them (row 0 is the current row: its selection is left alone).
    QTableView* g1 = win->DBGrid1;
    const qv::db::MemTable& t1 = dm->FDMemTable1;
    EXPECT_EQ(cellColor(g1, 1, "name", t1), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(cellColor(g1, 1, "*", t1), QColor(0xFF, 0xFF, 0x00));
    EXPECT_NE(cellColor(g1, 1, "qty", t1), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(cellColor(g1, 2, "qty", t1), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(cellColor(g1, 3, "name", t1), QColor(0x00, 0xFF, 0xFF));
    EXPECT_EQ(cellColor(g1, 4, "price", t1), QColor(189, 183, 107));
    EXPECT_EQ(cellColor(win->DBGrid2, 4, "qty", dm->FDMemTable2), QColor(189, 183, 107));
    EXPECT_EQ(cellColor(win->DBGrid2, 2, "id", dm->FDMemTable2), QColor(0x00, 0xFF, 0xFF));

    // Stepping moves both grids to the same key, forward and back, without wrapping.
    const auto rows = [&] {
        return std::pair(win->DBGrid1->currentIndex().row(), win->DBGrid2->currentIndex().row());
    };
    using Rows = std::pair<int, int>;
    win->UpdateActions();
    ASSERT_TRUE(win->aGoNext->isEnabled());
    const Rows forward[] = {{1, 1}, {2, 3}, {3, 4}, {4, 2}, {4, 2}};
    for (const Rows& expected : forward) {
        win->aGoNext->trigger();
        EXPECT_EQ(rows(), expected);
    }
    const Rows backward[] = {{3, 4}, {2, 3}, {1, 1}, {1, 1}};
    for (const Rows& expected : backward) {
        win->aGoPrior->trigger();
        EXPECT_EQ(rows(), expected);
    }

    // The first pane's script turns the first file into the second one's data, the second
    // pane's the other way round; applied to untouched copies, each makes them equal.
    // Making a script leaves both grids' cursors where they were.
    const QString script1 = generate(1);
    EXPECT_EQ(rows(), (Rows{1, 1}));
    const QString script2 = generate(2);
    EXPECT_EQ(rows(), (Rows{1, 1}));
    EXPECT_TRUE(script1.contains("\r\n")) << script1.toStdString();
    EXPECT_TRUE(script1.endsWith("\r\n")) << script1.toStdString(); // the last statement's empty line
    EXPECT_TRUE(script1.contains(" where \"id\" = 5;")) << script1.toStdString();
    EXPECT_TRUE(script2.contains(" where \"id\" = 4;")) << script2.toStdString();
    RawDb(dir.path("one-copy.sqlite")).exec(script1.toStdString());
    RawDb(dir.path("two-copy.sqlite")).exec(script2.toStdString());
    EXPECT_EQ(RawDb(dir.path("one-copy.sqlite")).rows(kAllRows),
              RawDb(dir.path("two.sqlite")).rows(kAllRows));
    EXPECT_EQ(RawDb(dir.path("two-copy.sqlite")).rows(kAllRows),
              RawDb(dir.path("one.sqlite")).rows(kAllRows));

    // The updated copy compared in the window again: no marker anywhere.
    load(1, ids[2], kQuery);
    load(2, ids[1], kQuery);
    EXPECT_FALSE(win->bCompareDone);
    compare();
    EXPECT_TRUE(win->bCompareDone);
    EXPECT_EQ(markers(dm->FDMemTable1), (Markers{{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}));
    EXPECT_EQ(markers(dm->FDMemTable2), (Markers{{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}));

    // Nothing left to change: an empty script, and its page is shown all the same.
    win->PageControl1->setCurrentIndex(0);
    EXPECT_EQ(generate(1), "");
}

// Running one pane again leaves the other pane's placeholders and markers of the last
// comparison in its grid; comparing again starts from both queries' own rows all the same:
// the counts, markers and scripts of a first comparison, and the scripts applied through
// the sqlite3 client make the files equal.
TEST_P(CompareRoad, ComparingAgainAfterOnePaneRanAgainGivesTheFirstComparisonsResult)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare();
    const auto counts = [&] { return win->DiffSummary->text().section(QStringLiteral(" ("), 0, 0); };
    const QString summary = counts();
    ASSERT_EQ(summary, "Изменено строк: 2, только в первом: 1, только во втором: 1");
    const Markers first1 = markers(dm->FDMemTable1), first2 = markers(dm->FDMemTable2);
    const QString rows1 = win->RunState1->text(), rows2 = win->RunState2->text();
    EXPECT_EQ(rows2, "Строк: 5 (из запроса: 4, добавлено для сравнения: 1)");
    const QString script1 = generate(1), script2 = generate(2);

    for (int side : {1, 2}) {
        SCOPED_TRACE(side);
        // F5 in one pane only: its run command.
        QAction* exec = side == 1 ? win->aExecSQL1 : win->aExecSQL2;
        win->UpdateActions();
        ASSERT_TRUE(exec->isEnabled());
        exec->trigger();
        win->waitForRuns();
        win->UpdateActions();
        EXPECT_EQ((side == 1 ? dm->FDMemTable1 : dm->FDMemTable2).rowCount(), 4);
        EXPECT_EQ((side == 1 ? dm->FDMemTable2 : dm->FDMemTable1).rowCount(), 5); // the other keeps its grid

        compare();
        ASSERT_TRUE(win->bCompareDone);
        EXPECT_EQ(counts(), summary);
        EXPECT_EQ(markers(dm->FDMemTable1), first1);
        EXPECT_EQ(markers(dm->FDMemTable2), first2);
        EXPECT_EQ(win->RunState1->text(), rows1);
        EXPECT_EQ(win->RunState2->text(), rows2);
        EXPECT_EQ(generate(1), script1);
        EXPECT_EQ(generate(2), script2);
    }

    // The scripts as the script pages hold them, run by the sqlite3 client on untouched copies.
    const auto sqlite3 = [](const std::string& file, const QString& script) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QString::fromStdString(file)});
        EXPECT_TRUE(p.waitForStarted(10000));
        p.write(script.toUtf8());
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    sqlite3(dir.path("one-copy.sqlite"), win->SynEdit1->text());
    sqlite3(dir.path("two-copy.sqlite"), win->SynEdit2->text());
    EXPECT_EQ(RawDb(dir.path("one-copy.sqlite")).rows(kAllRows), RawDb(dir.path("two.sqlite")).rows(kAllRows));
    EXPECT_EQ(RawDb(dir.path("two-copy.sqlite")).rows(kAllRows), RawDb(dir.path("one.sqlite")).rows(kAllRows));
}

TEST_P(CompareRoad, CancelChangesNothingAndAFailedCompareCanBeStartedAgain)
{
    load(1, ids[0], kQuery);
    // The second query lacks the key column.
    load(2, ids[1], "select id as ident, name from t order by id");
    const QString runReport = win->RunState1->text();
    ASSERT_FALSE(runReport.isEmpty());

    withDialog<TfrmDiffModeDlg>([&] { win->aDoCompare->trigger(); },
                                [](TfrmDiffModeDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_FALSE(win->bCompareDone);
    EXPECT_EQ(win->RunState1->text(), runReport) << "the key detection took the first pane's run report";
    EXPECT_EQ(markers(dm->FDMemTable1), (Markers{{"1", ""}, {"2", ""}, {"3", ""}, {"5", ""}}));

    win->UpdateActions();
    ASSERT_TRUE(win->aDoCompare->isEnabled());
    bool failed = false;
    withDialog<TfrmDiffModeDlg>(
        [&] {
            try {
                win->aDoCompareExecute();
            } catch (const qv::db::DbError& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find("id"), std::string::npos) << e.what();
            }
        },
        [&](TfrmDiffModeDlg& d) {
            if (!GetParam()) {
                d.ListBox1->setCurrentRow(0);
                d.aSelectOneCol->trigger();
            }
            d.OK->click();
        });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(win->bCompareDone);
    EXPECT_EQ(dm->FDMemTable1.rowCount(), 4);
    EXPECT_EQ(dm->FDMemTable2.rowCount(), 4);
    EXPECT_EQ(markers(dm->FDMemTable1), (Markers{{"1", ""}, {"2", ""}, {"3", ""}, {"5", ""}}));
    win->UpdateActions();
    EXPECT_TRUE(win->aDoCompare->isEnabled());
    EXPECT_FALSE(win->aGenerateSQL1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Detection, CompareRoad, testing::Bool(),
                         [](const auto& info) { return info.param ? "KeyDetected" : "KeyChosenByHand"; });

TEST_P(CompareRoad, AFailedScriptKeepsItsLinesAndThePage)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare();
    win->SynEdit1->setText("older script");
    bool failed = false;
    withDialog<TfrmUpdateScriptDlg>(
        [&] {
            try {
                win->aGenerateSQL1Execute();
            } catch (const qv::db::DbError& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find("nosuch"), std::string::npos) << e.what();
            }
        },
        [&](TfrmUpdateScriptDlg& d) {
            d.ListBox2->clear();
            // A key the result does not have, as detection may add one.
            d.ListBox2->addItems({"id", "nosuch"});
            qv::test::answeringYes([&] { d.Button2->click(); });
        });
    EXPECT_TRUE(failed);
    EXPECT_EQ(win->PageControl1->currentIndex(), 0);
    // The statement lines written before the failure replace the older script.
    EXPECT_TRUE(win->SynEdit1->text().startsWith("begin;\r\n\r\nupdate t\r\n"))
        << win->SynEdit1->text().toStdString();
}

// A placeholder row holds values only in the comparison's key columns: a delete keyed by any
// other column would say "name is null" and could hit unrelated rows, so the script stops there.
// "В одной транзакции" is ticked by default; cleared, the script has no begin/commit lines,
// and the choice is kept in the store for the next script (and the next start).
TEST_P(CompareRoad, OneTransactionIsTheDefaultAndTheChoiceIsRemembered)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare();
    auto script = [&](std::optional<bool> tick) {
        bool shown = false;
        withDialog<TfrmUpdateScriptDlg>([&] { win->aGenerateSQL1->trigger(); },
                                        [&](TfrmUpdateScriptDlg& d) {
                                            shown = d.cbSingleTransaction->isChecked();
                                            EXPECT_EQ(d.cbSingleTransaction->text(), "В одной транзакции");
                                            if (tick)
                                                d.cbSingleTransaction->setChecked(*tick);
                                            d.ListBox2->clear();
                                            d.ListBox2->addItem("id");
                                            d.Button2->click();
                                        });
        return std::pair{shown, win->SynEdit1->text()};
    };
    auto [shown, text] = script(std::nullopt);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(text.startsWith("begin;\r\n\r\nupdate t\r\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(";\r\n\r\ncommit;\r\n")) << text.toStdString();
    EXPECT_EQ(dm->GetCommonSetting("SCRIPT_SINGLE_TRANSACTION"), "");

    std::tie(shown, text) = script(false);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(text.startsWith("update t\r\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("commit;"));
    EXPECT_EQ(dm->GetCommonSetting("SCRIPT_SINGLE_TRANSACTION"), "0");

    std::tie(shown, text) = script(std::nullopt);
    EXPECT_FALSE(shown) << "remembered";
    EXPECT_TRUE(text.startsWith("update t\r\n"));
    std::tie(shown, text) = script(true);
    EXPECT_EQ(dm->GetCommonSetting("SCRIPT_SINGLE_TRANSACTION"), "1");
}

TEST_P(CompareRoad, ADeleteByAColumnThatWasNotComparedOnIsRefused)
{
    load(1, ids[0], kQuery);
    load(2, ids[1], kQuery);
    compare();
    std::string error;
    withDialog<TfrmUpdateScriptDlg>(
        [&] {
            try {
                win->aGenerateSQL1Execute();
            } catch (const qv::db::DbError& e) {
                error = e.what();
            }
        },
        [&](TfrmUpdateScriptDlg& d) {
            d.ListBox2->clear();
            d.ListBox2->addItem("name");
            qv::test::answeringYes([&] { d.Button2->click(); });
        });
    EXPECT_NE(error.find("'name'"), std::string::npos) << error;
    EXPECT_EQ(win->PageControl1->currentIndex(), 0);
    // The second table reads 1, 2, 5 (placeholder), 3, 4: the update of 2 stays, nothing after it.
    // Its where clause names the first table's row by the value that row holds ('b').
    EXPECT_EQ(win->SynEdit1->text(), "begin;\r\n\r\nupdate t\r\n   set name = 'B'\r\n"
                                     " where name = 'b' and name = 'b' collate binary;\r\n");
}
