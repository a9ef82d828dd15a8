// Saved queries through the program's real windows on the offscreen platform: saving from
// either pane (with its enabling rule), picking in the other pane through the list dialog
// ("Выбрать", double-click, "Закрыть", Escape), adding, editing and deleting in the list,
// exact texts of any size and character, a large list, and a failing store. The store file
// is read back after every step.
#include "ProgramFixture.h"

#include "db/Connection.h"
#include "queries/QueryHistory.h"
#include "store/StoredConnection.h"
#include "ui/GridModel.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <string>

using qv::db::DbError;
using qv::db::Value;
using qv::queries::TfrmEditQueryHistory;
using qv::queries::TfrmQueryHistoryList;
using qv::test::answerBox;
using qv::test::Program;
using qv::test::withDialog;
using qv::ui::setEditorText;

namespace {

const char* const kAllRows = "select query_id, alias_id, query_text from query_history order by query_id";

// The saved text column of the list's grid.
int textColumn(const TfrmQueryHistoryList& d)
{
    return static_cast<qv::ui::GridModel*>(d.DBGrid1->model())->table().findField("query_text");
}

QString shownText(const TfrmQueryHistoryList& d, int row)
{
    return d.DBGrid1->model()->index(row, textColumn(d)).data().toString();
}

void doubleClickRow(TfrmQueryHistoryList& d, int row)
{
    const QPoint at = d.DBGrid1->visualRect(d.DBGrid1->model()->index(row, textColumn(d))).center();
    QTest::mouseClick(d.DBGrid1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(d.DBGrid1->viewport(), Qt::LeftButton, {}, at);
}

enum class Close { Ok, CancelButton, Escape };

// Runs `trigger`, which opens the editor dialog; reports the caption and the text it
// opened with, types `text` and closes it as `how` says.
void inEditor(const std::function<void()>& trigger, const QString& text, Close how,
              QString* caption = nullptr, QString* opened = nullptr)
{
    withDialog<TfrmEditQueryHistory>(trigger, [&](TfrmEditQueryHistory& e) {
        if (caption)
            *caption = e.windowTitle();
        if (opened)
            *opened = e.SynEdit1->text();
        setEditorText(e.SynEdit1, text);
        switch (how) {
        case Close::Ok:
            e.Button2->click();
            break;
        case Close::CancelButton:
            e.Button1->click();
            break;
        case Close::Escape:
            QTest::keyClick(e.SynEdit1, Qt::Key_Escape); // typed into the editor
            break;
        }
        EXPECT_FALSE(e.isVisible());
    });
}

} // namespace

TEST(SavedQueries, SaveFromEitherPanePickInTheOther)
{
    Program p;
    int64_t alias = 0;
    p.start([&](qv::store::TDM& d) {
        alias = qv::store::addStoredConnection(d, {"A", 5, "", "", "a.sqlite", "", ""});
    });
    auto& w = *p.win;
    w.DBLookupComboBox1->setKeyValue(Value::fromInt(alias)); // pane 2 has no connection chosen

    // A blank text (blanks, tabs, line breaks) cannot be saved; the menu item follows the action.
    setEditorText(w.SynEdit3, "select *\n  from t1  ");
    setEditorText(w.SynEdit4, " \t\r\n \x01");
    w.UpdateActions();
    EXPECT_TRUE(w.aSaveQueryText1->isEnabled());
    EXPECT_TRUE(w.N6->isEnabled());
    EXPECT_FALSE(w.aSaveQueryText2->isEnabled());
    EXPECT_FALSE(w.N8->isEnabled());
    EXPECT_EQ(w.N6->text(), "Сохранить");

    w.N6->trigger();
    setEditorText(w.SynEdit4, "select 2");
    w.UpdateActions();
    ASSERT_TRUE(w.N8->isEnabled());
    w.N8->trigger();
    w.N8->trigger(); // the same text twice is stored twice
    // Untrimmed, lines joined by CR LF, the picked connection's id or NULL.
    EXPECT_EQ(p.storeRows(kAllRows), "1|" + std::to_string(alias) +
                                         "|select *\r\n  from t1  \n2|<null>|select 2\n3|<null>|select 2");

    // The second pane picks the first pane's text; its script and connection choice stay.
    setEditorText(w.SynEdit2, "-- script");
    withDialog<TfrmQueryHistoryList>(
        [&] { w.N9->trigger(); },
        [&](TfrmQueryHistoryList& d) {
            EXPECT_EQ(d.windowTitle(), "Сохраненные запросы");
            ASSERT_EQ(d.DBGrid1->model()->rowCount(), 3);
            const int col = textColumn(d);
            EXPECT_EQ(d.DBGrid1->model()->headerData(col, Qt::Horizontal), "SQL текст");
            for (int c = 0; c < d.DBGrid1->model()->columnCount(); ++c)
                EXPECT_EQ(d.DBGrid1->isColumnHidden(c), c != col) << c;
            EXPECT_EQ(d.DBGrid1->columnWidth(col), 823);
            EXPECT_EQ(shownText(d, 0), "select *\r\n  from t1  "); // the whole text...
            // ... drawn on one line, as tall as a one-line text.
            QStyleOptionViewItem option;
            option.font = d.DBGrid1->font();
            const auto height = [&](int row) {
                return d.DBGrid1->itemDelegate()
                    ->sizeHint(option, d.DBGrid1->model()->index(row, col))
                    .height();
            };
            EXPECT_EQ(height(0), height(1));
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 0);
            d.UpdateActions();
            ASSERT_TRUE(d.Button2->isEnabled());
            d.Button2->click();
        });
    EXPECT_EQ(w.SynEdit4->text(), "select *\r\n  from t1  ");
    EXPECT_EQ(w.SynEdit2->text(), "-- script");
    EXPECT_TRUE(w.DBLookupComboBox2->keyValue().isNull());

