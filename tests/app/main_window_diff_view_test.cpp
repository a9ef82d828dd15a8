// Seeing, summing up and sharing the differences in the main window, on the offscreen
// platform with real SQLite files: stepping scrolls both grids to the difference's first
// cell and selects its cells on both sides, and says in the status bar when no difference
// lies further; a coloured cell's tooltip names the other side's value; the grids scroll
// together; the panes count their query rows and placeholders; auto-width fits the texts as
// the grid's font draws them. The summary dialog counts what the markers hold and steps to a
// clicked column; "Сохранить отчёт…" writes the report; and the habits: F5, Ctrl+Enter and
// Shift+F5 in a pane, the panes coming back at the next start, grouped counts, the editor's
// gutter, the caret of "Редактирование запроса".
#include "MainWindowFixture.h"

#include "app/DiffSummaryDlg.h"
#include "queries/EditQueryHistory.h"
#include "report/DiffCounts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>

#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolTip>

using qv::app::test::kWideColumns;
using qv::app::test::MainWindowTest;
using qv::app::test::makeWide;
using qv::store::TDM;
using qv::store::test::RawDb;

namespace {

class DiffViewTest : public MainWindowTest {
protected:
    void compareWide()
    {
        makeWide(dir.path("wide.db"));
        start([&](TDM& d) { addSqlite(d, "Wide", dir.path("wide.db")); });
        run(1, "Wide", "select * from a order by id");
        run(2, "Wide", "select * from b order by id");
        compareOn(QStringLiteral("id"));
        ASSERT_TRUE(win->bCompareDone);
        QApplication::processEvents();
    }

    qv::db::MemTable& table(int pane) { return pane == 1 ? dm->FDMemTable1 : dm->FDMemTable2; }
    QTableView* grid(int pane) { return pane == 1 ? win->DBGrid1 : win->DBGrid2; }

    // Whether the cell (table position, column name) lies wholly inside its grid's viewport.
    bool cellShown(int pane, int pos, const char* column)
    {
        auto* m = static_cast<qv::ui::GridModel*>(grid(pane)->model());
        const QRect r = grid(pane)->visualRect(m->index(m->viewRow(pos), table(pane).fieldByName(column)));
        return r.isValid() && grid(pane)->viewport()->rect().contains(r);
    }
    // Names of the selected cells' columns in a grid, and whether all lie on its current row.
    QStringList selectedColumns(int pane)
    {
        QStringList names;
        const QModelIndexList cells = grid(pane)->selectionModel()->selectedIndexes();
        for (const QModelIndex& i : cells) {
            EXPECT_EQ(i.row(), grid(pane)->currentIndex().row());
            names << grid(pane)->model()->headerData(i.column(), Qt::Horizontal).toString();
        }
        names.sort();
        return names;
    }
    QString tip(int pane, int pos, const char* column)
    {
        auto* m = static_cast<qv::ui::GridModel*>(grid(pane)->model());
        return m->index(m->viewRow(pos), table(pane).fieldByName(column)).data(Qt::ToolTipRole).toString();
    }
    int posOf(int pane, const char* id)
    {
        qv::db::MemTable& t = table(pane);
        for (int pos = 0; pos < t.rowCount(); ++pos)
            if (t.textAt(t.physAt(pos), t.fieldByName("id")) == id)
                return pos;
        return -1;
    }
};

} // namespace

