#pragma once
// One comparison of two queries without widgets: both sides (connect, load or stream), the
// key and the options, the stop policy, the checks of a script's target and the size
// estimate, and the outputs (scripts and report) written through one OutputSet.
//
// A session runs on a driver thread of its own. Every step that can wait on a server runs on
// a worker with a bound of its own, and the driver waits on those workers only:
//   - a connect on a db::ConnectAttempt, given up at the connect timeout or at a stop;
//   - the loads on load::PaneLoad, the streams on stream::StreamCompare, the catalog checks
//     and size estimates on a ServerCall with its time limit, each stopped under the one stop
//     policy of db/StatementStop.h;
//   - a stopped or failed run whose other side does not end within
//     defaults::kLeaveBehindAfter is left behind (abandoned()): the driver ends regardless.
// So the driver ends within its bounds whatever the servers do, and the owner's thread only
// posts (start, stop) and receives (done, wait, progress, finish, results).
//
// Usage: fill the settings and both sides (label, kind, query, connection parameters or a
// prepare function), add the outputs (refused paths throw at once, before any server is
// asked for anything), start(), then poll done()/wait() or be told by onDone, then finish().
//
// Thread rules: every member function is called from the owner's thread, except stop() and
// progress(), which may be called from any thread. onDone runs on the driver thread as its
// last act. From start() until finish() returns, the sides, their connections and the
// outputs belong to the driver. A session that abandoned() work must not be destroyed (a
// worker still uses its sides): keep it until the process ends (the command line ends with
// std::_Exit; a window keeps it until it closes).
#include "db/Connection.h"
#include "db/ConnectAttempt.h"
#include "db/DbKind.h"
#include "db/Defaults.h"
#include "db/MemTable.h"
#include "engine/CompareEngine.h"
#include "engine/CompareOptions.h"
#include "load/PaneLoad.h"
#include "script/ScriptGenerator.h"
#include "session/OutputSet.h"
#include "session/ServerCall.h"
#include "stream/ChecksumSql.h"
#include "stream/StreamCompare.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// How the two results are read: whole into memory, as streams ordered by the key (only the
// differing rows kept), chosen by the results' estimated size, or by checksums that each
// server computes over its own rows, so that only the rows of keys that differ travel
// (stream/ChecksumSql.h; the session's checksumBoth tells the rounds).
enum class CompareMode { Memory, Stream, Auto, Checksum };

// A session's refusal (a script's target that would not take it safely, a column to ignore
// that neither query has): the session fails with this text.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One side of a comparison: its connection, its query and the run of that query.
//
// Thread rules: the owner of the side calls its members from one thread (a session's driver
// while the session runs); stopConnect() and stop() return at once.
class SessionSide {
public:
    explicit SessionSide(const char* which) : which_(which) {}
    // A side lent the client of a connection owned elsewhere (a window's pane connection): the
    // client and its parameters move into the side's connection at once, and giveBack()
    // returns the client once the side's work has ended. A client never given back closes
    // with the side (a statement whose link the stop cut, work left behind).
    SessionSide(const char* which, db::Connection& home);
    SessionSide(const SessionSide&) = delete;
    SessionSide& operator=(const SessionSide&) = delete;

    const char* which() const { return which_; } // "first" / "second", for messages

    std::string label;         // the connection as messages and summaries name it
    bool quotedLabel = false;  // a stored connection's name: quoted in messages
    std::optional<db::DbKind> kind;
    std::string queryText;     // the query as its editor holds it
    // When set, runs before the connect (on the thread that connects): gives the connection
    // its parameters and returns the side's kind (a stored connection read from its store).
    std::function<std::optional<db::DbKind>(db::Connection&)> prepare;
    // Statements run right after the connect, before anything else, each on the session's
    // bounded worker (a transaction that a whole-database comparison reads in, say).
    std::vector<std::string> afterConnect;

    db::Connection& connection() { return connection_; }
    db::Query& query() { return query_; }
    load::PaneLoad& load() { return load_; }
    const load::PaneLoad& load() const { return load_; }
    // A lent side, its work ended: the client goes back to its home connection (once).
    void giveBack();

