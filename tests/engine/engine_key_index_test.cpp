// The key index on its own, in each of its forms (direct, sorted, hashed), against a plain
// map: every key finds the first row that carries it, keys registered for placeholders are
// found afterwards (a NULL key and keys outside the table's range included, and enough of
// them to make a hash table grow), and keys never registered find nothing.
#include "EngineTestSupport.h"
#include "engine/KeyIndex.h"
#include "engine/KeyReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace qv::enginetest;
using namespace qv::engine::detail;
using FT = qv::db::FieldType;

namespace {

struct IndexCase {
    const char* what;
    FT type;
    std::vector<Value> rows;   // the indexed table's keys, in table order
    std::vector<Value> added;  // keys registered for placeholders (besides generated ones)
    std::vector<Value> absent; // keys that must find nothing
};
void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.what;
}

const IndexCase kCases[] = {
    {"dense integers with a repeat",
     FT::ftLargeint,
     {I(5), I(3), I(4), I(3), I(7)},
     {N(), I(6), I(-1)},
     {I(8), I(2)}},
    {"dense integers with a NULL", FT::ftLargeint, {I(5), N(), I(3), I(4)}, {I(6), I(100)}, {I(8)}},
    {"far-apart increasing integers",
     FT::ftLargeint,
     {I(-9000000000), I(5), I(1000003), I(2000006)},
     {N(), I(6), I(3000009), I(-9000000001)},
     {I(7), I(0)}},
    {"far-apart integers out of order with a repeat and a NULL",
     FT::ftLargeint,
     {I(2000006), N(), I(5), I(1000003), I(5), I(-7000000)},
     {I(6), I(3000009)},
     {I(7)}},
    {"increasing texts",
     FT::ftWideString,
     {T("a"), T("b"), T("bb"), T("c")},
     {N(), T(""), T("ba"), T("z")},
     {T("d")}},
    {"texts out of order with a repeat and a NULL",
     FT::ftWideString,
     {T("k"), T("a"), T("k"), N(), T("b")},
     {T("c"), T("")},
     {T("z")}},
};

class KeyIndexForms : public ::testing::TestWithParam<IndexCase> {};

std::string modelKey(const Value& v)
{
    if (v.isNull())
        return "NULL";
    std::string key = "=";
    key += v.asString();
    return key;
}

TEST_P(KeyIndexForms, FindsFirstRowsAndRegisteredPlaceholders)
{
    const IndexCase& c = GetParam();
    std::vector<std::vector<Value>> rows, extra;
    for (const Value& v : c.rows)
        rows.push_back({v});
    std::vector<Value> added = c.added;
    for (int q = 0; q < 40; ++q) {
        char text[16];
        std::snprintf(text, sizeof text, "p%d", q);
        added.push_back(c.type == FT::ftLargeint ? I(1000000000000 + q) : T(text));
    }
    for (const Value& v : added)
        extra.push_back({v});
    for (const Value& v : c.absent)
        extra.push_back({v});
    const MemTable t = makeTable({{"k", c.type}}, rows);
    const MemTable other = makeTable({{"k", c.type}}, extra); // where the other keys are read from
    const KeyReader reader(keyParts(t, {0}, t, {0}));
    std::vector<uint32_t> store;
    KeyIndex index(t, t.order(), reader, store);

    std::map<std::string, uint32_t> model;
    for (size_t pos = 0; pos < c.rows.size(); ++pos)
        model.emplace(modelKey(c.rows[pos]), static_cast<uint32_t>(pos));
    std::string buf;
    const uint32_t n = static_cast<uint32_t>(c.rows.size());
    for (size_t q = 0; q < added.size(); ++q) {
        SCOPED_TRACE("registering " + modelKey(added[q]));
        const Key key = reader.read(other, other.physAt(static_cast<int>(q)), buf);
        KeyIndex::Where where;
        ASSERT_EQ(index.lookup(key, where), kNone);
        index.add(key, where, n + static_cast<uint32_t>(q));
        model.emplace(modelKey(added[q]), n + static_cast<uint32_t>(q));
    }

    auto expectFound = [&](const MemTable& from, int pos, const Value& v) {
        KeyIndex::Where where;
        const auto it = model.find(modelKey(v));
        EXPECT_EQ(index.lookup(reader.read(from, from.physAt(pos), buf), where),
                  it == model.end() ? kNone : it->second)
            << modelKey(v);
    };
    // In table order (the path of the row after the previous match) and backwards.
    for (int pos = 0; pos < t.rowCount(); ++pos)
        expectFound(t, pos, c.rows[static_cast<size_t>(pos)]);
    for (int pos = t.rowCount() - 1; pos >= 0; --pos)
        expectFound(t, pos, c.rows[static_cast<size_t>(pos)]);
    for (int pos = other.rowCount() - 1; pos >= 0; --pos)
        expectFound(other, pos, extra[static_cast<size_t>(pos)][0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyIndexForms, ::testing::ValuesIn(kCases), CaseName());

} // namespace
