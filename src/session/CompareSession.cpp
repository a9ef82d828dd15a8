#include "session/CompareSession.h"

#include "db/ResultLayout.h"
#include "report/Report.h"
#include "script/TableName.h"
#include "script/TargetTable.h"
#include "session/SizeEstimate.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <ostream>
#include <streambuf>
#include <utility>

namespace qv::session {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The query's own columns of a loaded result (without the row-mark and marker columns).
std::vector<std::string> queryColumns(const db::MemTable& t)
{
    std::vector<std::string> names;
    for (int c = 0; c + 2 < t.columnCount(); ++c)
        names.push_back(t.column(c).name);
    return names;
}

std::string joined(const std::vector<std::string>& names, const char* separator)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : separator) + n;
    return out;
}

// How often the driver looks at the stop flag and its workers while it waits.
constexpr auto kPoll = std::chrono::milliseconds(50);

} // namespace

// ---- a side ------------------------------------------------------------------------------

SessionSide::SessionSide(const char* which, db::Connection& home) : which_(which), home_(&home)
{
    connection_.params() = home.params();
    connection_.adopt(home);
}

void SessionSide::giveBack()
{
    if (!home_)
        return;
    home_->adopt(connection_);
    home_ = nullptr;
}

void SessionSide::startConnect(std::chrono::milliseconds timeout)
{
    connectTimeout_ = timeout;
    connectDeadline_ = Clock::now() + timeout;
    attempt_ = std::make_unique<db::ConnectAttempt>(connection_.params());
}

bool SessionSide::connectDone() const
{
    return !attempt_ || attempt_->done() || Clock::now() > connectDeadline_;
}

bool SessionSide::connectOutOfTime() const
{
    return attempt_ && !attempt_->done() && Clock::now() > connectDeadline_;
}

