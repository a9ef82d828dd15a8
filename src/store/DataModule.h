#pragma once
// TDM: the data module. It owns every database object of the program: the local store
// connection with its named queries, the two pane connections with their queries and
// result tables, the test connection, and the two copies of the connection list behind
// the panes' pickers. Windows reach data only through it.
//
// Thread rules: all member functions are called from the user-interface thread only.

#include "db/Connection.h"
#include "db/Defaults.h"
#include "db/MemTable.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv::store {

class TDM {
public:
    static constexpr const char* kStoreFileName = "Quorvantelis.db";

    TDM();
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Opens the local store in the current directory; a missing or table-less store is
    // created with the schema and seed rows. Throws db::DbError with SQLite's message
    // (the caller shows it; the program goes on with the store closed).
    void DataModuleCreate();

    // Value of a common setting, or "" when there is no row.
    std::string GetCommonSetting(const std::string& paramCode);

    // Reads a stored connection and opens `connection` with it (see OpeningConnections.cpp).
    void SetConnectionParams(db::Connection& connection, int64_t aliasId);
    // The same without the opening: true when the connection is to be opened (a kind the
    // program handles), false when it stays closed with an empty parameter list.
    bool PrepareConnectionParams(db::Connection& connection, int64_t aliasId);

    // How long the program's windows let a connection take to open: the common setting
    // CONNECT_TIMEOUT in whole seconds, kDefaultConnectTimeout when it is missing or not a
    // positive number.
    static constexpr const char* kConnectTimeoutSetting = "CONNECT_TIMEOUT";
    static constexpr int kDefaultConnectTimeout = defaults::kConnectTimeoutSeconds;
    int ConnectTimeoutSeconds();
    // Adds the "ConnectTimeout" line to a filled parameter list that has none.
    void AddConnectTimeout(db::ParamList& params);

    // Closes and reopens qAliases, then runs qAliasesAfterOpen.
    void reopenAliases();
    // Rebuilds both list copies from qAliases, closes both pane connections and result
    // tables, and asks the main window to clear both pickers (onClearPickers).
    void qAliasesAfterOpen();
    // The callbacks below reach into a window; a window that goes before the data module
    // clears them (see TfrmMain's destructor).
    std::function<void()> onClearPickers;
    // Called first, before the pane connections close (the window stops running queries).
    std::function<void()> onPanesReset;
    // Called after qAliasesAfterOpen closed a pane's result table. The program's windows
    // leave it unset: their grid models follow the tables as listeners (db::MemTableListener).
    std::function<void(db::MemTable&)> onResultTableOpened;

    // ---- components ----------------------------------------------------------------
    db::Connection FDConnection3; // local store
    db::Connection FDConnection1; // first pane
    db::Connection FDConnection2; // second pane
    db::Connection FDConnTest;    // connection editor's test

    db::Query FDQuery1{&FDConnection1};
    db::Query FDQuery2{&FDConnection2};
    db::Query qGetPKColumns{&FDConnection1};

    db::MemTable FDMemTable1;
    db::MemTable FDMemTable2;
    db::MemTable mtConnectionList1;
    db::MemTable mtConnectionList2;

    // Named queries on the store (SQL set in the constructor, exactly as designed).
    db::Query qAliases{&FDConnection3};
    db::Query qInsAlias{&FDConnection3};
    db::Query qGetLastRowId{&FDConnection3};
    db::Query qSetSortOrder{&FDConnection3};
    db::Query qUpdAlias{&FDConnection3};
    db::Query qUpdAliasType{&FDConnection3}; // the kind chosen when a connection is edited
    db::Query qDelAlias{&FDConnection3};
    db::Query qCheckExistAlias{&FDConnection3};
    db::Query qInsConnParam{&FDConnection3};
    db::Query qUpdConnParam{&FDConnection3};
    db::Query qCheckExistConnParam{&FDConnection3};
    db::Query qDelConnParam{&FDConnection3};
    db::Query qCopyConnParam{&FDConnection3};
    db::Query FDQuery4{&FDConnection3};
    db::Query qConnectParamsPG{&FDConnection3};
    db::Query qGetKeyValue{&FDConnection3};
    db::Query qSetCommonSetting{&FDConnection3};
    db::Query qGetCommonSetting{&FDConnection3};
    db::Query qGetQueryHistory{&FDConnection3};
    db::Query qInsQueryHistory{&FDConnection3};
    db::Query qUpdQueryHistory{&FDConnection3};
    db::Query qDelQueryHistory{&FDConnection3};
};

// The one instance, created at start-up after the main window.
extern TDM* DM;

} // namespace qv::store
