// The MySQL/MariaDB driver against a live MariaDB server: column types and values of every
// mapped type through both the text protocol and prepared statements, floats, zero dates.
// What both server drivers do alike is in driver_server_test.
#include "ServerTest.h"
#include "db/DriverText.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::ServerEnv;

namespace {

// The query under test goes between head and tail, which turn it into a derived table. The alias
// in the tail must match the one the head selects from. Two constant columns follow the query's
// own: "*" and cell_list, whose cast to char(1000) is where the size 1000 expected below comes
// from.
const std::string kWrapHead = "select e8z9fc77.*, '' as \"*\", cast('' as char(1000)) as cell_list from (";
const std::string kWrapTail = ") e8z9fc77";

class MyServer : public qv::test::ServerTest {
protected:
    MyServer() : ServerTest(ServerEnv::my()) {}
};

// Row 1 holds a value for each type, row 2 only NULLs besides its id, row 3 two large values. The
// same rows are loaded twice, checked against one table of expectations, then compared cell by
// cell, so a difference between the two decoding paths shows even where no expectation is listed.
TEST_F(MyServer, EveryMappedTypeLoadsTheSameThroughTextAndPreparedStatements)
{
    // This is an ordinary table, and a failed ASSERT returns before the drop at the end, so a
    // leftover from an earlier run has to go first.
    exec("drop table if exists qv_types");
    // c_timestamp is declared null explicitly: a plain TIMESTAMP column may default to NOT NULL
    // with the current time, and row 2 would then not read as NULL.
    exec(R"(create table qv_types (id int primary key,
        c_tinyint tinyint, c_bool tinyint(1), c_smallint smallint, c_year year, c_mediumint mediumint,
        c_int int, c_uint int unsigned, c_bigint bigint, c_ubig bigint unsigned, c_bit bit(5),
        c_float float, c_double double, c_decimal decimal(30,10),
        c_date date, c_time time(6), c_datetime datetime(6), c_timestamp timestamp(6) null,
        c_char char(5), c_varchar varchar(20), c_enum enum('a','б'), c_set set('x','y'),
        c_text text, c_longtext longtext, c_json json, c_uuid uuid,
        c_blob longblob, c_binary binary(3), c_varbinary varbinary(10))
        character set utf8mb4)");
    // Mostly range limits. The c_ubig value is 2^64 - 1, too large for a signed 64-bit integer,
    // hence ftFMTBcd; b'10101' is 16 + 4 + 1 = 21. The time is 838 h 59 min 59.5 s = 3020399.5 s,
    // expected as -3020399500000 microseconds, with the sign covering the fraction too.
    exec(R"(insert into qv_types values (1,
        -128, 1, -32768, 2024, -8388608,
        -2147483648, 4294967295, -9223372036854775808, 18446744073709551615, b'10101',
        1.1, 0.1, -12345.6789,
        '2024-02-29', '-838:59:59.5', '2024-01-31 13:05:00.123456', '2024-01-31 13:05:00',
        'ab  ', 'Ёлка''s "q"', 'б', 'x,y',
        'Привет, ''мир''', 'long', '{"a": "ж"}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
        x'00ff41', x'0001', x'ff'))");
    exec("insert into qv_types (id) values (2)");
    // Both repeated units are two bytes long, so each value is 2 * 5 * 1024 * 1024 = 10485760
    // bytes. The server's max_allowed_packet has to permit values of that size.
    exec("insert into qv_types (id, c_longtext, c_blob) values "
         "(3, repeat('ж', 5 * 1024 * 1024), repeat(unhex('00ff'), 5 * 1024 * 1024))");

    // A size of 0 means the size is not checked, not that it must be zero.
    struct Expect {
        const char* name;
        FieldType type;
        int size;
        std::string text; // row 1
    };
    // c_time is left out because it is checked as an integer further down. An ENUM's size is its
    // longest member (1), a SET's all members joined by commas ("x,y" is 3). Binary texts carry an
    // explicit length because they contain NUL bytes, and the blob literal is split so that "A" is
    // not read as another digit of \xff.
    const Expect cases[] = {
        {"c_tinyint", FieldType::ftSmallint, 0, "-128"},
        {"c_bool", FieldType::ftSmallint, 0, "1"}, // TINYINT(1) stays an integer
        {"c_smallint", FieldType::ftSmallint, 0, "-32768"},
        {"c_year", FieldType::ftSmallint, 0, "2024"},
        {"c_mediumint", FieldType::ftInteger, 0, "-8388608"},
        {"c_int", FieldType::ftInteger, 0, "-2147483648"},
        {"c_uint", FieldType::ftLargeint, 0, "4294967295"},
        {"c_bigint", FieldType::ftLargeint, 0, "-9223372036854775808"},
        {"c_ubig", FieldType::ftFMTBcd, 0, "18446744073709551615"},
        {"c_bit", FieldType::ftLargeint, 5, "21"}, // its width in bits
        {"c_float", FieldType::ftSingle, 0, "1.1"},
        {"c_double", FieldType::ftFloat, 0, "0.1"},
        {"c_decimal", FieldType::ftFMTBcd, 0, "-12345.6789"},
        {"c_date", FieldType::ftDate, 0, "2024-02-29"},
        {"c_datetime", FieldType::ftDateTime, 0, "2024-01-31 13:05:00.123456"},
        {"c_timestamp", FieldType::ftTimeStampOffset, 0, "2024-01-31 13:05:00+00"}, // read in UTC
        {"c_char", FieldType::ftFixedWideChar, 5, "ab"}, // the server strips CHAR padding
        {"c_varchar", FieldType::ftWideString, 20, "Ёлка's \"q\""},
        {"c_enum", FieldType::ftWideString, 1, "б"},
        {"c_set", FieldType::ftWideString, 3, "x,y"},
        {"c_text", FieldType::ftWideMemo, 0, "Привет, 'мир'"},
        {"c_longtext", FieldType::ftWideMemo, 0, "long"},
        {"c_json", FieldType::ftWideMemo, 0, "{\"a\": \"ж\"}"},
        {"c_uuid", FieldType::ftGuid, 0, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"c_blob", FieldType::ftBlob, 0,
         std::string("\0\xff"
                     "A",
                     3)},
        {"c_binary", FieldType::ftBytes, 3, std::string("\0\x01\0", 3)},
        {"c_varbinary", FieldType::ftVarBytes, 10, "\xff"},
        {"*", FieldType::ftWideString, 0, ""},
        {"cell_list", FieldType::ftWideString, 1000, ""},
    };

    const std::string body = "select * from qv_types";
    // Text protocol, then the same rows through a prepared statement.
    MemTable text;
    // The rows move into a table of their own, so that both results exist side by side for the
    // comparison.
    text.takeFrom(std::move(select(kWrapHead + body + kWrapTail + " order by id")));
    q.close();
    q.setSql(kWrapHead + body + " where id > :low" + kWrapTail + " order by id");
    // The ids start at 1, so the bound 0 filters nothing out; the condition is there to bring in a
    // parameter.
    q.setParamInt("low", 0);
    q.open();
    // This refers to q's own rows, so q must not be closed or reopened before the last comparison.
    const MemTable& prepared = q.rows();

    // The cast gives both pointers the same type; otherwise the braced list could not be deduced.
    for (const MemTable* t : {static_cast<const MemTable*>(&text), &prepared}) {
        SCOPED_TRACE(t == &text ? "text protocol" : "prepared statement");
        ASSERT_EQ(t->rowCount(), 3);
        // The cell accessors take these physical indexes, not row positions. The row count is
        // asserted first because position 2 must exist.
        const uint32_t r1 = t->physAt(0), r2 = t->physAt(1), r3 = t->physAt(2);
        for (const Expect& e : cases) {
            SCOPED_TRACE(e.name);
            const int c = t->findField(e.name);
            ASSERT_GE(c, 0);
            EXPECT_EQ(t->column(c).type, e.type) << fieldTypeName(t->column(c).type);
            if (e.size) {
                EXPECT_EQ(t->column(c).size, e.size);
            }
            EXPECT_FALSE(t->isNull(r1, c));
            EXPECT_EQ(t->textAt(r1, c), e.text);
            // The two wrapper columns are constant empty strings, so they are not NULL even in row
            // 2.
            if (std::string_view(e.name) != "*" && std::string_view(e.name) != "cell_list") {
                EXPECT_TRUE(t->isNull(r2, c));
            }
        }
        EXPECT_EQ(t->column(t->fieldByName("c_bit")).form, qv::db::TextForm::Bits);
        EXPECT_EQ(t->column(t->fieldByName("c_json")).form, qv::db::TextForm::Json);
        EXPECT_EQ(t->column(t->fieldByName("c_text")).form, qv::db::TextForm::Plain);
        // A TIME is a duration and may be negative or longer than a day.
        EXPECT_EQ(t->intAt(r1, t->fieldByName("c_time")), -(838 * 3600 + 59 * 60 + 59) * 1000000LL - 500000);

        const std::string_view bigText = t->bytesAt(r3, t->fieldByName("c_longtext"));
        ASSERT_EQ(bigText.size(), 10u * 1024 * 1024);
        // The argument acts as a set of bytes: no byte other than D0 or B6, the UTF-8 encoding of
        // "ж", may occur.
        EXPECT_EQ(bigText.find_first_not_of("\xd0\xb6"), std::string_view::npos);
        const std::string_view bigBlob = t->bytesAt(r3, t->fieldByName("c_blob"));
        ASSERT_EQ(bigBlob.size(), 10u * 1024 * 1024);
        EXPECT_EQ(bigBlob.substr(bigBlob.size() - 4), std::string_view("\0\xff\0\xff", 4));
    }
    // Every cell agrees between the two protocols.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < text.columnCount(); ++c)
            EXPECT_TRUE(text.valueAt(text.physAt(row), c) == prepared.valueAt(prepared.physAt(row), c))
                << "row " << row << " column " << text.column(c).name;
    exec("drop table qv_types");
}