bool SessionSide::waitConnect(std::chrono::milliseconds bound) const
{
    if (!attempt_)
        return true;
    const auto left = connectDeadline_ - Clock::now();
    if (left <= Clock::duration::zero())
        return true;
    attempt_->wait(std::min(bound, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    return connectDone();
}

void SessionSide::finishConnect(const std::string& timeoutNote)
{
    if (!attempt_)
        throw db::DbError("The connection attempt was given up");
    const std::unique_ptr<db::ConnectAttempt> attempt = std::move(attempt_);
    if (!attempt->done())
        throw db::DbError("no answer within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(connectTimeout_).count()) +
                          " s" + timeoutNote); // the attempt is given up as it goes
    attempt->collectInto(connection_);
}

void SessionSide::startLoad(std::function<void()> onDone)
{
    loadStart_ = Clock::now();
    load_.start(query_, [this, onDone = std::move(onDone)] {
        seconds = secondsSince(loadStart_);
        if (onDone)
            onDone();
    });
}

// ---- the session ---------------------------------------------------------------------------

CompareSession::CompareSession(CompareSettings settings) : settings_(std::move(settings)) {}

CompareSession::~CompareSession()
{
    if (driver_.joinable()) {
        stop();
        driver_.join();
    }
}

std::string CompareSession::shown(std::string_view text) const
{
    return settings_.shown ? settings_.shown(text) : std::string(text);
}

void CompareSession::protect(const std::string& path, std::string label)
{
    outputs_.protect(path, std::move(label));
}

void CompareSession::addScript(int i, const std::string& path, std::string option, std::string table)
{
    SessionSide& target = side(i);
    db::OutputFile& file = outputs_.add(path, option, "script file", shown(path));
    jobs_.push_back({&file, std::move(option), &target, nullptr,
                     table.empty() ? scriptTable(target.queryText) : std::move(table), {}, {}});
}

void CompareSession::addReport(const std::string& path, std::string option)
{
    reportFile_ = &outputs_.add(path, std::move(option), "report file", shown(path));
    reportPath_ = path;
}

std::string CompareSession::scriptTable(const std::string& query)
{
    // The editor holds line breaks as CR LF.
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

void CompareSession::start(std::function<void()> onDone)
{
    if (driver_.joinable())
        throw std::logic_error("CompareSession::start: the session has been started");
    onDone_ = std::move(onDone);
    started_ = Clock::now();
    driver_ = std::thread([this] {
        try {
            drive();
            outcome_ = Outcome::Done;
        } catch (const Stopped&) {
            outcome_ = Outcome::Stopped;
        } catch (...) {
            outcome_ = Outcome::Failed;
            error_ = std::current_exception();
        }
        setStage(SessionProgress::Stage::Ended);
        // onDone runs before done() turns true: an owner that polls never frees what it uses.
        if (onDone_)
            onDone_();
        const std::lock_guard lock(endMutex_);
        done_.store(true, std::memory_order_release);
        ended_.notify_all();
    });
}

void CompareSession::stop()
{
    stop_.store(true, std::memory_order_release);
}

bool CompareSession::wait(std::chrono::milliseconds bound)
{
    std::unique_lock lock(endMutex_);
    return ended_.wait_for(lock, bound, [this] { return done(); });
}

SessionProgress CompareSession::progress() const
{
    const std::lock_guard lock(progressMutex_);
    return progress_;
}

CompareSession::Outcome CompareSession::finish()
{
    if (driver_.joinable())
        driver_.join();
    return outcome_;
}

void CompareSession::checkStop() const
{
    if (stopRequested())
        throw Stopped{};
}

void CompareSession::setStage(SessionProgress::Stage stage)
{
    const std::lock_guard lock(progressMutex_);
    progress_.stage = stage;
}

// Runs `call` on the session's worker for its own statements, on `side`'s connection: a stop
// stops it under the stop policy, and a server that does not answer within the call limit
// fails the session.
template <class Call> void CompareSession::onServer(SessionSide& side, const char* what, Call call)
{
    switch (callBounded(call_, side.connection(), std::move(call),
                        std::string(side.which()) + " connection " + side.label + ": " + what,
                        [this] { return stopRequested(); })) {
    case BoundedEnd::Done:
        return;
    case BoundedEnd::LeftBehind:
        abandoned_.store(true, std::memory_order_release);
        throw Stopped{};
    case BoundedEnd::Stopped:
        throw Stopped{};
    }
}

// Opens both sides, one after the other, each on a connection attempt's thread while the
// driver watches the clock and the stop flag: a server that accepts and never answers costs
// the timeout, not forever, and a stop gives the attempt up at once.
void CompareSession::connectBoth()
{
    setStage(SessionProgress::Stage::Connecting);
    for (SessionSide* s : {&first_, &second_}) {
        try {
            if (s->prepare)
                s->kind = s->prepare(s->connection());
            s->startConnect(settings_.connectTimeout);
            // Woken as soon as the attempt ends (a local file opens at once), else every
            // 20 ms for the stop flag and the clock.
            while (!s->waitConnect(std::chrono::milliseconds(20))) {
                if (stopRequested()) {
                    s->stopConnect();
                    throw Stopped{};
                }
            }
            s->finishConnect(settings_.connectTimeoutNote);
            for (const std::string& sql : s->afterConnect) {
                checkStop();
                onServer(*s, "a statement after the connect", [s, &sql] {
                    db::Query q(&s->connection());
                    q.setSql(sql);
                    q.execute();
                });
            }
        } catch (const db::DbError& e) {
            const std::string named = s->quotedLabel ? "'" + shown(s->label) + "'" : s->label;
            throw db::DbError(std::string(s->which()) + " connection " + named + ": " + e.what());
        }
    }
}

// The target table's catalog: the key must identify one row, and the names are written as
// the table spells them (as the target's result names them when the catalog does not know it).
void CompareSession::checkTarget(ScriptJob& job, const script::TargetTable& table,
                                 const std::optional<std::vector<std::string>>& misplaced)
{
    const SessionSide& side = *job.target;
    // The comparison pairs columns by their result names: a column that carries a table
    // column's name without being that column would have its values written over another.
    if (table.found) {
        const std::string where = "table " + shown(job.table);
        if (!misplaced)
            throw SessionError(job.option + ": the server cannot describe the " + side.which() +
                               " side's query, so its columns cannot be traced to the " + where);
        if (!misplaced->empty())
            throw SessionError(job.option + ": column(s) " + shown(joined(*misplaced, ", ")) + " of the " +
                               side.which() + " side's query are not the " + where +
                               "'s columns of the same name (renamed, computed, or read from another table or a "
                               "subquery); a script would write their values into other columns");
    }
    job.options.table = table;
    if (!table.transactional)
        job.options.headComments.push_back(
            "Warning: table " + job.table + " uses the " + table.engine +
            " engine, which has no transactions: a statement that fails leaves "
            "the statements before it applied.");
    if (!settings_.allowNonUniqueKey && !(table.found && script::keyIsUnique(table, settings_.keys))) {
        const std::string where = "table " + shown(job.table) + " on the " + side.which() + " side";
        throw SessionError(job.option + ": " +
                           (table.found ? "the key (" + shown(joined(settings_.keys, ",")) +
                                              ") is no primary key or unique constraint of the " + where
                                        : "the catalog does not know the " + where + ", so the key cannot be checked") +
                           "; its updates and deletes could change other rows (--allow-non-unique-key writes it anyway)");
    }
    job.options.targetColumns = table.columns;
}

// Auto: streams when the estimated size of both results passes the memory limit; a side
// without an estimate is loaded.
bool CompareSession::shouldStream()
{
    if (settings_.mode != CompareMode::Auto)
        return settings_.mode == CompareMode::Stream;
    const uint64_t limit = settings_.memoryLimit ? settings_.memoryLimit : defaultMemoryLimit();
    std::optional<uint64_t> estimates[2];
    for (int i = 0; i < 2; ++i) {
        SessionSide& s = side(i);
        onServer(s, "the size estimate", [&s, &estimate = estimates[i]] {
            estimate = estimateResultBytes(s.connection(), s.kind, load::wrapPaneQuery(s.queryText, s.kind));
        });
    }
    return estimates[0] && estimates[1] && *estimates[0] + *estimates[1] > limit;
}

// Runs both queries at once and collects them. A failed side stops the other at once; a
// stop stops both. A side that does not stop within the leave-behind bound is left behind.
void CompareSession::loadBoth(const std::string* statements, const std::string* bareStatements)
{
    setStage(SessionProgress::Stage::Loading);
    SessionSide* sides[] = {&first_, &second_};
    for (int i = 0; i < 2; ++i) {
        sides[i]->query().setSql(statements ? statements[i] : load::wrapPaneQuery(sides[i]->queryText, sides[i]->kind));
        sides[i]->load().setBareFallback(bareStatements ? bareStatements[i]
                                                        : load::paneBareQuery(sides[i]->queryText, sides[i]->kind));
    }
    for (int i = 0; i < 2; ++i)
        sides[i]->startLoad([this, i] {
            const std::lock_guard lock(mutex_);
            sideDone_[i] = true;
            changed_.notify_all();
        });
    std::optional<load::PaneLoad::Outcome> outcome[2];
    std::optional<Clock::time_point> stopAsked;
    while (!outcome[0] || !outcome[1]) {
        {
            // Woken by a finished side, or every 100 ms for the progress and the stop flag.
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return (!outcome[0] && sideDone_[0]) || (!outcome[1] && sideDone_[1]); });
        }
        for (int i = 0; i < 2; ++i)
            if (!outcome[i] && sides[i]->load().done())
                outcome[i] = sides[i]->load().finish(); // the worker has ended: no wait
        {
            const std::lock_guard lock(progressMutex_);
            for (int i = 0; i < 2; ++i) {
                progress_.rows[i] = sides[i]->load().rowsFetched();
                progress_.sideDone[i] = outcome[i].has_value();
            }
        }
        const bool failed =
            outcome[0] == load::PaneLoad::Outcome::Failed || outcome[1] == load::PaneLoad::Outcome::Failed;
        if ((stopRequested() || failed) && (!outcome[0] || !outcome[1])) {
            // The stop policy asks again by itself and cuts a side that does not stop within
            // its grace; stop() returns at once.
            if (!stopAsked) {
                stopAsked = Clock::now();
                for (int i = 0; i < 2; ++i)
                    if (!outcome[i])
                        sides[i]->stop();
            }
            if (Clock::now() - *stopAsked > defaults::kLeaveBehindAfter) {
                abandoned_.store(true, std::memory_order_release);
                break;
            }
        }
    }
    checkStop();
    for (int i = 0; i < 2; ++i)
        if (outcome[i] == load::PaneLoad::Outcome::Failed)
            throw db::DbError(std::string(sides[i]->which()) + " query on " + sides[i]->label + ": " +
                              sides[i]->load().error());
    for (int i = 0; i < 2; ++i)
        if (outcome[i] != load::PaneLoad::Outcome::Loaded)
            throw Stopped{};
}

// Streams both queries ordered by the key and keeps only the rows that differ. A failure
// stops both statements (the stream does that itself, under the stop policy); a stop stops
// them too, and a run that does not end within the leave-behind bound is left behind.
void CompareSession::streamBoth()
{
    setStage(SessionProgress::Stage::Streaming);
    SessionSide* sides[] = {&first_, &second_};
    first_.query().setSql(first_.queryText);
    second_.query().setSql(second_.queryText);
    const auto t0 = Clock::now();
    stream_.setMethod(settings_.streamMethod);
    stream_.setTempFolder(settings_.tempDir);
    stream_.start(first_.query(), second_.query(), settings_.keys, settings_.compare, [this] {
        const std::lock_guard lock(mutex_);
        streamDone_ = true;
        changed_.notify_all();
    });
    std::optional<Clock::time_point> stopAsked;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return streamDone_; }))
                break;
        }
        {
            const std::lock_guard lock(progressMutex_);
            for (int i = 0; i < 2; ++i) {
                progress_.rows[i] = stream_.rowsRead(i);
                progress_.kept[i] = stream_.rowsKept(i);
            }
        }
        if (stopRequested() && !stopAsked) {
            stopAsked = Clock::now();
            stream_.cancel();
        }
        if (stopAsked && Clock::now() - *stopAsked > defaults::kLeaveBehindAfter) {
            abandoned_.store(true, std::memory_order_release);
            throw Stopped{};
        }
    }
    const stream::StreamCompare::Outcome outcome = stream_.finish();
    checkStop();
    if (outcome == stream::StreamCompare::Outcome::Failed) {
        const int failed = stream_.failedSide();
        if (failed >= 0)
            throw db::DbError(std::string(sides[failed]->which()) + " query on " + sides[failed]->label + ": " +
                              stream_.error());
        throw db::DbError(stream_.error());
    }
    if (outcome != stream::StreamCompare::Outcome::Done)
        throw Stopped{};
    for (SessionSide* s : sides)
        s->seconds = secondsSince(t0);
}

