// What both server drivers must do alike, as one table over live PostgreSQL and MariaDB:
// named parameters, the server's error texts, passwords, failed connections, connections
// killed mid-fetch, column layouts and the connect timeout. Each server's own SQL and its
// client's texts are the rows of the table; the kind-specific tests live in pg_driver_test
// and mysql_driver_test.
#include "ServerTest.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qv::db;
using qv::test::ServerEnv;

namespace {

struct ErrorCase {
    std::string sql;
    bool withParam; // run through the client's parameter binding (":id" set to 1)
    const char* text;
};

// A connection attempt with one setting wrong.
struct ConnectCase {
    const char* what;
    const char* port; // nullptr: the server's
    bool wrongPassword;
    const char* database; // nullptr: the test's
    const char* text;
};

struct Dialect {
    const char* name;
    ServerEnv (*env)();
    // parameters: a table of names with one awkward text, and the server's spellings
    const char* paramTable;
    const char* paramRows;
    const char* tricky;
    const char* nullSafeEquals;
    const char* int8Cast;
    std::optional<FieldType> twiceType;
    std::vector<ErrorCase> serverErrors;
    // a user whose password holds separators, quotes, a backslash and Cyrillic
    bool backslashEscapes; // in string literals
    std::vector<std::string> userDrop;
    const char* userCreate; // ends where the password literal goes
    std::vector<std::string> userSetup;
    bool userDatabase; // the user connects to the test's database (or to none)
    const char* whoSql;
    std::vector<std::pair<const char*, const char*>> who;
    std::vector<ConnectCase> connectFailures;
    const char* wrongPasswordText;
    // a connection killed from another session while rows arrive
    const char* pidSql; // the session's id as "pid"
    std::string killHead;
    const char* killTail;
    const char* slowSql; // rows stream until row 2000, which waits 30 s
    const char* slowParam;
    std::vector<bool> killProtocols; // with the parameter binding or not
    const char* killedText;          // "": any error
    // column layouts
    std::string layoutSql;
    std::vector<std::pair<std::string, FieldType>> layout;
    // a statement longer than the connect timeout
    const char* connectTimeout;
    const char* longSql;
};

// Test names and failures show the server's name, not the row's address.
void PrintTo(const Dialect* d, std::ostream* os)
{
    *os << d->name;
}

const std::string kWrapTail = ") e8z9fc77";

const Dialect kPg{
    "PostgreSQL",
    &ServerEnv::pg,
    "create temp table qv_p (id int, name text)",
    "insert into qv_p values (1, 'O''Brien «ж» \"q\"'), (2, NULL), (3, 'x')",
    "O'Brien «ж» \"q\"",
    "is not distinct from",
    "::int8",
    FieldType::ftLargeint,
    {
        {"select * from qv_no_such_table", false, "relation \"qv_no_such_table\" does not exist"},
        // A user query ending with a semicolon cannot stand inside the wrapping.
        {"select e8z9fc77.*, '' as \"*\", '' as cell_list from (select 1;) e8z9fc77", false, "syntax error"},
        // Fails after some rows have already arrived.
        {"select 10 / (g - 3) as v from generate_series(1, 5) g", false, "division by zero"},
    },
    false,
    {"drop role if exists qv_pw_user"},
    "create role qv_pw_user login password '",
    // This user's sessions start with another date style; dates must still read right.
    {"alter role qv_pw_user set DateStyle = 'German'"},
    true,
    "select current_user as u, date '2024-02-29' as d",
    {{"u", "qv_pw_user"}, {"d", "2024-02-29"}},
    {
        {"closed port", "1", false, nullptr, "Connection refused"},
        {"wrong password", nullptr, true, nullptr, "password authentication failed"},
        {"missing database", nullptr, false, "qv_missing_db", "database \"qv_missing_db\" does not exist"},
        // A value that looks like a connection string is still one database name.
        {"conninfo-like name", nullptr, false, "dbname=postgres host=nowhere",
         "database \"dbname=postgres host=nowhere\" does not exist"},
    },
    "password authentication failed",
    "select pg_backend_pid() as pid",
    "select pg_terminate_backend(",
    ") as ok",
    "select g, repeat('x', 100) as pad, pg_sleep(case when g = 2000 then 30 else 0 end) "
    "from generate_series(1, 4000) g",
    " where g > :low",
    {false},
    "terminating connection due to administrator command",
    "select e8z9fc77.*, '' as \"*\", '' as cell_list from (select 1::int2 as a, 2::int8 as a, "
    "'x'::varchar(7) as \"Ж\", 4.5::numeric as \"q\"\"uote\", 5 as \"has space\", 6 where false" +
        kWrapTail,
    {
        {"a", FieldType::ftSmallint},
        {"a_1", FieldType::ftLargeint},
        {"Ж", FieldType::ftWideString},
        {"q\"uote", FieldType::ftFMTBcd},
        {"has space", FieldType::ftInteger},
        {"?column?", FieldType::ftInteger},
        {"*", FieldType::ftWideMemo},
        {"cell_list", FieldType::ftWideMemo},
    },
    // libpq's connect_timeout bounds the connecting only
    "2",
    "select pg_sleep(2.5) as s, 7 as n",
};

const Dialect kMy{
    "MariaDB",
    &ServerEnv::my,
    "create temporary table qv_p (id int, name varchar(50)) character set utf8mb4",
    "insert into qv_p values (1, 'O''Brien «ж» \"q\" \\\\'), (2, NULL), (3, 'x')",
    "O'Brien «ж» \"q\" \\",
    "<=>",
    "",
    std::nullopt,
    {
        {"select * from qv_no_such_table", false, "qv_no_such_table' doesn't exist"},
        {"select * from qv_no_such_table where id = :id", true, "qv_no_such_table' doesn't exist"},
        {"select e8z9fc77.*, '' as \"*\", cast('' as char(1000)) as cell_list from (select 1;) e8z9fc77",
         false, "You have an error in your SQL syntax"},
    },
    true,
    {"drop user if exists 'qv_pw_user'@'127.0.0.1'"},
    "create user 'qv_pw_user'@'127.0.0.1' identified by '",
    {},
    false,
    "select current_user() as u",
    {{"u", "qv_pw_user@127.0.0.1"}},
    {
        {"closed port", "1", false, nullptr, "Can't connect to server on '127.0.0.1'"},
        {"port that is no number", "33o6", false, nullptr, "Invalid port number '33o6'"},
        {"wrong password", nullptr, true, nullptr, "Access denied for user"},
        {"missing database", nullptr, false, "qv_missing_db", "Unknown database 'qv_missing_db'"},
    },
    "Access denied for user",
    "select connection_id() as pid",
    "kill ",
    "",
    "select seq, repeat('x', 100) as pad, sleep(if(seq = 2000, 30, 0)) as s from seq_1_to_4000",
    " where seq > :low",
    {false, true},
    "",
    // Unwrapped: a derived table may not hold duplicate or empty column names.
    "select 9000000000 as a, 2.5 as a, cast('x' as char(7)) as \"Ж\", 4 as \"q\"\"uote\", 5 as '', "
    "6 as `has space`, '' as \"*\", cast('' as char(1000)) as cell_list from dual where 1 = 0",
    {
        {"a", FieldType::ftLargeint},
        {"a_1", FieldType::ftFMTBcd},
        {"Ж", FieldType::ftWideString},
        {"q\"uote", FieldType::ftInteger},
        {"", FieldType::ftInteger},
        {"has space", FieldType::ftInteger},
        {"*", FieldType::ftWideString},
        {"cell_list", FieldType::ftWideString},
    },
    // the client connects through its non-blocking calls under a deadline and leaves no read
    // timeout on the statements that follow
    "1",
    "select sleep(2) as s, 7 as n",
};

class DriverServer : public qv::test::ServerTest, public testing::WithParamInterface<const Dialect*> {
protected:
    DriverServer() : ServerTest(GetParam()->env()) {}
    const Dialect& d = *GetParam();
};

TEST_P(DriverServer, NamedParametersAreBoundByTheServer)
{
    exec(d.paramTable);
    exec(d.paramRows);
    const std::string tricky = d.tricky;

    q.setSql("select id from qv_p where id = :id or name = :name order by id");
    q.setParamInt("id", 3);
    q.setParamText("name", tricky);
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldInt("id"), 1);

