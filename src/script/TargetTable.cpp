/*
 * Reads the description of a table from the catalog of PostgreSQL, MySQL or SQLite and answers
 * questions about its columns and keys. describeTargetTable picks the reader for the dialect; the
 * reader fills the column details, has listColumns derive the name list from them, then gathers
 * unique keys and self-references. Catalog rows come back from select as values by position, and
 * groupKeys and groupReferences fold them into one entry per index or constraint. The later
 * questions all go through targetSpelling, so they agree on which column a name means.
 */
#include "script/TargetTable.h"

#include "db/MemTable.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace qv::script {

namespace {

// Both parts are stored without their quotes, ready to be bound as parameters.
struct QualifiedName {
    std::string schema; // "" for the connection's current one
    std::string table;
};

// schema.table with each part bare or quoted ("..", `..`, [..]); no split inside quotes.
QualifiedName splitName(const std::string& name)
{
    // Starts with one empty part so that parts.back() is valid from the first character on.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A NUL here means that the character opens no quoted part.
        const char close = c == '"' ? '"' : c == '`' ? '`' : c == '[' ? ']' : '\0';
        if (close) {
            for (++i; i < name.size(); ++i) {
                if (name[i] == close) {
                    // Inside quotes a doubled closing character adds one to the name, so "a""b"
                    // becomes a"b; for [..] the first ] ends the part.
                    if (close != ']' && i + 1 < name.size() && name[i + 1] == close) {
                        parts.back() += close;
                        ++i;
                        continue;
                    }
                    break;
                }
                parts.back() += name[i];
            }
        } else if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() == 1)
        return {"", parts[0]};
    // Only the last two parts count: public."Order.Lines" gives schema public and table
    // Order.Lines, and a.b.c gives b and c.
    return {parts[parts.size() - 2], parts.back()};
}

// Runs `sql` with the text parameters given and returns the named columns of every row.
std::vector<std::vector<db::Value>> select(db::Connection& conn, const std::string& sql,
                                           const std::vector<std::pair<const char*, std::string>>& params,
                                           const std::vector<const char*>& columns)
{
    // A DbError from the query is not caught here; it passes through the reader up to
    // describeTargetTable.
    db::Query q(&conn);
    q.setSql(sql);
    for (const auto& [name, value] : params)
        q.setParamText(name, value);
    q.open();
    std::vector<std::vector<db::Value>> rows;
    for (q.first(); !q.eof(); q.next()) {
        std::vector<db::Value> row;
        // Values follow the order of `columns`, not that of the select list, and callers index
        // them by that position. Changing a list therefore means changing the r[n] uses too.
        for (const char* c : columns)
            row.push_back(q.fieldValue(c));
        rows.push_back(std::move(row));
    }
    q.close();
    return rows;
}

// Rows of (index, column) in column order -> one column set per index; an index with a
// column that is no plain column (an expression) is left out.
std::vector<std::vector<std::string>> groupKeys(const std::vector<std::vector<db::Value>>& rows)
{
    // The map orders the indexes by name, while the columns of each keep the order in which the
    // rows arrive.
    std::map<std::string, std::vector<std::string>> byIndex;
    std::vector<std::string> broken;
    for (const auto& r : rows) {
        const std::string index = r[0].asString();
        // One null column name spoils the whole index: for a unique index over (a, lower(b)),
        // keeping just (a) would claim that a alone is unique.
        if (r[1].isNull())
            broken.push_back(index);
        else
            byIndex[index].push_back(r[1].asString());
    }
    std::vector<std::vector<std::string>> keys;
    for (auto& [index, cols] : byIndex)
        if (std::find(broken.begin(), broken.end(), index) == broken.end())
            keys.push_back(std::move(cols));
    return keys;
}

// Folds ASCII letters only; UTF-8 bytes pass unchanged. It serves for engine names, column types
// and collations.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Gives `none` for a null, so a caller chooses how an absent precision or scale is stored.
int intOr(const db::Value& v, int none)
{
    return v.isNull() ? none : static_cast<int>(v.toInt());
}

// Rows of (constraint, column, referenced column) in key order -> one self-reference each.
std::vector<SelfReference> groupReferences(const std::vector<std::vector<db::Value>>& rows)
{
    // The rows of one constraint fill both lists in step, so columns[i] refers to referenced[i].
    // The rows must come in key order.
    std::map<std::string, SelfReference> byName;
    for (const auto& r : rows) {
        SelfReference& ref = byName[r[0].asString()];
        ref.columns.push_back(r[1].asString());
        ref.referenced.push_back(r[2].asString());
    }
    std::vector<SelfReference> refs;
    for (auto& [name, ref] : byName)
        refs.push_back(std::move(ref));
    return refs;
}

