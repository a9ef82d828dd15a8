// The script generator's statements and literals, on hand-made result tables.
#include "script/ScriptGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

using namespace qv;
using db::FieldType;
using db::MemTable;
using db::Value;
using script::Dialect;

namespace {

// A result table as a pane loads it: the query's columns, then "*" and "cell_list".
MemTable makeSource(std::vector<db::ColumnDef> cols, const std::vector<std::vector<Value>>& rows,
                    const std::vector<std::string>& markers)
{
    // The query's own column count is taken before the two service columns are appended, so it
    // doubles as the index of "*", and n + 1 is the index of "cell_list". Reading the size later
    // would give a wrong index, because cols is moved into the table below.
    const size_t n = cols.size();
    cols.push_back({"*", FieldType::ftWideMemo});
    cols.push_back({"cell_list", FieldType::ftWideMemo});
    MemTable t;
    t.create(std::move(cols));
    for (size_t r = 0; r < rows.size(); ++r) {
        // Cells are written by physical row number, which does not depend on where the cursor
        // stands. A Value() in the row data leaves a null in the cell.
        const uint32_t phys = t.addPhysicalRow();
        for (size_t c = 0; c < n; ++c)
            t.setValueAt(phys, static_cast<int>(c), rows[r][c]);
        t.setTextAt(phys, static_cast<int>(n), "");
        // The marker tells the generator what to do with the row: "" means unchanged, "-2" insert,
        // "-1" delete, and a list such as "2,3" means update those columns, counted from 1.
        // markers is indexed without a check, so a caller must pass at least one marker per row.
        t.setTextAt(phys, static_cast<int>(n + 1), markers[r]);
    }
    // Puts the cursor on the first row once the rows are in.
    t.first();
    return t;
}

// The three-column table of the documented example: a changed row (key 7), a row of the
// source only (8), a placeholder for a row of the target only (9), and an unchanged row.
MemTable exampleSource(std::string nameCol = "name", std::string qtyCol = "qty")
{
    // Marker "2,3" on key 7 stands for name and qty, the second and third columns counted from 1.
    // The qty of that row is null, so the update has to write "qty = null" rather than skip the
    // column. The column names are parameters so that the quoting test can reuse the same rows.
    return makeSource({{"attr_id", FieldType::ftInteger},
                       {std::move(nameCol), FieldType::ftWideMemo},
                       {std::move(qtyCol), FieldType::ftInteger}},
                      {{Value::fromInt(6), Value::fromText("same"), Value::fromInt(1)},
                       {Value::fromInt(7), Value::fromText("abc"), Value()},
                       {Value::fromInt(8), Value::fromText("xyz"), Value::fromInt(3)},
                       {Value::fromInt(9), Value(), Value()},
                       {Value::fromInt(10), Value::fromText("same too"), Value()}},
                      {"", "2,3", "-2", "-1", ""});
}

// The statements of a script: its lines after the session block and its empty line.
std::vector<std::string> statements(std::vector<std::string> lines)
{
    // Counts the leading lines that start with "set ". The assignment line of an update starts
    // with three spaces before its "set", so it can't be taken for a session setting.
    size_t block = 0;
    while (block < lines.size() && lines[block].starts_with("set "))
        ++block;
    // The block is cut only when an empty line follows it, and that line goes too, hence the + 1.
    // A script that opens without settings has block == 0 and comes back untouched, and so does
    // one whose settings are not closed by an empty line.
    if (block > 0 && block < lines.size() && lines[block].empty())
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(block) + 1);
    return lines;
}

// The table is taken by non-const reference because a run moves its cursor. The report that the
// generator returns is dropped here, so a test that needs the skipped columns calls the generator
// itself.
std::vector<std::string> generateWhole(MemTable& src, const script::ScriptOptions& opt)
{
    std::vector<std::string> lines;
    script::GenerateUpdateScript(src, opt, lines);
    return lines;
}

// For tests that look at statements alone. Session settings differ by dialect, and with them
// removed one expected list can serve several dialects.
std::vector<std::string> generate(MemTable& src, const script::ScriptOptions& opt)
{
    return statements(generateWhole(src, opt));
}

// Fills the first four members of ScriptOptions by position, so reordering them in the struct
// would break this helper. Members such as targetColumns, comparisonKeys and target keep their
// defaults until a test sets them.
script::ScriptOptions options(std::string table, std::vector<std::string> keys, bool quote = false,
                              Dialect d = Dialect::PostgreSQL)
{
    return {std::move(table), std::move(keys), quote, d};
}

} // namespace

TEST(ScriptGenerator, DocumentedExampleGivesExactlyItsLines)
{
    // Rows 6 and 10 have empty markers and leave no trace. Each of the other three rows gives one
    // statement closed by an empty line, including the last, which is why the list ends with "".
    const std::vector<std::string> expected = {
        "update tep.energy_passport_attrs",
        "   set name = 'abc'",
        "      ,qty = null",
        " where attr_id = 7;",
        "",
        "insert into tep.energy_passport_attrs(attr_id, name, qty)",
        "values (8, 'xyz', 3);",
        "",
        "delete from tep.energy_passport_attrs",
        " where attr_id = 9;",
        "",
    };
    // Integer keys, short plain text and simple lower-case names are spelled alike in the three
    // dialects, so one expected list covers them. The table is rebuilt for each run, which lets
    // the cursor checks start from a fresh one.
    for (Dialect d : {Dialect::PostgreSQL, Dialect::MySQL, Dialect::SQLite}) {
        MemTable src = exampleSource();
        // The schema-qualified table name passes through as given, dot included.
        EXPECT_EQ(generate(src, options("tep.energy_passport_attrs", {"attr_id"}, false, d)), expected);
        // The walk leaves the source on its last row, past its end.
        EXPECT_EQ(src.recNo(), 4);
        // recNo counts from 0, so 4 is the last of the five rows, and eof holds at the same time.
        EXPECT_TRUE(src.eof());
    }
}

