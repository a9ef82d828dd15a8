// MySQL and MariaDB through MariaDB Connector/C. Results stream row by row
// (mysql_use_result / an unbuffered prepared statement) straight into the target
// MemTable. Statements with parameters, and results with a FLOAT column (which the text
// protocol shows with six digits only), go through server-side prepared statements; their
// result cells are fetched as text and read by the same code as the text protocol.
#include "db/DriverText.h"
#include "db/Drivers.h"
#include "db/SocketWait.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {
namespace {

constexpr unsigned kBinaryCharset = 63;

enum class Conv { Text, Int, Double, Decimal, Bit, Date, Time, DateTime, Timestamp };

struct MyColumn {
    Conv conv = Conv::Text;
    enum_field_types type = MYSQL_TYPE_NULL;
    unsigned decimals = 0;
};

// Fixed decimals of FLOAT(M,D) / DOUBLE(M,D); larger values mean "not fixed".
constexpr unsigned kNotFixedDecimals = 31;

bool fieldAttr(const MYSQL_FIELD& f, mariadb_field_attr_t which, std::string_view expected)
{
    MARIADB_CONST_STRING attr{};
    if (mariadb_field_attr(&attr, &f, which) != 0 || !attr.str)
        return false;
    return std::string_view(attr.str, attr.length) == expected;
}

int charsInBytes(const MYSQL_FIELD& f)
{
    unsigned maxlen = 1;
    if (f.charsetnr != kBinaryCharset)
        if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr); cs && cs->char_maxlen)
            maxlen = cs->char_maxlen;
    const unsigned long chars = f.length / maxlen;
    return chars > 0x7fffffffUL ? 0 : static_cast<int>(chars);
}

void describe(const MYSQL_FIELD& f, ColumnDef& def, MyColumn& col)
{
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const bool binary = f.charsetnr == kBinaryCharset;
    col.type = f.type;
    col.decimals = f.decimals;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_YEAR:
        def.type = FieldType::ftSmallint, col.conv = Conv::Int;
        break;
    case MYSQL_TYPE_SHORT:
        def.type = isUnsigned ? FieldType::ftInteger : FieldType::ftSmallint, col.conv = Conv::Int;
        break;
    case MYSQL_TYPE_INT24:
        def.type = FieldType::ftInteger, col.conv = Conv::Int;
        break;
    case MYSQL_TYPE_LONG:
        def.type = isUnsigned ? FieldType::ftLargeint : FieldType::ftInteger, col.conv = Conv::Int;
        break;
    case MYSQL_TYPE_LONGLONG:
        // Unsigned 64-bit values above INT64_MAX would not fit: they are kept as exact digits.
        if (isUnsigned)
            def.type = FieldType::ftFMTBcd, col.conv = Conv::Decimal;
        else
            def.type = FieldType::ftLargeint, col.conv = Conv::Int;
        break;
    case MYSQL_TYPE_BIT:
        // The value as a number; its width in bits, for comparing and writing it as bits.
        def.form = TextForm::Bits;
        def.size = static_cast<int>(std::min<unsigned long>(f.length, 64));
        if (f.length >= 64)
            def.type = FieldType::ftFMTBcd, col.conv = Conv::Bit;
        else
            def.type = FieldType::ftLargeint, col.conv = Conv::Bit;
        break;
    case MYSQL_TYPE_FLOAT:
        def.type = FieldType::ftSingle, col.conv = Conv::Double;
        break;
    case MYSQL_TYPE_DOUBLE:
        def.type = FieldType::ftFloat, col.conv = Conv::Double;
        break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        def.type = FieldType::ftFMTBcd, col.conv = Conv::Decimal;
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        def.type = FieldType::ftDate, col.conv = Conv::Date;
        break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        def.type = FieldType::ftTime, col.conv = Conv::Time;
        break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
        def.type = FieldType::ftDateTime, col.conv = Conv::DateTime;
        break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        // An instant: the session reads it in UTC (see open()).
        def.type = FieldType::ftTimeStampOffset, col.conv = Conv::Timestamp;
        break;
    case MYSQL_TYPE_JSON:
        def.type = FieldType::ftWideMemo;
        def.form = TextForm::Json;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
        if (fieldAttr(f, MARIADB_FIELD_ATTR_FORMAT_NAME, "json"))
            def.type = FieldType::ftWideMemo, def.form = TextForm::Json;
        else
            def.type = binary ? FieldType::ftBlob : FieldType::ftWideMemo;
        break;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        def.type = binary ? FieldType::ftVarBytes : FieldType::ftWideString;
        def.size = charsInBytes(f);
        break;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
        def.type = FieldType::ftWideString;
        def.size = charsInBytes(f);
        break;
    case MYSQL_TYPE_STRING:
        if (f.flags & (ENUM_FLAG | SET_FLAG))
            def.type = FieldType::ftWideString;
        else
            def.type = binary ? FieldType::ftBytes : FieldType::ftFixedWideChar;
        def.size = charsInBytes(f);
        break;
    default:
        def.type = FieldType::ftWideMemo;
        break;
    }
    if (fieldAttr(f, MARIADB_FIELD_ATTR_DATA_TYPE_NAME, "uuid"))
        def.type = FieldType::ftGuid, def.size = 0;
}

