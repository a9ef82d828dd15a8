#include "db/Connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <unistd.h>

using namespace qv::db;
namespace fs = std::filesystem;

namespace {

class SqliteFile : public ::testing::Test {
protected:
    // The path is only prepared here and no database is created, so a test can still see how a
    // missing file is handled.
    void SetUp() override
    {
        // The process id and the test name keep runs that go on at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("qv_sqlite_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown can leave a directory with the same name once its
        // process id is used again. An old database in it would break the tests that expect no
        // file or no tables.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The Cyrillic file name makes every test pass a non-ASCII path through the connection
        // parameters and into sqlite3_open, which takes UTF-8.
        path = (dir / "база.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs SQL on the file through the plain sqlite3 API (another program's view).
    int raw(const std::string& sql, int busyMs = 0)
    {
        sqlite3* db = nullptr;
        // sqlite3_open creates a missing file, which is how a test gets its tables before the
        // Connection opens the path.
        sqlite3_open(path.c_str(), &db);
        // With 0 there is no waiting for a lock: a statement that meets one returns SQLITE_BUSY at
        // once, and the locking test depends on that.
        sqlite3_busy_timeout(db, busyMs);
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        // The handle lives for one call only, so no lock of this side remains when the Connection
        // reads next.
        sqlite3_close(db);
        return rc;
    }

    // Parameters a test added earlier are kept, so OpenMode can be set before this call. An empty
    // locking text adds no LockingMode line at all and leaves the connection to its default.
    void connect(Connection& c, const std::string& locking = "")
    {
        c.params().add("DriverID", "SQLite");
        c.params().add("Database", path);
        if (!locking.empty())
            c.params().add("LockingMode", locking);
        c.open();
    }

    fs::path dir;
    std::string path;
};

} // namespace

TEST_F(SqliteFile, MissingFileIsAnErrorUnlessCreateIsAsked)
{
    Connection c;
    c.params().add("DriverID", "SQLite");
    c.params().add("Database", path);
    try {
        c.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Файл базы данных не найден: " + path);
    }
    EXPECT_FALSE(c.isOpen());
    EXPECT_FALSE(fs::exists(path)); // nothing was created on the mistyped path

    // The same Connection is used again after its failed open: the failure must leave it closed,
    // with its parameters in place, so that one more line is enough for a second attempt.
    c.params().add("OpenMode", "CreateUTF8");
    c.open();
    EXPECT_TRUE(c.isOpen());
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SqliteFile, DeclaredTypesMapToFieldTypes)
{
    // The first row has a value in every column and the second is all NULL, so each type is
    // checked with both. INT and INTEGER are expected to differ: the former gives a 32-bit field,
    // the latter a 64-bit one. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
    // detour through floating point would change its last digit. The c_none columns declare no
    // type and take theirs from the stored value.
    ASSERT_EQ(
        raw("create table t(c_text TEXT, c_clob CLOB, c_vc VARCHAR(20), c_nvc NVARCHAR(7), c_ch CHAR(3),"
            " c_nch NCHAR(2), c_int INT, c_integer INTEGER, c_small SMALLINT, c_big BIGINT, c_bool BOOLEAN,"
            " c_bool2 bool, c_real REAL, c_float FLOAT, c_double DOUBLE, c_num NUMERIC(10,2),"
            " c_dec decimal, c_date DATE, c_time TIME, c_dt DATETIME, c_ts TIMESTAMP, c_blob BLOB,"
            " c_guid GUID, c_uuid uuid, c_none, c_none_i, c_none_r, c_none_b, c_json JSON);"
            "insert into t values('Ёжик', 'clob', 'vc', 'nvc', 'abc', 'ab', 1, 2, 3, 9007199254740993, 1,"
            " 'false', 1.5, 2, 0.1, '12345.25', 0.5, '2024-01-31', '13:05:00.25',"
            " '2024-01-31 13:05:00', '2024-01-31T13:05:00.000001', x'00ff', "
            "'{6F9619FF-8B86-D011-B42D-00CF4FC964FF}',"
            " 'u', 'none text', 42, 4.25, x'01', '{\"a\":1}');"
            "insert into t default values;"),
        SQLITE_OK);
    Connection c;
    connect(c);
    Query q(&c);
    q.setSql("select * from t");
    q.open();
    const MemTable& r = q.rows();
    struct Expect {
        const char* name;
        FieldType type;
        int size;
        const char* text;
    } expect[] = {
        {"c_text", FieldType::ftWideMemo, 0, "Ёжик"},
        {"c_clob", FieldType::ftWideMemo, 0, "clob"},
        {"c_vc", FieldType::ftWideString, 20, "vc"},
        {"c_nvc", FieldType::ftWideString, 7, "nvc"},
        {"c_ch", FieldType::ftFixedWideChar, 3, "abc"},
        {"c_nch", FieldType::ftFixedWideChar, 2, "ab"},
        {"c_int", FieldType::ftInteger, 0, "1"},
        {"c_integer", FieldType::ftLargeint, 0, "2"},
        {"c_small", FieldType::ftSmallint, 0, "3"},
        {"c_big", FieldType::ftLargeint, 0, "9007199254740993"},
        {"c_bool", FieldType::ftBoolean, 0, "true"},
        {"c_bool2", FieldType::ftBoolean, 0, "false"},
        {"c_real", FieldType::ftFloat, 0, "1.5"},
        {"c_float", FieldType::ftFloat, 0, "2"},
        {"c_double", FieldType::ftFloat, 0, "0.1"},
        {"c_num", FieldType::ftFMTBcd, 0, "12345.25"},
        {"c_dec", FieldType::ftFMTBcd, 0, "0.5"},
        {"c_date", FieldType::ftDate, 0, "2024-01-31"},
        {"c_time", FieldType::ftTime, 0, "13:05:00.250000"},
        {"c_dt", FieldType::ftDateTime, 0, "2024-01-31 13:05:00"},
        {"c_ts", FieldType::ftTimeStamp, 0, "2024-01-31 13:05:00.000001"},
        {"c_blob", FieldType::ftBlob, 0, "\x00\xff"},
        {"c_guid", FieldType::ftGuid, 38, "{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"},
        {"c_uuid", FieldType::ftGuid, 38, "u"},
        {"c_none", FieldType::ftWideMemo, 0, "none text"},
        {"c_none_i", FieldType::ftLargeint, 0, "42"},
        {"c_none_r", FieldType::ftFloat, 0, "4.25"},
        {"c_none_b", FieldType::ftBlob, 0, "\x01"},
        {"c_json", FieldType::ftWideMemo, 0, "{\"a\":1}"},
    };
    // The loop below indexes the expectations by column number, so a different count has to stop
    // the test here.
    ASSERT_EQ(r.columnCount(), static_cast<int>(std::size(expect)));
    ASSERT_EQ(r.rowCount(), 2);
    for (int col = 0; col < r.columnCount(); ++col) {
        const Expect& e = expect[col];
        EXPECT_EQ(r.column(col).name, e.name);
        EXPECT_EQ(r.column(col).type, e.type) << e.name << ": " << fieldTypeName(r.column(col).type);
        EXPECT_EQ(r.column(col).size, e.size) << e.name;
        // Column 21 is c_blob. Its bytes start with a zero, at which a plain C string would end,
        // so the expected text is built with an explicit length of 2.
        const std::string want = col == 21 ? std::string("\0\xff", 2) : std::string(e.text);
        // physAt turns a position in the row order into the row number that textAt and isNull
        // take.
        EXPECT_EQ(r.textAt(r.physAt(0), col), want) << e.name;
        EXPECT_TRUE(r.isNull(r.physAt(1), col)) << e.name; // the all-NULL row
    }
}

TEST_F(SqliteFile, UntypedColumnsFollowTheirValues)
{
    Connection c;
    c.params().add("OpenMode", "CreateUTF8");
    connect(c);
    Query q(&c);
    // all NULL -> wide memo; first non-NULL decides; expressions carry no declared type
    q.setSql(
        "select null as n, v, 'Привет' as cyr from (select null as v union all select 7 union all select 8)"
        " order by v");
    // SQLite sorts NULL before numbers, so v begins with a NULL and its type has to come from the
    // 7 in the second row.
    q.open();
    EXPECT_EQ(q.rows().column(0).type, FieldType::ftWideMemo);
    EXPECT_EQ(q.rows().column(1).type, FieldType::ftLargeint);
    EXPECT_EQ(q.rows().column(2).type, FieldType::ftWideMemo);
    EXPECT_TRUE(q.fieldValue("v").isNull());
    q.next();
    // V and CYR are found although the columns are named v and cyr: field lookup ignores letter
    // case.
    EXPECT_EQ(q.fieldInt("V"), 7);
    EXPECT_EQ(q.fieldText("CYR"), "Привет");
}

TEST_F(SqliteFile, UntypedColumnsMixingStorageClassesWiden)
{
    Connection c;
    c.params().add("OpenMode", "CreateUTF8");
    connect(c);
    Query q(&c);
    // The type starts from the first value and widens as others arrive. An integer and a real give
    // a float column, and the 1 still reads as "1". A text among numbers turns the column into a
    // memo, with the earlier numbers kept as their texts. Between text and blob the first one
    // decides: 'a' followed by x'41' stays a memo and shows "A", while x'00' followed by 't' stays
    // a blob.
    struct Case {
        const char* values; // rows of one untyped expression column, in order
        FieldType type;
        std::vector<std::string> texts;
    } cases[] = {
        {"(1), (null), (2.5)", FieldType::ftFloat, {"1", "", "2.5"}},
        {"(1.5), (2)", FieldType::ftFloat, {"1.5", "2"}},
        {"(1), ('n/a'), (3)", FieldType::ftWideMemo, {"1", "n/a", "3"}},
        {"(0.5), ('x')", FieldType::ftWideMemo, {"0.5", "x"}},
        // past 2^53 a double would change the integer: text keeps every digit
        {"(9007199254740993), (0.5)", FieldType::ftWideMemo, {"9007199254740993", "0.5"}},
        {"(0.5), (9007199254740993)", FieldType::ftWideMemo, {"0.5", "9007199254740993"}},
        {"('a'), (2), (x'41')", FieldType::ftWideMemo, {"a", "2", "A"}},
        {"(x'00'), ('t')", FieldType::ftBlob, {std::string(1, '\0'), "t"}},
    };
    for (const auto& k : cases) {
        // SQLite names the first column of a VALUES list column1. It is an expression and has no
        // declared type, so only the values can decide.
        q.setSql(std::string("select column1 as v from (values ") + k.values + ")");
        q.open();
        const MemTable& r = q.rows();
        EXPECT_EQ(r.column(0).type, k.type) << k.values;
        std::vector<std::string> got;
        for (int i = 0; i < r.rowCount(); ++i)
            got.push_back(r.textAt(r.physAt(i), 0));
        EXPECT_EQ(got, k.texts) << k.values;
        EXPECT_TRUE(r.isNull(r.physAt(0), 0) == (k.texts[0].empty()));
    }
}

TEST_F(SqliteFile, ValuesNotFittingTheDeclaredTypeConvertOrFailByName)
{
    // SQLite's column affinity changes some of these values while storing them: '6' becomes the
    // integer 6, '2.5' a real and '1e3' the number 1000. 'true' does not look like a number and
    // stays text, so reading it as a boolean is left to the loader.
    ASSERT_EQ(raw("create table t(id integer, n int, d date, b boolean, f real, x numeric);"
                  "insert into t values(1, 5, '2024-01-01', 'true', 1, 2);"
                  "insert into t values(2, '6', '2024-01-02', 0, '2.5', '1e3');"
                  "insert into t values(3, 3000000000, '2024-01-03', 1, 3.5, 4)"),
              SQLITE_OK);
    Connection c;
    connect(c);
    Query q(&c);
    q.setSql("select * from t order by id");
    q.open();
    const MemTable& r = q.rows();
    EXPECT_EQ(r.textAt(r.physAt(1), 1), "6");
    // 3000000000 is above 2147483647, the largest 32-bit integer. The whole column becomes 64-bit,
    // including rows that were read before it.
    EXPECT_EQ(r.column(1).type, FieldType::ftLargeint); // a value past int32 widens the column
    EXPECT_EQ(r.textAt(r.physAt(2), 1), "3000000000");
    EXPECT_EQ(r.textAt(r.physAt(0), 3), "true"); // a text in a BOOLEAN column that reads as one
    EXPECT_EQ(r.textAt(r.physAt(1), 4), "2.5");
    EXPECT_EQ(r.textAt(r.physAt(1), 5), "1000");

    // SQLite accepts each of these updates, because a value its affinity cannot convert is stored
    // as it is; the failure comes only on loading. The message names the column and the row
    // counted from 1, which equals the id here because the query orders by id.
    struct Bad {
        const char* update;
        const char* message;
    } bad[] = {
        {"update t set n='abc' where id=2", "Column 'n', row 2: 'abc' is not a valid integer value"},
        {"update t set n=2.5 where id=3", "Column 'n', row 3: '2.5' is not a valid integer value"},
        {"update t set d='31.01.2024' where id=1",
         "Column 'd', row 1: '31.01.2024' is not a valid date value"},
        {"update t set d=20240101 where id=1", "Column 'd', row 1: '20240101' is not a valid date value"},
        {"update t set b='maybe' where id=1", "Column 'b', row 1: 'maybe' is not a valid boolean value"},
        {"update t set f=x'01' where id=2",
         "Column 'f', row 2: a binary value cannot be read as a floating-point number"},
        {"update t set x='12,5' where id=3", "Column 'x', row 3: '12,5' is not a valid BCD value"},
    };
    for (const auto& b : bad) {
        // The file is changed with the Connection closed, so none of its locks can get in the way.
        // The reopened Connection and the Query keep their parameters and SQL.
        c.close();
        ASSERT_EQ(raw("begin; " + std::string(b.update) + "; commit"), SQLITE_OK);
        c.open();
        try {
            q.open();
            ADD_FAILURE() << b.update;
        } catch (const DbError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
        // A load that fails halfway must not leave a partly filled result open.
        EXPECT_FALSE(q.isActive());
        c.close();
        // Every column gets a convertible value again. Otherwise the leftover of one case would
        // fail first in the next and give the wrong message.
        raw("begin; update t set n=id, d='2024-01-01', b=1, f=1, x=1; commit");
    }
}

TEST_F(SqliteFile, BatchReturnsTheLastSelect)
{
    ASSERT_EQ(raw("create table pk_src(table_name text, column_name text);"
                  "insert into pk_src values('orders', 'id'), ('orders', 'code'), ('other', 'x')"),
              SQLITE_OK);
    Connection c;
    connect(c);
    Query q(&c);
    // The parameter belongs to the second statement, while the rows come from the third. A
    // temporary table lives as long as its connection, so without the leading drop a second run
    // would fail because the table exists.
    q.setSql(
        "drop table if exists f80cf7cf2f85;create temporary table f80cf7cf2f85 as select column_name from "
        "pk_src where table_name=:table_name;select column_name from f80cf7cf2f85;");
    q.setParamText("table_name", "orders");
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldText("column_name"), "id");
    q.next();
    EXPECT_EQ(q.fieldText("column_name"), "code");
    // the same batch again: the temporary table is dropped and rebuilt
    q.setParamText("table_name", "other");
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldText("column_name"), "x");
    // a failing statement in the middle stops the batch with its message
    q.setSql("select 1 as a; select nope from pk_src; select 2 as b");
    try {
        q.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "no such column: nope");
    }
}

