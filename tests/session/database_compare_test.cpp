// Whole databases compared table by table, on real servers: the fixture of DatabaseFixture.h
// on every pairing of PostgreSQL, MariaDB and SQLite. Per table the counts equal a
// comparison of the one table's "select *"; each direction's combined script, applied by the
// target's own client with its foreign-key checks on, leaves nothing for the next comparison,
// inserts and deletes exactly the rows reported, and leaves the tables not compared as they
// were. On SQLite alone: pairing by name, the filter, and a cycle of NOT NULL references.
#include "ServerEnv.h"
#include "fixtures/DatabaseFixture.h"
#include "script/ScriptTestSupport.h"

#include "session/DatabaseCompare.h"
#include "session/DatabaseCompareImpl.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

using qv::db::DbKind;
using namespace qv::session;
using qv::test::ServerEnv;

// The PostgreSQL schema and the MariaDB database of this process (tests run side by side).
const std::string kSchema = "qv_dbcmp_" + std::to_string(::getpid());

// MySQL is shown as MariaDB, and whatever is neither server counts as SQLite. The names also
// become part of the parameterized test names, where GoogleTest accepts letters, digits and
// underscores, so a name with a space or a dash would break the instantiation below.
const char* kindName(DbKind k)
{
    return k == DbKind::PostgreSQL ? "PostgreSQL" : k == DbKind::MySQL ? "MariaDB" : "SQLite";
}

// One side of a pairing: where its database lives and how to reach it.
struct Place {
    // The three fields are filled by position in brace lists such as {k1, stem + "_a.db"}, so
    // their order matters. A place that gives no schema gets kSchema.
    DbKind kind;
    std::string sqliteFile;
    // Two places of the same server kind need different values here, or the second load() would
    // wipe what the first one made; the cycle test passes kSchema + "_1" and "_2" for that reason.
    std::string schema = kSchema; // PostgreSQL schema, MariaDB database

    qv::db::ParamList params() const
    {
        qv::db::ParamList p;
        switch (kind) {
        case DbKind::PostgreSQL:
            // The schema is not part of these parameters. Statements over such a connection must
            // set search_path first, as load() does, or qualify their table names, as dump() does.
            ServerEnv::pg().fill(p);
            break;
        case DbKind::MySQL: {
            // Here the schema is the database connected to, so it has to exist before a connection
            // with these parameters is opened.
            const ServerEnv my = ServerEnv::my();
            my.fill(p, my.user, my.password, schema);
            break;
        }
        case DbKind::SQLite:
            qv::store::fillConnectionParams(p, DbKind::SQLite, {"", "", sqliteFile, "", ""});
            p.add("LockingMode", "Normal"); // the sqlite3 client writes meanwhile
            break;
        }
        return p;
    }

    // Runs the statement on the caller's connection, so settings that last for a session, such as
    // search_path, foreign_keys or an open transaction, carry over from one call to the next.
    void exec(qv::db::Connection& c, const std::string& sql) const
    {
        qv::db::Query q(&c);
        q.setSql(sql);
        q.execute();
    }

