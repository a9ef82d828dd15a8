/*
 * Checks MemTable, an in-memory table of typed columns whose rows are stored under physical
 * numbers and shown through a separate order of positions. Most tests build a small table, move
 * its cursor, change cells or rows through it, and compare the result in table order with a
 * literal list. Two helpers serve several tests: one builds a four-column table, the other reads
 * the first column back by position. Methods taking a physical row (setInt, textAt, isNull) and
 * methods working on the cursor row (setValue, fieldText) are mixed on purpose, and physAt
 * translates a position into a physical row. The larger tests watch memory use, block boundaries
 * and an index that has to stay right through changes.
 */
#include "db/ByteArena.h"
#include "db/MemTable.h"

#include <gtest/gtest.h>

#include <random>

using namespace qv::db;

namespace {

// id, name, "*", cell_list: the shape of a loaded result
MemTable makeTable(const std::vector<std::pair<int64_t, const char*>>& rows)
{
    MemTable t;
    t.create({{"id", FieldType::ftLargeint, 0},
              {"name", FieldType::ftWideMemo, 0},
              {"*", FieldType::ftWideMemo, 0},
              {"cell_list", FieldType::ftWideMemo, 0}});
    for (const auto& [id, name] : rows) {
        // The physical row number returned here addresses the cells. It equals the position only
        // until rows are inserted in the middle or reordered.
        const uint32_t p = t.addPhysicalRow();
        t.setInt(p, 0, id);
        // A null name leaves the cell unwritten and therefore NULL, while the two columns below
        // are written as empty text, which is not NULL.
        if (name)
            t.setBytes(p, 1, name);
        t.setBytes(p, 2, "");
        t.setBytes(p, 3, "");
    }
    // The tests start from a cursor on position 0, or on -1 with eof set when there are no rows.
    t.first();
    return t;
}

std::vector<int64_t> ids(const MemTable& t)
{
    std::vector<int64_t> out;
    // -999 marks a NULL id, because intAt reads 0 from a NULL cell and would make it look like a
    // stored 0.
    for (int i = 0; i < t.rowCount(); ++i)
        out.push_back(t.isNull(t.physAt(i), 0) ? -999 : t.intAt(t.physAt(i), 0));
    return out;
}

// Writes each notification down as text in order of arrival, so that comparing one vector checks
// the kind, the arguments and the sequence together.
struct Recorder : MemTableListener {
    std::vector<std::string> events;
    void tableReset() override { events.push_back("reset"); }
    void rowsChanged() override { events.push_back("rows"); }
    void cellChanged(int pos, int col) override
    {
        events.push_back("cell " + std::to_string(pos) + "," + std::to_string(col));
    }
    void cursorMoved(int pos) override { events.push_back("cursor " + std::to_string(pos)); }
};

} // namespace

// Moving past either end sets a flag but leaves the cursor on the end row. From position 1 of two
// rows, next gives eof with recNo still 1, so field reads keep returning "b"; prior at position 0
// does the same with bof.
TEST(MemTable, CursorNextFromLastSetsEofAndStays)
{
    MemTable t = makeTable({{1, "a"}, {2, "b"}});
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_FALSE(t.eof());
    t.next();
    EXPECT_EQ(t.recNo(), 1);
    EXPECT_FALSE(t.eof());
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), 1);
    EXPECT_EQ(t.fieldText("NAME"), "b");
    t.prior();
    EXPECT_EQ(t.recNo(), 0);
    t.prior();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recNo(), 0);

    MemTable empty = makeTable({});
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.recNo(), -1);
    empty.next();
    EXPECT_TRUE(empty.eof());
    // Without a current row a field read throws, even though the column exists.
    EXPECT_THROW(empty.fieldText("id"), DbError);
}