// Must run after the details are filled. A table counts as found when it has at least one column,
// so a catalog query without rows means an unknown table.
void listColumns(TargetTable& t)
{
    for (const TargetColumn& c : t.details)
        t.columns.push_back(c.name);
    t.found = !t.columns.empty();
}

// The name goes to to_regclass as written, quotes and schema included, so the server resolves it
// by its own rules and search path. An unknown name gives null there, and thus no rows.
TargetTable describePostgres(db::Connection& conn, const std::string& name)
{
    TargetTable t;
    const std::vector<std::pair<const char*, std::string>> p = {{"t", name}};
    // A numeric's typmod holds (precision << 16 | scale) + 4; a time's or timestamp's, its
    // fractional digits (-1: six).
    const auto cols = select(conn,
                             "select a.attnum::text as n, a.attname::text as c, a.attgenerated::text as g, "
                             "a.attidentity::text as i, coalesce(bt.typname, ty.typname)::text as ty, "
                             "a.atttypmod as tm, coalesce(not co.collisdeterministic, false) as nd, "
                             "a.attrelid::int8::text as r "
                             "from pg_attribute a join pg_type ty on ty.oid = a.atttypid "
                             "left join pg_type bt on ty.typtype = 'd' and bt.oid = ty.typbasetype "
                             "left join pg_collation co on co.oid = a.attcollation "
                             "where a.attrelid = to_regclass(cast(:t as text)) and a.attnum > 0 "
                             "and not a.attisdropped order by a.attnum",
                             p, {"n", "c", "g", "i", "ty", "tm", "nd", "r"});
    // The indexes r[0] to r[7] follow the column list passed above: number, name, generated,
    // identity, type, typmod, collation flag and table oid.
    for (const auto& r : cols) {
        TargetColumn c;
        // The column number is kept as text because misplacedColumns compares it with the number
        // that the driver reports.
        c.id = r[0].asString();
        c.name = r[1].asString();
        // attgenerated is an empty string for an ordinary column, so a null test alone would not
        // do.
        c.generated = !r[2].isNull() && !r[2].asString().empty();
        // The letter a stands for "generated always as identity"; "by default" columns have d and
        // leave this false.
        c.identityAlways = r[3].asString() == "a";
        c.type = r[4].asString();
        const int typmod = intOr(r[5], -1);
        if (c.type == "numeric" && typmod >= 4) {
            // numeric(10,2) has typmod ((10 << 16) | 2) + 4 = 655366. Less 4, the upper half gives
            // 10 and the lower half 2. A plain numeric has typmod -1 and skips this branch.
            c.precision = ((typmod - 4) >> 16) & 0xffff;
            c.scale = (typmod - 4) & 0xffff;
        } else if (c.type == "timestamp" || c.type == "timestamptz" || c.type == "time" ||
                   c.type == "timetz") {
            c.scale = typmod >= 0 ? typmod : 6;
        }
        // A nondeterministic collation may hold different spellings equal, so it is treated like
        // citext.
        c.foldsCase = c.type == "citext" || r[6].toBool();
        c.padSpace = c.type == "bpchar";
        // The oid is the same in each row; it identifies the table in misplacedColumns.
        t.tableId = r[7].asString();
        t.details.push_back(std::move(c));
    }
    listColumns(t);
    // Unique indexes over plain columns and for all rows (a partial one binds only some).
    t.uniqueKeys = groupKeys(select(conn,
                                    "select i.indexrelid::int8::text as i, a.attname::text as c "
                                    "from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
                                    "and a.attnum = any(i.indkey) "
                                    "where i.indrelid = to_regclass(cast(:t as text)) and i.indisunique "
                                    "and i.indpred is null and i.indexprs is null order by 1, a.attnum",
                                    p, {"i", "c"}));
    // Foreign keys checked at each statement (not deferred to the commit).
    t.selfReferences = groupReferences(select(
        conn,
        "select c.oid::int8::text as i, a.attname::text as c, b.attname::text as r "
        "from pg_constraint c cross join lateral unnest(c.conkey, c.confkey) with ordinality as k(ck, rk, n) "
        "join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.ck "
        "join pg_attribute b on b.attrelid = c.confrelid and b.attnum = k.rk "
        "where c.conrelid = to_regclass(cast(:t as text)) and c.confrelid = c.conrelid "
        "and c.contype = 'f' and not c.condeferred order by 1, k.n",
        p, {"i", "c", "r"}));
    return t;
}

