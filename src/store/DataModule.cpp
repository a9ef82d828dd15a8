/*
 * Sets up the program's own SQLite store and the statements that run on it, and refreshes both
 * panes when the connection list is read again. The constructor only fills in parameters and SQL
 * text; DataModuleCreate then opens the store and sees to its tables. After a change to the
 * connections, reopenAliases reruns the list query and passes control to qAliasesAfterOpen, which
 * closes what the panes had open and gives each a new copy of the list.
 */
#include "store/DataModule.h"

#include "store/StoreSchema.h"

#include <initializer_list>

namespace qv::store {

// Points at the first module constructed and does not own it; null before that and after that
// module is destroyed.
TDM* DM = nullptr;

namespace {

// Joins the parts with line breaks between them and none at the end. The break also separates
// words, so a part needs no trailing blank.
std::string lines(std::initializer_list<const char*> parts)
{
    std::string sql;
    for (const char* p : parts) {
        if (!sql.empty())
            sql += '\n';
        sql += p;
    }
    return sql;
}

} // namespace

TDM::TDM()
{
    // A second module made while the first lives leaves DM alone, and its destructor does too.
    if (DM == nullptr)
        DM = this;

    auto& p = FDConnection3.params();
    p.add("LockingMode", "Normal");
    p.add("Database", kStoreFileName);
    p.add("DriverID", "SQLite");
    // Lets the driver create the store file when it is missing (compared files are never
    // created: their connections carry no OpenMode line).
    p.add("OpenMode", "CreateUTF8");

    // The sort order set here is also the order of the panes' lists, which are copied from these
    // rows.
    qAliases.setSql(lines({"select *", "  from db_aliases a",
                           " inner join dbms_types dt on dt.id = a.dbms_type_id", " order by a.sort_order"}));
    qInsAlias.setSql(lines({"insert into db_aliases (alias_name, sort_order, dbms_type_id)",
                            "values (:alias_name, :sort_order, :dbms_type_id)"}));
    // SQLite keeps this id per connection: it is the new connection's id only when read on the
    // connection that did the insert, before another insert there.
    qGetLastRowId.setSql("SELECT last_insert_rowid() as new_id;");
    qSetSortOrder.setSql(
        lines({"update db_aliases", "   set sort_order = :sort_order", " where id = :alias_id"}));
    qUpdAlias.setSql(
        lines({"update db_aliases", "   set alias_name = :alias_name", " where id = :alias_id"}));
    qUpdAliasType.setSql(
        lines({"update db_aliases", "   set dbms_type_id = :dbms_type_id", " where id = :alias_id"}));
    qDelAlias.setSql("delete from db_aliases where id = :alias_id");
    qCheckExistAlias.setSql("select 1 from db_aliases where alias_name = :alias_name");
    qInsConnParam.setSql(lines({"insert into connect_params (alias_id, param_code, param_value)",
                                "values (:alias_id, :param_code, :param_value)"}));
    // Changes nothing, without an error, when the connection has no row for the code;
    // qCheckExistConnParam tells whether there is one to update.
    qUpdConnParam.setSql(lines({"update connect_params", "   set param_value = :param_value",
                                " where alias_id = :alias_id", "   and param_code = :param_code"}));
    qCheckExistConnParam.setSql(lines({"select param_value ", "  from connect_params",
                                       " where alias_id = :alias_id ", "   and param_code = :param_code"}));
    qDelConnParam.setSql("delete from connect_params where alias_id = :alias_id");
    // Copies the parameter rows inside the store in one statement, values exactly as stored. The
    // row for :new_alias_id has to be inserted first, since its id is needed here.
    qCopyConnParam.setSql(lines({"insert into connect_params (alias_id, param_code, param_value)",
                                 "select :new_alias_id, param_code, param_value", "  from connect_params",
                                 " where alias_id = :old_alias_id"}));
    FDQuery4.setSql(lines(
        {"select param_code, param_value", "  from connect_params t", " where t.alias_id = :alias_id"}));
    // One row per connection that has parameter rows (the inner join drops the others);
    // each code is a sub-select, so a missing code reads as null.
    qConnectParamsPG.setSql(lines({
        "select (select p.param_value from connect_params p",
        "         where p.alias_id = a.id and p.param_code = 'SERVER') as server,",
        "       (select p.param_value from connect_params p",
        "         where p.alias_id = a.id and p.param_code = 'PORT') as port,",
        "       (select p.param_value from connect_params p",
        "         where p.alias_id = a.id and p.param_code = 'DATABASE') as db_name,",
        "       (select p.param_value from connect_params p",
        "         where p.alias_id = a.id and p.param_code = 'USERNAME') as username,",
        "       (select p.param_value from connect_params p",
        "         where p.alias_id = a.id and p.param_code = 'PASSWORD') as password,",
        "       a.dbms_type_id",
        "  from db_aliases a",
        " inner join connect_params cp on cp.alias_id = a.id",
        " where a.id = :alias_id",
        " group by a.id, a.dbms_type_id",
    }));
    qGetKeyValue.setSql(
        lines({"select sql_text", "  from dbms_commands", " where dbms_type_id = :dbms_type_id",
               "   and command_code = :command_code"}));
    // Inserts the setting or replaces its value in one statement, so no check has to come before
    // it. SQLite accepts the conflict clause only with a unique index or key on param_code;
    // "excluded" is the row that was to be inserted.
    qSetCommonSetting.setSql(
        lines({"insert into settings (param_code, param_value)", "values (:param_code, :param_value)",
               "on conflict (param_code) do update set param_value = excluded.param_value"}));
    qGetCommonSetting.setSql(
        lines({"select param_value", "  from settings", " where param_code = :param_code"}));
    // No order is asked for, so a reader must not rely on the order of the rows.
    qGetQueryHistory.setSql(lines({"select *", "  from query_history"}));
    qInsQueryHistory.setSql(
        lines({"INSERT INTO query_history (alias_id, query_text)", "VALUES (:alias_id, :query_text);"}));
    qUpdQueryHistory.setSql(
        lines({"update query_history", "   set query_text = :query_text", " where query_id = :query_id"}));
    qDelQueryHistory.setSql(lines({"delete from query_history", " where query_id = :query_id"}));
}

TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
}

