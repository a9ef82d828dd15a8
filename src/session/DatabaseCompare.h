#pragma once
// Two databases compared table by table, without widgets: both sides' catalogs (tables,
// columns, keys, foreign keys, estimated rows), the tables paired by name, a key chosen for
// each pair, the pairs compared two at a time (each pair one CompareSession: in memory, or
// streamed past the memory limit), per-table progress and results, and one script per
// direction for all compared tables in an order the target's foreign keys accept.
//
// Steps, each on the owner's thread:
//   1. fill the settings and both sides (label, kind or prepare function, PostgreSQL schema);
//   2. startListing(): both catalogs are read on a worker; when listingDone(),
//      finishListing() pairs the tables (exact names, then names that differ only in letter
//      case when that match is unique on both sides) and chooses their keys;
//   3. adjust by hand: pair(), exclude(), setFilter(), setUserKey() (each re-derives what it
//      changes at once; no server is asked);
//   4. start(): the selected pairs run, two at a time; tableProgress()/totals() from any
//      thread; stop() from any thread;
//   5. when done(): finish(), then results(), and combinedScript() per direction.
//
// Waits on servers: every one is a worker's with a bound, as in CompareSession: a connect
// on a connection attempt given up at the connect timeout or at a stop, the catalog reads on
// a ServerCall with its time limit (stopped under db/StatementStop.h's policy), and each
// pair's loads or streams on its CompareSession. A worker that does not stop within
// defaults::kLeaveBehindAfter is left behind (abandoned()): this object must then not be
// destroyed until the process ends (the command line ends with std::_Exit).
//
// Thread rules: every member function is called from the owner's thread, except stop(),
// stopRequested(), tableProgress() and totals(), which may be called from
// any thread. onDone (of startListing() and start()) runs on the worker as its last act; a
// window marshals it to its own thread. From startListing() until finishListing() returns,
// and from start() until finish() returns, the sides belong to the worker: the owner calls
// none of pairs(), pair(), exclude(), setFilter(), setUserKey(), results(), combinedScript()
// meanwhile (they throw std::logic_error while a worker runs). combinedScript() asks no
// server (the target's catalog was read during the run) and may take a while on a large
// difference: a window may run it on a thread of its own, with nothing else of this object
// called meanwhile.
#include "db/Connection.h"
#include "db/DbKind.h"
#include "db/Defaults.h"
#include "engine/CompareOptions.h"
#include "session/CompareSession.h"
#include "stream/StreamMethod.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::session {

// ---- the catalogs ------------------------------------------------------------------------

struct CatalogColumn {
    std::string name; // as the catalog spells it
    std::string type; // the catalog's type name, lower case
    bool notNull = false;
};

// A foreign key of a table: its `columns` reference `referencedColumns` of `referencedTable`
// (a table of the same schema; the catalog's spelling; the table itself for a self-reference).
struct CatalogForeignKey {
    std::string name;
    std::vector<std::string> columns;
    std::string referencedTable;
    std::vector<std::string> referencedColumns;
    bool deferrable = false; // PostgreSQL: declared deferrable (a "set constraints all deferred" defers it)
};

struct CatalogTable {
    std::string name; // as the catalog spells it, without the schema
    std::vector<CatalogColumn> columns;
    std::vector<std::string> primaryKey; // empty: none
    // Unique constraints and unique indexes (not partial, no expressions) whose columns are
    // all NOT NULL, in the catalog's order; the primary key is not repeated here.
    std::vector<std::vector<std::string>> uniqueNotNull;
    std::vector<CatalogForeignKey> foreignKeys;
    int64_t estimatedRows = -1; // the server's estimate (statistics); -1 when it has none

    const CatalogColumn*
    column(std::string_view name) const;          // exact spelling, else the one case-insensitive match
    bool nullable(std::string_view column) const; // unknown columns count as nullable
};

struct Catalog {
    std::string schema;               // PostgreSQL: the schema read; MySQL: the database; SQLite: "main"
    std::vector<CatalogTable> tables; // ordinary tables only (no views), by name
    // PostgreSQL: the database's schemas the user may pick (not the system's), by name.
    std::vector<std::string> schemas;
    const CatalogTable* table(std::string_view name) const; // exact spelling only
};

