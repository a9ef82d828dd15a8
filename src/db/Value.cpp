// The value class: construction, the text form, and the conversions with the database
// layer's rules.
#include "db/Value.h"

#include "db/AsciiText.h"
#include "db/Calendar.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::db {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The whole of a non-empty s as one number: an optional sign, then what from_chars reads.
template <class T> bool parseWhole(std::string_view s, T& v)
{
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes a minus but no plus, so a leading plus is stepped over here. The second
    // test refuses "+-5", which would otherwise read as -5. A lone "+" leaves an empty range,
    // which from_chars rejects. Reading *b needs a non-empty s, which both callers check first.
    if (*b == '+' && ++b != e && *b == '-')
        return false;
    auto r = std::from_chars(b, e, v);
    // The end test refuses trailing characters, as in "12abc"; the error code refuses numbers
    // outside T's range.
    return r.ec == std::errc() && r.ptr == e;
}

// Exact integer parse: optional sign, digits, nothing else.
bool parseInt64(std::string_view s, int64_t& v)
{
    return !s.empty() && parseWhole(s, v);
}

bool parseDoubleExact(std::string_view s, double& v)
{
    // from_chars for a double also reads exponents, "inf" and "nan", so such texts convert too.
    return !s.empty() && !isBlank(s.front()) && !isBlank(s.back()) && parseWhole(s, v);
}

[[noreturn]] void conversionError(const std::string& text, const char* what)
{
    throw DbError("'" + text + "' is not a valid " + what + " value");
}

// Decimal digits -> integer when the value has no fractional part.
bool decimalToInt(const std::string& s, int64_t& v)
{
    auto dot = s.find('.');
    if (dot != std::string::npos)
        return false; // normalised decimals carry no trailing zeros, so a dot means a fraction
    // A whole number too long for int64 still fails here, so false means either a fraction or an
    // overflow.
    return parseInt64(s, v);
}

} // namespace

Value Value::fromInt(int64_t v)
{
    return Value(Kind::Int, v);
}
Value Value::fromDouble(double v)
{
    Value r;
    r.kind_ = Kind::Double;
    r.d_ = v;
    return r;
}
Value Value::fromDecimal(std::string_view digits)
{
    bool ok = false;
    std::string n = normaliseDecimal(digits, &ok);
    // The error quotes the digits as the caller gave them, since n has no usable content after a
    // failure.
    if (!ok)
        conversionError(std::string(digits), "BCD");
    Value r;
    r.kind_ = Kind::Decimal;
    r.s_ = std::move(n);
    return r;
}
Value Value::fromText(std::string_view utf8)
{
    Value r;
    r.kind_ = Kind::Text;
    r.s_.assign(utf8);
    return r;
}
Value Value::fromBytes(std::string_view bytes)
{
    Value r;
    r.kind_ = Kind::Bytes;
    r.s_.assign(bytes);
    return r;
}
Value Value::fromBool(bool v)
{
    return Value(Kind::Bool, v ? 1 : 0);
}
Value Value::fromDate(int64_t days)
{
    return Value(Kind::Date, days);
}
Value Value::fromTime(int64_t micros)
{
    return Value(Kind::Time, micros);
}
Value Value::fromDateTime(int64_t micros)
{
    return Value(Kind::DateTime, micros);
}
Value Value::fromZonedDateTime(int64_t utcMicros, int32_t offsetSeconds)
{
    Value r(Kind::ZonedDateTime, utcMicros);
    r.off_ = offsetSeconds;
    // The text is built once and kept beside the instant, and asString returns it unchanged. Code
    // that alters i_ or off_ must rebuild s_ as well.
    r.s_ = formatZonedDateTime(utcMicros, offsetSeconds);
    return r;
}

std::string Value::asString() const
{
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Int: {
        // The longest int64, "-9223372036854775808", takes 20 characters, so to_chars cannot run
        // out of room. It writes no terminating zero, hence the length taken from r.ptr.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i_);
        return std::string(buf, r.ptr);
    }
    case Kind::Double:
        return formatDouble(d_);
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Bytes:
        return s_;
    case Kind::Bool:
        return i_ ? "true" : "false";
    case Kind::Date:
        return formatDate(i_);
    case Kind::Time:
        return formatTime(i_);
    case Kind::DateTime:
        return formatDateTime(i_);
    case Kind::ZonedDateTime:
        return s_;
    }
    return {};
}

