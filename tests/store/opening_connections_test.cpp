// Turning stored connections into open pane connections: the parameter lists per kind,
// the password's way from the store to the client, and what happens on each failure.
#include "StoreTestSupport.h"

#include "db/DbKind.h"
#include "store/CodePage.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"
#include "store/uEncrypt.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qv::store;
using namespace qv::store::test;
using qv::db::DbError;

namespace {

using Lines = std::vector<std::string>;

// A password with everything a connection string would mangle.
const std::string kNastyPassword = "p=w;d 'q' \"dq\" Пароль ё";

// Google Test builds a new instance for each test, so a test starts without the connections
// another one stored. The password test counts on this when it expects its first stored connection
// to have id 1.
class OpeningConnections : public ::testing::Test {
protected:
    void SetUp() override { dm.DataModuleCreate(); }
    // Removes one parameter row through a separate connection to the store file, leaving a stored
    // connection that lacks a single code. Both arguments become part of the SQL text, so the code
    // must contain no apostrophe.
    void deleteParam(int64_t id, const char* code)
    {
        RawDb(dir.path("Quorvantelis.db"))
            .exec("delete from connect_params where alias_id = " + std::to_string(id) +
                  " and param_code = '" + code + "'");
    }
    // Returns the full path, ready to be stored as a connection's database. The single row with 42
    // lets a test prove that a pane query reads this very file.
    std::string makeSqliteFile(const char* name)
    {
        RawDb(dir.path(name)).exec("create table t (x integer); insert into t values (42);");
        return dir.path(name);
    }

    // Members are destroyed in reverse order, so dir must stay declared before dm: the data module
    // is then gone before the directory object that its store file lies under.
    StoreDir dir;
    TDM dm;
};

} // namespace

TEST_F(OpeningConnections, ParameterListsPerKindInOrder)
{
    // Nothing listens on port 1 of the loopback: opening fails fast, the lines stay.
    const int64_t pg = addStoredConnection(dm, {"pg", 2, "127.0.0.1", "1", "base", "user", kNastyPassword});
    // Kind 4 is the one case here that ends with a CharacterSet line, after the password.
    const int64_t my = addStoredConnection(dm, {"my", 4, "127.0.0.1", "1", "base", "user", kNastyPassword});
    const int64_t noPort = addStoredConnection(dm, {"pg2", 2, "127.0.0.1", "1", "base", "user", ""});
    // A missing row does not drop the line: the list still has "Port=" with nothing after it, in
    // its usual place. An empty password likewise leaves "Password=".
    deleteParam(noPort, "PORT");
    const struct {
        int64_t id;
        Lines lines;
    } cases[] = {
        {pg,
         {"DriverID=PG", "Server=127.0.0.1", "Port=1", "Database=base", "User_Name=user",
          "Password=" + kNastyPassword}},
        {my,
         {"DriverID=MySQL", "Server=127.0.0.1", "Port=1", "Database=base", "User_Name=user",
          "Password=" + kNastyPassword, "CharacterSet=utf8mb4"}},
        {noPort,
         {"DriverID=PG", "Server=127.0.0.1", "Port=", "Database=base", "User_Name=user", "Password="}},
    };
    for (const auto& c : cases) {
        // The label is the driver line, so both PostgreSQL cases show "DriverID=PG"; the compared
        // lists tell them apart.
        SCOPED_TRACE(c.lines.front());
        EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection1, c.id), DbError);
        EXPECT_FALSE(dm.FDConnection1.isOpen());
        // The vectors are compared element by element, so order counts as well as content. The
        // password must appear unquoted and unescaped, with its ";" and "=" intact. As one
        // connection serves all three cases, a line left from the case before would fail here too.
        EXPECT_EQ(dm.FDConnection1.params().texts(), c.lines);
    }
}