// ---- checksum mode -------------------------------------------------------------------------

namespace {

struct GroupSum {
    int64_t count = 0;
    int64_t distinct = 0;
    uint64_t sum = 0;
};
using Groups = std::unordered_map<uint64_t, GroupSum>;

// The first level's groups; each further level splits a differing group into kFanOut.
constexpr uint64_t kFirstModulus = 4096;
constexpr uint64_t kFanOut = 64;
constexpr uint64_t kMaxModulus = uint64_t(1) << 32; // the 32 bits of the key hash groups take
// A differing group of at most this many rows on either side sends its keys' hashes: its
// kFanOut subgroups' checksums weigh about as much as kFanOut keys' hashes, so a split saves
// bytes only on groups several times larger, and costs another pass.
constexpr int64_t kKeyLevelRows = 256;
// The groups one statement names (a round's work stays bounded, so stops and progress work).
constexpr size_t kIdsPerRound = 2000;
// Past this many differing keys (or with most groups differing) reading every row is cheaper.
constexpr size_t kMaxDifferingKeys = 200000;
// Results smaller than this never switch to streaming: hashing them costs next to nothing.
constexpr int64_t kSmallResults = 4096;
// A round's statement reads the whole query: it may take as long as a streamed read.
constexpr std::chrono::hours kChecksumCallLimit{24};

int64_t toInt(const std::string& text)
{
    return text.empty() ? 0 : std::stoll(text);
}

// The bytes of a result's values as the client holds them: what the server sent, less the
// protocol's framing.
uint64_t valueBytes(const db::MemTable& t)
{
    uint64_t bytes = 0;
    for (int c = 0; c < t.columnCount(); ++c) {
        const db::ColumnStore& store = t.columnStore(c);
        for (int pos = 0; pos < t.rowCount(); ++pos) {
            const uint32_t phys = t.physAt(pos);
            bytes += store.storage() == db::Storage::Bytes && store.notNull(phys) ? store.bytesAt(phys).size() : 8;
        }
    }
    return bytes;
}

} // namespace

