// The same data in two kinds of database (PostgreSQL, MariaDB, SQLite; and PostgreSQL twice),
// one column for each pair of types users meet across them, random values from a fixed
// seed. For each ordered pair: identical data compares equal; one changed cell per column
// is found in that row and column only; the target's script, run by the target's own
// client in a session zone of its own (PGTZ=UTC psql, mariadb at +05:00, sqlite3), leaves
// nothing for the next comparison and leaves every other row of the target as it was.
// JSON documents count as documents (jsonb normalises what it stores), single-precision
// numbers by their single-precision value, bit strings by their bits.
#include "ScriptTestSupport.h"

#include "engine/CompareEngine.h"
#include "db/Connection.h"
#include "script/ScriptGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qv;
using script::Dialect;

namespace {

// Random values with no database attached are drawn, written into a target and a source table as
// each database's own literals, loaded back as panes and compared. Then the source alone is
// changed, a script made from its compared pane is run against the target, and both sides are
// loaded and compared again. The generator of values, the literal writer and the two database
// sides meet in roundTrip, which fixes the order: a script is made after a comparison, and panes
// are reloaded after each write because they don't follow the tables.
enum class Kind { PG, MY, SQ };

const char* kindName(Kind k)
{
    return k == Kind::PG ? "PostgreSQL" : k == Kind::MY ? "MariaDB" : "SQLite";
}

Dialect dialectOf(Kind k)
{
    return k == Kind::PG ? Dialect::PostgreSQL : k == Kind::MY ? Dialect::MySQL : Dialect::SQLite;
}

// What a column's values are, whatever database holds them.
enum class Family { Int, Dec, Dbl, Flt, Bool, VarText, Text, Fixed, Stamp, Zoned, Date, Dur, Bytes, Uuid, Json, Bits };

// One column of the test tables: its name in both of them, the family that picks its values and
// literals, and its declaration in each database.
struct ColumnKind {
    const char* name;
    Family family;
    const char* pg;
    const char* my;
    const char* sq; // nullptr: SQLite takes no part
};

// The order here fixes both the sequence of random draws and the row in which a column is changed
// later, so a new entry in the middle alters the data of the columns after it.
const ColumnKind kColumns[] = {
    {"i", Family::Int, "bigint", "bigint", "integer"},
    {"amount", Family::Dec, "numeric(20,6)", "decimal(24,8)", "numeric"},
    {"dbl", Family::Dbl, "double precision", "double", "double"},
    {"flag", Family::Bool, "boolean", "tinyint(1)", "integer"},
    {"vc", Family::VarText, "citext", "varchar(60) collate utf8mb4_unicode_ci", "varchar(60)"},
    {"tx", Family::Text, "text", "text collate utf8mb4_general_ci", "text"},
    {"ch", Family::Fixed, "char(12)", "char(12)", "char(12)"},
    {"ts", Family::Stamp, "timestamp(6)", "datetime(6)", "datetime"},
    {"tz", Family::Zoned, "timestamptz", "timestamp(6) null", "datetime"},
    {"d", Family::Date, "date", "date", "date"},
    {"du", Family::Dur, "interval", "time(6)", nullptr},
    {"bin", Family::Bytes, "bytea", "longblob", "blob"},
    {"u", Family::Uuid, "uuid", "char(36)", "uuid"},
    {"j", Family::Json, "jsonb", "json", "text"},
    {"jt", Family::Json, "json", "json", "text"},
    // Single precision: compared with every kind by the single-precision value.
    {"f", Family::Flt, "real", "float", "real"},
    {"bt", Family::Bits, "bit(8)", "bit(8)", nullptr},
};

// The result is null for a column that SQLite doesn't take. roundTrip drops such columns before
// create() appends the declaration to its statement, where a null pointer must not arrive.
const char* declOf(const ColumnKind& c, Kind k)
{
    return k == Kind::PG ? c.pg : k == Kind::MY ? c.my : c.sq;
}

// One cell: NULL, or the value in the field its family uses.
struct Cell {
    // A fresh cell is NULL, so make() can return it untouched; code that fills in a value must
    // clear this flag as well.
    bool null = true;
    int64_t i = 0; // Int, Bool, Stamp, Zoned (UTC), Date (days), Dur (micros)
    double d = 0;  // Dbl, Flt
    std::string s; // Dec, texts, Bytes, Uuid, Json, Bits ("01010101")
};

// Which values both kinds can hold: MariaDB has no NaN or infinities, SQLite no NaN.
struct PairLimits {
    bool nan = false;
    bool infinity = false;
};

// All draws come from one generator, so within a build a seed gives the same values again, and one
// draw more or less shifts whatever is drawn after it.
class Values {
public:
    explicit Values(uint64_t seed) : rng_(seed) {}

