// Documented behaviour of the comparison on small hand-made tables: where placeholder rows
// go, what the markers hold, and that a failed comparison changes nothing.
#include "EngineTestSupport.h"
#include "engine/CompareEngine.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace qv::enginetest;
using qv::db::DbError;
using qv::engine::compareTables;
using FT = qv::db::FieldType;

namespace {

MemTable keys(std::vector<const char*> ks)
{
    std::vector<std::vector<Value>> rows;
    for (const char* k : ks)
        rows.push_back({T(k), T(std::string("v") + k)});
    return makeTable({{"k", FT::ftWideString}, {"v", FT::ftWideMemo}}, rows);
}

struct PlacementCase {
    const char* what;
    std::vector<const char*> first, second;
    const char* keys1; // key column of the first table in table order afterwards
    const char* markers1;
    const char* keys2;
    const char* markers2;
};
// Shown by the test runner instead of a byte dump of the case.
void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.what;
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, RowsAndMarkers)
{
    const PlacementCase& c = GetParam();
    MemTable t1 = keys(c.first), t2 = keys(c.second);
    compareTables(t1, t2, {"k"});
    EXPECT_EQ(columnTexts(t1, "k"), c.keys1);
    EXPECT_EQ(markers(t1), c.markers1);
    EXPECT_EQ(columnTexts(t2, "k"), c.keys2);
    EXPECT_EQ(markers(t2), c.markers2);
    EXPECT_EQ(t1.recNo(), 0);
    EXPECT_EQ(t2.recNo(), 0);
}

