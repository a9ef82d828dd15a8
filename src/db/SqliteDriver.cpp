// The SQLite driver: the sqlite3 C API used directly.
#include "db/DriverText.h"
#include "db/Drivers.h"
#include "db/MessageLanguage.h"
#include "db/Md5.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <malloc.h>

namespace qv::db {

namespace {

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return r;
}

// How a declared column type reads its values.
enum class Load { Undecided, Int, Bool, Double, Decimal, Date, Time, DateTime, Text, Blob };

struct ColumnPlan {
    Load load = Load::Undecided;
    bool declared = false;  // false: the type follows the values
    int64_t lo = 0, hi = 0; // range an integer column of a narrow type may hold
    bool widen = false;     // a value left that range: the column becomes ftLargeint
};

// Declared type -> field type, by the affinity rules, plus the exact names the program
// gives a meaning of their own (dates, booleans, decimals, GUIDs). Unknown names take
// their type from the values, like columns without a declared type.
ColumnDef columnFromDecl(const char* name, const char* decl, ColumnPlan& plan)
{
    ColumnDef def;
    def.name = name ? name : "";
    if (!decl || !*decl)
        return def;
    const std::string d = upper(decl);
    std::string base = d.substr(0, d.find('('));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    int size = 0;
    if (auto p = d.find('('); p != std::string::npos)
        size = std::atoi(d.c_str() + p + 1);

    auto set = [&](FieldType t, Load l, int sz = 0) {
        def.type = t;
        def.size = sz;
        plan.load = l;
        plan.declared = true;
    };
    if (base == "BOOL" || base == "BOOLEAN")
        set(FieldType::ftBoolean, Load::Bool);
    else if (base == "DATE")
        set(FieldType::ftDate, Load::Date);
    else if (base == "TIME")
        set(FieldType::ftTime, Load::Time);
    else if (base == "DATETIME")
        set(FieldType::ftDateTime, Load::DateTime);
    else if (base == "TIMESTAMP")
        set(FieldType::ftTimeStamp, Load::DateTime);
    else if (base == "GUID" || base == "UUID")
        set(FieldType::ftGuid, Load::Text, 38);
    else if (base == "NUMERIC" || base == "DECIMAL")
        set(FieldType::ftFMTBcd, Load::Decimal);
    else if (d.find("INT") != std::string::npos) {
        if (base == "SMALLINT" || base == "INT2" || base == "TINYINT") {
            set(FieldType::ftSmallint, Load::Int);
            plan.lo = -32768, plan.hi = 32767;
        } else if (base == "INT" || base == "MEDIUMINT" || base == "INT4") {
            set(FieldType::ftInteger, Load::Int);
            plan.lo = std::numeric_limits<int32_t>::min(), plan.hi = std::numeric_limits<int32_t>::max();
        } else {
            set(FieldType::ftLargeint, Load::Int);
            plan.lo = std::numeric_limits<int64_t>::min(), plan.hi = std::numeric_limits<int64_t>::max();
        }
    } else if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
               d.find("TEXT") != std::string::npos) {
        const bool varying = d.find("VAR") != std::string::npos || d.find("VARYING") != std::string::npos;
        const bool fixed = !varying && (base == "CHAR" || base == "NCHAR" || base == "CHARACTER" ||
                                        base == "NATIVE CHARACTER");
        if (fixed)
            set(FieldType::ftFixedWideChar, Load::Text, size);
        else if (varying)
            set(FieldType::ftWideString, Load::Text, size);
        else
            set(FieldType::ftWideMemo, Load::Text);
    } else if (d.find("BLOB") != std::string::npos)
        set(FieldType::ftBlob, Load::Blob);
    else if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
             d.find("DOUB") != std::string::npos)
        set(FieldType::ftFloat, Load::Double);
    return def;
}

// The first non-NULL value decides the type of a column without a usable declared type.
void decideFromValue(int storageClass, ColumnDef& def, ColumnPlan& plan)
{
    switch (storageClass) {
    case SQLITE_INTEGER:
        def.type = FieldType::ftLargeint;
        plan.load = Load::Int;
        plan.lo = std::numeric_limits<int64_t>::min(), plan.hi = std::numeric_limits<int64_t>::max();
        break;
    case SQLITE_FLOAT:
        def.type = FieldType::ftFloat;
        plan.load = Load::Double;
        break;
    case SQLITE_BLOB:
        def.type = FieldType::ftBlob;
        plan.load = Load::Blob;
        break;
    default:
        def.type = FieldType::ftWideMemo;
        plan.load = Load::Text;
        break;
    }
}