void TDM::DataModuleCreate()
{
    // Closing first makes a repeated call start over rather than work on a connection already
    // open.
    FDConnection3.close();
    try {
        FDConnection3.open();
        ensureStoreSchema(FDConnection3);
    } catch (...) {
        // Start-up goes on with the store closed; every later statement opens it again.
        FDConnection3.close();
        // The caller still learns of the failure and decides what to tell the user.
        throw;
    }
}

std::string TDM::GetCommonSetting(const std::string& paramCode)
{
    qGetCommonSetting.close();
    qGetCommonSetting.setParamText("param_code", paramCode);
    qGetCommonSetting.open();
    return qGetCommonSetting.fieldText("param_value");
}

// Run this after a change to db_aliases. The follow-up is called by hand here, so opening qAliases
// elsewhere would leave the panes with their old lists.
void TDM::reopenAliases()
{
    qAliases.close();
    qAliases.open();
    qAliasesAfterOpen();
}

void TDM::qAliasesAfterOpen()
{
    // Runs while the panes' connections and results are still as they were, before the loop closes
    // them. The hooks may be unset, hence the tests.
    if (onPanesReset)
        onPanesReset();
    // Holds references, so the loop works on the module's own members and treats both panes alike.
    struct Pane {
        db::Connection& connection;
        db::MemTable& result;
        db::MemTable& list;
    };
    const Pane panes[] = {{FDConnection1, FDMemTable1, mtConnectionList1},
                          {FDConnection2, FDMemTable2, mtConnectionList2}};
    for (const Pane& pane : panes) {
        pane.connection.close();
        pane.result.close();
        // The table handed over has just been closed, so the hook must not expect rows of a result
        // in it.
        if (onResultTableOpened)
            onResultTableOpened(pane.result);
        pane.list.close();
        // Same columns and rows in the same order; qAliases keeps its current row.
        pane.list.copyFrom(qAliases.rows());
    }
    // Comes last, when both lists already hold the new rows.
    if (onClearPickers)
        onClearPickers();
}

} // namespace qv::store
