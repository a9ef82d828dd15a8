// PostgreSQL through libpq. Rows are fetched in single-row mode and written straight
// into the target MemTable, so a large result is never held twice in memory.
#include "db/DriverText.h"
#include "db/Drivers.h"
#include "db/SocketWait.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {
namespace {

// Type OIDs from the server's catalogue (stable across versions).
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kJson = 114,
    kFloat4 = 700,
    kFloat8 = 701,
    kMoney = 790,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestamptz = 1184,
    kTimetz = 1266,
    kBit = 1560,
    kVarbit = 1562,
    kNumeric = 1700,
    kUuid = 2950,
    kJsonb = 3802,
};

// How a column's text is read into its cell.
enum class Conv {
    Text,
    Int,
    Bool,
    Double,
    Money,
    Decimal,
    Bytea,
    Date,
    Time,
    TimeTz,
    Timestamp,
    TimestampTz
};

struct PgColumn {
    Conv conv = Conv::Text;
};

std::string trimmed(const char* msg)
{
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
        s.pop_back();
    return s;
}

void ignoreNotice(void*, const char*) {}

void describe(Oid oid, int fmod, ColumnDef& def, PgColumn& col)
{
    switch (oid) {
    case kInt2:
        def.type = FieldType::ftSmallint, col.conv = Conv::Int;
        break;
    case kInt4:
        def.type = FieldType::ftInteger, col.conv = Conv::Int;
        break;
    case kInt8:
    case kOid:
        def.type = FieldType::ftLargeint, col.conv = Conv::Int;
        break;
    case kBool:
        def.type = FieldType::ftBoolean, col.conv = Conv::Bool;
        break;
    case kFloat4:
        def.type = FieldType::ftSingle, col.conv = Conv::Double;
        break;
    case kFloat8:
        def.type = FieldType::ftFloat, col.conv = Conv::Double;
        break;
    case kMoney:
        def.type = FieldType::ftCurrency, col.conv = Conv::Money;
        break;
    case kNumeric:
        def.type = FieldType::ftFMTBcd, col.conv = Conv::Decimal;
        break;
    case kVarchar:
        def.type = FieldType::ftWideString;
        def.size = fmod >= 4 ? fmod - 4 : 0;
        break;
    case kName:
        def.type = FieldType::ftWideString;
        def.size = 63;
        break;
    case kBpchar:
        def.type = FieldType::ftFixedWideChar;
        def.size = fmod >= 4 ? fmod - 4 : 0;
        break;
    case kDate:
        def.type = FieldType::ftDate, col.conv = Conv::Date;
        break;
    case kTime:
        def.type = FieldType::ftTime, col.conv = Conv::Time;
        break;
    case kTimetz:
        def.type = FieldType::ftTime, col.conv = Conv::TimeTz;
        break;
    case kTimestamp:
        def.type = FieldType::ftTimeStamp, col.conv = Conv::Timestamp;
        break;
    case kTimestamptz:
        def.type = FieldType::ftTimeStampOffset, col.conv = Conv::TimestampTz;
        break;
    case kBytea:
        def.type = FieldType::ftBlob, col.conv = Conv::Bytea;
        break;
    case kUuid:
        def.type = FieldType::ftGuid;
        break;
    case kJson:
    case kJsonb:
        def.type = FieldType::ftWideMemo;
        def.form = TextForm::Json;
        break;
    case kBit:
    case kVarbit:
        def.type = FieldType::ftWideMemo;
        def.form = TextForm::Bits;
        break;
    default: // text, xml, unknown literals, intervals, arrays... keep the server's text
        def.type = FieldType::ftWideMemo;
        break;
    }
}

// Reads a "+03", "-05:30" or "+00:53:28" offset at s[pos], in seconds east of UTC.
bool readOffset(std::string_view s, size_t& pos, int32_t& seconds)
{
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-'))
        return false;
    const bool negative = s[pos] == '-';
    ++pos;
    int32_t total = 0;
    int part = 0;
    for (; part < 3; ++part) {
        unsigned v = 0;
        if (!text::digits(s, pos, 2, v))
            break;
        total = total * 60 + static_cast<int32_t>(v);
        pos += 2;
        if (pos >= s.size() || s[pos] != ':') {
            ++part;
            break;
        }
        ++pos;
    }
    if (part == 0)
        return false;
    for (int rest = part; rest < 3; ++rest)
        total *= 60;
    seconds = negative ? -total : total;
    return true;
}

