// The PostgreSQL driver against a live server: column types and values of every mapped
// type, parameters, errors, passwords, dropped connections and column layouts.
#include "ServerTest.h"
#include "db/DriverText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::db;
using qv::test::ServerEnv;

namespace {

const std::string kWrapHead = "select e8z9fc77.*, '' as \"*\", '' as cell_list from (";
const std::string kWrapTail = ") e8z9fc77";

class PgServer : public qv::test::ServerTest {
protected:
    PgServer() : ServerTest(ServerEnv::pg()) {}
};

TEST_F(PgServer, EveryMappedTypeLoadsWithItsFieldTypeAndValue)
{
    exec("SET TIME ZONE 'Asia/Tokyo'");
    exec(R"(create temp table qv_types (id int primary key,
        c_text text, c_json json, c_jsonb jsonb, c_xml xml, c_interval interval,
        c_varchar varchar(20), c_name name, c_char char(5),
        c_int2 int2, c_int4 int4, c_int8 int8, c_oid oid, c_bool bool,
        c_float4 float4, c_float8 float8, c_numeric numeric(30,10), c_money money,
        c_date date, c_time time, c_timetz timetz, c_ts timestamp, c_tstz timestamptz,
        c_bytea bytea, c_uuid uuid))");
    exec(R"(insert into qv_types values (1,
        'Привет, ''мир'' "q"', '{"a": "ж"}', '{"b": 1}', '<x>ю</x>', '1 day 02:03:04',
        'Ёлка''s', 'имя', 'ab',
        -32768, 2147483647, -9223372036854775808, 4294967295, true,
        1.1, 0.1, -12345.6789, -1234.56,
        '2024-02-29', '13:05:00.25', '13:05:00+03', '2024-01-31 13:05:00.123456', '2024-01-31 10:00:00+00',
        '\x00ff41', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'))");
    exec("insert into qv_types (id) values (2)");
    exec("insert into qv_types (id, c_text, c_bytea) values "
         "(3, repeat('ж', 5 * 1024 * 1024), decode(repeat('00ff', 5 * 1024 * 1024), 'hex'))");

    // The statement the main window sends: the table wrapped with the two marker columns.
    MemTable& t = select(kWrapHead + "select * from qv_types order by id" + kWrapTail);
    ASSERT_EQ(t.rowCount(), 3);

    struct Expect {
        const char* name;
        FieldType type;
        int size;
        std::string text; // row 1
    };
    const Expect cases[] = {
        {"c_text", FieldType::ftWideMemo, 0, "Привет, 'мир' \"q\""},
        {"c_json", FieldType::ftWideMemo, 0, "{\"a\": \"ж\"}"},
        {"c_jsonb", FieldType::ftWideMemo, 0, "{\"b\": 1}"},
        {"c_xml", FieldType::ftWideMemo, 0, "<x>ю</x>"},
        {"c_interval", FieldType::ftWideMemo, 0, "1 day 02:03:04"},
        {"c_varchar", FieldType::ftWideString, 20, "Ёлка's"},
        {"c_name", FieldType::ftWideString, 63, "имя"},
        {"c_char", FieldType::ftFixedWideChar, 5, "ab   "},
        {"c_int2", FieldType::ftSmallint, 0, "-32768"},
        {"c_int4", FieldType::ftInteger, 0, "2147483647"},
        {"c_int8", FieldType::ftLargeint, 0, "-9223372036854775808"},
        {"c_oid", FieldType::ftLargeint, 0, "4294967295"},
        {"c_bool", FieldType::ftBoolean, 0, "true"},
        {"c_float4", FieldType::ftSingle, 0, "1.1"},
        {"c_float8", FieldType::ftFloat, 0, "0.1"},
        {"c_numeric", FieldType::ftFMTBcd, 0, "-12345.6789"},
        {"c_money", FieldType::ftCurrency, 0, "-1234.56"},
        {"c_date", FieldType::ftDate, 0, "2024-02-29"},
        {"c_time", FieldType::ftTime, 0, "13:05:00.250000"},
        {"c_timetz", FieldType::ftTime, 0, "13:05:00"},
        {"c_ts", FieldType::ftTimeStamp, 0, "2024-01-31 13:05:00.123456"},
        {"c_tstz", FieldType::ftTimeStampOffset, 0, "2024-01-31 19:00:00+09"}, // in the session's zone
        {"c_bytea", FieldType::ftBlob, 0,
         std::string("\0\xff"
                     "A",
                     3)},
        {"c_uuid", FieldType::ftGuid, 0, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"*", FieldType::ftWideMemo, 0, ""},
        {"cell_list", FieldType::ftWideMemo, 0, ""},
    };
    const uint32_t r1 = t.physAt(0), r2 = t.physAt(1), r3 = t.physAt(2);
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.name);
        const int c = t.findField(e.name);
        ASSERT_GE(c, 0);
        EXPECT_EQ(t.column(c).type, e.type) << fieldTypeName(t.column(c).type);
        EXPECT_EQ(t.column(c).size, e.size);
        EXPECT_FALSE(t.isNull(r1, c));
        EXPECT_EQ(t.textAt(r1, c), e.text);
        if (std::string_view(e.name) != "*" && std::string_view(e.name) != "cell_list") {
            EXPECT_TRUE(t.isNull(r2, c));
        }
    }
    // The marker columns come last, after the table's own columns in order.
    EXPECT_EQ(t.column(t.columnCount() - 2).name, "*");
    EXPECT_EQ(t.column(t.columnCount() - 1).name, "cell_list");
    EXPECT_EQ(t.column(1).name, "c_text");

    const std::string_view bigText = t.bytesAt(r3, t.fieldByName("c_text"));
    ASSERT_EQ(bigText.size(), 10u * 1024 * 1024);
    EXPECT_EQ(bigText.substr(bigText.size() - 4), "жж");
    EXPECT_EQ(bigText.find_first_not_of("\xd0\xb6"), std::string_view::npos);
    const std::string_view bigBlob = t.bytesAt(r3, t.fieldByName("c_bytea"));
    ASSERT_EQ(bigBlob.size(), 10u * 1024 * 1024);
    EXPECT_EQ(bigBlob.substr(bigBlob.size() - 4), std::string_view("\0\xff\0\xff", 4));
}

