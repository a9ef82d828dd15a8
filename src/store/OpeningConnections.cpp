// Turning a stored connection into an open pane connection.
#include "store/ConnectionParams.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"

#include <string>

namespace qv::store {

// The list is emptied before the kind is looked at, so an unknown kind returns false with no
// entries left over from an earlier connection. SQLite gets only a driver and a file; the server
// kinds get the full login set.
bool fillConnectionParams(db::ParamList& params, std::optional<db::DbKind> kind, const ConnectionFields& f)
{
    params.clear();
    if (!kind)
        return false;
    params.add("DriverID", db::driverIdFor(*kind));
    if (*kind == db::DbKind::SQLite) {
        params.add("Database", f.database);
        return true;
    }
    params.add("Server", f.server);
    params.add("Port", f.port);
    params.add("Database", f.database);
    params.add("User_Name", f.userName);
    params.add("Password", f.password);
    if (*kind == db::DbKind::MySQL)
        params.add("CharacterSet", "utf8mb4");
    return true;
}

void TDM::SetConnectionParams(db::Connection& connection, int64_t aliasId)
{
    if (PrepareConnectionParams(connection, aliasId))
        connection.open();
}

bool TDM::PrepareConnectionParams(db::Connection& connection, int64_t aliasId)
{
    // Read the store first: when that fails the connection is left as it was.
    qConnectParamsPG.close();
    qConnectParamsPG.setParamInt("alias_id", aliasId);
    qConnectParamsPG.open();

    connection.close();
    db::ParamList& params = connection.params();
    params.clear();

    const auto field = [this](const char* name) { return qConnectParamsPG.fieldText(name); };
    ConnectionFields f{field("server"), field("port"), field("db_name"), field("username"), {}};
    const std::optional<db::DbKind> kind = db::dbKindFromId(qConnectParamsPG.fieldInt("dbms_type_id"));
    // For SQLite and unknown kinds the password stays empty and nothing is decoded, since
    // fillConnectionParams does not read it for them.
    if (db::isServer(kind))
        f.password = unscramblePassword(field("password")); // the clients receive it as UTF-8
    // Unknown kinds, and connections without parameter rows (no row: kind 0), stay closed.
    return fillConnectionParams(params, kind, f);
}

int TDM::ConnectTimeoutSeconds()
{
    const std::string text = GetCommonSetting(kConnectTimeoutSetting);
    int seconds = 0;
    for (const char c : text) {
        // The size test runs before the next digit is added, so it keeps the int from overflowing
        // rather than capping it at 3600: "36000" gives 36000, while "36010" has reached 3601
        // before its last digit and ends as 0. A sign, space or letter also ends as 0, which the
        // return turns into the default.
        if (c < '0' || c > '9' || seconds > 3600) {
            seconds = 0;
            break;
        }
        seconds = seconds * 10 + (c - '0');
    }
    return seconds > 0 ? seconds : kDefaultConnectTimeout;
}

void TDM::AddConnectTimeout(db::ParamList& params)
{
    // An empty list belongs to a connection that stays closed, so it is left empty. A timeout
    // already in the list wins.
    if (!params.empty() && !params.has("ConnectTimeout"))
        params.add("ConnectTimeout", std::to_string(ConnectTimeoutSeconds()));
}

} // namespace qv::store
