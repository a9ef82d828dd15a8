// Large tables: the same data compared under keys of different shapes (dense integers,
// far-apart integers, texts; in key order or shuffled) must give the same markers and row
// orders, and the counts that the data was built with. Each shape takes another lookup
// path inside the engine, at a size where the small differential tables never get.
#include "EngineTestSupport.h"
#include "engine/CompareEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace qv::enginetest;
using FT = qv::db::FieldType;

namespace {

constexpr int kRows = 150000;

enum class KeyShape { Dense, FarApart, Text };

Value keyValue(KeyShape shape, int64_t k)
{
    switch (shape) {
    case KeyShape::Dense:
        return I(k);
    case KeyShape::FarApart:
        return I(k * 1000003);
    case KeyShape::Text: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "k%07lld", static_cast<long long>(k));
        return T(buf);
    }
    }
    return N();
}

struct Pair {
    MemTable t1, t2;
};

// The second table: 2% of rows changed, 0.5% gone, 0.5% new keys at the end; optionally
// shuffled. Keys in table order are found by binary search, shuffled ones by hashing, and
// dense integers directly by value.
Pair build(KeyShape shape, bool shuffled)
{
    const FT keyType = shape == KeyShape::Text ? FT::ftWideString : FT::ftLargeint;
    const std::vector<Col> cols = {
        {"id", keyType}, {"a", FT::ftLargeint}, {"x", FT::ftFloat}, {"s", FT::ftWideMemo}};
    std::mt19937 gen(42);
    std::vector<std::vector<Value>> rows1, rows2, added;
    for (int64_t k = 0; k < kRows; ++k) {
        std::vector<Value> row = {keyValue(shape, k), I(k % 97), D(static_cast<double>(k) / 8),
                                  T(std::string("text ").append(std::to_string(k % 1000)))};
        rows1.push_back(row);
        if (k % 200 == 7)
            continue; // gone from the second table
        if (k % 100 == 3)
            row[1] = I(-1);
        if (k % 100 == 5)
            row[3] = N();
        rows2.push_back(std::move(row));
        if (k % 200 == 11)
            added.push_back({keyValue(shape, kRows + k), I(1), D(1), T("new")});
    }
    rows2.insert(rows2.end(), added.begin(), added.end());
    if (shuffled)
        std::shuffle(rows2.begin(), rows2.end(), gen);
    return {makeTable(cols, rows1), makeTable(cols, rows2)};
}

// Everything but the key column, in table order, with the key as its integer.
struct Outcome {
    std::vector<std::string> rows1, rows2;
};

std::vector<std::string> rowsOf(const MemTable& t, KeyShape shape)
{
    std::vector<std::string> out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t p = t.physAt(pos);
        std::string key = t.textAt(p, 0);
        if (shape == KeyShape::FarApart)
            key = std::to_string(t.intAt(p, 0) / 1000003);
        else if (shape == KeyShape::Text)
            key = std::to_string(std::stoll(key.substr(1)));
        std::string row = key;
        for (int c = 1; c < t.columnCount(); ++c)
            row.append("|").append(t.isNull(p, c) ? std::string("NULL") : t.textAt(p, c));
        out.push_back(std::move(row));
    }
    return out;
}

TEST(Scale, EveryKeyShapeGivesTheSameResult)
{
    for (bool shuffled : {false, true}) {
        std::vector<Outcome> outcomes;
        for (KeyShape shape : {KeyShape::Dense, KeyShape::FarApart, KeyShape::Text}) {
            Pair p = build(shape, shuffled);
            const auto r = qv::engine::compareTables(p.t1, p.t2, {"id"});
            EXPECT_EQ(r.changed, 2 * kRows / 100);
            EXPECT_EQ(r.only1, kRows / 200);
            EXPECT_EQ(r.only2, kRows / 200);
            EXPECT_EQ(p.t1.rowCount(), kRows + kRows / 200);
            outcomes.push_back({rowsOf(p.t1, shape), rowsOf(p.t2, shape)});
        }
        for (size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_TRUE(outcomes[i].rows1 == outcomes[0].rows1) << "shape " << i << " shuffled " << shuffled;
            EXPECT_TRUE(outcomes[i].rows2 == outcomes[0].rows2) << "shape " << i << " shuffled " << shuffled;
        }
    }
}

} // namespace
