// The stream comparison against the whole-table comparison as its oracle, on real databases,
// by each of its methods (the merge and the partition): many small random table pairs on
// SQLite, PostgreSQL and MariaDB and across kinds (text keys with mixed case, hyphens,
// trailing blanks, non-ASCII and NULL, composite keys of mixed types, decimal keys); queries
// and collations that could defeat the key order; duplicate keys; a stop in the middle of two
// long streams, which leaves no temporary file.
#include "ServerEnv.h"
#include "db/Connection.h"
#include "db/ResultLayout.h"
#include "engine/CompareEngine.h"
#include "engine/EngineTestSupport.h"
#include "engine/KeyReader.h"
#include "load/PaneLoad.h"
#include "stream/StreamCompare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

using namespace qv;
using db::DbKind;
using db::Value;
using stream::StreamCompare;
using stream::StreamMethod;

// Both methods, for the tests that must hold under each.
constexpr StreamMethod kMethods[] = {StreamMethod::Merge, StreamMethod::Partition};

namespace {

// ---- connections --------------------------------------------------------------------------

struct Db {
    DbKind kind;
    std::unique_ptr<db::Connection> conn = std::make_unique<db::Connection>();

    void exec(const std::string& sql)
    {
        db::Query q(conn.get());
        q.setSql(sql);
        q.execute();
    }
    std::string one(const std::string& sql)
    {
        db::Query q(conn.get());
        q.setSql(sql);
        q.open();
        return q.rows().isEmpty() ? std::string() : q.rows().textAt(q.rows().physAt(0), 0);
    }
};

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/qv-stream-test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::unique_ptr<Db> openSqlite(const std::string& file)
{
    auto d = std::make_unique<Db>(Db{DbKind::SQLite});
    if (!std::filesystem::exists(file))
        std::fclose(std::fopen(file.c_str(), "w"));
    d->conn->params().add("DriverID", "SQLite");
    d->conn->params().add("Database", file);
    d->conn->open();
    return d;
}

std::unique_ptr<Db> openServer(DbKind kind)
{
    const test::ServerEnv env = kind == DbKind::PostgreSQL ? test::ServerEnv::pg() : test::ServerEnv::my();
    if (!env.present)
        return nullptr;
    auto d = std::make_unique<Db>(Db{kind});
    env.fill(d->conn->params());
    d->conn->open();
    return d;
}

// ---- both modes -----------------------------------------------------------------------------

// What a comparison found: the counts, and each table's marked rows as text (query columns
// and marker), which a placeholder's rows are too.
struct Found {
    std::string error;
    int changed = 0, only1 = 0, only2 = 0;
    std::multiset<std::string> rows1, rows2;
    int64_t read1 = -1, read2 = -1;
    StreamMethod method = StreamMethod::Auto; // the method a streamed run took
};

std::multiset<std::string> markedRows(const db::MemTable& t)
{
    std::multiset<std::string> out;
    const db::ResultLayout layout = db::resultLayout(t);
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t phys = t.physAt(pos);
        const std::string marker = t.textAt(phys, layout.marker);
        if (marker.empty())
            continue;
        std::string row;
        for (int c = 0; c < layout.queryColumns; ++c) {
            if (t.isNull(phys, c)) {
                row.append("NULL|");
                continue;
            }
            row.push_back('\'');
            row.append(t.textAt(phys, c)).append("'|");
        }
        out.insert(row.append(marker));
    }
    return out;
}

Found compareLoaded(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keys,
                    const engine::CompareOptions& options)
{
    Found f;
    try {
        const engine::CompareResult r = engine::compareTables(t1, t2, keys, options);
        f.changed = r.changed;
        f.only1 = r.only1;
        f.only2 = r.only2;
        f.rows1 = markedRows(t1);
        f.rows2 = markedRows(t2);
    } catch (const db::DbError& e) {
        f.error = e.what();
    }
    return f;
}

Found memoryMode(Db& a, const std::string& sql1, Db& b, const std::string& sql2,
                 const std::vector<std::string>& keys, const engine::CompareOptions& options = {})
{
    db::Query q1(a.conn.get()), q2(b.conn.get());
    q1.setSql(load::wrapPaneQuery(sql1, a.kind));
    q2.setSql(load::wrapPaneQuery(sql2, b.kind));
    q1.open();
    q2.open();
    return compareLoaded(q1.rows(), q2.rows(), keys, options);
}

Found streamMode(Db& a, const std::string& sql1, Db& b, const std::string& sql2,
                 const std::vector<std::string>& keys, StreamMethod method,
                 const engine::CompareOptions& options = {})
{
    db::Query q1(a.conn.get()), q2(b.conn.get());
    q1.setSql(sql1);
    q2.setSql(sql2);
    StreamCompare sc;
    sc.setMethod(method);
    sc.start(q1, q2, keys, options);
    if (sc.finish() != StreamCompare::Outcome::Done) {
        Found f;
        f.error = sc.error();
        return f;
    }
    if (method != StreamMethod::Auto) {
        EXPECT_EQ(sc.method(), method);
    }
    Found f = compareLoaded(sc.table(0), sc.table(1), keys, options);
    f.method = sc.method();
    f.read1 = sc.rowsRead(0);
    f.read2 = sc.rowsRead(1);
    return f;
}

// ---- random tables -------------------------------------------------------------------------

