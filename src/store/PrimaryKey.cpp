#include "store/PrimaryKey.h"

#include "db/DbKind.h"

namespace qv::store {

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
    keyValue.close();
    keyValue.setParamInt("dbms_type_id", dbmsTypeId);
    keyValue.setParamText("command_code", "GET_PK_COLUMNS");
    keyValue.open();
    const std::string stored = keyValue.fieldText("sql_text");

    const std::optional<db::DbKind> kind = db::dbKindFromId(dbmsTypeId);
    if (!kind)
        return false;
    pkColumns.close();
    switch (*kind) {
    case db::DbKind::PostgreSQL: {
        pkColumns.setSql(stored);
        const auto dot = tableName.find('.');
        pkColumns.setParamText("schema_name",
                               dot == std::string::npos ? std::string() : tableName.substr(0, dot));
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