// "'abc' is not a valid integer value", built by appends (g++ 12 misreads "x" + string)
std::string notValid(std::string_view text, const char* what)
{
    std::string m(1, '\'');
    m.append(text);
    m.append("' is not a valid ");
    m.append(what);
    m.append(" value");
    return m;
}

// The functions a checksum comparison's statements call on this connection (the other kinds
// have them built in): qv_md5(x), the MD5 of x's bytes (a text's UTF-8, a blob's own) as 32
// lower-case hex digits; qv_hex32(h), 8 hex digits as an integer; qv_num(x), a number in the
// canonical text both servers give an exact number: an integer, or a real that holds one, by
// its digits, any other real by the shortest digits that read back as it, a text as "T"
// and the text; qv_lower_ascii(x), the text with its ASCII letters lowered (lower() may
// lower others too, with ICU). NULL gives NULL.
void sqliteMd5(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const void* p = sqlite3_value_type(v) == SQLITE_BLOB ? sqlite3_value_blob(v) : sqlite3_value_text(v);
    const int n = sqlite3_value_bytes(v);
    const std::string hex = md5Hex(std::string_view(static_cast<const char*>(p), p ? static_cast<size_t>(n) : 0));
    sqlite3_result_text(ctx, hex.data(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
}

void sqliteHex32(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    uint32_t out = 0;
    const auto r = std::from_chars(t, t + n, out, 16);
    if (r.ec != std::errc() || r.ptr != t + n || n != 8)
        return sqlite3_result_error(ctx, "qv_hex32: not 8 hex digits", -1);
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(out));
}

void sqliteNum(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    char buf[64];
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_value_int64(v)));
        return sqlite3_result_text(ctx, buf, static_cast<int>(r.ptr - buf), SQLITE_TRANSIENT);
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        std::to_chars_result r;
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d));
        else
            r = std::to_chars(buf, buf + sizeof buf, d);
        return sqlite3_result_text(ctx, buf, static_cast<int>(r.ptr - buf), SQLITE_TRANSIENT);
    }
    default: {
        std::string t = "T";
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        t.append(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
        return sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    }
}

void sqliteLowerAscii(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string t(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

void registerChecksumFunctions(sqlite3* db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "qv_md5", 1, flags, nullptr, sqliteMd5, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "qv_hex32", 1, flags, nullptr, sqliteHex32, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "qv_num", 1, flags, nullptr, sqliteNum, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "qv_lower_ascii", 1, flags, nullptr, sqliteLowerAscii, nullptr, nullptr, nullptr);
}

// While rows stream into memory the page cache only keeps pages that were read once and
// will not be read again, so it is held small for the rest of the statement and set back
// afterwards. It is lowered once rows keep coming (kCapAfterRows): a sort of the whole
// result runs inside the first step and keeps its full working memory (sqlite sizes it
// from the cache size), and the many small selects of the local store never pay for the
// two pragmas and the trim.
class CacheCap {
public:
    static constexpr uint64_t kCapAfterRows = 4096;
    explicit CacheCap(sqlite3* db) : db_(db) {}
    ~CacheCap()
    {
        if (engaged_)
            sqlite3_exec(db_, ("PRAGMA main.cache_size=" + std::to_string(saved_)).c_str(), nullptr, nullptr,
                         nullptr);
    }
    void engage()
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA main.cache_size", -1, &st, nullptr) != SQLITE_OK)
            return;
        if (sqlite3_step(st) == SQLITE_ROW) {
            saved_ = sqlite3_column_int64(st, 0);
            engaged_ = sqlite3_exec(db_, "PRAGMA main.cache_size=64", nullptr, nullptr, nullptr) == SQLITE_OK;
            // the pages just dropped go back to the system, not only to the heap: the rows
            // about to arrive are kept in memory of their own
            if (engaged_)
                ::malloc_trim(0);
        }
        sqlite3_finalize(st);
    }

private:
    sqlite3* db_;
    int64_t saved_ = 0;
    bool engaged_ = false;
};

struct Stmt {
    sqlite3_stmt* p = nullptr;
    ~Stmt() { sqlite3_finalize(p); }
};

class SqliteDriver final : public Driver {
public:
    ~SqliteDriver() override { close(); }

