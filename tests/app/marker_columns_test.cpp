// A pane's own columns are the last two of its result: query columns named "cell_list" or
// "*" are ordinary data to the grids, the comparison, navigation and the script. Keys of
// different types (integer against text with a leading zero) are stepped to as compared.
#include "WindowTestSupport.h"
#include "store/StoredConnection.h"
#include "ui/GridModel.h"

#include <QTableView>

#include <gtest/gtest.h>

#include <string>

using qv::dialogs::test::MainWindowTest;
using qv::dialogs::test::markers;
using qv::store::test::RawDb;
using qv::ui::GridModel;

namespace {

class MarkerColumns : public MainWindowTest {
protected:
    void SetUp() override
    {
        {
            RawDb one(dir.path("one.sqlite"));
            one.exec("create table t (id integer, cell_list text, \"*\" text, v integer)");
            one.exec("insert into t values (1, '', 'a', 1), (7, '-1', 'x', 1), (8, '2', 'y', 5), (9, '-2', "
                     "'z', 3)");
            RawDb two(dir.path("two.sqlite"));
            two.exec("create table t (id text, cell_list text, \"*\" text, v integer)");
            two.exec("insert into t values ('1', '', 'a', 1), ('07', '-1', 'x', 9), ('8', '2', 'y', 2)");
        }
        makeWindow();
        one = qv::store::addStoredConnection(*dm, {"one", 5, "", "", dir.path("one.sqlite"), "", ""});
        two = qv::store::addStoredConnection(*dm, {"two", 5, "", "", dir.path("two.sqlite"), "", ""});
        showWindow();
    }

    // The marker each row of a grid is painted by.
    static std::string painted(QTableView* grid)
    {
        std::string out;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            if (row)
                out += '|';
            out += grid->model()->index(row, 0).data(GridModel::MarkerRole).toString().toStdString();
        }
        return out;
    }

    int64_t one = 0, two = 0;
};

TEST_F(MarkerColumns, QueryColumnsNamedLikeMarkersAreDataEverywhere)
{
    const char* query = "select id, cell_list, \"*\", v from t order by id";
    load(1, one, query);
    load(2, two, query);
    // Nothing is coloured before a comparison, whatever the query's own cell_list holds.
    EXPECT_EQ(painted(win->DBGrid1), "|||");
    EXPECT_EQ(painted(win->DBGrid2), "||");

    compare({"id"});
    // 7 and '07' are one key; v (field 4) differs for 7 and 8; 9 exists only in the first.
    EXPECT_EQ(markers(dm->FDMemTable1), "|4|4|-2");
    EXPECT_EQ(painted(win->DBGrid1), "|4|4|-2");
    qv::db::MemTable& t1 = dm->FDMemTable1;
    EXPECT_EQ(t1.textAt(t1.physAt(1), 1), "-1"); // the query's cell_list keeps its data
    EXPECT_EQ(t1.textAt(t1.physAt(1), 2), "x");

    // Stepping from the first row: 7 in the first grid, '07' in the second.
    win->DBGrid1->setCurrentIndex(win->DBGrid1->model()->index(0, 0));
    win->aGoNextExecute();
    EXPECT_EQ(dm->FDMemTable1.fieldText("id"), "7");
    EXPECT_EQ(dm->FDMemTable2.fieldText("id"), "07");

    // The insert of the second pane's script names the query's columns, not the wrapper's.
    const std::string script = generate(2, "t", {"id"}, true);
    EXPECT_NE(script.find("insert into t(\"id\", \"cell_list\", \"*\", \"v\")\r\nvalues (9, '-2', 'z', 3);"),
              std::string::npos)
        << script;
}

} // namespace
