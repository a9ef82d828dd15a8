// Scripts that the target table accepts as its catalog declares it: identity and generated
// columns, single-precision keys, keys its unique indexes take for equal (case, accents,
// trailing blanks), two rows swapping a unique value, foreign keys to the table itself,
// dates before year 1, and values the column cannot hold. Each case is compared, scripted
// with the target's catalog, and run by the target's own client (psql, mariadb, sqlite3):
// the next comparison finds nothing and the rows outside the query stay as they were; or
// the script is refused before its first line, naming the row's key and the column.
// Also: which result columns a query takes from the table under their own names.
#include "ScriptTestSupport.h"

#include "db/Connection.h"
#include "engine/CompareEngine.h"
#include "script/ScriptGenerator.h"
#include "script/TargetTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qv;
using script::Dialect;

namespace {

// Runs one statement through a Query of its own, so nothing carries over from one call to the next
// except what the database holds.
void exec(db::Connection& c, const std::string& sql)
{
    db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

// Filled by position in the case lists below, so the order of the fields matters. A new field
// belongs at the end with a default, as ignored has, or the existing lists stop matching.
struct Case {
    const char* name;
    std::vector<std::string> setup; // makes the tables src (the data wanted) and dst (the target)
    std::string select;             // the select list and filter of both panes: "select " + select
    // Used both as the script's key columns and as the comparison keys, so a case matches its rows
    // and addresses them in the script by the same columns.
    std::vector<std::string> keys;
    // When this is not empty the case ends at the refusal: scriptHas is not looked at and no
    // client is run.
    std::vector<std::string> refusedWith; // the failure names these; empty: the script converges
    std::vector<std::string> scriptHas;   // lines the script holds
    // Left out of both comparisons, the one before the script and the one after it, and passed to
    // the generator as well.
    std::vector<std::string> ignored = {};
};

// Points one query text at either table. "* from $T where id < 1000 order by id" with "src"
// becomes "select * from src where id < 1000 order by id". Only the first $T is replaced, and a
// select without one makes replace throw std::out_of_range, so every case needs exactly one.
std::string selectOf(const Case& c, const char* table)
{
    std::string s = c.select;
    const size_t at = s.find("$T");
    return "select " + s.replace(at, 2, table);
}

// The rows of dst that no query reads (id >= 1000), as text.
std::string bystanders(db::Connection& conn, Dialect d)
{
    // Ordered by id so that two snapshots can be compared as plain strings. The limit of 1000 has
    // to match the "id < 1000" in the cases' filters: a row at 1000 or above is what the panes do
    // not see and the script must not touch.
    db::MemTable t = test::loadPane(conn, d, "select * from dst where id >= 1000 order by id");
    std::string out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        // Stops two short of columnCount, so the last two columns of the loaded MemTable do not
        // enter the text. Written as c + 2 the bound also holds for a table with fewer than two
        // columns.
        for (int c = 0; c + 2 < t.columnCount(); ++c)
            out += (t.isNull(t.physAt(pos), c) ? std::string("null") : t.textAt(t.physAt(pos), c)) + "|";
        // One line per row, so an added or lost row changes the text as surely as a changed value
        // does.
        out += "\n";
    }
    return out;
}

// Loads both tables again, so it sees what the client has committed and not the panes runCase made
// earlier. Zero means that the script converged.
int differences(db::Connection& conn, Dialect d, const Case& c)
{
    db::MemTable src = test::loadPane(conn, d, selectOf(c, "src"));
    db::MemTable dst = test::loadPane(conn, d, selectOf(c, "dst"));
    engine::CompareOptions o;
    o.ignoredColumns = c.ignored;
    // dst is the first side and src the second, the same order as in runCase.
    const engine::CompareResult r = engine::compareTables(dst, src, c.keys, o);
    // All three kinds count: rows whose values differ and rows found on one side only. A script
    // that updates correctly but forgets an insert or a delete still gives a number above zero.
    return r.changed + r.only1 + r.only2;
}

// Takes one case from its tables to its verdict: set up, snapshot the bystanders, load and compare
// the panes, generate, then either check the refusal or run the script and compare again. It
// relies on setup to drop and recreate src and dst, because the cases share one connection and one
// database.
void runCase(db::Connection& conn, const test::ClientTarget& client, const Case& c)
{
    SCOPED_TRACE(c.name);
    const Dialect d = client.dialect;
    for (const std::string& s : c.setup)
        exec(conn, s);
    // Taken after setup and before any script runs; a later snapshot could not show what the
    // script did to these rows.
    const std::string before = bystanders(conn, d);
    db::MemTable src = test::loadPane(conn, d, selectOf(c, "src"));
    db::MemTable dst = test::loadPane(conn, d, selectOf(c, "dst"));
    engine::CompareOptions co;
    co.ignoredColumns = c.ignored;
    // The counts it returns are not used here. The call has to stand before the generation, which
    // works on the same two panes.
    engine::compareTables(dst, src, c.keys, co);

    script::ScriptOptions opt;
    opt.tableName = "dst";
    opt.keyColumns = c.keys;
    opt.comparisonKeys = c.keys;
    opt.dialect = d;
    opt.singleTransaction = true;
    // Read from the live database, so it has to follow setup: the cases recreate dst with
    // different columns, and a description from an earlier case would not fit.
    opt.table = script::describeTargetTable(conn, d, "dst");
    // A fatal check leaves runCase only; the loop in runCases goes on with the next case.
    ASSERT_TRUE(opt.table.found);
    opt.targetColumns = opt.table.columns;
    // A pointer to the local pane, which therefore has to outlive opt and the generation.
    // Declaring dst before opt sees to that.
    opt.target = &dst;
    // Takes the source first and the target second, the reverse of the compareTables call above.
    // Swapping the two would look for counterparts in the wrong table.
    opt.targetRow = engine::CounterpartFinder(src, dst, c.keys);
    opt.ignoredColumns = c.ignored;
    std::vector<std::string> lines;
    if (!c.refusedWith.empty()) {
        // Only DbError counts as a refusal. Another exception leaves runCase and ends the whole
        // test, with the remaining cases not run.
        try {
            script::GenerateUpdateScript(src, opt, lines);
            // Reached only if the generator did not throw. The failure is not fatal, so the check
            // on lines below still runs.
            ADD_FAILURE() << "the script was written";
        } catch (const db::DbError& e) {
            // Each part is searched for on its own, so their order in the message and the words
            // between them are free to change.
            for (const std::string& part : c.refusedWith)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos)
                    << e.what() << "\nlacks: " << part;
        }
        // A refusal must not leave half a script behind. The call to front() is evaluated only
        // when the expectation fails, that is when lines has an element.
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    // Not inside a try: a refusal of a case that should converge ends the test with the exception,
    // and the cases after it are not run.
    script::GenerateUpdateScript(src, opt, lines);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    // Searched in the joined text, so an entry may be a fragment of a line, such as the date
    // literal '0044-03-15 BC'.
    for (const std::string& l : c.scriptHas)
        EXPECT_NE(text.find(l), std::string::npos) << text << "\nlacks: " << l;

    // The process id keeps test processes running side by side from overwriting each other's
    // files. Within one process the cases run one after another and reuse the same two names.
    const std::string pid = std::to_string(getpid());
    const auto dir = std::filesystem::temp_directory_path();
    const auto file = dir / ("qv_rules_" + pid + ".sql"), log = dir / ("qv_rules_" + pid + ".log");
    test::writeFile(file, text);
    // Not fatal on purpose of what follows: after a failed client the comparison, the bystander
    // check and the removal of both files still take place. The log is read here, before it is
    // removed.
    EXPECT_EQ(test::runClient(client, file, log), 0) << text << "\n" << test::readFile(log);
    EXPECT_EQ(differences(conn, d, c), 0) << text;
    // Finding no differences is not enough, since the panes do not show these rows: a delete with
    // too wide a condition would pass the check above and fail here.
    EXPECT_EQ(bystanders(conn, d), before) << text;
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}

// The same shapes on every kind: swap of a unique value, a table that references itself.
std::vector<Case> commonCases(const std::string& intKey)
{
    // In the swap, row 1 wants 20 while row 2 holds it and row 2 wants 10 while row 1 holds it, so
    // no order of plain updates works and both keys must be named. In the second case an order
    // exists: row 2 moves to 30 before row 1 takes 20, and row 3 is deleted before row 5 brings
    // 40. In the third, 5 goes in before its child 3, row 7 lets go of parent 11 before 11 is
    // deleted, and the deletes run 12, 11, 10.
    return {
        {"two rows swap a unique value",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id " + intKey + " primary key, code int unique, v text)",
          "create table dst (id " + intKey + " primary key, code int unique, v text)",
          "insert into src values (1, 20, 'a'), (2, 10, 'b'), (3, 30, 'c')",
          "insert into dst values (1, 10, 'a'), (2, 20, 'b'), (3, 31, 'c'), (1000, 40, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {"id = 1", "id = 2"},
         {}},
        {"a unique value given up by one row and taken by another",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id " + intKey + " primary key, code int unique, v text)",
          "create table dst (id " + intKey + " primary key, code int unique, v text)",
          "insert into src values (1, 20, 'a'), (2, 30, 'b'), (5, 40, 'n')",
          "insert into dst values (1, 10, 'a'), (2, 20, 'b'), (3, 40, 'gone'), (1000, 50, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"a table that references itself",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id " + intKey + " primary key, parent int, v text)",
          "create table dst (id " + intKey + " primary key, parent int references dst(id), v text)",
          "insert into src values (1, null, 'root'), (3, 5, 'grandchild'), (5, 1, 'child'), (7, null, "
          "'moved')",
          "insert into dst values (1, null, 'root'), (10, null, 'old root'), (11, 10, 'old child'), "
          "(12, 11, 'old grandchild'), (7, 11, 'moved'), (1000, 1, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
    };
}

