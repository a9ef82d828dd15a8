// The common settings dialog through the main window's menu item, on the offscreen
// platform: its design, what it opens with, what OK, cancel, Escape and closing write,
// key detection switched on for the very next comparison, the maximised start only at the
// next start, and a store that fails while saving.
#include "queries/ProgramFixture.h"

#include "store/CommonSettingsStore.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include <Qsci/qsciscintilla.h>

#include <optional>

using qv::store::TfrmCommonSettings;
using qv::test::items;
using qv::test::Program;
using qv::test::withDialog;

namespace {

const char* const kSettings = "select param_code, param_value from settings order by param_code";

void setSetting(qv::store::TDM& dm, const char* code, const char* value)
{
    dm.qSetCommonSetting.close();
    dm.qSetCommonSetting.setParamText("param_code", code);
    dm.qSetCommonSetting.setParamText("param_value", value);
    dm.qSetCommonSetting.execute();
}

struct Ticks {
    bool autoPk, fullscreen;
    bool operator==(const Ticks&) const = default;
};

// Opens the dialog through the menu item, reports what it opened with, ticks as asked and
// closes it with `close`.
Ticks openSettings(Program& p, std::optional<Ticks> tick,
                   const std::function<void(TfrmCommonSettings&)>& close)
{
    Ticks opened{};
    withDialog<TfrmCommonSettings>([&] { p.win->N2->trigger(); },
                                   [&](TfrmCommonSettings& d) {
                                       opened = {d.CheckBox2->isChecked(), d.CheckBox3->isChecked()};
                                       if (tick) {
                                           d.CheckBox2->setChecked(tick->autoPk);
                                           d.CheckBox3->setChecked(tick->fullscreen);
                                       }
                                       close(d);
                                       EXPECT_FALSE(d.isVisible());
                                   });
    return opened;
}

void ok(TfrmCommonSettings& d)
{
    d.Button2->click();
}

} // namespace

TEST(CommonSettings, DialogAsDesigned)
{
    Program p;
    p.start();
    TfrmCommonSettings& d = *qv::store::frmCommonSettings;
    EXPECT_EQ(d.windowTitle(), "Общие настройки");
    EXPECT_EQ(d.size(), QSize(374, 155));
    EXPECT_EQ(d.CheckBox2->text(), "Автоопределение первичного ключа при сравнении");
    EXPECT_EQ(d.CheckBox3->text(), "Разворачивать приложение на весь экран при старте");
    EXPECT_EQ(d.CheckBox1->text(), "Автоподбор ширины столбцов при сравнении данных");
    EXPECT_EQ(d.Button2->text(), "\u041E\u041A"); // Cyrillic О and К
    EXPECT_EQ(d.Button1->text(), "Отмена");
    withDialog<TfrmCommonSettings>([&] { p.win->N2->trigger(); },
                                   [&](TfrmCommonSettings& shown) {
                                       EXPECT_TRUE(shown.CheckBox2->isVisible());
                                       EXPECT_TRUE(shown.CheckBox3->isVisible());
                                       EXPECT_FALSE(shown.CheckBox1->isVisible());
                                       EXPECT_FALSE(shown.Button2->isDefault());
                                       EXPECT_FALSE(shown.Button1->isDefault());
                                       EXPECT_EQ(shown.Button1->nextInFocusChain(), shown.Button2);
                                       shown.Button1->click();
                                   });
}

// What the dialog opens with and what OK writes back, for each kind of stored value.
TEST(CommonSettings, OpensWithTheStoredValuesAndOkWritesBoth)
{
    struct Case {
        const char* stored; // nullptr: no row
        bool ticked;
        const char* written;
    } cases[] = {{nullptr, false, "0"}, {"1", true, "1"},    {" 1", false, "0"},
                 {"0", false, "0"},     {"yes", false, "0"}, {"", false, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "<no row>");
        Program p;
        p.start([&](qv::store::TDM& dm) {
            if (c.stored) {
                setSetting(dm, "AUTO_GET_PK_COLUMNS", c.stored);
                setSetting(dm, "FULLSCREEN_ON_STARTUP", c.stored);
            }
        });
        EXPECT_EQ(openSettings(p, std::nullopt, ok), (Ticks{c.ticked, c.ticked}));
        EXPECT_EQ(p.storeRows(kSettings),
                  std::string("AUTO_GET_PK_COLUMNS|") + c.written + "\nFULLSCREEN_ON_STARTUP|" + c.written);
    }
}

TEST(CommonSettings, CancelEscapeAndClosingWriteNothing)
{
    Program p;
    p.start();
    const std::function<void(TfrmCommonSettings&)> closers[] = {
        [](TfrmCommonSettings& d) { d.Button1->click(); },
        [](TfrmCommonSettings& d) { QTest::keyClick(d.CheckBox2, Qt::Key_Escape); },
        [](TfrmCommonSettings& d) { d.close(); },
    };
    for (const auto& close : closers) {
        // Each opening shows the stored values, not what the cancelled one left ticked.
        EXPECT_EQ(openSettings(p, Ticks{true, true}, close), (Ticks{false, false}));
        EXPECT_EQ(p.storeRows(kSettings), "");
        EXPECT_FALSE(p.win->bCommonSettingAutoGetPKColumns);
    }
}