// Engines whose statements a failure rolls back.
bool transactionalEngine(const std::string& engine)
{
    // An empty engine name counts as transactional, and letter case does not matter.
    const std::string e = lower(engine);
    return e.empty() || e == "innodb" || e == "rocksdb" || e == "tokudb" || e == "xtradb";
}

// Unlike the PostgreSQL reader, this one splits the name itself, since information_schema holds
// schema and table as separate plain texts.
TargetTable describeMysql(db::Connection& conn, const std::string& name)
{
    const QualifiedName q = splitName(name);
    TargetTable t;
    const std::vector<std::pair<const char*, std::string>> p = {{"s", q.schema}, {"t", q.table}};
    // Shared by all four queries below, so each of them must read a view with table_schema and
    // table_name columns. An empty schema parameter selects the connection's current database.
    const char* where = " where table_schema = case when :s = '' then database() else :s end and table_name = :t ";
    const auto cols =
        select(conn,
               std::string("select column_name as c, lower(data_type) as ty, column_type as ct, "
                           "numeric_precision as np, numeric_scale as ns, datetime_precision as dp, "
                           "is_generated as g, collation_name as co, table_schema as s, "
                           "table_name as tn from information_schema.columns") +
                   where + "order by ordinal_position",
               p, {"c", "ty", "ct", "np", "ns", "dp", "g", "co", "s", "tn"});
    for (const auto& r : cols) {
        TargetColumn c;
        c.name = r[0].asString();
        // Here the name itself serves as the column's id.
        c.id = c.name;
        c.type = r[1].asString();
        // The sign is read from the full column type, such as "int(10) unsigned", as data_type
        // gives just "int".
        c.isUnsigned = lower(r[2].asString()).find("unsigned") != std::string::npos;
        const bool decimal = c.type == "decimal" || c.type == "numeric";
        if (decimal) {
            // -1 marks a precision or scale that the catalog does not give; for the time types
            // below, a null means no fractional digits.
            c.precision = intOr(r[3], -1);
            c.scale = intOr(r[4], -1);
        } else if (c.type == "datetime" || c.type == "timestamp" || c.type == "time") {
            c.scale = intOr(r[5], 0);
        }
        c.generated = r[6].asString() == "ALWAYS";
        // Columns without a collation, such as numbers, leave both flags untouched.
        if (!r[7].isNull()) {
            // Every collation but a _bin one (and binary) ignores case; all but the NO PAD
            // ones ignore trailing blanks.
            const std::string co = lower(r[7].asString());
            // For utf8mb4_bin the last four characters are _bin, so case counts; for
            // utf8mb4_general_ci it is folded.
            c.foldsCase = co.size() < 4 || co.compare(co.size() - 4, 4, "_bin") != 0;
            c.padSpace = co.find("nopad") == std::string::npos;
        }
        // Schema and table are taken from the catalog's answer, so the schema is filled in even
        // when the name was given without one.
        t.schema = r[8].asString();
        t.tableId = r[9].asString();
        t.details.push_back(std::move(c));
    }
    listColumns(t);
    // Index parts that are expressions have a null column_name, by which groupKeys drops the
    // index.
    t.uniqueKeys = groupKeys(select(conn,
                                    std::string("select index_name as i, column_name as c "
                                                "from information_schema.statistics") +
                                        where + "and non_unique = 0 order by index_name, seq_in_index",
                                    p, {"i", "c"}));
    // The condition that the referenced table is the table itself leaves out foreign keys to other
    // tables.
    t.selfReferences = groupReferences(
        select(conn,
               std::string("select constraint_name as i, column_name as c, referenced_column_name as r "
                           "from information_schema.key_column_usage") +
                   where +
                   "and referenced_table_schema = table_schema and referenced_table_name = table_name "
                   "order by constraint_name, ordinal_position",
               p, {"i", "c", "r"}));
    const auto engine =
        select(conn, std::string("select engine as e from information_schema.tables") + where, p, {"e"});
    // Without a row or with a null engine, as for a view, the engine and transactional fields keep
    // their defaults.
    if (!engine.empty() && !engine[0][0].isNull()) {
        t.engine = engine[0][0].asString();
        t.transactional = transactionalEngine(t.engine);
    }
    return t;
}