// An inserted row takes the cursor's position and pushes the old current row down: with the cursor
// at 1 in 1, 2, 3, the new 10 lands between 1 and 2. An appended row goes to the end, and in both
// cases the cursor moves to the new row.
TEST(MemTable, InsertBeforeCurrentAppendAfterLast)
{
    MemTable t = makeTable({{1, "a"}, {2, "b"}, {3, "c"}});
    t.setRecNo(1);
    t.insert();
    EXPECT_EQ(t.recNo(), 1);
    t.setValue(0, Value::fromInt(10));
    t.post();
    EXPECT_EQ(ids(t), (std::vector<int64_t>{1, 10, 2, 3}));
    t.append();
    EXPECT_EQ(t.recNo(), 4);
    t.setText(0, "20");
    t.post();
    EXPECT_EQ(ids(t), (std::vector<int64_t>{1, 10, 2, 3, 20}));
    t.first();
    t.insert(); // at the first row
    t.setValue(0, Value::fromInt(0));
    // Read back without a post, so a new row and its value are part of the table as soon as they
    // are written.
    EXPECT_EQ(ids(t), (std::vector<int64_t>{0, 1, 10, 2, 3, 20}));
    // new rows are NULL everywhere
    EXPECT_TRUE(t.value(1).isNull());
    // fieldText gives "" for a NULL cell as well as for empty text, so telling them apart takes
    // isNull.
    EXPECT_EQ(t.fieldText("cell_list"), "");

    MemTable e = makeTable({});
    e.insert(); // on an empty table insert is append
    e.setValue(0, Value::fromInt(7));
    EXPECT_EQ(ids(e), (std::vector<int64_t>{7}));
    EXPECT_EQ(e.recNo(), 0);
    EXPECT_FALSE(e.eof());
}

// Deleting the last row moves the cursor back to the row before it. Deleting the sole remaining
// row leaves recNo at -1 with eof set, the same state as a table built empty.
TEST(MemTable, DeleteKeepsCursorInRange)
{
    MemTable t = makeTable({{1, "a"}, {2, "b"}});
    t.last();
    t.deleteCurrent();
    EXPECT_EQ(t.recNo(), 0);
    t.deleteCurrent();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), -1);
}

// The duplicates make "first" meaningful: id 5 is at positions 0 and 2, id 3 at 1 and 3, and a
// NULL name at 3 and 4. find returns a position without moving the cursor, or -1; locate also
// moves the cursor, but only on success.
TEST(MemTable, LocateFindsFirstInTableOrder)
{
    MemTable t = makeTable({{5, "x"}, {3, "y"}, {5, "z"}, {3, nullptr}, {0, nullptr}});
    // makeTable writes an id for every row, so a NULL id has to be made afterwards.
    t.setNull(t.physAt(4), 0);
    const std::vector<std::string> id{"ID"};
    // converted to the column type: text "5" finds integer 5
    ASSERT_TRUE(t.locate(id, {Value::fromText("5")}));
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_EQ(t.find({1}, {Value::null()}), 3); // NULL matches NULL
    EXPECT_EQ(t.find({0}, {Value::null()}), 4);
    EXPECT_EQ(t.find({0, 1}, {Value::fromInt(3), Value::null()}), 3);
    EXPECT_EQ(t.find({0, 1}, {Value::fromInt(5), Value::fromText("Z")}), -1); // text compared exactly

    // not found: the cursor stays
    t.setRecNo(2);
    EXPECT_FALSE(t.locate(id, {Value::fromInt(42)}));
    EXPECT_EQ(t.recNo(), 2);

    // a new first row with a duplicate key wins after an insert; then after a key edit
    t.first();
    // The ids become 3, 5, 3, 5, 3, NULL, so a search for 3 has to answer 0 although the index may
    // already know the older rows. Once the new row's key is edited to 4, the first 3 is at
    // position 2.
    t.insert();
    t.setValue(0, Value::fromInt(3));
    t.post();
    EXPECT_EQ(t.find({0}, {Value::fromInt(3)}), 0);
    t.setValue(0, Value::fromInt(4));
    EXPECT_EQ(t.find({0}, {Value::fromInt(3)}), 2);
    EXPECT_EQ(t.find({0}, {Value::fromInt(4)}), 0);

    // reordering moves "first"
    std::vector<uint32_t> order(t.order().rbegin(), t.order().rend());
    // Reversed, the ids read NULL, 3, 5, 3, 5, 4. The first 5 is now at position 2, the row that
    // was stored later, so the answer follows positions and not physical numbers.
    t.setOrder(order);
    EXPECT_EQ(ids(t)[t.find({0}, {Value::fromInt(5)})], 5);
    EXPECT_EQ(t.find({0}, {Value::fromInt(5)}), 2); // row "z" now comes before row "x"
    EXPECT_EQ(t.textAt(t.physAt(2), 1), "z");

    // A key that can't be converted to the column type is an error, not a failed search; so is an
    // unknown column name.
    EXPECT_THROW(t.locate(id, {Value::fromText("five")}), DbError);
    EXPECT_THROW(t.locate(std::vector<std::string>{"nope"}, {Value::fromInt(1)}), DbError);
}