// ---- the sides -----------------------------------------------------------------------------

// One database: a stored connection (or URI parameters) and, for PostgreSQL, a schema.
struct DatabaseSide {
    std::string label;        // as messages and summaries name it
    bool quotedLabel = false; // a stored connection's name: quoted in messages
    std::optional<db::DbKind> kind;
    // Gives a connection its parameters and returns the kind, as SessionSide::prepare (run on
    // a worker, once per connection opened: the listing's and each pair's). When empty,
    // `params` is copied into every connection instead.
    std::function<std::optional<db::DbKind>(db::Connection&)> prepare;
    db::ParamList params;
    // PostgreSQL: the schema compared; empty: the connection's current schema
    // (current_schema()). Ignored for MySQL (the connection's database) and SQLite ("main").
    std::string schema;
};

// ---- the pairs -------------------------------------------------------------------------------

enum class KeySource {
    PrimaryKey, // the first side's primary key (present, by name, on the second side)
    Unique,     // a unique constraint of NOT NULL columns
    User,       // chosen by setUserKey()
    None,       // no key: the pair is not compared (keyReason says why)
};

struct TablePair {
    std::string name[2];          // each side's table as its catalog spells it; "" on a side without it
    bool byHand = false;          // paired by pair()
    bool excluded = false;        // by exclude(); an excluded pair is listed and never compared
    bool filtered = false;        // outside the name filter (setFilter): listed, not compared
    std::vector<std::string> key; // the key columns (first side's spelling); empty: none
    KeySource keySource = KeySource::None;
    std::string keyReason;            // KeySource::None: why (for the list and the summary)
    std::vector<std::string> userKey; // the user's choice, kept while other keys exist

    bool onBothSides() const { return !name[0].empty() && !name[1].empty(); }
    // Compared by start(): on both sides, not excluded, inside the filter, with a key.
    bool runnable() const { return onBothSides() && !excluded && !filtered && !key.empty(); }
    // Listed as part of the comparison (counts as a difference when on one side only).
    bool selected() const { return !excluded && !filtered; }
};

// A name filter: a table is selected when its name (on either side) matches one of
// `include` (empty: all) and does not match `exclude`. Patterns match the whole name without
// regard to letter case; "*" stands for any run of characters, "?" for one, everything else
// for itself. "all" as the only include pattern means every table.
struct TableFilter {
    std::vector<std::string> include;
    std::string exclude;
};

bool matchesPattern(std::string_view pattern, std::string_view name);

// ---- running ---------------------------------------------------------------------------------

enum class TableStatus {
    Waiting, // selected, not run yet
    Running,
    Equal,
    Different,  // rows or columns differ
    OnlyFirst,  // the table is on the first side only (a difference)
    OnlySecond, // the table is on the second side only (a difference)
    NoKey,      // not compared: no key (TablePair::keyReason)
    Error,      // the comparison failed: `message`
    Stopped,    // a stop came before the pair ended
    Skipped,    // excluded or outside the filter
};

// The status's name in summaries and the JSON: "waiting", "running", "equal", "different",
// "only_first", "only_second", "no_key", "error", "stopped", "skipped".
const char* tableStatusName(TableStatus status);

struct TableResult {
    TablePair pair;
    TableStatus status = TableStatus::Waiting;
    std::string message; // Error: what failed; NoKey: the reason
    int64_t onlyFirst = 0, changed = 0, equalRows = 0, onlySecond = 0;
    std::vector<std::string> columnsOnlyFirst, columnsOnlySecond;
    int64_t rows[2] = {0, 0}; // rows read on each side (so far, while running)
    bool streamed = false;    // compared as streams (past the memory limit)
    double seconds = 0;
};

struct DatabaseTotals {
    int tables = 0; // listed and selected
    int equal = 0, different = 0, onlyOneSide = 0, noKey = 0, errors = 0, stopped = 0, waiting = 0;
    int64_t onlyFirst = 0, changed = 0, equalRows = 0, onlySecond = 0;
    bool allEqual() const { return tables == equal; }
};

