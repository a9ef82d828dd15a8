#include "cli/CompareRun.h"

#include "db/ConnectAttempt.h"
#include "db/MarkerValues.h"
#include "db/OutputFile.h"
#include "db/ResultLayout.h"
#include "engine/CompareEngine.h"
#include "engine/KeyReader.h"
#include "load/PaneLoad.h"
#include "report/Report.h"
#include "script/ScriptGenerator.h"
#include "script/TableName.h"
#include "script/TargetTable.h"
#include "session/OutputSet.h"
#include "session/ServerCall.h"
#include "store/ConnectionParams.h"
#include "store/DataModule.h"
#include "stream/StreamCompare.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_cancel = 0;
std::atomic<bool> g_abandoned{false};

// Thrown to unwind the run when a signal asked it to stop.
struct Interrupted {};

void checkCancel()
{
    if (g_cancel)
        throw Interrupted{};
}

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- script files ----------------------------------------------------------------------

// A stream onto an output file, for writers that take a std::ostream (the report).
class FileStreamBuf : public std::streambuf {
public:
    explicit FileStreamBuf(db::OutputFile& file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            file_.write(std::string_view(&ch, 1));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override
    {
        file_.write(std::string_view(data, static_cast<size_t>(n)));
        return n;
    }

private:
    db::OutputFile& file_;
};

// ---- connections -----------------------------------------------------------------------

// The password of a URI connection: the client's usual environment variable, else a prompt
// on the terminal (without echo), else none.
std::string passwordFor(const ConnectionUri& uri)
{
    if (uri.kind == db::DbKind::SQLite)
        return {};
    if (const char* env = std::getenv(passwordVariable(uri.kind)))
        return env;
    if (!::isatty(STDIN_FILENO))
        return {};
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0)
        return {};
    const std::string prompt = "Password for " + describeUri(uri) + ": ";
    [[maybe_unused]] ssize_t w = ::write(tty, prompt.data(), prompt.size());
    termios saved{};
    const bool haveTermios = ::tcgetattr(tty, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password.push_back(c);
    if (haveTermios)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    w = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

struct Side {
    const char* which; // "first" / "second", for messages
    std::string label; // the connection as messages and the JSON name it
    std::optional<db::DbKind> kind;
    db::Connection connection;
    db::Query query{&connection};
    load::PaneLoad load; // declared after the query it runs: a run still going ends first
    double seconds = 0;
    bool uri = false;  // a URI side (its parameters filled before connecting)
    bool done = false; // under the run's mutex
};

// The store of stored connections, opened when a side names one.
class Store {
public:
    explicit Store(const std::string& path) : path_(path) {}

    // Gives `connection` the parameters a pane opens the stored connection `name` with (it
    // stays closed); returns its kind.
    std::optional<db::DbKind> prepare(const std::string& name, db::Connection& connection)
    {
        store::TDM& dm = dataModule();
        dm.qAliases.close();
        dm.qAliases.open();
        for (dm.qAliases.first(); !dm.qAliases.eof(); dm.qAliases.next()) {
            if (dm.qAliases.fieldText("alias_name") != name)
                continue;
            const std::optional<db::DbKind> kind = db::dbKindFromId(dm.qAliases.fieldInt("dbms_type_id"));
            const int64_t id = dm.qAliases.fieldInt("id");
            dm.qAliases.close();
            if (!dm.PrepareConnectionParams(connection, id))
                throw UsageError("the stored connection '" + name + "' has no usable parameters");
            return kind;
        }
        throw UsageError("no stored connection named '" + name + "' in " + path_ +
                         " (a URI starts with sqlite:, postgresql:// or mysql://)");
    }

private:
    store::TDM& dataModule()
    {
        if (dm_)
            return *dm_;
        if (!std::filesystem::is_regular_file(path_))
            throw UsageError("the store " + path_ + " does not exist (see --store)");
        dm_ = std::make_unique<store::TDM>();
        // The same store, read from the given file; never created when it is missing.
        db::ParamList& p = dm_->FDConnection3.params();
        p.clear();
        p.add("LockingMode", "Normal");
        p.add("Database", path_);
        p.add("DriverID", "SQLite");
        dm_->FDConnection3.open();
        return *dm_;
    }

    std::string path_;
    std::unique_ptr<store::TDM> dm_;
};

// Fills a URI side's parameters (asking for its password on the terminal); a stored
// connection's side only gets its label here and is prepared from the store by connectBoth().
void prepareSide(Side& side, const std::string& conn, int connectTimeout)
{
    if (const std::optional<ConnectionUri> uri = parseConnectionUri(conn)) {
        side.uri = true;
        side.label = describeUri(*uri);
        side.kind = uri->kind;
        if (uri->kind == db::DbKind::SQLite && !std::filesystem::exists(uri->database))
            throw UsageError(std::string(side.which) + " connection: the SQLite file '" + printable(uri->database) +
                             "' does not exist");
        db::ParamList& params = side.connection.params();
        store::fillConnectionParams(params, uri->kind,
                                    {uri->host, uri->port, uri->database, uri->user, passwordFor(*uri)});
        if (db::isServer(uri->kind))
            params.add("ConnectTimeout", std::to_string(connectTimeout));
        return;
    }
    side.label = conn;
}

// What the run shares with its worker threads. Held by a shared pointer, so that a worker
// stuck on a server that never answers can be left behind while the process ends.
struct RunState {
    explicit RunState(const std::string& storePath) : store(storePath) {}

    // Declared before the sides: their loads' callbacks lock them until the loads end.
    std::mutex mutex;
    std::condition_variable changed;
    Side s1{"first"}, s2{"second"};
    Store store;
    // --mode stream: declared after the sides whose queries it runs, so it ends first.
    stream::StreamCompare stream;
    bool streamDone = false; // under the mutex
    // The run's own short statements (catalog checks, size estimates), one at a time.
    session::ServerCall call;
};

// ---- reporting -------------------------------------------------------------------------

using Json = nlohmann::ordered_json;

Json jsonValue(const db::Value& v)
{
    switch (v.kind()) {
    case db::Value::Kind::Null:
        return nullptr;
    case db::Value::Kind::Int:
        return v.intValue();
    case db::Value::Kind::Double:
        // JSON has no NaN or infinities: they go as their names, never as null.
        if (!std::isfinite(v.doubleValue()))
            return v.asString();
        return v.doubleValue();
    case db::Value::Kind::Bool:
        return v.intValue() != 0;
    case db::Value::Kind::Bytes: {
        static const char* hex = "0123456789abcdef";
        std::string out = "\\x";
        for (unsigned char c : v.str()) {
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        return out;
    }
    default:
        return v.asString(); // decimals stay exact as text
    }
}

std::string dumpJson(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Difference {
    std::string type; // "changed", "only_first", "only_second"
    Json key = Json::object();
    Json columns = Json::array(); // changed rows: {"name", "first", "second"}
};

std::vector<int> columnsOf(const db::MemTable& t, const std::vector<std::string>& names)
{
    std::vector<int> cols;
    for (const std::string& n : names)
        cols.push_back(t.fieldByName(n));
    return cols;
}

// The positions of the first table's differing rows (a marker; placeholders stand for rows
// only in the second) in key order, as the key comparison orders keys: the order a streamed
// comparison read both sides in.
std::vector<int> differingRowsInKeyOrder(const db::MemTable& t1, const db::MemTable& t2,
                                         const std::vector<int>& keys1, const std::vector<int>& keys2)
{
    using engine::detail::KeyReader;
    const KeyReader reader(engine::detail::keyParts(t1, keys1, t2, keys2), true);
    struct Row {
        bool null;
        int64_t i;
        std::string s; // the key's own copy: rows move while sorted
        int pos;
        engine::detail::Key key() const { return {null, i, s}; }
    };
    const int marker = t1.columnCount() - 1;
    std::vector<Row> rows;
    std::string buf;
    for (int pos = 0; pos < t1.rowCount(); ++pos) {
        const uint32_t phys = t1.physAt(pos);
        if (t1.bytesAt(phys, marker).empty())
            continue;
        const engine::detail::Key k = reader.read(t1, phys, buf);
        rows.push_back({k.null, k.i, std::string(k.s), pos});
    }
    std::stable_sort(rows.begin(), rows.end(), [&reader](const Row& a, const Row& b) {
        return engine::detail::compareKeys(reader.mode(), a.key(), b.key()) < 0;
    });
    std::vector<int> positions;
    positions.reserve(rows.size());
    for (const Row& r : rows)
        positions.push_back(r.pos);
    return positions;
}

// The first `limit` differences in the first table's order (placeholders there stand for
// rows only in the second), or in key order (keyOrder).
std::vector<Difference> collectDifferences(db::MemTable& t1, db::MemTable& t2,
                                           const std::vector<std::string>& keys, int limit, bool keyOrder)
{
    std::vector<Difference> out;
    if (limit <= 0)
        return out;
    const int marker = t1.columnCount() - 1;
    const std::vector<int> keys1 = columnsOf(t1, keys);
    const std::vector<int> keys2 = columnsOf(t2, keys);
    std::vector<int> order;
    if (keyOrder)
        order = differingRowsInKeyOrder(t1, t2, keys1, keys2);
    const int rowsToWalk = keyOrder ? static_cast<int>(order.size()) : t1.rowCount();
    for (int at = 0; at < rowsToWalk && static_cast<int>(out.size()) < limit; ++at) {
        const int pos = keyOrder ? order[static_cast<size_t>(at)] : at;
        const uint32_t phys = t1.physAt(pos);
        const std::string m = t1.textAt(phys, marker);
        if (m.empty())
            continue;
        Difference d;
        std::vector<db::Value> keyValues;
        for (size_t k = 0; k < keys.size(); ++k) {
            keyValues.push_back(t1.valueAt(phys, keys1[k]));
            d.key[t1.column(keys1[k]).name] = jsonValue(keyValues.back());
        }
        const db::MarkerKind kind = db::markerKind(m);
        if (kind == db::MarkerKind::Placeholder) {
            d.type = "only_second";
        } else if (kind == db::MarkerKind::Missing) {
            d.type = "only_first";
        } else {
            d.type = "changed";
            const int pos2 = t2.find(keys2, keyValues);
            db::forEachMarkerItem(m, [&](std::string_view item) {
                const int col1 = db::markerFieldNo(item) - 1;
                if (col1 < 0 || col1 >= t1.columnCount())
                    return;
                const std::string& name = t1.column(col1).name;
                const int col2 = t2.findField(name);
                Json c;
                c["name"] = name;
                c["first"] = jsonValue(t1.valueAt(phys, col1));
                c["second"] = pos2 >= 0 && col2 >= 0 ? jsonValue(t2.valueAt(t2.physAt(pos2), col2)) : Json();
                d.columns.push_back(std::move(c));
            });
        }
        out.push_back(std::move(d));
    }
    return out;
}

// A value on a terminal line: its JSON text, escaped as printable() escapes, and a text
// longer than kShownCharacters cut there, with its whole length named.
constexpr size_t kShownCharacters = 200;

std::string valueText(const Json& v)
{
    if (v.is_null())
        return "NULL";
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        size_t chars = 0, cut = text.size();
        for (size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kShownCharacters)
                cut = i;
        if (chars > kShownCharacters) {
            std::string shown = dumpJson(Json(text.substr(0, cut)));
            shown.insert(shown.size() - 1, "...");
            return printable(shown) + " (" + std::to_string(chars) + " characters)";
        }
    }
    return printable(dumpJson(v));
}

std::string keyText(const Json& key)
{
    std::string s;
    for (const auto& [name, value] : key.items()) {
        if (!s.empty())
            s += ", ";
        s += printable(name) + "=" + valueText(value);
    }
    return s;
}

// One script to write: its file, the table and the side it makes hold the other's data.
struct ScriptJob {
    db::OutputFile* file; // of the run's OutputSet
    const char* option;   // "--script1"
    Side* target;         // the side whose table the script changes
    db::MemTable* source; // the other side's result, whose markers say what to write
    std::string table;
    script::ScriptOptions options;
    script::ScriptReport report;
};

// The script's statements into its file; a signal stops the writing.
void writeScript(ScriptJob& job)
{
    job.file->open();
    size_t lines = 0;
    job.report = script::GenerateUpdateScript(*job.source, job.options, [&](std::string_view line) {
        if (++lines % 4096 == 0)
            checkCancel();
        job.file->write(line);
        job.file->write("\n");
    });
}

// The target table's catalog: the key must identify one row, and the names are written as
// the table spells them (as the target's result names them when the catalog does not know it).
void checkTarget(ScriptJob& job, const script::TargetTable& table,
                 const std::optional<std::vector<std::string>>& misplaced, const std::vector<std::string>& keys,
                 bool allowNonUniqueKey)
{
    Side& side = *job.target;
    // The comparison pairs columns by their result names: a column that carries a table
    // column's name without being that column would have its values written over another.
    if (table.found) {
        const std::string where = "table " + printable(job.table);
        if (!misplaced)
            throw UsageError(std::string(job.option) + ": the server cannot describe the " + side.which +
                             " side's query, so its columns cannot be traced to the " + where);
        if (!misplaced->empty()) {
            std::string names;
            for (const std::string& n : *misplaced)
                names += (names.empty() ? "" : ", ") + n;
            throw UsageError(
                std::string(job.option) + ": column(s) " + printable(names) + " of the " + side.which +
                " side's query are not the " + where +
                "'s columns of the same name (renamed, computed, or read from another table or a "
                "subquery); a script would write their values into other columns");
        }
    }
    job.options.table = table;
    if (!table.transactional)
        job.options.headComments.push_back(
            "Warning: table " + job.table + " uses the " + table.engine +
            " engine, which has no transactions: a statement that fails leaves "
            "the statements before it applied.");
    if (!allowNonUniqueKey && !(table.found && script::keyIsUnique(table, keys))) {
        std::string keyList;
        for (const std::string& k : keys)
            keyList += (keyList.empty() ? "" : ",") + k;
        const std::string where = "table " + printable(job.table) + " on the " + side.which + " side";
        throw UsageError(std::string(job.option) + ": " +
                         (table.found ? "the key (" + printable(keyList) +
                                            ") is no primary key or unique constraint of the " + where
                                      : "the catalog does not know the " + where + ", so the key cannot be checked") +
                         "; its updates and deletes could change other rows (--allow-non-unique-key writes it anyway)");
    }
    job.options.targetColumns = table.columns;
}

// The query's own columns of a loaded result (without the row-mark and marker columns).
std::vector<std::string> queryColumns(const db::MemTable& t)
{
    std::vector<std::string> names;
    for (int c = 0; c + 2 < t.columnCount(); ++c)
        names.push_back(t.column(c).name);
    return names;
}

// The table a script names: --tableN, else what the window's script dialog proposes for the
// query as its editor holds it (line breaks as CR LF).
std::string scriptTable(const std::string& given, const std::string& query)
{
    if (!given.empty())
        return given;
    std::string crlf;
    for (size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (c == '\r' || c == '\n') {
            crlf += "\r\n";
            if (c == '\r' && i + 1 < query.size() && query[i + 1] == '\n')
                ++i;
        } else {
            crlf.push_back(c);
        }
    }
    return script::extractTableName(crlf);
}

} // namespace

void requestCancel()
{
    if (g_cancel) {
        // Asked again: end at once, leaving no temporary file behind.
        db::OutputFile::removeTemporaryFiles();
        ::_exit(kExitInterrupted);
    }
    g_cancel = 1;
}

bool workAbandoned()
{
    return g_abandoned.load();
}

namespace {

// How long a cancelled or failed run waits for a side's statement to stop before it leaves it
// behind: the stop policy's grace (after which a server link is cut and its statement
// returns at once) and a margin. Only a statement that nothing can interrupt outlasts it.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);
// The most a run's own short statement (a catalog check, a size estimate) may take.
constexpr auto kCallLimit = std::chrono::seconds(60);

// Runs `call` on the run's worker for its own statements, on `side`'s connection, while this
// thread watches the signals: a signal stops it under the stop policy (exit 130 within the
// grace), and a server that does not answer within kCallLimit fails the run.
template <class Call>
void onServer(RunState& run, Side& side, const char* what, Call call)
{
    session::ServerCall& sc = run.call;
    sc.start(side.connection, std::move(call), kCallLimit);
    while (!sc.wait(std::chrono::milliseconds(50))) {
        if (g_cancel) {
            sc.stop();
            if (!sc.wait(kStopGrace)) {
                g_abandoned = true;
                throw Interrupted{};
            }
        }
    }
    switch (sc.finish()) {
    case session::ServerCall::Outcome::Done:
        return;
    case session::ServerCall::Outcome::Stopped:
        throw Interrupted{};
    case session::ServerCall::Outcome::TimedOut:
        throw db::DbError(std::string(side.which) + " connection " + side.label + ": " + what +
                          " got no answer within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCallLimit).count()) + " s");
    case session::ServerCall::Outcome::Failed:
        sc.rethrow();
    }
}

// Opens both sides, one after the other, each on a connection attempt's thread while this
// thread watches the clock and the signals: a server that accepts and never answers costs the
// timeout, not forever, and a signal gives the attempt up at once (its thread ends with it).
void connectBoth(const std::shared_ptr<RunState>& run, const CompareOptions& o)
{
    const auto timeout = std::chrono::seconds(o.connectTimeout);
    for (Side* side : {&run->s1, &run->s2}) {
        const std::string& conn = side == &run->s1 ? o.first : o.second;
        try {
            if (!side->uri)
                side->kind = run->store.prepare(conn, side->connection);
            const auto start = Clock::now();
            db::ConnectAttempt attempt(side->connection.params());
            // Woken as soon as the attempt ends (a local file opens at once), else every
            // 20 ms for the signals and the clock.
            while (!attempt.wait(std::chrono::milliseconds(20))) {
                if (g_cancel)
                    throw Interrupted{}; // the attempt is given up as it goes
                if (Clock::now() - start > timeout)
                    throw db::DbError("no answer within " + std::to_string(o.connectTimeout) +
                                      " s (see --connect-timeout)");
            }
            attempt.collectInto(side->connection);
        } catch (const db::DbError& e) {
            const std::string named = side->uri ? side->label : "'" + printable(side->label) + "'";
            throw db::DbError(std::string(side->which) + " connection " + named + ": " + e.what());
        }
    }
}

// Runs both queries at once and collects them. A failed side stops the other at once; a
// signal stops both. A side that does not stop within kStopGrace is left behind.
void loadBoth(const std::shared_ptr<RunState>& run, bool showProgress, std::ostream& progress,
              Clock::time_point t0)
{
    Side* sides[] = {&run->s1, &run->s2};
    for (Side* s : sides) {
        const auto start = Clock::now();
        s->load.start(s->query, [s, start, run = run.get()] {
            s->seconds = secondsSince(start);
            const std::lock_guard lock(run->mutex);
            s->done = true;
            run->changed.notify_all();
        });
    }
    std::optional<load::PaneLoad::Outcome> outcome[2];
    std::optional<Clock::time_point> stopAsked;
    bool progressShown = false;
    while (!outcome[0] || !outcome[1]) {
        {
            // Woken by a finished side, or every 100 ms for the progress line and the signals.
            std::unique_lock lock(run->mutex);
            run->changed.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return (!outcome[0] && sides[0]->done) || (!outcome[1] && sides[1]->done); });
        }
        for (int i = 0; i < 2; ++i)
            if (!outcome[i] && sides[i]->load.done())
                outcome[i] = sides[i]->load.finish(); // the worker has ended: no wait
        const bool failed =
            outcome[0] == load::PaneLoad::Outcome::Failed || outcome[1] == load::PaneLoad::Outcome::Failed;
        if ((g_cancel || failed) && (!outcome[0] || !outcome[1])) {
            // The stop policy asks again by itself and cuts a side that does not stop within
            // its grace; cancel() returns at once.
            if (!stopAsked) {
                stopAsked = Clock::now();
                for (int i = 0; i < 2; ++i)
                    if (!outcome[i])
                        sides[i]->load.cancel();
            }
            if (Clock::now() - *stopAsked > kStopGrace) {
                g_abandoned = true;
                break;
            }
        }
        if (showProgress && secondsSince(t0) > 0.5) {
            char line[160];
            std::snprintf(line, sizeof line, "\rfirst: %lld rows%s, second: %lld rows%s, %.1f s",
                          static_cast<long long>(sides[0]->load.rowsFetched()), outcome[0] ? " (done)" : "",
                          static_cast<long long>(sides[1]->load.rowsFetched()), outcome[1] ? " (done)" : "",
                          secondsSince(t0));
            progress << line << std::flush;
            progressShown = true;
        }
    }
    if (progressShown)
        progress << "\r\033[K" << std::flush;
    checkCancel();
    for (int i = 0; i < 2; ++i)
        if (outcome[i] == load::PaneLoad::Outcome::Failed)
            throw db::DbError(std::string(sides[i]->which) + " query on " + sides[i]->label + ": " +
                              sides[i]->load.error());
    for (int i = 0; i < 2; ++i)
        if (outcome[i] != load::PaneLoad::Outcome::Loaded)
            throw Interrupted{};
}

// Streams both queries ordered by the key and keeps only the rows that differ (--mode stream).
// A failure stops both statements (the stream does that itself, under the stop policy); a
// signal stops them too, and a run that does not end within kStopGrace is left behind.
void streamBoth(const std::shared_ptr<RunState>& run, const CompareOptions& o, bool showProgress,
                std::ostream& progress, Clock::time_point t0)
{
    Side* sides[] = {&run->s1, &run->s2};
    run->s1.query.setSql(o.query1);
    run->s2.query.setSql(o.query2);
    stream::StreamCompare& sc = run->stream;
    sc.start(run->s1.query, run->s2.query, o.keys, o.compare, [r = run.get()] {
        const std::lock_guard lock(r->mutex);
        r->streamDone = true;
        r->changed.notify_all();
    });
    std::optional<Clock::time_point> stopAsked;
    bool progressShown = false;
    for (;;) {
        {
            std::unique_lock lock(run->mutex);
            if (run->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return run->streamDone; }))
                break;
        }
        if (g_cancel && !stopAsked) {
            stopAsked = Clock::now();
            sc.cancel();
        }
        if (stopAsked && Clock::now() - *stopAsked > kStopGrace) {
            g_abandoned = true;
            break;
        }
        if (showProgress && secondsSince(t0) > 0.5) {
            char line[160];
            std::snprintf(line, sizeof line, "\rfirst: %lld rows, second: %lld rows, kept: %lld + %lld, %.1f s",
                          static_cast<long long>(sc.rowsRead(0)), static_cast<long long>(sc.rowsRead(1)),
                          static_cast<long long>(sc.rowsKept(0)), static_cast<long long>(sc.rowsKept(1)),
                          secondsSince(t0));
            progress << line << std::flush;
            progressShown = true;
        }
    }
    if (progressShown)
        progress << "\r\033[K" << std::flush;
    if (g_abandoned)
        throw Interrupted{};
    const stream::StreamCompare::Outcome outcome = sc.finish();
    checkCancel();
    if (outcome == stream::StreamCompare::Outcome::Failed) {
        const int side = sc.failedSide();
        if (side >= 0)
            throw db::DbError(std::string(sides[side]->which) + " query on " + sides[side]->label + ": " +
                              sc.error());
        throw db::DbError(sc.error());
    }
    if (outcome != stream::StreamCompare::Outcome::Done)
        throw Interrupted{};
    for (Side* s : sides)
        s->seconds = secondsSince(t0);
}