namespace {
// The first position whose key cells equal the values, by a plain scan.
int scanFind(const MemTable& t, const std::vector<int>& cols, const std::vector<Value>& key)
{
    // Walks positions, not physical rows, so the first hit is the first in table order. Each key
    // value is converted to its column's type before the comparison, as find has to do itself.
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        bool eq = true;
        for (size_t k = 0; k < cols.size() && eq; ++k)
            eq = t.valueAt(t.physAt(pos), cols[k]) == key[k].convertedTo(t.column(cols[k]).type);
        if (eq) // numeric equality: -0.0 matches 0.0
            return pos;
    }
    return -1;
}
} // namespace

// Searches interleaved with every kind of change (the index is kept across inserts and
// appends, and must still give the first row in table order) against a plain scan.
TEST(MemTable, LocateAgreesWithLinearScanThroughChanges)
{
    // The seed is fixed so that the round and step printed by a failure can be reached again.
    std::mt19937 rng(7);
    auto rnd = [&](unsigned n) { return static_cast<int>(rng() % n); };
    // The ranges are tiny on purpose: four integers, three letters, two signs of zero, and a NULL
    // one time in five. Duplicates and hits are therefore frequent, which is what a wrong "first
    // row" needs in order to show.
    auto randomKey = [&]() {
        return std::vector<Value>{rnd(5) ? Value::fromInt(rnd(4)) : Value::null(),
                                  rnd(5) ? Value::fromText(std::string(1, static_cast<char>('a' + rnd(3))))
                                         : Value::null(),
                                  rnd(5) ? Value::fromDouble(rnd(2) ? 0.0 : -0.0) : Value::null()};
    };
    // The last set names its columns against table order, so key values must be paired with
    // columns by their place in the list.
    const std::vector<std::vector<int>> keySets{{0, 1, 2}, {0}, {1, 0}};
    for (int round = 0; round < 60; ++round) {
        MemTable t;
        t.create({{"a", FieldType::ftInteger, 0},
                  {"b", FieldType::ftWideString, 10},
                  {"c", FieldType::ftFloat, 0},
                  {"cell_list", FieldType::ftWideMemo, 0}});
        const int n = 1 + rnd(30);
        // Rows are created blank and filled in the loop below, so keys are written to rows that
        // already exist.
        for (int i = 0; i < n; ++i)
            t.append();
        auto fillRow = [&](const std::vector<Value>& key) {
            for (int c = 0; c < 3; ++c)
                t.setValue(c, key[static_cast<size_t>(c)]);
        };
        // Visits each row once: next from the last row sets eof instead of moving, which ends the
        // loop.
        for (t.first(); !t.eof(); t.next())
            fillRow(randomKey());
        for (int step = 0; step < 80; ++step) {
            // Cases 0 to 6 change the table or leave it alone; 7 and 8 fall to the default and
            // search. About two steps in nine compare results, with a varying run of changes
            // between them.
            switch (rnd(9)) {
            case 0: // a placeholder before the current row, keys written after the insert
            case 1:
                // rnd takes a remainder by its argument, which must not be 0, hence the lower
                // bound of 1.
                t.setRecNo(rnd(static_cast<unsigned>(std::max(1, t.rowCount()))));
                t.insert();
                fillRow(randomKey());
                t.post();
                break;
            case 2:
                t.append();
                fillRow(randomKey());
                break;
            case 3: // a key cell of an existing row changes
                if (!t.isEmpty()) {
                    t.setRecNo(rnd(static_cast<unsigned>(t.rowCount())));
                    t.setValue(rnd(3), rnd(2) ? Value::fromInt(rnd(4)) : Value::null());
                }
                break;
            case 4: // a marker write: not a key
                if (!t.isEmpty())
                    t.setText(3, "-1");
                break;
            case 5:
                // Keeps at least one row, so the deletions never empty the table.
                if (t.rowCount() > 1) {
                    t.setRecNo(rnd(static_cast<unsigned>(t.rowCount())));
                    t.deleteCurrent();
                }
                break;
            case 6:
                // Reorders come about once in 36 steps, which leaves long stretches of inserts and
                // appends where a kept index is really reused.
                if (rnd(4) == 0) {
                    std::vector<uint32_t> order(t.order());
                    std::shuffle(order.begin(), order.end(), rng);
                    t.setOrder(order);
                }
                break;
            default: {
                const auto& cols = keySets[static_cast<size_t>(rnd(3))];
                // The key is drawn independently of the rows, so the search may hit or miss. Its
                // values are then picked in the order of cols: for {1, 0} the key is the text
                // followed by the integer.
                const std::vector<Value> full = randomKey();
                std::vector<Value> key;
                for (int c : cols)
                    key.push_back(full[static_cast<size_t>(c)]);
                ASSERT_EQ(t.find(cols, key), scanFind(t, cols, key)) << "round " << round << " step " << step;
            }
            }
        }
    }
}

