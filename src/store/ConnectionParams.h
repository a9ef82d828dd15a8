#pragma once
// The parameter lines of a pane connection for each database kind: the one place that turns
// a server, port, database, user and password into what a driver reads. The main window's
// panes (through TDM::SetConnectionParams) and the command-line comparison both use it.
#include "db/Connection.h"

#include <cstdint>
#include <string>

namespace qv::store {

struct ConnectionFields {
    std::string server, port, database, userName, password;
};

// Fills `params` for kind 2 (PostgreSQL), 4 (MySQL) or 5 (SQLite: only the database file).
// Returns false, with `params` left empty, for any other kind.
bool fillConnectionParams(db::ParamList& params, int64_t kind, const ConnectionFields& f);

} // namespace qv::store