// Ticking key detection reaches the very next comparison, without a restart; unticking it
// likewise. Full screen waits for the next start.
TEST(CommonSettings, KeyDetectionAtOnceFullScreenAtTheNextStart)
{
    Program p;
    qv::store::test::RawDb(p.dir.path("data.sqlite"))
        .exec("create table t (id integer primary key, name text); insert into t values (1, 'a');");
    int64_t alias = 0;
    p.start([&](qv::store::TDM& dm) {
        alias = qv::store::addStoredConnection(dm, {"data", 5, "", "", p.dir.path("data.sqlite"), "", ""});
    });
    auto& w = *p.win;
    for (int pane : {1, 2}) {
        (pane == 1 ? w.DBLookupComboBox1 : w.DBLookupComboBox2)->setKeyValue(qv::db::Value::fromInt(alias));
        w.UpdateActions();
        (pane == 1 ? w.aConnectDB1 : w.aConnectDB2)->trigger();
        (pane == 1 ? w.SynEdit3 : w.SynEdit4)->setText("select * from t");
        w.UpdateActions();
        (pane == 1 ? w.aExecSQL1 : w.aExecSQL2)->trigger();
        w.waitForRuns();
    }
    const auto keysOffered = [&] {
        QStringList keys;
        w.UpdateActions();
        EXPECT_TRUE(w.aDoCompare->isEnabled());
        withDialog<qv::app::TfrmDiffModeDlg>([&] { w.aDoCompare->trigger(); },
                                             [&](qv::app::TfrmDiffModeDlg& d) { keys = items(d.ListBox2); });
        return keys;
    };
    EXPECT_EQ(keysOffered(), QStringList());

    openSettings(p, Ticks{true, true}, ok);
    EXPECT_TRUE(w.bCommonSettingAutoGetPKColumns);
    EXPECT_EQ(keysOffered(), QStringList({"id"}));
    EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);

    openSettings(p, Ticks{false, true}, ok);
    EXPECT_EQ(keysOffered(), QStringList());
    openSettings(p, Ticks{true, true}, ok);

    // The next start of the program on the same store.
    p.stop();
    p.start();
    EXPECT_TRUE(p.win->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(p.win->bCommonSettingAutoGetPKColumns);
}

// Both settings are written in one transaction: when the store refuses either write (locked,
// read-only, or the second statement failing), neither row changes and the window's field
// keeps its value; the dialog works again once the store does.
TEST(CommonSettings, AFailingStoreWritesNeitherSetting)
{
    Program p;
    p.start([](qv::store::TDM& dm) {
        setSetting(dm, "AUTO_GET_PK_COLUMNS", "0");
        setSetting(dm, "FULLSCREEN_ON_STARTUP", "0");
    });
    const std::string before = p.storeRows(kSettings);
    qv::store::test::RawDb other(p.dir.path("Quorvantelis.db"));

    const auto attempt = [&] {
        withDialog<TfrmCommonSettings>([&] { EXPECT_THROW(p.win->N2Click(), qv::db::DbError); },
                                       [&](TfrmCommonSettings& d) {
                                           d.CheckBox2->setChecked(true);
                                           d.CheckBox3->setChecked(true);
                                           d.Button2->click();
                                       });
        EXPECT_EQ(p.storeRows(kSettings), before);
        EXPECT_FALSE(p.win->bCommonSettingAutoGetPKColumns);
    };

    {
        SCOPED_TRACE("locked");
        // Read the settings first, then lock: the dialog opens, the writes after OK fail.
        withDialog<TfrmCommonSettings>([&] { EXPECT_THROW(p.win->N2Click(), qv::db::DbError); },
                                       [&](TfrmCommonSettings& d) {
                                           d.CheckBox2->setChecked(true);
                                           other.exec("begin exclusive");
                                           d.Button2->click();
                                       });
        other.exec("rollback");
        EXPECT_EQ(p.storeRows(kSettings), before);
        EXPECT_FALSE(p.win->bCommonSettingAutoGetPKColumns);
    }
    {
        SCOPED_TRACE("read-only");
        p.storeExec("pragma query_only = 1");
        attempt();
        p.storeExec("pragma query_only = 0");
    }
    {
        SCOPED_TRACE("second write refused");
        other.exec("create trigger refuse before update on settings"
                   " when new.param_code = 'FULLSCREEN_ON_STARTUP'"
                   " begin select raise(abort, 'refused'); end");
        attempt();
        other.exec("drop trigger refuse");
    }

    openSettings(p, Ticks{true, false}, ok);
    EXPECT_TRUE(p.win->bCommonSettingAutoGetPKColumns);
    EXPECT_EQ(p.storeRows(kSettings), "AUTO_GET_PK_COLUMNS|1\nFULLSCREEN_ON_STARTUP|0");
}