// Text written to a cell is parsed into the column's type, and reading it back gives one normal
// form: "-0012.50" returns as "-12.5", and a fraction of .5 seconds as .500000.
TEST(MemTable, ValuesAreTypedByColumn)
{
    MemTable t;
    t.create({{"b", FieldType::ftBoolean, 0},
              {"d", FieldType::ftDate, 0},
              {"ts", FieldType::ftTimeStamp, 0},
              {"n", FieldType::ftFMTBcd, 0},
              {"f", FieldType::ftFloat, 0},
              {"bin", FieldType::ftBlob, 0}});
    t.append();
    t.setText(0, "true");
    t.setText(1, "2024-01-31");
    t.setText(2, "2024-01-31 10:00:00.5");
    t.setText(3, "-0012.50");
    t.setValue(4, Value::fromText("0.1"));
    // The length is given because a plain literal would end at its leading zero byte and store
    // nothing.
    t.setValue(5, Value::fromBytes(std::string("\0a", 2)));
    EXPECT_EQ(t.value(0).kind(), Value::Kind::Bool);
    EXPECT_EQ(t.fieldText("b"), "true");
    EXPECT_EQ(t.value(1).kind(), Value::Kind::Date);
    EXPECT_EQ(t.fieldText("D"), "2024-01-31");
    EXPECT_EQ(t.fieldText("ts"), "2024-01-31 10:00:00.500000");
    EXPECT_EQ(t.value(3).kind(), Value::Kind::Decimal);
    EXPECT_EQ(t.fieldText("n"), "-12.5");
    EXPECT_EQ(t.fieldText("f"), "0.1");
    EXPECT_EQ(t.value(5).str(), std::string("\0a", 2));
    // The parse has to fail before the cell is touched; the next check reads the old date.
    EXPECT_THROW(t.setText(1, "tomorrow"), DbError);
    EXPECT_EQ(t.fieldText("d"), "2024-01-31"); // a failed write leaves the cell
    t.setValue(1, Value::null());
    EXPECT_TRUE(t.value(1).isNull());
    // A NULL cell reads as 0 through fieldInt, even in a date column.
    EXPECT_EQ(t.fieldInt("d"), 0);
}

TEST(MemTable, FieldNamesMatchCaseInsensitivelyInCyrillicToo)
{
    EXPECT_TRUE(sameFieldName("Имя_Поля", "иМЯ_пОЛЯ"));
    EXPECT_TRUE(sameFieldName("ЁЖ", "ёж"));
    EXPECT_TRUE(sameFieldName("Cell_List", "cell_list"));
    EXPECT_FALSE(sameFieldName("имя", "имя2"));
    // These two are different letters, not two cases of one, so folding must not merge them.
    EXPECT_FALSE(sameFieldName("е", "ё"));
    MemTable t = makeTable({{1, "a"}});
    // findField reports an unknown name as -1, while fieldByName throws with the name in its
    // message.
    EXPECT_EQ(t.findField("CELL_LIST"), 3);
    EXPECT_EQ(t.findField("nope"), -1);
    try {
        t.fieldByName("nope");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "Field 'nope' not found");
    }
}