[[noreturn]] void unreadable(const ColumnDef& def, std::string_view s)
{
    if (!s.empty() && s.substr(0, 4) == "0000")
        throw DbError("Column \"" + def.name + "\": the zero date '" + std::string(s.substr(0, 64)) +
                      "' is not a calendar date; cast it to text or replace it with NULL in the query");
    text::cannotRead(def, s);
}

bool myDateTime(std::string_view s, int64_t& micros)
{
    int64_t y;
    unsigned m, d;
    size_t pos = 0;
    if (!text::parseDatePart(s, pos, y, m, d))
        return false;
    int64_t tod = 0;
    if (pos < s.size()) {
        if (s[pos] != ' ' && s[pos] != 'T')
            return false;
        ++pos;
        if (!text::parseClock(s, pos, tod, 23, false) || pos != s.size())
            return false;
    }
    return text::combine(text::civilDays(y, m, d), tod, micros);
}

void storeCell(MemTable& t, uint32_t phys, int c, const ColumnDef& def, Conv conv, std::string_view s)
{
    switch (conv) {
    case Conv::Text:
        t.setBytes(phys, c, s);
        return;
    case Conv::Int:
        t.setInt(phys, c, text::intCell<unreadable>(def, s));
        return;
    case Conv::Double:
        t.setDouble(phys, c, text::doubleCell<unreadable>(def, s));
        return;
    case Conv::Decimal:
        t.setBytes(phys, c, text::decimalCell<unreadable>(def, s));
        return;
    case Conv::Bit: {
        // BIT values arrive as big-endian bytes.
        uint64_t v = 0;
        for (char ch : s)
            v = v << 8 | static_cast<unsigned char>(ch);
        if (def.type == FieldType::ftLargeint)
            t.setInt(phys, c, static_cast<int64_t>(v));
        else
            t.setBytes(phys, c, std::to_string(v));
        return;
    }
    case Conv::Date: {
        int64_t y;
        unsigned m, d;
        size_t pos = 0;
        if (!text::parseDatePart(s, pos, y, m, d) || pos != s.size())
            unreadable(def, s);
        t.setInt(phys, c, text::civilDays(y, m, d));
        return;
    }
    case Conv::Time: {
        // TIME is a duration: -838:59:59 .. 838:59:59.
        int64_t micros;
        size_t pos = 0;
        if (!text::parseClock(s, pos, micros, 838, true) || pos != s.size())
            unreadable(def, s);
        t.setInt(phys, c, micros);
        return;
    }
    case Conv::DateTime:
    case Conv::Timestamp: {
        int64_t micros;
        if (!myDateTime(s, micros))
            unreadable(def, s);
        if (conv == Conv::Timestamp)
            t.setBytes(phys, c, formatZonedDateTime(micros, 0));
        else
            t.setInt(phys, c, micros);
        return;
    }
    }
}

