// Scripts applied as a user applies them: the generated script is saved to a file (as made,
// with its line ends turned to CR LF, and back again, and as the script page's text) and
// run by the target database's own command-line client; afterwards the target table holds
// exactly the source's texts, line breaks, NULs, tabs and backslashes included.
#include "ScriptTestSupport.h"

#include "engine/CompareEngine.h"
#include "script/ScriptGenerator.h"
#include "ui/SqlEditor.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace qv;
using script::Dialect;

namespace {

// Texts that line-end conversions, escapes and C strings get wrong.
std::vector<std::string> hostileTexts(bool withNul)
{
    std::vector<std::string> v = {
        "lone\nLF",   "lone\rCR",   "cr\r\nlf",   "lf\n\rcr",          "tab\there", "form\ffeed",
        "back\\\nlf", "back\\\r\n", "ends in \\", "it's\n'quoted'\r",  "\r\n",      "\nleading",
        "Ёж\r\nёж",   "\\",         "x\\\\y",     "E'not\\nescaped\\'"};
    if (withNul) {
        v.push_back(std::string("nul\0inside", 10));
        v.push_back(std::string("\0", 1));
        v.push_back(std::string("a\r\0\n", 4));
    }
    return v;
}

// Values too long to be keys: a run of breaks longer than one char() call takes, and more
// lines than SQLite parses as one chain of ||.
std::vector<std::string> longTexts()
{
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    return {"many" + std::string(300, '\n') + "breaks", lines};
}

struct Fixture {
    Dialect dialect;
    db::Connection* conn;
    std::string keyDecl; // the key column's declaration
};

void exec(db::Connection& c, const std::string& sql)
{
    db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

// The source table src holds every text as a key (k) and, shifted by one, as a value (v);
// dst holds half of the keys with other values and keys of its own, so that its script
// inserts, updates and deletes rows whose keys and values hold the texts.
void fillTables(const Fixture& f, const std::vector<std::string>& texts)
{
    for (const char* t : {"qv_cli_src", "qv_cli_dst"}) {
        exec(*f.conn, std::string("drop table if exists ") + t);
        exec(*f.conn, std::string("create table ") + t + " (k " + f.keyDecl + " primary key, v text)");
    }
    // The rows are written with the program's own literals; the clients check them below.
    auto row = [&](const char* table, const std::string& k, const std::string& v) {
        std::string sql = std::string("insert into ") + table + " values (";
        script::appendTextLiteral(sql, k, f.dialect);
        sql += ", ";
        script::appendTextLiteral(sql, v, f.dialect);
        exec(*f.conn, sql + ")");
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        row("qv_cli_src", texts[i], texts[(i + 1) % texts.size()]);
        if (i % 2 == 0)
            row("qv_cli_dst", texts[i], "old " + std::to_string(i));
        else
            row("qv_cli_dst", texts[i] + "\n(gone)", texts[i]);
    }
    const std::vector<std::string> longs = longTexts();
    for (size_t i = 0; i < longs.size(); ++i) {
        row("qv_cli_src", "long " + std::to_string(i), longs[i]);
        row("qv_cli_dst", "long " + std::to_string(i), "short");
    }
}

// The rows of a table in key order as "k -> v".
std::vector<std::pair<std::string, std::string>> rowsOf(const Fixture& f, const char* table)
{
    db::MemTable t = test::loadPane(*f.conn, f.dialect, std::string("select k, v from ") + table);
    std::vector<std::pair<std::string, std::string>> out;
    for (int pos = 0; pos < t.rowCount(); ++pos)
        out.emplace_back(t.textAt(t.physAt(pos), 0), t.textAt(t.physAt(pos), 1));
    std::sort(out.begin(), out.end());
    return out;
}

// The script that makes dst hold src's rows, as its lines.
std::vector<std::string> dstScript(const Fixture& f)
{
    db::MemTable src = test::loadPane(*f.conn, f.dialect, "select k, v from qv_cli_src");
    db::MemTable dst = test::loadPane(*f.conn, f.dialect, "select k, v from qv_cli_dst");
    engine::compareTables(dst, src, {"k"});
    script::ScriptOptions opt;
    opt.tableName = "qv_cli_dst";
    opt.keyColumns = {"k"};
    opt.dialect = f.dialect;
    std::vector<std::string> lines;
    script::GenerateUpdateScript(src, opt, lines);
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* eol)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + eol;
    return s;
}

void roundTripsThroughTheClient(const Fixture& f, const test::ClientTarget& target,
                                std::vector<std::string> texts = {})
{
    if (texts.empty())
        texts = hostileTexts(f.dialect != Dialect::PostgreSQL);
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path file = dir / ("qv_cli_" + pid + ".sql"),
                                log = dir / ("qv_cli_" + pid + ".log");

    // What a user may run: the file as made, its line ends converted to CR LF, converted back,
    // and the text of the script page (the editor holds the lines joined by CR LF).
    struct Form {
        const char* name;
        std::function<std::string(const std::vector<std::string>&)> text;
    };
    const Form forms[] = {
        {"as made", [](const auto& l) { return joined(l, "\n"); }},
        {"CR LF", [](const auto& l) { return test::toCrLf(joined(l, "\n")); }},
        {"CR LF and back", [](const auto& l) { return test::fromCrLf(test::toCrLf(joined(l, "\n"))); }},
        {"script page",
         [](const auto& l) {
             ui::SqlEditor page;
             std::string made;
             for (size_t i = 0; i < l.size(); ++i)
                 made += (i ? "\r\n" : "") + l[i];
             ui::setEditorText(&page, QString::fromStdString(made));
             const std::string shown = page.text().toStdString();
             EXPECT_EQ(shown, made) << "the page must hold the whole script as made";
             return shown;
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        fillTables(f, texts);
        const std::vector<std::string> lines = dstScript(f);
        ASSERT_GT(lines.size(), texts.size());
        for (const std::string& l : lines)
            ASSERT_EQ(l.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << l;
        test::writeFile(file, form.text(lines));
        ASSERT_EQ(test::runClient(target, file, log), 0) << test::readFile(log);
        EXPECT_EQ(rowsOf(f, "qv_cli_dst"), rowsOf(f, "qv_cli_src"));
        EXPECT_TRUE(dstScript(f).empty()) << "a second comparison still finds differences";
    }
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}

} // namespace

TEST(ScriptThroughClients, SQLite)
{
    test::withScratchSqlite("qv_cli", [](db::Connection& conn, const std::string& file) {
        roundTripsThroughTheClient({Dialect::SQLite, &conn, "text"}, {Dialect::SQLite, file, {}});
    });
}

TEST(ScriptThroughClients, PostgreSQL)
{
    const test::ServerEnv env = test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    roundTripsThroughTheClient({Dialect::PostgreSQL, &conn, "text"}, {Dialect::PostgreSQL, {}, env});
}

TEST(ScriptThroughClients, MariaDB)
{
    const test::ServerEnv env = test::ServerEnv::my();
    QV_NEED_SERVER(env);
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    // Binary collation: keys that differ only in their line breaks are different keys.
    roundTripsThroughTheClient({Dialect::MySQL, &conn, "varchar(400) collate utf8mb4_bin"},
                               {Dialect::MySQL, {}, env});
}

// A key column in another character set than the script's: the byte-exact guard compares the
// column's text converted to UTF-8 with the literal's bytes, so non-ASCII keys still match.
TEST(ScriptThroughClients, MariaDbLatin1Keys)
{
    test::ServerEnv env = test::ServerEnv::my();
    QV_NEED_SERVER(env);
    {
        // A database of its own: the tables' names are the other client tests' ones.
        db::Connection admin;
        env.fill(admin.params());
        admin.open();
        exec(admin, "create database if not exists qv_cli_latin1 character set utf8mb4");
    }
    env.database = "qv_cli_latin1";
    db::Connection conn;
    env.fill(conn.params());
    conn.open();
    roundTripsThroughTheClient({Dialect::MySQL, &conn, "varchar(400) character set latin1 collate latin1_bin"},
                               {Dialect::MySQL, {}, env},
                               {"café", "Ærø", "naïve", "straße", "plain", "tab\there",
                                "it's\n'quoted'\r"});
}

namespace {

// The same instants in a PostgreSQL timestamptz (shown in Tokyo) and a MariaDB TIMESTAMP
// (written from a session at +05:00, read by the pane in UTC).
const char* const kInstantsUtc[] = {"2024-01-01 12:00:00", "2024-03-31 01:30:00.123456",
                                    "2024-10-27 00:30:00", "1999-12-31 23:59:59.500000",
                                    "2038-01-19 03:14:07"};

std::vector<std::string> zonedColumn(db::MemTable& t)
{
    std::vector<std::string> out;
    const int id = t.fieldByName("id"), ts = t.fieldByName("ts");
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t p = t.physAt(pos);
        const db::Value v = t.valueAt(p, ts);
        out.push_back(t.textAt(p, id) + ": " + (v.isNull() ? "null" : db::formatDateTime(v.intValue())));
    }
    return out;
}

std::vector<std::string> expectedInstants(size_t changed = 99)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < std::size(kInstantsUtc); ++i)
        out.push_back(std::to_string(i + 1) + ": " +
                      (i == changed ? "2001-01-01 00:00:00" : kInstantsUtc[i]));
    out.push_back(std::to_string(std::size(kInstantsUtc) + 1) + ": null");
    return out;
}

int differences(const engine::CompareResult& r)
{
    return r.changed + r.only1 + r.only2;
}

} // namespace