TEST_F(MyServer, FloatsReadTheSameThroughBothProtocols)
{
    exec("create temporary table qv_f (f float, d double, f4 float(7,4), d2 double(12,2))");
    // 16777217 is 2^24 + 1, the first whole number a FLOAT cannot hold; it is stored as 16777216.
    // Values such as 1.005 and -0.00005 exercise rounding in the columns with fixed decimals.
    exec("insert into qv_f values (3.14159265, 3.141592653589793, 3.14159265, 1.005), "
         "(1e-7, 1e300, -0.00005, 1e9), (-0.5, -2.5e-300, 99.99999, -0.125), "
         "(16777217, 0.30000000000000004, 0, 2.675)");
    MemTable text;
    text.takeFrom(std::move(select("select f, d, f4, d2 from qv_f")));
    q.close();
    // With 1 bound, the condition holds for each row; it merely forces the prepared path.
    q.setSql("select f, d, f4, d2 from qv_f where :one = 1");
    q.setParamInt("one", 1);
    q.open();
    ASSERT_EQ(text.rowCount(), 4);
    ASSERT_EQ(q.rows().rowCount(), 4);
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(text.textAt(text.physAt(row), c), q.rows().textAt(q.rows().physAt(row), c))
                << "row " << row << " column " << c;
    // Exact equality is intended: this double differs from 0.3 only in its 17th significant digit,
    // so a shorter text on the way would lose it.
    EXPECT_EQ(text.doubleAt(text.physAt(3), 1), 0.30000000000000004);
    // A FLOAT reads as the shortest text of its single-precision value, not the six digits
    // the text protocol shows (16777216, not 16777200); fixed decimals as the server shows them.
    EXPECT_EQ(text.textAt(text.physAt(0), 0), "3.1415927");
    EXPECT_EQ(text.textAt(text.physAt(1), 0), "1e-07");
    EXPECT_EQ(text.textAt(text.physAt(3), 0), "16777216");
    // The same input reads 3.1415927 in the plain FLOAT column, but 3.1416 here because of
    // float(7,4).
    EXPECT_EQ(text.textAt(text.physAt(0), 2), "3.1416");

    // Values six digits cannot tell apart, also with other columns beside them and through a
    // derived table.
    exec("create temporary table qv_f2 (id int, f float, v varchar(5), b blob)");
    // With six digits, 1234567 and 1234568 would both read 1.23457e6, although a FLOAT holds both
    // exactly. The NULL and the empty blob check that the two stay distinct.
    exec("insert into qv_f2 values (1, 1234567, 'a', x'00ff'), (2, 1234568, 'b', null), (3, 0.1, null, ''),"
         " (4, 1/3, 'ж', x'41')");
    const char* queries[] = {"select * from qv_f2 order by id",
                             "select x.* from (select * from qv_f2) x order by id"};
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        const MemTable& t = select(sql);
        ASSERT_EQ(t.rowCount(), 4);
        EXPECT_EQ(t.textAt(t.physAt(0), 1), "1234567");
        EXPECT_EQ(t.textAt(t.physAt(1), 1), "1234568");
        // Widening the stored float directly would give about 0.100000001; equality with 0.1
        // requires going through its shortest decimal text.
        EXPECT_EQ(t.doubleAt(t.physAt(2), 1), 0.1);
        EXPECT_EQ(t.textAt(t.physAt(3), 1), "0.33333334");
        EXPECT_EQ(t.textAt(t.physAt(3), 2), "ж");
        EXPECT_EQ(t.bytesAt(t.physAt(0), 3), std::string_view("\0\xff", 2));
        EXPECT_TRUE(t.isNull(t.physAt(1), 3));
        EXPECT_FALSE(t.isNull(t.physAt(2), 3));
    }
    // A statement that cannot be prepared still runs as text.
    EXPECT_GE(select("show tables").columnCount(), 1);
}

