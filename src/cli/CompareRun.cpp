#include "cli/CompareRun.h"

#include "app/engine/CompareEngine.h"
#include "app/load/PaneLoad.h"
#include "report/Report.h"
#include "script/ScriptGenerator.h"
#include "script/TableName.h"
#include "store/ConnectionParams.h"
#include "store/DataModule.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_cancel = 0;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- script files ----------------------------------------------------------------------

// A file written beside its target under a temporary name and renamed over the target only
// when it is complete: a failed or interrupted run never leaves a partial script.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path, std::string what = "script file") : path_(path), what_(std::move(what))
    {
        std::string tmpl = path + ".XXXXXX";
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            fail();
        ::close(fd);
        tmp_ = tmpl;
        out_.open(tmp_, std::ios::binary | std::ios::trunc);
        if (!out_)
            fail();
    }
    ~AtomicFile()
    {
        if (!tmp_.empty())
            ::unlink(tmp_.c_str());
    }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::ostream& stream() { return out_; }

    void commit()
    {
        out_.flush();
        if (!out_)
            fail();
        out_.close();
        const int fd = ::open(tmp_.c_str(), O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0)
                ::close(fd);
            fail();
        }
        ::close(fd);
        // mkstemp makes the file private; a script is an ordinary file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(tmp_.c_str(), 0666 & ~mask);
        if (::rename(tmp_.c_str(), path_.c_str()) != 0)
            fail();
        tmp_.clear();
    }

private:
    [[noreturn]] void fail()
    {
        throw UsageError("cannot write the " + what_ + " '" + path_ + "': " + std::strerror(errno));
    }

    std::string path_;
    std::string what_;
    std::string tmp_;
    std::ofstream out_;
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
    app::PaneLoad load; // declared after the query it runs: a run still going ends first
    double seconds = 0;
    bool done = false; // under the run's mutex
};

// The store of stored connections, opened when a side names one.
class Store {
public:
    explicit Store(const std::string& path) : path_(path) {}

