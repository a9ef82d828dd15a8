#pragma once
// Connections configured by parameter lists, and queries with named parameters.
//
// A ParamList is the ordered "Name=Value" lines of a connection; "DriverID" picks the
// driver (PG, MySQL, SQLite). Every value reaches the client as one value: libpq
// keyword/value arrays, mysql_real_connect arguments, the sqlite3 file name. Nothing
// is ever pasted into a connection string.
//
// A Query runs its SQL text on a Connection. ":name" parameters (outside quotes and
// comments; "::" is a cast, not a parameter) are bound by the client's own binding.
// open() runs a select and fetches every row into the query's MemTable, whose cursor
// then serves first/next/eof and the field reads. execute() runs any other statement.
//
// Thread rules: a Connection and its Queries are used from one thread at a time. The
// exceptions are cancel() and rowsFetched(): while a statement of the connection runs on
// one thread, another thread may ask it to stop and read how many rows it fetched so far
// (never while the connection is being opened or closed).

#include "db/Defaults.h"
#include "db/MemTable.h"
#include "db/Value.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::db {

class ParamList {
public:
    void clear() { lines_.clear(); }
    void add(std::string name, std::string value) { lines_.emplace_back(std::move(name), std::move(value)); }
    // Value of the first line with this name (names compared case-insensitively), or "".
    std::string value(std::string_view name) const;
    bool has(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }
    // "Name=Value" texts in order (for display and tests).
    std::vector<std::string> texts() const;
    bool empty() const { return lines_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> lines_;
};

// The "ConnectTimeout" line: the seconds an open() of a server connection may take, the
// server's answers to the handshake included; 0 (no line, or an empty value) leaves the
// wait to the system. Throws DbError for a value that is not a whole number.
unsigned connectTimeoutSeconds(const ParamList& params);

// One parameter value: integer, text or NULL (and, for completeness, any Value).
using ParamValue = Value;

class Query;

// Where one column of a statement's result comes from (Driver::describeColumns).
struct ColumnOrigin {
    std::string name;     // the result column's own name
    std::string database; // MySQL: the table's schema; SQLite: "main" or an attached name; PostgreSQL: ""
    std::string table;    // MySQL, SQLite: the table's name; PostgreSQL: its oid in decimal; "": computed
    std::string column;   // MySQL, SQLite: the table column's name; PostgreSQL: its attribute number
};

// The client side of one driver. Implementations: SQLite (sqlite3 API), PG (libpq),
// MySQL (libmariadb).
class Driver {
public:
    virtual ~Driver() = default;
    virtual void open(const ParamList& params) = 0;
    // As open(), giving up as soon as `abortFd` becomes readable (DbError kAborted), so that
    // a thread that connects can be ended at once. Drivers that never wait on a network open
    // as open() does.
    virtual void open(const ParamList& params, int abortFd)
    {
        (void)abortFd;
        open(params);
    }
    static constexpr const char* kAborted = "The connection attempt was given up";
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool ping() = 0;
    // Runs sql with named parameters: sql is the query's text as written (":name" markers),
    // params the values by name, one entry per distinct name (Query collects them; a driver
    // that needs "$1" or "?" markers rewrites the text with Query::splitParams). When out is
    // not null the rows of the last statement that returns rows are loaded into it (created
    // with the result's columns). Throws DbError with the server's message.
    virtual void run(const std::string& sql, const std::vector<std::pair<std::string, ParamValue>>& params,
                     MemTable* out) = 0;
    virtual std::string driverId() const = 0;
    // The origins of the result columns of `sql`, from the client's own description of a
    // prepared statement: the statement is prepared and never run. Nothing when the client
    // cannot describe it (several statements, a statement the server cannot prepare).
    virtual std::optional<std::vector<ColumnOrigin>> describeColumns(const std::string& /*sql*/)
    {
        return std::nullopt;
    }