TEST_F(DiffViewTest, SteppingScrollsBothGridsToTheFirstDifferingCellAndSelectsTheDifference)
{
    compareWide();
    QStringList allColumns;
    for (int c = 1; c <= kWideColumns; ++c)
        allColumns << QStringLiteral("c%1").arg(c);
    allColumns << "id";
    allColumns.sort();
    struct Step {
        QAction* action;
        const char* id;
        const char* column; // the column both grids must show
        QStringList selected1, selected2;
    } steps[] = {
        {win->aGoNext, "40", "c25", {"c25", "c26"}, {"c25", "c26"}},
        {win->aGoNext, "120", "c2", {"c2"}, {"c2"}},
        {win->aGoNext, "200", "id", allColumns, allColumns}, // missing on the right: its placeholder
        {win->aGoNext, "301", "id", allColumns, allColumns},
        {win->aGoPrior, "200", "id", allColumns, allColumns},
        {win->aGoPrior, "120", "c2", {"c2"}, {"c2"}},
        {win->aGoPrior, "40", "c25", {"c25", "c26"}, {"c25", "c26"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        s.action->trigger();
        QApplication::processEvents();
        ASSERT_EQ(table(1).fieldText("id"), s.id);
        ASSERT_EQ(table(2).fieldText("id"), s.id);
        for (int pane : {1, 2}) {
            SCOPED_TRACE(pane);
            EXPECT_TRUE(cellShown(pane, table(pane).recNo(), s.column));
            EXPECT_EQ(grid(pane)->currentIndex().column(), table(pane).fieldByName(s.column));
            EXPECT_EQ(grid(pane)->currentIndex().row(), table(pane).recNo());
            EXPECT_EQ(selectedColumns(pane), pane == 1 ? s.selected1 : s.selected2);
        }
        EXPECT_EQ(win->StatusBar1->currentMessage(), "");
    }

    // Past the first difference, and past the last: the status bar says so, nothing moves.
    win->aGoPrior->trigger();
    EXPECT_EQ(table(1).fieldText("id"), "40");
    EXPECT_EQ(win->StatusBar1->currentMessage(), "Выше отличий нет");
    table(1).setRecNo(posOf(1, "301"));
    win->aGoNext->trigger();
    EXPECT_EQ(table(1).fieldText("id"), "301");
    EXPECT_EQ(win->StatusBar1->currentMessage(), "Дальше отличий нет");
}

TEST_F(DiffViewTest, ColouredCellsTellTheOtherSidesValue)
{
    compareWide();
    struct Case {
        int pane;
        const char* id;
        const char* column;
        QString tip;
    } cases[] = {
        {1, "40", "c25", "Второй запрос: changed"},
        {1, "40", "c26", "Второй запрос: NULL"},
        {2, "40", "c26", "Первый запрос: r0040-col26"},
        {1, "120", "c2", "Второй запрос: другое"},
        {2, "120", "c2", "Первый запрос: r0120-col02"},
        {1, "120", "c3", ""},                           // not coloured
        {1, "1", "c1", ""},                             // an equal row
        {1, "200", "c4", "Второй запрос: нет строки"},  // missing on the right
        {2, "200", "c4", "Первый запрос: r0200-col04"}, // its placeholder
        {2, "301", "c1", "Первый запрос: нет строки"},
        {1, "301", "id", "Второй запрос: 301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.column);
        const int pos = posOf(c.pane, c.id);
        ASSERT_GE(pos, 0);
        EXPECT_EQ(tip(c.pane, pos, c.column), c.tip);
    }
    // The grid shows it on hovering: its tooltip event asks the same role.
    win->aGoNext->trigger();
    QApplication::processEvents();
    auto* m = win->gridModel1();
    const QRect r = grid(1)->visualRect(m->index(table(1).recNo(), table(1).fieldByName("c25")));
    QHelpEvent hover(QEvent::ToolTip, r.center(), grid(1)->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(grid(1)->viewport(), &hover);
    EXPECT_TRUE(waitUntil([] { return QToolTip::text() == "Второй запрос: changed"; }, 2000))
        << QToolTip::text().toStdString();
}

TEST_F(DiffViewTest, GridsScrollTogetherWhileTheToggleIsOn)
{
    makeWide(dir.path("wide.db"));
    start([&](TDM& d) { addSqlite(d, "Wide", dir.path("wide.db")); });
    auto* bar = win->findChild<QToolBar*>("ToolBar1");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->actions().contains(win->aSyncScroll));
    EXPECT_EQ(win->aSyncScroll->text(), "Синхронная прокрутка");
    EXPECT_FALSE(win->aSyncScroll->isChecked()); // nothing compared yet
    run(1, "Wide", "select * from a order by id");
    run(2, "Wide", "select * from b order by id");
    grid(1)->verticalScrollBar()->setValue(50);
    EXPECT_EQ(grid(2)->verticalScrollBar()->value(), 0);

    compareOn(QStringLiteral("id"));
    ASSERT_TRUE(win->aSyncScroll->isChecked());
    EXPECT_EQ(grid(2)->verticalScrollBar()->value(), 50); // lined up at once
    for (auto [from, to] : {std::pair{1, 2}, std::pair{2, 1}}) {
        grid(from)->verticalScrollBar()->setValue(120 + from);
        grid(from)->horizontalScrollBar()->setValue(grid(from)->horizontalScrollBar()->maximum() / 2 + from);
        EXPECT_EQ(grid(to)->verticalScrollBar()->value(), 120 + from);
        EXPECT_EQ(grid(to)->horizontalScrollBar()->value(), grid(from)->horizontalScrollBar()->value());
    }
    win->aSyncScroll->trigger(); // off
    ASSERT_FALSE(win->aSyncScroll->isChecked());
    grid(1)->verticalScrollBar()->setValue(10);
    EXPECT_EQ(grid(2)->verticalScrollBar()->value(), 122);
}

TEST_F(DiffViewTest, PanesCountQueryRowsAndPlaceholders)
{
    compareWide();
    EXPECT_EQ(win->RunState1->text(), "Строк: 301 (из запроса: 300, добавлено для сравнения: 1)");
    EXPECT_EQ(win->RunState2->text(), "Строк: 301 (из запроса: 300, добавлено для сравнения: 1)");
}

TEST_F(DiffViewTest, AutoWidthFitsTextsAsTheGridsFontDrawsThem)
{
    {
        RawDb db(dir.path("w.db"));
        db.exec("create table t (id integer, narrow text, wide text, long_header_name_here integer);"
                "insert into t values (1, 'iiiiiiiiii', 'WWWWWWWWWW', 1);"
                "insert into t values (2, 'ii', NULL, 2);");
    }
    start([&](TDM& d) { addSqlite(d, "W", dir.path("w.db")); });
    run(1, "W", "select * from t");
    win->aResizeColumnsGrid1->trigger();
    const QFontMetrics cells(grid(1)->font());
    const QFontMetrics header(grid(1)->horizontalHeader()->font());
    // Never narrower than six pixels a character.
    EXPECT_GE(width(grid(1), "narrow"), 60);
    // Wide letters: as wide as they are drawn.
    EXPECT_GT(width(grid(1), "wide"), cells.horizontalAdvance("WWWWWWWWWW"));
    EXPECT_GT(width(grid(1), "long_header_name_here"), header.horizontalAdvance("long_header_name_here"));
    EXPECT_EQ(width(grid(1), "*"), 6); // the row-mark column stays narrow
}

namespace {

// Changed cells per query column of the first table, counted from its markers here.
std::map<QString, int> countFromMarkers(const qv::db::MemTable& t)
{
    std::map<QString, int> counts;
    const int marker = t.fieldByName("cell_list");
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const QString m = QString::fromStdString(t.textAt(t.physAt(pos), marker));
        if (m.isEmpty() || m.startsWith('-'))
            continue;
        for (const QString& field : m.split(','))
            ++counts[QString::fromStdString(t.column(field.toInt() - 1).name)];
    }
    return counts;
}

} // namespace

TEST_F(DiffViewTest, SummaryCountsWhatTheMarkersHoldAndAClickStepsToTheColumn)
{
    compareWide();
    auto* menu = win->menuBar()->findChild<QMenu*>("mnuComparison");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(win->aShowSummary));
    EXPECT_TRUE(menu->actions().contains(win->aSaveReport));
    EXPECT_EQ(win->aSaveReport->text(), "Сохранить отчёт…");

    // A click on the status bar's summary opens it.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(win->DiffSummary, &click);
    qv::app::TfrmDiffSummaryDlg* dlg = win->summaryDialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "Сводка сравнения");
    EXPECT_EQ(dlg->lCounts->text(), "Изменено строк: 2, только в первом: 1, только во втором: 1");

    const std::map<QString, int> expected = countFromMarkers(table(1));
    EXPECT_EQ(expected, (std::map<QString, int>{{"c2", 1}, {"c25", 1}, {"c26", 1}}));
    ASSERT_EQ(dlg->ColumnTable->rowCount(), kWideColumns + 1);
    for (int r = 0; r < dlg->ColumnTable->rowCount(); ++r) {
        const QString name = dlg->ColumnTable->item(r, 0)->text();
        const auto it = expected.find(name);
        EXPECT_EQ(dlg->ColumnTable->item(r, 1)->text().toInt(), it == expected.end() ? 0 : it->second)
            << name.toStdString();
    }

    // A click on a column in the table, and on a bar of the chart, lands on its first change.
    const auto rowOf = [&](const QString& name) {
        for (int r = 0; r < dlg->ColumnTable->rowCount(); ++r)
            if (dlg->ColumnTable->item(r, 0)->text() == name)
                return r;
        return -1;
    };
    for (const auto& [column, id, viaChart] :
         {std::tuple{"c2", "120", false}, std::tuple{"c26", "40", true}, std::tuple{"c25", "40", false}}) {
        SCOPED_TRACE(column);
        const int r = rowOf(column);
        ASSERT_GE(r, 0);
        if (viaChart) {
            QTest::mouseClick(dlg->Chart, Qt::LeftButton, Qt::NoModifier, dlg->Chart->barRow(r).center());
        } else {
            const QRect cell = dlg->ColumnTable->visualItemRect(dlg->ColumnTable->item(r, 0));
            QTest::mouseClick(dlg->ColumnTable->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        }
        QApplication::processEvents();
        EXPECT_EQ(table(1).fieldText("id"), id);
        EXPECT_EQ(table(2).fieldText("id"), id);
        for (int pane : {1, 2}) {
            EXPECT_EQ(grid(pane)->currentIndex().column(), table(pane).fieldByName(column));
            EXPECT_TRUE(cellShown(pane, table(pane).recNo(), column));
        }
    }

    // Columns only one query returns are named; a new run closes the summary.
    exec(1, "select id, c1, c2 from a order by id");
    EXPECT_FALSE(dlg->isVisible());
    exec(2, "select id, c1, c3 from b order by id");
    compareOn(QStringLiteral("id"));
    win->aShowSummary->trigger();
    EXPECT_EQ(dlg->lUnpaired->text(), "Колонки только в первом: c2\nКолонки только во втором: c3");
}

TEST_F(DiffViewTest, SaveReportWritesTheChosenFile)
{
    compareWide();
    ASSERT_TRUE(win->aSaveReport->isEnabled());
    for (const char* name : {"report.csv", "report"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(dir.path(name));
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = true;
            d->selectFile(path);
            static_cast<QDialog*>(d)->accept(); // the dialog's own accept checks the name
        });
        win->aSaveReport->trigger();
        EXPECT_TRUE(seen);
        if (std::string(name) == "report.csv") {
            // One line per differing cell: three changed cells, and a whole row on each side.
            const std::string csv = qv::store::test::readFile(path.toStdString());
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + 2 * (kWideColumns + 1));
        } else {
            // No suffix: the page, under the HTML name.
            const std::string html = qv::store::test::readFile(path.toStdString() + ".html");
            EXPECT_NE(html.find("<span id=\"difference-count\">4</span>"), std::string::npos);
        }
    }
}

