/*
 * Runs one comparison from a parsed command line and turns its outcome into an exit code.
 * runCompare sends a pair of queries through runStages and compareRun to a CompareSession, and
 * whole databases through runDatabases to a DatabaseCompare. Either way the output paths are
 * registered first, then both sides are prepared, and then the session works in the background
 * while the calling thread polls for a stop request and draws the progress line. A stop unwinds as
 * Interrupted up to runCompare, so cleanup happens in destructors. The two flags below are shared
 * by the whole run: one asks for the stop, the other records that a worker had to be left running.
 */
#include "cli/CompareRun.h"

#include "db/Defaults.h"
#include "db/MarkerValues.h"
#include "db/OutputFile.h"
#include "engine/CompareEngine.h"
#include "engine/KeyReader.h"
#include "report/Report.h"
#include "session/CompareSession.h"
#include "session/DatabaseCompare.h"
#include "session/OutputSet.h"
#include "store/ConnectionParams.h"
#include "store/DataModule.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Set by requestCancel and polled by the waiting loops and checkCancel. The type is one a signal
// handler may write. Nothing here sets it back to 0, so one request covers every later stage of
// the run.
volatile std::sig_atomic_t g_cancel = 0;
// True once a worker did not end after its stop. It has to be set before the exception that
// unwinds the run, because the KeepWhenAbandoned destructors read it to decide whether the session
// may be destroyed.
std::atomic<bool> g_abandoned{false};

// Thrown to unwind the run when a signal asked it to stop.
struct Interrupted {};

// Called between stages on the thread that runs the comparison. It throws, so it belongs in
// ordinary code and not in a signal handler.
void checkCancel()
{
    if (g_cancel)
        throw Interrupted{};
}

// Uses the steady clock, so a change of the system time during a run cannot make a duration jump
// or turn negative.
double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- connections -----------------------------------------------------------------------

