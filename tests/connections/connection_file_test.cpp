// The connection file without windows: the exact bytes of an export, export and import
// round trips, the lenient reading rules, bad files that store nothing, a large file, a
// failed export that keeps the old file, and qv_store_tool's export and import commands.
#include "ConnectionTestSupport.h"

#include "connections/ConnectionFile.h"
#include "store/CodePage.h"
#include "store/StoredConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace qv::connections;
using namespace qv::connections::test;
using qv::db::DbError;
using qv::store::test::readFile;
using qv::store::test::writeFile;

namespace {

std::string fixture(const std::string& name)
{
    const char* dir = std::getenv("QV_TEST_FIXTURES");
    return readFile(std::string(dir ? dir : "tests/fixtures") + "/connections/" + name);
}

// The error text of an import that must fail.
std::string importError(qv::store::TDM& dm, const std::string& bytes)
{
    try {
        importConnectionText(dm, bytes);
    } catch (const DbError& e) {
        return e.what();
    }
    ADD_FAILURE() << "imported: " << bytes.substr(0, 200);
    return {};
}

// Three connections as the fixture file shows them, written behind the program's back, plus
// one of a kind without a dbms_types row, which the list (and so the export) leaves out.
void fillFixedStore(const std::string& storePath)
{
    RawDb raw(storePath);
    raw.exec("insert into db_aliases (id, alias_name, sort_order, dbms_type_id) values"
             " (3, 'Prod \"main\"', 1, 2), (1, 'Файлы\\архив', 2, 5), (7, 'emoji 😀 tab' || char(9) || "
             "'here', 3, 4),"
             " (9, 'unknown kind', 0, 99)");
    raw.exec("insert into connect_params (alias_id, param_code, param_value) values"
             " (3, 'DATABASE', 'sales'), (3, 'PASSWORD', 'hJ2YkB'), (3, 'PORT', '5432'), (3, 'SERVER', "
             "'10.0.0.5'),"
             " (3, 'USERNAME', 'Пётр'), (1, 'DATABASE', 'C:\\data/mixed.db'), (7, '', 'no code'),"
             " (7, 'DATABASE', 'x'), (7, 'PASSWORD', null), (7, 'PORT', '3306'),"
             " (7, 'USERNAME', 'a' || char(1) || 'b' || char(10) || 'c'), (9, 'DATABASE', 'y')");
}

} // namespace

TEST(ConnectionFile, ExportWritesTheExactBytesOfTheFixture)
{
    StoreFixture f;
    fillFixedStore(f.storePath());
    f.dm->reopenAliases();
    f.dm->qAliases.rows().first();
    exportConnections(*f.dm, f.dir.path("out.json"));
    EXPECT_EQ(readFile(f.dir.path("out.json")), fixture("export.json"));
    // The list is left on its last row and not reopened.
    EXPECT_EQ(f.dm->qAliases.rows().recNo(), 2);

    // An empty list: the root with an empty array.
    StoreFixture empty;
    exportConnections(*empty.dm, empty.dir.path("empty.json"));
    EXPECT_EQ(readFile(empty.dir.path("empty.json")), "{\"connections\":[]}\r\n");
    EXPECT_EQ(importConnections(*empty.dm, empty.dir.path("empty.json")), 0);
}

