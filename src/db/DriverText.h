#pragma once
// Text helpers of the drivers, also used above src/db where the same reading is wanted
// (the hex digits of the command line's URIs). Reading the text form of server values
// (PostgreSQL and MySQL drivers): each parser takes the whole text of one cell and says
// whether it understood all of it, so a driver can report an unreadable value instead of
// storing a wrong one; the cell conversions both server drivers share. Comparing names
// where only ASCII letters ignore case comes from AsciiText.h.

#include "db/AsciiText.h"
#include "db/Calendar.h"
#include "db/MemTable.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::db::text {

// The calendar (Calendar.h), under the names the drivers read best.
using db::daysInMonth;
using db::kMicrosPerDay;
using db::kMicrosPerSecond;
constexpr int64_t civilDays(int64_t y, unsigned m, unsigned d)
{
    return daysFromCivil(y, m, d);
}
// Days that still fit as microseconds in an int64 (about 292 000 years either side of 1970).
inline constexpr int64_t kMaxDays = INT64_MAX / kMicrosPerDay - 1;

inline bool parseInt(std::string_view s, int64_t& out)
{
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && !s.empty();
}

inline bool parseUInt(std::string_view s, uint64_t& out)
{
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && !s.empty();
}

// Accepts what servers print for floats, including NaN and (-)Infinity.
inline bool parseDouble(std::string_view s, double& out)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) && r.ptr == end && !s.empty();
}

// Reads n digits at s[pos].
inline bool digits(std::string_view s, size_t pos, size_t n, unsigned& out)
{
    if (pos + n > s.size())
        return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// "YYYY-MM-DD" (the year may have more than four digits) at the start of s; pos is left
// after the day. The month and day must be real: a zero date is not a date.
inline bool parseDatePart(std::string_view s, size_t& pos, int64_t& year, unsigned& month, unsigned& day)
{
    size_t i = 0;
    int64_t y = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 9)
        y = y * 10 + (s[i++] - '0');
    if (i < 4 || i >= s.size() || s[i] != '-')
        return false;
    if (!digits(s, i + 1, 2, month) || i + 3 >= s.size() || s[i + 3] != '-' || !digits(s, i + 4, 2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(y, month))
        return false;
    year = y;
    pos = i + 6;
    return true;
}

// ".ffffff" at s[pos] (optional, 1 to 6 digits) -> microseconds; pos moves past it.
inline bool parseFraction(std::string_view s, size_t& pos, int64_t& micros)
{
    micros = 0;
    if (pos >= s.size() || s[pos] != '.')
        return true;
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (n < 6) {
            micros = micros * 10 + (s[pos] - '0');
            ++n;
        }
        ++pos;
    }
    if (n == 0)
        return false;
    for (; n < 6; ++n)
        micros *= 10;
    return true;
}

// "HH:MM:SS[.f]" at s[pos]; with maxHours above 24 the hours may have up to three digits
// (MySQL TIME). A leading '-' is accepted only when negativeOk. pos moves past it.
inline bool parseClock(std::string_view s, size_t& pos, int64_t& micros, unsigned maxHours, bool negativeOk)
{
    bool neg = false;
    if (negativeOk && pos < s.size() && s[pos] == '-') {
        neg = true;
        ++pos;
    }
    unsigned h = 0;
    size_t hd = 0;
    while (pos + hd < s.size() && s[pos + hd] >= '0' && s[pos + hd] <= '9' && hd < 3)
        h = h * 10 + static_cast<unsigned>(s[pos + hd++] - '0');
    if (hd < 2 || (maxHours <= 24 && hd != 2))
        return false;
    pos += hd;
    unsigned mi = 0, se = 0;
    if (pos >= s.size() || s[pos] != ':' || !digits(s, pos + 1, 2, mi) || pos + 3 >= s.size() ||
        s[pos + 3] != ':' || !digits(s, pos + 4, 2, se))
        return false;
    pos += 6;
    int64_t frac = 0;
    if (!parseFraction(s, pos, frac))
        return false;
    if (mi > 59 || se > 60 || h > maxHours)
        return false;
    micros = (static_cast<int64_t>(h) * 3600 + mi * 60 + se) * kMicrosPerSecond + frac;
    if (h == 24 && maxHours == 24 && micros > kMicrosPerDay)
        return false;
    if (neg)
        micros = -micros;
    return true;
}

// Combines days and a time of day, failing instead of overflowing.
inline bool combine(int64_t days, int64_t micros, int64_t& out)
{
    if (days > kMaxDays || days < -kMaxDays)
        return false;
    out = days * kMicrosPerDay + micros;
    return true;
}

inline int hexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- cells of the server drivers ------------------------------------------------------

// "Column "NAME": cannot read the value '...' as TYPE", the value cut to 64 bytes.
[[noreturn]] inline void cannotRead(const ColumnDef& def, std::string_view s)
{
    throw DbError("Column \"" + def.name + "\": cannot read the value '" + std::string(s.substr(0, 64)) +
                  "' as " + fieldTypeDescription(def.type));
}

// A cell's text read by a conversion both server drivers have. A text that does not read
// goes to Fail(def, s), the driver's own [[noreturn]] report of an unreadable value.
template <auto Fail> int64_t intCell(const ColumnDef& def, std::string_view s)
{
    int64_t v;
    if (!parseInt(s, v))
        Fail(def, s);
    return v;
}

template <auto Fail> double doubleCell(const ColumnDef& def, std::string_view s)
{
    double v;
    if (!parseDouble(s, v))
        Fail(def, s);
    return v;
}

// The exact digits of a decimal.
template <auto Fail> std::string decimalCell(const ColumnDef& def, std::string_view s)
{
    bool ok = false;
    std::string digits = normaliseDecimal(s, &ok);
    if (!ok)
        Fail(def, s);
    return digits;
}

} // namespace qv::db::text
