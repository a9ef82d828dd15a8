/*
 * Decides whether two cells hold the same value, one rule per pairing of types. valuesDiffer picks
 * the rule from the two columns, fetches the cells and hands most pairs to typedValuesDiffer,
 * which branches on the kinds of the values themselves; keyValuesMatch does the same for loose key
 * values and their field types. chooseCompare settles the same choice once per column pair for the
 * faster stored-cell comparison, answering Generic where only valuesDiffer knows the rule. The two
 * routes must give the same answer, so a rule changed in one has to change in the other. The
 * functions keep no state between calls.
 */
#include "engine/ValueRules.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>

namespace qv::engine {

namespace detail {

using db::DbError;
using db::FieldType;
using db::Value;

// The returned parts are views into s, so they live no longer than the text passed in. "-01.50"
// gives negative, whole "1", fraction "5". Anything left after the digits, such as an exponent,
// returns with ok still false and the parts untrimmed, so callers must test ok first.
DecimalParts splitDecimal(std::string_view s)
{
    DecimalParts d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        d.negative = s[i] == '-';
        ++i;
    }
    size_t wholeStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    d.whole = s.substr(wholeStart, i - wholeStart);
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        d.fraction = s.substr(fracStart, i - fracStart);
    }
    // One side of the point may be missing: "5." and ".5" pass, while "." and the empty text do
    // not.
    if (i != s.size() || (d.whole.empty() && d.fraction.empty()))
        return d;
    // A whole part of zeros becomes empty, so "0.5" and ".5" end up with the same parts.
    while (!d.whole.empty() && d.whole.front() == '0')
        d.whole.remove_prefix(1);
    while (!d.fraction.empty() && d.fraction.back() == '0')
        d.fraction.remove_suffix(1);
    if (d.whole.empty() && d.fraction.empty())
        d.negative = false; // -0 is 0
    d.ok = true;
    return d;
}

double decimalToDouble(std::string_view s)
{
    double d = 0;
    // from_chars accepts a leading minus but not a plus.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

namespace {

// Numeric comparison of two number (or Boolean-as-integer) values.
bool numbersDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    auto isIntLike = [](K k) { return k == K::Int; };
    // Integers compare as integers, since above 2^53 a double would merge neighbouring values.
    if (isIntLike(a.kind()) && isIntLike(b.kind()))
        return a.intValue() != b.intValue();
    if (a.kind() == K::Decimal && b.kind() == K::Decimal)
        return !decimalsEqual(a.str(), b.str());
    // The integer is written out as digits, so the comparison stays exact: "5.00" equals 5 because
    // its fraction trims to nothing.
    if (a.kind() == K::Decimal && b.kind() == K::Int)
        return !decimalsEqual(a.str(), std::to_string(b.intValue()));
    if (a.kind() == K::Int && b.kind() == K::Decimal)
        return !decimalsEqual(std::to_string(a.intValue()), b.str());
    if (a.kind() == K::Int && b.kind() == K::Double)
        return !intEqualsDouble(a.intValue(), b.doubleValue());
    if (a.kind() == K::Double && b.kind() == K::Int)
        return !intEqualsDouble(b.intValue(), a.doubleValue());
    // A double against a double or a decimal ends up here. The decimal is rounded to the nearest
    // double, so decimal "0.1" equals the double 0.1 although that double is not exactly one
    // tenth.
    auto asDouble = [](const Value& v) {
        switch (v.kind()) {
        case K::Int:
            return static_cast<double>(v.intValue());
        case K::Decimal:
            return decimalToDouble(v.str());
        default:
            return v.doubleValue();
        }
    };
    return doublesDiffer(asDouble(a), asDouble(b));
}

// A Boolean taking part in a numeric comparison counts as 1 (true) or 0, as every
// database that stores it as a number does.
Value boolAsInt(const Value& v)
{
    return Value::fromInt(v.intValue() != 0 ? 1 : 0);
}

bool isTextual(Value::Kind k)
{
    return k == Value::Kind::Text || k == Value::Kind::Bytes;
}

} // namespace