    // Opens `connection` as a pane opens the stored connection `name`; returns its kind.
    std::optional<db::DbKind> open(const std::string& name, db::Connection& connection)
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
            dm.SetConnectionParams(connection, id);
            if (!connection.isOpen())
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

// Prepares a side's connection. URI connections open on their loading thread; stored ones
// open here, as a pane's connect does.
void prepareSide(Side& side, const std::string& conn, Store& store)
{
    if (const std::optional<ConnectionUri> uri = parseConnectionUri(conn)) {
        side.label = describeUri(*uri);
        side.kind = uri->kind;
        if (uri->kind == db::DbKind::SQLite && !std::filesystem::exists(uri->database))
            throw UsageError(std::string(side.which) + " connection: the SQLite file '" + uri->database +
                             "' does not exist");
        store::fillConnectionParams(side.connection.params(), uri->kind,
                                    {uri->host, uri->port, uri->database, uri->user, passwordFor(*uri)});
        return;
    }
    side.label = conn;
    try {
        side.kind = store.open(conn, side.connection);
    } catch (const db::DbError& e) {
        throw db::DbError(std::string(side.which) + " connection '" + conn + "': " + e.what());
    }
}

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

// The first `limit` differences in the first table's order (placeholders there stand for
// rows only in the second).
std::vector<Difference> collectDifferences(db::MemTable& t1, db::MemTable& t2,
                                           const std::vector<std::string>& keys, int limit)
{
    std::vector<Difference> out;
    if (limit <= 0)
        return out;
    const int marker = t1.columnCount() - 1;
    const std::vector<int> keys1 = columnsOf(t1, keys);
    const std::vector<int> keys2 = columnsOf(t2, keys);
    for (int pos = 0; pos < t1.rowCount() && static_cast<int>(out.size()) < limit; ++pos) {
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
        if (m == "-1") {
            d.type = "only_second";
        } else if (m == "-2") {
            d.type = "only_first";
        } else {
            d.type = "changed";
            const int pos2 = t2.find(keys2, keyValues);
            std::istringstream fields(m);
            std::string f;
            while (std::getline(fields, f, ',')) {
                const int col1 = std::atoi(f.c_str()) - 1;
                if (col1 < 0 || col1 >= t1.columnCount())
                    continue;
                const std::string& name = t1.column(col1).name;
                const int col2 = t2.findField(name);
                Json c;
                c["name"] = name;
                c["first"] = jsonValue(t1.valueAt(phys, col1));
                c["second"] = pos2 >= 0 && col2 >= 0 ? jsonValue(t2.valueAt(t2.physAt(pos2), col2)) : Json();
                d.columns.push_back(std::move(c));
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::string keyText(const Json& key)
{
    std::string s;
    for (const auto& [name, value] : key.items()) {
        if (!s.empty())
            s += ", ";
        s += name + "=" + (value.is_null() ? std::string("NULL") : dumpJson(value));
    }
    return s;
}

std::string valueText(const Json& v)
{
    return v.is_null() ? std::string("NULL") : dumpJson(v);
}

void writeScript(db::MemTable& source, const db::MemTable& target, const std::string& tableName,
                 const CompareOptions& o, std::optional<db::DbKind> targetKind, AtomicFile& file)
{
    script::ScriptOptions opt;
    opt.tableName = tableName;
    opt.keyColumns = o.keys;
    opt.comparisonKeys = o.keys;
    opt.quoteColumnNames = o.quoteNames;
    opt.singleTransaction = o.singleTransaction;
    opt.dialect = script::dialectForKind(targetKind);
    opt.target = &target;
    opt.targetRow = engine::CounterpartFinder(source, target, o.keys);
    script::GenerateUpdateScript(source, opt, file.stream());
    file.commit();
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
    g_cancel = 1;
}

int runCompare(const CompareOptions& o, std::ostream& out, std::ostream& progress, bool progressIsTerminal)
{
    const auto t0 = Clock::now();
    // Script files first: an unwritable path fails before any server is asked for anything.
    std::unique_ptr<AtomicFile> script1, script2;
    if (!o.script1.empty())
        script1 = std::make_unique<AtomicFile>(o.script1);
    if (!o.script2.empty())
        script2 = std::make_unique<AtomicFile>(o.script2);
    std::unique_ptr<AtomicFile> reportFile;
    if (!o.report.empty())
        reportFile = std::make_unique<AtomicFile>(o.report, "report file");

    Side s1{"first"}, s2{"second"};
    Store store(o.store);
    prepareSide(s1, o.first, store);
    prepareSide(s2, o.second, store);
    for (Side* s : {&s1, &s2}) {
        try {
            if (!s->connection.isOpen())
                s->connection.open();
        } catch (const db::DbError& e) {
            throw db::DbError(std::string(s->which) + " connection " + s->label + ": " + e.what());
        }
    }
    s1.query.setSql(app::wrapPaneQuery(o.query1, s1.kind));
    s2.query.setSql(app::wrapPaneQuery(o.query2, s2.kind));

    // Both sides run at once, each on its own connection and worker, as the window's panes do.
    std::mutex mutex;
    std::condition_variable finished;
    for (Side* s : {&s1, &s2}) {
        const auto start = Clock::now();
        s->load.start(s->query, [s, start, &mutex, &finished] {
            s->seconds = secondsSince(start);
            const std::lock_guard lock(mutex);
            s->done = true;
            finished.notify_all();
        });
    }

    bool progressShown = false;
    const bool showProgress = progressIsTerminal && !o.quiet;
    auto lastCancel = Clock::time_point{};
    for (std::unique_lock lock(mutex); !s1.done || !s2.done;) {
        // Woken by a finished side, or every 100 ms for the progress line and Ctrl+C.
        finished.wait_for(lock, std::chrono::milliseconds(100));
        // A cancel that reaches a server before its statement does is lost: ask again while
        // a side still runs.
        if (g_cancel && Clock::now() - lastCancel > std::chrono::milliseconds(500)) {
            lastCancel = Clock::now();
            for (Side* s : {&s1, &s2})
                if (!s->done)
                    s->load.cancel();
        }
        if (showProgress && secondsSince(t0) > 0.5) {
            char line[160];
            std::snprintf(line, sizeof line, "\rfirst: %lld rows%s, second: %lld rows%s, %.1f s",
                          static_cast<long long>(s1.load.rowsFetched()), s1.done ? " (done)" : "",
                          static_cast<long long>(s2.load.rowsFetched()), s2.done ? " (done)" : "",
                          secondsSince(t0));
            progress << line << std::flush;
            progressShown = true;
        }
    }
    const app::PaneLoad::Outcome outcome1 = s1.load.finish();
    const app::PaneLoad::Outcome outcome2 = s2.load.finish();
    if (progressShown)
        progress << "\r\033[K" << std::flush;
    if (g_cancel || outcome1 == app::PaneLoad::Outcome::Cancelled ||
        outcome2 == app::PaneLoad::Outcome::Cancelled)
        return kExitInterrupted;
    for (auto [s, outcome] : {std::pair{&s1, outcome1}, std::pair{&s2, outcome2}})
        if (outcome == app::PaneLoad::Outcome::Failed)
            throw db::DbError(std::string(s->which) + " query on " + s->label + ": " + s->load.error());

    db::MemTable& t1 = s1.load.result();
    db::MemTable& t2 = s2.load.result();
    const int rows1 = t1.rowCount();
    const int rows2 = t2.rowCount();
    const engine::CompareResult r = engine::compareTables(t1, t2, o.keys, o.compare);
    const std::vector<Difference> shown = collectDifferences(t1, t2, o.keys, o.show);
    const bool unpaired = !r.columnsOnlyFirst.empty() || !r.columnsOnlySecond.empty();
    const bool equal = r.changed == 0 && r.only1 == 0 && r.only2 == 0 && (!unpaired || o.ignoreUnpairedColumns);

    // The first side's script makes the first table hold the second's data: its statements
    // come from the second table's markers, in the first side's dialect.
    if (script1)
        writeScript(t2, t1, scriptTable(o.table1, o.query1), o, s1.kind, *script1);
    if (script2)
        writeScript(t1, t2, scriptTable(o.table2, o.query2), o, s2.kind, *script2);
    if (reportFile) {
        report::ReportInfo info;
        info.first = s1.label + "\n" + o.query1;
        info.second = s2.label + "\n" + o.query2;
        info.keys = o.keys;
        info.columnsOnlyFirst = r.columnsOnlyFirst;
        info.columnsOnlySecond = r.columnsOnlySecond;
        info.options = o.compare.describe();
        report::writeReport(reportFile->stream(), report::formatForPath(o.report), t1, t2, info);
        reportFile->commit();
    }
    const double elapsed = secondsSince(t0);

    if (o.quiet)
        return equal ? kExitEqual : kExitDifferent;
    if (o.json) {
        Json j;
        j["first"] = {{"connection", s1.label}, {"rows", rows1}, {"load_seconds", s1.seconds}};
        j["second"] = {{"connection", s2.label}, {"rows", rows2}, {"load_seconds", s2.seconds}};
        j["key"] = o.keys;
        j["equal"] = equal;
        j["changed"] = r.changed;
        j["only_first"] = r.only1;
        j["only_second"] = r.only2;
        j["columns_only_first"] = r.columnsOnlyFirst;
        j["columns_only_second"] = r.columnsOnlySecond;
        j["options"] = {{"ignore_columns", o.compare.ignoredColumns},
                        {"tolerance", o.compare.tolerance},
                        {"relative_tolerance", o.compare.relativeTolerance},
                        {"ignore_case", o.compare.ignoreCase},
                        {"ignore_trailing_blanks", o.compare.ignoreTrailingBlanks}};
        j["seconds"] = elapsed;
        if (o.show > 0) {
            Json list = Json::array();
            for (const Difference& d : shown) {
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
        if (script1)
            scripts["first"] = o.script1;
        if (script2)
            scripts["second"] = o.script2;
        j["scripts"] = std::move(scripts);
        if (reportFile)
            j["report"] = o.report;
        out << dumpJson(j) << "\n";
    } else {
        char line[64];
        out << "first:          " << rows1 << " rows  " << s1.label << "\n";
        out << "second:         " << rows2 << " rows  " << s2.label << "\n";
        out << "changed:        " << r.changed << "\n";
        out << "only in first:  " << r.only1 << "\n";
        out << "only in second: " << r.only2 << "\n";
        // Columns that were not compared: a dropped or renamed column is a difference too.
        for (const auto& [label, names] : {std::pair{"columns only in first:  ", &r.columnsOnlyFirst},
                                           std::pair{"columns only in second: ", &r.columnsOnlySecond}}) {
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
        std::snprintf(line, sizeof line, "%.3f s", elapsed);
        out << "time:           " << line << "\n";
        out << (equal ? "no differences" : "differences found") << "\n";
        if (o.show > 0 && !shown.empty()) {
            out << "\n";
            for (const Difference& d : shown) {
                if (d.type == "changed") {
                    out << "changed         " << keyText(d.key) << ":";
                    const char* sep = " ";
                    for (const Json& c : d.columns) {
                        out << sep << c["name"].get<std::string>() << ": " << valueText(c["first"]) << " -> "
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
        if (script1)
            out << "script for the first side:  " << o.script1 << "\n";
        if (script2)
            out << "script for the second side: " << o.script2 << "\n";
        if (reportFile)
            out << "report:                     " << o.report << "\n";
    }
    return equal ? kExitEqual : kExitDifferent;
}

} // namespace qv::cli