bool skipOffset(std::string_view s, size_t& pos)
{
    int32_t ignored;
    return readOffset(s, pos, ignored);
}

// " BC" at the end makes the year astronomical (1 BC is year 0).
bool stripEra(std::string_view& s)
{
    constexpr std::string_view bc = " BC";
    if (s.size() > bc.size() && s.substr(s.size() - bc.size()) == bc) {
        s.remove_suffix(bc.size());
        return true;
    }
    return false;
}

bool pgDate(std::string_view s, int64_t& days, size_t& pos, bool& bc)
{
    bc = stripEra(s);
    int64_t y;
    unsigned m, d;
    if (!text::parseDatePart(s, pos, y, m, d))
        return false;
    if (bc)
        y = 1 - y;
    days = text::civilDays(y, m, d);
    return days <= text::kMaxDays && days >= -text::kMaxDays;
}

// A timestamp's wall time; with a zone also its offset (the instant is wall - offset).
bool pgTimestamp(std::string_view s, bool withZone, int64_t& micros, int32_t& offset)
{
    const bool bc = stripEra(s);
    int64_t y;
    unsigned m, d;
    size_t pos = 0;
    if (!text::parseDatePart(s, pos, y, m, d) || pos >= s.size() || s[pos] != ' ')
        return false;
    ++pos;
    int64_t tod;
    if (!text::parseClock(s, pos, tod, 23, false))
        return false;
    offset = 0;
    if (withZone && !readOffset(s, pos, offset))
        return false;
    if (pos != s.size())
        return false;
    if (bc)
        y = 1 - y;
    return text::combine(text::civilDays(y, m, d), tod, micros);
}

// The C-locale text of money: "$1,234.56", "-$1,234.56" (or "($1,234.56)").
bool pgMoney(std::string_view s, double& out)
{
    std::string num;
    bool neg = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            num += c;
        else if (c == '.')
            num += c;
        else if (c == '-' || c == '(')
            neg = true;
    }
    if (num.empty() || !text::parseDouble(num, out))
        return false;
    if (neg)
        out = -out;
    return true;
}

bool pgBytea(std::string_view s, std::string& out)
{
    out.clear();
    if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        if (s.size() % 2)
            return false;
        out.resize((s.size() - 2) / 2);
        for (size_t i = 2, o = 0; i < s.size(); i += 2, ++o) {
            const int hi = text::hexNibble(s[i]), lo = text::hexNibble(s[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out[o] = static_cast<char>(hi << 4 | lo);
        }
        return true;
    }
    // The older escape format: "\\" and "\ooo" octal escapes, other bytes as they are.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            unsigned v = 0;
            for (size_t k = 1; k <= 3; ++k) {
                if (i + k >= s.size() || s[i + k] < '0' || s[i + k] > '7')
                    return false;
                v = v * 8 + static_cast<unsigned>(s[i + k] - '0');
            }
            out += static_cast<char>(v);
            i += 3;
        }
    }
    return true;
}

[[noreturn]] void unreadable(const ColumnDef& def, std::string_view s)
{
    if (s == "infinity" || s == "-infinity" || s == "Infinity" || s == "-Infinity" || s == "NaN")
        throw DbError("Column \"" + def.name + "\": the value '" + std::string(s) + "' cannot be held as " +
                      fieldTypeDescription(def.type) + " in this program; cast it to text in the query");
    text::cannotRead(def, s);
}

