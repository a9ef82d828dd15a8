#include "cli/CompareMode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace qv::cli {

namespace {

// A row of a loaded result costs its data plus about this much (cell slots, null bits, the
// table order): 140 bytes for a million 8-column rows of short values, measured.
constexpr uint64_t kRowOverhead = 64;
// MySQL's plan gives rows only.
constexpr uint64_t kMysqlRowBytes = 150;

// The number after "name=" in a plan line, or nothing.
std::optional<double> planNumber(const std::string& line, const std::string& name)
{
    const size_t at = line.find(name + "=");
    if (at == std::string::npos)
        return std::nullopt;
    const char* start = line.c_str() + at + name.size() + 1;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end == start || !std::isfinite(v) || v < 0)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<CompareMode> parseCompareMode(const std::string& text)
{
    if (text == "memory")
        return CompareMode::Memory;
    if (text == "stream")
        return CompareMode::Stream;
    if (text == "auto")
        return CompareMode::Auto;
    return std::nullopt;
}

std::optional<uint64_t> parseSize(const std::string& text)
{
    char* end = nullptr;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    const double number = std::strtod(text.c_str(), &end);
    std::string unit(end);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB"))
        unit.resize(1);
    double scale = 1;
    if (unit == "K")
        scale = 1024.0;
    else if (unit == "M")
        scale = 1024.0 * 1024;
    else if (unit == "G")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T")
        scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    const double bytes = number * scale;
    if (!std::isfinite(bytes) || bytes < 1 || bytes > 1.8e19)
        return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

uint64_t defaultMemoryLimit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return uint64_t(1) << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 4;
}

std::optional<uint64_t> estimateResultBytes(db::Connection& connection, std::optional<db::DbKind> kind,
                                            const std::string& sql)
{
    if (!kind)
        return std::nullopt;
    db::Query q(&connection);
    try {
        switch (*kind) {
        case db::DbKind::PostgreSQL: {
            // The top line of the plan: "... (cost=0.00..431.00 rows=10000 width=244)".
            q.setSql("explain " + sql);
            q.open();
            const std::string top = q.rows().textAt(q.rows().physAt(0), 0);
            const std::optional<double> rows = planNumber(top, "rows"), width = planNumber(top, "width");
            if (!rows || !width)
                return std::nullopt;
            return static_cast<uint64_t>(*rows * (*width + kRowOverhead));
        }
        case db::DbKind::MySQL: {
            // The plan's largest row estimate (a single table's scan, or the driving one).
            q.setSql("explain " + sql);
            q.open();
            const int col = q.rows().findField("rows");
            if (col < 0)
                return std::nullopt;
            double most = 0;
            for (int pos = 0; pos < q.rows().rowCount(); ++pos) {
                const std::string text = q.rows().textAt(q.rows().physAt(pos), col);
                most = std::max(most, std::strtod(text.c_str(), nullptr));
            }
            return static_cast<uint64_t>(most * kMysqlRowBytes);
        }
        case db::DbKind::SQLite: {
            q.setSql("select page_count * page_size from pragma_page_count(), pragma_page_size()");
            q.open();
            return static_cast<uint64_t>(
                std::strtod(q.rows().textAt(q.rows().physAt(0), 0).c_str(), nullptr));
        }
        }
    } catch (const db::DbError&) {
        // No plan for this statement: the caller decides without an estimate.
    }
    return std::nullopt;
}

} // namespace qv::cli