// Keeps the order of the list and uses one connection throughout. The tables of the last case stay
// in the database.
void runCases(db::Connection& conn, const test::ClientTarget& client, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        runCase(conn, client, c);
}

// The empty second member is the database file, which only the SQLite test fills; there the
// environment is the empty one.
test::ClientTarget serverClient(Dialect d, const test::ServerEnv& env)
{
    return {d, "", env};
}

} // namespace

// The refused values would otherwise be rounded or rejected by the server: 1.005 has three
// decimals for numeric(5,2), 1234.5 has four digits before the point where three fit, 1.4 is no
// integer, 40000 is past 32767, and half a second does not fit timestamp(0). The limits case is
// the other side of each rule: -32768, 32767 and -999.99 fit exactly, and 999.9900 fits because
// its extra decimals are zeros.
TEST(ScriptTargetRules, PostgreSQL)
{
    const auto env = test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    // The citext cases need the type before their tables are made. With "if not exists" the test
    // can be repeated on the same database.
    exec(conn, "create extension if not exists citext");
    std::vector<Case> cases = commonCases("int");
    // An explicit id for an identity column generated always needs "overriding system value", and
    // g is left for the server to compute. Updating such an id is not possible, hence the refusal
    // when src has 5 and dst has 1 for code 'a'. As a real, 0.1 is not the decimal 0.1, so the key
    // literal is cast; 16777217 is 2^24 + 1 and is stored as 16777216. Among the citext twins 'a'
    // of row 2 must go before 'A' of row 1 comes in. The ignored note of new row 2 becomes 'kept',
    // not 'theirs'.
    const std::vector<Case> own = {
        {"identity always and a stored generated column",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, a int, g int, v text)",
          "create table dst (id int generated always as identity primary key, a int, "
          "g int generated always as (a * 2) stored, v text)",
          "insert into src values (1, 1, 2, 'new'), (2, 2, 4, 'b'), (3, 5, 10, 'c')",
          "insert into dst (id, a, v) overriding system value values (1, 1, 'old'), (4, 4, 'gone'), (1000, "
          "9, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {"insert into dst(id, a, v) overriding system value"}},
        {"an identity column generated always is not updated",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int, code text primary key)",
          "create table dst (id int generated always as identity, code text primary key)",
          "insert into src values (5, 'a')", "insert into dst (code) values ('a')"},
         "* from $T order by code",
         {"code"},
         {"code = 'a'", "\"id\"", "identity"}},
        {"ignored columns stay out of the script",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, v text, note text)",
          "create table dst (id int primary key, v text, note text default 'kept')",
          "insert into src values (1, 'a', 'theirs'), (2, 'b', 'theirs')",
          "insert into dst values (1, 'old', 'mine'), (1000, 'x', 'mine')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {"insert into dst(id, v)"},
         {"note"}},
        {"single-precision keys",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int, k real primary key, v text)",
          "create table dst (id int, k real primary key, v text)",
          "insert into src values (1, 0.1, 'new'), (2, 16777217, 'new'), (3, 1.0 / 3, 'new')",
          "insert into dst values (1, 0.1, 'old'), (2, 16777217, 'old'), (3, 1.0 / 3, 'old'), (4, 2.5, "
          "'gone'), "
          "(1000, 7.25, 'x')"},
         "* from $T where id < 1000 order by id",
         {"k"},
         {},
         {"where k = cast(0.1 as real)"}},
        {"citext twins",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, code citext unique)",
          "create table dst (id int primary key, code citext unique)",
          "insert into src values (1, 'A'), (3, 'b')",
          "insert into dst values (2, 'a'), (4, 'B'), (1000, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"citext keys",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int, code citext primary key)",
          "create table dst (id int, code citext primary key)", "insert into src values (1, 'A'), (2, 'Ä')",
          "insert into dst values (1, 'a'), (2, 'ä'), (1000, 'x')"},
         "* from $T where id < 1000 order by id",
         {"code"},
         {},
         {}},
        {"dates before year 1",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, d date, ts timestamp, tz timestamptz)",
          "create table dst (id int primary key, d date, ts timestamp, tz timestamptz)",
          "insert into src values (1, '0044-03-15 BC', '0001-01-01 00:00:00 BC', '0044-03-15 12:00:00+00 "
          "BC'), "
          "(2, '0001-12-31 BC', '4713-01-01 00:00:00 BC', null)",
          "insert into dst values (1, '2024-01-01', '2024-01-01', null), (1000, '0001-01-01 BC', null, "
          "null)"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {"'0044-03-15 BC'"}},
        {"values at the columns' limits",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, s int, n numeric(10,4), ts timestamp(6), f real)",
          "create table dst (id int primary key, s smallint, n numeric(5,2), ts timestamp(0), f int)",
          "insert into src values (1, 0, 0, '2024-01-01 00:00:01', 0), (2, -32768, -999.99, null, -2), "
          "(3, 32767, 999.9900, '1999-12-31 23:59:59', 3e4), (4, null, 0.5, null, null)",
          "insert into dst values (1, 1, 1, '2024-01-01', 1), (1000, 5, 5, null, 5)"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"more decimal places than the column holds",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, amount numeric(10,3))",
          "create table dst (id int primary key, amount numeric(5,2))", "insert into src values (1, 1.005)",
          "insert into dst values (1, 1)"},
         "* from $T order by id",
         {"id"},
         {"id = 1", "amount", "numeric(5,2)"}},
        {"more digits than the column holds",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, amount numeric)",
          "create table dst (id int primary key, amount numeric(5,2))", "insert into src values (7, 1234.5)"},
         "* from $T order by id",
         {"id"},
         {"id = 7", "amount"}},
        {"a fraction into an integer",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, n numeric)", "create table dst (id int primary key, n int)",
          "insert into src values (1, 1.4)", "insert into dst values (1, 1)"},
         "* from $T order by id",
         {"id"},
         {"id = 1", "\"n\"", "int4"}},
        {"a value past smallint",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, n int)", "create table dst (id int primary key, n smallint)",
          "insert into src values (3, 40000)"},
         "* from $T order by id",
         {"id"},
         {"id = 3", "\"n\""}},
        {"fractional seconds into timestamp(0)",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, ts timestamp(6))",
          "create table dst (id int primary key, ts timestamp(0))",
          "insert into src values (2, '2024-01-01 00:00:00.5')"},
         "* from $T order by id",
         {"id"},
         {"id = 2", "\"ts\""}},
    };
    // The common cases stay in front, so they run first on each kind of database.
    cases.insert(cases.end(), own.begin(), own.end());
    runCases(conn, serverClient(Dialect::PostgreSQL, env), cases);
}

