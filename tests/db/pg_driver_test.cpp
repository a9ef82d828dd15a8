// The PostgreSQL driver against a live server: column types and values of every mapped
// type, values without a typed form, several statements in one text. What both server drivers
// do alike is in driver_server_test.
#include "ServerTest.h"
#include "db/DriverText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace qv::db;
using qv::test::ServerEnv;

namespace {

// Each test runs SQL on a live PostgreSQL server and compares what the driver loads with expected
// column types, sizes and cell values. Setup statements go through exec(), while select() returns
// the loaded table, whose cells are addressed by a physical row from physAt() and a column index.
// Temporary tables and SET commands belong to the server session, so the later statements of a
// test rely on running in that same session. Row set checks are ASSERTs where the following lines
// index into the result.
const std::string kWrapHead = "select e8z9fc77.*, '' as \"*\", '' as cell_list from (";
// Closes the subquery opened by the head and must repeat its alias, because the head's select list
// refers to it.
const std::string kWrapTail = ") e8z9fc77";

class PgServer : public qv::test::ServerTest {
protected:
    PgServer() : ServerTest(ServerEnv::pg()) {}
};

TEST_F(PgServer, EveryMappedTypeLoadsWithItsFieldTypeAndValue)
{
    // Pins the zone in which timestamptz is shown: the 10:00 UTC inserted below is expected as
    // 19:00:00+09.
    exec("SET TIME ZONE 'Asia/Tokyo'");
    exec(R"(create temp table qv_types (id int primary key,
        c_text text, c_json json, c_jsonb jsonb, c_xml xml, c_interval interval,
        c_varchar varchar(20), c_name name, c_char char(5),
        c_int2 int2, c_int4 int4, c_int8 int8, c_oid oid, c_bool bool,
        c_float4 float4, c_float8 float8, c_numeric numeric(30,10), c_money money,
        c_date date, c_time time, c_timetz timetz, c_ts timestamp, c_tstz timestamptz,
        c_bytea bytea, c_uuid uuid))");
    // Integers sit at the limits of their types. The oid 4294967295 is 2^32 - 1, too big for a
    // signed 32-bit integer, hence the Largeint expected for it.
    exec(R"(insert into qv_types values (1,
        'Привет, ''мир'' "q"', '{"a": "ж"}', '{"b": 1}', '<x>ю</x>', '1 day 02:03:04',
        'Ёлка''s', 'имя', 'ab',
        -32768, 2147483647, -9223372036854775808, 4294967295, true,
        1.1, 0.1, -12345.6789, -1234.56,
        '2024-02-29', '13:05:00.25', '13:05:00+03', '2024-01-31 13:05:00.123456', '2024-01-31 10:00:00+00',
        '\x00ff41', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'))");
    // Row 2 leaves every column but the key NULL, for the null check made per column below.
    exec("insert into qv_types (id) values (2)");
    // Both big values come to 10 MiB: 'ж' takes two bytes in UTF-8, and the four hex digits 00ff
    // decode to two bytes, each repeated 5 * 1024 * 1024 times.
    exec("insert into qv_types (id, c_text, c_bytea) values "
         "(3, repeat('ж', 5 * 1024 * 1024), decode(repeat('00ff', 5 * 1024 * 1024), 'hex'))");

    // The statement the main window sends: the table wrapped with the two marker columns.
    MemTable& t = select(kWrapHead + "select * from qv_types order by id" + kWrapTail);
    ASSERT_EQ(t.rowCount(), 3);

    struct Expect {
        const char* name;
        FieldType type;
        int size;
        // A std::string with its own length, since the bytea value starts with a zero byte that
        // would end a C string.
        std::string text; // row 1
    };
    // Texts are the loaded form, not the input: char(5) is padded to five characters,
    // numeric(30,10) loses its trailing zeros, a fraction of a second gets six digits and timetz
    // drops its offset. The bytea literal is split before "A" because the hex escape would
    // otherwise take that letter as another digit.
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
        // Stops here on a missing column, as the index is used to read the column and its cells.
        ASSERT_GE(c, 0);
        EXPECT_EQ(t.column(c).type, e.type) << fieldTypeName(t.column(c).type);
        EXPECT_EQ(t.column(c).size, e.size);
        EXPECT_FALSE(t.isNull(r1, c));
        EXPECT_EQ(t.textAt(r1, c), e.text);
        // The marker columns are '' in every row, so they are not NULL even in row 2.
        if (std::string_view(e.name) != "*" && std::string_view(e.name) != "cell_list") {
            EXPECT_TRUE(t.isNull(r2, c));
        }
    }
    // JSON columns compare as documents: the driver says which they are.
    EXPECT_EQ(t.column(t.fieldByName("c_json")).form, qv::db::TextForm::Json);
    EXPECT_EQ(t.column(t.fieldByName("c_jsonb")).form, qv::db::TextForm::Json);
    // All three share the type ftWideMemo, so only the form tells JSON from ordinary text.
    EXPECT_EQ(t.column(t.fieldByName("c_text")).form, qv::db::TextForm::Plain);
    // The marker columns come last, after the table's own columns in order.
    EXPECT_EQ(t.column(t.columnCount() - 2).name, "*");
    EXPECT_EQ(t.column(t.columnCount() - 1).name, "cell_list");
    EXPECT_EQ(t.column(1).name, "c_text");