// Inserting, appending and deleting each report the changed rows first and the cursor second;
// setOrder reports rows alone. Replacing the contents or closing the table gives a single reset
// without row or cursor events.
TEST(MemTable, ListenersHearEachKindOfChange)
{
    MemTable t = makeTable({{1, "a"}, {2, "b"}});
    Recorder r;
    t.addListener(&r);
    t.next();
    t.setText(1, "x");
    t.insert();
    t.append();
    t.deleteCurrent();
    t.setOrder({0, 1});
    MemTable other = makeTable({{3, "c"}});
    t.takeFrom(std::move(other));
    t.copyFrom(makeTable({{4, "d"}}));
    t.close();
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"cursor 1", "cell 1,1", "rows", "cursor 1", "rows", "cursor 3",
                                        "rows", "cursor 2", "rows", "reset", "reset", "reset"}));
    // r is declared after t and so is destroyed first; without this call the table would still
    // hold a pointer to it.
    t.removeListener(&r);
}

TEST(MemTable, TakeFromMovesRowsAndCopyFromDuplicates)
{
    MemTable src = makeTable({{1, "a"}, {2, "b"}, {3, "c"}});
    // Physical row 1 is left out of the order, so it is no longer in the table though still
    // stored. The copy takes the two listed rows and has two physical rows, not three.
    src.setOrder({2, 0}); // copy follows table order, not storage
    MemTable copy;
    copy.copyFrom(src);
    EXPECT_EQ(ids(copy), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(copy.physicalRowCount(), 2u);
    MemTable dst;
    dst.takeFrom(std::move(src));
    EXPECT_EQ(ids(dst), (std::vector<int64_t>{3, 1}));
    // The source is read after the move on purpose: takeFrom has to leave it closed and without
    // rows.
    EXPECT_FALSE(src.isActive());
    EXPECT_EQ(src.rowCount(), 0);
    EXPECT_EQ(dst.columnCount(), 4);
}

TEST(MemTable, EmptyTextColumnsCostNoCellMemory)
{
    const int rows = 300000;
    // Both variants store the same ids, so subtracting their memory use leaves the cost of the two
    // text columns.
    auto fill = [&](bool withMarkers) {
        MemTable t;
        std::vector<ColumnDef> cols{{"id", FieldType::ftLargeint, 0}};
        if (withMarkers) {
            cols.push_back({"*", FieldType::ftWideMemo, 0});
            cols.push_back({"cell_list", FieldType::ftWideMemo, 0});
        }
        t.create(cols);
        for (int i = 0; i < rows; ++i) {
            const uint32_t p = t.addPhysicalRow();
            t.setInt(p, 0, i);
            if (withMarkers) {
                t.setBytes(p, 1, "");
                t.setBytes(p, 2, "");
            }
        }
        if (withMarkers)
            t.setBytes(t.physAt(rows - 1), 2, "-1"); // one marker: one pointer block, one arena chunk
        return t;
    };
    const MemTable plain = fill(false);
    const MemTable marked = fill(true);
    // One bit a row for each of the two columns, in whole blocks: kBlockRows / 8 bytes a block,
    // with the block count rounded up.
    const size_t bitmaps = 2 * (rows / MemTable::kBlockRows + 1) * (MemTable::kBlockRows / 8);
    // On top of the bitmaps, the single marker may cost one block of 8-byte pointers and 1 MiB for
    // its arena chunk. A pointer block for every block of rows would exceed this.
    EXPECT_LE(marked.memoryUsage() - plain.memoryUsage(), bitmaps + 8 * MemTable::kBlockRows + (1u << 20));
    EXPECT_EQ(marked.textAt(marked.physAt(5), 1), "");
    // Saving the memory must not turn empty text into NULL.
    EXPECT_FALSE(marked.isNull(marked.physAt(5), 1));
    EXPECT_EQ(marked.textAt(marked.physAt(rows - 1), 2), "-1");
    EXPECT_EQ(marked.textAt(marked.physAt(rows - 2), 2), "");
}

TEST(MemTable, HugeCellsSurviveAndRewritesKeepOthers)
{
    MemTable t;
    t.create({{"txt", FieldType::ftWideMemo, 0}, {"bin", FieldType::ftBlob, 0}});
    std::string big(10 * 1024 * 1024, 'z');
    // The letter takes two bytes in UTF-8 and replaces two, so the text keeps its length and gains
    // a non-ASCII character.
    big.replace(12345, 2, "Ж");
    // Nearly all zero bytes, so a length found by looking for a terminator would cut the value at
    // once.
    std::string blob(10 * 1024 * 1024, '\0');
    blob[999] = '\x7f';
    // The huge row sits between two small ones, so a misplaced write would show in a neighbour.
    for (int i = 0; i < 3; ++i) {
        const uint32_t p = t.addPhysicalRow();
        t.setBytes(p, 0, i == 1 ? std::string_view(big) : std::string_view("small"));
        t.setBytes(p, 1, i == 1 ? std::string_view(blob) : std::string_view("\x01"));
    }
    EXPECT_EQ(t.bytesAt(1, 0), big);
    EXPECT_EQ(t.bytesAt(1, 1), blob);
    EXPECT_EQ(t.bytesAt(0, 0), "small");
    t.setBytes(0, 0, std::string(200, 'q')); // an edit writes a new entry; neighbours stay
    EXPECT_EQ(t.bytesAt(0, 0), std::string(200, 'q'));
    EXPECT_EQ(t.bytesAt(2, 0), "small");
    EXPECT_EQ(t.bytesAt(1, 0), big);
}

TEST(MemTable, RowsCrossBlockBoundaries)
{
    MemTable t;
    t.create({{"i", FieldType::ftLargeint, 0}, {"s", FieldType::ftWideMemo, 0}});
    // Two full blocks and three rows of a third.
    const uint32_t n = MemTable::kBlockRows * 2 + 3;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = t.addPhysicalRow();
        if (i % 3)
            t.setInt(p, 0, i);
        // The text column stays unwritten through the whole first block and the first row of the
        // second, so reads must cope with a block that never received a value.
        if (i > MemTable::kBlockRows)
            t.setBytes(p, 1, std::to_string(i));
    }
    for (uint32_t i :
         {0u, 1u, MemTable::kBlockRows - 1, MemTable::kBlockRows, MemTable::kBlockRows + 1, n - 1}) {
        EXPECT_EQ(t.isNull(i, 0), i % 3 == 0) << i;
        if (i % 3) {
            EXPECT_EQ(t.intAt(i, 0), i);
        }
        EXPECT_EQ(t.isNull(i, 1), i <= MemTable::kBlockRows) << i;
    }
    // Nothing was reordered, so the position found equals the physical row number.
    EXPECT_EQ(t.find({1}, {Value::fromText(std::to_string(n - 1))}), static_cast<int>(n - 1));
}

