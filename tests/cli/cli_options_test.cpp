// quorvantelis-compare with comparison options, as a user runs it: the options decide what
// differs, show in the summary and the JSON, are checked on the command line, and a script
// made under them leaves the rows equal under them untouched (applied with sqlite3).
#include "store/StoreTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using qv::store::test::RawDb;
using qv::store::test::readFile;
using qv::store::test::StoreDir;
using qv::store::test::ToolRun;

namespace {

// Each row differs in its own way: 1 by letter case and 0.0005 in amount, 2 by trailing blanks and
// note, 3 by 1.0 in amount, 4 by NULL against an empty string and 0. Changing a value here shifts
// the counts expected in both tests.
struct Pair {
    StoreDir dir;
    std::string a = dir.path("a.db"), b = dir.path("b.db");
    Pair()
    {
        const char* schema = "create table t (id integer primary key, name text, amount real, note text);";
        RawDb(a).exec(std::string(schema) +
                      "insert into t values (1, 'Alpha', 10.0, 'x'), (2, 'beta  ', 20.0, 'y'),"
                      " (3, 'gamma', 30.0, 'z'), (4, NULL, NULL, 'w');");
        RawDb(b).exec(std::string(schema) +
                      "insert into t values (1, 'ALPHA', 10.0005, 'x'), (2, 'beta', 20.0, 'other'),"
                      " (3, 'gamma', 31.0, 'z'), (4, '', 0, 'w');");
    }
    // Compares two query results rather than tables, pairing rows by id. The extra options go
    // after the fixed ones.
    ToolRun run(const QStringList& more) const
    {
        QStringList args{"--first",  QString::fromStdString("sqlite:" + a),
                         "--query1", "select * from t order by id",
                         "--second", QString::fromStdString("sqlite:" + b),
                         "--query2", "select * from t order by id",
                         "--key",    "id"};
        return qv::store::test::runTool(QStringLiteral(QV_COMPARE_TOOL), args + more);
    }
};

} // namespace

TEST(CompareCliOptions, OptionsDecideWhatDiffersAndShowInTheJson)
{
    Pair p;
    // Without options all four rows differ. Ignoring note settles row 2 and a tolerance of 0.001
    // covers the 0.0005 of row 1, leaving 3 and 4. A relative tolerance of 0.05 also covers row 3,
    // where 1.0 against 30 or 31 is about 0.03, leaving 4. NOTE in capitals must still match the
    // column note.
    struct Case {
        QStringList options;
        int changed;
    } cases[] = {
        {{}, 4},
        {{"--ignore-case", "--ignore-trailing-blanks", "--ignore-columns", "note", "--tolerance", "0.001"},
         2},
        {{"--ignore-case", "--ignore-trailing-blanks", "--ignore-columns", "NOTE", "--relative-tolerance",
          "0.05"},
         1},
    };
    for (const Case& c : cases) {
        // Names the option set in a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const ToolRun r = p.run(c.options + QStringList{"--format", "json"});
        ASSERT_EQ(r.exitCode, 1) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["changed"], c.changed);
        EXPECT_EQ(j["options"]["ignore_case"], c.options.contains("--ignore-case"));
    }
    // Row 4 (NULL against '' and 0) differs under every option.
    const ToolRun all = p.run({"--ignore-case", "--ignore-trailing-blanks", "--tolerance", "100",
                               "--ignore-columns", "note", "--show", "5"});
    // The newline belongs to the search text, so a count such as 10 cannot pass as 1.
    EXPECT_NE(all.out.find("changed:        1\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("id=4"), std::string::npos) << all.out;
    // The summary lists the options in its own order, not in the order given on the command line
    // above.
    EXPECT_NE(all.out.find("options:        --ignore-columns note\noptions:        --tolerance 100\n"
                           "options:        --ignore-case\noptions:        --ignore-trailing-blanks\n"),
              std::string::npos)
        << all.out;

    // A negative number, text, a value too large for a double and an empty argument must all be
    // refused with the same message.
    for (const char* bad : {"-1", "abc", "1e999", ""}) {
        const ToolRun r = p.run({"--tolerance", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--tolerance takes a number"), std::string::npos) << r.err;
    }
}

TEST(CompareCliOptions, AScriptUnderOptionsLeavesTheRowsEqualUnderThemUntouched)
{
    Pair p;
    const std::string script = p.dir.path("fix.sql");
    // note is not ignored here, so row 2 still differs and needs an update.
    const QStringList options{"--ignore-case", "--ignore-trailing-blanks", "--tolerance", "0.001"};
    // The second script changes b to match a, so the values checked at the end are read from b.
    ToolRun r = p.run(options + QStringList{"--script2", QString::fromStdString(script)});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(std::system(("sqlite3 '" + p.b + "' < '" + script + "'").c_str()), 0) << readFile(script);
    // Nothing is left under the options, and the rows equal under them kept their values.
    r = p.run(options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    RawDb b(p.b);
    EXPECT_EQ(b.rows("select name, amount from t where id = 1"), "ALPHA|10.0005");
    // Only note was taken from the first side. The name counts as equal under the options and
    // keeps its form without trailing blanks; rewriting the whole row would have brought the
    // blanks in.
    EXPECT_EQ(b.rows("select name, note from t where id = 2"), "beta|y");
    EXPECT_EQ(b.rows("select amount from t where id = 3"), "30.0");
    // NULL is not equal to an empty string or 0 under these options, so both columns were set to
    // NULL.
    EXPECT_EQ(b.rows("select name, amount from t where id = 4"), "<null>|<null>");
}