    void open(const ParamList& params) override
    {
        close();
        const std::string path = params.value("Database");
        const std::string mode = params.value("OpenMode");
        const bool create =
            text::sameAsciiName(mode, "CreateUTF8") || text::sameAsciiName(mode, "CreateUTF16");
        const bool readOnly = text::sameAsciiName(mode, "ReadOnly");
        const bool memory = path == ":memory:";
        if (!create && !memory) {
            std::error_code ec;
            // a mistyped path must not quietly become a new empty database
            if (path.empty() || !std::filesystem::exists(std::filesystem::u8path(path), ec))
                throw DbError((englishMessages() ? "Database file not found: " : "Файл базы данных не найден: ") +
                              path);
        }
        // one thread at a time uses a connection: no per-call locking inside sqlite
        int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (create)
            flags |= SQLITE_OPEN_CREATE;
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close(db);
            throw DbError(msg + ": " + path);
        }
        db_ = db;
        try {
            int timeout = 10000;
            if (params.has("BusyTimeout"))
                timeout = std::atoi(params.value("BusyTimeout").c_str());
            sqlite3_busy_timeout(db_, timeout);
            // Normal locking unless asked otherwise: each statement's read ends with it, so
            // the next one sees what other programs wrote meanwhile (rows and tables alike),
            // and they can write between runs. Exclusive mode would keep the first read's lock
            // and page cache for the life of the connection.
            const bool exclusive = text::sameAsciiName(params.value("LockingMode"), "Exclusive");
            exec(exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
            exec("PRAGMA foreign_keys=ON");
            exec("PRAGMA synchronous=OFF");
            exec("PRAGMA cache_size=10000");
            registerChecksumFunctions(db_);
        } catch (...) {
            close();
            throw;
        }
    }

    void close() override
    {
        if (db_) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }

    bool isOpen() const override { return db_ != nullptr; }
    bool ping() override { return db_ != nullptr; }
    std::string driverId() const override { return "SQLite"; }
    // sqlite3_interrupt is the one call that may come from another thread while a
    // statement runs; with no statement running it is forgotten.
    bool sendCancel(const RequestBound&) override
    {
        if (!db_)
            return false;
        sqlite3_interrupt(db_);
        return true;
    }

    void run(const std::string& sql, const std::vector<std::pair<std::string, ParamValue>>& params,
             MemTable* out) override
    {
        if (!db_)
            throw DbError("The connection is not open");
        const char* tail = sql.data();
        const char* end = sql.data() + sql.size();
        beginRun();
        MemTable result;
        bool haveResult = false;
        while (tail < end) {
            Stmt st;
            const char* next = nullptr;
            if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st.p, &next) != SQLITE_OK)
                throw DbError(sqlite3_errmsg(db_));
            tail = next;
            if (!st.p)
                continue; // blanks or a comment after the last statement
            bind(st.p, params);
            if (out && sqlite3_column_count(st.p) > 0) {
                load(st.p, result);
                haveResult = true;
            } else {
                int rc;
                while ((rc = sqlite3_step(st.p)) == SQLITE_ROW) {
                }
                if (rc != SQLITE_DONE)
                    throw DbError(sqlite3_errmsg(db_));
            }
        }
        if (out && stopping()) // interrupted after the last step: no result all the same
            throw DbError(kCancelled);
        if (out && haveResult)
            out->takeFrom(std::move(result));
    }

    // Each statement of the text is prepared and none is run; the last one that returns
    // rows is described (as run() takes its rows). A column that is no table column has no
    // table name.
    std::optional<std::vector<ColumnOrigin>> describeColumns(const std::string& sql) override
    {
        if (!db_)
            return std::nullopt;
        const char* tail = sql.data();
        const char* end = sql.data() + sql.size();
        std::optional<std::vector<ColumnOrigin>> origins;
        while (tail < end) {
            Stmt st;
            const char* next = nullptr;
            if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st.p, &next) != SQLITE_OK)
                return std::nullopt;
            tail = next;
            if (!st.p || sqlite3_column_count(st.p) == 0)
                continue;
            auto text = [](const char* s) { return std::string(s ? s : ""); };
            origins.emplace();
            for (int i = 0; i < sqlite3_column_count(st.p); ++i) {
                ColumnOrigin o;
                o.name = text(sqlite3_column_name(st.p, i));
                o.table = text(sqlite3_column_table_name(st.p, i));
                if (!o.table.empty()) {
                    o.database = text(sqlite3_column_database_name(st.p, i));
                    o.column = text(sqlite3_column_origin_name(st.p, i));
                }
                origins->push_back(std::move(o));
            }
        }
        return origins;
    }