TEST(ConnectionFile, ExportThenImportIntoTheSameStoreDoublesEveryConnection)
{
    StoreFixture f;
    fillFixedStore(f.storePath());
    exportConnections(*f.dm, f.dir.path("all.json"));
    EXPECT_EQ(importConnections(*f.dm, f.dir.path("all.json")), 3);

    RawDb raw(f.storePath());
    // New ids follow the highest one (9); each name was taken, so each gains its new id.
    EXPECT_EQ(
        raw.rows("select id, alias_name, sort_order, dbms_type_id from db_aliases where id > 9 order by id"),
        "10|Prod \"main\"(Копия10)|10|2\n"
        "11|Файлы\\архив(Копия11)|11|5\n"
        "12|emoji 😀 tab\there(Копия12)|12|4"); // the emoji travelled as an escape
    // Parameter rows equal the exported ones, the scrambled password included; a null value
    // comes back as the empty text and a row without a code is not carried.
    EXPECT_EQ(paramsOf(f.storePath(), 10), paramsOf(f.storePath(), 3));
    EXPECT_EQ(paramsOf(f.storePath(), 11), paramsOf(f.storePath(), 1));
    EXPECT_EQ(paramsOf(f.storePath(), 12), "DATABASE=x\nPASSWORD=\nPORT=3306\nUSERNAME=a\x01"
                                           "b\nc");
}

TEST(ConnectionFile, ImportKeepsFreeNamesAndFileOrderAndSuffixesARepeatedName)
{
    StoreFixture f;
    qv::store::addStoredConnection(*f.dm, {"Taken", 5, "", "", "t.db", "", ""});
    const std::string file = R"({"connections":[
        {"connection_name":"Zeta","sort_order":"99","dbms_type_id":"5","connection_params":{"DATABASE":"z.db"}},
        {"connection_name":"Taken","sort_order":"1","dbms_type_id":"5","connection_params":{}},
        {"connection_name":"Alpha","sort_order":"0","dbms_type_id":"2","connection_params":{"PORT":"1"}},
        {"connection_name":"Alpha","dbms_type_id":"2"}]})";
    EXPECT_EQ(importConnectionText(*f.dm, file), 4);
    f.dm->reopenAliases();
    std::string names;
    for (f.dm->qAliases.first(); !f.dm->qAliases.eof(); f.dm->qAliases.next())
        names += f.dm->qAliases.fieldText("alias_name") + "|" + f.dm->qAliases.fieldText("sort_order") + " ";
    // The file's sort orders play no part: each new connection's is its id.
    EXPECT_EQ(names, "Taken|1 Zeta|2 Taken(Копия3)|3 Alpha|4 Alpha(Копия5)|5 ");
    EXPECT_EQ(paramsOf(f.storePath(), 2), "DATABASE=z.db");
    EXPECT_EQ(paramsOf(f.storePath(), 3), "");
}

TEST(ConnectionFile, ImportReadsAnyLayoutNumbersAndMemberNamesInAnyCase)
{
    StoreFixture f;
    // Indented over CR LF lines, mixed-case element members, numbers for the kind and a
    // value, an unknown member skipped; slashes unescaped and escaped alike.
    const std::string file =
        "{\r\n  \"other\": [1, 2],\r\n  \"connections\": [\r\n    {\r\n"
        "      \"Connection_NAME\": \"Indented\",\r\n"
        "      \"DBMS_Type_Id\": 2,\r\n"
        "      \"comment\": {\"x\": null},\r\n"
        "      \"CONNECTION_params\": {\"PORT\": 5432, \"DATABASE\": \"a/b\\/c\\\\d\"}\r\n"
        "    }\r\n  ]\r\n}\r\n";
    EXPECT_EQ(importConnectionText(*f.dm, file), 1);
    EXPECT_EQ(f.connections(), "1|Indented|1|2\n--\n1|PORT|5432\n1|DATABASE|a/b/c\\d");

    // A kind written as a string and as a number have the same effect.
    EXPECT_EQ(importConnectionText(*f.dm, R"({"connections":[{"connection_name":"s","dbms_type_id":"4"},)"
                                          R"({"connection_name":"n","dbms_type_id":4}]})"),
              2);
    EXPECT_EQ(RawDb(f.storePath()).rows("select dbms_type_id from db_aliases where id > 1"), "4\n4");
}