enum class Col { Int, Text, Dec, Dbl, Stamp };

std::string sqlType(DbKind kind, Col c)
{
    switch (c) {
    case Col::Int:
        return kind == DbKind::MySQL ? "int" : "integer";
    case Col::Text:
        return "varchar(20)";
    case Col::Dec:
        return kind == DbKind::PostgreSQL ? "numeric(10,2)"
               : kind == DbKind::MySQL    ? "decimal(10,2)"
                                          : "numeric";
    case Col::Dbl:
        return kind == DbKind::PostgreSQL ? "double precision" : kind == DbKind::MySQL ? "double" : "real";
    case Col::Stamp:
        return kind == DbKind::PostgreSQL ? "timestamp(6)"
               : kind == DbKind::MySQL    ? "datetime(6)"
                                          : "timestamp";
    }
    return {};
}

// Key texts that byte order and the servers' collations order differently: letter case,
// hyphens, blanks (trailing ones too), non-ASCII letters, digits as text.
const std::vector<std::string> kTexts = {"a",   "A",  "b",  "B",   "a-b", "ab", "a b", "a ", "-a", "é",
                                         "É",   "ж",  "Ж",  "z",   "-",   "a-", "A-b", "b ", "10", "9",
                                         "ä b", "Z-", "aa", "a-B", "_x",  "ё",  "Ё",   "e",  "E",  "éa"};

struct Layout {
    std::vector<std::pair<std::string, Col>> keys;
};

const std::vector<Layout> kLayouts = {
    {{{"id", Col::Int}}},
    {{{"k", Col::Text}}},
    {{{"k", Col::Text}, {"id", Col::Int}}},
    {{{"d", Col::Dec}}},
    {{{"id", Col::Int}, {"k", Col::Text}}},
};

struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
    bool chance(int percent) { return upTo(100) < percent; }
};

Value randomValue(Rng& r, Col c, bool nullable)
{
    if (nullable && r.chance(15))
        return Value::null();
    switch (c) {
    case Col::Int:
        return Value::fromInt(r.upTo(40) - 5);
    case Col::Text:
        return Value::fromText(kTexts[static_cast<size_t>(r.upTo(static_cast<int>(kTexts.size())))]);
    case Col::Dec:
        return Value::fromText(std::to_string(r.upTo(400) - 100) + "." + std::to_string(r.upTo(4) * 25));
    case Col::Dbl:
        return Value::fromDouble((r.upTo(2000) - 1000) / 8.0);
    case Col::Stamp:
        return Value::fromText(std::string("2024-0") + std::to_string(1 + r.upTo(9)) + "-1" +
                               std::to_string(r.upTo(10)) + " 12:0" + std::to_string(r.upTo(10)) + ":00." +
                               std::to_string(100000 + r.upTo(2)));
    }
    return {};
}

using Row = std::vector<Value>;

// The columns of a trial: the layout's keys, then the value columns not used as keys.
std::vector<std::pair<std::string, Col>> columnsOf(const Layout& l)
{
    std::vector<std::pair<std::string, Col>> cols = l.keys;
    for (const auto& [name, type] : std::vector<std::pair<std::string, Col>>{
             {"n", Col::Int}, {"v", Col::Text}, {"d", Col::Dec}, {"x", Col::Dbl}, {"ts", Col::Stamp}}) {
        bool taken = false;
        for (const auto& k : l.keys)
            taken = taken || k.first == name;
        if (!taken)
            cols.emplace_back(name, type);
    }
    return cols;
}

// Rows with distinct keys (a NULL key part at times), and the second side's: some rows
// dropped, some changed, some added.
std::pair<std::vector<Row>, std::vector<Row>> randomRows(Rng& r, const Layout& l)
{
    const auto cols = columnsOf(l);
    std::set<std::string> seen;
    auto keyText = [&](const Row& row) {
        std::string s;
        for (size_t k = 0; k < l.keys.size(); ++k)
            s += row[k].isNull() ? "\x01" : row[k].asString() + "\x02";
        return s;
    };
    auto fresh = [&]() -> std::optional<Row> {
        Row row;
        for (size_t c = 0; c < cols.size(); ++c)
            row.push_back(randomValue(r, cols[c].second, c >= l.keys.size() || r.chance(4)));
        if (!seen.insert(keyText(row)).second)
            return std::nullopt;
        return row;
    };
    std::vector<Row> first, second;
    const int n = r.upTo(30);
    for (int i = 0; i < n; ++i)
        if (auto row = fresh())
            first.push_back(*row);
    for (const Row& row : first) {
        if (r.chance(12))
            continue; // only in the first
        Row copy = row;
        if (r.chance(25)) {
            const size_t c =
                l.keys.size() + static_cast<size_t>(r.upTo(static_cast<int>(cols.size() - l.keys.size())));
            copy[c] = randomValue(r, cols[c].second, true);
        }
        second.push_back(copy);
    }
    for (int i = r.upTo(6); i > 0; --i)
        if (auto row = fresh())
            second.push_back(*row);
    std::shuffle(first.begin(), first.end(), r.gen);
    std::shuffle(second.begin(), second.end(), r.gen);
    return {first, second};
}