const PlacementCase kPlacements[] = {
    // A placeholder goes before the second table's current row (the last counterpart).
    {"middle row missing", {"A", "B", "C"}, {"A", "C"}, "A|B|C", "|-2|", "B|A|C", "-1||"},
    {"consecutive missing rows reverse",
     {"A", "B", "C", "D", "E"},
     {"A", "E"},
     "A|B|C|D|E",
     "|-2|-2|-2|",
     "D|C|B|A|E",
     "-1|-1|-1||"},
    {"missing at the start", {"A", "B", "C"}, {"B", "C"}, "A|B|C", "-2||", "A|B|C", "-1||"},
    // ... unless that row is the last one: then it is appended.
    {"current row is last", {"A", "B", "C"}, {"A"}, "A|B|C", "|-2|-2", "A|B|C", "|-1|-1"},
    {"one-row second table", {"B", "A"}, {"A"}, "B|A", "-2|", "A|B", "|-1"},
    // The second walk puts its placeholders after the first table's current row.
    {"rows only in the second table",
     {"A", "D"},
     {"A", "B", "C", "D"},
     "A|B|C|D",
     "|-1|-1|",
     "A|B|C|D",
     "|-2|-2|"},
    {"second-table rows before the first match",
     {"C"},
     {"A", "B", "C"},
     "C|A|B",
     "|-1|-1",
     "A|B|C",
     "-2|-2|"},
    {"both sides", {"A", "B"}, {"C", "A"}, "A|C|B", "|-1|-2", "C|A|B", "-2||-1"},
    {"identical tables", {"A", "B"}, {"A", "B"}, "A|B", "|", "A|B", "|"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(kPlacements), CaseName());

TEST(Compare, PlaceholderHoldsKeysOnly)
{
    MemTable t1 = makeTable({{"id", FT::ftLargeint}, {"code", FT::ftWideString}, {"v", FT::ftWideMemo}},
                            {{I(1), T("x"), T("one")}, {I(2), T("y"), T("two")}});
    MemTable t2 = makeTable({{"v", FT::ftWideMemo}, {"code", FT::ftWideString}, {"id", FT::ftInteger}},
                            {{T("one"), T("x"), I(1)}});
    auto r = compareTables(t1, t2, {"id", "code"});
    EXPECT_EQ(r.only1, 1);
    ASSERT_EQ(t2.rowCount(), 2);
    const uint32_t p = t2.physAt(1);
    EXPECT_TRUE(t2.isNull(p, 0)); // v
    EXPECT_EQ(t2.valueAt(p, 1), T("y"));
    EXPECT_EQ(t2.valueAt(p, 2), I(2));
    EXPECT_EQ(t2.valueAt(p, 3), T("")); // "*"
    EXPECT_EQ(t2.textAt(p, 4), "-1");
}

TEST(Compare, FieldNumbersFollowEachTablesColumns)
{
    // Second query orders its columns differently, names differ in letter case, and each
    // side has a column the other lacks (never reported).
    MemTable t1 = makeTable(
        {{"id", FT::ftLargeint}, {"a", FT::ftWideMemo}, {"only1", FT::ftLargeint}, {"c", FT::ftWideMemo}},
        {{I(1), T("a1"), I(5), T("c1")}, {I(2), T("a2"), I(5), T("c2")}});
    MemTable t2 = makeTable(
        {{"C", FT::ftWideMemo}, {"only2", FT::ftLargeint}, {"ID", FT::ftLargeint}, {"A", FT::ftWideMemo}},
        {{T("cX"), I(7), I(1), T("aX")}, {T("c2"), I(8), I(2), T("a2")}});
    auto r = compareTables(t1, t2, {"id"});
    EXPECT_EQ(markers(t1), "2,4|");
    EXPECT_EQ(markers(t2), "4,1|");
    EXPECT_EQ(r.changed, 1);
    EXPECT_EQ(r.only1 + r.only2, 0);
}

struct RepeatCase {
    const char* what;
    std::vector<Col> cols1, cols2;
    std::vector<std::vector<Value>> rows1, rows2;
    std::vector<std::string> keyFields;
    const char* message;
};
void PrintTo(const RepeatCase& c, std::ostream* os)
{
    *os << c.what;
}

class Repeats : public ::testing::TestWithParam<RepeatCase> {};

// A key that repeats within a table is refused with the table, one repeated value and the
// number of rows carrying it, and neither table changes.
TEST_P(Repeats, AreRefusedAndChangeNothing)
{
    const RepeatCase& c = GetParam();
    MemTable t1 = makeTable(c.cols1, c.rows1), t2 = makeTable(c.cols2, c.rows2);
    const auto before1 = dump(t1), before2 = dump(t2);
    try {
        compareTables(t1, t2, c.keyFields);
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(dump(t1), before1);
    EXPECT_EQ(dump(t2), before2);
}

const std::vector<Col> kIdV = {{"id", FT::ftLargeint}, {"v", FT::ftWideMemo}};
const std::vector<Col> kIdCodeV = {{"id", FT::ftLargeint}, {"code", FT::ftWideString}, {"v", FT::ftWideMemo}};

const RepeatCase kRepeats[] = {
    {"first table, key found in the second",
     kIdV,
     kIdV,
     {{I(1), T("a")}, {I(2), T("b")}, {I(1), T("c")}},
     {{I(1), T("a")}, {I(2), T("b")}},
     {"id"},
     "Ключ сравнения не уникален: в первой таблице значение id = 1 встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    // The second 5 would meet the placeholder made for the first one.
    {"first table, key missing in the second",
     kIdV,
     kIdV,
     {{I(5), T("a")}, {I(5), T("b")}, {I(5), T("c")}},
     {{I(1), T("a")}},
     {"id"},
     "Ключ сравнения не уникален: в первой таблице значение id = 5 встречается в 3 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    {"second table",
     kIdV,
     kIdV,
     {{I(1), T("a")}},
     {{I(1), T("a")}, {I(7), T("b")}, {I(7), T("c")}},
     {"id"},
     "Ключ сравнения не уникален: во второй таблице значение id = 7 встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    {"both tables: the first is named",
     kIdV,
     kIdV,
     {{I(2), T("a")}, {I(2), T("b")}},
     {{I(1), T("a")}, {I(1), T("b")}},
     {"id"},
     "Ключ сравнения не уникален: в первой таблице значение id = 2 встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    {"composite key, text value quoted",
     kIdCodeV,
     kIdCodeV,
     {{I(1), T("it's"), T("a")}, {I(1), T("b"), T("b")}},
     {{I(1), T("it's"), T("a")}, {I(1), T("b"), T("b")}, {I(1), T("it's"), T("c")}},
     {"id", "code"},
     "Ключ сравнения не уникален: во второй таблице значение id = 1, code = 'it''s' встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    {"NULL keys repeated",
     kIdV,
     kIdV,
     {{I(1), T("a")}, {N(), T("b")}, {N(), T("c")}},
     {{I(1), T("a")}},
     {"id"},
     "Ключ сравнения не уникален: в первой таблице значение id = NULL встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    // "07" and "7" are one key against an integer key column.
    {"texts of one number against integers",
     {{"id", FT::ftLargeint}},
     {{"id", FT::ftWideMemo}},
     {{I(7)}},
     {{T("7")}, {T("07")}, {T("x")}},
     {"id"},
     "Ключ сравнения не уникален: во второй таблице значение id = '07' встречается в 2 строках. "
     "Сравнение не выполнено, таблицы не изменены."},
    {"count in words of 21",
     kIdV,
     kIdV,
     std::vector<std::vector<Value>>(21, {I(3), T("a")}),
     {{I(3), T("a")}},
     {"id"},
     "Ключ сравнения не уникален: в первой таблице значение id = 3 встречается в 21 строке. "
     "Сравнение не выполнено, таблицы не изменены."},
};

INSTANTIATE_TEST_SUITE_P(Cases, Repeats, ::testing::ValuesIn(kRepeats), CaseName());

// A text key "07" against an integer 7: one match, found by both walks alike.
TEST(Compare, MixedKeyTypesMatchTheSameWayInBothWalks)
{
    for (bool textFirst : {true, false}) {
        SCOPED_TRACE(textFirst ? "text first" : "integer first");
        MemTable text = makeTable({{"id", FT::ftWideMemo}, {"v", FT::ftLargeint}},
                                  {{T("07"), I(1)}, {T("8.0"), I(2)}, {T("x"), I(3)}});
        MemTable ints =
            makeTable({{"id", FT::ftLargeint}, {"v", FT::ftLargeint}}, {{I(7), I(1)}, {I(8), I(5)}});
        // "x" matches nothing and an integer column cannot hold it: refused, nothing changed.
        EXPECT_THROW(textFirst ? compareTables(text, ints, {"id"}) : compareTables(ints, text, {"id"}),
                     DbError);
        text.setRecNo(2);
        text.deleteCurrent();
        auto r = textFirst ? compareTables(text, ints, {"id"}) : compareTables(ints, text, {"id"});
        EXPECT_EQ(r.only1 + r.only2, 0);
        EXPECT_EQ(r.changed, 1);
        EXPECT_EQ(markers(text), "|2");
        EXPECT_EQ(markers(ints), "|2");
    }
}

// Timestamps with offset as keys: the same instant at two offsets is one key, as it is one
// value; a second later is another key.
TEST(Compare, ZonedKeysMatchByTheirInstant)
{
    MemTable t1 = makeTable({{"at", FT::ftTimeStampOffset}, {"v", FT::ftLargeint}},
                            {{T("2024-01-01 15:00:00+03"), I(1)}, {T("2024-01-02 00:00:00+00"), I(2)}});
    MemTable t2 = makeTable({{"at", FT::ftTimeStampOffset}, {"v", FT::ftLargeint}},
                            {{T("2024-01-01 12:00:00+00"), I(1)}, {T("2024-01-02 00:00:01+00"), I(2)}});
    auto r = compareTables(t1, t2, {"at"});
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(r.only1, 1);
    EXPECT_EQ(r.only2, 1);
    EXPECT_EQ(columnTexts(t1, "cell_list"), "|-1|-2")
        << describe(t1); // the placeholder before the missing row
}

// char(n) keys and values: padded on one side, stripped on the other.
TEST(Compare, FixedLengthTextIgnoresTrailingBlanks)
{
    MemTable t1 = makeTable({{"code", FT::ftFixedWideChar}, {"name", FT::ftFixedWideChar}},
                            {{T("a   "), T("x   ")}, {T("b   "), T("y   ")}});
    MemTable t2 = makeTable({{"code", FT::ftWideString}, {"name", FT::ftWideString}},
                            {{T("a"), T("x")}, {T("b"), T("z")}});
    auto r = compareTables(t1, t2, {"code"});
    EXPECT_EQ(r.only1 + r.only2, 0);
    EXPECT_EQ(markers(t1), "|2");
    EXPECT_EQ(markers(t2), "|2");
}

// Only the last two columns are the wrapper's: a query column named like them is data,
// compared and usable as a key.
TEST(Compare, QueryColumnsNamedLikeTheMarkerColumnsAreData)
{
    MemTable t1 =
        makeTable({{"cell_list", FT::ftWideMemo}, {"*", FT::ftLargeint}}, {{T("k1"), I(1)}, {T("k2"), I(2)}});
    MemTable t2 =
        makeTable({{"*", FT::ftLargeint}, {"cell_list", FT::ftWideMemo}}, {{I(1), T("k1")}, {I(5), T("k2")}});
    auto r = compareTables(t1, t2, {"cell_list"});
    EXPECT_EQ(r.changed, 1);
    EXPECT_EQ(r.only1 + r.only2, 0);
    const int marker1 = t1.columnCount() - 1, marker2 = t2.columnCount() - 1;
    EXPECT_EQ(t1.textAt(t1.physAt(0), 0), "k1"); // the query's own cell_list keeps its data
    EXPECT_EQ(t1.textAt(t1.physAt(1), marker1), "2");
    EXPECT_EQ(t2.textAt(t2.physAt(1), marker2), "1");
    EXPECT_EQ(t1.textAt(t1.physAt(0), marker1), "");
}

TEST(Compare, KeyAsTextOnOneSideAndIntegerOnTheOther)
{
    MemTable t1 = makeTable({{"id", FT::ftWideMemo}, {"v", FT::ftLargeint}}, {{T("7"), I(1)}, {N(), I(2)}});
    MemTable t2 = makeTable({{"id", FT::ftLargeint}, {"v", FT::ftLargeint}}, {{I(7), I(1)}, {N(), I(3)}});
    auto r = compareTables(t1, t2, {"id"});
    EXPECT_EQ(markers(t1), "|2"); // NULL key matches NULL key
    EXPECT_EQ(markers(t2), "|2");
    EXPECT_EQ(r.only1 + r.only2, 0);
}

TEST(Compare, OldMarkersStayWhereNothingNewIsWritten)
{
    MemTable t1 = keys({"A", "B"});
    MemTable t2 = keys({"A", "C"});
    compareTables(t1, t2, {"k"});
    ASSERT_EQ(columnTexts(t1, "k"), "A|C|B");
    // Reloading only the second pane: the first table's placeholder for C is an ordinary
    // row now, found and compared (its NULL value differs); B's old "-2" stays because B
    // is found without a difference this time.
    MemTable t2b = keys({"A", "B", "C"});
    compareTables(t1, t2b, {"k"});
    EXPECT_EQ(columnTexts(t1, "k"), "A|C|B");
    EXPECT_EQ(markers(t1), "|2|-2");
    EXPECT_EQ(markers(t2b), "||2");
}

TEST(Compare, ViewsHearAboutMarkersAndPlaceholders)
{
    struct Counter : qv::db::MemTableListener {
        int changes = 0;
        void rowsChanged() override { ++changes; }
        void tableReset() override { ++changes; }
    };
    // Only changed values on one side, a missing row on the other: both must be told.
    MemTable t1 =
        makeTable({{"id", FT::ftLargeint}, {"v", FT::ftWideMemo}}, {{I(1), T("a")}, {I(2), T("b")}});
    MemTable t2 = makeTable({{"id", FT::ftLargeint}, {"v", FT::ftWideMemo}}, {{I(1), T("x")}});
    Counter c1, c2;
    t1.addListener(&c1);
    t2.addListener(&c2);
    compareTables(t1, t2, {"id"});
    EXPECT_GT(c1.changes, 0);
    EXPECT_GT(c2.changes, 0);
    t1.removeListener(&c1);
    t2.removeListener(&c2);
}

struct FailureCase {
    const char* what;
    std::vector<Col> cols1, cols2;
    std::vector<std::vector<Value>> rows1, rows2;
    std::vector<std::string> keyFields;
    const char* message; // empty: any conversion error
};
// Shown by the test runner instead of a byte dump of the case.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, LeavesBothTablesAsTheyWere)
{
    const FailureCase& c = GetParam();
    MemTable t1 = makeTable(c.cols1, c.rows1), t2 = makeTable(c.cols2, c.rows2);
    t1.setBytes(t1.physAt(0), t1.fieldByName("cell_list"), "old");
    t1.last();
    const auto before1 = dump(t1), before2 = dump(t2);
    try {
        compareTables(t1, t2, c.keyFields);
        FAIL() << "no error";
    } catch (const DbError& e) {
        if (*c.message) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(dump(t1), before1);
    EXPECT_EQ(dump(t2), before2);
    EXPECT_EQ(t1.recNo(), t1.rowCount() - 1);
}

const std::vector<Col> kIdText = {{"id", FT::ftLargeint}, {"name", FT::ftWideMemo}};
const std::vector<Col> kTextId = {{"id", FT::ftWideMemo}, {"name", FT::ftWideMemo}};

const FailureCase kFailures[] = {
    {"key missing in the first table",
     {{"name", FT::ftWideMemo}},
     kIdText,
     {{T("a")}},
     {{I(1), T("a")}},
     {"ID"},
     "Field 'ID' not found in the first query"},
    {"key missing in the second table",
     kIdText,
     {{"name", FT::ftWideMemo}},
     {{I(1), T("a")}},
     {{T("a")}},
     {"id"},
     "Field 'id' not found in the second query"},
    {"first table reported first",
     {{"a", FT::ftLargeint}},
     {{"b", FT::ftLargeint}},
     {{I(1)}},
     {{I(1)}},
     {"a", "b"},
     "Field 'b' not found in the first query"},
    // The first walk converts the first table's "x" to the second table's integer key.
    {"first-table key not convertible",
     kTextId,
     kIdText,
     {{T("1"), T("a")}, {T("x"), T("b")}},
     {{I(1), T("a")}},
     {"id"},
     ""},
    // A date column would keep only the day of the first table's key.
    {"key the other column cannot hold unchanged",
     {{"id", FT::ftWideMemo}},
     {{"id", FT::ftDate}},
     {{T("2024-01-31 10:00:00")}},
     {{N()}},
     {"id"},
     "Значение ключа id = '2024-01-31 10:00:00' первой таблицы нельзя без изменения записать в "
     "ключевые колонки второй таблицы. Сравнение не выполнено, таблицы не изменены."},
    // Only the second walk meets the second table's "x", after the first walk made a placeholder.
    {"second-table key not convertible",
     kIdText,
     kTextId,
     {{I(1), T("a")}, {I(2), T("b")}},
     {{T("1"), T("a")}, {T("x"), T("b")}},
     {"id"},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(kFailures), CaseName());

} // namespace