// A binary FLOAT or DOUBLE as text: fixed decimals as "%.Df" (as the text protocol shows
// them), anything else in the shortest form that reads back as the same float or double.
// The text protocol shows a FLOAT with six significant digits only (16777216 as 16777200),
// which is why results with FLOAT columns are read through the binary protocol.
std::string_view floatText(const MyColumn& col, float f, double d, char* buf, size_t size)
{
    int n;
    if (col.decimals < kNotFixedDecimals)
        n = std::snprintf(buf, size, "%.*f", static_cast<int>(col.decimals),
                          col.type == MYSQL_TYPE_FLOAT ? static_cast<double>(f) : d);
    else if (col.type == MYSQL_TYPE_FLOAT)
        n = static_cast<int>(std::to_chars(buf, buf + size, f).ptr - buf);
    else
        n = static_cast<int>(std::to_chars(buf, buf + size, d).ptr - buf);
    return std::string_view(buf, n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0);
}

bool connectionLost(unsigned err)
{
    return err == 2006 /* server gone */ || err == 2013 /* lost during query */ || err == 2055 ||
           err == 4031 /* disconnected by the server */ || err == 1927 /* connection killed */;
}

// The descriptor is readable now.
bool poll1(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Drives a call of the client's non-blocking interface (MYSQL_OPT_NONBLOCK) to its end:
// `status` is what the call's start returned, `resume(ready)` continues it and returns the
// next status. false when the bound ran out first (the call is left unfinished: the handle
// can only be closed).
template <class Resume> bool driveNonBlocking(MYSQL* m, int status, Resume resume, const Driver::RequestBound& bound)
{
    while (status != 0) {
        int capMs = -1;
        if (status & MYSQL_WAIT_TIMEOUT)
            capMs = static_cast<int>(mysql_get_timeout_value_ms(m));
        short events = 0;
        if (status & MYSQL_WAIT_READ)
            events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE)
            events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT)
            events |= POLLPRI;
        const int revents = waitSocket(mysql_get_socket(m), events, bound, capMs);
        if (revents < 0)
            return false;
        int ready = 0;
        if (revents == 0) {
            ready = MYSQL_WAIT_TIMEOUT; // the client's own timer ran out
        } else {
            if (revents & (POLLIN | POLLHUP | POLLERR))
                ready |= MYSQL_WAIT_READ;
            if (revents & (POLLOUT | POLLHUP | POLLERR))
                ready |= MYSQL_WAIT_WRITE;
            if (revents & POLLPRI)
                ready |= MYSQL_WAIT_EXCEPT;
        }
        status = resume(ready);
    }
    return true;
}

// Connects within `seconds`, the whole handshake included: a server that accepts the
// connection and never answers fails the connect instead of holding it for ever. The
// deadline is kept here rather than as the client's read timeout, which would stay on
// for every statement of the connection afterwards. `seconds` 0 sets no deadline; the
// attempt also gives up as soon as `abortFd` (when not -1) becomes readable. false with the
// client's error, or with no error when the time ran out or the attempt was given up.
bool connectWithin(MYSQL* m, unsigned seconds, const std::string& host, const std::string& user,
                   const std::string& password, const std::string& db, unsigned port, int abortFd = -1)
{
    if (seconds > 0)
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    MYSQL* ret = nullptr;
    const int status = mysql_real_connect_start(&ret, m, host.c_str(), user.c_str(), password.c_str(), db.c_str(),
                                                port, nullptr, CLIENT_MULTI_RESULTS);
    const Driver::RequestBound bound{
        seconds == 0 ? Driver::Clock::time_point::max() : Driver::Clock::now() + std::chrono::seconds(seconds),
        abortFd};
    return driveNonBlocking(m, status, [&](int ready) { return mysql_real_connect_cont(&ret, m, ready); }, bound) &&
           ret != nullptr;
}

class MysqlDriver final : public Driver {
public:
    ~MysqlDriver() override { close(); }

    void open(const ParamList& params) override { open(params, -1); }

