// qv_store_tool as the demo set-up runs it: in the store's folder, creating the store.
#include "store/StoreTestSupport.h"

#include "store/DataModule.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace qv::store;
using namespace qv::store::test;

namespace {

ToolRun runTool(const QStringList& args, const QByteArray& input = {})
{
    return qv::store::test::runTool(QStringLiteral(QV_STORE_TOOL), args,
                                    QProcessEnvironment::systemEnvironment(), input);
}

} // namespace

TEST(StoreTool, AddsConnectionsThatOpen)
{
    StoreDir dir;
    RawDb(dir.path("demo.db")).exec("create table t (x integer); insert into t values (7);");
    const QString db = QString::fromStdString(dir.path("demo.db"));

    ToolRun r = runTool({"add-connection", "--name", "Демо SQLite", "--kind", "5", "--database", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = runTool({"add-connection", "--name", "pg", "--kind", "2", "--database", "base", "--server", "h",
                 "--port", "5432", "--user", "u", "--password", "секрет=;"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");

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
    EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection2, 2), qv::db::DbError); // no server "h"
    EXPECT_EQ(dm.FDConnection2.params().value("Password"), "секрет=;");
}

TEST(StoreTool, RejectsBadArgumentsAndReportsStoreErrors)
{
    StoreDir dir;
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
    EXPECT_FALSE(QFile::exists(QStringLiteral("Quorvantelis.db"))); // nothing written on bad arguments

    writeFile(dir.path("Quorvantelis.db"), "not a database at all, just some text that is long enough.....");
    const ToolRun r = runTool({"add-connection", "--name", "n", "--kind", "5", "--database", "x.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
}

// A password can come from standard input instead of the process list; one the store's
// code page cannot keep is refused, naming its characters, before any store is made.
TEST(StoreTool, PasswordsFromStandardInputAndPasswordsTheStoreCannotKeep)
{
    StoreDir dir;
    const QStringList pg{"add-connection", "--name",   "pg", "--kind", "2", "--database",
                         "base",           "--server", "h",  "--user", "u"};
    // Refused as an argument and from standard input alike: nothing written, no store made.
    const struct {
        QStringList more;
        QByteArray input;
    } refused[] = {
        {{"--password", "Müller-ß"}, {}},
        {{"--password-stdin"}, "Müller-ß\n"},
        {{"--password-stdin"}, "caf\xc3\xa9 \xe2\x98\x95 M\xc3\xbcller\r\n"},
    };
    for (const auto& c : refused) {
        const ToolRun r = runTool(pg + c.more, c.input);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("«ü» (U+00FC)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path("Quorvantelis.db"))));
    }
    EXPECT_NE(runTool(pg + refused[0].more).err.find("«ß» (U+00DF)"), std::string::npos);
    EXPECT_NE(runTool(pg + refused[2].more, refused[2].input).err.find("«é» (U+00E9), «☕» (U+2615), «ü»"),
              std::string::npos);
    // Both ways at once, or nothing on standard input: a usage error.
    EXPECT_EQ(runTool(pg + QStringList{"--password", "a", "--password-stdin"}, "b\n").exitCode, 2);
    EXPECT_EQ(runTool(pg + QStringList{"--password-stdin"}).exitCode, 2);

    // The first line of standard input, without its line end, is the password.
    for (const QByteArray& input : {QByteArray("секрет=; € x\n"), QByteArray("секрет=; € x\r\nignored\n")}) {
        const ToolRun r = runTool(pg + QStringList{"--password-stdin"}, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        TDM dm;
        dm.DataModuleCreate();
        EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection1, std::stoll(r.out)), qv::db::DbError); // no "h"
        EXPECT_EQ(dm.FDConnection1.params().value("Password"), "секрет=; € x");
    }
}