    // Draws one value for a family. Unless plain is set, one cell in ten is NULL and doubles may
    // be special values; plain asks for an ordinary value that is never NULL, which roundTrip
    // needs for its changes.
    Cell make(Family f, const PairLimits& lim, bool plain = false)
    {
        Cell c;
        if (!plain && pick(10) == 0)
            return c; // NULL
        c.null = false;
        switch (f) {
        // A quarter of the integers sit at the ends of the 64-bit range. The others are shifted
        // right by 0 to 59 bits, which keeps the sign and spreads the sizes: a shift by 59 leaves
        // a number from -16 to 15.
        case Family::Int:
            c.i = pick(4) == 0 ? (pick(2) ? std::numeric_limits<int64_t>::max()
                                          : std::numeric_limits<int64_t>::min() + 1)
                               : static_cast<int64_t>(rng_()) >> pick(60);
            break;
        case Family::Dec: {
            // At most six digits stand on each side of the point, which fits numeric(20,6) and
            // decimal(24,8) alike, so neither column rounds. With no fraction digits the text ends
            // in a point, and "-123." is cut to "-123".
            c.s = (pick(2) ? "-" : "") + std::to_string(pick(1000000)) + "." + digits(pick(7));
            if (c.s.back() == '.')
                c.s.pop_back();
            break;
        }
        case Family::Dbl:
            c.d = dbl(lim, plain);
            break;
        case Family::Bool:
            c.i = pick(2);
            break;
        case Family::VarText:
        case Family::Text:
            c.s = text(f == Family::VarText ? 40 : 80, true);
            break;
        case Family::Fixed:
            // A limit of 12 gives at most three pieces of up to three characters, so 9 at most,
            // which fits char(12). No blanks are added at the end, since char columns can't tell
            // them from their own padding.
            c.s = text(12, false);
            while (!c.s.empty() && c.s.back() == ' ')
                c.s.pop_back();
            break;
        case Family::Stamp:
        case Family::Zoned: {
            // Around the 2024 changes of daylight-saving time, and anywhere in 2000..2037.
            static const int64_t changes[] = {db::daysFromCivil(2024, 3, 31),
                                              db::daysFromCivil(2024, 10, 27)};
            const int64_t day =
                pick(2) ? changes[pick(2)] : db::daysFromCivil(2000 + pick(38), 1 + pick(12), 1 + pick(28));
            // The time of day lies in the first four hours, 00:00:00 to 03:59:59.999999 UTC, and
            // so falls on both sides of 01:00 UTC, when European clocks change on the two fixed
            // days.
            c.i = day * 86400000000LL + static_cast<int64_t>(pick(4 * 3600)) * 1000000LL + pick(1000000);
            break;
        }
        case Family::Date:
            // Days stop at 28 so that each month has them; years run from 1 to 9999.
            c.i = db::daysFromCivil(1 + pick(9999), 1 + pick(12), 1 + pick(28));
            break;
        case Family::Dur: {
            // In order: minus one second, 838:59:59 (the largest hours, minutes and seconds of a
            // MariaDB TIME), minus twelve hours, and zero.
            static const int64_t edges[] = {-1000000LL, 838LL * 3600000000LL + 59 * 60000000LL + 59000000LL,
                                            -12LL * 3600000000LL, 0};
            // pick() is unsigned, so this whole expression is too: a negative value wraps around
            // and becomes negative again when stored in the signed field. The random part stays
            // below 838 hours in either direction, inside the range of TIME.
            c.i = pick(3) == 0 ? edges[pick(4)]
                               : (static_cast<int64_t>(pick(838 * 3600)) * 1000000LL + pick(1000000)) *
                                     (pick(2) ? -1 : 1);
            break;
        }
        case Family::Bytes: {
            // A third of the values hold each byte from 0 to 255 once, in order, NUL and quotes
            // included. The others have 0 to 39 random bytes, so empty values occur and the length
            // 256 marks the first sort without doubt.
            const size_t n = pick(3) == 0 ? 256 : pick(40);
            for (size_t k = 0; k < n; ++k)
                c.s.push_back(static_cast<char>(n == 256 ? k : pick(256)));
            break;
        }
        case Family::Uuid: {
            static const char* hex = "0123456789abcdef";
            for (int k = 0; k < 36; ++k)
                c.s.push_back(k == 8 || k == 13 || k == 18 || k == 23 ? '-' : hex[pick(16)]);
            break;
        }
        case Family::Json: {
            // The same documents as jsonb prints them or otherwise: keys out of order, other
            // blanks, \u escapes, a number written 2.50.
            const std::string k = std::to_string(pick(100000)), t = jsonSafe(text(12, false));
            switch (pick(4)) {
            case 0:
                c.s = "{\"k\": " + k + ", \"s\": \"" + t + "\"}";
                break;
            case 1:
                c.s = "{\"s\":\"" + t + "\",\"k\":" + k + "}";
                break;
            case 2:
                c.s = "{ \"zz\" : [1, 2.50, {\"b\": null, \"a\": true}], \"k\" : " + k + " }";
                break;
            default:
                c.s = "{\"e\": \"caf\\u00e9 \\\"q\\\" \\n\", \"k\": " + k + "}";
                break;
            }
            break;
        }
        case Family::Flt: {
            // 16777217 reads as 16777216 in single precision; 0.1 and 1/3 have no exact form.
            static const double edges[] = {16777217.0, 0.1, 1.0 / 3.0, -2.5, 3.4e38, 1e-30};
            // The plain double is below 2^99 in size, so the cast to float can't overflow. No
            // limits are passed on, so this family never yields NaN or infinity for any pair.
            c.d = pick(2) ? edges[pick(std::size(edges))]
                          : static_cast<double>(static_cast<float>(dbl(PairLimits{}, true)));
            break;
        }
        case Family::Bits:
            for (int k = 0; k < 8; ++k)
                c.s.push_back(static_cast<char>('0' + pick(2)));
            break;
        }
        return c;
    }

