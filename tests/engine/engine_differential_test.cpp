// The fast comparison against a plain step-by-step model of it, on many small random table
// pairs. The model uses nothing but the table's cursor, a linear search, insert, append
// and post, walking both tables exactly as the comparison is described, so that any
// shortcut the fast engine takes (hashing, placeholder lists, one reorder at the end,
// per-column comparators) is checked against the obvious version.
#include "EngineTestSupport.h"
#include "engine/CompareEngine.h"
#include "db/Connection.h"
#include "db/ResultLayout.h"
#include "script/ScriptGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <optional>
#include <random>
#include <set>
#include <unistd.h>

using namespace qv::enginetest;
using qv::db::DbError;
using FT = qv::db::FieldType;

namespace {

// ---- the model ----------------------------------------------------------------------

// The key values of a row and the types of their columns.
struct KeyValues {
    std::vector<Value> values;
    std::vector<FT> types;
};

KeyValues keyAt(const MemTable& t, int pos, const std::vector<int>& cols)
{
    KeyValues k;
    for (int c : cols) {
        k.values.push_back(t.valueAt(t.physAt(pos), c));
        k.types.push_back(t.column(c).type);
    }
    return k;
}

bool keysMatch(const KeyValues& a, const KeyValues& b)
{
    for (size_t k = 0; k < a.values.size(); ++k)
        if (!qv::engine::keyValuesMatch(a.values[k], a.types[k], b.values[k], b.types[k]))
            return false;
    return true;
}

// First row in table order whose key columns match the key by the comparison's rule (a
// plain search pair by pair); makes it current.
bool linearLocate(MemTable& t, const std::vector<int>& cols, const KeyValues& key)
{
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        if (keysMatch(keyAt(t, pos, cols), key)) {
            t.setRecNo(pos);
            return true;
        }
    }
    return false;
}

void fillPlaceholder(MemTable& dst, const std::vector<int>& dstKeys, const MemTable& src,
                     const std::vector<int>& srcKeys, const std::vector<std::string>& keyFields,
                     bool fromFirst)
{
    const qv::db::ResultLayout layout = qv::db::resultLayout(dst);
    if (layout.rowMark >= 0)
        dst.setText(layout.rowMark, "");
    for (size_t k = 0; k < dstKeys.size(); ++k) {
        // A fixed-length text's trailing blanks do not count; a column of another kind
        // takes the text without them.
        Value v = src.value(srcKeys[k]);
        const FT from = src.column(srcKeys[k]).type, to = dst.column(dstKeys[k]).type;
        if (from == FT::ftFixedWideChar && !qv::db::isTextType(to) && !v.isNull())
            v = T(std::string_view(v.str()).substr(0, v.str().find_last_not_of(' ') + 1));
        dst.setValue(dstKeys[k], v);
    }
    dst.setText(layout.marker, "-1");
    // The placeholder must still match the row it stands for.
    const KeyValues origin = keyAt(src, src.recNo(), srcKeys);
    if (!keysMatch(keyAt(dst, dst.recNo(), dstKeys), origin))
        throw DbError(qv::engine::keyNotHeldMessage(fromFirst, keyFields, origin.values));
}

// A row whose key meets a row that an earlier row of its table met (or that a walk made
// for one): the key repeats in that table. Counts the rows carrying that key.
[[noreturn]] void repeated(const MemTable& t, int pos, const std::vector<int>& cols, const MemTable& other,
                           int otherPos, const std::vector<int>& otherCols,
                           const std::vector<std::string>& keyFields, bool first)
{
    const KeyValues met = keyAt(other, otherPos, otherCols);
    int rows = 0;
    for (int p = 0; p < t.rowCount(); ++p)
        rows += keysMatch(keyAt(t, p, cols), met);
    throw DbError(qv::engine::duplicateKeyMessage(first, keyFields, keyAt(t, pos, cols).values, rows));
}

std::vector<int> queryKeys(const MemTable& t, const std::vector<std::string>& keyFields)
{
    const qv::db::ResultLayout layout = qv::db::resultLayout(t);
    std::vector<int> cols;
    for (const auto& name : keyFields)
        cols.push_back(qv::db::queryFieldByName(t, layout, name));
    return cols;
}

