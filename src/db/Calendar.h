#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar (year 0 is 1 BC), under every date
// and date-time the program holds: dates are days since 1970-01-01, date-times microseconds
// since 1970-01-01 00:00:00. Plain functions: safe to use from any thread.

#include <cstdint>

namespace qv::db {

inline constexpr int64_t kMicrosPerSecond = 1000000;
inline constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Days since 1970-01-01 of a date (month 1..12, day 1..31).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day number (the inverse of daysFromCivil).
void civilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);

// Days in month m (1..12) of year y.
constexpr unsigned daysInMonth(int64_t y, unsigned m)
{
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return kDays[m - 1];
}

// a / b rounded towards minus infinity (so the day of a date-time before 1970 is right).
int64_t floorDiv(int64_t a, int64_t b);

} // namespace qv::db
