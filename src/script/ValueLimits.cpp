/*
 * Tells whether a target column can hold a cell's value, and words the refusal when it cannot.
 * hasValueLimits looks at types alone and answers whether a refusal is possible at all;
 * valueRefusal then judges one cell. Numbers of every kind are turned into decimal text and split
 * into digits, so one set of checks serves integers, doubles and decimals, while dates and times
 * become microseconds. The first limit broken gives the message, in English or Russian; an empty
 * string means that no limit was broken.
 */
#include "script/ValueLimits.h"

#include "db/Calendar.h"
#include "db/MessageLanguage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace qv::script {

namespace {

// The range of an integer column of the catalog ({false} for any other column).
struct Range {
    uint64_t negative = 0, positive = 0; // the largest magnitudes below and above zero
};
// Matches the catalog's lower-case type name exactly; a name not listed here gets no range check.
std::pair<bool, Range> integerRange(const TargetColumn& c)
{
    const std::string& t = c.type;
    int bits = 0;
    if (t == "int2" || t == "smallint")
        bits = 16;
    else if (t == "int4" || t == "int" || t == "integer")
        bits = 32;
    else if (t == "int8" || t == "bigint")
        bits = 64;
    else if (t == "tinyint")
        bits = 8;
    else if (t == "mediumint")
        bits = 24;
    if (bits == 0)
        return {false, {}};
    Range r;
    // For 8 bits half is 128: signed gives 128 below and 127 above zero, unsigned 0 and 127 + 128
    // = 255. Adding in this order keeps each step within uint64_t at 64 bits too, ending at 2^64 -
    // 1.
    const uint64_t half = uint64_t{1} << (bits - 1);
    r.negative = c.isUnsigned ? 0 : half;
    r.positive = c.isUnsigned ? half - 1 + half : half - 1;
    return {true, r};
}

// A number's digits before and after the point (no sign, no leading or trailing zeros);
// false for a value that is no finite number.
bool numberDigits(const db::Value& v, bool& negative, std::string& whole, std::string& fraction)
{
    std::string text;
    using K = db::Value::Kind;
    if (v.kind() == K::Int || v.kind() == K::Bool) {
        text = std::to_string(v.intValue());
    } else if (v.kind() == K::Double) {
        if (!std::isfinite(v.doubleValue()))
            return false;
        // Fixed notation of the largest double takes 309 digits and of the tiniest ones under 330
        // characters, so 400 is enough. Without a precision, to_chars writes the shortest text
        // that reads back the same: 0.1 stays "0.1" and is not refused for the digits of its
        // binary form.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.doubleValue(), std::chars_format::fixed);
        if (r.ec != std::errc())
            return false;
        text.assign(buf, r.ptr);
    } else if (v.kind() == K::Decimal) {
        text = v.str();
    } else {
        return false;
    }
    negative = !text.empty() && text[0] == '-';
    if (negative || (!text.empty() && text[0] == '+'))
        text.erase(0, 1);
    // Turns away text with an exponent or a word such as NaN, whose digits cannot be counted by
    // position.
    if (text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    const size_t point = text.find('.');
    whole = text.substr(0, point);
    fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // "007.50" becomes "7" and "5", and zero leaves both parts empty. For all zeros the search
    // returns npos, which min cuts to the text's length. Trimming matters to the callers' counts:
    // 5.00 passes as an integer, and padding takes no room from the precision.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return true;
}

} // namespace

bool hasValueLimits(const TargetColumn* tc, db::FieldType ft, Dialect d)
{
    // Comes before the null test because MySQL's year limit holds even for a column the catalog
    // does not describe. A time of day has no year, so it is left out.
    if (d == Dialect::MySQL && db::isTemporalType(ft) && ft != db::FieldType::ftTime)
        return true;
    // SQLite's declared types only lean a value towards a storage class.
    if (!tc || d == Dialect::SQLite)
        return false;
    // Six or more fractional digits limit nothing, as times are held in whole microseconds.
    return integerRange(*tc).first || (tc->precision >= 0 && tc->scale >= 0) ||
           (tc->scale >= 0 && tc->scale < 6 && db::isTemporalType(ft));
}

// Does not exempt SQLite by itself; that is done in hasValueLimits, so ask it first.
std::string valueRefusal(const TargetColumn* tc, const db::MemTable& t, uint32_t phys, int col, Dialect d)
{
    if (t.isNull(phys, col))
        return {};
    const db::Value v = t.valueAt(phys, col);
    const std::string shown = v.asString();
    const bool en = db::englishMessages();
    bool negative = false;
    std::string whole, fraction;
    if (tc && numberDigits(v, negative, whole, fraction)) {
        if (const auto [integer, range] = integerRange(*tc); integer) {
            if (!fraction.empty())
                return en ? "the value " + shown + " has a fraction, and the column " + tc->type + " holds integers"
                          : "значение " + shown + " дробное, а колонка " + tc->type + " хранит целые числа";
            uint64_t n = 0;
            const auto r = std::from_chars(whole.data(), whole.data() + whole.size(), n);
            // Both failures of from_chars leave n at 0. Empty digits mean a true zero and must
            // pass, but a number past 2^64 - 1 would pass as 0 as well if the error code were not
            // tested.
            const bool over = !whole.empty() && (r.ec != std::errc() || r.ptr != whole.data() + whole.size());
            // With tinyint, -128 passes and 128 is refused. An unsigned column has 0 as its
            // negative limit, so any negative integer but zero is refused.
            if (over || n > (negative ? range.negative : range.positive))
                return (en ? "the value " + shown + " is out of the range of the column "
                           : "значение " + shown + " вне диапазона колонки ") +
                       tc->type;
        } else if (tc->precision >= 0 && tc->scale >= 0) {
            const std::string type =
                tc->type + "(" + std::to_string(tc->precision) + "," + std::to_string(tc->scale) + ")";
            // In decimal(5,2), 123.456 fails here with three places, and 1234.5 fails the next
            // test with four digits where 5 - 2 = 3 fit. 0.05 has no digits before the point, so
            // even decimal(2,2) takes it.
            if (static_cast<int>(fraction.size()) > tc->scale)
                return en ? "the value " + shown + " does not fit the column " + type + ": more than " +
                                std::to_string(tc->scale) + " digits after the point"
                          : "значение " + shown + " не помещается в колонку " + type +
                                ": знаков после точки больше " + std::to_string(tc->scale);
            if (static_cast<int>(whole.size()) > tc->precision - tc->scale)
                return en ? "the value " + shown + " does not fit the column " + type + ": more than " +
                                std::to_string(tc->precision - tc->scale) + " digits before the point"
                          : "значение " + shown + " не помещается в колонку " + type +
                                ": знаков до точки больше " + std::to_string(tc->precision - tc->scale);
        }
        return {};
    }
    // Date-times: microseconds of the wall time (zoned: of the UTC instant, as a MySQL
    // script's UTC session and an unzoned target read it).
    const db::FieldType ft = t.column(col).type;
    int64_t micros = 0;
    bool dated = true;
    if (ft == db::FieldType::ftDate) {
        // Dates are stored as days, the other types as microseconds.
        micros = t.intAt(phys, col) * db::kMicrosPerDay;
    } else if (ft == db::FieldType::ftDateTime || ft == db::FieldType::ftTimeStamp) {
        micros = t.intAt(phys, col);
    } else if (ft == db::FieldType::ftTime) {
        micros = t.intAt(phys, col);
        dated = false;
    } else if (ft == db::FieldType::ftTimeStampOffset) {
        int32_t offset = 0;
        // A zoned value that cannot be parsed is not refused here.
        if (!db::parseZonedDateTime(t.bytesAt(phys, col), micros, offset))
            return {};
    } else {
        return {};
    }
    if (tc && tc->scale >= 0 && tc->scale < 6) {
        // For scale 3 the unit is 1000 microseconds: .123456 leaves 456 and is refused, .123000
        // leaves 0. Before 1970 the remainder is negative, which the test against zero still
        // catches.
        int64_t unit = 1;
        for (int i = tc->scale; i < 6; ++i)
            unit *= 10;
        if (micros % unit != 0)
            return en ? "the value " + shown + " does not fit the column " + tc->type + "(" +
                            std::to_string(tc->scale) + "): more than " + std::to_string(tc->scale) +
                            " digits of a second's fraction"
                      : "значение " + shown + " не помещается в колонку " + tc->type + "(" +
                            std::to_string(tc->scale) + "): знаков долей секунды больше " +
                            std::to_string(tc->scale);
    }
    if (d != Dialect::MySQL || !dated)
        return {};
    // Year 0 (1 BC) reads back as 0000; a year before it has no MySQL form.
    if (micros < db::daysFromCivil(0, 1, 1) * db::kMicrosPerDay)
        return (en ? "MySQL holds no date before the year 0000: " : "MySQL не хранит даты до 0000 года: ") + shown;
    // TIMESTAMP holds 1970-01-01 00:00:01 to 2038-01-19 03:14:07 UTC.
    constexpr int64_t kFirst = db::kMicrosPerSecond,
                      kLast = (int64_t{2147483647} + 1) * db::kMicrosPerSecond - 1;
    // The upper bound includes the whole last second, up to 03:14:07.999999. A datetime column
    // skips this test.
    if (tc && tc->type == "timestamp" && (micros < kFirst || micros > kLast))
        return (en ? "the value " + shown + " is out of the range of MySQL TIMESTAMP"
                   : "значение " + shown + " вне диапазона MySQL TIMESTAMP") +
               " (1970-01-01 00:00:01 .. 2038-01-19 03:14:07 UTC)";
    return {};
}

} // namespace qv::script
