/*
 * Carries SQL with named parameters from a Query through its Connection to one Driver, which is
 * chosen by id when the connection opens. setSql() finds the parameter names, setParam() fills in
 * their values, and the run methods go through readyToRun(), which opens a closed connection on
 * demand. Connection and Query point at each other without owning; attach() and detach() keep both
 * sides in step, so that either may be destroyed first. The table of registered driver factories
 * is shared under one mutex, while connections and queries take no lock of their own.
 */
#include "db/Connection.h"

#include "db/DriverText.h"
#include "db/Drivers.h"
#include "db/ResultLayout.h"

#include <algorithm>
#include <mutex>

namespace qv::db {

namespace {
// Bytes from 0x80 up count as name bytes, so a UTF-8 name is never cut inside a character. The
// cast is needed because plain char may be signed, which would make those bytes negative.
bool isNameByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           u >= 0x80;
}

bool isBlankText(const std::string& s)
{
    return text::trimmedBlanks(s).empty();
}
} // namespace

// ---- ParamList ------------------------------------------------------------------------

std::string ParamList::value(std::string_view name) const
{
    for (const auto& [n, v] : lines_)
        if (text::sameAsciiName(n, name))
            return v;
    // A missing name and an empty value look the same here; has() tells them apart.
    return {};
}

bool ParamList::has(std::string_view name) const
{
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const auto& l) { return text::sameAsciiName(l.first, name); });
}

std::vector<std::string> ParamList::texts() const
{
    std::vector<std::string> out;
    out.reserve(lines_.size());
    for (const auto& [n, v] : lines_)
        out.push_back(n + "=" + v);
    return out;
}

unsigned connectTimeoutSeconds(const ParamList& params)
{
    const std::string text = params.value("ConnectTimeout");
    if (text.empty())
        return 0;
    uint64_t seconds = 0;
    // The upper limit is one day: 86400 passes, 86401 throws. The limit also keeps the cast to
    // unsigned below from losing digits.
    if (!text::parseUInt(text, seconds) || seconds > 24 * 3600)
        throw DbError("Invalid connect timeout '" + text + "'");
    return static_cast<unsigned>(seconds);
}

// ---- Connection -----------------------------------------------------------------------

namespace {
// Function-local statics are built on first use, so a driver can be registered even while other
// static objects are still being initialised.
std::mutex& registeredMutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::pair<std::string, DriverFactory>>& registeredDrivers()
{
    static std::vector<std::pair<std::string, DriverFactory>> drivers;
    return drivers;
}
} // namespace

void registerDriver(std::string driverId, DriverFactory factory)
{
    std::lock_guard lock(registeredMutex());
    auto& drivers = registeredDrivers();
    const auto it = std::find_if(drivers.begin(), drivers.end(),
                                 [&](const auto& d) { return text::sameAsciiName(d.first, driverId); });
    if (it != drivers.end())
        it->second = std::move(factory);
    else
        drivers.emplace_back(std::move(driverId), std::move(factory));
}

// The built-in ids are compared first, so a factory registered under one of them is never reached.
// A registered factory runs with the mutex held and must not call registerDriver() itself, or it
// would lock the same mutex twice.
std::unique_ptr<Driver> makeDriver(const std::string& driverId)
{
    if (text::sameAsciiName(driverId, "SQLite"))
        return makeSqliteDriver();
    if (text::sameAsciiName(driverId, "PG"))
        return makePgDriver();
    if (text::sameAsciiName(driverId, "MySQL"))
        return makeMysqlDriver();
    {
        std::lock_guard lock(registeredMutex());
        for (const auto& [id, factory] : registeredDrivers())
            if (text::sameAsciiName(driverId, id))
                return factory();
    }
    throw DbError("Unknown driver ID: '" + driverId + "'");
}

Connection::Connection() = default;

Connection::~Connection()
{
    try {
        close();
    } catch (...) { // a destructor must not throw; the connection is gone either way
    }
    // Walks a copy, because setConnection(nullptr) calls detach(), which erases from queries_
    // during the loop.
    const auto queries = queries_;
    for (Query* q : queries)
        q->setConnection(nullptr);
}

void Connection::open()
{
    open(-1);
}

