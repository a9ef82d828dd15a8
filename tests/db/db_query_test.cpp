/*
 * Checks how a Query turns its SQL text and named parameters into a result, and how its life is
 * tied to a Connection. The splitting tests need no database; the others use SQLite in memory. A
 * query opens its connection when it is first opened itself, closing the connection closes the
 * query, and destroying the connection detaches it. Parameter values belong to the query and stay
 * with it when the text is replaced.
 */
#include "db/Connection.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(QuerySplit, MarkersOutsideQuotesAndComments)
{
    struct Case {
        const char* sql;
        const char* plain;  // ":name" kept
        const char* dollar; // "$n", one number per distinct name
        const char* qmark;  // "?" per occurrence
        // Spelled as in the text, one for each marker; this order is what lets a "?" be matched to
        // its value.
        std::vector<std::string> names;
    } cases[] = {
        {"select * from t where a=:a and b = :B_2",
         "select * from t where a=:a and b = :B_2",
         "select * from t where a=$1 and b = $2",
         "select * from t where a=? and b = ?",
         {"a", "B_2"}},
        // repeated names: one number, but one entry per occurrence
        {"x=:id or y=:ID or z=:k",
         "x=:id or y=:ID or z=:k",
         "x=$1 or y=$1 or z=$2",
         "x=? or y=? or z=?",
         {"id", "ID", "k"}},
        {"select ':a', 'it'':s :b' from t where c=:c",
         "select ':a', 'it'':s :b' from t where c=:c",
         "select ':a', 'it'':s :b' from t where c=$1",
         "select ':a', 'it'':s :b' from t where c=?",
         {"c"}},
        {"select \"col:x\", `q:y` from t",
         "select \"col:x\", `q:y` from t",
         "select \"col:x\", `q:y` from t",
         "select \"col:x\", `q:y` from t",
         {}},
        {"select 1 -- :a\n, :b /* :c\n :d */ + :e",
         "select 1 -- :a\n, :b /* :c\n :d */ + :e",
         "select 1 -- :a\n, $1 /* :c\n :d */ + $2",
         "select 1 -- :a\n, ? /* :c\n :d */ + ?",
         {"b", "e"}},
        {"select x::int, :v::text, a := 1",
         "select x::int, :v::text, a := 1",
         "select x::int, $1::text, a := 1",
         "select x::int, ?::text, a := 1",
         {"v"}},
        {"select ':unterminated",
         "select ':unterminated",
         "select ':unterminated",
         "select ':unterminated",
         {}},
        {"-- only :a comment", "-- only :a comment", "-- only :a comment", "-- only :a comment", {}},
    };
    for (const auto& c : cases) {
        // The first flag selects "$n" and the second "?"; with neither, the text comes back
        // unchanged and just the names are gathered.
        const auto plain = Query::splitParams(c.sql, false, false);
        EXPECT_EQ(plain.sql, c.plain);
        EXPECT_EQ(plain.names, c.names) << c.sql;
        EXPECT_EQ(Query::splitParams(c.sql, true, false).sql, c.dollar);
        EXPECT_EQ(Query::splitParams(c.sql, false, true).sql, c.qmark);
    }
    // MySQL strings take backslash escapes: the quote after \ does not end the string
    EXPECT_EQ(Query::splitParams("select 'a\\' :x' , :y", false, true).sql, "select 'a\\' :x' , ?");
}

// Names match without regard to case and the first entry wins, though texts still lists the
// duplicate. A value may itself contain "=" and ";". A missing name reads as "", so has is the way
// to tell it from an empty value.
TEST(ParamList, ValuesByNameInOrder)
{
    ParamList p;
    p.add("DriverID", "SQLite");
    p.add("Database", "a=b;c.db");
    p.add("database", "second");
    EXPECT_EQ(p.value("DATABASE"), "a=b;c.db");
    EXPECT_TRUE(p.has("driverid"));
    EXPECT_FALSE(p.has("Password"));
    EXPECT_EQ(p.value("Password"), "");
    EXPECT_EQ(p.texts(),
              (std::vector<std::string>{"DriverID=SQLite", "Database=a=b;c.db", "database=second"}));
}