TEST_F(SqliteFile, LockingModes)
{
    ASSERT_EQ(raw("create table t(a integer); insert into t values(1)"), SQLITE_OK);
    // The delete brings the table back to the single row 1 before 2 is inserted, so the count is 2
    // on both turns.
    for (const char* mode : {"Normal", ""}) { // normal by default
        Connection c;
        connect(c, mode);
        Query q(&c);
        q.setSql("select a from t");
        q.open();
        // The query is still open here. The write succeeds only if the loaded rows hold no read
        // lock on the file, since SQLite cannot commit while another connection is reading.
        EXPECT_EQ(raw("delete from t where a <> 1; insert into t values(2)"), SQLITE_OK) << mode; // another program can write
        q.setSql("select count(*) as n from t"); // and the next read sees it
        q.open();
        EXPECT_EQ(q.fieldInt("n"), 2);
    }
    {
        Connection c;
        connect(c, "Exclusive"); // after the first read the file stays locked
        Query q(&c);
        q.setSql("select count(*) as n from t");
        // In exclusive mode SQLite keeps the lock taken by this read instead of dropping it when
        // the statement ends. The other side can therefore read SQLITE_BUSY until the Connection
        // closes.
        q.open();
        EXPECT_EQ(q.fieldInt("n"), 2);
        EXPECT_EQ(raw("insert into t values(3)"), SQLITE_BUSY);
        c.close();
        EXPECT_EQ(raw("insert into t values(3)"), SQLITE_OK);
    }
}

