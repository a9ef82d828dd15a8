// The fast comparison against a plain step-by-step model of it, on many small random table
// pairs. The model uses nothing but the table's cursor, a linear search, insert, append
// and post, walking both tables exactly as the comparison is described, so that any
// shortcut the fast engine takes (hashing, placeholder lists, one reorder at the end,
// per-column comparators) is checked against the obvious version.
#include "EngineTestSupport.h"
#include "app/engine/CompareEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <optional>
#include <random>

using namespace qv::enginetest;
using qv::db::DbError;
using FT = qv::db::FieldType;

namespace {

// ---- the model ----------------------------------------------------------------------

// First row in table order whose key columns equal the values (converted to the column
// types; NULL matches NULL); makes it current. Converts before searching, as locate does.
bool linearLocate(MemTable& t, const std::vector<int>& cols, const std::vector<Value>& values)
{
    std::vector<Value> conv;
    for (size_t k = 0; k < cols.size(); ++k)
        conv.push_back(values[k].convertedTo(t.column(cols[k]).type));
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        bool match = true;
        for (size_t k = 0; k < cols.size() && match; ++k)
            match = t.valueAt(t.physAt(pos), cols[k]) == conv[k];
        if (match) {
            t.setRecNo(pos);
            return true;
        }
    }
    return false;
}

std::vector<Value> currentKey(const MemTable& t, const std::vector<int>& cols)
{
    std::vector<Value> key;
    for (int c : cols)
        key.push_back(t.value(c));
    return key;
}

void fillPlaceholder(MemTable& dst, const std::vector<int>& dstKeys, const MemTable& src,
                     const std::vector<int>& srcKeys)
{
    if (dst.findField("*") >= 0)
        dst.setText(dst.fieldByName("*"), "");
    for (size_t k = 0; k < dstKeys.size(); ++k)
        dst.setValue(dstKeys[k], src.value(srcKeys[k]));
    dst.setText(dst.fieldByName("cell_list"), "-1");
}

void modelCompare(MemTable& t1, MemTable& t2, const std::vector<std::string>& keyFields)
{
    std::vector<int> k1, k2;
    for (const auto& name : keyFields)
        k1.push_back(t1.fieldByName(name));
    for (const auto& name : keyFields)
        k2.push_back(t2.fieldByName(name));
    const int m1 = t1.fieldByName("cell_list"), m2 = t2.fieldByName("cell_list");
    const int star1 = t1.findField("*");

    t1.first();
    t2.first();
    while (!t1.eof()) {
        std::string l1, l2;
        if (linearLocate(t2, k2, currentKey(t1, k1))) {
            t1.edit();
            t2.edit();
            for (int c1 = 0; c1 < t1.columnCount(); ++c1) {
                if (c1 == m1 || c1 == star1)
                    continue;
                const int c2 = t2.findField(t1.column(c1).name);
                if (c2 < 0)
                    continue;
                if (qv::engine::valuesDiffer(t1, t1.physAt(t1.recNo()), c1, t2, t2.physAt(t2.recNo()), c2)) {
                    l1.append(l1.empty() ? "" : ",").append(std::to_string(c1 + 1));
                    l2.append(l2.empty() ? "" : ",").append(std::to_string(c2 + 1));
                }
            }
        } else {
            t1.edit();
            t1.setText(m1, "-2");
            t2.next();
            if (t2.eof()) {
                t2.append();
            } else {
                t2.prior();
                t2.insert();
            }
            fillPlaceholder(t2, k2, t1, k1);
        }
        if (!l1.empty())
            t1.setText(m1, l1);
        if (!l2.empty())
            t2.setText(m2, l2);
        t1.post();
        t2.post();
        t1.next();
    }

    t1.first();
    t2.first();
    while (!t2.eof()) {
        if (!linearLocate(t1, k1, currentKey(t2, k2))) {
            t2.edit();
            t2.setText(m2, "-2");
            t1.next();
            if (t1.eof())
                t1.append();
            else
                t1.insert();
            fillPlaceholder(t1, k1, t2, k2);
            t1.post();
            t2.post();
        }
        t2.next();
    }
    t1.first();
    t2.first();
}

// ---- random tables ------------------------------------------------------------------

struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
    bool chance(int percent) { return upTo(100) < percent; }
};

// How the key looks on each side.
enum class KeyKind { IntInt, TextText, IntText, TextInt, IntFloat, Composite };

struct Shape {
    KeyKind keyKind;
    std::vector<Col> cols1, cols2;
    std::vector<std::string> keyFields;
};

// Key values: `size` distinct ones, `spread` apart (far apart, integer keys cannot be
// addressed directly by value and take the other lookup paths).
struct Domain {
    int size;
    int64_t spread;
};