TEST(ScriptGenerator, QuotedColumnNamesPerDialectButNeverTheTableName)
{
    // One dialect with the whole list of lines it must produce for the same table.
    struct Case {
        Dialect d;
        std::vector<std::string> expected;
    };
    // Only the dialect's own quote character is doubled inside a name. PostgreSQL turns na"me into
    // "na""me" and leaves the backtick of q`ty alone, while MySQL doubles the backtick and leaves
    // the double quote. The table name "my tab" stays unquoted in spite of its space, since it is
    // written exactly as the caller gave it.
    const Case cases[] = {
        {Dialect::PostgreSQL,
         {"update my tab", "   set \"na\"\"me\" = 'abc'", "      ,\"q`ty\" = null", " where \"attr_id\" = 7;",
          "", "insert into my tab(\"attr_id\", \"na\"\"me\", \"q`ty\")", "values (8, 'xyz', 3);", "",
          "delete from my tab", " where \"attr_id\" = 9;", ""}},
        {Dialect::MySQL,
         {"update my tab", "   set `na\"me` = 'abc'", "      ,`q``ty` = null", " where `attr_id` = 7;", "",
          "insert into my tab(`attr_id`, `na\"me`, `q``ty`)", "values (8, 'xyz', 3);", "",
          "delete from my tab", " where `attr_id` = 9;", ""}},
    };
    for (const Case& c : cases) {
        // Names holding the quote characters themselves.
        MemTable src = exampleSource("na\"me", "q`ty");
        EXPECT_EQ(generate(src, options("my tab", {"attr_id"}, true, c.d)), c.expected);
    }
    // SQLite follows the double-quote style of PostgreSQL.
    EXPECT_EQ(script::quoteIdentifier("a\"b", Dialect::SQLite, true), "\"a\"\"b\"");
    // The last argument is false here, yet the name is still quoted, because a bare a"b would not
    // be a valid identifier.
    EXPECT_EQ(script::quoteIdentifier("a\"b", Dialect::MySQL, false), "`a\"b`");
}

// With quoting off a name stays bare only when, bare, it names exactly that column and
// nothing else: a name from a hostile database can never end the statement.
TEST(ScriptGenerator, NamesStayBareOnlyWhenBareTheyNameExactlyThatColumn)
{
    // The raw name, then the spelling expected from each dialect with quoting switched off.
    struct Case {
        const char* name;
        const char* pg;
        const char* my;
        const char* lite;
    };
    // Bare spelling survives for names made of ASCII letters, digits and underscores that don't
    // start with a digit and are not reserved words. "Val" is the case where dialects part: MySQL
    // and SQLite match column names without regard to case, so it can stay bare there. The empty
    // name, the reserved words, the names with line breaks or comment marks and the Cyrillic one
    // are quoted in all three.
    const Case cases[] = {
        {"attr_id", "attr_id", "attr_id", "attr_id"},
        {"_x9", "_x9", "_x9", "_x9"},
        {"Val", "\"Val\"", "Val", "Val"}, // PostgreSQL folds a bare Val to val
        {"order", "\"order\"", "`order`", "\"order\""},
        {"SELECT", "\"SELECT\"", "`SELECT`", "\"SELECT\""},
        {"9lives", "\"9lives\"", "`9lives`", "\"9lives\""},
        {"", "\"\"", "``", "\"\""},
        {"id, v) select 98, 'y';\n.shell touch pwned\n--", "\"id, v) select 98, 'y';\n.shell touch pwned\n--\"",
         "`id, v) select 98, 'y';\n.shell touch pwned\n--`", "\"id, v) select 98, 'y';\n.shell touch pwned\n--\""},
        {"z\\! touch x", "\"z\\! touch x\"", "`z\\! touch x`", "\"z\\! touch x\""},
        {"a\"b`c", "\"a\"\"b`c\"", "`a\"b``c`", "\"a\"\"b`c\""},
        {"x--y", "\"x--y\"", "`x--y`", "\"x--y\""},
        {"x/*y", "\"x/*y\"", "`x/*y`", "\"x/*y\""},
        {"имя", "\"имя\"", "`имя`", "\"имя\""},
    };
    for (const Case& c : cases) {
        // Adds the raw name to a failure message, since the three checks below look the same for
        // every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(script::quoteIdentifier(c.name, Dialect::PostgreSQL, false), c.pg);
        EXPECT_EQ(script::quoteIdentifier(c.name, Dialect::MySQL, false), c.my);
        EXPECT_EQ(script::quoteIdentifier(c.name, Dialect::SQLite, false), c.lite);
    }
}