TEST_F(OpeningConnections, SqliteConnectionIgnoresServerCodes)
{
    const std::string file = makeSqliteFile("pane.db");
    const int64_t id = addStoredConnection(dm, {"lite", 5, "", "", file, "", ""});
    // An edited SQLite connection may carry the server codes too.
    for (const char* code : {"SERVER", "PORT", "USERNAME", "PASSWORD"}) {
        dm.qInsConnParam.close();
        dm.qInsConnParam.setParamInt("alias_id", id);
        dm.qInsConnParam.setParamText("param_code", code);
        // Each of the four codes gets the same recognisable value, so one that slipped through
        // would show up in the exact parameter list compared below.
        dm.qInsConnParam.setParamText("param_value", "ignored");
        dm.qInsConnParam.execute();
    }
    dm.SetConnectionParams(dm.FDConnection1, id);
    EXPECT_TRUE(dm.FDConnection1.isOpen());
    EXPECT_EQ(dm.FDConnection1.params().texts(), (Lines{"DriverID=SQLite", "Database=" + file}));
    dm.FDQuery1.setSql("select x from t");
    dm.FDQuery1.open();
    // The value comes from makeSqliteFile, which shows that the pane's query already works on the
    // connection just opened.
    EXPECT_EQ(dm.FDQuery1.fieldInt("x"), 42);

    // Connecting again closes the old connection and its queries first.
    dm.SetConnectionParams(dm.FDConnection1, id);
    EXPECT_TRUE(dm.FDConnection1.isOpen());
    // An inactive query tells a real reconnect from a call that found the connection open and did
    // nothing; isOpen alone could not.
    EXPECT_FALSE(dm.FDQuery1.isActive());
}

TEST_F(OpeningConnections, MissingSqliteFileIsAnErrorNotANewDatabase)
{
    // Only the path is built here; no file is made at it.
    const std::string missing = dir.path("no-such.db");
    const int64_t id = addStoredConnection(dm, {"typo", 5, "", "", missing, "", ""});
    // A try block instead of EXPECT_THROW, because the error's text is checked as well: it must
    // not be empty. FAIL ends the test at once if no error comes.
    try {
        dm.SetConnectionParams(dm.FDConnection1, id);
        FAIL() << "opened a file that does not exist";
    } catch (const DbError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(dm.FDConnection1.isOpen());
    // SQLite can create a missing database file while opening it, so the error alone does not
    // prove that the disk was left untouched.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // As with an unreachable server, the lines of the failed attempt stay readable.
    EXPECT_EQ(dm.FDConnection1.params().texts(), (Lines{"DriverID=SQLite", "Database=" + missing}));
}

TEST_F(OpeningConnections, UnknownKindOrNoParametersEndsClosedAndSilent)
{
    const std::string file = makeSqliteFile("pane.db");
    const int64_t good = addStoredConnection(dm, {"lite", 5, "", "", file, "", ""});
    // This connection has a valid file and differs from the good one only in its kind, so the kind
    // alone must keep it closed.
    const int64_t otherKind = addStoredConnection(dm, {"kind 3", 3, "", "", file, "", ""});
    const int64_t noParams = addStoredConnection(dm, {"bare", 5, "", "", file, "", ""});
    deleteParam(noParams, "DATABASE");
    // Three ways to end with nothing to open: a kind that is not handled, a known kind without its
    // DATABASE row, and an id that was never stored. The braces around 424242 give it the same
    // type as the other ids, which the list in a range-based for requires.
    for (int64_t id : {otherKind, noParams, int64_t{424242}}) {
        // Every round first opens the good connection, so the checks below show that the call
        // closed a live connection and emptied its list, not that it was closed anyway.
        dm.SetConnectionParams(dm.FDConnection2, good);
        ASSERT_TRUE(dm.FDConnection2.isOpen());
        EXPECT_NO_THROW(dm.SetConnectionParams(dm.FDConnection2, id));
        EXPECT_FALSE(dm.FDConnection2.isOpen()) << id;
        EXPECT_TRUE(dm.FDConnection2.params().empty()) << id;
    }
}

TEST_F(OpeningConnections, FailingStoreLeavesTheConnectionAlone)
{
    const std::string file = makeSqliteFile("pane.db");
    const int64_t id = addStoredConnection(dm, {"lite", 5, "", "", file, "", ""});
    dm.SetConnectionParams(dm.FDConnection1, id);
    dm.FDQuery1.setSql("select x from t");
    dm.FDQuery1.open();

    // Renaming the table makes reading the parameters fail, unlike a read that succeeds with no
    // rows, which closes the connection. The parameters must therefore be read before the pane
    // connection is touched: the open connection, its running query and its lines all survive the
    // error.
    RawDb(dir.path("Quorvantelis.db")).exec("alter table connect_params rename to gone");
    EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection1, id), DbError);
    EXPECT_TRUE(dm.FDConnection1.isOpen());
    EXPECT_TRUE(dm.FDQuery1.isActive());
    EXPECT_EQ(dm.FDConnection1.params().texts(), (Lines{"DriverID=SQLite", "Database=" + file}));
}