TEST_F(PgServer, UnusualValuesAreReadExactly)
{
    exec("SET bytea_output = 'escape'");
    MemTable& t = select(R"(select '0044-03-15 BC'::date as bc_date,
        '2000-01-01 12:00:00 BC'::timestamp as bc_ts,
        '24:00:00'::time as day_end,
        '23:59:59.999999-11:30'::timetz as tz_half,
        'NaN'::float8 as f_nan, 'Infinity'::float8 as f_inf, '-Infinity'::float4 as f_ninf,
        0.000001::numeric(20,10) as n_small,
        '$0.00'::money as m_zero, 92233720368547758.07::money as m_max,
        '\x00ff5c41'::bytea as b_escaped, ''::bytea as b_empty, ''::text as t_empty)");
    ASSERT_EQ(t.rowCount(), 1);
    const uint32_t r = t.physAt(0);
    auto col = [&](const char* n) { return t.fieldByName(n); };
    EXPECT_EQ(t.intAt(r, col("bc_date")), text::civilDays(-43, 3, 15));
    EXPECT_EQ(t.intAt(r, col("bc_ts")),
              text::civilDays(-1999, 1, 1) * text::kMicrosPerDay + 12 * 3600000000LL);
    EXPECT_EQ(t.intAt(r, col("day_end")), text::kMicrosPerDay);
    EXPECT_EQ(t.intAt(r, col("tz_half")), text::kMicrosPerDay - 1);
    EXPECT_TRUE(std::isnan(t.doubleAt(r, col("f_nan"))));
    EXPECT_EQ(t.doubleAt(r, col("f_inf")), HUGE_VAL);
    EXPECT_EQ(t.doubleAt(r, col("f_ninf")), -HUGE_VAL);
    EXPECT_EQ(t.textAt(r, col("n_small")), "0.000001");
    EXPECT_EQ(t.doubleAt(r, col("m_zero")), 0.0);
    EXPECT_EQ(t.doubleAt(r, col("m_max")), 92233720368547758.07);
    EXPECT_EQ(t.bytesAt(r, col("b_escaped")), std::string_view("\0\xff\\A", 4));
    // Empty values are values, not NULL.
    EXPECT_FALSE(t.isNull(r, col("b_empty")));
    EXPECT_EQ(t.bytesAt(r, col("b_empty")), "");
    EXPECT_FALSE(t.isNull(r, col("t_empty")));
}