// --mode auto: streams when the estimated size of both results passes the memory limit; a
// side without an estimate is loaded, as before.
bool shouldStream(RunState& run, const CompareOptions& o)
{
    if (o.mode != CompareMode::Auto)
        return o.mode == CompareMode::Stream;
    const uint64_t limit = o.memoryLimit ? o.memoryLimit : defaultMemoryLimit();
    std::optional<uint64_t> estimates[2];
    const std::string* queries[2] = {&o.query1, &o.query2};
    Side* sides[2] = {&run.s1, &run.s2};
    for (int i = 0; i < 2; ++i) {
        Side& side = *sides[i];
        onServer(run, side, "the size estimate", [&side, &estimate = estimates[i], &query = *queries[i]] {
            estimate = estimateResultBytes(side.connection, side.kind, load::wrapPaneQuery(query, side.kind));
        });
    }
    return estimates[0] && estimates[1] && *estimates[0] + *estimates[1] > limit;
}

// What a run found, for the summaries.
struct SideSummary {
    std::string label;
    int64_t rows = 0;
    double seconds = 0;
};
struct RunSummary {
    SideSummary first, second;
    engine::CompareResult result;
    std::vector<Difference> shown;
    bool equal = true;
    bool report = false;
    double seconds = 0;
    const char* mode = "memory";
};