    // Text is never pasted into the statement.
    q.close();
    q.setParamText("name", "x' or '1'='1");
    q.setParamInt("id", 0);
    q.open();
    EXPECT_EQ(q.recordCount(), 0);

    q.close();
    q.setSql(std::string("select count(*) as c from qv_p where name ") + d.nullSafeEquals + " :name");
    q.setParamNull("name");
    q.open();
    EXPECT_EQ(q.fieldInt("c"), 1);

    // A name used twice binds the same value; "::" stays a cast.
    q.close();
    q.setSql(std::string("select id, :v") + d.int8Cast +
             " * 2 as twice from qv_p where id = :v or id = :V + 1 order by id");
    q.setParamInt("v", 1);
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldInt("twice"), 2);
    if (d.twiceType) {
        EXPECT_EQ(q.rows().column(q.rows().fieldByName("twice")).type, *d.twiceType);
    }

    q.close();
    q.setSql(std::string("select :t as t, :big") + d.int8Cast + " as big");
    q.setParamText("t", tricky);
    q.setParamInt("big", 9000000000LL);
    q.open();
    EXPECT_EQ(q.fieldText("t"), tricky);
    EXPECT_EQ(q.fieldInt("big"), 9000000000LL);
}

TEST_P(DriverServer, ServerErrorsCarryTheServersTextAndLeaveTheConnectionUsable)
{
    for (const ErrorCase& c : d.serverErrors) {
        SCOPED_TRACE(c.sql);
        q.close();
        q.setSql(c.sql);
        if (c.withParam)
            q.setParamInt("id", 1);
        const std::string msg = qv::test::dbErrorOf([&] { q.open(); });
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        EXPECT_FALSE(msg.ends_with('\n'));
        expectUsableAfterError();
    }
}

