#pragma once
// Shared pieces of the connection tests: a store in a temporary current directory and a
// plain-text picture of its connections, to compare a store before and after a flow.
#include "store/DataModule.h"
#include "store/StoreTestSupport.h"

#include <memory>
#include <string>

namespace qv::connections::test {

using store::test::RawDb;
using store::test::StoreDir;

// Every connection row and every parameter row, in id and insertion order.
inline std::string storeConnections(const std::string& storePath)
{
    RawDb raw(storePath);
    return raw.rows("select id, alias_name, sort_order, dbms_type_id from db_aliases order by id") +
           "\n--\n" +
           raw.rows("select alias_id, param_code, param_value from connect_params order by alias_id, rowid");
}

// The parameter rows of one connection as "CODE=value" lines, ordered by code.
inline std::string paramsOf(const std::string& storePath, int64_t id)
{
    RawDb raw(storePath);
    return raw.rows(
        "select param_code || '=' || coalesce(param_value, '<null>') from connect_params where alias_id = " +
        std::to_string(id) + " order by param_code");
}

// A temporary current directory with an opened store in it.
struct StoreFixture {
    StoreFixture()
    {
        dm = std::make_unique<store::TDM>();
        dm->FDConnection3.params().add("BusyTimeout", "200"); // a locked store fails fast
        dm->DataModuleCreate();
    }
    std::string storePath() const { return dir.path(store::TDM::kStoreFileName); }
    std::string connections() const { return storeConnections(storePath()); }

    StoreDir dir;
    std::unique_ptr<store::TDM> dm;
};

} // namespace qv::connections::test
