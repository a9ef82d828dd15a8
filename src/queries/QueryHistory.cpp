/*
 * Each write closes one of the data module's standing queries, binds its named parameters and
 * executes it. The writes leave the loaded list alone, so a caller showing it must call
 * ReopenQueryHistory afterwards.
 */
#include "queries/QueryHistory.h"

#include "db/Connection.h"
#include "store/DataModule.h"

#include <utility>

namespace qv::queries {

void InsertQueryHistory(store::TDM& dm, const db::Value& aliasId, const std::string& queryText)
{
    db::Query& q = dm.qInsQueryHistory;
    q.close();
    q.setParam("alias_id", aliasId);
    q.setParamText("query_text", queryText);
    q.execute();
}

void UpdateQueryHistory(store::TDM& dm, int64_t queryId, const std::string& queryText)
{
    db::Query& q = dm.qUpdQueryHistory;
    q.close();
    q.setParamText("query_text", queryText);
    q.setParamInt("query_id", queryId);
    q.execute();
}

void DeleteQueryHistory(store::TDM& dm, int64_t queryId)
{
    db::Query& q = dm.qDelQueryHistory;
    q.close();
    q.setParamInt("query_id", queryId);
    q.execute();
}

void ReopenQueryHistory(store::TDM& dm)
{
    db::Query fresh(&dm.FDConnection3);
    fresh.setSql(dm.qGetQueryHistory.sql());
    fresh.open(); // the cursor stands on the first row
    // Only the contents are replaced: the list dialog's model was built on this same table object.
    dm.qGetQueryHistory.rows().takeFrom(std::move(fresh.rows()));
}

} // namespace qv::queries
