#include "db/ColumnStore.h"
#include "db/MemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qv::db;

namespace {

constexpr uint32_t kRows = ColumnStore::kBlockRows;

ColumnStore makeStore(Storage storage, int blocks)
{
    auto pool = std::make_shared<RegionPool>();
    ColumnStore s(storage, std::make_shared<ByteArena>(pool), pool);
    for (int b = 0; b < blocks; ++b)
        s.addBlock();
    return s;
}

} // namespace

// A block starts with 4-byte integer cells; the first value that needs 8 bytes widens that
// block alone, and every cell written before reads back the same (negative ones too).
TEST(ColumnStore, WideningAnIntegerBlockKeepsItsCells)
{
    ColumnStore s = makeStore(Storage::Int, 2);
    const std::vector<uint32_t> rows{0, 1, 63, 64, kRows - 1, kRows, kRows + 5};
    for (uint32_t r : rows)
        s.setInt(r, -static_cast<int64_t>(r) - 1);
    EXPECT_FALSE(s.wideCells(0));
    EXPECT_FALSE(s.wideCells(kRows));
    const size_t narrow = s.memory();

    s.setInt(100, INT64_MIN);
    EXPECT_TRUE(s.wideCells(0));
    EXPECT_FALSE(s.wideCells(kRows)); // the other block stays narrow
    EXPECT_EQ(s.memory(), narrow + 4 * size_t(kRows));
    for (uint32_t r : rows)
        EXPECT_EQ(s.intAt(r), -static_cast<int64_t>(r) - 1) << r;
    EXPECT_EQ(s.intAt(100), INT64_MIN);
    EXPECT_EQ(s.intAt(2), 0); // never written
    EXPECT_FALSE(s.notNull(2));

    // a block whose first value is wide is made wide at once
    ColumnStore born = makeStore(Storage::Int, 1);
    born.setInt(7, int64_t(1) << 40);
    EXPECT_TRUE(born.wideCells(7));
    EXPECT_EQ(born.memory(), NullBitmap::kBytes + 8 * size_t(kRows));
    EXPECT_EQ(born.intAt(7), int64_t(1) << 40);
}

// NULL marks around word and block borders: setting or clearing one cell touches no other.
TEST(ColumnStore, NullBitmapAcrossWordAndBlockBorders)
{
    ColumnStore s = makeStore(Storage::Double, 3);
    const std::vector<uint32_t> edges{
        0, 63, 64, 127, kRows - 64, kRows - 1, kRows, kRows + 63, 2 * kRows - 1, 2 * kRows, 3 * kRows - 1};
    for (uint32_t r : edges)
        s.setDouble(r, r + 0.5);
    auto isEdge = [&](uint32_t r) { return std::find(edges.begin(), edges.end(), r) != edges.end(); };
    for (uint32_t r : edges) {
        EXPECT_TRUE(s.notNull(r)) << r;
        EXPECT_EQ(s.doubleAt(r), r + 0.5) << r;
        for (uint32_t n : {r - 1, r + 1}) // r - 1 of row 0 wraps past the end
            if (n < 3 * kRows && !isEdge(n)) {
                EXPECT_FALSE(s.notNull(n)) << n;
            }
    }
    s.setNotNull(kRows - 1, false);
    s.setNotNull(64, false);
    for (uint32_t r : edges)
        EXPECT_EQ(s.notNull(r), r != kRows - 1 && r != 64) << r;
    EXPECT_EQ(s.doubleAt(kRows - 1), kRows - 1 + 0.5); // a NULL mark leaves the cell alone

    NullBitmap b;
    for (uint32_t r : {0u, 63u, 64u, NullBitmap::kRows - 1})
        b.set(r, true);
    b.set(63, false);
    EXPECT_TRUE(b.notNull(0));
    EXPECT_FALSE(b.notNull(63));
    EXPECT_TRUE(b.notNull(64));
    EXPECT_FALSE(b.notNull(65));
    EXPECT_TRUE(b.notNull(NullBitmap::kRows - 1));
}

