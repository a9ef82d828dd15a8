// Writes a SQLite file with one table t of generated rows, for the load and compare
// benchmarks:
//   gen_sqlite OUT.db --rows N [--seed S] [--variant base|changed]
// Every row's values follow from (seed, id) alone, so the "changed" variant of a seed is
// the base file with about 1% of rows changed in one or two columns, 0.5% deleted and
// 0.5% new ids added at the end. Texts carry quotes, accents and Cyrillic; about 30% of
// `note` is NULL; a row takes about 97 bytes on disk.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// Every step can be undone (an added constant, xor with a right shift, an odd multiplier, all
// modulo 2^64), so two different inputs never give the same output.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A small deterministic stream per (seed, id, purpose).
struct Rng {
    uint64_t s;
    // The purpose keeps streams apart: 1 draws a row's values, 2 its fate, 3 its changes. Drawing
    // more from one therefore leaves the others as they were.
    Rng(uint64_t seed, uint64_t id, uint64_t purpose) : s(mix(seed ^ mix(id ^ mix(purpose)))) {}
    uint64_t next() { return s = mix(s); }
    // n must not be 0; results run from 0 to n - 1.
    uint64_t below(uint64_t n) { return next() % n; }
};

const char* const kWords[] = {"alpha",  "O'Brien", "café", "Ёлка",  "naïve",  "\"quoted\"", "delta",  "Zoë",
                              "Москва", "crème",   "it's", "omega", "Ålborg", "façade",     "данные", "x"};
// Draws are taken modulo this count, so adding or removing a word alters the generated texts for
// every seed.
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

struct Row {
    int64_t id, a, b;
    double x, y;
    std::string name, note, ts;
    bool noteNull;
};

// targetLen counts bytes, not letters, and is a minimum, since the last word is added whole: with
// a target of 4, "x x" (3 bytes) still grows, perhaps to "x x x" (5).
std::string words(Rng& r, size_t targetLen)
{
    std::string s;
    while (s.size() < targetLen) {
        if (!s.empty())
            s.push_back(' ');
        s += kWords[r.below(kWordCount)];
    }
    return s;
}

Row makeRow(uint64_t seed, int64_t id)
{
    // All columns share one stream, so the order of the draws below is part of the data: an extra
    // draw in the middle shifts every column after it.
    Rng r(seed, static_cast<uint64_t>(id), 1);
    Row row;
    row.id = id;
    row.a = static_cast<int64_t>(r.below(1000000));
    // Gives -1000 to 1000, both included.
    row.b = static_cast<int64_t>(r.below(2001)) - 1000;
    row.x = static_cast<double>(r.below(100000000)) / 1000.0 + 0.125;
    row.y = static_cast<double>(static_cast<int64_t>(r.below(2000000)) - 1000000) / 7.0;
    // No word contains '#', so the id after it makes each name unique.
    row.name = words(r, 4 + r.below(16)) + " #" + std::to_string(id);
    // Draws 0, 1 and 2 of ten mean NULL. A NULL note draws no words, so the draw for ts then comes
    // earlier in the stream.
    row.noteNull = r.below(10) < 3;
    if (!row.noteNull)
        row.note = words(r, 10 + r.below(30));
    // Counted in UTC, the offset of up to 1825 days keeps ts within the years 2020 to 2024,
    // whatever the machine's time zone.
    const int64_t secs = 1577836800 + static_cast<int64_t>(r.below(5LL * 365 * 86400));
    const time_t t = static_cast<time_t>(secs);
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    row.ts = buf;
    return row;
}

// The "changed" side: what happens to a base row.
enum class Fate { Same, Changed, Deleted };
Fate fateOf(uint64_t seed, int64_t id)
{
    // Out of 1000 values, 0 to 9 change the row (1%) and 10 to 14 delete it (0.5%); 12, for
    // example, deletes.
    const uint64_t v = Rng(seed, static_cast<uint64_t>(id), 2).below(1000);
    return v < 10 ? Fate::Changed : v < 15 ? Fate::Deleted : Fate::Same;
}

