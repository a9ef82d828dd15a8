#include "store/StoredConnection.h"

#include "store/CodePage.h"
#include "store/StoreSchema.h"
#include "store/uEncrypt.h"

namespace qv::store {

std::string scramblePassword(const std::string& typed)
{
    return EncryptText(utf8ToAnsi(typed), PasswordKey());
}

int64_t addStoredConnection(TDM& dm, const StoredConnection& c)
{
    if (!dm.FDConnection3.isOpen())
        dm.FDConnection3.open();
    StoreTransaction tx(dm.FDConnection3);

    dm.qInsAlias.close();
    dm.qInsAlias.setParamText("alias_name", c.name);
    dm.qInsAlias.setParamInt("sort_order", 0); // provisional: the id is known only after the insert
    dm.qInsAlias.setParamInt("dbms_type_id", c.kind);
    dm.qInsAlias.execute();

    dm.qGetLastRowId.close();
    dm.qGetLastRowId.open();
    const int64_t id = dm.qGetLastRowId.fieldInt("new_id");

    dm.qSetSortOrder.close();
    dm.qSetSortOrder.setParamInt("sort_order", id);
    dm.qSetSortOrder.setParamInt("alias_id", id);
    dm.qSetSortOrder.execute();

    const auto insertParam = [&](const char* code, const std::string& value) {
        dm.qInsConnParam.close();
        dm.qInsConnParam.setParamInt("alias_id", id);
        dm.qInsConnParam.setParamText("param_code", code);
        dm.qInsConnParam.setParamText("param_value", value);
        dm.qInsConnParam.execute();
    };
    insertParam("DATABASE", c.database);
    if (c.kind == 2 || c.kind == 4) {
        insertParam("SERVER", c.server);
        insertParam("PORT", c.port);
        insertParam("USERNAME", c.user);
        insertParam("PASSWORD", scramblePassword(c.password));
    }
    tx.commit();
    return id;
}

} // namespace qv::store
