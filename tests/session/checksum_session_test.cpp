// The checksum comparison against the streamed one as its oracle, on real databases in every
// pairing of PostgreSQL, MariaDB and SQLite: many small random tables over a matrix of column
// types (numbers of unlike scales, texts with NULL-like, separator-like and blank-ended values,
// fixed-length texts, byte strings, dates and date-times), text keys under MariaDB's
// case-insensitive collation, the comparison's options; hostile tables that defeat weak
// checksums; larger tables with scattered and bunched differences; and a server "far away"
// behind a throttling relay, where the checksum finds what the stream finds with far fewer
// bytes. Counts, the differing rows and both scripts must be the stream's.
#include "ServerEnv.h"
#include "TcpRelay.h"

#include "db/Connection.h"
#include "db/Md5.h"
#include "db/ResultLayout.h"
#include "session/CompareSession.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace qv;
using db::DbKind;
using session::CompareMode;
using session::CompareSession;

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qv_checksum_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// One database a side reads: a SQLite file or a server (through a relay when `port` is set).
struct Source {
    DbKind kind = DbKind::SQLite;
    std::string file;
    test::ServerEnv env;
    std::string port; // a relay's, instead of the server's own
    db::Connection conn;

    void fill(db::ParamList& p) const
    {
        if (kind == DbKind::SQLite)
            store::fillConnectionParams(p, kind, {"", "", file, "", ""});
        else
            store::fillConnectionParams(p, kind,
                                        {env.host, port.empty() ? env.port : port, env.database, env.user, env.password});
    }
    void open()
    {
        if (kind == DbKind::SQLite && !fs::exists(file))
            std::ofstream(file).close();
        fill(conn.params());
        conn.open();
    }
    void exec(const std::string& sql)
    {
        db::Query q(&conn);
        q.setSql(sql);
        q.execute();
    }
    const char* name() const
    {
        return kind == DbKind::PostgreSQL ? "PostgreSQL" : kind == DbKind::MySQL ? "MariaDB" : "SQLite";
    }
};

std::unique_ptr<Source> sqlite(const TempDir& dir, const std::string& name)
{
    auto s = std::make_unique<Source>();
    s->kind = DbKind::SQLite;
    s->file = dir.file(name);
    s->open();
    return s;
}