    // Opens a copy of the connection's parameters on an attempt's thread; `timeout` bounds it.
    void startConnect(std::chrono::milliseconds timeout);
    // The attempt has ended, or its time ran out.
    bool connectDone() const;
    // Waits up to `bound` for connectDone(), waking as soon as the attempt ends.
    bool waitConnect(std::chrono::milliseconds bound) const;
    // After connectDone(): the opened client goes into connection(); throws db::DbError when
    // opening failed, or "no answer within N s" + `timeoutNote` when the time ran out.
    void finishConnect(const std::string& timeoutNote = {});
    // The attempt's time ran out before it ended.
    bool connectOutOfTime() const;
    // Gives the attempt up; returns at once (the attempt's thread ends by itself).
    void stopConnect() { attempt_.reset(); }

    // Runs the query (its text set) on the load's worker; onDone runs there as its last act.
    void startLoad(std::function<void()> onDone);
    // Asks the run to stop under the stop policy; returns at once.
    void stop() { load_.cancel(); }

    double seconds = 0; // how long the side's run took

private:
    const char* which_;
    db::Connection* home_ = nullptr; // a lent side's home
    db::Connection connection_;
    db::Query query_{&connection_};
    load::PaneLoad load_; // declared after the query it runs: a run still going ends first
    std::unique_ptr<db::ConnectAttempt> attempt_;
    std::chrono::steady_clock::time_point connectDeadline_;
    std::chrono::milliseconds connectTimeout_{0};
    std::chrono::steady_clock::time_point loadStart_;
};

struct CompareSettings {
    std::vector<std::string> keys;
    engine::CompareOptions compare;
    CompareMode mode = CompareMode::Memory;
    uint64_t memoryLimit = 0; // Auto streams past it; 0: defaultMemoryLimit()
    std::chrono::seconds connectTimeout{defaults::kConnectTimeoutSeconds};
    std::string connectTimeoutNote; // added to a connect's "no answer within N s"
    bool quoteNames = false;
    bool singleTransaction = true;
    bool ignoreUnpairedColumns = false; // a column on one side only is no difference
    bool allowNonUniqueKey = false;     // write scripts whose key is no unique key of the target
    // Streamed: how rows are matched, and the folder of the partitions' temporary files
    // (empty: the system's).
    stream::StreamMethod streamMethod = stream::StreamMethod::Auto;
    std::string tempDir;
    // How a name or path from outside appears in messages (escaped for a terminal, say).
    std::function<std::string(std::string_view)> shown;
};

// What a session found, after Done.
struct SessionResults {
    bool streamed = false;
    const char* method = nullptr;    // streamed: "merge" or "partition"
    uint64_t spillBytes[2] = {0, 0}; // partitioned: each side's temporary file
    // Checksum mode: what each side's server sent (group checksums, key hashes, whole rows, and
    // the bytes of those answers as the client read them), the rounds of statements, and why
    // the rows were streamed instead when they were (then `method` is the stream's).
    struct Checksum {
        bool used = false;
        int64_t groups[2] = {0, 0};
        int64_t keyHashes[2] = {0, 0};
        int64_t rows[2] = {0, 0};
        uint64_t bytes[2] = {0, 0};
        int rounds = 0;
        std::string streamedBecause;
    } checksum;
    engine::CompareResult result;
    bool equal = true;
    int64_t rows[2] = {0, 0}; // rows read on each side
    double seconds[2] = {0, 0};
    double totalSeconds = 0;
    // The results as the comparison left them (streamed: only the differing rows), until the
    // session is destroyed.
    db::MemTable* tables[2] = {nullptr, nullptr};
    // Lines for the user about the outputs written ("--script1: warning: ...").
    std::vector<std::string> warnings;
};

// What the driver is doing, for a progress line.
struct SessionProgress {
    enum class Stage { Idle, Connecting, Checking, Loading, Streaming, Writing, Ended };
    Stage stage = Stage::Idle;
    int64_t rows[2] = {0, 0}; // fetched (loading) or read (streaming) so far
    int64_t kept[2] = {0, 0}; // streaming: the differing rows kept so far
    bool sideDone[2] = {false, false};
};