void Connection::open(int abortFd)
{
    if (isOpen())
        return;
    // The new driver stays in a local until its open has succeeded. If that throws, the local is
    // destroyed and driver_ is left as it was.
    auto d = makeDriver(params_.value("DriverID"));
    if (abortFd < 0)
        d->open(params_); // throws; the connection stays closed
    else
        d->open(params_, abortFd);
    driver_ = std::move(d);
}

void Connection::close()
{
    for (Query* q : queries_)
        q->close();
    if (driver_) {
        // Moved out before closing, so driver_ is already null even if the driver's close()
        // throws.
        auto d = std::move(driver_);
        d->close();
    }
}

// Only the client moves. The queries attached to `from` stay attached to it, and those of this
// connection have lost their rows through close() but run on the new client next time.
void Connection::adopt(Connection& from)
{
    close();
    driver_ = std::move(from.driver_);
}

bool Connection::isOpen() const
{
    return driver_ && driver_->isOpen();
}

bool Connection::ping()
{
    return isOpen() && driver_->ping();
}

std::string Connection::driverId() const
{
    return driver_ ? driver_->driverId() : params_.value("DriverID");
}

// Reads driver_ without a lock, so the other thread must not open, close or adopt meanwhile.
// Without a driver the answer is false.
bool Connection::cancel()
{
    Driver* d = driver_.get();
    return d && d->cancel();
}

bool Connection::cancel(const Driver::RequestBound& bound)
{
    Driver* d = driver_.get();
    return d && d->cancel(bound);
}

void Connection::armStop(bool on)
{
    if (Driver* d = driver_.get())
        d->armStop(on);
}

bool Connection::cutLink()
{
    Driver* d = driver_.get();
    return d && d->cutLink();
}

int64_t Connection::rowsFetched() const
{
    const Driver* d = driver_.get();
    return d ? d->rowsFetched() : 0;
}

void Connection::attach(Query* q)
{
    if (std::find(queries_.begin(), queries_.end(), q) == queries_.end())
        queries_.push_back(q);
}