int64_t dateTimeMicros(const Value& v)
{
    return v.kind() == Value::Kind::ZonedDateTime ? v.intValue() : v.toDateTimeMicros();
}

int64_t durationMicros(const Value& v)
{
    if (v.kind() == Value::Kind::Time || v.kind() == Value::Kind::Int)
        return v.intValue();
    int64_t micros = 0;
    if (!db::parseDuration(v.str(), micros))
        throw DbError("'" + v.str() + "' is not a valid duration");
    return micros;
}

// A conversion that fails (a text that is not a number, a date or a Boolean) counts as a
// difference rather than an error.
bool typedValuesDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    // NULLs are settled first, so no conversion below has to deal with one.
    if (a.isNull() || b.isNull())
        return a.isNull() != b.isNull();
    try {
        // A zoned date-time counts by its instant: against another zoned one whatever
        // their offsets, against an unzoned one as the UTC wall time (zonedAsUtc).
        if (a.kind() == K::ZonedDateTime || b.kind() == K::ZonedDateTime)
            return dateTimeMicros(a) != dateTimeMicros(b);
        // A time against a text: as durations (an interval of 838 hours, or a negative one).
        if ((a.kind() == K::Time && isTextual(b.kind())) || (b.kind() == K::Time && isTextual(a.kind())))
            return durationMicros(a) != durationMicros(b);
        // Must follow the two tests above: this one would also catch zoned values and a time
        // against a text, and read them as plain date-times.
        if (a.isTemporal() || b.isTemporal())
            return a.toDateTimeMicros() != b.toDateTimeMicros();
        if (a.kind() == K::Bool || b.kind() == K::Bool) {
            if (a.kind() == K::Bool && b.kind() == K::Bool)
                return a.intValue() != b.intValue();
            const Value& boolean = a.kind() == K::Bool ? a : b;
            const Value& other = a.kind() == K::Bool ? b : a;
            // The other side is rebuilt as a text so that a byte string is read as a Boolean by
            // the same rules as a text.
            if (isTextual(other.kind()))
                return boolean.toBool() != Value::fromText(other.str()).toBool();
            // The number keeps its own value, so true equals 1 but differs from 2.
            return numbersDiffer(boolAsInt(boolean), other);
        }
        if (a.isNumber() && b.isNumber())
            return numbersDiffer(a, b);
        if (a.isNumber() || b.isNumber()) {
            const Value& number = a.isNumber() ? a : b;
            const Value& text = a.isNumber() ? b : a;
            // The text becomes a double whatever the number's kind: text "1.5" against decimal
            // "1.50" compares 1.5 with 1.5.
            double t = Value::fromText(text.str()).toDouble();
            return numbersDiffer(number, Value::fromDouble(t));
        }
        // Only texts and byte strings are expected here; the bytes alone count, not which of the
        // two kinds holds them.
        return a.str() != b.str();
    } catch (const DbError&) {
        return true;
    }
}

double singleValue(const Value& v)
{
    // An integer goes to double and then to float, the same two roundings storedCellsDiffer
    // applies, so both routes agree on large integers too.
    return singleValue(v.kind() == Value::Kind::Int ? static_cast<double>(v.intValue()) : v.toDouble());
}

// The result keeps its kind, so typedValuesDiffer takes the same branch as for the untrimmed
// value.
Value trimmed(const Value& v)
{
    if (v.kind() == Value::Kind::Text)
        return Value::fromText(withoutTrailingBlanks(v.str()));
    if (v.kind() == Value::Kind::Bytes)
        return Value::fromBytes(withoutTrailingBlanks(v.str()));
    return v;
}