TEST_F(SqliteFile, PragmasOfTheStoreDefaults)
{
    Connection c;
    c.params().add("OpenMode", "CreateUTF8");
    connect(c, "Normal");
    Query q(&c);
    // foreign_keys, synchronous and cache_size belong to a connection and not to the file, so they
    // are read back through the Connection itself; raw() would show the settings of its own
    // handle.
    struct P {
        const char* pragma;
        const char* value;
    } pragmas[] = {{"foreign_keys", "1"},
                   {"synchronous", "0"},
                   {"cache_size", "10000"},
                   {"locking_mode", "normal"},
                   {"journal_mode", "delete"}};
    for (const auto& p : pragmas) {
        q.setSql(std::string("pragma ") + p.pragma);
        q.open();
        EXPECT_EQ(q.rows().textAt(q.rows().physAt(0), 0), p.value) << p.pragma;
    }
}

TEST_F(SqliteFile, HugeCellsRoundTrip)
{
    Connection c;
    c.params().add("OpenMode", "CreateUTF8");
    connect(c);
    Query q(&c);
    q.setSql("create table t(s text, b blob)");
    q.execute();
    std::string text;
    // The text repeats whole UTF-8 sentences until it reaches 10 MiB, so a cut in the middle of a
    // character would show. The quotes in it need no escaping, because the value travels as a
    // parameter.
    while (text.size() < 10 * 1024 * 1024)
        text += "Съешь же ещё этих мягких французских булок 'x' ";
    std::string blob(10 * 1024 * 1024, '\0');
    // The step is 4096 + 1, so the low byte grows by one at each mark: 0, 1, 2 and so on. A lost
    // or shifted block moves the marks and breaks the comparison, which zeros alone would not
    // reveal.
    for (size_t i = 0; i < blob.size(); i += 4097)
        blob[i] = static_cast<char>(i);
    q.setSql("insert into t values(:s, :b)");
    q.setParamText("s", text);
    q.setParam("b", Value::fromBytes(blob));
    q.execute();
    q.setSql("select s, b, length(b) as n from t");
    q.open();
    EXPECT_EQ(q.fieldText("s"), text);
    EXPECT_EQ(q.fieldValue("b").str(), blob);
    // The length is counted by SQLite, so it proves that the whole blob was stored, apart from
    // what the load brings back.
    EXPECT_EQ(q.fieldInt("n"), static_cast<int64_t>(blob.size()));
}

