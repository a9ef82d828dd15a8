// Generated scripts applied to real databases: two tables with every supported type and
// hostile values are loaded as the panes load them, compared, and the script of one pane
// is run statement by statement on its table; a second comparison must find nothing.
#include "ScriptTestSupport.h"

#include "engine/CompareEngine.h"
#include "db/Connection.h"
#include "script/ScriptGenerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qv;
using script::Dialect;

namespace {

// One column of the test tables: its declaration and literals (in the database's own
// syntax) that rows take in turn. Every list holds null.
struct ColumnSpec {
    // The column's name and type, pasted unchanged into create table. A name that needs quotes
    // carries them here in the database's own style: double quotes for SQLite and PostgreSQL,
    // backticks for MariaDB.
    const char* decl;
    // Each entry is SQL source, not a value: it goes into the insert statement as it stands, so
    // strings bring their own quotes and expressions such as char(10) are evaluated by the
    // database. The list must not be empty, because literalFor takes an index modulo its size.
    std::vector<const char*> literals;
};

// Describes the test tables for one kind of database. keyDecl comes first in create table and
// columns follow in order; rowValues writes its values in that same order, as the inserts name no
// columns.
struct Backend {
    Dialect dialect;
    std::vector<ColumnSpec> columns; // after "id", the key
    const char* keyDecl;
};

const Backend& sqliteBackend()
{
    // SQLite gives a backslash in a literal no meaning, so line breaks are built with char() and
    // 'back\slash' holds a single backslash. 9e999 is beyond the range of a double and is stored
    // as infinity, and the two long values of "i" are the ends of the 64-bit integer range.
    static const Backend b{
        Dialect::SQLite,
        {
            {"\"order\" text",
             {"'it''s'", "null", "''", "'semi; drop table t; --'",
              "'line1' || char(10) || 'line2' || char(13, 10)", "'Привет 😀'", "'back\\slash'",
              "'\"dq\" `bt`'"}},
            {"\"Mixed Name\" varchar(50)", {"'v'", "null", "''", "':name and ? marks'", "'x''y'"}},
            {"ch char(5)", {"'ab'", "null", "''", "'ab '"}},
            {"i int", {"1", "null", "-9223372036854775808", "9223372036854775807", "0"}},
            {"f real", {"0.1", "null", "1e300", "-2.5", "9e999", "-0.0"}},
            {"num numeric", {"12.5", "null", "-3", "0.001"}},
            {"b boolean", {"1", "null", "0"}},
            {"d date", {"'2024-01-31'", "null", "'0001-01-01'", "'9999-12-31'"}},
            {"tm time", {"'13:05:00'", "null", "'23:59:59.999999'", "'00:00:00'"}},
            {"dt datetime", {"'2024-01-31 13:05:00'", "null", "'1999-12-31 23:59:59.5'"}},
            {"ts timestamp", {"'2024-02-29 00:00:00'", "null", "'1970-01-01 00:00:00'"}},
            {"bl blob", {"x'00ff27'", "null", "x''", "x'5c00'"}},
            {"g guid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "null"}},
        },
        "id integer primary key",
    };
    return b;
}

const Backend& pgBackend()
{
    // Escapes such as \n work only in the E'' form here; plain literals keep the backslash, which
    // the bytea values in \x form rely on. The long numeric has 38 digits, far more than a double
    // can hold, so a detour through floating point would show up as a difference. The tstz value
    // with +03 is the instant 09:00:00.25 UTC.
    static const Backend b{
        Dialect::PostgreSQL,
        {
            {"\"order\" text",
             {"'it''s'", "null", "''", "'semi; drop table t; --'", "E'line1\\nline2\\r\\n'", "'Привет 😀'",
              "'back\\slash'", "'\"dq\" `bt`'"}},
            {"\"Mixed Name\" varchar(50)", {"'v'", "null", "''", "':name and ? marks'", "'x''y'"}},
            {"ch char(5)", {"'ab'", "null", "''", "'ab '"}},
            {"i2 smallint", {"1", "null", "-32768", "32767"}},
            {"i8 bigint", {"1", "null", "-9223372036854775808", "9223372036854775807"}},
            {"num numeric(40,9)",
             {"12.5", "null", "-0.000000001", "12345678901234567890123456789.123456789"}},
            {"f4 real", {"0.1", "null", "3.4e38", "-1.5"}},
            {"f8 double precision", {"0.1", "null", "1e300", "'Infinity'", "'-Infinity'", "-0.0", "5e-324"}},
            {"b boolean", {"true", "null", "false"}},
            {"d date", {"'2024-01-31'", "null", "'0001-01-01'", "'9999-12-31'"}},
            {"tm time", {"'13:05:00'", "null", "'23:59:59.999999'", "'00:00:00'"}},
            {"ts timestamp", {"'2024-01-31 13:05:00'", "null", "'1999-12-31 23:59:59.5'"}},
            {"tstz timestamptz", {"'2024-01-31 13:05:00+00'", "null", "'2000-06-30 12:00:00.25+03'"}},
            {"m money", {"12.5", "null", "-1234.56"}},
            {"by bytea", {"'\\x00ff27'::bytea", "null", "'\\x'::bytea", "'\\x5c00'::bytea"}},
            {"u uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "null"}},
            {"j jsonb", {"'{\"a\": \"it''s\"}'", "null", "'[]'"}},
        },
        "id integer primary key",
    };
    return b;
}

// By default MariaDB reads a backslash in a literal as an escape, so each one is doubled for SQL
// and doubled again for C++: 'trailing\\' in SQL is text ending in one backslash, right before the
// closing quote. Time types need (6) to keep fractions of a second, since their default precision
// is whole seconds. The explicit null on "ts" matters: a timestamp column can otherwise be not
// null by default and turn an inserted null into the current time.
const Backend& mariaBackend()
{
    // The connection speaks utf8mb3, which has no four-byte characters: no emoji here.
    static const Backend b{
        Dialect::MySQL,
        {
            {"`order` text",
             {"'it''s'", "null", "''", "'semi; drop table t; --'", "'line1\\nline2\\r\\n'", "'Привет'",
              "'back\\\\slash'", "'\"dq\" `bt`'", "'trailing\\\\'"}},
            {"`Mixed Name` varchar(50)", {"'v'", "null", "''", "':name and ? marks'", "'x''y'"}},
            {"ch char(5)", {"'ab'", "null", "''"}},
            {"i1 tinyint(1)", {"1", "null", "-128"}},
            {"i2 smallint", {"1", "null", "-32768", "32767"}},
            {"i8 bigint", {"1", "null", "-9223372036854775808", "9223372036854775807"}},
            {"num decimal(40,9)", {"12.5", "null", "-0.000000001", "1234567890123456789012345678.123456789"}},
            {"f4 float", {"0.5", "null", "-1.5"}},
            {"f8 double", {"0.1", "null", "1e300", "-2.5", "5e-324"}},
            {"d date", {"'2024-01-31'", "null", "'1000-01-01'", "'9999-12-31'"}},
            {"tm time(6)", {"'13:05:00'", "null", "'23:59:59.999999'", "'00:00:00'"}},
            {"dt datetime(6)", {"'2024-01-31 13:05:00'", "null", "'1999-12-31 23:59:59.5'"}},
            {"ts timestamp(6) null", {"'2024-01-31 13:05:00'", "null", "'2000-06-30 12:00:00.25'"}},
            {"bl blob", {"x'00ff27'", "null", "x''", "x'5c00'"}},
            {"vb varbinary(20)", {"x'0001'", "null", "x''"}},
            {"e enum('a','b''c')", {"'a'", "null", "'b''c'"}},
        },
        "id int primary key",
    };
    return b;
}

// The literal of column c in the row with this id; `variant` moves the row to other
// literals (a changed row of the second table).
std::string literalFor(const ColumnSpec& col, int c, int id, int variant)
{
    // For id 2 and column 1 with five literals, variant 0 gives 7 % 5 = 2 and variant 2 gives 9 %
    // 5 = 4. Even columns move twice as far as odd ones. A move by a multiple of the list's size
    // lands on the same literal, so a changed row can keep some cells. In a list of three, id * 3
    // drops out and only the variant makes rows differ. Adding a literal therefore changes which
    // rows take which values.
    const size_t n = col.literals.size();
    return col.literals[static_cast<size_t>(id * 3 + c + variant * (c % 2 ? 1 : 2)) % n];
}

// Builds the parenthesized list for an insert. With the SQLite columns, id 3 and variant 0 start
// as (3, null, 'v', 'ab ', -9223372036854775808.
std::string rowValues(const Backend& b, int id, int variant)
{
    std::string s = "(";
    s += std::to_string(id);
    for (size_t c = 0; c < b.columns.size(); ++c) {
        s += ", ";
        s += literalFor(b.columns[c], static_cast<int>(c), id, variant);
    }
    s += ')';
    return s;
}

void exec(db::Connection& conn, const std::string& sql)
{
    db::Query q(&conn);
    q.setSql(sql);
    q.execute();
}

// The names are fixed, so two runs against the same server database would drop each other's
// tables. The tables also stay behind after a test.
const char* kTable1 = "qv_script_rt1";
const char* kTable2 = "qv_script_rt2";

// The first table holds ids 1..6; the second 1..4 and 7..8, with 2 and 3 changed and
// 4 changed in every column, so that both scripts insert, update and delete.
void createTables(db::Connection& conn, const Backend& b)
{
    for (const char* t : {kTable1, kTable2}) {
        // roundTrip runs twice on one connection, and the first script has altered a table by
        // then, so both are built anew.
        exec(conn, std::string("drop table if exists ") + t);
        std::string ddl = std::string("create table ") + t + " (" + b.keyDecl;
        for (const ColumnSpec& c : b.columns)
            ddl += std::string(", ") + c.decl;
        exec(conn, ddl + ")");
    }
    for (int id : {1, 2, 3, 4, 5, 6})
        exec(conn, std::string("insert into ") + kTable1 + " values " + rowValues(b, id, 0));
    // The id itself serves as the variant for rows 2 to 4, which gives each a different shift; row
    // 1 uses variant 0 and is the same in both tables.
    for (int id : {1, 2, 3, 4, 7, 8})
        exec(conn, std::string("insert into ") + kTable2 + " values " +
                       rowValues(b, id, id >= 2 && id <= 4 ? id : 0));
}

db::MemTable loadPane(db::Connection& conn, Dialect d, const std::string& table)
{
    return test::loadPane(conn, d, "select * from " + table + " order by id");
}

// Lists the rows whose cell_list is not empty, as text with the id, so that a failed check shows
// which rows still differ. Call it after compareTables. Column 0 is the id because keyDecl opens
// the table.
std::vector<std::string> markedRows(db::MemTable& t)
{
    std::vector<std::string> out;
    const int marker = t.fieldByName("cell_list");
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const std::string m = t.textAt(t.physAt(pos), marker);
        const std::string id = t.textAt(t.physAt(pos), 0);
        if (!m.empty())
            out.push_back("id " + id + ": " + m);
    }
    return out;
}

// Runs each statement of the script (statements end at the empty line after them) and
// counts them by kind.
struct Applied {
    int inserts = 0, updates = 0, deletes = 0;
};

Applied runScript(db::Connection& conn, const std::vector<std::string>& lines)
{
    Applied a;
    std::string stmt;
    for (const std::string& l : lines) {
        // Lines gather here until an empty one ends the statement. Two empty lines in a row would
        // execute an empty statement.
        if (!l.empty()) {
            stmt += stmt.empty() ? l : "\n" + l;
            continue;
        }
        SCOPED_TRACE(stmt);
        // An update has its set clause on a later, indented line, so this prefix matches only a
        // block that begins with set.
        if (stmt.starts_with("set ")) {
            // The session block: one statement a line.
            for (size_t from = 0; from < stmt.size();) {
                // The last line has no line break after it: find returns npos, the end is cut to
                // the size, and from then passes the size and stops the loop. For "set a;\nset b;"
                // (13 characters) the ends are 6 and 13.
                const size_t end = std::min(stmt.find('\n', from), stmt.size());
                exec(conn, stmt.substr(from, end - from));
                from = end + 1;
            }
            stmt.clear();
            continue;
        }
        exec(conn, stmt);
        // Each test adds 0 or 1. Statements such as begin and commit are executed but not counted.
        a.inserts += stmt.starts_with("insert ");
        a.updates += stmt.starts_with("update ");
        a.deletes += stmt.starts_with("delete ");
        stmt.clear();
    }
    // Lines left over here were gathered but never executed.
    EXPECT_TRUE(stmt.empty()) << "script does not end with an empty line";
    return a;
}

// Makes the table behind one pane hold the other's data and checks it.
void roundTrip(db::Connection& conn, const Backend& b, bool firstPane)
{
    SCOPED_TRACE(firstPane ? "script of the first pane" : "script of the second pane");
    createTables(conn, b);
    db::MemTable m1 = loadPane(conn, b.dialect, kTable1);
    db::MemTable m2 = loadPane(conn, b.dialect, kTable2);
    // The comparison must come before the script: the generator receives only the other pane's
    // table, yet has to write deletes for ids that this table's query did not return.
    engine::compareTables(m1, m2, {"id"});

    script::ScriptOptions opt;
    opt.tableName = firstPane ? kTable1 : kTable2;
    opt.keyColumns = {"id"};
    opt.quoteColumnNames = true; // "order" and "Mixed Name" need it
    opt.dialect = b.dialect;
    std::vector<std::string> lines;
    // The table passed is the source of the data, while opt.tableName is the one to be changed:
    // the first pane's script is made from m2 and alters the first table.
    script::GenerateUpdateScript(firstPane ? m2 : m1, opt, lines);

    const Applied a = runScript(conn, lines);
    // For the first pane, ids 7 and 8 are inserted, 2, 3 and 4 updated, and 5 and 6 deleted. For
    // the second pane the inserted and deleted pairs swap. Each of the three changed rows must
    // differ in at least one column for this to hold.
    EXPECT_EQ(a.inserts, 2);
    EXPECT_EQ(a.updates, 3);
    EXPECT_EQ(a.deletes, 2);

    // Both tables are read again, since m1 and m2 still hold the rows from before the script.
    db::MemTable r1 = loadPane(conn, b.dialect, kTable1);
    db::MemTable r2 = loadPane(conn, b.dialect, kTable2);
    const engine::CompareResult res = engine::compareTables(r1, r2, {"id"});
    EXPECT_EQ(res.changed + res.only1 + res.only2, 0);
    EXPECT_EQ(markedRows(r1), std::vector<std::string>{});
    EXPECT_EQ(markedRows(r2), std::vector<std::string>{});
    // Two emptied tables would also compare as equal; the row count rules that out.
    EXPECT_EQ(r1.rowCount(), 6);
}

} // namespace

TEST(ScriptRoundTrip, SQLite)
{
    const std::string pid = std::to_string(getpid());
    // The process id in the name keeps test processes that run at the same time on separate files.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv_script_rt_" + pid + ".db");
    std::filesystem::remove(file);
    {
        // The compared file must exist: create it empty first.
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    {
        // The inner block ends the connection's life before the file is removed.
        db::Connection conn;
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", file.string());
        conn.open();
        roundTrip(conn, sqliteBackend(), true);
        roundTrip(conn, sqliteBackend(), false);
    }
    std::filesystem::remove(file);
}

TEST(ScriptRoundTrip, PostgreSQL)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    // The order of the two calls does not matter, because each builds its own starting tables.
    roundTrip(conn, pgBackend(), true);
    roundTrip(conn, pgBackend(), false);
}

TEST(ScriptRoundTrip, MariaDB)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    roundTrip(conn, mariaBackend(), true);
    roundTrip(conn, mariaBackend(), false);
}
