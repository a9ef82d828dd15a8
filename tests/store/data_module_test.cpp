// The data module on real store files: creating a store, leaving existing stores alone,
// failing cleanly on unusable files, the named queries and the connection-list rebuild.
#include "StoreTestSupport.h"

#include "store/DataModule.h"
#include "store/StoredConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace qv::store;
using namespace qv::store::test;
using qv::db::DbError;

namespace {

// A bare file name, because the store is looked up in the current directory. Each test therefore
// builds its StoreDir before its TDM and reaches the same file through dir.path(kStore).
const char* const kStore = "Quorvantelis.db";

// Lists each schema object as "type:name", not only tables, so a view, index or table left behind
// by a failed creation shows up in the comparison.
std::string storeTables(const std::string& path)
{
    RawDb raw(path);
    return raw.rows("select type || ':' || name from sqlite_master order by name");
}

// Makes a file unwritable even for root (whom permission bits do not stop) through the
// immutable attribute, and clears it again so the temporary directory can be removed.
class ReadOnlyFile {
public:
    // Removes the write bits first and asks access whether that already stops this user. Only when
    // writing is still possible, as for root, does it turn to the immutable attribute. If that is
    // refused too, ok() stays false and the test must skip, since the file would still accept
    // writes.
    explicit ReadOnlyFile(const std::string& path) : path_(path)
    {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        if (access(path.c_str(), W_OK) != 0) {
            ok_ = true;
            return;
        }
        immutable_ = setImmutable(true);
        ok_ = immutable_;
    }
    ~ReadOnlyFile()
    {
        // The attribute has to go before the permissions change: the kernel refuses a mode change
        // on an immutable file, permissions would then throw, and an exception leaving a
        // destructor ends the program.
        if (immutable_)
            setImmutable(false);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
    }
    bool ok() const { return ok_; }

private:
    // Changes one bit by reading the file's attribute flags, editing them and writing them back,
    // so its other attributes survive. Returns false when the file cannot be opened, the file
    // system has no such flags, or the process may not change them.
    bool setImmutable(bool on)
    {
        // Read access is enough for both ioctl calls, and it is all that the permission bits leave
        // at this point.
        const int fd = open(path_.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The && skips the write when reading the flags failed; flags would then still hold the
        // initial 0 plus this one change, and writing it would wipe the file's other attributes.
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
    std::string path_;
    bool ok_ = false;
    // True only when this object set the attribute itself. It stays false when the permission bits
    // were enough, and the destructor then leaves the attribute alone.
    bool immutable_ = false;
};

} // namespace

TEST(DataModule, MissingOrEmptyStoreGetsSchemaAndSeed)
{
    // SQLite treats a zero-length file as a valid empty database, so both passes start from a
    // store without tables and must end with the same schema and seed rows.
    for (bool emptyFileFirst : {false, true}) {
        SCOPED_TRACE(emptyFileFirst ? "empty file" : "no file");
        StoreDir dir;
        if (emptyFileFirst)
            writeFile(dir.path(kStore), "");
        TDM dm;
        dm.DataModuleCreate();
        ASSERT_TRUE(std::filesystem::exists(dir.path(kStore)));
        EXPECT_TRUE(dm.FDConnection3.isOpen());

        RawDb raw(dir.path(kStore));
        // sqlite_sequence is left out because SQLite creates that table by itself once a table
        // uses autoincrement; it is not part of the store's own schema.
        EXPECT_EQ(
            raw.rows("select name from sqlite_master where type = 'table' and name <> 'sqlite_sequence' "
                     "order by name"),
            "connect_params\ndb_aliases\ndbms_commands\ndbms_types\nquery_history\nsettings");
        // The connection editor's kind list: visible kinds in their order.
        EXPECT_EQ(
            raw.rows("select id, dbms_name from dbms_types t where t.is_visible = 1 order by t.sort_order "),
            "2|PostgreSQL\n4|MySQL\n5|SQLite");
        // The ids are those of the visible kinds checked above. Each needs exactly one
        // key-detection command, and its text must contain the :table_name placeholder. The query
        // object is reused, so each pass closes it before setting new parameters.
        for (int kind : {2, 4, 5}) {
            dm.qGetKeyValue.close();
            dm.qGetKeyValue.setParamInt("dbms_type_id", kind);
            dm.qGetKeyValue.setParamText("command_code", "GET_PK_COLUMNS");
            dm.qGetKeyValue.open();
            EXPECT_EQ(dm.qGetKeyValue.recordCount(), 1) << kind;
            EXPECT_NE(dm.qGetKeyValue.fieldText("sql_text").find(":table_name"), std::string::npos) << kind;
        }
        // No settings rows: both settings read as off.
        EXPECT_EQ(dm.GetCommonSetting("AUTO_GET_PK_COLUMNS"), "");
        EXPECT_EQ(dm.GetCommonSetting("FULLSCREEN_ON_STARTUP"), "");
        dm.qAliases.open();
        EXPECT_EQ(dm.qAliases.recordCount(), 0);
    }
}

TEST(DataModule, StoreWithTablesIsNeverAltered)
{
    StoreDir dir;
    {
        RawDb raw(dir.path(kStore));
        raw.exec("create table settings (param_code text primary key, param_value text);"
                 "insert into settings values ('AUTO_GET_PK_COLUMNS', '1');");
    }
    // Taken after the inner block has closed the raw handle, so the fixture is completely on disk.
    // Comparing whole files catches more than a schema check would: SQLite updates a change
    // counter in the file header on a write, so even a write that adds no table would show.
    const std::string before = readFile(dir.path(kStore));
    TDM dm;
    dm.DataModuleCreate();
    EXPECT_EQ(dm.GetCommonSetting("AUTO_GET_PK_COLUMNS"), "1");
    EXPECT_EQ(readFile(dir.path(kStore)), before);
    // A missing table is the store's error at the first statement that needs it.
    try {
        dm.qAliases.open();
        FAIL() << "qAliases opened without its tables";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
    }
}

TEST(DataModule, FailedCreationLeavesNothingHalfMade)
{
    // No tables, but a view named like one of them: creation fails part-way.
    StoreDir dir;
    {
        RawDb raw(dir.path(kStore));
        // Tables and views share one namespace in SQLite, so the table called settings cannot be
        // created beside this view. The view also does not count as an existing table, or creation
        // would not have been attempted.
        raw.exec("create view settings as select 1 as param_code");
    }
    TDM dm;
    EXPECT_THROW(dm.DataModuleCreate(), DbError);
    // Only the fixture's own view may remain. Any table created before the failing statement has
    // to be rolled back, otherwise the next start would find a store with tables and take it as
    // complete.
    EXPECT_EQ(storeTables(dir.path(kStore)), "view:settings");
    EXPECT_FALSE(dm.FDConnection3.isOpen());
}

TEST(DataModule, UnusableStoreFileThrowsAndStaysUntouched)
{
    StoreDir dir;
    // 37 characters of text plus 600 fillers make 637 bytes, longer than SQLite's 100-byte file
    // header, so the file is rejected for its content and not taken for an empty database.
    const std::string junk = "This is a text file, not a database.\n" + std::string(600, 'x');
    writeFile(dir.path(kStore), junk);
    TDM dm;
    // A try block instead of EXPECT_THROW, so that the message can be checked as well: a DbError
    // for some other reason must not pass. FAIL returns from the test when nothing is thrown.
    try {
        dm.DataModuleCreate();
        FAIL() << "a text file opened as the store";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(dm.FDConnection3.isOpen());
    EXPECT_EQ(readFile(dir.path(kStore)), junk);
    // The program goes on: later statements try again and report the same error.
    EXPECT_THROW(dm.GetCommonSetting("AUTO_GET_PK_COLUMNS"), DbError);
    EXPECT_EQ(readFile(dir.path(kStore)), junk);
}

TEST(DataModule, LockedStoreThrowsThenWorksOnceReleased)
{
    StoreDir dir;
    {
        // The first module creates the store and saves a setting, then is destroyed at the end of
        // the block, so neither its connection nor a pending write can affect the snapshot or the
        // lock below.
        TDM first;
        first.DataModuleCreate();
        first.qSetCommonSetting.setParamText("param_code", "FULLSCREEN_ON_STARTUP");
        first.qSetCommonSetting.setParamText("param_value", "1");
        first.qSetCommonSetting.execute();
    }
    const std::string before = readFile(dir.path(kStore));
    auto other = std::make_unique<RawDb>(dir.path(kStore)); // stands for another process
    // An exclusive transaction in a rollback-journal database shuts out readers too, so the module
    // already fails when it looks at the schema, before it has anything to write.
    other->exec("begin exclusive");

    TDM dm;
    try {
        dm.DataModuleCreate();
        FAIL() << "opened a store locked by another connection";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    other->exec("rollback");
    other.reset();
    EXPECT_EQ(readFile(dir.path(kStore)), before);
    // DataModuleCreate is not called again after its failure. The value saved by the first module
    // comes back through an ordinary statement on the same TDM object.
    EXPECT_EQ(dm.GetCommonSetting("FULLSCREEN_ON_STARTUP"), "1"); // the store reopens by itself
}

TEST(DataModule, ReadOnlyStoreIsReadableButNeverCreatedIn)
{
    StoreDir dir;
    // The store's name is fixed, so the second store needs a directory of its own; the test
    // switches between them by changing the current directory.
    std::filesystem::create_directory(dir.path("full"));
    const std::string full = dir.path("full/" + std::string(kStore));
    {
        RawDb raw(full);
        raw.exec("create table settings (param_code text primary key, param_value text);"
                 "insert into settings values ('AUTO_GET_PK_COLUMNS', '1');");
    }
    writeFile(dir.path(kStore), "");
    // Declared after dir on purpose. Locals are destroyed in reverse order, so both files become
    // writable again before the temporary directory is removed.
    ReadOnlyFile emptyStore(dir.path(kStore));
    ReadOnlyFile fullStore(full);
    if (!emptyStore.ok() || !fullStore.ok())
        GTEST_SKIP() << "cannot make a file read-only for this user here";

    TDM dm;
    try {
        dm.DataModuleCreate();
        FAIL() << "created tables in a read-only file";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("readonly"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(dir.path(kStore)), "");

    // A read-only store that has its tables opens and reads (nothing needs writing).
    QDir::setCurrent(QString::fromStdString(dir.path("full")));
    // A new module, started after the current directory has changed, so that the bare store name
    // now leads to the store that has a table. The destructor of dir later restores the directory
    // that was current before the test.
    TDM reader;
    EXPECT_NO_THROW(reader.DataModuleCreate());
    EXPECT_EQ(reader.GetCommonSetting("AUTO_GET_PK_COLUMNS"), "1");
}

TEST(DataModule, SettingsUpsertAndReadBack)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    const auto save = [&](const char* code, const char* value) {
        dm.qSetCommonSetting.close();
        dm.qSetCommonSetting.setParamText("param_code", code);
        dm.qSetCommonSetting.setParamText("param_value", value);
        dm.qSetCommonSetting.execute();
    };
    save("AUTO_GET_PK_COLUMNS", "0"); // inserts
    save("AUTO_GET_PK_COLUMNS", "1"); // replaces
    save("FULLSCREEN_ON_STARTUP", " 1");
    EXPECT_EQ(dm.GetCommonSetting("AUTO_GET_PK_COLUMNS"), "1");
    EXPECT_EQ(dm.GetCommonSetting("FULLSCREEN_ON_STARTUP"), " 1"); // no trimming: callers compare with "1"
    EXPECT_EQ(dm.GetCommonSetting("NO_SUCH_SETTING"), "");
    RawDb raw(dir.path(kStore));
    // Three saves under two codes must leave two rows: the second save of AUTO_GET_PK_COLUMNS
    // replaced the first one's row instead of adding another.
    EXPECT_EQ(raw.rows("select count(*) from settings"), "2");
    raw.exec("update settings set param_value = null where param_code = 'AUTO_GET_PK_COLUMNS'");
    // A row whose value is NULL reads as an empty string, just like a code without a row, so
    // callers of GetCommonSetting cannot tell the two apart.
    EXPECT_EQ(dm.GetCommonSetting("AUTO_GET_PK_COLUMNS"), "");
}

// The connect timeout of the windows: whole seconds from the setting, 15 without a usable one;
// the line it adds to a filled parameter list, never twice and never to an empty list.
TEST(DataModule, ConnectTimeoutSettingAndItsLine)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    // No row for the timeout exists yet, so this is the default.
    EXPECT_EQ(dm.ConnectTimeoutSeconds(), 15);
    const struct {
        const char* text;
        int seconds;
    } cases[] = {{"30", 30}, {"1", 1},    {"0", 15},  {"", 15},
                 {" 5", 15}, {"2.5", 15}, {"-3", 15}, {"99999999999999999999", 15}};
    // Only plain positive whole numbers count. "0" and "-3" are not positive, " 5" is not trimmed,
    // "2.5" is not cut to 2, and twenty nines do not fit even a 64-bit integer; each falls back to
    // 15.
    for (const auto& c : cases) {
        dm.qSetCommonSetting.close();
        dm.qSetCommonSetting.setParamText("param_code", TDM::kConnectTimeoutSetting);
        dm.qSetCommonSetting.setParamText("param_value", c.text);
        dm.qSetCommonSetting.execute();
        EXPECT_EQ(dm.ConnectTimeoutSeconds(), c.seconds) << c.text;
    }
    qv::db::ParamList p;
    dm.AddConnectTimeout(p);
    EXPECT_TRUE(p.empty());
    p.add("DriverID", "PG");
    dm.AddConnectTimeout(p);
    dm.AddConnectTimeout(p);
    // The loop's last case leaves the oversized number stored, so the 15 here is the fallback
    // again. Two calls gave one line, placed after the existing DriverID entry.
    EXPECT_EQ(p.texts(), std::vector<std::string>({"DriverID=PG", "ConnectTimeout=15"}));
}

TEST(DataModule, ConnectionListReadsTheConnectionsOwnValues)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    const int64_t a = addStoredConnection(dm, {"Бета", 5, "", "", "/tmp/b.db", "", ""});
    const int64_t b = addStoredConnection(dm, {"Альфа", 2, "h", "5432", "db", "u", "p"});
    const int64_t c =
        addStoredConnection(dm, {"Альфа", 4, "h", "3306", "db", "u", "p"}); // equal names accepted
    const int64_t orphan = addStoredConnection(dm, {"no kind row", 3, "", "", "x", "", ""});
    // Ids are handed out consecutively, here a, a+1, a+2 and a+3.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(orphan, c + 1);
    {
        RawDb raw(dir.path(kStore));
        // A new connection's sort_order equals its id, so new ones are listed in the order they
        // were added. All four rows must satisfy this, including the one without a kind.
        EXPECT_EQ(raw.rows("select count(*) from db_aliases where sort_order = id"), "4");
        // Moves the connection added first to the end, since 100 is above the other ids. It also
        // makes its id and sort_order differ, so a mix-up of the two columns becomes visible.
        raw.exec("update db_aliases set sort_order = 100 where id = " + std::to_string(a));
    }

    dm.qAliases.open();
    std::vector<std::tuple<int64_t, std::string, int64_t, int64_t>> seen;
    for (dm.qAliases.first(); !dm.qAliases.eof(); dm.qAliases.next())
        seen.emplace_back(dm.qAliases.fieldInt("id"), dm.qAliases.fieldText("alias_name"),
                          dm.qAliases.fieldInt("sort_order"), dm.qAliases.fieldInt("dbms_type_id"));
    // Ascending sort_order; the kind-less connection is missing; id and sort_order are the
    // connection's although dbms_types has columns of the same names.
    const decltype(seen) expected = {{b, "Альфа", b, 2}, {c, "Альфа", c, 4}, {a, "Бета", 100, 5}};
    EXPECT_EQ(seen, expected);
    EXPECT_GE(dm.qAliases.rows().findField("dbms_name"), 0);
}

TEST(DataModule, ConnectParamsRowPerConnection)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    const int64_t full = addStoredConnection(dm, {"pg", 2, "srv", "5433", "base", "user", "pw"});
    const int64_t sqlite = addStoredConnection(dm, {"lite", 5, "", "", "/data/x.db", "", ""});
    // Inserts the alias row directly, because addStoredConnection would also write parameter rows
    // and this case needs a connection that has none.
    dm.qInsAlias.close();
    dm.qInsAlias.setParamText("alias_name", "bare");
    dm.qInsAlias.setParamInt("sort_order", 1);
    dm.qInsAlias.setParamInt("dbms_type_id", 2);
    dm.qInsAlias.execute();
    dm.qGetLastRowId.close();
    dm.qGetLastRowId.open();
    // new_id belongs to the row just inserted, so it is read before any other insert.
    const int64_t bare = dm.qGetLastRowId.fieldInt("new_id");
    EXPECT_EQ(bare, sqlite + 1);