    // Makes this place anew (an empty schema, database or file) and runs `statements` in it.
    void load(const std::vector<std::string>& statements) const
    {
        // The database is dropped and created over a separate connection that does not name it,
        // because params() does name it and it may not exist yet. The connection below can be
        // opened only after this block.
        if (kind == DbKind::MySQL) {
            qv::db::Connection admin;
            ServerEnv::my().fill(admin.params());
            admin.open();
            exec(admin, "drop database if exists " + schema);
            exec(admin, "create database " + schema + " character set utf8mb4");
        }
        // SQLite takes a file of zero length as a new, empty database, so emptying the file
        // removes the tables of an earlier round.
        if (kind == DbKind::SQLite)
            qv::test::writeFile(sqliteFile, "");
        qv::db::Connection c;
        c.params() = params();
        c.open();
        if (kind == DbKind::PostgreSQL) {
            exec(c, "drop schema if exists " + schema + " cascade");
            exec(c, "create schema " + schema);
            // The collation is made inside the schema and before the statements run, so that they
            // can use it, and the cascading drop takes it away with the rest.
            exec(c, "create collation " + schema +
                        ".ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
            // The statements carry unqualified table names, and this sends them to the new schema.
            // It holds for this session, so the loop below has to use the same connection.
            exec(c, "set search_path to " + schema);
        }
        if (kind == DbKind::SQLite) {
            exec(c, "pragma foreign_keys = off"); // rows that refer to each other go in one by one
            // One transaction around the load spares a commit per statement. If a statement
            // throws, the commit is not reached and the file keeps none of the rows.
            exec(c, "begin");
        }
        for (const std::string& s : statements)
            exec(c, s);
        if (kind == DbKind::SQLite)
            exec(c, "commit");
    }

    // Creates side `i` of the fixture here.
    void create(const qv::test::DatabaseFixture& f, int i) const { load(f.statements(i, kind)); }

    // Removes what create() made.
    void drop() const
    {
        if (kind == DbKind::SQLite) {
            std::filesystem::remove(sqliteFile);
            return;
        }
        // As in load(), the connection does not name the schema or database that is about to go.
        // "if exists" lets the call pass when there is nothing to remove.
        qv::db::Connection c;
        (kind == DbKind::PostgreSQL ? ServerEnv::pg() : ServerEnv::my()).fill(c.params());
        c.open();
        exec(c, (kind == DbKind::PostgreSQL ? "drop schema if exists " + schema + " cascade"
                                            : "drop database if exists " + schema));
    }

    // A table's rows as one text, in a fixed order (for "left as it was").
    std::string dump(const std::string& table, const std::string& order) const
    {
        // A connection of its own sees committed data, which is what the external client leaves
        // behind. The caller's order must not tie rows that differ, or two dumps of the same table
        // could come out as different texts.
        qv::db::Connection c;
        c.params() = params();
        c.open();
        qv::db::Query q(&c);
        q.setSql("select * from " + qualifiedTableName(kind, schema, table) + " order by " + order);
        q.open();
        std::string out;
        for (q.first(); !q.eof(); q.next()) {
            // Cells are read by physical row, so the current record number goes through physAt()
            // first.
            for (int col = 0; col + 0 < q.rows().columnCount(); ++col)
                out += q.rows().textAt(q.rows().physAt(q.rows().recNo()), col) + "|";
            out += "\n";
        }
        return out;
    }

    // Describes this place for the external client that applies a script. For PostgreSQL no schema
    // is handed over, so the script itself has to name it in front of its tables; for MariaDB the
    // database is set here.
    qv::test::ClientTarget client() const
    {
        qv::test::ClientTarget t;
        t.dialect = qv::script::dialectForKind(kind);
        t.sqliteFile = sqliteFile;
        if (kind == DbKind::PostgreSQL)
            t.server = ServerEnv::pg();
        if (kind == DbKind::MySQL) {
            t.server = ServerEnv::my();
            t.server.database = schema;
        }
        return t;
    }
};

// Runs both phases in the order they depend on: listing finds the tables and pairs them, then the
// filter picks among the pairs, then the comparison runs. The object is returned whole because
// callers go on to read its results and catalogs and ask it for scripts. The checks are EXPECT,
// since ASSERT cannot be used in a function that returns a value.
std::unique_ptr<DatabaseCompare> runAll(const Place (&places)[2], DatabaseCompareSettings settings,
                                        TableFilter filter = {})
{
    auto dc = std::make_unique<DatabaseCompare>(std::move(settings));
    for (int i = 0; i < 2; ++i) {
        DatabaseSide& s = dc->side(i);
        s.label = kindName(places[i].kind);
        s.kind = places[i].kind;
        s.params = places[i].params();
        // Only PostgreSQL gets a schema here. The MariaDB database is already in the parameters,
        // and a SQLite file needs no name beyond its path.
        s.schema = places[i].kind == DbKind::PostgreSQL ? places[i].schema : "";
    }
    dc->startListing();
    EXPECT_TRUE(dc->waitListing(std::chrono::seconds(60)));
    const DatabaseCompare::Outcome listed = dc->finishListing();
    if (listed == DatabaseCompare::Outcome::Failed)
        try {
            // Rethrowing the stored exception gets at its text, so a failed listing reports its
            // cause and not just an unexpected outcome.
            std::rethrow_exception(dc->error());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "listing: " << e.what();
        }
    EXPECT_EQ(listed, DatabaseCompare::Outcome::Done);
    dc->setFilter(std::move(filter));
    dc->start();
    EXPECT_TRUE(dc->wait(std::chrono::seconds(180)));
    EXPECT_EQ(dc->finish(), DatabaseCompare::Outcome::Done);
    return dc;
}

// Looks at both names because a table found on one side has no name on the other. The comparison
// is exact, case included. The pointer leads into the results of dc and must not outlive them.
const TableResult* resultFor(const DatabaseCompare& dc, const std::string& name)
{
    for (const TableResult& r : dc.results())
        if (r.pair.name[0] == name || r.pair.name[1] == name)
            return &r;
    return nullptr;
}

// Searching backwards from position 0 can match only at the start, so this counts lines that begin
// with the prefix. A statement is counted when it starts its own line, and its continuation lines
// are not.
size_t countLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// SQLite needs no server, so it is ready without any configuration.
bool serversReady(DbKind k)
{
    if (k == DbKind::PostgreSQL)
        return ServerEnv::pg().present;
    if (k == DbKind::MySQL)
        return ServerEnv::my().present;
    return true;
}

// The parameter is the kind of the first side and the kind of the second side, in that order.
class DatabaseCompareKinds : public ::testing::TestWithParam<std::pair<DbKind, DbKind>> {};

TEST_P(DatabaseCompareKinds, CountsMatchSingleTablesAndScriptsLeaveNothing)
{
    const auto [k1, k2] = GetParam();
    for (DbKind k : {k1, k2})
        if (!serversReady(k)) {
            // A missing server normally skips the pairing. Where servers are required it is a
            // failure, so that a wrongly configured run cannot pass by skipping.
            if (qv::test::serversRequired())
                FAIL() << "QV_REQUIRE_SERVERS=1 but the " << kindName(k) << " server is not configured";
            GTEST_SKIP() << kindName(k) << " server not configured";
        }
    const std::string stem =
        std::filesystem::temp_directory_path() / ("qv_dbcmp_" + std::to_string(::getpid()));
    // Both places keep the default schema name. That works because the pairings below join two
    // different kinds; two places of one server kind would overwrite each other.
    const Place places[2] = {{k1, stem + "_a.db"}, {k2, stem + "_b.db"}};
    const qv::test::DatabaseFixture fixture(30);
    // Both sides are created again for each target, because applying the script in the first round
    // changes one of them and the second round needs the original differences back.
    for (int target = 0; target < 2; ++target) {
        SCOPED_TRACE(std::string("script for the ") + (target == 0 ? "first" : "second") + " side (" +
                     kindName(places[target].kind) + ")");
        places[0].create(fixture, 0);
        places[1].create(fixture, 1);
        DatabaseCompareSettings settings;
        // The choice has to be made before the comparison runs; combinedScript() is then asked for
        // this same side.
        settings.keepForScript[target] = true;
        const std::unique_ptr<DatabaseCompare> dc = runAll(places, settings);

        // What is listed, and how.
        const std::map<std::string, TableStatus> expected = {
            {"audit_log", TableStatus::NoKey},    {"extra_a", TableStatus::OnlyFirst},
            {"extra_b", TableStatus::OnlySecond}, {"product", TableStatus::Different},
            {"tag", TableStatus::Different},      {"category", TableStatus::Different},
            {"dept", TableStatus::Different},     {"setting", TableStatus::Different}};
        // The map names eight of the thirteen tables. A wrong count ends the test here, before the
        // lookups below that use a result without a null check.
        ASSERT_EQ(dc->results().size(), 13u);
        for (const auto& [name, status] : expected) {
            const TableResult* r = resultFor(*dc, name);
            ASSERT_NE(r, nullptr) << name;
            EXPECT_EQ(r->status, status) << name << ": " << r->message;
        }
        // A column that exists on one side is reported next to the row counts and does not keep
        // the table from being compared.
        EXPECT_EQ(resultFor(*dc, "product")->columnsOnlySecond, std::vector<std::string>{"color"});
        // The table is matched by its unique NOT NULL column "name", which the catalog check below
        // finds on both sides.
        EXPECT_EQ(resultFor(*dc, "setting")->pair.keySource, KeySource::Unique);
        for (int i = 0; i < 2; ++i) { // each catalog sees the unique index, and the references
            ASSERT_NE(dc->catalog(i).table("setting"), nullptr);
            EXPECT_EQ(dc->catalog(i).table("setting")->uniqueNotNull,
                      std::vector<std::vector<std::string>>{{"name"}})
                << kindName(places[i].kind);
            ASSERT_NE(dc->catalog(i).table("order_line"), nullptr);
            EXPECT_EQ(dc->catalog(i).table("order_line")->foreignKeys.size(), 1u) << kindName(places[i].kind);
            EXPECT_EQ(dc->catalog(i).table("dept")->foreignKeys.size(), 1u) << kindName(places[i].kind);
        }
        EXPECT_EQ(resultFor(*dc, "order_line")->pair.key.size(), 2u);

        // Per table, the counts of a comparison of the one table.
        if (target == 0)
            for (size_t i = 0; i < dc->results().size(); ++i) {
                // Done in the first round only: the fixture is the same in the second, so the
                // counts would be too. Tables without a key or without a partner were not compared
                // and have no counts to check.
                const TableResult& r = dc->results()[i];
                if (r.status != TableStatus::Equal && r.status != TableStatus::Different)
                    continue;
                CompareSettings one;
                // The single comparison gets the key the pair was matched by. With another key,
                // rows would be paired differently and the counts could not be held against each
                // other.
                one.keys = r.pair.key;
                CompareSession s(one);
                for (int side = 0; side < 2; ++side) {
                    s.side(side).kind = places[side].kind;
                    s.side(side).label = kindName(places[side].kind);
                    s.side(side).connection().params() = places[side].params();
                    s.side(side).queryText =
                        "select * from " + qualifiedTableName(places[side].kind, kSchema, r.pair.name[side]);
                }
                s.start();
                ASSERT_TRUE(s.wait(std::chrono::seconds(60)));
                ASSERT_EQ(s.finish(), CompareSession::Outcome::Done) << r.pair.name[0];
                EXPECT_EQ(r.onlyFirst, s.results().result.only1) << r.pair.name[0];
                EXPECT_EQ(r.onlySecond, s.results().result.only2) << r.pair.name[0];
                EXPECT_EQ(r.changed, s.results().result.changed) << r.pair.name[0];
                EXPECT_EQ(r.rows[0], s.results().rows[0]) << r.pair.name[0];
            }

        // The script, applied as a user applies it.
        const Place& tgt = places[target];
        // Taken before the script runs: the table without a key, and the target's own table that
        // has no partner, which is extra_a on the first side and extra_b on the second.
        const std::string untouched =
            tgt.dump("audit_log", "msg, at_no") + tgt.dump(target == 0 ? "extra_a" : "extra_b", "id");
        std::vector<std::string> lines;
        try {
            lines = dc->combinedScript(target);
        } catch (const std::exception& e) {
            FAIL() << "combinedScript: " << e.what();
        }
        ASSERT_FALSE(lines.empty());
        // Exactly the reported rows are inserted and deleted.
        for (const TableResult& r : dc->results()) {
            if (r.status != TableStatus::Different)
                continue;
            const std::string name = qualifiedTableName(tgt.kind, kSchema, r.pair.name[target]);
            // The script turns the target into the other side, so the roles swap with the
            // direction. With 2 rows only on the first side and 3 only on the second, the script
            // for the first side has 3 inserts and 2 deletes; the one for the second side has 2
            // inserts and 3 deletes.
            const int64_t inserts = target == 0 ? r.onlySecond : r.onlyFirst;
            const int64_t deletes = target == 0 ? r.onlyFirst : r.onlySecond;
            // The opening bracket ends the name, so a table whose name merely starts the same way
            // is not counted as well.
            EXPECT_EQ(countLines(lines, "insert into " + name + "("), static_cast<size_t>(inserts)) << name;
            EXPECT_EQ(countLines(lines, "delete from " + name), static_cast<size_t>(deletes)) << name;
        }
        // SQLite enforces foreign keys per connection, and load() switched them off just for its
        // own. The client opens a new connection, so the switch must be in the script text, ahead
        // of any transaction. The servers enforce theirs without it.
        std::string text = tgt.kind == DbKind::SQLite ? "pragma foreign_keys = on;\n" : "";
        for (const std::string& l : lines)
            text += l + "\n";
        const std::filesystem::path file = stem + "_script.sql", log = stem + "_script.log";
        qv::test::writeFile(file, text);
        const int rc = qv::test::runClient(tgt.client(), file, log);
        ASSERT_EQ(rc, 0) << qv::test::readFile(log) << "\n---- script ----\n" << text;
        EXPECT_EQ(untouched,
                  tgt.dump("audit_log", "msg, at_no") + tgt.dump(target == 0 ? "extra_a" : "extra_b", "id"));

        // Nothing left for the next comparison (read in one snapshot per side where the kind has one).
        DatabaseCompareSettings snapshot;
        snapshot.snapshot = true;
        const std::unique_ptr<DatabaseCompare> again = runAll(places, snapshot);
        // PostgreSQL can hold one snapshot for all tables of a side, so it reports "database"; the
        // other two kinds report "table" even though a snapshot was asked for.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(again->consistency(i), places[i].kind == DbKind::PostgreSQL ? "database" : "table");
        for (const TableResult& r : again->results()) {
            if (r.status != TableStatus::Equal && r.status != TableStatus::Different)
                continue;
            // The row counts are checked instead of the status, because product still has a column
            // that exists on the second side alone.
            EXPECT_EQ(r.onlyFirst + r.onlySecond + r.changed, 0)
                << r.pair.name[0] << ": " << r.onlyFirst << " " << r.changed << " " << r.onlySecond;
        }
        // Enforcement looks at rows as they are written, and load() wrote its rows with it off.
        // This check goes through the stored rows and returns one row per broken reference, so
        // zero covers the whole file.
        if (tgt.kind == DbKind::SQLite) { // the foreign keys hold
            qv::db::Connection c;
            c.params() = tgt.params();
            c.open();
            qv::db::Query q(&c);
            q.setSql("select count(*) as n from pragma_foreign_key_check");
            q.open();
            EXPECT_EQ(q.fieldInt("n"), 0);
        }
        std::filesystem::remove(file);
        std::filesystem::remove(log);
    }
    places[0].drop();
    places[1].drop();
}

// Each kind stands once as the first side and once as the second. As the test writes a script for
// both sides of a pairing, each kind is also the target against both other kinds.
INSTANTIATE_TEST_SUITE_P(Pairings, DatabaseCompareKinds,
                         ::testing::Values(std::pair{DbKind::PostgreSQL, DbKind::MySQL},
                                           std::pair{DbKind::MySQL, DbKind::SQLite},
                                           std::pair{DbKind::SQLite, DbKind::PostgreSQL}),
                         [](const auto& info) {
                             // Gives names such as PostgreSQL_MariaDB.
                             return std::string(kindName(info.param.first)) + "_" +
                                    kindName(info.param.second);
                         });

// Two SQLite files with the given statements on each side.
struct SqlitePair {
    // An array of exactly two, so it can be passed to runAll() as it is.
    Place places[2];
    explicit SqlitePair(const std::string& stem)
        : places{{DbKind::SQLite, stem + "_1.db"}, {DbKind::SQLite, stem + "_2.db"}}
    {
    }
    // Removes the database files even when an ASSERT leaves the test early. Scripts and logs
    // written next to them are up to the test.
    ~SqlitePair()
    {
        std::filesystem::remove(places[0].sqliteFile);
        std::filesystem::remove(places[1].sqliteFile);
    }
    // Empties the file first, so a side can be filled again. Unlike load() it opens no
    // transaction, and each statement commits by itself.
    void fill(int i, const std::vector<std::string>& statements)
    {
        qv::test::writeFile(places[i].sqliteFile, "");
        qv::db::Connection c;
        c.params() = places[i].params();
        c.open();
        places[i].exec(c, "pragma foreign_keys = off"); // the cycle's rows go in one by one
        for (const std::string& s : statements)
            places[i].exec(c, s);
    }
};

TEST(DatabaseCompareSqlite, PairsByNameAndFilters)
{
    SqlitePair p(std::filesystem::temp_directory_path() / ("qv_dbpair_" + std::to_string(::getpid())));
    // SQLite ignores case in table names, so the names within one file differ by more than case.
    // Across the files, Dup2x and log_a find no partner by name.
    p.fill(0, {"create table Mixed (id int primary key)", "create table dup (id int primary key)",
               "create table DUP2 (id int primary key)", "create table Dup2x (id int primary key)",
               "create table log_a (id int primary key)"});
    p.fill(1,
           {"create table mixed (id int primary key)", "create table DUP (id int primary key)",
            "create table dup2 (k int not null unique, v int)", "create table log_b (id int primary key)"});
    DatabaseCompareSettings settings;
    DatabaseCompare dc(settings);
    // The sides are set up by hand because this test ends after the listing: pairing, user keys
    // and filters work on the listed pairs, and no rows are read.
    for (int i = 0; i < 2; ++i) {
        dc.side(i).kind = DbKind::SQLite;
        dc.side(i).params = p.places[i].params();
    }
    dc.startListing();
    ASSERT_TRUE(dc.waitListing(std::chrono::seconds(30)));
    ASSERT_EQ(dc.finishListing(), DatabaseCompare::Outcome::Done);
    // Searches by the exact name on the first side and looks at the current pairs on each call, so
    // the lookups after pair() see the change.
    auto pairOf = [&](const std::string& first) -> const TablePair* {
        for (const TablePair& q : dc.pairs())
            if (q.name[0] == first)
                return &q;
        return nullptr;
    };
    // Case-insensitive matches when unique; "dup2" has no primary key but a unique NOT NULL column
    // on one side, which the other side's table lacks.
    ASSERT_NE(pairOf("Mixed"), nullptr);
    EXPECT_EQ(pairOf("Mixed")->name[1], "mixed");
    EXPECT_EQ(pairOf("dup")->name[1], "DUP");
    EXPECT_EQ(pairOf("DUP2")->name[1], "dup2");
    // The first side offers id as a key and the second offers k, and neither column exists on the
    // other side. No key is left, and keyReason has to say why.
    EXPECT_EQ(pairOf("DUP2")->keySource, KeySource::None);
    EXPECT_FALSE(pairOf("DUP2")->keyReason.empty());
    EXPECT_TRUE(pairOf("log_a")->name[1].empty());
    // The user's key; a column a side lacks is refused.
    const size_t dup2 = static_cast<size_t>(pairOf("DUP2") - dc.pairs().data());
    // The pair's index is its distance from the start of the list. Column k exists on the second
    // side only, so the key is refused.
    EXPECT_THROW(dc.setUserKey(dup2, {"k"}), std::invalid_argument);
    // By hand: log_a with log_b.
    dc.pair("log_a", "log_b");
    EXPECT_EQ(pairOf("log_a")->name[1], "log_b");
    EXPECT_TRUE(pairOf("log_a")->byHand);
    // The filter: patterns and an exclusion.
    dc.setFilter({{"d*", "MIX?D"}, "dup2*"});
    // "d*" takes dup, DUP2 and Dup2x, and "MIX?D" takes Mixed, both without regard to case. The
    // exclusion "dup2*" then removes DUP2 and Dup2x, and the log pair matched nothing. The pairs
    // come ordered by name with case ignored, so dup stands before Mixed although Mixed was
    // created first.
    std::vector<std::string> selected;
    for (const TablePair& q : dc.pairs())
        if (q.selected())
            selected.push_back(q.name[0].empty() ? q.name[1] : q.name[0]);
    EXPECT_EQ(selected, (std::vector<std::string>{"dup", "Mixed"}));
    EXPECT_TRUE(matchesPattern("*", "any"));
    // A question mark stands for exactly one character, so "a?" needs two and "a" has one.
    EXPECT_FALSE(matchesPattern("a?", "a"));
}

// Two tables that reference each other through NOT NULL columns: no order of inserts
// satisfies them, so the script is refused naming both, unless the target's own switch is
// asked for, which the script then states in its first lines and which its client accepts
// with the foreign keys on. PostgreSQL defers only deferrable constraints: others are named.
TEST(DatabaseCompareKindsCycle, NotNullCycleIsRefusedOrDeferred)
{
    // A loop and not a parameterized test, so a server that is not configured has to be passed
    // over with "continue"; a skip would end the test for the remaining kinds too.
    for (DbKind kind : {DbKind::SQLite, DbKind::PostgreSQL, DbKind::MySQL}) {
        SCOPED_TRACE(kindName(kind));
        if (!serversReady(kind)) {
            if (qv::test::serversRequired())
                FAIL() << kindName(kind) << " server not configured";
            continue;
        }
        const std::string stem =
            std::filesystem::temp_directory_path() / ("qv_dbcycle_" + std::to_string(::getpid()));
        for (const bool deferrable : {true, false}) {
            // Just PostgreSQL has the two variants of the constraint, so the other kinds run once.
            if (!deferrable && kind != DbKind::PostgreSQL)
                continue;
            const Place places[2] = {{kind, stem + "_1.db", kSchema + "_1"},
                                     {kind, stem + "_2.db", kSchema + "_2"}};
            // "Initially immediate" keeps the checks after each statement until a transaction asks
            // for deferral, so the script has to contain the switch to get through.
            const std::string when =
                deferrable && kind == DbKind::PostgreSQL ? " deferrable initially immediate" : "";
            std::vector<std::string> ddl;
            // SQLite cannot add a foreign key to an existing table, but it lets a table refer to
            // one that is not there yet, so its references are part of "create table". The servers
            // get theirs by "alter table".
            if (kind == DbKind::SQLite)
                ddl = {"create table a (id int primary key, b_id int not null references b (id))",
                       "create table b (id int primary key, a_id int not null references a (id))"};
            else
                ddl = {"create table a (id int primary key, b_id int not null)",
                       "create table b (id int primary key, a_id int not null)"};
            const std::vector<std::string> keys =
                kind == DbKind::SQLite
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{
                          "alter table a add constraint a_b foreign key (b_id) references b (id)" + when,
                          "alter table b add constraint b_a foreign key (a_id) references a (id)" + when};
            std::vector<std::string> one = ddl, two = ddl;
            // The sides differ by row 2 in both tables. Row (2, 2) of a needs row 2 of b, and that
            // one needs row 2 of a, so whichever is inserted first refers to a missing row.
            one.insert(one.end(), {"insert into a values (1, 1)", "insert into b values (1, 1)"});
            two.insert(two.end(),
                       {"insert into a values (1, 1), (2, 2)", "insert into b values (1, 1), (2, 2)"});
            // On the servers the constraints come after the rows, because the rows themselves form
            // the cycle and could not be inserted under them. For SQLite the list is empty, and
            // load() has the checks off.
            one.insert(one.end(), keys.begin(), keys.end());
            two.insert(two.end(), keys.begin(), keys.end());
            places[0].load(one);
            places[1].load(two);
            DatabaseCompareSettings settings;
            settings.keepForScript[0] = true;
            const std::unique_ptr<DatabaseCompare> dc = runAll(places, settings);
            // Inserting with NULL first and setting the reference later is no way out here, since
            // both columns are NOT NULL. Without a request to defer, an exception is the expected
            // result.
            try {
                dc->combinedScript(0);
                ADD_FAILURE() << "a cycle of NOT NULL references was written";
            } catch (const ScriptOrderError& e) {
                EXPECT_NE(
                    std::string(e.what()).find("the tables a, b of the first side reference each other"),
                    std::string::npos)
                    << e.what();
            }
            if (!deferrable) {
                try {
                    // The second argument asks for the deferral. It is still refused, and the
                    // message must name table and constraint for both, so the user knows what to
                    // alter.
                    dc->combinedScript(0, {false, true});
                    ADD_FAILURE() << "constraints that are not deferrable were deferred";
                } catch (const ScriptOrderError& e) {
                    EXPECT_NE(std::string(e.what()).find("a.a_b, b.b_a are not deferrable"),
                              std::string::npos)
                        << e.what();
                }
                places[0].drop();
                places[1].drop();
                continue;
            }
            // The same comparison is asked again after its refusal, so a refused script must not
            // use up or change the rows kept for it.
            const std::vector<std::string> lines = dc->combinedScript(0, {false, true});
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("-- Foreign-key checks are deferred", 0), 0u) << lines[0];
            // The switches differ in reach. PostgreSQL and SQLite put the checks off until the
            // transaction commits, so the script's rows must fit together by then; MariaDB turns
            // checking off for the session and does not go back over the rows.
            const char* switchLine = kind == DbKind::PostgreSQL ? "set constraints all deferred;"
                                     : kind == DbKind::MySQL    ? "set foreign_key_checks = 0;"
                                                                : "pragma defer_foreign_keys = on;";
            EXPECT_NE(std::find(lines.begin(), lines.end(), switchLine), lines.end());
            std::string text = kind == DbKind::SQLite ? "pragma foreign_keys = on;\n" : "";
            for (const std::string& l : lines)
                text += l + "\n";
            const std::filesystem::path file = stem + ".sql", log = stem + ".log";
            qv::test::writeFile(file, text);
            ASSERT_EQ(qv::test::runClient(places[0].client(), file, log), 0)
                << qv::test::readFile(log) << text;
            // Equal totals show that both rows of the cycle arrived, not merely that the client
            // accepted the script.
            EXPECT_TRUE(runAll(places, {})->totals().allEqual());
            std::filesystem::remove(file);
            std::filesystem::remove(log);
            places[0].drop();
            places[1].drop();
        }
    }
}

} // namespace