std::unique_ptr<Source> server(DbKind kind)
{
    auto s = std::make_unique<Source>();
    s->kind = kind;
    s->env = kind == DbKind::PostgreSQL ? test::ServerEnv::pg() : test::ServerEnv::my();
    s->open();
    return s;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The marked rows of a result as text (query columns and marker).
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

// What one session found.
struct Seen {
    std::string error;
    int changed = 0, only1 = 0, only2 = 0;
    int64_t rows[2] = {0, 0};
    std::multiset<std::string> rows1, rows2;
    std::string script1, script2;
    std::string method;
    session::SessionResults::Checksum checksum;
};

struct Runs {
    std::string q1, q2;
    std::vector<std::string> keys;
    engine::CompareOptions options;
    std::string table1, table2; // scripts for these tables when set
};

Seen runSession(Source& a, Source& b, const Runs& run, CompareMode mode, const TempDir& dir)
{
    session::CompareSettings settings;
    settings.keys = run.keys;
    settings.compare = run.options;
    settings.mode = mode;
    settings.allowNonUniqueKey = true;
    settings.streamMethod = stream::StreamMethod::Partition;
    CompareSession s(settings);
    Source* sources[] = {&a, &b};
    const std::string* queries[] = {&run.q1, &run.q2};
    for (int i = 0; i < 2; ++i) {
        s.side(i).label = sources[i]->name();
        s.side(i).kind = sources[i]->kind;
        s.side(i).queryText = *queries[i];
        sources[i]->fill(s.side(i).connection().params());
    }
    const std::string script1 = dir.file("s1.sql"), script2 = dir.file("s2.sql");
    fs::remove(script1);
    fs::remove(script2);
    if (!run.table1.empty())
        s.addScript(0, script1, "--script1", run.table1);
    if (!run.table2.empty())
        s.addScript(1, script2, "--script2", run.table2);
    Seen seen;
    s.start();
    EXPECT_TRUE(s.wait(std::chrono::minutes(5)));
    if (s.finish() != CompareSession::Outcome::Done) {
        try {
            s.rethrow();
            seen.error = "stopped";
        } catch (const std::exception& e) {
            seen.error = e.what();
        }
        seen.checksum = s.results().checksum;
        return seen;
    }
    const session::SessionResults& r = s.results();
    seen.changed = r.result.changed;
    seen.only1 = r.result.only1;
    seen.only2 = r.result.only2;
    seen.rows[0] = r.rows[0];
    seen.rows[1] = r.rows[1];
    seen.rows1 = markedRows(*r.tables[0]);
    seen.rows2 = markedRows(*r.tables[1]);
    seen.script1 = run.table1.empty() ? "" : readAll(script1);
    seen.script2 = run.table2.empty() ? "" : readAll(script2);
    seen.method = r.method ? r.method : "";
    seen.checksum = r.checksum;
    return seen;
}

// Runs the stream and the checksum; everything the user sees must be the same. `hashed`:
// the checksum must not have streamed instead. Returns the checksum's run.
Seen expectAsStreamed(Source& a, Source& b, const Runs& run, const TempDir& dir, const std::string& what,
                      bool hashed = true)
{
    const Seen streamed = runSession(a, b, run, CompareMode::Stream, dir);
    const Seen summed = runSession(a, b, run, CompareMode::Checksum, dir);
    const std::string where = what + " (" + a.name() + " against " + b.name() + ")";
    EXPECT_EQ(summed.error, streamed.error) << where;
    EXPECT_EQ(summed.changed, streamed.changed) << where;
    EXPECT_EQ(summed.only1, streamed.only1) << where;
    EXPECT_EQ(summed.only2, streamed.only2) << where;
    EXPECT_EQ(summed.rows[0], streamed.rows[0]) << where;
    EXPECT_EQ(summed.rows[1], streamed.rows[1]) << where;
    EXPECT_EQ(summed.rows1, streamed.rows1) << where;
    EXPECT_EQ(summed.rows2, streamed.rows2) << where;
    EXPECT_EQ(summed.script1, streamed.script1) << where;
    EXPECT_EQ(summed.script2, streamed.script2) << where;
    if (hashed && summed.error.empty()) {
        EXPECT_EQ(summed.checksum.streamedBecause, "") << where;
        EXPECT_EQ(summed.method, "checksum") << where;
    }
    return summed;
}

// ---- random tables over a matrix of types ---------------------------------------------------

enum class Col { Int, Text, Dec, Fixed, Bytes, Date, Stamp };

std::string sqlType(DbKind kind, Col c, int side)
{
    switch (c) {
    case Col::Int:
        return kind == DbKind::PostgreSQL ? (side ? "bigint" : "integer") : kind == DbKind::MySQL ? "int" : "integer";
    case Col::Text:
        return kind == DbKind::SQLite ? "text" : "varchar(20)";
    case Col::Dec: // unlike scales on the two sides: 1.5 and 1.500 are one value
        return kind == DbKind::PostgreSQL ? (side ? "numeric(12,4)" : "numeric(10,2)")
               : kind == DbKind::MySQL    ? (side ? "decimal(12,4)" : "decimal(10,2)")
                                          : "numeric";
    case Col::Fixed:
        return "char(6)";
    case Col::Bytes:
        return kind == DbKind::PostgreSQL ? "bytea" : kind == DbKind::MySQL ? "varbinary(20)" : "blob";
    case Col::Date:
        return "date";
    case Col::Stamp:
        return kind == DbKind::PostgreSQL ? (side ? "timestamptz" : "timestamp(6)")
               : kind == DbKind::MySQL    ? "datetime(6)"
                                          : "timestamp";
    }
    return {};
}

// Texts that weak encodings confuse: NULL-like, separator-like, blank-ended, case, non-ASCII.
const std::vector<std::string> kTexts = {"a",   "A",    "",     "NULL", "N",   "a#b", "b#c", "V1/a", "1/a",
                                         "a ",  "a\t",  "é",    "É",    "ж",   "Ж",   "a-b", "ab",   "a b",
                                         "-",   "10",   "9",    "x,y",  "'q'", "z"};

struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
    bool chance(int percent) { return upTo(100) < percent; }
};