    // A number from 0 to n - 1; for n of 0 the result is 0 and the generator doesn't advance.
    uint64_t pick(uint64_t n) { return n ? rng_() % n : 0; }

private:
    std::string digits(uint64_t n)
    {
        std::string s;
        for (uint64_t k = 0; k < n && k < 6; ++k)
            s.push_back(static_cast<char>('0' + pick(10)));
        return s;
    }

    // Three of eight draws give negative zero, the smallest positive double or one of the two
    // largest in size. Two more give infinity or NaN where the pair can hold them and otherwise
    // fall through to the ordinary number below, as the remaining three do.
    double dbl(const PairLimits& lim, bool plain)
    {
        if (!plain) {
            switch (pick(8)) {
            case 0:
                return -0.0;
            case 1:
                return 5e-324;
            case 2:
                return pick(2) ? 1.7976931348623157e308 : -1.7976931348623157e308;
            case 3:
                if (lim.infinity)
                    return pick(2) ? HUGE_VAL : -HUGE_VAL;
                break;
            case 4:
                if (lim.nan)
                    return std::nan("");
                break;
            default:
                break;
            }
        }
        // The top 53 bits divided by 2^53 give an exact fraction from 0 up to but not including 1,
        // which is then scaled by a power of two from 2^-100 to 2^99 and given a random sign.
        return std::ldexp(static_cast<double>(rng_() >> 11) / 9007199254740992.0,
                          static_cast<int>(pick(200)) - 100) *
               (pick(2) ? -1 : 1);
    }

