// The two key column dialogs driven as a user drives them: moves, enabling, double
// clicks, the OK check, cancel, the detection button on a real SQLite file, and the table
// name helper behind detection.
#include "app/CompareOptionsDlg.h"
#include "app/DiffModeDlg.h"
#include "db/DbKind.h"
#include "script/TableName.h"
#include "store/DataModule.h"
#include "store/PrimaryKey.h"
#include "store/StoreTestSupport.h"
#include "script/TableName.h"
#include "script/dialogs/UpdateScriptDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using qv::app::TfrmDiffModeDlg;
using qv::script::TfrmUpdateScriptDlg;
using qv::ui::KeyColumnsPicker;

namespace {

// Texts in row order, so a comparison with an expected list checks the order of the columns as
// well as which ones are there. An empty list gives an empty result.
QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Makes the item current, which is what the move actions work from. Exactly one item must carry
// the text. The assertion here leaves only this helper, so after a failure the calling test goes
// on with its old selection.
void select(QListWidget* list, const QString& text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.first());
}

// Double click as the mouse does it, on a point of a list's viewport.
void doubleClickAt(QListWidget* list, QPoint pos)
{
    // The plain click comes first so that the item under the pointer is already current when the
    // double click arrives. On an empty spot it gives the list no item to move.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, pos);
}

void doubleClickItem(QListWidget* list, const QString& text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    // visualItemRect is in viewport coordinates, the same ones doubleClickAt sends its events in,
    // so no mapping is needed.
    doubleClickAt(list, list->visualItemRect(found.first()).center());
}

// The enabled state of the four moves, in the order of the buttons > >> < <<. One comparison
// checks all four, so a case that expects one move to change also proves that the others did not.
struct Enabled {
    bool selectOne, selectAll, deleteOne, deleteAll;
    bool operator==(const Enabled&) const = default;
};

Enabled enabled(KeyColumnsPicker& d)
{
    // The states are refreshed by hand, so the flags read next match the lists at this moment and
    // do not depend on the event loop having run.
    d.updateActions();
    return {d.aSelectOneCol->isEnabled(), d.aSelectAll->isEnabled(), d.aDeleteOneCol->isEnabled(),
            d.aDeleteAll->isEnabled()};
}

// The test framework finds this printer by argument-dependent lookup, so it has to stay in the
// namespace of Enabled. A fresh dialog with nothing selected prints as {>0 >>1 <0 <<0}.
void PrintTo(const Enabled& e, std::ostream* os)
{
    *os << "{>" << e.selectOne << " >>" << e.selectAll << " <" << e.deleteOne << " <<" << e.deleteAll << "}";
}

// Runs the dialog modally; `inside` runs once it is up. Returns the modal result.
int runModal(QDialog& dialog, const std::function<void()>& inside)
{
    // Queued before exec() blocks, so it fires in the dialog's own event loop. The captures by
    // reference hold because this function does not return until that loop has ended.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        inside();
        // The result -1 is neither Accepted (1) nor Rejected (0), so a dialog that had to be
        // closed from here fails the caller's check of the result instead of passing as a cancel.
        if (dialog.isVisible()) // a failed expectation must not hang the test
            QTimer::singleShot(0, &dialog, [&] { dialog.done(-1); });
    });
    return dialog.exec();
}

// Both dialogs share the picker; every behaviour test runs on each.
enum class Which { Diff, Script };

// Both dialogs are handed out as their common base and have no parent, so the returned pointer is
// their only owner.
std::unique_ptr<KeyColumnsPicker> makeDialog(Which w)
{
    if (w == Which::Diff)
        return std::make_unique<TfrmDiffModeDlg>();
    return std::make_unique<TfrmUpdateScriptDlg>();
}

class PickerTest : public testing::TestWithParam<Which> {
protected:
    // Every picker test starts from the same four columns on the left and no keys on the right.
    // The dialog is really shown because the tests send mouse events to positions that depend on
    // the laid out geometry. A failure here keeps the test body from running.
    void SetUp() override
    {
        dlg = makeDialog(GetParam());
        dlg->resetColumns({"id", "code", "name", "qty"});
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    QPushButton* okButton() const
    {
        // The accepting button has a different object name in each dialog, so it is looked up by
        // name and not through a shared member.
        return dlg->findChild<QPushButton*>(GetParam() == Which::Diff ? "OK" : "Button2");
    }
    std::unique_ptr<KeyColumnsPicker> dlg;
};

} // namespace

