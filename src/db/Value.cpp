#include "db/Value.h"

#include "db/AsciiText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::db {

const char* fieldTypeName(FieldType t)
{
    switch (t) {
    case FieldType::ftUnknown:
        return "ftUnknown";
    case FieldType::ftString:
        return "ftString";
    case FieldType::ftWideString:
        return "ftWideString";
    case FieldType::ftFixedChar:
        return "ftFixedChar";
    case FieldType::ftFixedWideChar:
        return "ftFixedWideChar";
    case FieldType::ftMemo:
        return "ftMemo";
    case FieldType::ftWideMemo:
        return "ftWideMemo";
    case FieldType::ftShortint:
        return "ftShortint";
    case FieldType::ftSmallint:
        return "ftSmallint";
    case FieldType::ftInteger:
        return "ftInteger";
    case FieldType::ftLargeint:
        return "ftLargeint";
    case FieldType::ftBoolean:
        return "ftBoolean";
    case FieldType::ftSingle:
        return "ftSingle";
    case FieldType::ftFloat:
        return "ftFloat";
    case FieldType::ftCurrency:
        return "ftCurrency";
    case FieldType::ftBCD:
        return "ftBCD";
    case FieldType::ftFMTBcd:
        return "ftFMTBcd";
    case FieldType::ftDate:
        return "ftDate";
    case FieldType::ftTime:
        return "ftTime";
    case FieldType::ftDateTime:
        return "ftDateTime";
    case FieldType::ftTimeStamp:
        return "ftTimeStamp";
    case FieldType::ftTimeStampOffset:
        return "ftTimeStampOffset";
    case FieldType::ftBlob:
        return "ftBlob";
    case FieldType::ftBytes:
        return "ftBytes";
    case FieldType::ftVarBytes:
        return "ftVarBytes";
    case FieldType::ftGuid:
        return "ftGuid";
    }
    return "ftUnknown";
}

bool isIntegerType(FieldType t)
{
    return t == FieldType::ftShortint || t == FieldType::ftSmallint || t == FieldType::ftInteger ||
           t == FieldType::ftLargeint;
}
bool isFloatType(FieldType t)
{
    return t == FieldType::ftSingle || t == FieldType::ftFloat || t == FieldType::ftCurrency;
}
bool isDecimalType(FieldType t)
{
    return t == FieldType::ftBCD || t == FieldType::ftFMTBcd;
}
bool isNumericType(FieldType t)
{
    return isIntegerType(t) || isFloatType(t) || isDecimalType(t);
}
bool isTextType(FieldType t)
{
    return t == FieldType::ftString || t == FieldType::ftWideString || t == FieldType::ftFixedChar ||
           t == FieldType::ftFixedWideChar || t == FieldType::ftMemo || t == FieldType::ftWideMemo ||
           t == FieldType::ftGuid;
}
bool isBinaryType(FieldType t)
{
    return t == FieldType::ftBlob || t == FieldType::ftBytes || t == FieldType::ftVarBytes;
}
bool isTemporalType(FieldType t)
{
    return t == FieldType::ftDate || t == FieldType::ftTime || t == FieldType::ftDateTime ||
           t == FieldType::ftTimeStamp || t == FieldType::ftTimeStampOffset;
}

Storage storageOf(FieldType t)
{
    if (t == FieldType::ftTimeStampOffset)
        return Storage::Bytes;
    if (isIntegerType(t) || t == FieldType::ftBoolean || isTemporalType(t))
        return Storage::Int;
    if (isFloatType(t))
        return Storage::Double;
    return Storage::Bytes;
}

// ---- calendar and text forms ------------------------------------------------

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

unsigned daysInMonth(int64_t y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return kDays[m - 1];
}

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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The whole of a non-empty s as one number: an optional sign, then what from_chars reads.
template <class T> bool parseWhole(std::string_view s, T& v)
{
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+' && ++b != e && *b == '-')
        return false;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// Exact integer parse: optional sign, digits, nothing else.
bool parseInt64(std::string_view s, int64_t& v)
{
    return !s.empty() && parseWhole(s, v);
}

bool parseDoubleExact(std::string_view s, double& v)
{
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
    return parseInt64(s, v);
}
} // namespace

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string formatDouble(double v)
{
    // PostgreSQL's spellings, which every reader of the program's texts accepts back.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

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
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && hd < 9) {
        h = h * 10 + (s[pos++] - '0');
        ++hd;
    }
    int64_t mi = 0, se = 0;
    if (hd == 0 || pos + 6 > s.size() || s[pos] != ':' || !digits(s, pos + 1, 2, mi) || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, se) || mi > 59 || se > 59)
        return false;
    pos += 6;
    int64_t frac = 0;
    if (pos < s.size()) {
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
                scale /= 10;
            }
        }
    }
    if (mi > 59 || sec > 59)
        return false;
    if (h > 23 && !(h == 24 && mi == 0 && sec == 0 && frac == 0))
        return false;
    micros = ((h * 60 + mi) * 60 + sec) * kMicrosPerSecond + frac;
    return true;
}