    // Case-only twins, accents, trailing blanks, Cyrillic and emoji.
    std::string text(size_t most, bool blanks)
    {
        static const char* pieces[] = {"a", "A", "b", "B", "e",  "é",   "É", "z",
                                       "Ж", "ж", "😀", "'", "\\", "x y", "0"};
        std::string s;
        // The limit bounds the length through the number of pieces: 40 allows ten pieces of up to
        // three characters and three blanks, 33 characters in all, well within varchar(60). A
        // longer piece must be checked against the declared column widths.
        const size_t n = 1 + pick(most / 4);
        for (size_t k = 0; k < n; ++k)
            s += pieces[pick(std::size(pieces))];
        if (blanks && pick(3) == 0)
            s += std::string(1 + pick(3), ' ');
        return s;
    }

    // Drops backslashes and double quotes so that the text can stand between JSON quotes without
    // escapes. Single quotes stay; the SQL literal takes care of them.
    static std::string jsonSafe(std::string s)
    {
        std::string out;
        for (char c : s)
            if (c != '\\' && c != '"')
                out += c;
        return out;
    }

    std::mt19937_64 rng_;
};

// A cell as the kind's own SQL literal.
std::string literal(const ColumnKind& col, Kind k, const Cell& c)
{
    if (c.null)
        return "null";
    const Dialect dl = dialectOf(k);
    std::string out;
    switch (col.family) {
    case Family::Int:
        return std::to_string(c.i);
    case Family::Dec:
        return c.s;
    case Family::Flt:
        // The double is written as drawn and the column does the rounding: 16777217 becomes
        // 16777216 in a PostgreSQL real or a MariaDB float, while SQLite's real keeps the double.
        // The sides then agree in single precision only.
        return db::formatDouble(c.d);
    case Family::Bits:
        return (k == Kind::PG ? "B'" : "b'") + c.s + "'";
    case Family::Dbl:
        if (std::isnan(c.d))
            return "'NaN'";
        // Pairs with MariaDB never draw an infinity, so the second form serves SQLite, which reads
        // 9e999 as a number beyond the range of a double and makes it infinite.
        if (std::isinf(c.d))
            return k == Kind::PG ? (c.d > 0 ? "'Infinity'" : "'-Infinity'") : (c.d > 0 ? "9e999" : "-9e999");
        // Negative zero equals zero, so only the sign bit shows it. PostgreSQL needs the quoted
        // form, because a bare number would be read as integer or numeric, which have no negative
        // zero.
        if (c.d == 0 && std::signbit(c.d))
            return k == Kind::PG ? "'-0'" : "-0e0";
        return db::formatDouble(c.d);
    case Family::Bool:
        return k == Kind::PG ? (c.i ? "true" : "false") : (c.i ? "1" : "0");
    case Family::Stamp:
    case Family::Zoned:
        // A zoned value for PostgreSQL carries +00 because the session is set to Europe/Berlin and
        // would otherwise take the text as Berlin time, an hour or two away from the instant
        // meant.
        script::appendTextLiteral(
            out, db::formatDateTime(c.i) + (col.family == Family::Zoned && k == Kind::PG ? "+00" : ""), dl);
        return out;
    case Family::Date:
        script::appendTextLiteral(out, db::formatDate(c.i), dl);
        return out;
    case Family::Dur:
        script::appendTextLiteral(out, db::formatTime(c.i), dl);
        return out;
    case Family::Bytes:
        script::appendBinaryLiteral(out, c.s, dl);
        return out;
    default:
        // Texts, UUIDs and JSON documents all go in as quoted text, which the database converts to
        // the type of the column.
        script::appendTextLiteral(out, c.s, dl);
        return out;
    }
}

void exec(db::Connection& conn, const std::string& sql)
{
    db::Query q(&conn);
    q.setSql(sql);
    q.execute();
}

// One database of a pair: where its table lives and how it is reached.
class Side {
public:
    // A server side uses the one database its environment names, so when both sides are PostgreSQL
    // they share it and just the table names keep them apart. A SQLite side gets a file of its
    // own.
    Side(Kind kind, const std::string& table, const std::filesystem::path& sqliteFile)
        : kind_(kind), table_(table), file_(sqliteFile)
    {
        // A leftover file is removed first, and an empty one is put in its place before the
        // connection opens; SQLite takes a file of zero length as a new database.
        if (kind == Kind::SQ) {
            std::filesystem::remove(file_);
            conn_.params().add("DriverID", "SQLite");
            conn_.params().add("Database", file_.string());
            FILE* f = std::fopen(file_.c_str(), "wb");
            if (f)
                std::fclose(f);
        } else {
            env_ = kind == Kind::PG ? test::ServerEnv::pg() : test::ServerEnv::my();
            env_.fill(conn_.params());
        }
        conn_.open();
        if (kind == Kind::PG) {
            // The extension must exist before create() declares a citext column.
            exec(conn_, "create extension if not exists citext");
            // The pane reads in a zone with daylight-saving changes: nothing may depend on it.
            exec(conn_, "set time zone 'Europe/Berlin'");
        }
    }

