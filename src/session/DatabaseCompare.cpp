/*
 * Matches the tables of two databases by name, picks key columns for each pair, then compares the
 * pairs' rows in several sessions at once. startListing reads both catalogs on a worker thread and
 * finishListing joins it and builds pairs_; after any edits to them, start copies the selected
 * pairs into results_ and a new worker runs them until finish joins it. busy_ stays set from a
 * start call to its finish call, and the calls that edit pairs throw in between. results_ is
 * shared with progress readers under mutex_, while stop_ is an atomic flag that the workers poll.
 * A server call or session that does not end in time is leaked on purpose, because a thread may
 * still be using it.
 */
#include "session/DatabaseCompare.h"

#include "db/AsciiText.h"
#include "session/DatabaseCatalogRead.h"
#include "session/DatabaseCompareImpl.h"
#include "session/SizeEstimate.h"
#include "sql/Identifiers.h"

#include <algorithm>
#include <condition_variable>
#include <map>

namespace qv::session {

namespace {

using Clock = std::chrono::steady_clock;
// Longest sleep of the run loop when no pair ends. It bounds how late a stop is noticed and how
// old the row counts of running tables get.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Folded names serve only for grouping and ordering; what is shown or put into a query keeps the
// catalog's spelling.
std::string lower(std::string_view s)
{
    return db::text::asciiLower(s);
}

bool sameName(std::string_view a, std::string_view b)
{
    return db::text::sameAsciiName(a, b);
}

// The column of `t` that `name` names: exact, else the one that differs in letter case.
const CatalogColumn* findColumn(const CatalogTable& t, std::string_view name)
{
    return t.column(name);
}

// An empty list passes, which is why derivePair tests the user key and the primary keys for
// emptiness before it asks this.
bool hasAll(const CatalogTable& t, const std::vector<std::string>& cols)
{
    return std::all_of(cols.begin(), cols.end(),
                       [&](const std::string& c) { return findColumn(t, c) != nullptr; });
}

// Unwinds a worker thread after a stop. It is no db::DbError, so the handlers that put a side's
// name before an error let it through, and the thread's own handler turns it into
// Outcome::Stopped.
struct Stopped {};

// A text literal: quotes doubled (a snapshot's id holds none, but nothing is pasted raw).
std::string quotedText(std::string_view text)
{
    std::string out = "'";
    // For example, it's becomes 'it''s'.
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace

// ---- the catalog -------------------------------------------------------------------------

const CatalogColumn* CatalogTable::column(std::string_view name) const
{
    // The exact pass covers all columns before case is ignored, so in a table with both "ID" and
    // "id" each name finds its own column whatever their order. The result points into `columns`
    // and is valid only while that vector is unchanged.
    for (const CatalogColumn& c : columns)
        if (c.name == name)
            return &c;
    const CatalogColumn* found = nullptr;
    // With columns "Id" and "ID", the name "id" matches both and gives null rather than an
    // arbitrary one of them.
    for (const CatalogColumn& c : columns)
        if (sameName(c.name, name)) {
            if (found)
                return nullptr; // two columns differ only in case: neither is meant
            found = &c;
        }
    return found;
}

// An unknown or ambiguous name counts as nullable, so false is a firm answer: one column is meant
// and it is NOT NULL.
bool CatalogTable::nullable(std::string_view name) const
{
    const CatalogColumn* c = column(name);
    return !c || !c->notNull;
}

// Unlike column(), this matches exact names only; differences in letter case between the two sides
// are settled once, in finishListing. The pointer goes into `tables` and dies when the catalog is
// replaced.
const CatalogTable* Catalog::table(std::string_view name) const
{
    for (const CatalogTable& t : tables)
        if (t.name == name)
            return &t;
    return nullptr;
}

// Only PostgreSQL names carry the schema. For the other kinds `schema` is ignored and the table is
// looked up in the connection's own database.
std::string qualifiedTableName(db::DbKind kind, const std::string& schema, const std::string& table)
{
    const sql::Dialect d = sql::dialectForKind(kind);
    if (kind == db::DbKind::PostgreSQL)
        return sql::quoteIdentifier(schema, d, true) + "." + sql::quoteIdentifier(table, d, true);
    return sql::quoteIdentifier(table, d, true);
}

bool matchesPattern(std::string_view pattern, std::string_view name)
{
    // Glob with "*" and "?", letters without regard to case; iterative with one backtrack point.
    auto eq = [](char a, char b) {
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        return a == b;
    };
    // `star` is the place of the last "*" seen and `mark` the first character of the name it has
    // not swallowed. Pattern "a*b" on "acbb": the star first takes nothing, then "c"; "b" matches
    // but the name goes on, so the star takes "cb" and the last "b" completes the match.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        // A "*" in the pattern is kept out of the literal comparison, so it acts as a wildcard
        // even where the name itself holds a "*".
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts by matching nothing; characters are given to it only when a later
            // mismatch asks for them.
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star swallows one more character and matching resumes just
            // behind it. Going back to an earlier star is not needed, since the last one can
            // absorb whatever the earlier one would have.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest. Any other leftover fails, so the whole name must
    // match, and an empty pattern matches only an empty name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

const char* tableStatusName(TableStatus status)
{
    // There is no default label, so compilers that check enum switches can point out a status
    // added later. A value outside the cases gives an empty string.
    switch (status) {
    case TableStatus::Waiting:
        return "waiting";
    case TableStatus::Running:
        return "running";
    case TableStatus::Equal:
        return "equal";
    case TableStatus::Different:
        return "different";
    case TableStatus::OnlyFirst:
        return "only_first";
    case TableStatus::OnlySecond:
        return "only_second";
    case TableStatus::NoKey:
        return "no_key";
    case TableStatus::Error:
        return "error";
    case TableStatus::Stopped:
        return "stopped";
    case TableStatus::Skipped:
        return "skipped";
    }
    return "";
}

// ---- the object ----------------------------------------------------------------------------

DatabaseCompare::DatabaseCompare(DatabaseCompareSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>())
{
}

DatabaseCompare::~DatabaseCompare()
{
    // Destroying a joinable std::thread ends the program, so the worker must be joined even if the
    // caller skipped finish. The stop request comes first to keep that join short.
    if (worker_.joinable()) {
        stop();
        worker_.join();
    }
    // Sessions left behind (impl_->leftBehind) still use their sides: they are never destroyed.
}

void DatabaseCompare::checkIdle(const char* what) const
{
    // busy_ outlives the work itself: it is cleared in finishListing and finish, so even after the
    // worker has ended, calls that edit pairs throw until the matching finish call is made.
    if (busy_.load(std::memory_order_acquire))
        throw std::logic_error(std::string("DatabaseCompare::") + what + ": a listing or a run is going");
}

void DatabaseCompare::stop()
{
    // Only raises a flag and returns at once; the worker acts on it at its next poll. The next
    // startListing or start lowers it again, so a stop made while idle has no effect on a later
    // run.
    stop_.store(true, std::memory_order_release);
}

// ---- listing ---------------------------------------------------------------------------------

namespace {

// Runs `call` on a ServerCall on `connection` (bounded by the call limit), stopped at a stop.
// A call left behind keeps its ServerCall for good (the caller keeps the connection).
void onServer(db::Connection& connection, const std::function<void()>& call, const char* what,
              const std::atomic<bool>& stop, std::atomic<bool>& abandoned)
{
    // Held on the heap, not in this frame, so that a call left behind can go on using it after
    // this function has thrown.
    auto server = std::make_unique<ServerCall>();
    switch (callBounded(*server, connection, call, what, [&stop] { return stop.load(std::memory_order_acquire); })) {
    case BoundedEnd::Done:
        return;
    case BoundedEnd::LeftBehind:
        // Set before the throw, because listSide's handler reads it to decide whether the side's
        // connection can still be freed.
        abandoned.store(true, std::memory_order_release);
        (void)server.release(); // its worker still runs the call: kept, on purpose
        throw Stopped{};
    case BoundedEnd::Stopped:
        throw Stopped{};
    }
}

// Opens a side as a session side would: bounded by the connect timeout, given up at a stop.
// Errors name the side.
std::unique_ptr<SessionSide> openSide(DatabaseSide& ds, const char* which,
                                      const DatabaseCompareSettings& settings, const std::atomic<bool>& stop)
{
    auto side = std::make_unique<SessionSide>(which);
    // A side is set up in one of two ways: its prepare callback fills in the connection and
    // reports the kind, or the stored parameters and kind are copied.
    if (ds.prepare)
        side->kind = ds.prepare(side->connection());
    else {
        side->connection().params() = ds.params;
        side->kind = ds.kind;
    }
    if (!side->kind)
        throw db::DbError("the connection's kind of database is unknown");
    // Written back because pairQuery and runPairs later read the kind from the DatabaseSide; with
    // a prepare callback it is known only from here on.
    ds.kind = side->kind;
    side->startConnect(settings.connectTimeout);
    // Waiting in slices of 20 ms lets a stop break off a slow connect without sitting out the full
    // timeout.
    while (!side->waitConnect(std::chrono::milliseconds(20)))
        if (stop.load(std::memory_order_acquire)) {
            side->stopConnect();
            throw Stopped{};
        }
    side->finishConnect(settings.connectTimeoutNote);
    return side;
}

std::string sideName(const DatabaseSide& ds, const char* which, const DatabaseCompareSettings& settings)
{
    // A label "prod" with quotedLabel set gives "first connection 'prod'". The `shown` hook, when
    // set, rewrites the label before it reaches a message.
    const std::string label = settings.shown ? settings.shown(ds.label) : ds.label;
    return std::string(which) + " connection " + (ds.quotedLabel ? "'" + label + "'" : label);
}

// Reads a side's catalog on a connection of its own.
Catalog listSide(DatabaseSide& ds, const char* which, const DatabaseCompareSettings& settings,
                 const std::atomic<bool>& stop, std::atomic<bool>& abandoned)
{
    // Only database errors gain the side's name, since the message alone would not tell which of
    // two connections failed. Stopped and other exceptions pass unchanged.
    try {
        std::unique_ptr<SessionSide> side = openSide(ds, which, settings, stop);
        Catalog catalog;
        const db::DbKind kind = *side->kind;
        db::Connection& conn = side->connection();
        try {
            onServer(
                conn, [&] { catalog = readCatalog(conn, kind, ds.schema); }, "reading the catalog", stop,
                abandoned);
        } catch (const Stopped&) {
            if (abandoned.load(std::memory_order_acquire))
                (void)side.release(); // its connection is still in use by the call left behind
            throw;
        }
        // Reached only when the catalog call has ended normally, so no other thread is using the
        // connection as it closes.
        conn.close();
        return catalog;
    } catch (const db::DbError& e) {
        throw db::DbError(sideName(ds, which, settings) + ": " + e.what());
    }
}

} // namespace

void DatabaseCompare::startListing(std::function<void()> onDone)
{
    checkIdle("startListing");
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first.
    if (worker_.joinable())
        worker_.join();
    // The flags are set before the thread exists, so the worker cannot see an old stop and a
    // waiter cannot see an old "done".
    busy_.store(true, std::memory_order_release);
    stop_.store(false, std::memory_order_release);
    listingDone_.store(false, std::memory_order_release);
    error_ = nullptr;
    onDone_ = std::move(onDone);
    worker_ = std::thread([this] {
        try {
            // Both catalogs are read into locals, the first side before the second, and stored
            // only when both succeeded. A stopped or failed listing therefore leaves catalogs_ as
            // it was.
            Catalog read[2];
            for (int i = 0; i < 2; ++i)
                read[i] = listSide(sides_[i], i == 0 ? "first" : "second", settings_, stop_, abandoned_);
            catalogs_[0] = std::move(read[0]);
            catalogs_[1] = std::move(read[1]);
            outcome_ = Outcome::Done;
        } catch (const Stopped&) {
            outcome_ = Outcome::Stopped;
        } catch (...) {
            outcome_ = Outcome::Failed;
            // An exception that left the thread function would end the program; it is kept here
            // for the owner's thread instead.
            error_ = std::current_exception();
        }
        // The callback runs on this worker while listingDone_ is still false. It must not call
        // finishListing, which would join the thread from within itself.
        if (onDone_)
            onDone_();
        const std::lock_guard lock(mutex_);
        listingDone_.store(true, std::memory_order_release);
    });
}

bool DatabaseCompare::waitListing(std::chrono::milliseconds bound)
{
    // Looks at least once every 10 ms or so, with the last sleep cut to the time left. False means
    // only that the bound passed: the listing goes on. After true, finishListing is still needed
    // to build the pairs and clear busy_.
    const auto until = Clock::now() + bound;
    while (!listingDone()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
    }
    return true;
}

DatabaseCompare::Outcome DatabaseCompare::finishListing()
{
    if (worker_.joinable())
        worker_.join();
    // Cleared whatever the outcome, so the object can be used again after a failure.
    busy_.store(false, std::memory_order_release);
    // A stopped or failed listing keeps the earlier pairs_. A successful one rebuilds them from
    // nothing, which drops hand-made pairs, user keys and exclusions.
    if (outcome_ != Outcome::Done)
        return outcome_;
    // Exact names first, then names that differ only in letter case when that match is the
    // only one on both sides.
    pairs_.clear();
    // used[side][i] marks table i of that side as paired, so that each later step takes only what
    // the steps before it left over.
    std::vector<bool> used[2];
    for (int i = 0; i < 2; ++i)
        used[i].assign(catalogs_[i].tables.size(), false);
    const auto& t1 = catalogs_[0].tables;
    const auto& t2 = catalogs_[1].tables;
    std::map<std::string, size_t> exact2;
    for (size_t j = 0; j < t2.size(); ++j)
        exact2[t2[j].name] = j;
    for (size_t i = 0; i < t1.size(); ++i)
        if (auto it = exact2.find(t1[i].name); it != exact2.end()) {
            TablePair p;
            p.name[0] = t1[i].name;
            p.name[1] = t2[it->second].name;
            used[0][i] = used[1][it->second] = true;
            pairs_.push_back(std::move(p));
        }
    std::map<std::string, std::vector<size_t>> folded[2];
    for (size_t i = 0; i < t1.size(); ++i)
        if (!used[0][i])
            folded[0][lower(t1[i].name)].push_back(i);
    for (size_t j = 0; j < t2.size(); ++j)
        if (!used[1][j])
            folded[1][lower(t2[j].name)].push_back(j);
    // "Users" against "users" becomes a pair. If the first side also has an unpaired "USERS", the
    // group has two members, the choice would be arbitrary, and the tables stay alone.
    for (const auto& [name, firsts] : folded[0]) {
        auto it = folded[1].find(name);
        if (firsts.size() != 1 || it == folded[1].end() || it->second.size() != 1)
            continue;
        TablePair p;
        p.name[0] = t1[firsts[0]].name;
        p.name[1] = t2[it->second[0]].name;
        used[0][firsts[0]] = used[1][it->second[0]] = true;
        pairs_.push_back(std::move(p));
    }
    // What is left becomes a pair with one empty name; the empty name is how the rest of the code
    // recognises a table found on one side only.
    for (int side = 0; side < 2; ++side)
        for (size_t i = 0; i < catalogs_[side].tables.size(); ++i)
            if (!used[side][i]) {
                TablePair p;
                p.name[side] = catalogs_[side].tables[i].name;
                pairs_.push_back(std::move(p));
            }
    auto sortPairs = [this] {
        // Sorts by the first side's name, or the second's if there is none, so tables on the
        // second side only are mixed in alphabetically instead of gathering at the top. Names
        // equal but for case are ordered by exact spelling, which keeps the order stable between
        // listings.
        std::stable_sort(pairs_.begin(), pairs_.end(), [](const TablePair& a, const TablePair& b) {
            const std::string& an = a.name[0].empty() ? a.name[1] : a.name[0];
            const std::string& bn = b.name[0].empty() ? b.name[1] : b.name[0];
            const std::string la = lower(an), lb = lower(bn);
            return la != lb ? la < lb : an < bn;
        });
    };
    sortPairs();
    for (TablePair& p : pairs_)
        derivePair(p);
    return outcome_;
}

// ---- the pairs ---------------------------------------------------------------------------------

void DatabaseCompare::derivePair(TablePair& p) const
{
    // The filter.
    auto included = [this](const std::string& name) {
        // The empty name of an absent side must be ruled out first, because the pattern "*" would
        // match it.
        if (name.empty())
            return false;
        // The word "all" has this meaning only as the sole entry; beside other patterns it is an
        // ordinary pattern that matches a table called "all".
        if (filter_.include.empty() || (filter_.include.size() == 1 && sameName(filter_.include[0], "all")))
            return true;
        return std::any_of(filter_.include.begin(), filter_.include.end(),
                           [&](const std::string& pat) { return matchesPattern(pat, name); });
    };
    auto excludedByPattern = [this](const std::string& name) {
        return !name.empty() && !filter_.exclude.empty() && matchesPattern(filter_.exclude, name);
    };
    // One matching name is enough to include a pair and one is enough to exclude it, and exclusion
    // wins. With include "user*" and exclude "*_tmp", the pair users / users_tmp is filtered out.
    p.filtered = !(included(p.name[0]) || included(p.name[1])) || excludedByPattern(p.name[0]) ||
                 excludedByPattern(p.name[1]);
    // The key.
    p.key.clear();
    // The derived fields are reset before the early returns below, so no key from an earlier
    // derivation survives. userKey is an input and is kept, so it is tried again each time.
    p.keySource = KeySource::None;
    p.keyReason.clear();
    if (!p.onBothSides()) {
        p.keyReason = p.name[0].empty() ? "the table is on the second side only"
                                        : "the table is on the first side only";
        return;
    }
    const CatalogTable* t[2] = {catalogs_[0].table(p.name[0]), catalogs_[1].table(p.name[1])};
    if (!t[0] || !t[1]) {
        p.keyReason = "the table is not in the catalog";
        return;
    }
    auto spelled = [&](const std::vector<std::string>& cols, int from) {
        // The first side's spelling of columns named by side `from`.
        std::vector<std::string> out;
        // findColumn's result is used unchecked: callers have already made sure with hasAll that
        // the first side has these columns. If the second side's key is "ID" and the first side
        // spells it "id", the key becomes "id".
        for (const std::string& c : cols)
            out.push_back(from == 0 ? c : findColumn(*t[0], c)->name);
        return out;
    };
    // A user key comes before everything in the catalogs, but only if both tables have all its
    // columns; otherwise the choice falls through to the catalog's keys.
    if (!p.userKey.empty() && hasAll(*t[0], p.userKey) && hasAll(*t[1], p.userKey)) {
        p.key = spelled(p.userKey, 0);
        // spelled() leaves names from side 0 as they are, and the user may have typed another
        // letter case, so each name is replaced by the first side's catalog spelling.
        for (std::string& k : p.key)
            k = findColumn(*t[0], k)->name;
        p.keySource = KeySource::User;
        return;
    }
    // One side's primary key is enough if the other side has columns of those names. A first table
    // without a primary key can thus be compared by the second table's "id"; the first side's key
    // is preferred when both fit.
    for (int side = 0; side < 2; ++side)
        if (!t[side]->primaryKey.empty() && hasAll(*t[1 - side], t[side]->primaryKey)) {
            p.key = spelled(t[side]->primaryKey, side);
            p.keySource = KeySource::PrimaryKey;
            return;
        }
    // Only unique constraints of NOT NULL columns are candidates, as rows with NULL in a key could
    // not be told apart. The first fitting one wins, the first side's before the second's.
    for (int side = 0; side < 2; ++side)
        for (const auto& u : t[side]->uniqueNotNull)
            if (hasAll(*t[1 - side], u)) {
                p.key = spelled(u, side);
                p.keySource = KeySource::Unique;
                return;
            }
    if (!t[0]->primaryKey.empty() || !t[1]->primaryKey.empty())
        p.keyReason = "the primary key's columns are not on both sides";
    else
        p.keyReason = "no primary key or unique constraint of NOT NULL columns";
}

void DatabaseCompare::pair(const std::string& first, const std::string& second)
{
    checkIdle("pair");
    // Both names are checked, by exact spelling, before pairs_ is touched, so a throw leaves the
    // list as it was.
    if (!catalogs_[0].table(first))
        throw std::invalid_argument("the first side has no table '" + first + "'");
    if (!catalogs_[1].table(second))
        throw std::invalid_argument("the second side has no table '" + second + "'");
    std::vector<TablePair> next;
    for (TablePair& p : pairs_) {
        // With pairs a/a and b/b, pair("a", "b") breaks up both: the second side's a and the first
        // side's b become entries of their own, and a/b is added. If the same pair existed
        // already, nothing is split off and it is simply replaced.
        const bool has0 = p.name[0] == first, has1 = p.name[1] == second;
        if (!has0 && !has1) {
            next.push_back(std::move(p));
            continue;
        }
        // The former partner stays, on its own side only.
        for (int side = 0; side < 2; ++side)
            if (!p.name[side].empty() && !(side == 0 ? has0 : has1)) {
                TablePair alone;
                alone.name[side] = p.name[side];
                alone.excluded = p.excluded;
                next.push_back(std::move(alone));
            }
    }
    // The new pair starts afresh: a user key or an exclusion set on a former pair is not carried
    // over.
    TablePair p;
    p.name[0] = first;
    p.name[1] = second;
    p.byHand = true;
    next.push_back(std::move(p));
    pairs_ = std::move(next);
    // Sorting can move any pair, so an index obtained before this call may name another pair
    // afterwards.
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const TablePair& a, const TablePair& b) {
        const std::string la = lower(a.name[0].empty() ? a.name[1] : a.name[0]);
        const std::string lb = lower(b.name[0].empty() ? b.name[1] : b.name[0]);
        return la < lb;
    });
    for (TablePair& q : pairs_)
        derivePair(q);
}

void DatabaseCompare::exclude(size_t index, bool excluded)
{
    checkIdle("exclude");
    if (index >= pairs_.size())
        throw std::invalid_argument("no pair " + std::to_string(index));
    // Kept apart from the filter: derivePair does not touch this flag, so it survives a change of
    // filter.
    pairs_[index].excluded = excluded;
}

void DatabaseCompare::setFilter(TableFilter filter)
{
    checkIdle("setFilter");
    filter_ = std::move(filter);
    // The filter only marks pairs and removes none, so indexes stay valid and a wider filter
    // brings the tables back.
    for (TablePair& p : pairs_)
        derivePair(p);
}

void DatabaseCompare::setUserKey(size_t index, std::vector<std::string> columns)
{
    checkIdle("setUserKey");
    if (index >= pairs_.size())
        throw std::invalid_argument("no pair " + std::to_string(index));
    TablePair& p = pairs_[index];
    // An empty list skips the checks and clears the user key, after which derivePair falls back to
    // the catalog's keys. Otherwise the columns are checked on both sides before anything is
    // stored, so a throw keeps the old key.
    for (int side = 0; side < 2 && !columns.empty(); ++side) {
        const CatalogTable* t = p.name[side].empty() ? nullptr : catalogs_[side].table(p.name[side]);
        if (!t)
            throw std::invalid_argument("the table is on one side only");
        for (const std::string& c : columns)
            if (!findColumn(*t, c))
                throw std::invalid_argument(std::string("the ") + (side == 0 ? "first" : "second") +
                                            " side's table " + p.name[side] + " has no column '" + c + "'");
    }
    p.userKey = std::move(columns);
    derivePair(p);
}

std::string DatabaseCompare::pairQuery(size_t index, int i) const
{
    // `i` is 0 or 1. An index out of range throws std::out_of_range; a side without the table
    // gives an empty string.
    const TablePair& p = pairs_.at(index);
    if (p.name[i].empty())
        return {};
    return "select * from " + qualifiedTableName(sides_[i].kind.value_or(db::DbKind::PostgreSQL),
                                                 catalogs_[i].schema, p.name[i]);
}

// ---- running -----------------------------------------------------------------------------------

void DatabaseCompare::start(std::function<void()> onDone)
{
    checkIdle("start");
    if (worker_.joinable())
        worker_.join();
    // A new run starts from nothing.
    for (auto& exporter : impl_->exporter)
        exporter.reset();
    // This destroys the sessions kept from the last run, and with them whatever pairResults has
    // handed out.
    impl_->kept.clear();
    results_.clear();
    consistency_[0].clear();
    consistency_[1].clear();
    // results_ has its own numbering because pairs that are not selected are left out: if pair 1
    // is not selected, pair 2 becomes result 1. runPairs and pairResults use the results_ index.
    for (const TablePair& p : pairs_) {
        if (!p.selected())
            continue;
        TableResult r;
        r.pair = p;
        if (!p.onBothSides())
            r.status = p.name[0].empty() ? TableStatus::OnlySecond : TableStatus::OnlyFirst;
        else if (p.key.empty()) {
            // One-sided and keyless tables get their final status here, without a session;
            // runPairs takes up only those still Waiting.
            r.status = TableStatus::NoKey;
            r.message = p.keyReason;
        }
        results_.push_back(std::move(r));
    }
    busy_.store(true, std::memory_order_release);
    stop_.store(false, std::memory_order_release);
    done_.store(false, std::memory_order_release);
    error_ = nullptr;
    onDone_ = std::move(onDone);
    worker_ = std::thread([this] {
        try {
            runPairs();
            // runPairs returns normally when stopped in its main loop, so the flag decides between
            // Stopped and Done.
            outcome_ = stopRequested() ? Outcome::Stopped : Outcome::Done;
        } catch (const Stopped&) {
            // Stopped can be thrown only while the snapshots are being exported, before the first
            // session starts, so the unfinished tables are all still Waiting.
            outcome_ = Outcome::Stopped;
            const std::lock_guard lock(mutex_);
            for (TableResult& r : results_)
                if (r.status == TableStatus::Waiting)
                    r.status = TableStatus::Stopped;
        } catch (...) {
            outcome_ = Outcome::Failed;
            error_ = std::current_exception();
        }
        // As with a listing, the callback runs on this worker before done_ is set, and must not
        // call finish, which joins this thread.
        if (onDone_)
            onDone_();
        const std::lock_guard lock(mutex_);
        done_.store(true, std::memory_order_release);
    });
}

void DatabaseCompare::runPairs()
{
    // `index` refers to results_. `stopAsked` stays empty until this session has been told to
    // stop, so the request is made once and its age can be measured.
    struct Slot {
        size_t index;
        std::unique_ptr<CompareSession> session;
        Clock::time_point started;
        std::optional<Clock::time_point> stopAsked;
    };
    std::vector<size_t> todo;
    for (size_t i = 0; i < results_.size(); ++i)
        if (results_[i].status == TableStatus::Waiting)
            todo.push_back(i);
    // A setting of 0 runs one table at a time and a setting of 10 runs four.
    const size_t parallel = static_cast<size_t>(std::clamp(settings_.parallel, 1, 4));
    // One snapshot for every table of a PostgreSQL side: a transaction of its own exports it
    // and stays open until the last pair has read; MySQL reads each table in a consistent
    // snapshot of its own connection.
    std::vector<std::string> afterConnect[2];
    // With nothing to compare, no connection is opened just for a snapshot.
    for (int i = 0; i < 2 && settings_.snapshot && !todo.empty(); ++i) {
        const char* which = i == 0 ? "first" : "second";
        if (sides_[i].kind == db::DbKind::PostgreSQL) {
            try {
                impl_->exporter[i] = openSide(sides_[i], which, settings_, stop_);
                db::Connection& conn = impl_->exporter[i]->connection();
                std::string id;
                onServer(
                    conn,
                    [&] {
                        db::Query q(&conn);
                        q.setSql("begin transaction isolation level repeatable read, read only");
                        q.execute();
                        q.setSql("select pg_export_snapshot() as s");
                        q.open();
                        id = q.fieldText("s");
                    },
                    "exporting a snapshot", stop_, abandoned_);
                // PostgreSQL accepts an imported snapshot only in a repeatable read or
                // serializable transaction and before its first query, so these two statements
                // must run first and in this order.
                afterConnect[i] = {"begin transaction isolation level repeatable read, read only",
                                   "set transaction snapshot " + quotedText(id)};
                // Reports how far the side's rows belong together: "database" means all tables are
                // seen at one moment, "table" means each table on its own.
                consistency_[i] = "database";
            } catch (const Stopped&) {
                throw;
            } catch (const db::DbError& e) {
                throw db::DbError(sideName(sides_[i], which, settings_) + ": " + e.what());
            }
        } else if (sides_[i].kind == db::DbKind::MySQL) {
            afterConnect[i] = {"start transaction with consistent snapshot, read only"};
            consistency_[i] = "table";
        } else {
            consistency_[i] = "table";
        }
    }
    std::vector<Slot> running;
    size_t next = 0;
    // Woken by a pair's end; shared with the sessions' callbacks, since a session left behind
    // may call it after this function has returned.
    struct Wake {
        std::mutex mutex;
        std::condition_variable woken;
        // A flag beside the condition variable, because a pair may end while the loop is not
        // waiting and a bare notification would then be lost.
        bool anyDone = false;
    };
    const auto wake = std::make_shared<Wake>();

    auto launch = [&](size_t index) {
        const TablePair& p = results_[index].pair;
        CompareSettings s;
        s.keys = p.key;
        s.compare = settings_.compare;
        // A column to ignore counts for the tables that have it.
        std::erase_if(s.compare.ignoredColumns, [&](const std::string& c) {
            for (int i = 0; i < 2; ++i)
                if (const CatalogTable* t = catalogs_[i].table(p.name[i]); t && t->column(c))
                    return false;
            return true;
        });
        s.mode = settings_.mode;
        if (s.mode == CompareMode::Auto) {
            // Tables the catalogs call small are loaded without asking the servers for a plan
            // (a generous 64 bytes a cell on both sides, for every pair running at once); the
            // others, and tables without statistics, are left to the session's estimate.
            const uint64_t limit = settings_.memoryLimit ? settings_.memoryLimit : defaultMemoryLimit();
            // Adds up rows times columns over both sides. One row is added to each estimate so
            // that a table estimated at zero rows does not count as free.
            uint64_t cells = 0;
            bool known = true;
            for (int i = 0; i < 2; ++i) {
                const CatalogTable* t = catalogs_[i].table(p.name[i]);
                if (!t || t->estimatedRows < 0) {
                    known = false;
                    break;
                }
                cells += static_cast<uint64_t>(t->estimatedRows + 1) * t->columns.size();
            }
            // Two tables of 999 estimated rows and 10 columns make 20,000 cells, or 1,280,000
            // bytes; with four at once that is 5,120,000 bytes, so Memory is chosen only if the
            // limit is above 10,240,000.
            if (known && cells * 64 * parallel < limit / 2)
                s.mode = CompareMode::Memory;
        }
        s.memoryLimit = settings_.memoryLimit;
        s.connectTimeout = settings_.connectTimeout;
        s.connectTimeoutNote = settings_.connectTimeoutNote;
        s.ignoreUnpairedColumns = settings_.ignoreUnpairedColumns;
        s.streamMethod = settings_.streamMethod;
        s.tempDir = settings_.tempDir;
        s.shown = settings_.shown;
        auto session = std::make_unique<CompareSession>(std::move(s));
        for (int i = 0; i < 2; ++i) {
            SessionSide& side = session->side(i);
            const DatabaseSide& ds = sides_[i];
            side.label = ds.label;
            side.quotedLabel = ds.quotedLabel;
            side.kind = ds.kind;
            if (ds.prepare)
                side.prepare = ds.prepare;
            else
                side.connection().params() = ds.params;
            side.afterConnect = afterConnect[i];
            side.queryText = "select * from " + qualifiedTableName(ds.kind.value_or(db::DbKind::PostgreSQL),
                                                                   catalogs_[i].schema, p.name[i]);
        }
        {
            const std::lock_guard lock(mutex_);
            results_[index].status = TableStatus::Running;
        }
        // The callback only wakes the loop, which then asks each session whether it is done. It
        // holds `wake` by value and not `this`, so it does not depend on this object's lifetime.
        session->start([wake] {
            const std::lock_guard lock(wake->mutex);
            wake->anyDone = true;
            wake->woken.notify_all();
        });
        running.push_back({index, std::move(session), Clock::now(), std::nullopt});
    };

    auto collect = [&](Slot& slot) {
        CompareSession& s = *slot.session;
        const CompareSession::Outcome outcome = s.finish();
        TableResult r;
        {
            // The row is copied, filled in without the lock and put back in one step at the end,
            // so a progress reader sees either the running row or the finished one.
            const std::lock_guard lock(mutex_);
            r = results_[slot.index];
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - slot.started).count();
        bool keep = false;
        switch (outcome) {
        case CompareSession::Outcome::Done: {
            const SessionResults& res = s.results();
            r.onlyFirst = res.result.only1;
            r.onlySecond = res.result.only2;
            r.changed = res.result.changed;
            r.rows[0] = res.rows[0];
            r.rows[1] = res.rows[1];
            // Counted from the first side: of 100 rows with 3 only there and 7 changed, 90 are
            // equal. The floor of zero keeps a negative count out of the totals.
            r.equalRows = std::max<int64_t>(0, res.rows[0] - r.onlyFirst - r.changed);
            r.columnsOnlyFirst = res.result.columnsOnlyFirst;
            r.columnsOnlySecond = res.result.columnsOnlySecond;
            r.streamed = res.streamed;
            r.status = res.equal ? TableStatus::Equal : TableStatus::Different;
            // The session is kept only if there are differing rows and a setting asks for them.
            // Tables may also differ without any differing row, and then there is nothing to write
            // or show.
            keep = !res.equal && (r.onlyFirst || r.onlySecond || r.changed) &&
                   (settings_.keepForScript[0] || settings_.keepForScript[1] || settings_.keepDifferences);
            break;
        }
        case CompareSession::Outcome::Stopped:
            r.status = TableStatus::Stopped;
            break;
        case CompareSession::Outcome::Failed:
            r.status = TableStatus::Error;
            // A table's failure becomes the message of its own row, so the remaining tables are
            // still compared.
            try {
                s.rethrow();
            } catch (const std::exception& e) {
                r.message = e.what();
            } catch (...) {
                r.message = "unknown failure";
            }
            break;
        }
        if (keep) {
            // The scripts' targets: each table's catalog, read now while its connection is open.
            Impl::Kept k;
            bool leftNow = false;
            for (int t = 0; t < 2; ++t) {
                k.tableName[t] = qualifiedTableName(sides_[t].kind.value_or(db::DbKind::PostgreSQL),
                                                    catalogs_[t].schema, r.pair.name[t]);
                // A side without a script target is skipped, and after a stop no new server call
                // is begun; the differences are kept all the same, without that description.
                if (!settings_.keepForScript[t] || stopRequested())
                    continue;
                // Heap-held: a call left behind still writes into it, so it is then kept for good.
                struct Describe {
                    ServerCall call;
                    script::TargetTable table;
                };
                auto describe = std::make_unique<Describe>();
                SessionSide& side = s.side(t);
                const sql::Dialect d = sql::dialectForKind(side.kind);
                BoundedEnd end = BoundedEnd::Stopped;
                try {
                    // The call owns a copy of the name and reaches only the session's side and the
                    // heap-held result, which are both kept if it outlives this block.
                    end = callBounded(
                        describe->call, side.connection(),
                        [&side, d, name = k.tableName[t], out = &describe->table] {
                            *out = script::describeTargetTable(side.connection(), d, name);
                        },
                        "the catalog check", [this] { return stopRequested(); });
                } catch (...) {
                    // Not read (no answer, refused): the table is left out of that script.
                }
                if (end == BoundedEnd::LeftBehind) {
                    abandoned_.store(true, std::memory_order_release);
                    (void)describe.release();
                    leftNow = true;
                    break; // left behind: the session must never be freed
                }
                // A table that was not found or not read stays undescribed, while the session and
                // its differences are still kept.
                if (end == BoundedEnd::Done && describe->table.found) {
                    k.table[t] = std::move(describe->table);
                    k.described[t] = true;
                }
            }
            // The session goes to leftBehind and not to `kept`, so pairResults gives null for this
            // table although its counts are reported.
            if (leftNow) {
                // The call's worker still uses the session's connection: it is never freed.
                impl_->leftBehind.push_back(slot.session.release());
            } else {
                k.session = std::move(slot.session);
                impl_->kept[slot.index] = std::move(k);
            }
        }
        // The pointer is empty here if the session was handed on above, so it is tested first.
        if (slot.session && slot.session->abandoned()) {
            abandoned_.store(true, std::memory_order_release);
            impl_->leftBehind.push_back(slot.session.release());
        }
        const std::lock_guard lock(mutex_);
        results_[slot.index] = std::move(r);
    };

    while (next < todo.size() || !running.empty()) {
        while (!stopRequested() && running.size() < parallel && next < todo.size())
            launch(todo[next++]);
        // Tables not yet begun are marked at once. This also moves `next` to the end, so the outer
        // loop finishes as soon as `running` is empty.
        if (stopRequested() && next < todo.size()) {
            const std::lock_guard lock(mutex_);
            for (; next < todo.size(); ++next)
                results_[todo[next]].status = TableStatus::Stopped;
        }
        {
            std::unique_lock lock(wake->mutex);
            // The time limit matters as much as the wake-up: stops, overdue sessions and row
            // counts are handled below even when no pair ends.
            wake->woken.wait_for(lock, kPoll, [&] { return wake->anyDone; });
            wake->anyDone = false;
        }
        for (size_t i = 0; i < running.size();) {
            Slot& slot = running[i];
            if (stopRequested() && !slot.stopAsked) {
                slot.stopAsked = Clock::now();
                slot.session->stop();
            }
            // Tested before the overdue check, so a session that ended late is still collected
            // with its real outcome.
            if (slot.session->done()) {
                collect(slot);
                // After the erase `slot` refers to the next session or to nothing, so the loop
                // goes on with the same `i` and does not touch `slot` again.
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (slot.stopAsked && Clock::now() - *slot.stopAsked > 2 * defaults::kLeaveBehindAfter) {
                // The session's own driver should have ended by now; never wait on it longer.
                abandoned_.store(true, std::memory_order_release);
                // Released without being freed, since its threads may still use it. Dropping the
                // slot lets the run end without waiting for it.
                impl_->leftBehind.push_back(slot.session.release());
                const std::lock_guard lock(mutex_);
                results_[slot.index].status = TableStatus::Stopped;
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            const SessionProgress pr = slot.session->progress();
            {
                const std::lock_guard lock(mutex_);
                results_[slot.index].rows[0] = pr.rows[0];
                results_[slot.index].rows[1] = pr.rows[1];
            }
            ++i;
        }
    }
    // The exported snapshots end with their transactions.
    for (auto& exporter : impl_->exporter)
        if (exporter) {
            // Reached only once `running` is empty: other transactions can import the snapshot
            // only while the one that exported it is open.
            exporter->connection().close();
            exporter.reset();
        }
}

bool DatabaseCompare::wait(std::chrono::milliseconds bound)
{
    // Polls as waitListing does. False leaves the run going, and after true finish is still needed
    // to join the worker and clear busy_.
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
    }
    return true;
}

std::vector<TableResult> DatabaseCompare::tableProgress() const
{
    // Returns a copy made under the lock, so it can be called from another thread during a run and
    // the caller's rows do not change afterwards.
    const std::lock_guard lock(mutex_);
    return results_;
}

DatabaseTotals DatabaseCompare::totals() const
{
    const std::lock_guard lock(mutex_);
    DatabaseTotals t;
    for (const TableResult& r : results_) {
        ++t.tables;
        switch (r.status) {
        case TableStatus::Equal:
            ++t.equal;
            break;
        case TableStatus::Different:
            ++t.different;
            break;
        case TableStatus::OnlyFirst:
        case TableStatus::OnlySecond:
            ++t.onlyOneSide;
            break;
        case TableStatus::NoKey:
            ++t.noKey;
            break;
        case TableStatus::Error:
            ++t.errors;
            break;
        case TableStatus::Stopped:
            ++t.stopped;
            break;
        case TableStatus::Waiting:
        case TableStatus::Running:
        case TableStatus::Skipped:
            // Running and skipped tables are counted here too, so that the status counts add up to
            // `tables`.
            ++t.waiting;
            break;
        }
        t.onlyFirst += r.onlyFirst;
        t.changed += r.changed;
        t.equalRows += r.equalRows;
        t.onlySecond += r.onlySecond;
    }
    return t;
}

const SessionResults* DatabaseCompare::pairResults(size_t index) const
{
    // Null until finish has been called, even if the worker has already ended, because the worker
    // fills `kept` without a lock. `index` counts in results_, and the pointer is valid only until
    // the next start.
    if (busy_.load(std::memory_order_acquire))
        return nullptr;
    auto it = impl_->kept.find(index);
    return it == impl_->kept.end() || !it->second.session ? nullptr : &it->second.session->results();
}

DatabaseCompare::Outcome DatabaseCompare::finish()
{
    // Joining before busy_ is cleared means that whoever sees the object idle also sees everything
    // the worker wrote. Calling it again returns the same outcome.
    if (worker_.joinable())
        worker_.join();
    busy_.store(false, std::memory_order_release);
    return outcome_;
}

} // namespace qv::session
