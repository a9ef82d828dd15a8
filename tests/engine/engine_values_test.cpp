// The value rules of the comparison, checked both through valuesDiffer and through a whole
// comparison (which picks its own per-column comparison), so the two cannot drift apart.
#include "EngineTestSupport.h"
#include "engine/CompareEngine.h"

#include <gtest/gtest.h>

#include <cmath>

#include <ostream>

using namespace qv::enginetest;
using qv::db::DbError;
using qv::engine::compareTables;
using qv::engine::valuesDiffer;
using FT = qv::db::FieldType;

namespace {

// One table of value pairs drives two tests: the first treats each pair as ordinary column values,
// the second as keys. Each builds one-row tables from the pair and sets the engine's direct answer
// (valuesDiffer or keyValuesMatch) beside the outcome of compareTables, with `differ` as the
// expected result for both. A second table with its own fixture does the same for columns that
// declare a text form, where the column and not just the value decides what counts as equal. The
// comparison writes into the tables it is given, so tables are built afresh for every run.
struct ValueCase {
    const char* what;
    FT type1;
    Value v1;
    FT type2;
    Value v2;
    bool differ;
};
// Shown by the test runner instead of a byte dump of the case.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.what;
}

Value B(bool v)
{
    return Value::fromBool(v);
}
Value Dec(std::string_view v)
{
    return Value::fromDecimal(v);
}
// Takes a view, so a case can pass an explicit length and keep zero bytes: string_view("\0\1", 2)
// holds two bytes, where a plain literal would end at the first.
Value Bytes(std::string_view v)
{
    return Value::fromBytes(v);
}
// A zoned date-time shown at `offsetHours`, with that wall time.
Value Zoned(int y, unsigned m, unsigned d, int64_t wallSecs, int offsetHours)
{
    // The offset is subtracted to get the UTC instant in microseconds, and passed along in seconds
    // for display. For 15:00 at offset 3 the instant is 12:00 UTC with an offset of 10800, the
    // same instant as 12:00 at offset 0.
    return Value::fromZonedDateTime(qv::db::daysFromCivil(y, m, d) * 86400000000LL +
                                        (wallSecs - offsetHours * 3600) * 1000000LL,
                                    offsetHours * 3600);
}
// The seconds may be negative or exceed a day, because times are also compared as durations:
// 838:59:59 is 3020399 seconds.
Value Tm(int64_t secs)
{
    return Value::fromTime(secs * 1000000LL);
}
Value Date(int y, unsigned m, unsigned d)
{
    return Value::fromDate(qv::db::daysFromCivil(y, m, d));
}
Value DateTime(int y, unsigned m, unsigned d, int64_t secs)
{
    // No offset is involved, so the seconds are the wall time itself. Noon on 2024-01-01 gives the
    // same microsecond count as the zoned value shown as 15:00 at offset 3.
    return Value::fromDateTime(qv::db::daysFromCivil(y, m, d) * 86400000000LL + secs * 1000000LL);
}