bool sameTemporalKind(FieldType a, FieldType b)
{
    auto cls = [](FieldType t) {
        switch (t) {
        case FieldType::ftDate:
            return 1;
        case FieldType::ftTime:
            return 2;
        case FieldType::ftDateTime:
        case FieldType::ftTimeStamp:
            return 3;
        default:
            return 0;
        }
    };
    // Class 0 means not temporal; without the first test two unrelated types would match as 0 ==
    // 0.
    return cls(a) != 0 && cls(a) == cls(b);
}

// The order of the tests carries meaning, as an earlier rule overrides a later one that would also
// fit the pair.
CellCompare chooseCompare(FieldType a, FieldType b)
{
    using db::isBinaryType;
    using db::isDecimalType;
    using db::isFloatType;
    using db::isIntegerType;
    using db::isTextType;
    auto textLike = [](FieldType t) { return isTextType(t) || isBinaryType(t); };
    // A blob in the first column is left to valuesDiffer, which trims its text form and reads NULL
    // as empty; Trimmed would tell NULL from the empty text.
    if (trimsBlanks(a, b))
        return textLike(a) && textLike(b) && a != FieldType::ftBlob ? CellCompare::Trimmed
                                                                    : CellCompare::Generic;
    // Only the first column is tested, as in valuesDiffer; a blob in the second falls through to
    // the tests below.
    if (a == FieldType::ftBlob)
        return textLike(b) ? CellCompare::BlobText : CellCompare::Generic;
    if (isIntegerType(a) && isIntegerType(b))
        return CellCompare::IntInt;
    // Must precede the floating-point tests: under DoubleDouble a single-precision 0.1 would
    // differ from the double 0.1.
    if (comparesAsSingle(a, b))
        return CellCompare::Single;
    if ((a == FieldType::ftBoolean && b == FieldType::ftBoolean) || sameTemporalKind(a, b))
        return CellCompare::IntInt;
    if (isFloatType(a) && isFloatType(b))
        return CellCompare::DoubleDouble;
    if (isIntegerType(a) && isFloatType(b))
        return CellCompare::IntDouble;
    if (isFloatType(a) && isIntegerType(b))
        return CellCompare::DoubleInt;
    if (isDecimalType(a) && isDecimalType(b))
        return CellCompare::Decimal;
    if (textLike(a) && textLike(b))
        return CellCompare::Bytes;
    return CellCompare::Generic;
}

bool jsonTextsDiffer(std::string_view a, std::string_view b)
{
    // Saves two parses for identical cells, and also makes identical texts equal when they are not
    // JSON.
    if (a == b)
        return false;
    // A plain json (the object type keeps its keys sorted, so member order does not count).
    const nlohmann::json x = nlohmann::json::parse(a, nullptr, false);
    // The bytes are already known to differ, so a text that does not parse settles the answer.
    if (x.is_discarded())
        return true;
    const nlohmann::json y = nlohmann::json::parse(b, nullptr, false);
    return y.is_discarded() || x != y;
}

bool comparesAsJson(const db::ColumnDef& a, const db::ColumnDef& b)
{
    return (a.form == db::TextForm::Json || b.form == db::TextForm::Json) && db::isTextType(a.type) &&
           db::isTextType(b.type);
}

bool comparesAsBits(const db::ColumnDef& a, const db::ColumnDef& b)
{
    // The inequality asks for exactly one text side; two bit strings, or two numbers, follow the
    // ordinary rules.
    return a.form == db::TextForm::Bits && b.form == db::TextForm::Bits &&
           db::isTextType(a.type) != db::isTextType(b.type);
}