// Connects, loads both sides, compares them, and writes the scripts and the report.
RunSummary compareRun(const CompareOptions& o, std::ostream& progress, bool progressIsTerminal)
{
    const auto t0 = Clock::now();
    auto run = std::make_shared<RunState>(o.store);
    // A run that leaves a worker behind keeps its state for good: destroying a side would
    // wait for the worker, and the process ends with std::_Exit instead.
    struct KeepWhenAbandoned {
        const std::shared_ptr<RunState>& run;
        ~KeepWhenAbandoned()
        {
            if (g_abandoned)
                new std::shared_ptr<RunState>(run); // never freed, on purpose
        }
    } keep{run};
    Side& s1 = run->s1;
    Side& s2 = run->s2;

    // Output files first: an unwritable or refused path fails before any server is asked for
    // anything. Every output goes through the one set of guards.
    session::OutputSet outputs;
    outputs.protect(o.store, "the store '" + printable(o.store) + "'");
    std::vector<ScriptJob> jobs;
    if (!o.script1.empty())
        jobs.push_back({&outputs.add(o.script1, "--script1", "script file", printable(o.script1)), "--script1", &s1,
                        nullptr, scriptTable(o.table1, o.query1), {}, {}});
    if (!o.script2.empty())
        jobs.push_back({&outputs.add(o.script2, "--script2", "script file", printable(o.script2)), "--script2", &s2,
                        nullptr, scriptTable(o.table2, o.query2), {}, {}});
    db::OutputFile* reportFile = nullptr;
    if (!o.report.empty())
        reportFile = &outputs.add(o.report, "--report", "report file", printable(o.report));
    // A compared SQLite file named by a URI is known before connecting.
    for (const std::string* conn : {&o.first, &o.second})
        if (const std::optional<ConnectionUri> uri = parseConnectionUri(*conn); uri && uri->kind == db::DbKind::SQLite)
            outputs.protect(uri->database, std::string("the ") + (conn == &o.first ? "first" : "second") +
                                               " side's database file '" + printable(uri->database) + "'");

    prepareSide(s1, o.first, o.connectTimeout);
    prepareSide(s2, o.second, o.connectTimeout);
    checkCancel();
    connectBoth(run, o);
    checkCancel();

    // No output may replace a database the run reads (a stored connection's file included).
    for (Side* s : {&s1, &s2})
        if (s->connection.driverId() == "SQLite") {
            const std::string file = s->connection.params().value("Database");
            outputs.protect(file, std::string("the ") + s->which + " side's database file '" + printable(file) + "'");
        }
    for (ScriptJob& job : jobs) {
        job.options.tableName = job.table;
        job.options.keyColumns = o.keys;
        job.options.comparisonKeys = o.keys;
        job.options.quoteColumnNames = o.quoteNames;
        job.options.dialect = script::dialectForKind(job.target->kind);
        job.options.singleTransaction = o.singleTransaction;
        job.options.ignoredColumns = o.compare.ignoredColumns;
        script::TargetTable table;
        std::optional<std::vector<std::string>> misplaced;
        const std::string& query = job.target == &s1 ? o.query1 : o.query2;
        onServer(*run, *job.target, "the catalog check", [&table, &misplaced, &job, &query] {
            table = script::describeTargetTable(job.target->connection, job.options.dialect, job.table);
            if (table.found)
                misplaced = script::misplacedColumns(job.target->connection, job.options.dialect, table, query);
        });
        checkTarget(job, table, misplaced, o.keys, o.allowNonUniqueKey);
    }
    checkCancel();

    const bool streamed = shouldStream(*run, o);
    checkCancel();
    if (streamed) {
        streamBoth(run, o, progressIsTerminal && !o.quiet, progress, t0);
    } else {
        s1.query.setSql(load::wrapPaneQuery(o.query1, s1.kind));
        s2.query.setSql(load::wrapPaneQuery(o.query2, s2.kind));
        s1.load.setBareFallback(load::paneBareQuery(o.query1, s1.kind));
        s2.load.setBareFallback(load::paneBareQuery(o.query2, s2.kind));
        loadBoth(run, progressIsTerminal && !o.quiet, progress, t0);
    }

    // Streamed, the tables hold only the rows that differ; the rows read are counted apart.
    db::MemTable& t1 = streamed ? run->stream.table(0) : s1.load.result();
    db::MemTable& t2 = streamed ? run->stream.table(1) : s2.load.result();
    const int64_t rows1 = streamed ? run->stream.rowsRead(0) : t1.rowCount();
    const int64_t rows2 = streamed ? run->stream.rowsRead(1) : t2.rowCount();
    // A column to ignore that neither query has is a mistyped name, not a wish.
    for (const std::string& name : o.compare.ignoredColumns)
        if (db::findQueryField(t1, db::resultLayout(t1), name) < 0 &&
            db::findQueryField(t2, db::resultLayout(t2), name) < 0)
            throw UsageError("--ignore-columns: neither query has a column '" + printable(name) + "'");
    const engine::CompareResult r = engine::compareTables(t1, t2, o.keys, o.compare);
    const std::vector<Difference> shown = collectDifferences(t1, t2, o.keys, o.show, streamed);
    const bool unpaired = !r.columnsOnlyFirst.empty() || !r.columnsOnlySecond.empty();
    const bool equal =
        r.changed == 0 && r.only1 == 0 && r.only2 == 0 && (!unpaired || o.ignoreUnpairedColumns);

    checkCancel();

    // The first side's script makes the first table hold the second's data: its statements
    // come from the second table's markers, in the first side's dialect. Every script is
    // complete before the first one replaces its file, and a signal up to the last rename
    // leaves every file as it was.
    for (ScriptJob& job : jobs) {
        job.source = job.target == &s1 ? &t2 : &t1;
        const db::MemTable& targetResult = job.target == &s1 ? t1 : t2;
        if (job.options.targetColumns.empty())
            job.options.targetColumns = queryColumns(targetResult);
        // The target's own rows name themselves in the where clauses, and its column types
        // decide how values are written.
        job.options.target = &targetResult;
        job.options.targetRow = engine::CounterpartFinder(*job.source, targetResult, o.keys);
    }
    report::ReportInfo info;
    if (reportFile) {
        info.first = s1.label + "\n" + o.query1;
        info.second = s2.label + "\n" + o.query2;
        info.keys = o.keys;
        info.columnsOnlyFirst = r.columnsOnlyFirst;
        info.columnsOnlySecond = r.columnsOnlySecond;
        info.options = o.compare.describe();
    }
    // Every output complete before the first rename; a signal up to then leaves every file as
    // it was.
    outputs.writeAll(
        [&](size_t, db::OutputFile& file) {
            checkCancel();
            if (&file == reportFile) {
                file.open();
                FileStreamBuf buffer(file);
                std::ostream stream(&buffer);
                report::writeReport(stream, report::formatForPath(o.report), t1, t2, info);
                return;
            }
            for (ScriptJob& job : jobs)
                if (job.file == &file)
                    writeScript(job);
        },
        checkCancel);
    for (const ScriptJob& job : jobs)
        if (!job.options.table.transactional && !o.quiet)
            progress << "quorvantelis-compare: " << job.option << ": warning: the table "
                     << printable(job.table) << " uses the " << printable(job.options.table.engine)
                     << " engine, which has no transactions: a failing statement leaves the ones before it "
                        "applied\n";
    for (const ScriptJob& job : jobs)
        if (!job.report.skippedColumns.empty() && !o.quiet) {
            std::string names;
            for (const std::string& n : job.report.skippedColumns)
                names += (names.empty() ? "" : ", ") + n;
            progress << "quorvantelis-compare: " << job.option << ": columns the table " << printable(job.table)
                     << " does not have were left out: " << printable(names) << "\n";
        }
    RunSummary summary;
    summary.first = {s1.label, rows1, s1.seconds};
    summary.second = {s2.label, rows2, s2.seconds};
    summary.result = r;
    summary.shown = shown;
    summary.equal = equal;
    summary.report = reportFile != nullptr;
    summary.mode = streamed ? "stream" : "memory";
    summary.seconds = secondsSince(t0);
    return summary;
}