    // The first pane picks the second pane's text by a double-click on its row.
    withDialog<TfrmQueryHistoryList>([&] { w.N7->trigger(); },
                                     [&](TfrmQueryHistoryList& d) { doubleClickRow(d, 1); });
    EXPECT_EQ(w.SynEdit3->text(), "select 2");
    EXPECT_EQ(w.DBLookupComboBox1->keyValue(), Value::fromInt(alias));

    // "Закрыть" and Escape change nothing, whatever row is current.
    withDialog<TfrmQueryHistoryList>([&] { w.N7->trigger(); },
                                     [&](TfrmQueryHistoryList& d) {
                                         d.DBGrid1->selectRow(0);
                                         d.Button1->click();
                                     });
    withDialog<TfrmQueryHistoryList>([&] { w.N7->trigger(); },
                                     [&](TfrmQueryHistoryList& d) {
                                         d.DBGrid1->selectRow(0);
                                         QTest::keyClick(d.DBGrid1, Qt::Key_Escape);
                                     });
    EXPECT_EQ(w.SynEdit3->text(), "select 2");
    EXPECT_EQ(p.storeRows("select count(*) from query_history"), "3");

    // A click on the drop-down button itself opens its menu.
    QMenu* shown = nullptr;
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown)
            shown->close();
    });
    QTest::mouseClick(w.findChild<QToolButton*>("ToolButton9"), Qt::LeftButton);
    EXPECT_EQ(shown, w.PopupMenu1);
}