namespace {

// A bit value as its binary digits without leading zeros ("0" for zero): a bit string's
// own digits, or a number's (held as an integer, or as the digits of an unsigned 64-bit
// decimal). Empty when it is neither.
std::string bitDigits(const Value& v)
{
    // "0101" becomes "101", and so does the number 5, which makes the two comparable as strings.
    // An empty bit string has no 1 and counts as "0".
    if (v.kind() == Value::Kind::Text) {
        const std::string& s = v.str();
        if (s.find_first_not_of("01") != std::string::npos)
            return {};
        const size_t one = s.find('1');
        return one == std::string::npos ? std::string("0") : s.substr(one);
    }
    uint64_t u = 0;
    if (v.kind() == Value::Kind::Int) {
        // The cast keeps the bit pattern, so a negative integer gives all 64 digits, as a bit
        // value with its top bit set needs.
        u = static_cast<uint64_t>(v.intValue());
    } else {
        const std::string& s = v.str();
        // The number must use up the whole text; "12.5" stops at the point and yields the empty
        // result.
        if (std::from_chars(s.data(), s.data() + s.size(), u).ptr != s.data() + s.size())
            return {};
    }
    std::string digits;
    // The lowest bit is taken first and each digit goes in front: 5 builds "1", "01", "101". The
    // body runs once even for zero, giving "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (u & 1)));
        u >>= 1;
    } while (u);
    return digits;
}

bool bitsDiffer(const Value& a, const Value& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() != b.isNull();
    const std::string x = bitDigits(a);
    // An unreadable a must be caught here, or two unreadable values would match as empty strings;
    // an unreadable b already differs from a non-empty x.
    return x.empty() || x != bitDigits(b);
}

} // namespace

CellCompare chooseCompare(const db::ColumnDef& a, const db::ColumnDef& b)
{
    // Checked before the types, which would send two text columns to Bytes and so make JSON member
    // order count.
    if (comparesAsJson(a, b) || comparesAsBits(a, b))
        return CellCompare::Generic;
    return chooseCompare(a.type, b.type);
}

} // namespace detail

using namespace detail;

namespace {

// Two numbers by their single-precision values (comparesAsSingle); NULL equals only NULL.
bool singlesDiffer(const Value& a, const Value& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() != b.isNull();
    try {
        return doublesDiffer(singleValue(a), singleValue(b));
    } catch (const DbError&) {
        return true;
    }
}

} // namespace

// Only field types are known here, so the JSON, bit and blob rules of valuesDiffer play no part in
// matching keys. Two NULLs match.
bool keyValuesMatch(const db::Value& a, db::FieldType typeA, const db::Value& b, db::FieldType typeB)
{
    if (comparesAsSingle(typeA, typeB))
        return !singlesDiffer(a, b);
    if (trimsBlanks(typeA, typeB))
        return !typedValuesDiffer(trimmed(a), trimmed(b));
    return !typedValuesDiffer(a, b);
}

// Both row numbers are physical positions in their own table. The column-based rules come first
// and the typed comparison takes what remains.
bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2)
{
    const db::ColumnDef &def1 = t1.column(col1), &def2 = t2.column(col2);
    if (comparesAsSingle(def1.type, def2.type))
        return singlesDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
    if (comparesAsJson(def1, def2)) {
        // NULL is decided before the bytes are read, so a NULL is never compared as an empty
        // document.
        const bool n1 = t1.isNull(phys1, col1), n2 = t2.isNull(phys2, col2);
        if (n1 || n2)
            return n1 != n2;
        return jsonTextsDiffer(t1.bytesAt(phys1, col1), t2.bytesAt(phys2, col2));
    }
    if (comparesAsBits(def1, def2))
        return bitsDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
    const bool trim = trimsBlanks(t1.column(col1).type, t2.column(col2).type);
    if (t1.column(col1).type == FieldType::ftBlob) {
        // A blob compares by its text form; NULL reads as the empty text.
        const std::string a = t1.textAt(phys1, col1), b = t2.textAt(phys2, col2);
        return trim ? withoutTrailingBlanks(a) != withoutTrailingBlanks(b) : a != b;
    }
    if (trim)
        return typedValuesDiffer(trimmed(t1.valueAt(phys1, col1)), trimmed(t2.valueAt(phys2, col2)));
    return typedValuesDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
}

} // namespace qv::engine