TEST_F(OpeningConnections, PasswordIsUnscrambledWithTheInstallationKey)
{
    // Stored form: Windows-1251 bytes scrambled. A password with characters outside the code
    // page is refused before anything is written ...
    EXPECT_THROW(addStoredConnection(dm, {"pg", 2, "127.0.0.1", "1", "b", "u", "日本 ё"}), DbError);
    // ... and one that an older version stored with '?' in their place opens with the '?'.
    const int64_t id = addStoredConnection(dm, {"pg", 2, "127.0.0.1", "1", "b", "u", ""});
    dm.qUpdConnParam.setParamText("param_value", EncryptText(utf8ToAnsi("日本 ё"), PasswordKey()));
    dm.qUpdConnParam.setParamInt("alias_id", id);
    dm.qUpdConnParam.setParamText("param_code", "PASSWORD");
    dm.qUpdConnParam.execute();
    // Id 1 shows that the refused connection above did not use up an id.
    EXPECT_EQ(id, 1);
    // Nothing listens on port 1, so opening fails, yet the lines are already filled in and the
    // unscrambled password can be read from them.
    EXPECT_THROW(dm.SetConnectionParams(dm.FDConnection1, id), DbError);
    EXPECT_EQ(dm.FDConnection1.params().value("Password"), "?? ё");
    dm.qCheckExistConnParam.setParamInt("alias_id", id);
    dm.qCheckExistConnParam.setParamText("param_code", "PASSWORD");
    dm.qCheckExistConnParam.open();
    const std::string stored = dm.qCheckExistConnParam.fieldText("param_value");
    EXPECT_EQ(stored.size(), 6u); // 4 bytes in the code page -> 4 + 2 characters
    // The scrambled text uses only letters, digits, "+" and "/", so a Cyrillic letter here would
    // mean the password was stored in plain form.
    EXPECT_EQ(stored.find("ё"), std::string::npos);
}

namespace {

// Creates a login with kNastyPassword on the server through an admin connection, stores a
// connection for it and checks that the pane connection opens and works.
void connectWithNastyPassword(TDM& dm, qv::db::DbKind kind, const ServerEnv& env, const std::string& login,
                              const std::vector<std::string>& setup, const std::string& check,
                              const std::string& expected)
{
    qv::db::Connection admin;
    // Guards against a caller pairing one server's environment with the other kind.
    EXPECT_EQ(env.kind(), kind);
    env.fill(admin.params());
    admin.open();
    // The statements run one by one in the given order, so a drop must come before its create.
    for (const std::string& sql : setup) {
        qv::db::Query q(&admin);
        q.setSql(sql);
        q.execute();
    }
    // Host, port and database are those of the admin connection; only login and password differ,
    // so the new account itself is what gets tested.
    const int64_t id =
        addStoredConnection(dm, {"live", qv::db::dbKindId(kind), env.host, env.port, env.database, login, kNastyPassword});
    dm.SetConnectionParams(dm.FDConnection1, id);
    ASSERT_TRUE(dm.FDConnection1.isOpen());
    // The check statement must name its result column v, which is read below.
    dm.FDQuery1.setSql(check);
    dm.FDQuery1.open();
    EXPECT_EQ(dm.FDQuery1.fieldText("v"), expected);
}

// Doubles each apostrophe and adds the outer ones: d 'q' becomes 'd ''q'''. The double quotes in
// the password need no change inside such a literal.
std::string sqlQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST_F(OpeningConnections, PostgresLoginWithAwkwardPassword)
{
    const auto env = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(env);
    // The role stays on the server afterwards, so the leading drop is what lets the test run
    // again. Reading current_user proves that the new role logged in, not the admin.
    connectWithNastyPassword(dm, qv::db::DbKind::PostgreSQL, env, "qv_store_nasty",
                             {"drop role if exists qv_store_nasty",
                              "create role qv_store_nasty login password " + sqlQuoted(kNastyPassword)},
                             "select current_user as v", "qv_store_nasty");
}

TEST_F(OpeningConnections, MariaDbLoginWithAwkwardPasswordUsesUtf8mb4)
{
    const auto env = qv::test::ServerEnv::my();
    QV_NEED_SERVER(env);
    // A new account has no rights on the database named in the connection, so without the grant
    // the login would be refused. The check returns account and client character set in one value;
    // the latter shows that the CharacterSet line took effect.
    connectWithNastyPassword(
        dm, qv::db::DbKind::MySQL, env, "qv_store_nasty",
        {"drop user if exists 'qv_store_nasty'@'127.0.0.1'",
         "create user 'qv_store_nasty'@'127.0.0.1' identified by " + sqlQuoted(kNastyPassword),
         "grant select on `" + env.database + "`.* to 'qv_store_nasty'@'127.0.0.1'"},
        "select concat(current_user(), ' ', @@character_set_client) as v",
        "qv_store_nasty@127.0.0.1 utf8mb4");
}