    Kind kind() const { return kind_; }
    const std::string& table() const { return table_; }
    db::Connection& conn() { return conn_; }

    void create(const std::vector<const ColumnKind*>& cols)
    {
        exec(conn_, "drop table if exists " + table_);
        std::string ddl = "create table " + table_ + " (id integer primary key";
        for (const ColumnKind* c : cols)
            ddl += std::string(", ") + c->name + " " + declOf(*c, kind_);
        exec(conn_, ddl + ")");
    }

    // The statement names no columns, so the cells must come in the order create() was given, with
    // one cell for each column.
    void insert(int id, const std::vector<const ColumnKind*>& cols, const std::vector<Cell>& row)
    {
        std::string sql = "insert into " + table_ + " values (" + std::to_string(id);
        for (size_t k = 0; k < cols.size(); ++k)
            sql += ", " + literal(*cols[k], kind_, row[k]);
        exec(conn_, sql + ")");
    }

    db::MemTable load()
    {
        return test::loadPane(conn_, dialectOf(kind_), "select * from " + table_ + " order by id");
    }

    // Runs a script file with the kind's own client, in a session zone other than UTC
    // where the client has one.
    int run(const std::filesystem::path& script, const std::filesystem::path& log)
    {
        test::ClientTarget t{dialectOf(kind_), file_.string(), env_};
        // The client's zone differs from the pane's Europe/Berlin, so a script that left the
        // offset of an instant to the session would store another instant and fail the next
        // comparison.
        if (kind_ == Kind::PG)
            return test::runClient(t, script, log, "PGTZ=UTC");
        if (kind_ == Kind::MY)
            return test::runClient(t, script, log, "--init-command=\"set time_zone='+05:00'\"");
        conn_.close(); // sqlite3 writes the file
        const int rc = test::runClient(t, script, log);
        // The connection is opened again whatever the client returned, so the side can still be
        // loaded afterwards.
        conn_.open();
        return rc;
    }

private:
    Kind kind_;
    std::string table_;
    std::filesystem::path file_;
    // Filled in for the server kinds; it keeps its defaults for SQLite.
    test::ServerEnv env_;
    db::Connection conn_;
};

int differences(const engine::CompareResult& r)
{
    return r.changed + r.only1 + r.only2;
}

// The text of every query column of the rows whose id is not in `skip`, in id order.
std::string checksum(db::MemTable& t, const std::set<int64_t>& skip)
{
    std::map<int64_t, std::string> rows;
    const int id = t.fieldByName("id");
    // The index of this field serves as the number of columns to read, so fields from it onwards
    // stay out of the text.
    const int n = t.fieldByName("*");
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t p = t.physAt(pos);
        const int64_t key = t.valueAt(p, id).toInt();
        if (skip.count(key))
            continue;
        std::string text;
        // NULL is spelled out so that it differs from an empty text.
        for (int c = 0; c < n; ++c)
            text += (t.isNull(p, c) ? std::string("<null>") : t.textAt(p, c)) + "|";
        rows[key] = text;
    }
    std::string all;
    for (const auto& [key, text] : rows)
        all += std::to_string(key) + ":" + text + "\n";
    // The count stands beside the hash so that a failure shows whether rows went missing or their
    // contents changed.
    return std::to_string(rows.size()) + " rows, " + std::to_string(std::hash<std::string>{}(all));
}