// The order within a pair matters: a NULL blob equals an empty text, but an empty text in the
// first table differs from a NULL blob in the second. Some numbers sit where precision runs out.
// 9007199254740993 is 2^53 + 1, which a double can't hold, so converting the integer to double
// would wrongly make it equal to its neighbour. 16777217 is 2^24 + 1, which rounds to 16777216 in
// single precision, and there the two must be equal.
const ValueCase kCases[] = {
    {"NULL against NULL", FT::ftWideMemo, N(), FT::ftWideMemo, N(), false},
    {"NULL against empty text", FT::ftWideMemo, N(), FT::ftWideString, T(""), true},
    {"empty text against NULL", FT::ftWideString, T(""), FT::ftWideMemo, N(), true},
    {"letter case counts", FT::ftWideMemo, T("abc"), FT::ftWideMemo, T("ABC"), true},
    {"no trimming", FT::ftWideString, T("a "), FT::ftWideString, T("a"), true},
    {"same Cyrillic text", FT::ftWideMemo, T("Привет"), FT::ftWideString, T("Привет"), false},
    {"integer 1 against float 1.0", FT::ftLargeint, I(1), FT::ftFloat, D(1.0), false},
    {"float 1.0 against integer 1", FT::ftFloat, D(1.0), FT::ftInteger, I(1), false},
    {"integer against decimal 1.0", FT::ftSmallint, I(1), FT::ftFMTBcd, Dec("1.0"), false},
    {"decimal 1.50 against decimal 1.5", FT::ftFMTBcd, Dec("1.50"), FT::ftBCD, Dec("1.5"), false},
    {"decimal 1.5 against 1.51", FT::ftFMTBcd, Dec("1.5"), FT::ftFMTBcd, Dec("1.51"), true},
    {"decimal against float", FT::ftFMTBcd, Dec("0.1"), FT::ftFloat, D(0.1), false},
    {"large integers stay exact", FT::ftLargeint, I(9007199254740993), FT::ftFloat, D(9007199254740992.0),
     true},
    {"0.1 + 0.2 is not 0.3", FT::ftFloat, D(0.1 + 0.2), FT::ftFloat, D(0.3), true},
    {"numeric text against integer", FT::ftWideMemo, T("12"), FT::ftLargeint, I(12), false},
    {"integer against numeric text", FT::ftLargeint, I(12), FT::ftWideMemo, T("12.0"), false},
    {"other numeric text", FT::ftWideMemo, T("13"), FT::ftLargeint, I(12), true},
    {"text that is no number differs", FT::ftWideMemo, T("abc"), FT::ftLargeint, I(12), true},
    {"Boolean against Boolean", FT::ftBoolean, B(true), FT::ftBoolean, B(true), false},
    {"Boolean against other Boolean", FT::ftBoolean, B(true), FT::ftBoolean, B(false), true},
    {"Boolean against text true", FT::ftBoolean, B(true), FT::ftWideMemo, T("true"), false},
    {"Boolean against text 0", FT::ftBoolean, B(false), FT::ftWideMemo, T("0"), false},
    {"Boolean against non-Boolean text", FT::ftBoolean, B(true), FT::ftWideMemo, T("yes"), true},
    // Every database that keeps a Boolean as a number keeps true as 1.
    {"true counts as 1", FT::ftBoolean, B(true), FT::ftInteger, I(1), false},
    {"true is not -1", FT::ftBoolean, B(true), FT::ftInteger, I(-1), true},
    {"true against decimal 1", FT::ftBoolean, B(true), FT::ftFMTBcd, Dec("1"), false},
    {"true against float 1", FT::ftFloat, D(1), FT::ftBoolean, B(true), false},
    {"true against 2", FT::ftBoolean, B(true), FT::ftSmallint, I(2), true},
    // NaN equals NaN, as PostgreSQL compares it; -0 equals 0.
    {"NaN against NaN", FT::ftFloat, D(std::nan("")), FT::ftFloat, D(-std::nan("")), false},
    {"NaN against a number", FT::ftFloat, D(std::nan("")), FT::ftFloat, D(1), true},
    {"NaN against NULL", FT::ftFloat, D(std::nan("")), FT::ftFloat, N(), true},
    {"NaN against its text", FT::ftFloat, D(std::nan("")), FT::ftWideMemo, T("NaN"), false},
    {"infinity against infinity", FT::ftFloat, D(HUGE_VAL), FT::ftSingle, D(HUGE_VAL), false},
    {"infinity against minus infinity", FT::ftFloat, D(HUGE_VAL), FT::ftFloat, D(-HUGE_VAL), true},
    {"minus zero against zero", FT::ftFloat, D(-0.0), FT::ftLargeint, I(0), false},
    // A TIME against an interval's text: as durations, beyond a day and below zero too.
    {"time against interval 838 hours", FT::ftTime, Tm(838 * 3600 + 59 * 60 + 59), FT::ftWideMemo,
     T("838:59:59"), false},
    {"time against negative interval", FT::ftTime, Tm(-1), FT::ftWideMemo, T("-00:00:01"), false},
    {"time against minus twelve hours", FT::ftWideMemo, T("-12:00:00"), FT::ftTime, Tm(-12 * 3600), false},
    {"time against interval in days", FT::ftTime, Tm(26 * 3600), FT::ftWideMemo, T("1 day 02:00:00"), false},
    {"time against other interval", FT::ftTime, Tm(3600), FT::ftWideMemo, T("01:00:01"), true},
    {"time against interval of months", FT::ftTime, Tm(0), FT::ftWideMemo, T("1 mon"), true},
    // A zoned date-time against an unzoned one: by its UTC wall time, whatever offset shows it.
    {"zoned against its UTC wall time", FT::ftTimeStampOffset, Zoned(2024, 1, 1, 15 * 3600, 3),
     FT::ftDateTime, DateTime(2024, 1, 1, 12 * 3600), false},
    {"zoned against its shown wall time", FT::ftTimeStampOffset, Zoned(2024, 1, 1, 15 * 3600, 3),
     FT::ftTimeStamp, DateTime(2024, 1, 1, 15 * 3600), true},
    {"zoned against zoned, other offset", FT::ftTimeStampOffset, Zoned(2024, 1, 1, 15 * 3600, 3),
     FT::ftTimeStampOffset, Zoned(2024, 1, 1, 12 * 3600, 0), false},
    {"zoned against UTC text", FT::ftWideMemo, T("2024-01-01 12:00:00"), FT::ftTimeStampOffset,
     Zoned(2024, 1, 1, 15 * 3600, 3), false},
    {"false is 0", FT::ftLargeint, I(0), FT::ftBoolean, B(false), false},
    {"date against midnight", FT::ftDate, Date(2024, 1, 31), FT::ftTimeStamp, DateTime(2024, 1, 31, 0),
     false},
    {"date against later time", FT::ftDate, Date(2024, 1, 31), FT::ftDateTime, DateTime(2024, 1, 31, 1),
     true},
    {"date against its text", FT::ftDate, Date(2024, 1, 31), FT::ftWideMemo, T("2024-01-31"), false},
    {"date against other text", FT::ftWideMemo, T("2024-02-01"), FT::ftDate, Date(2024, 1, 31), true},
    {"date against no date", FT::ftDate, Date(2024, 1, 31), FT::ftWideMemo, T("soon"), true},
    {"same date-times", FT::ftDateTime, DateTime(2024, 1, 31, 5), FT::ftTimeStamp, DateTime(2024, 1, 31, 5),
     false},
    {"blob NULL against empty blob", FT::ftBlob, N(), FT::ftBlob, Bytes(""), false},
    {"blob NULL against empty text", FT::ftBlob, N(), FT::ftWideMemo, T(""), false},
    {"blob against its text", FT::ftBlob, Bytes("ab"), FT::ftWideMemo, T("ab"), false},
    {"blob against other blob", FT::ftBlob, Bytes("ab"), FT::ftBlob, Bytes("aB"), true},
    {"empty text against NULL blob", FT::ftWideMemo, T(""), FT::ftBlob, N(), true},
    {"fixed text against the same text without its blanks", FT::ftFixedWideChar, T("ab   "), FT::ftWideString,
     T("ab"), false},
    {"text against a padded fixed text", FT::ftWideMemo, T("ab"), FT::ftFixedChar, T("ab  "), false},
    {"blanks only against empty text", FT::ftFixedWideChar, T("   "), FT::ftWideMemo, T(""), false},
    {"fixed text: leading blanks count", FT::ftFixedWideChar, T(" ab"), FT::ftFixedWideChar, T("ab"), true},
    {"fixed text: a real change", FT::ftFixedWideChar, T("ab  "), FT::ftWideString, T("ac"), true},
    {"fixed text: NULL against empty", FT::ftFixedWideChar, N(), FT::ftWideString, T(""), true},
    {"padded digits against an integer", FT::ftFixedWideChar, T("7  "), FT::ftLargeint, I(7), false},
    {"same byte strings", FT::ftVarBytes, Bytes(std::string_view("\0\1", 2)), FT::ftBytes,
     Bytes(std::string_view("\0\1", 2)), false},
    // Single precision against anything numeric: by the single-precision value.
    {"single 0.1 against double 0.1", FT::ftSingle, D(0.1), FT::ftFloat, D(0.1), false},
    {"single 1/3 against double 1/3", FT::ftSingle, D(0.33333334), FT::ftFloat, D(1.0 / 3.0), false},
    {"single against the integer it rounds", FT::ftSingle, D(16777216), FT::ftLargeint, I(16777217), false},
    {"integer against single", FT::ftInteger, I(16777217), FT::ftSingle, D(16777216), false},
    {"single against another single value", FT::ftSingle, D(0.1), FT::ftFloat, D(0.1000001), true},
    {"single against single", FT::ftSingle, D(1234567), FT::ftSingle, D(1234568), true},
    {"byte strings differing in one byte", FT::ftVarBytes, Bytes(std::string_view("\0\1", 2)), FT::ftVarBytes,
     Bytes(std::string_view("\0\2", 2)), true},
};