TEST(ScriptGenerator, NamesAreWrittenAsTheTargetSpellsThemAndSourceOnlyColumnsAreLeftOut)
{
    // The source says ID, Name and extra; the target table has id, NAME and qty.
    MemTable src = makeSource({{"ID", FieldType::ftInteger},
                               {"Name", FieldType::ftWideMemo},
                               {"extra", FieldType::ftInteger},
                               {"qty", FieldType::ftInteger}},
                              {{Value::fromInt(1), Value::fromText("a"), Value::fromInt(5), Value::fromInt(2)},
                               {Value::fromInt(2), Value::fromText("b"), Value::fromInt(6), Value::fromInt(3)},
                               {Value::fromInt(3), Value::fromText("c"), Value::fromInt(7), Value::fromInt(4)}},
                              {"-2", "3", "2,3,4"});
    // The key is given as "Id", while the source has ID and the target id. It must match both
    // regardless of case and come out as the target's id in the where clause.
    script::ScriptOptions opt = options("t", {"Id"});
    // These spellings win over those of the source. NAME then needs quotes in PostgreSQL, because
    // a bare NAME would be folded to name and miss the column.
    opt.targetColumns = {"id", "NAME", "qty"};
    std::vector<std::string> lines;
    // Marker "3" points at extra alone, which the target lacks, so row 2 yields nothing. Marker
    // "2,3,4" of row 3 loses its middle entry and still updates NAME and qty. The report lists
    // extra once, although all three rows carry it.
    const script::ScriptReport report = script::GenerateUpdateScript(src, opt, lines);
    // Row 2 changed only in the column the target lacks: no statement at all.
    EXPECT_EQ(statements(lines),
              (std::vector<std::string>{"insert into t(id, \"NAME\", qty)", "values (1, 'a', 2);", "", "update t",
                                        "   set \"NAME\" = 'c'", "      ,qty = 4", " where id = 3;", ""}));
    EXPECT_EQ(report.skippedColumns, (std::vector<std::string>{"extra"}));

    // A key the target does not have cannot find its rows.
    MemTable again = makeSource({{"id", FieldType::ftInteger}, {"extra", FieldType::ftInteger}},
                                {{Value::fromInt(1), Value::fromInt(5)}}, {"-1"});
    // opt still holds the target columns id, NAME and qty, so extra exists in the source but not
    // in the target. The single row is a delete, which needs nothing but its key.
    opt.keyColumns = {"extra"};
    EXPECT_THROW(generate(again, opt), db::DbError);
}

TEST(ScriptGenerator, ScriptsStartWithTheSettingsTheirLiteralsRelyOn)
{
    for (Dialect d : {Dialect::PostgreSQL, Dialect::MySQL, Dialect::SQLite}) {
        MemTable src = exampleSource();
        const std::vector<std::string> whole = generateWhole(src, options("t", {"attr_id"}, false, d));
        // The second argument asks for the UTC time zone line. The example table has no date-time
        // column, so the block without that line is the one to expect.
        const std::vector<std::string> block = script::sessionSettings(d, false);
        // A fatal check, because the lines below read whole[block.size()] and would run past the
        // end of a shorter script.
        ASSERT_GT(whole.size(), block.size());
        EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(block.size())),
                  block);
        // Settings are separated from the first statement by one empty line. With no settings
        // there must be no stray empty line either, and the script opens straight with its update.
        if (!block.empty())
            EXPECT_EQ(whole[block.size()], "");
        else
            EXPECT_EQ(whole.front(), "update t");
    }
    // With standard_conforming_strings on, a backslash in a plain '...' literal is an ordinary
    // character, and the PostgreSQL text literals count on that. The encoding line tells the
    // server how to read the bytes of non-ASCII text.
    EXPECT_EQ(script::sessionSettings(Dialect::PostgreSQL, false),
              (std::vector<std::string>{"set standard_conforming_strings = on;", "set client_encoding = 'UTF8';"}));
    EXPECT_EQ(script::sessionSettings(Dialect::MySQL, false).front(), "set names utf8mb4;");
}

TEST(ScriptGenerator, WhereClausesForSeveralKeysTextKeysAndNullKeys)
{
    // Row 1 is an update with its columns listed as "4,3", row 2 a delete with a null second key,
    // row 3 an update with a null first key. Row 1 also sets label to an empty text, which must
    // stay apart from null.
    MemTable src =
        makeSource({{"code", FieldType::ftWideString},
                    {"part", FieldType::ftInteger},
                    {"label", FieldType::ftWideMemo},
                    {"qty", FieldType::ftFloat}},
                   {{Value::fromText("o'k"), Value::fromInt(1), Value::fromText(""), Value::fromDouble(0.5)},
                    {Value::fromText("n"), Value(), Value(), Value()},
                    {Value(), Value::fromInt(3), Value::fromText("z"), Value()}},
                   {"4,3", "-1", "3"});
    // The set list follows the order of the marker, so "4,3" writes qty before label. A text key
    // is compared twice, the second time under collation "C", so that a column whose own
    // comparison ignores case or accents can't match a different row. A null key becomes "is
    // null", because "= null" is never true in SQL and the statement would touch no row.
    EXPECT_EQ(generate(src, options("t", {"code", "part"})),
              (std::vector<std::string>{"update t", "   set qty = 0.5", "      ,label = ''",
                                        " where code = 'o''k' and code::text collate \"C\" = 'o''k'",
                                        "   and part = 1;", "", "delete from t",
                                        " where code = 'n' and code::text collate \"C\" = 'n'",
                                        "   and part is null;", "", "update t", "   set label = 'z'",
                                        " where code is null", "   and part = 3;", ""}));
}

TEST(ScriptGenerator, NoDifferencesGiveAnEmptyScriptAndAnEmptyTableNameIsKept)
{
    MemTable same =
        makeSource({{"id", FieldType::ftInteger}}, {{Value::fromInt(1)}, {Value::fromInt(2)}}, {"", ""});
    EXPECT_TRUE(generate(same, options("t", {"id"})).empty());

    // One row of each kind, so that the empty table name passes through all three statement forms.
    MemTable src = makeSource(
        {{"id", FieldType::ftInteger}, {"v", FieldType::ftInteger}},
        {{Value::fromInt(1), Value::fromInt(5)}, {Value::fromInt(2), Value()}, {Value::fromInt(3), Value()}},
        {"2", "-2", "-1"});
    // The spaces around the missing name stay in place, as in "update " and "delete from ". A null
    // in an inserted row is written out as null, so the values keep matching the column list.
    EXPECT_EQ(
        generate(src, options("", {"id"})),
        (std::vector<std::string>{"update ", "   set v = 5", " where id = 1;", "", "insert into (id, v)",
                                  "values (2, null);", "", "delete from ", " where id = 3;", ""}));
}

