// The text forms of dates, times, date-times, zoned date-times and durations.
#include "db/Calendar.h"
#include "db/Value.h"

#include <charconv>
#include <string>

namespace qv::db {

namespace {

// Pads with zeros to at least width digits and never cuts a longer number: 7 at width 2 gives
// "07", 12024 at width 4 stays "12024". The sign goes before the zeros and does not count towards
// width, so year -43 becomes "-0043", the form parseDateTime reads back.
void putDigits(std::string& out, int64_t v, int width)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
    if (v < 0)
        out.push_back('-');
    for (int n = static_cast<int>(r.ptr - buf); n < width; ++n)
        out.push_back('0');
    out.append(buf, r.ptr);
}

// Reads exactly n digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int64_t& v)
{
    if (pos + n > s.size())
        return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

std::string formatDate(int64_t days)
{
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    std::string out;
    out.reserve(10);
    putDigits(out, y, 4);
    out.push_back('-');
    putDigits(out, m, 2);
    out.push_back('-');
    putDigits(out, d, 2);
    return out;
}

// Hours are not reduced to a day, so a duration of 100 hours gives "100:00:00". A fraction is
// written only when it is not zero, and then with all six digits: 1500000 gives "00:00:01.500000".
std::string formatTime(int64_t micros)
{
    std::string out;
    out.reserve(16);
    // MySQL TIME values are durations and may be negative: the sign goes in front once.
    if (micros < 0) {
        out.push_back('-');
        micros = -micros;
    }
    const int64_t secs = micros / kMicrosPerSecond;
    const int64_t frac = micros % kMicrosPerSecond;
    putDigits(out, secs / 3600, 2);
    out.push_back(':');
    putDigits(out, secs / 60 % 60, 2);
    out.push_back(':');
    putDigits(out, secs % 60, 2);
    if (frac != 0) {
        out.push_back('.');
        putDigits(out, frac, 6);
    }
    return out;
}

// The day count and the clock carry separate signs, so "-1 day +02:00:00" is -86400 + 7200 =
// -79200 seconds. The whole text must be used up, and micros is written only on success.
bool parseDuration(std::string_view s, int64_t& micros)
{
    int64_t days = 0;
    size_t pos = 0;
    // "N day" / "N days", then a blank and the clock, or nothing.
    const size_t dayWord = s.find(" day");
    if (dayWord != std::string_view::npos) {
        std::string_view n = s.substr(0, dayWord);
        bool neg = false;
        if (!n.empty() && (n.front() == '-' || n.front() == '+')) {
            neg = n.front() == '-';
            n.remove_prefix(1);
        }
        if (n.empty() || n.size() > 9)
            return false;
        for (char c : n) {
            if (c < '0' || c > '9')
                return false;
            days = days * 10 + (c - '0');
        }
        if (neg)
            days = -days;
        pos = dayWord + 4;
        if (pos < s.size() && s[pos] == 's')
            ++pos;
        if (pos == s.size()) {
            micros = days * kMicrosPerDay;
            return true;
        }
        if (s[pos] != ' ')
            return false;
        ++pos;
    }
    bool neg = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) {
        neg = s[pos] == '-';
        ++pos;
    }
    int64_t h = 0;
    size_t hd = 0;
    // At most nine digits are taken, which keeps the clock's microseconds within int64_t; a tenth
    // digit then stands where ':' is expected and the text is refused.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && hd < 9) {
        h = h * 10 + (s[pos++] - '0');
        ++hd;
    }
    int64_t mi = 0, se = 0;
    // The length test comes before the fixed positions of ":MM:SS" are read, so they stay inside
    // the text.
    if (hd == 0 || pos + 6 > s.size() || s[pos] != ':' || !digits(s, pos + 1, 2, mi) || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, se) || mi > 59 || se > 59)
        return false;
    pos += 6;
    int64_t frac = 0;
    if (pos < s.size()) {
        // One to six digits must follow the point; a seventh is refused here, whereas parseTime
        // drops it.
        if (s[pos] != '.' || pos + 1 == s.size() || s.size() - pos - 1 > 6)
            return false;
        int64_t scale = 100000;
        for (++pos; pos < s.size(); ++pos, scale /= 10) {
            if (s[pos] < '0' || s[pos] > '9')
                return false;
            frac += (s[pos] - '0') * scale;
        }
    }
    const int64_t clock = (h * 3600 + mi * 60 + se) * kMicrosPerSecond + frac;
    micros = days * kMicrosPerDay + (neg ? -clock : clock);
    return true;
}

std::string formatDateTime(int64_t micros)
{
    // Rounding down instead of towards zero keeps the time of day from going negative before 1970:
    // -1 microsecond is day -1 plus 86399999999, which reads "1969-12-31 23:59:59.999999".
    const int64_t days = floorDiv(micros, kMicrosPerDay);
    return formatDate(days) + ' ' + formatTime(micros - days * kMicrosPerDay);
}

bool parseDate(std::string_view s, int64_t& days)
{
    int64_t y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
        !digits(s, 8, 2, d))
        return false;
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(m)))
        return false;
    days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