    // A stop request's own bound: it gives up at `deadline`, or as soon as `abortFd` (when
    // not -1) becomes readable. A request never waits on a server past its bound.
    using Clock = std::chrono::steady_clock;
    struct RequestBound {
        Clock::time_point deadline;
        int abortFd = -1;
    };
    static constexpr std::chrono::milliseconds kRequestBound = defaults::kCancelRequestBound; // when the caller names none

    // Asks the statement running in run() on another thread to stop, through the client's
    // own cancel. Rows still arriving are then only drained, not stored, and run() fails
    // (with the server's message, or kCancelled). Safe to call from any thread while the
    // connection is open; a request made while nothing runs is forgotten when the next
    // statement starts (armStop keeps one). Returns false when the request could not be sent
    // within its bound.
    bool cancel() { return cancel({Clock::now() + kRequestBound, -1}); }
    bool cancel(const RequestBound& bound)
    {
        stopping_.store(true, std::memory_order_relaxed);
        return sendCancel(bound);
    }
    static constexpr const char* kCancelled = "The statement was cancelled";

    // While armed, a statement that starts fails at once with kCancelled, unsent: a stop
    // that arrives before a statement starts is kept for it. From any thread.
    void armStop(bool on)
    {
        armed_.store(on, std::memory_order_release);
        if (on)
            stopping_.store(true, std::memory_order_relaxed);
    }

    // Cuts the connection's link to its server (its socket shut down) so that a statement
    // waiting on the server returns at once with an error; the connection is unusable until
    // it is opened again. From any thread while a statement of the connection runs (never
    // while it is opened or closed). False when the driver has no such link (SQLite).
    virtual bool cutLink() { return false; }

    // Rows the running (or last) statement has fetched so far; readable from any thread.
    int64_t rowsFetched() const { return rowsFetched_.load(std::memory_order_relaxed); }

    // Rows handed over while they arrive, so that a result larger than memory can be read:
    // with a sink set, run() calls it on its own thread whenever the result table holds
    // `batchRows` rows, before it adds the next one. The sink takes the rows and leaves the
    // table open and empty with the same columns (takeBatch does that); the rows after the
    // last full batch stay in the table when run() returns. An empty sink turns it off.
    using RowSink = std::function<void(MemTable&)>;
    void setRowSink(RowSink sink, uint32_t batchRows)
    {
        sink_ = std::move(sink);
        sinkRows_ = batchRows ? static_cast<int>(batchRows) : 1;
    }

protected:
    // The client's own cancel request for the statement running on this connection, given
    // up at its bound.
    virtual bool sendCancel(const RequestBound& bound) = 0;
    // Called by run() before the statement starts; throws DbError(kCancelled) while a stop
    // is armed.
    void beginRun()
    {
        if (armed_.load(std::memory_order_acquire))
            throw DbError(kCancelled);
        stopping_.store(false, std::memory_order_relaxed);
        rowsFetched_.store(0, std::memory_order_relaxed);
    }
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
    // Drivers report their row count as they fetch: one plain store per row.
    void setRowsFetched(int64_t n) { rowsFetched_.store(n, std::memory_order_relaxed); }
    // Called by run() before it adds a row to the result table `t`: hands a full batch over.
    void beforeRow(MemTable& t)
    {
        if (sink_ && t.rowCount() >= sinkRows_)
            sink_(t);
    }

private:
    RowSink sink_;
    int sinkRows_ = 1;
    std::atomic<int64_t> rowsFetched_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ParamList& params() { return params_; }
    const ParamList& params() const { return params_; }

    // Opens with the current parameter list (DriverID chooses the driver). Throws DbError;
    // on failure the connection stays closed.
    void open();
    // As open(), given up as soon as `abortFd` becomes readable (see Driver::open).
    void open(int abortFd);
    void close(); // closes every query on this connection first
    // Closes this connection and takes over `from`'s open client (a connection opened
    // elsewhere, say on another thread); `from` is left closed. The parameter list stays
    // this connection's own.
    void adopt(Connection& from);
    bool isOpen() const;
    bool ping();
    std::string driverId() const; // of the open driver, or of the parameter list