// The summary as one line of JSON.
void writeJsonSummary(std::ostream& out, const CompareOptions& o, const RunSummary& s)
{
    Json j;
    j["first"] = {{"connection", s.first.label}, {"rows", s.first.rows}, {"load_seconds", s.first.seconds}};
    j["second"] = {{"connection", s.second.label}, {"rows", s.second.rows}, {"load_seconds", s.second.seconds}};
    j["key"] = o.keys;
    j["mode"] = s.mode;
    j["equal"] = s.equal;
    j["changed"] = s.result.changed;
    j["only_first"] = s.result.only1;
    j["only_second"] = s.result.only2;
    j["columns_only_first"] = s.result.columnsOnlyFirst;
    j["columns_only_second"] = s.result.columnsOnlySecond;
    j["options"] = {{"ignore_columns", o.compare.ignoredColumns},
                    {"tolerance", o.compare.tolerance},
                    {"relative_tolerance", o.compare.relativeTolerance},
                    {"ignore_case", o.compare.ignoreCase},
                    {"ignore_trailing_blanks", o.compare.ignoreTrailingBlanks}};
    j["seconds"] = s.seconds;
    if (o.show > 0) {
        Json list = Json::array();
        for (const Difference& d : s.shown) {
            Json e;
            e["type"] = d.type;
            e["key"] = d.key;
            if (d.type == "changed")
                e["columns"] = d.columns;
            list.push_back(std::move(e));
        }
        j["differences"] = std::move(list);
    }
    Json scripts = Json::object();
    if (!o.script1.empty())
        scripts["first"] = o.script1;
    if (!o.script2.empty())
        scripts["second"] = o.script2;
    j["scripts"] = std::move(scripts);
    if (s.report)
        j["report"] = o.report;
    out << dumpJson(j) << "\n";
}