// Infinite dates and non-numbers in exact decimals have no value of their column's type:
// they stop the load with a clear error (rather than turning into NULL, a made-up date or a
// cell that cannot be read), and the connection stays usable.
TEST_F(PgServer, ValuesWithoutATypedFormAreRejectedWithAClearError)
{
    struct Case {
        const char* sql;
        const char* value;
    };
    const Case cases[] = {
        {"select 'infinity'::date as d", "'infinity'"},
        {"select g, case when g = 3 then '-infinity'::timestamp else now()::timestamp end as ts "
         "from generate_series(1, 5) g",
         "'-infinity'"},
        {"select 'infinity'::timestamptz as tz", "'infinity'"},
        {"select 1.5::numeric as n union all select 'NaN'::numeric", "'NaN'"},
        {"select '-Infinity'::numeric as n", "'-Infinity'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string msg = selectError(c.sql);
        EXPECT_NE(msg.find(c.value), std::string::npos) << msg;
        expectUsableAfterError();
    }
}

TEST_F(PgServer, NamedParametersAreBoundByTheServer)
{
    exec("create temp table qv_p (id int, name text)");
    exec("insert into qv_p values (1, 'O''Brien «ж» \"q\"'), (2, NULL), (3, 'x')");
    const std::string tricky = "O'Brien «ж» \"q\"";

    q.setSql("select id from qv_p where id = :id or name = :name order by id");
    q.setParamInt("id", 3);
    q.setParamText("name", tricky);
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldInt("id"), 1);

    // Text is never pasted into the statement.
    q.close();
    q.setParamText("name", "x' or '1'='1");
    q.setParamInt("id", 0);
    q.open();
    EXPECT_EQ(q.recordCount(), 0);

    q.close();
    q.setSql("select count(*) as c from qv_p where name is not distinct from :name");
    q.setParamNull("name");
    q.open();
    EXPECT_EQ(q.fieldInt("c"), 1);

    // A name used twice binds the same value; "::" stays a cast.
    q.close();
    q.setSql("select id, :v::int8 * 2 as twice from qv_p where id = :v or id = :V + 1 order by id");
    q.setParamInt("v", 1);
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldInt("twice"), 2);
    EXPECT_EQ(q.rows().column(q.rows().fieldByName("twice")).type, FieldType::ftLargeint);

    q.close();
    q.setSql("select :t as t, :big::int8 as big");
    q.setParamText("t", tricky);
    q.setParamInt("big", 9000000000LL);
    q.open();
    EXPECT_EQ(q.fieldText("t"), tricky);
    EXPECT_EQ(q.fieldInt("big"), 9000000000LL);
}

