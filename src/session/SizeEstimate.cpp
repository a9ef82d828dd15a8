#include "session/SizeEstimate.h"

#include "db/Defaults.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace qv::session {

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

uint64_t defaultMemoryLimit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return defaults::kMemoryLimitUnknown;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / defaults::kMemoryLimitDivisor;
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

} // namespace qv::session
