// quorvantelis-compare --tables: two SQLite databases compared table by table as a user runs
// it: one line per table and the totals, the JSON tables, the exit status, one report, and
// the combined scripts applied with sqlite3 with its foreign-key checks on.
#include "store/StoreTestSupport.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using qv::store::test::RawDb;
using qv::store::test::readFile;
using qv::store::test::StoreDir;
using qv::store::test::ToolRun;
using qv::store::test::writeFile;

namespace {

// Runs the tool named by the compile-time macro QV_COMPARE_TOOL, which must expand to a string
// literal because QStringLiteral accepts nothing else. The result carries the exit status and both
// output streams, so a check can print what the tool said when it fails.
ToolRun runCompare(const QStringList& args)
{
    return qv::store::test::runTool(QStringLiteral(QV_COMPARE_TOOL), args);
}

// A parent and its children (one moved to a new parent, one gone with its parent), a table
// without a key, a table on each side only.
struct Databases {
    // Must stay declared before a and b: members are initialised in declaration order, and both
    // paths are built from dir.
    StoreDir dir;
    std::string a = dir.path("a.db"), b = dir.path("b.db");
    Databases()
    {
        // parent_id is NOT NULL and references parent, so with foreign keys enforced a child row
        // can neither precede its parent nor outlive it. That is what makes the statement order in
        // the combined scripts matter.
        const std::string schema = "create table parent (id integer primary key, name text not null);"
                                   "create table child (id integer primary key, parent_id int not null "
                                   "references parent (id), v text);"
                                   "create table nokey (x int);";
        RawDb(a).exec(schema +
                      "create table only_a (id int primary key);"
                      "insert into parent values (1, 'one'), (2, 'two'), (3, 'three');"
                      "insert into child values (10, 1, 'a'), (11, 2, 'b'), (12, 3, 'c'), (13, 3, 'd');"
                      "insert into nokey values (1);");
        // Matched by id, child 10 is equal, 11 is changed (parent 2 became 4), 12 and 13 are only
        // in the first and 14 only in the second. In parent, 1 is equal, 2 is changed, 3 is only
        // in the first and 4 only in the second. The counts expected below follow from these rows.
        RawDb(b).exec(schema + "create table only_b (id int primary key);"
                               "insert into parent values (1, 'one'), (2, 'TWO'), (4, 'four');"
                               "insert into child values (10, 1, 'a'), (11, 4, 'b'), (14, 4, 'e');"
                               "insert into nokey values (2);");
    }
    QStringList args(const std::string& first, const std::string& second, const QStringList& more) const
    {
        return QStringList{"--first", QString::fromStdString("sqlite:" + first), "--second",
                           QString::fromStdString("sqlite:" + second)} +
               more;
    }
};

int sqlite3(const std::string& db, const std::string& script)
{
    const std::string cmd = "(echo 'pragma foreign_keys = on;'; cat '" + script + "') | sqlite3 -bail '" +
                            db + "' > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

TEST(CompareCliTables, SummaryJsonAndExitStatus)
{
    Databases d;
    ToolRun r = runCompare(d.args(d.a, d.b, {"--tables", "all"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.out.find("child                       different   only first 2, changed 1, equal 1, only second 1"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("nokey                       no_key"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("only_a                      only_first"), std::string::npos) << r.out;
    // The five tables split into child and parent (different), only_a and only_b (one side only)
    // and nokey (without key).
    EXPECT_NE(
        r.out.find("total: 5 tables: 0 equal, 2 different, 2 on one side only, 1 without key, 0 failed"),
        std::string::npos)
        << r.out;

    // The pattern only_* drops only_a and only_b, which leaves child, nokey and parent. The checks
    // below read them by position, so they also pin the order of the array.
    r = runCompare(d.args(d.a, d.b, {"--tables", "all", "--exclude", "only_*", "--format", "json"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["tables"].size(), 3u) << r.out;
    const auto& child = j["tables"][0];
    EXPECT_EQ(child["first"], "child");
    EXPECT_EQ(child["second"], "child");
    EXPECT_EQ(child["key"], nlohmann::json::array({"id"}));
    EXPECT_EQ(child["key_source"], "primary_key");
    EXPECT_EQ(child["status"], "different");
    EXPECT_EQ(child["only_first"], 2);
    EXPECT_EQ(child["changed"], 1);
    EXPECT_EQ(child["equal"], 1);
    EXPECT_EQ(child["only_second"], 1);
    EXPECT_EQ(j["tables"][1]["status"], "no_key");
    EXPECT_EQ(j["totals"]["tables"], 3);
    // One changed row from child (11) plus one from parent (2).
    EXPECT_EQ(j["totals"]["changed"], 2);
    EXPECT_EQ(j["equal"], false);

    // Equal tables exit 0; a mistake exits 2.
    EXPECT_EQ(runCompare(d.args(d.a, d.a, {"--tables", "parent,child"})).exitCode, 0);
    // Both sides are valid here, so exit status 2 comes from the option mix alone and differs from
    // the 1 that means differences were found.
    r = runCompare(d.args(d.a, d.b, {"--tables", "all", "--key", "id"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--key does not go with --tables"), std::string::npos) << r.err;
}

TEST(CompareCliTables, CombinedScriptsAndOneReport)
{
    Databases d;
    const std::string s1 = d.dir.path("to-first.sql"), s2 = d.dir.path("to-second.sql"),
                      report = d.dir.path("all.html"), csv = d.dir.path("all.csv");
    // Writing the scripts does not alter the status: the databases still differ, so the run exits
    // with 1.
    ToolRun r = runCompare(
        d.args(d.a, d.b,
               {"--tables", "all", "--script1", QString::fromStdString(s1), "--script2",
                QString::fromStdString(s2), "--report", QString::fromStdString(report), "--quiet"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    // The second script turns the second database into the first, so its target is b: only_a is
    // missing there and only_b is extra.
    const std::string script2 = readFile(s2);
    EXPECT_NE(script2.find("-- Table only_a is missing in the target database"), std::string::npos)
        << script2;
    EXPECT_NE(script2.find("-- Table only_b is only in the target database"), std::string::npos) << script2;
    // Parents inserted before their children; children deleted before their parents.
    EXPECT_LT(script2.find("insert into \"parent\""), script2.find("insert into \"child\"")) << script2;
    // Child 14 references parent 4 and both exist only in b, so deleting the parent first would
    // violate the foreign key.
    EXPECT_LT(script2.find("delete from \"child\""), script2.find("delete from \"parent\"")) << script2;
    const std::string html = readFile(report);
    EXPECT_NE(html.find("<h2>child</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h2>parent</h2>"), std::string::npos);
    EXPECT_EQ(
        runCompare(d.args(d.a, d.b, {"--tables", "child", "--report", QString::fromStdString(csv)})).exitCode,
        1);
    // Searching backwards from position 0 can match only at the start of the file, so this tests
    // that the CSV begins with the table column.
    EXPECT_EQ(readFile(csv).rfind("\"table\",", 0), 0u) << readFile(csv);

    // Pass 0 applies s1 to a copy of a and compares it with b; pass 1 applies s2 to a copy of b
    // and compares it with a. Working on copies keeps a and b as they were when the scripts were
    // made, which the second pass depends on.
    for (int target = 0; target < 2; ++target) {
        const std::string copy = d.dir.path(target == 0 ? "a2.db" : "b2.db");
        std::filesystem::copy_file(target == 0 ? d.a : d.b, copy);
        ASSERT_EQ(sqlite3(copy, target == 0 ? s1 : s2), 0) << readFile(target == 0 ? s1 : s2);
        // Only the two keyed tables present on both sides are compared again; only_a and only_b
        // each exist on one side, and nokey has no key to match rows by.
        const QStringList tables{"--tables", "parent,child"};
        r = runCompare(target == 0 ? d.args(copy, d.b, tables) : d.args(d.a, copy, tables));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

TEST(CompareCliTables, ANotNullCycleFailsWithoutTouchingTheScriptFile)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db"), s1 = dir.path("s1.sql");
    // With foreign keys off, row 1 of x can be inserted before the row of y that it references.
    const std::string schema = "pragma foreign_keys = off;"
                               "create table x (id int primary key, y_id int not null references y (id));"
                               "create table y (id int primary key, x_id int not null references x (id));";
    RawDb(a).exec(schema + "insert into x values (1, 1); insert into y values (1, 1);");
    // The first side lacks row 2 in both tables. x 2 needs y 2 and y 2 needs x 2, and NOT NULL
    // rules out inserting a null first and filling it in later, so no insert order satisfies
    // immediate checks.
    RawDb(b).exec(schema + "insert into x values (1, 1), (2, 2); insert into y values (1, 1), (2, 2);");
    // Marker content: finding it unchanged after the failed run shows that the tool did not
    // truncate or replace the file.
    writeFile(s1, "kept");
    const QStringList common{"--first",   QString::fromStdString("sqlite:" + a),
                             "--second",  QString::fromStdString("sqlite:" + b),
                             "--tables",  "all",
                             "--script1", QString::fromStdString(s1)};
    ToolRun r = runCompare(common);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("the tables x, y of the first side reference each other through NOT NULL columns"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(s1), "kept");
    // The same command with checks deferred now succeeds in writing s1, and exits with 1 because
    // the sides still differ.
    r = runCompare(common + QStringList{"--defer-checks"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Applied to a itself rather than to a copy, as the original rows are not needed again.
    ASSERT_EQ(sqlite3(a, s1), 0) << readFile(s1);
    EXPECT_EQ(runCompare({"--first", QString::fromStdString("sqlite:" + a), "--second",
                          QString::fromStdString("sqlite:" + b), "--tables", "all"})
                  .exitCode,
              0);
}

} // namespace
