#include "db/TableIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qv::db;

// The index through MemTable::find is checked against a plain scan in the MemTable tests;
// these tests pin what the table relies on when it keeps an index across appends.

namespace {

// Key columns: integer, double, text; one block.
struct Rows {
    std::vector<ColumnStore> stores;
    uint32_t count = 0;

    Rows()
    {
        auto pool = std::make_shared<RegionPool>();
        auto arena = std::make_shared<ByteArena>(pool);
        for (Storage s : {Storage::Int, Storage::Double, Storage::Bytes}) {
            stores.emplace_back(s, arena, pool);
            stores.back().addBlock();
        }
    }
    // A row; a missing value is NULL.
    uint32_t add(std::optional<int64_t> i, std::optional<double> d, std::optional<std::string> s)
    {
        if (i)
            stores[0].setInt(count, *i);
        if (d)
            stores[1].setDouble(count, *d);
        if (s)
            stores[2].setBytes(count, *s);
        return count++;
    }
};

std::vector<KeyCell> key(std::optional<int64_t> i, std::optional<double> d, std::optional<std::string_view> s)
{
    std::vector<KeyCell> k(3);
    if (i)
        k[0] = KeyCell{false, *i, 0, {}};
    if (d)
        k[1] = KeyCell{false, 0, *d, {}};
    if (s)
        k[2] = KeyCell{false, 0, 0, *s};
    return k;
}

std::vector<uint32_t> positionsOf(const std::vector<uint32_t>& order, uint32_t physRows)
{
    std::vector<uint32_t> pos(physRows, UINT32_MAX);
    for (size_t i = 0; i < order.size(); ++i)
        pos[order[i]] = static_cast<uint32_t>(i);
    return pos;
}

} // namespace

TEST(TableIndex, FirstInOrderStandsForEqualKeysAndLaterRowsJoinOnlyWhenAdded)
{
    Rows r;
    r.add(1, 0.0, "a");
    r.add(2, 1.5, std::string("b\0c", 3));
    r.add(1, -0.0, "a"); // the same key as row 0
    r.add(std::nullopt, std::nullopt, "");
    std::vector<uint32_t> order{0, 1, 2, 3};
    TableIndex ix({0, 1, 2}, r.stores, order, r.count);

    EXPECT_EQ(ix.lookup(r.stores, key(1, -0.0, "a").data()), 0u);
    EXPECT_EQ(ix.lookup(r.stores, key(2, 1.5, std::string_view("b\0c", 3)).data()), 1u);
    EXPECT_EQ(ix.lookup(r.stores, key(2, 1.5, "b").data()), TableIndex::kNoRow);
    EXPECT_EQ(ix.lookup(r.stores, key(std::nullopt, std::nullopt, "").data()), 3u);
    EXPECT_EQ(ix.lookup(r.stores, key(std::nullopt, std::nullopt, std::nullopt).data()), TableIndex::kNoRow);

    const uint32_t later = r.add(7, 7.0, "z");
    const uint32_t first = r.add(1, 0.0, "a"); // placed before row 0
    r.add(8, 8.0, "y");                        // stored, not placed
    order.insert(order.begin(), first);
    order.push_back(later);
    EXPECT_EQ(ix.lookup(r.stores, key(7, 7.0, "z").data()), TableIndex::kNoRow);
    ASSERT_TRUE(ix.addRowsUpTo(r.stores, positionsOf(order, r.count), r.count));
    EXPECT_EQ(ix.watermark(), r.count);
    EXPECT_EQ(ix.lookup(r.stores, key(7, 7.0, "z").data()), later);
    EXPECT_EQ(ix.lookup(r.stores, key(1, 0.0, "a").data()), first);
    EXPECT_EQ(ix.lookup(r.stores, key(8, 8.0, "y").data()), TableIndex::kNoRow);
}

// An index built small takes up to half its slots; the row after that must be refused so the
// table builds the index anew instead of trusting one that misses rows.
TEST(TableIndex, AddingRowsPastHalfFullIsRefused)
{
    for (const uint32_t added : {8u, 9u}) {
        Rows r;
        TableIndex ix({0}, r.stores, {}, 0); // sixteen slots
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < added; ++i)
            order.push_back(r.add(i, std::nullopt, std::nullopt));
        EXPECT_EQ(ix.addRowsUpTo(r.stores, positionsOf(order, r.count), r.count), added == 8) << added;
    }
}

TEST(TableIndexSet, TracksKeyColumnsAndHeldRowsOfItsIndexes)
{
    Rows r;
    for (int i = 0; i < 3; ++i)
        r.add(i, std::nullopt, std::nullopt);
    TableIndexSet set;
    EXPECT_FALSE(set.isKeyColumn(0));
    set.add(std::make_unique<TableIndex>(std::vector<int>{2}, r.stores, std::vector<uint32_t>{0, 1}, 2));
    EXPECT_TRUE(set.isKeyColumn(2));
    EXPECT_FALSE(set.isKeyColumn(0));
    EXPECT_TRUE(set.holdsRow(1));
    EXPECT_FALSE(set.holdsRow(2));
    for (int c = 0; c < 2; ++c) // the index on column 2 is the oldest of five: it goes
        set.add(std::make_unique<TableIndex>(std::vector<int>{c}, r.stores, std::vector<uint32_t>{}, 3));
    set.add(std::make_unique<TableIndex>(std::vector<int>{0, 1}, r.stores, std::vector<uint32_t>{}, 3));
    EXPECT_NE(set.find({2}), nullptr);
    set.add(std::make_unique<TableIndex>(std::vector<int>{1, 0}, r.stores, std::vector<uint32_t>{}, 3));
    EXPECT_EQ(set.find({2}), nullptr);
    EXPECT_FALSE(set.isKeyColumn(2));
    EXPECT_TRUE(set.isKeyColumn(1));
    EXPECT_TRUE(set.holdsRow(2));
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.isKeyColumn(0));
    EXPECT_FALSE(set.holdsRow(0));
}