TEST(KeyDialogsDesign, CaptionsSizesAndNamedControls)
{
    struct Case {
        Which which;
        const char* caption;
        QSize size;
        const char* detectCaption;
        const char* okName;
    };
    for (const Case& c : {Case{Which::Diff, "Параметры сравнения", {421, 237}, "A", "OK"},
                          Case{Which::Script, "Подготовка SQL скрипта", {451, 330}, "А", "Button2"}}) {
        SCOPED_TRACE(c.caption);
        auto dlg = makeDialog(c.which);
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(c.caption));
        // Read before the dialog is ever shown, so this is the size it was constructed with.
        EXPECT_EQ(dlg->size(), c.size);
        // Without a close button in the title bar the dialog is left by its own buttons or by
        // Escape, which the cancel test covers.
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinMaxButtonsHint);

        ASSERT_NE(dlg->findChild<QGroupBox*>("GroupBox1"), nullptr);
        EXPECT_EQ(dlg->findChild<QGroupBox*>("GroupBox1")->title(), "Колонки - первичный ключ");
        for (const char* name : {"ListBox1", "ListBox2"})
            EXPECT_NE(dlg->findChild<QListWidget*>(name), nullptr) << name;
        const char* captions[] = {">", ">>", "<", "<<", c.detectCaption};
        // The captions follow the numbering of the buttons: index 0 is SpeedButton1 with ">",
        // index 4 is SpeedButton5, whose caption depends on the dialog.
        for (int i = 0; i < 5; ++i) {
            auto* b = dlg->findChild<QToolButton*>(QString("SpeedButton%1").arg(i + 1));
            ASSERT_NE(b, nullptr) << i;
            EXPECT_EQ(b->text(), QString::fromUtf8(captions[i])) << i;
        }
        EXPECT_EQ(dlg->findChild<QToolButton*>("SpeedButton5")->toolTip(),
                  "Автоопределение первичного ключа");
        for (const char* name : {"aSelectOneCol", "aSelectAll", "aDeleteOneCol", "aDeleteAll"})
            EXPECT_NE(dlg->findChild<QAction*>(name), nullptr) << name;
        ASSERT_NE(dlg->findChild<QPushButton*>(c.okName), nullptr);
        EXPECT_EQ(dlg->findChild<QPushButton*>(c.okName)->text(), "OK");
        EXPECT_EQ(dlg->findChild<QPushButton*>("Button1")->text(), "Отмена");
    }
    // Latin "A" here, Cyrillic "А" there: the two captions must not be the same letter.
    EXPECT_NE(QString("A"), QString::fromUtf8("А"));

    // The table name and the quoting option exist only in the script dialog, so they are checked
    // apart from the loop over both.
    TfrmUpdateScriptDlg script;
    EXPECT_EQ(script.findChild<QLineEdit*>("Edit1")->text(), "tep.energy_passport_attrs");
    auto* quotas = script.findChild<QCheckBox*>("cbColumnNameQuotas");
    ASSERT_NE(quotas, nullptr);
    EXPECT_EQ(quotas->text(), "Наименование колонок в кавычках");
    EXPECT_FALSE(quotas->isChecked());
}