struct DatabaseCompareSettings {
    engine::CompareOptions compare;       // as a pane comparison's (ignored columns apply to every table)
    CompareMode mode = CompareMode::Auto; // per pair; Auto streams past memoryLimit
    uint64_t memoryLimit = 0;             // 0: defaultMemoryLimit()
    stream::StreamMethod streamMethod = stream::StreamMethod::Auto;
    std::string tempDir;
    std::chrono::seconds connectTimeout{defaults::kConnectTimeoutSeconds};
    std::string connectTimeoutNote;
    int parallel = 2;                   // pairs run at once (1..4)
    bool ignoreUnpairedColumns = false; // a column on one side only is no difference
    // Keep what the scripts need (the differing tables' results and the targets' catalogs);
    // without it combinedScript() refuses. Each flag is a direction: [0] the first side's script.
    bool keepForScript[2] = {false, false};
    // Keep the differing tables' results (their sessions) for pairResults(): a report of all
    // tables, or a view of one pair without running it again. Implied by keepForScript.
    bool keepDifferences = false;
    std::function<std::string(std::string_view)> shown; // names from outside in messages
    // Read every table of a side as of one moment: a PostgreSQL side exports a snapshot from a
    // repeatable-read transaction of its own, and every pair's connection reads in it (set
    // transaction snapshot); a MySQL side reads each table in a "start transaction with
    // consistent snapshot" of its own connection (consistent per table only); SQLite per
    // table. consistency() says which.
    bool snapshot = false;
};

// The combined script refused: a cycle of NOT NULL references among the tables with inserts
// or deletes (the message names the tables), or keys the target cannot take in any order.
class ScriptOrderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CombinedScriptOptions {
    bool quoteNames = false;
    // Use the target's own switch instead of refusing a cycle of NOT NULL references:
    // PostgreSQL "set constraints all deferred" (the cycle's constraints must be deferrable,
    // else ScriptOrderError says which are not), MySQL "set foreign_key_checks = 0" (set back
    // to 1 before the commit), SQLite "pragma defer_foreign_keys = on". The script says so in
    // its first lines. Without a cycle nothing is switched.
    bool deferChecks = false;
};

class DatabaseCompare {
public:
    enum class Outcome { Done, Failed, Stopped };

    explicit DatabaseCompare(DatabaseCompareSettings settings);
    ~DatabaseCompare(); // a worker still going is stopped and joined (see the thread rules)
    DatabaseCompare(const DatabaseCompare&) = delete;
    DatabaseCompare& operator=(const DatabaseCompare&) = delete;

    DatabaseSide& side(int i) { return sides_[i]; }
    DatabaseCompareSettings& settings() { return settings_; } // before start()

    // ---- listing ----
    // Opens each side (bounded by the connect timeout), reads its catalog (bounded by the
    // server call limit), closes it. onDone runs on the worker as its last act.
    void startListing(std::function<void()> onDone = {});
    bool listingDone() const { return listingDone_.load(std::memory_order_acquire); }
    bool waitListing(std::chrono::milliseconds bound);
    // After listingDone(): joins the worker; on Done the catalogs are read and the pairs
    // derived (exact names, then unique case-insensitive matches; the rest on one side only;
    // keys chosen; the filter applied). After Failed, error() holds what it threw: a
    // db::DbError naming the side ("first connection 'x': ...").
    Outcome finishListing();
    const Catalog& catalog(int i) const { return catalogs_[i]; }

    // ---- the pairs (between listing and start, and after finish) ----
    const std::vector<TablePair>& pairs() const { return pairs_; }
    // Pairs the first side's `first` with the second's `second` by hand (each undone from
    // any pair it was in: the former partners are listed on their own side only). Throws
    // std::invalid_argument for a name the catalog does not have.
    void pair(const std::string& first, const std::string& second);
    // Excludes a pair (by index into pairs()) or takes it back.
    void exclude(size_t index, bool excluded);
    void setFilter(TableFilter filter); // applied to every pair at once
    const TableFilter& filter() const { return filter_; }
    // The user's key for a pair without one (or instead of the chosen one): columns present
    // on both sides (matched like names: exact, else case-insensitive). Empty: back to the
    // derived key. Throws std::invalid_argument naming a column a side lacks.
    void setUserKey(size_t index, std::vector<std::string> columns);