TEST(ScriptGenerator, MissingKeyColumnStopsWithTheLinesSoFarKept)
{
    // The insert comes first on purpose of order: it needs no where clause, so the missing key
    // does not stop it, and the failure only shows at the update that follows.
    MemTable src = makeSource({{"id", FieldType::ftInteger}, {"v", FieldType::ftWideMemo}},
                              {{Value::fromInt(1), Value::fromText("new")},
                               {Value::fromInt(2), Value::fromText("changed")},
                               {Value::fromInt(3), Value()}},
                              {"-2", "2", "-1"});
    std::vector<std::string> lines;
    try {
        // "code" is not a column of the table. The generator looks it up when it builds a where
        // clause, after the set line has already been handed over.
        script::GenerateUpdateScript(src, options("t", {"id", "code"}), lines);
        // FAIL returns from the test at once, so the checks after the try block run only when the
        // exception was thrown.
        FAIL() << "a key column the source lacks must fail";
    } catch (const db::DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Field 'code' not found");
    }
    // The insert is complete, while the update stops after its set line, with no where clause and
    // no semicolon. A caller that catches the error must therefore not run the lines it has
    // collected.
    EXPECT_EQ(statements(lines), (std::vector<std::string>{"insert into t(id, v)", "values (1, 'new');", "", "update t",
                                               "   set v = 'changed'"}));
    EXPECT_EQ(src.recNo(), 1); // on the row that failed

    // A marker that names no query column is refused rather than written against "*".
    MemTable bad = makeSource({{"id", FieldType::ftInteger}}, {{Value::fromInt(1)}}, {"2"});
    // The table has one query column, so marker "2" points at the "*" column that follows it.
    EXPECT_THROW(generate(bad, options("t", {"id"})), db::DbError);
    // An empty key list on the same table must throw as well.
    EXPECT_THROW(generate(bad, options("t", {})), db::DbError);
}

TEST(ScriptGenerator, NulThatPostgreSQLCannotHoldStopsNamingRowAndColumn)
{
    // The length 3 is passed because a std::string built from the bare literal would end at the
    // NUL and hold just "a". Row 1 is fine and comes first, so an empty result shows that values
    // are checked for the whole table before anything is written.
    MemTable src = makeSource({{"id", FieldType::ftInteger}, {"v", FieldType::ftWideMemo}},
                              {{Value::fromInt(1), Value::fromText("fine")},
                               {Value::fromInt(2), Value::fromText(std::string("a\0b", 3))}},
                              {"-2", "2"});
    std::vector<std::string> lines;
    try {
        script::GenerateUpdateScript(src, options("t", {"id"}), lines);
        FAIL() << "a NUL in a PostgreSQL text must fail";
    } catch (const db::DbError& e) {
        // The message identifies the row by its key, id = 2, and the column by its name, so the
        // user can find the cell in the data.
        EXPECT_EQ(std::string(e.what()),
                  "Строка с ключом id = 2, колонка \"v\": PostgreSQL не хранит символ NUL в тексте");
    }
    // Refused before the first line: no half script.
    EXPECT_TRUE(lines.empty());
    // The same rows for MySQL and SQLite, which hold it.
    MemTable again = makeSource({{"id", FieldType::ftInteger}, {"v", FieldType::ftWideMemo}},
                                {{Value::fromInt(2), Value::fromText(std::string("a\0b", 3))}}, {"2"});
    // MySQL writes the NUL as the two characters \0 inside the literal, so the script itself holds
    // no raw NUL byte.
    EXPECT_EQ(generate(again, options("t", {"id"}, false, Dialect::MySQL)),
              (std::vector<std::string>{"update t", "   set v = 'a\\0b'", " where id = 2;", ""}));
}

TEST(ScriptGenerator, MySqlScriptsWritingDateTimesRunInUtc)
{
    // Builds a one-row table whose marker "2" updates ts. The column type and the text vary, and
    // the type is what decides about the time zone line.
    auto source = [](FieldType t, const char* v = "2024-01-01 15:00:00+03") {
        return makeSource({{"id", FieldType::ftInteger}, {"ts", t}},
                          {{Value::fromInt(1), Value::fromText(v)}}, {"2"});
    };
    MemTable zoned = source(FieldType::ftTimeStampOffset);
    // MySQL gets the instant as UTC wall time: 15:00 at +03 becomes 12:00. The server would read
    // such an unzoned literal in the session's zone for a timestamp column, so the script has to
    // set that zone to UTC after the two usual settings.
    EXPECT_EQ(generateWhole(zoned, options("t", {"id"}, false, Dialect::MySQL)),
              (std::vector<std::string>{script::sessionSettings(Dialect::MySQL, false)[0],
                                        script::sessionSettings(Dialect::MySQL, false)[1],
                                        "set time_zone = '+00:00';", "", "update t",
                                        "   set ts = '2024-01-01 12:00:00'", " where id = 1;", ""}));
    MemTable naive = source(FieldType::ftDateTime, "2024-01-01 15:00:00");
    // Index 2 is the line right after the two fixed MySQL settings. A date-time without an offset
    // needs the zone line too.
    EXPECT_EQ(generateWhole(naive, options("t", {"id"}, false, Dialect::MySQL))[2], "set time_zone = '+00:00';");
    MemTable forPg = source(FieldType::ftTimeStampOffset);
    // PostgreSQL accepts the offset in the literal, so the value keeps its +03 and is not shifted.
    EXPECT_EQ(
        generate(forPg, options("t", {"id"})),
        (std::vector<std::string>{"update t", "   set ts = '2024-01-01 15:00:00+03'", " where id = 1;", ""}));
    // Nothing to write, nothing at all.
    MemTable same = makeSource({{"id", FieldType::ftInteger}, {"ts", FieldType::ftTimeStampOffset}},
                               {{Value::fromInt(1), Value()}}, {""});
    // The ts column alone is not enough to bring out the time zone line; with no differing row the
    // script stays empty.
    EXPECT_TRUE(generate(same, options("t", {"id"}, false, Dialect::MySQL)).empty());
}