TargetTable describeSqlite(db::Connection& conn, const std::string& name)
{
    const QualifiedName q = splitName(name);
    const std::string args = q.schema.empty() ? "(:t)" : "(:t, :s)";
    std::vector<std::pair<const char*, std::string>> p = {{"t", q.table}};
    if (!q.schema.empty())
        p.emplace_back("s", q.schema);
    TargetTable t;
    t.tableId = q.table;
    t.schema = q.schema;
    // hidden: 2 and 3 are generated columns (virtual, stored); 1 a virtual table's hidden one.
    const auto info = select(conn,
                             "select name, pk, lower(type) as type, hidden from pragma_table_xinfo" + args +
                                 " where hidden <> 1 order by cid",
                             p, {"name", "pk", "type", "hidden"});
    // Pairs of the place in the primary key, counted from 1, and the column name.
    std::vector<std::pair<int64_t, std::string>> pk;
    for (const auto& r : info) {
        TargetColumn c;
        c.name = r[0].asString();
        c.id = c.name;
        c.type = r[2].asString();
        // The query has already left out hidden value 1, so 2 and above are the generated kinds.
        c.generated = r[3].toInt() >= 2;
        t.details.push_back(std::move(c));
        if (r[1].toInt() > 0)
            pk.emplace_back(r[1].toInt(), r[0].asString());
    }
    listColumns(t);
    // An INTEGER PRIMARY KEY is the rowid and has no index of its own.
    if (!pk.empty()) {
        // Columns arrive in table order, but a key may be declared in another: for primary key (b,
        // a), b has place 1 and a place 2. References without column names rely on this order.
        std::sort(pk.begin(), pk.end());
        std::vector<std::string> cols;
        for (auto& [n, c] : pk)
            cols.push_back(c);
        // Added for other primary keys as well, which may then appear again among the indexes
        // below; a repeated set does not change the answer of keyIsUnique.
        t.uniqueKeys.push_back(std::move(cols));
    }
    // Partial indexes are left out because they make only some of the rows unique.
    const auto indexes = select(conn,
                                "select name from pragma_index_list" + args +
                                    " where \"unique\" = 1 and partial = 0",
                                p, {"name"});
    for (const auto& r : indexes) {
        std::vector<std::pair<const char*, std::string>> ip = {{"t", r[0].asString()}};
        if (!q.schema.empty())
            ip.emplace_back("s", q.schema);
        std::vector<std::vector<db::Value>> rows;
        // The index's own collation decides which of its keys are equal.
        for (const auto& c : select(conn,
                                    "select name, lower(coll) as coll from pragma_index_xinfo" + args +
                                        " where key = 1 order by seqno",
                                    ip, {"name", "coll"})) {
            // All rows get the same made-up index name, so groupKeys returns one set, or none when
            // a key part is an expression and has a null name.
            rows.push_back({db::Value::fromText("i"), c[0]});
            for (TargetColumn& col : t.details)
                if (!c[0].isNull() && db::sameFieldName(col.name, c[0].asString())) {
                    // The flags only gather: one unique index with nocase is enough to mark the
                    // column, whatever its other indexes use.
                    col.foldsCase = col.foldsCase || c[1].asString() == "nocase";
                    col.padSpace = col.padSpace || c[1].asString() == "rtrim";
                }
        }
        for (auto& k : groupKeys(rows))
            t.uniqueKeys.push_back(std::move(k));
    }
    // A reference without a column names the primary key.
    std::vector<std::vector<db::Value>> refs;
    for (const auto& r : select(conn,
                                "select id, seq, \"table\" as tb, \"from\" as f, \"to\" as r from "
                                "pragma_foreign_key_list" +
                                    args + " order by id, seq",
                                p, {"id", "tb", "f", "r"})) {
        // Keeps just the references to the table itself; the names are compared as field names
        // are.
        if (!db::sameFieldName(r[1].asString(), q.table))
            continue;
        db::Value to = r[3];
        if (to.isNull() && !pk.empty()) {
            // Counts the columns already gathered for the same constraint, which is the place in
            // the primary key. With key (a, b), the first column without a target gets pk[0], a,
            // and the second gets pk[1], b.
            size_t n = 0;
            for (const auto& prev : refs)
                n += prev[0].asString() == r[0].asString();
            if (n < pk.size())
                to = db::Value::fromText(pk[n].second);
        }
        // The constraint's id serves as the group name, so the columns of a composite key end up
        // in one SelfReference.
        refs.push_back({db::Value::fromText(r[0].asString()), r[2], to});
    }
    t.selfReferences = groupReferences(refs);
    return t;
}

} // namespace