// TIMESTAMP ends at second 2^31 - 1, which is 2038-01-19 03:14:07 UTC: that value passes, with its
// fraction too where the column is timestamp(6), and one second later is refused. A tinyint
// unsigned takes 0 to 255, so 255 passes and -1 is refused. 3e15 is below 2^53, so the double
// holds it exactly and it goes into bigint unchanged.
TEST(ScriptTargetRules, MariaDB)
{
    const auto env = test::ServerEnv::my();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    std::vector<Case> cases = commonCases("int");
    // Under utf8mb4_general_ci 'é' equals 'E' and 'x' equals 'x  ' with its blanks, so each new
    // row of the twins case collides with an old one until that is deleted. In the generated case
    // g and p follow from a: for a = 5 they are 10 and 6, the values src holds, so writing a alone
    // makes all three agree.
    const std::vector<Case> own = {
        {"virtual and persistent columns, an auto-increment key",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, a int, g int, p int, v text)",
          "create table dst (id int auto_increment primary key, a int, g int as (a * 2) virtual, "
          "p int as (a + 1) persistent, v text)",
          "insert into src values (1, 1, 2, 2, 'new'), (2, 2, 4, 3, 'b'), (3, 5, 10, 6, 'c')",
          "insert into dst (id, a, v) values (1, 1, 'old'), (4, 4, 'gone'), (1000, 9, 'x')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {"insert into dst(id, a, v)"}},
        {"FLOAT keys",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int, k float primary key, v text)",
          "create table dst (id int, k float primary key, v text)",
          "insert into src values (1, 0.1, 'new'), (2, 1.5, 'new'), (3, 0.3, 'new'), (5, 16777217, 'new'), "
          "(6, 1e0 / 3, 'new')",
          "insert into dst values (1, 0.1, 'old'), (2, 1.5, 'old'), (3, 0.3, 'old'), (4, 2.5, 'gone'), "
          "(5, 16777217, 'old'), (6, 1e0 / 3, 'old'), (1000, 7.25, 'x')"},
         "* from $T where id < 1000 order by id",
         {"k"},
         {},
         {"where k = cast(0.1 as float)"}},
        {"_ci twins: case, accents, trailing blanks",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, code varchar(20) collate utf8mb4_general_ci unique)",
          "create table dst (id int primary key, code varchar(20) collate utf8mb4_general_ci unique)",
          "insert into src values (1, 'A'), (3, 'é'), (5, 'x')",
          "insert into dst values (2, 'a'), (4, 'E'), (6, 'x  '), (1000, 'z')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"_ci keys",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int, code varchar(20) collate utf8mb4_general_ci primary key)",
          "create table dst (id int, code varchar(20) collate utf8mb4_general_ci primary key)",
          "insert into src values (1, 'A'), (2, 'é')",
          "insert into dst values (1, 'a'), (2, 'e'), (1000, 'z')"},
         "* from $T where id < 1000 order by id",
         {"code"},
         {},
         {}},
        {"TIMESTAMP up to its last second",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, ts datetime(6))",
          "create table dst (id int primary key, ts timestamp(6) null)",
          "insert into src values (1, '2038-01-19 03:14:07.999999'), (2, '1970-01-01 00:00:01')",
          "insert into dst values (1000, '2000-01-01 00:00:00')"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"TIMESTAMP past 2038",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, ts datetime)",
          "create table dst (id int primary key, ts timestamp null)",
          "insert into src values (1, '2038-01-19 03:14:07'), (2, '2038-01-19 03:14:08')"},
         "* from $T order by id",
         {"id"},
         {"id = 2", "\"ts\"", "2038"}},
        {"values at the columns' limits",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, u int, n decimal(10,4), ts datetime(6), f double, d date)",
          "create table dst (id int primary key, u tinyint unsigned, n decimal(5,2), ts datetime, f bigint, "
          "d date)",
          "insert into src values (1, 0, 0, '2024-01-01 00:00:01', 0, '0001-01-01'), "
          "(2, 255, -999.99, null, -2, '9999-12-31'), (3, 128, 999.9900, '1999-12-31 23:59:59', 3e15, "
          "'0000-01-01')",
          "insert into dst values (1, 1, 1, '2024-01-01', 1, null), (1000, 5, 5, null, 5, null)"},
         "* from $T where id < 1000 order by id",
         {"id"},
         {},
         {}},
        {"more decimal places than the column holds",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, amount decimal(10,3))",
          "create table dst (id int primary key, amount decimal(5,2))", "insert into src values (1, 1.005)",
          "insert into dst values (1, 1)"},
         "* from $T order by id",
         {"id"},
         {"id = 1", "amount", "decimal(5,2)"}},
        {"a fraction into an integer",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, n decimal(5,1))",
          "create table dst (id int primary key, n int)", "insert into src values (1, 1.4)"},
         "* from $T order by id",
         {"id"},
         {"id = 1", "\"n\""}},
        {"a negative value into an unsigned column",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, n int)",
          "create table dst (id int primary key, n tinyint unsigned)", "insert into src values (4, -1)"},
         "* from $T order by id",
         {"id"},
         {"id = 4", "\"n\""}},
        {"fractional seconds into datetime",
         {"drop table if exists src", "drop table if exists dst",
          "create table src (id int primary key, ts datetime(6))",
          "create table dst (id int primary key, ts datetime)",
          "insert into src values (5, '2024-01-01 00:00:00.25')"},
         "* from $T order by id",
         {"id"},
         {"id = 5", "\"ts\""}},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    // MariaDB goes by Dialect::MySQL; there is no dialect of its own in these tests.
    runCases(conn, serverClient(Dialect::MySQL, env), cases);
}

