// The names a loaded result's columns take, and where a pane's wrapper columns are.
#include "db/ResultLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::db::ColumnDef;
using qv::db::FieldType;

namespace {

// Only the names differ between the columns built here. Every column gets the same type and size
// 0, so a result can depend on nothing but names and their order.
std::vector<ColumnDef> defs(const std::vector<std::string>& names)
{
    std::vector<ColumnDef> out;
    for (const auto& n : names)
        out.push_back({n, FieldType::ftWideMemo, 0});
    return out;
}

struct NameCase {
    const char* what;
    std::vector<std::string> loaded, named;
};

// Names present in the list are reserved before suffixes are handed out. In id, id, id_1 the
// second id cannot take id_1, which a later column owns, so it becomes id_2. A repeated id_1 gets
// a suffix of its own, id_1_1.
TEST(ColumnNames, RepeatsTakeTheFirstFreeSuffix)
{
    const NameCase cases[] = {
        {"unique names stay", {"id", "v", "id_1"}, {"id", "v", "id_1"}},
        {"a join's two ids", {"id", "id", "v"}, {"id", "id_1", "v"}},
        {"third repeat", {"id", "id", "id"}, {"id", "id_1", "id_2"}},
        {"a real id_1 later keeps its name", {"id", "id", "id_1"}, {"id", "id_2", "id_1"}},
        {"a real id_1 earlier keeps its name", {"id_1", "id", "id"}, {"id_1", "id", "id_2"}},
        {"repeats of a suffixed name", {"id", "id", "id_1", "id_1"}, {"id", "id_2", "id_1", "id_1_1"}},
        {"letter case does not tell names apart", {"id", "ID", "Ид", "ид"}, {"id", "ID_1", "Ид", "ид_1"}},
        {"empty names", {"", ""}, {"", "_1"}},
        {"the wrapper's columns keep their names",
         {"cell_list", "*", "id", "id", "*", "cell_list"},
         {"cell_list", "*", "id", "id_1", "*", "cell_list"}},
        {"without the wrapper every column takes part",
         {"cell_list", "cell_list"},
         {"cell_list", "cell_list_1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::db::uniqueColumnNames(defs(c.loaded)), c.named) << c.what;
}

TEST(ResultLayout, TheWrapperColumnsAreTheLastTwo)
{
    // The query's own columns share the wrapper's names here, so position decides: the last two, 3
    // and 4, are the wrapper's, and 3 columns remain.
    const auto l = qv::db::resultLayout(defs({"cell_list", "*", "v", "*", "cell_list"}));
    EXPECT_EQ(l.queryColumns, 3);
    EXPECT_EQ(l.rowMark, 3);
    EXPECT_EQ(l.marker, 4);

    // A cell_list in the middle is an ordinary query column, hence -1 for both positions.
    const auto plain = qv::db::resultLayout(defs({"id", "cell_list", "v"}));
    EXPECT_EQ(plain.marker, -1);
    EXPECT_EQ(plain.rowMark, -1);
    EXPECT_EQ(plain.queryColumns, 3);

    qv::db::MemTable t;
    t.create(defs({"*", "id", "*", "cell_list"}));
    const auto layout = qv::db::resultLayout(t);
    // Only columns before the wrapper are searched: the "*" at 0 is found, while cell_list exists
    // only as a wrapper column.
    EXPECT_EQ(qv::db::findQueryField(t, layout, "*"), 0);
    EXPECT_EQ(qv::db::findQueryField(t, layout, "CELL_LIST"), -1);
    EXPECT_THROW(qv::db::queryFieldByName(t, layout, "cell_list"), qv::db::DbError);
}

} // namespace