void storeCell(MemTable& t, uint32_t phys, int c, const ColumnDef& def, Conv conv, std::string_view s,
               std::string& scratch)
{
    switch (conv) {
    case Conv::Text:
        t.setBytes(phys, c, s);
        return;
    case Conv::Int:
        t.setInt(phys, c, text::intCell<unreadable>(def, s));
        return;
    case Conv::Bool:
        t.setInt(phys, c, s == "t" ? 1 : 0);
        return;
    case Conv::Double:
        t.setDouble(phys, c, text::doubleCell<unreadable>(def, s));
        return;
    case Conv::Money: {
        double v;
        if (!pgMoney(s, v))
            unreadable(def, s);
        t.setDouble(phys, c, v);
        return;
    }
    case Conv::Decimal:
        // NaN and (-)Infinity have no exact digits: unreadable, like infinite dates.
        t.setBytes(phys, c, text::decimalCell<unreadable>(def, s));
        return;
    case Conv::Bytea:
        if (!pgBytea(s, scratch))
            unreadable(def, s);
        t.setBytes(phys, c, scratch);
        return;
    case Conv::Date: {
        int64_t days;
        size_t pos = 0;
        bool bc;
        if (!pgDate(s, days, pos, bc) || pos != s.size() - (bc ? 3 : 0))
            unreadable(def, s);
        t.setInt(phys, c, days);
        return;
    }
    case Conv::Time:
    case Conv::TimeTz: {
        int64_t micros;
        size_t pos = 0;
        if (!text::parseClock(s, pos, micros, 24, false))
            unreadable(def, s);
        if (conv == Conv::TimeTz && !skipOffset(s, pos))
            unreadable(def, s);
        if (pos != s.size())
            unreadable(def, s);
        t.setInt(phys, c, micros);
        return;
    }
    case Conv::Timestamp:
    case Conv::TimestampTz: {
        int64_t micros;
        int32_t offset;
        if (!pgTimestamp(s, conv == Conv::TimestampTz, micros, offset))
            unreadable(def, s);
        if (conv == Conv::TimestampTz)
            t.setBytes(phys, c, formatZonedDateTime(micros - int64_t(offset) * 1000000, offset));
        else
            t.setInt(phys, c, micros);
        return;
    }
    }
}

struct ResultGuard {
    PGresult* r;
    ~ResultGuard() { PQclear(r); }
};

class PgDriver final : public Driver {
public:
    ~PgDriver() override { close(); }

    void open(const ParamList& params) override { open(params, -1); }

    void open(const ParamList& params, int abortFd) override
    {
        close();
        const std::string host = params.value("Server"), port = params.value("Port"),
                          db = params.value("Database"), user = params.value("User_Name"),
                          password = params.value("Password");
        // Each value travels as one value; expand_dbname = 0 keeps a database name that
        // looks like a connection string from being read as one.
        // An empty connect_timeout waits as long as the system's own TCP timeouts let it.
        const unsigned timeout = connectTimeoutSeconds(params);
        const std::string timeoutText = timeout == 0 ? std::string() : std::to_string(timeout);
        const char* keys[] = {
            "host", "port", "dbname", "user", "password", "client_encoding", "connect_timeout", nullptr};
        const char* vals[] = {host.c_str(),     port.c_str(), db.c_str(),          user.c_str(),
                              password.c_str(), "UTF8",       timeoutText.c_str(), nullptr};
        PGconn* c = abortFd < 0 ? PQconnectdbParams(keys, vals, 0) : connectUntil(keys, vals, timeout, abortFd);
        if (!c)
            throw DbError("out of memory");
        if (PQstatus(c) != CONNECTION_OK) {
            std::string msg = trimmed(PQerrorMessage(c));
            PQfinish(c);
            throw DbError(msg);
        }
        PQsetNoticeProcessor(c, ignoreNotice, nullptr);
        conn_ = c;
        // What a stop request needs, read now so that another thread never touches conn_:
        // the backend to stop, the parameters to reach its server as the same user, and the
        // socket that cutLink() shuts down.
        canceller_ = {host, port, db, user, password};
        backendPid_.store(PQbackendPID(c), std::memory_order_release);
        socket_.store(PQsocket(c), std::memory_order_release);
        // Dates are read in ISO form; a server configured otherwise is switched for this session.
        // real and double precision in a text that reads back as the same value, whatever
        // the server's configuration says (extra_float_digits = 0 shows six digits of a real).
        const char* style = PQparameterStatus(conn_, "DateStyle");
        std::string settings = "SET extra_float_digits = 3";
        if (!style || std::strncmp(style, "ISO", 3) != 0)
            settings = "SET DateStyle = ISO; " + settings;
        // A bounded connect sets its session up within the same bounds: a server that stops
        // answering right after the login costs the timeout, and a given-up attempt returns at once.
        if (abortFd < 0 && timeout == 0) {
            run(settings, {}, nullptr);
            return;
        }
        setUpSession(settings, {timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(timeout),
                                abortFd},
                     timeout);
    }