// Sets the parameters without opening, so a test can see the first query open the connection. The
// database lives in that connection's memory, so tables made by one test don't reach another.
class QueryOnMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", ":memory:");
    }
    Connection conn;
};

TEST_F(QueryOnMemory, ParametersBindByNameAndSurviveSetSql)
{
    Query q(&conn);
    EXPECT_FALSE(conn.isOpen());
    q.setSql("select :a as a, :b as b, :a || 'x' as c, typeof(:n) as tn");
    // One call serves both places where :a occurs: column a gives 5 and column c gives "5x". The
    // name matches in either case.
    q.setParamInt("A", 5);
    // Sent as a bound value, the quote, semicolon and dashes come back unchanged instead of being
    // read as SQL.
    q.setParamText("b", "it's ';-- \"x\"");
    q.open(); // opens the connection first
    EXPECT_TRUE(conn.isOpen());
    EXPECT_EQ(q.fieldInt("a"), 5);
    EXPECT_EQ(q.fieldText("B"), "it's ';-- \"x\"");
    EXPECT_EQ(q.fieldText("c"), "5x");
    EXPECT_EQ(q.fieldText("tn"), "null"); // never set: NULL
    EXPECT_EQ(q.recordCount(), 1);
    q.next();
    EXPECT_TRUE(q.eof());

    q.close();
    // b is still in the text and keeps its value, z is new and starts as NULL, and a is gone, so
    // setting it is now an error.
    q.setSql("select :b as b, :z as z");
    q.open();
    EXPECT_EQ(q.fieldText("b"), "it's ';-- \"x\""); // kept across setSql
    EXPECT_TRUE(q.fieldValue("z").isNull());
    EXPECT_EQ(q.fieldInt("z"), 0);
    EXPECT_THROW(q.setParamInt("a", 1), DbError); // no longer in the text
    q.setParamNull("b");
    // Opening a query that is already open runs it again, which is how the changed parameter takes
    // effect.
    q.open();
    EXPECT_TRUE(q.fieldValue("b").isNull());
    EXPECT_EQ(q.fieldText("b"), "");
}

TEST_F(QueryOnMemory, ErrorsAndEmptyResults)
{
    Query q(&conn);
    q.setSql("  \r\n ");
    // Text of nothing but white space is refused.
    EXPECT_THROW(q.open(), DbError);
    q.setSql("select * from missing_table");
    try {
        q.open();
        FAIL();
    } catch (const DbError& e) {
        // The message is SQLite's own wording with nothing added in front.
        EXPECT_STREQ(e.what(), "no such table: missing_table");
    }
    q.setSql("create table t(a integer)");
    q.execute();
    q.setSql("select a from t");
    q.open();
    EXPECT_TRUE(q.isActive());
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_EQ(q.fieldText("a"), ""); // reads on a query without rows
    // The columns of a result are known even when it has no rows.
    EXPECT_EQ(q.rows().columnCount(), 1);

    // closing the connection closes its queries
    conn.close();
    EXPECT_FALSE(q.isActive());
    EXPECT_FALSE(conn.isOpen());
}

// A failed open must leave the connection closed, and ping then answers false instead of throwing.
TEST(Connection, UnknownDriverStaysClosed)
{
    Connection c;
    c.params().add("DriverID", "Oracle");
    EXPECT_THROW(c.open(), DbError);
    EXPECT_FALSE(c.isOpen());
    EXPECT_FALSE(c.ping());
}

TEST(Connection, QueryOutlivingItsConnectionIsDetached)
{
    // Declared outside the block so that it outlives the connection it uses.
    Query q;
    {
        Connection c;
        c.params().add("DriverID", "SQLite");
        c.params().add("Database", ":memory:");
        q.setConnection(&c);
        q.setSql("select 1 as x");
        q.open();
        EXPECT_EQ(q.fieldInt("x"), 1);
    }
    // The connection's destructor has to clear this pointer; otherwise the open below would use a
    // destroyed object instead of throwing.
    EXPECT_EQ(q.connection(), nullptr);
    EXPECT_THROW(q.open(), DbError);
}