// Runs texts[0] on the first side and texts[1] on the second at once, each on a worker of
// its own under the stop policy; their rows stay in each side's query. A failed side stops
// the other; a stop stops both, and a side that does not end within the leave-behind bound
// is left behind.
template <class Call> void CompareSession::onBothServers(const char* what, Call call)
{
    SessionSide* sides[] = {&first_, &second_};
    for (int i = 0; i < 2; ++i)
        sideCalls_[i].start(sides[i]->connection(), [call, i] { call(i); }, kChecksumCallLimit);
    std::optional<ServerCall::Outcome> outcome[2];
    std::optional<Clock::time_point> stopAsked;
    while (!outcome[0] || !outcome[1]) {
        for (int i = 0; i < 2; ++i)
            if (!outcome[i] && sideCalls_[i].wait(kPoll / 2))
                outcome[i] = sideCalls_[i].finish();
        const bool failed = outcome[0] == ServerCall::Outcome::Failed || outcome[1] == ServerCall::Outcome::Failed;
        if ((stopRequested() || failed) && (!outcome[0] || !outcome[1])) {
            if (!stopAsked) {
                stopAsked = Clock::now();
                for (int i = 0; i < 2; ++i)
                    if (!outcome[i])
                        sideCalls_[i].stop();
            }
            if (Clock::now() - *stopAsked > defaults::kLeaveBehindAfter) {
                abandoned_.store(true, std::memory_order_release);
                throw Stopped{};
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        if (outcome[i] == ServerCall::Outcome::Failed) {
            try {
                sideCalls_[i].rethrow();
            } catch (const db::DbError& e) {
                throw db::DbError(std::string(sides[i]->which()) + " query on " + sides[i]->label + ": " + e.what());
            }
        }
    checkStop();
    for (int i = 0; i < 2; ++i)
        if (outcome[i] == ServerCall::Outcome::TimedOut)
            throw db::DbError(std::string(sides[i]->which()) + " connection " + sides[i]->label + ": " + what +
                              " got no answer in time");
        else if (outcome[i] != ServerCall::Outcome::Done)
            throw Stopped{};
    ++results_.checksum.rounds;
}

// Each server hashes its own rows (stream/ChecksumSql.h tells the encoding): first the
// checksums of kFirstModulus groups of rows by their key's hash; a group that differs is
// split kFanOut ways, level by level, until it is small enough to send its keys' hashes and
// row hashes; the keys whose row hashes differ (or that one side lacks) are then read whole,
// ordered as a stream reads them, and left in the sides' loads for the comparison, as a
// memory comparison leaves them. Returns false, with the reason in the results, when the rows
// must be streamed instead: a column pair with no encoding alike on both sides, a key that
// repeats (the stream refuses it with the comparison's message), most groups differing or
// too many keys (reading every row then costs less).
bool CompareSession::checksumBoth()
{
    setStage(SessionProgress::Stage::Streaming);
    SessionResults::Checksum& cs = results_.checksum;
    cs.used = true;
    const auto t0 = Clock::now();
    SessionSide* sides[] = {&first_, &second_};
    db::DbKind kinds[2];
    std::string bodies[2];
    for (int i = 0; i < 2; ++i) {
        if (!sides[i]->kind)
            throw db::DbError(std::string(sides[i]->which()) + " query on " + sides[i]->label +
                              ": Unknown database kind");
        kinds[i] = *sides[i]->kind;
        bodies[i] = std::string(load::queryBody(sides[i]->queryText, kinds[i]));
    }
    // Each call runs the side's statement into its query's rows, read here once both end.
    std::string texts[2];
    auto runTexts = [this, &texts, &cs](const char* what) {
        const std::string copy[2] = {texts[0], texts[1]};
        onBothServers(what, [this, a = copy[0], b = copy[1]](int i) {
            db::Query& q = side(i).query();
            q.setSql(i == 0 ? a : b);
            q.open();
        });
        for (int i = 0; i < 2; ++i)
            cs.bytes[i] += valueBytes(side(i).query().rows());
    };
    for (int i = 0; i < 2; ++i)
        texts[i] = "select * from (\n" + bodies[i] + "\n) qv_q limit 0";
    runTexts("the columns' check");
    const stream::ChecksumPlan plan = stream::planChecksum(first_.query().rows(), second_.query().rows(), kinds,
                                                           bodies, settings_.keys, settings_.compare);
    if (!plan.refusal.empty()) {
        cs.streamedBecause = plan.refusal;
        return false;
    }

    auto readGroups = [this, &cs](int i, Groups& out) {
        db::Query& q = side(i).query();
        for (q.first(); !q.eof(); q.next()) {
            GroupSum g;
            g.count = toInt(q.fieldText("qv_c"));
            g.distinct = toInt(q.fieldText("qv_d"));
            const auto sum = stream::combineHalves(q.fieldText("qv_h"), q.fieldText("qv_l"));
            if (!sum)
                throw db::DbError(std::string(side(i).which()) + " query on " + side(i).label +
                                  ": the server's checksum is no number: " + q.fieldText("qv_h"));
            g.sum = *sum;
            out[static_cast<uint64_t>(toInt(q.fieldText("qv_b")))] = g;
            ++cs.groups[i];
        }
    };
    // The groups whose checksums differ, with the larger side's row count.
    auto differing = [](const Groups (&g)[2], std::vector<std::pair<uint64_t, int64_t>>& out) {
        for (int i = 0; i < 2; ++i)
            for (const auto& [id, a] : g[i]) {
                const auto other = g[1 - i].find(id);
                if (other == g[1 - i].end())
                    out.emplace_back(id, a.count);
                else if (i == 0 && (a.count != other->second.count || a.sum != other->second.sum))
                    out.emplace_back(id, std::max(a.count, other->second.count));
            }
    };

    Groups level1[2];
    for (int i = 0; i < 2; ++i)
        texts[i] = plan.sides[i].groups(kFirstModulus, 0, {}, true);
    runTexts("the checksums");
    for (int i = 0; i < 2; ++i) {
        readGroups(i, level1[i]);
        for (const auto& [id, g] : level1[i]) {
            results_.rows[i] += g.count;
            if (g.distinct != g.count && cs.streamedBecause.empty())
                cs.streamedBecause = std::string("a key repeats on the ") + side(i).which() + " side";
        }
    }
    {
        const std::lock_guard lock(progressMutex_);
        for (int i = 0; i < 2; ++i)
            progress_.rows[i] = results_.rows[i];
    }
    if (!cs.streamedBecause.empty())
        return false;
    std::vector<std::pair<uint64_t, int64_t>> current;
    differing(level1, current);
    size_t groupsSeen = level1[0].size();
    for (const auto& [id, g] : level1[1])
        groupsSeen += level1[0].count(id) ? 0 : 1;
    if (current.size() * 2 > groupsSeen && results_.rows[0] + results_.rows[1] > kSmallResults) {
        cs.streamedBecause = "most groups differ";
        return false;
    }

    // Split the differing groups until each is small enough for its keys.
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> keyLevel; // modulus, groups
    for (uint64_t m = kFirstModulus; !current.empty(); m *= kFanOut) {
        std::vector<uint64_t> small, big;
        for (const auto& [id, rows] : current)
            (rows <= kKeyLevelRows || m * kFanOut > kMaxModulus ? small : big).push_back(id);
        if (!small.empty())
            keyLevel.emplace_back(m, std::move(small));
        std::vector<std::pair<uint64_t, int64_t>> next;
        for (size_t from = 0; from < big.size(); from += kIdsPerRound) {
            const std::vector<uint64_t> chunk(big.begin() + static_cast<std::ptrdiff_t>(from),
                                              big.begin() + static_cast<std::ptrdiff_t>(std::min(big.size(), from + kIdsPerRound)));
            for (int i = 0; i < 2; ++i)
                texts[i] = plan.sides[i].groups(m * kFanOut, m, chunk, false);
            runTexts("the checksums");
            Groups g[2];
            for (int i = 0; i < 2; ++i)
                readGroups(i, g[i]);
            differing(g, next);
        }
        current = std::move(next);
    }

    // The keys of the small groups, with their rows' hashes.
    std::set<std::string> keys;
    for (const auto& [m, ids] : keyLevel)
        for (size_t from = 0; from < ids.size(); from += kIdsPerRound) {
            const std::vector<uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                              ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + kIdsPerRound)));
            for (int i = 0; i < 2; ++i)
                texts[i] = plan.sides[i].keyHashes(m, chunk);
            runTexts("the key hashes");
            std::unordered_map<std::string, std::string> hashes[2];
            for (int i = 0; i < 2; ++i) {
                db::Query& q = side(i).query();
                for (q.first(); !q.eof(); q.next()) {
                    ++cs.keyHashes[i];
                    if (!hashes[i].emplace(q.fieldText("qv_kh"), q.fieldText("qv_r")).second) {
                        cs.streamedBecause = std::string("a key repeats on the ") + side(i).which() + " side";
                        return false;
                    }
                }
            }
            for (int i = 0; i < 2; ++i)
                for (const auto& [kh, rh] : hashes[i]) {
                    const auto other = hashes[1 - i].find(kh);
                    if (other == hashes[1 - i].end() || other->second != rh)
                        keys.insert(kh);
                }
            if (keys.size() > kMaxDifferingKeys) {
                cs.streamedBecause = "more than " + std::to_string(kMaxDifferingKeys) + " keys differ";
                return false;
            }
        }

    // The rows of those keys, as a pane loads them, in the order a stream reads them.
    const std::vector<std::string> keyList(keys.begin(), keys.end());
    std::string statements[2], bare[2];
    for (int i = 0; i < 2; ++i) {
        const std::string filtered = plan.sides[i].rowsOfKeys(keyList);
        statements[i] = stream::streamOrderBy(load::wrapPaneQuery(filtered, kinds[i]), kinds[i],
                                              plan.sides[i].keyNames, plan.sides[i].keyTypes);
        const std::string bareText = load::paneBareQuery(filtered, kinds[i]);
        if (!bareText.empty())
            bare[i] = stream::streamOrderBy(bareText, kinds[i], plan.sides[i].keyNames, plan.sides[i].keyTypes);
    }
    loadBoth(statements, bare);
    for (int i = 0; i < 2; ++i) {
        const db::MemTable& t = sides[i]->load().result();
        cs.rows[i] = t.rowCount();
        cs.bytes[i] += valueBytes(t);
        sides[i]->seconds = secondsSince(t0);
    }
    return true;
}

