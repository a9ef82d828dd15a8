#pragma once
// The main window test fixture: the program's objects (window and data module) in a
// temporary current directory holding the store, driven through the actions.
#include "app/Main.h"

#include "app/DiffModeDlg.h"

#include "store/DataModule.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"
#include "ui/ActionUpdates.h"
#include "ui/GridModel.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QMessageBox>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv::app::test {

using qv::store::TDM;
using qv::store::test::RawDb;
using qv::store::test::StoreDir;

// Runs `action` and answers the modal box it opens from a timer; returns the box's text.
inline QString answerBox(const std::function<void()>& action,
                         QMessageBox::StandardButton button = QMessageBox::Ok,
                         QMessageBox::Icon* icon = nullptr)
{
    QString text;
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        text = box->text();
        if (icon)
            *icon = box->icon();
        box->button(button)->click();
    });
    timer.start(10);
    action();
    return text;
}

// A SQLite file with a table of several types and NULLs.
inline void makeSample(const std::string& path)
{
    RawDb db(path);
    db.exec(
        "create table t1 (id integer primary key, name varchar(30), amount numeric(20,3), day date,"
        " price real, flag boolean, note text);"
        "insert into t1 values (1, 'Альфа', '12345.125', '2024-01-31', 2.5, 1, 'first');"
        "insert into t1 values (2, NULL, '0.5', NULL, NULL, 0, NULL);"
        "insert into t1 values (3, 'Gamma wide text value', '-7', '1999-12-31', 1e20, NULL, '  padded  ');"
        "create table t2 (id integer primary key, name varchar(30), amount numeric(20,3), day date,"
        " price real, flag boolean, note text);"
        "insert into t2 select * from t1 where id <> 3;"
        "update t2 set name = 'Бета' where id = 2;"
        "insert into t2 values (4, 'Delta', '1', '2000-01-01', 1, 1, 'new');");
}

inline constexpr int kWideColumns = 30;

// Two tables of 300 rows and 30 text columns c1..c30 (each 12 characters wide, so the grids
// scroll both ways), that differ in:
//   id 40:  c25 (and c26 NULL in the second table)
//   id 120: c2
//   id 200: missing in the second table
//   id 301: only in the second table
inline void makeWide(const std::string& path)
{
    RawDb db(path);
    std::string cols, vals, fresh;
    for (int c = 1; c <= kWideColumns; ++c) {
        cols += ", c" + std::to_string(c) + " text";
        vals += ", printf('r%04d-col%02d', n, " + std::to_string(c) + ")";
        fresh += ", 'new'";
    }
    db.exec("create table a (id integer primary key" + cols + ");"
            "create table b (id integer primary key" + cols + ");"
            "with recursive s(n) as (select 1 union all select n + 1 from s where n < 300)"
            " insert into a select n" + vals + " from s;"
            "insert into b select * from a;"
            "update b set c25 = 'changed', c26 = NULL where id = 40;"
            "update b set c2 = 'другое' where id = 120;"
            "delete from b where id = 200;"
            "insert into b values (301" + fresh + ");");
}

// The program's objects in a temporary current directory holding the store.
class MainWindowTest : public ::testing::Test {
protected:
    StoreDir dir;
    std::unique_ptr<TfrmMain> win;
    std::unique_ptr<TDM> dm;

    void TearDown() override
    {
        win.reset(); // the window's views listen to the data module's tables
        dm.reset();
    }

    // Creates the window and the data module in start-up order; `beforeShow` may write
    // to the store before the window is shown.
    void start(const std::function<void(TDM&)>& beforeShow = {})
    {
        win = std::make_unique<TfrmMain>();
        dm = std::make_unique<TDM>();
        dm->DataModuleCreate();
        if (beforeShow)
            beforeShow(*dm);
        win->bindDataModule();
        win->show();
        QApplication::processEvents();
        win->UpdateActions();
    }