    // See the thread rules above: from another thread, while a statement runs.
    bool cancel();
    bool cancel(const Driver::RequestBound& bound);
    void armStop(bool on);
    bool cutLink();
    int64_t rowsFetched() const;

    Driver* driver() { return driver_.get(); }

    // Queries register themselves so that closing the connection closes them.
    void attach(Query* q);
    void detach(Query* q);

private:
    ParamList params_;
    std::unique_ptr<Driver> driver_;
    std::vector<Query*> queries_;
};

std::unique_ptr<Driver> makeDriver(const std::string& driverId); // throws DbError for an unknown id

// What a row sink does with the table it is handed: moves its rows into `batch` and leaves
// `from` open and empty with the same columns.
void takeBatch(MemTable& from, MemTable& batch);

// A driver of another id than the three clients', made by the caller's factory: tests register
// one whose statements block, return rows or fail when told, so that stops and failures can
// be driven step by step. A second registration of an id replaces the first; the ids of the
// built-in drivers always make those. Safe from any thread.
using DriverFactory = std::function<std::unique_ptr<Driver>()>;
void registerDriver(std::string driverId, DriverFactory factory);

class Query {
public:
    explicit Query(Connection* conn = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setConnection(Connection* conn);
    Connection* connection() const { return conn_; }

    void setSql(std::string sql);
    const std::string& sql() const { return sql_; }

    // Parameter setters (name without the colon, case-insensitive). Setting the SQL text
    // keeps values of parameters that still occur.
    void setParam(std::string_view name, const ParamValue& v);
    void setParamInt(std::string_view name, int64_t v) { setParam(name, Value::fromInt(v)); }
    void setParamText(std::string_view name, std::string_view v) { setParam(name, Value::fromText(v)); }
    void setParamNull(std::string_view name) { setParam(name, Value::null()); }

    // Runs a select and loads every row; the cursor stands on the first row. Throws
    // DbError (an empty SQL text fails too). Opens the connection when it is closed.
    void open();
    // As open(), handing the rows over in batches of `batchRows` while they arrive (see
    // Driver::setRowSink); the rows of the last, partial batch stay in rows(). The batches'
    // column names are the result's own (not yet made unique).
    void openInBatches(const Driver::RowSink& sink, uint32_t batchRows);
    // Runs a statement that returns no rows.
    void execute();
    void close(); // discards the rows
    bool isActive() const { return rows_.isActive(); }

    // Cursor and fields of the loaded rows. Reads by name are case-insensitive; a NULL,
    // or any read on a query without rows, gives "" / 0.
    bool eof() const { return rows_.isEmpty() || rows_.eof(); }
    void first() { rows_.first(); }
    void next() { rows_.next(); }
    int recordCount() const { return rows_.rowCount(); }
    std::string fieldText(std::string_view name) const;
    int64_t fieldInt(std::string_view name) const;
    Value fieldValue(std::string_view name) const;

    MemTable& rows() { return rows_; }
    const MemTable& rows() const { return rows_; }

    // The parameter names of the text, in order of first occurrence, and the text with
    // each ":name" replaced by a "$n" or "?" marker for the drivers that need one (SQLite
    // keeps ":name").
    struct Split {
        std::string sql;
        std::vector<std::string> names;    // one entry per occurrence
        std::vector<std::string> distinct; // one entry per name (ASCII case ignored): "$n" is the n-th
    };
    static Split splitParams(const std::string& sql, bool dollarNumbers, bool questionMarks);

private:
    // Checks that the query can run, drops its rows and opens the connection when it is closed.
    Driver& readyToRun();

    Connection* conn_ = nullptr;
    std::string sql_;
    std::vector<std::pair<std::string, ParamValue>> params_;
    MemTable rows_;
};

} // namespace qv::db