bool parseTime(std::string_view s, int64_t& micros)
{
    int64_t h, mi, sec = 0, frac = 0;
    if (s.size() < 5 || s[2] != ':' || !digits(s, 0, 2, h) || !digits(s, 3, 2, mi))
        return false;
    size_t pos = 5;
    if (pos < s.size()) {
        if (s[pos] != ':' || !digits(s, pos + 1, 2, sec))
            return false;
        pos += 3;
        if (pos < s.size()) {
            if (s[pos] != '.' || pos + 1 == s.size())
                return false;
            int64_t scale = 100000;
            for (size_t i = pos + 1; i < s.size(); ++i) {
                if (s[i] < '0' || s[i] > '9')
                    return false;
                frac += (s[i] - '0') * scale; // digits beyond microseconds are dropped
                // After six digits scale is 0, so further digits are still checked but add
                // nothing.
                scale /= 10;
            }
        }
    }
    if (mi > 59 || sec > 59)
        return false;
    // 24:00:00 is allowed as the end of the day and yields kMicrosPerDay, which parseDateTime
    // turns into midnight of the next day.
    if (h > 23 && !(h == 24 && mi == 0 && sec == 0 && frac == 0))
        return false;
    micros = ((h * 60 + mi) * 60 + sec) * kMicrosPerSecond + frac;
    return true;
}

bool parseDateTime(std::string_view s, int64_t& micros)
{
    // A year before 0 as formatDate writes it: "-0043-03-15 12:00:00".
    const bool negativeYear = !s.empty() && s[0] == '-';
    if (negativeYear)
        s.remove_prefix(1);
    if (s.size() < 10)
        return false;
    int64_t days;
    if (!parseDate(s.substr(0, 10), days))
        return false;
    // parseDate has checked the date under the positive year only, so the day number is worked out
    // again with the year negated. The digits calls cannot fail after that check, so their results
    // are ignored.
    if (negativeYear) {
        int64_t y = 0, m = 0, d = 0;
        digits(s, 0, 4, y);
        digits(s, 5, 2, m);
        digits(s, 8, 2, d);
        days = daysFromCivil(-y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    }
    int64_t t = 0;
    if (s.size() > 10) {
        if (s[10] != ' ' && s[10] != 'T')
            return false;
        std::string_view rest = s.substr(11);
        if (!rest.empty() && rest.back() == 'Z')
            rest.remove_suffix(1);
        if (!parseTime(rest, t))
            return false;
    }
    micros = days * kMicrosPerDay + t;
    return true;
}

// Minutes appear only when the offset is not a whole number of hours, and seconds only when it is
// not a whole number of minutes: 3600 gives "+01", 19800 gives "+05:30". The sign is written
// separately because -1800 has zero hours, and "-00:30" would otherwise lose its minus.
std::string formatUtcOffset(int32_t offsetSeconds)
{
    std::string out;
    out.push_back(offsetSeconds < 0 ? '-' : '+');
    // Widened before the negation, as the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t a = offsetSeconds < 0 ? -int64_t(offsetSeconds) : offsetSeconds;
    putDigits(out, a / 3600, 2);
    if (a % 3600 != 0) {
        out.push_back(':');
        putDigits(out, a / 60 % 60, 2);
        if (a % 60 != 0) {
            out.push_back(':');
            putDigits(out, a % 60, 2);
        }
    }
    return out;
}

// The instant comes in as UTC, so the offset is added to show the local clock; parseZonedDateTime
// subtracts it again.
std::string formatZonedDateTime(int64_t utcMicros, int32_t offsetSeconds)
{
    return formatDateTime(utcMicros + int64_t(offsetSeconds) * kMicrosPerSecond) +
           formatUtcOffset(offsetSeconds);
}

// "2024-01-31 12:00:00+02" gives offsetSeconds 7200 and the instant 10:00 UTC. Both outputs are
// set only after the offset and the date-time have been read.
bool parseZonedDateTime(std::string_view s, int64_t& utcMicros, int32_t& offsetSeconds)
{
    // The offset starts at the last sign after the time of day (the date has its own '-').
    if (s.size() < 12)
        return false;
    int64_t off = 0;
    size_t sign = s.find_last_of("+-");
    if (s.back() == 'Z') {
        sign = s.size() - 1;
    } else {
        // Index 11 is the first place after the date and its separator, so a sign before it
        // belongs to the date and the text has no offset.
        if (sign == std::string_view::npos || sign < 11)
            return false;
        const std::string_view o = s.substr(sign + 1);
        int64_t h = 0, m = 0, sec = 0;
        bool ok = digits(o, 0, 2, h);
        switch (o.size()) {
        case 2:
            break;
        case 4: // +HHMM
            ok = ok && digits(o, 2, 2, m);
            break;
        case 5:
            ok = ok && o[2] == ':' && digits(o, 3, 2, m);
            break;
        case 8:
            ok = ok && o[2] == ':' && digits(o, 3, 2, m) && o[5] == ':' && digits(o, 6, 2, sec);
            break;
        default:
            ok = false;
        }
        if (!ok)
            return false;
        if (h > 15 || m > 59 || sec > 59)
            return false;
        off = (h * 60 + m) * 60 + sec;
        if (s[sign] == '-')
            off = -off;
    }
    int64_t wall;
    if (!parseDateTime(s.substr(0, sign), wall))
        return false;
    utcMicros = wall - off * kMicrosPerSecond;
    offsetSeconds = static_cast<int32_t>(off);
    return true;
}

} // namespace qv::db
