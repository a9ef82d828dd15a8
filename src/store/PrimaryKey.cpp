#include "store/PrimaryKey.h"

#include "db/DbKind.h"

namespace qv::store {

namespace {

// The schema in which the connection finds an unqualified table name as the query named it:
// the first schema of the search path that holds a relation of that name, else the
// connection's current schema ("" when the search path names no existing schema).
std::string searchPathSchema(db::Query& pkColumns, const std::string& tableName)
{
    db::Query q(pkColumns.connection());
    q.setSql("select coalesce((select n.nspname\n"
             "                   from pg_catalog.pg_class c\n"
             "                  inner join pg_catalog.pg_namespace n on n.oid = c.relnamespace\n"
             "                  where c.oid = pg_catalog.to_regclass(pg_catalog.quote_ident(:table_name))),\n"
             "                pg_catalog.current_schema()) as schema_name");
    q.setParamText("table_name", tableName);
    q.open();
    return q.fieldText("schema_name");
}

} // namespace

std::vector<std::string> primaryKeyColumns(db::Query& keyValue, db::Query& pkColumns, int64_t dbmsTypeId,
                                           const std::string& tableName)
{
    if (!preparePrimaryKeyQuery(keyValue, pkColumns, dbmsTypeId, tableName))
        return {};
    pkColumns.open();
    return primaryKeyColumnNames(pkColumns.rows());
}

bool preparePrimaryKeyQuery(db::Query& keyValue, db::Query& pkColumns, int64_t dbmsTypeId,
                            const std::string& tableName)
{
    return preparePrimaryKeyQuery(storedPrimaryKeyStatement(keyValue, dbmsTypeId), pkColumns, dbmsTypeId,
                                  tableName);
}

std::string storedPrimaryKeyStatement(db::Query& keyValue, int64_t dbmsTypeId)
{
    keyValue.close();
    keyValue.setParamInt("dbms_type_id", dbmsTypeId);
    keyValue.setParamText("command_code", "GET_PK_COLUMNS");
    keyValue.open();
    return keyValue.fieldText("sql_text");
}

bool preparePrimaryKeyQuery(const std::string& stored, db::Query& pkColumns, int64_t dbmsTypeId,
                            const std::string& tableName)
{
    const std::optional<db::DbKind> kind = db::dbKindFromId(dbmsTypeId);
    if (!kind)
        return false;
    pkColumns.close();
    switch (*kind) {
    case db::DbKind::PostgreSQL: {
        const auto dot = tableName.find('.');
        const std::string schema =
            dot == std::string::npos ? searchPathSchema(pkColumns, tableName) : tableName.substr(0, dot);
        pkColumns.close();
        pkColumns.setSql(stored);
        pkColumns.setParamText("schema_name", schema);
        pkColumns.setParamText("table_name",
                               dot == std::string::npos ? tableName : tableName.substr(dot + 1));
        break;
    }
    case db::DbKind::MySQL:
        pkColumns.setSql(stored);
        pkColumns.setParamText("table_name", tableName);
        break;
    case db::DbKind::SQLite:
        // The stored text may be any select (pragma functions included); running it into a
        // temporary table lets the batch end with one plain select of column_name.
        pkColumns.setSql("drop table if exists f80cf7cf2f85;create temporary table f80cf7cf2f85 as " +
                         stored + ";select column_name from f80cf7cf2f85;");
        pkColumns.setParamText("table_name", tableName);
        break;
    }
    return true;
}

std::vector<std::string> primaryKeyColumnNames(db::MemTable& rows)
{
    std::vector<std::string> columns;
    if (rows.isEmpty())
        return columns;
    for (rows.first(); !rows.eof(); rows.next())
        columns.push_back(rows.fieldText("column_name"));
    return columns;
}

} // namespace qv::store