TEST_P(PickerTest, MovesAppendAtTheEndAndFollowTheEnablingRules)
{
    // With four columns on the left, none selected and no keys, only ">>" has something to do.
    EXPECT_EQ(enabled(*dlg), (Enabled{false, true, false, false}));

    select(dlg->ListBox1, "name");
    EXPECT_EQ(enabled(*dlg), (Enabled{true, true, false, false}));
    QTest::mouseClick(dlg->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(items(dlg->ListBox1), QStringList({"id", "code", "qty"}));
    EXPECT_EQ(items(dlg->ListBox2), QStringList({"name"}));
    // The moved item is gone, so nothing is selected any more.
    EXPECT_EQ(enabled(*dlg), (Enabled{false, true, false, true}));

    // The right list is now name, id. Taking name back leaves id as the only key and puts name
    // behind code and qty on the left.
    select(dlg->ListBox1, "id");
    dlg->aSelectOneCol->trigger();
    select(dlg->ListBox2, "name");
    QTest::mouseClick(dlg->SpeedButton3, Qt::LeftButton);
    // "<" returns the column at the end, not at its former place.
    EXPECT_EQ(items(dlg->ListBox1), QStringList({"code", "qty", "name"}));
    EXPECT_EQ(items(dlg->ListBox2), QStringList({"id"}));

    // ">>" then "<<": the former keys first in key order, then the rest in their order.
    QTest::mouseClick(dlg->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(items(dlg->ListBox1), QStringList());
    EXPECT_EQ(items(dlg->ListBox2), QStringList({"id", "code", "qty", "name"}));
    // Keys are present but none of them is selected, so "<<" is enabled while "<" is not.
    EXPECT_EQ(enabled(*dlg), (Enabled{false, false, false, true}));
    // The keys go back in the order of the right list, so the left list ends as id, code, qty,
    // name and the initial order id, code, name, qty is not restored.
    QTest::mouseClick(dlg->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(items(dlg->ListBox1), QStringList({"id", "code", "qty", "name"}));
    EXPECT_EQ(items(dlg->ListBox2), QStringList());
    EXPECT_EQ(enabled(*dlg), (Enabled{false, true, false, false}));

    // Moving the last item leaves ">" and ">>" disabled.
    dlg->resetColumns({"only"});
    select(dlg->ListBox1, "only");
    dlg->aSelectOneCol->trigger();
    EXPECT_EQ(enabled(*dlg), (Enabled{false, false, false, true}));
}

TEST_P(PickerTest, DoubleClicks)
{
    const bool diff = GetParam() == Which::Diff;

    doubleClickItem(dlg->ListBox1, "code");
    EXPECT_EQ(items(dlg->ListBox2), QStringList({"code"}));

    // The right list moves back only in the comparison's dialog.
    doubleClickItem(dlg->ListBox2, "code");
    EXPECT_EQ(items(dlg->ListBox2), diff ? QStringList() : QStringList({"code"}));
    // Where the double click on the right does nothing, code stays a key and three of the four
    // columns remain on the left.
    EXPECT_EQ(items(dlg->ListBox1).size(), diff ? 4 : 3);

    // The dialog's free area acts as ">" in the comparison's dialog only.
    dlg->resetColumns({"id", "code"});
    // resetColumns also empties the right list: in the script dialog code was still a key before
    // it, and the check below expects no keys there.
    select(dlg->ListBox1, "id");
    // The point lies two pixels from the left and bottom edges, clear of the controls, so the
    // dialog itself gets the double click.
    QTest::mouseDClick(dlg.get(), Qt::LeftButton, {}, QPoint(2, dlg->height() - 2));
    EXPECT_EQ(items(dlg->ListBox2), diff ? QStringList({"id"}) : QStringList());

    // Without a selected item a double click on the list's empty area moves nothing.
    dlg->resetColumns({"id", "code"});
    // Two rows do not reach down to five pixels above the bottom of the viewport, so no item is
    // hit.
    doubleClickAt(dlg->ListBox1, QPoint(5, dlg->ListBox1->viewport()->height() - 5));
    EXPECT_EQ(items(dlg->ListBox1), QStringList({"id", "code"}));
    EXPECT_EQ(items(dlg->ListBox2), QStringList());
}

TEST_P(PickerTest, OkNeedsAKeyAndCancelClosesWithoutOk)
{
    // SetUp has shown the dialog as an ordinary window, and modality does not change while a
    // window is visible. It has to be hidden before exec() shows it again as a modal one.
    dlg->hide();
    QString shown;
    bool stillOpen = false;
    int result = runModal(*dlg, [&] {
        // Has to be queued before the click below, because that click does not return until the
        // message box is answered. The timer then fires inside the loop of the box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->text();
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            box->button(QMessageBox::Ok)->click();
        });
        okButton()->click(); // runs the message box's loop until the box is answered
        stillOpen = dlg->isVisible();
        // With keys chosen the same button now accepts, which shows that the refusal left the
        // dialog usable.
        dlg->aSelectAll->trigger();
        okButton()->click();
    });
    EXPECT_EQ(shown, "Необходимо указать ключ");
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dlg->keyColumns(), QStringList({"id", "code", "name", "qty"}));

    // The same dialog is run again after being accepted, so a leftover result of the first run
    // would show here as Accepted.
    result = runModal(*dlg, [&] { QTest::keyClick(dlg.get(), Qt::Key_Escape); });
    EXPECT_EQ(result, QDialog::Rejected);
    result = runModal(*dlg, [&] { dlg->Button1->click(); });
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST_P(PickerTest, DetectionButtonHandsOverBothListsAndTheTableName)
{
    // The comparison dialog takes the table name from a field set by its caller, the script dialog
    // from the text the user can edit. The casts are valid because makeDialog built the dialog
    // from the same parameter.
    if (GetParam() == Which::Diff)
        static_cast<TfrmDiffModeDlg*>(dlg.get())->lTableName = "public.users";
    else
        static_cast<TfrmUpdateScriptDlg*>(dlg.get())->Edit1->setText("public.users");
    QString seen;
    dlg->setPkDetector([&](QListWidget* from, QListWidget* to, const QString& table) {
        EXPECT_EQ(from, dlg->ListBox1);
        EXPECT_EQ(to, dlg->ListBox2);
        seen = table;
        // The detector spells the column ID while the list has id. The list's own item is expected
        // to move, so the key reads id below.
        qv::ui::moveDetectedColumn(from, to, "ID");
    });
    QTest::mouseClick(dlg->SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(seen, "public.users");
    EXPECT_EQ(items(dlg->ListBox2), QStringList({"id"}));
}

INSTANTIATE_TEST_SUITE_P(BothDialogs, PickerTest, testing::Values(Which::Diff, Which::Script),
                         [](const auto& info) {
                             return info.param == Which::Diff ? "DiffModeDlg" : "UpdateScriptDlg";
                         });

TEST(KeyColumnsDetection, DetectedColumnsMoveOnceInTheListsSpelling)
{
    QListWidget from;
    QListWidget to;
    from.addItems({"ID", "Name", "qty"});
    to.addItems({"code"});
    struct Step {
        const char* detected;
        QStringList from, to;
    };
    // The steps build on each other: the lists are not reset between them, so each row gives the
    // state after all the rows up to it and their order matters.
    const Step steps[] = {
        {"id", {"Name", "qty"}, {"code", "ID"}},               // the list's spelling moves
        {"ID", {"Name", "qty"}, {"code", "ID"}},               // already a key: nothing added
        {"CODE", {"Name", "qty"}, {"code", "ID"}},             // already a key in other case
        {"region", {"Name", "qty"}, {"code", "ID", "region"}}, // unknown column added anyway
        {"QTY", {"Name"}, {"code", "ID", "region", "qty"}},
    };
    for (const Step& s : steps) {
        qv::ui::moveDetectedColumn(&from, &to, s.detected);
        EXPECT_EQ(items(&from), s.from) << s.detected;
        EXPECT_EQ(items(&to), s.to) << s.detected;
    }
}

// The proposal is the word after the top-level "from", found without regard to letter case;
// "plain" tells whether a script may name that table unasked (the command-line tool).
// The detection button with the store's detection on a real SQLite file behind it.
TEST(KeyColumnsDetection, DetectionButtonMovesWhatTheStoreFindsOnceInTheListsSpelling)
{
    qv::store::test::StoreDir dir;
    // The temporary connection is gone at the end of this statement, before the data module opens
    // the file. The key is declared as region, order_no, while the column itself is spelled
    // Order_No.
    qv::store::test::RawDb(dir.path("data.sqlite"))
        .exec("create table orders (region text, Order_No integer, qty integer, note text,"
              " primary key (region, order_no))");
    qv::store::TDM dm;
    dm.DataModuleCreate();
    dm.FDConnection1.params().add("DriverID", "SQLite");
    dm.FDConnection1.params().add("Database", dir.path("data.sqlite"));
    dm.FDConnection1.open();

    TfrmDiffModeDlg dlg;
    // The callback uses the queries of the data module, so dm is declared before the dialog and
    // outlives it.
    dlg.setPkDetector([&](QListWidget* from, QListWidget* to, const QString& table) {
        qv::ui::moveDetectedColumns(from, to,
                                    qv::store::primaryKeyColumns(dm.qGetKeyValue, dm.qGetPKColumns,
                                                      qv::db::dbKindId(qv::db::DbKind::SQLite),
                                                      table.toStdString()));
    });
    // The query spells one key column in another letter case than the table does.
    dlg.resetColumns({"note", "ORDER_NO", "qty", "region"});
    // The list has ORDER_NO before region and the key has them the other way round, so the result
    // tells key order from list order.
    dlg.lTableName = "orders";

    QTest::mouseClick(dlg.SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(items(dlg.ListBox2), QStringList({"region", "ORDER_NO"})); // key order, the list's spelling
    EXPECT_EQ(items(dlg.ListBox1), QStringList({"note", "qty"}));

    // A second run finds both on the right already and adds nothing.
    QTest::mouseClick(dlg.SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(items(dlg.ListBox2), QStringList({"region", "ORDER_NO"}));
    EXPECT_EQ(items(dlg.ListBox1), QStringList({"note", "qty"}));
}

TEST(ExtractTableName, Examples)
{
    struct Case {
        const char* text;
        const char* table;
        bool plain;
    };
    // A table name is still expected where plain is false: a join, a list of tables, a union, a
    // grouping, an alias or a second statement gives the first table but may not be used unasked.
    // With no name after "from", or a subquery there, the name is empty. A lone trailing
    // semicolon, a where, an order by or a limit keeps the query plain. Names keep their quotes
    // and letter case.
    const Case cases[] = {
        {"select * from table1 order by aircraft_code", "table1", true},
        {"select *\r\nfrom public.users u", "public.users", false}, // an alias
        {"select * from t1", "t1", true},
        {"select *\r\n  from\r\n   t1\r\n where x = 1", "t1", true},
        {"select a from\tt1\tx", "t1", false},
        {"select id, valid_from from orders", "orders", true},
        {"select date_from from t;", "t", true},
        {"SELECT * FROM orders", "orders", true},
        {"Select * From Orders Where id > 1 Order By id", "Orders", true},
        {"select o.id, (select count(*) from order_log l where l.o = o.id) from orders o", "orders", false},
        {"select extract(year from d) from t", "t", true},
        {"select 'from x' from t -- from y\n", "t", true},
        {"select /* from x */ a from t limit 5", "t", true},
        {"select * from \"Order Lines\" where 1=1", "\"Order Lines\"", true},
        {"select * from public.\"Weird\"", "public.\"Weird\"", true},
        {"select * from `db`.`t`", "`db`.`t`", true},
        {"select * from a join b on a.id = b.id", "a", false},
        {"select * from a, b", "a", false},
        {"select * from t union select * from u", "t", false},
        {"select k, count(*) from t group by k", "t", false},
        {"select * from t; drop table t", "t", false},
        {"with c as (select 1) select * from c", "c", false},
        {"select * from (select 1) x", "", false},
        {"select 1", "", false},
        {"select * from", "", false},
        {"select * from   t1   ", "t1", true},
        {"select * from таблица where 1=1", "таблица", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qv::script::extractTableName(c.text), c.table) << c.text;
        EXPECT_EQ(qv::script::isPlainOneTableQuery(c.text), c.plain) << c.text;
    }
}

// The options dialog has a title of its own, and shows and reads tolerances in the window's
// locale: what was typed comes back as typed.
TEST(CompareOptionsDialog, TitleAndTolerancesInTheWindowsLocale)
{
    // Each row is a round trip: 0.5 is shown, a text is typed over it, and the number read is
    // shown again. The comma counts as the decimal sign in every locale here, even the American
    // one, where 0,001 gives 0.001 and not 1. The value 1e-9 comes back in exponent form, and
    // 12345,5 without a group separator.
    struct Case {
        QLocale locale;
        const char* shown;
        const char* typed;
        double read;
        const char* shownAgain;
    } cases[] = {{QLocale(QLocale::Russian, QLocale::Russia), "0,5", "0,25", 0.25, "0,25"},
                 {QLocale(QLocale::Russian, QLocale::Russia), "0,5", "1e-9", 1e-9, "1E-09"},
                 {QLocale(QLocale::Russian, QLocale::Russia), "0,5", "12345,5", 12345.5, "12345,5"},
                 {QLocale::c(), "0.5", "0.25", 0.25, "0.25"},
                 {QLocale::c(), "0.5", "0,25", 0.25, "0.25"},
                 {QLocale(QLocale::English, QLocale::UnitedStates), "0.5", "0,001", 0.001, "0.001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        qv::app::TfrmCompareOptionsDlg dlg;
        // Set before edit() so that the tolerance is both written to the field and read from it in
        // this locale.
        dlg.setLocale(c.locale);
        EXPECT_EQ(dlg.windowTitle(), "Настройки сравнения");
        qv::engine::CompareOptions o;
        o.tolerance = 0.5;
        QString shown;
        // Fires once edit() runs the dialog's loop, when the field already holds the tolerance
        // from the options.
        QTimer::singleShot(0, [&] {
            shown = dlg.eTolerance->text();
            dlg.eTolerance->setText(QString::fromUtf8(c.typed));
            dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        ASSERT_TRUE(dlg.edit(o));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_DOUBLE_EQ(o.tolerance, c.read);
        // The second pass only reads what the accepted value looks like and then cancels, so
        // edit() has to return false.
        QTimer::singleShot(0, [&] {
            shown = dlg.eTolerance->text();
            dlg.reject();
        });
        EXPECT_FALSE(dlg.edit(o));
        EXPECT_EQ(shown, QString::fromUtf8(c.shownAgain));
    }
}