class ValueRules : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueRules, DirectAndThroughComparison)
{
    const ValueCase& c = GetParam();
    MemTable t1 = makeTable({{"id", FT::ftLargeint}, {"v", c.type1}}, {{I(1), c.v1}});
    MemTable t2 = makeTable({{"id", FT::ftLargeint}, {"v", c.type2}}, {{I(1), c.v2}});
    // Asked before compareTables runs, while both tables are still as built; the comparison adds
    // markers and may add or reorder rows. Column 1 is `v`, counted from zero here, whereas the
    // markers below count from one.
    EXPECT_EQ(valuesDiffer(t1, t1.physAt(0), 1, t2, t2.physAt(0), 1), c.differ);

    auto r = compareTables(t1, t2, {"id"});
    // Both tables must carry the marker, so a difference recorded on one side only would fail
    // here.
    EXPECT_EQ(markers(t1), c.differ ? "2" : "");
    EXPECT_EQ(markers(t2), c.differ ? "2" : "");
    EXPECT_EQ(r.changed, c.differ ? 1 : 0);
}

// The same values as keys: they match exactly when they do not differ, whichever table is
// searched (a blob of the first table compares by its text form, which keys do not use).
TEST_P(ValueRules, KeysMatchByTheSameRuleBothWays)
{
    const ValueCase& c = GetParam();
    // Looks at the first type only, so "empty text against NULL blob" still runs, and there
    // neither direction may match.
    if (c.type1 == FT::ftBlob)
        return; // a blob's text form is a value rule only
    // Key matching must give the same answer with the sides exchanged. Two NULL keys match each
    // other, unlike NULLs under SQL equality.
    EXPECT_EQ(qv::engine::keyValuesMatch(c.v1, c.type1, c.v2, c.type2), !c.differ);
    EXPECT_EQ(qv::engine::keyValuesMatch(c.v2, c.type2, c.v1, c.type1), !c.differ);
    // Swapping changes which table is passed first, not what `a` and `b` hold. Both are rebuilt in
    // each round because the comparison modifies them.
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "second as first" : "first as first");
        MemTable a = makeTable({{"k", c.type1}}, {{c.v1}});
        MemTable b = makeTable({{"k", c.type2}}, {{c.v2}});
        // A key without a partner is also entered in the other table as a placeholder, and a text
        // such as "abc" may not fit an integer column. The exception then skips both count checks,
        // so it is accepted only where the pair is expected to differ.
        try {
            auto r = swap ? compareTables(b, a, {"k"}) : compareTables(a, b, {"k"});
            // With one row on each side, a mismatch leaves both rows alone and a match leaves
            // neither, so the expected counts are the same in both rounds.
            EXPECT_EQ(r.only1, c.differ ? 1 : 0);
            EXPECT_EQ(r.only2, c.differ ? 1 : 0);
        } catch (const DbError& e) {
            // only a key that matches nothing needs a placeholder the other column may refuse
            EXPECT_TRUE(c.differ) << e.what();
        }
    }
}