void CompareSession::drive()
{
    if (settings_.mode == CompareMode::Checksum &&
        (settings_.compare.tolerance > 0 || settings_.compare.relativeTolerance > 0))
        throw SessionError("A checksum comparison cannot apply a numeric tolerance (a hash has no \"nearly equal\"): "
                           "compare by streaming or in memory instead");
    connectBoth();
    checkStop();

    // No output may replace a database the session reads (a stored connection's file included).
    for (SessionSide* s : {&first_, &second_})
        if (s->connection().driverId() == "SQLite") {
            const std::string file = s->connection().params().value("Database");
            outputs_.protect(file, std::string("the ") + s->which() + " side's database file '" + shown(file) + "'");
        }
    setStage(SessionProgress::Stage::Checking);
    for (ScriptJob& job : jobs_) {
        job.options.tableName = job.table;
        job.options.keyColumns = settings_.keys;
        job.options.comparisonKeys = settings_.keys;
        job.options.quoteColumnNames = settings_.quoteNames;
        job.options.dialect = script::dialectForKind(job.target->kind);
        job.options.singleTransaction = settings_.singleTransaction;
        job.options.ignoredColumns = settings_.compare.ignoredColumns;
        script::TargetTable table;
        std::optional<std::vector<std::string>> misplaced;
        onServer(*job.target, "the catalog check", [&table, &misplaced, &job] {
            table = script::describeTargetTable(job.target->connection(), job.options.dialect, job.table);
            if (table.found)
                misplaced = script::misplacedColumns(job.target->connection(), job.options.dialect, table,
                                                     job.target->queryText);
        });
        checkTarget(job, table, misplaced);
    }
    checkStop();

    bool checksummed = false, streamed = false;
    if (settings_.mode == CompareMode::Checksum) {
        checksummed = checksumBoth();
        streamed = !checksummed;
    } else {
        streamed = shouldStream();
    }
    checkStop();
    if (streamed)
        streamBoth();
    else if (!checksummed)
        loadBoth();

    // Streamed, the tables hold only the rows that differ; the rows read are counted apart.
    db::MemTable& t1 = streamed ? stream_.table(0) : first_.load().result();
    db::MemTable& t2 = streamed ? stream_.table(1) : second_.load().result();
    // Checksummed, they hold only the rows of the keys that differ (the rows hashed are
    // counted by checksumBoth).
    results_.streamed = streamed || checksummed;
    if (streamed) {
        results_.method = stream::streamMethodName(stream_.method());
        for (int side = 0; side < 2; ++side)
            results_.spillBytes[side] = stream_.spillBytes(side);
    }
    if (checksummed)
        results_.method = "checksum";
    results_.tables[0] = &t1;
    results_.tables[1] = &t2;
    if (!checksummed) {
        results_.rows[0] = streamed ? stream_.rowsRead(0) : t1.rowCount();
        results_.rows[1] = streamed ? stream_.rowsRead(1) : t2.rowCount();
    }
    // A column to ignore that neither query has is a mistyped name, not a wish.
    for (const std::string& name : settings_.compare.ignoredColumns)
        if (db::findQueryField(t1, db::resultLayout(t1), name) < 0 &&
            db::findQueryField(t2, db::resultLayout(t2), name) < 0)
            throw SessionError("--ignore-columns: neither query has a column '" + shown(name) + "'");
    results_.result = engine::compareTables(t1, t2, settings_.keys, settings_.compare);
    const engine::CompareResult& r = results_.result;
    const bool unpaired = !r.columnsOnlyFirst.empty() || !r.columnsOnlySecond.empty();
    results_.equal = r.changed == 0 && r.only1 == 0 && r.only2 == 0 && (!unpaired || settings_.ignoreUnpairedColumns);
    checkStop();

    writeOutputs(t1, t2, r);
    results_.seconds[0] = first_.seconds;
    results_.seconds[1] = second_.seconds;
    results_.totalSeconds = secondsSince(started_);
}