TEST(ConnectionFile, TextOutsideTheCodePageTravelsAsEscapesAndEverythingRoundTrips)
{
    StoreFixture f;
    const std::string hostile = "q\"u'o=te;s\\ back/slash Ёжик € café ☕ 😀 end";
    const std::string path = "/home/josé/données.db";
    const std::string password = "q\"u'o=te;s\\ Ёжик €"; // a password the store can keep
    qv::store::addStoredConnection(*f.dm, {hostile, 2, hostile, "5432", path, hostile, password});
    exportConnections(*f.dm, f.dir.path("h.json"));
    const std::string bytes = readFile(f.dir.path("h.json"));
    EXPECT_EQ(bytes.substr(0, 2), "{\"") << "no byte-order mark";
    EXPECT_NE(bytes.find("\\/slash"), std::string::npos);
    // Windows-1251 holds Cyrillic and the euro sign; the rest is escaped, nothing is lost.
    EXPECT_NE(bytes.find(qv::store::utf8ToAnsi("Ёжик €") + " caf\\u00e9 \\u2615 \\ud83d\\ude00 end"),
              std::string::npos);
    EXPECT_NE(bytes.find("\\/home\\/jos\\u00e9\\/donn\\u00e9es.db"), std::string::npos);
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(qv::store::utf8ToAnsi(qv::store::ansiToUtf8(bytes)), bytes) << "all of it Windows-1251";

    StoreFixture other;
    importConnections(*other.dm, f.dir.path("h.json"));
    RawDb raw(other.storePath());
    EXPECT_EQ(raw.rows("select alias_name from db_aliases"), hostile);
    EXPECT_EQ(raw.rows("select param_value from connect_params where param_code = 'SERVER'"), hostile);
    EXPECT_EQ(raw.rows("select param_value from connect_params where param_code = 'DATABASE'"), path);
    // The scrambled password is carried as stored and unscrambles to the typed text.
    EXPECT_EQ(
        raw.rows("select param_value from connect_params where param_code = 'PASSWORD'"),
        RawDb(f.storePath()).rows("select param_value from connect_params where param_code = 'PASSWORD'"));
    EXPECT_EQ(qv::store::unscramblePassword(
                  raw.rows("select param_value from connect_params where param_code = 'PASSWORD'")),
              password);
}

