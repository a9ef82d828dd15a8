// The catalog of one database for a whole-database comparison: its ordinary tables with their
// columns, primary key, unique constraints of NOT NULL columns, foreign keys and estimated rows,
// read in a few statements (not one per table), so that hundreds of tables list quickly.
#include "session/DatabaseCatalogRead.h"

#include "db/AsciiText.h"

#include <algorithm>
#include <map>

namespace qv::session {

namespace {

std::string lower(std::string_view s)
{
    return db::text::asciiLower(s);
}

// The constructor binds the parameters, opens the query and moves to its first row, so a caller
// can test more() straight away. It reads while more() holds and calls next() at the end of each
// pass; a loop without next() would stay on the same row.
struct Rows {
    db::Query q;
    explicit Rows(db::Connection& conn, const std::string& sql,
                  const std::vector<std::pair<const char*, std::string>>& params = {})
        : q(&conn)
    {
        q.setSql(sql);
        for (const auto& [name, value] : params)
            q.setParamText(name, value);
        q.open();
        q.first();
    }
    bool more() const { return !q.eof(); }
    void next() { q.next(); }
    std::string text(const char* c) const { return q.fieldText(c); }
    int64_t num(const char* c) const { return q.fieldInt(c); }
    bool null(const char* c) const { return q.fieldValue(c).isNull(); }
};

// Rows of (table, constraint, type, position, column, referenced table, referenced column,
// deferrable) in constraint and position order, folded into the tables.
struct ConstraintRow {
    std::string table, name, type; // type: "p", "u", "f"
    std::string column, refTable, refColumn;
    bool deferrable = false;
};

// Folds in two passes: the rows are first gathered by constraint, then each group becomes one key
// or reference of its table. The tables must already have their columns, because a unique
// constraint is kept only after looking up whether its columns are NOT NULL. Rows ("orders", "pk",
// "p", "a") and ("orders", "pk", "p", "b") give primaryKey {a, b}.
void foldConstraints(std::vector<CatalogTable>& tables, const std::vector<ConstraintRow>& rows)
{
    // The pointers go into the vector's own elements, so no table may be added or removed while
    // this map is in use.
    std::map<std::string, CatalogTable*> byName;
    for (CatalogTable& t : tables)
        byName[t.name] = &t;
    // (table, constraint) -> columns, in the rows' order.
    std::map<std::pair<std::string, std::string>, std::vector<const ConstraintRow*>> groups;
    // The map sorts by its key, so the order in which constraints first appear is kept here; it
    // decides the order of uniqueNotNull and foreignKeys.
    std::vector<std::pair<std::string, std::string>> order;
    for (const ConstraintRow& r : rows) {
        // The type is part of the key, so a unique constraint and a foreign key that share a name
        // on one table stay two groups. The separator keeps name and type from running into each
        // other.
        auto key = std::make_pair(r.table, r.name + '\x1f' + r.type);
        auto [it, added] = groups.try_emplace(key);
        if (added)
            order.push_back(key);
        it->second.push_back(&r);
    }
    for (const auto& key : order) {
        const auto& g = groups[key];
        auto t = byName.find(key.first);
        // Constraint rows may name tables the listing left out, such as the partitions of a
        // PostgreSQL table; they are dropped here.
        if (t == byName.end())
            continue;
        CatalogTable& table = *t->second;
        // The type, name, referenced table and deferrable flag belong to the whole constraint and
        // repeat on each of its rows, so the first row is enough for them.
        const ConstraintRow& head = *g.front();
        std::vector<std::string> cols;
        for (const ConstraintRow* r : g)
            cols.push_back(r->column);
        if (head.type == "p") {
            // A unique constraint may be folded before the primary key of its table is known,
            // which is why the two are compared only after this loop.
            table.primaryKey = cols;
        } else if (head.type == "u") {
            // A unique constraint lets several rows hold NULL, so with one nullable column it
            // cannot identify a row. With a NOT NULL and b nullable, unique (a, b) is dropped; a
            // column the table does not list counts as nullable too.
            const bool allNotNull = std::all_of(cols.begin(), cols.end(), [&](const std::string& c) {
                const CatalogColumn* col = table.column(c);
                return col && col->notNull;
            });
            // Two indexes on the same columns in the same order are kept once. The comparison
            // respects order, so (a, b) and (b, a) both stay.
            if (allNotNull && std::find(table.uniqueNotNull.begin(), table.uniqueNotNull.end(), cols) ==
                                  table.uniqueNotNull.end())
                table.uniqueNotNull.push_back(cols);
        } else if (head.type == "f") {
            CatalogForeignKey fk;
            fk.name = head.name;
            fk.columns = cols;
            fk.referencedTable = head.refTable;
            for (const ConstraintRow* r : g)
                fk.referencedColumns.push_back(r->refColumn);
            fk.deferrable = head.deferrable;
            table.foreignKeys.push_back(std::move(fk));
        }
    }
    // A unique set equal to the primary key says nothing more.
    for (CatalogTable& t : tables)
        std::erase_if(t.uniqueNotNull, [&](const std::vector<std::string>& u) { return u == t.primaryKey; });
}

// Settles the schema name first, since every later statement filters on it. Then come the tables,
// their columns and last the constraints, each step filling in what the one before it listed.
void readPostgres(db::Connection& conn, const std::string& schemaAsked, Catalog& out)
{
    std::string schema = schemaAsked;
    if (schema.empty()) {
        Rows r(conn, "select current_schema() as s");
        // current_schema() is NULL when no schema on the search path exists, so there is nothing
        // to read.
        if (!r.more() || r.null("s"))
            throw db::DbError("the connection has no current schema (search_path names none that exists)");
        schema = r.text("s");
    } else {
        // Without this check a misspelled schema would look like an existing one that has no
        // tables. The count always returns one row, so more() need not be asked.
        Rows r(conn, "select count(*) as n from pg_namespace where nspname = :s", {{"s", schema}});
        if (r.num("n") == 0)
            throw db::DbError("no schema named '" + schema + "'");
    }
    out.schema = schema;
    {
        // The escaped underscore matches only itself. As a wildcard it would also hide a user's
        // schema such as "pgsales". Collation "C" orders by bytes, whatever the locale of the
        // database.
        Rows r(conn, "select nspname as s from pg_namespace where nspname <> 'information_schema' "
                     "and nspname not like 'pg\\_%' order by nspname collate \"C\"");
        while (r.more()) {
            out.schemas.push_back(r.text("s"));
            r.next();
        }
    }
    {
        // Takes ordinary tables ('r') and partitioned parents ('p') but not the partitions, so a
        // partitioned table is listed once, under its parent's name.
        Rows r(conn,
               "select c.relname as tbl, c.reltuples::bigint as est from pg_class c "
               "join pg_namespace n on n.oid = c.relnamespace "
               "where n.nspname = :s and c.relkind in ('r', 'p') and not c.relispartition "
               "order by c.relname collate \"C\"",
               {{"s", schema}});
        for (; r.more(); r.next()) {
            CatalogTable t;
            t.name = r.text("tbl");
            // Newer PostgreSQL servers report -1 for a table never vacuumed or analysed, which is
            // also the catalog's mark for no estimate; NULL and anything lower become -1 as well.
            t.estimatedRows = r.null("est") ? -1 : std::max<int64_t>(-1, r.num("est"));
            out.tables.push_back(std::move(t));
        }
    }
    // Built only once the table list is complete: a later push_back could move the elements and
    // leave these pointers dangling.
    std::map<std::string, CatalogTable*> byName;
    for (CatalogTable& t : out.tables)
        byName[t.name] = &t;
    {
        // System columns have an attnum below 1, and a dropped column keeps its row in
        // pg_attribute, so both are filtered out. Partitions are not filtered here; their columns
        // fall away at the lookup by name.
        Rows r(conn,
               "select c.relname as tbl, a.attname as col, format_type(a.atttypid, a.atttypmod) as typ, "
               "a.attnotnull as nn from pg_attribute a join pg_class c on c.oid = a.attrelid "
               "join pg_namespace n on n.oid = c.relnamespace "
               "where n.nspname = :s and c.relkind in ('r', 'p') and a.attnum > 0 and not a.attisdropped "
               "order by c.relname collate \"C\", a.attnum",
               {{"s", schema}});
        for (; r.more(); r.next())
            if (auto it = byName.find(r.text("tbl")); it != byName.end())
                it->second->columns.push_back({r.text("col"), lower(r.text("typ")), r.num("nn") != 0});
    }
    std::vector<ConstraintRow> rows;
    {
        // unnest with ordinality numbers the key's columns from 1, and confkey[k.ord] picks the
        // referenced column at the same position: conkey {3,1} with confkey {1,2} pairs column 3
        // with 1 and column 1 with 2. In the index half, indnkeyatts cuts off INCLUDE columns:
        // unique (a, b) include (c) has three entries in indkey but two key columns, so c is left
        // out.
        Rows r(conn,
               "select * from ("
               "select cl.relname as tbl, con.conname as cname, con.contype::text as ctype, "
               "con.condeferrable as dfr, a.attname as col, rf.relname as rtbl, ra.attname as rcol, "
               "(rn.nspname = n.nspname) as same_schema, k.ord as ord "
               "from pg_constraint con join pg_class cl on cl.oid = con.conrelid "
               "join pg_namespace n on n.oid = cl.relnamespace "
               "cross join lateral unnest(con.conkey) with ordinality as k(attnum, ord) "
               "join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.attnum "
               "left join pg_class rf on rf.oid = con.confrelid "
               "left join pg_namespace rn on rn.oid = rf.relnamespace "
               "left join pg_attribute ra on ra.attrelid = con.confrelid and ra.attnum = con.confkey[k.ord] "
               "where n.nspname = :s and con.contype in ('p', 'u', 'f') "
               // Unique indexes that back no constraint (no expression, no predicate; key
               // columns only).
               "union all "
               "select cl.relname, ic.relname, 'u', false, a.attname, null, null, true, k.ord "
               "from pg_index i join pg_class cl on cl.oid = i.indrelid "
               "join pg_namespace n on n.oid = cl.relnamespace join pg_class ic on ic.oid = i.indexrelid "
               "cross join lateral unnest(i.indkey::int2[]) with ordinality as k(attnum, ord) "
               "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum "
               "where n.nspname = :s and i.indisunique and not i.indisprimary and i.indpred is null "
               "and i.indexprs is null and k.ord <= i.indnkeyatts "
               "and not exists (select 1 from pg_constraint c where c.conindid = i.indexrelid)"
               ") x order by tbl collate \"C\", cname collate \"C\", ord",
               {{"s", schema}});
        for (; r.more(); r.next()) {
            const std::string type = r.text("ctype");
            // Tested for foreign keys only, because a primary key or unique constraint has no
            // referenced table and its same_schema is NULL. All rows of one foreign key carry the
            // same value, so it is dropped whole.
            if (type == "f" && r.num("same_schema") == 0)
                continue; // a reference into another schema orders nothing here
            rows.push_back({r.text("tbl"), r.text("cname"), type, r.text("col"), r.text("rtbl"),
                            r.text("rcol"), r.num("dfr") != 0});
        }
    }
    foldConstraints(out.tables, rows);
}

// Reads the database the connection has selected; the later statements filter on database(), so it
// must not change in between.
void readMysql(db::Connection& conn, Catalog& out)
{
    {
        Rows r(conn, "select database() as s");
        if (!r.more() || r.null("s"))
            throw db::DbError("the connection names no database");
        out.schema = r.text("s");
    }
    {
        // Ordering by binary compares bytes, so the list does not depend on the collation of
        // information_schema. The type 'BASE TABLE' leaves views out.
        Rows r(conn,
               "select table_name as tbl, table_rows as est from information_schema.tables "
               "where table_schema = database() and table_type = 'BASE TABLE' order by binary table_name");
        for (; r.more(); r.next()) {
            CatalogTable t;
            t.name = r.text("tbl");
            t.estimatedRows = r.null("est") ? -1 : r.num("est");
            out.tables.push_back(std::move(t));
        }
    }
    std::map<std::string, CatalogTable*> byName;
    for (CatalogTable& t : out.tables)
        byName[t.name] = &t;
    {
        // column_type is the full declaration, such as "varchar(20)" or "int unsigned", where
        // data_type would give only the bare name.
        Rows r(conn, "select table_name as tbl, column_name as col, column_type as typ, is_nullable as nl "
                     "from information_schema.columns where table_schema = database() "
                     "order by binary table_name, ordinal_position");
        for (; r.more(); r.next())
            if (auto it = byName.find(r.text("tbl")); it != byName.end())
                it->second->columns.push_back({r.text("col"), lower(r.text("typ")), r.text("nl") == "NO"});
    }
    std::vector<ConstraintRow> rows;
    {
        // The join needs the table name as well: MySQL names every primary key PRIMARY, so schema
        // and constraint name alone would mix the key columns of all tables.
        Rows r(conn,
               "select k.table_name as tbl, k.constraint_name as cname, t.constraint_type as ctype, "
               "k.column_name as col, k.referenced_table_name as rtbl, k.referenced_column_name as rcol, "
               "k.referenced_table_schema as rschema "
               "from information_schema.table_constraints t join information_schema.key_column_usage k "
               "on k.constraint_schema = t.constraint_schema and k.constraint_name = t.constraint_name "
               "and k.table_name = t.table_name "
               "where t.table_schema = database() and t.constraint_type in ('PRIMARY KEY', 'UNIQUE', "
               "'FOREIGN KEY') "
               "order by binary k.table_name, binary k.constraint_name, k.ordinal_position");
        for (; r.more(); r.next()) {
            const std::string ct = r.text("ctype");
            // The statement returns only three constraint types, so what is neither a primary key
            // nor unique is a foreign key.
            const std::string type = ct == "PRIMARY KEY" ? "p" : ct == "UNIQUE" ? "u" : "f";
            if (type == "f" && r.text("rschema") != out.schema)
                continue;
            rows.push_back(
                {r.text("tbl"), r.text("cname"), type, r.text("col"), r.text("rtbl"), r.text("rcol"), false});
        }
    }
    foldConstraints(out.tables, rows);
}

void readSqlite(db::Connection& conn, Catalog& out)
{
    out.schema = "main";
    {
        Rows r(conn, "select name as tbl from main.sqlite_master where type = 'table' "
                     "and name not like 'sqlite\\_%' escape '\\' order by name");
        for (; r.more(); r.next()) {
            CatalogTable t;
            t.name = r.text("tbl");
            out.tables.push_back(std::move(t));
        }
    }
    std::map<std::string, CatalogTable*> byName;
    for (CatalogTable& t : out.tables)
        byName[t.name] = &t;
    std::vector<ConstraintRow> rows;
    {
        Rows r(conn, "select m.name as tbl, p.name as col, p.type as typ, p.\"notnull\" as nn, p.pk as pk "
                     "from main.sqlite_master m join pragma_table_info(m.name, 'main') p "
                     "where m.type = 'table' order by m.name, p.cid");
        std::map<std::string, std::map<int64_t, std::string>> pk;
        for (; r.more(); r.next()) {
            auto it = byName.find(r.text("tbl"));
            if (it == byName.end())
                continue;
            const int64_t pkPos = r.num("pk");
            // A primary key column of SQLite may hold NULL unless declared NOT NULL (except
            // the rowid alias); a key it was declared with still identifies the rows compared.
            it->second->columns.push_back(
                {r.text("col"), lower(r.text("typ")), r.num("nn") != 0 || pkPos > 0});
            if (pkPos > 0)
                pk[it->first][pkPos] = r.text("col");
        }
        for (auto& [table, cols] : pk)
            for (auto& [pos, col] : cols)
                rows.push_back({table, "primary", "p", col, "", "", false});
    }
    {
        // Indexes of origin 'pk' are left out because the primary key was read above, and partial
        // ones because they constrain only some rows.
        Rows r(conn, "select m.name as tbl, il.name as iname, ii.name as col "
                     "from main.sqlite_master m join pragma_index_list(m.name, 'main') il "
                     "join pragma_index_info(il.name, 'main') ii "
                     "where m.type = 'table' and il.\"unique\" and il.origin <> 'pk' and not il.partial "
                     "order by m.name, il.name, ii.seqno");
        for (; r.more(); r.next())
            rows.push_back(
                {r.text("tbl"), r.text("iname"), "u", r.null("col") ? "" : r.text("col"), "", "", false});
        // An index on an expression has a NULL column: not a set of columns.
        std::vector<std::pair<std::string, std::string>> broken;
        // The names are collected first so that the whole index goes, not just its expression.
        // Removing only the empty row would turn unique (a, lower(b)) into a unique key on a
        // alone, which does not hold.
        for (const ConstraintRow& row : rows)
            if (row.type == "u" && row.column.empty())
                broken.emplace_back(row.table, row.name);
        std::erase_if(rows, [&](const ConstraintRow& row) {
            return row.type == "u" && std::find(broken.begin(), broken.end(),
                                                std::make_pair(row.table, row.name)) != broken.end();
        });
    }
    {
        Rows r(conn,
               "select m.name as tbl, f.id as fid, f.\"table\" as rtbl, f.\"from\" as col, f.\"to\" as rcol "
               "from main.sqlite_master m join pragma_foreign_key_list(m.name, 'main') f "
               "where m.type = 'table' order by m.name, f.id, f.seq");
        struct Fk {
            std::string table, id, ref, col, rcol;
            bool rcolNull;
        };
        std::vector<Fk> fks;
        for (; r.more(); r.next())
            fks.push_back({r.text("tbl"), r.text("fid"), r.text("rtbl"), r.text("col"), r.text("rcol"),
                           r.null("rcol")});
        // "references t" without columns names t's primary key.
        std::map<std::pair<std::string, std::string>, size_t> seen;
        for (Fk& f : fks) {
            if (f.rcolNull) {
                // Counts the columns of this foreign key met so far; the rows come in seq order,
                // so the count is the position in the referenced primary key. With t's key (b, a),
                // "foreign key (x, y) references t" pairs x with b and y with a.
                const size_t pos = seen[{f.table, f.id}]++;
                auto it = byName.find(f.ref);
                if (it == byName.end())
                    for (auto& [name, t] : byName)
                        if (db::text::sameAsciiName(name, f.ref))
                            it = byName.find(name);
                if (it != byName.end()) {
                    std::vector<std::string> pkCols;
                    // Relies on the primary key rows being in `rows` already, in key order, so
                    // this block must come after the one that reads the columns.
                    for (const ConstraintRow& row : rows)
                        if (row.type == "p" && row.table == it->first)
                            pkCols.push_back(row.column);
                    if (pos < pkCols.size())
                        f.rcol = pkCols[pos];
                }
            }
            // SQLite keeps the referenced name as written: the catalog's spelling is the table's.
            if (!byName.count(f.ref))
                for (auto& [name, t] : byName)
                    if (db::text::sameAsciiName(name, f.ref))
                        f.ref = name;
            rows.push_back({f.table, "fk" + f.id, "f", f.col, f.ref, f.rcol, false});
        }
    }
    // sqlite_stat1 holds row counts only where the database was analysed.
    try {
        // The row count is the first number of stat: "1200 3 1" gives 1200. The "0" put in front
        // lets an empty text parse as 0 instead of throwing. A missing statistics table or an
        // unreadable number ends the loop quietly, and the tables not reached keep -1.
        Rows r(conn, "select tbl, stat from main.sqlite_stat1 where idx is null or idx = tbl");
        for (; r.more(); r.next())
            if (auto it = byName.find(r.text("tbl")); it != byName.end())
                it->second->estimatedRows =
                    std::stoll("0" + r.text("stat").substr(0, r.text("stat").find(' ')));
    } catch (const db::DbError&) {
    } catch (const std::exception&) {
    }
    // The sort must be stable: it compares table names only, and an unstable one could swap the
    // columns within a composite key.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ConstraintRow& a, const ConstraintRow& b) { return a.table < b.table; });
    foldConstraints(out.tables, rows);
}

} // namespace

// The schema matters for PostgreSQL only. The catalog is built in a local object, so when a read
// throws, the caller gets no half-filled one. A kind without a case here would return an empty
// catalog, so a new kind needs its own reader.
Catalog readCatalog(db::Connection& connection, db::DbKind kind, const std::string& schema)
{
    Catalog out;
    switch (kind) {
    case db::DbKind::PostgreSQL:
        readPostgres(connection, schema, out);
        break;
    case db::DbKind::MySQL:
        readMysql(connection, out);
        break;
    case db::DbKind::SQLite:
        readSqlite(connection, out);
        break;
    }
    return out;
}

} // namespace qv::session
