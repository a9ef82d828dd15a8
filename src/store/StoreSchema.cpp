/*
 * Creates the tables and seed rows of an empty local store, and supplies the transaction guard
 * that store writes run under. ensureStoreSchema counts the tables, takes the write lock through
 * StoreTransaction, counts again, then runs the create statements, seeds the kinds with their key
 * statements and commits. An exception on the way unwinds through the guard's destructor, which
 * rolls everything back, table creation included, because SQLite's schema changes are
 * transactional.
 */
#include "store/StoreSchema.h"

#include "db/DbKind.h"

namespace qv::store {

namespace {

void exec(db::Connection& store, const std::string& sql)
{
    db::Query q(&store);
    q.setSql(sql);
    q.execute();
}

// Counts tables of any name, so a file holding some other program's tables is also taken as
// non-empty and left alone.
int64_t tableCount(db::Connection& store)
{
    db::Query q(&store);
    q.setSql("select count(*) as n from sqlite_master where type = 'table'");
    q.open();
    return q.fieldInt("n");
}

// Each statement meets the primary-key detection contract: one row per key column, in
// the key's own order (not the table's column order), named column_name.
const char* const kPgPkColumns = "select a.attname as column_name\n"
                                 "  from pg_catalog.pg_class c\n"
                                 " inner join pg_catalog.pg_namespace n on n.oid = c.relnamespace\n"
                                 " inner join pg_catalog.pg_constraint k on k.conrelid = c.oid\n"
                                 "                                      and k.contype = 'p'\n"
                                 " cross join lateral unnest(k.conkey) with ordinality as u(attnum, pos)\n"
                                 " inner join pg_catalog.pg_attribute a on a.attrelid = c.oid\n"
                                 "                                     and a.attnum = u.attnum\n"
                                 " where c.relkind = 'r'\n"
                                 "   and n.nspname = :schema_name\n"
                                 "   and c.relname = :table_name\n"
                                 " order by u.pos";

// MySQL always names a primary key's constraint PRIMARY, so that name picks out the key.
// database() limits the search to the connection's current database, because the same table name
// may exist in others.
const char* const kMySqlPkColumns = "select k.column_name as column_name\n"
                                    "  from information_schema.key_column_usage k\n"
                                    " where k.table_schema = database()\n"
                                    "   and k.table_name = :table_name\n"
                                    "   and k.constraint_name = 'PRIMARY'\n"
                                    " order by k.ordinal_position";

const char* const kSqlitePkColumns =
    "select name as column_name from pragma_table_info(:table_name) where pk > 0 order by pk";

// Run one by one in this order, so the index must follow its table. db_aliases has no
// autoincrement, so SQLite may give a deleted connection's id to a new one; InsertAlias allows for
// that when it picks a sort order. query_history has autoincrement and does not reuse ids.
const char* const kCreateTables[] = {
    "create table dbms_types (\n"
    "  id integer primary key,\n"
    "  dbms_name text not null,\n"
    "  is_visible integer not null default 1,\n"
    "  sort_order integer not null default 0)",
    "create table db_aliases (\n"
    "  id integer primary key,\n"
    "  alias_name text,\n"
    "  sort_order integer,\n"
    "  dbms_type_id integer)",
    "create table connect_params (\n"
    "  alias_id integer not null,\n"
    "  param_code text not null,\n"
    "  param_value text)",
    "create index connect_params_alias on connect_params (alias_id, param_code)",
    "create table settings (\n"
    "  param_code text primary key,\n"
    "  param_value text)",
    "create table query_history (\n"
    "  query_id integer primary key autoincrement,\n"
    "  alias_id integer,\n"
    "  query_text text not null)",
    "create table dbms_commands (\n"
    "  dbms_type_id integer not null,\n"
    "  command_code text not null,\n"
    "  sql_text text not null,\n"
    "  primary key (dbms_type_id, command_code))",
};

void seed(db::Connection& store)
{
    struct Kind {
        db::DbKind kind;
        const char* name;
        int64_t sortOrder;
        const char* pkColumns;
    };
    const Kind kinds[] = {
        {db::DbKind::PostgreSQL, "PostgreSQL", 1, kPgPkColumns},
        {db::DbKind::MySQL, "MySQL", 2, kMySqlPkColumns},
        {db::DbKind::SQLite, "SQLite", 3, kSqlitePkColumns},
    };
    db::Query insKind(&store);
    insKind.setSql("insert into dbms_types (id, dbms_name, is_visible, sort_order)\n"
                   "values (:id, :dbms_name, 1, :sort_order)");
    db::Query insCommand(&store);
    insCommand.setSql("insert into dbms_commands (dbms_type_id, command_code, sql_text)\n"
                      "values (:dbms_type_id, 'GET_PK_COLUMNS', :sql_text)");
    // Both inserts are reused for each kind, and every parameter is set again in each round, so no
    // value carries over from the previous kind.
    for (const Kind& k : kinds) {
        insKind.setParamInt("id", db::dbKindId(k.kind));
        insKind.setParamText("dbms_name", k.name);
        insKind.setParamInt("sort_order", k.sortOrder);
        insKind.execute();
        insCommand.setParamInt("dbms_type_id", db::dbKindId(k.kind));
        insCommand.setParamText("sql_text", k.pkColumns);
        insCommand.execute();
    }
}

} // namespace

StoreTransaction::StoreTransaction(db::Connection& store) : store_(store)
{
    // The write lock is taken at once, not at the first write, so what is read inside the
    // transaction cannot be changed by another process before the commit. If this throws, the
    // object was never constructed and no rollback runs.
    exec(store_, "begin immediate");
    open_ = true;
}

StoreTransaction::~StoreTransaction()
{
    if (!open_)
        return;
    // A destructor that lets an exception out ends the program, and this one often runs while
    // another exception is already on its way.
    try {
        exec(store_, "rollback");
    } catch (const db::DbError&) {
        // SQLite may already have rolled back (e.g. after an I/O error); nothing is left to undo.
    }
}

void StoreTransaction::commit()
{
    // The flag is cleared only after the commit has succeeded, so a failed commit still gets its
    // rollback from the destructor.
    exec(store_, "commit");
    open_ = false;
}

bool ensureStoreSchema(db::Connection& store)
{
    // Reading first keeps a read-only store with tables usable: only an empty store is
    // written to, and only under the write lock, after checking again (another process may
    // have created the tables meanwhile).
    if (tableCount(store) > 0)
        return false;
    StoreTransaction tx(store);
    // Returning here ends the transaction through the destructor's rollback, with nothing written.
    if (tableCount(store) > 0)
        return false;
    for (const char* sql : kCreateTables)
        exec(store, sql);
    seed(store);
    tx.commit();
    return true;
}

} // namespace qv::store