    // Returns the record count followed by five fields, each with a bar before it: one row gives
    // "1|srv|5433|base|user|2", and no row gives "0" and five bars. The query stays open, and the
    // checks after a call read further fields from that same result.
    const auto read = [&](int64_t id) {
        dm.qConnectParamsPG.close();
        dm.qConnectParamsPG.setParamInt("alias_id", id);
        dm.qConnectParamsPG.open();
        std::string out = std::to_string(dm.qConnectParamsPG.recordCount());
        for (const char* f : {"server", "port", "db_name", "username", "dbms_type_id"}) {
            out += '|';
            out += dm.qConnectParamsPG.fieldText(f);
        }
        return out;
    };
    EXPECT_EQ(read(full), "1|srv|5433|base|user|2");
    // The store holds the password in its scrambled form, and this query hands it out as stored.
    EXPECT_EQ(dm.qConnectParamsPG.fieldText("password"), scramblePassword("pw"));
    EXPECT_EQ(read(sqlite), "1|||/data/x.db||5"); // missing codes read as empty
    // fieldText gives an empty string for NULL as well; only fieldValue shows that the missing
    // code is NULL and not a stored empty text.
    EXPECT_TRUE(dm.qConnectParamsPG.fieldValue("server").isNull());
    EXPECT_EQ(read(bare), "0|||||"); // no parameter rows: no row at all
    // Without a row an integer field reads as 0, even though this alias was saved with kind 2. An
    // unknown alias id gives the same result as one without parameters.
    EXPECT_EQ(dm.qConnectParamsPG.fieldInt("dbms_type_id"), 0);
    EXPECT_EQ(read(9999), "0|||||");
}

TEST(DataModule, StoreQueriesDoWhatTheirNamesSay)
{
    StoreDir dir;
    TDM dm;
    dm.DataModuleCreate();
    const int64_t id = addStoredConnection(dm, {"orig", 2, "s", "1", "d", "u", "p"});
    RawDb raw(dir.path(kStore));
    // Renders a connection's parameters as sorted code=value lines through the separate raw
    // handle, so two connections can be compared as text and only what reached the file is seen.
    const auto params = [&](int64_t alias) {
        return raw.rows("select param_code || '=' || ifnull(param_value, '<null>') from connect_params where "
                        "alias_id = " +
                        std::to_string(alias) + " order by param_code");
    };

    dm.qUpdAlias.setParamText("alias_name", "renamed");
    dm.qUpdAlias.setParamInt("alias_id", id);
    dm.qUpdAlias.execute();
    dm.qCheckExistAlias.setParamText("alias_name", "renamed");
    dm.qCheckExistAlias.open();
    EXPECT_EQ(dm.qCheckExistAlias.recordCount(), 1);

    dm.qUpdConnParam.setParamText("param_value", "newhost");
    dm.qUpdConnParam.setParamInt("alias_id", id);
    dm.qUpdConnParam.setParamText("param_code", "SERVER");
    dm.qUpdConnParam.execute();
    dm.qCheckExistConnParam.setParamInt("alias_id", id);
    dm.qCheckExistConnParam.setParamText("param_code", "SERVER");
    dm.qCheckExistConnParam.open();
    EXPECT_EQ(dm.qCheckExistConnParam.fieldText("param_value"), "newhost");

    dm.qInsAlias.setParamText("alias_name", "copy");
    dm.qInsAlias.setParamInt("sort_order", 0);
    dm.qInsAlias.setParamInt("dbms_type_id", 2);
    dm.qInsAlias.execute();
    dm.qGetLastRowId.open();
    const int64_t copy = dm.qGetLastRowId.fieldInt("new_id");
    dm.qCopyConnParam.setParamInt("new_alias_id", copy);
    dm.qCopyConnParam.setParamInt("old_alias_id", id);
    dm.qCopyConnParam.execute();
    // Has to come before the deletions below, which remove the original's rows that serve as the
    // reference here.
    EXPECT_EQ(params(copy), params(id));
    dm.FDQuery4.setParamInt("alias_id", copy);
    dm.FDQuery4.open();
    // The five parameters given for "orig" after its name and kind: "s", "1", "d", "u" and "p".
    EXPECT_EQ(dm.FDQuery4.recordCount(), 5);

    dm.qDelConnParam.setParamInt("alias_id", id);
    dm.qDelConnParam.execute();
    dm.qDelAlias.setParamInt("alias_id", id);
    dm.qDelAlias.execute();
    EXPECT_EQ(params(id), "");
    // Only the alias with the given id is gone; the copy has the same kind and the same
    // parameters, yet stays.
    EXPECT_EQ(raw.rows("select alias_name from db_aliases"), "copy");

    dm.qInsQueryHistory.setParamNull("alias_id");
    dm.qInsQueryHistory.setParamText("query_text", "select 1;\r\nselect 2");
    dm.qInsQueryHistory.execute();
    dm.qInsQueryHistory.setParamInt("alias_id", copy);
    dm.qInsQueryHistory.setParamText("query_text", "select 3");
    dm.qInsQueryHistory.execute();
    dm.qGetQueryHistory.open();
    ASSERT_EQ(dm.qGetQueryHistory.recordCount(), 2);
    // The result stands on its first record after opening. The next check shows that this is the
    // entry saved with a NULL alias, which was inserted first; the second entry therefore has the
    // id first + 1.
    const int64_t first = dm.qGetQueryHistory.fieldInt("query_id");
    EXPECT_TRUE(dm.qGetQueryHistory.fieldValue("alias_id").isNull());
    dm.qUpdQueryHistory.setParamText("query_text", "select 4");
    dm.qUpdQueryHistory.setParamInt("query_id", first);
    dm.qUpdQueryHistory.execute();
    dm.qDelQueryHistory.setParamInt("query_id", first + 1);
    dm.qDelQueryHistory.execute();
    EXPECT_EQ(raw.rows("select query_id, ifnull(alias_id, '<null>'), query_text from query_history"),
              std::to_string(first) + "|<null>|select 4");
    // query_id is never reused after a delete (auto-increment).
    dm.qInsQueryHistory.setParamInt("alias_id", copy);
    dm.qInsQueryHistory.setParamText("query_text", "select 5");
    dm.qInsQueryHistory.execute();
    // With the highest id deleted, a plain rowid would hand out first + 1 again. Getting first + 2
    // means that an id kept elsewhere cannot come to point at a different query.
    EXPECT_EQ(raw.rows("select max(query_id) from query_history"), std::to_string(first + 2));
}

TEST(DataModule, AliasesAfterOpenResetsBothPanes)
{
    StoreDir dir;
    {
        RawDb pane(dir.path("pane.db"));
        pane.exec("create table t (x integer); insert into t values (1);");
    }
    TDM dm;
    dm.DataModuleCreate();
    const int64_t a = addStoredConnection(dm, {"one", 5, "", "", dir.path("pane.db"), "", ""});
    // Both connections may use the same file: the test tells them apart by id and name and does
    // not depend on what they connect to.
    const int64_t b = addStoredConnection(dm, {"two", 5, "", "", dir.path("pane.db"), "", ""});

    int cleared = 0;
    std::vector<const qv::db::MemTable*> reset;
    dm.onClearPickers = [&] { ++cleared; };
    dm.onResultTableOpened = [&](qv::db::MemTable& t) { reset.push_back(&t); };
    // One reopening clears the pickers once, which gives the baseline for the count of 2 further
    // down.
    dm.reopenAliases();
    EXPECT_EQ(cleared, 1);

    // Both panes connected with a loaded result, the second pane's list on its second row.
    for (auto* conn : {&dm.FDConnection1, &dm.FDConnection2})
        dm.SetConnectionParams(*conn, a);
    dm.FDQuery1.setSql("select x from t");
    dm.FDQuery1.open();
    // One query result fills both panes' tables, which is enough to show that each of them is
    // closed later.
    dm.FDMemTable1.copyFrom(dm.FDQuery1.rows());
    dm.FDMemTable2.copyFrom(dm.FDQuery1.rows());
    dm.mtConnectionList2.next();
    dm.qAliases.close();
    // Opening the query directly does not run the after-open step. The count of 2 below proves it:
    // one from reopenAliases and one from the explicit call.
    dm.qAliases.open();
    dm.qAliases.next(); // qAliases stands on its second row
    // Drops what reopenAliases reported, so the comparison below sees only the tables reported by
    // the call under test.
    reset.clear();

    dm.qAliasesAfterOpen();
    EXPECT_EQ(cleared, 2);
    EXPECT_FALSE(dm.FDConnection1.isOpen());
    EXPECT_FALSE(dm.FDConnection2.isOpen());
    EXPECT_FALSE(dm.FDQuery1.isActive());
    EXPECT_FALSE(dm.FDMemTable1.isActive());
    EXPECT_FALSE(dm.FDMemTable2.isActive());
    // Compares addresses, so it requires the module's own two tables, each reported once and the
    // first pane's before the second's.
    EXPECT_EQ(reset, (std::vector<const qv::db::MemTable*>{&dm.FDMemTable1, &dm.FDMemTable2}));
    // Filling the lists must not move qAliases for its other users: it stood on the second row
    // before the call and still does.
    EXPECT_EQ(dm.qAliases.fieldInt("id"), b);
    for (auto* list : {&dm.mtConnectionList1, &dm.mtConnectionList2}) {
        ASSERT_TRUE(list->isActive());
        // An ASSERT, because the loop below uses one column index for both tables and would read
        // past the end of the shorter one if the counts differed.
        ASSERT_EQ(list->columnCount(), dm.qAliases.rows().columnCount());
        for (int col = 0; col < list->columnCount(); ++col) {
            EXPECT_EQ(list->column(col).name, dm.qAliases.rows().column(col).name);
            EXPECT_EQ(list->column(col).type, dm.qAliases.rows().column(col).type);
        }
        ASSERT_EQ(list->rowCount(), 2);
        EXPECT_EQ(list->textAt(list->physAt(0), list->findField("alias_name")), "one");
        EXPECT_EQ(list->textAt(list->physAt(1), list->findField("id")), std::to_string(b));
    }
}