// A value as an SQL literal of the kind (NULL included).
std::string randomLiteral(Rng& r, Col c, DbKind kind, bool nullable)
{
    if (nullable && r.chance(12))
        return "NULL";
    auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char ch : s) {
            out.push_back(ch);
            if (ch == '\'')
                out.push_back(ch);
        }
        out.push_back('\'');
        return out;
    };
    switch (c) {
    case Col::Int:
        return std::to_string(r.upTo(40) - 5);
    case Col::Text:
        return quoted(kTexts[static_cast<size_t>(r.upTo(static_cast<int>(kTexts.size())))]);
    case Col::Dec:
        return std::to_string(r.upTo(400) - 200) + "." + std::to_string(r.upTo(4) * 25);
    case Col::Fixed:
        return quoted(std::string(1, static_cast<char>('p' + r.upTo(3))) + (r.chance(30) ? " " : ""));
    case Col::Bytes: {
        static const char* blobs[] = {"", "00", "0102", "ff00", "41", "4142"};
        const std::string hex = blobs[r.upTo(6)];
        return kind == DbKind::PostgreSQL ? "decode('" + hex + "', 'hex')" : "x'" + hex + "'";
    }
    case Col::Date:
        return "'20" + std::to_string(10 + r.upTo(3)) + "-0" + std::to_string(1 + r.upTo(9)) + "-1" +
               std::to_string(r.upTo(10)) + "'";
    case Col::Stamp:
        return "'2024-0" + std::to_string(1 + r.upTo(9)) + "-1" + std::to_string(r.upTo(10)) + " 12:0" +
               std::to_string(r.upTo(10)) + ":0" + std::to_string(r.upTo(2)) + "." +
               std::to_string(100000 + r.upTo(2) * 500000) + "'";
    }
    return {};
}

struct Layout {
    std::vector<std::pair<std::string, Col>> keys;
};

const std::vector<Layout> kLayouts = {
    {{{"id", Col::Int}}},
    {{{"k", Col::Text}}},
    {{{"k", Col::Text}, {"id", Col::Int}}},
    {{{"d", Col::Dec}}},
    {{{"id", Col::Int}, {"dt", Col::Date}}},
};

std::vector<std::pair<std::string, Col>> columnsOf(const Layout& l, bool temporal)
{
    std::vector<std::pair<std::string, Col>> cols = l.keys;
    for (const auto& [name, type] : std::vector<std::pair<std::string, Col>>{{"n", Col::Int},
                                                                             {"v", Col::Text},
                                                                             {"d", Col::Dec},
                                                                             {"c", Col::Fixed},
                                                                             {"b", Col::Bytes},
                                                                             {"dt", Col::Date},
                                                                             {"ts", Col::Stamp}}) {
        if (!temporal && (type == Col::Date || type == Col::Stamp))
            continue;
        bool taken = false;
        for (const auto& k : l.keys)
            taken = taken || k.first == name;
        if (!taken)
            cols.emplace_back(name, type);
    }
    return cols;
}