TEST_F(DiffViewTest, RunKeysCountsAndPanesThatComeBack)
{
    makeWide(dir.path("wide.db"));
    start([&](TDM& d) { addSqlite(d, "Wide", dir.path("wide.db")); });
    choose(win->DBLookupComboBox1, "Wide");
    win->aConnectDB1->trigger();
    choose(win->DBLookupComboBox2, "Wide");
    win->aConnectDB2->trigger();
    QApplication::setActiveWindow(win.get());

    // F5 in the first pane's editor, Ctrl+Enter in the second's; counts in groups of three.
    const QString many = "with recursive s(n) as (select 1 union all select n + 1 from s where n < 1500)"
                         " select n as id from s";
    qv::ui::setEditorText(win->SynEdit3, many);
    qv::ui::setEditorText(win->SynEdit4, "select * from b order by id");
    win->UpdateActions();
    win->SynEdit3->setFocus();
    QTest::keyClick(win->SynEdit3, Qt::Key_F5);
    win->waitForRuns();
    EXPECT_EQ(table(1).rowCount(), 1500);
    EXPECT_TRUE(win->RunState1->text().startsWith(QString("Строк: 1") + QChar(0xA0) + "500, "))
        << win->RunState1->text().toStdString();
    EXPECT_EQ(table(2).rowCount(), 0); // the other pane did not run
    win->SynEdit4->setFocus();
    QTest::keyClick(win->SynEdit4, Qt::Key_Return, Qt::ControlModifier);
    win->waitForRuns();
    EXPECT_EQ(table(2).rowCount(), 300);

    // Shift+F5 stops a long run.
    qv::ui::setEditorText(win->SynEdit3,
                          "select count(*) as c from (with recursive n(i) as (select 1 union all"
                          " select i + 1 from n where i < 2000000000) select i from n)");
    win->UpdateActions();
    win->SynEdit3->setFocus();
    QTest::keyClick(win->SynEdit3, Qt::Key_F5);
    ASSERT_TRUE(win->paneRunning(1));
    QTest::keyClick(win->SynEdit3, Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return !win->paneRunning(1); }, 10000));
    EXPECT_EQ(table(1).rowCount(), 1500); // the stopped run kept the pane

    // The gutter fits the numbers of a long text.
    auto* editor = static_cast<qv::ui::SqlEditor*>(win->SynEdit3);
    const int narrow = editor->marginWidth(0);
    QString lines;
    for (int i = 0; i < 123456; ++i)
        lines += "select 1\n";
    qv::ui::setEditorText(editor, lines);
    EXPECT_EQ(editor->lineNumberDigits(), 7);
    QFont gutter(QStringLiteral("Courier New"), 8);
    gutter.setStyleHint(QFont::TypeWriter);
    EXPECT_GT(editor->marginWidth(0), narrow);
    EXPECT_GE(editor->marginWidth(0), QFontMetrics(gutter).horizontalAdvance("123457"));
    qv::ui::setEditorText(editor, many);
    EXPECT_EQ(editor->lineNumberDigits(), 5);

    // The next start comes back to each pane's connection and the last query that ran to
    // its end (the stopped one did not).
    win.reset();
    dm.reset();
    start();
    EXPECT_EQ(win->DBLookupComboBox1->currentText(), "Wide");
    EXPECT_EQ(win->DBLookupComboBox2->currentText(), "Wide");
    EXPECT_EQ(win->SynEdit3->text(), many);
    EXPECT_EQ(win->SynEdit4->text(), "select * from b order by id");
}