// A zero date has no calendar value: loading stops with a clear error rather than turning
// it into NULL or another date, on both protocols, and the connection stays usable.
TEST_F(MyServer, ZeroDatesAreRejectedWithAClearError)
{
    // The default modes can refuse zero dates on insert. The setting belongs to this session, so
    // it has to precede the inserts on the same connection.
    exec("SET SESSION sql_mode = ''");
    exec("create temporary table qv_z (id int, d date, dt datetime)");
    exec("insert into qv_z values (1, '2024-01-01', '2024-01-01 00:00:00'), (2, '0000-00-00', '2024-01-01'), "
         "(3, '2024-01-01', '0000-00-00 00:00:00'), (4, '2024-00-10', '2024-01-01')");
    // The first two queries also select the valid row 1, so a good value can precede the bad one.
    // The third covers a date where just the month is zero.
    const char* sqls[] = {"select id, d from qv_z where id <= 2",
                          "select id, dt from qv_z where id in (1, 3)",
                          "select id, d from qv_z where id = 4"};
    for (const char* sql : sqls)
        for (bool withParam : {false, true}) {
            SCOPED_TRACE(std::string(sql) + (withParam ? " (prepared)" : ""));
            q.close();
            // Each query ends in a where clause, which is what allows the extra condition to be
            // appended.
            q.setSql(withParam ? std::string(sql) + " and :one = 1" : std::string(sql));
            if (withParam)
                q.setParamInt("one", 1);
            const std::string msg = qv::test::dbErrorOf([&] { q.open(); });
            // "00" occurs in all three rejected values, so one check serves them all.
            EXPECT_NE(msg.find("00"), std::string::npos) << msg;
            expectUsableAfterError();
        }
}

} // namespace