TEST(ScriptTargetRules, SQLite)
{
    // The callback gets both an open connection and the path of the same database file. The
    // connection makes and compares the tables, and the sqlite3 client opens the file by its path
    // to run the script.
    test::withScratchSqlite("qv_rules", [](db::Connection& conn, const std::string& file) {
        // "integer" and not "int": in SQLite only a column declared integer primary key becomes
        // the row's own rowid.
        std::vector<Case> cases = commonCases("integer");
        // Both generated columns must stay out of the insert, the virtual g as well as the stored
        // s. For the new row a = 2 they come out as 4 and 3, as in src. With nocase, 'A' and 'a'
        // are one value to the unique index, so old rows 2 and 4 have to be gone before rows 1 and
        // 3 come in.
        const std::vector<Case> own = {
            {"virtual and stored generated columns",
             {"drop table if exists src", "drop table if exists dst",
              "create table src (id integer primary key, a int, g int, s int, v text)",
              "create table dst (id integer primary key, a int, g int generated always as (a * 2) virtual, "
              "s int generated always as (a + 1) stored, v text)",
              "insert into src values (1, 1, 2, 2, 'new'), (2, 2, 4, 3, 'b')",
              "insert into dst (id, a, v) values (1, 1, 'old'), (4, 4, 'gone'), (1000, 9, 'x')"},
             "* from $T where id < 1000 order by id",
             {"id"},
             {},
             {"insert into dst(id, a, v)"}},
            {"nocase twins",
             {"drop table if exists src", "drop table if exists dst",
              "create table src (id integer primary key, code text collate nocase unique)",
              "create table dst (id integer primary key, code text collate nocase unique)",
              "insert into src values (1, 'A'), (3, 'b')",
              "insert into dst values (2, 'a'), (4, 'B'), (1000, 'x')"},
             "* from $T where id < 1000 order by id",
             {"id"},
             {},
             {}},
        };
        cases.insert(cases.end(), own.begin(), own.end());
        runCases(conn, {Dialect::SQLite, file, {}}, cases);
    });
}