TEST(ScriptGenerator, PlaceholderRowIsNeverDeletedByAColumnItDoesNotCarry)
{
    // Compared on id; the placeholder for id 9 has no value of its own in code.
    auto source = [] {
        // Row 8 is an insert with both columns filled. Row 9 is a delete placeholder that carries
        // its id and nothing else.
        return makeSource({{"id", FieldType::ftInteger}, {"code", FieldType::ftWideString}},
                          {{Value::fromInt(8), Value::fromText("k")}, {Value::fromInt(9), Value()}},
                          {"-2", "-1"});
    };
    MemTable src = source();
    script::ScriptOptions opt = options("t", {"code"});
    // Names the columns whose values a placeholder row really has. Without this the null in code
    // could be read as data, and "where code is null" would delete rows that have nothing to do
    // with id 9.
    opt.comparisonKeys = {"id"};
    std::vector<std::string> lines;
    // The insert for id 8 is written before the delete is refused, so it stays in lines.
    EXPECT_THROW(script::GenerateUpdateScript(src, opt, lines), db::DbError);
    EXPECT_EQ(statements(lines), (std::vector<std::string>{"insert into t(id, code)", "values (8, 'k');", ""}));

    MemTable same = source();
    // The key matches the column id and the comparison key regardless of case, and this time the
    // delete goes through. targetColumns is empty, so no target spelling replaces "ID", and
    // PostgreSQL needs quotes around its capitals.
    opt.keyColumns = {"ID"};
    EXPECT_EQ(generate(same, opt), (std::vector<std::string>{"insert into t(id, code)", "values (8, 'k');",
                                                             "", "delete from t", " where \"ID\" = 9;", ""}));
}

TEST(ScriptGenerator, StreamAndCallbackFormsWriteTheSameLines)
{
    // One table serves all the runs below. Each run leaves the cursor at the end, so equal output
    // also shows that the generator starts again from the first row by itself.
    MemTable src = exampleSource();
    const std::vector<std::string> lines = generate(src, options("t", {"attr_id"}));

    std::ostringstream os;
    script::GenerateUpdateScript(src, options("t", {"attr_id"}), os);
    std::vector<std::string> viaStream;
    std::istringstream in(os.str());
    // Splits at line feeds and keeps empty lines, so the separators between statements are
    // compared as well.
    for (std::string line; std::getline(in, line);)
        viaStream.push_back(line);
    EXPECT_EQ(statements(viaStream), lines);

    // rfind with position 0 can match nowhere but at the start, which makes it a prefix test. The
    // line feed in the pattern checks how lines are ended in the stream.
    EXPECT_EQ(os.str().rfind("set standard_conforming_strings = on;\n", 0), 0u) << os.str();
    std::vector<std::string> viaCallback;
    // The callback receives a string_view, and emplace_back copies it into a string of its own, so
    // nothing here depends on how long the viewed text lives.
    script::GenerateUpdateScript(src, options("t", {"attr_id"}),
                                 [&](std::string_view l) { viaCallback.emplace_back(l); });
    EXPECT_EQ(statements(viaCallback), lines);

    std::ostringstream broken;
    // The stream is already bad before the call. Output to it would be lost silently, so the
    // generator has to report this by throwing.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(script::GenerateUpdateScript(src, options("t", {"attr_id"}), broken), std::runtime_error);
}