TEST(SavedQueries, ListAddsEditsAndDeletesWithTheFirstRowCurrentAfterEachChange)
{
    Program p;
    p.start();
    auto& w = *p.win;
    setEditorText(w.SynEdit3, "keep me");
    withDialog<TfrmQueryHistoryList>(
        [&] { w.N7->trigger(); },
        [&](TfrmQueryHistoryList& d) {
            // The empty list: nothing to pick or delete; adding and editing stay possible.
            d.UpdateActions();
            EXPECT_FALSE(d.aSelectButton->isEnabled());
            EXPECT_FALSE(d.Button2->isEnabled());
            EXPECT_FALSE(d.ToolButton3->isEnabled());
            EXPECT_TRUE(d.ToolButton1->isEnabled());
            EXPECT_TRUE(d.ToolButton2->isEnabled());
            const std::pair<QToolButton*, const char*> hints[] = {{d.ToolButton1, "Добавление запроса"},
                                                                  {d.ToolButton2, "Редактирование запроса"},
                                                                  {d.ToolButton3, "Удаление запроса"}};
            for (const auto& [button, hint] : hints) {
                EXPECT_EQ(button->toolTip(), QString::fromUtf8(hint));
                EXPECT_FALSE(button->icon().isNull());
            }

            // Editing with no row: an empty editor, and confirming changes no row.
            QString caption, opened;
            inEditor([&] { QTest::mouseClick(d.ToolButton2, Qt::LeftButton); }, "orphan", Close::Ok, &caption,
                     &opened);
            EXPECT_EQ(caption, "Редактирование запроса");
            EXPECT_EQ(opened, "");
            EXPECT_EQ(p.storeRows(kAllRows), "");

            // Adding: a fresh editor each time; cancelled texts are not stored, blank ones are.
            const auto add = [&](const QString& text, Close how) {
                QString addCaption, addOpened;
                inEditor([&] { QTest::mouseClick(d.ToolButton1, Qt::LeftButton); }, text, how, &addCaption,
                         &addOpened);
                EXPECT_EQ(addCaption, "Новый запрос");
                EXPECT_EQ(addOpened, "");
            };
            add("select 1\nfrom a", Close::Ok);
            add("not this", Close::CancelButton);
            add("nor this", Close::Escape);
            add("   ", Close::Ok);
            add("select 3", Close::Ok);
            EXPECT_EQ(p.storeRows(kAllRows), "1|<null>|select 1\r\nfrom a\n2|<null>|   \n3|<null>|select 3");
            ASSERT_EQ(d.DBGrid1->model()->rowCount(), 3);
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 0);

            // Editing the current row: the editor opens with its text; the first row is current after.
            d.DBGrid1->selectRow(2);
            inEditor([&] { d.aUpdQuery->trigger(); }, "select 3\nwhere x = 'é'", Close::Ok, &caption,
                     &opened);
            EXPECT_EQ(opened, "select 3");
            EXPECT_EQ(p.storeRows("select query_text from query_history where query_id = 3"),
                      "select 3\r\nwhere x = 'é'");
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 0);
            d.DBGrid1->selectRow(1);
            inEditor([&] { d.aUpdQuery->trigger(); }, "changed", Close::CancelButton);
            inEditor([&] { d.aUpdQuery->trigger(); }, "changed", Close::Escape);
            EXPECT_EQ(p.storeRows("select query_text from query_history where query_id = 2"), "   ");

            // Deleting asks first: No keeps the row, Yes deletes the current one.
            d.DBGrid1->selectRow(1);
            d.UpdateActions();
            ASSERT_TRUE(d.ToolButton3->isEnabled());
            EXPECT_EQ(answerBox([&] { QTest::mouseClick(d.ToolButton3, Qt::LeftButton); }, QMessageBox::No),
                      "Удалить?");
            EXPECT_EQ(p.storeRows("select count(*) from query_history"), "3");
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 1);
            answerBox([&] { QTest::mouseClick(d.ToolButton3, Qt::LeftButton); }, QMessageBox::Yes);
            EXPECT_EQ(p.storeRows("select query_id from query_history order by query_id"), "1\n3");
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 0);
            EXPECT_EQ(shownText(d, 1), "select 3\r\nwhere x = 'é'");

            d.Button1->click(); // "Закрыть"
        });
    EXPECT_EQ(w.SynEdit3->text(), "keep me");
}