// Which result columns a script may write: the table's own, under their own names.
TEST(ScriptTargetRules, ColumnOrigins)
{
    struct Query {
        const char* sql;
        // Result columns that bear the name of a table column but do not carry that column's
        // values, in the order of the select list.
        std::vector<std::string> misplaced;
    };
    // A name alone proves nothing: in "select code as id" the id holds codes, and a script that
    // wrote it into al.id would damage the keys. The same goes for an expression, a subquery or a
    // joined table's column under the name v. A table alias or a closing semicolon changes nothing
    // about the origin.
    const std::vector<Query> queries = {
        {"select * from al", {}},
        {"select al.* from al;", {}},
        {"select id, v from al where id > 0 order by id", {}},
        {"select t.id, t.code from al t", {}},
        {"select code as id, v from al", {"id"}},
        {"select id, w as v from al", {"v"}},
        {"select id, upper(v) as v from al", {"v"}},
        {"select id, (select max(v) from al) as v from al", {"v"}},
        {"select al.id, o.v from al join other o on o.id = al.id", {"v"}},
        {"select id, id + 1 as extra from al", {}}, // not a column of the table: left out anyway
    };
    // Returns nothing, as the fatal ASSERT macros require. They leave the lambda only, so a
    // failure on one kind of database does not stop the checks on the next.
    auto check = [&](db::Connection& conn, Dialect d) {
        for (const char* s : {"drop table if exists al", "drop table if exists other"})
            exec(conn, s);
        exec(conn, "create table al (id int primary key, code int unique, v text, w text)");
        exec(conn, "create table other (id int primary key, v text)");
        // Comes after the create statements, since it reads the table as the database now has it.
        const script::TargetTable t = script::describeTargetTable(conn, d, "al");
        ASSERT_TRUE(t.found);
        for (const Query& q : queries) {
            SCOPED_TRACE(q.sql);
            const auto m = script::misplacedColumns(conn, d, t, q.sql);
            // Must be fatal: the next line dereferences m, which is not allowed on an empty
            // optional.
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(*m, q.misplaced);
        }
        // Another table of the same columns is not the table either.
        const script::TargetTable other = script::describeTargetTable(conn, d, "other");
        // Both names exist in other, yet both values come from al, so both are reported. A check
        // by column names alone would return an empty list.
        const auto m = script::misplacedColumns(conn, d, other, "select id, v from al");
        ASSERT_TRUE(m.has_value());
        // The parentheses around the vector are needed: the preprocessor would otherwise split the
        // macro's arguments at the comma inside the braces.
        EXPECT_EQ(*m, (std::vector<std::string>{"id", "v"}));
    };
    {
        // The block of its own ends the connection and the trace label before the next kind
        // starts, and lets both blocks use the same names.
        const auto env = test::ServerEnv::pg();
        QV_NEED_SERVER(env);
        db::Connection conn;
        env.fill(conn.params());
        conn.open();
        SCOPED_TRACE("PostgreSQL");
        check(conn, Dialect::PostgreSQL);
    }
    {
        const auto env = test::ServerEnv::my();
        QV_NEED_SERVER(env);
        db::Connection conn;
        env.fill(conn.params());
        conn.open();
        SCOPED_TRACE("MariaDB");
        check(conn, Dialect::MySQL);
    }
    // The file path has no use here, because no script is run by a client.
    test::withScratchSqlite("qv_origins", [&](db::Connection& conn, const std::string&) {
        SCOPED_TRACE("SQLite");
        check(conn, Dialect::SQLite);
    });
}