// Gives the text of cell_list for one id, which compareTables must have filled before. A missing
// row gives a text that no marker equals, so the caller's check fails with a readable message.
std::string markerOf(db::MemTable& t, int64_t id)
{
    const int idCol = t.fieldByName("id"), marker = t.fieldByName("cell_list");
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t p = t.physAt(pos);
        if (!t.isNull(p, idCol) && t.valueAt(p, idCol).toInt() == id)
            return t.textAt(p, marker);
    }
    return "<no row>";
}

// The target's table, made to hold the source's data by the target's script.
void roundTrip(Kind targetKind, Kind sourceKind, uint64_t seed)
{
    SCOPED_TRACE(std::string("target ") + kindName(targetKind) + ", source " + kindName(sourceKind));
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    Side target(targetKind, "qv_xk_target", dir / ("qv_xk_t_" + pid + ".db"));
    Side source(sourceKind, "qv_xk_source", dir / ("qv_xk_s_" + pid + ".db"));

    PairLimits lim;
    lim.nan = targetKind == Kind::PG && sourceKind == Kind::PG;
    lim.infinity = targetKind != Kind::MY && sourceKind != Kind::MY;
    std::vector<const ColumnKind*> cols;
    // A column takes part when both kinds declare it: all 17 for PostgreSQL with MariaDB, 15 when
    // SQLite is one side. The pointers lead into the constant table and stay valid.
    for (const ColumnKind& c : kColumns)
        if (declOf(c, targetKind) && declOf(c, sourceKind))
            cols.push_back(&c);

    Values values(seed);
    // There must be at least two rows more than columns: with 17 columns rows 2 to 18 are changed
    // and row 40 is deleted from the source, and these must not overlap.
    const int rows = 40;
    target.create(cols);
    source.create(cols);
    std::vector<std::vector<Cell>> data;
    for (int id = 1; id <= rows; ++id) {
        std::vector<Cell> row;
        for (const ColumnKind* c : cols)
            row.push_back(values.make(c->family, lim));
        // Both sides get the same cell, each through its own literal, and the cells are kept so
        // that the changes below can be checked against the old values.
        target.insert(id, cols, row);
        source.insert(id, cols, row);
        data.push_back(row);
    }
    {
        db::MemTable t = target.load(), s = source.load();
        const engine::CompareResult r = engine::compareTables(t, s, {"id"});
        EXPECT_EQ(differences(r), 0) << "identical data";
    }

    // One changed cell per column, each in a row of its own; one row only in the target,
    // one only in the source.
    std::map<int64_t, size_t> changed; // id -> column
    for (size_t k = 0; k < cols.size(); ++k) {
        const int64_t id = static_cast<int64_t>(k) + 2;
        // A plain value is never NULL, so a cell that was NULL is certain to differ after the
        // change.
        Cell now = values.make(cols[k]->family, lim, true);
        const Cell& was = data[static_cast<size_t>(id - 1)][k];
        auto same = [&] {
            // Two different doubles may round to the same float, as 16777217 and 16777216 do, and
            // the comparison would rightly find no change there.
            if (cols[k]->family == Family::Flt) // a change single precision can hold
                return static_cast<float>(now.d) == static_cast<float>(was.d);
            return literal(*cols[k], sourceKind, now) == literal(*cols[k], sourceKind, was);
        };
        // Draws again until the value differs; the lambda holds now by reference and so sees each
        // new draw. An old NULL ends the loop at once, before same() would look at its unused
        // fields.
        while (!was.null && same())
            now = values.make(cols[k]->family, lim, true);
        if (cols[k]->family == Family::Bool && !was.null)
            now.i = 1 - was.i;
        // The source alone is changed, so the target still holds the old value, which the script
        // has to replace.
        exec(source.conn(), "update " + source.table() + " set " + cols[k]->name + " = " +
                                literal(*cols[k], sourceKind, now) + " where id = " + std::to_string(id));
        changed[id] = k;
    }
    const int64_t onlyTarget = rows, onlySource = rows + 1;
    exec(source.conn(), "delete from " + source.table() + " where id = " + std::to_string(onlyTarget));
    std::vector<Cell> extra;
    for (const ColumnKind* c : cols)
        extra.push_back(values.make(c->family, lim));
    source.insert(static_cast<int>(onlySource), cols, extra);

    db::MemTable t = target.load(), s = source.load();
    const engine::CompareResult r = engine::compareTables(t, s, {"id"});
    // Each change has a row of its own, so the number of changed rows equals the number of
    // columns.
    EXPECT_EQ(r.changed, static_cast<int>(cols.size()));
    EXPECT_EQ(r.only1, 1);
    EXPECT_EQ(r.only2, 1);
    // Markers count fields from 1 while fieldByName counts from 0: column i follows id at index 1,
    // so its marker is "2". Equality with a single number also shows that no other cell of the row
    // was marked.
    for (const auto& [id, k] : changed)
        EXPECT_EQ(markerOf(t, id), std::to_string(t.fieldByName(cols[k]->name) + 1)) << cols[k]->name;

    // Holds each id the script may touch. The row only in the source is absent from the target now
    // and present later, so leaving it out keeps the two checksums comparable: with 17 columns
    // both cover row 1 and rows 19 to 39, 22 rows.
    std::set<int64_t> touched{onlyTarget, onlySource};
    for (const auto& [id, k] : changed)
        touched.insert(id);
    const std::string untouchedBefore = checksum(t, touched);

    script::ScriptOptions opt;
    opt.tableName = target.table();
    opt.keyColumns = {"id"};
    opt.comparisonKeys = {"id"};
    opt.dialect = dialectOf(targetKind);
    opt.singleTransaction = true;
    // The options point to the local pane t, which must outlive the call that generates the
    // script; the finder on the next line is built over both panes, with id as the key.
    opt.target = &t;
    opt.targetRow = engine::CounterpartFinder(s, t, {"id"});
    std::vector<std::string> lines;
    script::GenerateUpdateScript(s, opt, lines);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    const std::filesystem::path file = dir / ("qv_xk_" + pid + ".sql"), log = dir / ("qv_xk_" + pid + ".log");
    test::writeFile(file, text);
    // With this variable set, each script is printed to stderr, even when the test passes.
    if (std::getenv("QV_XK_DUMP"))
        std::fprintf(stderr, "%s\n", text.c_str());
    // A failed client ends this pair here, with the script and the log left on disk, and the
    // caller goes on to the next pair.
    ASSERT_EQ(target.run(file, log), 0) << test::readFile(log) << "\n" << text;

    // Both panes are loaded afresh, since the earlier ones hold the rows and markers from before
    // the script ran.
    db::MemTable after = target.load(), again = source.load();
    const engine::CompareResult r2 = engine::compareTables(after, again, {"id"});
    EXPECT_EQ(differences(r2), 0) << text;
    // On failure each target row that still carries a marker is listed with its id, which is
    // column 0, to lead to the column at fault.
    if (differences(r2) != 0) {
        for (int pos = 0; pos < after.rowCount(); ++pos) {
            const uint32_t p = after.physAt(pos);
            const std::string m = after.textAt(p, after.fieldByName("cell_list"));
            if (!m.empty())
                ADD_FAILURE() << "left: id " << after.textAt(p, 0) << " marker " << m;
        }
    }
    EXPECT_EQ(checksum(after, touched), untouchedBefore);
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}

struct Pair {
    Kind target, source;
};

} // namespace

// Runs both directions of each pair of different kinds, then PostgreSQL with itself, the one pair
// that draws NaN. Both servers are asked for before the first pair runs.
TEST(CrossKind, ScriptsMakeEachKindHoldTheOthersData)
{
    const Pair pairs[] = {{Kind::PG, Kind::MY}, {Kind::MY, Kind::PG}, {Kind::PG, Kind::SQ},
                          {Kind::SQ, Kind::PG}, {Kind::MY, Kind::SQ}, {Kind::SQ, Kind::MY},
                          {Kind::PG, Kind::PG}};
    const test::ServerEnv pg = test::ServerEnv::pg(), my = test::ServerEnv::my();
    QV_NEED_SERVER(pg);
    QV_NEED_SERVER(my);
    // The pairs get the seeds 17 to 23 in order, so a new pair added at the end leaves the data of
    // the others as it was.
    uint64_t seed = 17;
    for (const Pair& p : pairs)
        roundTrip(p.target, p.source, seed++);
}
