#include "store/StoredConnection.h"

#include "db/DbKind.h"
#include "store/CodePage.h"
#include "store/uEncrypt.h"

namespace qv::store {

std::string scramblePassword(const std::string& typed)
{
    return EncryptText(utf8ToAnsi(typed), PasswordKey());
}

std::string unscramblePassword(const std::string& stored)
{
    return ansiToUtf8(DecryptText(utf8ToAnsi(stored), PasswordKey()));
}

void SetSortOrder(TDM& dm, int64_t aliasId, int64_t sortOrder)
{
    dm.qSetSortOrder.close();
    dm.qSetSortOrder.setParamInt("sort_order", sortOrder);
    dm.qSetSortOrder.setParamInt("alias_id", aliasId);
    dm.qSetSortOrder.execute();
}

int64_t InsertAlias(TDM& dm, const std::string& aliasName, int64_t dbmsTypeId)
{
    dm.qInsAlias.close();
    dm.qInsAlias.setParamText("alias_name", aliasName);
    dm.qInsAlias.setParamInt("sort_order", 0); // provisional: the id is known only after the insert
    dm.qInsAlias.setParamInt("dbms_type_id", dbmsTypeId);
    dm.qInsAlias.execute();

    dm.qGetLastRowId.close();
    dm.qGetLastRowId.open();
    const int64_t id = dm.qGetLastRowId.fieldInt("new_id");
    SetSortOrder(dm, id, id);
    return id;
}

void InsertConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue)
{
    dm.qInsConnParam.close();
    dm.qInsConnParam.setParamInt("alias_id", aliasId);
    dm.qInsConnParam.setParamText("param_code", paramCode);
    dm.qInsConnParam.setParamText("param_value", paramValue);
    dm.qInsConnParam.execute();
}

void SaveConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue)
{
    dm.qCheckExistConnParam.close();
    dm.qCheckExistConnParam.setParamInt("alias_id", aliasId);
    dm.qCheckExistConnParam.setParamText("param_code", paramCode);
    dm.qCheckExistConnParam.open();
    if (dm.qCheckExistConnParam.fieldValue("param_value").isNull()) {
        InsertConnParam(dm, aliasId, paramCode, paramValue);
        return;
    }
    dm.qUpdConnParam.close();
    dm.qUpdConnParam.setParamText("param_value", paramValue);
    dm.qUpdConnParam.setParamInt("alias_id", aliasId);
    dm.qUpdConnParam.setParamText("param_code", paramCode);
    dm.qUpdConnParam.execute();
}

int64_t addStoredConnection(TDM& dm, const StoredConnection& c)
{
    int64_t id = 0;
    writeInTransaction(dm, [&] {
        id = InsertAlias(dm, c.name, c.kind);
        InsertConnParam(dm, id, "DATABASE", c.database);
        if (db::isServer(db::dbKindFromId(c.kind))) {
            InsertConnParam(dm, id, "SERVER", c.server);
            InsertConnParam(dm, id, "PORT", c.port);
            InsertConnParam(dm, id, "USERNAME", c.user);
            InsertConnParam(dm, id, "PASSWORD", scramblePassword(c.password));
        }
    });
    return id;
}

} // namespace qv::store