TEST_F(DiffViewTest, EditQueryDialogOpensWithTheCaretInTheText)
{
    start();
    qv::queries::TfrmEditQueryHistory dlg(win.get());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        seen = true;
        EXPECT_EQ(dlg.focusWidget(), dlg.SynEdit1);
        int line = -1, index = -1;
        dlg.SynEdit1->getCursorPosition(&line, &index);
        EXPECT_EQ(line, 1);
        EXPECT_EQ(index, 7);
        QTest::keyClicks(dlg.SynEdit1, " x");
        dlg.Button2Click();
    });
    const std::optional<std::string> text = dlg.editText("Редактирование запроса", "select 1\r\nfrom tt");
    EXPECT_TRUE(seen);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "select 1\r\nfrom tt x");
}

TEST_F(DiffViewTest, OptionsFromTheKeyDialogDecideTheComparisonAndAreRemembered)
{
    {
        RawDb db(dir.path("o.db"));
        db.exec("create table a (id integer primary key, name text, amount real, note text);"
                "create table b (id integer primary key, name text, amount real, note text);"
                "insert into a values (1, 'Alpha', 10.0, 'x'), (2, 'beta  ', 20.0, 'y'), (3, NULL, 30.0, 'z');"
                "insert into b values (1, 'ALPHA', 10.0005, 'other'), (2, 'beta', 25.0, 'y'), (3, '', 30.0, 'z');");
    }
    start([&](TDM& d) { addSqlite(d, "O", dir.path("o.db")); });
    run(1, "O", "select * from a order by id");
    run(2, "O", "select * from b order by id");

    // In the key dialog: "Параметры…", then the options, then the key and OK.
    bool optionsSeen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* o = qobject_cast<QDialog*>(modal); o && o->objectName() == "frmCompareOptionsDlg" && !optionsSeen) {
            optionsSeen = true;
            EXPECT_EQ(o->windowTitle(), "Настройки сравнения");
            o->findChild<QLineEdit*>("eIgnoredColumns")->setText("Note");
            o->findChild<QLineEdit*>("eTolerance")->setText("0,001");
            o->findChild<QCheckBox*>("cbIgnoreCase")->setChecked(true);
            o->findChild<QCheckBox*>("cbIgnoreTrailingBlanks")->setChecked(true);
            o->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        } else if (auto* d = qobject_cast<qv::app::TfrmDiffModeDlg*>(modal)) {
            if (!optionsSeen) {
                // Opens the options over the key dialog, outside this timer's call (a timer
                // does not fire again while its call runs a nested dialog).
                if (!d->property("optionsAsked").toBool()) {
                    d->setProperty("optionsAsked", true);
                    QTimer::singleShot(0, d->OptionsButton, &QPushButton::click);
                }
                return;
            }
            d->ListBox1->setCurrentItem(d->ListBox1->findItems("id", Qt::MatchExactly).first());
            d->aSelectOneCol->trigger();
            d->OK->click();
        }
    });
    timer.start(10);
    win->UpdateActions();
    win->aDoCompare->trigger();
    timer.stop();
    ASSERT_TRUE(optionsSeen);
    ASSERT_TRUE(win->bCompareDone);
    // Row 1 is equal under the options, row 2 differs in amount only, row 3: NULL against ''.
    EXPECT_EQ(table(1).rowCount(), 3);
    std::vector<std::string> marks;
    for (int pos = 0; pos < 3; ++pos)
        marks.push_back(table(1).textAt(table(1).physAt(pos), table(1).fieldByName("cell_list")));
    EXPECT_EQ(marks, (std::vector<std::string>{"", "3", "2"}));
    win->UpdateActions();
    win->aShowSummary->trigger();
    ASSERT_NE(win->summaryDialog(), nullptr);
    EXPECT_EQ(win->summaryDialog()->lCounts->text(), "Изменено строк: 2, только в первом: 0, только во втором: 0");
    EXPECT_EQ(win->summaryDialog()->lOptions->text(),
              "Параметры: Не сравнивать колонки: Note; Допуск для чисел: 0.001; Без учёта регистра: да; Без учёта "
              "пробелов в конце: да");

    // The next start brings them back.
    win.reset();
    dm.reset();
    start();
    EXPECT_EQ(win->compareOptions.ignoredColumns, std::vector<std::string>{"Note"});
    EXPECT_DOUBLE_EQ(win->compareOptions.tolerance, 0.001);
    EXPECT_TRUE(win->compareOptions.ignoreCase);
    EXPECT_TRUE(win->compareOptions.ignoreTrailingBlanks);
    EXPECT_EQ(win->compareOptions.relativeTolerance, 0);
}