// The password of a URI connection: the client's usual environment variable, else a prompt
// on the terminal (without echo), else none.
std::string passwordFor(const ConnectionUri& uri)
{
    // A SQLite file has no login, so neither the environment nor the user is asked.
    if (uri.kind == db::DbKind::SQLite)
        return {};
    // A variable that is set but empty still counts as an answer: the password is then empty and
    // no prompt appears.
    if (const char* env = std::getenv(passwordVariable(uri.kind)))
        return env;
    // Without a terminal on standard input nobody is there to answer, so a piped or scheduled run
    // goes on with an empty password instead of waiting.
    if (!::isatty(STDIN_FILENO))
        return {};
    // The prompt uses the terminal device itself, so it stays out of a redirected standard output.
    // O_NOCTTY keeps the open from making this the process's controlling terminal.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0)
        return {};
    const std::string prompt = "Password for " + describeUri(uri) + ": ";
    [[maybe_unused]] ssize_t w = ::write(tty, prompt.data(), prompt.size());
    termios saved{};
    // Echo is switched off only when the old settings could be read, because only then can they be
    // put back after the input.
    const bool haveTermios = ::tcgetattr(tty, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        // Only ECHO is cleared, so the terminal's other input settings stay as they were.
        // TCSAFLUSH in the call below also drops anything typed before the prompt was ready.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c = 0;
    // Reads byte by byte up to the end of the line. End of input or a read error also ends the
    // loop, and what was typed so far is taken as the password.
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password.push_back(c);
    if (haveTermios)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so the cursor still stands behind the prompt; this moves it to
    // a new line.
    w = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

// Looks up stored connections by name. The store file is opened at the first look-up and then
// stays open, so one object shared by both sides opens it once, and a run with two URIs does not
// touch it at all.
class Store {
public:
    explicit Store(const std::string& path) : path_(path) {}

    // Gives `connection` the parameters a pane opens the stored connection `name` with (it
    // stays closed); returns its kind.
    std::optional<db::DbKind> prepare(const std::string& name, db::Connection& connection)
    {
        store::TDM& dm = dataModule();
        // Closing before opening makes each call read the list afresh from its start, whatever
        // state an earlier look-up left the query in.
        dm.qAliases.close();
        dm.qAliases.open();
        // The name has to match exactly, including case, and the first match wins.
        for (dm.qAliases.first(); !dm.qAliases.eof(); dm.qAliases.next()) {
            if (dm.qAliases.fieldText("alias_name") != name)
                continue;
            const std::optional<db::DbKind> kind = db::dbKindFromId(dm.qAliases.fieldInt("dbms_type_id"));
            // Both values are taken while the query still stands on the matching row; the query is
            // closed only after that.
            const int64_t id = dm.qAliases.fieldInt("id");
            dm.qAliases.close();
            if (!dm.PrepareConnectionParams(connection, id))
                throw UsageError("the stored connection '" + name + "' has no usable parameters");
            // The kind is handed on as dbKindFromId gave it, so it can be empty for a type number
            // that function does not know.
            return kind;
        }
        // A mistyped URI is not recognised as one and ends up here as a name, which is why the
        // message also lists the URI forms.
        throw UsageError("no stored connection named '" + name + "' in " + path_ +
                         " (a URI starts with sqlite:, postgresql:// or mysql://)");
    }

private:
    // Opens the store on the first call and returns the same module on later ones.
    store::TDM& dataModule()
    {
        if (dm_)
            return *dm_;
        // Checked before the module is created, so a wrong path becomes a usage error that names
        // the option. A directory is refused as well as a missing file.
        if (!std::filesystem::is_regular_file(path_))
            throw UsageError("the store " + path_ + " does not exist (see --store)");
        dm_ = std::make_unique<store::TDM>();
        // The same store, read from the given file; never created when it is missing.
        db::ParamList& p = dm_->FDConnection3.params();
        // Drops the parameters the module came with, so that only the three added below decide
        // what is opened.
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

// Gives a side what it connects with: a URI side its parameters (its password asked for on
// the terminal), a stored connection's side a look-up in the store (made by the session just
// before it connects, as the side's prepare function).
void prepareSide(session::SessionSide& side, const std::string& conn, int connectTimeout,
                 const std::shared_ptr<Store>& store)
{
    // Text that parses as a URI is settled here, before the session starts. Anything else is taken
    // for a stored name, and a wrong name is noticed only when the side connects.
    if (const std::optional<ConnectionUri> uri = parseConnectionUri(conn)) {
        side.label = describeUri(*uri);
        side.kind = uri->kind;
        // A missing file is reported as a usage error that names the side, before any connection
        // is tried.
        if (uri->kind == db::DbKind::SQLite && !std::filesystem::exists(uri->database))
            throw UsageError(std::string(side.which()) + " connection: the SQLite file '" + printable(uri->database) +
                             "' does not exist");
        db::ParamList& params = side.connection().params();
        // The password may be prompted for inside this call. The two sides are prepared one after
        // the other on the calling thread, so their prompts cannot mix with each other or with the
        // progress line.
        store::fillConnectionParams(params, uri->kind,
                                    {uri->host, uri->port, uri->database, uri->user, passwordFor(*uri)});
        // Only a server gets a connection timeout; for a database file the parameter is left out.
        if (db::isServer(uri->kind))
            params.add("ConnectTimeout", std::to_string(connectTimeout));
        return;
    }
    side.label = conn;
    side.quotedLabel = true;
    // The function runs long after this one has returned, so it captures by value: its own copy of
    // the name and a share in the Store, which stays alive as long as a side may still call it.
    side.prepare = [store, conn](db::Connection& connection) { return store->prepare(conn, connection); };
}


// ---- reporting -------------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Turns a database value into the JSON value used both in the JSON summary and, through valueText,
// on terminal lines. Numbers and booleans keep their JSON type where JSON can hold them; what it
// cannot hold exactly goes as text.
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
        // A boolean is stored as an integer, so anything but 0 becomes true.
        return v.intValue() != 0;
    case db::Value::Kind::Bytes: {
        static const char* hex = "0123456789abcdef";
        std::string out = "\\x";
        // Each byte gives two lower-case hex digits: the bytes 79 and 10 become \x4f0a, and an
        // empty value becomes \x alone. Reading them as unsigned keeps c >> 4 between 0 and 15; a
        // negative char would index outside the digit table.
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
    // Indent -1 keeps the document on one line. With the replace handler, bytes that are not valid
    // UTF-8 become the replacement character; the default handler would throw and lose the whole
    // summary because of one odd value.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One differing row, ready to print. The columns are filled only for "changed"; the other two
// types carry just the key.
struct Difference {
    std::string type; // "changed", "only_first", "only_second"
    Json key = Json::object();
    Json columns = Json::array(); // changed rows: {"name", "first", "second"}
};

// The result keeps the order of the names, so entry k belongs to names[k]. collectDifferences and
// the key reader depend on the lists of both tables lining up this way.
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
    // Only rows of the first table are read below, but the reader is built from the key columns of
    // both, so the ordering is the one that fits the pair.
    const KeyReader reader(engine::detail::keyParts(t1, keys1, t2, keys2), true);
    struct Row {
        bool null;
        int64_t i;
        std::string s; // the key's own copy: rows move while sorted
        int pos;
        engine::detail::Key key() const { return {null, i, s}; }
    };
    // The comparison's marker is the last column of the first table. An empty marker means that
    // the row does not differ.
    const int marker = t1.columnCount() - 1;
    std::vector<Row> rows;
    std::string buf;
    for (int pos = 0; pos < t1.rowCount(); ++pos) {
        // A position is the row's place in the table's current order, while phys is where its data
        // lies. Values are read by phys; the result holds positions, which collectDifferences maps
        // again itself.
        const uint32_t phys = t1.physAt(pos);
        if (t1.bytesAt(phys, marker).empty())
            continue;
        // The buffer is reused for each row, so text in the returned key cannot be kept. The row
        // stores a copy, and Row::key() builds a fresh key from it for each comparison.
        const engine::detail::Key k = reader.read(t1, phys, buf);
        rows.push_back({k.null, k.i, std::string(k.s), pos});
    }
    // The stable sort leaves rows with equal keys in table order, so the output is the same from
    // run to run even when the key is not unique.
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
    // With nothing to show, the work ends before any column is looked up.
    if (limit <= 0)
        return out;
    const int marker = t1.columnCount() - 1;
    const std::vector<int> keys1 = columnsOf(t1, keys);
    const std::vector<int> keys2 = columnsOf(t2, keys);
    std::vector<int> order;
    if (keyOrder)
        order = differingRowsInKeyOrder(t1, t2, keys1, keys2);
    // In key order the list already holds only differing rows; otherwise every row is walked and
    // those without a marker are skipped. Both walks stop once the limit is reached, but the
    // key-order list has been built and sorted in full by then.
    const int rowsToWalk = keyOrder ? static_cast<int>(order.size()) : t1.rowCount();
    for (int at = 0; at < rowsToWalk && static_cast<int>(out.size()) < limit; ++at) {
        const int pos = keyOrder ? order[static_cast<size_t>(at)] : at;
        const uint32_t phys = t1.physAt(pos);
        const std::string m = t1.textAt(phys, marker);
        // Matters only for the walk in table order, since the key-order list has left these rows
        // out already.
        if (m.empty())
            continue;
        Difference d;
        std::vector<db::Value> keyValues;
        for (size_t k = 0; k < keys.size(); ++k) {
            // The key is kept twice: as database values, to find the partner row in the second
            // table, and as JSON under the first table's column name, to print it.
            keyValues.push_back(t1.valueAt(phys, keys1[k]));
            d.key[t1.column(keys1[k]).name] = jsonValue(keyValues.back());
        }
        // The marker tells the three cases apart. A placeholder stands for a row that only the
        // second side has, and its key is read from the placeholder itself; a missing marker means
        // that the second side lacks the row; anything else lists the changed fields.
        const db::MarkerKind kind = db::markerKind(m);
        if (kind == db::MarkerKind::Placeholder) {
            d.type = "only_second";
        } else if (kind == db::MarkerKind::Missing) {
            d.type = "only_first";
        } else {
            d.type = "changed";
            const int pos2 = t2.find(keys2, keyValues);
            db::forEachMarkerItem(m, [&](std::string_view item) {
                // Field numbers in a marker count from 1 and columns from 0, so an item for field
                // 3 means column 2. Numbers outside the table are skipped.
                const int col1 = db::markerFieldNo(item) - 1;
                if (col1 < 0 || col1 >= t1.columnCount())
                    return;
                const std::string& name = t1.column(col1).name;
                // Looked up by name, because the same column may stand at another position in the
                // second table.
                const int col2 = t2.findField(name);
                Json c;
                c["name"] = name;
                c["first"] = jsonValue(t1.valueAt(phys, col1));
                // If the partner row or the column is not found, the second value is written as
                // null rather than dropping the entry.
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
    // A database null is shown without quotes, so it can be told from a text "NULL", which keeps
    // its JSON quotes.
    if (v.is_null())
        return "NULL";
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        // Counts characters rather than bytes: UTF-8 continuation bytes have the form 10xxxxxx and
        // are passed over. The cut falls on the first byte of character 201, so no character is
        // split. A text of 250 characters shows its first 200 and "(250 characters)"; one of
        // exactly 200 is shown whole.
        size_t chars = 0, cut = text.size();
        for (size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kShownCharacters)
                cut = i;
        if (chars > kShownCharacters) {
            std::string shown = dumpJson(Json(text.substr(0, cut)));
            // The last character of the dumped text is its closing quote, so the dots go in just
            // before it and stay inside the quotes.
            shown.insert(shown.size() - 1, "...");
            return printable(shown) + " (" + std::to_string(chars) + " characters)";
        }
    }
    return printable(dumpJson(v));
}

// Joins the key columns in key order, for instance id=7, code="A" for a key of two columns.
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

} // namespace

// The first call only sets the flag, and the polling loops then stop the session in order. A
// second call no longer waits for them.
void requestCancel()
{
    // _exit runs no destructors, which would otherwise remove the temporary files, so they are
    // removed explicitly first.
    if (g_cancel) {
        // Asked again: end at once, leaving no temporary file behind.
        db::OutputFile::removeTemporaryFiles();
        ::_exit(kExitInterrupted);
    }
    g_cancel = 1;
}

// Lets the caller see, once the run has returned or thrown, that a worker may still be going, so
// that the process must not end through the normal teardown.
bool workAbandoned()
{
    return g_abandoned.load();
}

namespace {

// What a run found, for the summaries.
struct SideSummary {
    std::string label;
    int64_t rows = 0;
    double seconds = 0;
};
// Gathered before the session goes away, so that the summary writers need only this and the
// command line.
struct RunSummary {
    SideSummary first, second;
    engine::CompareResult result;
    std::vector<Difference> shown;
    bool equal = true;
    bool report = false;
    // The time of the whole run, from the start of compareRun until the differences are collected;
    // the seconds in each side cover that side's loading alone.
    double seconds = 0;
    const char* mode = "memory";
    const char* method = nullptr;    // streamed: "merge" or "partition"
    uint64_t spillBytes[2] = {0, 0}; // partitioned: each side's temporary file
    session::SessionResults::Checksum checksum; // --mode checksum
};

// Runs the session while this thread watches the signals and shows the progress: a signal
// stops the session (no output replaces its file); a session that does not end within the
// leave-behind bound after its stop (it never should: its own waits are bounded) is left.
void runSession(session::CompareSession& s, bool showProgress, std::ostream& progress, Clock::time_point t0)
{
    using Stage = session::SessionProgress::Stage;
    // Empty until the session has been told to stop. It makes sure stop() is called just once and
    // marks the moment from which the waiting bound is counted.
    std::optional<Clock::time_point> stopAsked;
    bool progressShown = false;
    auto clearProgress = [&] {
        // The carriage return goes back to the start of the line and the escape sequence erases it
        // to the end, so later messages start on an empty line.
        if (progressShown)
            progress << "\r\033[K" << std::flush;
        progressShown = false;
    };
    s.start();
    // Each wait lasts up to 50 ms, so a stop request is noticed and the progress refreshed about
    // twenty times a second.
    while (!s.wait(std::chrono::milliseconds(50))) {
        if (g_cancel && !stopAsked) {
            stopAsked = Clock::now();
            s.stop();
        }
        // The session has its own leave-behind bound; the extra second lets it give up by itself
        // first, so this branch is the last resort.
        if (stopAsked && Clock::now() - *stopAsked > defaults::kLeaveBehindAfter + std::chrono::seconds(1)) {
            clearProgress();
            g_abandoned = true;
            throw Interrupted{};
        }
        const session::SessionProgress p = s.progress();
        // Only loading and streaming have row counts worth showing. In other stages the old line
        // is removed so that it does not stand there with stale numbers.
        if (p.stage != Stage::Loading && p.stage != Stage::Streaming) {
            clearProgress();
            continue;
        }
        // Nothing is drawn in the first half second, so short runs do not flicker. The time counts
        // from the start of the run, including any password prompt.
        if (!showProgress || secondsSince(t0) <= 0.5)
            continue;
        char line[160];
        if (p.stage == Stage::Loading)
            std::snprintf(line, sizeof line, "\rfirst: %lld rows%s, second: %lld rows%s, %.1f s",
                          static_cast<long long>(p.rows[0]), p.sideDone[0] ? " (done)" : "",
                          static_cast<long long>(p.rows[1]), p.sideDone[1] ? " (done)" : "", secondsSince(t0));
        else
            std::snprintf(line, sizeof line, "\rfirst: %lld rows, second: %lld rows, kept: %lld + %lld, %.1f s",
                          static_cast<long long>(p.rows[0]), static_cast<long long>(p.rows[1]),
                          static_cast<long long>(p.kept[0]), static_cast<long long>(p.kept[1]), secondsSince(t0));
        progress << line << std::flush;
        progressShown = true;
    }
    clearProgress();
    // Reached only after wait() has reported the end. The abandoned flag is copied before either
    // throw below, because unwinding already needs it.
    const session::CompareSession::Outcome outcome = s.finish();
    if (s.abandoned())
        g_abandoned = true;
    // Raises the session's own error on this thread, where the caller can handle it like any
    // other.
    if (outcome == session::CompareSession::Outcome::Failed)
        s.rethrow();
    if (outcome == session::CompareSession::Outcome::Stopped)
        throw Interrupted{};
    // Done: the outputs are in place, so a signal from now on changes nothing of the result.
}

// Connects, loads both sides, compares them, and writes the scripts and the report: the
// session does it all; this front end gives it the command line and watches the signals.
RunSummary compareRun(const CommandLine& o, std::ostream& progress, bool progressIsTerminal)
{
    // The clock starts before the sides are prepared, so time spent at a password prompt counts
    // towards the total.
    const auto t0 = Clock::now();
    session::CompareSettings settings;
    settings.keys = o.keys;
    settings.compare = o.compare;
    settings.mode = o.mode;
    settings.memoryLimit = o.memoryLimit;
    settings.connectTimeout = std::chrono::seconds(o.connectTimeout);
    settings.connectTimeoutNote = " (see --connect-timeout)";
    settings.quoteNames = o.quoteNames;
    settings.singleTransaction = o.singleTransaction;
    settings.ignoreUnpairedColumns = o.ignoreUnpairedColumns;
    settings.allowNonUniqueKey = o.allowNonUniqueKey;
    settings.streamMethod = o.streamMethod;
    settings.tempDir = o.tempDir;
    settings.shown = [](std::string_view text) { return printable(text); };
    auto run = std::make_shared<session::CompareSession>(std::move(settings));
    // A session that leaves a worker behind is kept for good: destroying it would wait for
    // the worker, and the process ends with std::_Exit instead.
    struct KeepWhenAbandoned {
        const std::shared_ptr<session::CompareSession>& run;
        ~KeepWhenAbandoned()
        {
            // This guard is declared after run and is therefore destroyed before it. The extra
            // shared_ptr on the heap keeps the count above zero, so releasing run afterwards does
            // not start the session's destructor. It works the same for a normal return and for an
            // exception.
            if (g_abandoned)
                new std::shared_ptr<session::CompareSession>(run); // never freed, on purpose
        }
    } keep{run};
    session::SessionSide& s1 = run->side(0);
    session::SessionSide& s2 = run->side(1);
    s1.queryText = o.query1;
    s2.queryText = o.query2;

    // Output files first: an unwritable or refused path fails before any server is asked for
    // anything. Every output goes through the session's one set of guards.
    run->protect(o.store, "the store '" + printable(o.store) + "'");
    if (!o.script1.empty())
        run->addScript(0, o.script1, "--script1", o.table1);
    if (!o.script2.empty())
        run->addScript(1, o.script2, "--script2", o.table2);
    if (!o.report.empty())
        run->addReport(o.report, "--report");
    // A compared SQLite file named by a URI is known before connecting.
    for (const std::string* conn : {&o.first, &o.second})
        if (const std::optional<ConnectionUri> uri = parseConnectionUri(*conn); uri && uri->kind == db::DbKind::SQLite)
            run->protect(uri->database, std::string("the ") + (conn == &o.first ? "first" : "second") +
                                            " side's database file '" + printable(uri->database) + "'");

    // Only the object is made here; the file is opened when a side first looks up a stored name.
    const auto store = std::make_shared<Store>(o.store);
    prepareSide(s1, o.first, o.connectTimeout, store);
    prepareSide(s2, o.second, o.connectTimeout, store);
    // A signal may have come while a password was being typed; this stops the run before anything
    // connects.
    checkCancel();
    runSession(*run, progressIsTerminal && !o.quiet, progress, t0);

    const session::SessionResults& r = run->results();
    // Warnings go to the progress stream, so they cannot end up inside a JSON summary on the
    // output stream.
    if (!o.quiet)
        for (const std::string& warning : r.warnings)
            progress << "quorvantelis-compare: " << warning << "\n";
    RunSummary summary;
    summary.first = {s1.label, r.rows[0], r.seconds[0]};
    summary.second = {s2.label, r.rows[1], r.seconds[1]};
    summary.result = r.result;
    // The tables belong to the session, so the differences are copied out while it is still alive.
    // Streamed rows are listed in key order, others in the first table's order.
    summary.shown = collectDifferences(*r.tables[0], *r.tables[1], o.keys, o.show, r.streamed);
    summary.equal = r.equal;
    summary.report = !o.report.empty();
    // The checksum flag is tested first, so a checksum run that fell back to streaming is still
    // reported as "checksum"; the reason for the fallback goes into the summary separately.
    summary.mode = r.checksum.used ? "checksum" : r.streamed ? "stream" : "memory";
    summary.checksum = r.checksum;
    summary.method = r.method;
    summary.spillBytes[0] = r.spillBytes[0];
    summary.spillBytes[1] = r.spillBytes[1];
    summary.seconds = secondsSince(t0);
    return summary;
}


// The JSON type keeps insertion order, so the order of the assignments here is the order of the
// fields in the output.
void writeJsonSummary(std::ostream& out, const CommandLine& o, const RunSummary& s)
{
    Json j;
    j["first"] = {{"connection", s.first.label}, {"rows", s.first.rows}, {"load_seconds", s.first.seconds}};
    j["second"] = {{"connection", s.second.label}, {"rows", s.second.rows}, {"load_seconds", s.second.seconds}};
    j["key"] = o.keys;
    j["mode"] = s.mode;
    // The field appears only when a method was used, and the spill sizes only for "partition". The
    // text is compared through string_view because comparing the bare pointers would compare
    // addresses.
    if (s.method) {
        j["method"] = s.method;
        if (std::string_view(s.method) == "partition") {
            j["first"]["spill_bytes"] = s.spillBytes[0];
            j["second"]["spill_bytes"] = s.spillBytes[1];
        }
    }
    if (s.checksum.used) {
        const char* sides[] = {"first", "second"};
        // Adds to the "first" and "second" objects created above, so this has to come after them.
        for (int i = 0; i < 2; ++i)
            j[sides[i]]["checksum"] = {{"groups", s.checksum.groups[i]},
                                       {"key_hashes", s.checksum.keyHashes[i]},
                                       {"rows_fetched", s.checksum.rows[i]},
                                       {"value_bytes", s.checksum.bytes[i]}};
        j["checksum_rounds"] = s.checksum.rounds;
        if (!s.checksum.streamedBecause.empty())
            j["streamed_because"] = s.checksum.streamedBecause;
    }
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
    // When differences were asked for, the list is written even if it is empty, so a reader can
    // tell "none found" from "not requested".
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
    // The object is always present and stays empty when no script was asked for.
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
void writeTextSummary(std::ostream& out, const CommandLine& o, const RunSummary& s)
{
    char line[64];
    out << "first:          " << s.first.rows << " rows  " << printable(s.first.label) << "\n";
    out << "second:         " << s.second.rows << " rows  " << printable(s.second.label) << "\n";
    out << "changed:        " << s.result.changed << "\n";
    out << "only in first:  " << s.result.only1 << "\n";
    out << "only in second: " << s.result.only2 << "\n";
    if (s.method) {
        out << "method:         " << s.method;
        if (std::string_view(s.method) == "partition")
            out << " (temporary files: " << s.spillBytes[0] << " + " << s.spillBytes[1] << " bytes)";
        out << "\n";
    }
    // If the rows were streamed after all, the reason comes before the counts, which then show how
    // far the checksum work got.
    if (s.checksum.used) {
        if (!s.checksum.streamedBecause.empty())
            out << "checksum:       not used, the rows were streamed: " << printable(s.checksum.streamedBecause) << "\n";
        out << "checksum first: " << s.checksum.groups[0] << " groups, " << s.checksum.keyHashes[0] << " key hashes, "
            << s.checksum.rows[0] << " rows fetched, " << s.checksum.bytes[0] << " bytes of values\n";
        out << "checksum second:" << " " << s.checksum.groups[1] << " groups, " << s.checksum.keyHashes[1]
            << " key hashes, " << s.checksum.rows[1] << " rows fetched, " << s.checksum.bytes[1]
            << " bytes of values\n";
    }
    // Columns that were not compared: a dropped or renamed column is a difference too.
    for (const auto& [label, names] : {std::pair{"columns only in first:  ", &s.result.columnsOnlyFirst},
                                       std::pair{"columns only in second: ", &s.result.columnsOnlySecond}}) {
        // The pair holds a pointer to each list, so the names are not copied; an empty list prints
        // no line.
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
    // A tolerance of 0 has no effect and is left out, so the option lines name only what
    // influenced the result.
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
    // The verdict comes from the session and is not worked out from the counts above.
    out << (s.equal ? "no differences" : "differences found") << "\n";
    if (o.show > 0 && !s.shown.empty()) {
        out << "\n";
        for (const Difference& d : s.shown) {
            if (d.type == "changed") {
                out << "changed         " << keyText(d.key) << ":";
                // The separator is a blank before the first column and a semicolon afterwards,
                // which gives a line such as id=7: price: 10 -> 12; qty: 1 -> 2 behind the
                // "changed" label.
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

// With --quiet nothing is printed, but the exit code still says whether the sides are equal.
int runStages(const CommandLine& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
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

// ---- whole databases ---------------------------------------------------------------------------

std::string htmlText(std::string_view text)
{
    // The text is cleaned first and then escaped character by character in one pass, so the
    // ampersand of an entity just added is not escaped again.
    std::string out;
    for (char c : report::cleanText(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The field is always quoted and inner quotes are doubled: a "b" becomes "a ""b""". Commas and
// line breaks inside a value therefore need no special case.
std::string csvField(std::string_view text)
{
    std::string out = "\"";
    for (char c : report::cleanText(text)) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A table as the summary names it: its name, or both names when they differ.
std::string tableLabel(const session::TablePair& p)
{
    // A name is empty when the table exists on the other side only. Names that differ just in case
    // count as different and are both shown, as in Orders / orders.
    if (p.name[0].empty())
        return p.name[1];
    if (p.name[1].empty() || p.name[1] == p.name[0])
        return p.name[0];
    return p.name[0] + " / " + p.name[1];
}

// The separator goes in only once something has been written, so the result has none at the start
// or the end. No names give an empty text.
std::string joinedNames(const std::vector<std::string>& names, const char* separator)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : separator) + n;
    return out;
}

// Returns null when the table has no key, which the JSON summary writes as null.
const char* keySourceName(session::KeySource k)
{
    switch (k) {
    case session::KeySource::PrimaryKey:
        return "primary_key";
    case session::KeySource::Unique:
        return "unique";
    case session::KeySource::User:
        return "user";
    case session::KeySource::None:
        break;
    }
    return nullptr;
}

// One report for every table: HTML, the summary of all tables, then each differing table's
// own report as a section; CSV, each differing table's lines with the table's name as the
// first field, each table's section led by its own header line.
void writeDatabaseReport(std::ostream& out, report::Format format, const session::DatabaseCompare& dc,
                         const std::string& first, const std::string& second)
{
    const std::vector<session::TableResult>& results = dc.results();
    if (format == report::Format::Csv) {
        for (size_t i = 0; i < results.size(); ++i) {
            // The index i means the same table in results() and in pairResults(). A null here
            // means there are no rows to report for that table, so it adds no lines.
            const session::SessionResults* r = dc.pairResults(i);
            if (!r)
                continue;
            report::ReportInfo info;
            info.keys = results[i].pair.key;
            std::ostringstream one;
            // The table's report is written to memory first, because each record needs the table's
            // name put in front before it goes out.
            report::writeReport(one, format, *r->tables[0], *r->tables[1], info);
            const std::string table = csvField(tableLabel(results[i].pair));
            std::istringstream lines(one.str());
            std::string line;
            bool headerLine = true;
            // A quoted value may hold line breaks: a line continues until its quotes close.
            std::string record;
            while (std::getline(lines, line)) {
                record += record.empty() ? line : "\n" + line;
                // An odd number of quotes means a quoted value is still open. For a value with one
                // line break, the first piece has an odd count and is held back; adding the second
                // closes the quote and makes it even. Doubled quotes inside a value add two and do
                // not disturb the count.
                if (std::count(record.begin(), record.end(), '"') % 2 != 0)
                    continue;
                // The first record of each table is its header line, so it gets the column name
                // "table" where the others get the table's own name.
                out << (headerLine ? std::string("\"table\"") : table) << "," << record << "\n";
                headerLine = false;
                record.clear();
            }
        }
        return;
    }
    // The first table's page gives the head (styles); without a differing table, a plain one.
    std::string head, tail = "</body>\n</html>\n";
    std::vector<std::string> bodies;
    for (size_t i = 0; i < results.size(); ++i) {
        const session::SessionResults* r = dc.pairResults(i);
        // An empty entry adds nothing to the page; the table still has its row in the summary
        // table.
        if (!r) {
            bodies.emplace_back();
            continue;
        }
        report::ReportInfo info;
        info.first = first + "\n" + results[i].pair.name[0];
        info.second = second + "\n" + results[i].pair.name[1];
        info.keys = results[i].pair.key;
        info.columnsOnlyFirst = results[i].columnsOnlyFirst;
        info.columnsOnlySecond = results[i].columnsOnlySecond;
        std::ostringstream one;
        report::writeReport(one, format, *r->tables[0], *r->tables[1], info);
        const std::string page = one.str();
        // Each table's report is a complete page, so only what lies between its body tags can go
        // into the shared one. The closing tag is searched from the end.
        const size_t bodyAt = page.find("<body>\n");
        const size_t endAt = page.rfind("</body>");
        // A page without a recognisable body gives no section, and the other tables are still
        // written.
        if (bodyAt == std::string::npos || endAt == std::string::npos || endAt < bodyAt) {
            bodies.emplace_back();
            continue;
        }
        // The 7 is the length of the opening body tag with its line break, so the head ends just
        // behind it and the section starts there.
        if (head.empty())
            head = page.substr(0, bodyAt + 7);
        std::string body = page.substr(bodyAt + 7, endAt - bodyAt - 7);
        // The combined page has its own main heading, so the title of each section is replaced by
        // a second-level heading with the table's name. The 5 is the length of the closing h1 tag.
        if (const size_t h1 = body.find("<h1>"); h1 != std::string::npos)
            if (const size_t h1end = body.find("</h1>", h1); h1end != std::string::npos)
                body.replace(h1, h1end + 5 - h1, "<h2>" + htmlText(tableLabel(results[i].pair)) + "</h2>");
        bodies.push_back(std::move(body));
    }
    if (head.empty())
        head = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<title>Отчёт о сравнении</title>\n</head>\n<body>\n";
    out << head << "<h1>Отчёт о сравнении</h1>\n<p>" << htmlText(first) << "<br>" << htmlText(second)
        << "</p>\n<table>\n<tr><th>table</th><th>status</th><th>only in first</th><th>changed</th>"
           "<th>equal</th><th>only in second</th><th>columns only in first</th>"
           "<th>columns only in second</th><th></th></tr>\n";
    // Walks all results, including equal tables and failed ones, so the summary table is complete
    // even where no section follows.
    for (const session::TableResult& r : results)
        out << "<tr><td>" << htmlText(tableLabel(r.pair)) << "</td><td>" << session::tableStatusName(r.status)
            << "</td><td>" << r.onlyFirst << "</td><td>" << r.changed << "</td><td>" << r.equalRows << "</td><td>"
            << r.onlySecond << "</td><td>" << htmlText(joinedNames(r.columnsOnlyFirst, ", ")) << "</td><td>"
            << htmlText(joinedNames(r.columnsOnlySecond, ", ")) << "</td><td>" << htmlText(r.message)
            << "</td></tr>\n";
    out << "</table>\n";
    for (const std::string& body : bodies)
        out << body;
    out << tail;
}

// Gives a whole-database side what it connects with, as prepareSide does for a query's side.
void prepareDatabaseSide(session::DatabaseSide& side, const char* which, const std::string& conn,
                         const std::string& schema, int connectTimeout, const std::shared_ptr<Store>& store)
{
    // A temporary side goes through prepareSide, so URIs and stored names follow the same rules in
    // both kinds of run; the results are then copied over.
    session::SessionSide probe(which);
    prepareSide(probe, conn, connectTimeout, store);
    side.label = probe.label;
    side.quotedLabel = probe.quotedLabel;
    side.kind = probe.kind;
    side.prepare = probe.prepare;
    // Copied because the temporary side ends with this function. For a URI they are complete; for
    // a stored connection the prepare function copied above supplies them later.
    side.params = probe.connection().params();
    side.schema = schema;
}

// Waits for the listing or the run while this thread watches the signals and shows the
// progress; a signal stops it.
template <class Done, class Line>
void watch(session::DatabaseCompare& dc, Done done, bool showProgress, std::ostream& progress, Line line)
{
    // Set once, when the stop is sent, so that stop() is not repeated and the bound below counts
    // from that moment.
    std::optional<Clock::time_point> stopAsked;
    bool shown = false;
    const auto t0 = Clock::now();
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_cancel && !stopAsked) {
            stopAsked = Clock::now();
            dc.stop();
        }
        // The allowance is three times the leave-behind bound plus a second: with a bound of 10 s,
        // for example, it would be 31 s. The flag is set before the throw so that the guard in
        // runDatabases keeps the object.
        if (stopAsked && Clock::now() - *stopAsked > 3 * defaults::kLeaveBehindAfter + std::chrono::seconds(1)) {
            g_abandoned = true;
            throw Interrupted{};
        }
        // The half second counts from this call, so the listing and the comparison each get their
        // own quiet start. The text is built only when it is going to be shown.
        if (showProgress && secondsSince(t0) > 0.5) {
            progress << "\r\033[K" << line() << std::flush;
            shown = true;
        }
    }
    if (shown)
        progress << "\r\033[K" << std::flush;
}

// The steps depend on each other: outputs are registered, sides prepared, catalogs listed, the
// filter applied to the listed pairs, the tables compared, the outputs written, and the summary
// printed last. Unlike in compareRun, the files are written here and not by the session.
int runDatabases(const CommandLine& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
{
    const auto t0 = Clock::now();
    session::DatabaseCompareSettings settings;
    settings.compare = o.compare;
    settings.mode = o.modeGiven ? o.mode : CompareMode::Auto; // each table in memory unless it is large
    settings.memoryLimit = o.memoryLimit;
    settings.streamMethod = o.streamMethod;
    settings.tempDir = o.tempDir;
    settings.connectTimeout = std::chrono::seconds(o.connectTimeout);
    settings.connectTimeoutNote = " (see --connect-timeout)";
    settings.ignoreUnpairedColumns = o.ignoreUnpairedColumns;
    settings.snapshot = o.snapshot;
    // Scripts and the report are written after the comparison, so the rows they need have to be
    // kept. That is asked for only when such an output was requested.
    settings.keepForScript[0] = !o.script1.empty();
    settings.keepForScript[1] = !o.script2.empty();
    settings.keepDifferences = !o.report.empty();
    settings.shown = [](std::string_view text) { return printable(text); };
    auto dc = std::make_shared<session::DatabaseCompare>(std::move(settings));
    struct KeepWhenAbandoned {
        const std::shared_ptr<session::DatabaseCompare>& dc;
        ~KeepWhenAbandoned()
        {
            // The object is asked as well, because an exception can leave this function before its
            // state has been copied into the flag.
            if (g_abandoned || dc->abandoned())
                new std::shared_ptr<session::DatabaseCompare>(dc); // never freed, on purpose
        }
    } keep{dc};

    // The outputs first: a refused path fails before any server is asked for anything.
    session::OutputSet outputs;
    outputs.protect(o.store, "the store '" + printable(o.store) + "'");
    for (const std::string* conn : {&o.first, &o.second})
        if (const std::optional<ConnectionUri> uri = parseConnectionUri(*conn); uri && uri->kind == db::DbKind::SQLite)
            outputs.protect(uri->database, std::string("the ") + (conn == &o.first ? "first" : "second") +
                                               " side's database file '" + printable(uri->database) + "'");
    // The addresses are kept to recognise each file in the writing callback below; they stay null
    // for outputs that were not requested.
    db::OutputFile* scriptFile[2] = {nullptr, nullptr};
    db::OutputFile* reportFile = nullptr;
    if (!o.script1.empty())
        scriptFile[0] = &outputs.add(o.script1, "--script1", "script file", printable(o.script1));
    if (!o.script2.empty())
        scriptFile[1] = &outputs.add(o.script2, "--script2", "script file", printable(o.script2));
    if (!o.report.empty())
        reportFile = &outputs.add(o.report, "--report", "report file", printable(o.report));

    const auto store = std::make_shared<Store>(o.store);
    prepareDatabaseSide(dc->side(0), "first", o.first, o.schema1, o.connectTimeout, store);
    prepareDatabaseSide(dc->side(1), "second", o.second, o.schema2, o.connectTimeout, store);
    checkCancel();
    const bool showProgress = progressIsTerminal && !o.quiet;

    // Listing runs in the background like the comparison itself, and finishListing is called only
    // once it has reported its end. The table pairs used below come from it.
    dc->startListing();
    watch(*dc, [&] { return dc->listingDone(); }, showProgress, progress, [] { return std::string("reading the catalogs"); });
    switch (dc->finishListing()) {
    case session::DatabaseCompare::Outcome::Done:
        break;
    case session::DatabaseCompare::Outcome::Stopped:
        throw Interrupted{};
    case session::DatabaseCompare::Outcome::Failed:
        // An error from the background work is raised again here, on the thread of the caller.
        std::rethrow_exception(dc->error());
    }
    // SQLite files of stored connections are known now.
    for (int i = 0; i < 2; ++i)
        if (dc->side(i).kind == db::DbKind::SQLite && !dc->side(i).params.value("Database").empty())
            outputs.protect(dc->side(i).params.value("Database"),
                            std::string("the ") + (i == 0 ? "first" : "second") + " side's database file");
    // The filter works on the listed pairs, so it can be set only after the listing and has to be
    // set before start().
    dc->setFilter({o.tables, o.excludeTables});
    // A pattern that matches nothing is treated as a mistake in the options instead of starting a
    // run over no tables.
    if (std::none_of(dc->pairs().begin(), dc->pairs().end(), [](const session::TablePair& p) { return p.selected(); }))
        throw UsageError("--tables: no table of either side matches " + printable(joinedNames(o.tables, ",")) +
                         (o.excludeTables.empty() ? "" : " outside --exclude " + printable(o.excludeTables)));
    checkCancel();

    dc->start();
    watch(*dc, [&] { return dc->done(); }, showProgress, progress, [&] {
        const session::DatabaseTotals t = dc->totals();
        std::string running;
        for (const session::TableResult& r : dc->tableProgress())
            if (r.status == session::TableStatus::Running)
                running += " " + printable(tableLabel(r.pair)) + " (" + std::to_string(r.rows[0]) + " + " +
                           std::to_string(r.rows[1]) + " rows)";
        // Running and finished tables both count as begun, so the line may read 3/12 tables:
        // orders (500 + 480 rows).
        return std::to_string(t.tables - t.waiting) + "/" + std::to_string(t.tables) + " tables" +
               (running.empty() ? "" : ":" + running);
    });
    const session::DatabaseCompare::Outcome outcome = dc->finish();
    if (dc->abandoned())
        g_abandoned = true;
    if (outcome == session::DatabaseCompare::Outcome::Failed)
        std::rethrow_exception(dc->error());
    // A signal that arrives just as the comparison ends still counts, because no output has been
    // written yet. In runSession the files are already in place at that point, so there it no
    // longer matters.
    if (outcome == session::DatabaseCompare::Outcome::Stopped || g_cancel)
        throw Interrupted{};

    // Every output complete before the first replaces its file; a failing script (a cycle
    // through NOT NULL references) leaves every file as it was.
    const std::string firstLabel = dc->side(0).label, secondLabel = dc->side(1).label;
    outputs.writeAll(
        [&](size_t, db::OutputFile& file) {
            checkCancel();
            file.open();
            if (&file == reportFile) {
                // The report writer needs a stream and the output is a file object; this buffer
                // joins the two.
                db::OutputFileBuf buffer(file);
                std::ostream stream(&buffer);
                writeDatabaseReport(stream, report::formatForPath(o.report), *dc, firstLabel, secondLabel);
                return;
            }
            // The report has been dealt with above, so a file that is not the first script must be
            // the second.
            const int target = &file == scriptFile[0] ? 0 : 1;
            try {
                // Each line arrives without its line break, which is added here.
                dc->combinedScript(target, {o.quoteNames, o.deferChecks}, [&](std::string_view line) {
                    file.write(line);
                    file.write("\n");
                });
            } catch (const session::ScriptOrderError& e) {
                // Reported as a usage error that names the option whose script could not be put in
                // order.
                throw UsageError(std::string(target == 0 ? "--script1" : "--script2") + ": " + e.what());
            }
        },
        [] { checkCancel(); });

    const std::vector<session::TableResult>& results = dc->results();
    const session::DatabaseTotals totals = dc->totals();
    // Taken after the outputs are written, so the time covers them too.
    const double seconds = secondsSince(t0);
    if (!o.quiet) {
        if (o.json) {
            Json j;
            j["first"] = {{"connection", firstLabel}, {"schema", dc->catalog(0).schema}};
            j["second"] = {{"connection", secondLabel}, {"schema", dc->catalog(1).schema}};
            Json tables = Json::array();
            for (const session::TableResult& r : results) {
                Json t;
                // A table that exists on one side only has null for the other name, not an empty
                // text.
                t["first"] = r.pair.name[0].empty() ? Json() : Json(r.pair.name[0]);
                t["second"] = r.pair.name[1].empty() ? Json() : Json(r.pair.name[1]);
                t["key"] = r.pair.key;
                const char* source = keySourceName(r.pair.keySource);
                t["key_source"] = source ? Json(source) : Json();
                t["status"] = session::tableStatusName(r.status);
                t["only_first"] = r.onlyFirst;
                t["changed"] = r.changed;
                t["equal"] = r.equalRows;
                t["only_second"] = r.onlySecond;
                t["columns_only_first"] = r.columnsOnlyFirst;
                t["columns_only_second"] = r.columnsOnlySecond;
                t["rows_first"] = r.rows[0];
                t["rows_second"] = r.rows[1];
                t["mode"] = r.streamed ? "stream" : "memory";
                if (!r.message.empty())
                    t["message"] = r.message;
                tables.push_back(std::move(t));
            }
            j["tables"] = std::move(tables);
            j["totals"] = {{"tables", totals.tables},          {"equal", totals.equal},
                           {"different", totals.different},    {"only_one_side", totals.onlyOneSide},
                           {"no_key", totals.noKey},           {"errors", totals.errors},
                           {"only_first", totals.onlyFirst},   {"changed", totals.changed},
                           {"equal_rows", totals.equalRows},   {"only_second", totals.onlySecond}};
            j["equal"] = totals.allEqual();
            // How consistently each side was read is stated only when a snapshot was asked for.
            if (o.snapshot)
                j["consistency"] = {{"first", dc->consistency(0)}, {"second", dc->consistency(1)}};
            Json scripts = Json::object();
            if (!o.script1.empty())
                scripts["first"] = o.script1;
            if (!o.script2.empty())
                scripts["second"] = o.script2;
            j["scripts"] = std::move(scripts);
            if (!o.report.empty())
                j["report"] = o.report;
            j["seconds"] = seconds;
            out << dumpJson(j) << "\n";
        } else {
            out << "first:  " << printable(firstLabel) << " (" << printable(dc->catalog(0).schema) << ")\n";
            out << "second: " << printable(secondLabel) << " (" << printable(dc->catalog(1).schema) << ")\n";
            for (const session::TableResult& r : results) {
                char counts[160];
                std::snprintf(counts, sizeof counts, "only first %lld, changed %lld, equal %lld, only second %lld",
                              static_cast<long long>(r.onlyFirst), static_cast<long long>(r.changed),
                              static_cast<long long>(r.equalRows), static_cast<long long>(r.onlySecond));
                std::string line = printable(tableLabel(r.pair));
                // Pads to 28 bytes but always leaves at least one blank: a name of 10 bytes fills
                // up to 28, one of 40 becomes 41 and pushes the rest to the right.
                line.resize(std::max<size_t>(line.size() + 1, 28), ' ');
                std::string status = session::tableStatusName(r.status);
                // Makes the status exactly 12 bytes wide, padding a short one and cutting a longer
                // one.
                status.resize(12, ' ');
                line += status;
                // Row counts are printed only for tables that were compared to the end; for the
                // others the message below says what happened.
                if (r.status == session::TableStatus::Equal || r.status == session::TableStatus::Different)
                    line += counts;
                if (!r.message.empty())
                    line += printable(r.message);
                if (!r.columnsOnlyFirst.empty())
                    line += "; columns only in first: " + printable(joinedNames(r.columnsOnlyFirst, ", "));
                if (!r.columnsOnlySecond.empty())
                    line += "; columns only in second: " + printable(joinedNames(r.columnsOnlySecond, ", "));
                out << line << "\n";
            }
            char line[64];
            std::snprintf(line, sizeof line, "%.3f s", seconds);
            out << "total: " << totals.tables << " tables: " << totals.equal << " equal, " << totals.different
                << " different, " << totals.onlyOneSide << " on one side only, " << totals.noKey << " without key, "
                << totals.errors << " failed; rows: only first " << totals.onlyFirst << ", changed "
                << totals.changed << ", equal " << totals.equalRows << ", only second " << totals.onlySecond
                << "; " << line << "\n";
            if (o.snapshot)
                for (int i = 0; i < 2; ++i)
                    out << (i == 0 ? "first" : "second") << " side read "
                        << (dc->consistency(i) == "database" ? "in one snapshot for all tables"
                                                             : "per-table consistent (each table in a snapshot of its own)")
                        << "\n";
            out << (totals.allEqual() ? "no differences" : "differences found") << "\n";
            if (!o.script1.empty())
                out << "script for the first side:  " << printable(o.script1) << "\n";
            if (!o.script2.empty())
                out << "script for the second side: " << printable(o.script2) << "\n";
            if (!o.report.empty())
                out << "report:                     " << printable(o.report) << "\n";
        }
    }
    // A failed table outweighs the comparison's verdict: with one failure and nine equal tables
    // the result is the error code, since equality was not shown for all of them. The summary has
    // been printed by then.
    if (totals.errors > 0)
        return kExitError;
    return totals.allEqual() ? kExitEqual : kExitDifferent;
}

} // namespace

// Only Interrupted is turned into an exit code here; usage errors and database errors pass through
// to the caller.
int runCompare(const CommandLine& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
{
    try {
        // A script on standard output keeps it for itself: the summary goes with the progress.
        const bool scriptOnStdout = o.script1 == "-" || o.script2 == "-" || o.report == "-";
        if (o.databases())
            return runDatabases(o, scriptOnStdout ? progress : out, progress, progressIsTerminal);
        return runStages(o, scriptOnStdout ? progress : out, progress, progressIsTerminal);
    } catch (const Interrupted&) {
        // By the time this runs, unwinding has already passed the guards and destructors of the
        // run.
        return kExitInterrupted;
    }
}

} // namespace qv::cli
