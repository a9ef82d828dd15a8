// qv_store_tool as the demo set-up runs it: in the store's folder, creating the store.
#include "StoreTestSupport.h"

#include "store/DataModule.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace qv::store;
using namespace qv::store::test;

namespace {

// The qualified call matters: inside this unnamed namespace a plain runTool would find only this
// one-argument overload, which hides the two-argument helper.
ToolRun runTool(const QStringList& args)
{
    return qv::store::test::runTool(QStringLiteral(QV_STORE_TOOL), args);
}

} // namespace

TEST(StoreTool, AddsConnectionsThatOpen)
{
    StoreDir dir;
    // The 7 is read back at the end through the stored connection, which shows that the alias
    // leads to this very file.
    RawDb(dir.path("demo.db")).exec("create table t (x integer); insert into t values (7);");
    const QString db = QString::fromStdString(dir.path("demo.db"));

    ToolRun r = runTool({"add-connection", "--name", "Демо SQLite", "--kind", "5", "--database", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The tool prints the new connection's id, so a fresh store gives 1, then 2; the second id is
    // used below to select "pg".
    EXPECT_EQ(r.out, "1\n");
    r = runTool({"add-connection", "--name", "pg", "--kind", "2", "--database", "base", "--server", "h",
                 "--port", "5432", "--user", "u", "--password", "секрет=;"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");

    // Created only after both tool runs, so the list it loads is what the tool left on disk.
    TDM dm;
    dm.DataModuleCreate();
    dm.reopenAliases();
    ASSERT_EQ(dm.mtConnectionList1.rowCount(), 2);
    dm.mtConnectionList1.first();
    EXPECT_EQ(dm.mtConnectionList1.fieldText("alias_name"), "Демо SQLite");
    dm.SetConnectionParams(dm.FDConnection1, dm.mtConnectionList1.fieldInt("id"));
    dm.FDQuery1.setSql("select x from t");
    dm.FDQuery1.open();
    EXPECT_EQ(dm.FDQuery1.fieldInt("x"), 7);

    // The typed password is stored scrambled and comes back as typed.
    RawDb raw(dir.path("Quorvantelis.db"));
    EXPECT_EQ(raw.rows("select count(*) from connect_params where param_value like '%секрет%'"), "0");
    // The parameters are filled in before the connection attempt fails, so the password can still
    // be read from FDConnection2 afterwards. Its "=" and ";" must survive storage too.
    EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection2, 2), qv::db::DbError); // no server "h"
    EXPECT_EQ(dm.FDConnection2.params().value("Password"), "секрет=;");
}

TEST(StoreTool, RejectsBadArgumentsAndReportsStoreErrors)
{
    StoreDir dir;
    // Exit code 2 means refused arguments, 1 a store failure. "5x" must be refused as a whole, not
    // read as 5.
    const struct {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"remove-connection"}, 2},
        {{"add-connection", "--kind", "5", "--database", "x.db"}, 2},
        {{"add-connection", "--name", "n", "--kind", "7", "--database", "x.db"}, 2},
        {{"add-connection", "--name", "n", "--kind", "5x", "--database", "x.db"}, 2},
        {{"add-connection", "--name", "n", "--kind", "5", "--database"}, 2},
        {{"add-connection", "--name", "n", "--kind", "5", "--database", "x.db", "--colour", "red"}, 2},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_FALSE(r.err.empty());
    }
    // This has to come before the write below, which creates a file of that name.
    EXPECT_FALSE(QFile::exists(QStringLiteral("Quorvantelis.db"))); // nothing written on bad arguments

    writeFile(dir.path("Quorvantelis.db"), "not a database at all, just some text that is long enough.....");
    const ToolRun r = runTool({"add-connection", "--name", "n", "--kind", "5", "--database", "x.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
}