    const std::string_view bigText = t.bytesAt(r3, t.fieldByName("c_text"));
    ASSERT_EQ(bigText.size(), 10u * 1024 * 1024);
    EXPECT_EQ(bigText.substr(bigText.size() - 4), "жж");
    // Tests membership only, that every byte is one of the two bytes of 'ж'; the size and the tail
    // checks cover the rest.
    EXPECT_EQ(bigText.find_first_not_of("\xd0\xb6"), std::string_view::npos);
    const std::string_view bigBlob = t.bytesAt(r3, t.fieldByName("c_bytea"));
    ASSERT_EQ(bigBlob.size(), 10u * 1024 * 1024);
    EXPECT_EQ(bigBlob.substr(bigBlob.size() - 4), std::string_view("\0\xff\0\xff", 4));
}

// A real in a text that reads back as the same value even where the server's configuration
// would show six digits (extra_float_digits = 0); bit strings as their digits, said to be bits.
TEST_F(PgServer, RealsAndBitsAreReadExactly)
{
    // A role setting outlives the session and applies only to sessions started afterwards, so the
    // fixture's open connection cannot show its effect.
    exec("alter role current_user set extra_float_digits = 0");
    // Undoes the role change on scope exit, also when open() throws, so that later sessions do not
    // inherit it.
    struct Reset {
        std::function<void()> undo;
        ~Reset() { undo(); }
    } reset{[this] { exec("alter role current_user reset extra_float_digits"); }};
    Connection fresh; // takes the role's setting
    ServerEnv::pg().fill(fresh.params());
    fresh.open();
    Query probe(&fresh);
    // 16777217 is 2^24 + 1, which a real cannot hold, so it rounds to 16777216; six digits would
    // show 1.67772e+07. One third likewise needs eight digits, 0.33333334, to read back as the
    // same real.
    probe.setSql("select 16777217::real as f, 0.1::real as g, (1.0/3)::real as h, "
                 "B'10101010'::bit(8) as b, B'101'::varbit as vb, current_setting('extra_float_digits')");
    probe.open();
    const MemTable& r = probe.rows();
    EXPECT_EQ(r.textAt(r.physAt(0), 0), "16777216");
    EXPECT_EQ(r.textAt(r.physAt(0), 1), "0.1");
    EXPECT_EQ(r.textAt(r.physAt(0), 2), "0.33333334");
    EXPECT_EQ(r.textAt(r.physAt(0), 3), "10101010");
    EXPECT_EQ(r.column(3).form, qv::db::TextForm::Bits);
    EXPECT_EQ(r.column(4).form, qv::db::TextForm::Bits);
}

TEST_F(PgServer, UnusualValuesAreReadExactly)
{
    // Makes the server print bytea as escapes instead of hex; the loaded bytes must not depend on
    // that. The value includes 5c, a backslash, which this format doubles.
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
    // Years are counted with a year 0 standing for 1 BC, so 44 BC is -43 and 2000 BC is -1999.
    EXPECT_EQ(t.intAt(r, col("bc_date")), text::civilDays(-43, 3, 15));
    // The time of day is added forward from midnight even when the day number is negative.
    EXPECT_EQ(t.intAt(r, col("bc_ts")),
              text::civilDays(-1999, 1, 1) * text::kMicrosPerDay + 12 * 3600000000LL);
    // 24:00:00 stays a full day of microseconds and does not wrap to 0.
    EXPECT_EQ(t.intAt(r, col("day_end")), text::kMicrosPerDay);
    // One microsecond short of a day: the -11:30 offset does not shift the stored time.
    EXPECT_EQ(t.intAt(r, col("tz_half")), text::kMicrosPerDay - 1);
    // NaN compares unequal to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(t.doubleAt(r, col("f_nan"))));
    EXPECT_EQ(t.doubleAt(r, col("f_inf")), HUGE_VAL);
    EXPECT_EQ(t.doubleAt(r, col("f_ninf")), -HUGE_VAL);
    EXPECT_EQ(t.textAt(r, col("n_small")), "0.000001");
    EXPECT_EQ(t.doubleAt(r, col("m_zero")), 0.0);
    // Doubles of this size are 16 apart, so this compares the nearest double, not the exact cents.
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
        // The offending value in quotes, as it must appear within the error message.
        const char* value;
    };
    // The second case puts the bad value in row 3 of 5 and the fourth after a good 1.5, so the
    // error also has to come when valid rows precede it.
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
        // Checked after each case, since the next one runs on the same connection.
        expectUsableAfterError();
    }
}

TEST_F(PgServer, SeveralStatementsWithoutParametersLoadTheLastRowSet)
{
    MemTable& t = select("create temp table qv_m (a int); insert into qv_m values (7), (8); "
                         "select a from qv_m order by a; update qv_m set a = a + 1");
    ASSERT_EQ(t.rowCount(), 2);
    // 8, not 9: the rows were read before the update that follows the select in the text.
    EXPECT_EQ(t.intAt(t.physAt(1), 0), 8);
    // 8 + 9 = 17 proves that the trailing update ran too; without it the sum would be 15.
    EXPECT_EQ(select("select sum(a) as s from qv_m").fieldInt("s"), 17);
}

} // namespace
