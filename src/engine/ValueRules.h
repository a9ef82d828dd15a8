#pragma once
// The value rules of the comparison: when two cells are the same value.
//
// The public form is valuesDiffer() (CompareEngine.h), which works through typed values.
// The walks instead choose a CellCompare once per column pair (chooseCompare) and compare
// the stored integers, doubles and bytes directly (storedCellsDiffer, per cell through
// cellsDiffer or per column in the comparison's column walks); it runs for every cell of
// million-row tables, so it stays inline here. Both
// give the same answer: the engine's value tests check them against each other.
//
// The rules: NULL equals only NULL; numbers compare numerically (exact decimals by their
// digits, so "1.50" equals "1.5"; an integer against a double exactly); a text against a
// number as a number (NaN equals NaN, as PostgreSQL orders it); dates and times as
// date-times, a zoned date-time by its instant (against an unzoned one: its UTC wall time,
// the one reading of an unzoned value that no session's zone changes, and the one the
// script writes); a time against a text as durations; Booleans as Booleans, or as 1 / 0
// against a number; texts and byte strings byte for byte; a blob of the first table by its
// text form; a fixed-length text on either side without trailing blanks; a single-precision
// number against an integer or double by its single-precision value; a JSON column's
// texts as JSON documents; a bit string against a number held by a bit column by value. A conversion that
// fails counts as a difference.

#include "engine/CompareEngine.h"
#include "db/ColumnStore.h"
#include "db/MemTable.h"
#include "db/Value.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qv::engine::detail {

// An exact decimal split into sign, integer digits without leading zeros and fraction
// digits without trailing zeros, so that "1.50", "01.5" and "1.5" compare equal.
struct DecimalParts {
    bool ok = false;
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

DecimalParts splitDecimal(std::string_view s);

inline bool decimalsEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const DecimalParts x = splitDecimal(a), y = splitDecimal(b);
    if (!x.ok || !y.ok)
        return false;
    return x.negative == y.negative && x.whole == y.whole && x.fraction == y.fraction;
}

// Doubles differ unless they are equal or both NaN (-0 equals 0).
inline bool doublesDiffer(double a, double b)
{
    return a != b && !(std::isnan(a) && std::isnan(b));
}

// A date-time's microseconds for comparison: a zoned one's instant (its UTC wall time),
// anything else as toDateTimeMicros() reads it. Throws DbError.
int64_t dateTimeMicros(const db::Value& v);

// A duration's microseconds: a time's own, or a text read by db::parseDuration. Throws DbError.
int64_t durationMicros(const db::Value& v);

// A decimal's text as the nearest double.
double decimalToDouble(std::string_view s);

inline bool intEqualsDouble(int64_t i, double d)
{
    // long double holds every int64 exactly, so 2^53 + 1 does not equal 2^53.
    return static_cast<long double>(i) == static_cast<long double>(d);
}

// A fixed-length text compares without its trailing blanks, whichever side it is on: one
// database pads char(n) values with blanks, another strips them.
inline bool isFixedText(db::FieldType t)
{
    return t == db::FieldType::ftFixedChar || t == db::FieldType::ftFixedWideChar;
}

inline bool trimsBlanks(db::FieldType a, db::FieldType b)
{
    return isFixedText(a) || isFixedText(b);
}

