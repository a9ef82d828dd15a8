#pragma once
// The worker half of running a pane's query: the wrapping of the user's text, and one
// run of the wrapped statement on a thread of its own that fills a fresh table.
//
// A run hands the pane's query (and so its connection) to the worker for its duration:
// the worker opens the query, which runs the statement and fetches every row, then
// moves the rows into the run's own table. The owner reads nothing the worker writes:
// it polls rowsFetched() (a counter the driver bumps per row), may call cancel(), and
// collects the outcome with finish() once the worker has ended (done(), or the onDone
// callback). On success the owner takes the table; a failed or cancelled run leaves the
// owner's data untouched and frees what it fetched.
//
// A stop follows the one policy of db/StatementStop.h: cancel() returns at once; the server
// is asked again until the statement ends, a stop that comes before the statement starts is
// kept for it, and a statement still going after the grace has its connection's link cut (the
// connection is then opened again by the next start()). A run whose stop was asked is
// reported as cancelled even when its rows all arrived, and its rows are dropped.
//
// Thread rules: every member function is called from the owner's thread, except that
// onDone runs on the worker thread as its last act.

#include "db/Connection.h"
#include "db/DbKind.h"
#include "db/StatementStop.h"
#include "db/MemTable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qv::load {

// The statement a pane sends for the query text of its editor: the text wrapped in an
// outer select that adds the row-mark column "*" and the marker column "cell_list", by
// database kind; empty for no kind (a stored number that names none). The text goes in as
// queryBody gives it and the wrapper closes on a new line, so a text that ends in ";", in a
// comment, or in both runs as typed.
std::string wrapPaneQuery(const std::string& text, std::optional<db::DbKind> kind);

// MySQL refuses repeated column names in a derived table (`select * from a join b on
// b.k = a.k`), which the other kinds allow. When the server refuses the wrapped statement
// for that reason, and only then (so the text is known to be a query), a pane's load runs
// the text as typed and adds the two pane columns on the client, so that every kind gives
// the same columns under the same names. The statement for that second attempt: the text
// as queryBody gives it on MySQL, empty for the other kinds.
std::string paneBareQuery(const std::string& text, std::optional<db::DbKind> kind);
// Appends the row-mark and marker columns, every cell the empty text, as the wrapper does.
void addPaneColumns(db::MemTable& t);

// The text without what follows its last statement character: semicolons, blanks, "--"
// comments (MySQL: "-- " and "#") and /* */ blocks (PostgreSQL: nested), read by the kind's
// rules for literals and quoted names, so that nothing inside a literal counts. A literal,
// quoted name or comment left unclosed keeps the text whole.
std::string_view queryBody(std::string_view text, db::DbKind kind);

// A database's message about a wrapped query, told about the user's text: the wrapper's
// head and tail are taken out of it (PostgreSQL's quoted line and its caret included).
std::string userQueryError(std::string message, const std::string& wrapped);

class PaneLoad {
public:
    enum class Outcome { Loaded, Failed, Cancelled };

    PaneLoad() = default;
    ~PaneLoad(); // a run still going is cancelled and waited for
    PaneLoad(const PaneLoad&) = delete;
    PaneLoad& operator=(const PaneLoad&) = delete;

    // Starts running `query` (its connection open, its text set) on the worker. Throws
    // std::logic_error when a run is still to be collected.
    void start(db::Query& query, std::function<void()> onDone = {});

    // The statement the runs from now on fall back to when the server refuses the query's
    // wrapped statement for a repeated column name (paneBareQuery; empty: none). The query
    // then holds that statement.
    void setBareFallback(std::string sql) { bareSql_ = std::move(sql); }

    // After finish(): the stop's grace ended with the statement still going, so its
    // connection's link was cut (the connection must be opened again).
    bool linkCut() const { return stop_.linkCut(); }

    // Started and not yet collected by finish().
    bool active() const { return worker_.joinable(); }
    // The worker has ended; finish() will not wait.
    bool done() const { return done_.load(std::memory_order_acquire); }
    int64_t rowsFetched() const;

    // Asks the running statement to stop (the policy asks again by itself; a second call adds
    // nothing). No effect once the worker has ended or before any run.
    void cancel();
    bool cancelRequested() const { return cancel_.load(std::memory_order_acquire); }
    // The stop's timings (before start()).
    void setStopTimes(db::StatementStop::Times times) { stop_.setTimes(times); }

    // Stops a run still going and waits for its end (within the stop policy's grace, with
    // the real drivers); what it fetched is dropped. Nothing when no run is active.
    void abandon();
    // The same, waiting at most `bound`: true when the run has ended (or none was active),
    // false when it is still going (it stays active, its stop asked; call again later).
    bool abandon(std::chrono::milliseconds bound);

    // Waits for the worker and returns how the run ended. After Loaded, result() holds
    // the rows (cursor on the first row) until taken; after Failed, error() the reason.
    Outcome finish();
    db::MemTable& result() { return result_; }
    const std::string& error() const { return error_; }

    // Runs the query on the calling thread the same way (for comparisons and tools that
    // need no thread): Loaded or Failed, the rows in result().
    Outcome runHere(db::Query& query);

private:
    void work();

    db::Query* query_ = nullptr;
    std::function<void()> onDone_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    std::atomic<bool> cancel_{false};
    db::StatementStop stop_;
    std::string bareSql_;
    bool failed_ = false; // written by the worker, read after the join
    std::string error_;
    db::MemTable result_;
};

} // namespace qv::load