TEST(ConnectionFile, BadFilesStoreNothingAndSayWhatIsWrongWhere)
{
    StoreFixture f;
    qv::store::addStoredConnection(*f.dm, {"Existing", 5, "", "", "e.db", "", ""});
    const std::string good =
        R"({"connection_name":"ok","dbms_type_id":"5","connection_params":{"DATABASE":"a"}})";
    const struct {
        const char* what;
        std::string bytes;
        const char* error; // a part of the message
    } cases[] = {
        {"empty file", "", "Файл соединений пуст"},
        {"truncated", R"({"connections":[)" + good + ",{\"connection_na",
         "Файл соединений — не JSON: текст обрывается, после "
         "«arams\":{\"DATABASE\":\"a\"}},{\"connection_na»."},
        {"byte-order mark", "\xEF\xBB\xBF{\"connections\":[]}",
         "Файл соединений начинается с метки порядка байтов UTF-8 (BOM)"},
        {"not JSON", "connection=Prod; kind=5", "Файл соединений — не JSON: ошибка в символе 1 "},
        {"NUL byte", std::string("{\"connections\":\0[]}", 19),
         "ошибка в символе 16 (строки файла склеены), "
         "после «{\"connections\":»."},
        {"Cyrillic before the error", "{\"\xCF\xF0\xEE\xE4\": nope}",
         "ошибка в символе 11 (строки файла "
         "склеены), после «{\"Прод\": n»."},
        {"root an array", "[" + good + "]", "корень документа — не объект JSON, а массив"},
        {"no connections", R"({"Connections":[]})", "В файле соединений нет члена «connections»"},
        {"connections an object", R"({"connections":{}})",
         "Член «connections» файла соединений — не массив, а объект"},
        {"element not an object", R"({"connections":[)" + good + ",5]}",
         "Файл соединений, элемент 2: ожидается объект, а не число"},
        {"kind not an integer", R"({"connections":[)" + good + R"(,{"dbms_type_id":"5a"}]})",
         "элемент 2, член «dbms_type_id»: «5a» — не целое число"},
        {"kind a fraction", R"({"connections":[{"dbms_type_id":5.5}]})", "«5.5» — не целое число"},
        {"kind empty", R"({"connections":[{"dbms_type_id":""}]})", "«» — не целое число"},
        {"kind too large", R"({"connections":[{"dbms_type_id":18446744073709551615}]})", "элемент 1"},
        {"kind no connection can use", R"({"connections":[)" + good + R"(,{"dbms_type_id":"99"}]})",
         "элемент 2, член «dbms_type_id»: СУБД с кодом 99 не поддерживается"},
        {"kind zero", R"({"connections":[{"dbms_type_id":0}]})", "СУБД с кодом 0 не поддерживается"},
        {"kind missing", R"({"connections":[)" + good + R"(,{"connection_name":"x"}]})",
         "элемент 2: нет члена «dbms_type_id»"},
        {"name an object", R"({"connections":[{"Connection_Name":{},"dbms_type_id":5}]})",
         "элемент 1, член «Connection_Name»: ожидается строка или число, а не объект"},
        {"params an array", R"({"connections":[{"dbms_type_id":5,"connection_params":[]}]})",
         "член «connection_params»: ожидается объект, а не массив"},
        {"param value null",
         R"({"connections":[)" + good + R"(,{"dbms_type_id":5,"connection_params":{"PORT":null}}]})",
         "элемент 2, член «connection_params», член «PORT»: ожидается строка или число, а не null"},
        // a password typed into the file as it is, not in the scrambled form the export writes
        {"plain password",
         R"({"connections":[)" + good +
             R"(,{"connection_name":"Prod","dbms_type_id":2,"connection_params":{"PASSWORD":"secret"}}]})",
         "элемент 2, член «connection_params», член «PASSWORD»: пароль соединения «Prod» записан не в "
         "зашифрованном виде"},
        {"password with a character outside the form",
         R"({"connections":[{"dbms_type_id":2,"connection_name":"x","connection_params":{"PASSWORD":"hJ2Y-B"}}]})",
         "пароль соединения «x» записан не в зашифрованном виде"},
        {"password of an impossible length",
         R"({"connections":[{"dbms_type_id":2,"connection_name":"x","connection_params":{"PASSWORD":"hJ2Yk"}}]})",
         "пароль соединения «x» записан не в зашифрованном виде"},
    };
    const std::string before = f.connections();
    for (const auto& c : cases) {
        const std::string error = importError(*f.dm, c.bytes);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        // Readable in the window: whole UTF-8 characters, no stray bytes of the file.
        EXPECT_EQ(QString::fromUtf8(error).toUtf8().toStdString(), error) << c.what;
        EXPECT_EQ(f.connections(), before) << c.what;
    }
    // A kind that the program handles but the store's own list of kinds lacks.
    RawDb(f.storePath()).exec("delete from dbms_types where id = 4");
    EXPECT_NE(importError(*f.dm, R"({"connections":[)" + good + R"(,{"dbms_type_id":4}]})")
                  .find("элемент 2, член «dbms_type_id»: в хранилище нет СУБД с кодом 4"),
              std::string::npos);
    EXPECT_EQ(f.connections(), before);
    // The earlier element of a failing file is not kept either, and the store goes on working.
    EXPECT_EQ(importConnectionText(*f.dm, R"({"connections":[)" + good + "]}"), 1);

    // A file that cannot be read.
    EXPECT_THROW(importConnections(*f.dm, f.dir.path("missing.json")), DbError);
}