TEST(SqlQuote, LiteralsPerDialect)
{
    // One typed cell with its literal in each dialect. A null pointer in place of a literal means
    // that the dialect must refuse the value with DbError.
    struct Case {
        FieldType type;
        Value v;
        const char* pg;
        const char* my;
        const char* lite;
    };
    // Used for both signs of infinity below. SQLite has no literal for it, but 9e999 overflows a
    // double and is read as infinity.
    const double inf = std::numeric_limits<double>::infinity();
    // A line break switches PostgreSQL to an E'...' string, where backslashes are escapes and must
    // be doubled; without one a backslash stays single. MySQL doubles it in both cases. SQLite has
    // no escapes, so breaks are joined in with char(), and neighbouring ones share a call, as in
    // char(13, 10). Times are microseconds: (13 * 3600 + 5 * 60) * 1000000 + 250000 gives
    // 13:05:00.250000. An offset of -02:30:17 is added to reach UTC, so midnight becomes 02:30:17.
    const Case cases[] = {
        {FieldType::ftWideMemo, Value::fromText("it's"), "'it''s'", "'it''s'", "'it''s'"},
        {FieldType::ftWideMemo, Value::fromText("a\\'b"), "'a\\''b'", "'a\\\\''b'", "'a\\''b'"},
        {FieldType::ftWideString, Value::fromText("x'; drop table t; --"), "'x''; drop table t; --'",
         "'x''; drop table t; --'", "'x''; drop table t; --'"},
        // No raw CR, LF or NUL inside a literal, in any dialect.
        {FieldType::ftWideMemo, Value::fromText("l1\r\nl2\n"), "E'l1\\r\\nl2\\n'", "'l1\\r\\nl2\\n'",
         "'l1' || char(13, 10) || 'l2' || char(10)"},
        {FieldType::ftWideMemo, Value::fromText("\n\ra'\\\n"), "E'\\n\\ra''\\\\\\n'", "'\\n\\ra''\\\\\\n'",
         "char(10, 13) || 'a''\\' || char(10)"},
        {FieldType::ftWideString, Value::fromText(std::string("a\0b\t\f", 5)), nullptr, "'a\\0b\t\f'",
         "'a' || char(0) || 'b\t\f'"},
        {FieldType::ftWideMemo, Value::fromText("tab\tfeed\fend\\"), "'tab\tfeed\fend\\'",
         "'tab\tfeed\fend\\\\'", "'tab\tfeed\fend\\'"},
        {FieldType::ftWideMemo, Value::fromText("Привет 😀"), "'Привет 😀'", "'Привет 😀'", "'Привет 😀'"},
        {FieldType::ftWideMemo, Value::fromText(""), "''", "''", "''"},
        {FieldType::ftString, Value::fromText(""), "''", "''", "''"},
        {FieldType::ftFixedWideChar, Value::fromText("ab "), "'ab '", "'ab '", "'ab '"},
        {FieldType::ftFixedChar, Value::fromText(""), "''", "''", "''"},
        {FieldType::ftGuid, Value::fromText("0b6e4d5c-1f2a-4c3b-9d8e-7f6a5b4c3d2e"),
         "'0b6e4d5c-1f2a-4c3b-9d8e-7f6a5b4c3d2e'", "'0b6e4d5c-1f2a-4c3b-9d8e-7f6a5b4c3d2e'",
         "'0b6e4d5c-1f2a-4c3b-9d8e-7f6a5b4c3d2e'"},
        {FieldType::ftBlob, Value::fromBytes(std::string("\0\x01\xff'\\", 5)), "'\\x0001ff275c'::bytea",
         "X'0001ff275c'", "X'0001ff275c'"},
        {FieldType::ftVarBytes, Value::fromBytes(""), "'\\x'::bytea", "X''", "X''"},
        {FieldType::ftDate, Value::fromDate(db::daysFromCivil(2024, 1, 31)), "'2024-01-31'", "'2024-01-31'",
         "'2024-01-31'"},
        {FieldType::ftTime, Value::fromTime((13 * 3600 + 5 * 60) * 1000000LL + 250000), "'13:05:00.250000'",
         "'13:05:00.250000'", "'13:05:00.250000'"},
        {FieldType::ftDateTime, Value::fromDateTime(db::daysFromCivil(2024, 1, 31) * 86400000000LL + 1000000),
         "'2024-01-31 00:00:01'", "'2024-01-31 00:00:01'", "'2024-01-31 00:00:01'"},
        {FieldType::ftTimeStamp, Value::fromDateTime(0), "'1970-01-01 00:00:00'", "'1970-01-01 00:00:00'",
         "'1970-01-01 00:00:00'"},
        // An instant: PostgreSQL keeps the offset, MySQL and SQLite get the UTC wall time.
        {FieldType::ftTimeStampOffset, Value::fromText("2024-01-01 15:00:00.5+03"),
         "'2024-01-01 15:00:00.500000+03'", "'2024-01-01 12:00:00.500000'", "'2024-01-01 12:00:00.500000'"},
        {FieldType::ftTimeStampOffset, Value::fromText("1900-01-01 00:00:00-02:30:17"),
         "'1900-01-01 00:00:00-02:30:17'", "'1900-01-01 02:30:17'", "'1900-01-01 02:30:17'"},
        {FieldType::ftFMTBcd, Value::fromDecimal("-0012.500"), "-12.5", "-12.5", "-12.5"},
        {FieldType::ftBCD, Value::fromDecimal("123456789012345678901234567890.123456789"),
         "123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789",
         "123456789012345678901234567890.123456789"},
        {FieldType::ftFloat, Value::fromDouble(0.1), "0.1", "0.1", "0.1"},
        {FieldType::ftFloat, Value::fromDouble(1e300), "1e+300", "1e+300", "1e+300"},
        // MySQL has neither NaN nor infinities, SQLite no NaN (it would store NULL): refused.
        {FieldType::ftFloat, Value::fromDouble(-inf), "'-Infinity'", nullptr, "-9e999"},
        {FieldType::ftFloat, Value::fromDouble(inf), "'Infinity'", nullptr, "9e999"},
        {FieldType::ftFloat, Value::fromDouble(std::nan("")), "'NaN'", nullptr, nullptr},
        // A bare -0 would be the integer 0.
        {FieldType::ftFloat, Value::fromDouble(-0.0), "'-0'", "-0e0", "-0e0"},
        {FieldType::ftFloat, Value::fromDouble(5e-324), "5e-324", "5e-324", "5e-324"},
        {FieldType::ftCurrency, Value::fromDouble(12.5), "12.5", "12.5", "12.5"},
        {FieldType::ftBoolean, Value::fromBool(true), "true", "1", "1"},
        {FieldType::ftBoolean, Value::fromBool(false), "false", "0", "0"},
        {FieldType::ftLargeint, Value::fromInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808",
         "-9223372036854775808", "-9223372036854775808"},
        {FieldType::ftSmallint, Value::fromInt(-7), "-7", "-7", "-7"},
    };
    for (const Case& c : cases) {
        MemTable t;
        // A table of one column and one row is enough, because cellLiteral takes the literal's
        // form from the column type and the stored value.
        t.create({{"c", c.type}});
        const uint32_t phys = t.addPhysicalRow();
        t.setValueAt(phys, 0, c.v);
        // Type and value go into the failure message, since every case runs through the same six
        // checks.
        const std::string label = std::string(db::fieldTypeName(c.type)) + " " + c.v.asString();
        // Expecting a throw for a null pointer also keeps it out of the string comparison, which
        // can't take one.
        if (c.pg)
            EXPECT_EQ(script::cellLiteral(t, phys, 0, Dialect::PostgreSQL), c.pg) << label;
        else
            EXPECT_THROW(script::cellLiteral(t, phys, 0, Dialect::PostgreSQL), db::DbError) << label;
        if (c.my)
            EXPECT_EQ(script::cellLiteral(t, phys, 0, Dialect::MySQL), c.my) << label;
        else
            EXPECT_THROW(script::cellLiteral(t, phys, 0, Dialect::MySQL), db::DbError) << label;
        if (c.lite)
            EXPECT_EQ(script::cellLiteral(t, phys, 0, Dialect::SQLite), c.lite) << label;
        else
            EXPECT_THROW(script::cellLiteral(t, phys, 0, Dialect::SQLite), db::DbError) << label;
    }
}