// A pane's road: the user's query wrapped with the two marker columns, loaded by the
// query and taken over by the result table without a copy.
TEST_F(SqliteFile, WrappedResultMovesIntoTheResultTable)
{
    ASSERT_EQ(raw("create table orders(id integer primary key, code varchar(10), total numeric, at date);"
                  "insert into orders values(1, 'A-1', 10.5, '2024-01-31'), (2, 'Б-2', null, null)"),
              SQLITE_OK);
    Connection c;
    connect(c);
    Query q(&c);
    MemTable result;
    // The second query finds no rows, yet its columns must have the same types as the first.
    // Declared types still reach through the subquery, and the two marker columns, which are
    // expressions, are memos with or without rows.
    for (const char* user : {"select * from orders order by id", "select * from orders where id < 0"}) {
        q.close();
        q.setSql(std::string("select e8z9fc77.*, '' as \"*\", '' as cell_list from (") + user + ") e8z9fc77");
        q.open();
        result.close();
        // The rows leave the query here, so it is closed right after and has to report itself
        // inactive.
        result.takeFrom(std::move(q.rows()));
        q.close();
        ASSERT_EQ(result.columnCount(), 6) << user;
        const FieldType types[] = {FieldType::ftLargeint, FieldType::ftWideString, FieldType::ftFMTBcd,
                                   FieldType::ftDate,     FieldType::ftWideMemo,   FieldType::ftWideMemo};
        for (int col = 0; col < 6; ++col)
            EXPECT_EQ(result.column(col).type, types[col]) << user << " column " << col;
        EXPECT_EQ(result.column(4).name, "*");
        // fieldNo counts from 1, while column() counts from 0: cell_list is column 5 and field 6.
        EXPECT_EQ(result.fieldNo(result.fieldByName("CELL_LIST")), 6);
        EXPECT_FALSE(q.isActive());
    }
    EXPECT_TRUE(result.isEmpty()); // the second query found nothing: columns, no rows

    q.setSql(
        "select e8z9fc77.*, '' as \"*\", '' as cell_list from (select * from orders order by id) e8z9fc77");
    q.open();
    // The result still has the columns of the empty load, and takeFrom replaces them without a
    // close before it.
    result.takeFrom(std::move(q.rows()));
    ASSERT_EQ(result.rowCount(), 2);
    result.first();
    EXPECT_EQ(result.fieldText("code"), "A-1");
    EXPECT_EQ(result.fieldText("total"), "10.5");
    EXPECT_FALSE(result.value(4).isNull()); // "*" and cell_list hold empty texts, not NULL
    EXPECT_EQ(result.fieldText("cell_list"), "");
    result.next();
    EXPECT_EQ(result.fieldText("code"), "Б-2");
    EXPECT_TRUE(result.fieldValue("total").isNull());
    // setText takes the column number from 0 and writes into the current row, the second one after
    // next().
    result.setText(5, "2,3"); // the engine's marker write
    EXPECT_EQ(result.fieldText("cell_list"), "2,3");
}