// Random trials on one pair: the checksum must find what the stream finds, by hashing.
void differential(Source& a, Source& b, uint32_t seed, int trials, const TempDir& dir)
{
    Rng r(seed);
    // SQLite keeps dates as it is given them: they are hashed only against SQLite.
    const bool temporal = (a.kind == DbKind::SQLite) == (b.kind == DbKind::SQLite);
    const std::string t1 = "qv_cs1_" + std::to_string(seed), t2 = "qv_cs2_" + std::to_string(seed);
    for (int trial = 0; trial < trials; ++trial) {
        Layout l = kLayouts[static_cast<size_t>(r.upTo(static_cast<int>(kLayouts.size())))];
        if (!temporal && l.keys.size() > 1 && l.keys[1].second == Col::Date)
            l.keys.pop_back();
        const auto cols = columnsOf(l, temporal);
        // Each row once as an abstract choice per column, written as each kind's literal.
        struct Cells {
            std::vector<uint32_t> seeds;
        };
        std::set<std::string> seen;
        auto literal = [&](uint32_t cellSeed, size_t c, DbKind kind) {
            Rng cell(cellSeed);
            return randomLiteral(cell, cols[c].second, kind, c >= l.keys.size() || cellSeed % 25 == 0);
        };
        auto keyOf = [&](const Cells& row) {
            std::string k;
            for (size_t c = 0; c < l.keys.size(); ++c)
                k += literal(row.seeds[c], c, DbKind::SQLite) + "\x01";
            return k;
        };
        auto fresh = [&]() -> std::optional<Cells> {
            Cells row;
            for (size_t c = 0; c < cols.size(); ++c)
                row.seeds.push_back(static_cast<uint32_t>(r.gen()));
            // Keys distinct by their bytes: MariaDB's collation may still fold them (no unique key).
            if (!seen.insert(keyOf(row)).second)
                return std::nullopt;
            return row;
        };
        std::vector<Cells> first, second;
        const int n = 1 + r.upTo(40);
        for (int i = 0; i < n; ++i)
            if (auto row = fresh())
                first.push_back(*row);
        for (const Cells& row : first) {
            if (r.chance(10))
                continue;
            Cells copy = row;
            if (r.chance(25)) {
                const size_t c =
                    l.keys.size() + static_cast<size_t>(r.upTo(static_cast<int>(cols.size() - l.keys.size())));
                copy.seeds[c] = static_cast<uint32_t>(r.gen());
            }
            second.push_back(copy);
        }
        for (int i = r.upTo(5); i > 0; --i)
            if (auto row = fresh())
                second.push_back(*row);
        auto fill = [&](Source& s, const std::string& table, const std::vector<Cells>& rows, int side) {
            s.exec("drop table if exists " + table);
            std::string ddl = "create table " + table + " (";
            for (size_t c = 0; c < cols.size(); ++c)
                ddl += (c ? ", " : "") + cols[c].first + " " + sqlType(s.kind, cols[c].second, side);
            s.exec(ddl + ")");
            if (rows.empty())
                return;
            std::string sql = "insert into " + table + " values ";
            for (size_t i = 0; i < rows.size(); ++i) {
                sql += i ? ", (" : "(";
                for (size_t c = 0; c < cols.size(); ++c)
                    sql += (c ? ", " : "") + literal(rows[i].seeds[c], c, s.kind);
                sql += ")";
            }
            s.exec(sql);
        };
        fill(a, t1, first, 0);
        fill(b, t2, second, 1);
        Runs run;
        run.q1 = "select * from " + t1 + (r.chance(50) ? " order by " + l.keys[0].first + " desc" : "");
        run.q2 = "select * from " + t2;
        for (const auto& k : l.keys)
            run.keys.push_back(k.first);
        run.table1 = t1;
        run.table2 = t2;
        run.options.ignoreCase = r.chance(20);
        run.options.ignoreTrailingBlanks = r.chance(20);
        if (r.chance(15) && l.keys[0].first != "n")
            run.options.ignoredColumns = {"N"};
        expectAsStreamed(a, b, run, dir,
                         "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + " key " +
                             l.keys[0].first);
    }
    a.exec("drop table if exists " + t1);
    b.exec("drop table if exists " + t2);
}

} // namespace