// Integer blocks keep 4-byte cells until a value needs 8: every value must read back the
// same whichever way it was written, before and after its block widens.
TEST(MemTable, IntegersOfAnyWidthReadBackExactly)
{
    // Both limits of 32 bits, the first values beyond them and both limits of 64 bits.
    const std::vector<int64_t> values{
        0, -1, 2147483647, -2147483648LL, 2147483648LL, -2147483649LL, INT64_MAX, INT64_MIN, 42, -7};
    MemTable t;
    t.create({{"bulk", FieldType::ftLargeint, 0},
              {"cells", FieldType::ftLargeint, 0},
              {"n", FieldType::ftInteger, 0}});
    // Column 0 is written through the Appender and column 1 through setInt on the same rows, so
    // both ways of writing have to widen a block correctly.
    MemTable::Appender ap(t);
    const uint32_t rows = MemTable::kBlockRows + 10;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t p = ap.addRow();
        // small values first in each block, the wide ones later: the block widens midway
        const int64_t v = i % 1000 == 999 ? values[(i / 1000) % values.size()] : static_cast<int64_t>(i);
        ap.setInt(0, v);
        t.setInt(p, 1, v);
        if (i % 2)
            ap.setInt(2, -static_cast<int64_t>(i));
    }
    MemTable copy;
    copy.copyFrom(t);
    for (uint32_t i = 0; i < rows; ++i) {
        const int64_t v = i % 1000 == 999 ? values[(i / 1000) % values.size()] : static_cast<int64_t>(i);
        ASSERT_EQ(t.intAt(i, 0), v) << i;
        ASSERT_EQ(t.intAt(i, 1), v) << i;
        ASSERT_EQ(copy.intAt(i, 0), v) << i;
        ASSERT_EQ(t.isNull(i, 2), i % 2 == 0) << i;
        if (i % 2) {
            ASSERT_EQ(t.intAt(i, 2), -static_cast<int64_t>(i));
        }
    }
    // INT64_MIN has index 7 in the list, so its first row is 7 * 1000 + 999 = 7999.
    EXPECT_EQ(t.find({0}, {Value::fromInt(INT64_MIN)}),
              static_cast<int>(std::find(values.begin(), values.end(), INT64_MIN) - values.begin()) * 1000 +
                  999);

    // a column of small integers costs 4 bytes a cell
    MemTable small;
    small.create({{"i", FieldType::ftLargeint, 0}});
    for (int i = 0; i < 4 * static_cast<int>(MemTable::kBlockRows); ++i)
        small.setInt(small.addPhysicalRow(), 0, i);
    // Allows 8 bytes a row and 100000 to spare: 4 for the cell, and 4 more, the size of one
    // uint32_t entry in the row order.
    EXPECT_LT(small.memoryUsage(), 4u * MemTable::kBlockRows * 4 + 4 * MemTable::kBlockRows * 4 + 100000);
}

