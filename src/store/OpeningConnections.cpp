// Turning a stored connection into an open pane connection.
#include "store/CodePage.h"
#include "store/DataModule.h"
#include "store/uEncrypt.h"

namespace qv::store {

void TDM::SetConnectionParams(db::Connection& connection, int64_t aliasId)
{
    // Read the store first: when that fails the connection is left as it was.
    qConnectParamsPG.close();
    qConnectParamsPG.setParamInt("alias_id", aliasId);
    qConnectParamsPG.open();

    connection.close();
    db::ParamList& params = connection.params();
    params.clear();

    const auto field = [this](const char* name) { return qConnectParamsPG.fieldText(name); };
    // The scrambled text is ASCII; the unscrambled bytes are Windows-1251 text, which the
    // clients receive as UTF-8.
    const auto password = [&] {
        return ansiToUtf8(DecryptText(utf8ToAnsi(field("password")), PasswordKey()));
    };

    switch (qConnectParamsPG.fieldInt("dbms_type_id")) {
    case 2:
        params.add("DriverID", "PG");
        params.add("Server", field("server"));
        params.add("Port", field("port"));
        params.add("Database", field("db_name"));
        params.add("User_Name", field("username"));
        params.add("Password", password());
        break;
    case 4:
        params.add("DriverID", "MySQL");
        params.add("Server", field("server"));
        params.add("Port", field("port"));
        params.add("Database", field("db_name"));
        params.add("User_Name", field("username"));
        params.add("Password", password());
        params.add("CharacterSet", "utf8mb4");
        break;
    case 5:
        params.add("DriverID", "SQLite");
        params.add("Database", field("db_name"));
        break;
    default:
        // Unknown kinds, and connections without parameter rows (no row: kind 0), stay closed.
        return;
    }
    connection.open();
}

} // namespace qv::store