bool parseDateTime(std::string_view s, int64_t& micros)
{
    if (s.size() < 10)
        return false;
    int64_t days;
    if (!parseDate(s.substr(0, 10), days))
        return false;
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

std::string formatUtcOffset(int32_t offsetSeconds)
{
    std::string out;
    out.push_back(offsetSeconds < 0 ? '-' : '+');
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

std::string formatZonedDateTime(int64_t utcMicros, int32_t offsetSeconds)
{
    return formatDateTime(utcMicros + int64_t(offsetSeconds) * kMicrosPerSecond) +
           formatUtcOffset(offsetSeconds);
}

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

std::string normaliseDecimal(std::string_view s, bool* ok)
{
    auto fail = [&]() {
        if (ok)
            *ok = false;
        return std::string();
    };
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    std::string intPart, fracPart;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        intPart.push_back(s[i++]);
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            fracPart.push_back(s[i++]);
    }
    if (intPart.empty() && fracPart.empty())
        return fail();
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            eneg = s[i++] == '-';
        if (i == s.size())
            return fail();
        int64_t e = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            e = e * 10 + (s[i++] - '0');
            if (e > 100000)
                return fail(); // no sane decimal has such an exponent
        }
        if (eneg) {
            const size_t n = static_cast<size_t>(e);
            if (n > intPart.size())
                intPart.insert(0, n - intPart.size(), '0');
            fracPart.insert(0, intPart.substr(intPart.size() - n));
            intPart.resize(intPart.size() - n);
        } else {
            const size_t n = static_cast<size_t>(e);
            if (n > fracPart.size())
                fracPart.append(n - fracPart.size(), '0');
            intPart += fracPart.substr(0, n);
            fracPart.erase(0, n);
        }
    }
    if (i != s.size())
        return fail();
    size_t lead = intPart.find_first_not_of('0');
    intPart = lead == std::string::npos ? std::string() : intPart.substr(lead);
    while (!fracPart.empty() && fracPart.back() == '0')
        fracPart.pop_back();
    std::string out;
    out.reserve(intPart.size() + fracPart.size() + 3);
    if (neg && !(intPart.empty() && fracPart.empty()))
        out.push_back('-');
    out += intPart.empty() ? "0" : intPart;
    if (!fracPart.empty()) {
        out.push_back('.');
        out += fracPart;
    }
    if (ok)
        *ok = true;
    return out;
}

// ---- Value ------------------------------------------------------------------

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
    r.s_ = formatZonedDateTime(utcMicros, offsetSeconds);
    return r;
}

std::string Value::asString() const
{
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Int: {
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
        return i_;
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
        return static_cast<double>(i_);
    case Kind::Date:
        return static_cast<double>(i_);
    case Kind::Time:
    case Kind::DateTime:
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
        return d_ != 0;
    case Kind::Decimal:
        return s_ != "0";
    case Kind::Text:
    case Kind::Bytes:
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
        return i_ + int64_t(off_) * kMicrosPerSecond;
    case Kind::Text:
    case Kind::Bytes: {
        int64_t v;
        if (parseDateTime(s_, v))
            return v;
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
        if (isTemporal())
            conversionError(asString(), "integer");
        const int64_t v = toInt();
        if (t == FieldType::ftLargeint)
            return kind_ == Kind::Int ? *this : fromInt(v);
        int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
        if (t == FieldType::ftShortint)
            lo = -128, hi = 127;
        else if (t == FieldType::ftSmallint)
            lo = -32768, hi = 32767;
        else if (t == FieldType::ftInteger)
            lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        if (v < lo || v > hi)
            throw DbError("Value " + std::to_string(v) + " is out of range for " + fieldTypeName(t));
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
        return fromBytes(asString());
    }
    // texts, GUIDs and anything unknown keep the text form
    if (kind_ == Kind::Text)
        return *this;
    return fromText(asString());
}

bool Value::operator==(const Value& o) const
{
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Double:
        return d_ == o.d_;
    case Kind::ZonedDateTime:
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
