/*
 * Pins how a database value behaves: the text each kind prints, the texts the parsers take, and
 * what convertedTo yields or reports. Dates are counted in days and times in microseconds from
 * 1970-01-01, so expected numbers are built from daysFromCivil and the 86400000000 microseconds of
 * a day. Equality looks at the kind as well as the content, which lets the conversion tests notice
 * a right-looking value of the wrong kind. The cases stand in tables walked by a loop, so a new
 * rule is usually a new row.
 */
#include "db/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::db;

TEST(Value, TextForms)
{
    int64_t d0 = daysFromCivil(2024, 1, 31);
    // Doubles print the shortest text that reads back as the same number: 0.1 needs one digit, 0.1
    // + 0.2 needs seventeen. Decimals are put into one form, without a plus sign, needless zeros
    // or an exponent, so "+001.500" is 1.5 and "-0.000" is 0. A time shows six fraction digits or
    // none. The date-time -1 is one microsecond before 1970, so splitting it into day and time has
    // to round down, to 1969-12-31, and not toward zero.
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {Value::null(), ""},
        {Value::fromInt(-42), "-42"},
        {Value::fromInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Value::fromDouble(0.1), "0.1"},
        {Value::fromDouble(1.0 / 3), "0.3333333333333333"},
        {Value::fromDouble(0.1 + 0.2), "0.30000000000000004"}, // never rounded to 15 digits
        {Value::fromDouble(100), "100"},
        {Value::fromDouble(1e20), "1e+20"},
        {Value::fromDouble(-2.5e-7), "-2.5e-07"},
        {Value::fromDecimal("+001.500"), "1.5"},
        {Value::fromDecimal("-0.000"), "0"},
        {Value::fromDecimal(".25"), "0.25"},
        {Value::fromDecimal("12345678901234567890.123456789"), "12345678901234567890.123456789"},
        {Value::fromDecimal("1.5e3"), "1500"},
        {Value::fromDecimal("1.0e-3"), "0.001"},
        {Value::fromBool(true), "true"},
        {Value::fromBool(false), "false"},
        {Value::fromDate(d0), "2024-01-31"},
        {Value::fromDate(daysFromCivil(1900, 3, 1)), "1900-03-01"},
        {Value::fromTime(13 * 3600 * 1000000LL + 5 * 60 * 1000000LL), "13:05:00"},
        {Value::fromTime(250000), "00:00:00.250000"},
        // durations from MySQL TIME columns: past a day, and negative
        {Value::fromTime(838 * 3600 * 1000000LL + 59 * 60 * 1000000LL + 59 * 1000000LL), "838:59:59"},
        {Value::fromTime(-(838 * 3600 * 1000000LL + 59 * 60 * 1000000LL + 59 * 1000000LL + 500000)),
         "-838:59:59.500000"},
        {Value::fromDateTime(d0 * 86400000000LL + 1), "2024-01-31 00:00:00.000001"},
        {Value::fromDateTime(-1), "1969-12-31 23:59:59.999999"},
        {Value::fromText("Ёлка 'x'"), "Ёлка 'x'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.asString(), c.text);
    // The length is given because the literal would otherwise end at its leading zero byte.
    const std::string raw("\0\xff", 2);
    EXPECT_EQ(Value::fromBytes(raw).asString(), raw); // bytes as they are, zero byte included
}

TEST(Value, ParsersRejectWhatIsNotIso)
{
    int64_t v;
    // Fields have fixed widths, nothing may surround them, and the day must exist in its month:
    // February 29 is refused for 2023 and accepted for 2024.
    for (const char* bad :
         {"2024-02-30", "2023-02-29", "2024-13-01", "2024-1-01", " 2024-01-01", "2024-01-01 ", "20240101"})
        EXPECT_FALSE(parseDate(bad, v)) << bad;
    EXPECT_TRUE(parseDate("2024-02-29", v));
    for (const char* bad : {"25:00:00", "12:60:00", "12:00:61", "12:00:00.", "12:00:00x", "1:00:00"})
        EXPECT_FALSE(parseTime(bad, v)) << bad;
    ASSERT_TRUE(parseTime("23:59:59.1234567", v)); // digits past micros are dropped
    // 23:59:59 is 86399 seconds. The seventh digit, 7, would round the fraction up to 123457, so
    // this also shows that it is cut off.
    EXPECT_EQ(v, 86399123456);
    // A trailing Z is accepted and leaves the clock time unchanged. A numeric offset such as +03
    // is refused below, because this form has nowhere to keep it.
    ASSERT_TRUE(parseDateTime("2024-01-31T13:05:00Z", v));
    EXPECT_EQ(formatDateTime(v), "2024-01-31 13:05:00");
    ASSERT_TRUE(parseDateTime("2024-01-31", v));
    EXPECT_EQ(formatDateTime(v), "2024-01-31 00:00:00");
    EXPECT_FALSE(parseDateTime("2024-01-31 13:05:00+03", v));
    // Bad decimals are reported through the flag. "1e" lacks the digits of its exponent, and
    // spaces at either end count as errors too.
    bool ok = true;
    for (const char* bad : {"", "-", ".", "1.2.3", "1e", " 1", "1 ", "abc", "0x10"}) {
        normaliseDecimal(bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
}

TEST(Value, Conversions)
{
    const int64_t day = daysFromCivil(2024, 1, 31);
    // Conversions to integer need a whole number, so 3.0 becomes 3. Any non-zero integer is true,
    // as the 2 shows, and boolean words are read in either letter case. A date-time can be split:
    // one second past midnight on the day gives that day as a date and 1000000 as a time. A date
    // becomes the midnight that begins it. NULL stays NULL whatever the target.
    struct Case {
        Value from;
        FieldType to;
        Value expect;
    } cases[] = {
        {Value::fromText("42"), FieldType::ftLargeint, Value::fromInt(42)},
        {Value::fromText("-7"), FieldType::ftInteger, Value::fromInt(-7)},
        {Value::fromDouble(3.0), FieldType::ftLargeint, Value::fromInt(3)},
        {Value::fromDecimal("12"), FieldType::ftInteger, Value::fromInt(12)},
        {Value::fromBool(true), FieldType::ftInteger, Value::fromInt(1)},
        {Value::fromInt(5), FieldType::ftFloat, Value::fromDouble(5)},
        {Value::fromText("2.5"), FieldType::ftFloat, Value::fromDouble(2.5)},
        {Value::fromInt(-3), FieldType::ftFMTBcd, Value::fromDecimal("-3")},
        {Value::fromDouble(0.1), FieldType::ftBCD, Value::fromDecimal("0.1")},
        {Value::fromText("0012.3400"), FieldType::ftFMTBcd, Value::fromDecimal("12.34")},
        // exact decimals never pass through double
        {Value::fromText("123456789012345678.000000000000000001"), FieldType::ftFMTBcd,
         Value::fromDecimal("123456789012345678.000000000000000001")},
        {Value::fromText("TRUE"), FieldType::ftBoolean, Value::fromBool(true)},
        {Value::fromText("0"), FieldType::ftBoolean, Value::fromBool(false)},
        {Value::fromInt(2), FieldType::ftBoolean, Value::fromBool(true)},
        {Value::fromBool(false), FieldType::ftWideMemo, Value::fromText("false")},
        {Value::fromDouble(0.1), FieldType::ftWideString, Value::fromText("0.1")},
        {Value::fromDate(day), FieldType::ftWideMemo, Value::fromText("2024-01-31")},
        {Value::fromText("2024-01-31"), FieldType::ftDate, Value::fromDate(day)},
        {Value::fromText("2024-01-31 10:00:00"), FieldType::ftDateTime,
         Value::fromDateTime(day * 86400000000LL + 36000000000LL)},
        {Value::fromDate(day), FieldType::ftTimeStamp, Value::fromDateTime(day * 86400000000LL)},
        {Value::fromDateTime(day * 86400000000LL + 1000000), FieldType::ftDate, Value::fromDate(day)},
        {Value::fromDateTime(day * 86400000000LL + 1000000), FieldType::ftTime, Value::fromTime(1000000)},
        {Value::fromText("10:30:00"), FieldType::ftTime, Value::fromTime(37800000000LL)},
        {Value::fromText("abc"), FieldType::ftBlob, Value::fromBytes("abc")},
        {Value::null(), FieldType::ftInteger, Value::null()},
    };
    for (const auto& c : cases) {
        // The result is a new value and the source is left as it was, so the failure text can
        // still print both.
        const Value got = c.from.convertedTo(c.to);
        EXPECT_TRUE(got == c.expect) << c.from.asString() << " -> " << fieldTypeName(c.to) << " gave "
                                     << got.asString();
    }
}

TEST(Value, ConversionErrors)
{
    // Messages quote the text form of the source, which is why day 0 appears as '1970-01-01'. A
    // number that can be read but does not fit the column has its own message: 40000 is above
    // 32767. Twenty nines do not fit even 64 bits and are reported as an invalid integer instead.
    // Spaces are not trimmed, and a comma is not a decimal point.
    struct Case {
        Value from;
        FieldType to;
        const char* message;
    } cases[] = {
        {Value::fromText("abc"), FieldType::ftInteger, "'abc' is not a valid integer value"},
        {Value::fromText(" 1"), FieldType::ftLargeint, "' 1' is not a valid integer value"},
        {Value::fromText("1 "), FieldType::ftLargeint, "'1 ' is not a valid integer value"},
        {Value::fromText("+-1"), FieldType::ftLargeint, "'+-1' is not a valid integer value"},
        {Value::fromText("99999999999999999999"), FieldType::ftLargeint,
         "'99999999999999999999' is not a valid integer value"},
        {Value::fromDouble(2.5), FieldType::ftInteger, "'2.5' is not a valid integer value"},
        {Value::fromDecimal("2.5"), FieldType::ftLargeint, "'2.5' is not a valid integer value"},
        {Value::fromInt(40000), FieldType::ftSmallint, "Value 40000 is out of range for a column of integers from -32768 to 32767"},
        {Value::fromText("1,5"), FieldType::ftFloat, "'1,5' is not a valid floating point value"},
        {Value::fromText("x1"), FieldType::ftFMTBcd, "'x1' is not a valid BCD value"},
        {Value::fromText("yes"), FieldType::ftBoolean, "'yes' is not a valid boolean value"},
        {Value::fromText("31.01.2024"), FieldType::ftDate, "'31.01.2024' is not a valid date value"},
        {Value::fromText("noon"), FieldType::ftTime, "'noon' is not a valid time value"},
        {Value::fromText("2024-01-31 25:00"), FieldType::ftDateTime,
         "'2024-01-31 25:00' is not a valid date and time value"},
        {Value::fromDate(0), FieldType::ftInteger, "'1970-01-01' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        try {
            c.from.convertedTo(c.to);
            // ADD_FAILURE does not end the test, so a conversion that wrongly succeeds is noted
            // and the remaining cases still run.
            ADD_FAILURE() << c.message << ": no error";
        } catch (const DbError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Value, EqualityIsByKindAndPayload)
{
    EXPECT_TRUE(Value::null() == Value::null());
    // Values of different kinds are unequal even when they would convert into each other, so a
    // caller comparing across kinds has to convert first.
    EXPECT_FALSE(Value::fromInt(1) == Value::fromBool(true));
    EXPECT_FALSE(Value::fromInt(1) == Value::fromDouble(1));
    EXPECT_FALSE(Value::fromText("a") == Value::fromText("A"));
    // These are equal because fromDecimal drops the trailing zero when the value is made.
    EXPECT_TRUE(Value::fromDecimal("1.50") == Value::fromDecimal("1.5"));
    EXPECT_FALSE(Value::fromText("x") == Value::fromBytes("x"));
}

TEST(Value, ZonedDateTimesKeepTheirInstantAndOffset)
{
    const int64_t noonUtc = daysFromCivil(2024, 1, 1) * 86400000000LL + 12 * 3600000000LL;
    // The stored instant is the written time minus the offset: 15:00 at +03 is 12:00 UTC, and
    // 06:30:00.25 at -05:30 is 12:00:00.25 UTC. Offsets are kept in seconds, so +00:53:28 is 53 *
    // 60 + 28 = 3208. The three spellings of +03 print alike, since minutes and seconds of an
    // offset are shown only when they are not zero, and Z prints as +00.
    struct Case {
        const char* text;
        int64_t utc;
        int32_t offset;
        const char* shown;
    } cases[] = {
        {"2024-01-01 15:00:00+03", noonUtc, 10800, "2024-01-01 15:00:00+03"},
        {"2024-01-01 15:00:00+03:00", noonUtc, 10800, "2024-01-01 15:00:00+03"},
        {"2024-01-01 15:00:00+0300", noonUtc, 10800, "2024-01-01 15:00:00+03"},
        {"2024-01-01 06:30:00.25-05:30", noonUtc + 250000, -19800, "2024-01-01 06:30:00.250000-05:30"},
        {"2024-01-01 12:00:00Z", noonUtc, 0, "2024-01-01 12:00:00+00"},
        {"2024-01-01 12:53:28+00:53:28", noonUtc, 3208, "2024-01-01 12:53:28+00:53:28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t utc = 0;
        int32_t off = 0;
        ASSERT_TRUE(parseZonedDateTime(c.text, utc, off));
        EXPECT_EQ(utc, c.utc);
        EXPECT_EQ(off, c.offset);
        const Value v = Value::fromText(c.text).convertedTo(FieldType::ftTimeStampOffset);
        EXPECT_EQ(v.kind(), Value::Kind::ZonedDateTime);
        EXPECT_EQ(v.intValue(), c.utc);
        EXPECT_EQ(v.asString(), c.shown);
        // Adding the offset back gives the clock time as written: noon UTC plus 10800 seconds is
        // 15:00.
        EXPECT_EQ(v.toDateTimeMicros(), c.utc + c.offset * 1000000LL); // the wall time
    }
    // An offset is required here, its hours need two digits, and 16 hours is beyond the accepted
    // range. A date with an offset but no time is refused as well.
    for (const char* bad : {"2024-01-01 15:00:00", "2024-01-01 15:00:00+3", "2024-01-01 15:00:00+16",
                            "2024-01-01 15:00:00+03:0", "2024-01-01+03", "x"}) {
        int64_t utc;
        int32_t off;
        EXPECT_FALSE(parseZonedDateTime(bad, utc, off)) << bad;
    }
    // The same instant at another offset is another value, but the same instant.
    const Value a = Value::fromZonedDateTime(noonUtc, 10800), b = Value::fromZonedDateTime(noonUtc, 0);
    // Equality includes the offset. Code that wants to know whether two values mean the same
    // moment has to compare intValue().
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.intValue(), b.intValue());
    // A value without an offset becomes a zoned one at UTC; a zoned one loses its offset as a date-time.
    EXPECT_EQ(Value::fromText("2024-01-01 12:00:00").convertedTo(FieldType::ftTimeStampOffset), b);
    // The date-time keeps the local clock, 15:00, and not the UTC instant.
    EXPECT_EQ(a.convertedTo(FieldType::ftTimeStamp), Value::fromDateTime(noonUtc + 10800000000LL));
}

// NaN and the infinities are named as PostgreSQL names them (never "nan" or a NULL look-alike),
// and read back as the same values.
TEST(Value, SpecialDoublesAreNamedAndReadBack)
{
    EXPECT_EQ(Value::fromDouble(std::nan("")).asString(), "NaN");
    EXPECT_EQ(Value::fromDouble(HUGE_VAL).asString(), "Infinity");
    EXPECT_EQ(Value::fromDouble(-HUGE_VAL).asString(), "-Infinity");
    // A double keeps the sign of its zero, unlike a decimal, where "-0.000" becomes "0".
    EXPECT_EQ(Value::fromDouble(-0.0).asString(), "-0");
    // NaN is unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(Value::fromText("NaN").toDouble()));
    EXPECT_EQ(Value::fromText("-Infinity").toDouble(), -HUGE_VAL);
}

// Durations as MySQL prints a TIME and PostgreSQL an interval of hours or days.
TEST(Value, Durations)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    // The sign has to be taken from the text, not from the hour number: in "-00:00:01" the hours
    // are zero, yet the result is -1 second. Days and clock part carry separate signs, so "-1 days
    // +02:00:00" is -86400 + 7200 = -79200 seconds. Months and years are refused because they have
    // no fixed length. Hours may exceed 24, but minutes stop at 59.
    const Case cases[] = {
        {"838:59:59", true, 838 * 3600 + 59 * 60 + 59},
        {"-00:00:01", true, -1},
        {"-12:00:00", true, -12 * 3600},
        {"1 day", true, 86400},
        {"3 days 02:00:00", true, 3 * 86400 + 7200},
        {"-1 days +02:00:00", true, -86400 + 7200},
        {"1 mon", false, 0},
        {"1 year 2 days", false, 0},
        {"12:60:00", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t micros = 0;
        EXPECT_EQ(qv::db::parseDuration(c.text, micros), c.ok) << c.text;
        // The number is compared only after a successful parse; for refused texts the seconds in
        // the table are mere fillers.
        if (c.ok) {
            EXPECT_EQ(micros, c.seconds * 1000000) << c.text;
        }
    }
    int64_t micros = 0;
    ASSERT_TRUE(qv::db::parseDuration("00:00:01.5", micros));
    EXPECT_EQ(micros, 1500000);
}