TEST(ChecksumMd5, KnownDigests)
{
    EXPECT_EQ(db::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(db::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Lengths around the padding's edges (55, 56, 64 bytes).
    EXPECT_EQ(db::md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(db::md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(db::md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(ChecksumDifferential, EveryPairingOfTheThreeKinds)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    TempDir dir;
    auto pg = server(DbKind::PostgreSQL), my = server(DbKind::MySQL);
    auto pg2 = server(DbKind::PostgreSQL), my2 = server(DbKind::MySQL);
    auto lite = sqlite(dir, "a.db"), lite2 = sqlite(dir, "b.db");
    differential(*pg, *my, 101, 25, dir);
    differential(*my, *pg, 102, 25, dir);
    differential(*pg, *lite, 103, 15, dir);
    differential(*lite, *my, 104, 15, dir);
    differential(*lite, *lite2, 105, 15, dir);
    differential(*pg, *pg2, 106, 10, dir);
    differential(*my, *my2, 107, 10, dir);
}

// Tables that defeat weak checksums, each found as the stream finds it: four rows whose
// values' CRC32s XOR alike (CRC32 is affine over XOR: 'ac' ^ 'bd' ^ 'ca' ^ 'db' equals
// 'ad' ^ 'bc' ^ 'cb' ^ 'da' byte for byte), two rows changed alike and two rows swapping
// values (an XOR of row hashes or of value hashes keeps both), values a separator or a
// concatenation merges, NULL against '' against 'NULL', and repeated rows (refused as the
// stream refuses them).
TEST(ChecksumHostile, WeakChecksumsCasesAreFound)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    const struct {
        const char* what;
        const char* first;
        const char* second;
        int changed, only1, only2;
        bool refused;
    } cases[] = {
        {"equal CRC32 XOR", "(1, 'ac', 'x'), (2, 'bd', 'x'), (3, 'ca', 'x'), (4, 'db', 'x')",
         "(1, 'ad', 'x'), (2, 'bc', 'x'), (3, 'cb', 'x'), (4, 'da', 'x')", 4, 0, 0, false},
        {"two rows changed alike", "(1, 'x', 'x'), (2, 'x', 'x'), (3, 'z', 'z')",
         "(1, 'y', 'x'), (2, 'y', 'x'), (3, 'z', 'z')", 2, 0, 0, false},
        {"two rows swap values", "(1, 'x', 'p'), (2, 'y', 'q')", "(1, 'y', 'q'), (2, 'x', 'p')", 2, 0, 0, false},
        {"separator in a value", "(1, 'a#b', 'c'), (2, 'ab', ''), (3, 'V1/a', 'b')",
         "(1, 'a', 'b#c'), (2, 'a', 'b'), (3, 'V1/', 'ab')", 3, 0, 0, false},
        {"NULL against '' against 'NULL'", "(1, NULL, 'x'), (2, '', 'x'), (3, 'NULL', 'x'), (4, 'N', NULL)",
         "(1, '', 'x'), (2, 'NULL', 'x'), (3, NULL, 'x'), (4, NULL, 'N')", 4, 0, 0, false},
        {"a row only on one side", "(1, 'x', 'x'), (2, 'y', 'y')", "(1, 'x', 'x')", 0, 1, 0, false},
        {"a repeated row", "(1, 'x', 'x'), (2, 'y', 'y'), (2, 'y', 'y')", "(1, 'x', 'x')", 0, 0, 0, true},
        {"the same repeated row on both sides", "(1, 'x', 'x'), (2, 'y', 'y'), (2, 'y', 'y')",
         "(1, 'x', 'x'), (2, 'y', 'y'), (2, 'y', 'y')", 0, 0, 0, true},
    };
    TempDir dir;
    auto pg = server(DbKind::PostgreSQL), my = server(DbKind::MySQL);
    auto lite = sqlite(dir, "a.db"), lite2 = sqlite(dir, "b.db");
    const std::pair<Source*, Source*> pairs[] = {{pg.get(), my.get()}, {lite.get(), lite2.get()}, {my.get(), lite.get()}};
    for (const auto& [a, b] : pairs)
        for (const auto& c : cases) {
            for (Source* s : {a, b}) {
                s->exec("drop table if exists qv_hostile" + std::string(s == a ? "1" : "2"));
                s->exec("create table qv_hostile" + std::string(s == a ? "1" : "2") +
                        " (id integer, a varchar(10), b varchar(10))");
                s->exec("insert into qv_hostile" + std::string(s == a ? "1" : "2") + " values " +
                        (s == a ? c.first : c.second));
            }
            Runs run{"select * from qv_hostile1", "select * from qv_hostile2", {"id"}, {}, "qv_hostile1", "qv_hostile2"};
            const Seen seen = expectAsStreamed(*a, *b, run, dir, c.what, !c.refused);
            if (c.refused) {
                EXPECT_NE(seen.error, "") << c.what;
                EXPECT_EQ(seen.checksum.streamedBecause.rfind("a key repeats on the ", 0), 0u)
                    << c.what << ": " << seen.checksum.streamedBecause;
                continue;
            }
            EXPECT_EQ(seen.changed, c.changed) << c.what << " " << a->name() << " " << b->name();
            EXPECT_EQ(seen.only1, c.only1) << c.what << " " << a->name() << " " << b->name();
            EXPECT_EQ(seen.only2, c.only2) << c.what << " " << a->name() << " " << b->name();
        }
    for (Source* s : {pg.get(), my.get()}) {
        s->exec("drop table if exists qv_hostile1");
        s->exec("drop table if exists qv_hostile2");
    }
}

// A tolerance cannot be hashed: refused with a clear message before any server is asked.
// A column pair with no encoding alike on both sides (floating point against MariaDB's) is
// compared by the stream, and the run says why.
TEST(ChecksumRefusals, ToleranceIsRefusedAndAnUnhashableColumnIsStreamed)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    TempDir dir;
    auto pg = server(DbKind::PostgreSQL), my = server(DbKind::MySQL);
    pg->exec("drop table if exists qv_cs_float");
    pg->exec("create table qv_cs_float (id int, x double precision)");
    pg->exec("insert into qv_cs_float values (1, 0.1), (2, 1e300), (3, 2.5)");
    my->exec("drop table if exists qv_cs_float");
    my->exec("create table qv_cs_float (id int, x double)");
    my->exec("insert into qv_cs_float values (1, 0.1), (2, 1e300), (3, 2.25)");
    Runs run{"select * from qv_cs_float", "select * from qv_cs_float", {"id"}, {}, "", ""};
    const Seen seen = expectAsStreamed(*pg, *my, run, dir, "float column", false);
    EXPECT_EQ(seen.changed, 1);
    EXPECT_EQ(seen.method, "partition");
    EXPECT_NE(seen.checksum.streamedBecause.find("column x"), std::string::npos) << seen.checksum.streamedBecause;

    run.options.tolerance = 0.5;
    const Seen refused = runSession(*pg, *my, run, CompareMode::Checksum, dir);
    EXPECT_EQ(refused.error, "A checksum comparison cannot apply a numeric tolerance (a hash has no \"nearly "
                             "equal\"): compare by streaming or in memory instead");
    EXPECT_EQ(refused.checksum.rounds, 0);
    pg->exec("drop table qv_cs_float");
    my->exec("drop table qv_cs_float");
}

namespace {

// The same table of `rows` rows on PostgreSQL and MariaDB (an integer key, a text key's
// worth of text, a decimal, a date-time), made by each server itself.
void bigTables(Source& pg, Source& my, int rows)
{
    const std::string n = std::to_string(rows);
    pg.exec("drop table if exists qv_cs_big");
    pg.exec("create table qv_cs_big (id int primary key, name varchar(40), amount numeric(12,2), at timestamp(6))");
    pg.exec("insert into qv_cs_big select g, 'name ' || g, g * 1.25, timestamp '2024-01-01' + g * interval '1 "
            "second' from generate_series(1, " + n + ") g");
    my.exec("drop table if exists qv_cs_big");
    my.exec("create table qv_cs_big (id int primary key, name varchar(40), amount decimal(14,3), at datetime(6))");
    my.exec("insert into qv_cs_big select seq, concat('name ', seq), seq * 1.25, timestamp '2024-01-01 00:00:00' + "
            "interval seq second from seq_1_to_" + n);
}

} // namespace

// Larger tables, differences scattered over the key's range and bunched in one stretch of it:
// each found as the stream finds it; with every row differing the checksum streams by itself.
TEST(ChecksumLarger, ScatteredAndBunchedDifferences)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    TempDir dir;
    auto pg = server(DbKind::PostgreSQL), my = server(DbKind::MySQL);
    bigTables(*pg, *my, 40000);
    Runs run{"select * from qv_cs_big", "select * from qv_cs_big", {"id"}, {}, "qv_cs_big", "qv_cs_big"};
    Seen seen = expectAsStreamed(*pg, *my, run, dir, "equal");
    EXPECT_EQ(seen.changed + seen.only1 + seen.only2, 0);
    EXPECT_EQ(seen.checksum.rows[0], 0);

    // Scattered: every 997th row changed, some deleted, one added.
    my->exec("update qv_cs_big set name = 'changed' where id % 997 = 0");
    my->exec("delete from qv_cs_big where id % 4001 = 0");
    my->exec("insert into qv_cs_big values (50000, 'new', 1, null)");
    seen = expectAsStreamed(*pg, *my, run, dir, "scattered");
    EXPECT_EQ(seen.changed, 40);
    EXPECT_EQ(seen.only1, 9);
    EXPECT_EQ(seen.only2, 1);
    EXPECT_LE(seen.checksum.rows[1], 50);

    // Bunched: a stretch of 600 keys (one of them changed already, one deleted). The groups
    // go by the key's hash, so a stretch of keys spreads over many groups as scattered keys do.
    my->exec("update qv_cs_big set name = concat(name, '.') where id between 19801 and 20400");
    seen = expectAsStreamed(*pg, *my, run, dir, "bunched");
    EXPECT_EQ(seen.changed, 600 + 40 - 1 - 1);
    EXPECT_LE(seen.checksum.rows[1], 700);

    // Every row differs: reading them all costs less than splitting every group.
    my->exec("update qv_cs_big set name = concat(name, '!')");
    seen = expectAsStreamed(*pg, *my, run, dir, "every row", false);
    EXPECT_EQ(seen.checksum.streamedBecause, "most groups differ");
    EXPECT_EQ(seen.changed, 40000 - 9);
    pg->exec("drop table qv_cs_big");
    my->exec("drop table qv_cs_big");
}

// One server far away behind a relay that adds latency and limits the bandwidth: the checksum
// finds what the stream finds, and with few rows differing far fewer bytes cross the relay.
TEST(ChecksumFarServer, FewDifferencesMoveFarFewerBytes)
{
    QV_NEED_SERVER(test::ServerEnv::pg());
    QV_NEED_SERVER(test::ServerEnv::my());
    TempDir dir;
    auto pg = server(DbKind::PostgreSQL), my = server(DbKind::MySQL);
    bigTables(*pg, *my, 300000);
    my->exec("update qv_cs_big set name = 'changed' where id % 1201 = 0");
    my->exec("delete from qv_cs_big where id % 30011 = 0");
    test::TcpRelay relay(my->env.host, std::stoi(my->env.port));
    relay.throttle(2, 200u << 20);
    Source far;
    far.kind = DbKind::MySQL;
    far.env = my->env;
    far.port = std::to_string(relay.port());
    Runs run{"select * from qv_cs_big", "select * from qv_cs_big", {"id"}, {}, "", ""};

    relay.resetCounts();
    const Seen streamed = runSession(*pg, far, run, CompareMode::Stream, dir);
    const uint64_t streamBytes = relay.bytesToClient() + relay.bytesToServer();
    relay.resetCounts();
    const Seen summed = runSession(*pg, far, run, CompareMode::Checksum, dir);
    const uint64_t checksumBytes = relay.bytesToClient() + relay.bytesToServer();
    ASSERT_EQ(streamed.error, "");
    ASSERT_EQ(summed.error, "");
    EXPECT_EQ(summed.changed, streamed.changed);
    EXPECT_EQ(summed.only1, streamed.only1);
    EXPECT_EQ(summed.only2, streamed.only2);
    EXPECT_EQ(summed.rows1, streamed.rows1);
    EXPECT_EQ(summed.rows2, streamed.rows2);
    EXPECT_EQ(summed.changed, 249);
    EXPECT_EQ(summed.only1, 9);
    EXPECT_EQ(summed.method, "checksum");
    // What the stream moved is the whole table; the checksum, its groups and a few keys' rows.
    EXPECT_GT(streamBytes, 10u << 20);
    EXPECT_LT(checksumBytes * 10, streamBytes) << checksumBytes << " against " << streamBytes;
    std::printf("bytes through the relay: stream %llu, checksum %llu\n",
                static_cast<unsigned long long>(streamBytes), static_cast<unsigned long long>(checksumBytes));
    pg->exec("drop table qv_cs_big");
    my->exec("drop table qv_cs_big");
}