// The summary as text, one fact a line.
void writeTextSummary(std::ostream& out, const CompareOptions& o, const RunSummary& s)
{
    char line[64];
    out << "first:          " << s.first.rows << " rows  " << printable(s.first.label) << "\n";
    out << "second:         " << s.second.rows << " rows  " << printable(s.second.label) << "\n";
    out << "changed:        " << s.result.changed << "\n";
    out << "only in first:  " << s.result.only1 << "\n";
    out << "only in second: " << s.result.only2 << "\n";
    // Columns that were not compared: a dropped or renamed column is a difference too.
    for (const auto& [label, names] : {std::pair{"columns only in first:  ", &s.result.columnsOnlyFirst},
                                       std::pair{"columns only in second: ", &s.result.columnsOnlySecond}}) {
        if (names->empty())
            continue;
        out << label;
        for (size_t i = 0; i < names->size(); ++i)
            out << (i ? ", " : "") << (*names)[i];
        out << "\n";
    }
    // The options in force, as the command line gives them.
    if (!o.compare.ignoredColumns.empty()) {
        out << "options:        --ignore-columns ";
        for (size_t i = 0; i < o.compare.ignoredColumns.size(); ++i)
            out << (i ? "," : "") << o.compare.ignoredColumns[i];
        out << "\n";
    }
    if (o.compare.tolerance > 0)
        out << "options:        --tolerance " << o.compare.tolerance << "\n";
    if (o.compare.relativeTolerance > 0)
        out << "options:        --relative-tolerance " << o.compare.relativeTolerance << "\n";
    if (o.compare.ignoreCase)
        out << "options:        --ignore-case\n";
    if (o.compare.ignoreTrailingBlanks)
        out << "options:        --ignore-trailing-blanks\n";
    std::snprintf(line, sizeof line, "%.3f s", s.seconds);
    out << "time:           " << line << "\n";
    out << (s.equal ? "no differences" : "differences found") << "\n";
    if (o.show > 0 && !s.shown.empty()) {
        out << "\n";
        for (const Difference& d : s.shown) {
            if (d.type == "changed") {
                out << "changed         " << keyText(d.key) << ":";
                const char* sep = " ";
                for (const Json& c : d.columns) {
                    out << sep << printable(c["name"].get<std::string>()) << ": " << valueText(c["first"]) << " -> "
                        << valueText(c["second"]);
                    sep = "; ";
                }
                out << "\n";
            } else {
                out << (d.type == "only_first" ? "only in first   " : "only in second  ")
                    << keyText(d.key) << "\n";
            }
        }
    }
    if (!o.script1.empty())
        out << "script for the first side:  " << printable(o.script1) << "\n";
    if (!o.script2.empty())
        out << "script for the second side: " << printable(o.script2) << "\n";
    if (s.report)
        out << "report:                     " << printable(o.report) << "\n";
}

int runStages(const CompareOptions& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
{
    const RunSummary summary = compareRun(o, progress, progressIsTerminal);
    if (!o.quiet) {
        if (o.json)
            writeJsonSummary(out, o, summary);
        else
            writeTextSummary(out, o, summary);
    }
    return summary.equal ? kExitEqual : kExitDifferent;
}

} // namespace

int runCompare(const CompareOptions& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
{
    try {
        // A script on standard output keeps it for itself: the summary goes with the progress.
        const bool scriptOnStdout = o.script1 == "-" || o.script2 == "-" || o.report == "-";
        return runStages(o, scriptOnStdout ? progress : out, progress, progressIsTerminal);
    } catch (const Interrupted&) {
        return kExitInterrupted;
    }
}

} // namespace qv::cli