TEST(ConnectionFile, AUtf8FileIsReadInTheFilesCodePage)
{
    StoreFixture f;
    // The file's code page is Windows-1251: UTF-8 Cyrillic arrives as the characters of its
    // bytes, in one piece.
    const std::string name = "Продажи";
    EXPECT_EQ(importConnectionText(*f.dm, R"({"connections":[{"connection_name":")" + name +
                                              R"(","dbms_type_id":5}]})"),
              1);
    EXPECT_EQ(RawDb(f.storePath()).rows("select alias_name from db_aliases"), qv::store::ansiToUtf8(name));
}

TEST(ConnectionFile, LockedOrReadOnlyStoreStoresNothing)
{
    StoreFixture f;
    const std::string file = R"({"connections":[{"connection_name":"a","dbms_type_id":5}]})";
    {
        RawDb other(f.storePath()); // stands for another process
        other.exec("begin exclusive");
        const std::string error = importError(*f.dm, file);
        EXPECT_NE(error.find("locked"), std::string::npos) << error;
        other.exec("rollback");
    }
    EXPECT_EQ(f.connections(), "\n--\n");

    qv::store::TDM reader;
    reader.FDConnection3.params().clear();
    reader.FDConnection3.params().add("LockingMode", "Normal");
    reader.FDConnection3.params().add("Database", f.storePath());
    reader.FDConnection3.params().add("DriverID", "SQLite");
    reader.FDConnection3.params().add("OpenMode", "ReadOnly");
    reader.DataModuleCreate();
    const std::string error = importError(reader, file);
    EXPECT_NE(error.find("readonly"), std::string::npos) << error;
    EXPECT_EQ(f.connections(), "\n--\n");
    EXPECT_EQ(importConnectionText(*f.dm, file), 1); // the store itself still works
}

TEST(ConnectionFile, AFailedExportLeavesTheExistingFileAsItWas)
{
    StoreFixture f;
    qv::store::addStoredConnection(*f.dm, {"a", 5, "", "", "a.db", "", ""});
    const std::string target = f.dir.path("keep.json");
    writeFile(target, "the previous export");

    // The store fails while the document is built (the parameter table is gone).
    RawDb(f.storePath()).exec("alter table connect_params rename to connect_params_gone");
    EXPECT_THROW(exportConnections(*f.dm, target), DbError);
    EXPECT_EQ(readFile(target), "the previous export");
    RawDb(f.storePath()).exec("alter table connect_params_gone rename to connect_params");

    // The file cannot be written: a folder that does not exist.
    try {
        exportConnections(*f.dm, f.dir.path("no/such/folder/x.json"));
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("x.json"), std::string::npos) << e.what();
    }
    // No temporary file is left beside the target.
    exportConnections(*f.dm, target);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
        files += entry.path().extension() != ".db" ? 1 : 0;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(readFile(target).substr(0, 36), R"({"connections":[{"connection_name":")");
}

// The export replaces a file with the file's own permissions (a private file of scrambled
// passwords stays private); a new file gets the usual ones.
TEST(ConnectionFile, AnExportKeepsThePermissionsOfTheFileItReplaces)
{
    StoreFixture f;
    qv::store::addStoredConnection(*f.dm, {"a", 5, "", "", "a.db", "", ""});
    const auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const std::string kept = f.dir.path("private.json");
    writeFile(kept, "the previous export");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    exportConnections(*f.dm, kept);
    EXPECT_EQ(mode(kept), 0600u);
    EXPECT_NE(readFile(kept), "the previous export");

    const mode_t mask = ::umask(022);
    exportConnections(*f.dm, f.dir.path("new.json"));
    ::umask(mask);
    EXPECT_EQ(mode(f.dir.path("new.json")), 0644u);
}