// Feeds both tests of the fixture: a new entry in the table is checked as a value and as a key.
INSTANTIATE_TEST_SUITE_P(Cases, ValueRules, ::testing::ValuesIn(kCases), CaseName());

// Columns whose database says what their texts are: JSON documents, and bits.
struct FormCase {
    const char* what;
    // A whole column instead of a bare type, because the text form belongs to the column; the same
    // text can be equal under one form and different under another.
    Col c1;
    Value v1;
    Col c2;
    Value v2;
    bool differ;
};
// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as FormCase.
void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.what;
}

const Col kJsonb{"v", FT::ftWideMemo, qv::db::TextForm::Json};
// Has the same field type as kJsonb and lacks only the form, so a pair that changes its result
// between the two shows the effect of the form alone. One JSON side is enough to compare by
// document; with two plain columns a single blank makes a difference.
const Col kText{"v", FT::ftWideMemo};
const Col kPgBits{"v", FT::ftWideMemo, qv::db::TextForm::Bits};
// Holds its bits as an integer, while kPgBits holds them as a text of digits, so comparing the two
// means reading the digits as a binary number.
const Col kMyBits{"v", FT::ftLargeint, qv::db::TextForm::Bits, 8};

const FormCase kFormCases[] = {
    {"json blanks and key order", kJsonb, T(R"({"a": 1, "b": [1, 2]})"), kJsonb, T(R"({"b":[1,2],"a":1})"), false},
    {"json escape against the letter", kJsonb, T(R"({"s": "caf\u00e9"})"), kJsonb, T(R"({"s":"café"})"), false},
    {"json number by value", kJsonb, T(R"([1.50, 2])"), kJsonb, T(R"([1.5, 2.0])"), false},
    {"json against text holding it", kText, T(R"({"a":1})"), kJsonb, T(R"({"a": 1})"), false},
    {"json real change", kJsonb, T(R"({"a": 1})"), kJsonb, T(R"({"a": 2})"), true},
    {"json array order counts", kJsonb, T(R"([1, 2])"), kJsonb, T(R"([2, 1])"), true},
    {"json string against number", kJsonb, T(R"({"a": "1"})"), kJsonb, T(R"({"a": 1})"), true},
    {"json against no json", kJsonb, T(R"({"a": 1})"), kText, T("{a: 1}"), true},
    {"json NULL against null", kJsonb, N(), kJsonb, T("null"), true},
    {"plain texts stay texts", kText, T(R"({"a": 1})"), kText, T(R"({"a":1})"), true},
    {"bits against the same number", kPgBits, T("10101010"), kMyBits, I(170), false},
    {"bits with leading zeros", kMyBits, I(5), kPgBits, T("00000101"), false},
    {"bits against another number", kPgBits, T("10101010"), kMyBits, I(171), true},
    {"bit strings of two lengths", kPgBits, T("0101"), kPgBits, T("101"), true},
    {"bits NULL", kPgBits, N(), kMyBits, I(0), true},
};

class FormRules : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormRules, DirectAndThroughComparison)
{
    const FormCase& c = GetParam();
    MemTable t1 = makeTable({{"id", FT::ftLargeint}, c.c1}, {{I(1), c.v1}});
    MemTable t2 = makeTable({{"id", FT::ftLargeint}, c.c2}, {{I(1), c.v2}});
    // Asked in both directions: unlike the blob rules above, the form rules must not depend on
    // which side comes first. This too happens before compareTables changes the tables.
    EXPECT_EQ(valuesDiffer(t1, t1.physAt(0), 1, t2, t2.physAt(0), 1), c.differ);
    EXPECT_EQ(valuesDiffer(t2, t2.physAt(0), 1, t1, t1.physAt(0), 1), c.differ);
    // The whole comparison runs in one direction only; the reversed order is covered by the direct
    // calls above.
    const auto r = compareTables(t1, t2, {"id"});
    EXPECT_EQ(markers(t1), c.differ ? "2" : "");
    EXPECT_EQ(r.changed, c.differ ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormRules, ::testing::ValuesIn(kFormCases), CaseName());

} // namespace