void fillTable(Db& d, const std::string& table, const Layout& l, const std::vector<Row>& rows)
{
    const auto cols = columnsOf(l);
    d.exec("drop table if exists " + table);
    std::string ddl = "create table " + table + " (";
    for (size_t c = 0; c < cols.size(); ++c)
        ddl += (c ? ", " : "") + cols[c].first + " " + sqlType(d.kind, cols[c].second);
    d.exec(ddl + ")");
    if (rows.empty())
        return;
    db::Query q(d.conn.get());
    std::string sql = "insert into " + table + " values ";
    auto param = [](size_t i, size_t c) {
        char name[32];
        std::snprintf(name, sizeof name, "p%zu", i * 100 + c);
        return std::string(name);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        sql += i ? ", (" : "(";
        for (size_t c = 0; c < cols.size(); ++c)
            sql.append(c ? ", :" : ":").append(param(i, c));
        sql += ")";
    }
    q.setSql(sql);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t c = 0; c < cols.size(); ++c)
            q.setParam(param(i, c), rows[i][c]);
    q.execute();
}

std::vector<std::string> keyNames(const Layout& l)
{
    std::vector<std::string> names;
    for (const auto& k : l.keys)
        names.push_back(k.first);
    return names;
}

void expectSame(const Found& memory, const Found& streamed, const std::string& what)
{
    EXPECT_EQ(streamed.error, memory.error) << what;
    EXPECT_EQ(streamed.changed, memory.changed) << what;
    EXPECT_EQ(streamed.only1, memory.only1) << what;
    EXPECT_EQ(streamed.only2, memory.only2) << what;
    EXPECT_EQ(streamed.rows1, memory.rows1) << what;
    EXPECT_EQ(streamed.rows2, memory.rows2) << what;
}

// Random trials on one pair of databases: both modes must agree on everything.
void differential(Db& a, Db& b, uint32_t seed, int trials)
{
    Rng r(seed);
    int compared = 0;
    // Tables of their own: tests of other pairs may run at the same time on the same servers.
    const std::string t1 = "qv_s1_" + std::to_string(seed), t2 = "qv_s2_" + std::to_string(seed);
    for (int trial = 0; trial < trials; ++trial) {
        const Layout& l = kLayouts[static_cast<size_t>(r.upTo(static_cast<int>(kLayouts.size())))];
        const auto [rows1, rows2] = randomRows(r, l);
        fillTable(a, t1, l, rows1);
        fillTable(b, t2, l, rows2);
        // The query's own order, descending or none, never decides the stream's.
        const std::string order = r.chance(50) ? " order by " + l.keys[0].first + " desc" : "";
        const std::string q1 = "select * from " + t1 + order, q2 = "select * from " + t2;
        const Found memory = memoryMode(a, q1, b, q2, keyNames(l));
        for (const StreamMethod method : kMethods) {
            const Found streamed = streamMode(a, q1, b, q2, keyNames(l), method);
            const std::string what = std::string(stream::streamMethodName(method)) + " seed " +
                                     std::to_string(seed) + " trial " + std::to_string(trial) + " key " +
                                     l.keys[0].first + (l.keys.size() > 1 ? "," + l.keys[1].first : "");
            expectSame(memory, streamed, what);
            if (streamed.error.empty()) {
                EXPECT_EQ(streamed.read1, static_cast<int64_t>(rows1.size())) << what;
                EXPECT_EQ(streamed.read2, static_cast<int64_t>(rows2.size())) << what;
                ++compared;
            }
        }
    }
    // The random tables must mostly reach the end of a comparison, not stop at an error.
    EXPECT_GT(compared, 2 * trials * 3 / 4);
    a.exec("drop table if exists " + t1);
    b.exec("drop table if exists " + t2);
}

std::unique_ptr<Db> need(DbKind kind)
{
    auto d = openServer(kind);
    return d;
}

} // namespace