    void close() override
    {
        backendPid_.store(0, std::memory_order_release);
        socket_.store(-1, std::memory_order_release);
        if (conn_)
            PQfinish(conn_);
        conn_ = nullptr;
    }

    // A stop request that can be bounded: PQcancel waits on its own socket without a limit
    // (a server that takes the request and never closes the socket holds it for ever), so the
    // request travels as pg_cancel_backend on a short-lived connection of the same user,
    // driven without blocking up to the request's deadline. Both end the statement the same
    // way; ending a statement that has already finished does nothing to the next one.
    bool sendCancel(const RequestBound& bound) override
    {
        const int pid = backendPid_.load(std::memory_order_acquire);
        if (pid == 0)
            return false;
        const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
        const char* vals[] = {canceller_.host.c_str(), canceller_.port.c_str(), canceller_.db.c_str(),
                              canceller_.user.c_str(), canceller_.password.c_str(), "UTF8", nullptr};
        PGconn* c = PQconnectStartParams(keys, vals, 0);
        if (!c)
            return false;
        const struct Finish {
            PGconn* c;
            ~Finish() { PQfinish(c); }
        } finish{c};
        if (PQstatus(c) == CONNECTION_BAD)
            return false;
        for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
            if (st == PGRES_POLLING_FAILED)
                return false;
            if (waitSocket(PQsocket(c), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, bound) < 0)
                return false;
            st = PQconnectPoll(c);
        }
        if (PQsetnonblocking(c, 1) != 0)
            return false;
        const std::string sql = "select pg_cancel_backend(" + std::to_string(pid) + ")";
        if (!PQsendQuery(c, sql.c_str()))
            return false;
        for (int f; (f = PQflush(c)) != 0;)
            if (f < 0 || waitSocket(PQsocket(c), POLLOUT, bound) < 0)
                return false;
        bool sent = false;
        for (;;) {
            while (!PQisBusy(c)) {
                PGresult* r = PQgetResult(c);
                if (!r)
                    return sent;
                sent = sent || (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                                std::strcmp(PQgetvalue(r, 0, 0), "t") == 0);
                PQclear(r);
            }
            if (waitSocket(PQsocket(c), POLLIN, bound) < 0 || !PQconsumeInput(c))
                return false;
        }
    }

    bool cutLink() override
    {
        const int s = socket_.load(std::memory_order_acquire);
        return s >= 0 && ::shutdown(s, SHUT_RDWR) == 0;
    }

    bool isOpen() const override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

    bool ping() override
    {
        if (!isOpen())
            return false;
        PGresult* r = PQexec(conn_, "");
        const bool ok = r && PQresultStatus(r) == PGRES_EMPTY_QUERY;
        PQclear(r);
        return ok && PQstatus(conn_) == CONNECTION_OK;
    }

    std::string driverId() const override { return "PG"; }

    void run(const std::string& sql, const std::vector<std::pair<std::string, ParamValue>>& params,
             MemTable* out) override
    {
        if (!conn_)
            throw DbError("The connection is not open");
        if (out)
            out->close();
        beginRun();

        Query::Split split = Query::splitParams(sql, true, false);
        int sent;
        if (split.names.empty()) {
            // No parameters: the simple protocol, which also runs several statements.
            sent = PQsendQuery(conn_, sql.c_str());
        } else {
            // "$n" is the n-th distinct name.
            const std::vector<std::string>& names = split.distinct;
            std::vector<std::string> texts(names.size());
            std::vector<const char*> values(names.size());
            std::vector<int> lengths(names.size()), formats(names.size());
            std::vector<Oid> types(names.size());
            for (size_t i = 0; i < names.size(); ++i) {
                const Value& v = paramValue(params, names[i]);
                if (v.isNull()) {
                    values[i] = nullptr;
                    continue;
                }
                if (v.kind() == Value::Kind::Bytes) {
                    texts[i] = v.str();
                    formats[i] = 1;
                    types[i] = kBytea;
                } else if (v.kind() == Value::Kind::Int) {
                    texts[i] = std::to_string(v.intValue());
                } else {
                    texts[i] = v.asString();
                }
                values[i] = texts[i].c_str();
                lengths[i] = static_cast<int>(texts[i].size());
            }
            sent = PQsendQueryParams(conn_, split.sql.c_str(), static_cast<int>(values.size()), types.data(),
                                     values.data(), lengths.data(), formats.data(), 0);
        }
        if (!sent)
            throw DbError(trimmed(PQerrorMessage(conn_)));
        PQsetSingleRowMode(conn_);
        fetch(out);
    }

    // The unnamed statement is prepared and described, never run: the row description
    // names each column's table (oid) and attribute number, 0 for a computed column.
    std::optional<std::vector<ColumnOrigin>> describeColumns(const std::string& sql) override
    {
        if (!conn_)
            return std::nullopt;
        auto ok = [](PGresult* r) {
            const bool good = r && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            return good;
        };
        if (!ok(PQprepare(conn_, "", sql.c_str(), 0, nullptr)))
            return std::nullopt;
        PGresult* r = PQdescribePrepared(conn_, "");
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
            PQclear(r);
            return std::nullopt;
        }
        std::vector<ColumnOrigin> origins(static_cast<size_t>(PQnfields(r)));
        for (int i = 0; i < PQnfields(r); ++i) {
            ColumnOrigin& o = origins[static_cast<size_t>(i)];
            o.name = PQfname(r, i);
            const Oid table = PQftable(r, i);
            if (table != InvalidOid && PQftablecol(r, i) > 0) {
                o.table = std::to_string(table);
                o.column = std::to_string(PQftablecol(r, i));
            }
        }
        PQclear(r);
        return origins;
    }