    // ---- running ----
    // Compares every runnable pair, settings().parallel at a time, in pairs() order; the
    // results are reset first. onDone runs on the worker as its last act.
    void start(std::function<void()> onDone = {});
    // Asks the run (or the listing) to stop: the pairs running are stopped, none is started.
    // Returns at once; any thread.
    void stop();
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    bool wait(std::chrono::milliseconds bound);
    // Any thread: a copy of each selected pair's result as it stands (same order as results()).
    std::vector<TableResult> tableProgress() const;
    DatabaseTotals totals() const; // any thread
    // After done(): joins the worker. Stopped when a stop came; Failed only for a fault of the
    // run itself (a table's own failure is that table's Error, and the run goes on).
    Outcome finish();
    std::exception_ptr error() const { return error_; }
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    // After finish(): one result per selected pair (tables on one side only included), in
    // pairs() order.
    const std::vector<TableResult>& results() const { return results_; }
    // After finish(): the session results of results()[index] when the run kept them (a
    // Different table with differing rows, keepDifferences or keepForScript set): both
    // result tables with their markers (streamed: only the differing rows), valid until the
    // next start() or the destruction. nullptr otherwise.
    const SessionResults* pairResults(size_t index) const;
    // After finish() of a run with settings().snapshot: how side `i` was read, "database" (one
    // snapshot for all its tables) or "table" (each table consistent by itself); "" without.
    const std::string& consistency(int i) const { return consistency_[i]; }

    // ---- the combined script ----
    // Lines (no terminators) of the script that makes side `target`'s database hold the other
    // side's data in every compared table, for a run whose settings kept that direction
    // (keepForScript[target]); throws std::logic_error otherwise. One transaction, in an order
    // the target's foreign keys (from its catalog) accept:
    //   - the session block of the target's dialect, then "begin";
    //   - deletes that free a key value an insert of the same table takes (a key that differs
    //     only in case or trailing blanks under a collation that ignores them), children first;
    //   - inserts, referenced tables first; within a table the rows a self-reference needs
    //     first; a cycle of nullable references is broken by inserting one table's rows with
    //     the reference NULL and setting it after the others' inserts;
    //   - updates, referenced tables first;
    //   - deletes, referencing tables first (within a table, children first);
    //   - "commit".
    // Only the pairs still selected are written: a pair excluded or filtered out after the
    // run is left out (named in the head comments when it differed), so a table can be left
    // out of the script without a new run.
    // A cycle through NOT NULL references throws ScriptOrderError naming its tables, unless
    // options.deferChecks. Tables on one side only, and pairs without a key or that failed,
    // are named in the head comments and left out (a table missing on the target cannot be
    // created by this script; a table only on the target is left as it is). Nothing to do:
    // no lines at all. Throws db::DbError for a value the target cannot hold (as
    // GenerateUpdateScript).
    std::vector<std::string> combinedScript(int target, const CombinedScriptOptions& options = {});
    void combinedScript(int target, const CombinedScriptOptions& options,
                        const std::function<void(std::string_view line)>& sink);

    // The query a pair runs on side `i` ("select * from <schema-qualified quoted name>"), as
    // the panes take it for a double click.
    std::string pairQuery(size_t index, int i) const;

    struct Impl; // the run's state, defined in the implementation

private:
    void checkIdle(const char* what) const;
    void derivePair(TablePair& p) const; // the filter and the key of a pair
    void runPairs();                     // the run's worker

    DatabaseCompareSettings settings_;
    DatabaseSide sides_[2];
    Catalog catalogs_[2];
    std::vector<TablePair> pairs_;
    TableFilter filter_;
    std::vector<TableResult> results_;
    std::string consistency_[2];

    std::unique_ptr<Impl> impl_;
    std::thread worker_;
    std::function<void()> onDone_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> listingDone_{false};
    std::atomic<bool> abandoned_{false};
    mutable std::mutex mutex_; // guards results_ while a run goes
    std::exception_ptr error_;
    Outcome outcome_ = Outcome::Done;
};

} // namespace qv::session