TEST(StreamOrder, TextKeysAreOrderedByTheirBytesOthersByValueNullsFirst)
{
    using FT = db::FieldType;
    const std::string pane = "select * from t";
    const struct {
        DbKind kind;
        FT type;
        const char* expected;
    } cases[] = {
        {DbKind::PostgreSQL, FT::ftWideString, "order by \"k\"::text collate \"C\" nulls first"},
        {DbKind::PostgreSQL, FT::ftLargeint, "order by \"k\" nulls first"},
        {DbKind::MySQL, FT::ftWideMemo, "order by cast(convert(`k` using utf8mb4) as binary)"},
        {DbKind::MySQL, FT::ftFMTBcd, "order by `k`"},
        {DbKind::SQLite, FT::ftFixedWideChar, "order by \"k\" collate binary"},
        {DbKind::SQLite, FT::ftFloat, "order by \"k\""},
    };
    for (const auto& c : cases) {
        const std::string sql = stream::streamOrderBy(pane, c.kind, {"k"}, {c.type});
        EXPECT_EQ(sql, pane + "\n" + c.expected) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(
        stream::streamOrderBy(pane, DbKind::PostgreSQL, {"Id", "a b"}, {FT::ftInteger, FT::ftWideString}),
        pane + "\norder by \"Id\" nulls first, \"a b\"::text collate \"C\" nulls first");
    EXPECT_EQ(stream::streamOrderBy(pane, std::nullopt, {"k"}, {FT::ftInteger}), "");
}

// The merge orders keys as the ordered key reader encodes them: numbers by value whatever their
// type (integers against floating point exactly, exact decimals by their digits), so that the
// order agrees with the servers', and equal exactly when the comparison matches them.
TEST(StreamKeyOrder, NumbersSortByValueAndMatchAsTheComparisonMatches)
{
    using FT = db::FieldType;
    using enginetest::makeTable;
    const int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Side {
        FT type;
        std::vector<Value> values;
    };
    const std::vector<std::pair<Side, Side>> pairs = {
        {{FT::ftLargeint,
          {Value::fromInt(kMin), Value::fromInt(-5), Value::fromInt(0), Value::fromInt(1), Value::fromInt(2),
           Value::fromInt(9007199254740993), Value::fromInt(kMax - 1), Value::fromInt(kMax)}},
         {FT::ftFloat,
          {Value::fromDouble(-inf), Value::fromDouble(-9.223372036854776e18), Value::fromDouble(-5.5),
           Value::fromDouble(-0.0), Value::fromDouble(0.5), Value::fromDouble(1), Value::fromDouble(2),
           Value::fromDouble(9007199254740992.0), Value::fromDouble(9.223372036854776e18),
           Value::fromDouble(inf), Value::fromDouble(nan)}}},
        {{FT::ftFMTBcd,
          {Value::fromDecimal("-10.01"), Value::fromDecimal("-9.99"), Value::fromDecimal("-0.5"),
           Value::fromDecimal("0"), Value::fromDecimal("0.05"), Value::fromDecimal("1.5"),
           Value::fromDecimal("9.99"), Value::fromDecimal("10"), Value::fromDecimal("123456789012.34")}},
         {FT::ftLargeint,
          {Value::fromInt(-11), Value::fromInt(-10), Value::fromInt(0), Value::fromInt(1), Value::fromInt(9),
           Value::fromInt(10), Value::fromInt(100)}}},
        {{FT::ftFMTBcd, {Value::fromDecimal("-2.5"), Value::fromDecimal("0.1"), Value::fromDecimal("3")}},
         {FT::ftFloat,
          {Value::fromDouble(-2.5), Value::fromDouble(0.1), Value::fromDouble(3), Value::fromDouble(7.25)}}},
    };
    // A value's number, exactly (long double holds every int64 and double); against floating
    // point a decimal counts as its nearest double, as the comparison reads it.
    auto number = [](const Value& v, bool againstDouble) {
        return v.kind() == Value::Kind::Int      ? static_cast<long double>(v.intValue())
               : v.kind() == Value::Kind::Double ? static_cast<long double>(v.doubleValue())
               : againstDouble ? static_cast<long double>(std::strtod(v.str().c_str(), nullptr))
                               : std::strtold(v.str().c_str(), nullptr);
    };
    for (const auto& [a, b] : pairs) {
        std::vector<std::vector<Value>> rowsA, rowsB;
        for (const Value& v : a.values)
            rowsA.push_back({v});
        for (const Value& v : b.values)
            rowsB.push_back({v});
        const db::MemTable ta = makeTable({{"k", a.type}}, rowsA), tb = makeTable({{"k", b.type}}, rowsB);
        using engine::detail::KeyReader;
        const KeyReader ra(engine::detail::keyParts(ta, {0}, tb, {0}), true);
        const KeyReader rb(engine::detail::keyParts(tb, {0}, ta, {0}), true);
        struct Read {
            std::string key;
            Value value;
            FT type;
        };
        std::vector<Read> all;
        std::string buf;
        for (int pos = 0; pos < ta.rowCount(); ++pos)
            all.push_back({std::string(ra.read(ta, ta.physAt(pos), buf).s), a.values[pos], a.type});
        for (int pos = 0; pos < tb.rowCount(); ++pos)
            all.push_back({std::string(rb.read(tb, tb.physAt(pos), buf).s), b.values[pos], b.type});
        for (const Read& x : all)
            for (const Read& y : all) {
                const bool viaDouble = a.type == FT::ftFloat || b.type == FT::ftFloat;
                const long double nx = number(x.value, viaDouble), ny = number(y.value, viaDouble);
                const int expected = std::isnan(nx) || std::isnan(ny)
                                         ? (std::isnan(nx) == std::isnan(ny) ? 0 : (std::isnan(nx) ? 1 : -1))
                                         : (nx < ny   ? -1
                                            : nx > ny ? 1
                                                      : 0);
                const int got = x.key < y.key ? -1 : x.key > y.key ? 1 : 0;
                EXPECT_EQ(got, expected) << x.value.asString() << " against " << y.value.asString();
                EXPECT_EQ(got == 0, engine::keyValuesMatch(x.value, x.type, y.value, y.type))
                    << x.value.asString() << " against " << y.value.asString();
            }
    }
}

TEST(StreamDifferential, SqliteAgainstSqlite)
{
    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    differential(*a, *b, 11, 60);
}

TEST(StreamDifferential, PostgresqlAgainstPostgresql)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    auto a = need(DbKind::PostgreSQL), b = need(DbKind::PostgreSQL);
    differential(*a, *b, 21, 40);
}

TEST(StreamDifferential, MariadbAgainstMariadb)
{
    QV_NEED_SERVER(test::ServerEnv::my());
    auto a = need(DbKind::MySQL), b = need(DbKind::MySQL);
    differential(*a, *b, 31, 40);
}