class CompareSession {
public:
    enum class Outcome { Done, Failed, Stopped };

    explicit CompareSession(CompareSettings settings);
    ~CompareSession(); // a driver still going is stopped and joined (see the thread rules)
    CompareSession(const CompareSession&) = delete;
    CompareSession& operator=(const CompareSession&) = delete;

    SessionSide& side(int i) { return i == 0 ? first_ : second_; }

    // Outputs, before start(). A file no output may replace (OutputSet::protect); a script
    // that makes side `i`'s table `table` hold the other side's data (`option` names it in
    // messages; an empty table is taken from the side's query); the report (HTML, or CSV for
    // a ".csv" name). Throw OutputRefused or db::OutputFileError.
    void protect(const std::string& path, std::string label);
    void addScript(int i, const std::string& path, std::string option, std::string table);
    void addReport(const std::string& path, std::string option);

    // Starts the driver. onDone, when given, runs on it as its last act.
    void start(std::function<void()> onDone = {});
    // Asks the session to stop: the step going is stopped, no output replaces its file.
    // Returns at once; any thread.
    void stop();
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Waits at most `bound` for the driver's end; true when it has ended.
    bool wait(std::chrono::milliseconds bound);
    SessionProgress progress() const; // any thread

    // After done(): joins the driver and says how the session ended. After Failed, error()
    // holds what it threw (rethrow() throws it again).
    Outcome finish();
    std::exception_ptr error() const { return error_; }
    void rethrow() const
    {
        if (error_)
            std::rethrow_exception(error_);
    }
    // A worker was left behind waiting on a server that did not stop (see the thread rules).
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    const SessionResults& results() const { return results_; }

    // The table a script names when none is given: what the window's script dialog proposes
    // for the query as its editor holds it.
    static std::string scriptTable(const std::string& query);

private:
    struct ScriptJob {
        db::OutputFile* file; // of outputs_
        std::string option;
        SessionSide* target;  // the side whose table the script changes
        db::MemTable* source = nullptr; // the other side's result, whose markers say what to write
        std::string table;
        script::ScriptOptions options;
        script::ScriptReport report;
    };
    struct Stopped {}; // unwinds the driver after a stop

    void drive();
    void checkStop() const;
    std::string shown(std::string_view text) const;
    void setStage(SessionProgress::Stage stage);
    template <class Call> void onServer(SessionSide& side, const char* what, Call call);
    void connectBoth();
    void checkTarget(ScriptJob& job, const script::TargetTable& table,
                     const std::optional<std::vector<std::string>>& misplaced);
    bool shouldStream();
    void loadBoth(const std::string* statements = nullptr, const std::string* bareStatements = nullptr);
    void streamBoth();
    bool checksumBoth();
    template <class Call> void onBothServers(const char* what, Call call);
    void writeOutputs(db::MemTable& t1, db::MemTable& t2, const engine::CompareResult& r);

    CompareSettings settings_;
    // Declared before the sides: their loads' callbacks lock them until the loads end.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sideDone_[2] = {false, false}; // under the mutex
    bool streamDone_ = false;           // under the mutex
    SessionSide first_{"first"}, second_{"second"};
    // Declared after the sides whose queries they run, so they end first.
    stream::StreamCompare stream_;
    ServerCall call_; // the session's own short statements, one at a time
    ServerCall sideCalls_[2]; // checksum mode: one statement on each side at once

    OutputSet outputs_;
    std::vector<ScriptJob> jobs_;
    db::OutputFile* reportFile_ = nullptr;
    std::string reportPath_;

    std::thread driver_;
    std::function<void()> onDone_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> abandoned_{false};
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex progressMutex_;
    SessionProgress progress_; // under progressMutex_
    std::mutex endMutex_;
    std::condition_variable ended_;
    Outcome outcome_ = Outcome::Done; // written by the driver, read after the join
    std::exception_ptr error_;
    SessionResults results_;
};

} // namespace qv::session