int64_t Value::toInt() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Int:
    case Kind::Bool:
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
    case Kind::ZonedDateTime:
        // Temporal kinds give their raw count: days for a date, microseconds for the others. A
        // zoned value gives its UTC instant, not its wall time: 02:00+02 on 1970-01-01 gives 0
        // here but 7,200,000,000 from toDateTimeMicros.
        return i_;
    // Only whole values convert: 3.0 gives 3, while 2.5 is refused rather than rounded. The range
    // is tested before the cast because casting a double that does not fit is undefined behaviour.
    case Kind::Double:
        // 2^63 is exactly representable; anything at or above it does not fit
        if (std::isfinite(d_) && d_ == std::trunc(d_) && d_ >= -9223372036854775808.0 &&
            d_ < 9223372036854775808.0)
            return static_cast<int64_t>(d_);
        conversionError(formatDouble(d_), "integer");
    case Kind::Decimal: {
        int64_t v;
        if (decimalToInt(s_, v))
            return v;
        conversionError(s_, "integer");
    }
    case Kind::Text:
    case Kind::Bytes: {
        int64_t v;
        // Texts are held to a stricter rule than decimals: "12.0" fails here because of its dot,
        // while a Decimal made from the same digits is stored as "12" and converts.
        if (parseInt64(s_, v))
            return v;
        conversionError(s_, "integer");
    }
    }
    return 0;
}

double Value::toDouble() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Double:
        return d_;
    case Kind::Int:
    case Kind::Bool:
        // Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all
        // exactly.
        return static_cast<double>(i_);
    case Kind::Date:
        return static_cast<double>(i_);
    case Kind::Time:
    case Kind::DateTime:
        // Times become fractions of a day, on the same scale as the day count of a Date: 06:00 is
        // 21,600,000,000 / 86,400,000,000 = 0.25.
        return static_cast<double>(i_) / static_cast<double>(kMicrosPerDay);
    case Kind::ZonedDateTime:
        return static_cast<double>(toDateTimeMicros()) / static_cast<double>(kMicrosPerDay);
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Bytes: {
        double v;
        if (parseDoubleExact(s_, v))
            return v;
        conversionError(s_, "floating point");
    }
    }
    return 0;
}

bool Value::toBool() const
{
    switch (kind_) {
    case Kind::Null:
        return false;
    case Kind::Bool:
    case Kind::Int:
        return i_ != 0;
    case Kind::Double:
        // NaN compares unequal to 0 and so converts to true.
        return d_ != 0;
    case Kind::Decimal:
        // Comparing text is enough because normalised decimals write zero as "0".
        return s_ != "0";
    case Kind::Text:
    case Kind::Bytes:
        // Texts follow a narrower rule than numbers: "2" is refused below, although the integer 2
        // is true.
        if (text::sameAsciiName(s_, "true") || s_ == "1")
            return true;
        if (text::sameAsciiName(s_, "false") || s_ == "0")
            return false;
        conversionError(s_, "boolean");
    default:
        break;
    }
    conversionError(asString(), "boolean");
}

int64_t Value::toDateTimeMicros() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Date:
        return i_ * kMicrosPerDay;
    case Kind::Time:
    case Kind::DateTime:
        return i_;
    case Kind::ZonedDateTime:
        // The offset is widened before multiplying: three hours are 10,800 seconds, or
        // 10,800,000,000 microseconds, which 32 bits cannot hold.
        return i_ + int64_t(off_) * kMicrosPerSecond;
    case Kind::Text:
    case Kind::Bytes: {
        int64_t v;
        if (parseDateTime(s_, v))
            return v;
        // A time alone is accepted as a moment on 1970-01-01. convertedTo does not use this
        // fallback for texts.
        if (parseTime(s_, v))
            return v;
        conversionError(s_, "date and time");
    }
    default:
        break;
    }
    conversionError(asString(), "date and time");
}