// Texts: an empty text in a block without text cells costs no cell array; reading a cell that
// was never written gives the empty text.
TEST(ColumnStore, EmptyTextsTakeNoCellsUntilATextComes)
{
    ColumnStore s = makeStore(Storage::Bytes, 2);
    s.setBytes(kRows + 1, "");
    EXPECT_TRUE(s.notNull(kRows + 1));
    EXPECT_EQ(s.cellsIfAny(kRows + 1), nullptr);
    EXPECT_EQ(s.memory(), 2 * NullBitmap::kBytes);
    s.setBytes(kRows + 2, "Ж");
    s.setBytes(kRows + 3, "");
    EXPECT_EQ(s.bytesAt(kRows + 1), "");
    EXPECT_EQ(s.bytesAt(kRows + 2), "Ж");
    EXPECT_EQ(s.bytesAt(kRows + 3), "");
    EXPECT_EQ(s.bytesAt(0), "");
}

// Retyping a column keeps its cells only when both types store alike; otherwise every cell,
// in every block, becomes NULL and the column takes values of its new type.
TEST(ColumnStore, RetypeKeepsCellsOnlyBetweenLikeStorage)
{
    struct Case {
        FieldType from, to;
        bool kept;
        const char* sample; // a text of the new type, written after the retype
    };
    const std::vector<Case> cases{
        {FieldType::ftInteger, FieldType::ftLargeint, true, "5000000000"},
        {FieldType::ftLargeint, FieldType::ftDateTime, true, "2024-01-31 10:00:00"},
        {FieldType::ftString, FieldType::ftWideMemo, true, "Ж"},
        {FieldType::ftBCD, FieldType::ftFMTBcd, true, "-12.5"},
        {FieldType::ftFloat, FieldType::ftCurrency, true, "0.1"},
        {FieldType::ftString, FieldType::ftFMTBcd, false, "-12.5"},
        {FieldType::ftFMTBcd, FieldType::ftWideString, false, "x"},
        {FieldType::ftLargeint, FieldType::ftFloat, false, "0.1"},
        {FieldType::ftFloat, FieldType::ftLargeint, false, "7"},
        {FieldType::ftLargeint, FieldType::ftWideMemo, false, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(fieldTypeName(c.from)) + " -> " + fieldTypeName(c.to));
        EXPECT_EQ(ColumnStore::keepsCellsOnRetype(c.from, c.to), c.kept);
        MemTable t;
        t.create({{"x", c.from, 0}});
        for (uint32_t i = 0; i < kRows + 2; ++i)
            t.addPhysicalRow();
        const Value one = isDecimalType(c.from) ? Value::fromDecimal("1") : Value::fromInt(1);
        t.setValueAt(0, 0, one);
        t.setValueAt(kRows + 1, 0, one);
        t.retypeColumn(0, c.to);
        EXPECT_EQ(t.column(0).type, c.to);
        EXPECT_EQ(t.isNull(0, 0), !c.kept);
        EXPECT_EQ(t.isNull(kRows + 1, 0), !c.kept);
        if (c.kept) {
            EXPECT_EQ(t.valueAt(kRows + 1, 0), t.valueAt(0, 0));
        }
        t.setTextAt(kRows + 1, 0, c.sample);
        EXPECT_EQ(t.textAt(kRows + 1, 0), c.sample);
    }
}

#ifdef QV_CHECKS
// The debug and sanitizer builds stop at a fast path's broken precondition (another storage's
// read, a row past the blocks or the table, a column that is not there) instead of reading
// whatever memory lies there.
TEST(ColumnStoreDeathTest, FastPathsStopAtABrokenPrecondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ColumnStore ints = makeStore(Storage::Int, 1);
    ints.setInt(3, 7);
    MemTable t;
    t.create({{"n", FieldType::ftInteger, 0}, {"s", FieldType::ftWideString, 10}});
    t.addPhysicalRow();
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"double read of an integer store", [&] { (void)ints.doubleAt(3); }},
        {"text written into an integer store", [&] { ints.setBytes(3, "x"); }},
        {"row past the blocks", [&] { (void)ints.intAt(kRows); }},
        {"row the table has not made", [&] { (void)t.intAt(1, 0); }},
        {"column past the table's", [&] { (void)t.isNull(0, 2); }},
        {"integer read of a text column", [&] { (void)t.intAt(0, 1); }},
        {"position past the table order", [&] { (void)t.physAt(1); }},
        {"appender writing another storage",
         [&] {
             MemTable::Appender a(t);
             a.addRow();
             a.setDouble(0, 1.5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.run(), "check failed");
    }
    EXPECT_EQ(ints.intAt(3), 7); // the checks let the sound reads through
}
#endif