private:
    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw DbError(msg);
        }
    }

    static void bind(sqlite3_stmt* st, const std::vector<std::pair<std::string, ParamValue>>& params)
    {
        const int n = sqlite3_bind_parameter_count(st);
        for (int i = 1; i <= n; ++i) {
            const char* raw = sqlite3_bind_parameter_name(st, i);
            if (!raw || !raw[0] || raw[0] == '?')
                continue; // anonymous markers stay NULL
            const std::string_view name(raw + 1);
            auto it = std::find_if(params.begin(), params.end(),
                                   [&](const auto& p) { return sameFieldName(p.first, name); });
            if (it == params.end())
                continue;
            const Value& v = it->second;
            int rc = SQLITE_OK;
            switch (v.kind()) {
            case Value::Kind::Null:
                rc = sqlite3_bind_null(st, i);
                break;
            case Value::Kind::Int:
            case Value::Kind::Bool:
                rc = sqlite3_bind_int64(st, i, v.intValue());
                break;
            case Value::Kind::Double:
                rc = sqlite3_bind_double(st, i, v.doubleValue());
                break;
            case Value::Kind::Bytes:
                rc = sqlite3_bind_blob64(st, i, v.str().data(), v.str().size(), SQLITE_STATIC);
                break;
            case Value::Kind::Decimal:
            case Value::Kind::Text:
                rc = sqlite3_bind_text64(st, i, v.str().data(), v.str().size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            default: {
                const std::string s = v.asString();
                rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
            if (rc != SQLITE_OK)
                throw DbError(sqlite3_errstr(rc));
        }
    }

    static std::string_view textOf(sqlite3_stmt* st, int c)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))};
    }
    static std::string_view textOf(sqlite3_value* v)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))};
    }
    static std::string_view blobOf(sqlite3_value* v)
    {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
        return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))};
    }

    [[noreturn]] static void badValue(const ColumnDef& def, uint64_t row, const std::string& why)
    {
        throw DbError("Column '" + def.name + "', row " + std::to_string(row) + ": " + why);
    }

    // A value whose storage class does not fit the column's type: kept when it converts
    // exactly, otherwise the load fails naming the cell.
    static void storeConverted(MemTable& t, uint32_t phys, int c, sqlite3_stmt* st, int sc, uint64_t row)
    {
        const ColumnDef& def = t.column(c);
        Value v;
        switch (sc) {
        case SQLITE_INTEGER:
            v = Value::fromInt(sqlite3_column_int64(st, c));
            break;
        case SQLITE_FLOAT:
            v = Value::fromDouble(sqlite3_column_double(st, c));
            break;
        case SQLITE_TEXT:
            v = Value::fromText(textOf(st, c));
            break;
        default:
            badValue(def, row,
                     std::string("a binary value cannot be read as ") + fieldTypeDescription(def.type));
        }
        try {
            t.setValueAt(phys, c, v);
        } catch (const DbError& e) {
            badValue(def, row, e.what());
        }
    }

    static constexpr int64_t kExactInDouble = int64_t(1) << 53;

    // A column typed by its first value meets a value of another storage class (an
    // expression mixing numbers and texts): the column takes a type that holds both.
    static bool mustWiden(Load load, int sc, sqlite3_stmt* st, int c)
    {
        if (load == Load::Int)
            return sc != SQLITE_INTEGER;
        if (load == Load::Double) {
            if (sc == SQLITE_INTEGER) {
                const int64_t v = sqlite3_column_int64(st, c);
                return v > kExactInDouble || v < -kExactInDouble;
            }
            return sc != SQLITE_FLOAT;
        }
        return false; // text and blob columns take any value as it is
    }

    // Rewrites the rows before `rows` of column c: integers to floats when every one is
    // exact as a double and the newcomer is a float, otherwise everything to text.
    static void widen(MemTable& t, int c, uint32_t rows, int sc, ColumnDef& def, ColumnPlan& plan)
    {
        bool toFloat = plan.load == Load::Int && sc == SQLITE_FLOAT;
        for (uint32_t p = 0; toFloat && p < rows; ++p)
            if (!t.isNull(p, c))
                toFloat = t.intAt(p, c) <= kExactInDouble && t.intAt(p, c) >= -kExactInDouble;
        std::vector<uint32_t> filled;
        std::vector<Value> old;
        for (uint32_t p = 0; p < rows; ++p)
            if (!t.isNull(p, c)) {
                filled.push_back(p);
                old.push_back(t.valueAt(p, c));
            }
        def.type = toFloat ? FieldType::ftFloat : FieldType::ftWideMemo;
        plan.load = toFloat ? Load::Double : Load::Text;
        t.retypeColumn(c, def.type, 0);
        for (size_t i = 0; i < filled.size(); ++i)
            t.setValueAt(filled[i], c, old[i]);
    }

    // SQLite renames a repeated column of a subquery to "name:N" (the pane's wrapper makes
    // the user's query one). Give it its own name back, so that the loading rule names it
    // as it names a repeat on the other kinds.
    static void undoSubqueryRenaming(std::vector<ColumnDef>& defs)
    {
        for (size_t c = 1; c < defs.size(); ++c) {
            std::string& name = defs[c].name;
            const size_t colon = name.rfind(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == name.size() ||
                name.find_first_not_of("0123456789", colon + 1) != std::string::npos)
                continue;
            const std::string_view base(name.data(), colon);
            for (size_t i = 0; i < c; ++i) {
                if (sameFieldName(defs[i].name, base)) {
                    name.resize(colon);
                    break;
                }
            }
        }
    }

    void load(sqlite3_stmt* st, MemTable& t)
    {
        const int n = sqlite3_column_count(st);
        std::vector<ColumnDef> defs;
        std::vector<ColumnPlan> plans(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c)
            defs.push_back(
                columnFromDecl(sqlite3_column_name(st, c), sqlite3_column_decltype(st, c), plans[c]));
        undoSubqueryRenaming(defs);
        std::vector<ColumnDef> created = defs;
        for (size_t c = 0; c < created.size(); ++c)
            if (!plans[c].declared)
                created[c].type = FieldType::ftWideMemo; // until a value says otherwise
        t.create(std::move(created));

        sqlite3* db = sqlite3_db_handle(st);
        CacheCap cap(db);
        MemTable::Appender out(t);
        uint64_t row = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (++row == CacheCap::kCapAfterRows)
                cap.engage();
            beforeRow(t);
            const uint32_t phys = out.addRow();
            setRowsFetched(static_cast<int64_t>(row));
            for (int c = 0; c < n; ++c) {
                // One lookup of the cell per column; the reads below go through it. The
                // connection is used from one thread, so the unprotected value is safe here.
                sqlite3_value* val = sqlite3_column_value(st, c);
                const int sc = sqlite3_value_type(val);
                if (sc == SQLITE_NULL)
                    continue;
                ColumnPlan& plan = plans[c];
                if (plan.load == Load::Undecided) {
                    decideFromValue(sc, defs[c], plan);
                    t.retypeColumn(c, defs[c].type, 0);
                    out.reload();
                } else if (!plan.declared && mustWiden(plan.load, sc, st, c)) {
                    widen(t, c, phys, sc, defs[c], plan);
                    out.reload();
                }
                switch (plan.load) {
                case Load::Int:
                    if (sc == SQLITE_INTEGER) {
                        const int64_t v = sqlite3_value_int64(val);
                        if (v < plan.lo || v > plan.hi)
                            plan.widen = true;
                        out.setInt(c, v);
                        continue;
                    }
                    break;
                case Load::Double:
                    if (sc == SQLITE_FLOAT || sc == SQLITE_INTEGER) {
                        out.setDouble(c, sqlite3_value_double(val));
                        continue;
                    }
                    break;
                case Load::Text:
                    out.setBytes(c, sc != SQLITE_BLOB ? textOf(val) : blobOf(val));
                    continue;
                case Load::Blob:
                    out.setBytes(c, sc == SQLITE_BLOB ? blobOf(val) : textOf(val));
                    continue;
                case Load::Decimal:
                    if (sc != SQLITE_BLOB) {
                        bool ok = false;
                        const std::string_view text = textOf(st, c);
                        const std::string digits = normaliseDecimal(text, &ok);
                        if (!ok)
                            badValue(defs[c], row, notValid(text, "BCD"));
                        out.setBytes(c, digits);
                        continue;
                    }
                    break;
                case Load::Bool:
                    if (sc == SQLITE_INTEGER) {
                        out.setInt(c, sqlite3_column_int64(st, c) != 0);
                        continue;
                    }
                    break;
                case Load::Date:
                case Load::Time:
                case Load::DateTime:
                    if (sc == SQLITE_TEXT)
                        break; // parsed below, like any text in a typed column
                    badValue(defs[c], row,
                             notValid(textOf(st, c), plan.load == Load::Date   ? "date"
                                                     : plan.load == Load::Time ? "time"
                                                                               : "date and time"));
                case Load::Undecided:
                    break;
                }
                storeConverted(t, phys, c, st, sc, row);
                out.reload(); // a converted write may have moved the column's cells
            }
        }
        if (rc != SQLITE_DONE)
            throw DbError(sqlite3_errmsg(db));
        for (int c = 0; c < n; ++c)
            if (plans[c].widen)
                t.retypeColumn(c, FieldType::ftLargeint, 0);
        t.first();
    }

    sqlite3* db_ = nullptr;
};

} // namespace

std::unique_ptr<Driver> makeSqliteDriver()
{
    return std::make_unique<SqliteDriver>();
}

} // namespace qv::db
