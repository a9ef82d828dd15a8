// The whole road of a newcomer on the demo data, through the real windows: the demo store
// offers one SQLite connection; both initial queries are saved from their panes, picked
// back into the other panes, run and compared, and the first pane's script, applied to a
// copy of the demo database, gives its table the other table's rows.
#include "ProgramFixture.h"

#include "db/MemTable.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <Qsci/qsciscintilla.h>

using qv::queries::TfrmQueryHistoryList;
using qv::store::test::RawDb;
using qv::test::Program;
using qv::test::withDialog;

namespace {

const char* const kTable1Rows = "select * from table1 order by aircraft_code";
const char* const kTable2Rows = "select * from table2 order by aircraft_code";

void chooseKey(qv::ui::KeyColumnsPicker& d, const QString& column)
{
    const auto found = d.ListBox1->findItems(column, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    d.ListBox1->setCurrentItem(found.first());
    d.aSelectOneCol->trigger();
}

// Picks the saved text `text` for a pane through "Выбрать..." and the list's "Выбрать".
void pick(QAction* choose, const QString& text)
{
    withDialog<TfrmQueryHistoryList>([&] { choose->trigger(); },
                                     [&](TfrmQueryHistoryList& d) {
                                         QAbstractItemModel* m = d.DBGrid1->model();
                                         int row = -1;
                                         for (int r = 0; r < m->rowCount(); ++r)
                                             for (int c = 0; c < m->columnCount(); ++c)
                                                 if (!d.DBGrid1->isColumnHidden(c) &&
                                                     m->index(r, c).data().toString() == text)
                                                     row = r;
                                         ASSERT_GE(row, 0) << text.toStdString();
                                         d.DBGrid1->selectRow(row);
                                         d.Button2->click();
                                     });
}

} // namespace

TEST(DemoRoad, SaveBothQueriesPickThemCrossedCompareAndScript)
{
    Program p;
    QFile sql(QStringLiteral(QV_DEMO_SQL));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    RawDb(p.dir.path("demo.db")).exec(sql.readAll().toStdString());
    ASSERT_TRUE(QFile::copy(QString::fromStdString(p.dir.path("demo.db")),
                            QString::fromStdString(p.dir.path("demo-copy.db"))));
    p.start([&](qv::store::TDM& dm) {
        qv::store::addStoredConnection(dm, {"Демо SQLite", 5, "", "", p.dir.path("demo.db"), "", ""});
    });
    auto& w = *p.win;

    // Both panes on the demo connection, as a user picks it.
    for (qv::ui::LookupCombo* picker : {w.DBLookupComboBox1, w.DBLookupComboBox2}) {
        const int i = picker->findText("Демо SQLite");
        ASSERT_GE(i, 0);
        picker->setCurrentIndex(i);
    }
    const QString first = w.SynEdit3->text();
    const QString second = w.SynEdit4->text();
    ASSERT_EQ(first, "select * from table1 order by aircraft_code");

    // Save each pane's initial query from its drop-down menu.
    w.UpdateActions();
    ASSERT_TRUE(w.N6->isEnabled());
    ASSERT_TRUE(w.N8->isEnabled());
    w.N6->trigger();
    w.N8->trigger();
    EXPECT_EQ(p.storeRows("select query_text from query_history order by query_id"),
              (first + "\n" + second).toStdString());

    // Picked back crossed: the first pane now reads table2, the second table1.
    pick(w.N7, second);
    pick(w.N9, first);
    EXPECT_EQ(w.SynEdit3->text(), second);
    EXPECT_EQ(w.SynEdit4->text(), first);

    for (QAction* a : {w.aConnectDB1, w.aConnectDB2, w.aExecSQL1, w.aExecSQL2}) {
        w.UpdateActions();
        ASSERT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        a->trigger();
        w.waitForRuns(); // a run must end before the next action is enabled
    }
    ASSERT_EQ(p.dm->FDMemTable1.rowCount(), 9);
    ASSERT_EQ(p.dm->FDMemTable2.rowCount(), 9);

    w.UpdateActions();
    ASSERT_TRUE(w.aDoCompare->isEnabled());
    withDialog<qv::app::TfrmDiffModeDlg>([&] { w.aDoCompare->trigger(); },
                                         [&](qv::app::TfrmDiffModeDlg& d) {
                                             EXPECT_EQ(d.lTableName, "table2");
                                             chooseKey(d, "aircraft_code");
                                             d.OK->click();
                                         });
    ASSERT_TRUE(w.bCompareDone);
    // table2 against table1: 320, 321, 773, CR2, SU9 differ; E90 only here; 733 only there.
    qv::db::MemTable& t = p.dm->FDMemTable1;
    int marked = 0;
    for (int pos = 0; pos < t.rowCount(); ++pos)
        marked += !t.textAt(t.physAt(pos), t.fieldByName("cell_list")).empty();
    EXPECT_EQ(marked, 7);

    w.UpdateActions();
    ASSERT_TRUE(w.aGenerateSQL1->isEnabled());
    withDialog<qv::script::TfrmUpdateScriptDlg>([&] { w.aGenerateSQL1->trigger(); },
                                                [&](qv::script::TfrmUpdateScriptDlg& d) {
                                                    EXPECT_EQ(d.Edit1->text(), "table2");
                                                    chooseKey(d, "aircraft_code");
                                                    qv::test::answeringYes([&] { d.Button2->click(); });
                                                });
    EXPECT_EQ(w.PageControl1->currentIndex(), 1);
    const std::string script = w.SynEdit1->text().toStdString();
    ASSERT_FALSE(script.empty());

    // Applied to the untouched copy, the script makes table2 hold table1's rows.
    RawDb copy(p.dir.path("demo-copy.db"));
    copy.exec(script);
    EXPECT_EQ(copy.rows(kTable2Rows), RawDb(p.dir.path("demo.db")).rows(kTable1Rows));
}