    void open(const ParamList& params, int abortFd) override
    {
        close();
        const std::string host = params.value("Server"), portText = params.value("Port"),
                          db = params.value("Database"), user = params.value("User_Name"),
                          password = params.value("Password"), charset = params.value("CharacterSet");
        unsigned port = 0;
        if (!portText.empty()) {
            uint64_t p = 0;
            if (!text::parseUInt(portText, p) || p > 65535)
                throw DbError("Invalid port number '" + portText + "'");
            port = static_cast<unsigned>(p);
        }
        const unsigned timeout = connectTimeoutSeconds(params); // read before anything needs freeing
        MYSQL* m = mysql_init(nullptr);
        if (!m)
            throw DbError("out of memory");
        if (!charset.empty())
            mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
        // A server must not be able to ask for local files.
        unsigned int noLocalFiles = 0;
        mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
        const bool bounded = timeout > 0 || abortFd >= 0;
        const bool connected = !bounded ? mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(),
                                                             db.c_str(), port, nullptr, CLIENT_MULTI_RESULTS) != nullptr
                                        : connectWithin(m, timeout, host, user, password, db, port, abortFd);
        if (!connected) {
            std::string msg = mysql_error(m);
            if (msg.empty() && abortFd >= 0 && poll1(abortFd))
                msg = kAborted;
            else if (msg.empty())
                msg = "Could not connect to the server at " + host + ":" + portText + " within " +
                      std::to_string(timeout) + " s";
            mysql_close(m);
            throw DbError(msg);
        }
        my_ = m;
        lost_ = false;
        // TIMESTAMP values are instants that the server shows in the session's zone: read
        // them in UTC, whatever the server's or the client machine's zone, so that they
        // can be compared with other databases' instants and written back exactly.
        // A bounded connect sets its session up within the same bounds.
        static const std::string zone = "set time_zone = '+00:00'";
        int err = 0;
        const Clock::time_point deadline =
            timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(timeout);
        const bool zoned =
            !bounded ? mysql_real_query(my_, zone.data(), zone.size()) == 0
                     : driveNonBlocking(my_, mysql_real_query_start(&err, my_, zone.data(), zone.size()),
                                        [&](int ready) { return mysql_real_query_cont(&err, my_, ready); },
                                        {deadline, abortFd}) &&
                           err == 0;
        if (!zoned) {
            std::string msg = mysql_error(my_);
            if (msg.empty() && abortFd >= 0 && poll1(abortFd))
                msg = kAborted;
            else if (msg.empty())
                msg = "The server did not answer within " + std::to_string(timeout) + " s after the login";
            close();
            throw DbError(msg);
        }
        // What cancel() needs to reach the same server as the same user.
        killer_ = {host, user, password, port};
        threadId_.store(mysql_thread_id(m), std::memory_order_release);
        socket_.store(static_cast<int>(mysql_get_socket(m)), std::memory_order_release);
    }

    void close() override
    {
        threadId_.store(0, std::memory_order_release);
        socket_.store(-1, std::memory_order_release);
        if (my_)
            mysql_close(my_);
        my_ = nullptr;
    }

    bool isOpen() const override { return my_ && !lost_; }

    bool ping() override
    {
        if (!isOpen())
            return false;
        if (mysql_ping(my_) == 0)
            return true;
        lost_ = connectionLost(mysql_errno(my_));
        return false;
    }

    std::string driverId() const override { return "MySQL"; }

    // The client cannot interrupt its own connection: a second, short-lived connection
    // asks the server to stop the statement of this connection's thread, driven without
    // blocking up to the request's bound (a server that takes the connection and never
    // answers holds nothing). Ending a statement that has already finished does nothing to
    // the next one.
    bool sendCancel(const RequestBound& bound) override
    {
        const unsigned long threadId = threadId_.load(std::memory_order_acquire);
        if (threadId == 0)
            return false;
        MYSQL* k = mysql_init(nullptr);
        if (!k)
            return false;
        unsigned int noLocalFiles = 0;
        mysql_options(k, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
        mysql_options(k, MYSQL_OPT_NONBLOCK, nullptr);
        MYSQL* ret = nullptr;
        int status = mysql_real_connect_start(&ret, k, killer_.host.c_str(), killer_.user.c_str(),
                                              killer_.password.c_str(), nullptr, killer_.port, nullptr, 0);
        bool sent = driveNonBlocking(k, status, [&](int ready) { return mysql_real_connect_cont(&ret, k, ready); },
                                     bound) &&
                    ret;
        if (sent) {
            const std::string sql = "KILL QUERY " + std::to_string(threadId);
            int err = 0;
            status = mysql_real_query_start(&err, k, sql.data(), sql.size());
            sent = driveNonBlocking(k, status, [&](int ready) { return mysql_real_query_cont(&err, k, ready); },
                                    bound) &&
                   err == 0;
        }
        mysql_close(k);
        return sent;
    }

    bool cutLink() override
    {
        const int s = socket_.load(std::memory_order_acquire);
        return s >= 0 && ::shutdown(s, SHUT_RDWR) == 0;
    }

    void run(const std::string& sql, const std::vector<std::pair<std::string, ParamValue>>& params,
             MemTable* out) override
    {
        if (!isOpen())
            throw DbError("The connection is not open");
        if (out)
            out->close();
        beginRun();
        errorCode_ = 0;
        Query::Split split = Query::splitParams(sql, false, true);
        std::string error;
        bool ran = false;
        if (!split.names.empty() || out)
            error = runPrepared(split, params, out, split.names.empty(), ran);
        if (!ran)
            error = runText(sql, out);
        if (error.empty() && out && stopping())
            error = kCancelled;
        if (!error.empty()) {
            if (out)
                out->close();
            throw DbError(error, errorCode_);
        }
    }

private:
    std::string clientError()
    {
        errorCode_ = mysql_errno(my_);
        lost_ = lost_ || connectionLost(errorCode_);
        return mysql_error(my_);
    }

    static void begin(MYSQL_FIELD* fields, unsigned n, MemTable& out, std::vector<MyColumn>& cols)
    {
        std::vector<ColumnDef> defs(n);
        cols.assign(n, MyColumn{});
        for (unsigned c = 0; c < n; ++c) {
            defs[c].name.assign(fields[c].name, fields[c].name_length);
            describe(fields[c], defs[c], cols[c]);
        }
        out.create(std::move(defs));
    }

    // Returns the first error, or "" on success.
    std::string runText(const std::string& sql, MemTable* out)
    {
        if (mysql_real_query(my_, sql.data(), sql.size()) != 0)
            return clientError();
        std::string error;
        std::vector<MyColumn> cols;
        int64_t rows = 0;
        for (;;) {
            if (MYSQL_RES* res = mysql_use_result(my_)) {
                const unsigned n = mysql_num_fields(res);
                if (out && error.empty())
                    begin(mysql_fetch_fields(res), n, *out, cols);
                while (MYSQL_ROW row = mysql_fetch_row(res)) {
                    if (!out || !error.empty() || stopping())
                        continue; // drain what is left so the connection stays usable
                    const unsigned long* len = mysql_fetch_lengths(res);
                    try {
                        beforeRow(*out);
                        const uint32_t phys = out->addPhysicalRow(true);
                        for (unsigned c = 0; c < n; ++c)
                            if (row[c])
                                storeCell(*out, phys, static_cast<int>(c), out->column(static_cast<int>(c)),
                                          cols[c].conv, std::string_view(row[c], len[c]));
                        setRowsFetched(++rows);
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                }
                if (mysql_errno(my_) && error.empty())
                    error = clientError();
                mysql_free_result(res);
            } else if (mysql_field_count(my_) != 0 || mysql_errno(my_)) {
                if (error.empty())
                    error = clientError();
                return error;
            }
            const int next = mysql_next_result(my_);
            if (next > 0) {
                if (error.empty())
                    error = clientError();
                return error;
            }
            if (next < 0)
                return error;
        }
    }

    struct StmtGuard {
        MYSQL_STMT* s;
        ~StmtGuard() { mysql_stmt_close(s); }
    };

    // Some failures (a killed connection while fetching) are recorded on the connection,
    // not on the statement.
    std::string stmtError(MYSQL_STMT* st)
    {
        if (mysql_stmt_errno(st) == 0 && mysql_errno(my_) != 0)
            return clientError();
        errorCode_ = mysql_stmt_errno(st);
        lost_ = lost_ || connectionLost(errorCode_);
        std::string msg = mysql_stmt_error(st);
        return msg.empty() ? "The statement failed without a message from the server" : msg;
    }

    // Runs the statement as a prepared one and sets `ran`. With onlyWithFloat (a statement
    // without parameters) it runs only when its result has a FLOAT column, whose exact value
    // only the binary protocol gives; otherwise (or when the statement cannot be prepared)
    // it is left to the text protocol, `ran` false.
    std::string runPrepared(const Query::Split& split,
                            const std::vector<std::pair<std::string, ParamValue>>& params, MemTable* out,
                            bool onlyWithFloat, bool& ran)
    {
        ran = !onlyWithFloat;
        MYSQL_STMT* st = mysql_stmt_init(my_);
        if (!st)
            return onlyWithFloat ? std::string() : clientError();
        StmtGuard guard{st};
        if (mysql_stmt_prepare(st, split.sql.data(), split.sql.size()) != 0)
            return onlyWithFloat ? std::string() : stmtError(st);
        if (onlyWithFloat) {
            MYSQL_RES* probe = mysql_stmt_result_metadata(st);
            if (!probe)
                return {};
            const unsigned nf = mysql_num_fields(probe);
            const MYSQL_FIELD* fields = mysql_fetch_fields(probe);
            for (unsigned c = 0; c < nf && !ran; ++c)
                ran = fields[c].type == MYSQL_TYPE_FLOAT;
            mysql_free_result(probe);
            if (!ran)
                return {};
        }

        const size_t np = split.names.size();
        if (mysql_stmt_param_count(st) != np)
            return "The statement has " + std::to_string(mysql_stmt_param_count(st)) +
                   " parameter markers but " + std::to_string(np) + " parameters were given";
        std::vector<MYSQL_BIND> pb(np);
        std::vector<long long> ints(np);
        std::vector<double> doubles(np);
        std::vector<std::string> texts(np);
        for (size_t i = 0; i < np; ++i) {
            const Value* v = nullptr;
            for (const auto& [name, value] : params)
                if (text::sameAsciiName(name, split.names[i])) {
                    v = &value;
                    break;
                }
            if (!v)
                return "Parameter '" + split.names[i] + "' not found";
            MYSQL_BIND& b = pb[i];
            std::memset(&b, 0, sizeof b);
            switch (v->kind()) {
            case Value::Kind::Null:
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case Value::Kind::Int:
                ints[i] = v->intValue();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case Value::Kind::Double:
                doubles[i] = v->doubleValue();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles[i];
                break;
            default:
                texts[i] = v->kind() == Value::Kind::Text || v->kind() == Value::Kind::Bytes ? v->str()
                                                                                             : v->asString();
                b.buffer_type = v->kind() == Value::Kind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = texts[i].data();
                b.buffer_length = texts[i].size();
                break;
            }
        }
        if (np && mysql_stmt_bind_param(st, pb.data()) != 0)
            return stmtError(st);
        if (mysql_stmt_execute(st) != 0)
            return stmtError(st);

        MYSQL_RES* meta = mysql_stmt_result_metadata(st);
        if (!meta)
            return mysql_stmt_errno(st) ? stmtError(st) : std::string();
        const unsigned n = mysql_num_fields(meta);
        std::vector<MyColumn> cols;
        MemTable scratchTable;
        MemTable& target = out ? *out : scratchTable;
        begin(mysql_fetch_fields(meta), n, target, cols);
        mysql_free_result(meta);

        // Every cell comes back as text (floats as their binary value, printed as the
        // text protocol would); long values are fetched again with a buffer of their size.
        constexpr unsigned long kInitial = 256;
        std::vector<MYSQL_BIND> rb(n);
        std::vector<std::vector<char>> bufs(n, std::vector<char>(kInitial));
        std::vector<unsigned long> lens(n);
        std::vector<my_bool> nulls(n), errs(n);
        std::vector<float> floats(n);
        std::vector<double> dbls(n);
        for (unsigned c = 0; c < n; ++c) {
            MYSQL_BIND& b = rb[c];
            std::memset(&b, 0, sizeof b);
            if (cols[c].type == MYSQL_TYPE_FLOAT) {
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &floats[c];
            } else if (cols[c].type == MYSQL_TYPE_DOUBLE) {
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &dbls[c];
            } else {
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = bufs[c].data();
                b.buffer_length = kInitial;
            }
            b.length = &lens[c];
            b.is_null = &nulls[c];
            b.error = &errs[c];
        }
        if (n && mysql_stmt_bind_result(st, rb.data()) != 0)
            return stmtError(st);

        std::string error;
        std::vector<char> big;
        char num[512];
        int64_t rows = 0;
        int rc;
        while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
            if (!out || !error.empty() || stopping())
                continue; // drained
            try {
                beforeRow(*out);
                const uint32_t phys = out->addPhysicalRow(true);
                for (unsigned c = 0; c < n; ++c) {
                    if (nulls[c])
                        continue;
                    std::string_view s;
                    if (cols[c].type == MYSQL_TYPE_FLOAT || cols[c].type == MYSQL_TYPE_DOUBLE) {
                        s = floatText(cols[c], floats[c], dbls[c], num, sizeof num);
                    } else if (lens[c] > kInitial) {
                        big.resize(lens[c] + 1);
                        MYSQL_BIND b;
                        std::memset(&b, 0, sizeof b);
                        unsigned long got = 0;
                        b.buffer_type = MYSQL_TYPE_STRING;
                        b.buffer = big.data();
                        b.buffer_length = big.size();
                        b.length = &got;
                        if (mysql_stmt_fetch_column(st, &b, c, 0) != 0)
                            throw DbError(stmtError(st));
                        s = std::string_view(big.data(), lens[c]);
                    } else {
                        s = std::string_view(bufs[c].data(), lens[c]);
                    }
                    storeCell(*out, phys, static_cast<int>(c), out->column(static_cast<int>(c)), cols[c].conv,
                              s);
                }
                setRowsFetched(++rows);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (rc == 1 && error.empty())
            error = stmtError(st);
        return error;
    }

public:
    // The statement is prepared on the server and never executed: its result metadata
    // names each column's table (org_table, in schema db) and the table's own column name
    // (org_name); a computed column has no org_table.
    std::optional<std::vector<ColumnOrigin>> describeColumns(const std::string& sql) override
    {
        if (!my_)
            return std::nullopt;
        MYSQL_STMT* st = mysql_stmt_init(my_);
        if (!st)
            return std::nullopt;
        std::optional<std::vector<ColumnOrigin>> origins;
        if (mysql_stmt_prepare(st, sql.data(), sql.size()) == 0) {
            if (MYSQL_RES* meta = mysql_stmt_result_metadata(st)) {
                origins.emplace();
                const unsigned n = mysql_num_fields(meta);
                const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
                for (unsigned i = 0; i < n; ++i) {
                    const MYSQL_FIELD& f = fields[i];
                    ColumnOrigin o;
                    o.name.assign(f.name, f.name_length);
                    if (f.org_table && f.org_table_length > 0 && f.org_name && f.org_name_length > 0) {
                        o.database.assign(f.db ? f.db : "", f.db ? f.db_length : 0);
                        o.table.assign(f.org_table, f.org_table_length);
                        o.column.assign(f.org_name, f.org_name_length);
                    }
                    origins->push_back(std::move(o));
                }
                mysql_free_result(meta);
            }
        }
        mysql_stmt_close(st);
        return origins;
    }

private:
    MYSQL* my_ = nullptr;
    bool lost_ = false;
    unsigned errorCode_ = 0; // the server's number of the error the run failed with
    struct Killer {
        std::string host, user, password;
        unsigned port = 0;
    } killer_;
    std::atomic<unsigned long> threadId_{0};
    std::atomic<int> socket_{-1};
};

} // namespace

std::unique_ptr<Driver> makeMysqlDriver()
{
    return std::make_unique<MysqlDriver>();
}

} // namespace qv::db