// Across kinds: a PostgreSQL date before year 1 has no MariaDB form, so the MariaDB side's
// script is refused before its first line; the PostgreSQL side's script is written.
TEST(ScriptTargetRules, DatesBeforeYearOneAcrossKinds)
{
    // Unlike the tests above, this one needs both servers at once: each pane comes from a
    // different one.
    const auto pgEnv = test::ServerEnv::pg(), myEnv = test::ServerEnv::my();
    QV_NEED_SERVER(pgEnv);
    QV_NEED_SERVER(myEnv);
    db::Connection pg, my;
    pgEnv.fill(pg.params());
    myEnv.fill(my.params());
    pg.open();
    my.open();
    for (db::Connection* c : {&pg, &my}) {
        exec(*c, "drop table if exists bc");
        exec(*c, "create table bc (id int primary key, d date)");
    }
    // Row 1 differs and row 2 is equal on both sides, so each direction has a single row to script
    // and the key named in the refusal can only be 1.
    exec(pg, "insert into bc values (1, '0044-03-15 BC'), (2, '2024-01-31')");
    exec(my, "insert into bc values (1, '2024-01-01'), (2, '2024-01-31')");
    db::MemTable p = test::loadPane(pg, Dialect::PostgreSQL, "select * from bc order by id");
    db::MemTable m = test::loadPane(my, Dialect::MySQL, "select * from bc order by id");
    // One comparison serves both directions; the two scripts below only exchange the roles of
    // source and target.
    engine::compareTables(p, m, {"id"});
    // Builds the options for writing to one side. The result keeps a pointer to target, so the
    // pane passed in must outlive it; p and m live until the end of the test. The finder takes the
    // source first here too, as in runCase.
    auto options = [&](db::Connection& c, Dialect d, const db::MemTable& target, const db::MemTable& source) {
        script::ScriptOptions o;
        o.tableName = "bc";
        o.keyColumns = {"id"};
        o.dialect = d;
        o.table = script::describeTargetTable(c, d, "bc");
        o.targetColumns = o.table.columns;
        o.target = &target;
        o.targetRow = engine::CounterpartFinder(source, target, {"id"});
        return o;
    };
    std::vector<std::string> lines;
    try {
        // Rows come from the PostgreSQL pane p and the target is the MariaDB pane m, so 44 BC
        // would have to be written as a MariaDB date.
        script::GenerateUpdateScript(p, options(my, Dialect::MySQL, m, p), lines);
        ADD_FAILURE() << "the MariaDB script was written";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("id = 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"d\""), std::string::npos) << e.what();
    }
    // Also a condition for the second half, which passes the same vector on: anything left in it
    // would mix with the PostgreSQL script.
    EXPECT_TRUE(lines.empty());
    // The opposite direction: m is the source, so row 1 of the PostgreSQL table is to get
    // 2024-01-01 in place of its date before year 1. The script is only generated and searched,
    // not run.
    script::GenerateUpdateScript(m, options(pg, Dialect::PostgreSQL, p, m), lines);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    EXPECT_NE(text.find("set d = '2024-01-01'"), std::string::npos) << text;
}