inline std::string_view withoutTrailingBlanks(std::string_view s)
{
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// A text or byte string without its trailing blanks; any other value as it is.
db::Value trimmed(const db::Value& v);

// A single-precision column on either side against an integer or floating-point one: both
// compare by the single-precision value, the one the single-precision column can hold
// (16777217 equals 16777216, 0.1 equals the float nearest 0.1).
inline bool comparesAsSingle(db::FieldType a, db::FieldType b)
{
    auto number = [](db::FieldType t) {
        return t == db::FieldType::ftSingle || t == db::FieldType::ftFloat || db::isIntegerType(t);
    };
    return (a == db::FieldType::ftSingle || b == db::FieldType::ftSingle) && number(a) && number(b);
}
// A number (integer or double) rounded to single precision.
inline double singleValue(double d)
{
    return static_cast<double>(static_cast<float>(d));
}
double singleValue(const db::Value& v);

// Whether both types are the same kind of date/time (a date, a time, or a date-time).
bool sameTemporalKind(db::FieldType a, db::FieldType b);

// The inequality of two typed values (no trimming); a failed conversion is a difference.
bool typedValuesDiffer(const db::Value& a, const db::Value& b);

// How the cells of one column pair are compared, chosen once per pair.
enum class CellCompare {
    IntInt,       // integers, Booleans, or the same kind of date/time on both sides
    DoubleDouble, // floating point and currency
    IntDouble,
    DoubleInt,
    Bytes,    // texts and byte strings: byte for byte
    Trimmed,  // as Bytes, a fixed-length text on either side: without trailing blanks
    BlobText, // a blob of the first table against a text or byte string: NULL reads as ""
    Decimal,  // exact decimals on both sides
    Single,   // single precision against an integer or floating point (comparesAsSingle)
    Generic,  // anything else, through typed values
};

CellCompare chooseCompare(db::FieldType a, db::FieldType b);
// The same, from the columns: a JSON column on either side, or a bit string against a
// bit value held as a number, goes through valuesDiffer (see jsonTextsDiffer, bitsDiffer).
CellCompare chooseCompare(const db::ColumnDef& a, const db::ColumnDef& b);

// Two texts of which one at least comes from a JSON column: as JSON documents (key order,
// white space and escapes do not count, numbers by value; the last of repeated keys
// counts), or byte for byte when either is not a JSON document.
bool jsonTextsDiffer(std::string_view a, std::string_view b);
// Whether a column pair compares as JSON documents: a JSON column on either side, both
// holding text.
bool comparesAsJson(const db::ColumnDef& a, const db::ColumnDef& b);
// Whether a column pair compares as bit values: bit columns on both sides, one a bit string
// ("0101", PostgreSQL) and one a number (MySQL's BIT): by the bits' value, leading zeros not
// counting.
bool comparesAsBits(const db::ColumnDef& a, const db::ColumnDef& b);

// Whether cell p1 of column store a (table t1) and cell p2 of b (table t2) differ, compared
// as How says, How being any kind but Generic. The one statement of the rules per kind: the
// per-cell dispatch below and the comparison's column walks both use it.
template <CellCompare How>
inline bool storedCellsDiffer(const db::ColumnStore& a, uint32_t p1, const db::ColumnStore& b, uint32_t p2)
{
    static_assert(How != CellCompare::Generic);
    // A NULL reads as the empty text where texts are compared.
    auto bytes = [](const db::ColumnStore& s, uint32_t p) {
        return s.notNull(p) ? s.bytesAt(p) : std::string_view();
    };
    if constexpr (How == CellCompare::BlobText) {
        return bytes(a, p1) != bytes(b, p2);
    } else if constexpr (How == CellCompare::Bytes || How == CellCompare::Trimmed) {
        // Only two empty strings need their NULL flags.
        std::string_view x = bytes(a, p1), y = bytes(b, p2);
        if constexpr (How == CellCompare::Trimmed) {
            x = withoutTrailingBlanks(x);
            y = withoutTrailingBlanks(y);
        }
        if (x != y)
            return true;
        return x.empty() && a.notNull(p1) != b.notNull(p2);
    } else {
        const bool n1 = !a.notNull(p1), n2 = !b.notNull(p2);
        if (n1 || n2)
            return n1 != n2;
        if constexpr (How == CellCompare::IntInt) {
            return a.intAt(p1) != b.intAt(p2);
        } else if constexpr (How == CellCompare::DoubleDouble) {
            return doublesDiffer(a.doubleAt(p1), b.doubleAt(p2));
        } else if constexpr (How == CellCompare::IntDouble) {
            return !intEqualsDouble(a.intAt(p1), b.doubleAt(p2));
        } else if constexpr (How == CellCompare::DoubleInt) {
            return !intEqualsDouble(b.intAt(p2), a.doubleAt(p1));
        } else if constexpr (How == CellCompare::Decimal) {
            return !decimalsEqual(a.bytesAt(p1), b.bytesAt(p2));
        } else {
            static_assert(How == CellCompare::Single);
            // An integer column stores integers; a single or double column, doubles.
            auto number = [](const db::ColumnStore& s, uint32_t p) {
                return s.storage() == db::Storage::Int ? static_cast<double>(s.intAt(p)) : s.doubleAt(p);
            };
            return doublesDiffer(singleValue(number(a, p1)), singleValue(number(b, p2)));
        }
    }
}

// Calls f(std::integral_constant<CellCompare, How>{}) for `how` (any kind but Generic), so
// that a loop over many cells of one column pair is compiled once per kind.
template <class F> inline decltype(auto) withCellCompare(CellCompare how, F&& f)
{
    using C = CellCompare;
    switch (how) {
    case C::IntInt:
        return f(std::integral_constant<C, C::IntInt>{});
    case C::DoubleDouble:
        return f(std::integral_constant<C, C::DoubleDouble>{});
    case C::IntDouble:
        return f(std::integral_constant<C, C::IntDouble>{});
    case C::DoubleInt:
        return f(std::integral_constant<C, C::DoubleInt>{});
    case C::Bytes:
        return f(std::integral_constant<C, C::Bytes>{});
    case C::Trimmed:
        return f(std::integral_constant<C, C::Trimmed>{});
    case C::BlobText:
        return f(std::integral_constant<C, C::BlobText>{});
    case C::Decimal:
        return f(std::integral_constant<C, C::Decimal>{});
    case C::Single:
    case C::Generic: // not called for Generic
        break;
    }
    return f(std::integral_constant<C, C::Single>{});
}

// Whether cell (p1, c1) of t1 and cell (p2, c2) of t2 differ, compared as `how` says
// (chosen by chooseCompare for the columns' types).
inline bool cellsDiffer(CellCompare how, const db::MemTable& t1, uint32_t p1, int c1, const db::MemTable& t2,
                        uint32_t p2, int c2)
{
    if (how == CellCompare::Generic)
        return valuesDiffer(t1, p1, c1, t2, p2, c2);
    const db::ColumnStore &a = t1.columnStore(c1), &b = t2.columnStore(c2);
    return withCellCompare(how, [&](auto kind) { return storedCellsDiffer<decltype(kind)::value>(a, p1, b, p2); });
}

} // namespace qv::engine::detail