TEST(StreamDifferential, AcrossKinds)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    TempDir dir;
    auto pg = need(DbKind::PostgreSQL), my = need(DbKind::MySQL);
    auto lite = openSqlite(dir.file("c.db"));
    differential(*pg, *my, 41, 50);
    differential(*my, *pg, 42, 30);
    differential(*lite, *pg, 43, 20);
}

// A MariaDB column under a case-insensitive collation, keys that differ only in case, and
// the query's own descending order: the stream order is the bytes' all the same.
TEST(StreamDefeat, CaseInsensitiveCollationAndDescendingOrderGiveTheRightResult)
{
    QV_NEED_SERVER(test::ServerEnv::my());
    QV_NEED_SERVER(test::ServerEnv::pg());
    auto my = need(DbKind::MySQL), pg = need(DbKind::PostgreSQL);
    my->exec("drop table if exists qv_ci");
    my->exec("create table qv_ci (k varchar(10) collate utf8mb4_general_ci, v int)");
    my->exec(
        "insert into qv_ci values ('a', 1), ('A', 2), ('b', 3), ('B', 4), ('á', 5), ('a-', 6), ('a ', 7)");
    pg->exec("drop table if exists qv_ci");
    pg->exec("create table qv_ci (k varchar(10), v int)");
    pg->exec(
        "insert into qv_ci values ('a', 1), ('A', 2), ('b', 30), ('B', 4), ('á', 5), ('a-', 6), ('c', 8)");
    const std::string q1 = "select * from qv_ci order by k desc", q2 = "select * from qv_ci order by k desc";
    const Found memory = memoryMode(*pg, q1, *my, q2, {"k"});
    ASSERT_EQ(memory.error, "");
    EXPECT_EQ(memory.changed, 1);
    EXPECT_EQ(memory.only1, 1);
    EXPECT_EQ(memory.only2, 1);
    for (const StreamMethod method : kMethods)
        expectSame(memory, streamMode(*pg, q1, *my, q2, {"k"}, method), stream::streamMethodName(method));
    my->exec("drop table qv_ci");
    pg->exec("drop table qv_ci");
}

// Where the servers' order cannot agree with the key rule the merge stops with an error that
// says so, never with a wrong result; the partition needs no order and gives memory mode's.
TEST(StreamDefeat, KeyOrderTheServerCannotGiveStopsTheMergeNotThePartition)
{
    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    // A fixed-length text on one side drops trailing blanks from both sides' keys: "a\t"
    // comes before "a " in bytes, but after "a" once the blank is gone.
    a->exec("create table t (k varchar(5), v int)");
    a->exec("insert into t values ('a' || char(9), 1), ('a ', 2)");
    b->exec("create table t (k char(5), v int)");
    b->exec("insert into t values ('a', 2)");
    Found memory = memoryMode(*a, "select * from t", *b, "select * from t", {"k"});
    EXPECT_EQ(memory.error, "");
    EXPECT_EQ(memory.only1, 1);
    expectSame(memory,
               streamMode(*a, "select * from t", *b, "select * from t", {"k"}, StreamMethod::Partition),
               "trailing blanks");
    Found streamed = streamMode(*a, "select * from t", *b, "select * from t", {"k"}, StreamMethod::Merge);
    EXPECT_NE(
        streamed.error.find("Сравнение потоком невозможно: строки первого запроса пришли не по возрастанию "
                            "ключа: k = 'a ' пришло после k = 'a\t'"),
        std::string::npos)
        << streamed.error;

    // A text key against a number key: the servers order one by bytes, the other by value.
    b->exec("create table n (k integer, v int)");
    b->exec("insert into n values (9, 1), (10, 2)");
    a->exec("create table n (k text, v int)");
    a->exec("insert into n values ('9', 1), ('10', 2)");
    memory = memoryMode(*a, "select * from n", *b, "select * from n", {"k"});
    EXPECT_EQ(memory.error, "");
    EXPECT_EQ(memory.changed + memory.only1 + memory.only2, 0);
    expectSame(memory,
               streamMode(*a, "select * from n", *b, "select * from n", {"k"}, StreamMethod::Partition),
               "text against integer");
    streamed = streamMode(*a, "select * from n", *b, "select * from n", {"k"}, StreamMethod::Merge);
    EXPECT_EQ(streamed.error,
              "Сравнение потоком невозможно: ключевая колонка k — текст в одном запросе и не текст "
              "в другом, и серверы упорядочат её по-разному. Выполните обычное сравнение.");
}