TEST(SavedQueries, DoubleClickOnAnEmptyListPicksNothingAndEmptiesTheEditor)
{
    Program p;
    p.start();
    setEditorText(p.win->SynEdit4, "select 1");
    withDialog<TfrmQueryHistoryList>([&] { p.win->N9->trigger(); },
                                     [&](TfrmQueryHistoryList& d) {
                                         d.UpdateActions();
                                         EXPECT_FALSE(d.Button2->isEnabled());
                                         QTest::mouseDClick(d.DBGrid1->viewport(), Qt::LeftButton, {},
                                                            QPoint(20, 20));
                                         EXPECT_FALSE(d.isVisible());
                                     });
    EXPECT_EQ(p.win->SynEdit4->text(), "");
}

// Whatever the editor holds comes back byte for byte: line breaks of any kind typed or
// pasted become the editor's CR LF before saving, and a text written by another program
// with other line breaks is picked line by line.
TEST(SavedQueries, TextsOfAnySizeAndCharacterComeBackExactly)
{
    std::string big;
    while (big.size() < (1u << 20))
        big += "select 'Привет 🙂',\tcol  \r\n  from t -- lone LF next\n";
    big += "last line, trailing blanks   ";
    const std::string texts[] = {big, "ends with a break\r\n", "  blanks around  ", "\tтаб\r\n\r\n\r\nпусто",
                                 "😀"};

    Program p;
    p.start();
    auto& w = *p.win;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        setEditorText(w.SynEdit3, QString::fromStdString(text));
        const std::string held = w.SynEdit3->text().toStdString();
        EXPECT_EQ(held.find("\r\n") == std::string::npos, text.find('\n') == std::string::npos);
        w.UpdateActions();
        ASSERT_TRUE(w.aSaveQueryText1->isEnabled());
        w.aSaveQueryText1->trigger();
        EXPECT_EQ(p.storeRows("select query_text from query_history order by query_id desc limit 1"), held);

        withDialog<TfrmQueryHistoryList>([&] { w.N9->trigger(); },
                                         [&](TfrmQueryHistoryList& d) {
                                             const int last = d.DBGrid1->model()->rowCount() - 1;
                                             d.DBGrid1->selectRow(last);
                                             EXPECT_EQ(shownText(d, last).toStdString(), held);
                                             d.Button2->click();
                                         });
        EXPECT_EQ(w.SynEdit4->text().toStdString(), held);
    }

    // Written elsewhere with LF and CR breaks: the editor gets the same lines, CR LF between.
    p.storeRows("delete from query_history");
    qv::store::test::RawDb(p.dir.path("Quorvantelis.db"))
        .exec("insert into query_history (query_text) values ('a' || char(10) || 'b' || char(13) || 'c ')");
    withDialog<TfrmQueryHistoryList>([&] { w.N7->trigger(); },
                                     [&](TfrmQueryHistoryList& d) { d.Button2->click(); });
    EXPECT_EQ(w.SynEdit3->text(), "a\r\nb\r\nc ");
}

// The list reads every text anew on each opening; with 10,000 texts (some of 1 MB) it
// opens, scrolls to the end and picks there without noticeable delay.
TEST(SavedQueries, TenThousandTextsOpenAndScrollQuickly)
{
    Program p;
    p.start([](qv::store::TDM&) {
        qv::store::test::RawDb db("Quorvantelis.db");
        db.exec(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)"
            " insert into query_history (alias_id, query_text)"
            " select null, 'select ' || i || ' as n,' || char(13, 10) || '       ''текст'' as t from dual'"
            "   from n");
        db.exec("update query_history set query_text = query_text || printf('%.*c', 1048576, 'x')"
                " where query_id % 2500 = 0");
    });
    QElapsedTimer timer;
    timer.start();
    withDialog<TfrmQueryHistoryList>([&] { p.win->N7->trigger(); },
                                     [&](TfrmQueryHistoryList& d) {
                                         ASSERT_EQ(d.DBGrid1->model()->rowCount(), 10000);
                                         d.DBGrid1->scrollToBottom();
                                         d.DBGrid1->selectRow(9999);
                                         d.DBGrid1->viewport()->repaint();
                                         d.Button2->click();
                                     });
    const qint64 ms = timer.elapsed();
    std::printf("open, scroll to the end, paint and pick among 10,000 texts: %lld ms\n",
                static_cast<long long>(ms));
    EXPECT_TRUE(p.win->SynEdit3->text().startsWith("select 10000 as n,\r\n"));
    EXPECT_EQ(p.win->SynEdit3->text().size(),
              QString("select 10000 as n,\r\n       'текст' as t from dual").size() + 1048576);
    EXPECT_LT(ms, 5000); // a generous bound for a shared, loaded machine
}

