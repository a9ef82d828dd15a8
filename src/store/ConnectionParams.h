#pragma once
// The parameter lines of a connection for each database kind: what turns a server, port,
// database, user and password into what a driver reads. The program builds every
// connection to a compared database with it: the panes' connections (which the primary-key
// detection also runs on) and the command-line comparison's stored connections, both
// through TDM::PrepareConnectionParams; the connection editor's "Тест", with the values as
// typed; and the command-line comparison's URI connections.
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