// A repeated key is refused with the whole-table comparison's message, its rows counted.
TEST(StreamDuplicates, RepeatedKeysGiveTheComparisonsMessage)
{
    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    a->exec("create table t (id integer, v text)");
    b->exec("create table t (id integer, v text)");
    a->exec("insert into t values (1, 'x'), (2, 'y'), (3, 'z')");
    b->exec("insert into t values (1, 'x'), (2, 'y'), (2, 'y2'), (2, 'y3'), (3, 'z')");
    for (const bool secondRepeats : {true, false}) {
        Db& first = secondRepeats ? *a : *b;
        Db& second = secondRepeats ? *b : *a;
        const Found memory = memoryMode(first, "select * from t", second, "select * from t", {"id"});
        EXPECT_NE(memory.error.find("значение id = 2 встречается в 3 строках"), std::string::npos)
            << memory.error;
        for (const StreamMethod method : kMethods)
            EXPECT_EQ(streamMode(first, "select * from t", second, "select * from t", {"id"}, method).error,
                      memory.error)
                << stream::streamMethodName(method);
    }
    // A text key (hashed rather than addressed by value) repeated on either side, its key
    // found on the other side or not, its rows equal to the other side's or not, NULL too.
    const struct {
        const char* first;
        const char* second;
    } repeats[] = {
        {"('a', 1), ('b', 2), ('b', 2)", "('a', 1), ('b', 2)"},
        {"('a', 1), ('b', 2)", "('a', 1), ('b', 2), ('b', 2)"},
        {"('a', 1), ('b', 2), ('b', 3)", "('a', 1)"},
        {"('a', 1)", "('a', 1), ('b ', 2), ('b ', 3)"},
        {"('a', 1), (null, 2), (null, 3)", "('a', 1), (null, 2)"},
        {"('a', 1), (null, 2)", "('a', 1), (null, 2), (null, 2)"},
    };
    for (const auto& r : repeats) {
        auto x = openSqlite(dir.file("x.db")), y = openSqlite(dir.file("y.db"));
        x->exec("drop table if exists r");
        y->exec("drop table if exists r");
        x->exec("create table r (k varchar(5), v int)");
        y->exec("create table r (k varchar(5), v int)");
        x->exec(std::string("insert into r values ") + r.first);
        y->exec(std::string("insert into r values ") + r.second);
        const Found memory = memoryMode(*x, "select * from r", *y, "select * from r", {"k"});
        EXPECT_NE(memory.error.find("встречается в"), std::string::npos) << memory.error;
        for (const StreamMethod method : kMethods)
            EXPECT_EQ(streamMode(*x, "select * from r", *y, "select * from r", {"k"}, method).error,
                      memory.error)
                << stream::streamMethodName(method) << ": " << r.first << " / " << r.second;
    }

    // NULL keys repeat too; a missing key column is the comparison's refusal as well. The
    // second side holds the same rows in a file of its own (a pane's connection locks its file,
    // and each side needs a connection of its own).
    a->exec("insert into t values (null, 'n1'), (null, 'n2')");
    auto a2 = openSqlite(dir.file("a2.db"));
    a2->exec("create table t (id integer, v text)");
    a2->exec("insert into t values (1, 'x'), (2, 'y'), (3, 'z'), (null, 'n1'), (null, 'n2')");
    const Found memory =
        memoryMode(*a, "select * from t", *a2, "select * from t where id is not null", {"id"});
    for (const StreamMethod method : kMethods) {
        EXPECT_EQ(
            streamMode(*a, "select * from t", *a2, "select * from t where id is not null", {"id"}, method)
                .error,
            memory.error);
        EXPECT_EQ(streamMode(*a, "select * from t", *b, "select * from t", {"nope"}, method).error,
                  "Field 'nope' not found in the first query");
    }
}

// The files this process holds open in `folder` (a temporary file without a name shows as its
// folder's path and "(deleted)").
std::vector<std::string> openFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind(folder + "/", 0) == 0)
            found.push_back(target);
    }
    return found;
}