void Connection::detach(Query* q)
{
    queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

// ---- Query ------------------------------------------------------------------------------

Query::Query(Connection* conn)
{
    setConnection(conn);
}

Query::~Query()
{
    if (conn_)
        conn_->detach(this);
}

// Detaches from the old connection before attaching to the new one, so a query is listed by at
// most one connection. Rows already loaded are kept.
void Query::setConnection(Connection* conn)
{
    if (conn_ == conn)
        return;
    if (conn_)
        conn_->detach(this);
    conn_ = conn;
    if (conn_)
        conn_->attach(this);
}

void Query::setSql(std::string sql)
{
    sql_ = std::move(sql);
    // With both flags off the markers stay as written; just the distinct names are used here.
    const Split split = splitParams(sql_, false, false);
    std::vector<std::pair<std::string, ParamValue>> kept;
    for (const auto& name : split.distinct) {
        auto old = std::find_if(params_.begin(), params_.end(),
                                [&](const auto& p) { return text::sameAsciiName(p.first, name); });
        // A new name starts as NULL, so a parameter that is never set is bound as NULL. Going from
        // ":a, :b" to ":B, :c" keeps the value of b under the spelling B, drops a and adds c as
        // NULL.
        kept.emplace_back(name, old != params_.end() ? old->second : Value::null());
    }
    params_ = std::move(kept);
}

void Query::setParam(std::string_view name, const ParamValue& v)
{
    auto it = std::find_if(params_.begin(), params_.end(),
                           [&](const auto& p) { return text::sameAsciiName(p.first, name); });
    if (it == params_.end())
        throw DbError("Parameter '" + std::string(name) + "' not found");
    it->second = v;
}

void Query::open()
{
    readyToRun().run(sql_, params_, &rows_);
    // readyToRun() closed the table, so an active one can only come from this run. The statement
    // has already been carried out when this throws.
    if (!rows_.isActive())
        throw DbError("The statement returned no rows");
    makeColumnNamesUnique(rows_);
    rows_.first();
}

void Query::openInBatches(const Driver::RowSink& sink, uint32_t batchRows)
{
    Driver& driver = readyToRun();
    // Takes the sink off on every way out, a throwing run() included. Otherwise the next statement
    // on this driver would hand its rows to a sink whose captures may be gone.
    struct SinkOff {
        Driver& d;
        ~SinkOff() { d.setRowSink({}, 0); }
    } off{driver};
    driver.setRowSink(sink, batchRows);
    driver.run(sql_, params_, &rows_);
    if (!rows_.isActive())
        throw DbError("The statement returned no rows");
    makeColumnNamesUnique(rows_);
    rows_.first();
}

void takeBatch(MemTable& from, MemTable& batch)
{
    // The columns are copied first, since takeFrom() is given the table as an rvalue and may leave
    // it without them.
    std::vector<ColumnDef> columns = from.columns();
    batch.takeFrom(std::move(from));
    from.create(std::move(columns));
}

void Query::execute()
{
    readyToRun().run(sql_, params_, nullptr);
}

// Both checks come before rows_.close(), so a call refused by them leaves the earlier rows in
// place; a failed connect does not.
Driver& Query::readyToRun()
{
    if (!conn_)
        throw DbError("The query has no connection");
    if (isBlankText(sql_))
        throw DbError("The query text is empty");
    rows_.close();
    if (!conn_->isOpen())
        conn_->open();
    return *conn_->driver();
}

void Query::close()
{
    rows_.close();
}

std::string Query::fieldText(std::string_view name) const
{
    if (rows_.isEmpty())
        return {};
    return rows_.fieldText(name);
}

int64_t Query::fieldInt(std::string_view name) const
{
    if (rows_.isEmpty())
        return 0;
    return rows_.fieldInt(name);
}

Value Query::fieldValue(std::string_view name) const
{
    if (rows_.isEmpty())
        return {};
    return rows_.fieldValue(name);
}

// One pass that copies the text and replaces markers outside quotes and comments. "select :a, :b,
// :A" with dollarNumbers gives "select $1, $2, $1", names a, b, A and distinct a, b; with
// questionMarks it gives three "?", to be bound in the order of names.
Query::Split Query::splitParams(const std::string& sql, bool dollarNumbers, bool questionMarks)
{
    Split out;
    out.sql.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    // copies a quoted run that ends at the quote character q; a doubled q stays inside
    auto copyQuoted = [&](char q, bool backslash) {
        out.sql.push_back(sql[i++]);
        while (i < n) {
            const char c = sql[i];
            // The escaped character is copied along with its backslash, so \' does not end the
            // run.
            if (backslash && c == '\\' && i + 1 < n) {
                out.sql.append(sql, i, 2);
                i += 2;
                continue;
            }
            out.sql.push_back(c);
            ++i;
            if (c == q) {
                // In 'it''s' the second quote of the pair is copied and the run goes on. A run
                // that is never closed reaches the end of the text.
                if (i < n && sql[i] == q) {
                    out.sql.push_back(sql[i++]);
                    continue;
                }
                return;
            }
        }
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'') {
            copyQuoted('\'', questionMarks); // MySQL strings also take backslash escapes
        } else if (c == '"') {
            copyQuoted('"', questionMarks);
        } else if (c == '`') {
            copyQuoted('`', false);
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t e = sql.find('\n', i);
            // The newline itself is left for the next round, which copies it as an ordinary
            // character.
            const size_t end = e == std::string::npos ? n : e;
            out.sql.append(sql, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t e = sql.find("*/", i + 2);
            const size_t end = e == std::string::npos ? n : e + 2;
            out.sql.append(sql, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            // Both colons are consumed together; taken singly, the second colon of "x::int" would
            // start a parameter named int.
            out.sql.append("::");
            i += 2;
        } else if (c == ':' && i + 1 < n && isNameByte(sql[i + 1])) {
            size_t e = i + 1;
            while (e < n && isNameByte(sql[e]))
                ++e;
            std::string name = sql.substr(i + 1, e - i - 1);
            const auto seen = std::find_if(out.distinct.begin(), out.distinct.end(),
                                           [&](const std::string& u) { return text::sameAsciiName(u, name); });
            // For a new name `seen` is the end, so this is the number it gets once appended: with
            // a and b known, c becomes 3. It is computed before push_back(), which may invalidate
            // the iterator.
            const size_t no = static_cast<size_t>(seen - out.distinct.begin()) + 1;
            if (seen == out.distinct.end())
                out.distinct.push_back(name);
            if (dollarNumbers) {
                out.sql.push_back('$');
                out.sql += std::to_string(no);
            } else if (questionMarks) {
                out.sql.push_back('?');
            } else {
                out.sql.append(sql, i, e - i);
            }
            out.names.push_back(std::move(name));
            i = e;
        } else {
            out.sql.push_back(c);
            ++i;
        }
    }
    return out;
}

} // namespace qv::db