TEST_F(PgServer, ServerErrorsCarryTheServersTextAndLeaveTheConnectionUsable)
{
    struct Case {
        const char* sql;
        const char* text;
    };
    const Case cases[] = {
        {"select * from qv_no_such_table", "relation \"qv_no_such_table\" does not exist"},
        // A user query ending with a semicolon cannot stand inside the wrapping.
        {"select e8z9fc77.*, '' as \"*\", '' as cell_list from (select 1;) e8z9fc77", "syntax error"},
        // Fails after some rows have already arrived.
        {"select 10 / (g - 3) as v from generate_series(1, 5) g", "division by zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string msg = selectError(c.sql);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        EXPECT_FALSE(msg.ends_with('\n'));
        expectUsableAfterError();
    }
}

TEST_F(PgServer, PasswordWithSeparatorsQuotesAndCyrillicArrivesAsTyped)
{
    const std::string password = "p=a;s 'q\" ж x\\ host=nowhere";
    std::string literal;
    for (char ch : password)
        literal += ch == '\'' ? std::string("''") : std::string(1, ch);
    exec("drop role if exists qv_pw_user");
    exec("create role qv_pw_user login password '" + literal + "'");
    // This user's sessions start with another date style; dates must still read right.
    exec("alter role qv_pw_user set DateStyle = 'German'");

    Connection other;
    env.fill(other.params(), "qv_pw_user", password, env.database);
    other.open();
    Query who(&other);
    who.setSql("select current_user as u, date '2024-02-29' as d");
    who.open();
    EXPECT_EQ(who.fieldText("u"), "qv_pw_user");
    EXPECT_EQ(who.fieldText("d"), "2024-02-29");
    other.close();

    env.fill(other.params(), "qv_pw_user", password.substr(0, password.size() - 1), env.database);
    EXPECT_THROW(other.open(), DbError);
    EXPECT_FALSE(other.isOpen());
    exec("drop role qv_pw_user");
}

TEST_F(PgServer, ConnectionFailuresReportTheClientsMessage)
{
    struct Case {
        const char* what;
        std::string port, password, database;
        std::string text;
    };
    const Case cases[] = {
        {"closed port", "1", env.password, env.database, "Connection refused"},
        {"wrong password", env.port, env.password + "x", env.database, "password authentication failed"},
        {"missing database", env.port, env.password, "qv_missing_db",
         "database \"qv_missing_db\" does not exist"},
        // A value that looks like a connection string is still one database name.
        {"conninfo-like name", env.port, env.password, "dbname=postgres host=nowhere",
         "database \"dbname=postgres host=nowhere\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string msg = connectError(c.port, c.password, c.database);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        EXPECT_FALSE(msg.ends_with('\n'));
    }
}

TEST_F(PgServer, ConnectionKilledMidFetchRaisesAndCanBeReopened)
{
    const int64_t pid = select("select pg_backend_pid() as pid").fieldInt("pid");
    std::string killError;
    std::thread killer =
        execLater("select pg_terminate_backend(" + std::to_string(pid) + ") as ok", killError);
    // Rows stream until row 2000, which waits long enough for the kill to land.
    const std::string msg = selectError("select g, repeat('x', 100) as pad, pg_sleep(case when g = 2000 then "
                                        "30 else 0 end) from generate_series(1, 4000) g");
    EXPECT_NE(msg.find("terminating connection due to administrator command"), std::string::npos) << msg;
    killer.join();
    EXPECT_EQ(killError, "");
    EXPECT_FALSE(q.rows().isActive());
    EXPECT_FALSE(conn.ping());

    conn.open();
    EXPECT_TRUE(conn.ping());
    EXPECT_EQ(select("select 3 as three").fieldInt("three"), 3);
}

TEST_F(PgServer, ColumnLayoutSurvivesEmptyResultsAndOddNames)
{
    MemTable& t = select(kWrapHead +
                         "select 1::int2 as a, 2::int8 as a, 'x'::varchar(7) as \"Ж\", "
                         "4.5::numeric as \"q\"\"uote\", 5 as \"has space\", 6 where false" +
                         kWrapTail);
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.rowCount(), 0);
    const std::vector<std::pair<std::string, FieldType>> expected = {
        {"a", FieldType::ftSmallint},        {"a_1", FieldType::ftLargeint},
        {"Ж", FieldType::ftWideString},      {"q\"uote", FieldType::ftFMTBcd},
        {"has space", FieldType::ftInteger}, {"?column?", FieldType::ftInteger},
        {"*", FieldType::ftWideMemo},        {"cell_list", FieldType::ftWideMemo},
    };
    ASSERT_EQ(t.columnCount(), static_cast<int>(expected.size()));
    for (int c = 0; c < t.columnCount(); ++c) {
        EXPECT_EQ(t.column(c).name, expected[c].first);
        EXPECT_EQ(t.column(c).type, expected[c].second) << t.column(c).name;
    }
    EXPECT_EQ(t.findField("ж"), 2); // field lookup ignores Cyrillic case too
}

TEST_F(PgServer, SeveralStatementsWithoutParametersLoadTheLastRowSet)
{
    MemTable& t = select("create temp table qv_m (a int); insert into qv_m values (7), (8); "
                         "select a from qv_m order by a; update qv_m set a = a + 1");
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.intAt(t.physAt(1), 0), 8);
    EXPECT_EQ(select("select sum(a) as s from qv_m").fieldInt("s"), 17);
}

} // namespace

// libpq's connect_timeout bounds the connecting only: a statement longer than it runs to
// its end.
TEST_F(PgServer, ConnectTimeoutBoundsOnlyTheConnecting)
{
    Connection timed;
    env.fill(timed.params());
    timed.params().add("ConnectTimeout", "2");
    timed.open();
    ASSERT_TRUE(timed.isOpen());
    Query q(&timed);
    q.setSql("select pg_sleep(2.5) as s, 7 as n");
    q.open();
    EXPECT_EQ(q.fieldInt("n"), 7);
}