// An empty name, a closed connection and a DbError all give a default TargetTable, so callers need
// no error handling for an unknown table. Other exceptions pass through.
TargetTable describeTargetTable(db::Connection& connection, Dialect d, const std::string& tableName)
{
    if (tableName.empty() || !connection.isOpen())
        return {};
    try {
        switch (d) {
        case Dialect::PostgreSQL:
            return describePostgres(connection, tableName);
        case Dialect::MySQL:
            return describeMysql(connection, tableName);
        case Dialect::SQLite:
            return describeSqlite(connection, tableName);
        }
    } catch (const db::DbError&) {
        // A name the catalog cannot read (bad quoting, say) names no table it knows.
    }
    return {};
}

// Returns the table's own spelling of a column name, or "" when there is no clear match. With
// columns Id and ID, "ID" matches exactly, while "id" fits both and gives "".
std::string targetSpelling(const std::vector<std::string>& columns, const std::string& name)
{
    // The exact match must come first, or columns that differ only in case could not be reached by
    // their own names.
    for (const std::string& c : columns)
        if (c == name)
            return c;
    std::string found;
    for (const std::string& c : columns) {
        if (!db::sameFieldName(c, name))
            continue;
        if (!found.empty())
            return {}; // two columns differ only in case: neither is meant more than the other
        found = c;
    }
    return found;
}

// The pointer leads into `details` and is valid only while that list is unchanged. Null means that
// the name is unknown or ambiguous.
const TargetColumn* TargetTable::column(const std::string& name) const
{
    const std::string spelled = targetSpelling(columns, name);
    // The test for an empty spelling keeps a failed lookup from matching anything.
    for (const TargetColumn& c : details)
        if (!spelled.empty() && c.name == spelled)
            return &c;
    return nullptr;
}

// Names the query's result columns that match a column of the table but do not come from it. An
// empty optional means that this cannot be told; an empty list means that no such column was
// found.
std::optional<std::vector<std::string>> misplacedColumns(db::Connection& connection, Dialect d,
                                                         const TargetTable& table, const std::string& query)
{
    if (!table.found || !connection.isOpen() || !connection.driver())
        return std::nullopt;
    // The text as the pane runs it, without what would end a prepared statement early.
    std::string_view text = query;
    // "select a from t ; " is cut to "select a from t"; blanks and semicolons may alternate at the
    // end.
    while (!text.empty() && std::string_view(" \t\r\n\f\v;").find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    std::optional<std::vector<db::ColumnOrigin>> origins;
    try {
        // Only a DbError is turned into "cannot tell". The driver may also return no origins at
        // all, which ends the same way.
        origins = connection.driver()->describeColumns(std::string(text));
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    if (!origins)
        return std::nullopt;
    std::vector<std::string> misplaced;
    for (const db::ColumnOrigin& o : *origins) {
        const TargetColumn* written = table.column(o.name);
        if (!written)
            continue; // not a column of the table: the script leaves it out
        // PostgreSQL names the table by its oid and the column by its number; the others by
        // their names, which they compare without regard to letter case.
        const bool same = d == Dialect::PostgreSQL
                              ? !o.table.empty() && o.table == table.tableId && o.column == written->id
                              : !o.table.empty() && db::sameFieldName(o.table, table.tableId) &&
                                    db::sameFieldName(o.column, written->name) &&
                                    (table.schema.empty() || db::sameFieldName(o.database, table.schema));
        if (!same)
            misplaced.push_back(o.name);
    }
    return misplaced;
}

// True when the given columns include all columns of some unique key; extra columns do no harm.
// With a unique key (id), the columns (id, name) pass; with a unique key (id, name), id alone does
// not.
bool keyIsUnique(const TargetTable& table, const std::vector<std::string>& keys)
{
    std::vector<std::string> spelled;
    // Names are brought to the table's spelling first, as the comparison below is exact. An
    // unknown name becomes "" and so adds nothing to the match.
    for (const std::string& k : keys)
        spelled.push_back(targetSpelling(table.columns, k));
    for (const std::vector<std::string>& unique : table.uniqueKeys) {
        // An empty key set would otherwise hold for any columns.
        bool held = !unique.empty();
        for (const std::string& c : unique)
            held = held && std::find(spelled.begin(), spelled.end(), c) != spelled.end();
        if (held)
            return true;
    }
    return false;
}

} // namespace qv::script