Value Value::convertedTo(FieldType t) const
{
    if (kind_ == Kind::Null)
        return {};
    if (isIntegerType(t)) {
        // Refused here because toInt would succeed and store a bare day or microsecond count.
        if (isTemporal())
            conversionError(asString(), "integer");
        const int64_t v = toInt();
        if (t == FieldType::ftLargeint)
            return kind_ == Kind::Int ? *this : fromInt(v);
        // The full int64 range is the default, so only the three narrower types can fail the test
        // below. For ftShortint, 200 exceeds 127 and throws instead of wrapping to -56.
        int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
        if (t == FieldType::ftShortint)
            lo = -128, hi = 127;
        else if (t == FieldType::ftSmallint)
            lo = -32768, hi = 32767;
        else if (t == FieldType::ftInteger)
            lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        if (v < lo || v > hi)
            throw DbError("Value " + std::to_string(v) + " is out of range for a column of integers from " +
                          std::to_string(lo) + " to " + std::to_string(hi));
        return fromInt(v);
    }
    if (t == FieldType::ftBoolean) {
        if (kind_ == Kind::Bool)
            return *this;
        return fromBool(toBool());
    }
    if (isFloatType(t)) {
        if (kind_ == Kind::Double)
            return *this;
        if (kind_ == Kind::Int || kind_ == Kind::Bool)
            return fromDouble(static_cast<double>(i_));
        if (isTemporal())
            conversionError(asString(), "floating point");
        return fromDouble(toDouble());
    }
    if (isDecimalType(t)) {
        switch (kind_) {
        case Kind::Decimal:
            return *this;
        case Kind::Int:
        case Kind::Bool:
            return fromDecimal(std::to_string(i_));
        case Kind::Double:
            if (!std::isfinite(d_))
                conversionError(formatDouble(d_), "BCD");
            // Going through the shortest round-trip text keeps 0.1 as "0.1" instead of the long
            // expansion of its binary value.
            return fromDecimal(formatDouble(d_));
        case Kind::Text:
        case Kind::Bytes:
            return fromDecimal(s_);
        default:
            conversionError(asString(), "BCD");
        }
    }
    if (t == FieldType::ftDate) {
        int64_t v;
        switch (kind_) {
        case Kind::Date:
            return *this;
        case Kind::DateTime:
        case Kind::ZonedDateTime:
            // floorDiv rounds down, which matters before 1970: -1 microsecond belongs to day -1,
            // while plain division would give day 0. A zoned value gives the date of its wall
            // time.
            return fromDate(floorDiv(toDateTimeMicros(), kMicrosPerDay));
        case Kind::Text:
        case Kind::Bytes:
            if (parseDate(s_, v))
                return fromDate(v);
            if (parseDateTime(s_, v))
                return fromDate(floorDiv(v, kMicrosPerDay));
            conversionError(s_, "date");
        default:
            conversionError(asString(), "date");
        }
    }
    if (t == FieldType::ftTime) {
        int64_t v;
        switch (kind_) {
        case Kind::Time:
            return *this;
        case Kind::DateTime:
        case Kind::ZonedDateTime: {
            const int64_t w = toDateTimeMicros();
            // Subtracting the floored days leaves a time from 0 up to but not including one day,
            // even before 1970: for w = -1 the day is -1 and the result 86,399,999,999, or
            // 23:59:59.999999.
            return fromTime(w - floorDiv(w, kMicrosPerDay) * kMicrosPerDay);
        }
        case Kind::Text:
        case Kind::Bytes:
            if (parseTime(s_, v))
                return fromTime(v);
            if (parseDateTime(s_, v))
                return fromTime(v - floorDiv(v, kMicrosPerDay) * kMicrosPerDay);
            conversionError(s_, "time");
        default:
            conversionError(asString(), "time");
        }
    }
    if (t == FieldType::ftDateTime || t == FieldType::ftTimeStamp) {
        int64_t v;
        switch (kind_) {
        case Kind::DateTime:
            return *this;
        case Kind::Date:
        case Kind::Time:
        case Kind::ZonedDateTime:
            // A date becomes midnight, a time falls on 1970-01-01, and a zoned value keeps its
            // wall time but loses its offset.
            return fromDateTime(toDateTimeMicros());
        case Kind::Text:
        case Kind::Bytes:
            if (parseDateTime(s_, v))
                return fromDateTime(v);
            conversionError(s_, "date and time");
        default:
            conversionError(asString(), "date and time");
        }
    }
    if (t == FieldType::ftTimeStampOffset) {
        // A value without an offset is taken as UTC wall time.
        int64_t v;
        int32_t off;
        switch (kind_) {
        case Kind::ZonedDateTime:
            return *this;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
            return fromZonedDateTime(toDateTimeMicros(), 0);
        case Kind::Text:
        case Kind::Bytes:
            // The zoned form is tried first because it fails without an offset, leaving plain
            // date-times to the next test.
            if (parseZonedDateTime(s_, v, off))
                return fromZonedDateTime(v, off);
            if (parseDateTime(s_, v))
                return fromZonedDateTime(v, 0);
            conversionError(s_, "date and time");
        default:
            conversionError(asString(), "date and time");
        }
    }
    if (isBinaryType(t)) {
        if (kind_ == Kind::Bytes)
            return *this;
        // The bytes are those of the text form: the integer 12 becomes the two characters "12",
        // not its binary layout.
        return fromBytes(asString());
    }
    // texts, GUIDs and anything unknown keep the text form
    if (kind_ == Kind::Text)
        return *this;
    return fromText(asString());
}

bool Value::operator==(const Value& o) const
{
    // Kinds are never converted to compare: Int 1 differs from Bool true, and Text "a" from Bytes
    // "a". Callers wanting equality across kinds convert first.
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Double:
        // By floating-point rules NaN is unequal even to itself, and 0.0 equals -0.0.
        return d_ == o.d_;
    case Kind::ZonedDateTime:
        // The same instant shown at two offsets is unequal: 12:00+00 and 15:00+03 differ in off_.
        // The text in s_ derives from these two fields and needs no test.
        return i_ == o.i_ && off_ == o.off_;
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Bytes:
        return s_ == o.s_;
    default:
        return i_ == o.i_;
    }
}

} // namespace qv::db