namespace {

// A stop in the middle of a run ends it within its bound: the pairs going are stopped, none
// is started, and the tables not reached say so.
TEST(DatabaseCompareServers, StopEndsARunMidway)
{
    const ServerEnv pg = ServerEnv::pg();
    QV_NEED_SERVER(pg);
    const Place place{DbKind::PostgreSQL, ""};
    {
        // The connection lives in its own block and is closed before the comparison opens its own.
        // No search_path is set on it, so the statements below qualify their tables with the
        // schema.
        qv::db::Connection c;
        c.params() = place.params();
        c.open();
        place.exec(c, "drop schema if exists " + kSchema + " cascade");
        place.exec(c, "create schema " + kSchema);
        for (const char* t : {"big1", "big2", "big3"})
            place.exec(c, "create table " + kSchema + "." + t +
                              " as select g as id, md5(g::text) as v from generate_series(1, 400000) g");
        // "Create table as" copies no constraints, so the key is added afterwards. Without it the
        // tables would have no key to be compared by.
        for (const char* t : {"big1", "big2", "big3"})
            place.exec(c, "alter table " + kSchema + "." + t + " add primary key (id)");
    }
    DatabaseCompareSettings settings;
    settings.mode = CompareMode::Memory;
    DatabaseCompare dc(settings);
    // Both sides read the same schema, so a table that is compared to its end can only come out
    // equal; the totals below rely on that.
    for (int i = 0; i < 2; ++i) {
        dc.side(i).kind = DbKind::PostgreSQL;
        dc.side(i).params = place.params();
        dc.side(i).schema = kSchema;
    }
    dc.startListing();
    ASSERT_TRUE(dc.waitListing(std::chrono::seconds(30)));
    ASSERT_EQ(dc.finishListing(), DatabaseCompare::Outcome::Done);
    dc.start();
    // Wait until rows arrive, then stop.
    const auto t0 = std::chrono::steady_clock::now();
    // Stopping before any row has arrived would not test a stop in the middle. The 20 seconds keep
    // the loop from hanging if none come.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
        const auto progress = dc.tableProgress();
        if (std::any_of(progress.begin(), progress.end(), [](const TableResult& r) { return r.rows[0] > 0; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto stopAt = std::chrono::steady_clock::now();
    dc.stop();
    // Two bounds: after 5 seconds without an end the test gives up, because finish() needs a run
    // that has ended, and more than 3 seconds is reported as too slow.
    ASSERT_TRUE(dc.wait(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
    EXPECT_EQ(dc.finish(), DatabaseCompare::Outcome::Stopped);
    EXPECT_FALSE(dc.abandoned());
    ASSERT_EQ(dc.results().size(), 3u);
    EXPECT_EQ(dc.results()[2].status, TableStatus::Stopped); // never started
    // No table may be different or failed. Either all three were stopped, or one was done before
    // the stop and two were stopped, which is the least the next line accepts.
    EXPECT_EQ(dc.totals().stopped + dc.totals().equal, 3);
    EXPECT_GE(dc.totals().stopped, 2);
    place.drop();
}

} // namespace

namespace {

// Rows of one table that refer to each other in a ring: inserted with the reference NULL and
// set afterwards, deleted after it is cleared; the script runs with foreign keys on.
TEST(DatabaseCompareSqlite, ASelfReferenceRingGoesInTwoSteps)
{
    SqlitePair p(std::filesystem::temp_directory_path() / ("qv_dbring_" + std::to_string(::getpid())));
    // next_id may be NULL, unlike the columns of the cycle test, and this is what makes a script
    // possible without deferring any checks.
    const std::string ddl =
        "create table node (id int primary key, next_id int references node (id), v text)";
    // Against the second side, rows 5 and 6 must go though they refer to each other, and rows 3
    // and 4 must come in though they do too. Row 1 changes its reference from 2 to 3, which can
    // happen only once row 3 is there.
    p.fill(0, {ddl, "insert into node values (1, 2, 'a'), (2, 1, 'b'), (5, 6, 'gone'), (6, 5, 'gone')"});
    p.fill(1, {ddl, "insert into node values (1, 3, 'a'), (2, 1, 'b'), (3, 4, 'c'), (4, 3, 'd')"});
    DatabaseCompareSettings settings;
    settings.keepForScript[0] = true;
    const std::unique_ptr<DatabaseCompare> dc = runAll(p.places, settings);
    const std::vector<std::string> lines = dc->combinedScript(0);
    // Without this line the client would accept the statements in any order, and the test would
    // show nothing about the two steps.
    std::string text = "pragma foreign_keys = on;\n";
    for (const std::string& l : lines)
        text += l + "\n";
    const std::filesystem::path file = p.places[0].sqliteFile + ".sql", log = p.places[0].sqliteFile + ".log";
    qv::test::writeFile(file, text);
    ASSERT_EQ(qv::test::runClient(p.places[0].client(), file, log), 0) << qv::test::readFile(log) << text;
    EXPECT_TRUE(runAll(p.places, {})->totals().allEqual()) << text;
    std::filesystem::remove(file);
    std::filesystem::remove(log);
}

} // namespace
