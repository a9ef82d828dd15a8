// quorvantelis-compare as a user runs it: a process with arguments, an exit status, a
// summary, and script files applied with each database's own command-line client.
#include "SilentListener.h"
#include "TcpRelay.h"
#include "cli/CompareMode.h"
#include "session/SizeEstimate.h"
#include "cli/CommandLine.h"
#include "load/PaneLoad.h"
#include "store/StoreTestSupport.h"
#include "store/StoredConnection.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;
using qv::store::test::RawDb;
using qv::store::test::readFile;
using qv::store::test::StoreDir;
using qv::store::test::ToolRun;
using qv::store::test::writeFile;

namespace {

// Takes the arguments as a list with one element per argument, so a caller writes a query with
// blanks, quotes or line breaks as it is and adds no shell quoting. The default environment is the
// test process's own, and tests that reach servers through URIs pass one that also holds the
// passwords.
ToolRun runCompare(const QStringList& args,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return qv::store::test::runTool(QStringLiteral(QV_COMPARE_TOOL), args, env);
}

// Runs a shell command line (a database's own client reading a script file); its exit status.
int shell(const std::string& command)
{
    // std::system returns a wait status and not the bare exit code: on Linux a command that exits
    // with 1 gives 256 here. Callers may therefore compare the result with 0, or unpack it with
    // WIFEXITED and WEXITSTATUS, but must not compare it with another exit code.
    return std::system(command.c_str());
}

// The extra options go after the usual ones, and some tests rely on that: a second --query1 takes
// effect over the first, while a second --key is refused by the tool. Both queries order by id,
// which gives the listed differences a predictable order.
QStringList sqliteArgs(const std::string& a, const std::string& b, const QStringList& more = {})
{
    QStringList args{"--first",  QString::fromStdString("sqlite:" + a),
                     "--query1", "select * from t order by id",
                     "--second", QString::fromStdString("sqlite:" + b),
                     "--query2", "select * from t order by id",
                     "--key",    "id"};
    return args + more;
}

// Two SQLite files that differ in one changed row, one row only in the first and one only in
// the second, with values that scripts must carry exactly.
struct SqlitePair {
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the initialisers of the two paths below call dir.path(). Moved after them, it would be used
    // before it is constructed.
    StoreDir dir;
    std::string a = dir.path("a.db"), b = dir.path("b.db");
    SqlitePair()
    {
        const char* schema = "create table t (id integer primary key, v text, n numeric, r real);";
        // Row 1 is the same in both files, row 2 differs in v, row 3 is here only and row 4 is in
        // the other file only, which gives one difference of each sort. The quote, the line break,
        // the nulls and -1e300 are there to test how scripts write literals.
        RawDb(a).exec(
            std::string(schema) +
            "insert into t values (1, 'same', 1.5, 0.1), (2, 'old', 2, 2.5), (3, 'gone', 3, null);");
        RawDb(b).exec(std::string(schema) +
                      "insert into t values (1, 'same', 1.5, 0.1), (2, 'it''s new', 2, 2.5),"
                      " (4, 'new ' || char(10) || 'line', null, -1e300);");
    }
};

} // namespace