    // Starts with one stored connection "Sample" to a file made by makeSample.
    void startWithSample()
    {
        makeSample(dir.path("sample.db"));
        start([&](TDM& d) { addSqlite(d, "Sample", dir.path("sample.db")); });
    }

    void setSetting(TDM& d, const char* code, const char* value)
    {
        d.qSetCommonSetting.close();
        d.qSetCommonSetting.setParamText("param_code", code);
        d.qSetCommonSetting.setParamText("param_value", value);
        d.qSetCommonSetting.execute();
    }

    int64_t addSqlite(TDM& d, const std::string& name, const std::string& file)
    {
        qv::store::StoredConnection c;
        c.name = name;
        c.kind = 5;
        c.database = file;
        return qv::store::addStoredConnection(d, c);
    }

    void choose(qv::ui::LookupCombo* picker, const QString& name)
    {
        const int i = picker->findText(name);
        ASSERT_GE(i, 0) << name.toStdString();
        picker->setCurrentIndex(i);
        win->UpdateActions();
    }

    // Connects pane 1 or 2 to the stored connection `name` and runs `sql` through the actions;
    // with `wait` false the query is left running.
    void run(int pane, const QString& name, const QString& sql, bool wait = true)
    {
        choose(pane == 1 ? win->DBLookupComboBox1 : win->DBLookupComboBox2, name);
        QAction* connect = pane == 1 ? win->aConnectDB1 : win->aConnectDB2;
        ASSERT_TRUE(connect->isEnabled());
        connect->trigger();
        win->UpdateActions();
        qv::ui::setEditorText(pane == 1 ? win->SynEdit3 : win->SynEdit4, sql);
        win->UpdateActions();
        QAction* exec = pane == 1 ? win->aExecSQL1 : win->aExecSQL2;
        ASSERT_TRUE(exec->isEnabled());
        exec->trigger();
        if (wait)
            win->waitForRuns();
        win->UpdateActions();
    }

    // Runs `sql` in a pane already connected, through the run action; with `wait` false
    // the query is left running.
    void exec(int pane, const QString& sql, bool wait = true)
    {
        qv::ui::setEditorText(pane == 1 ? win->SynEdit3 : win->SynEdit4, sql);
        win->UpdateActions();
        QAction* action = pane == 1 ? win->aExecSQL1 : win->aExecSQL2;
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        if (wait)
            win->waitForRuns();
        win->UpdateActions();
    }

    // Compares the panes on the key column `key`, confirmed in the key dialog.
    void compareOn(const QString& key)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TfrmDiffModeDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = true;
            const QList<QListWidgetItem*> found = d->ListBox1->findItems(key, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << key.toStdString();
            d->ListBox1->setCurrentItem(found.first());
            d->aSelectOneCol->trigger();
            d->OK->click();
        });
        win->UpdateActions();
        ASSERT_TRUE(win->aDoCompare->isEnabled());
        win->aDoCompare->trigger();
        EXPECT_TRUE(seen);
        win->UpdateActions();
    }

    // Processes events until `done` holds or `ms` passed; says whether it holds.
    static bool waitUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return true;
    }

    static QString headerName(QTableView* grid, int visual)
    {
        return grid->model()
            ->headerData(grid->horizontalHeader()->logicalIndex(visual), Qt::Horizontal)
            .toString();
    }
    static int width(QTableView* grid, const char* column)
    {
        auto* m = static_cast<qv::ui::GridModel*>(grid->model());
        return grid->columnWidth(m->table().findField(column));
    }
    static QString cell(QTableView* grid, int row, const char* column)
    {
        auto* m = static_cast<qv::ui::GridModel*>(grid->model());
        return m->index(row, m->table().findField(column)).data().toString();
    }
    // Shown column names in display order.
    static QStringList shownColumns(QTableView* grid)
    {
        QStringList names;
        QHeaderView* h = grid->horizontalHeader();
        for (int v = 0; v < h->count(); ++v)
            if (!h->isSectionHidden(h->logicalIndex(v)))
                names << headerName(grid, v);
        return names;
    }
};

} // namespace qv::app::test