TEST(SqlQuote, NullOfEveryTypeIsNull)
{
    // Walks the enum by number, so it relies on the values from ftString to ftGuid being
    // consecutive. A type added between the two is covered without a change here.
    for (int i = static_cast<int>(FieldType::ftString); i <= static_cast<int>(FieldType::ftGuid); ++i) {
        const auto type = static_cast<FieldType>(i);
        MemTable t;
        t.create({{"c", type}});
        // No value is set after the row is added, so the cell is null whatever the column type.
        const uint32_t phys = t.addPhysicalRow();
        for (Dialect d : {Dialect::PostgreSQL, Dialect::MySQL, Dialect::SQLite})
            EXPECT_EQ(script::cellLiteral(t, phys, 0, d), "null") << db::fieldTypeName(type);
    }
}

TEST(ScriptGenerator, DialectOfEachDatabaseKind)
{
    EXPECT_EQ(script::dialectForKind(db::DbKind::PostgreSQL), Dialect::PostgreSQL);
    EXPECT_EQ(script::dialectForKind(db::DbKind::MySQL), Dialect::MySQL);
    EXPECT_EQ(script::dialectForKind(db::DbKind::SQLite), Dialect::SQLite);
    // An id of 0 must lead to the PostgreSQL dialect, which makes it the outcome for a connection
    // stored with that id.
    EXPECT_EQ(script::dialectForKind(db::dbKindFromId(0)), Dialect::PostgreSQL);
}

// The target's own rows and types. The source (first table) holds keys as integers; the
// target's key column is a text that holds '01' and 'x1'. Its changed row and its row the
// source lacks are named by the target's stored values, with the exact guard of each dialect;
// the values are written for the target's column types.
TEST(ScriptGenerator, WhereClausesNameTheTargetsOwnRowsAndValuesFitTheTargetsTypes)
{
    // Source row 1 is changed in all three value columns, and row 2 is a placeholder to delete.
    // Each value has a type other than its target column: a number for a Boolean, a zoned instant
    // for an unzoned date-time, and an interval text for a time.
    MemTable src =
        makeSource({{"k", FieldType::ftLargeint},
                    {"flag", FieldType::ftSmallint},
                    {"ts", FieldType::ftTimeStampOffset},
                    {"du", FieldType::ftWideMemo}},
                   {{Value::fromInt(1), Value::fromInt(1), Value::fromText("2024-01-01 15:00:00+03"),
                     Value::fromText("-1 days +02:00:00")},
                    {Value::fromInt(2), Value(), Value(), Value()}},
                   {"2,3,4", "-1"});
    // Row 'x1' is unchanged and lies between the two rows that matter, so a generator that paired
    // rows by position would name 'x1' in the delete instead of '02'.
    MemTable target = makeSource({{"k", FieldType::ftWideMemo},
                                  {"flag", FieldType::ftBoolean},
                                  {"ts", FieldType::ftDateTime},
                                  {"du", FieldType::ftTime}},
                                 {{Value::fromText("01"), Value::fromBool(false), Value(), Value()},
                                  {Value::fromText("x1"), Value(), Value(), Value()},
                                  {Value::fromText("02"), Value(), Value(), Value()}},
                                 {"2,3,4", "", "-2"});
    struct Case {
        Dialect d;
        std::vector<std::string> expected;
    };
    // The key literals are '01' and '02', not the source's 1 and 2. The flag 1 becomes true in
    // PostgreSQL and stays 1 elsewhere. 15:00 at +03 becomes 12:00, the UTC wall time, as the
    // target column has no zone. "-1 days +02:00:00" is -24 h + 2 h, hence '-22:00:00'.
    const Case cases[] = {
        {Dialect::PostgreSQL,
         {"begin;", "", "update t", "   set flag = true", "      ,ts = '2024-01-01 12:00:00'",
          "      ,du = '-22:00:00'", " where k = '01' and k::text collate \"C\" = '01';", "", "delete from t",
          " where k = '02' and k::text collate \"C\" = '02';", "", "commit;", ""}},
        {Dialect::MySQL,
         {"start transaction;", "", "update t", "   set flag = 1",
          "      ,ts = '2024-01-01 12:00:00'", "      ,du = '-22:00:00'",
          " where k = '01' and cast(convert(k using utf8mb4) as binary) = binary '01';", "", "delete from t", " where k = '02' and cast(convert(k using utf8mb4) as binary) = binary '02';",
          "", "commit;", ""}},
        {Dialect::SQLite,
         {"begin;", "", "update t", "   set flag = 1", "      ,ts = '2024-01-01 12:00:00'",
          "      ,du = '-22:00:00'", " where k = '01' and k = '01' collate binary;", "", "delete from t",
          " where k = '02' and k = '02' collate binary;", "", "commit;", ""}},
    };
    for (const Case& c : cases) {
        script::ScriptOptions opt = options("t", {"k"}, false, c.d);
        opt.comparisonKeys = {"k"};
        // Wraps the statements in one transaction. The opening and the commit each get an empty
        // line after them, and both stand after the session settings, so statements() leaves them
        // in place.
        opt.singleTransaction = true;
        // The options hold a plain pointer, so the target table must outlive each run that uses
        // them.
        opt.target = &target;
        // As the comparison matched them: source 1 is the target's '01', placeholder 2 its '02'.
        opt.targetRow = [&](uint32_t phys) -> int64_t {
            // physAt turns a row position into a physical row number, the form in which the
            // callback gets its argument and returns its answer. Position 0 pairs with target
            // position 0, and the placeholder with position 2.
            return src.physAt(0) == phys ? target.physAt(0) : target.physAt(2);
        };
        EXPECT_EQ(generate(src, opt), c.expected);
        // The target's date-time column alone puts a MySQL script in UTC.
        const std::vector<std::string> whole = generateWhole(src, opt);
        // Counts the zone line over the whole script: exactly one for MySQL, however many
        // date-times are written, and none for the other two dialects.
        EXPECT_EQ(std::count(whole.begin(), whole.end(), std::string(script::kUtcSessionZone)),
                  c.d == Dialect::MySQL ? 1 : 0);
    }
}