TEST(CompareCli, SummaryExitStatusAndScriptsOnSqlite)
{
    SqlitePair f;
    // A --show of 10 is above the three differences of the pair, so the list is not cut and each
    // of them can be looked for below.
    ToolRun r = runCompare(sqliteArgs(f.a, f.b, {"--show", "10"}));
    // The exit status carries the result: 0 for equal sides, 1 for differences, 2 for an error.
    // Finding 1 here is the expected success, and the assertion is fatal because the output of a
    // failed run would make the checks after it meaningless.
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("first:          3 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("changed:        1\nonly in first:  1\nonly in second: 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("changed         id=2: v: \"old\" -> \"it's new\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("only in first   id=3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("only in second  id=4"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    // Equal sides exit 0; each script, run through sqlite3, makes its side equal to the other.
    EXPECT_EQ(runCompare(sqliteArgs(f.a, f.a)).exitCode, 0);
    // The names tell the direction: --script1 is meant for the first database and turns its rows
    // into the second's, hence "to-second", and --script2 does the reverse. The sqlite3 runs below
    // follow this, with s1 applied to a copy of a and s2 to a copy of b.
    const std::string s1 = f.dir.path("to-second.sql"), s2 = f.dir.path("to-first.sql");
    r = runCompare(sqliteArgs(
        f.a, f.b,
        {"--script1", QString::fromStdString(s1), "--script2", QString::fromStdString(s2), "--quiet"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    // --quiet empties standard output and leaves the exit status as the one report of the result,
    // so the check for 1 above still tells that differences were found.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(readFile(s1).find("update t"), std::string::npos);
    const std::string a2 = f.dir.path("a2.db"), b2 = f.dir.path("b2.db");
    // The scripts run on copies, so the original files stay as they were compared. Each changed
    // copy can then be held against the untouched opposite side, and one direction cannot hide a
    // fault of the other.
    std::filesystem::copy_file(f.a, a2);
    std::filesystem::copy_file(f.b, b2);
    ASSERT_EQ(shell("sqlite3 '" + a2 + "' < '" + s1 + "'"), 0);
    ASSERT_EQ(shell("sqlite3 '" + b2 + "' < '" + s2 + "'"), 0);
    r = runCompare(sqliteArgs(a2, f.b));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = runCompare(sqliteArgs(f.a, b2));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(CompareCli, JsonDocument)
{
    SqlitePair f;
    // The limit cuts the list and not the counts: three differences are counted below (1 changed,
    // 1 only in the first, 1 only in the second), while the list holds two entries.
    const ToolRun r = runCompare(sqliteArgs(f.a, f.b, {"--format", "json", "--show", "2"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["first"]["rows"], 3);
    EXPECT_EQ(j["second"]["rows"], 3);
    EXPECT_EQ(j["first"]["connection"], "sqlite:" + f.a);
    EXPECT_EQ(j["equal"], false);
    EXPECT_EQ(j["changed"], 1);
    EXPECT_EQ(j["only_first"], 1);
    EXPECT_EQ(j["only_second"], 1);
    EXPECT_TRUE(j["seconds"].is_number());
    ASSERT_EQ(j["differences"].size(), 2u); // --show 2 of 3
    const auto& changed = j["differences"][0];
    EXPECT_EQ(changed["type"], "changed");
    EXPECT_EQ(changed["key"]["id"], 2);
    ASSERT_EQ(changed["columns"].size(), 1u);
    EXPECT_EQ(changed["columns"][0]["name"], "v");
    EXPECT_EQ(changed["columns"][0]["first"], "old");
    EXPECT_EQ(changed["columns"][0]["second"], "it's new");
    // In the default mode row 4, which is in the second table only, comes before row 3, which is
    // in the first only and is the entry cut off here. A streamed run orders the same three by
    // key, as ModesGiveTheSameSummary checks.
    EXPECT_EQ(j["differences"][1]["type"], "only_second");
    EXPECT_EQ(j["differences"][1]["key"]["id"], 4);
}

// A column that one query lacks (dropped or renamed after a migration) is no silent pass.
TEST(CompareCli, UnpairedColumnsAreReportedAndCountAsADifference)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db");
    // Columns are paired by name, so b and renamed stay apart although they hold the same values.
    // The literal 1e999 is beyond the range of a double and is stored as infinity on both sides,
    // so the rows themselves give no difference.
    RawDb(a).exec("create table t (id integer primary key, n int, b text, r real);"
                  "insert into t values (1, 1, 'x', 1e999), (2, 2, 'y', null);");
    RawDb(b).exec("create table t (id integer primary key, n int, renamed text, r real);"
                  "insert into t values (1, 1, 'x', 1e999), (2, 2, 'y', null);");
    // Varies the first query only. The second stays "select * from t" on the file with the column
    // renamed, so the text of q1 decides whether the column sets match.
    auto args = [&](const QString& q1, const QStringList& more = {}) {
        return QStringList{"--first",  QString::fromStdString("sqlite:" + a),
                           "--query1", q1,
                           "--second", QString::fromStdString("sqlite:" + b),
                           "--query2", "select * from t",
                           "--key",    "id"} +
               more;
    };
    ToolRun r = runCompare(args("select * from t"));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The two lines are searched for as one string, so the check also fixes their order and that
    // nothing stands between them.
    EXPECT_NE(r.out.find("columns only in first:  b\ncolumns only in second: renamed\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("differences found"), std::string::npos) << r.out;

    r = runCompare(args("select * from t", {"--format", "json"}));
    EXPECT_EQ(r.exitCode, 1);
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["columns_only_first"], nlohmann::json::array({"b"}));
    EXPECT_EQ(j["columns_only_second"], nlohmann::json::array({"renamed"}));
    EXPECT_EQ(j["equal"], false);

    // Compared on the common columns only, on request: equal, and still listed.
    r = runCompare(args("select * from t", {"--ignore-unpaired-columns", "--format", "json"}));
    // The option changes the verdict and not the report: the exit status becomes 0 and equal
    // becomes true, while columns_only_first still names b.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["equal"], true);
    EXPECT_EQ(j["columns_only_first"], nlohmann::json::array({"b"}));

    // The same columns on both sides: nothing to report.
    r = runCompare(args("select id, n, b as renamed, r from t", {"--format", "json"}));
    // The alias gives b the name it has on the other side, so the columns pair and their equal
    // values are compared. Both lists are then present and empty, which lets a reader of the JSON
    // use them without testing for the fields first.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["columns_only_first"], nlohmann::json::array());
    EXPECT_EQ(j["columns_only_second"], nlohmann::json::array());
}

// Infinities and NaN are named, never shown as null; a script is one transaction unless
// --no-transaction.
TEST(CompareCli, SpecialNumbersShownByNameAndScriptsInOneTransaction)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db");
    // 1e999 and -1e999 overflow a double and are stored by SQLite as plus and minus infinity. Row
    // 2 is equal on both sides and must not appear in the script.
    RawDb(a).exec(
        "create table t (id integer primary key, r real); insert into t values (1, 1e999), (2, 0);");
    RawDb(b).exec(
        "create table t (id integer primary key, r real); insert into t values (1, -1e999), (2, 0);");
    const std::string script = dir.path("s.sql");
    ToolRun r = runCompare(sqliteArgs(a, b, {"--show", "5", "--script1", QString::fromStdString(script)}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("r: \"Infinity\" -> \"-Infinity\""), std::string::npos) << r.out;
    // Compares the whole file, so the test fixes the layout, the transaction lines around the
    // update and the absence of row 2. The value is written as -9e999 because a number that
    // overflows is how an SQL literal can give SQLite an infinity.
    EXPECT_EQ(readFile(script), "begin;\n\nupdate t\n   set r = -9e999\n where id = 1;\n\ncommit;\n\n");
    r = runCompare(sqliteArgs(a, b, {"--format", "json", "--show", "5"}));
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["differences"][0]["columns"][0]["first"], "Infinity");
    EXPECT_EQ(j["differences"][0]["columns"][0]["second"], "-Infinity");

    r = runCompare(sqliteArgs(a, b, {"--no-transaction", "--script1", QString::fromStdString(script)}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The run writes to the path that already holds the script with begin and commit. Comparing
    // the whole text shows that the earlier content was replaced and not added to.
    EXPECT_EQ(readFile(script), "update t\n   set r = -9e999\n where id = 1;\n\n");
}

TEST(CompareCli, ErrorsExitTwoWithOneLineAndNoScript)
{
    SqlitePair f;
    // This table has k and v but no id. Compared with --key id it loads without error and then
    // fails on the key, which is another stage than a bad option or a failing query.
    RawDb(f.dir.path("nokey.db")).exec("create table t (k integer, v text); insert into t values (1, 'x');");
    const std::string script = f.dir.path("out.sql");
    const QString scriptArg = QString::fromStdString(script);
    struct Case {
        QStringList args;
        const char* message; // a part of the one line on standard error
    };
    const QString a = QString::fromStdString("sqlite:" + f.a);
    // The cases stop the tool at different stages: reading the options, opening a connection,
    // running a query, finding the key and writing a script. Those that reach the databases with a
    // script path set also pass --allow-non-unique-key, so that a refusal about the key's
    // uniqueness does not stand in for the expected message.
    const std::vector<Case> cases = {
        {{"--first", a, "--query1", "select * from t"}, "--second is missing"},
        {sqliteArgs(f.a, f.dir.path("missing.db")), "does not exist"},
        {{"--first", "nosuch", "--query1", "select 1 as id", "--second", a, "--query2", "select * from t",
          "--key", "id", "--store", QString::fromStdString(f.dir.path("none.db"))},
         "does not exist"},
        {{"--first", "postgresql://u:secret@h/db", "--query1", "x", "--second", a, "--query2", "x", "--key",
          "id"},
         "must not hold a password"},
        {{"--first", "postgresql://u@h:99999/db", "--query1", "x", "--second", a, "--query2", "x", "--key",
          "id"},
         "not a port number"},
        {{"--first", "ftp://u@h/db", "--query1", "x", "--second", a, "--query2", "x", "--key", "id"},
         "unknown connection URI scheme"},
        {{"--first", a, "--query1", "select * from nosuchtable", "--second", a, "--query2", "select * from t",
          "--key", "id", "--script1", scriptArg, "--allow-non-unique-key"},
         "first query on sqlite:"},
        {{"--first", a, "--query1", "select * from t", "--second",
          QString::fromStdString("sqlite:" + f.dir.path("nokey.db")), "--query2", "select * from t", "--key",
          "id", "--script1", scriptArg, "--allow-non-unique-key"},
         "Field 'id' not found in the second query"},
        {sqliteArgs(f.a, f.b, {"--script1", QString::fromStdString(f.dir.path("no/such/dir/x.sql"))}),
         "cannot write the script file"},
        {sqliteArgs(f.a, f.b, {"--format", "xml"}), "--format takes text or json"},
        {sqliteArgs(f.a, f.b, {"--show", "-1"}), "--show takes a whole number"},
        {sqliteArgs(f.a, f.b, {"--mode", "fast"}), "--mode takes memory, stream, auto or checksum"},
        {sqliteArgs(f.a, f.b, {"--stream-method", "sort"}), "--stream-method takes auto, merge or partition"},
        {sqliteArgs(f.a, f.b, {"--temp-dir", QString::fromStdString(f.a)}), "is not a folder"},
        {sqliteArgs(f.a, f.b, {"--memory-limit", "0"}), "--memory-limit takes a size"},
        {sqliteArgs(f.a, f.b, {"--memory-limit", "12X"}), "--memory-limit takes a size"},
        {{"--first", a, "--query1", "select * from t", "--second",
          QString::fromStdString("sqlite:" + f.dir.path("nokey.db")), "--query2", "select * from t", "--key",
          "id", "--script1", scriptArg, "--allow-non-unique-key", "--mode", "stream"},
         "Field 'id' not found in the second query"},
        {{"--first", a, "--query1", "select * from nosuchtable", "--second", a, "--query2", "select * from t",
          "--key", "id", "--mode", "stream"},
         "first query on sqlite:"},
        {sqliteArgs(f.a, f.b, {"--query1", "@" + QString::fromStdString(f.dir.path("nofile.sql"))}),
         "cannot read the query file"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runCompare(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line break means one message line with its end. A database's error of several lines,
        // or a usage text printed after the message, would raise the count.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The cases that name this script share one path and none may create it, so the check runs
        // after each case and points at the first one that leaves a file.
        EXPECT_FALSE(std::filesystem::exists(script)) << c.message;
    }
    // Nothing was left beside the script paths either (no temporary files).
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().filename().string().find("out.sql"), std::string::npos) << e.path();
}

// Stream mode gives the summary memory mode gives, by either method, and says which it took;
// auto streams past the memory limit only.
TEST(CompareCli, ModesGiveTheSameSummary)
{
    SqlitePair f;
    // Runs the tool on the pair with the given options and returns its JSON. A --show of 9 exceeds
    // the three differences, so the lists compared below are whole.
    auto json = [&](const QStringList& more) {
        const ToolRun r = runCompare(sqliteArgs(f.a, f.b, QStringList{"--format", "json", "--show", "9"} + more));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        return nlohmann::json::parse(r.out);
    };
    auto memory = json({"--mode", "memory"});
    EXPECT_EQ(memory["mode"], "memory");
    // The method field belongs to the streaming modes. Its absence here is part of the output
    // format, not something left unset.
    EXPECT_FALSE(memory.contains("method"));
    // An integer key merges unless told otherwise.
    for (const char* method : {"", "merge", "partition"}) {
        // The empty string stands for a run without --stream-method, which must report merge
        // because the key is an integer. The other two rounds force a method and must see the same
        // name reported back.
        auto streamed = json(*method ? QStringList{"--mode", "stream", "--stream-method", method}
                                     : QStringList{"--mode", "stream"});
        EXPECT_EQ(streamed["mode"], "stream");
        EXPECT_EQ(streamed["method"], *method ? method : "merge");
        // Only partitioning writes temporary files, so spill_bytes is there for that method and
        // must be greater than zero even for a pair this small. A merge leaves the field out
        // instead of reporting 0.
        EXPECT_EQ(streamed["first"].contains("spill_bytes"), std::string(method) == "partition");
        if (std::string(method) == "partition") {
            EXPECT_GT(streamed["first"]["spill_bytes"].get<int64_t>(), 0);
        }
        // The same differences: a streamed run lists them in key order, memory mode in the
        // first query's own order.
        std::vector<int> ids;
        // The order is checked before the sort below, which would hide it: a stream must list ids
        // 2, 3 and 4 by key.
        for (const auto& d : streamed["differences"])
            ids.push_back(d["key"]["id"].get<int>());
        EXPECT_EQ(ids, (std::vector<int>{2, 3, 4})) << method;
        // A fresh copy in each round, because the sorting and erasing below change the document.
        // The original stays whole for the next method.
        auto expected = memory;
        for (auto* j : {&expected, &streamed})
            std::sort((*j)["differences"].begin(), (*j)["differences"].end(),
                      [](const auto& x, const auto& y) { return x["key"]["id"] < y["key"]["id"]; });
        // Removes what may differ between the modes: the mode's own name, the method, the times
        // and the size of the temporary files. The rest is compared as one document, so a field
        // added to the output later is compared too unless it is erased here.
        for (auto* j : {&expected, &streamed}) {
            j->erase("mode");
            j->erase("method");
            j->erase("seconds");
            for (const char* side : {"first", "second"}) {
                (*j)[side].erase("load_seconds");
                (*j)[side].erase("spill_bytes");
            }
        }
        EXPECT_EQ(streamed, expected) << method;
    }
    // The checksum: the stream's differences in the stream's order, and what each side sent.
    {
        auto summed = json({"--mode", "checksum"});
        EXPECT_EQ(summed["mode"], "checksum");
        EXPECT_EQ(summed["method"], "checksum");
        EXPECT_FALSE(summed.contains("streamed_because"));
        // Two of the second side's three rows are fetched. That is the number of rows that take
        // part in a difference there, ids 2 and 4, and row 1 is equal on both sides.
        EXPECT_EQ(summed["second"]["checksum"]["rows_fetched"], 2);
        EXPECT_GT(summed["checksum_rounds"].get<int>(), 1);
        // The reference is a streamed run and not the memory one, because checksum mode lists in
        // key order as the stream does. The documents can then be compared without sorting.
        auto expected = json({"--mode", "stream"});
        for (auto* j : {&expected, &summed}) {
            for (const char* field : {"mode", "method", "seconds", "checksum_rounds"})
                j->erase(field);
            for (const char* side : {"first", "second"})
                for (const char* field : {"load_seconds", "checksum"})
                    (*j)[side].erase(field);
        }
        EXPECT_EQ(summed, expected);
        const ToolRun text = runCompare(sqliteArgs(f.a, f.b, {"--mode", "checksum"}));
        EXPECT_NE(text.out.find("method:         checksum\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("checksum first: "), std::string::npos) << text.out;
        // A checksum tells whether values are the same, not how far apart they are, so a tolerance
        // cannot be honoured in this mode. The tool must refuse the pair of options with status 2
        // and not ignore one of them.
        const ToolRun refused = runCompare(sqliteArgs(f.a, f.b, {"--mode", "checksum", "--tolerance", "0.5"}));
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("cannot apply a numeric tolerance"), std::string::npos) << refused.err;
    }
    // The text summary tells the method too.
    const ToolRun text = runCompare(sqliteArgs(f.a, f.b, {"--mode", "stream", "--stream-method", "partition"}));
    EXPECT_NE(text.out.find("method:         partition (temporary files: "), std::string::npos) << text.out;
    EXPECT_EQ(json({})["mode"], "memory"); // the default stays whole-table loading
    // For SQLite the estimate rests on the size of the file. Even a small database normally takes
    // more than 1 KiB, so the first limit forces the stream, and 1T is far above it, so the second
    // keeps the tables in memory.
    EXPECT_EQ(json({"--mode", "auto", "--memory-limit", "1K"})["mode"], "stream");
    EXPECT_EQ(json({"--mode", "auto", "--memory-limit", "1T"})["mode"], "memory");
}

TEST(CompareCli, QueryFromFileAndHelp)
{
    SqlitePair f;
    // The query spans several lines and ends with a line break, as a file saved by an editor does.
    // The tool must take it as the same statement as one typed on the command line.
    writeFile(f.dir.path("q.sql"), "select *\nfrom t\norder by id\n");
    const std::string s1 = f.dir.path("s1.sql");
    ToolRun r = runCompare({"--first", QString::fromStdString("sqlite:" + f.a), "--query1",
                            "@" + QString::fromStdString(f.dir.path("q.sql")), "--second",
                            QString::fromStdString("sqlite:" + f.b), "--query2", "select * from t", "--key",
                            "id", "--script1", QString::fromStdString(s1)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The script names the table the query reads, as the script dialog proposes it.
    EXPECT_NE(readFile(s1).find("delete from t\n"), std::string::npos) << readFile(s1);
    r = runCompare({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--script1 FILE"), std::string::npos);
    EXPECT_NE(r.out.find("Example:"), std::string::npos);
}

TEST(CompareCli, StoredConnectionsOpenAsPanesOpenThem)
{
    SqlitePair f;
    {
        // The block ends the life of the data module before the tool runs, so its hold on the
        // store does not overlap with the other process that opens the same file.
        store::TDM dm;
        dm.DataModuleCreate();
        // The values are name, kind, host, port, database, user and password, as the server
        // entries in a later test show. An SQLite entry puts the file's path in the database place
        // and leaves the others empty.
        store::addStoredConnection(dm, {"Первая база", 5, "", "", f.a, "", ""});
        store::addStoredConnection(dm, {"second", 5, "", "", f.b, "", ""});
    }
    const QString storeFile = QString::fromStdString(f.dir.path("Quorvantelis.db"));
    ToolRun r =
        runCompare({"--first", "Первая база", "--query1", "select * from t", "--second", "second", "--query2",
                    "select * from t", "--key", "id", "--store", storeFile, "--format", "json"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // The summary names the connection as the user gave it, here a stored name in Cyrillic
    // letters, and not the file behind it. This also shows that the name survives the way through
    // the arguments, the store and the JSON.
    EXPECT_EQ(j["first"]["connection"], "Первая база");
    EXPECT_EQ(j["changed"], 1);
    r = runCompare({"--first", "nobody", "--query1", "select * from t", "--second", "second", "--query2",
                    "select * from t", "--key", "id", "--store", storeFile});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no stored connection named 'nobody'"), std::string::npos) << r.err;
}

TEST(CompareCliUri, Forms)
{
    struct Case {
        const char* conn;
        qv::db::DbKind kind;
        const char *user, *host, *port, *database;
    };
    using qv::db::DbKind;
    // The forms cover an absolute and a relative SQLite path, both PostgreSQL schemes, default
    // ports (5432 and 3306 when none is given), percent escapes (r%40x becomes r@x) and IPv6
    // hosts, whose brackets are taken off because they only part the address from the port.
    const Case cases[] = {
        {"sqlite:/tmp/x.db", DbKind::SQLite, "", "", "", "/tmp/x.db"},
        {"sqlite:rel/x.db", DbKind::SQLite, "", "", "", "rel/x.db"},
        {"postgresql://app@db1:5433/shop", DbKind::PostgreSQL, "app", "db1", "5433", "shop"},
        {"postgres://app@db1/shop", DbKind::PostgreSQL, "app", "db1", "5432", "shop"},
        {"mysql://r%40x@127.0.0.1:3307/my%20db", DbKind::MySQL, "r@x", "127.0.0.1", "3307", "my db"},
        {"postgresql://app@[::1]:5433/shop", DbKind::PostgreSQL, "app", "::1", "5433", "shop"},
        {"mysql://app@[::1]/shop", DbKind::MySQL, "app", "::1", "3306", "shop"},
    };
    for (const Case& c : cases) {
        // The parser has three outcomes: a filled result for a good URI, an empty one for text
        // that is no URI, and a UsageError for a URI with a mistake in it. The assertion below is
        // fatal because the lines after it dereference the result.
        const auto u = cli::parseConnectionUri(c.conn);
        ASSERT_TRUE(u) << c.conn;
        EXPECT_EQ(u->kind, c.kind) << c.conn;
        EXPECT_EQ(u->user, c.user) << c.conn;
        EXPECT_EQ(u->host, c.host) << c.conn;
        EXPECT_EQ(u->port, c.port) << c.conn;
        EXPECT_EQ(u->database, c.database) << c.conn;
    }
    // A text without a known form is no error here, since --first and --second also take the name
    // of a stored connection.
    EXPECT_FALSE(cli::parseConnectionUri("My stored connection"));
    // Each of these has the scheme of a URI and one mistake: no path, no database, no user, no
    // host, port 0, a port that is no number, a password, a broken percent escape, an escaped NUL,
    // an open bracket, and text between the bracket and the port's place. None may be taken for a
    // stored name.
    for (const char* bad :
         {"sqlite:", "postgresql://app@db1", "postgresql://@db1/x", "mysql://u@:1/x", "mysql://u@h:0/x",
          "mysql://u@h:x/x", "postgresql://u:pw@h/x", "mysql://u@h/x%zz", "mysql://u@h/x%00y",
          "postgresql://u@[::1/x", "postgresql://u@[::1]x/x"})
        EXPECT_THROW(cli::parseConnectionUri(bad), cli::UsageError) << bad;
}

// ---- live servers ------------------------------------------------------------------------

namespace {

// The address and account of one test server. The host decides alone whether the server counts as
// configured, and the other fields are not checked.
struct Server {
    std::string host, port, user, password, database;
    bool present() const { return !host.empty(); }
    static Server read(const std::string& prefix)
    {
        // An unset variable and an empty one give the same empty string, since std::string must
        // not be built from the null pointer that getenv returns for an unset one.
        auto get = [&](const char* key) {
            const char* v = std::getenv((prefix + key).c_str());
            return std::string(v ? v : "");
        };
        return {get("HOST"), get("PORT"), get("USER"), get("PASSWORD"), get("DATABASE")};
    }
};

// Returns true only when both servers are configured. Callers skip the test otherwise, so a test
// that uses one of the two is skipped as well when the other is absent.
bool needServers(const Server& pg, const Server& my)
{
    if (pg.present() && my.present())
        return true;
    const char* req = std::getenv("QV_REQUIRE_SERVERS");
    // A build that must run the server tests sets this to 1. The failure recorded here outlives
    // the caller's GTEST_SKIP, because a test that has both counts as failed, so a lost
    // configuration does not pass as a skip.
    if (req && std::string(req) == "1")
        ADD_FAILURE() << "QV_REQUIRE_SERVERS=1 but the servers are not configured";
    return false;
}

// Runs statements through each server's own command-line client.
int psql(const Server& s, const std::string& args)
{
    // The password goes through the environment, which the shell and the client inherit, and so
    // stays out of the command line. It remains set in the test process afterwards, and a test
    // that needs a run without it has to remove it from the environment it passes.
    setenv("PGPASSWORD", s.password.c_str(), 1);
    // ON_ERROR_STOP makes psql stop a script at the first failed statement and exit with a status
    // other than 0. Without it, psql -f would carry on and report success, and the checks on
    // applied scripts would prove nothing. -X keeps a personal psqlrc from changing the run.
    return shell("psql -X -q -v ON_ERROR_STOP=1 -h " + s.host + " -p " + s.port + " -U " + s.user + " -d " +
                 s.database + " " + args + " >/dev/null");
}

// As in psql(), args is pasted into a shell line, so callers do their own quoting and may add a
// redirection such as "< 'file'". --no-defaults keeps option files of the machine from changing
// the connection or the character set.
int mariadb(const Server& s, const std::string& args)
{
    setenv("MYSQL_PWD", s.password.c_str(), 1);
    return shell("mariadb --no-defaults -h " + s.host + " -P " + s.port + " -u " + s.user + " -D " +
                 s.database + " " + args + " >/dev/null");
}

// Builds the URI without the password, which the tool refuses in a URI and takes from the
// environment instead. The parts are inserted without percent escapes, so the configured user and
// database names must not need them.
QString pgUri(const Server& s)
{
    return QString::fromStdString("postgresql://" + s.user + "@" + s.host + ":" + s.port + "/" + s.database);
}

QString myUri(const Server& s)
{
    return QString::fromStdString("mysql://" + s.user + "@" + s.host + ":" + s.port + "/" + s.database);
}

// Sets both passwords whichever server a test puts first, so that the same environment serves the
// runs in either direction and those with one server and an SQLite file.
QProcessEnvironment withPasswords(const Server& pg, const Server& my)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSWORD", QString::fromStdString(pg.password));
    env.insert("MYSQL_PWD", QString::fromStdString(my.password));
    return env;
}

} // namespace

TEST(CompareCliServers, PostgresqlAgainstMariadbScriptsAppliedWithTheirClients)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    const std::string create = "create table cli_t (id int primary key, name varchar(40), qty int, d date);";
    // Row 1 differs in qty (5 here, 6 on MariaDB), row 2 is equal with two nulls, row 3 is on
    // PostgreSQL only and row 4 on MariaDB only. The dates include a leap day, and the names a
    // Cyrillic word and a quote, so the scripts have to carry them between the two dialects.
    ASSERT_EQ(
        psql(pg, "-c 'drop table if exists cli_t' -c '" + create +
                     "' -c \"insert into cli_t values (1, 'Ёлка', 5, '2024-01-31'), (2, 'same', null, null),"
                     " (3, 'pg only', 1, '2000-02-29')\""),
        0);
    ASSERT_EQ(
        mariadb(my, "-e \"drop table if exists cli_t; " + create +
                        " insert into cli_t values (1, 'Ёлка', 6, '2024-01-31'), (2, 'same', null, null),"
                        " (4, 'my '' only', 2, '1999-12-31');\""),
        0);

    StoreDir dir;
    const std::string toMy = dir.path("to-my.sql"), toPg = dir.path("to-pg.sql");
    const QStringList args{"--first",  pgUri(pg), "--query1", "select * from cli_t",
                           "--second", myUri(my), "--query2", "select * from cli_t",
                           "--key",    "id"};
    ToolRun r = runCompare(args + QStringList{"--format", "json", "--script2", QString::fromStdString(toMy)},
                           withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["changed"], 1);
    EXPECT_EQ(j["only_first"], 1);
    EXPECT_EQ(j["only_second"], 1);
    // The connection is shown in the JSON, so the output is searched for both passwords to make
    // sure that neither came along with it.
    EXPECT_EQ(r.out.find(pg.password), std::string::npos);
    EXPECT_EQ(r.out.find(my.password), std::string::npos);

    // The second side's script, run by mariadb, makes MariaDB hold PostgreSQL's rows.
    ASSERT_EQ(mariadb(my, "< '" + toMy + "'"), 0) << readFile(toMy);
    r = runCompare(args, withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // And the other way: change MariaDB, then psql -f applies the first side's script.
    ASSERT_EQ(
        mariadb(my, "-e \"update cli_t set name = 'x''y' where id = 2; delete from cli_t where id = 3;\""),
        0);
    // At this point MariaDB has a changed name in row 2 and no row 3, while PostgreSQL still has
    // its first rows. The script for the first side must therefore update row 2, with a quote in
    // the value, and delete row 3.
    r = runCompare(args + QStringList{"--script1", QString::fromStdString(toPg)}, withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(psql(pg, "-f '" + toPg + "'"), 0) << readFile(toPg);
    r = runCompare(args, withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // Queries ending in semicolons between blanks or in a line comment run as typed.
    r = runCompare({"--first", pgUri(pg), "--query1", "select * from cli_t ;\n; \n", "--second", myUri(my),
                    "--query2", "select * from cli_t -- every row", "--key", "id"},
                   withPasswords(pg, my));
    // The step before left both tables equal, so a status other than 0 can come only from the way
    // the ends of the two queries were read.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A semicolon followed by a comment ends a query on every kind; a literal holding ";" and
// "--" stays whole (the sides compare equal only if it does).
TEST(CompareCliServers, SemicolonAndCommentEndAQueryOnEveryKind)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    const std::string file = dir.path("one.db");
    RawDb(file).exec("create table t (id integer primary key)");
    const QString lite = QString::fromStdString("sqlite:" + file);
    // The literal holds a semicolon and the openings of both sorts of comment. If a side cut its
    // query there, the statement would fail or its value would differ from its neighbour's.
    const QString select = "select 1 as id, 'a; -- b /* c' as v";
    // Pairs a connection with the text put after the query. The kinds alternate, so neighbours in
    // the list are two different databases, and each kind appears twice with different endings.
    struct Side {
        QString conn;
        const char* ending;
    } sides[] = {{lite, "; -- c"}, {pgUri(pg), "; /* c */"}, {myUri(my), ";\n-- c\n"},
                 {lite, ";\r\n/* c */ -- d"}, {pgUri(pg), ";\n-- c"}, {myUri(my), "; # c"}};
    // Compares each entry with the next one, five runs for six entries. The condition i + 1 < size
    // keeps sides[i + 1] inside the array. As equality carries along the chain, all six endings
    // are shown to give the same row.
    for (size_t i = 0; i + 1 < std::size(sides); ++i) {
        const Side& a = sides[i];
        const Side& b = sides[i + 1];
        SCOPED_TRACE(std::string(a.ending) + " against " + b.ending);
        const ToolRun r = runCompare({"--first", a.conn, "--query1", select + a.ending, "--second", b.conn,
                                      "--query2", select + b.ending, "--key", "id"},
                                     withPasswords(pg, my));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

TEST(CompareCliServers, StoredServerConnectionsAndPasswordsStayHidden)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    {
        store::TDM dm;
        dm.DataModuleCreate();
        store::addStoredConnection(dm, {"pg", 2, pg.host, pg.port, pg.database, pg.user, pg.password});
        store::addStoredConnection(dm, {"my", 4, my.host, my.port, my.database, my.user, my.password});
        // The same server and user as the first entry with a wrong password, so the server's
        // refusal of the login is what fails, not the address. The password is a word that can be
        // searched for in the error.
        store::addStoredConnection(dm,
                                   {"pg wrong", 2, pg.host, pg.port, pg.database, pg.user, "wrong-secret"});
    }
    // No password in the environment: stored connections bring their own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment of the test process may already hold both variables, because the psql() and
    // mariadb() helpers set them. Without the removal the runs below could log in with those and
    // show nothing about the stored passwords.
    env.remove("PGPASSWORD");
    env.remove("MYSQL_PWD");
    ToolRun r = runCompare({"--first", "pg", "--query1", "select 1 as id, 'a' as v", "--second", "my",
                            "--query2", "select 1 as id, 'a' as v", "--key", "id"},
                           env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A wrong stored password and a URI without one fail with the server's reason, never
    // showing the password.
    r = runCompare({"--first", "pg wrong", "--query1", "select 1 as id", "--second", "my", "--query2",
                    "select 1 as id", "--key", "id"},
                   env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("first connection 'pg wrong'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong-secret"), std::string::npos) << r.err;
    // The URI holds no password and the environment has none either, so the connection has to
    // fail. A server that lets this user in without a password would make the check for status 2
    // fail.
    r = runCompare({"--first", pgUri(pg), "--query1", "select 1 as id", "--second", "my", "--query2",
                    "select 1 as id", "--key", "id"},
                   env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find(pg.password), std::string::npos);
}

// Ctrl+C during a long statement: the statement ends on the server and the process exits 130
// without writing its script.
TEST(CompareCliServers, InterruptCancelsTheServersStatements)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    const std::string script = dir.path("never.sql");
    QProcess p;
    p.setProcessEnvironment(withPasswords(pg, my));
    // Both statements sleep for a minute and carry a name of their own. The run can end within
    // seconds only if the interrupt reaches both servers. The table name and
    // --allow-non-unique-key answer beforehand what the tool would ask about a script for a query
    // without a table.
    p.start(QStringLiteral(QV_COMPARE_TOOL),
            {"--first", pgUri(pg), "--query1", "select 1 as id, pg_sleep(60) as qv_cli_sleep", "--second",
             myUri(my), "--query2", "select 1 as id, sleep(60) as qv_cli_sleep", "--key", "id", "--script1",
             QString::fromStdString(script), "--table1", "qv_cli_none", "--allow-non-unique-key"});
    ASSERT_TRUE(p.waitForStarted());

    // Both statements are running on their servers before the interrupt.
    const auto count = [](const std::string& command) {
        // Runs a client that prints a single number and returns it. An empty output gives 0, since
        // atoi finds no digits, so a client that fails counts as no running statement.
        std::string out;
        if (FILE* f = ::popen(command.c_str(), "r")) {
            char buf[64];
            while (std::fgets(buf, sizeof buf, f))
                out += buf;
            ::pclose(f);
        }
        return std::atoi(out.c_str());
    };
    // Adds up the matching statements on both servers, so 2 means one on each when no other run
    // uses them. Each query leaves out its own connection, because its text holds the pattern it
    // looks for and it would count itself.
    const auto running = [&] {
        setenv("PGPASSWORD", pg.password.c_str(), 1);
        setenv("MYSQL_PWD", my.password.c_str(), 1);
        return count("psql -X -At -h " + pg.host + " -p " + pg.port + " -U " + pg.user + " -d " +
                     pg.database +
                     " -c \"select count(*) from pg_stat_activity where query like '%pg_sleep(60)%'"
                     " and pid <> pg_backend_pid()\"") +
               count("mariadb --no-defaults -N -h " + my.host + " -P " + my.port + " -u " + my.user +
                     " -e \"select count(*) from information_schema.processlist where info like '%sleep(60)%'"
                     " and id <> connection_id()\"");
    };
    // Waits up to 100 rounds of a tenth of a second, plus the time of the clients, and stops as
    // soon as both statements show. The count is taken again afterwards with a fatal check,
    // because an interrupt sent too early would test another stage.
    for (int i = 0; i < 100 && running() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(running(), 2);

    const auto t0 = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    // The 3 seconds are far below the 60 that the statements would sleep, so the limit tells a
    // cancelled statement from one that was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it. Together with the NormalExit
    // above it shows that the tool handled the signal and exited by itself instead of being killed
    // by it.
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    EXPECT_EQ(running(), 0);
    EXPECT_FALSE(std::filesystem::exists(script));
}

// Ctrl+C or SIGTERM while a partitioning stream writes its temporary files: the statements
// end, the process exits 130, and the temporary folder holds nothing.
TEST(CompareCliServers, AnInterruptedPartitionLeavesNoTemporaryFile)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // Both signals must give 130, although the shell convention for SIGTERM would be 143: the tool
    // has one status for an interrupted run. Each round has its own folder, so a file left by the
    // first cannot be taken for one of the second.
    for (const int sig : {SIGINT, SIGTERM}) {
        StoreDir dir;
        // The links under /proc show resolved paths. If the temporary folder were reached through
        // a symbolic link, the prefix test below would match nothing, so the path is made
        // canonical first.
        const std::string folder = std::filesystem::canonical(dir.path("")).string();
        QProcess p;
        p.setProcessEnvironment(withPasswords(pg, my));
        p.start(QStringLiteral(QV_COMPARE_TOOL),
                {"--first", pgUri(pg), "--query1",
                 "select md5(g::text) as k, g as v from (select generate_series(1, 100000000) as g) s", "--second",
                 myUri(my), "--query2", "select md5(seq) as k, seq as v from seq_1_to_100000000", "--key", "k",
                 "--mode", "stream", "--temp-dir", QString::fromStdString(folder)});
        ASSERT_TRUE(p.waitForStarted());
        // Both sides' temporary files are open (and have no name in the folder).
        const auto openFiles = [&] {
            // Counts the tool's open files that lie in the folder by reading where its descriptors
            // point. Listing the folder would not do, because the temporary files have no name
            // there. Linux still shows the folder's path in the link of such a file.
            int n = 0;
            std::error_code ec;
            const std::string fds = "/proc/" + std::to_string(p.processId()) + "/fd";
            // rfind with position 0 finds the prefix at the start or not at all, so the comparison
            // with 0 means "begins with". The slash keeps a folder with a longer name from
            // matching. A descriptor closed in the meantime gives an empty path and adds nothing.
            for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
                n += std::filesystem::read_symlink(fd.path(), ec).string().rfind(folder + "/", 0) == 0;
            return n;
        };
        // Gives both sides up to 300 pauses of 50 ms, about 15 seconds, to open their files. The
        // signal has to come after that point, or an empty folder would prove nothing.
        for (int i = 0; i < 300 && openFiles() < 2 && p.state() == QProcess::Running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(openFiles(), 2) << p.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // rows are being written
        const auto t0 = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_EQ(p.exitCode(), 130) << sig << p.readAllStandardError().toStdString();
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << sig;
    }
}

// Keys that the target's collation matches loosely (case, accents, trailing blanks): the
// script removes and changes exactly the rows that were reported, nothing that only looks
// alike to the server.
TEST(CompareCliServers, CollationBlindKeysChangeOnlyTheReportedRows)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    const std::string source = dir.path("source.db");
    RawDb(source).exec("create table k (k text, v int);"
                       "insert into k values ('abc', 1), ('cafe', 2), ('ABC', 5);");
    // Against the source, ABC has to go from 10 to 5, and café and "abc " have to go; abc and cafe
    // must stay. Under a collation blind to case, a plain "where k = 'ABC'" would change abc as
    // well, and a delete of "abc " could take several rows.
    const char* rows = "('abc', 1), ('ABC', 10), ('cafe', 2), ('café', 20), ('abc ', 30)";
    enum class Target { MariaDB, PostgreSQL, SQLite };
    struct Case {
        Target target;
        std::string decl;
    };
    const Case cases[] = {
        {Target::MariaDB, "varchar(20) collate utf8mb4_general_ci"},
        {Target::MariaDB, "varchar(20) collate utf8mb4_unicode_ci"},
        {Target::PostgreSQL, "citext"},
        {Target::PostgreSQL, "text collate qv_blind"},
        {Target::SQLite, "text collate nocase"},
        {Target::SQLite, "text collate rtrim"},
    };
    // Both objects are created only if they are not there yet, so the test can run again on the
    // same server. The ICU collation compares at level 1, base letters only, and must be declared
    // as not deterministic for strings with different bytes to count as equal.
    ASSERT_EQ(psql(pg,
                   "-c 'create extension if not exists citext' -c \"create collation if not exists qv_blind "
                   "(provider = icu, locale = 'und-u-ks-level1', deterministic = false)\""),
              0);
    const std::string lite = dir.path("target.db");
    // Streamed, the keys are ordered by their bytes whatever the column's collation.
    for (const Case& c : cases)
    for (const QString mode : {"memory", "stream"}) {
        SCOPED_TRACE(c.decl + " " + mode.toStdString());
        // The table is built anew in each round, because the script of the round before has
        // changed it. It has no primary key: under these collations some of the five values count
        // as duplicates and the insert would be refused.
        const std::string create = "drop table if exists k; create table k (k " + c.decl +
                                   ", v int); insert into k values " + rows + ";";
        QString uri;
        switch (c.target) {
        case Target::MariaDB:
            ASSERT_EQ(mariadb(my, "-e \"" + create + "\""), 0);
            uri = myUri(my);
            break;
        case Target::PostgreSQL:
            ASSERT_EQ(psql(pg, "-c \"" + create + "\""), 0);
            uri = pgUri(pg);
            break;
        case Target::SQLite:
            RawDb(lite).exec(create);
            uri = QString::fromStdString("sqlite:" + lite);
            break;
        }
        const std::string script = dir.path("to-target.sql");
        const QStringList args{"--first",  QString::fromStdString("sqlite:" + source),
                               "--query1", "select * from k",
                               "--second", uri,
                               "--query2", "select * from k",
                               "--key",    "k",
                               "--mode",   mode};
        // Without a unique key on the target the tool would refuse to write updates and deletes,
        // so the test allows it. The script itself must then single out the right rows.
        ToolRun r =
            runCompare(args + QStringList{"--format", "json", "--script2", QString::fromStdString(script),
                                          "--allow-non-unique-key"},
                       withPasswords(pg, my));
        ASSERT_EQ(r.exitCode, 1) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["changed"], 1);     // ABC: 5 against 10
        EXPECT_EQ(j["only_second"], 2); // café, "abc "
        // Applies the script with the target's own client. For sqlite3, -bail ends the run at the
        // first failing statement, as ON_ERROR_STOP does for psql, so a status of 0 means that no
        // statement was refused.
        const int applied = c.target == Target::MariaDB ? mariadb(my, "< '" + script + "'")
                            : c.target == Target::PostgreSQL
                                ? psql(pg, "-f '" + script + "'")
                                : shell("sqlite3 -bail '" + lite + "' < '" + script + "'");
        ASSERT_EQ(applied, 0) << readFile(script);
        // The second comparison is the real check. Status 0 means that the target went from five
        // rows to exactly the source's three, so no row that merely looks alike to the server was
        // changed or removed.
        r = runCompare(args, withPasswords(pg, my));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << readFile(script);
    }
}

// Stream mode against memory mode on the same pair: text keys with mixed case, hyphens,
// trailing blanks, non-ASCII letters and NULL, a composite key of text and number; the same
// summary and differences, and scripts that converge when each target's client runs them.
TEST(CompareCliServers, StreamModeAgreesWithMemoryModeAndItsScriptsConverge)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // No unique key: MariaDB's default collation would take 'a' and 'A' for the same key.
    const std::string create = "create table st (k varchar(20), n int, v varchar(20), d numeric(8,2));";
    // The PostgreSQL side. The keys bring together what servers tend to order or match
    // differently: 'a' and 'A', 'a-b' and 'a b', 'a ' with a trailing blank, accented and Cyrillic
    // letters, and a NULL.
    ASSERT_EQ(psql(pg, "-c 'drop table if exists st' -c '" + create +
                           "' -c \"insert into st values ('a', 1, 'x', 1.5), ('A', 1, 'y', 2), ('a-b', 2, null, 3),"
                           " ('a b', 2, 'z', null), ('a ', 3, 'w', 4), ('é', 1, 'é', 5), ('Ж', 1, 'ж', 6),"
                           " (null, 1, 'null key', 7), ('b', 9, 'pg only', 8), ('-', 1, 'dash', 9)\""),
              0);
    // Against the rows above, three are changed: ('A', 1) in y and Y, ('a b', 2) in null and 0,
    // and ('Ж', 1) in 6 and 6.5. ('b', 9) is missing here and ('a', 2) is extra. The row with the
    // NULL key is equal, so NULL has to match NULL as a key.
    ASSERT_EQ(mariadb(my, "-e \"drop table if exists st; " + create +
                              " insert into st values ('a', 1, 'x', 1.5), ('A', 1, 'Y', 2), ('a-b', 2, null, 3),"
                              " ('a b', 2, 'z', 0), ('a ', 3, 'w', 4), ('é', 1, 'é', 5), ('Ж', 1, 'ж', 6.5),"
                              " (null, 1, 'null key', 7), ('a', 2, 'my only', 8), ('-', 1, 'dash', 9);\""),
              0);
    StoreDir dir;
    // One query is ordered by the key backwards and the other not at all, so an answer that relied
    // on the order in which the servers send their rows would come out wrong.
    const QStringList args{"--first",  pgUri(pg), "--query1", "select * from st order by k desc",
                           "--second", myUri(my), "--query2", "select * from st",
                           "--key",    "k,n",     "--format", "json",
                           "--show",   "100"};
    // Runs one mode and splits its JSON into the summary and the sorted list of differences, so
    // that both can be compared between modes. Fields that must differ, such as the times, the
    // mode and the size of the temporary files, are taken out first.
    auto summary = [&](const char* mode) {
        const ToolRun r = runCompare(args + QStringList{"--mode", mode}, withPasswords(pg, my));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["mode"], mode);
        // A text key is partitioned.
        EXPECT_EQ(j.contains("method"), std::string(mode) == "stream");
        if (j.contains("method")) {
            EXPECT_EQ(j["method"], "partition");
        }
        for (const char* timing : {"seconds", "mode", "method"})
            j.erase(timing);
        for (const char* side : {"first", "second"}) {
            j[side].erase("load_seconds");
            j[side].erase("spill_bytes");
        }
        // Differences are listed in the first table's order, which the modes may not share.
        std::vector<std::string> listed;
        // Each difference becomes a text, which gives the list a fixed order after sorting. A
        // vector and not a set is used, so a difference reported twice would show.
        for (const auto& d : j["differences"])
            listed.push_back(d.dump());
        std::sort(listed.begin(), listed.end());
        j.erase("differences");
        return std::pair{j, listed};
    };
    const auto memory = summary("memory");
    const auto streamed = summary("stream");
    EXPECT_EQ(streamed.first, memory.first);
    EXPECT_EQ(streamed.second, memory.second);
    // Equal results alone could mean that both modes are wrong in the same way, so the counts are
    // also held against the numbers known from the inserted rows.
    EXPECT_EQ(memory.first["changed"], 3);
    EXPECT_EQ(memory.first["only_first"], 1);
    EXPECT_EQ(memory.first["only_second"], 1);

    // The stream's scripts, run by each target's own client, leave nothing to find.
    const std::string toPg = dir.path("to-pg.sql"), toMy = dir.path("to-my.sql");
    // The table st has no unique key on either side, so the scripts need --allow-non-unique-key,
    // and naming the tables leaves no doubt about the target.
    const QStringList both{"--mode", "stream", "--table1", "st", "--table2", "st", "--allow-non-unique-key"};
    ToolRun r = runCompare(args + both + QStringList{"--script2", QString::fromStdString(toMy)},
                           withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(mariadb(my, "< '" + toMy + "'"), 0) << readFile(toMy);
    r = runCompare(args + QStringList{"--mode", "stream"}, withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << readFile(toMy);

    // The first script has changed MariaDB only. This makes new differences on PostgreSQL: v in
    // the two rows with n = 2, and the row with the key 'a ' gone. PostgreSQL compares varchar
    // with the trailing blank, so the row 'a' stays.
    ASSERT_EQ(psql(pg, "-c \"update st set v = 'changed' where n = 2; delete from st where k = 'a '\""), 0);
    r = runCompare(args + both + QStringList{"--script1", QString::fromStdString(toPg)}, withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(psql(pg, "-f '" + toPg + "'"), 0) << readFile(toPg);
    r = runCompare(args + QStringList{"--mode", "stream"}, withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << readFile(toPg);
}

// A statement the target refuses half way: the transaction leaves the target as it was;
// without it the statements before the refused one stay applied.
TEST(CompareCliServers, AStatementRefusedHalfWayLeavesTheTargetUnchanged)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // Each table refuses the value that the other holds in row 2: here 500 is forbidden and the
    // other side has it, and there 600 is forbidden and this side has it. The update of row 1
    // passes, so each script fails at its second statement.
    ASSERT_EQ(psql(pg, "-c 'drop table if exists half' -c 'create table half (id int primary key, "
                       "n int check (n <> 500))' -c 'insert into half values (1, 1), (2, 600)'"),
              0);
    ASSERT_EQ(mariadb(my, "-e 'drop table if exists half; create table half (id int primary key, "
                          "n int check (n <> 600)); insert into half values (1, 5), (2, 500);'"),
              0);
    StoreDir dir;
    const std::string toPg = dir.path("to-pg.sql"), toMy = dir.path("to-my.sql");
    // Both queries are ordered by id, which puts the update of row 1 before the refused one. The
    // test needs that order: with row 2 first, nothing would have been applied that a transaction
    // could undo.
    const QStringList args{"--first",  pgUri(pg), "--query1", "select * from half order by id",
                           "--second", myUri(my), "--query2", "select * from half order by id",
                           "--key",    "id"};
    ToolRun r = runCompare(args + QStringList{"--script1", QString::fromStdString(toPg), "--script2",
                                              QString::fromStdString(toMy)},
                           withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(psql(pg, "-f '" + toPg + "' 2>/dev/null"), 0);
    EXPECT_NE(mariadb(my, "< '" + toMy + "' 2>/dev/null"), 0);
    // Compares again after both scripts have failed. Had either update of row 1 stayed, the tables
    // would agree there and the count would be 1 and not 2.
    r = runCompare(args + QStringList{"--format", "json"}, withPasswords(pg, my));
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["changed"], 2) << "both rows still differ on both sides";

    // The same script without a transaction: the client applies n = 5 to row 1 and keeps it, then
    // stops at row 2. Row 1 is equal afterwards, which leaves the one change counted below.
    r = runCompare(args + QStringList{"--no-transaction", "--script1", QString::fromStdString(toPg)},
                   withPasswords(pg, my));
    EXPECT_NE(psql(pg, "-f '" + toPg + "' 2>/dev/null"), 0);
    r = runCompare(args + QStringList{"--format", "json"}, withPasswords(pg, my));
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["changed"], 1) << "the first update stayed";
}

// --mode auto decides on the databases' own estimates: the plans' rows (and widths) on the
// servers, the file's size on SQLite; sizes on the command line as people write them.
TEST(CompareCliServers, SizeEstimatesAndSizes)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // analyze gives the planner its statistics on the new table. Without it the number of rows in
    // the plan would rest on a default guess, and the limits below could be missed.
    ASSERT_EQ(psql(pg, "-c 'drop table if exists est' -c 'create table est as select g as id, md5(g::text) as v "
                       "from generate_series(1, 20000) g' -c 'analyze est'"),
              0);
    ASSERT_EQ(mariadb(my, "-e 'drop table if exists est; create table est (id int primary key, v varchar(32)); "
                          "insert into est select seq, md5(seq) from seq_1_to_20000; analyze table est'"),
              0);
    StoreDir dir;
    // SQLite has no ready source of numbers here, so a recursive query counts to 20000.
    // hex(randomblob(16)) gives 32 characters, the length of the md5 text on the servers, so the
    // three tables are of about the same size.
    RawDb(dir.path("est.db")).exec("create table est (id integer primary key, v text);"
                                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
                                   "insert into est select i, hex(randomblob(16)) from n;");
    struct Side {
        db::DbKind kind;
        db::Connection connection;
    } sides[3] = {{db::DbKind::PostgreSQL, {}}, {db::DbKind::MySQL, {}}, {db::DbKind::SQLite, {}}};
    for (Side& s : sides) {
        db::ParamList& p = s.connection.params();
        // For SQLite this picks the MariaDB settings, which are then not used: the branch below
        // sets only the driver and the file.
        const Server& server = s.kind == db::DbKind::PostgreSQL ? pg : my;
        if (s.kind == db::DbKind::SQLite) {
            p.add("DriverID", "SQLite");
            p.add("Database", dir.path("est.db"));
        } else {
            p.add("DriverID", db::driverIdFor(s.kind));
            p.add("Server", server.host);
            p.add("Port", server.port);
            p.add("Database", server.database);
            p.add("User_Name", server.user);
            p.add("Password", server.password);
        }
        s.connection.open();
        // The estimate is asked for the query in the form wrapPaneQuery gives it, not for the
        // plain text, so the wrapping must not spoil it for any of the three kinds.
        const std::optional<uint64_t> bytes =
            session::estimateResultBytes(s.connection, s.kind, load::wrapPaneQuery("select * from est", s.kind));
        ASSERT_TRUE(bytes.has_value()) << static_cast<int>(s.kind);
        // 20000 rows of about 40 bytes: the estimate is of that order, not of a page or a gigabyte.
        EXPECT_GT(*bytes, 20000u * 30) << static_cast<int>(s.kind);
        // With the line above, the result must lie between 600,000 and 20,000,000 bytes. The range
        // is wide because the databases estimate in different ways, and it still catches an answer
        // that ignores the rows or their width.
        EXPECT_LT(*bytes, 20000u * 1000) << static_cast<int>(s.kind);
        if (s.kind != db::DbKind::SQLite) { // a plan that fails gives no estimate (SQLite's is the file's size)
            EXPECT_FALSE(session::estimateResultBytes(s.connection, s.kind, "select * from no_such_table").has_value());
        }
    }
    psql(pg, "-c 'drop table est'");
    mariadb(my, "-e 'drop table est'");

    // The units are binary in each spelling: 10MB is 10 times 2^20, and 1.5g is 3 times 2^29, that
    // is 1,610,612,736. A fraction, a small letter and a bare number of bytes are taken. Zero, a
    // negative size, a unit without a number, an unknown letter and an empty text give no value.
    const struct {
        const char* text;
        std::optional<uint64_t> bytes;
    } sizes[] = {{"512M", 512ull << 20}, {"4G", 4ull << 30},  {"1.5g", 3ull << 29}, {"2KiB", 2048},
                 {"100", 100},           {"10MB", 10ull << 20}, {"0", std::nullopt}, {"-1G", std::nullopt},
                 {"G", std::nullopt},    {"5X", std::nullopt},  {"", std::nullopt}};
    for (const auto& c : sizes)
        EXPECT_EQ(cli::parseSize(c.text), c.bytes) << c.text;
    EXPECT_GT(session::defaultMemoryLimit(), 0u);
}

// A database's complaint about the user's query shows the user's text, never the program's
// own wrapper around it, on one line.
TEST(CompareCliServers, DatabaseErrorsShowTheUsersQuery)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    struct Case {
        QString uri;
        const char* expected;
    };
    const Case cases[] = {
        {pgUri(pg), "syntax error at or near \"nosuch\""},
        {myUri(my), "near 'nosuch' at line 1"},
    };
    for (const Case& c : cases) {
        // "fro" is read as an alias of id, so both servers stumble over the word after it, nosuch.
        // Their messages quote that place, which shows whether the user sees positions and words
        // of the typed text.
        const ToolRun r = runCompare({"--first", c.uri, "--query1", "select id fro nosuch", "--second", c.uri,
                                      "--query2", "select 1 as id", "--key", "id"},
                                     withPasswords(pg, my));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // Neither this text nor the one below occurs in the user's query, so finding one in the
        // message would mean that the tool's own statement had come through.
        EXPECT_EQ(r.err.find("e8z9fc77"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cell_list"), std::string::npos) << r.err;
    }
}
// ---- script files, refusals, signals ----------------------------------------------------

namespace {

bool isCharDevice(const std::string& path)
{
    // stat follows links, so this tells what stands behind the path. A path that cannot be
    // examined gives false and not an error, and in the test that counts as a replaced device.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Starts the tool, waits until `ready` says the tool stands where the test wants it (at most
// 20 s; no wait without one), sends `sig` (0: none) and returns the exit code and the time
// from the signal (or the start) to the end.
struct TimedRun {
    // Is -1 when the process did not end by itself, for example when a signal killed it. No
    // expected status is negative, so such an end cannot pass for a handled one.
    int exitCode;
    double seconds;
    std::string err;
};

TimedRun runSignalled(const QStringList& args, const std::function<bool()>& ready, int sig, int times = 1,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_COMPARE_TOOL), args);
    p.waitForStarted();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An empty function skips the wait. When the time runs out the signal is sent all the same, so
    // a caller that depends on the stage has to check afterwards that it was reached.
    while (ready && !ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t0 = std::chrono::steady_clock::now();
    // With sig 0 nothing is sent and the run is only timed. The pause of 50 ms comes after each
    // signal and lies inside the measured time, since t0 is taken before the loop.
    for (int i = 0; i < times && sig; ++i) {
        ::kill(static_cast<pid_t>(p.processId()), sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    p.waitForFinished(60000);
    // The time covers everything since t0, the wait for the end included. A tool that does not end
    // within the 60 seconds gives a long time here, which breaks the callers' limits.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            p.readAllStandardError().toStdString()};
}

} // namespace

// Where scripts go: regular files replaced whole, links followed, devices and standard output
// written straight, and never over a compared database or the other script.
TEST(CompareCli, ScriptFilesAreWrittenWhereTheyPointAndNeverOverADatabase)
{
    SqlitePair f;
    const std::string real = f.dir.path("real.sql"), link = f.dir.path("link.sql");
    writeFile(real, "old");
    std::filesystem::create_symlink(real, link);
    ToolRun r = runCompare(sqliteArgs(f.a, f.b, {"--script1", QString::fromStdString(link)}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // A new file renamed over the path would have replaced the link itself. The link must still be
    // one, and the next check finds the new script in the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(readFile(real).find("delete from t"), std::string::npos) << readFile(real);

    // Asks first whether the device can be written, as the run below could not succeed otherwise.
    // The check after it matters when the tests run as root, where a careless replacement would
    // turn /dev/null into a regular file.
    if (::access("/dev/null", W_OK) == 0) {
        r = runCompare(sqliteArgs(f.a, f.b, {"--script1", "/dev/null"}));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(isCharDevice("/dev/null")) << "the device was replaced";
    }

    // "-": the script on standard output, the summary on standard error.
    r = runCompare(sqliteArgs(f.a, f.b, {"--script2", "-"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The script must begin with the very first byte of standard output. A summary line before it
    // would be passed on to a client that reads the output through a pipe, so the summary goes to
    // standard error.
    EXPECT_EQ(r.out.rfind("begin;\n\nupdate t\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("insert into t(id, v, n, r)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("differences found"), std::string::npos) << r.err;

    const std::string before = readFile(f.a);
    const std::string same = f.dir.path("x.sql");
    // Several cases spell a path with "/./" in it. The strings then differ while the file is the
    // same, so a plain comparison of the arguments would let them through. Two dashes count as one
    // target too, since two scripts on standard output would run into each other.
    const struct {
        QStringList more;
        const char* message;
    } refused[] = {
        {{"--script1", QString::fromStdString(f.a)}, "the first side's database file"},
        {{"--script2", QString::fromStdString(f.dir.path(".") + "/b.db")}, "the second side's database file"},
        {{"--script1", QString::fromStdString(same), "--script2",
          QString::fromStdString(f.dir.path(".") + "/x.sql")},
         "name the same file"},
        {{"--script1", "-", "--script2", "-"}, "name the same file"},
        {{"--script1", QString::fromStdString(f.dir.path("."))}, "is a directory"},
    };
    for (const auto& c : refused) {
        r = runCompare(sqliteArgs(f.a, f.b, c.more));
        EXPECT_EQ(r.exitCode, 2) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(f.a), before);
    // The two options that name x.sql are refused before anything is written, so even the first of
    // them must not have created the file.
    EXPECT_FALSE(std::filesystem::exists(same));
}

// Every output of a run (scripts and report) goes through the same guards: one naming a
// compared database, the store or another output (straight, through "./" or a symbolic link)
// is refused with 2 and the file stays as it was.
TEST(CompareCli, EveryOutputIsRefusedOverADatabaseTheStoreOrAnotherOutput)
{
    SqlitePair f;
    const std::string store = f.dir.path("Quorvantelis.db"), script = f.dir.path("x.sql");
    // The store stands here as a plain SQLite file with a table of its own. The tool has to
    // recognise it by its path, and its bytes can be compared before and after.
    RawDb(store).exec("create table kept (i int);");
    writeFile(script, "script as it was");
    const std::string dot = f.dir.path(".") + "/";
    std::filesystem::create_symlink(script, f.dir.path("to-script.sql"));
    std::filesystem::create_symlink(f.a, f.dir.path("to-a.db"));
    const QString s = QString::fromStdString(script);
    // kept is the file that the refused output would have hit, which may be spelled differently in
    // the arguments: to-a.db stands for a.db, and to-script.sql for x.sql.
    const struct {
        QStringList more;
        std::string kept;
        const char* message;
    } refused[] = {
        {{"--report", QString::fromStdString(f.a)}, f.a, "--report names the first side's database file"},
        {{"--report", QString::fromStdString(dot + "b.db")}, f.b, "--report names the second side's database file"},
        {{"--report", QString::fromStdString(f.dir.path("to-a.db"))}, f.a, "--report names the first side's"},
        {{"--report", QString::fromStdString(store), "--store", QString::fromStdString(store)}, store,
         "--report names the store"},
        {{"--script2", QString::fromStdString(dot + "Quorvantelis.db"), "--store", QString::fromStdString(store)},
         store, "--script2 names the store"},
        {{"--script1", s, "--report", QString::fromStdString(dot + "x.sql")}, script,
         "--script1 and --report name the same file"},
        {{"--script1", s, "--report", QString::fromStdString(f.dir.path("to-script.sql"))}, script,
         "--script1 and --report name the same file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        // Read again for each case, so that the comparison is with the state just before this run,
        // and a change would be blamed on the case that made it.
        const std::string before = readFile(c.kept);
        const ToolRun r = runCompare(sqliteArgs(f.a, f.b, c.more));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(c.kept), before);
    }
}

// Every output is complete before the first one replaces its file: a run whose last output
// cannot be written (a device that is always full; a full small file system) ends with 2 and
// leaves every earlier output file as it was.
TEST(CompareCli, ARunWhoseLastOutputFailsLeavesEveryOutputAsItWas)
{
    SqlitePair f;
    const std::string s1 = f.dir.path("one.sql"), s2 = f.dir.path("two.sql");
    writeFile(s1, "first as it was");
    writeFile(s2, "second as it was");
    const QStringList scripts{"--script1", QString::fromStdString(s1), "--script2", QString::fromStdString(s2)};
    // /dev/full accepts being opened and fails each write with "no space left", so the fault shows
    // only when the report is written. The scripts, which come first, must not have replaced their
    // files by then.
    ToolRun r = runCompare(sqliteArgs(f.a, f.b, scripts + QStringList{"--report", "/dev/full"}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("report file '/dev/full'"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(s1), "first as it was");
    EXPECT_EQ(readFile(s2), "second as it was");

    // A small file system, filled up but for a few bytes: the report's temporary file there
    // does not fit.
    const std::string small = f.dir.path("small");
    std::filesystem::create_directory(small);
    // Mounting needs root. The skip comes after the checks with /dev/full, which have run in any
    // case, so without root the test still covers the failure on a device.
    if (shell("mount -t tmpfs -o size=16k tmpfs '" + small + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    // The report has to exist before the space is used up, since writing its old text needs room
    // as well. A new report then has to fit in what is left.
    const std::string report = small + "/report.html";
    writeFile(report, "report as it was");
    // Asks for 64 KiB on a file system of 16 KiB, so dd is expected to fail once the space is
    // gone. Its status is ignored for that reason.
    shell("dd if=/dev/zero of='" + small + "/filler' bs=1k count=64 2>/dev/null");
    r = runCompare(sqliteArgs(f.a, f.b, scripts + QStringList{"--report", QString::fromStdString(report)}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(s1), "first as it was");
    EXPECT_EQ(readFile(s2), "second as it was");
    EXPECT_EQ(readFile(report), "report as it was");
    // The mount has to go before the folder of the test is removed. The checks above do not end
    // the test when they fail, so this line is reached after a failed one too.
    shell("umount '" + small + "'");
}

// A failed run leaves the script files as they were, the first one too.
TEST(CompareCli, FailedRunLeavesEveryScriptFileAsItWas)
{
    SqlitePair f;
    RawDb(f.dir.path("nokey.db")).exec("create table t (id integer primary key, w text); insert into t values (1, 'x');");
    const std::string s1 = f.dir.path("one.sql"), s2 = f.dir.path("two.sql");
    writeFile(s1, "first as it was");
    writeFile(s2, "second as it was");
    // Loads fine, fails in the comparison (the key is there, a column is not: the engine
    // compares by name) or in writing: either way neither file changes.
    QStringList args = sqliteArgs(f.a, f.dir.path("nokey.db"),
                                  {"--script1", QString::fromStdString(s1), "--script2", QString::fromStdString(s2),
                                   "--key", "id,v"});
    const ToolRun r = runCompare(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(readFile(s1), "first as it was");
    EXPECT_EQ(readFile(s2), "second as it was");
    // A temporary file named after a script would have ".sql." inside its name. The two scripts
    // end in ".sql" and do not match.
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".sql."), std::string::npos) << e.path();
}

// The tool names a table only when told or when the query leaves no doubt, and writes
// updates and deletes only with a key that finds one row.
TEST(CompareCli, WrongTableAndNonUniqueKeyAreRefused)
{
    SqlitePair f;
    // The key of prices is the pair (sku, region), and two rows share the sku 'A'. The second file
    // declares no key for its table, and the scripts written here are for the first side.
    RawDb(f.a).exec("create table prices (sku text, region text, price int, primary key (sku, region));"
                    "insert into prices values ('A', 'EU', 10), ('A', 'US', 10);"
                    "create table audit (id integer primary key); insert into audit values (1);");
    RawDb(f.b).exec("create table prices (sku text, region text, price int);"
                    "insert into prices values ('A', 'EU', 11);");
    const std::string script = f.dir.path("s.sql");
    const QString a = QString::fromStdString("sqlite:" + f.a), b = QString::fromStdString("sqlite:" + f.b);
    // The first two queries read a second table, in a subquery and in a join, so the target cannot
    // be told from the text. The third uses half of the primary key: the filter shows one row for
    // 'A', but an update by sku alone would also change the US row that the query left out.
    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{"--first", a, "--query1", "select o.id, (select count(*) from audit l) as n from t o", "--second", b,
          "--query2", "select * from t", "--key", "id", "--script1", QString::fromStdString(script)},
         "--script1 needs --table1"},
        {{"--first", a, "--query1", "select * from t", "--second", b, "--query2",
          "select * from t join prices on 1=0", "--key", "id", "--script2", QString::fromStdString(script)},
         "--script2 needs --table2"},
        {{"--first", a, "--query1", "select sku, price from prices where region = 'EU'", "--second", b,
          "--query2", "select sku, price from prices where region = 'EU'", "--key", "sku", "--script1",
          QString::fromStdString(script)},
         "--allow-non-unique-key"},
    };
    for (const auto& c : refused) {
        const ToolRun r = runCompare(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(script));
    }
    // The whole key passes; so does the partial one when allowed.
    ToolRun r = runCompare({"--first", a, "--query1", "select sku, region, price from prices where region = 'EU'",
                            "--second", b, "--query2", "select * from prices", "--key", "region,sku", "--script1",
                            QString::fromStdString(script)});
    // The key is given as "region,sku", the other way round than the table declares it, and still
    // counts as the whole key. Prices 10 and 11 differ for the EU row, hence the update looked for
    // below.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(readFile(script).find("update prices"), std::string::npos) << readFile(script);
    // The same partial key that was refused above. The option is the user's word that it will do,
    // so the run goes through and reports its difference.
    r = runCompare({"--first", a, "--query1", "select sku, price from prices where region = 'EU'", "--second", b,
                    "--query2", "select sku, price from prices", "--key", "sku", "--script1",
                    QString::fromStdString(script), "--allow-non-unique-key"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

TEST(CompareCli, SmallFaultsExitTwoWithOneClearLine)
{
    SqlitePair f;
    const std::string dir = f.dir.path("adir");
    std::filesystem::create_directory(dir);
    // /dev/zero never ends, so a reader without a limit would not come back, and the message about
    // 16 MiB shows that there is one. The two --key cases build on sqliteArgs, which already gives
    // --key id, and repeating the same value counts as a mistake as well.
    const struct {
        QStringList more;
        const char* message;
    } cases[] = {
        {{"--query1", "@/dev/zero"}, "larger than 16 MiB"},
        {{"--query1", QString::fromStdString("@" + dir)}, "is a directory"},
        {{"--connect-timeout", "0"}, "--connect-timeout takes"},
        // Mistakes that were taken silently: a column to ignore that no query has, a key
        // given twice or naming a column twice.
        {{"--ignore-columns", "v,nosuch"}, "--ignore-columns: neither query has a column 'nosuch'"},
        {{"--key", "v"}, "--key is given twice"},
        {{"--ignore-columns", "n", "--key", "id"}, "--key is given twice"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runCompare(sqliteArgs(f.a, f.b, c.more));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // A closed pipe on standard output is an error, not a signal.
    const std::string cmd = "bash -c '" + std::string(QV_COMPARE_TOOL) + " --first sqlite:" + f.a +
                            " --query1 \"select * from t\" --second sqlite:" + f.b +
                            " --query2 \"select * from t\" --key id --show 5 2>/dev/null | true;"
                            " exit ${PIPESTATUS[0]}'";
    // true ends without reading, which closes the pipe that the tool writes to. PIPESTATUS[0]
    // hands on the tool's status instead of that of true. It is a feature of bash, so the line
    // calls bash by name and does not count on the shell of std::system.
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // A tool killed by SIGPIPE would show as 141 in bash, that is 128 plus 13. Status 2 means that
    // the failed write was noticed and reported as an error.
    EXPECT_EQ(WEXITSTATUS(status), 2);

    // Names with terminal control sequences are shown escaped.
    RawDb(f.a).exec("alter table t add column \"x\x1b[31my\" text; update t set \"x\x1b[31my\" = 'v';");
    // Both sides read the same file, and the second query puts 'w' into the column with the escape
    // character in its name. Each row then differs in that column, so its name has to be printed.
    const ToolRun r = runCompare({"--first", QString::fromStdString("sqlite:" + f.a), "--query1",
                                  "select * from t", "--second", QString::fromStdString("sqlite:" + f.a),
                                  "--query2", "select id, v, n, r, 'w' as \"x\x1b[31my\" from t", "--key",
                                  "id", "--show", "5"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x\\x1b[31my"), std::string::npos) << r.out;
}

// A server that accepts the connection and never answers costs the connect timeout, and
// a signal ends the wait at once, with no script written.
TEST(CompareCli, SilentServerTimesOutAndSignalsEndTheWait)
{
    qv::test::SilentListener silent; // a server that hangs before its greeting
    StoreDir dir;
    const std::string script = dir.path("never.sql");
    const std::string port = silent.port();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The values are placeholders for a listener that checks nothing. They keep an absent password
    // from being what ends the run before the wait.
    env.insert("PGPASSWORD", "x");
    env.insert("MYSQL_PWD", "x");
    RawDb(dir.path("t.db")).exec("create table t (id integer primary key);");
    for (const char* scheme : {"postgresql", "mysql"}) {
        SCOPED_TRACE(scheme);
        const QString uri = QString::fromStdString(std::string(scheme) + "://u@127.0.0.1:" + port + "/db");
        const QStringList args{"--first", uri, "--query1", "select * from t", "--second",
                               QString::fromStdString("sqlite:" + dir.path("t.db")), "--query2",
                               "select * from t", "--key", "id", "--script1", QString::fromStdString(script)};
        // No function to wait for and signal 0: the tool runs to its own end, and the time counts
        // from its start.
        TimedRun r = runSignalled(args + QStringList{"--connect-timeout", "2"}, nullptr, 0, 0, env);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The tool's own watch, or the client's connect timeout (the same seconds), whichever
        // answers first.
        EXPECT_TRUE(r.err.find("no answer within 2 s") != std::string::npos ||
                    r.err.find("timeout expired") != std::string::npos ||
                    r.err.find("handshake") != std::string::npos)
            << r.err;
        // The timeout is 2 seconds, and the rest is slack for starting the process. A run that
        // ignored the option and used a longer default would go past the limit.
        EXPECT_LT(r.seconds, 6);
        for (int sig : {SIGINT, SIGTERM}) {
            // The signal comes while the tool waits for the server's greeting.
            const int before = silent.accepted();
            // The listener counts the connections of the whole test, so the number is taken before
            // the start and compared with. Otherwise a connection of an earlier round would let
            // the signal go out before this process is connected.
            r = runSignalled(args, [&] { return silent.accepted() > before; }, sig, 1, env);
            EXPECT_EQ(r.exitCode, 130) << sig << r.err;
            EXPECT_LT(r.seconds, 2) << sig;
        }
        EXPECT_FALSE(std::filesystem::exists(script));
    }
}

// A statement that fails on one side stops the other side's at once.
TEST(CompareCliServers, AnErrorOnOneSideStopsTheOther)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    const auto t0 = std::chrono::steady_clock::now();
    // The first side would sleep for 30 seconds while the second fails as soon as it looks for its
    // table. A total below 5 seconds shows that the sleeping statement was stopped and not waited
    // for.
    const ToolRun r = runCompare({"--first", pgUri(pg), "--query1", "select 1 as id, pg_sleep(30) as s",
                                  "--second", myUri(my), "--query2", "select id from no_such_table_here",
                                  "--key", "id"},
                                 withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // The stopped side ends with an error of its own. The message must name the second query,
    // whose failure was the cause, and not the cancelled first one.
    EXPECT_NE(r.err.find("second query"), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // A server's multi-line error (LINE 1 and its caret) is one line.
    const ToolRun syntax = runCompare({"--first", pgUri(pg), "--query1", "select from from", "--second",
                                       myUri(my), "--query2", "select 1 as id", "--key", "id"},
                                      withPasswords(pg, my));
    EXPECT_EQ(syntax.exitCode, 2);
    EXPECT_EQ(std::count(syntax.err.begin(), syntax.err.end(), '\n'), 1) << syntax.err;
}

// The server process running the first side's query `select 1 as id, pg_sleep(30) as
// qv_frozen_sleep` (0 when it did not show within ten seconds).
int frozenSleepBackend(const Server& pg)
{
    // The password is set for the psql client started below, which would otherwise ask for it and
    // hold up the test.
    setenv("PGPASSWORD", pg.password.c_str(), 1);
    const std::string pidQuery = "psql -X -At -h " + pg.host + " -p " + pg.port + " -U " + pg.user + " -d " +
                                 pg.database +
                                 " -c \"select pid from pg_stat_activity where query like '%qv_frozen_sleep%'"
                                 " and pid <> pg_backend_pid()\"";
    int backend = 0;
    // Starts a new client in each of up to 100 rounds, with a pause of a tenth of a second before
    // each. No output leaves the number at 0 and the loop goes on. The query leaves out its own
    // process, whose text holds the searched name too.
    for (int i = 0; i < 100 && backend == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (FILE* f = ::popen(pidQuery.c_str(), "r")) {
            char buf[32] = {};
            if (std::fgets(buf, sizeof buf, f))
                backend = std::atoi(buf);
            ::pclose(f);
        }
    }
    return backend;
}

// A frozen backend cannot be cancelled: the tool still ends within two seconds of Ctrl+C.
TEST(CompareCliServers, FrozenBackendDoesNotHoldCtrlC)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    QProcess p;
    p.setProcessEnvironment(withPasswords(pg, my));
    p.start(QStringLiteral(QV_COMPARE_TOOL), {"--first", pgUri(pg), "--query1",
                                              "select 1 as id, pg_sleep(30) as qv_frozen_sleep", "--second",
                                              myUri(my), "--query2", "select 1 as id", "--key", "id"});
    ASSERT_TRUE(p.waitForStarted());
    const int backend = frozenSleepBackend(pg);
    // Must stay a fatal check: with 0 as the process number, the kill below would stop the whole
    // process group of the test itself. The signal also needs the server on the same machine and
    // the right to signal its processes.
    ASSERT_GT(backend, 0);
    ::kill(backend, SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // The result and the time are stored before anything is checked. The backend can then be woken
    // first, and a failed check does not leave a stopped server process behind.
    const bool ended = p.waitForFinished(5000);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::kill(backend, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.exitCode(), 130);
    // Two seconds for the tool's own limit and half a second of slack. The statement would sleep
    // for 30, and the frozen backend cannot answer a request to cancel.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// While the first Ctrl+C waits for a frozen backend, a second one ends the tool at once and
// removes the temporary files of both scripts and the report: the folder stays empty.
TEST(CompareCliServers, ASecondCtrlCLeavesNoTemporaryFile)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    QProcess p;
    p.setProcessEnvironment(withPasswords(pg, my));
    p.start(QStringLiteral(QV_COMPARE_TOOL),
            {"--first", pgUri(pg), "--query1", "select 1 as id, pg_sleep(30) as qv_frozen_sleep", "--second",
             myUri(my), "--query2", "select 1 as id", "--key", "id", "--table1", "t", "--table2", "t",
             "--allow-non-unique-key", "--script1", QString::fromStdString(dir.path("one.sql")), "--script2",
             QString::fromStdString(dir.path("two.sql")), "--report",
             QString::fromStdString(dir.path("report.html"))});
    ASSERT_TRUE(p.waitForStarted());
    const int backend = frozenSleepBackend(pg);
    ASSERT_GT(backend, 0);
    ::kill(backend, SIGSTOP);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // Gives the tool time to take the first signal and begin its wait. Two signals sent at once
    // could be merged into one, as pending ordinary signals of one kind are not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const bool ended = p.waitForFinished(5000);
    ::kill(backend, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    // Collects the names and compares the list with an empty one, so that a failure prints which
    // files were left instead of only that the folder is not empty.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A script that fails to generate (a NUL that PostgreSQL cannot hold) leaves both script
// files as they were, the one that was written without fault too.
TEST(CompareCliServers, AFailedScriptLeavesTheOtherScriptFileAsItWas)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    ASSERT_EQ(psql(pg, "-c \"drop table if exists qv_cli_nul; create table qv_cli_nul (id int primary key, v text);"
                       " insert into qv_cli_nul values (9, 'pg only')\""),
              0);
    StoreDir dir;
    const std::string lite = dir.path("nul.db");
    // char(0) puts a NUL between the letters, which SQLite stores and a PostgreSQL text cannot.
    // Row 1 is here only and row 9 on PostgreSQL only: the first script deletes and inserts
    // without trouble, while the second would have to insert the NUL.
    RawDb(lite).exec("create table qv_cli_nul (id integer primary key, v text);"
                     "insert into qv_cli_nul values (1, 'a' || char(0) || 'b');");
    const std::string s1 = dir.path("one.sql"), s2 = dir.path("two.sql");
    writeFile(s1, "first as it was");
    writeFile(s2, "second as it was");
    const ToolRun r = runCompare({"--first", QString::fromStdString("sqlite:" + lite), "--query1",
                                  "select * from qv_cli_nul", "--second", pgUri(pg), "--query2",
                                  "select * from qv_cli_nul", "--key", "id", "--script1",
                                  QString::fromStdString(s1), "--script2", QString::fromStdString(s2)},
                                 withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("NUL"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(s1), "first as it was");
    EXPECT_EQ(readFile(s2), "second as it was");
}

// The tool speaks English, the libraries' own refusals included, and names no internal type.
TEST(CompareCli, MessagesAreEnglish)
{
    SqlitePair f;
    // Two rows share the value 'twin' in v, so v cannot serve as a key on the second side. The
    // first file has no such value, which fixes the side that the message must name.
    RawDb(f.b).exec("insert into t values (5, 'twin', 5, 5), (6, 'twin', 6, 6);");
    ToolRun r = runCompare({"--first", QString::fromStdString("sqlite:" + f.a), "--query1", "select * from t",
                            "--second", QString::fromStdString("sqlite:" + f.b), "--query2", "select * from t",
                            "--key", "v"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("The comparison key is not unique: in the second table the value v = 'twin' occurs in 2"),
              std::string::npos)
        << r.err;
    const std::string duplicateKeyError = r.err;
    // Both sides are the same file and id is a good key, so the one thing left to refuse is the
    // repeated name. Column names compare without regard to case, hence ID counts as id.
    r = runCompare({"--first", QString::fromStdString("sqlite:" + f.a), "--query1", "select * from t", "--second",
                    QString::fromStdString("sqlite:" + f.a), "--query2", "select * from t", "--key", "id,ID"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("--key names the column 'ID' twice"), std::string::npos) << r.err;
    // In UTF-8 the Cyrillic letters start with a byte of 0xD0 or above, so one such byte gives
    // them away. The loop variable has to be unsigned: with a signed char these bytes are negative
    // and would pass the comparison.
    for (unsigned char c : duplicateKeyError)
        EXPECT_LT(c, 0xd0) << duplicateKeyError; // no Cyrillic letter
}

// --show: a long value is cut with its length named, bidirectional controls are escaped,
// and a byte string reads as \x and its bytes, never as replaced text.
TEST(CompareCli, ShownValuesAreShortSafeAndExact)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db");
    const std::string schema = "create table t (id integer primary key, v text, bin blob);";
    // The bytes ff and fe are no valid UTF-8, so shown as text both could turn into the same
    // replacement sign and a real difference would look like none. Row 2 holds an equal byte
    // string and differs in v alone.
    RawDb(a).exec(schema + "insert into t values (1, 'x', x'ff'), (2, 'x', x'00');");
    // char(8238) is U+202E, which reverses the direction of the text after it. hex of 100000 zero
    // bytes gives 200000 characters, and with "a", the control and "b" the value has 200003, the
    // number looked for below.
    RawDb(b).exec(schema + "insert into t values (1, 'x', x'fe'), (2, 'a' || char(8238) || 'b' || "
                           "replace(hex(zeroblob(100000)), '0', 'y'), x'00');");
    const std::string report = dir.path("r.csv");
    const ToolRun r = runCompare({"--first", QString::fromStdString("sqlite:" + a), "--query1",
                                  "select * from t order by id", "--second", QString::fromStdString("sqlite:" + b),
                                  "--query2", "select * from t order by id", "--key", "id", "--show", "5",
                                  "--report", QString::fromStdString(report)});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    // The C++ literal stands for two backslashes before xff in the summary, because quoted values
    // have their backslashes escaped there. The CSV report below holds the same value with a
    // single one.
    EXPECT_NE(r.out.find("changed         id=1: bin: \"\\\\xff\" -> \"\\\\xfe\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos) << "U+202E shown raw";
    EXPECT_NE(r.out.find("a\\u202eb"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("...\" (200003 characters)"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_LT(r.out.size(), 5000u);
    const std::string csv = readFile(report);
    EXPECT_NE(csv.find("\\xff"), std::string::npos) << csv.substr(0, 500);
    EXPECT_NE(csv.find("\\xfe"), std::string::npos) << csv.substr(0, 500);
}

// A streamed comparison lists its differences in key order: a row only in the second side
// stands at its key, not after the first side's rows.
TEST(CompareCli, StreamShowListsInKeyOrder)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db");
    const std::string schema = "create table t (id integer primary key, v text);";
    RawDb(a).exec(schema + "insert into t values (2, 'a'), (5, 'a'), (7, 'a'), (9, 'a');");
    RawDb(b).exec(schema + "insert into t values (1, 'a'), (5, 'b'), (7, 'a'), (8, 'a');");
    {
        const ToolRun r = runCompare(sqliteArgs(a, b, {"--mode", "stream", "--show", "10"}));
        ASSERT_EQ(r.exitCode, 1) << r.err;
        // The first empty line parts the summary from the list of differences. The text from there
        // to the end is compared whole, so the order, the absence of the equal row 7 and the end
        // of the output are all checked.
        const size_t at = r.out.find("\n\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + 2),
                  "only in second  id=1\n"
                  "only in first   id=2\n"
                  "changed         id=5: v: \"a\" -> \"b\"\n"
                  "only in second  id=8\n"
                  "only in first   id=9\n")
            << r.out;
    }
}

// Values as stored across the two servers: a join with a repeated column name loads on
// MariaDB as on PostgreSQL (grp, grp_1); a real and a FLOAT holding the same single-precision
// value are equal (16777216 is no longer read as 16777200), two FLOATs six digits cannot tell
// apart are not; JSON documents written differently are equal, bits against bits by value.
TEST(CompareCliServers, ValuesAsStoredAcrossTheServers)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // The values are written in another way than on MariaDB: the members of the JSON object in the
    // other order, é as an escape, 2.50 against 2.5, and B'00000001' against b'1'. 16777216 is
    // 2^24, a number a single-precision float holds exactly and six digits do not.
    const std::string pgTables =
        "drop table if exists cli_st, cli_sg; create table cli_st (id int primary key, grp int, f real, "
        "j jsonb, b bit(8)); create table cli_sg (grp int primary key, name text);"
        " insert into cli_st values (1, 10, 16777216, '{\"b\": 1, \"a\": \"\\u00e9\"}', B'10101010'),"
        " (2, 20, 0.1, '[1, 2.50]', B'00000001'); insert into cli_sg values (10, 'ten'), (20, 'twenty');";
    const std::string myTables =
        "drop table if exists cli_st, cli_sg; create table cli_st (id int primary key, grp int, f float, "
        "j json, b bit(8)); create table cli_sg (grp int primary key, name text);"
        " insert into cli_st values (1, 10, 16777216, '{\"a\":\"é\",\"b\":1}', b'10101010'),"
        " (2, 20, 0.1, '[1,2.5]', b'1'); insert into cli_sg values (10, 'ten'), (20, 'twenty');";
    StoreDir dir;
    // The statements hold single and double quotes, which would be hard to quote in a shell line.
    // As files they reach each client as they are.
    writeFile(dir.path("pg.sql"), pgTables);
    writeFile(dir.path("my.sql"), myTables);
    ASSERT_EQ(psql(pg, "-f '" + dir.path("pg.sql") + "'"), 0);
    ASSERT_EQ(mariadb(my, "< '" + dir.path("my.sql") + "'"), 0);
    // The column grp comes from both tables. The result therefore has the name twice, and the
    // second has to get the same new name on both servers for the columns to pair.
    const QString join = "select * from cli_st join cli_sg on cli_sg.grp = cli_st.grp order by id";
    ToolRun r = runCompare({"--first", pgUri(pg), "--query1", join, "--second", myUri(my), "--query2", join,
                            "--key", "id", "--format", "json", "--show", "5"},
                           withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A change in the repeated column is found under its own name on both sides.
    ASSERT_EQ(mariadb(my, "-e \"update cli_sg set grp = 21 where grp = 20; update cli_st set grp = 21 "
                          "where id = 2; update cli_st set f = 1234567 where id = 1\""),
              0);
    // The two values are 1234567 and 1234568. A float holds both exactly, but rounded to six
    // digits both read as 1.23457e6, so status 1 shows that the full value was read.
    r = runCompare({"--first", myUri(my), "--query1", "select id, f from cli_st order by id", "--second",
                    myUri(my), "--query2", "select id, f + 1 as f from cli_st order by id", "--key", "id",
                    "--format", "json", "--show", "5"},
                   withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    r = runCompare({"--first", pgUri(pg), "--query1", join, "--second", myUri(my), "--query2", join, "--key",
                    "id", "--format", "json", "--show", "5"},
                   withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // Row 1 differs in f, 16777216 against 1234567. Row 2 differs in both grp columns, because 20
    // became 21 in each table and the join still finds its partner. That makes two changed rows
    // and the three names collected below.
    ASSERT_EQ(j["changed"], 2) << r.out;
    std::set<std::string> names;
    for (const auto& d : j["differences"])
        for (const auto& c : d["columns"])
            names.insert(c["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"grp", "grp_1", "f"})) << r.out;
}

// A result column that carries a name of the table's columns without being that column
// (renamed, computed, from a subquery or another table) would have its values written into
// the column of that name: the script is refused, naming it, whatever --table says.
TEST(CompareCli, RenamedAndComputedColumnsAreRefusedForScripts)
{
    SqlitePair f;
    for (const std::string& file : {f.a, f.b})
        RawDb(file).exec("create table al (id integer primary key, code int unique, v text, w text);"
                         "create table other (id integer primary key, v text);"
                         "insert into al values (10, 20, 'a', 'b'), (20, 10, 'c', 'd');");
    const std::string script = f.dir.path("s.sql");
    const QString a = QString::fromStdString("sqlite:" + f.a), b = QString::fromStdString("sqlite:" + f.b);
    // Both sides get the same query on equal tables, so there is no difference at all and the
    // refusal rests on the columns alone. In the first case the row with id 10 shows up as id 20,
    // which is the id of the other row, so a script would hit the wrong one.
    const struct {
        const char* query;
        const char* column;
    } refused[] = {
        {"select code as id, v from al", "id"},
        {"select id, w as v from al", "v"},
        {"select id, upper(v) as v from al", "v"},
        {"select id, (select max(v) from other) as v from al", "v"},
        {"select al.id, o.v from al join other o on o.id = al.id", "v"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.query);
        const ToolRun r =
            runCompare({"--first", a, "--query1", c.query, "--second", b, "--query2", c.query, "--key", "id",
                        "--table1", "al", "--script1", QString::fromStdString(script)});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("column(s) ") + c.column + " of the first side's query"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(script));
    }
    // The table's own columns under their own names, and a computed one it lacks, pass.
    const ToolRun r =
        runCompare({"--first", a, "--query1", "select al.*, id + 1 as extra from al", "--second", b,
                    "--query2", "select id, code, v, w, id + 2 as extra from al", "--key", "id", "--table1",
                    "al", "--script1", QString::fromStdString(script)});
    // extra is id + 1 on one side and id + 2 on the other, so each row differs and the status is
    // 1.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The one column that differs is not in the table, so there is nothing to write. The script
    // file is still made, and it is empty, without even the transaction lines.
    EXPECT_EQ(readFile(script), "");
}

// A MyISAM table has no transactions: its script says so in its first lines, and so does the
// run's summary.
TEST(CompareCliServers, NonTransactionalTargetIsWarned)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    const std::string create = "create table cli_myisam (id int primary key, v varchar(20))";
    // Against the single row (1, 'x') on MariaDB, the script for the second side has an update of
    // row 1 and an insert of row 2. Two statements are enough for a failure half way to leave a
    // MyISAM table changed.
    ASSERT_EQ(psql(pg, "-c 'drop table if exists cli_myisam' -c '" + create +
                           "' -c \"insert into cli_myisam values (1, 'a'), (2, 'b')\""),
              0);
    ASSERT_EQ(mariadb(my, "-e \"drop table if exists cli_myisam; " + create +
                              " engine=MyISAM; insert into cli_myisam values (1, 'x');\""),
              0);
    StoreDir dir;
    const std::string toMy = dir.path("to-my.sql");
    const ToolRun r = runCompare({"--first", pgUri(pg), "--query1", "select * from cli_myisam", "--second",
                                  myUri(my), "--query2", "select * from cli_myisam", "--key", "id",
                                  "--script2", QString::fromStdString(toMy)},
                                 withPasswords(pg, my));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.err.find(
            "--script2: warning: the table cli_myisam uses the MyISAM engine, which has no transactions"),
        std::string::npos)
        << r.err;
    const std::string text = readFile(toMy);
    // The warning has to come before the first statement, where someone who opens the file sees
    // it. It is an SQL comment, so the client run below passes over it.
    EXPECT_EQ(text.rfind("-- Warning: table cli_myisam uses the MyISAM engine", 0), 0u) << text;
    ASSERT_EQ(mariadb(my, "< '" + toMy + "'"), 0) << text;
    EXPECT_EQ(runCompare({"--first", pgUri(pg), "--query1", "select * from cli_myisam", "--second", myUri(my),
                          "--query2", "select * from cli_myisam", "--key", "id"},
                         withPasswords(pg, my))
                  .exitCode,
              0);
}

// Generated columns follow from the others and ignored ones were never compared: neither is
// written, and the script, run by sqlite3, leaves nothing to report.
TEST(CompareCli, GeneratedAndIgnoredColumnsStayOutOfScripts)
{
    SqlitePair f;
    // SQLite works out twice from a and refuses to have it written, so a script that set it would
    // fail. As a follows the other side, twice comes out right by itself.
    const char* schema =
        "create table g (id integer primary key, a int, twice int generated always as (a * 2) "
        "virtual, note text);";
    RawDb(f.a).exec(std::string(schema) +
                    "insert into g (id, a, note) values (1, 1, 'mine'), (3, 3, 'gone');");
    // Against the first file, row 1 differs in a, in twice (2 against 4) and in note, row 2 is new
    // and row 3 is gone. Of the three columns that differ in row 1, the script may set a only.
    RawDb(f.b).exec(std::string(schema) +
                    "insert into g (id, a, note) values (1, 2, 'theirs'), (2, 5, 'theirs');");
    const std::string script = f.dir.path("g.sql");
    const QStringList args{"--first",
                           QString::fromStdString("sqlite:" + f.a),
                           "--query1",
                           "select * from g",
                           "--second",
                           QString::fromStdString("sqlite:" + f.b),
                           "--query2",
                           "select * from g",
                           "--key",
                           "id",
                           "--ignore-columns",
                           "note"};
    ToolRun r = runCompare(args + QStringList{"--script1", QString::fromStdString(script)});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::string text = readFile(script);
    EXPECT_NE(text.find("update g\n   set a = 2\n where id = 1;"), std::string::npos) << text;
    EXPECT_NE(text.find("insert into g(id, a)\nvalues (2, 5);"), std::string::npos) << text;
    EXPECT_EQ(text.find("note"), std::string::npos) << text;
    EXPECT_EQ(text.find("twice"), std::string::npos) << text;
    ASSERT_EQ(shell("sqlite3 -bail '" + f.a + "' < '" + script + "'"), 0) << text;
    r = runCompare(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Reads the table itself, as the comparison ignores note. Row 1 keeps its own 'mine', the
    // inserted row 2 has no note because the script did not mention it, and twice is 4 and 10,
    // worked out from the new a.
    EXPECT_EQ(RawDb(f.a).rows("select id, a, twice, note from g order by id"), "1|2|4|mine\n2|5|10|<null>");
}

// A value the target column cannot hold is refused before the first line, in the tool's
// English, naming the row and the column; the script file is not written.
TEST(CompareCliServers, ValueTheTargetCannotHoldIsRefusedInEnglish)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    // 1.005 has three digits after the point, and the target column on MariaDB keeps two. Sent as
    // it is, the value could be rounded to fit, the row would still differ and the script would
    // not have done its work.
    ASSERT_EQ(psql(pg, "-c 'drop table if exists cli_narrow' -c 'create table cli_narrow (id int primary key, "
                       "n numeric(8,3))' -c 'insert into cli_narrow values (1, 1.005)'"),
              0);
    ASSERT_EQ(mariadb(my, "-e \"drop table if exists cli_narrow; create table cli_narrow (id int primary key, "
                          "n decimal(5,2)); insert into cli_narrow values (1, 1.01);\""),
              0);
    StoreDir dir;
    const std::string toMy = dir.path("to-my.sql");
    const ToolRun r = runCompare({"--first", pgUri(pg), "--query1", "select * from cli_narrow", "--second",
                                  myUri(my), "--query2", "select * from cli_narrow", "--key", "id", "--script2",
                                  QString::fromStdString(toMy)},
                                 withPasswords(pg, my));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("The row with the key id = 1, column \"n\": the value 1.005 does not fit the column "
                         "decimal(5,2): more than 2 digits after the point"),
              std::string::npos)
        << r.err;
    for (unsigned char c : r.err)
        EXPECT_LT(c, 0xd0) << r.err; // no Cyrillic letter
    EXPECT_FALSE(std::filesystem::exists(toMy));
}

namespace {

// A server of the tests (PostgreSQL or MariaDB) reached through a relay, for the stages below.
struct RelayedServer {
    // Appears in the trace of a failed check, so that it tells which server the round was for. The
    // function pointer below picks the matching form of the URI, and the loops over both servers
    // need no branch.
    const char* label;
    Server server;
    QString (*uri)(const Server&);
    const char* catalogText; // a text of the target catalog check's statement
};

QString relayedUri(const RelayedServer& s, const qv::test::TcpRelay& relay)
{
    // Works on a copy: the address is replaced by the relay's, while user, password and database
    // stay the real ones, since the relay passes the login on. The caller still needs the original
    // host and port to connect the relay.
    Server through = s.server;
    through.host = "127.0.0.1";
    through.port = relay.portText();
    return s.uri(through);
}

} // namespace

// Ctrl+C and SIGTERM end the tool with 130 within 2 s at every stage that waits on a server,
// even when that server has gone silent mid-conversation (a relay stops forwarding once the
// stage's statement is sent), and no script is written.
TEST(CompareCliServers, SignalsEndEveryStageOnASilentServerWithin2Seconds)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    ASSERT_EQ(psql(pg, "-c \"drop table if exists qv_relay; create table qv_relay (id int primary key, v text);"
                       " insert into qv_relay values (1, 'a'), (2, 'b')\""),
              0);
    ASSERT_EQ(mariadb(my, "-e \"drop table if exists qv_relay; create table qv_relay (id int primary key, v text);"
                          " insert into qv_relay values (1, 'a'), (2, 'b')\""),
              0);
    StoreDir dir;
    const std::string lite = dir.path("lite.db"), script = dir.path("never.sql");
    RawDb(lite).exec("create table qv_relay (id integer primary key, v text); insert into qv_relay values (1, 'a');");
    const RelayedServer servers[] = {{"PostgreSQL", pg, &pgUri, "pg_attribute"},
                                     {"MariaDB", my, &myUri, "information_schema.columns"}};
    for (const RelayedServer& s : servers) {
        // Each stage is recognised by a piece of the statement the tool sends then, and the
        // options steer the run to it: auto asks for a size estimate, while memory and stream go
        // on to their own way of reading. The connect stage has no statement, so it is silent from
        // the start.
        const struct {
            const char* stage;
            const char* freezeOn; // nullptr: silent from the start
            QStringList more;
        } stages[] = {
            {"connect", nullptr, {}},
            {"catalog check", s.catalogText, {}},
            {"size estimate", "explain ", {"--mode", "auto"}},
            {"load", "qv_relay_marker", {"--mode", "memory"}},
            {"stream", "\nlimit 0", {"--mode", "stream"}},
        };
        for (const auto& stage : stages) {
            for (int sig : {SIGINT, SIGTERM}) {
                SCOPED_TRACE(std::string(s.label) + ", " + stage.stage + ", signal " + std::to_string(sig));
                // A new relay for each run, because a frozen one stays so and its count of
                // connections would include those of earlier rounds.
                qv::test::TcpRelay relay(s.server.host, std::stoi(s.server.port));
                if (stage.freezeOn)
                    relay.freezeOn(stage.freezeOn);
                else
                    relay.freezeNow();
                // The second side is a local SQLite file, so one server alone can hold up the
                // tool. The literal qv_relay_marker in the query gives the relay a text to
                // recognise the statement by, and --table1 settles the target of the script in
                // advance.
                const QStringList args =
                    QStringList{"--first", relayedUri(s, relay), "--query1",
                                "select id, v, 'qv_relay_marker' as m from qv_relay", "--second",
                                QString::fromStdString("sqlite:" + lite), "--query2",
                                "select id, v, 'qv_relay_marker' as m from qv_relay", "--key", "id", "--script1",
                                QString::fromStdString(script), "--table1", "qv_relay"} +
                    stage.more;
                // The signal goes out once the relay has frozen, or for the connect stage once a
                // connection has been made, so the tool is waiting on the silent server by then.
                const TimedRun r = runSignalled(
                    args, [&] { return stage.freezeOn ? relay.frozen() : relay.connections() > 0; }, sig, 1,
                    withPasswords(pg, my));
                // runSignalled sends its signal after 20 seconds even if the stage never came.
                // Without this check a run that never sent the expected text could still end with
                // 130 and pass.
                EXPECT_TRUE(stage.freezeOn == nullptr || relay.frozen()) << "the stage was not reached";
                EXPECT_EQ(r.exitCode, 130) << r.err;
                EXPECT_LT(r.seconds, 2.0);
                EXPECT_FALSE(std::filesystem::exists(script));
            }
        }
    }
    // Tidying up for the next test. The results are not checked, since a table left behind does no
    // harm: the test drops it before it creates it.
    psql(pg, "-c \"drop table qv_relay\"");
    mariadb(my, "-e \"drop table qv_relay\"");
}

// One side fails while the other side's server has gone silent: the tool does not wait for
// the silent one longer than the stop policy's grace (1 s) and ends with 2 and the failure, in
// memory and in stream mode. The failing side (SQLite) fails after a few tenths of a second of
// counting, so that the other side is frozen by then.
TEST(CompareCliServers, AFailureEndsTheRunWhileTheOtherServerIsSilent)
{
    const Server pg = Server::read("QV_PG_"), my = Server::read("QV_MY_");
    if (!needServers(pg, my))
        GTEST_SKIP() << "servers not configured";
    StoreDir dir;
    const std::string lite = dir.path("lite.db");
    RawDb(lite).exec("create table t (id integer primary key);");
    // The inner query counts to 600000 first and then hands "600000{" to json(), which SQLite
    // refuses as malformed. The count comes before the error and so sets the delay, and the error
    // can be told from others by its text.
    const char* failsLater =
        "select id from (with recursive n(i) as (select 1 union all select i + 1 from n where i < 600000)"
        " select max(i) as id from n) where json(id || '{') is not null";
    // The last field is empty because this test does not look at the catalog check; it freezes on
    // a text of its own query.
    const RelayedServer servers[] = {{"PostgreSQL", pg, &pgUri, ""}, {"MariaDB", my, &myUri, ""}};
    for (const RelayedServer& s : servers) {
        // A streaming side does not wait for the other side's look at its columns, whatever the
        // method.
        for (const char* mode : {"memory", "stream", "merge", "partition"}) {
            SCOPED_TRACE(std::string(s.label) + ", " + mode);
            qv::test::TcpRelay relay(s.server.host, std::stoi(s.server.port));
            // The text is the name of a column in the first query, so the relay falls silent when
            // that query passes through it, and the server's answer does not come back.
            relay.freezeOn("qv_frozen_side");
            // The last two names of the list are methods and not modes: they become --mode stream
            // with --stream-method, while "memory" and "stream" go to --mode as they are.
            const bool forced = std::string(mode) == "merge" || std::string(mode) == "partition";
            // Without a function and with signal 0 the tool is left alone, so the time covers the
            // whole run from its start and the end is the tool's own decision.
            const TimedRun r = runSignalled(
                QStringList{"--first", relayedUri(s, relay), "--query1", "select 1 as id, 2 as qv_frozen_side",
                            "--second", QString::fromStdString("sqlite:" + lite), "--query2", failsLater, "--key",
                            "id", "--mode", forced ? "stream" : mode} +
                    (forced ? QStringList{"--stream-method", mode} : QStringList{}),
                nullptr, 0, 0, withPasswords(pg, my));
            // Shows that the first side really was silent. If the query had never passed the
            // relay, the run would have tested a plain failure without a server to wait for.
            EXPECT_TRUE(relay.frozen());
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find("second query"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("malformed JSON"), std::string::npos) << r.err;
            EXPECT_LT(r.seconds, 4.0); // the failure's own counting, the 1 s grace, and slack
        }
    }
}