void modelCompare(MemTable& t1, MemTable& t2, const std::vector<std::string>& keyFields)
{
    const qv::db::ResultLayout layout1 = qv::db::resultLayout(t1), layout2 = qv::db::resultLayout(t2);
    const std::vector<int> k1 = queryKeys(t1, keyFields), k2 = queryKeys(t2, keyFields);
    const int m1 = layout1.marker, m2 = layout2.marker;

    std::set<uint32_t> met; // rows (physical ids) met or made in the current walk
    t1.first();
    t2.first();
    while (!t1.eof()) {
        std::string l1, l2;
        if (linearLocate(t2, k2, keyAt(t1, t1.recNo(), k1))) {
            if (!met.insert(t2.physAt(t2.recNo())).second)
                repeated(t1, t1.recNo(), k1, t2, t2.recNo(), k2, keyFields, true);
            t1.edit();
            t2.edit();
            for (int c1 = 0; c1 < layout1.queryColumns; ++c1) {
                const int c2 = qv::db::findQueryField(t2, layout2, t1.column(c1).name);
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
            fillPlaceholder(t2, k2, t1, k1, keyFields, true);
            met.insert(t2.physAt(t2.recNo()));
        }
        if (!l1.empty())
            t1.setText(m1, l1);
        if (!l2.empty())
            t2.setText(m2, l2);
        t1.post();
        t2.post();
        t1.next();
    }

    met.clear();
    t1.first();
    t2.first();
    while (!t2.eof()) {
        if (linearLocate(t1, k1, keyAt(t2, t2.recNo(), k2))) {
            if (!met.insert(t1.physAt(t1.recNo())).second)
                repeated(t2, t2.recNo(), k2, t1, t1.recNo(), k1, keyFields, false);
        } else {
            t2.edit();
            t2.setText(m2, "-2");
            t1.next();
            if (t1.eof())
                t1.append();
            else
                t1.insert();
            fillPlaceholder(t1, k1, t2, k2, keyFields, false);
            met.insert(t1.physAt(t1.recNo()));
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

// Key columns: the same logical key written in each side's own column type, so that
// integers meet texts of digits (with and without leading zeros), decimals, floats,
// fixed-length texts with trailing blanks, and dates meet their text forms.
struct KeyColumn {
    std::string name1, name2;
    FT type1, type2;
};

struct Shape {
    std::vector<KeyColumn> keys;
    std::vector<Col> cols1, cols2;
    std::vector<std::string> keyFields;
};

// Key values: `size` distinct ones, `spread` apart (far apart, integer keys cannot be
// addressed directly by value and take the other lookup paths).
struct Domain {
    int size;
    int64_t spread;
};

bool isTextKey(FT t)
{
    return t == FT::ftWideMemo || t == FT::ftWideString || t == FT::ftFixedWideChar;
}

// The logical key k as a column of type `type` holds it, facing a column of type `other`.
Value keyValue(Rng& r, int64_t k, FT type, FT other)
{
    switch (type) {
    case FT::ftLargeint:
    case FT::ftInteger:
        return I(k);
    case FT::ftFloat:
        return r.chance(10) ? D(static_cast<double>(k) + 0.5) : D(static_cast<double>(k));
    case FT::ftFMTBcd:
        return Value::fromDecimal(std::to_string(k) + (r.chance(10) ? ".50" : r.chance(20) ? ".000" : ""));
    case FT::ftDate:
        return Value::fromDate(19000 + k % 100000);
    default:
        break;
    }
    std::string text;
    if (other == FT::ftDate) {
        text = qv::db::formatDate(19000 + k % 100000) + (r.chance(20) ? " 00:00:00" : "");
    } else if (r.chance(3)) {
        text = "x"; // no number, no date: matches nothing on a side of another type
    } else {
        text = (r.chance(15) ? "0" : "") + std::to_string(k);
    }
    if (type == FT::ftFixedWideChar && r.chance(40))
        text += "   ";
    return T(text);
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
    case FT::ftFixedWideChar: {
        static const char* texts[] = {"", "a", "a  ", "A", "1 ", "1"};
        return T(texts[r.upTo(6)]);
    }
    default: {
        static const char* texts[] = {"", "a", "A", "1", "2", "true", "0", "2022-01-08", "a "};
        return T(texts[r.upTo(9)]);
    }
    }
}

FT randomKeyType(Rng& r)
{
    static const FT types[] = {FT::ftLargeint,      FT::ftInteger, FT::ftWideMemo, FT::ftWideString,
                               FT::ftFixedWideChar, FT::ftFMTBcd,  FT::ftFloat,    FT::ftDate};
    return types[r.upTo(8)];
}

Shape randomShape(Rng& r)
{
    Shape s;
    FT kt1 = randomKeyType(r);
    FT kt2 = r.chance(40) ? kt1 : randomKeyType(r);
    // A date against a number never matches: keep that rare.
    if ((kt1 == FT::ftDate) != (kt2 == FT::ftDate) && !isTextKey(kt1) && !isTextKey(kt2) && !r.chance(10))
        (kt1 == FT::ftDate ? kt2 : kt1) = FT::ftWideMemo;
    s.keys.push_back({"id", "ID", kt1, kt2});
    if (r.chance(20)) {
        const FT ct1 = r.chance(70) ? FT::ftWideString : FT::ftLargeint;
        s.keys.push_back({"code", "code", ct1, r.chance(70) ? ct1 : FT::ftWideMemo});
    }
    for (const KeyColumn& k : s.keys) {
        s.cols1.push_back({k.name1, k.type1});
        s.cols2.push_back({k.name2, k.type2});
        s.keyFields.push_back(k.name1);
    }
    if (s.keys.size() > 1 && r.chance(50))
        std::swap(s.keyFields[0], s.keyFields[1]);
    // value columns: same names with the same or related types, some on one side only; a
    // query column may be named like the marker column
    static const FT valueTypes[] = {FT::ftLargeint, FT::ftFloat,    FT::ftWideMemo,
                                    FT::ftBoolean,  FT::ftFMTBcd,   FT::ftDate,
                                    FT::ftBlob,     FT::ftSmallint, FT::ftFixedWideChar};
    const int values = 1 + r.upTo(3);
    for (int v = 0; v < values; ++v) {
        const char digit = static_cast<char>('0' + v);
        const std::string name = r.chance(5) ? std::string("cell_list") : std::string{'v', digit};
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        FT t1 = valueTypes[r.upTo(9)];
        FT t2 = r.chance(70) ? t1 : valueTypes[r.upTo(9)];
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
    if (a.kind() == Value::Kind::Int || a.kind() == Value::Kind::Date)
        return a.intValue() < b.intValue() ? -1 : a.intValue() > b.intValue();
    if (a.kind() == Value::Kind::Double)
        return a.doubleValue() < b.doubleValue() ? -1 : a.doubleValue() > b.doubleValue();
    return a.str().compare(b.str()) < 0 ? -1 : a.str() != b.str();
}

// Rows of one side: mostly distinct logical keys (NULL at most once), now and then keys
// that repeat, which the comparison must refuse.
std::vector<std::vector<Value>> randomRows(Rng& r, const Shape& s, bool first, Domain domain)
{
    const std::vector<Col>& cols = first ? s.cols1 : s.cols2;
    const int count = r.upTo(7);
    const bool repeats = r.chance(12);
    const int keyCount = static_cast<int>(s.keys.size());
    // logical keys: one number per key column, or -1 for NULL
    std::vector<std::vector<int64_t>> logical;
    for (int tries = 0; static_cast<int>(logical.size()) < count && tries < 50; ++tries) {
        std::vector<int64_t> key;
        for (int k = 0; k < keyCount; ++k)
            key.push_back(r.chance(8) ? -1 : r.upTo(domain.size) * domain.spread);
        if (repeats || std::find(logical.begin(), logical.end(), key) == logical.end())
            logical.push_back(std::move(key));
    }
    std::vector<std::vector<Value>> rows;
    for (const auto& key : logical) {
        std::vector<Value> row;
        for (const Col& c : cols) {
            int k = -1;
            for (int i = 0; i < keyCount; ++i)
                if (c.name == (first ? s.keys[i].name1 : s.keys[i].name2))
                    k = i;
            if (k < 0) {
                row.push_back(randomValue(r, c.type));
                continue;
            }
            const KeyColumn& kc = s.keys[static_cast<size_t>(k)];
            const FT own = first ? kc.type1 : kc.type2, other = first ? kc.type2 : kc.type1;
            row.push_back(key[k] < 0 ? N() : keyValue(r, key[k], own, other));
        }
        rows.push_back(std::move(row));
    }
    if (r.chance(30)) {
        // Ordered by the key without duplicates, as an ordered query returns it.
        std::vector<size_t> keyCols;
        for (const std::string& k : s.keyFields)
            for (size_t c = 0; c < cols.size(); ++c)
                if (qv::db::sameFieldName(cols[c].name, k)) {
                    keyCols.push_back(c);
                    break;
                }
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

// ---- the first side's script applied ------------------------------------------------

// The declared SQLite type that loads back as the field type.
const char* sqliteDecl(FT t)
{
    switch (t) {
    case FT::ftLargeint:
        return "bigint";
    case FT::ftInteger:
        return "int";
    case FT::ftSmallint:
        return "smallint";
    case FT::ftWideString:
        return "varchar(20)";
    case FT::ftFixedWideChar:
        return "char(5)";
    case FT::ftFMTBcd:
        return "numeric";
    case FT::ftFloat:
        return "double";
    case FT::ftDate:
        return "date";
    case FT::ftBoolean:
        return "boolean";
    case FT::ftBlob:
        return "blob";
    default:
        return "text";
    }
}

void execSql(qv::db::Connection& c, const std::string& sql)
{
    qv::db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

MemTable loadSqlite(qv::db::Connection& c)
{
    qv::db::Query q(&c);
    q.setSql(
        "select e8z9fc77.*, '' as \"*\", '' as cell_list from (select * from t order by rowid) e8z9fc77");
    q.open();
    MemTable t;
    t.takeFrom(std::move(q.rows()));
    return t;
}

// The same column names on both sides (so that every insert names the target's columns),
// the same types outside the keys (keys may mix types), and no query column that a pane's
// own columns would rename.
bool scriptable(const Shape& s)
{
    if (s.cols1.size() != s.cols2.size())
        return false;
    for (const Col& c : s.cols1) {
        if (qv::db::sameFieldName(c.name, "cell_list"))
            return false;
        bool key = false;
        for (const KeyColumn& k : s.keys)
            key = key || qv::db::sameFieldName(c.name, k.name1);
        bool found = false;
        for (const Col& d : s.cols2)
            found = found || (qv::db::sameFieldName(c.name, d.name) && (key || c.type == d.type));
        if (!found)
            return false;
    }
    return true;
}

// The first side's rows stored in a SQLite table of their own types, loaded as a pane
// loads them, compared with the second side, made to hold the second side's data by the
// script (keys of mixed types included: a row is deleted by its own stored key), loaded
// and compared again: nothing may be left. Returns false when the comparison refuses.
bool scriptLeavesNothing(qv::db::Connection& c, const Shape& s, const std::vector<std::vector<Value>>& rows1,
                         const std::vector<std::vector<Value>>& rows2, std::string& failure)
{
    execSql(c, "drop table if exists t");
    std::string ddl = "create table t (";
    for (size_t k = 0; k < s.cols1.size(); ++k)
        ddl += std::string(k ? ", " : "") + "\"" + s.cols1[k].name + "\" " + sqliteDecl(s.cols1[k].type);
    execSql(c, ddl + ")");
    const MemTable given = makeTable(s.cols1, rows1);
    for (int pos = 0; pos < given.rowCount(); ++pos) {
        std::string sql = "insert into t values (";
        for (size_t k = 0; k < s.cols1.size(); ++k)
            sql += std::string(k ? ", " : "") + qv::script::cellLiteral(given, given.physAt(pos),
                                                                        static_cast<int>(k),
                                                                        qv::script::Dialect::SQLite);
        execSql(c, sql + ")");
    }
    MemTable target = loadSqlite(c), source = makeTable(s.cols2, rows2);
    if (dump(target) != dump(makeTable(s.cols1, rows1))) {
        failure = "stored rows do not load back as given:\n" + describe(target);
        return true;
    }
    try {
        qv::engine::compareTables(target, source, s.keyFields);
    } catch (const DbError&) {
        return false;
    }
    qv::script::ScriptOptions opt;
    opt.tableName = "t";
    opt.keyColumns = s.keyFields;
    opt.comparisonKeys = s.keyFields;
    opt.quoteColumnNames = true;
    opt.dialect = qv::script::Dialect::SQLite;
    opt.singleTransaction = true;
    opt.target = &target;
    opt.targetRow = qv::engine::CounterpartFinder(source, target, s.keyFields);
    std::vector<std::string> lines;
    try {
        qv::script::GenerateUpdateScript(source, opt, lines);
    } catch (const DbError& e) {
        // A value the target's column cannot hold (a text that is no Boolean): refused whole.
        if (!lines.empty() || std::string(e.what()).find("колонка") == std::string::npos)
            failure = std::string("refused with lines written, or without naming the column: ") + e.what();
        return false;
    }
    // A statement ends with the line that ends in ';' (no literal holds a raw line break).
    std::string statement, script;
    for (const std::string& l : lines) {
        script += l + "\n";
        statement += l + "\n";
        if (!l.empty() && l.back() == ';') {
            execSql(c, statement);
            statement.clear();
        }
    }
    MemTable after;
    try {
        after = loadSqlite(c);
    } catch (const DbError&) {
        // A key the target's key column cannot hold ("x" inserted into an integer key):
        // SQLite stores it, the pane refuses to read it back.
        return false;
    }
    MemTable again = makeTable(s.cols2, rows2);
    const qv::engine::CompareResult r = qv::engine::compareTables(after, again, s.keyFields);
    if (r.changed + r.only1 + r.only2 != 0)
        failure = "left after the script:\n" + script + describe(after) + describe(again);
    return true;
}

// Thousands of random table pairs, compared by the engine and by the model, and the first
// side's script applied where the shape allows it.
void engineMatchesTheModel()
{
    // Thousands of tiny tables, each column with a large zeroed block: take such blocks
    // fresh from the kernel rather than clearing recycled heap memory every time.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    int succeeded = 0, applied = 0;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv_differential_" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    std::fclose(std::fopen(file.c_str(), "wb"));
    qv::db::Connection sqlite;
    sqlite.params().add("DriverID", "SQLite");
    sqlite.params().add("Database", file.string());
    sqlite.open();
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        Rng r(seed);
        const Shape s = randomShape(r);
        const Domain domain{2 + r.upTo(6), r.chance(40) ? 1000003 : 1};
        const auto rows1 = randomRows(r, s, true, domain), rows2 = randomRows(r, s, false, domain);
        MemTable e1 = makeTable(s.cols1, rows1), e2 = makeTable(s.cols2, rows2);
        MemTable m1 = makeTable(s.cols1, rows1), m2 = makeTable(s.cols2, rows2);
        const std::string context =
            "seed " + std::to_string(seed) + "\nfirst:\n" + describe(e1) + "second:\n" + describe(e2);
        ASSERT_NO_FATAL_FAILURE(checkSame(e1, e2, m1, m2, s.keyFields, context, succeeded));
        if (scriptable(s)) {
            std::string failure;
            applied += scriptLeavesNothing(sqlite, s, rows1, rows2, failure);
            ASSERT_EQ(failure, "") << context;
        }

        // Re-compare after reloading one side: the other keeps its markers and placeholders.
        const bool reloadFirst = r.chance(50);
        const auto fresh = randomRows(r, s, reloadFirst, domain);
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
    EXPECT_GT(applied, 500) << applied;
    sqlite.close();
    std::filesystem::remove(file);
}

TEST(Differential, EngineMatchesTheStepByStepModel)
{
    engineMatchesTheModel();
}

// The same tables through the path large tables take: the matched rows' cells compared in
// two halves at once.
TEST(Differential, EngineOnTwoThreadsMatchesTheStepByStepModel)
{
    struct Restore {
        size_t saved = qv::engine::detail::parallelFrom();
        ~Restore() { qv::engine::detail::setParallelFrom(saved); }
    } restore;
    qv::engine::detail::setParallelFrom(1);
    engineMatchesTheModel();
}

} // namespace
