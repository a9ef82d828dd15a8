#include "script/TargetTable.h"

#include "db/MemTable.h"

#include <algorithm>
#include <map>

namespace qv::script {

namespace {

struct QualifiedName {
    std::string schema; // "" for the connection's current one
    std::string table;
};

// schema.table with each part bare or quoted ("..", `..`, [..]); no split inside quotes.
QualifiedName splitName(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const char close = c == '"' ? '"' : c == '`' ? '`' : c == '[' ? ']' : '\0';
        if (close) {
            for (++i; i < name.size(); ++i) {
                if (name[i] == close) {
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
    return {parts[parts.size() - 2], parts.back()};
}

// Runs `sql` with the text parameters given and returns the named columns of every row.
std::vector<std::vector<db::Value>> select(db::Connection& conn, const std::string& sql,
                                           const std::vector<std::pair<const char*, std::string>>& params,
                                           const std::vector<const char*>& columns)
{
    db::Query q(&conn);
    q.setSql(sql);
    for (const auto& [name, value] : params)
        q.setParamText(name, value);
    q.open();
    std::vector<std::vector<db::Value>> rows;
    for (q.first(); !q.eof(); q.next()) {
        std::vector<db::Value> row;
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
    std::map<std::string, std::vector<std::string>> byIndex;
    std::vector<std::string> broken;
    for (const auto& r : rows) {
        const std::string index = r[0].asString();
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

std::vector<std::string> texts(const std::vector<std::vector<db::Value>>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r[0].asString());
    return out;
}

TargetTable describePostgres(db::Connection& conn, const std::string& name)
{
    TargetTable t;
    const std::vector<std::pair<const char*, std::string>> p = {{"t", name}};
    t.columns = texts(select(conn,
                             "select a.attname::text as c from pg_attribute a "
                             "where a.attrelid = to_regclass(cast(:t as text)) and a.attnum > 0 "
                             "and not a.attisdropped order by a.attnum",
                             p, {"c"}));
    t.found = !t.columns.empty();
    // Unique indexes over plain columns and for all rows (a partial one binds only some).
    t.uniqueKeys = groupKeys(select(conn,
                                    "select i.indexrelid::int8::text as i, a.attname::text as c "
                                    "from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
                                    "and a.attnum = any(i.indkey) "
                                    "where i.indrelid = to_regclass(cast(:t as text)) and i.indisunique "
                                    "and i.indpred is null and i.indexprs is null order by 1, a.attnum",
                                    p, {"i", "c"}));
    return t;
}

TargetTable describeMysql(db::Connection& conn, const std::string& name)
{
    const QualifiedName q = splitName(name);
    TargetTable t;
    const std::vector<std::pair<const char*, std::string>> p = {{"s", q.schema}, {"t", q.table}};
    const char* where = " where table_schema = case when :s = '' then database() else :s end and table_name = :t ";
    t.columns = texts(select(conn,
                             std::string("select column_name as c from information_schema.columns") + where +
                                 "order by ordinal_position",
                             p, {"c"}));
    t.found = !t.columns.empty();
    t.uniqueKeys = groupKeys(select(conn,
                                    std::string("select index_name as i, column_name as c "
                                                "from information_schema.statistics") +
                                        where + "and non_unique = 0 order by index_name, seq_in_index",
                                    p, {"i", "c"}));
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
    const auto info = select(conn, "select name, pk from pragma_table_info" + args + " order by cid", p,
                             {"name", "pk"});
    t.found = !info.empty();
    std::vector<std::pair<int64_t, std::string>> pk;
    for (const auto& r : info) {
        t.columns.push_back(r[0].asString());
        if (r[1].toInt() > 0)
            pk.emplace_back(r[1].toInt(), r[0].asString());
    }
    // An INTEGER PRIMARY KEY is the rowid and has no index of its own.
    if (!pk.empty()) {
        std::sort(pk.begin(), pk.end());
        std::vector<std::string> cols;
        for (auto& [n, c] : pk)
            cols.push_back(c);
        t.uniqueKeys.push_back(std::move(cols));
    }
    const auto indexes = select(conn,
                                "select name from pragma_index_list" + args +
                                    " where \"unique\" = 1 and partial = 0",
                                p, {"name"});
    for (const auto& r : indexes) {
        std::vector<std::pair<const char*, std::string>> ip = {{"t", r[0].asString()}};
        if (!q.schema.empty())
            ip.emplace_back("s", q.schema);
        std::vector<std::vector<db::Value>> rows;
        for (const auto& c : select(conn, "select name from pragma_index_info" + args + " order by seqno", ip,
                                    {"name"}))
            rows.push_back({db::Value::fromText("i"), c[0]});
        for (auto& k : groupKeys(rows))
            t.uniqueKeys.push_back(std::move(k));
    }
    return t;
}

} // namespace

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

std::string targetSpelling(const std::vector<std::string>& columns, const std::string& name)
{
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

bool keyIsUnique(const TargetTable& table, const std::vector<std::string>& keys)
{
    std::vector<std::string> spelled;
    for (const std::string& k : keys)
        spelled.push_back(targetSpelling(table.columns, k));
    for (const std::vector<std::string>& unique : table.uniqueKeys) {
        bool held = !unique.empty();
        for (const std::string& c : unique)
            held = held && std::find(spelled.begin(), spelled.end(), c) != spelled.end();
        if (held)
            return true;
    }
    return false;
}

} // namespace qv::script
