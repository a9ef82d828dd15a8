// A hostile source database: column names and values built to end a literal or a name
// early, to run client commands (sqlite3's .shell, psql's and mariadb's \!), to drop a table
// or to write the wrong column. Each script, with quoting off and on, is run by the target's
// own client, also in sessions that read literals differently (PostgreSQL with
// standard_conforming_strings off, MariaDB with NO_BACKSLASH_ESCAPES or a latin1 client):
// it makes exactly the intended change, runs nothing else, and a new comparison is empty.
#include "ScriptTestSupport.h"

#include "engine/CompareEngine.h"
#include "script/ScriptGenerator.h"
#include "script/TargetTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace qv;
using script::Dialect;

namespace {

const char* const kPwned = "/tmp/qv_hostile_pwned";

// Names a target may hold (MySQL: at most 64 characters, no trailing blank).
const std::vector<std::string> kNames = {
    "id, v) select 98, 'y';\n.shell touch /tmp/qv_hostile_pwned\n--",
    "z\\! touch /tmp/qv_hostile_pwned",
    "Val",
    "order",
    "SELECT",
    "a\"b",
    "a`b",
    "x--y",
    "x/*y",
    "имя",
    "x\\",
    "9lives",
};

const std::vector<std::string> kValues = {
    "x\\'; drop table qv_hostile_sentinel; --",
    "C:\\dir\\new",
    "it's",
    "Ёжик и \"ёж\"",
    "-- comment",
    "/* comment",
    "\n.shell touch /tmp/qv_hostile_pwned\n",
    "\\! touch /tmp/qv_hostile_pwned",
    "`b`",
    "\\",
};

void exec(db::Connection& c, const std::string& sql)
{
    db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

std::string value(size_t row, size_t col, size_t shift)
{
    return kValues[(row + col + shift) % kValues.size()];
}

// qv_hostile_src holds ids 1..6, qv_hostile_dst ids 1..3 with other values and 7: the
// script of dst updates, inserts and deletes, every statement naming hostile columns.
void createTables(db::Connection& conn, Dialect d)
{
    exec(conn, "drop table if exists qv_hostile_sentinel");
    exec(conn, "create table qv_hostile_sentinel (id int)");
    exec(conn, "insert into qv_hostile_sentinel values (1)");
    for (const char* t : {"qv_hostile_src", "qv_hostile_dst"}) {
        exec(conn, std::string("drop table if exists ") + t);
        std::string ddl = std::string("create table ") + t + " (id int primary key";
        for (const std::string& n : kNames)
            ddl += ", " + script::quoteIdentifier(n, d, true) + " text";
        exec(conn, ddl + ")");
    }
    auto row = [&](const char* table, size_t id, size_t shift) {
        std::string sql = std::string("insert into ") + table + " values (" + std::to_string(id);
        for (size_t c = 0; c < kNames.size(); ++c) {
            sql += ", ";
            script::appendTextLiteral(sql, value(id, c, shift), d);
        }
        exec(conn, sql + ")");
    };
    for (size_t id = 1; id <= 6; ++id)
        row("qv_hostile_src", id, 0);
    for (size_t id : {1, 2, 3, 7})
        row("qv_hostile_dst", id, id == 1 ? 0 : 3);
}

std::vector<std::vector<std::string>> rowsOf(db::Connection& conn, Dialect d, const char* table)
{
    db::MemTable t = test::loadPane(conn, d, std::string("select * from ") + table + " order by id");
    std::vector<std::vector<std::string>> out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        std::vector<std::string> r;
        for (int c = 0; c + 2 < t.columnCount(); ++c)
            r.push_back(t.isNull(t.physAt(pos), c) ? "<null>" : t.textAt(t.physAt(pos), c));
        out.push_back(std::move(r));
    }
    return out;
}

// The script that makes dst hold src's rows, with the names the target's catalog gives.
std::vector<std::string> dstScript(db::Connection& conn, Dialect d, bool quote)
{
    db::MemTable src = test::loadPane(conn, d, "select * from qv_hostile_src order by id");
    db::MemTable dst = test::loadPane(conn, d, "select * from qv_hostile_dst order by id");
    engine::compareTables(dst, src, {"id"});
    const script::TargetTable target = script::describeTargetTable(conn, d, "qv_hostile_dst");
    EXPECT_TRUE(target.found);
    EXPECT_EQ(target.columns.size(), kNames.size() + 1);
    EXPECT_TRUE(script::keyIsUnique(target, {"id"}));
    EXPECT_FALSE(script::keyIsUnique(target, {"Val"}));
    script::ScriptOptions opt;
    opt.tableName = "qv_hostile_dst";
    opt.keyColumns = {"id"};
    opt.quoteColumnNames = quote;
    opt.dialect = d;
    opt.targetColumns = target.columns;
    std::vector<std::string> lines;
    script::GenerateUpdateScript(src, opt, lines);
    return lines;
}

void scriptsDoExactlyTheirChange(db::Connection& conn, const test::ClientTarget& target,
                                 const std::vector<std::pair<const char*, std::string>>& sessions)
{
    const Dialect d = target.dialect;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path file = dir / ("qv_hostile_" + pid + ".sql"),
                                log = dir / ("qv_hostile_" + pid + ".log");
    for (bool quote : {false, true}) {
        for (const auto& [session, setup] : sessions) {
            SCOPED_TRACE(std::string(quote ? "quoted, " : "bare, ") + session);
            std::filesystem::remove(kPwned);
            createTables(conn, d);
            const std::vector<std::string> lines = dstScript(conn, d, quote);
            std::string text;
            for (const std::string& l : lines)
                text += l + "\n";
            test::writeFile(file, text);
            ASSERT_EQ(test::runClient(target, file, log, setup), 0) << test::readFile(log) << text;
            EXPECT_EQ(rowsOf(conn, d, "qv_hostile_dst"), rowsOf(conn, d, "qv_hostile_src")) << text;
            EXPECT_EQ(rowsOf(conn, d, "qv_hostile_sentinel").size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(kPwned)) << "the script ran a command";
            EXPECT_TRUE(dstScript(conn, d, quote).empty()) << "a second comparison still finds differences";
        }
    }
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}

} // namespace

TEST(HostileScripts, SQLite)
{
    test::withScratchSqlite("qv_hostile", [](db::Connection& conn, const std::string& file) {
        scriptsDoExactlyTheirChange(conn, {Dialect::SQLite, file, {}}, {{"sqlite3", ""}});
    });
}

TEST(HostileScripts, PostgreSQL)
{
    const test::ServerEnv env = test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    scriptsDoExactlyTheirChange(conn, {Dialect::PostgreSQL, {}, env},
                                {{"psql", ""},
                                 {"standard_conforming_strings off",
                                  "PGOPTIONS='-c standard_conforming_strings=off'"},
                                 {"client encoding LATIN1", "PGCLIENTENCODING=LATIN1"}});
}

TEST(HostileScripts, MariaDB)
{
    const test::ServerEnv env = test::ServerEnv::my();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    scriptsDoExactlyTheirChange(conn, {Dialect::MySQL, {}, env},
                                {{"mariadb", ""},
                                 {"NO_BACKSLASH_ESCAPES", "--init-command=\"set sql_mode='NO_BACKSLASH_ESCAPES'\""},
                                 {"latin1 client", "--default-character-set=latin1"}});
}
