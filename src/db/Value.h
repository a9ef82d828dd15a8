#pragma once
// Typed cell values and the field types the rest of the program reasons about.
// Plain value types: no Qt, no database client. Safe to use from any thread.

#include "db/Calendar.h" // daysFromCivil and the other calendar arithmetic

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::db {

// Every database-layer failure is a DbError; its what() is the text the user sees
// (the server's own message where there is one).
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A server's refusal with the server's own error number (MySQL's), for the few callers
    // that act on one kind of refusal.
    DbError(const std::string& what, unsigned serverCode) : std::runtime_error(what), serverCode_(serverCode) {}
    unsigned serverCode() const { return serverCode_; }

private:
    unsigned serverCode_ = 0;
};

enum class FieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftFixedChar,
    ftFixedWideChar,
    ftMemo,
    ftWideMemo,
    ftShortint,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftSingle,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftFMTBcd,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftTimeStampOffset, // a timestamp with its offset from UTC (an instant, as the server showed it)
    ftBlob,
    ftBytes,
    ftVarBytes,
    ftGuid,
};

const char* fieldTypeName(FieldType t);
// The kind of value a type holds, for messages ("an exact decimal", "a date").
const char* fieldTypeDescription(FieldType t);

// How a column of a given type keeps its cells inside a MemTable.
enum class Storage {
    Int,    // int64: integers, booleans (0/1), dates (days), times (micros), date-times (micros)
    Double, // double: floats, currency
    Bytes,  // byte string: texts (UTF-8), exact decimals (normalised digits), blobs, GUIDs,
            // timestamps with offset (their text form, see formatZonedDateTime)
};
Storage storageOf(FieldType t);

bool isIntegerType(FieldType t);  // ftShortint .. ftLargeint
bool isFloatType(FieldType t);    // ftSingle, ftFloat, ftCurrency
bool isDecimalType(FieldType t);  // ftBCD, ftFMTBcd (kept as exact digits)
bool isNumericType(FieldType t);  // any of the three above
bool isTextType(FieldType t);     // ftString .. ftWideMemo, ftGuid
bool isBinaryType(FieldType t);   // ftBlob, ftBytes, ftVarBytes
bool isTemporalType(FieldType t); // ftDate, ftTime, ftDateTime, ftTimeStamp, ftTimeStampOffset

// A typed value with NULL. Dates are days since 1970-01-01, times microseconds since
// midnight, date-times microseconds since 1970-01-01 00:00:00 (no time zone).
// Exact decimals are kept as normalised text ("-12.5", "0", "3"), never through double.
// A zoned date-time is an instant (microseconds since 1970-01-01 00:00:00 UTC) with the
// offset from UTC in which it was shown; its wall time is the instant plus the offset.
class Value {
public:
    enum class Kind { Null, Int, Double, Decimal, Text, Bytes, Bool, Date, Time, DateTime, ZonedDateTime };

    Value() = default;
    static Value null() { return {}; }
    static Value fromInt(int64_t v);
    static Value fromDouble(double v);
    static Value fromDecimal(std::string_view digits); // normalises: "+001.500" -> "1.5"
    static Value fromText(std::string_view utf8);
    static Value fromBytes(std::string_view bytes);
    static Value fromBool(bool v);
    static Value fromDate(int64_t days);
    static Value fromTime(int64_t micros);
    static Value fromDateTime(int64_t micros);
    static Value fromZonedDateTime(int64_t utcMicros, int32_t offsetSeconds);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isNumber() const { return kind_ == Kind::Int || kind_ == Kind::Double || kind_ == Kind::Decimal; }
    bool isTemporal() const
    {
        return kind_ == Kind::Date || kind_ == Kind::Time || kind_ == Kind::DateTime ||
               kind_ == Kind::ZonedDateTime;
    }

    int64_t intValue() const { return i_; }        // Int, Bool (0/1), Date, Time, DateTime, the UTC instant
    double doubleValue() const { return d_; }      // Double
    const std::string& str() const { return s_; }  // Decimal digits, Text, Bytes, a zoned value's text
    int32_t offsetSeconds() const { return off_; } // ZonedDateTime

    // The one text form used by grids and scripts: ISO dates "2024-01-31", times
    // "13:05:00[.ffffff]", date-times "2024-01-31 13:05:00[.ffffff]", zoned date-times
    // with their offset "2024-01-31 13:05:00[.ffffff]+03[:30[:15]]", "." decimals,
    // doubles in the shortest round-trip form, true/false, bytes as they are.
    // NULL gives the empty text.
    std::string asString() const;

    // Conversions with the database layer's rules; they throw DbError when the value
    // cannot be converted ("'abc' is not a valid integer value").
    int64_t toInt() const;
    double toDouble() const;
    bool toBool() const;
    int64_t toDateTimeMicros() const; // dates at midnight, times on 1970-01-01, zoned: wall time

    // Converts this value to the value a column of type t would hold after it is
    // assigned (locate and setValue use this). NULL stays NULL. Throws DbError.
    Value convertedTo(FieldType t) const;

    bool operator==(const Value& o) const; // same kind and same payload (NULL == NULL)

private:
    Value(Kind kind, int64_t i) : kind_(kind), i_(i) {} // the kinds held in i_

    Kind kind_ = Kind::Null;
    int64_t i_ = 0;
    int32_t off_ = 0;
    double d_ = 0;
    std::string s_;
};

// Text helpers shared by the drivers and the script generator.
std::string formatDouble(double v);         // shortest round-trip, "." separator, "1e+20" style;
                                            // NaN, Infinity, -Infinity
std::string formatDate(int64_t days);       // 2024-01-31
std::string formatTime(int64_t micros);     // 13:05:00 or 13:05:00.250000 (trailing zeros kept to 6)
std::string formatDateTime(int64_t micros); // 2024-01-31 13:05:00[.ffffff]
bool parseDate(std::string_view s, int64_t& days);
bool parseTime(std::string_view s, int64_t& micros);     // "13:05:00[.ffffff]"
bool parseDateTime(std::string_view s, int64_t& micros); // "YYYY-MM-DD[ T]HH:MM:SS[.f]" or a date alone
// A duration as the servers print one: "[-]H:MM:SS[.f]" with any number of hours (a MySQL
// TIME, a PostgreSQL interval of hours), optionally after a whole number of days
// ("1 day", "-3 days +02:00:00"; a day counts 24 hours). Years and months are no fixed
// duration and fail.
bool parseDuration(std::string_view s, int64_t& micros);
// Zoned date-times: the wall time as formatDateTime writes it, then the offset as "+03",
// "-05:30" or "+02:30:17" (only the parts that are not zero after the hours).
std::string formatZonedDateTime(int64_t utcMicros, int32_t offsetSeconds);
std::string formatUtcOffset(int32_t offsetSeconds);
// A date-time followed by an offset ("+03", "+0300", "+03:00", "+03:00:15" or "Z");
// utcMicros is the instant. Without an offset it fails.
bool parseZonedDateTime(std::string_view s, int64_t& utcMicros, int32_t& offsetSeconds);
std::string normaliseDecimal(std::string_view s, bool* ok = nullptr);

} // namespace qv::db