void change(uint64_t seed, Row& row)
{
    Rng r(seed, static_cast<uint64_t>(row.id), 3);
    const int n = 1 + static_cast<int>(r.below(2));
    // The draws are independent, so both may pick the same column: case 0 twice adds 2 to a.
    for (int i = 0; i < n; ++i) {
        switch (r.below(6)) {
        case 0:
            row.a += 1;
            break;
        case 1:
            // Plain negation would leave 0 as it is; this moves every integer, for example 0 to -1
            // and 5 to -6.
            row.b = -row.b - 1;
            break;
        case 2:
            row.x += 0.5;
            break;
        case 3:
            row.name += " (изм.)";
            break;
        case 4:
            row.noteNull = !row.noteNull;
            row.note = row.noteNull ? std::string() : std::string("new 'note'");
            break;
        default:
            // Index 3 is the last digit of the year, so 2023 becomes 2024 and the text keeps its
            // length.
            row.ts[3] = row.ts[3] == '9' ? '0' : static_cast<char>(row.ts[3] + 1);
            break;
        }
    }
}

int usage()
{
    std::fprintf(stderr, "usage: gen_sqlite OUT.db --rows N [--seed S] [--variant base|changed]\n");
    return 2;
}

// Takes the success codes of sqlite3_exec and prepare (OK) as well as those of a step (DONE, ROW);
// anything else ends the program with status 1.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "gen_sqlite: %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const char* out = argv[1];
    // Stays -1 when --rows is not given, which is refused below; 0 is accepted and leaves an empty
    // table.
    int64_t rows = -1;
    uint64_t seed = 1;
    bool changed = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--variant") && i + 1 < argc) {
            const char* v = argv[++i];
            if (!std::strcmp(v, "changed"))
                changed = true;
            else if (std::strcmp(v, "base") != 0)
                return usage();
        } else
            return usage();
    }
    if (rows < 0)
        return usage();

    ::unlink(out);
    sqlite3* db = nullptr;
    if (sqlite3_open(out, &db) != SQLITE_OK) {
        std::fprintf(stderr, "gen_sqlite: cannot create %s\n", out);
        return 1;
    }
    // The BEGIN here is closed by the COMMIT after the last insert; without it each insert would
    // be a transaction of its own.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                       "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, x REAL, y REAL,"
                       " name TEXT, note TEXT, ts TEXT); BEGIN",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db, "prepare");
    // SQLITE_STATIC makes SQLite read the strings in place, so r must live until the step is done.
    // Bindings outlast the reset, but all eight are set again before the next step, so no old
    // pointer is read.
    auto write = [&](const Row& r) {
        sqlite3_bind_int64(ins, 1, r.id);
        sqlite3_bind_int64(ins, 2, r.a);
        sqlite3_bind_int64(ins, 3, r.b);
        sqlite3_bind_double(ins, 4, r.x);
        sqlite3_bind_double(ins, 5, r.y);
        sqlite3_bind_text(ins, 6, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        if (r.noteNull)
            sqlite3_bind_null(ins, 7);
        else
            sqlite3_bind_text(ins, 7, r.note.data(), static_cast<int>(r.note.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 8, r.ts.data(), static_cast<int>(r.ts.size()), SQLITE_STATIC);
        check(sqlite3_step(ins), db, "insert");
        // Without the reset, binding the next row's values would be refused.
        sqlite3_reset(ins);
    };
    for (int64_t id = 1; id <= rows; ++id) {
        Row r = makeRow(seed, id);
        if (changed) {
            const Fate f = fateOf(seed, id);
            // A deleted id is skipped, not reused, so the remaining rows keep the ids they have in
            // the base file.
            if (f == Fate::Deleted)
                continue;
            if (f == Fate::Changed)
                change(seed, r);
        }
        write(r);
    }
    // Integer division: 1000 rows gain ids 1001 to 1005, fewer than 200 gain none. These rows
    // bypass fateOf, so all of them are written.
    if (changed)
        for (int64_t id = rows + 1; id <= rows + rows / 200; ++id)
            write(makeRow(seed, id));
    // The statement has to go before the connection: sqlite3_close refuses to close while one is
    // still open.
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return 0;
}
