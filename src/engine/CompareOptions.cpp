/*
 * Decides whether two cells already found different may still count as equal, and turns the
 * options in force into label and value texts. equalUnderOptions sends a pair down one path only:
 * two numbers go to the tolerances, two texts to the case and blank rules, and other pairs stay
 * different. Nothing is kept between calls.
 */
#include "engine/CompareOptions.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace qv::engine {

namespace {

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // Going through QString lets case folding cover letters beyond ASCII, such as Cyrillic column
    // names in UTF-8.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A number's value as a double, when the value is a number.
bool numberOf(const db::Value& v, double& out)
{
    switch (v.kind()) {
    case db::Value::Kind::Int:
        out = static_cast<double>(v.intValue());
        return true;
    case db::Value::Kind::Double:
        out = v.doubleValue();
        return true;
    case db::Value::Kind::Decimal:
        out = std::strtod(v.str().c_str(), nullptr);
        return true;
    default:
        return false;
    }
}

// The result is a view into the caller's text, which must outlive it; a text of blanks alone
// becomes empty.
std::string_view withoutBlanks(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string number(double v)
{
    // The stream's default format keeps six significant digits, so 0.05 reads "0.05".
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

bool CompareOptions::ignores(const std::string& column) const
{
    return std::any_of(ignoredColumns.begin(), ignoredColumns.end(),
                       [&column](const std::string& n) { return sameNameIgnoringCase(n, column); });
}

std::vector<std::pair<std::string, std::string>> CompareOptions::describe() const
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!ignoredColumns.empty()) {
        std::string list;
        for (const std::string& n : ignoredColumns)
            list += (list.empty() ? "" : ", ") + n;
        out.emplace_back("Не сравнивать колонки", list);
    }
    if (tolerance > 0)
        out.emplace_back("Допуск для чисел", number(tolerance));
    if (relativeTolerance > 0)
        out.emplace_back("Относительный допуск для чисел", number(relativeTolerance));
    if (ignoreCase)
        out.emplace_back("Без учёта регистра", "да");
    if (ignoreTrailingBlanks)
        out.emplace_back("Без учёта пробелов в конце", "да");
    return out;
}

bool equalUnderOptions(const CompareOptions& options, const db::MemTable& t1, uint32_t p1, int c1,
                       const db::MemTable& t2, uint32_t p2, int c2)
{
    if (!options.relaxesValues() || t1.isNull(p1, c1) || t2.isNull(p2, c2))
        return false;
    const db::Value a = t1.valueAt(p1, c1), b = t2.valueAt(p2, c2);
    double x = 0, y = 0;
    if (numberOf(a, x) && numberOf(b, y)) {
        // A NaN fails ordinary comparisons, so the pair is left different before any arithmetic.
        if (std::isnan(x) || std::isnan(y))
            return false;
        const double larger = std::max(std::fabs(x), std::fabs(y));
        // Decimal texts reach here through binary doubles: a gap written exactly at the
        // tolerance ("100.15" against "100.10" for 0.05) may come out a few units of the last
        // place above it, and still counts as within.
        const double gap = std::fabs(x - y) - 4 * std::numeric_limits<double>::epsilon() * larger;
        // With 200 against 198 and a relative tolerance of 0.01, the gap of about 2 is within 0.01
        // * 200. The > 0 tests matter because the rounding allowance can make the gap negative,
        // which would pass even a tolerance of zero.
        return (options.tolerance > 0 && gap <= options.tolerance) ||
               (options.relativeTolerance > 0 && gap <= options.relativeTolerance * larger);
    }
    // A number against a text also ends here and stays different.
    if (a.kind() != db::Value::Kind::Text || b.kind() != db::Value::Kind::Text)
        return false;
    if (!options.ignoreCase && !options.ignoreTrailingBlanks)
        return false;
    std::string_view s = a.str(), t = b.str();
    if (options.ignoreTrailingBlanks) {
        s = withoutBlanks(s);
        t = withoutBlanks(t);
    }
    if (!options.ignoreCase)
        return s == t;
    // The length is passed explicitly because a trimmed view does not end at a terminating zero.
    const QString u = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    const QString v = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    return u.compare(v, Qt::CaseInsensitive) == 0;
}

} // namespace qv::engine