// The first side's script makes the first table hold the second's data: its statements come
// from the second table's markers, in the first side's dialect. Every output is complete
// before the first one replaces its file, and a stop up to the last rename leaves every file
// as it was.
void CompareSession::writeOutputs(db::MemTable& t1, db::MemTable& t2, const engine::CompareResult& r)
{
    setStage(SessionProgress::Stage::Writing);
    for (ScriptJob& job : jobs_) {
        job.source = job.target == &first_ ? &t2 : &t1;
        const db::MemTable& targetResult = job.target == &first_ ? t1 : t2;
        if (job.options.targetColumns.empty())
            job.options.targetColumns = queryColumns(targetResult);
        // The target's own rows name themselves in the where clauses, and its column types
        // decide how values are written.
        job.options.target = &targetResult;
        job.options.targetRow = engine::CounterpartFinder(*job.source, targetResult, settings_.keys);
    }
    report::ReportInfo info;
    if (reportFile_) {
        info.first = first_.label + "\n" + first_.queryText;
        info.second = second_.label + "\n" + second_.queryText;
        info.keys = settings_.keys;
        info.columnsOnlyFirst = r.columnsOnlyFirst;
        info.columnsOnlySecond = r.columnsOnlySecond;
        info.options = settings_.compare.describe();
    }
    outputs_.writeAll(
        [&](size_t, db::OutputFile& file) {
            checkStop();
            if (&file == reportFile_) {
                file.open();
                db::OutputFileBuf buffer(file);
                std::ostream stream(&buffer);
                report::writeReport(stream, report::formatForPath(reportPath_), t1, t2, info);
                return;
            }
            for (ScriptJob& job : jobs_)
                if (job.file == &file) {
                    job.file->open();
                    size_t lines = 0;
                    job.report = script::GenerateUpdateScript(*job.source, job.options, [&](std::string_view line) {
                        if (++lines % 4096 == 0)
                            checkStop();
                        job.file->write(line);
                        job.file->write("\n");
                    });
                }
        },
        [this] { checkStop(); });
    for (const ScriptJob& job : jobs_)
        if (!job.options.table.transactional)
            results_.warnings.push_back(job.option + ": warning: the table " + shown(job.table) + " uses the " +
                                        shown(job.options.table.engine) +
                                        " engine, which has no transactions: a failing statement leaves the ones "
                                        "before it applied");
    for (const ScriptJob& job : jobs_)
        if (!job.report.skippedColumns.empty())
            results_.warnings.push_back(job.option + ": columns the table " + shown(job.table) +
                                        " does not have were left out: " +
                                        shown(joined(job.report.skippedColumns, ", ")));
}

} // namespace qv::session