private:
    // The connect of open() driven without blocking: it gives up when `abortFd` becomes
    // readable (kAborted) or after `timeout` seconds (libpq's own wording), whatever the
    // server does. The result is never null unless memory ran out; its status tells.
    static PGconn* connectUntil(const char* const* keys, const char* const* vals, unsigned timeout, int abortFd)
    {
        PGconn* c = PQconnectStartParams(keys, vals, 0);
        if (!c || PQstatus(c) == CONNECTION_BAD)
            return c;
        const RequestBound bound{timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(timeout),
                                 abortFd};
        for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
            if (st == PGRES_POLLING_FAILED)
                return c;
            if (waitSocket(PQsocket(c), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, bound) < 0) {
                PQfinish(c);
                const bool aborted = Clock::now() < bound.deadline;
                throw DbError(aborted ? kAborted : "timeout expired");
            }
            st = PQconnectPoll(c);
        }
        return c;
    }

    // The session's settings after the login, sent and read without blocking past `bound`.
    // On failure the connection is closed and the reason thrown.
    void setUpSession(const std::string& sql, const RequestBound& bound, unsigned timeout)
    {
        auto fail = [&](std::string msg) {
            close();
            throw DbError(msg);
        };
        if (!PQsendQuery(conn_, sql.c_str()))
            fail(trimmed(PQerrorMessage(conn_)));
        std::string error;
        for (;;) {
            while (PQisBusy(conn_)) {
                if (waitSocket(PQsocket(conn_), POLLIN, bound) < 0)
                    fail(abortRequested(bound) ? std::string(kAborted)
                                                       : "The server did not answer within " + std::to_string(timeout) +
                                                             " s after the login");
                if (!PQconsumeInput(conn_))
                    fail(trimmed(PQerrorMessage(conn_)));
            }
            PGresult* r = PQgetResult(conn_);
            if (!r)
                break;
            if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty())
                error = trimmed(PQresultErrorMessage(r));
            PQclear(r);
        }
        if (!error.empty())
            fail(error);
    }

    static const Value& paramValue(const std::vector<std::pair<std::string, ParamValue>>& params,
                                   const std::string& name)
    {
        for (const auto& [n, v] : params)
            if (text::sameAsciiName(n, name))
                return v;
        throw DbError("Parameter '" + name + "' not found");
    }

    // Reads every result of the statement sent; rows of the last row set go into out.
    // On any failure the remaining results are still drained so the connection stays
    // usable, out is closed, and the first error is thrown.
    void fetch(MemTable* out)
    {
        std::string error;
        bool inSet = false;
        std::vector<PgColumn> cols;
        std::string scratch;
        int64_t rows = 0;
        while (PGresult* r = PQgetResult(conn_)) {
            ResultGuard guard{r};
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                if (!inSet && error.empty() && out)
                    begin(r, *out, cols);
                inSet = st == PGRES_SINGLE_TUPLE;
                if (error.empty() && out && !stopping()) { // a stopped statement's rows are drained
                    try {
                        beforeRow(*out);
                        addRows(r, *out, cols, scratch);
                        rows += PQntuples(r);
                        setRowsFetched(rows);
                    } catch (const std::exception& e) {
                        error = e.what();
                        // The rest of the rows would only be drained.
                        sendCancel({Clock::now() + kRequestBound, -1});
                    }
                }
            } else if (st == PGRES_COPY_OUT) {
                char* buf = nullptr;
                while (PQgetCopyData(conn_, &buf, 0) > 0)
                    PQfreemem(buf);
                if (error.empty())
                    error = "COPY is not supported here";
            } else if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
                PQputCopyEnd(conn_, "COPY is not supported here");
                if (error.empty())
                    error = "COPY is not supported here";
            } else if (st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
                if (error.empty())
                    error = trimmed(PQresultErrorMessage(r));
                if (error.empty())
                    error = trimmed(PQerrorMessage(conn_));
            }
            if (PQstatus(conn_) == CONNECTION_BAD && error.empty())
                error = trimmed(PQerrorMessage(conn_));
        }
        if (error.empty() && PQstatus(conn_) == CONNECTION_BAD)
            error = trimmed(PQerrorMessage(conn_));
        if (error.empty() && out && stopping())
            error = kCancelled;
        if (!error.empty()) {
            if (out)
                out->close();
            throw DbError(error);
        }
    }

    static void begin(const PGresult* r, MemTable& out, std::vector<PgColumn>& cols)
    {
        const int n = PQnfields(r);
        std::vector<ColumnDef> defs(static_cast<size_t>(n));
        cols.assign(static_cast<size_t>(n), PgColumn{});
        for (int c = 0; c < n; ++c) {
            defs[c].name = PQfname(r, c);
            describe(PQftype(r, c), PQfmod(r, c), defs[c], cols[c]);
        }
        out.create(std::move(defs));
    }

    static void addRows(const PGresult* r, MemTable& out, const std::vector<PgColumn>& cols,
                        std::string& scratch)
    {
        const int rows = PQntuples(r);
        const int n = static_cast<int>(cols.size());
        for (int row = 0; row < rows; ++row) {
            const uint32_t phys = out.addPhysicalRow(true);
            for (int c = 0; c < n; ++c) {
                if (PQgetisnull(r, row, c))
                    continue;
                const std::string_view s(PQgetvalue(r, row, c), static_cast<size_t>(PQgetlength(r, row, c)));
                storeCell(out, phys, c, out.column(c), cols[c].conv, s, scratch);
            }
        }
    }

    PGconn* conn_ = nullptr;
    struct Canceller {
        std::string host, port, db, user, password;
    } canceller_;
    std::atomic<int> backendPid_{0};
    std::atomic<int> socket_{-1};
};

} // namespace

std::unique_ptr<Driver> makePgDriver()
{
    return std::make_unique<PgDriver>();
}

} // namespace qv::db
