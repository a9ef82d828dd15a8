#pragma once
// The parameter lines of a pane connection for each database kind: the one place that turns
// a server, port, database, user and password into what a driver reads. The main window's
// panes (through TDM::SetConnectionParams) and the command-line comparison both use it.
#include "db/Connection.h"
#include "db/DbKind.h"

#include <optional>
#include <string>

namespace qv::store {

struct ConnectionFields {
    std::string server, port, database, userName, password;
};

// Fills `params` for the kind (SQLite: only the database file). Returns false, with `params`
// left empty, for no kind.
bool fillConnectionParams(db::ParamList& params, std::optional<db::DbKind> kind, const ConnectionFields& f);

} // namespace qv::store