TEST(ScriptThroughClients, ZonedTimestampsAcrossPostgreSqlAndMariaDb)
{
    const test::ServerEnv pgEnv = test::ServerEnv::pg(), myEnv = test::ServerEnv::my();
    QV_NEED_SERVER(pgEnv);
    QV_NEED_SERVER(myEnv);
    db::Connection pg, my, myWriter;
    pgEnv.fill(pg.params());
    myEnv.fill(my.params());
    myEnv.fill(myWriter.params());
    pg.open();
    my.open();
    myWriter.open();
    exec(pg, "set time zone 'Asia/Tokyo'");
    exec(myWriter, "set time_zone = '+05:00'");
    exec(pg, "drop table if exists qv_tz");
    exec(pg, "create table qv_tz (id int primary key, ts timestamptz)");
    exec(my, "drop table if exists qv_tz");
    exec(my, "create table qv_tz (id int primary key, ts timestamp(6) null)");
    const int n = static_cast<int>(std::size(kInstantsUtc));
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i + 1), utc = kInstantsUtc[i];
        exec(pg, "insert into qv_tz values (" + id + ", '" + utc + "+00')");
        // The writer's session is at +05:00: it names the same instant by its own wall time.
        exec(myWriter,
             "insert into qv_tz values (" + id + ", convert_tz('" + utc + "', '+00:00', '+05:00'))");
    }
    exec(pg, "insert into qv_tz values (" + std::to_string(n + 1) + ", null)");
    exec(myWriter, "insert into qv_tz values (" + std::to_string(n + 1) + ", null)");

    auto loadPg = [&] {
        return test::loadPane(pg, Dialect::PostgreSQL, "select id, ts from qv_tz order by id");
    };
    auto loadMy = [&] { return test::loadPane(my, Dialect::MySQL, "select id, ts from qv_tz order by id"); };

    // What the user sees: each side at its own offset; the comparison finds nothing.
    db::MemTable p1 = loadPg(), m2 = loadMy();
    EXPECT_EQ(p1.textAt(p1.physAt(0), 1), "2024-01-01 21:00:00+09");
    EXPECT_EQ(m2.textAt(m2.physAt(0), 1), "2024-01-01 12:00:00+00");
    EXPECT_EQ(differences(engine::compareTables(p1, m2, {"id"})), 0);

    // One real change, a second away, is found in that row and column only.
    exec(myWriter, "update qv_tz set ts = ts + interval 1 second where id = 2");
    p1 = loadPg();
    m2 = loadMy();
    const engine::CompareResult one = engine::compareTables(p1, m2, {"id"});
    EXPECT_EQ(one.changed, 1);
    EXPECT_EQ(m2.textAt(m2.physAt(1), m2.fieldByName("cell_list")), "2");

    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path file = dir / ("qv_tz_" + pid + ".sql"), log = dir / ("qv_tz_" + pid + ".log");
    auto script = [](db::MemTable& source, Dialect d) {
        script::ScriptOptions opt;
        opt.tableName = "qv_tz";
        opt.keyColumns = {"id"};
        opt.dialect = d;
        std::vector<std::string> lines;
        script::GenerateUpdateScript(source, opt, lines);
        return joined(lines, "\n");
    };

    // The MariaDB pane's script, run by a client whose session sits at +05:00.
    test::writeFile(file, script(p1, Dialect::MySQL));
    ASSERT_EQ(
        test::runClient({Dialect::MySQL, {}, myEnv}, file, log, "--init-command=\"set time_zone='+05:00'\""),
        0)
        << test::readFile(log);
    p1 = loadPg();
    m2 = loadMy();
    EXPECT_EQ(differences(engine::compareTables(p1, m2, {"id"})), 0);
    EXPECT_EQ(zonedColumn(m2), expectedInstants());

    // The PostgreSQL pane's script, run by psql in New York, after a change on the MariaDB side.
    exec(myWriter, "update qv_tz set ts = '2001-01-01 05:00:00' where id = 3");
    p1 = loadPg();
    m2 = loadMy();
    EXPECT_EQ(engine::compareTables(p1, m2, {"id"}).changed, 1);
    test::writeFile(file, script(m2, Dialect::PostgreSQL));
    ASSERT_EQ(test::runClient({Dialect::PostgreSQL, {}, pgEnv}, file, log, "PGTZ=America/New_York"), 0)
        << test::readFile(log);
    p1 = loadPg();
    m2 = loadMy();
    EXPECT_EQ(differences(engine::compareTables(p1, m2, {"id"})), 0);
    EXPECT_EQ(zonedColumn(p1), expectedInstants(2));
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}