// A stop in the middle of two long streams ends both statements on their servers, by either
// method; partitioning, the temporary files (there while the rows arrive) are gone with the
// run, and the folder holds nothing.
TEST(StreamStop, StopEndsBothStatementsAndLeavesNoTemporaryFile)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    auto pg = need(DbKind::PostgreSQL), my = need(DbKind::MySQL);
    auto watchPg = need(DbKind::PostgreSQL), watchMy = need(DbKind::MySQL);
    const std::string pgPid = pg->one("select pg_backend_pid()");
    const std::string myId = my->one("select connection_id()");
    // PostgreSQL sorts a generated series before its first row; a table's key index does not.
    pg->exec("drop table if exists qv_stop");
    pg->exec("create table qv_stop as select g as id, md5(g::text) as v from generate_series(1, 2000000) g");
    pg->exec("alter table qv_stop add primary key (id)");
    for (const StreamMethod method : kMethods) {
        SCOPED_TRACE(stream::streamMethodName(method));
        TempDir spill;
        const std::string folder = std::filesystem::canonical(spill.file("")).string();
        db::Query q1(pg->conn.get()), q2(my->conn.get());
        q1.setSql("select * from qv_stop");
        q2.setSql("select seq as id, md5(seq) as v from seq_1_to_200000000");
        StreamCompare sc;
        sc.setMethod(method);
        sc.setTempFolder(folder);
        sc.start(q1, q2, {"id"});
        const auto t0 = std::chrono::steady_clock::now();
        while (sc.rowsRead(0) < 50000 || sc.rowsRead(1) < 50000 ||
               (method == StreamMethod::Partition && (sc.spillBytes(0) == 0 || sc.spillBytes(1) == 0))) {
            ASSERT_FALSE(sc.done()) << sc.error();
            ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(sc.method(), method);
        EXPECT_EQ(sc.rowsKept(0) + sc.rowsKept(1), 0);
        EXPECT_EQ(openFilesIn(folder).size(), method == StreamMethod::Partition ? 2u : 0u);
        const auto stopAt = std::chrono::steady_clock::now();
        sc.cancel();
        EXPECT_TRUE(sc.cancelRequested());
        EXPECT_TRUE(sc.abandon(std::chrono::seconds(10))); // both statements end within the bound
        EXPECT_FALSE(sc.active());
        EXPECT_EQ(sc.finish(), StreamCompare::Outcome::Cancelled) << sc.error();
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(10));
        EXPECT_EQ(openFilesIn(folder), std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        // The servers see the end of a killed statement a moment after the client does.
        auto settles = [](const std::function<std::string()>& read, const std::string& expected) {
            std::string got;
            for (int i = 0; i < 100 && (got = read()) != expected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return got;
        };
        EXPECT_EQ(
            settles([&] { return watchPg->one("select state from pg_stat_activity where pid = " + pgPid); },
                    "idle"),
            "idle");
        // A killed statement's connection shows "Killed" until its next command: no statement
        // text means none runs.
        EXPECT_EQ(settles(
                      [&] {
                          return watchMy->one("select coalesce(info, '') from information_schema.processlist "
                                              "where id = " +
                                              myId);
                      },
                      ""),
                  "");
        EXPECT_TRUE(sc.table(0).isEmpty());
        // Both connections are usable afterwards.
        EXPECT_EQ(pg->one("select 1"), "1");
        EXPECT_EQ(my->one("select 1"), "1");
    }
    pg->exec("drop table qv_stop");
}

// Auto merges where both servers' own order is the key's and partitions text and uuid keys
// and keys of unlike kinds; a run reports the method it took.
TEST(StreamMethodChoice, AutoMergesOrderedKeysAndPartitionsTexts)
{
    using FT = db::FieldType;
    const struct {
        std::vector<FT> first, second;
        StreamMethod expected;
        bool inOrder1 = false, inOrder2 = false;
    } cases[] = {
        {{FT::ftLargeint}, {FT::ftInteger}, StreamMethod::Merge},
        {{FT::ftFMTBcd, FT::ftDate}, {FT::ftFloat, FT::ftTimeStamp}, StreamMethod::Merge},
        {{FT::ftBlob}, {FT::ftVarBytes}, StreamMethod::Merge},
        {{FT::ftWideString}, {FT::ftWideString}, StreamMethod::Partition},
        {{FT::ftGuid}, {FT::ftFixedWideChar}, StreamMethod::Partition},
        {{FT::ftInteger, FT::ftWideMemo}, {FT::ftInteger, FT::ftWideMemo}, StreamMethod::Partition},
        {{FT::ftLargeint}, {FT::ftWideMemo}, StreamMethod::Partition},
        {{FT::ftBlob}, {FT::ftLargeint}, StreamMethod::Partition},
        // Texts both servers give in byte order without a sort.
        {{FT::ftWideString}, {FT::ftWideMemo}, StreamMethod::Merge, true, true},
        {{FT::ftWideMemo, FT::ftInteger}, {FT::ftString, FT::ftInteger}, StreamMethod::Merge, true, true},
        {{FT::ftWideString}, {FT::ftWideString}, StreamMethod::Partition, true, false},
        {{FT::ftWideString}, {FT::ftWideString}, StreamMethod::Partition, false, true},
        {{FT::ftFixedWideChar}, {FT::ftWideString}, StreamMethod::Partition, true, true},
        {{FT::ftWideString}, {FT::ftFixedChar}, StreamMethod::Partition, true, true},
        {{FT::ftWideMemo}, {FT::ftLargeint}, StreamMethod::Partition, true, true},
        {{FT::ftInteger, FT::ftWideMemo}, {FT::ftInteger, FT::ftBlob}, StreamMethod::Partition, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stream::chooseStreamMethod(c.first, c.second, c.inOrder1, c.inOrder2), c.expected)
            << static_cast<int>(c.first[0]) << " " << static_cast<int>(c.second[0]) << " " << c.inOrder1
            << c.inOrder2;

    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    for (Db* d : {a.get(), b.get()})
        d->exec("create table t (id integer, k varchar(5), v int)");
    a->exec("insert into t values (1, 'a', 1), (2, 'b', 2)");
    b->exec("insert into t values (1, 'a', 1), (2, 'b', 3)");
    for (const auto& [key, expected] :
         {std::pair{"id", StreamMethod::Merge}, std::pair{"k", StreamMethod::Partition}}) {
        db::Query q1(a->conn.get()), q2(b->conn.get());
        q1.setSql("select * from t");
        q2.setSql("select * from t");
        StreamCompare sc;
        sc.start(q1, q2, {key});
        ASSERT_EQ(sc.finish(), StreamCompare::Outcome::Done) << sc.error();
        EXPECT_EQ(sc.method(), expected) << key;
        EXPECT_EQ(sc.rowsKept(0) + sc.rowsKept(1), 2) << key;
    }
}

// Two SQLite databases whose plans read their text keys in byte order as stored (tables
// without rowid keyed by the text, alone or with an integer) are merged by Auto, with memory
// mode's result; a key under another collation, a rowid table read through its key's index (a
// look-up per row), a UTF-16 database, or a column without a declared type whose values turn
// out to be numbers on one side are partitioned, with memory mode's result too.
TEST(StreamMethodChoice, AutoMergesSqliteTextKeysStoredInByteOrder)
{
    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    auto u16 = openSqlite(dir.file("u16.db"));
    u16->exec("pragma encoding = 'UTF-16le'");
    for (Db* d : {a.get(), b.get(), u16.get()}) {
        d->exec("create table t (k text primary key, v int) without rowid");
        d->exec("create table r (k text primary key, v int)");
        d->exec("create table c (k varchar(10), id integer, v int, primary key (k, id)) without rowid");
        d->exec("create table n (k text collate nocase primary key, v int)");
    }
    // The tricky texts (case, hyphens, blanks, a tab, non-ASCII, digits), a NULL key (a SQLite
    // primary key takes one), every third row changed or missing on one side.
    std::vector<std::string> texts = kTexts;
    texts.push_back(std::string("a") + char(9));
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string k = "'" + texts[i] + "'", n = std::to_string(i);
        for (Db* d : {a.get(), u16.get()}) {
            d->exec("insert into t values (" + k + ", " + n + ")");
            d->exec("insert into r values (" + k + ", " + n + ")");
            d->exec("insert into c values (" + k + ", " + n + ", 1), (" + k + ", " + n + " + 100, 2)");
            d->exec("insert or ignore into n values (" + k + ", " + n + ")"); // "A" after "a" goes
        }
        if (i % 3 == 1)
            continue;
        const std::string v = std::to_string(i % 3 == 2 ? i + 1 : i);
        b->exec("insert into t values (" + k + ", " + v + ")");
        b->exec("insert into r values (" + k + ", " + v + ")");
        b->exec("insert into c values (" + k + ", " + n + ", 1), (" + k + ", " + n + " + 100, " + v + ")");
        b->exec("insert or ignore into n values (" + k + ", " + v + ")");
    }
    a->exec("insert into r values (null, 1)");
    b->exec("insert into r values (null, 2)");
    // No declared type: numbers on one side, texts on the other; the comparison matches 1 and '1'.
    a->exec("create table u (k primary key, v int) without rowid");
    a->exec("insert into u values (1, 1), (2, 2), (10, 3)");
    b->exec("create table u (k text primary key, v int) without rowid");
    b->exec("insert into u values ('1', 1), ('2', 2), ('10', 30)");

    const struct {
        Db* first;
        const char* sql1;
        const char* sql2;
        std::vector<std::string> keys;
        StreamMethod expected;
    } cases[] = {
        {a.get(), "select * from t", "select * from t", {"k"}, StreamMethod::Merge},
        {a.get(), "select k, v from t where v >= 0", "select * from t", {"k"}, StreamMethod::Merge},
        {a.get(), "select * from c", "select * from c", {"k", "id"}, StreamMethod::Merge},
        {a.get(), "select * from c", "select * from c", {"id", "k"}, StreamMethod::Partition},
        {a.get(), "select * from n", "select * from n", {"k"}, StreamMethod::Partition},
        {a.get(), "select * from r", "select * from r", {"k"}, StreamMethod::Partition},
        {a.get(), "select k from r", "select k from r", {"k"}, StreamMethod::Merge}, // a covering index
        {a.get(), "select * from u", "select * from u", {"k"}, StreamMethod::Partition},
        {u16.get(), "select * from t", "select * from t", {"k"}, StreamMethod::Partition},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.sql1) + " / " + c.keys[0] + (c.first == u16.get() ? " (UTF-16)" : "");
        const Found memory = memoryMode(*c.first, c.sql1, *b, c.sql2, c.keys);
        ASSERT_EQ(memory.error, "") << what;
        EXPECT_GT(memory.changed + memory.only1 + memory.only2, 0) << what;
        const Found streamed = streamMode(*c.first, c.sql1, *b, c.sql2, c.keys, StreamMethod::Auto);
        EXPECT_EQ(streamed.method, c.expected) << what;
        expectSame(memory, streamed, what);
    }
}