Value randomKeyValue(Rng& r, FT type, Domain domain)
{
    if (r.chance(8))
        return N();
    const int64_t k = r.upTo(domain.size) * domain.spread;
    switch (type) {
    case FT::ftLargeint:
    case FT::ftInteger:
        return I(k);
    case FT::ftFloat:
        return r.chance(10) ? D(static_cast<double>(k) + 0.5) : D(static_cast<double>(k));
    default:
        // mostly numbers as text, now and then one that an integer column cannot take
        // back ("07" comes back as "7") or cannot take at all
        if (r.chance(3))
            return T("x");
        if (r.chance(5))
            return T(std::string("0").append(std::to_string(k)));
        return T(std::to_string(k));
    }
}

Value randomValue(Rng& r, FT type)
{
    if (r.chance(15))
        return N();
    switch (type) {
    case FT::ftLargeint:
    case FT::ftSmallint:
        return I(r.upTo(3));
    case FT::ftFloat:
        return r.chance(20) ? D(r.upTo(3) + 0.25) : D(r.upTo(3));
    case FT::ftBoolean:
        return Value::fromBool(r.chance(50));
    case FT::ftFMTBcd:
        return Value::fromDecimal(r.chance(30) ? "1.5" : std::to_string(r.upTo(3)));
    case FT::ftDate:
        return Value::fromDate(19000 + r.upTo(2));
    case FT::ftBlob:
        return Value::fromBytes(r.chance(30) ? "" : std::string(1, static_cast<char>('a' + r.upTo(2))));
    default: {
        static const char* texts[] = {"", "a", "A", "1", "2", "true", "0", "2022-01-08"};
        return T(texts[r.upTo(8)]);
    }
    }
}

Shape randomShape(Rng& r)
{
    Shape s;
    s.keyKind = static_cast<KeyKind>(r.upTo(6));
    auto keyTypes = [&]() -> std::pair<FT, FT> {
        switch (s.keyKind) {
        case KeyKind::IntInt:
            return {FT::ftLargeint, FT::ftInteger};
        case KeyKind::TextText:
            return {FT::ftWideString, FT::ftWideMemo};
        case KeyKind::IntText:
            return {FT::ftLargeint, FT::ftWideMemo};
        case KeyKind::TextInt:
            return {FT::ftWideMemo, FT::ftLargeint};
        case KeyKind::IntFloat:
            return {FT::ftLargeint, FT::ftFloat};
        case KeyKind::Composite:
            return {FT::ftLargeint, FT::ftLargeint};
        }
        return {FT::ftLargeint, FT::ftLargeint};
    };
    auto [kt1, kt2] = keyTypes();
    s.cols1.push_back({"id", kt1});
    s.cols2.push_back({"ID", kt2});
    s.keyFields = {"id"};
    if (s.keyKind == KeyKind::Composite) {
        s.cols1.push_back({"code", FT::ftWideString});
        s.cols2.push_back({"code", r.chance(30) ? FT::ftLargeint : FT::ftWideMemo});
        s.keyFields =
            r.chance(50) ? std::vector<std::string>{"id", "code"} : std::vector<std::string>{"code", "id"};
    }
    // value columns: same names with the same or related types, some on one side only
    static const FT valueTypes[] = {FT::ftLargeint, FT::ftFloat, FT::ftWideMemo, FT::ftBoolean,
                                    FT::ftFMTBcd,   FT::ftDate,  FT::ftBlob,     FT::ftSmallint};
    const int values = 1 + r.upTo(3);
    for (int v = 0; v < values; ++v) {
        const char digit = static_cast<char>('0' + v);
        const std::string name{'v', digit}, upper{'V', digit};
        FT t1 = valueTypes[r.upTo(8)];
        FT t2 = r.chance(70) ? t1 : valueTypes[r.upTo(8)];
        if (!r.chance(10))
            s.cols1.push_back({name, t1});
        if (!r.chance(10))
            s.cols2.push_back({r.chance(20) ? upper : name, t2});
    }
    // the second query may order its columns differently
    if (r.chance(50))
        std::shuffle(s.cols2.begin(), s.cols2.end(), r.gen);
    return s;
}

// Order of key values within one column: NULL first, numbers by value, texts as bytes.
int compareValues(const Value& a, const Value& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.kind() == Value::Kind::Int)
        return a.intValue() < b.intValue() ? -1 : a.intValue() > b.intValue();
    if (a.kind() == Value::Kind::Double)
        return a.doubleValue() < b.doubleValue() ? -1 : a.doubleValue() > b.doubleValue();
    return a.str().compare(b.str()) < 0 ? -1 : a.str() != b.str();
}