TEST(ConnectionFile, TenThousandConnectionsExportAndImportWhole)
{
    StoreFixture f;
    std::string file = "{\"connections\":[";
    for (int i = 0; i < 10000; ++i) {
        if (i)
            file += ',';
        file += R"({"connection_name":"conn )" + std::to_string(i % 5000) +
                R"(","sort_order":"1","dbms_type_id":")" + (i % 2 ? "2" : "5") +
                R"(","connection_params":{"DATABASE":"db)" + std::to_string(i) + R"(","PORT":"5432"}})";
    }
    file += "]}\r\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(importConnectionText(*f.dm, file), 10000);
    const double importSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RawDb raw(f.storePath());
    EXPECT_EQ(
        raw.rows(
            "select count(*), sum(alias_name like '%(Копия%'), count(distinct sort_order) from db_aliases"),
        "10000|5000|10000");
    EXPECT_EQ(raw.rows("select count(*) from connect_params"), "20000");

    const auto exportStart = std::chrono::steady_clock::now();
    exportConnections(*f.dm, f.dir.path("big.json"));
    const double exportSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - exportStart).count();
    std::printf("10000 connections: import %.2f s, export %.2f s\n", importSeconds, exportSeconds);
    StoreFixture second;
    EXPECT_EQ(importConnections(*second.dm, f.dir.path("big.json")), 10000);
}

// ---- qv_store_tool ---------------------------------------------------------------------

namespace {

using qv::store::test::ToolRun;

ToolRun runTool(const QStringList& args)
{
    return qv::store::test::runTool(QStringLiteral(QV_STORE_TOOL), args);
}

} // namespace

TEST(ConnectionFileTool, ExportAndImportAreTheListsOwn)
{
    StoreFixture f;
    fillFixedStore(f.storePath());
    f.dm.reset(); // the tool works on the same store file

    ToolRun r = runTool({"export", "tool.json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(f.dir.path("tool.json")), fixture("export.json"));

    const std::string before = storeConnections(f.storePath());
    r = runTool({"import", "tool.json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(RawDb(f.storePath()).rows("select alias_name from db_aliases where id = 10"),
              "Prod \"main\"(Копия10)");

    // Failures: non-zero, the error on standard error, nothing stored or written.
    const std::string stored = storeConnections(f.storePath());
    writeFile(f.dir.path("bad.json"), R"({"connections":[{"dbms_type_id":5},{"dbms_type_id":"x"}]})");
    r = runTool({"import", "bad.json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("элемент 2, член «dbms_type_id»"), std::string::npos) << r.err;
    EXPECT_EQ(storeConnections(f.storePath()), stored);

    // A bad file where there is no store yet: no store is made either.
    const QString empty = QString::fromStdString(f.dir.path("empty"));
    QDir().mkdir(empty);
    for (const char* file : {"bad.json", "missing.json"}) {
        QProcess p;
        p.setWorkingDirectory(empty);
        p.start(QStringLiteral(QV_STORE_TOOL), {"import", QString::fromStdString(f.dir.path(file))});
        p.waitForFinished(60000);
        EXPECT_EQ(p.exitCode(), 1) << file;
        EXPECT_TRUE(QDir(empty).isEmpty()) << file;
    }

    r = runTool({"export", "no/such/dir/x.json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Не удалось записать файл соединений «no/such/dir/x.json»: папки «"),
              std::string::npos)
        << r.err;
    // Not over the store itself.
    r = runTool({"export", "Quorvantelis.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("— это хранилище программы"), std::string::npos) << r.err;
    EXPECT_EQ(storeConnections(f.storePath()), stored);

    // Without a store there is nothing to export, and no store is made.
    const QString elsewhere = QString::fromStdString(f.dir.path("elsewhere"));
    QDir().mkdir(elsewhere);
    QProcess p;
    p.setWorkingDirectory(elsewhere);
    p.start(QStringLiteral(QV_STORE_TOOL), {"export", "x.json"});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    r = runTool({"import"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("export FILE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("import FILE"), std::string::npos) << r.err;
    EXPECT_EQ(runTool({"export", "a.json", "b.json"}).exitCode, 2);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(f.dir.path("a.json"))));
    EXPECT_NE(before, stored);
}