// Into a zoned PostgreSQL column an unzoned value carries +00, so no session zone moves it;
// a Boolean into a number is 1/0.
TEST(ScriptGenerator, UnzonedIntoZonedAndBooleanIntoNumber)
{
    // A date-time of 0 is 1970-01-01 00:00:00, and the row is marked as an insert.
    MemTable src =
        makeSource({{"id", FieldType::ftInteger}, {"ts", FieldType::ftDateTime}, {"b", FieldType::ftBoolean}},
                   {{Value::fromInt(1), Value::fromDateTime(0), Value::fromBool(true)}}, {"-2"});
    // The target has columns but no rows. An insert needs only the column types from it, so no
    // targetRow callback is set.
    MemTable target = makeSource(
        {{"id", FieldType::ftInteger}, {"ts", FieldType::ftTimeStampOffset}, {"b", FieldType::ftInteger}}, {},
        {});
    script::ScriptOptions opt = options("t", {"id"});
    opt.target = &target;
    // Without the +00 PostgreSQL would read the literal in the session's zone and store another
    // instant. The Boolean is written as 1 because the target column is an integer, for which
    // PostgreSQL would not accept true.
    EXPECT_EQ(generate(src, opt), (std::vector<std::string>{"insert into t(id, ts, b)",
                                                            "values (1, '1970-01-01 00:00:00+00', 1);", ""}));
}

// A date-time kept as text, written into a zoned column: PostgreSQL gets +00; a MySQL script
// runs in UTC whenever a target column holds date-times.
TEST(ScriptGenerator, TextDateTimesIntoZonedColumns)
{
    // The source column is a plain text type, so nothing but the target's type shows that the
    // value is a date-time.
    MemTable src = makeSource({{"id", FieldType::ftInteger}, {"ts", FieldType::ftWideMemo}},
                              {{Value::fromInt(1), Value::fromText("2024-03-31 01:30:00.5")}}, {"-2"});
    MemTable target =
        makeSource({{"id", FieldType::ftInteger}, {"ts", FieldType::ftTimeStampOffset}}, {}, {});
    script::ScriptOptions opt = options("t", {"id"});
    opt.target = &target;
    // PostgreSQL's literal is rewritten: the fraction .5 grows to six digits and +00 is added.
    EXPECT_EQ(generate(src, opt),
              (std::vector<std::string>{"insert into t(id, ts)",
                                        "values (1, '2024-03-31 01:30:00.500000+00');", ""}));
    // The same options and table are used again with only the dialect changed.
    opt.dialect = Dialect::MySQL;
    // With true the block includes the UTC line. MySQL's literal carries no offset and the text is
    // written as it stands, .5 included, so it is the session zone that gives it its meaning.
    std::vector<std::string> expected = script::sessionSettings(Dialect::MySQL, true);
    for (const char* l : {"", "insert into t(id, ts)", "values (1, '2024-03-31 01:30:00.5');", ""})
        expected.push_back(l);
    EXPECT_EQ(generateWhole(src, opt), expected);
}

// A value the target cannot hold stops the script before its first line, naming the row's
// key and the column: 2 or 'x' into a Boolean, NaN or infinity into MySQL, NaN into SQLite.
TEST(ScriptGenerator, ValuesTheTargetCannotHoldAreRefusedBeforeAnyLine)
{
    // The value with its source type, the type of the target column, the dialect, and the last
    // part of the expected message.
    struct Case {
        FieldType source;
        Value v;
        FieldType target;
        Dialect d;
        const char* message;
    };
    // A Boolean target takes 1 or 0 from a number, so 2 is refused, as is a text that is neither
    // true nor false. The -Infinity case has a target column of unknown type and must still be
    // refused, since there it is the dialect that lacks the value.
    const Case cases[] = {
        {FieldType::ftInteger, Value::fromInt(2), FieldType::ftBoolean, Dialect::PostgreSQL,
         "значение 2 не является логическим (true/false, 1/0)"},
        {FieldType::ftWideMemo, Value::fromText("x"), FieldType::ftBoolean, Dialect::SQLite,
         "значение x не является логическим (true/false, 1/0)"},
        {FieldType::ftFloat, Value::fromDouble(std::nan("")), FieldType::ftFloat, Dialect::MySQL,
         "MySQL не хранит значение NaN"},
        {FieldType::ftFloat, Value::fromDouble(-HUGE_VAL), FieldType::ftUnknown, Dialect::MySQL,
         "MySQL не хранит значение -Infinity"},
        {FieldType::ftFloat, Value::fromDouble(std::nan("")), FieldType::ftFloat, Dialect::SQLite,
         "SQLite не хранит значение NaN"},
    };
    for (const Case& c : cases) {
        // Row 1 is an insert with a null value and could be written. The bad value sits in row 2,
        // so an empty result proves that the check covers all rows first.
        MemTable src =
            makeSource({{"code", FieldType::ftWideString}, {"v", c.source}},
                       {{Value::fromText("a"), Value()}, {Value::fromText("it's"), c.v}}, {"-2", "2"});
        MemTable target = makeSource({{"code", FieldType::ftWideString}, {"v", c.target}}, {}, {});
        script::ScriptOptions opt = options("t", {"code"}, false, c.d);
        opt.target = &target;
        std::vector<std::string> lines;
        try {
            script::GenerateUpdateScript(src, opt, lines);
            // Unlike FAIL, this records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const db::DbError& e) {
            // The key is shown as an SQL literal, with the quote in it's doubled, so it can be
            // pasted into a query as it is.
            EXPECT_EQ(std::string(e.what()),
                      std::string("Строка с ключом code = 'it''s', колонка \"v\": ") + c.message);
        }
        EXPECT_TRUE(lines.empty()) << c.message;
    }
}
