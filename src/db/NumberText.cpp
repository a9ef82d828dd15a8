// The text forms of numbers: doubles in the shortest form that reads back the same, and
// exact decimals in their normalised digits.
#include "db/Value.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qv::db {

// to_chars without a precision gives the fewest digits that read back as the same double; left to
// itself it would write "nan" and "inf", so those values are answered first.
std::string formatDouble(double v)
{
    // PostgreSQL's spellings, which every reader of the program's texts accepts back.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // The longest shortest-form double takes 24 characters, so the buffer cannot run out. No
    // terminator is written, hence the length from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Works on the digits as text, so no precision is lost. Failure returns "", which no success does
// (zero gives "0"); ok may be null.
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
    // "5." and ".5" pass, a lone "." or sign does not.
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
            // Checked at each digit, so e cannot overflow and the zero padding below stays
            // bounded.
            if (e > 100000)
                return fail(); // no sane decimal has such an exponent
        }
        // Moves the point left: "1.5e-3" pads "1" to "001", moves it before "5" and ends as
        // "0.0015".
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
    // Trailing characters, blanks included, make the whole text invalid.
    if (i != s.size())
        return fail();
    size_t lead = intPart.find_first_not_of('0');
    intPart = lead == std::string::npos ? std::string() : intPart.substr(lead);
    while (!fracPart.empty() && fracPart.back() == '0')
        fracPart.pop_back();
    std::string out;
    out.reserve(intPart.size() + fracPart.size() + 3);
    // Zero loses its sign: "-0.00" becomes "0".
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

} // namespace qv::db