// A temporary folder that cannot take the partitions' files stops the run with a message that
// names the folder.
TEST(StreamSpill, AMissingOrFullFolderIsAClearError)
{
    TempDir dir;
    auto a = openSqlite(dir.file("a.db")), b = openSqlite(dir.file("b.db"));
    for (Db* d : {a.get(), b.get()}) {
        d->exec("create table t (k text, v text)");
        d->exec("insert into t values ('a', 'x'), ('b', 'y')");
    }
    db::Query q1(a->conn.get()), q2(b->conn.get());
    q1.setSql("select * from t");
    q2.setSql("select * from t");
    StreamCompare sc;
    sc.setTempFolder(dir.file("no-such-folder"));
    sc.start(q1, q2, {"k"});
    EXPECT_EQ(sc.finish(), StreamCompare::Outcome::Failed);
    EXPECT_EQ(sc.failedSide(), -1);
    EXPECT_NE(sc.error().find("no-such-folder"), std::string::npos) << sc.error();

    // A full disk: a small file system of its own, where the system lets this process make one.
    const std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs " + small + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount " + path).c_str()); }
    } unmount{small};
    a->exec(
        "create table big as with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
        "select printf('%032d', i) as k, 'some text' as v from n");
    b->exec("create table big as select * from t");
    q1.setSql("select * from big");
    q2.setSql("select * from big");
    sc.setTempFolder(small);
    sc.start(q1, q2, {"k"});
    EXPECT_EQ(sc.finish(), StreamCompare::Outcome::Failed);
    EXPECT_NE(sc.error().find("Во временной папке '" + small + "' нет места"), std::string::npos)
        << sc.error();
    EXPECT_TRUE(std::filesystem::is_empty(small));
}