TEST_P(DriverServer, PasswordWithSeparatorsQuotesAndCyrillicArrivesAsTyped)
{
    const std::string password = "p=a;s 'q\" ж x\\ host=nowhere";
    std::string literal;
    for (char ch : password)
        literal += ch == '\''                         ? std::string("''")
                   : ch == '\\' && d.backslashEscapes ? std::string("\\\\")
                                                      : std::string(1, ch);
    for (const std::string& sql : d.userDrop)
        exec(sql);
    exec(d.userCreate + literal + "'");
    for (const std::string& sql : d.userSetup)
        exec(sql);
    const std::string database = d.userDatabase ? env.database : "";

    Connection other;
    env.fill(other.params(), "qv_pw_user", password, database);
    other.open();
    Query who(&other);
    who.setSql(d.whoSql);
    who.open();
    for (const auto& [field, value] : d.who)
        EXPECT_EQ(who.fieldText(field), value) << field;
    other.close();

    env.fill(other.params(), "qv_pw_user", password.substr(0, password.size() - 1), database);
    EXPECT_THROW(other.open(), DbError);
    EXPECT_FALSE(other.isOpen());
    for (const std::string& sql : d.userDrop)
        exec(sql);
}

TEST_P(DriverServer, ConnectionFailuresReportTheClientsMessage)
{
    for (const ConnectCase& c : d.connectFailures) {
        SCOPED_TRACE(c.what);
        const std::string msg =
            connectError(c.port ? c.port : env.port, c.wrongPassword ? env.password + "x" : env.password,
                         c.database ? c.database : env.database);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        EXPECT_FALSE(msg.ends_with('\n'));
    }
}

TEST_P(DriverServer, ConnectionKilledMidFetchRaisesAndCanBeReopened)
{
    for (bool withParam : d.killProtocols) {
        SCOPED_TRACE(withParam ? "prepared statement" : "text protocol");
        const int64_t id = select(d.pidSql).fieldInt("pid");
        std::string killError;
        std::thread killer = execWhileFetching(d.killHead + std::to_string(id) + d.killTail, killError);
        q.close();
        q.setSql(std::string(d.slowSql) + (withParam ? d.slowParam : ""));
        if (withParam)
            q.setParamInt("low", 0);
        const std::string msg = qv::test::dbErrorOf([&] { q.open(); });
        EXPECT_NE(msg.find(d.killedText), std::string::npos) << msg;
        killer.join();
        EXPECT_EQ(killError, "");
        EXPECT_FALSE(q.rows().isActive());
        EXPECT_FALSE(conn.ping());

        conn.open();
        EXPECT_TRUE(conn.ping());
        EXPECT_EQ(select("select 3 as three").fieldInt("three"), 3);
    }
}

TEST_P(DriverServer, ColumnLayoutSurvivesEmptyResultsAndOddNames)
{
    MemTable& t = select(d.layoutSql);
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.rowCount(), 0);
    ASSERT_EQ(t.columnCount(), static_cast<int>(d.layout.size()));
    for (int c = 0; c < t.columnCount(); ++c) {
        EXPECT_EQ(t.column(c).name, d.layout[c].first);
        EXPECT_EQ(t.column(c).type, d.layout[c].second) << c << " " << t.column(c).name;
    }
    EXPECT_EQ(t.findField("ж"), 2); // field lookup ignores Cyrillic case too
}

// The ConnectTimeout line bounds the connecting only: a statement longer than it runs to its
// end, and a server's refusal reads as without the line.
TEST_P(DriverServer, ConnectTimeoutBoundsOnlyTheConnecting)
{
    Connection timed;
    env.fill(timed.params());
    timed.params().add("ConnectTimeout", d.connectTimeout);
    timed.open();
    ASSERT_TRUE(timed.isOpen());
    Query slow(&timed);
    slow.setSql(d.longSql);
    slow.open();
    EXPECT_EQ(slow.fieldInt("n"), 7);
    EXPECT_TRUE(timed.ping());

    Connection refused;
    env.fill(refused.params(), env.user, env.password + "x", env.database);
    refused.params().add("ConnectTimeout", "5");
    const std::string msg = qv::test::dbErrorOf([&] { refused.open(); });
    EXPECT_NE(msg.find(d.wrongPasswordText), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Servers, DriverServer, testing::Values(&kPg, &kMy),
                         [](const testing::TestParamInfo<const Dialect*>& info) { return info.param->name; });

} // namespace