// A table refilled after clearRows (a stream's batches) reads only what the new rows wrote:
// cells left unwritten are NULL, an empty text is empty, and the old texts are gone. The
// rounds cover a block of integers widened to 8 bytes, a text larger than an arena chunk's
// share, and a table of more than one block (which keeps no memory).
TEST(MemTable, ClearRowsKeepsColumnsAndRefillsFromNothing)
{
    MemTable t;
    t.create({{"id", FieldType::ftLargeint, 0}, {"name", FieldType::ftWideMemo, 0}, {"x", FieldType::ftFloat, 0}});
    const std::string big(ByteArena::kChunk / 2, 'b');
    struct Round {
        uint32_t rows;
        int64_t base; // beyond int32 widens the integer block
        bool odd;     // which rows get values
    };
    // The odd flag flips from round to round, so cells written in one round are left unwritten in
    // the next, where a leftover value would show. The empty and the big text fall on even rows
    // and thus appear in rounds two and four.
    const Round rounds[] = {{1000, 1, true}, {700, int64_t(1) << 40, false}, {MemTable::kBlockRows + 5, 7, true},
                            {300, 3, false}};
    for (const Round& r : rounds) {
        {
            MemTable::Appender out(t);
            for (uint32_t i = 0; i < r.rows; ++i) {
                out.addRow();
                // With odd true, row 1 is written and row 0 skipped; with odd false it is the
                // other way round.
                if ((i % 2 == 1) != r.odd)
                    continue; // every cell of the row stays NULL
                out.setInt(0, r.base + i);
                // The "n" text is a temporary string that lives until the end of this statement,
                // so setBytes has to take the bytes during the call; the checks below read them
                // afterwards.
                out.setBytes(1, i % 4 == 0 ? std::string_view() : i == 2 ? std::string_view(big) : "n" + std::to_string(i));
                out.setDouble(2, 0.5 * i);
            }
        }
        ASSERT_EQ(t.rowCount(), static_cast<int>(r.rows));
        for (uint32_t i = 0; i < r.rows; ++i) {
            const bool set = (i % 2 == 1) == r.odd;
            ASSERT_EQ(t.isNull(i, 0), !set) << i;
            ASSERT_EQ(t.isNull(i, 1), !set) << i;
            // The typed reads of a NULL cell give 0, 0.0 and "", so isNull is checked separately
            // above.
            EXPECT_EQ(t.intAt(i, 0), set ? r.base + i : 0) << i;
            EXPECT_EQ(t.doubleAt(i, 2), set ? 0.5 * i : 0.0) << i;
            const std::string text = !set || i % 4 == 0 ? "" : i == 2 ? big : "n" + std::to_string(i);
            EXPECT_EQ(t.bytesAt(i, 1), text) << i;
        }
        // Physical numbering starts from 0 again while the columns stay, which is why the next
        // round can address its rows by i without another create.
        t.clearRows();
        EXPECT_TRUE(t.isActive());
        EXPECT_EQ(t.rowCount(), 0);
        EXPECT_EQ(t.physicalRowCount(), 0u);
        EXPECT_EQ(t.columnCount(), 3);
    }
}