std::vector<std::vector<Value>> randomRows(Rng& r, const std::vector<Col>& cols,
                                           const std::vector<std::string>& keyFields, Domain domain)
{
    std::vector<std::vector<Value>> rows(static_cast<size_t>(r.upTo(7)));
    for (auto& row : rows)
        for (const Col& c : cols) {
            const bool key = c.name == "id" || c.name == "ID" || c.name == "code";
            row.push_back(key ? randomKeyValue(r, c.type, domain) : randomValue(r, c.type));
        }
    if (r.chance(30)) {
        // Ordered by the key without duplicates, as an ordered query returns it.
        std::vector<size_t> keyCols;
        for (const std::string& k : keyFields)
            for (size_t c = 0; c < cols.size(); ++c)
                if (qv::db::sameFieldName(cols[c].name, k))
                    keyCols.push_back(c);
        auto cmp = [&](const std::vector<Value>& a, const std::vector<Value>& b) {
            for (size_t c : keyCols)
                if (int d = compareValues(a[c], b[c]))
                    return d;
            return 0;
        };
        std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return cmp(a, b) < 0; });
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [&](const auto& a, const auto& b) { return cmp(a, b) == 0; }),
                   rows.end());
    }
    return rows;
}

// Runs the engine and the model on equal copies; both must fail alike or produce equal tables.
void checkSame(MemTable& e1, MemTable& e2, MemTable& m1, MemTable& m2, const std::vector<std::string>& keys,
               const std::string& context, int& succeeded)
{
    const auto before1 = dump(e1), before2 = dump(e2);
    std::optional<std::string> engineError, modelError;
    try {
        qv::engine::compareTables(e1, e2, keys);
    } catch (const DbError& e) {
        engineError = e.what();
    }
    try {
        modelCompare(m1, m2, keys);
    } catch (const DbError& e) {
        modelError = e.what();
    }
    ASSERT_EQ(engineError, modelError) << context;
    succeeded += !engineError;
    if (engineError) {
        ASSERT_EQ(dump(e1), before1) << context;
        ASSERT_EQ(dump(e2), before2) << context;
        // The model stops half-way; carry on from the untouched tables.
        m1.copyFrom(e1);
        m2.copyFrom(e2);
        return;
    }
    const auto both = [&] {
        return "engine:\n" + describe(e1) + describe(e2) + "model:\n" + describe(m1) + describe(m2);
    };
    ASSERT_EQ(dump(e1), dump(m1)) << context << both();
    ASSERT_EQ(dump(e2), dump(m2)) << context << both();
    ASSERT_EQ(e1.recNo(), m1.recNo());
    ASSERT_EQ(e2.recNo(), m2.recNo());
}

TEST(Differential, EngineMatchesTheStepByStepModel)
{
    // Thousands of tiny tables, each column with a large zeroed block: take such blocks
    // fresh from the kernel rather than clearing recycled heap memory every time.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    int succeeded = 0;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        Rng r(seed);
        const Shape s = randomShape(r);
        const Domain domain{2 + r.upTo(6), r.chance(40) ? 1000003 : 1};
        const auto rows1 = randomRows(r, s.cols1, s.keyFields, domain),
                   rows2 = randomRows(r, s.cols2, s.keyFields, domain);
        MemTable e1 = makeTable(s.cols1, rows1), e2 = makeTable(s.cols2, rows2);
        MemTable m1 = makeTable(s.cols1, rows1), m2 = makeTable(s.cols2, rows2);
        const std::string context =
            "seed " + std::to_string(seed) + "\nfirst:\n" + describe(e1) + "second:\n" + describe(e2);
        ASSERT_NO_FATAL_FAILURE(checkSame(e1, e2, m1, m2, s.keyFields, context, succeeded));

        // Re-compare after reloading one side: the other keeps its markers and placeholders.
        const bool reloadFirst = r.chance(50);
        const auto fresh = randomRows(r, reloadFirst ? s.cols1 : s.cols2, s.keyFields, domain);
        if (reloadFirst) {
            e1 = makeTable(s.cols1, fresh);
            m1 = makeTable(s.cols1, fresh);
        } else {
            e2 = makeTable(s.cols2, fresh);
            m2 = makeTable(s.cols2, fresh);
        }
        const std::string again = context + "again after reloading the " +
                                  (reloadFirst ? "first" : "second") + " side:\nfirst:\n" + describe(e1) +
                                  "second:\n" + describe(e2);
        ASSERT_NO_FATAL_FAILURE(checkSame(e1, e2, m1, m2, s.keyFields, again, succeeded));
    }
    // The random shapes must mostly reach the end of a comparison, not stop at an error.
    EXPECT_GT(succeeded, 2500) << succeeded;
}

} // namespace