// A locked or read-only store: the store's error reaches the caller (the application shows
// it), nothing is half-written, the list dialog stays open with what it showed, and works
// again once the store does.
TEST(SavedQueries, AFailingStoreWritesNothingAndTheListStaysUsable)
{
    Program p;
    p.start([](qv::store::TDM& d) {
        qv::queries::InsertQueryHistory(d, Value::null(), "one");
        qv::queries::InsertQueryHistory(d, Value::null(), "two");
    });
    auto& w = *p.win;
    qv::store::test::RawDb other(p.dir.path("Quorvantelis.db"));
    const std::string before = p.storeRows(kAllRows);

    setEditorText(w.SynEdit3, "select 9");
    other.exec("begin exclusive");
    EXPECT_THROW(w.aSaveQueryText1Execute(), DbError);
    EXPECT_THROW(w.N7Click(), DbError); // the list cannot be read: no dialog, the pane keeps its text
    EXPECT_EQ(w.SynEdit3->text(), "select 9");
    other.exec("rollback");
    EXPECT_EQ(p.storeRows(kAllRows), before);

    withDialog<TfrmQueryHistoryList>(
        [&] { w.N7->trigger(); },
        [&](TfrmQueryHistoryList& d) {
            d.DBGrid1->selectRow(1);
            other.exec("begin exclusive");
            inEditor([&] { EXPECT_THROW(d.aInsQueryExecute(), DbError); }, "three", Close::Ok);
            inEditor([&] { EXPECT_THROW(d.aUpdQueryExecute(), DbError); }, "TWO", Close::Ok);
            answerBox([&] { EXPECT_THROW(d.aDelQueryExecute(), DbError); }, QMessageBox::Yes);
            other.exec("rollback");
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.DBGrid1->model()->rowCount(), 2);
            EXPECT_EQ(d.DBGrid1->currentIndex().row(), 1);
            EXPECT_EQ(p.storeRows(kAllRows), before);

            // Read-only: the same.
            p.storeExec("pragma query_only = 1");
            inEditor([&] { EXPECT_THROW(d.aUpdQueryExecute(), DbError); }, "TWO", Close::Ok);
            p.storeExec("pragma query_only = 0");
            EXPECT_EQ(p.storeRows(kAllRows), before);

            // A list that cannot be read again keeps the rows it showed.
            other.exec("begin exclusive");
            EXPECT_THROW(qv::queries::ReopenQueryHistory(*p.dm), DbError);
            other.exec("rollback");
            EXPECT_EQ(d.DBGrid1->model()->rowCount(), 2);
            EXPECT_EQ(shownText(d, 1), "two");

            // The store works again: so does the dialog.
            inEditor([&] { d.aInsQueryExecute(); }, "three", Close::Ok);
            EXPECT_EQ(d.DBGrid1->model()->rowCount(), 3);
            d.DBGrid1->selectRow(2);
            d.Button2->click();
        });
    EXPECT_EQ(w.SynEdit3->text(), "three");
    EXPECT_EQ(p.storeRows(kAllRows), before + "\n3|<null>|three");
}
