#pragma once
// The saved query texts in the local store (table query_history), through the data
// module's named queries. Texts are stored exactly as given: no trimming, no line-end
// changes. The windows (the list dialog, the main window's save and pick) call these.
//
// Thread rules: user-interface thread only, as the data module.

#include "db/Value.h"

#include <cstdint>
#include <string>

namespace qv::store {
class TDM;
}

namespace qv::queries {

// qInsQueryHistory: stores a text under a connection id (an integer, or NULL for none).
// Throws db::DbError; every function here does, with the store's message.
void InsertQueryHistory(store::TDM& dm, const db::Value& aliasId, const std::string& queryText);
// qUpdQueryHistory: replaces the text of one saved query (an unknown id changes no row).
void UpdateQueryHistory(store::TDM& dm, int64_t queryId, const std::string& queryText);
// qDelQueryHistory: deletes one saved query.
void DeleteQueryHistory(store::TDM& dm, int64_t queryId);

// Closes and reopens qGetQueryHistory; its current row is then the first one. The rows are
// read aside first, so a read that fails (a locked store) leaves the list as it was.
void ReopenQueryHistory(store::TDM& dm);

} // namespace qv::queries
